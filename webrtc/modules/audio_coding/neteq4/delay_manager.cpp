/*
 * Turns packet arrivals into inter-arrival times counted in packets, folds each into a histogram
 * that slowly forgets old arrivals, and derives the buffer target level from it. UpdateCounters
 * advances the time since the last arrival. Update turns that time and any sequence jump into a
 * lateness, then runs UpdateHistogram, CalculateTargetLevel (which also feeds the peak detector)
 * and LimitTargetLevel, in that order. In streaming mode a running sum of lateness also puts a
 * floor under the target. BufferLimits and TargetLevel read target_level_ and never change it.
 */
#include "webrtc/modules/audio_coding/neteq4/delay_manager.h"

#include <limits.h>

#include <algorithm>

#include "webrtc/modules/audio_coding/neteq4/delay_peak_detector.h"
#include "webrtc/modules/audio_coding/neteq4/neteq_check.h"
#include "webrtc/common/wrap_compare.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// Total mass of the histogram: 1.0 in Q30.
const int kOneQ30 = 1 << 30;
const int kResetBaseTargetLevel = 4;
const int kResetMaximumDelayMs = 300;
const int kLongIntervalMs = 1500;  // arrival gaps this long are worth a warning
// 20 ms in Q8 milliseconds; divided by the packet length it gives Q8 packets, so 256 (one packet)
// for 20 ms packets and 512 for 10 ms packets.
const int kWindow20MsQ8 = 20 << 8;
// Used while the packet length is unknown, so the upper buffer limit sits far above the lower one.
const int kNoWindowQ8 = 0x7FFF;

// Folds a 64-bit intermediate back into int, clamped to [lowest, INT_MAX].
int ClampToInt(int64_t value, int64_t lowest) {
    return static_cast<int>(std::min<int64_t>(std::max(value, lowest), INT_MAX));
}

// Milliseconds as packets in Q8, without overflow for large delays.
int ToQ8Packets(int ms, int packet_len_ms) {
    // For example, 60 ms with 20 ms packets gives (60 << 8) / 20 = 768, three packets.
    // packet_len_ms must be nonzero, and every caller checks that it is positive first.
    return ClampToInt((static_cast<int64_t>(ms) << 8) / packet_len_ms, INT_MIN);
}

// Lets the member initialiser bind the reference; a null detector stops the process instead of
// binding to null.
DelayPeakDetector& RequiredDetector(DelayPeakDetector* peak_detector) {
    NETEQ_CHECK(peak_detector);
    return *peak_detector;
}

}  // namespace

// Reset, run in the body, sets most members again. Only id_, max_packets_in_buffer_, last_seq_no_,
// last_timestamp_, extra_delay_ms_ and the detector binding keep their initialiser values, and
// extra_delay_ms_ also survives every later Reset.
DelayManager::DelayManager(int id, int max_packets_in_buffer, DelayPeakDetector* peak_detector)
    : id_(id), first_packet_received_(false), max_packets_in_buffer_(max_packets_in_buffer), iat_vector_(kIatBins, 0),
      iat_factor_(0), packet_iat_count_ms_(0), base_target_level_(kResetBaseTargetLevel),
      target_level_(kResetBaseTargetLevel << 8), packet_len_ms_(0), streaming_mode_(false), last_seq_no_(0),
      last_timestamp_(0), extra_delay_ms_(0), minimum_delay_ms_(0), maximum_delay_ms_(kResetMaximumDelayMs),
      iat_cumulative_sum_(0), max_iat_cumulative_sum_(0), max_timer_ms_(0),
      peak_detector_(RequiredDetector(peak_detector)), last_pack_cng_or_dtmf_(1) {
    // This fills the histogram (the initialiser leaves it zero) and also resets the caller's peak
    // detector.
    Reset();
}

DelayManager::~DelayManager() {}

void DelayManager::ResetHistogram() {
    // Geometric start: half the mass on zero packets late, a quarter on one, ...
    int temp_prob = 16386;
    // Each pass halves temp_prob, so bins 0 to 13 get 8193, 4096, 2048, ..., 1 shifted up by 16.
    // These add up to 16384 << 16 = 2^30 exactly, and bins 14 and higher stay zero.
    for (int& bin : iat_vector_) {
        temp_prob >>= 1;
        bin = temp_prob << 16;
    }
}

