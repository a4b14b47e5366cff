// One real-time video channel: an RTP/RTCP module that sends encoded frames, or, for a
// receiving channel, the video jitter buffer with its timing from which whole frames are
// taken for decoding.  It never encodes or decodes.  Its transport is the packetizer.
#ifndef WEBRTC_VORL_ENGINE_VORL_VIC_H_
#define WEBRTC_VORL_ENGINE_VORL_VIC_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include "webrtc/common/common_types.h"
#include "webrtc/common/module.h"
#include "webrtc/modules/bitrate_controller/include/bitrate_controller.h"
#include "webrtc/modules/bitrate_controller/include/send_side_bandwidth_fsm.h"
#include "webrtc/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "webrtc/vorl_engine/include/vorl_engine_records.h"
#include "webrtc/vorl_engine/include/vorl_voice_interfaces.h"
#include "webrtc/vorl_engine/vorl_channel_base.h"
#include "webrtc/video_engine/stream_synchronization.h"
#include "webrtc/vorl_engine/vorl_vic_sync.h"
#include "webrtc/vorl_engine/vorl_voc_encryption.h"

namespace webrtc {

class Clock;
class CriticalSectionWrapper;
class EventFactory;
class EventWrapper;
class ProbePacket;
class ProcessThread;
class RtpHeaderParser;
class SendSideBitrateCalc;
class VCMEncodedFrame;
class VCMJitterBuffer;
class VCMProcessTimer;
class VCMTiming;
class VieRemb;
class VorlVoeVideoSync;

typedef void (*KeyFrameRequestCB)(void* ext);
typedef void (*BitrateChangedCB)(void* ext, VorlBweInfo* info);
typedef void (*BandwidthTryCB)(void* ext, VorlBweTryInfo* info);

// The built-in cipher of a video channel is the voice channel's one.
class VorlVicEncryption : public VorlVocEncryption {};

// RTCP summary of one remote receiver of a video sender.
using VorlVicSendReceiver = VorlSendReceiver;

class VorlVic : public VorlChannelBase,
                public Module,
                public RtpFeedback,
                public RtcpFeedback,
                public RtpData,
                public test::UdpTransportData,
                public Transport,
                public BitrateObserver,
                public CallStatsObserver,
                public RtcpIntraFrameObserver,
                public BweObserver,
                public BweProber {
public:
    static constexpr uint32_t kMaxVideoDelayMs = 800;
    static constexpr uint32_t kVideoRtxIntervalMs = 20;

    // The group's companions are not owned; bandwidth_observer is.  process_thread may be
    // null in tests that drive Process themselves; clock null: the real-time clock.
    VorlVic(int32_t channel_id, int32_t engine_id, ProcessThread* module_process_thread,
            RemoteBitrateEstimator* remote_bitrate_estimator, VieRemb* vie_remb, BitrateController* bitrate_controller,
            RtcpBandwidthObserver* bandwidth_observer, RtcpRttObserver* rtt_observer,
            RtcpIntraFrameObserver* intra_frame_observer, Clock* clock = nullptr);
    ~VorlVic() override;
    VorlVic(const VorlVic&) = delete;
    VorlVic& operator=(const VorlVic&) = delete;

    // Life cycle.
    int32_t Abort();
    static void DumpCfg();

    // Configuration.
    int32_t SetSendPtype(VideoCodec& codec);
    int32_t SetRecvPtype(VideoCodec& codec);
    int32_t SetNACKStatus(bool enable);
    int32_t GetRemoteSSRC(uint32_t* ssrc);
    int32_t GetProbeRtt(uint32_t* rtt);
    int32_t GetJitterBufferStatus(uint32_t* jb_bytes, uint32_t* jb_ms);
    int32_t SetKeyFrameRequestCB(KeyFrameRequestCB cb, void* ext);
    int32_t SetBitrateChangedCB(BitrateChangedCB cb, void* ext);
    int32_t SetBwTryCB(BandwidthTryCB cb, void* ext);
    int32_t NackList(std::vector<uint16_t>& list);
    int32_t RequestKeyFrame();

    // Receiving: whole frames for the decoder.  Every frame returned goes back through
    // ReleaseFrame.
    VCMEncodedFrame* FrameForDecoding(uint16_t max_wait_time_ms, int64_t& next_render_time_ms, bool render_timing);
    void ReleaseFrame(VCMEncodedFrame* frame);
    void WaitFirstKeyFrame();
    bool IsWaitFirstKeyFrame();
    bool HasCompleteKeyFrame();
    void FixErrorTs(bool enable);
    int Delay();
    int32_t SetMinimumPlayoutDelay(uint32_t ms);
    int32_t SetMaximumPlayoutDelay(uint32_t ms);
    int32_t SetMinimumE2eDelay(uint32_t ms);
    int SetMaximumE2eDelay(VorlMaxDelayPolicy max_policy, uint32_t max_softlimit_ms, uint32_t max_hardlimit_ms);
    // The sender NTP time in ms of an RTP timestamp of this stream, from the two newest
    // sender reports; false when they are not known yet or the result is negative.
    bool ComputeNtpMs(uint32_t rtp_timestamp, uint64_t* ntp_ms);

    // A/V sync: binds the channel's sync module to a voice channel (-1 and null: unbinds).
    // -1 while the first key frame is awaited.
    int SetVoiceChannel(int voice_channel_id, VorlVoeVideoSync* sync_interface);
    int SyncedVoiceChannel();

    // Bandwidth estimation (limits and the receivers' summary: VorlChannelBase).
    using VorlChannelBase::SetBweSendBitrate;
    int32_t SetBweSendBitrate(uint32_t current_bps);
    int32_t SetBweStatus(bool enable);
    int32_t GetBweSendStatus(std::vector<VorlVicBweReceiver>& receivers);

    // Sending: one encoded frame.
    int32_t SendOutgoingData(uint32_t timestamp, uint64_t capture_ms, const uint8_t* payload, uint32_t payload_size,
                             const uint16_t* payload_csum, FrameType frame_type);

    // Module.
    int32_t TimeUntilNextProcess() override;
    int32_t Process() override;

    // RtpFeedback.
    int32_t OnInitializeDecoder(const int32_t, const int8_t, const char[kPayloadNameSize], const int,
                                const uint8_t, const uint32_t) override {
        return 0;
    }
    void OnPacketTimeout(const int32_t) override {}
    void OnReceivedPacket(const int32_t, const RtpRtcpPacketType) override {}
    void OnPeriodicDeadOrAlive(const int32_t, const RTPAliveType) override {}
    void OnIncomingSSRCChanged(const int32_t id, const uint32_t ssrc) override;
    void OnIncomingCSRCChanged(const int32_t, const uint32_t, const bool) override {}

    // RtcpFeedback.
    void OnSendReportReceived(const int32_t id, const uint32_t sender_ssrc, uint32_t ntp_secs, uint32_t ntp_frac,
                              uint32_t timestamp) override;

    // RtpData.
    int32_t OnReceivedPayloadData(const uint8_t* payload, const uint16_t size, const WebRtcRTPHeader* header,
                                  uint64_t ms) override;

    // test::UdpTransportData: received packets from the packetizer.
    int32_t IncomingRTPPacket(const int8_t* packet, int32_t len, const char* from_ip, uint16_t from_port,
                              uint64_t ms, uint32_t flag, RTPHeader* parsed) override;
    int32_t IncomingRTCPPacket(const int8_t* packet, int32_t len, const char* from_ip, uint16_t from_port,
                               uint64_t ms, uint32_t flag) override;

    // Transport (the module's output).
    int SendPacket(int channel, const void* data, int len) override;
    int SendRTCPPacket(int channel, const void* data, int len) override;
    int SendRTCPPacket(int channel, const void* data, int len, uint32_t flags) override;
    virtual int SendRTCPPacketQuor(int channel, const void* data, int len, uint32_t flags);

    // BitrateObserver, BweObserver, BweProber: the controller's notices.
    void OnNetworkChanged(uint32_t ssrc, uint32_t target_bitrate, uint8_t fraction_loss, uint32_t rtt) override;
    void OnIncreaseBitrate(uint64_t now_ms, uint32_t ssrc, uint32_t new_bitrate) override;
    void OnDecreaseBitrate(uint64_t now_ms, uint32_t ssrc, uint32_t new_bitrate) override;
    void OnTryIncrease(uint32_t delta_bitrate, uint32_t current_bitrate, uint32_t codec_bitrate, uint32_t min_bitrate,
                       uint32_t max_bitrate, uint32_t start_bitrate) override;
    void OnStopTryIncrease() override;

    // CallStatsObserver.
    void OnRttUpdate(uint32_t rtt_ms) override;

    // RtcpIntraFrameObserver.
    void OnReceivedIntraFrameRequest(uint32_t ssrc) override;
    void OnReceivedSLI(uint32_t, uint8_t) override {}
    void OnReceivedRPSI(uint32_t, uint64_t) override {}
    void OnLocalSsrcChanged(uint32_t, uint32_t) override {}

    // Read-only views for the engine and tests.
    bool rtx_enabled() const { return rtx_enabled_; }
    int8_t payload_type() const { return payload_type_; }
    VCMJitterBuffer* jitter_buffer() { return jitter_buffer_.get(); }
    VCMTiming* timing() { return timing_.get(); }
    VorlMaxDelayPolicy max_e2e_delay_policy() const { return max_e2e_delay_policy_; }
    uint32_t max_e2e_delay_softlimit() const { return max_e2e_delay_softlimit_; }
    uint32_t max_e2e_delay_hardlimit() const { return max_e2e_delay_hardlimit_; }
    bool fec_recovered() const { return fec_recovered_; }
    uint32_t extract_count_all() const { return extract_count_all_; }
    uint32_t extract_count_key() const { return extract_count_key_; }
    VorlVieSyncModule* vie_sync() { return vie_sync_.get(); }

private:
    void ReportSendStatus(TraceLevel level);
    void ReportReceiveStatus(TraceLevel level);
    void UpdateDelayLimits();
    bool ComputeNtpMsLocked(uint32_t rtp_timestamp, uint64_t* ntp_ms);

    ProcessThread* const module_process_thread_;
    int8_t payload_type_;
    std::unique_ptr<RtpHeaderParser> rtp_header_parser_;

    std::unique_ptr<EventFactory> event_factory_;
    std::unique_ptr<VCMJitterBuffer> jitter_buffer_;
    std::unique_ptr<VCMProcessTimer> check_status_timer_;
    std::unique_ptr<VCMProcessTimer> health_status_timer_;
    std::unique_ptr<VCMTiming> timing_;
    bool first_frame_received_;
    std::unique_ptr<EventWrapper> render_wait_event_;
    uint32_t max_video_delay_ms_;
    // Read by the sync module without the channel lock.
    std::atomic<VorlMaxDelayPolicy> max_e2e_delay_policy_;
    uint32_t max_e2e_delay_softlimit_;
    uint32_t max_e2e_delay_hardlimit_;

    uint32_t extract_count_all_;
    uint32_t extract_count_complete_;
    uint32_t extract_count_incomplete_;
    uint32_t extract_count_empty_;
    uint32_t extract_count_key_;
    uint32_t extract_count_delta_;
    uint32_t extract_count_other_;
    uint8_t first_keyframe_wait_;
    bool first_keyframe_triggered_;
    int64_t first_keyframe_waitstart_;
    uint32_t network_delay_;
    std::unique_ptr<ProbePacket> probe_packet_;
    bool rtx_enabled_;
    uint32_t nack_ssrc_;
    std::unique_ptr<VCMProcessTimer> rtx_timer_;
    bool fec_recovered_;
    uint64_t fec_recovered_ms_;

    uint32_t bwe_codec_bps_;
    RemoteBitrateEstimator* remote_bitrate_estimator_;
    VieRemb* vie_remb_;
    BitrateController* bitrate_controller_;
    std::unique_ptr<RtcpBandwidthObserver> bandwidth_observer_;

    KeyFrameRequestCB keyframe_request_cb_;
    void* keyframe_request_cb_ext_;
    BitrateChangedCB bitrate_changed_cb_;
    void* bitrate_changed_cb_ext_;
    BandwidthTryCB bw_try_cb_;
    void* bw_try_cb_ext_;
    std::unique_ptr<SendSideBitrateCalc> br_calc_;
    StreamSynchronization::Measurements sr_measurement_;
    std::unique_ptr<VorlVieSyncModule> vie_sync_;
};

}  // namespace webrtc

#endif  // WEBRTC_VORL_ENGINE_VORL_VIC_H_
