/*
 * Tracks the time between unusually late packet arrivals. The delay manager calls Update once per
 * arrival with its base level and advances the period counter through IncrementCounter. The first
 * peak starts the counter. Each later peak within 10 s is recorded with its period and height,
 * keeping the 8 newest; a peak after more than 20 s clears everything, and one in between only
 * restarts the counter. peak_found_ needs two recorded peaks and a running period no longer than
 * twice the longest recorded period.
 */
#include "webrtc/modules/audio_coding/neteq4/delay_peak_detector.h"

#include <limits.h>

#include <algorithm>

#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// A peak this long after the previous one starts the history afresh.
const int kResetPeriodMs = 2 * DelayPeakDetector::kMaxPeakPeriodMs;

}  // namespace

int AddSaturated(int counter, int elapsed_ms) {
    // The sum is taken in 64 bits so it cannot wrap before the comparison.
    const int64_t sum = static_cast<int64_t>(counter) + elapsed_ms;
    return sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

DelayPeakDetector::DelayPeakDetector(int id)
    : id_(id), peak_found_(false), peak_detection_threshold_(0), peak_period_counter_ms_(-1) {}

void DelayPeakDetector::Reset() {
    peak_period_counter_ms_ = -1;
    peak_found_ = false;
    peak_history_.clear();
}

void DelayPeakDetector::SetPacketAudioLength(int length_ms) {
    // Integer division: 20 ms packets give a threshold of 78 / 20 = 3 packets.
    if (length_ms > 0) peak_detection_threshold_ = kPeakHeightMs / length_ms;
}

int DelayPeakDetector::MaxPeakHeight() const {
    // -1 when the history is empty, so the delay manager's std::max with its own target never
    // lowers it.
    int max_height = -1;
    for (const Peak& peak : peak_history_) max_height = std::max(max_height, peak.peak_height_packets);
    return max_height;
}

int DelayPeakDetector::AveragePeakHeight() const {
    if (peak_history_.empty()) return -1;
    int sum = 0;
    for (const Peak& peak : peak_history_) sum += peak.peak_height_packets;
    return sum / static_cast<int>(peak_history_.size());
}

int DelayPeakDetector::MaxPeakPeriod() const {
    int max_period = -1;
    for (const Peak& peak : peak_history_) max_period = std::max(max_period, peak.period_ms);
    return max_period;
}

bool DelayPeakDetector::Update(int inter_arrival_time, int target_level) {
    // With a target of 4 and a threshold of 3, an iat of 8 is a peak (8 > 7) but 7 is not (7 is
    // neither above 7 nor above 8).
    if (inter_arrival_time > target_level + peak_detection_threshold_ || inter_arrival_time > 2 * target_level) {
        Trace::Add(kTraceDebug, kTraceVoice, id_, "DelayPeakDetector: Detect (iat=%d base=%d threshold=%d period=%d)",
                   inter_arrival_time, target_level, peak_detection_threshold_, peak_period_counter_ms_);
        if (peak_period_counter_ms_ == -1) {
            peak_period_counter_ms_ = 0;
        } else if (peak_period_counter_ms_ <= kMaxPeakPeriodMs) {
            Trace::Add(kTraceDebug, kTraceVoice, id_, "DelayPeakDetector: Add (iat=%d period=%d)", inter_arrival_time,
                       peak_period_counter_ms_);
            peak_history_.push_back(Peak{peak_period_counter_ms_, inter_arrival_time});
            while (peak_history_.size() > static_cast<size_t>(kMaxNumPeaks)) peak_history_.pop_front();
            peak_period_counter_ms_ = 0;
        } else if (peak_period_counter_ms_ > kResetPeriodMs) {
            Trace::Add(kTraceDebug, kTraceVoice, id_, "DelayPeakDetector: Reset");
            Reset();
        } else {
            peak_period_counter_ms_ = 0;
        }
    }
    // Recomputed on every call, peaks or not. A longest period of 3000 ms keeps the flag set until
    // 6000 ms pass without a new peak.
    peak_found_ = peak_history_.size() >= static_cast<size_t>(kMinPeaksToTrigger) &&
                  static_cast<int64_t>(peak_period_counter_ms_) <= 2 * static_cast<int64_t>(MaxPeakPeriod());
    return peak_found_;
}

void DelayPeakDetector::IncrementCounter(int inc_ms) {
    // The counter runs only after the first peak has started it.
    if (peak_period_counter_ms_ != -1) peak_period_counter_ms_ = AddSaturated(peak_period_counter_ms_, inc_ms);
}

}  // namespace webrtc
