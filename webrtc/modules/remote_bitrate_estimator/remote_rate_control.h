// Turns the combined over-use signal of the received streams into a bitrate estimate for
// the sender: grows it multiplicatively while the path is normal, cuts it to a fraction
// of the incoming bitrate on over-use, holds on under-use, and tracks the bitrates at
// which over-use happened to tell whether the estimate is near, above or far below the
// path's maximum (the region).  Bitrates in bit/s, times in ms.
#ifndef WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_RATE_CONTROL_H_
#define WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_RATE_CONTROL_H_

#include <stdint.h>

#include "webrtc/modules/remote_bitrate_estimator/include/bwe_defines.h"

namespace webrtc {

class RemoteRateControl {
public:
    RemoteRateControl(int engine_id, int group_id);

    // Records an input (an unconsumed over-use survives until consumed); returns the
    // region.  A null input changes nothing.
    RateControlRegion Update(const RateControlInput* input, int64_t now);
    // Consumes the recorded input; returns the new estimate.
    uint32_t UpdateBandwidthEstimate(int64_t now);
    // The estimate step on the given values.
    uint32_t ChangeBitRate(uint32_t current_bit_rate, uint32_t incoming_bit_rate, double noise_var, int64_t now);
    void Reset();
    bool ValidEstimate() const { return initialized_bit_rate_; }
    uint32_t LatestEstimate() const { return current_bit_rate_; }
    void SetRtt(uint32_t rtt) { rtt_ = rtt; }
    // -1 when max < min; otherwise clamps the estimate into [min, max].
    int32_t SetConfiguredBitRates(uint32_t min_bit_rate, uint32_t max_bit_rate);
    // Whether a further cut is due: the reduction interval (the RTT within 10..200 ms) has
    // passed, or the valid estimate is more than 2.05 times the incoming bitrate.
    bool TimeToReduceFurther(int64_t now, uint32_t incoming_bit_rate) const;

    RateControlState State() const { return rate_control_state_; }
    RateControlRegion Region() const { return rate_control_region_; }
    float AvgMaxBitRate() const { return avg_max_bit_rate_; }
    float VarMaxBitRate() const { return var_max_bit_rate_; }

private:
    int32_t TraceId() const { return engine_id_ * 65536 + group_id_; }
    void ResetValues(RateControlState came_from);
    void UpdateChangePeriod(int64_t now);
    double RateIncreaseFactor(int64_t now, int64_t last_ms, int64_t reaction_time_ms, double noise_var) const;
    void ChangeState(const RateControlInput& input, int64_t now);
    void ChangeState(RateControlState new_state);
    void ChangeRegion(RateControlRegion region);
    void UpdateMaxBitRateEstimate(float incoming_bit_rate_kbps);

    int engine_id_;
    int group_id_;
    uint32_t min_configured_bit_rate_;
    uint32_t max_configured_bit_rate_;
    uint32_t current_bit_rate_;
    uint32_t max_hold_rate_;
    float avg_max_bit_rate_;
    float var_max_bit_rate_;
    RateControlState rate_control_state_;
    RateControlState came_from_state_;
    RateControlRegion rate_control_region_;
    int64_t last_bit_rate_change_;
    RateControlInput current_input_;
    bool updated_;
    int64_t time_first_incoming_estimate_;
    bool initialized_bit_rate_;
    float avg_change_period_;
    int64_t last_change_ms_;
    float beta_;
    uint32_t rtt_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_RATE_CONTROL_H_
