// The loss-driven bandwidth state machine of a sending video channel group.  It is fed
// the fraction lost and round-trip time of each RTCP receiver report, smooths the loss,
// classifies it as low, normal or high, and moves between four states: it waits in
// Normal, tries a higher bitrate (Increase) after a stretch of low loss, confirms a try
// that survived 30 s (Underuse) and cuts the bitrate after a stretch of high loss
// (Overuse).  The outside world hears of it only through BweObserver and BweProber.
//
// No lock of its own: its owner (the bitrate controller) serialises every call, and the
// observer and prober are called under that lock.  Loss in 1/256, bitrates in bit/s,
// times in ms.
#ifndef WEBRTC_MODULES_BITRATE_CONTROLLER_INCLUDE_SEND_SIDE_BANDWIDTH_FSM_H_
#define WEBRTC_MODULES_BITRATE_CONTROLLER_INCLUDE_SEND_SIDE_BANDWIDTH_FSM_H_

#include <stdint.h>

namespace webrtc {

class Clock;
class SendSideBitrateCalc;
class SendSideBandwithFsmBaseOnLoss;

// State numbers; also the index of a state in the state list.
enum BweFsmState {
    kBweFsmStateNone = 0,
    kBweFsmStateUnderuse = 1,
    kBweFsmStateIncrease = 2,
    kBweFsmStateNormal = 3,
    kBweFsmStateOveruse = 4,
    kBweFsmStateMax = 5
};

// How a state was last left.
enum BweFsmExit { kBweFsmExitNormal = 0, kBweFsmExitIgnore = 1, kBweFsmExitFail = 2 };

// Loss classes handed to every Process (Normal also knows 0: none seen yet).
const int kBweLossStateLow = 1;
const int kBweLossStateNormal = 2;
const int kBweLossStateHigh = 3;

// LossRateCalc::GetLoss types and Reset levels.
const int kBweLossTypeAverage = 1;
const int kBweLossTypeMax = 2;
const int kBweLossResetPeriod = 2;
const int kBweLossResetAll = 3;

// The encoder's target bitrate moves; implemented by the video channel.
class BweObserver {
public:
    // A confirmed increase: bitrate is the new encoder target for the receiver ssrc.
    virtual void OnIncreaseBitrate(uint64_t now, uint32_t ssrc, uint32_t bitrate) = 0;
    // A decrease: bitrate is the new encoder target.
    virtual void OnDecreaseBitrate(uint64_t now, uint32_t ssrc, uint32_t bitrate) = 0;

protected:
    virtual ~BweObserver() {}
};

// Tries of a higher bitrate; implemented by the video channel.
class BweProber {
public:
    // Start trying a bitrate higher by delta; the rest are the calculator's bitrates.
    virtual void OnTryIncrease(uint32_t delta, uint32_t current, uint32_t codec, uint32_t min, uint32_t max,
                               uint32_t start) = 0;
    virtual void OnStopTryIncrease() = 0;

protected:
    virtual ~BweProber() {}
};

// Loss smoother.
class LossRateCalc {
public:
    // A new LossRateCalcImpl owned by the caller; clock gives the time of Reset(2) (null:
    // the real-time clock).
    static LossRateCalc* CreateLossRateCalc(int id, Clock* clock = nullptr);

    virtual ~LossRateCalc() {}
    virtual void UpdateLoss(uint8_t loss, uint64_t now, int state) = 0;
    // 2: the highest smoothed loss since the last reset; otherwise the smoothed loss.
    virtual uint8_t GetLoss(int type) = 0;
    // 3 clears everything; 2 forgets the maximum and restarts the fast smoothing period.
    virtual void Reset(int level) = 0;

protected:
    explicit LossRateCalc(int id) : id_(id) {}
    int32_t id_;
};

// Base of the four states.  A state reaches its collaborators through its machine; a
// missing observer, prober or calculator makes the state skip that call.
class FsmStateAction {
public:
    explicit FsmStateAction(int id);
    virtual ~FsmStateAction() {}

    virtual bool EnterState(int prev_state, uint64_t now) = 0;
    // True: leave for GetNextState().
    virtual bool Process(int loss_state, uint64_t now) = 0;
    virtual bool ExitState(int next_state, uint64_t now) = 0;
    virtual void Reset(int level) { (void)level; }

    void SetSsFsm(SendSideBandwithFsmBaseOnLoss* ss_fsm) { ss_fsm_ = ss_fsm; }
    void SetBweObserver(BweObserver* observer) { bwe_observer_ = observer; }
    void SetBweProber(BweProber* prober) { bwe_prober_ = prober; }
    int GetExitCode() const { return exit_code_; }
    int GetNextState() const { return next_state_; }
    // Accepts 1..4; another value is refused (false) and leaves the next state.
    bool SetNextState(int state);
    int GetState() const { return fsm_state_; }

protected:
    // The machine's calculator, or null.
    SendSideBitrateCalc* Calc() const;
    // The one way a state decides where the machine goes next: the next state, with the
    // exit code the leaving reports when one is given, and a trace line. True, for
    // Process to return.
    bool Leave(int next_state);
    bool Leave(int next_state, int exit_code);

