/*
 * Counts bytes and packets between Process calls, turns each closed interval into per-second rates
 * kept in a ten-slot ring, and reports their average weighted by interval length. Update only adds
 * to the counters. Process must run periodically to move them into the ring. Every reader returns
 * values from the last Process except BitrateNow, which also folds in the open counters.
 */
#include "webrtc/modules/rtp_rtcp/source/bitrate.h"

#include "webrtc/system_wrappers/interface/clock.h"

namespace webrtc {
namespace {

const int64_t kMinIntervalMs = 100;
const int64_t kMaxIntervalMs = 10000;

}  // namespace

Bitrate::Bitrate(Clock* clock)
    : clock_(clock), packet_rate_(0), bitrate_(0), bitrate_next_idx_(0), packet_rate_array_(), bitrate_array_(),
      bitrate_diff_ms_(), time_last_rate_update_(0), bytes_count_(0), packet_count_(0) {}

void Bitrate::Update(const int32_t bytes) { Update(bytes, 1); }

void Bitrate::Update(int32_t bytes, uint32_t packets) {
    bytes_count_ += bytes;
    packet_count_ += packets;
}

void Bitrate::Process() {
    const int64_t now = clock_->TimeInMilliseconds();
    const int64_t diff = now - time_last_rate_update_;
    // Too short: the counts keep accumulating into the next call.
    if (diff < kMinIntervalMs) return;
    if (diff > kMaxIntervalMs) {
        time_last_rate_update_ = now;
        bytes_count_ = 0;
        packet_count_ = 0;
        return;
    }
    // Example: 50 packets and 12500 bytes over 1000 ms give 50 packets/s and 8 * 12500 = 100000
    // bits/s.
    packet_rate_array_[bitrate_next_idx_] = (static_cast<int64_t>(packet_count_) * 1000) / diff;
    bitrate_array_[bitrate_next_idx_] = 8 * ((static_cast<int64_t>(bytes_count_) * 1000) / diff);
    bitrate_diff_ms_[bitrate_next_idx_] = diff;
    bitrate_next_idx_ = static_cast<uint8_t>((bitrate_next_idx_ + 1) % kIntervals);

    int64_t sum_diffs = 0;
    int64_t sum_bitrate = 0;
    int64_t sum_packet_rate = 0;
    // Slots not yet filled hold a zero length and add nothing; sum_diffs includes the current diff
    // of 100 ms or more, so the division is defined.
    for (int i = 0; i < kIntervals; ++i) {
        sum_diffs += bitrate_diff_ms_[i];
        sum_bitrate += bitrate_array_[i] * bitrate_diff_ms_[i];
        sum_packet_rate += packet_rate_array_[i] * bitrate_diff_ms_[i];
    }
    time_last_rate_update_ = now;
    bytes_count_ = 0;
    packet_count_ = 0;
    packet_rate_ = static_cast<uint32_t>(sum_packet_rate / sum_diffs);
    bitrate_ = static_cast<uint32_t>(sum_bitrate / sum_diffs);
}

uint32_t Bitrate::PacketRate() const { return packet_rate_; }

uint32_t Bitrate::BitrateLast() const { return bitrate_; }

uint32_t Bitrate::BitrateNow() const {
    const int64_t diff = clock_->TimeInMilliseconds() - time_last_rate_update_;
    if (diff > kMaxIntervalMs) return bitrate_;
    // Treats the last rate as one second of bits: with 100000 bits/s and 5000 bytes counted over
    // 500 ms, (100000000 + 40000000) / 1500 gives 93333.
    const int64_t bits = static_cast<int64_t>(bitrate_) * 1000 + static_cast<int64_t>(bytes_count_) * 8 * 1000;
    return static_cast<uint32_t>(bits / (diff + 1000));
}

uint32_t Bitrate::BitrateLastSample() const {
    // The slot just before the next write index, wrapping from 0 to the last slot.
    return static_cast<uint32_t>(bitrate_array_[bitrate_next_idx_ == 0 ? kIntervals - 1 : bitrate_next_idx_ - 1]);
}

}  // namespace webrtc
