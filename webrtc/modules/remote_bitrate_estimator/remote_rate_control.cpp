/*
 * Turns the detectors' combined signal, the incoming bitrate and the noise variance into a target
 * bitrate through a hold, increase and decrease state machine. Update only stores the latest
 * input, keeping an unconsumed over-use, and seeds the estimate from the incoming rate.
 * UpdateBandwidthEstimate consumes that input through ChangeBitRate, which moves the state, grows
 * the rate by a time-scaled factor while increasing, cuts it to beta times the incoming rate on
 * over-use and remembers the peak while holding. An averaged maximum in kbps with a normalised
 * variance picks the region, which sets beta, the growth speed and, through the estimator, the
 * detectors' thresholds.
 */
#include "webrtc/modules/remote_bitrate_estimator/remote_rate_control.h"

#include <math.h>

#include <algorithm>

#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

const uint32_t kMinConfiguredBitRate = 30000;
const uint32_t kMaxConfiguredBitRate = 30000000;
const int64_t kInitializationTimeMs = 500;
const int64_t kMinReductionIntervalMs = 10;
const int64_t kMaxReductionIntervalMs = 200;
const double kMinAlpha = 1.005;
const double kMaxAlpha = 1.3;
// Noise weight of the increase factor: 6700 / 33^2.
const double kNoiseVarWeight = 6700.0 / (33.0 * 33.0);
const float kMaxEstimateWeight = 0.05f;
const float kMinVarMaxBitRate = 0.4f;
const float kMaxVarMaxBitRate = 2.5f;
const double kSenderTooFarOff = 1.5;

const char* const kSignalNames[] = {"NORMAL", "UNDER-USE", "OVER-USE"};
const char* const kStateNames[] = {"HOLD", "INCREASE", "DECREASE"};

unsigned long Ul(uint32_t value) { return static_cast<unsigned long>(value); }

// A product that does not fit keeps the largest value that leaves room for the +1000 step.
uint32_t Truncate(double value) {
    // Non-positive values and NaN give 0.
    if (!(value > 0)) return 0;
    const double limit = static_cast<double>(UINT32_MAX - 1000);
    return value >= limit ? UINT32_MAX - 1000 : static_cast<uint32_t>(value);
}

}  // namespace

#define RRC_TRACE(...) Trace::Add(kTraceStateInfo, kTraceRtpRtcp, TraceId(), __VA_ARGS__)

RemoteRateControl::RemoteRateControl(int engine_id, int group_id)
    : engine_id_(engine_id), group_id_(group_id), current_input_(kBwNormal, 0, 1.0) {
    ResetValues(kRcDecrease);
}

void RemoteRateControl::Reset() { ResetValues(kRcHold); }

void RemoteRateControl::ResetValues(RateControlState came_from) {
    min_configured_bit_rate_ = kMinConfiguredBitRate;
    max_configured_bit_rate_ = kMaxConfiguredBitRate;
    // The estimate starts at the configured maximum, 30 Mbit/s, until Update replaces it with the
    // incoming rate.
    current_bit_rate_ = kMaxConfiguredBitRate;
    max_hold_rate_ = 0;
    // -1 marks no known maximum; UpdateMaxBitRateEstimate tests for exactly this value.
    avg_max_bit_rate_ = -1.0f;
    var_max_bit_rate_ = 0.4f;
    rate_control_state_ = kRcHold;
    came_from_state_ = came_from;
    rate_control_region_ = kRcMaxUnknown;
    last_bit_rate_change_ = -1;
    current_input_ = RateControlInput(kBwNormal, 0, 1.0);
    updated_ = false;
    time_first_incoming_estimate_ = -1;
    initialized_bit_rate_ = false;
    avg_change_period_ = 1000.0f;
    last_change_ms_ = -1;
    beta_ = 0.9f;
    rtt_ = 200;
}

int32_t RemoteRateControl::SetConfiguredBitRates(uint32_t min_bit_rate, uint32_t max_bit_rate) {
    // Nothing changes when max is below min; otherwise the current rate is clamped, so 30 Mbit/s
    // into 50 kbit/s to 2 Mbit/s gives 2 Mbit/s.
    if (max_bit_rate < min_bit_rate) return -1;
    min_configured_bit_rate_ = min_bit_rate;
    max_configured_bit_rate_ = max_bit_rate;
    current_bit_rate_ = std::min(std::max(current_bit_rate_, min_bit_rate), max_bit_rate);
    return 0;
}

