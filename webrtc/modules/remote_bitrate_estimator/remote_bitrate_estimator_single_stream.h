// The receive-side estimator: one over-use detector per SSRC, the incoming bitrate of all
// streams, and one rate control fed with the strongest signal and the mean noise.
#ifndef WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_SINGLE_STREAM_H_
#define WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_SINGLE_STREAM_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

#include "webrtc/modules/remote_bitrate_estimator/bit_rate_stats.h"
#include "webrtc/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "webrtc/modules/remote_bitrate_estimator/overuse_detector.h"
#include "webrtc/modules/remote_bitrate_estimator/remote_rate_control.h"

namespace webrtc {

class CriticalSectionWrapper;

class RemoteBitrateEstimatorSingleStream : public RemoteBitrateEstimator {
public:
    // The estimate is read through LatestEstimate; observer is not called.
    RemoteBitrateEstimatorSingleStream(int engine_id, int group_id, RemoteBitrateObserver* observer, Clock* clock);
    ~RemoteBitrateEstimatorSingleStream() override;

    void OnRttUpdate(uint32_t rtt) override;
    void IncomingRtcp(uint32_t ssrc, uint32_t ntp_secs, uint32_t ntp_frac, uint32_t rtp_timestamp) override;
    void IncomingPacket(int64_t arrival_time_ms, int payload_size, const RTPHeader& header) override;
    void RemoveStream(uint32_t ssrc) override;
    bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const override;
    int32_t TimeUntilNextProcess() override;
    int32_t Process() override;

    // The rate control's state, for diagnostics.
    RateControlState RateState() const;
    size_t StreamCount() const;

private:
    typedef std::map<uint32_t, OveruseDetector> SsrcOveruseDetectorMap;

    int32_t TraceId() const { return engine_id_ * 65536 + group_id_; }
    void UpdateEstimate(int64_t now);
    void GetSsrcs(std::vector<uint32_t>* ssrcs) const;

    const int engine_id_;
    const int group_id_;
    Clock* const clock_;
    SsrcOveruseDetectorMap overuse_detectors_;
    BitRateStats incoming_bitrate_;
    RemoteRateControl remote_rate_;
    CriticalSectionWrapper* crit_sect_;
    int64_t last_process_time_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_SINGLE_STREAM_H_
