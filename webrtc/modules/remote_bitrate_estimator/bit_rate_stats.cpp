/*
 * Keeps the packets of the last 500 ms, oldest first, with a running byte total: Update appends
 * and trims, and BitRate trims against its own now_ms before turning the total into bit/s.
 */
#include "webrtc/modules/remote_bitrate_estimator/bit_rate_stats.h"

namespace webrtc {
namespace {

const float kWindowMs = 500.0f;

}  // namespace

void BitRateStats::Init() {
    data_samples_.clear();
    accumulated_bytes_ = 0;
}

void BitRateStats::Update(uint32_t packet_size_bytes, int64_t now_ms) {
    data_samples_.push_back(DataTimeSizeTuple{packet_size_bytes, now_ms});
    accumulated_bytes_ += packet_size_bytes;
    EraseOld(now_ms);
}

void BitRateStats::EraseOld(int64_t now_ms) {
    // A sample exactly one window old still counts.
    while (!data_samples_.empty() && static_cast<float>(now_ms - data_samples_.front().time_complete_ms) > kWindowMs) {
        accumulated_bytes_ -= data_samples_.front().size_bytes;
        data_samples_.pop_front();
    }
}

uint32_t BitRateStats::BitRate(int64_t now_ms) {
    EraseOld(now_ms);
    // Bytes in the window times 16 give bit/s, plus 0.5 to round: 1250 bytes give 20000 bit/s.
    const float bits_per_second = accumulated_bytes_ * 8.0f * 1000.0f / kWindowMs + 0.5f;
    return bits_per_second >= 4294967040.0f ? UINT32_MAX : static_cast<uint32_t>(bits_per_second);
}

}  // namespace webrtc
