/*
 * Collects one stream's RTCP receive statistics: Init sets the base sequence number and clears the
 * counters, Update runs once per arriving packet, and GetStatistics builds the report from that
 * state. Fraction lost covers the interval since the last call made without no_reset.
 */
#include "webrtc/modules/audio_coding/neteq4/rtcp.h"

#include <algorithm>

#include "webrtc/modules/audio_coding/neteq4/neteq_check.h"

namespace webrtc {
namespace {

const uint32_t kMaxCumulativeLost = 0xFFFFFF;
const uint32_t kMaxFractionLost = 255;

}  // namespace

void Rtcp::Init(uint16_t start_sequence_number) {
    cycles_ = 0;
    max_seq_no_ = start_sequence_number;
    base_seq_no_ = start_sequence_number;
    received_packets_ = 0;
    received_packets_prior_ = 0;
    expected_prior_ = 0;
    jitter_ = 0;
    transit_ = 0;
}

void Rtcp::Update(const RTPHeader& rtp_header, uint32_t receive_timestamp) {
    ++received_packets_;

    const uint16_t sequence_number = rtp_header.sequenceNumber;
    // The 16-bit difference is read as signed: with max 65530, sequence 3 gives 9, so it is newer
    // and, being smaller than max, a wrap.
    if (static_cast<int16_t>(static_cast<uint16_t>(sequence_number - max_seq_no_)) >= 0) {
        if (sequence_number < max_seq_no_) ++cycles_;  // wrapped
        max_seq_no_ = sequence_number;
    }

    // The first packet has no earlier transit to compare with.
    if (received_packets_ > 1) {
        // RFC 3550 estimator J += (|D| - J) / 16, kept in sixteenths with rounding.
        int64_t transit_change = static_cast<int32_t>(receive_timestamp + static_cast<uint32_t>(transit_) -
                                                      rtp_header.timestamp);
        if (transit_change < 0) transit_change = -transit_change;
        // Example: jitter_ 160 and |D| 26 give (416 - 160 + 8) >> 4 = 16, so jitter_ becomes 176,
        // that is 11.
        const int64_t step = (transit_change * 16 - static_cast<int64_t>(jitter_) + 8) >> 4;
        jitter_ = static_cast<uint32_t>(static_cast<int64_t>(jitter_) + step);
    }
    transit_ = static_cast<int32_t>(rtp_header.timestamp - receive_timestamp);
}

void Rtcp::GetStatistics(bool no_reset, RtcpStatistics* stats) {
    NETEQ_CHECK(stats);
    stats->extended_max = (static_cast<uint32_t>(cycles_) << 16) + max_seq_no_;
    // Base 65530, one cycle and max 5 give extended 65541 and expected 12.
    const uint32_t expected = stats->extended_max - base_seq_no_ + 1;

    stats->cumulative_lost = 0;
    // Duplicates can make received exceed expected; that counts as no loss.
    if (received_packets_ != 0 && expected > received_packets_) {
        stats->cumulative_lost = std::min(expected - received_packets_, kMaxCumulativeLost);
    }

    const uint32_t expected_since_last = expected - expected_prior_;
    const uint32_t received_since_last = received_packets_ - received_packets_prior_;
    if (!no_reset) {
        expected_prior_ = expected;
        received_packets_prior_ = received_packets_;
    }
    // Signed, so a surplus of received packets in the interval gives no fraction lost.
    const int32_t lost = static_cast<int32_t>(expected_since_last - received_since_last);
    stats->fraction_lost = 0;
    if (lost > 0 && expected_since_last != 0 && received_packets_ != 0) {
        // Example: 50 expected and 45 received give 5 x 256 / 50 = 25.
        const uint64_t fraction = static_cast<uint64_t>(lost) * 256 / expected_since_last;
        stats->fraction_lost = static_cast<uint16_t>(std::min<uint64_t>(fraction, kMaxFractionLost));
    }
    stats->jitter = jitter_ >> 4;
}

}  // namespace webrtc
