/*
 * Implements the four states of the loss-driven bandwidth machine. The machine calls EnterState on
 * arrival, Process with each loss class and ExitState on departure. A Process that wants to move
 * calls Leave, which records the next state and an exit code and returns true. Normal times how
 * long a loss class holds, and moves to Increase after a long stretch of low loss or to Overuse
 * after 19 s of high loss. Increase asks the prober for a try, and a try that survives 30 s goes
 * on to Underuse; Underuse and Overuse each send the observer a new target and go back to Normal.
 * Normal reads Increase's exit code on entry to lengthen or shorten its wait before the next try.
 */
#include "webrtc/modules/bitrate_controller/fsm_states.h"

#include "webrtc/modules/bitrate_controller/include/send_side_bitrate_calc.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// Increase moves to Underuse once loss is low and more than this has passed since entering
// Increase.
const uint64_t kConfirmIncreaseMs = 30000;
// Normal moves to Overuse once the high loss class has held unchanged for longer than this.
const uint64_t kHighLossDecreaseMs = 19000;
// Bounds of Normal's wait for low loss before a try: it starts at the minimum, doubles after a
// failed try and halves after a confirmed one.
const uint32_t kMinTimeIncreaseMs = 60000;
const uint32_t kMaxTimeIncreaseMs = 600000;
// A try needs the measured bitrate near the codec bitrate and room below the start.
const double kMinCurrentToCodec = 0.9;
const double kIncreaseHeadroom = 0.1;
// A try ends when the measured bitrate falls this far below its value at the start.
const double kTryDropFactor = 0.97;
// Share of the distance from the smoothed to the maximum loss that a decrease weighs.
const double kFixLossFactor = 0.3;
// Step type passed to every GetBitrateDelta call in this file.
const int kStepType = 1;

// Widens a time for the %llu trace format.
unsigned long long Ull(uint64_t value) { return static_cast<unsigned long long>(value); }

// Elapsed ms, clamped to 0 when now is not after then, so an earlier-timed report cannot wrap
// round to a huge span.
uint64_t Since(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

#define FSM_TRACE(...) Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_, __VA_ARGS__)

FsmStateAction::FsmStateAction(int id)
    : id_(id), fsm_state_(kBweFsmStateNone), prev_state_(kBweFsmStateNone), next_state_(kBweFsmStateNone),
      enter_ms_(0), exit_ms_(0), exit_code_(kBweFsmExitNormal), bwe_prober_(nullptr), bwe_observer_(nullptr),
      ss_fsm_(nullptr) {}

bool FsmStateAction::SetNextState(int state) {
    if (state <= kBweFsmStateNone || state >= kBweFsmStateMax) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "FsmStateAction::SetNextState(%d) refused", state);
        return false;
    }
    next_state_ = state;
    return true;
}

// Keeps the exit code already set, such as the one MatchIncrease left on entering Increase.
bool FsmStateAction::Leave(int next_state) { return Leave(next_state, exit_code_); }

bool FsmStateAction::Leave(int next_state, int exit_code) {
    next_state_ = next_state;
    exit_code_ = exit_code;
    FSM_TRACE("FsmStateAction::Leave(state:%d, next_state:%d, exit_code:%d)", fsm_state_, next_state, exit_code);
    return true;
}

SendSideBitrateCalc* FsmStateAction::Calc() const { return ss_fsm_ ? ss_fsm_->GetBitrateCalc() : nullptr; }

// Underuse ---------------------------------------------------------------------------

FsmStateUnderuse::FsmStateUnderuse(int id) : FsmStateAction(id) {
    // All three name this state, so GetNextState before any Leave points back at itself.
    fsm_state_ = prev_state_ = next_state_ = kBweFsmStateUnderuse;
}

bool FsmStateUnderuse::EnterState(int prev_state, uint64_t now) {
    enter_ms_ = now;
    InformCodec();
    FSM_TRACE("FsmStateUnderuse::EnterState(prev_state:%d, now:%llu)", prev_state, Ull(now));
    return true;
}

void FsmStateUnderuse::InformCodec() {
    SendSideBitrateCalc* calc = Calc();
    if (calc == nullptr) return;
    const uint32_t target = calc->GetTargetBitrate();
    const uint32_t start = calc->GetStartBitrate();
    // A target above start is never announced.
    if (target > start) {
        FSM_TRACE("FsmStateUnderuse::InformCodec(target:%u, start:%u)target > start, fail", target, start);
        return;
    }
    FSM_TRACE("FsmStateUnderuse::InformCodec(target_br:%u, now:%llu)", target, Ull(enter_ms_));
    // ss_fsm_ is non-null here, because Calc returned a calculator only through it.
    if (bwe_observer_ != nullptr) bwe_observer_->OnIncreaseBitrate(enter_ms_, ss_fsm_->GetSSRC(), target);
}

