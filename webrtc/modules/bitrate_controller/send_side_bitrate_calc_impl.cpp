/*
 * Measures the sent bitrate and derives targets from it. UpdateBitrate sums packet sizes into
 * windows of just over a second, and each closed window feeds CalcAvg, which updates the average
 * current_bitrate_ and the ratio of measured to encoder bitrate. GetBitrateDelta records a state
 * and computes its step; GetTargetBitrate then applies that step to current_bitrate_, clamps the
 * result and scales it down if the encoder overshoots. ResetBitrate clears the measurement or
 * restarts the averages. Nothing here locks.
 */
#include "webrtc/modules/bitrate_controller/send_side_bitrate_calc_impl.h"

#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// States of the loss-driven state machine that move the target.
const int kStateUnderuse = 1;
const int kStateIncrease = 2;
const int kStateReset = 3;
const int kStateOveruse = 4;
// Reset levels: 3 (kStateReset) clears the measurement, 2 restarts the averages.
const int kResetAverages = 2;

// A window closes on the first packet more than this many ms after it opened.
const uint64_t kWindowMs = 1000;
// Averages take half of each new value for this long after a (re)start.
const uint64_t kFastAverageMs = 7999;
// Weight of a new value during the fast period; afterwards the bitrate average keeps 85% of the
// old value and the factor 90%.
const double kFastWeight = 0.5;
const double kSlowBitrateWeight = 0.85;
const double kSlowFactorWeight = 0.9;
// The restart time is set this far in the past.
const uint64_t kResetBackdateMs = 5;

// Increase is 10% of the encoder bitrate, kept between 102400 and 512000: 2000000 gives 200000.
const double kIncreaseFactor = 0.1;
const uint32_t kMinIncrease = 102400;
const uint32_t kMaxIncrease = 512000;
// Decrease is loss * 1.12, capped at 255, taken as a share of 255 of current_bitrate_, kept
// between 102400 and 4096000.
const double kDecreaseFactor = 1.12;
const uint32_t kMaxLossFactor = 255;
const uint32_t kMinDecrease = 102400;
const uint32_t kMaxDecrease = 4096000;
// The target is only scaled down when the encoder clearly overshoots.
const double kOverrateThreshold = 1.0005;

// Expects low <= high.
uint32_t Clamp(uint32_t value, uint32_t low, uint32_t high) { return value < low ? low : (value > high ? high : value); }

}  // namespace

SendSideBitrateCalcImpl::SendSideBitrateCalcImpl(int id, Clock* clock)
    : SendSideBitrateCalc(id, clock), start_ms_(0), codec_ms_(0), bitrate_(0), bitrate_ms_(0), last_bitrate_(0),
      last_bitrate_ms_(0), last_avg_bitrate_ms_(0), overrate_factor_(1.0), last_state_(0), increase_bitrate_(0),
      decrease_bitrate_(0) {}

// The first call only opens the window, though its size still counts. A packet that closes a
// window is added after the close, so it counts in the next one. Example: 1200000 bits over 1200
// ms give 1000000 bit/s.
void SendSideBitrateCalcImpl::UpdateBitrate(uint32_t size, uint64_t now) {
    if (bitrate_ms_ == 0) {
        bitrate_ms_ = now;
    } else {
        const uint64_t elapsed = now - bitrate_ms_;
        if (elapsed > kWindowMs) {
            last_bitrate_ = static_cast<uint32_t>(bitrate_ * 1000.0 / static_cast<double>(elapsed));
            last_bitrate_ms_ = now;
            bitrate_ms_ = now;
            bitrate_ = 0;
            CalcAvg(now);
        }
    }
    // size is in bytes.
    bitrate_ += size * 8;
}

// The first call sets start_ms_ and averages with current_bitrate_ still 0, giving half the
// measured rate. Later calls weigh the new value by half for 8 s, then by 15%: 800000 and 1000000
// give 900000 fast, or 830000 slow.
void SendSideBitrateCalcImpl::CalcAvg(uint64_t now) {
    last_avg_bitrate_ms_ = now;
    double new_weight = kFastWeight;
    if (start_ms_ == 0) {
        start_ms_ = now;
    } else if (now - start_ms_ > kFastAverageMs) {
        new_weight = 1.0 - kSlowBitrateWeight;
    }
    const uint32_t last_avg = current_bitrate_;
    current_bitrate_ = static_cast<uint32_t>(new_weight * last_bitrate_ + (1.0 - new_weight) * current_bitrate_);

    const double last_orf = overrate_factor_;
    double cur_orf = 0.0;
    // The factor moves only when the encoder bitrate is known.
    if (codec_bitrate_ != 0) {
        cur_orf = static_cast<double>(last_bitrate_) / codec_bitrate_;
        if (codec_ms_ == 0) {
            // The first ratio is averaged with nothing.
            codec_ms_ = now;
            // A first ratio of 1.0 starts the factor at 0.5.
            overrate_factor_ = kFastWeight * cur_orf;
        } else if (now - codec_ms_ <= kFastAverageMs) {
            overrate_factor_ = kFastWeight * cur_orf + kFastWeight * last_orf;
        } else {
            overrate_factor_ = (1.0 - kSlowFactorWeight) * cur_orf + kSlowFactorWeight * last_orf;
        }
    }
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_,
               "SendSideBitrateCalcImpl::CalcAvg(bitrate:%u, last_avg:%u, new_avg:%u, codec_bitrate:%u factor:%f, "
               "cur_orf:%f, last_orf:%f, new_orf:%f, now:%llu)",
               last_bitrate_, last_avg, current_bitrate_, codec_bitrate_, new_weight, cur_orf, last_orf,
               overrate_factor_, static_cast<unsigned long long>(now));
}