void DelayManager::ResetEstimate() {
    first_packet_received_ = false;
    peak_detector_.Reset();
    ResetHistogram();
    base_target_level_ = kResetBaseTargetLevel;
    target_level_ = kResetBaseTargetLevel << 8;
    iat_factor_ = 0;
    packet_iat_count_ms_ = 0;
    max_timer_ms_ = 0;
    iat_cumulative_sum_ = 0;
    max_iat_cumulative_sum_ = 0;
    minimum_delay_ms_ = 0;
    maximum_delay_ms_ = kResetMaximumDelayMs;
}

void DelayManager::Reset() {
    packet_len_ms_ = 0;
    streaming_mode_ = false;
    last_pack_cng_or_dtmf_ = 1;
    ResetEstimate();
}

void DelayManager::SoftReset() { ResetEstimate(); }

int DelayManager::Update(uint16_t sequence_number, uint32_t timestamp, int sample_rate_hz, uint16_t weight) {
    if (sample_rate_hz <= 0) return -1;
    // The first packet has no interval to measure, so it only records where the stream stands.
    if (!first_packet_received_) {
        packet_iat_count_ms_ = 0;
        last_seq_no_ = sequence_number;
        last_timestamp_ = timestamp;
        first_packet_received_ = true;
        return 0;
    }

    // The stored packet length is used unless both timestamp and sequence number moved forward. In
    // that case the length is measured from the timestamp step per sequence step: 320 ticks over
    // two steps at 8000 Hz gives 160 per packet, which is 20 ms. The measured value is not stored.
    int packet_len_ms = packet_len_ms_;
    if (IsNewerTimestamp(timestamp, last_timestamp_) && IsNewerSequenceNumber(sequence_number, last_seq_no_)) {
        const uint32_t timestamps_per_packet =
            (timestamp - last_timestamp_) / static_cast<uint16_t>(sequence_number - last_seq_no_);
        const int64_t len_ms = static_cast<int64_t>(timestamps_per_packet) * 1000 / sample_rate_hz;
        packet_len_ms = static_cast<int>(std::min<int64_t>(len_ms, INT_MAX));
    }

    // With no packet length known, the histogram is left alone, but the interval count and the
    // last sequence and timestamp are still updated below.
    if (packet_len_ms > 0) {
        // Whole packets of elapsed time, so 45 ms with 20 ms packets counts as 2.
        int iat_packets = packet_iat_count_ms_ / packet_len_ms;

        if (streaming_mode_) {
            // Lateness is the arrival gap in Q8 packets minus the sequence advance in Q8, minus
            // the drift. A 40 ms gap with 20 ms packets and one sequence step gives 512 - 256 - 2
            // = 254. The sum never drops below 0.
            const int64_t seq_diff_q8 =
                static_cast<int64_t>(static_cast<int>(sequence_number) - static_cast<int>(last_seq_no_)) << 8;
            const int64_t lateness_q8 = ToQ8Packets(packet_iat_count_ms_, packet_len_ms) - seq_diff_q8 -
                                        kCumulativeSumDrift;
            iat_cumulative_sum_ = ClampToInt(iat_cumulative_sum_ + lateness_q8, 0);
            // A new maximum restarts the timer. Once the timer passes 600000 ms, the maximum
            // shrinks by the drift on every update until it is overtaken again.
            if (iat_cumulative_sum_ > max_iat_cumulative_sum_) {
                max_iat_cumulative_sum_ = iat_cumulative_sum_;
                max_timer_ms_ = 0;
            } else if (max_timer_ms_ > kMaxStreamingPeakPeriodMs) {
                max_iat_cumulative_sum_ -= kCumulativeSumDrift;
            }
        }

        // Reordering: a skipped run arrived early, an old packet arrived late.
        if (IsNewerSequenceNumber(sequence_number, static_cast<uint16_t>(last_seq_no_ + 1))) {
            iat_packets -= static_cast<uint16_t>(sequence_number - last_seq_no_ - 1);
            iat_packets = std::max(iat_packets, 0);
        } else if (IsNewerSequenceNumber(last_seq_no_, sequence_number)) {
            iat_packets += static_cast<uint16_t>(last_seq_no_ + 1 - sequence_number);
        }

        // The check uses the stored length, not the measured one; with 20 ms packets it warns at
        // 75 packets or more.
        if (packet_len_ms_ > 0 && iat_packets >= kLongIntervalMs / packet_len_ms_) {
            Trace::Add(kTraceWarning, kTraceVoice, id_,
                       "DelayManager:intv too long sn=(%u,%u) ts=(%lu,%lu) frame_ms=%d packet_ms=%d max=%ld iat_ms=%d "
                       "iat=%d weight=%u",
                       static_cast<unsigned>(sequence_number), static_cast<unsigned>(last_seq_no_),
                       static_cast<unsigned long>(timestamp), static_cast<unsigned long>(last_timestamp_),
                       packet_len_ms_, packet_len_ms, static_cast<long>(maximum_delay_ms_), packet_iat_count_ms_,
                       iat_packets, static_cast<unsigned>(weight));
        }

        // Arrivals later than the last bin all count in bin 64.
        iat_packets = std::min(iat_packets, kMaxIat);
        UpdateHistogram(iat_packets, weight);
        if (Trace::TraceCheckFilter(kTraceDebug, id_)) {
            Trace::Add(kTraceDebug, kTraceVoice, id_,
                       "DelayManager: sn=(%u,%u) ts=(%lu,%lu) frame_ms=%d packet_ms=%d iat_ms=%d iat=%d weight=%u",
                       static_cast<unsigned>(sequence_number), static_cast<unsigned>(last_seq_no_),
                       static_cast<unsigned long>(timestamp), static_cast<unsigned long>(last_timestamp_),
                       packet_len_ms_, packet_len_ms, packet_iat_count_ms_, iat_packets, static_cast<unsigned>(weight));
        }

        // CalculateTargetLevel also stores its result in target_level_, which LimitTargetLevel
        // then bounds.
        target_level_ = CalculateTargetLevel(iat_packets);
        if (streaming_mode_) target_level_ = std::max(target_level_, max_iat_cumulative_sum_);

        // Taken before limiting, only for the trace below; with kTraceNone, TargetLevel writes
        // nothing and adds the extra delay.
        const int unlimited = TargetLevel(kTraceNone);
        LimitTargetLevel();
        if (Trace::TraceCheckFilter(kTraceDebug, id_)) {
            int lower_limit;
            int higher_limit;
            BufferLimits(&lower_limit, &higher_limit);
            Trace::Add(kTraceDebug, kTraceVoice, id_, "DelayManager: target=%d render=%d low=%d high=%d", unlimited >> 8,
                       TargetLevel(kTraceNone) >> 8, lower_limit >> 8, higher_limit >> 8);
        }
    }

    // The next interval is measured from this arrival.
    packet_iat_count_ms_ = 0;
    last_seq_no_ = sequence_number;
    last_timestamp_ = timestamp;
    return 0;
}