bool RemoteRateControl::TimeToReduceFurther(int64_t now, uint32_t incoming_bit_rate) const {
    // Round-trip time clamped to 10 to 200 ms: 300 gives 200, 5 gives 10.
    const int64_t interval =
        std::min(std::max(static_cast<int64_t>(rtt_), kMinReductionIntervalMs), kMaxReductionIntervalMs);
    // Also true before any change, as last_bit_rate_change_ starts at -1.
    if (now - last_bit_rate_change_ >= interval) return true;
    if (initialized_bit_rate_) {
        // Sooner only when the estimate exceeds the incoming rate by more than 105% of it: 2.1
        // Mbit/s against 1 Mbit/s differs by 1.1 Mbit/s, so true.
        const int64_t threshold = static_cast<int64_t>(1.05 * incoming_bit_rate);
        const int64_t difference = static_cast<int64_t>(current_bit_rate_) - static_cast<int64_t>(incoming_bit_rate);
        return difference > threshold;
    }
    return false;
}

RateControlRegion RemoteRateControl::Update(const RateControlInput* input, int64_t now) {
    if (input == nullptr) return rate_control_region_;
    if (!initialized_bit_rate_ && input->_incomingBitRate > 0) {
        // The first estimate is the incoming bitrate once it has been seen for 500 ms.
        if (time_first_incoming_estimate_ < 0) {
            // Initialised by the first Update strictly more than 500 ms after the first one with a
            // non-zero incoming rate.
            time_first_incoming_estimate_ = now;
        } else if (now - time_first_incoming_estimate_ > kInitializationTimeMs) {
            current_bit_rate_ = input->_incomingBitRate;
            initialized_bit_rate_ = true;
        }
    }
    RRC_TRACE("BWE: recv ratectl(signal=%u incoming=%lu noise=%f)", static_cast<unsigned>(input->_bwState),
              Ul(input->_incomingBitRate), input->_noiseVar);
    if (updated_ && current_input_._bwState == kBwOverusing) {
        // An over-use signal survives until it is consumed.
        current_input_._noiseVar = input->_noiseVar;
        current_input_._incomingBitRate = input->_incomingBitRate;
    } else {
        // The region returned here only changes in ChangeBitRate.
        current_input_ = *input;
        updated_ = true;
    }
    return rate_control_region_;
}

uint32_t RemoteRateControl::UpdateBandwidthEstimate(int64_t now) {
    current_bit_rate_ = ChangeBitRate(current_bit_rate_, current_input_._incomingBitRate, current_input_._noiseVar, now);
    return current_bit_rate_;
}

