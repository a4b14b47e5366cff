/*
 * Smooths the fraction lost from receiver reports with an exponential average and keeps the
 * highest smoothed value since the last reset. The weight given to the old average depends on how
 * long ago the smoothing period started. start_ms_ of 0 marks that no report has arrived yet. The
 * clock is used only by the period reset, so it must share the reports' time base.
 */
#include "webrtc/modules/bitrate_controller/loss_rate_calc_impl.h"

#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// New reports weigh 0.6 for this long after the start of a smoothing period.
const uint64_t kFastPeriodMs = 7999;
// Weights of the old average: 0.4 inside the fast period and 0.83 after it.
const double kFastOldWeight = 0.4;
const double kSlowOldWeight = 0.83;
// Backdating shortens the fast period that follows a reset by this much.
const uint64_t kResetBackdateMs = 5;

}  // namespace

LossRateCalc* LossRateCalc::CreateLossRateCalc(int id, Clock* clock) { return new LossRateCalcImpl(id, clock); }

LossRateCalcImpl::LossRateCalcImpl(int id, Clock* clock)
    : LossRateCalc(id), clock_(clock ? clock : Clock::GetRealTimeClock()) {
    Reset(kBweLossResetAll);
}

void LossRateCalcImpl::UpdateLoss(uint8_t loss, uint64_t now, int state) {
    (void)state;
    loss_ = loss;
    const double last_avg = avg_loss_;
    double old_weight = 0.0;
    // The first report seeds the average directly.
    if (start_ms_ == 0) {
        start_ms_ = now;
        last_update_ms_ = now;
        avg_loss_ = loss;
    } else {
        // A report timed before the period's start counts as inside it.
        const uint64_t elapsed = now > start_ms_ ? now - start_ms_ : 0;
        old_weight = elapsed <= kFastPeriodMs ? kFastOldWeight : kSlowOldWeight;
        // Example with avg 20 and loss 50: the fast weights give 0.6 × 50 + 0.4 × 20 = 38, while
        // the slow weights give 8.5 + 16.6 = 25.1.
        avg_loss_ = (1.0 - old_weight) * loss + old_weight * avg_loss_;
    }
    if (avg_loss_ > max_loss_) max_loss_ = avg_loss_;
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_,
               "LossRateCalcImpl::UpdateLoss(loss_in:%hhu, last_loss:%f new_loss:%f, max_loss:%f factor:%f, now:%llu)",
               loss, last_avg, avg_loss_, max_loss_, old_weight,
               static_cast<unsigned long long>(now));
}

uint8_t LossRateCalcImpl::GetLoss(int type) {
    const double value = type == kBweLossTypeMax ? max_loss_ : avg_loss_;
    // Truncates toward zero, so 16.9 reads as 16.
    return static_cast<uint8_t>(static_cast<int>(value));
}

void LossRateCalcImpl::Reset(int level) {
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_, "LossRateCalcImpl::Reset(level:%d)", level);
    if (level == kBweLossResetAll) {
        loss_ = 0;
        avg_loss_ = 0.0;
        max_loss_ = 0.0;
        start_ms_ = 0;
        last_update_ms_ = 0;
    } else if (level == kBweLossResetPeriod) {
        // Backdated so that the fast weights apply for the next 8 s; the average stays.
        max_loss_ = 0.0;
        // The average and the seeded state are kept, so the next report is blended rather than
        // seeding a new average.
        start_ms_ = static_cast<uint64_t>(clock_->TimeInMilliseconds()) - kResetBackdateMs;
    }
}

}  // namespace webrtc