bool FsmStateUnderuse::Process(int loss_state, uint64_t now) {
    (void)loss_state;
    (void)now;
    // Underuse lasts for its first Process; Normal's EnterState then halves the wait because it
    // came from here.
    return Leave(kBweFsmStateNormal);
}

bool FsmStateUnderuse::ExitState(int next_state, uint64_t now) {
    exit_ms_ = now;
    FSM_TRACE("FsmStateUnderuse::ExitState(next_state:%d, now:%llu)", next_state, Ull(now));
    return true;
}

// Increase ---------------------------------------------------------------------------

FsmStateIncrease::FsmStateIncrease(int id) : FsmStateAction(id), trying_(false), calc_target_(0), start_br_(0) {
    fsm_state_ = prev_state_ = next_state_ = kBweFsmStateIncrease;
}

bool FsmStateIncrease::EnterState(int prev_state, uint64_t now) {
    enter_ms_ = now;
    // The narrowing of now to 32 bits has no effect, because StartTry does not use it.
    if (MatchIncrease()) StartTry(static_cast<uint32_t>(now));
    FSM_TRACE("FsmStateIncrease::EnterState(prev_state:%d, now:%llu)", prev_state, Ull(now));
    return true;
}

bool FsmStateIncrease::MatchIncrease() {
    // Ignore is preset so that every refusal below reports it; Normal lengthens its wait only on
    // Fail, so a refused try costs nothing.
    exit_code_ = kBweFsmExitIgnore;
    SendSideBitrateCalc* calc = Calc();
    if (calc == nullptr) {
        FSM_TRACE("FsmStateIncrease::MatchIncrease no bitrate calculator, not try");
        return false;
    }
    const uint32_t codec = calc->GetCodecBitrate();
    const uint32_t start = calc->GetStartBitrate();
    const uint32_t current = calc->GetCurrentBitrate();
    // Refuses when the codec bitrate already reaches start, or when both are unknown; codec 0 with
    // start 1,200,000 passes and skips the ratio check.
    if ((codec != 0 && codec >= start) || (codec == 0 && start == 0)) {
        FSM_TRACE("FsmStateIncrease::MatchIncrease(codec:%u, start:%u)codec > start, not try", codec, start);
        return false;
    }
    // Example with codec 900,000: current 850,000 gives 0.944 and passes, while 800,000 gives
    // 0.889 and refuses.
    if (codec != 0 && static_cast<double>(current) / codec < kMinCurrentToCodec) {
        FSM_TRACE("FsmStateIncrease::MatchIncrease(current:%u, codec:%u)current < %f * codec, not try", current,
                  codec, kMinCurrentToCodec);
        return false;
    }
    // Example with start 1,200,000: current 1,100,000 gives 1,210,000 and refuses; current must be
    // at most about 1,090,909.
    if (current * (1.0 + kIncreaseHeadroom) > start) {
        FSM_TRACE("FsmStateIncrease::MatchIncrease((1+%f)current:%u, start:%u)current > start, not try",
                  kIncreaseHeadroom, current, start);
        return false;
    }
    FSM_TRACE("FsmStateIncrease::MatchIncrease(cur:%u, codec:%u, start:%u)try", current, codec, start);
    exit_code_ = kBweFsmExitNormal;
    return true;
}

void FsmStateIncrease::StartTry(uint32_t now) {
    (void)now;
    if (trying_) {
        calc_target_ = 0;
        start_br_ = 0;
        return;
    }
    SendSideBitrateCalc* calc = Calc();
    if (calc == nullptr) return;
    // The step is sized from the average smoothed loss.
    const uint32_t delta =
        calc->GetBitrateDelta(kBweFsmStateIncrease, kStepType, ss_fsm_->GetLoss(kBweLossTypeAverage));
    FSM_TRACE("FsmStateIncrease::StartTry(delta:%u, cur:%u, codec:%u, min:%u, max:%u, start:%u)", delta,
              calc->GetCurrentBitrate(), calc->GetCodecBitrate(), calc->GetMinBitrate(), calc->GetMaxBitrate(),
              calc->GetStartBitrate());
    calc_target_ = calc->GetTargetBitrate();
    // The measured bitrate at the start of the try is the base for Process's drop check.
    start_br_ = calc->GetCurrentBitrate();
    if (bwe_prober_ != nullptr) {
        bwe_prober_->OnTryIncrease(delta, calc->GetCurrentBitrate(), calc->GetCodecBitrate(), calc->GetMinBitrate(),
                                   calc->GetMaxBitrate(), calc->GetStartBitrate());
    }
    // Set only after a calculator was found, so without one Process sends the machine straight
    // back to Normal.
    trying_ = true;
}

