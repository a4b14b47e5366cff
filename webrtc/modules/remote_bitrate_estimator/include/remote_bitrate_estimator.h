// The receive-side bitrate estimator of one video channel group: an over-use detector
// per incoming SSRC, the total incoming bitrate over the last 500 ms and one rate control
// turn the incoming video streams into an estimate of what the path can carry.  The group
// creates it through RemoteBitrateEstimatorFactory, registers it with its module process
// thread (Process every second), forwards round-trip times and sender reports, and gives
// it to each video module, which reads LatestEstimate.  Bitrates in bit/s, times in ms.
#ifndef WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_REMOTE_BITRATE_ESTIMATOR_H_
#define WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_REMOTE_BITRATE_ESTIMATOR_H_

#include <stdint.h>

#include <vector>

#include "webrtc/common/module.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"

namespace webrtc {

class Clock;

class CallStatsObserver {
public:
    virtual void OnRttUpdate(uint32_t rtt) = 0;
    virtual ~CallStatsObserver() {}
};

// Implemented by the group's REMB sender.
class RemoteBitrateObserver {
public:
    virtual void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate) = 0;
    virtual ~RemoteBitrateObserver() {}
};

class RemoteBitrateEstimator : public CallStatsObserver, public Module {
public:
    static const int kProcessIntervalMs = 1000;
    static const int kStreamTimeOutMs = 2000;

    ~RemoteBitrateEstimator() override {}

    // Sender reports; not used by the estimate.
    virtual void IncomingRtcp(uint32_t ssrc, uint32_t ntp_secs, uint32_t ntp_frac, uint32_t rtp_timestamp) = 0;
    // One received packet of a video stream.
    virtual void IncomingPacket(int64_t arrival_time_ms, int payload_size, const RTPHeader& header) = 0;
    virtual void RemoveStream(uint32_t ssrc) = 0;
    // False while there is no valid estimate (or for a null bitrate_bps); otherwise the
    // SSRCs in ascending order (when ssrcs is not null) and the estimate, 0 without
    // streams.
    virtual bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const = 0;
};

class RemoteBitrateEstimatorFactory {
public:
    RemoteBitrateEstimatorFactory() {}
    virtual ~RemoteBitrateEstimatorFactory() {}

    // A new estimator owned by the caller.  observer and clock are not owned; a null
    // clock means the real-time clock.
    virtual RemoteBitrateEstimator* Create(int engine_id, int group_id, RemoteBitrateObserver* observer,
                                           Clock* clock) const;
};

// Creates the same estimator.
class AbsoluteSendTimeRemoteBitrateEstimatorFactory {
public:
    AbsoluteSendTimeRemoteBitrateEstimatorFactory() {}
    virtual ~AbsoluteSendTimeRemoteBitrateEstimatorFactory() {}

    virtual RemoteBitrateEstimator* Create(int engine_id, int group_id, RemoteBitrateObserver* observer,
                                           Clock* clock) const;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_REMOTE_BITRATE_ESTIMATOR_H_
