/*
 * Runs the loss-based state machine. FsmActionManager maps state numbers to FsmStateAction
 * objects. SendSideBandwithFsmBaseOnLoss creates one action for each of Underuse, Increase, Normal
 * and Overuse, wires each to the observer, the prober and itself, and registers it. HandleRR feeds
 * each receiver report to the loss smoother, classifies the smoothed average as low, normal or
 * high, and lets the current state's action process it, changing state while Process returns true.
 * The bitrate methods forward to the optional br_calc_ and give 0 when it is null.
 */
#include "webrtc/modules/bitrate_controller/include/send_side_bandwidth_fsm.h"

#include "webrtc/modules/bitrate_controller/fsm_states.h"
#include "webrtc/modules/bitrate_controller/include/send_side_bitrate_calc.h"
#include "webrtc/modules/bitrate_controller/loss_rate_calc_impl.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// Smoothed loss in 1/256: up to 4 is low, 5 to 23 is normal, and above 23 is high.
const uint8_t kMaxLowLoss = 4;
const uint8_t kMaxNormalLoss = 23;
// Every chain of states ends in Normal within three changes; a longer one is a loop.
const int kMaxChangesPerReport = 2 * kBweFsmStateMax;

// Strictly between None and Max; every table access goes through this test.
bool ValidState(int state) { return state > kBweFsmStateNone && state < kBweFsmStateMax; }

}  // namespace

FsmActionManager::FsmActionManager() : FsmActionManager(-1) {}

FsmActionManager::FsmActionManager(int id) : id_(id) { Reset(); }

FsmStateAction* FsmActionManager::GetFsm(int state) const { return ValidState(state) ? fsma_list_[state] : nullptr; }

// Null is refused, so only RemoveFsm and Reset put a null entry in the table.
bool FsmActionManager::SetFsm(int state, FsmStateAction* fsm) {
    if (!ValidState(state) || fsm == nullptr) return false;
    fsma_list_[state] = fsm;
    return true;
}

bool FsmActionManager::RemoveFsm(int state) {
    if (!ValidState(state)) return false;
    fsma_list_[state] = nullptr;
    return true;
}

void FsmActionManager::Reset() {
    for (FsmStateAction*& entry : fsma_list_) entry = nullptr;
}

// loss_calc_ is created and owned here. br_calc_, the observer and the prober are borrowed, are
// not deleted here, and br_calc_ may be null. The machine starts in Normal.
SendSideBandwithFsmBaseOnLoss::SendSideBandwithFsmBaseOnLoss(int id, SendSideBitrateCalc* br_calc,
                                                             BweObserver* bwe_observer, BweProber* bwe_prober,
                                                             Clock* clock)
    : loss_calc_(new LossRateCalcImpl(id, clock)), br_calc_(br_calc), fsm_mgr_(id), own_states_(),
      bwe_prober_(bwe_prober), bwe_observer_(bwe_observer), id_(id), ssrc_(0), rtt_(0), state_(kBweFsmStateNormal),
      last_state_(kBweFsmStateNormal), state_ms_(0), last_state_ms_(0), last_update_ms_(0) {
    own_states_[kBweFsmStateUnderuse] = new FsmStateUnderuse(id);
    own_states_[kBweFsmStateIncrease] = new FsmStateIncrease(id);
    own_states_[kBweFsmStateNormal] = new FsmStateNormal(id);
    own_states_[kBweFsmStateOveruse] = new FsmStateOveruse(id);
    // Registers each owned state so GetFsm finds it; SetFsm may later replace an entry, but
    // own_states_ keeps the originals for deletion.
    for (int state = kBweFsmStateUnderuse; state < kBweFsmStateMax; ++state) {
        FsmStateAction* fsm = own_states_[state];
        fsm->SetBweObserver(bwe_observer);
        fsm->SetBweProber(bwe_prober);
        fsm->SetSsFsm(this);
        fsm_mgr_.SetFsm(state, fsm);
    }
}

// Deletes only the states created here, even those replaced in fsm_mgr_; the null entries of the
// value-initialized own_states_ are harmless to delete.
SendSideBandwithFsmBaseOnLoss::~SendSideBandwithFsmBaseOnLoss() {
    for (FsmStateAction* fsm : own_states_) delete fsm;
    delete loss_calc_;
}

int SendSideBandwithFsmBaseOnLoss::LossState(uint8_t smoothed_loss) {
    if (smoothed_loss <= kMaxLowLoss) return kBweLossStateLow;
    return smoothed_loss <= kMaxNormalLoss ? kBweLossStateNormal : kBweLossStateHigh;
}

