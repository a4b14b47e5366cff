// A video channel group: the bandwidth-estimation companions that the channels of one
// group share (REMB combiner, send-side bitrate controller, call statistics, receive-side
// estimator and the intra-frame feedback).
#ifndef WEBRTC_VORL_ENGINE_VORL_VIG_H_
#define WEBRTC_VORL_ENGINE_VORL_VIG_H_

#include <stdint.h>

#include <memory>
#include <set>
#include <vector>

#include "webrtc/modules/bitrate_controller/include/bitrate_controller.h"
#include "webrtc/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "webrtc/vorl_engine/include/vorl_engine_records.h"

namespace webrtc {

class CallStats;
class Clock;
class CriticalSectionWrapper;
class ProcessThread;
class VieRemb;
class VorlVic;

// The receive-side estimator behind a lock: packets and RTCP come from the packetizer's
// threads, RTT updates and estimate reads from the module thread.  The inner estimator
// runs on process_thread; the wrapper itself is never scheduled.
class WrappingBitrateEstimator : public RemoteBitrateEstimator {
public:
    WrappingBitrateEstimator(int engine_id, int group_id, RemoteBitrateObserver* observer, Clock* clock,
                             ProcessThread* process_thread);
    ~WrappingBitrateEstimator() override;
    WrappingBitrateEstimator(const WrappingBitrateEstimator&) = delete;
    WrappingBitrateEstimator& operator=(const WrappingBitrateEstimator&) = delete;

    void OnRttUpdate(uint32_t rtt) override;
    void IncomingRtcp(uint32_t ssrc, uint32_t ntp_secs, uint32_t ntp_frac, uint32_t rtp_timestamp) override;
    void IncomingPacket(int64_t arrival_time_ms, int payload_size, const RTPHeader& header) override;
    void RemoveStream(uint32_t ssrc) override;
    bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const override;
    int32_t Process() override { return 0; }
    int32_t TimeUntilNextProcess() override { return 1000; }

private:
    ProcessThread* const process_thread_;
    std::unique_ptr<CriticalSectionWrapper> crit_sect_;
    std::unique_ptr<RemoteBitrateEstimator> rbe_;
};

// Handed to each channel for its RTP/RTCP module's intra-frame feedback; the channel is
// its own observer, so these only trace.
class VorlEncoderStateFeedback : public RtcpIntraFrameObserver {
public:
    VorlEncoderStateFeedback();
    ~VorlEncoderStateFeedback() override;
    void OnReceivedIntraFrameRequest(uint32_t ssrc) override;
    void OnReceivedSLI(uint32_t ssrc, uint8_t picture_id) override;
    void OnReceivedRPSI(uint32_t ssrc, uint64_t picture_id) override;
    void OnLocalSsrcChanged(uint32_t old_ssrc, uint32_t new_ssrc) override;

private:
    std::unique_ptr<CriticalSectionWrapper> crit_;
};

class VorlVig {
public:
    // process_thread: the module thread, not owned, never null; clock null: real time.
    VorlVig(int engine_id, int group_id, ProcessThread* process_thread, Clock* clock = nullptr);
    ~VorlVig();
    VorlVig(const VorlVig&) = delete;
    VorlVig& operator=(const VorlVig&) = delete;

    int engine_id() const { return engine_id_; }
    int group_id() const { return group_id_; }
    void AddChannel(int channel_id);
    // Forgets the channel and its remote SSRC in the receive estimator.
    void RemoveChannel(int channel_id, uint32_t ssrc);
    bool HasChannel(int channel_id) const;
    bool Empty() const;

    BitrateController* GetBitrateController() const { return bitrate_controller_.get(); }
    RemoteBitrateEstimator* GetRemoteBitrateEstimator() const { return remote_bitrate_estimator_.get(); }
    VieRemb* GetVieRemb() const { return remb_.get(); }
    CallStats* GetCallStats() const { return call_stats_.get(); }
    RtcpIntraFrameObserver* GetEncoderStateFeedback() const { return encoder_state_feedback_.get(); }

    // The channel's own operations, with the channel given.
    int32_t SetChannelBweStatus(VorlVic* channel, bool enable);
    int32_t SetChannelBweSendBitrate(VorlVic* channel, uint32_t max_bps, uint32_t min_bps, uint32_t start_bps);
    int32_t SetChannelBweSendBitrate(VorlVic* channel, uint32_t current_bps);
    int32_t GetChannelBweSendStatus(VorlVic* channel, std::vector<VorlVicBweReceiver>& receivers);

private:
    const int engine_id_;
    const int group_id_;
    std::unique_ptr<VieRemb> remb_;
    std::unique_ptr<BitrateController> bitrate_controller_;
    std::unique_ptr<CallStats> call_stats_;
    std::unique_ptr<WrappingBitrateEstimator> remote_bitrate_estimator_;
    std::unique_ptr<VorlEncoderStateFeedback> encoder_state_feedback_;
    std::set<int> channels_;
    ProcessThread* const process_thread_;
};

}  // namespace webrtc

#endif  // WEBRTC_VORL_ENGINE_VORL_VIG_H_