uint32_t RemoteRateControl::ChangeBitRate(uint32_t current_bit_rate, uint32_t incoming_bit_rate, double noise_var,
                                          int64_t now) {
    // Without a new input since the last call nothing changes, not even the state.
    if (!updated_) return current_bit_rate;
    updated_ = false;
    UpdateChangePeriod(now);
    // The state moves first, so this input picks the branch below.
    ChangeState(current_input_, now);
    const float incoming_kbps = incoming_bit_rate / 1000.0f;
    // In kbps, since the variance is normalised by the average: average 1000 and variance 0.4 give
    // 20.
    const float std_max = sqrtf(avg_max_bit_rate_ * var_max_bit_rate_);
    RRC_TRACE("BWE: recv ratectl(current=%lu incoming=%lu)", Ul(current_bit_rate), Ul(incoming_bit_rate));
    RRC_TRACE("BWE: recv ratectl(maxAvgK=%f maxVarK=%f maxStdK=%f maxHold=%lu region=%u)", avg_max_bit_rate_,
              var_max_bit_rate_, std_max, Ul(max_hold_rate_), static_cast<unsigned>(rate_control_region_));
    uint32_t new_bit_rate = current_bit_rate;
    switch (rate_control_state_) {
        case kRcIncrease: {
            RRC_TRACE("BWE: recv ratectl(state=kRcIncrease)");
            // More than 3 deviations above the known maximum (1060 kbps with the numbers above),
            // the maximum is forgotten and growth speeds up.
            if (avg_max_bit_rate_ >= 0 && incoming_kbps > avg_max_bit_rate_ + 3 * std_max) {
                ChangeRegion(kRcMaxUnknown);
                RRC_TRACE("BWE: recv ratectl(region=kRcMaxUnknown)");
                avg_max_bit_rate_ = -1.0f;
            } else if (incoming_kbps > avg_max_bit_rate_ + 2.5 * std_max) {
                // Between 2.5 and 3 deviations, 1050 to 1060 kbps in the example.
                ChangeRegion(kRcAboveMax);
                RRC_TRACE("BWE: recv ratectl(region=kRcAboveMax)");
            }
            // A 1000 ms average period and 200 ms rtt give 1500 ms.
            const int64_t response_time = static_cast<int64_t>(avg_change_period_ + 0.5f) + rtt_ + 300;
            const double alpha = RateIncreaseFactor(now, last_bit_rate_change_, response_time, noise_var);
            const uint32_t grown = Truncate(current_bit_rate * alpha);
            // A hold of 1 Mbit/s at beta 0.9 gives 900 kbit/s, which beats growing from 500
            // kbit/s, so the rate jumps there and the average maximum is set to it.
            if (max_hold_rate_ != 0 && beta_ * max_hold_rate_ > grown + 1000.0) {
                // The rate held before is a better guess than slow growth towards it.
                RRC_TRACE("BWE: recv ratectl(use maxHold beta=%f)", beta_);
                new_bit_rate = static_cast<uint32_t>(beta_ * max_hold_rate_);
                avg_max_bit_rate_ = new_bit_rate / 1000.0f;
                ChangeRegion(kRcNearMax);
                RRC_TRACE("BWE: recv ratectl(region=kRcNearMax)");
                max_hold_rate_ = 0;
                last_bit_rate_change_ = now;
                RRC_TRACE("BWE: recv ratectl(target=%lu)", Ul(new_bit_rate));
                return new_bit_rate;
            }
            max_hold_rate_ = 0;
            // The extra 1000 bit/s keeps the rate growing when alpha barely moves it.
            new_bit_rate = grown + 1000;
            last_bit_rate_change_ = now;
            break;
        }
        case kRcDecrease:
            RRC_TRACE("BWE: recv ratectl(state=kRcDecrease)");
            // Incoming below the configured minimum gives the minimum.
            if (incoming_bit_rate < min_configured_bit_rate_) {
                new_bit_rate = min_configured_bit_rate_;
                RRC_TRACE("BWE: recv ratectl(min=%lu)", Ul(new_bit_rate));
            } else {
                // Beta is read before the region changes below: 1 Mbit/s incoming gives 900
                // kbit/s, or 950 kbit/s when already near the maximum.
                new_bit_rate = static_cast<uint32_t>(beta_ * incoming_bit_rate + 0.5);
                RRC_TRACE("BWE: recv ratectl(beta=%f)", beta_);
                // A cut never raises the rate: with a known maximum its beta share is tried, then
                // the result is capped at the current rate.
                if (new_bit_rate > current_bit_rate) {
                    RRC_TRACE("BWE: recv ratectl(avoid increase rate when over-use)");
                    if (rate_control_region_ != kRcMaxUnknown) {
                        new_bit_rate = Truncate(beta_ * avg_max_bit_rate_ * 1000 + 0.5f);
                    }
                    new_bit_rate = std::min(new_bit_rate, current_bit_rate);
                }
                ChangeRegion(kRcNearMax);
                RRC_TRACE("BWE: recv ratectl(region=kRcNearMax)");
                // Incoming far below the average maximum forgets it, so the next call restarts the
                // average from this rate.
                if (incoming_kbps < avg_max_bit_rate_ - 3 * std_max) avg_max_bit_rate_ = -1.0f;
                UpdateMaxBitRateEstimate(incoming_kbps);
            }
            // Each over-use input cuts once; the next input picks the state again.
            ChangeState(kRcHold);
            last_bit_rate_change_ = now;
            break;
        case kRcHold:
            RRC_TRACE("BWE: recv ratectl(state=kRcHold)");
            // The highest rate seen while holding feeds the jump in the increase branch.
            max_hold_rate_ = std::max(max_hold_rate_, incoming_bit_rate);
            RRC_TRACE("BWE: recv ratectl(maxHold=%lu)", Ul(max_hold_rate_));
            break;
    }
    // Incoming 200 kbit/s with a 400 kbit/s target exceeds 1.5 times, so the current rate stays;
    // with incoming at most 100 kbit/s and target at most 150 kbit/s the check is skipped.
    if ((incoming_bit_rate > 100000 || new_bit_rate > 150000) && new_bit_rate > kSenderTooFarOff * incoming_bit_rate) {
        // An estimate far above what arrives only tells that the sender does not use it.
        RRC_TRACE("BWE: recv ratectl(target=%lu incoming=%lu sender too far off)", Ul(new_bit_rate),
                  Ul(incoming_bit_rate));
        new_bit_rate = current_bit_rate;
        // Restarts the time that the next increase exponent counts from.
        last_bit_rate_change_ = now;
    }
    RRC_TRACE("BWE: recv ratectl(target=%lu)", Ul(new_bit_rate));
    return new_bit_rate;
}

