// A video stream of one packet per frame whose frames arrive ever later (or earlier):
// the timing that over-use detection reads.
#ifndef TESTS_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_FRAME_STREAM_H_
#define TESTS_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_FRAME_STREAM_H_

#include <stdint.h>

namespace bwetest {

struct FramePacket {
    uint32_t timestamp;
    int64_t arrival_ms;
};

// Frame i: ticks x i after timestamp 5000 (3000 ticks: 33.33 ms), arriving 33 ms x i
// after 1000 ms plus extra_delay_ms x i.
inline FramePacket FrameAt(int i, double extra_delay_ms, uint32_t ticks = 3000) {
    return FramePacket{5000 + ticks * static_cast<uint32_t>(i),
                       1000 + 33 * i + static_cast<int64_t>(extra_delay_ms * i)};
}

}  // namespace bwetest

#endif  // TESTS_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_FRAME_STREAM_H_
