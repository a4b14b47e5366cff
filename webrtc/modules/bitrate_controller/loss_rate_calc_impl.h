// The loss smoother: an exponential average of the reported fraction lost, weighing new
// reports more during the first 8 s of a smoothing period, and its maximum since the
// last reset.
#ifndef WEBRTC_MODULES_BITRATE_CONTROLLER_LOSS_RATE_CALC_IMPL_H_
#define WEBRTC_MODULES_BITRATE_CONTROLLER_LOSS_RATE_CALC_IMPL_H_

#include <stdint.h>

#include "webrtc/modules/bitrate_controller/include/send_side_bandwidth_fsm.h"

namespace webrtc {

class LossRateCalcImpl : public LossRateCalc {
public:
    LossRateCalcImpl(int id, Clock* clock);
    ~LossRateCalcImpl() override {}

    void UpdateLoss(uint8_t loss, uint64_t now, int state) override;
    uint8_t GetLoss(int type) override;
    void Reset(int level) override;

private:
    Clock* const clock_;
    uint32_t loss_;
    double avg_loss_;
    double max_loss_;
    uint64_t start_ms_;
    uint64_t last_update_ms_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_BITRATE_CONTROLLER_LOSS_RATE_CALC_IMPL_H_