double RemoteRateControl::RateIncreaseFactor(int64_t now, int64_t last_ms, int64_t reaction_time_ms,
                                             double noise_var) const {
    // Ranges from 1.005 to 1.0457, lower for longer reaction times and more noise: 1500 ms with no
    // noise gives about 1.0145.
    double alpha = kMinAlpha + 0.0407 / (1 + exp(0.0025 * (0.85 * reaction_time_ms - (800 - kNoiseVarWeight * noise_var))));
    alpha = std::min(std::max(alpha, kMinAlpha), kMaxAlpha);
    // Raised to the seconds since the last change: 1.0145 over 2 s gives about 1.029.
    if (last_ms > -1) alpha = pow(alpha, (now - last_ms) / 1000.0);
    // Near the maximum the excess is halved (1.029 to 1.0146); while the maximum is unknown it is
    // tripled (1.088).
    if (rate_control_region_ == kRcNearMax) {
        // Slower growth near the maximum, faster while it is unknown.
        alpha = alpha - (alpha - 1.0) / 2.0;
    } else if (rate_control_region_ == kRcMaxUnknown) {
        alpha = alpha + (alpha - 1.0) * 2.0;
    }
    RRC_TRACE("BWE: recv ratectl(period=%f rtt=%lu noise=%f alpha=%f)", avg_change_period_, Ul(rtt_), noise_var, alpha);
    return alpha;
}

void RemoteRateControl::UpdateChangePeriod(int64_t now) {
    // The first call counts a period of 0: the average goes from 1000 to 900, and a change 1000 ms
    // later raises it to 910.
    const int64_t change_period = last_change_ms_ > -1 ? now - last_change_ms_ : 0;
    last_change_ms_ = now;
    avg_change_period_ = 0.9f * avg_change_period_ + 0.1f * change_period;
}

void RemoteRateControl::UpdateMaxBitRateEstimate(float incoming_bit_rate_kbps) {
    // The first sample sets the average; later ones weigh 5%.
    if (avg_max_bit_rate_ == -1.0f) {
        avg_max_bit_rate_ = incoming_bit_rate_kbps;
    } else {
        avg_max_bit_rate_ = (1 - kMaxEstimateWeight) * avg_max_bit_rate_ + kMaxEstimateWeight * incoming_bit_rate_kbps;
    }
    // Normalised so that the variance does not scale with the bitrate.
    const float norm = std::max(avg_max_bit_rate_, 1.0f);
    // Taken after the average moved: average 1000 and incoming 900 give average 995, difference
    // 95, and variance 0.95 × 0.4 + 0.05 × 95² / 995, about 0.83, clamped to 0.4 to 2.5.
    const float difference = avg_max_bit_rate_ - incoming_bit_rate_kbps;
    var_max_bit_rate_ = (1 - kMaxEstimateWeight) * var_max_bit_rate_ + kMaxEstimateWeight * difference * difference / norm;
    var_max_bit_rate_ = std::min(std::max(var_max_bit_rate_, kMinVarMaxBitRate), kMaxVarMaxBitRate);
}

void RemoteRateControl::ChangeState(const RateControlInput& input, int64_t now) {
    const RateControlState old_state = rate_control_state_;
    switch (input._bwState) {
        case kBwNormal:
            // Normal in hold starts increasing, with the change time reset so growth counts from
            // now; in the other states the state stays.
            if (rate_control_state_ == kRcHold) {
                last_bit_rate_change_ = now;
                ChangeState(kRcIncrease);
            }
            break;
        case kBwOverusing:
            if (rate_control_state_ != kRcDecrease) ChangeState(kRcDecrease);
            break;
        case kBwUnderusing:
            ChangeState(kRcHold);
            break;
    }
    if (rate_control_state_ != old_state || input._bwState == kBwUnderusing) {
        RRC_TRACE("BWE: recv ratectl(signal=%s state=%s==>%s)", kSignalNames[input._bwState], kStateNames[old_state],
                  kStateNames[rate_control_state_]);
    }
}

void RemoteRateControl::ChangeState(RateControlState new_state) {
    came_from_state_ = rate_control_state_;
    rate_control_state_ = new_state;
}

void RemoteRateControl::ChangeRegion(RateControlRegion region) {
    rate_control_region_ = region;
    // Cuts are gentler near the known maximum: 0.95 instead of 0.9.
    beta_ = region == kRcNearMax ? 0.95f : 0.9f;
}

#undef RRC_TRACE

}  // namespace webrtc
