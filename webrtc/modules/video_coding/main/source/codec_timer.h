// Decode-time filter: the largest decode time reported within the last 20 seconds, kept
// as one maximum per second.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_CODEC_TIMER_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_CODEC_TIMER_H_

#include <stdint.h>

#include "webrtc/common/common_types.h"

namespace webrtc {

struct VCMShortMaxSample {
    int32_t shortMax;
    int64_t timeMs;  // -1 when empty
};

class VCMCodecTimer {
public:
    VCMCodecTimer();

    void Reset();
    // Reports one decode that ran from startTimeMs to nowMs; answers its duration.  The
    // first report after a reset is not counted.
    int32_t StopTimer(int64_t startTimeMs, int64_t nowMs);
    // The filtered maximum decode time in ms.
    int32_t RequiredDecodeTimeMs(webrtc::FrameType frameType = kVideoFrameDelta) const;

private:
    static const int kMaxHistory = 20;

    void UpdateMaxHistory(int32_t decodeTime, int64_t nowMs);
    void ProcessHistory(int64_t nowMs);

    int32_t _filteredMax;
    bool _firstDecodeTime;
    int32_t _shortMax;  // maximum of the current one-second window
    VCMShortMaxSample _history[kMaxHistory];
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_CODEC_TIMER_H_