void DelayManager::UpdateHistogram(int iat_packets, uint16_t weight) {
    NETEQ_CHECK(iat_packets >= 0 && iat_packets < kIatBins);
    // Forget a little of the past ...
    int64_t bins[kIatBins];
    int64_t sum = 0;
    for (int i = 0; i < kIatBins; ++i) {
        // Old bins are scaled by iat_factor_ (Q15). While the factor is 0, just after a reset,
        // this empties the histogram, so the first observation takes all the mass.
        bins[i] = (static_cast<int64_t>(iat_vector_[i]) * iat_factor_) >> 15;
        sum += bins[i];
    }
    // ... and add the new observation; a weight whose mass overflows counts once.
    const int32_t single_mass = (32768 - iat_factor_) << 15;
    // The product is taken modulo 2^32. A result that is zero or negative as int32, weight 0
    // included, falls back to a single observation.
    int32_t mass = static_cast<int32_t>(static_cast<uint32_t>(weight) * static_cast<uint32_t>(single_mass));
    if (mass <= 0) mass = single_mass;
    bins[iat_packets] += mass;

    // Back to a sum of exactly 2^30: each bin gives or takes at most 1/16 of itself,
    // and the observed bin settles what is left.
    int64_t error = sum + mass - kOneQ30;
    // Corrections are taken from bins 0 upward, each at most bins[i] >> 4, until the error is used
    // up.
    for (int i = 0; i < kIatBins && error != 0; ++i) {
        const int64_t step = std::min<int64_t>(error > 0 ? error : -error, bins[i] >> 4);
        bins[i] += error > 0 ? -step : step;
        error += error > 0 ? -step : step;
    }
    bins[iat_packets] -= error;
    for (int i = 0; i < kIatBins; ++i) iat_vector_[i] = static_cast<int>(bins[i]);

    // The factor moves a quarter of the way toward kIatFactor_ each update: 0, then 8187, then
    // 14327, and so on.
    iat_factor_ += (kIatFactor_ - iat_factor_) >> 2;
}

