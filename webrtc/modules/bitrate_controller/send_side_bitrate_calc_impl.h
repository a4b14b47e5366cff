// The send-side bitrate calculator: measuring windows, averages and steps.
#ifndef WEBRTC_MODULES_BITRATE_CONTROLLER_SEND_SIDE_BITRATE_CALC_IMPL_H_
#define WEBRTC_MODULES_BITRATE_CONTROLLER_SEND_SIDE_BITRATE_CALC_IMPL_H_

#include <stdint.h>

#include "webrtc/modules/bitrate_controller/include/send_side_bitrate_calc.h"

namespace webrtc {

// Keeps the measuring window, both averages and the last steps behind the calculator interface;
// GetBitrateDelta must run before GetTargetBitrate for a step to apply.
class SendSideBitrateCalcImpl : public SendSideBitrateCalc {
public:
    SendSideBitrateCalcImpl(int id, Clock* clock);
    ~SendSideBitrateCalcImpl() override {}

    void UpdateBitrate(uint32_t size, uint64_t now) override;
    uint32_t GetBitrateDelta(int state, int type, uint8_t loss) override;
    void ResetBitrate(int level) override;
    uint32_t GetTargetBitrate() override;

    // The smoothed ratio of measured to encoder bitrate.
    double OverrateFactor() const { return overrate_factor_; }

protected:
    virtual void CalcAvg(uint64_t now);
    virtual uint32_t CalcIncreaseBitrate(int type);
    virtual uint32_t CalcDecreaseBitrate(uint8_t loss);

private:
    // When the bitrate average started; 0 until the next CalcAvg sets it.
    uint64_t start_ms_;
    // When the factor average started; 0 until a known encoder bitrate first sets it.
    uint64_t codec_ms_;
    // Bits summed in the open window.
    uint32_t bitrate_;
    // Start of the open window; 0 before the first packet.
    uint64_t bitrate_ms_;
    // Rate of the last closed window, in bit/s.
    uint32_t last_bitrate_;
    uint64_t last_bitrate_ms_;
    uint64_t last_avg_bitrate_ms_;
    // 1.0 after construction and after a level-3 reset.
    double overrate_factor_;
    // State given to the last GetBitrateDelta, or reset.
    int last_state_;
    uint32_t increase_bitrate_;
    uint32_t decrease_bitrate_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_BITRATE_CONTROLLER_SEND_SIDE_BITRATE_CALC_IMPL_H_