void FsmStateIncrease::StopTry() {
    // Stops at most once; ExitState calls it on every departure.
    if (!trying_) return;
    FSM_TRACE("FsmStateIncrease::StopTry");
    if (bwe_prober_ != nullptr) bwe_prober_->OnStopTryIncrease();
    trying_ = false;
}

bool FsmStateIncrease::Process(int loss_state, uint64_t now) {
    SendSideBitrateCalc* calc = Calc();
    // Without a calculator both read 0.
    const uint32_t current = calc ? calc->GetCurrentBitrate() : 0;
    const uint32_t start = calc ? calc->GetStartBitrate() : 0;
    // A refused try leaves with the Ignore code from MatchIncrease, so Normal's wait is unchanged.
    if (!trying_) {
        FSM_TRACE("FsmStateIncrease::Process() not trying switch to normal");
        return Leave(kBweFsmStateNormal);
    }
    if (current > start) {
        FSM_TRACE("FsmStateIncrease::Process(now:%llu, trying:%d, cur:%u, start:%u) cur > start during trying",
                  Ull(now), trying_, current, start);
        return Leave(kBweFsmStateNormal, kBweFsmExitIgnore);
    }
    // Example with start_br_ 1,000,000: a current bitrate below 970,000 ends the try.
    if (start_br_ * kTryDropFactor > current) {
        FSM_TRACE("FsmStateIncrease::Process(now:%llu, trying:%d, begin:%u, cur:%u)current decrease", Ull(now),
                  trying_, start_br_, current);
        return Leave(kBweFsmStateNormal, kBweFsmExitIgnore);
    }
    bool change = false;
    // Low loss within 30 s of entry stays in Increase. Normal or high loss fails the try, which
    // doubles Normal's wait. Any other class stays.
    if (loss_state == kBweLossStateLow && Since(now, enter_ms_) > kConfirmIncreaseMs) {
        change = Leave(kBweFsmStateUnderuse, kBweFsmExitIgnore);
    } else if (loss_state == kBweLossStateNormal || loss_state == kBweLossStateHigh) {
        change = Leave(kBweFsmStateNormal, kBweFsmExitFail);
    }
    FSM_TRACE("FsmStateIncrease::Process(loss_state:%d, now:%llu, trying:%d, change:%d)", loss_state, Ull(now),
              trying_, change);
    return change;
}

bool FsmStateIncrease::ExitState(int next_state, uint64_t now) {
    exit_ms_ = now;
    // The prober is told to stop whichever state follows.
    StopTry();
    FSM_TRACE("FsmStateIncrease::ExitState(next_state:%d, now:%llu)", next_state, Ull(now));
    return true;
}

// Normal -----------------------------------------------------------------------------

FsmStateNormal::FsmStateNormal(int id)
    : FsmStateAction(id), loss_state_(0), loss_state_ms_(0), time_increase_ms_(kMinTimeIncreaseMs) {
    fsm_state_ = prev_state_ = next_state_ = kBweFsmStateNormal;
}

bool FsmStateNormal::EnterState(int prev_state, uint64_t now) {
    // Only Normal records where it came from.
    prev_state_ = prev_state;
    enter_ms_ = now;
    const uint32_t old_wait = time_increase_ms_;
    // A failed try doubles the wait up to the cap: 60,000 becomes 120,000, then 240,000 and
    // 480,000, and stops at 600,000.
    if (prev_state == kBweFsmStateIncrease) {
        const FsmStateAction* increase = ss_fsm_ ? ss_fsm_->GetFsm(kBweFsmStateIncrease) : nullptr;
        if (increase != nullptr && increase->GetExitCode() == kBweFsmExitFail) {
            const double doubled = time_increase_ms_ * 2.0;
            time_increase_ms_ = doubled > kMaxTimeIncreaseMs ? kMaxTimeIncreaseMs : static_cast<uint32_t>(doubled);
            FSM_TRACE("FsmStateNormal::EnterState now:%llu, increase failed(%u --> %u)", Ull(now), old_wait,
                      time_increase_ms_);
        }
    } else if (prev_state == kBweFsmStateUnderuse) {
        // A confirmed increase halves the wait down to the floor: 600,000 becomes 300,000, then
        // 150,000 and 75,000; 37,500 is raised to 60,000.
        const uint32_t halved = time_increase_ms_ / 2;
        time_increase_ms_ = halved < kMinTimeIncreaseMs ? kMinTimeIncreaseMs : halved;
        FSM_TRACE("FsmStateNormal::EnterState now:%llu, increase success(%u --> %u)", Ull(now), old_wait,
                  time_increase_ms_);
    }
    // Forgets the maximum loss and restarts fast smoothing, and class 0 makes the first Process
    // restart the timer, so each stretch in Normal is judged afresh.
    if (ss_fsm_ != nullptr) ss_fsm_->ResetLoss(kBweLossResetPeriod);
    loss_state_ms_ = now;
    loss_state_ = 0;
    FSM_TRACE("FsmStateNormal::EnterState(prev_state:%d, now:%llu)", prev_state, Ull(now));
    return true;
}

