// The video jitter buffer's frames ordered by RTP timestamp (wrap-around order).  A list
// never owns its frames: they belong to the buffer's slots, and recycling one hands its
// slot back to the pool.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_FRAME_LIST_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_FRAME_LIST_H_

#include <stdint.h>

#include <map>

#include "webrtc/modules/video_coding/main/source/jitter_buffer_common.h"

namespace webrtc {

class VCMDecodingState;
class VCMFrameBuffer;

// a is before b when b is newer.
struct TimestampLessThan {
    bool operator()(uint32_t a, uint32_t b) const { return IsNewerTimestamp(b, a); }
};

class FrameList : public std::map<uint32_t, VCMFrameBuffer*, TimestampLessThan> {
public:
    FrameList(int vcm_id, int receiver_id);
    virtual ~FrameList() {}

    // Keyed by the frame's timestamp; a second frame of the same key is not inserted.
    void InsertFrame(VCMFrameBuffer* frame);
    VCMFrameBuffer* FindFrame(uint32_t timestamp) const;
    VCMFrameBuffer* PopFrame(uint32_t timestamp);
    VCMFrameBuffer* PopFront();
    // The list must not be empty.
    VCMFrameBuffer* Front() const;
    VCMFrameBuffer* Back() const;

    // Drops at least one frame, from the oldest, until the next one is a key frame, which
    // *key_frame_it then points at (end() when the list ran empty).  Frames dropped.
    int RecycleFramesUntilKeyFrame(iterator* key_frame_it);
    // Keeps the newest key frame and what follows it (with the frame before it when the
    // key frame lacks its first packet).  False when there is no key frame.
    bool RecycleFramesUntilLastKeyFrame();
    int RecycleFramesAll();
    // Drops empty frames from the front while they continue decoding_state, which then
    // takes them as delivered; never the last frame.  Frames dropped.
    int CleanUpOldOrEmptyFrames(VCMDecodingState* decoding_state);

private:
    // The slot goes back to the pool unless the frame is handed out.
    static void RecycleFrame(VCMFrameBuffer* frame);
    void TraceFrame(const char* what, const VCMFrameBuffer* frame) const;

    int vcm_id_;
    int receiver_id_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_FRAME_LIST_H_