// Must come before GetTargetBitrate, which applies the step of the state recorded here. Underuse
// reuses the last increase step without recomputing it; other states give 0.
uint32_t SendSideBitrateCalcImpl::GetBitrateDelta(int state, int type, uint8_t loss) {
    last_state_ = state;
    switch (state) {
        case kStateOveruse: return CalcDecreaseBitrate(loss);
        case kStateIncrease: return CalcIncreaseBitrate(type);
        case kStateUnderuse: return increase_bitrate_;
        default: return 0;
    }
}

uint32_t SendSideBitrateCalcImpl::CalcIncreaseBitrate(int type) {
    (void)type;
    if (codec_bitrate_ == 0) {
        // No encoder bitrate to take a step from: no increase.
        Trace::Add(kTraceWarning, kTraceRtpRtcp, id_,
                   "SendSideBitrateCalcImpl::CalcIncreaseBitrate refused: codec_bitrate_ is 0");
        increase_bitrate_ = 0;
        return 0;
    }
    // Example: an encoder bitrate of 3000000 gives 300000, inside the clamp.
    const uint32_t raw = static_cast<uint32_t>(codec_bitrate_ * kIncreaseFactor);
    increase_bitrate_ = Clamp(raw, kMinIncrease, kMaxIncrease);
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_,
               "SendSideBitrateCalcImpl::CalcIncreaseBitrate(f_inc:%f, cur_br:%u, o_inc_br:%u, f_inc_br:%u)",
               kIncreaseFactor, current_bitrate_, raw, increase_bitrate_);
    return increase_bitrate_;
}

uint32_t SendSideBitrateCalcImpl::CalcDecreaseBitrate(uint8_t loss) {
    // Heavy loss saturates the factor rather than wrapping it into a small one.
    const uint32_t scaled = static_cast<uint32_t>(loss * kDecreaseFactor);
    const uint8_t factor = static_cast<uint8_t>(scaled > kMaxLossFactor ? kMaxLossFactor : scaled);
    const uint32_t raw = static_cast<uint32_t>(static_cast<uint64_t>(current_bitrate_) * factor / kMaxLossFactor);
    decrease_bitrate_ = Clamp(raw, kMinDecrease, kMaxDecrease);
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_,
               "SendSideBitrateCalcImpl::CalcDecreaseBitrate(o_lr:%hhu, f_lr:%hhu, f_dec:%f, cur_br:%u, o_dec_br:%u, "
               "f_dec_br:%u)",
               loss, factor, kDecreaseFactor, current_bitrate_, raw, decrease_bitrate_);
    return decrease_bitrate_;
}

uint32_t SendSideBitrateCalcImpl::GetTargetBitrate() {
    // Only Overuse, Underuse and Increase recompute; after a level-3 reset or any other state, the
    // previous target is kept and only re-clamped.
    if (last_state_ == kStateOveruse) {
        // A step larger than the bitrate takes it to 0, and the floor below lifts it.
        target_bitrate_ = current_bitrate_ > decrease_bitrate_ ? current_bitrate_ - decrease_bitrate_ : 0;
    } else if (last_state_ == kStateUnderuse || last_state_ == kStateIncrease) {
        const uint64_t sum = static_cast<uint64_t>(current_bitrate_) + increase_bitrate_;
        target_bitrate_ = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
    }
    // The start bitrate acts as the ceiling here.
    if (target_bitrate_ > start_bitrate_) target_bitrate_ = start_bitrate_;
    if (target_bitrate_ < min_bitrate_) target_bitrate_ = min_bitrate_;
    // Runs after the min clamp: 1000000 with a factor of 1.25 becomes 800000 and may fall below
    // min.
    if (codec_bitrate_ < current_bitrate_ && overrate_factor_ > kOverrateThreshold) {
        target_bitrate_ = static_cast<uint32_t>(target_bitrate_ / overrate_factor_);
    }
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_,
               "SendSideBitrateCalcImpl::GetTargetBitrate(start_br:%u, min_br:%u, max_br:%u, target_br:%u, "
               "codec_br:%u, cur_br:%u, orf:%f)(state:%d, increase_br:%u, decrease_br:%u)",
               start_bitrate_, min_bitrate_, max_bitrate_, target_bitrate_, codec_bitrate_, current_bitrate_,
               overrate_factor_, last_state_, increase_bitrate_, decrease_bitrate_);
    return target_bitrate_;
}

void SendSideBitrateCalcImpl::ResetBitrate(int level) {
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_, "SendSideBitrateCalcImpl::ResetBitrate(level:%d)", level);
    // Clears the window, the average's start, the factor and the steps; current_bitrate_,
    // target_bitrate_ and codec_ms_ survive. Levels other than 2 and 3 only trace.
    if (level == kStateReset) {
        start_ms_ = 0;
        bitrate_ = 0;
        bitrate_ms_ = 0;
        last_bitrate_ = 0;
        last_bitrate_ms_ = 0;
        last_avg_bitrate_ms_ = 0;
        overrate_factor_ = 1.0;
        last_state_ = kStateReset;
        increase_bitrate_ = 0;
        decrease_bitrate_ = 0;
    } else if (level == kResetAverages) {
        // Backdated so that both averages take new values fast for the next 8 s.
        start_ms_ = NowMs() - kResetBackdateMs;
        // The factor also takes new ratios fast for the next 8 s.
        codec_ms_ = start_ms_;
    }
}

}  // namespace webrtc