int DelayManager::CalculateTargetLevel(int iat_packets) {
    // Streaming accepts a tenfold smaller tail, which gives a higher level.
    const int limit_probability = streaming_mode_ ? kLimitProbabilityStreaming : kLimitProbability;
    int index = 0;
    // sum holds the probability that the iat exceeds index. The loop stops at the first index of
    // at least 1 where this tail is no larger than the limit, or at kMaxIat. With all mass in bin
    // 2, the tail is still 2^30 at index 1 and 0 at index 2, so the level is 2.
    int sum = kOneQ30 - iat_vector_[0];
    do {
        ++index;
        sum -= iat_vector_[index];
    } while (sum > limit_probability && index < kMaxIat);
    base_target_level_ = std::max(index, 1);

    int target_level = base_target_level_;
    // The detector is given the base level in whole packets; recurring peaks raise the target to
    // the highest recorded peak.
    const bool peak_found = peak_detector_.Update(iat_packets, base_target_level_);
    if (peak_found) target_level = std::max(target_level, peak_detector_.MaxPeakHeight());
    if (Trace::TraceCheckFilter(kTraceDebug, id_)) {
        Trace::Add(kTraceDebug, kTraceVoice, id_, "DelayManager: base=%d peak_found=%d target=%d probability=%d",
                   base_target_level_, peak_found ? 1 : 0, target_level, limit_probability);
    }

    // Converted to Q8; a non-positive level becomes one packet (256).
    target_level_ = target_level > 0 ? target_level << 8 : 256;
    return target_level_;
}

void DelayManager::LimitTargetLevel() {
    const int unlimited = target_level_;
    int target = target_level_;
    int overlimit = 0;
    if (minimum_delay_ms_ > 0 && packet_len_ms_ > 0) {
        const int lowest = ToQ8Packets(minimum_delay_ms_, packet_len_ms_);
        target = std::max(target, lowest);
        // overlimit only feeds the trace: -1 when the minimum delay set the target, 1 when the
        // maximum did. The maximum is applied last, so it wins when the two conflict.
        if (target == lowest) overlimit = -1;
    }
    if (maximum_delay_ms_ > 0 && packet_len_ms_ > 0) {
        const int highest = ToQ8Packets(maximum_delay_ms_, packet_len_ms_);
        target = std::min(target, highest);
        if (target == highest) overlimit = 1;
    }
    int cap;
    if (extra_delay_ms_ > 0 && packet_len_ms_ > 0) {
        const int packets = max_packets_in_buffer_ - extra_delay_ms_ / packet_len_ms_;
        // 768 / 4 is 192, three quarters of a packet in Q8, so the cap is three quarters of the
        // buffer after the packets that the extra delay takes up. With 50 packets and no extra
        // delay the cap is 9600, which is 37.5 packets. When the extra delay fills the buffer, the
        // cap is 192.
        cap = packets > 0 ? packets * 768 / 4 : 192;
    } else {
        cap = max_packets_in_buffer_ * 768 / 4;
    }
    target_level_ = std::min(target, cap);
    if (Trace::TraceCheckFilter(kTraceDebug, id_)) {
        Trace::Add(kTraceDebug, kTraceVoice, id_,
                   "DelayManager: target_unlimit=%ld(overlimit=%d) target=%ld min=%ld max=%ld extra=%ld packet_ms=%ld "
                   "maxbuffer=%ld",
                   static_cast<long>(unlimited), overlimit, static_cast<long>(target_level_),
                   static_cast<long>(minimum_delay_ms_), static_cast<long>(maximum_delay_ms_),
                   static_cast<long>(extra_delay_ms_), static_cast<long>(packet_len_ms_), static_cast<long>(cap));
    }
}