int SendSideBandwithFsmBaseOnLoss::HandleRR(uint32_t ssrc, uint8_t loss, uint32_t rtt, uint64_t now) {
    last_update_ms_ = now;
    // The smoother gets the state in force before this report.
    loss_calc_->UpdateLoss(loss, now, state_);
    const uint8_t smoothed = loss_calc_->GetLoss(kBweLossTypeAverage);
    ssrc_ = ssrc;
    rtt_ = rtt;
    const int loss_state = LossState(smoothed);
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_,
               "SendSideBandwithFsmBaseOnLoss::HandleRR(ssrc:%u, loss:%hhu(%hhu), rtt:%u, now:%llu)", ssrc, smoothed,
               loss, rtt, static_cast<unsigned long long>(now));
    // A state entered here sees the same report at once.
    for (int changes = 0; changes < kMaxChangesPerReport; ++changes) {
        FsmStateAction* fsm = fsm_mgr_.GetFsm(state_);
        if (fsm == nullptr || !fsm->Process(loss_state, now) || ChangeState(now) != 0) break;
    }
    return 0;
}

int SendSideBandwithFsmBaseOnLoss::ChangeState(uint64_t now) {
    FsmStateAction* cur_fsm = fsm_mgr_.GetFsm(state_);
    const int next_state = cur_fsm ? cur_fsm->GetNextState() : kBweFsmStateNone;
    FsmStateAction* next_fsm = fsm_mgr_.GetFsm(next_state);
    // Both actions must be registered; otherwise nothing changes and -1 ends HandleRR's loop.
    if (cur_fsm == nullptr || next_fsm == nullptr) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "SendSideBandwithFsmBaseOnLoss::ChangeState(from %d to %d) no state",
                   state_, next_state);
        return -1;
    }
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_, "SendSideBandwithFsmBaseOnLoss::ChangeState(from %d:%llu to %d:%llu)",
               state_, static_cast<unsigned long long>(state_ms_), next_state, static_cast<unsigned long long>(now));
    const int old_state = state_;
    last_state_ = old_state;
    state_ = next_state;
    // last_state_ms_ keeps the time the old state was entered.
    last_state_ms_ = state_ms_;
    state_ms_ = now;
    // Exit runs before entry, and both see state_ already updated; EnterState gets the old state.
    cur_fsm->ExitState(next_state, now);
    next_fsm->EnterState(old_state, now);
    return 0;
}

bool SendSideBandwithFsmBaseOnLoss::AvailableBandwidth(uint32_t* bandwidth) const {
    *bandwidth = br_calc_ ? br_calc_->GetCurrentBitrate() : 0;
    return br_calc_ != nullptr;
}

void SendSideBandwithFsmBaseOnLoss::SetCodecBitrate(uint32_t bitrate) {
    if (br_calc_) br_calc_->SetCodecBitrate(bitrate);
}

void SendSideBandwithFsmBaseOnLoss::SetBitrateParam(uint32_t start, uint32_t max, uint32_t min) {
    if (br_calc_) br_calc_->SetBitrateParam(start, max, min);
}

uint32_t SendSideBandwithFsmBaseOnLoss::GetCurrentBitrate() const { return br_calc_ ? br_calc_->GetCurrentBitrate() : 0; }
uint32_t SendSideBandwithFsmBaseOnLoss::GetMinBitrate() const { return br_calc_ ? br_calc_->GetMinBitrate() : 0; }
uint32_t SendSideBandwithFsmBaseOnLoss::GetMaxBitrate() const { return br_calc_ ? br_calc_->GetMaxBitrate() : 0; }
uint32_t SendSideBandwithFsmBaseOnLoss::GetStartBitrate() const { return br_calc_ ? br_calc_->GetStartBitrate() : 0; }
uint32_t SendSideBandwithFsmBaseOnLoss::GetCodecBitrate() const { return br_calc_ ? br_calc_->GetCodecBitrate() : 0; }
uint32_t SendSideBandwithFsmBaseOnLoss::GetTargetBitrate() { return br_calc_ ? br_calc_->GetTargetBitrate() : 0; }

void SendSideBandwithFsmBaseOnLoss::UpdateBitrate(uint32_t size, uint64_t now) {
    if (br_calc_) br_calc_->UpdateBitrate(size, now);
}

uint32_t SendSideBandwithFsmBaseOnLoss::GetBitrateDelta(int state, int type, uint8_t loss) {
    return br_calc_ ? br_calc_->GetBitrateDelta(state, type, loss) : 0;
}

void SendSideBandwithFsmBaseOnLoss::ResetBitrate(int level) {
    if (br_calc_) br_calc_->ResetBitrate(level);
}

}  // namespace webrtc
