// The four states of the loss-driven bandwidth state machine.
#ifndef WEBRTC_MODULES_BITRATE_CONTROLLER_FSM_STATES_H_
#define WEBRTC_MODULES_BITRATE_CONTROLLER_FSM_STATES_H_

#include <stdint.h>

#include "webrtc/modules/bitrate_controller/include/send_side_bandwidth_fsm.h"

namespace webrtc {

// A confirmed increase: tells the encoder the increased target, then hands over to Normal.
class FsmStateUnderuse : public FsmStateAction {
public:
    explicit FsmStateUnderuse(int id);
    bool EnterState(int prev_state, uint64_t now) override;
    bool Process(int loss_state, uint64_t now) override;
    bool ExitState(int next_state, uint64_t now) override;
    virtual void InformCodec();
};

// A try of a higher bitrate through the prober.
class FsmStateIncrease : public FsmStateAction {
public:
    explicit FsmStateIncrease(int id);
    bool EnterState(int prev_state, uint64_t now) override;
    bool Process(int loss_state, uint64_t now) override;
    bool ExitState(int next_state, uint64_t now) override;
    virtual void StartTry(uint32_t now);
    virtual void StopTry();
    // Whether the calculator's bitrates leave room for a try.
    virtual bool MatchIncrease();

    bool Trying() const { return trying_; }

private:
    bool trying_;
    uint32_t calc_target_;
    uint32_t start_br_;
};

// Waiting: times stretches of low and high loss.
class FsmStateNormal : public FsmStateAction {
public:
    explicit FsmStateNormal(int id);
    bool EnterState(int prev_state, uint64_t now) override;
    bool Process(int loss_state, uint64_t now) override;
    bool ExitState(int next_state, uint64_t now) override;

    uint32_t TimeIncreaseMs() const { return time_increase_ms_; }

private:
    int loss_state_;
    uint64_t loss_state_ms_;
    uint32_t time_increase_ms_;
};

// A decrease: tells the encoder the reduced target, then hands over to Normal.
class FsmStateOveruse : public FsmStateAction {
public:
    explicit FsmStateOveruse(int id);
    bool EnterState(int prev_state, uint64_t now) override;
    bool Process(int loss_state, uint64_t now) override;
    bool ExitState(int next_state, uint64_t now) override;
    virtual void InformCodec();
    // Whether the current bitrate is at least the minimum.
    bool MatchDecrease();
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_BITRATE_CONTROLLER_FSM_STATES_H_
