/*
 * Gathers bitrate needs from registered observers and runs a loss-driven send-side state machine
 * fed by RTCP receiver reports. The observers' start, minimum, maximum and current bitrates are
 * summed and passed to the calculator. Receiver reports reach OnReceivedRtcpReceiverReport through
 * an RtcpBandwidthObserverImpl, which finds, takes over or creates the machine and hands it the
 * loss and round-trip time. OnNetworkChanged splits a new bitrate among the observers, and Process
 * re-feeds a machine whose receiver went silent. Machines appear only after SetBitrateObserver,
 * with calculator, observer and prober all set, and go when any of these changes or an observer is
 * removed.
 */
#include "webrtc/modules/bitrate_controller/bitrate_controller_impl.h"

#include <algorithm>
#include <vector>

#include "webrtc/modules/bitrate_controller/include/send_side_bitrate_calc.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// Process period: TimeUntilNextProcess counts down to it from the last Process call.
const int64_t kProcessIntervalMs = 1000;
// A machine whose receiver has been silent for longer is re-fed with its own values.
const uint64_t kReportTimeoutMs = 5999;

// The trace format takes %lu, so uint32_t values are widened to unsigned long to match.
unsigned long Ul(uint32_t value) { return static_cast<unsigned long>(value); }

}  // namespace

// Each trace carries TraceId(), which is the engine id times 65536 plus the group id.
#define BWE_TRACE(...) Trace::Add(kTraceStream, kTraceVideoCoding, TraceId(), __VA_ARGS__)

BitrateController* BitrateController::CreateBitrateController(int engine_id, int group_id, Clock* clock) {
    return new BitrateControllerImpl(engine_id, group_id, clock);
}

// A null clock falls back to the real-time clock. last_process_time_ reads clock_, which works
// only because clock_ is declared earlier in the class. Starting it here makes the first Process
// due one interval after construction.
BitrateControllerImpl::BitrateControllerImpl(int engine_id, int group_id, Clock* clock)
    : engine_id_(engine_id), group_id_(group_id), clock_(clock ? clock : Clock::GetRealTimeClock()),
      critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      last_process_time_(static_cast<uint64_t>(clock_->TimeInMilliseconds())), br_calc_(nullptr),
      bwe_prober_(nullptr), bwe_observer_(nullptr), bwe_quor_start_(false) {}

// Deletes only the machines and configuration records it allocated, not the objects it was handed.
BitrateControllerImpl::~BitrateControllerImpl() {
    DeleteMachines();
    for (auto& entry : bitrate_observers_) delete entry.second;
    bitrate_observers_.clear();
    delete critsect_;
}

int32_t BitrateControllerImpl::TimeUntilNextProcess() {
    // Process writes the time on another thread.
    CriticalSectionScoped lock(critsect_);
    // Example: last at 1000 ms and now 1700 ms gives a 300 ms wait; late calls give 0.
    const int64_t since = clock_->TimeInMilliseconds() - static_cast<int64_t>(last_process_time_);
    return since >= kProcessIntervalMs ? 0 : static_cast<int32_t>(kProcessIntervalMs - since);
}

int32_t BitrateControllerImpl::Process() {
    CriticalSectionScoped lock(critsect_);
    const uint64_t now = static_cast<uint64_t>(clock_->TimeInMilliseconds());
    // Stamped before the started check, so the countdown restarts even when nothing runs.
    last_process_time_ = now;
    if (!bwe_quor_start_) return 0;
    for (auto& entry : ss_fsm_map_) {
        SendSideBandwithFsmBaseOnLoss* fsm = entry.second;
        const uint64_t last = fsm->LastUpdateMs();
        // Skips a machine that was never updated (0), a clock that has not passed its update, or a
        // report within 5999 ms. With last 10000 and now 16000 the gap is 6000 ms, so the machine
        // is re-fed.
        if (last == 0 || now <= last || now - last <= kReportTimeoutMs) continue;
        BWE_TRACE("BWE: send controller(remote=%lu timeout)", Ul(entry.first));
        // The maximum loss since the machine last entered Normal keeps it where it was.
        fsm->HandleRR(fsm->GetSSRC(), fsm->GetLoss(kBweLossTypeMax), fsm->GetRtt(), now);
    }
    return 0;
}

RtcpBandwidthObserver* BitrateControllerImpl::CreateRtcpBandwidthObserver() {
    // The observer keeps a plain pointer to this controller, so it must not be used after the
    // controller is deleted.
    return new RtcpBandwidthObserverImpl(this);
}