bool FsmStateNormal::Process(int loss_state, uint64_t now) {
    // The timer restarts only when the class changes, so held is the time the current class has
    // lasted.
    if (loss_state != loss_state_) {
        FSM_TRACE("FsmStateNormal::Process(loss state changed from %d:%llu to %d:%llu)", loss_state_,
                  Ull(loss_state_ms_), loss_state, Ull(now));
        loss_state_ = loss_state;
        loss_state_ms_ = now;
    }
    const uint64_t held = Since(now, loss_state_ms_);
    bool change = false;
    // With a 120,000 ms wait, low loss must hold unchanged for more than 120 s; normal loss never
    // leaves.
    if (loss_state == kBweLossStateLow && held > time_increase_ms_) {
        change = Leave(kBweFsmStateIncrease);
    } else if (loss_state == kBweLossStateHigh && held > kHighLossDecreaseMs) {
        change = Leave(kBweFsmStateOveruse);
    }
    FSM_TRACE("FsmStateNormal::Process(loss_state:%d, now:%llu, change:%d)", loss_state, Ull(now), change);
    return change;
}

bool FsmStateNormal::ExitState(int next_state, uint64_t now) {
    exit_ms_ = now;
    FSM_TRACE("FsmStateNormal::ExitState(next_state:%d, now:%llu)", next_state, Ull(now));
    return true;
}

// Overuse ----------------------------------------------------------------------------

FsmStateOveruse::FsmStateOveruse(int id) : FsmStateAction(id) {
    fsm_state_ = prev_state_ = next_state_ = kBweFsmStateOveruse;
}

bool FsmStateOveruse::MatchDecrease() {
    SendSideBitrateCalc* calc = Calc();
    // Decreases only while the measured bitrate is at least the minimum.
    return calc != nullptr && calc->GetCurrentBitrate() >= calc->GetMinBitrate();
}

bool FsmStateOveruse::EnterState(int prev_state, uint64_t now) {
    enter_ms_ = now;
    // Below the minimum, or without a calculator, no decrease is sent; the next Process still
    // returns to Normal.
    if (!MatchDecrease()) {
        SendSideBitrateCalc* calc = Calc();
        FSM_TRACE("FsmStateOveruse::MatchDecrease bitrate(current:%u, min:%u) failed\n)",
                  calc ? calc->GetCurrentBitrate() : 0, calc ? calc->GetMinBitrate() : 0);
    } else {
        InformCodec();
    }
    FSM_TRACE("FsmStateOveruse::EnterState(prev_state:%d, now:%llu)", prev_state, Ull(now));
    return true;
}

void FsmStateOveruse::InformCodec() {
    SendSideBitrateCalc* calc = Calc();
    if (calc == nullptr) return;
    const uint8_t avg = ss_fsm_->GetLoss(kBweLossTypeAverage);
    const uint8_t max = ss_fsm_->GetLoss(kBweLossTypeMax);
    // The decrease weighs loss between the average and the maximum; for example, avg 10 and max 30
    // give 10 + 0.3 × 20 = 16.
    const uint8_t fix_loss = static_cast<uint8_t>(static_cast<int>(avg + kFixLossFactor * (max - avg)));
    // The target must come from a decrease step; without one the calculator would
    // propose the minimum or, after a try, an increased bitrate.
    calc->GetBitrateDelta(kBweFsmStateOveruse, kStepType, fix_loss);
    const uint32_t target = calc->GetTargetBitrate();
    FSM_TRACE("FsmStateOveruse::InformCodec(now:%llu, ssrc:%u, target:br:%u) loss:(avg:%hhu,max:%hhu,fix_loss:%hhu)\n)",
              Ull(enter_ms_), ss_fsm_->GetSSRC(), target, avg, max, fix_loss);
    if (bwe_observer_ != nullptr) bwe_observer_->OnDecreaseBitrate(enter_ms_, ss_fsm_->GetSSRC(), target);
}

bool FsmStateOveruse::Process(int loss_state, uint64_t now) {
    FSM_TRACE("FsmStateOveruse::Process(loss_state:%d, now:%llu, change:%d)", loss_state, Ull(now), 1);
    // Overuse lasts for its first Process, then hands over to Normal.
    return Leave(kBweFsmStateNormal);
}

bool FsmStateOveruse::ExitState(int next_state, uint64_t now) {
    exit_ms_ = now;
    FSM_TRACE("FsmStateOveruse::ExitState(next_state:%d, now:%llu)", next_state, Ull(now));
    return true;
}

#undef FSM_TRACE

}  // namespace webrtc