int DelayManager::SetPacketAudioLength(int length_ms) {
    if (length_ms <= 0) return -1;
    // The detector's peak threshold follows the new length, and the running interval restarts.
    packet_len_ms_ = length_ms;
    peak_detector_.SetPacketAudioLength(length_ms);
    packet_iat_count_ms_ = 0;
    last_pack_cng_or_dtmf_ = 1;
    return 0;
}

int DelayManager::AverageIAT() const {
    int64_t sum_q24 = 0;
    // Shifting the Q30 bins by 6 gives Q24, so the sum is the mean iat in Q24; one packet (1 <<
    // 24) is then taken off.
    for (int i = 0; i < kIatBins; ++i) sum_q24 += static_cast<int64_t>(iat_vector_[i] >> 6) * i;
    sum_q24 -= 1 << 24;
    // >> 7 gives Q17, and 15625 / 2048 equals 10^6 / 2^17, so the result is in parts per million.
    // A mean of 1.5 packets gives 2^23 >> 7 = 65536, and 65536 * 15625 >> 11 = 500000.
    return static_cast<int>(((sum_q24 >> 7) * 15625) >> 11);
}

bool DelayManager::PeakFound() const { return peak_detector_.peak_found(); }

void DelayManager::UpdateCounters(int elapsed_time_ms) {
    // Both counters here and the detector's period counter stop at INT_MAX instead of wrapping.
    packet_iat_count_ms_ = AddSaturated(packet_iat_count_ms_, elapsed_time_ms);
    peak_detector_.IncrementCounter(elapsed_time_ms);
    max_timer_ms_ = AddSaturated(max_timer_ms_, elapsed_time_ms);
}

void DelayManager::BufferLimits(int* lower_limit, int* higher_limit) const {
    NETEQ_CHECK(lower_limit && higher_limit);
    int extra = 0;
    int window = kNoWindowQ8;
    if (packet_len_ms_ > 0) {
        // Without a packet length, extra is 0 and the window stays at kNoWindowQ8.
        extra = ToQ8Packets(extra_delay_ms_, packet_len_ms_);
        window = kWindow20MsQ8 / packet_len_ms_;
    }
    *lower_limit = target_level_ * 3 / 4 + extra;
    // With a target of 1024 (4 packets), 20 ms packets and no extra delay: lower is 768 and higher
    // is max(1024, 1024) = 1024. That is raised to target plus one packet, 1280, and 512 is added,
    // giving 1792 (7 packets).
    int higher = std::max(*lower_limit + window, target_level_ + extra);
    *higher_limit = std::max(higher, target_level_ + 256) + 512;
}

int DelayManager::TargetLevel(TraceLevel level) const {
    int target = target_level_;
    if (packet_len_ms_ > 0 && extra_delay_ms_ != 0) target += ToQ8Packets(extra_delay_ms_, packet_len_ms_);
    if (level != kTraceNone) {
        const int peak = peak_detector_.peak_found() ? peak_detector_.MaxPeakHeight() : 0;
        // Trace only: set when the target in whole packets equals the maximum delay in whole
        // packets.
        const int overlimit =
            packet_len_ms_ > 0 && (target_level_ >> 8) == maximum_delay_ms_ / packet_len_ms_ ? 1 : 0;
        Trace::Add(level, kTraceVoice, id_, "Audio JB status: base=%ld peak=%ld extra=%ld min=%ld(overlimit=%d) max=%ld",
                   static_cast<long>(base_target_level_), static_cast<long>(peak), static_cast<long>(extra_delay_ms_),
                   static_cast<long>(minimum_delay_ms_), overlimit, static_cast<long>(maximum_delay_ms_));
    }
    return target;
}

void DelayManager::LastDecoderType(NetEqDecoder decoder_type) {
    const bool cng_or_dtmf = decoder_type == kDecoderAVT || decoder_type == kDecoderCNGnb ||
                             decoder_type == kDecoderCNGwb || decoder_type == kDecoderCNGswb32kHz ||
                             decoder_type == kDecoderCNGswb48kHz;
    // Speech after CNG or DTMF gives -1, and further speech keeps -1. Nothing here returns the
    // state to 0; only set_last_pack_cng_or_dtmf does.
    if (cng_or_dtmf) {
        last_pack_cng_or_dtmf_ = 1;
    } else if (last_pack_cng_or_dtmf_ != 0) {
        last_pack_cng_or_dtmf_ = -1;
    }
}

}  // namespace webrtc
