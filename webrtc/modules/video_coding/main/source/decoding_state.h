// What the jitter buffer remembers of the last frame it handed out for delivery: its
// highest sequence number, its timestamp and its layer details.  It answers whether a
// packet or frame is older, whether a frame continues it without a gap and whether an
// empty frame can be skipped.  Called under the jitter buffer's lock.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_DECODING_STATE_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_DECODING_STATE_H_

#include <stdint.h>

namespace webrtc {

class VCMFrameBuffer;
class VCMPacket;

class VCMDecodingState {
public:
    VCMDecodingState();

    void Reset();
    void CopyFrom(const VCMDecodingState& state);

    uint32_t time_stamp() const { return time_stamp_; }
    uint16_t sequence_num() const { return sequence_num_; }
    bool in_initial_state() const { return in_initial_state_; }
    bool full_sync() const { return full_sync_; }
    void SetSeqNum(uint16_t new_seq_num) { sequence_num_ = new_seq_num; }

    // The frame's (packet's) timestamp is the last delivered one or older.
    bool IsOldFrame(const VCMFrameBuffer* frame) const;
    bool IsOldPacket(const VCMPacket* packet) const;
    // The frame's lowest sequence number follows the last delivered one.
    bool ContinuousFrame(const VCMFrameBuffer* frame) const;

    // Records a delivered frame; its highest sequence number must be known.
    void SetState(const VCMFrameBuffer* frame);
    // A late packet of the last delivered frame raises the sequence number.
    void UpdateOldPacket(const VCMPacket* packet);
    // For a frame without media: true, after taking it as delivered, when it continues
    // the last delivered frame; the caller then frees it.
    bool UpdateEmptyFrame(const VCMFrameBuffer* frame);

private:
    bool IsOldTimestamp(uint32_t timestamp) const;
    bool ContinuousSeqNum(int seq_num) const;
    bool ContinuousPictureId(int picture_id) const;

    uint16_t sequence_num_;
    uint32_t time_stamp_;
    int picture_id_;
    int temporal_id_;
    int tl0_pic_id_;
    bool full_sync_;
    bool in_initial_state_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_DECODING_STATE_H_
