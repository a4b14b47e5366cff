// Turns the RTP timestamps and arrival times of delivered frames into frame delays: how
// much later a frame arrived than its timestamp distance to the previous frame predicts.
// Called under the jitter buffer's lock.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_INTER_FRAME_DELAY_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_INTER_FRAME_DELAY_H_

#include <stdint.h>

namespace webrtc {

class VCMInterFrameDelay {
public:
    VCMInterFrameDelay(int vcm_id, int receiver_id, int64_t currentWallClock);

    void Reset(int64_t currentWallClock);

    // *delay: arrival distance minus timestamp distance to the previous frame, in ms
    // (0 for the first frame).  False, with *delay 0 and the previous frame kept as the
    // reference, for a frame older than the previous one.
    bool CalculateDelay(uint32_t timestamp, int64_t* delay, int64_t currentWallClock);

    // Timestamp distance of the last two frames in ms, 0 when negative.
    uint32_t CurrentTimeStampDiffMs() const;

private:
    // Counts a 32-bit wrap between the previous timestamp and this one.
    void CheckForWrapArounds(uint32_t timestamp);

    int _vcm_id;
    int _receiver_id;
    int64_t _zeroWallClock;
    int32_t _wrapArounds;
    uint32_t _prevTimestamp;
    int64_t _prevWallClock;  // 0: no previous frame
    int64_t _dTS;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_INTER_FRAME_DELAY_H_