bool BitrateControllerImpl::AvailableBandwidth(std::map<uint32_t, uint32_t>* bandwidth) const {
    // Null gives false. Otherwise the result is true even if no machine fills an entry, and
    // entries already in the map for other SSRCs are kept.
    if (bandwidth == nullptr) return false;
    CriticalSectionScoped lock(critsect_);
    for (const auto& entry : ss_fsm_map_) {
        uint32_t value = 0;
        if (entry.second->AvailableBandwidth(&value)) (*bandwidth)[entry.first] = value;
    }
    return true;
}

BitrateControllerImpl::BitrateObserverConfList::iterator BitrateControllerImpl::FindObserverConfigurationPair(
    BitrateObserver* observer) {
    // Linear search by pointer; each observer has at most one entry, since re-registering updates
    // the existing one.
    return std::find_if(bitrate_observers_.begin(), bitrate_observers_.end(),
                        [observer](const auto& entry) { return entry.first == observer; });
}

uint32_t BitrateControllerImpl::Sum(uint32_t BitrateConfiguration::*field) const {
    uint64_t sum = 0;
    // Summed in 64 bits and saturated: two maxima of 3000000000 give UINT32_MAX.
    for (const auto& entry : bitrate_observers_) sum += entry.second->*field;
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

void BitrateControllerImpl::SetMinMaxBitrate() {
    // Without a calculator the sums are dropped; creating a machine pushes them again.
    if (br_calc_ == nullptr) return;
    br_calc_->SetBitrateParam(Sum(&BitrateConfiguration::start_bitrate_), Sum(&BitrateConfiguration::max_bitrate_),
                              Sum(&BitrateConfiguration::min_bitrate_));
}

// An observer that has not set a current bitrate counts as 0.
void BitrateControllerImpl::SetCurrentBitrate() { SetSendBitrate(Sum(&BitrateConfiguration::current_bitrate_)); }

void BitrateControllerImpl::SetSendBitrate(uint32_t bitrate) {
    if (br_calc_ != nullptr) br_calc_->SetCodecBitrate(bitrate);
}

void BitrateControllerImpl::SetBitrateObserver(BitrateObserver* observer, uint32_t start_bitrate,
                                               uint32_t min_bitrate, uint32_t max_bitrate) {
    CriticalSectionScoped lock(critsect_);
    auto it = FindObserverConfigurationPair(observer);
    if (it == bitrate_observers_.end()) {
        // No current bitrate until the channel sets one.
        bitrate_observers_.push_back(
            std::make_pair(observer, new BitrateConfiguration{start_bitrate, min_bitrate, max_bitrate, 0}));
    } else {
        it->second->start_bitrate_ = start_bitrate;
        it->second->min_bitrate_ = min_bitrate;
        it->second->max_bitrate_ = max_bitrate;
    }
    SetMinMaxBitrate();
    bwe_quor_start_ = true;
}

void BitrateControllerImpl::SetBitrateObserver(BitrateObserver* observer, uint32_t current_bitrate) {
    CriticalSectionScoped lock(critsect_);
    auto it = FindObserverConfigurationPair(observer);
    // Unknown observers are ignored and do not start the controller.
    if (it == bitrate_observers_.end()) return;
    it->second->current_bitrate_ = current_bitrate;
    SetCurrentBitrate();
    bwe_quor_start_ = true;
}

void BitrateControllerImpl::RemoveBitrateObserver(BitrateObserver* observer) {
    CriticalSectionScoped lock(critsect_);
    auto it = FindObserverConfigurationPair(observer);
    if (it != bitrate_observers_.end()) {
        delete it->second;
        bitrate_observers_.erase(it);
    }
    // Any call, even for an unknown observer, stops report handling and deletes every machine
    // until the next SetBitrateObserver.
    bwe_quor_start_ = false;
    DeleteMachines();
}

void BitrateControllerImpl::SetBitrateBweCtrl(BweProber* prober, BweObserver* observer) {
    CriticalSectionScoped lock(critsect_);
    bwe_prober_ = prober;
    bwe_observer_ = observer;
    // Machines made with the old prober or observer are deleted here.
    DropStaleMachines();
}

void BitrateControllerImpl::RemoveBitrateBweCtrl() { SetBitrateBweCtrl(nullptr, nullptr); }

void BitrateControllerImpl::SetBitrateCalcQuor(SendSideBitrateCalc* calc) {
    CriticalSectionScoped lock(critsect_);
    br_calc_ = calc;
    DropStaleMachines();
}

void BitrateControllerImpl::RemoveBitrateCalcQuor() { SetBitrateCalcQuor(nullptr); }

void BitrateControllerImpl::DeleteMachines() {
    for (auto& entry : ss_fsm_map_) delete entry.second;
    ss_fsm_map_.clear();
}

// A machine keeps the prober, observer and calculator it was made with; one still holding
// a pointer that was cleared or replaced would call a freed object, so it is dropped.
void BitrateControllerImpl::DropStaleMachines() {
    for (const auto& entry : ss_fsm_map_) {
        const SendSideBandwithFsmBaseOnLoss* fsm = entry.second;
        // A single mismatch drops every machine.
        if (fsm->GetBitrateCalc() != br_calc_ || fsm->GetBweObserver() != bwe_observer_ ||
            fsm->GetBweProber() != bwe_prober_) {
            BWE_TRACE("BWE: send controller(remote=%lu removed: set-up changed)", Ul(entry.first));
            DeleteMachines();
            // The return is needed because DeleteMachines has cleared the map this loop walks.
            return;
        }
    }
}

void BitrateControllerImpl::OnReceivedEstimatedBitrate(uint32_t ssrc, uint32_t bitrate) {
    (void)ssrc;
    (void)bitrate;
}

void BitrateControllerImpl::OnReceivedRtcpReceiverReport(uint32_t ssrc, uint8_t fraction_loss, uint32_t rtt,
                                                         int number_of_packets, uint32_t now_ms) {
    // Reports and time-outs share one 64-bit clock; the 32-bit report time would wrap.
    (void)now_ms;
    CriticalSectionScoped lock(critsect_);
    // Reports are dropped before any SetBitrateObserver and after a removal.
    if (!bwe_quor_start_) return;
    SendSideBandwithFsmBaseOnLoss* fsm = nullptr;
    auto found = ss_fsm_map_.find(ssrc);
    if (found != ss_fsm_map_.end()) {
        fsm = found->second;
    } else if (!ss_fsm_map_.empty()) {
        // One machine follows the latest reporting receiver, keeping its history.
        auto oldest = ss_fsm_map_.begin();
        // Machines are created only when the map is empty, so it holds at most one and begin() is
        // that machine; it is then re-keyed under the reporting SSRC.
        fsm = oldest->second;
        ss_fsm_map_.erase(oldest);
        fsm->SetSSRC(ssrc);
        ss_fsm_map_[ssrc] = fsm;
    } else {
        // The machine keeps all three pointers, so all three must be set.
        if (br_calc_ == nullptr || bwe_observer_ == nullptr || bwe_prober_ == nullptr) {
            BWE_TRACE("BWE: send controller(remote=%lu dropped: no calculator, observer or prober)", Ul(ssrc));
            return;
        }
        fsm = new SendSideBandwithFsmBaseOnLoss(TraceId(), br_calc_, bwe_observer_, bwe_prober_, clock_);
        fsm->SetSSRC(ssrc);
        ss_fsm_map_[ssrc] = fsm;
        // The calculator gets the current sums as soon as the machine starts.
        SetMinMaxBitrate();
        SetCurrentBitrate();
        BWE_TRACE("BWE: send controller(remote=%lu add)", Ul(ssrc));
    }
    BWE_TRACE("BWE: send controller(remote=%lu fracLoss=%u rtt=%lu packets=%ld)", Ul(ssrc), fraction_loss, Ul(rtt),
              static_cast<long>(number_of_packets));
    fsm->HandleRR(ssrc, fraction_loss, rtt, static_cast<uint64_t>(clock_->TimeInMilliseconds()));
}

void BitrateControllerImpl::OnNetworkChanged(uint32_t ssrc, uint32_t bitrate, uint8_t fraction_loss, uint32_t rtt) {
    CriticalSectionScoped lock(critsect_);
    if (bitrate_observers_.empty()) return;
    const uint32_t sum_min = Sum(&BitrateConfiguration::min_bitrate_);
    BWE_TRACE("BWE: send controller(remote=%lu observer=all sum_min=%lu)", Ul(ssrc), Ul(sum_min));
    std::vector<std::pair<BitrateObserver*, uint32_t>> targets;
    // Only a bitrate above the sum of minimums is split; an equal or lower one gives each observer
    // its minimum.
    if (sum_min < bitrate) {
        // Smallest maximum first (registration order among equals); what one observer
        // cannot take is shared among the rest.
        std::multimap<uint32_t, ObserverConfiguration> by_max;
        for (const auto& entry : bitrate_observers_) {
            by_max.insert(std::make_pair(entry.second->max_bitrate_,
                                         ObserverConfiguration{entry.first, entry.second->min_bitrate_}));
        }
        // Example: 1000 split over three minimums of 100 gives share 233. With sorted maxima 200,
        // 500 and 900, the first offer of 333 is capped at 200 and adds 133 / 2 = 66 to the share,
        // so the other two get 399 each.
        uint32_t share = (bitrate - sum_min) / static_cast<uint32_t>(bitrate_observers_.size());
        size_t left = by_max.size();
        for (const auto& entry : by_max) {
            const uint32_t max = entry.first;
            const ObserverConfiguration& conf = entry.second;
            const uint32_t offer = conf.min_bitrate_ + share;
            // Decremented first, so left counts the observers still to come.
            --left;
            if (max < offer) {
                BWE_TRACE("BWE: send controller(remote=%lu observer=%p min=%lu max=%lu target=max)", Ul(ssrc),
                          static_cast<void*>(conf.observer_), Ul(conf.min_bitrate_), Ul(max));
                // The last observer has no one to pass its excess to.
                if (left > 0) share += (offer - max) / static_cast<uint32_t>(left);
                targets.push_back(std::make_pair(conf.observer_, max));
            } else {
                BWE_TRACE("BWE: send controller(remote=%lu observer=%p min=%lu max=%lu target=%lu)", Ul(ssrc),
                          static_cast<void*>(conf.observer_), Ul(conf.min_bitrate_), Ul(max), Ul(offer));
                targets.push_back(std::make_pair(conf.observer_, offer));
            }
        }
    } else {
        for (const auto& entry : bitrate_observers_) {
            BWE_TRACE("BWE: send controller(remote=%lu observer=%p min=%lu max=%lu target=min)", Ul(ssrc),
                      static_cast<void*>(entry.first), Ul(entry.second->min_bitrate_), Ul(entry.second->max_bitrate_));
            targets.push_back(std::make_pair(entry.first, entry.second->min_bitrate_));
        }
        // Only this branch tells the calculator a bitrate, namely the sum of minimums.
        SetSendBitrate(sum_min);
    }
    // Targets go out after the split: in ascending-maximum order when there was a surplus, in
    // registration order otherwise.
    for (const auto& target : targets) target.first->OnNetworkChanged(ssrc, target.second, fraction_loss, rtt);
}

int BitrateControllerImpl::MachineState(uint32_t ssrc) const {
    CriticalSectionScoped lock(critsect_);
    auto found = ss_fsm_map_.find(ssrc);
    return found == ss_fsm_map_.end() ? kBweFsmStateNone : found->second->GetState();
}

size_t BitrateControllerImpl::MachineCount() const {
    CriticalSectionScoped lock(critsect_);
    return ss_fsm_map_.size();
}

bool BitrateControllerImpl::Started() const {
    CriticalSectionScoped lock(critsect_);
    return bwe_quor_start_;
}

#undef BWE_TRACE

void RtcpBandwidthObserverImpl::OnReceivedEstimatedBitrate(const uint32_t ssrc, const uint32_t bitrate) {
    owner_->OnReceivedEstimatedBitrate(ssrc, bitrate);
}

void RtcpBandwidthObserverImpl::OnReceivedRtcpReceiverReport(const uint32_t ssrc, const uint8_t fraction_loss,
                                                             const uint32_t rtt,
                                                             const uint32_t last_received_extended_high_seq_num,
                                                             const uint32_t now_ms) {
    int number_of_packets = 0;
    auto found = ssrc_to_last_received_extended_high_seq_num_.find(ssrc);
    if (found != ssrc_to_last_received_extended_high_seq_num_.end()) {
        // Packets since the previous report for this SSRC: 1000 then 1050 gives 50, and the first
        // report gives 0.
        number_of_packets = static_cast<int>(last_received_extended_high_seq_num - found->second);
    }
    // Stored for the next report from the same SSRC.
    ssrc_to_last_received_extended_high_seq_num_[ssrc] = last_received_extended_high_seq_num;
    owner_->OnReceivedRtcpReceiverReport(ssrc, fraction_loss, rtt, number_of_packets, now_ms);
}

}  // namespace webrtc
