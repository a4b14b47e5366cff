/*
 * Receives video packets, keeps one over-use detector per SSRC and one bitrate window for all
 * streams, and drives a single rate control from them. IncomingPacket creates a stream's detector
 * on its first packet and runs UpdateEstimate at once when the stream enters over-use, or stays in
 * it and the rate control allows a further cut; Process runs UpdateEstimate every
 * kProcessIntervalMs. UpdateEstimate drops silent streams, gives the rate control the strongest
 * signal, the window's bitrate and the mean noise variance, and hands the returned region to every
 * detector. Each public method other than the constructor, destructor and IncomingRtcp takes
 * crit_sect_; UpdateEstimate and GetSsrcs expect it held.
 */
#include "webrtc/modules/remote_bitrate_estimator/remote_bitrate_estimator_single_stream.h"

#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

unsigned long Ul(uint32_t value) { return static_cast<unsigned long>(value); }

}  // namespace

#define RBE_TRACE(...) Trace::Add(kTraceStateInfo, kTraceRtpRtcp, TraceId(), __VA_ARGS__)

RemoteBitrateEstimator* RemoteBitrateEstimatorFactory::Create(int engine_id, int group_id,
                                                              RemoteBitrateObserver* observer, Clock* clock) const {
    return new RemoteBitrateEstimatorSingleStream(engine_id, group_id, observer, clock);
}

RemoteBitrateEstimator* AbsoluteSendTimeRemoteBitrateEstimatorFactory::Create(int engine_id, int group_id,
                                                                              RemoteBitrateObserver* observer,
                                                                              Clock* clock) const {
    return new RemoteBitrateEstimatorSingleStream(engine_id, group_id, observer, clock);
}

RemoteBitrateEstimatorSingleStream::RemoteBitrateEstimatorSingleStream(int engine_id, int group_id,
                                                                       RemoteBitrateObserver* observer, Clock* clock)
    : engine_id_(engine_id), group_id_(group_id), clock_(clock ? clock : Clock::GetRealTimeClock()),
      remote_rate_(engine_id, group_id), crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      last_process_time_(-1) {
    (void)observer;
}

RemoteBitrateEstimatorSingleStream::~RemoteBitrateEstimatorSingleStream() { delete crit_sect_; }

void RemoteBitrateEstimatorSingleStream::OnRttUpdate(uint32_t rtt) {
    CriticalSectionScoped lock(crit_sect_);
    remote_rate_.SetRtt(rtt);
}

void RemoteBitrateEstimatorSingleStream::IncomingRtcp(uint32_t ssrc, uint32_t ntp_secs, uint32_t ntp_frac,
                                                      uint32_t rtp_timestamp) {
    (void)ssrc;
    (void)ntp_secs;
    (void)ntp_frac;
    (void)rtp_timestamp;
}

void RemoteBitrateEstimatorSingleStream::IncomingPacket(int64_t arrival_time_ms, int payload_size,
                                                        const RTPHeader& header) {
    // Each packet's RTP timestamp is shifted by its transmission time offset; the uint32_t
    // addition wraps, so a negative offset moves it back.
    const uint32_t rtp_timestamp = header.timestamp + static_cast<uint32_t>(header.extension.transmissionTimeOffset);
    // A non-positive payload size counts as 0.
    const uint32_t size = payload_size > 0 ? static_cast<uint32_t>(payload_size) : 0;
    CriticalSectionScoped lock(crit_sect_);
    auto it = overuse_detectors_.find(header.ssrc);
    if (it == overuse_detectors_.end()) {
        // A new SSRC gets a detector with the default options, stored by value in the map.
        it = overuse_detectors_
                 .insert(std::make_pair(header.ssrc, OveruseDetector(engine_id_, group_id_, OverUseDetectorOptions())))
                 .first;
    }
    OveruseDetector& detector = it->second;
    // The shared window counts every packet of every stream, before the detector checks its order.
    incoming_bitrate_.Update(size, arrival_time_ms);
    // Read before the update, so that only an entry into over-use, or a further cut the rate
    // control allows, updates at once.
    const BandwidthUsage prior_state = detector.State();
    // -1 means no sender ms time, so frames follow the RTP timestamp.
    detector.Update(static_cast<uint16_t>(size), -1, rtp_timestamp, arrival_time_ms);
    if (detector.State() != kBwOverusing) return;
    const uint32_t incoming = incoming_bitrate_.BitRate(arrival_time_ms);
    if (prior_state != kBwOverusing || remote_rate_.TimeToReduceFurther(arrival_time_ms, incoming)) {
        // Over-use acts at once instead of waiting for the next periodic update.
        RBE_TRACE("BWE: recv estimator(remote=%lu triggered update)", Ul(header.ssrc));
        UpdateEstimate(arrival_time_ms);
    }
}