    int32_t id_;
    int fsm_state_;
    int prev_state_;
    int next_state_;
    uint64_t enter_ms_;
    uint64_t exit_ms_;
    int exit_code_;
    BweProber* bwe_prober_;
    BweObserver* bwe_observer_;
    SendSideBandwithFsmBaseOnLoss* ss_fsm_;
};

// The state list, indexed by state number (1..4).  Owns nothing.
class FsmActionManager {
public:
    FsmActionManager();
    explicit FsmActionManager(int id);
    virtual ~FsmActionManager() {}

    virtual FsmStateAction* GetFsm(int state) const;
    // Stores a non-null entry for states 1..4; false otherwise.
    virtual bool SetFsm(int state, FsmStateAction* fsm);
    virtual bool RemoveFsm(int state);
    virtual void Reset();
    void SetId(int id) { id_ = id; }

private:
    int32_t id_;
    FsmStateAction* fsma_list_[kBweFsmStateMax];
};

class SendSideBandwithFsmBaseOnLoss {
public:
    // br_calc, bwe_observer and bwe_prober stay with their owners; any may be null, and
    // the calls to a missing one are skipped.  clock: the time of loss-smoother resets
    // (null: the real-time clock); it must be the time base of the reports.
    SendSideBandwithFsmBaseOnLoss(int id, SendSideBitrateCalc* br_calc, BweObserver* bwe_observer,
                                  BweProber* bwe_prober, Clock* clock = nullptr);
    virtual ~SendSideBandwithFsmBaseOnLoss();

    // One receiver report; runs the states until one stays.  0.
    virtual int HandleRR(uint32_t ssrc, uint8_t loss, uint32_t rtt, uint64_t now);
    // Moves to the current state's next state.  0; -1 (nothing changed) when either
    // state is missing.
    virtual int ChangeState(uint64_t now);
    virtual void FastChangeState(int state, uint64_t now) {
        (void)state;
        (void)now;
    }
    virtual FsmStateAction* GetFsm(int state) const { return fsm_mgr_.GetFsm(state); }
    // The machine does not take ownership of a state set here.
    virtual bool SetFsm(int state, FsmStateAction* fsm) { return fsm_mgr_.SetFsm(state, fsm); }
    virtual bool RemoveFsm(int state) { return fsm_mgr_.RemoveFsm(state); }

    void SetSSRC(uint32_t ssrc) { ssrc_ = ssrc; }
    uint32_t GetSSRC() const { return ssrc_; }
    uint32_t GetRtt() const { return rtt_; }
    uint64_t LastUpdateMs() const { return last_update_ms_; }
    int GetState() const { return state_; }
    int GetLastState() const { return last_state_; }
    uint64_t GetStateMs() const { return state_ms_; }
    LossRateCalc* GetLossCalc() const { return loss_calc_; }
    SendSideBitrateCalc* GetBitrateCalc() const { return br_calc_; }
    BweObserver* GetBweObserver() const { return bwe_observer_; }
    BweProber* GetBweProber() const { return bwe_prober_; }

    // The calculator's current bitrate and true; 0 and false without a calculator.
    bool AvailableBandwidth(uint32_t* bandwidth) const;

    // Forwarders to the calculator; without one they do nothing and read 0.
    void SetCodecBitrate(uint32_t bitrate);
    void SetBitrateParam(uint32_t start, uint32_t max, uint32_t min);
    uint32_t GetCurrentBitrate() const;
    uint32_t GetMinBitrate() const;
    uint32_t GetMaxBitrate() const;
    uint32_t GetStartBitrate() const;
    uint32_t GetCodecBitrate() const;
    uint32_t GetTargetBitrate();
    void UpdateBitrate(uint32_t size, uint64_t now);
    uint32_t GetBitrateDelta(int state, int type, uint8_t loss);
    void ResetBitrate(int level);

    // Forwarders to the loss smoother.
    void UpdateLoss(uint8_t loss, uint64_t now, int state) { loss_calc_->UpdateLoss(loss, now, state); }
    uint8_t GetLoss(int type) const { return loss_calc_->GetLoss(type); }
    void ResetLoss(int level) { loss_calc_->Reset(level); }

    // Loss class of a smoothed loss: at most 4 low, 5..23 normal, 24 or more high.
    static int LossState(uint8_t smoothed_loss);

private:
    SendSideBandwithFsmBaseOnLoss(const SendSideBandwithFsmBaseOnLoss&) = delete;
    SendSideBandwithFsmBaseOnLoss& operator=(const SendSideBandwithFsmBaseOnLoss&) = delete;

    LossRateCalc* loss_calc_;
    SendSideBitrateCalc* br_calc_;
    FsmActionManager fsm_mgr_;
    FsmStateAction* own_states_[kBweFsmStateMax];  // the four built-in states, owned
    BweProber* bwe_prober_;
    BweObserver* bwe_observer_;
    int32_t id_;
    uint32_t ssrc_;
    uint32_t rtt_;
    int state_;
    int last_state_;
    uint64_t state_ms_;
    uint64_t last_state_ms_;
    uint64_t last_update_ms_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_BITRATE_CONTROLLER_INCLUDE_SEND_SIDE_BANDWIDTH_FSM_H_
