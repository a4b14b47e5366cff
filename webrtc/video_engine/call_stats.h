// Collects the round-trip times the RTP/RTCP modules of a channel group compute and,
// once a second, hands the largest recent one to every registered observer.
#ifndef WEBRTC_VIDEO_ENGINE_CALL_STATS_H_
#define WEBRTC_VIDEO_ENGINE_CALL_STATS_H_

#include <stdint.h>

#include <list>

#include "webrtc/common/module.h"
#include "webrtc/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

class CallStats;
class Clock;
class CriticalSectionWrapper;

// The RTT observer handed to RTP/RTCP modules; forwards to its CallStats.
class RtcpObserver : public RtcpRttObserver {
public:
    explicit RtcpObserver(CallStats* owner) : owner_(owner) {}
    void OnRttUpdate(uint32_t rtt) override;

private:
    CallStats* owner_;
};

class CallStats : public Module {
public:
    // Period of the observer updates.
    static constexpr int kUpdateIntervalMs = 1000;
    // Reports older than this are forgotten.
    static constexpr int kRttTimeoutMs = 1500;

    // clock null: the real-time clock.
    explicit CallStats(Clock* clock = nullptr);
    ~CallStats() override;

    int32_t TimeUntilNextProcess() override;
    int32_t Process() override;

    // The observer to give to RTP/RTCP modules; owned by this object.
    RtcpRttObserver* rtcp_rtt_observer() const;

    // Observers are not owned and must be deregistered before this object goes.
    void RegisterStatsObserver(CallStatsObserver* observer);
    void DeregisterStatsObserver(CallStatsObserver* observer);

    // One RTT report, stamped with the arrival time.
    void OnRttUpdate(uint32_t rtt);

private:
    struct RttTime {
        uint32_t rtt;
        int64_t time;
    };

    Clock* const clock_;
    CriticalSectionWrapper* crit_;
    RtcpObserver* rtcp_rtt_observer_;
    int64_t last_process_time_;
    std::list<RttTime> reports_;
    std::list<CallStatsObserver*> observers_;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_CALL_STATS_H_