void RemoteBitrateEstimatorSingleStream::UpdateEstimate(int64_t now) {
    BandwidthUsage bw_state = kBwNormal;
    double sum_noise_var = 0.0;
    for (auto it = overuse_detectors_.begin(); it != overuse_detectors_.end();) {
        const int64_t last = it->second.time_of_last_received_packet();
        // A stream silent for more than 2000 ms is dropped; erase returns the next entry.
        if (last >= 0 && now - last > kStreamTimeOutMs) {
            RBE_TRACE("BWE: recv estimator(remote=%lu timeout)", Ul(it->first));
            it = overuse_detectors_.erase(it);
            continue;
        }
        RBE_TRACE("BWE: recv estimator(remote=%lu noise=%f signal=%u)", Ul(it->first), it->second.NoiseVar(),
                  static_cast<unsigned>(it->second.State()));
        if (it->second.State() > bw_state) bw_state = it->second.State();
        sum_noise_var += it->second.NoiseVar();
        ++it;
    }
    // With no stream left, the rate control is reset instead of being given an input.
    if (overuse_detectors_.empty()) {
        remote_rate_.Reset();
        return;
    }
    // Mean noise: streams at 40 and 60 give 50.
    const RateControlInput input(bw_state, incoming_bitrate_.BitRate(now), sum_noise_var / overuse_detectors_.size());
    const RateControlRegion region = remote_rate_.Update(&input, now);
    // The returned region sets every detector's threshold.
    for (auto& entry : overuse_detectors_) entry.second.SetRateControlRegion(region);
}

void RemoteBitrateEstimatorSingleStream::RemoveStream(uint32_t ssrc) {
    CriticalSectionScoped lock(crit_sect_);
    // An unknown SSRC is ignored.
    overuse_detectors_.erase(ssrc);
}

void RemoteBitrateEstimatorSingleStream::GetSsrcs(std::vector<uint32_t>* ssrcs) const {
    // Map order, so ascending SSRCs.
    ssrcs->clear();
    for (const auto& entry : overuse_detectors_) ssrcs->push_back(entry.first);
}

bool RemoteBitrateEstimatorSingleStream::LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const {
    // Checked before locking.
    if (bitrate_bps == nullptr) return false;
    CriticalSectionScoped lock(crit_sect_);
    if (!remote_rate_.ValidEstimate()) return false;
    // The bitrate reported is 0 when no stream remains, even with a valid estimate.
    if (ssrcs != nullptr) GetSsrcs(ssrcs);
    *bitrate_bps = overuse_detectors_.empty() ? 0 : remote_rate_.LatestEstimate();
    return true;
}

int32_t RemoteBitrateEstimatorSingleStream::TimeUntilNextProcess() {
    CriticalSectionScoped lock(crit_sect_);
    // 0 before the first Process, so it runs at once; negative when overdue.
    if (last_process_time_ < 0) return 0;
    // Last run at 5000 and now 5600 leaves 400 ms.
    return static_cast<int32_t>(last_process_time_ + kProcessIntervalMs - clock_->TimeInMilliseconds());
}

int32_t RemoteBitrateEstimatorSingleStream::Process() {
    // Called before locking, since TimeUntilNextProcess takes the lock itself.
    if (TimeUntilNextProcess() > 0) return 0;
    CriticalSectionScoped lock(crit_sect_);
    const int64_t now = clock_->TimeInMilliseconds();
    RBE_TRACE("BWE: recv estimator(periodic update)");
    UpdateEstimate(now);
    // The next run is due 1000 ms after this run's actual time.
    last_process_time_ = now;
    return 0;
}

RateControlState RemoteBitrateEstimatorSingleStream::RateState() const {
    CriticalSectionScoped lock(crit_sect_);
    return remote_rate_.State();
}

size_t RemoteBitrateEstimatorSingleStream::StreamCount() const {
    CriticalSectionScoped lock(crit_sect_);
    return overuse_detectors_.size();
}

#undef RBE_TRACE

}  // namespace webrtc
