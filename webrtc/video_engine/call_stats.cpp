/*
 * Collects RTT reports through the owned RtcpObserver, which forwards to OnRttUpdate; Process, at
 * most once per kUpdateIntervalMs, gives every registered observer the largest report younger than
 * kRttTimeoutMs. One lock guards the reports, the observers and the timing, and observers are
 * called while it is held.
 */
#include "webrtc/video_engine/call_stats.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"

namespace webrtc {

void RtcpObserver::OnRttUpdate(uint32_t rtt) { owner_->OnRttUpdate(rtt); }

// A null clock means the real-time clock; last_process_time_ reads clock_, so clock_ must stay
// declared before it.
CallStats::CallStats(Clock* clock)
    : clock_(clock ? clock : Clock::GetRealTimeClock()), crit_(CriticalSectionWrapper::CreateCriticalSection()),
      rtcp_rtt_observer_(new RtcpObserver(this)), last_process_time_(clock_->TimeInMilliseconds()) {}

CallStats::~CallStats() {
    if (!observers_.empty()) {
        // Observers would be left pointing at nothing; owners deregister first.
        fprintf(stderr, "CallStats: %s\n", "observers_.empty()");
        abort();
    }
    delete rtcp_rtt_observer_;
    delete crit_;
}

int32_t CallStats::TimeUntilNextProcess() {
    CriticalSectionScoped lock(crit_);
    // Negative when a run is overdue: last run at 5000 and now 6300 gives 5000+1000-6300 = -300.
    return static_cast<int32_t>(last_process_time_ + kUpdateIntervalMs - clock_->TimeInMilliseconds());
}

int32_t CallStats::Process() {
    CriticalSectionScoped lock(crit_);
    const int64_t now = clock_->TimeInMilliseconds();
    if (now < last_process_time_ + kUpdateIntervalMs) return 0;

    while (!reports_.empty() && reports_.front().time + kRttTimeoutMs < now) reports_.pop_front();
    uint32_t max_rtt = 0;
    for (const RttTime& report : reports_) max_rtt = std::max(max_rtt, report.rtt);
    // With no report left, observers hear nothing, but the interval still restarts.
    if (max_rtt > 0) {
        for (CallStatsObserver* observer : observers_) observer->OnRttUpdate(max_rtt);
    }
    last_process_time_ = now;
    return 0;
}

RtcpRttObserver* CallStats::rtcp_rtt_observer() const { return rtcp_rtt_observer_; }

void CallStats::RegisterStatsObserver(CallStatsObserver* observer) {
    CriticalSectionScoped lock(crit_);
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void CallStats::DeregisterStatsObserver(CallStatsObserver* observer) {
    CriticalSectionScoped lock(crit_);
    std::list<CallStatsObserver*>::iterator it = std::find(observers_.begin(), observers_.end(), observer);
    if (it != observers_.end()) observers_.erase(it);
}

void CallStats::OnRttUpdate(uint32_t rtt) {
    CriticalSectionScoped lock(crit_);
    reports_.push_back(RttTime{rtt, clock_->TimeInMilliseconds()});
}

}  // namespace webrtc
