// The total bitrate of the packets that arrived in the last 500 ms.
#ifndef WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_BIT_RATE_STATS_H_
#define WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_BIT_RATE_STATS_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>

namespace webrtc {

class BitRateStats {
public:
    BitRateStats() : accumulated_bytes_(0) {}

    void Init();
    void Update(uint32_t packet_size_bytes, int64_t now_ms);
    uint32_t BitRate(int64_t now_ms);
    size_t Samples() const { return data_samples_.size(); }

private:
    struct DataTimeSizeTuple {
        uint32_t size_bytes;
        int64_t time_complete_ms;
    };

    // Drops samples older than the window.
    void EraseOld(int64_t now_ms);

    std::deque<DataTimeSizeTuple> data_samples_;  // oldest first
    uint32_t accumulated_bytes_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_BIT_RATE_STATS_H_
