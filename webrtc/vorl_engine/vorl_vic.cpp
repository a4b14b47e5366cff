// Video channel: construction, settings, sending and the transport glue.
#include "webrtc/vorl_engine/vorl_vic.h"

#include "webrtc/modules/bitrate_controller/include/send_side_bitrate_calc.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "webrtc/modules/utility/interface/process_thread.h"
#include "webrtc/modules/video_coding/main/source/event_factory.h"
#include "webrtc/modules/video_coding/main/source/jitter_buffer.h"
#include "webrtc/modules/video_coding/main/source/process_timer.h"
#include "webrtc/modules/video_coding/main/source/timing.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/event_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/vorl_engine/probe_packet.h"

namespace webrtc {

// The base receives a new VorlVicEncryption as its owned built-in cipher. clock_ in this list is
// the base's, already resolved to the real-time clock when clock was null, because the base is
// built first.
VorlVic::VorlVic(int32_t channel_id, int32_t engine_id, ProcessThread* module_process_thread,
                 RemoteBitrateEstimator* remote_bitrate_estimator, VieRemb* vie_remb,
                 BitrateController* bitrate_controller, RtcpBandwidthObserver* bandwidth_observer,
                 RtcpRttObserver* rtt_observer, RtcpIntraFrameObserver*, Clock* clock)
    : VorlChannelBase(channel_id, engine_id, kTraceVideo, clock, new VorlVicEncryption),
      module_process_thread_(module_process_thread), payload_type_(0),
      rtp_header_parser_(RtpHeaderParser::Create(TraceId())), event_factory_(new EventFactoryImpl),
      jitter_buffer_(new VCMJitterBuffer(clock_, event_factory_.get(), engine_id, channel_id, true)),
      check_status_timer_(new VCMProcessTimer(clock_, 1000)),
      health_status_timer_(new VCMProcessTimer(clock_, 900000)),
      timing_(new VCMTiming(clock_, engine_id, channel_id, nullptr)), first_frame_received_(false),
      render_wait_event_(event_factory_->CreateEvent()), max_video_delay_ms_(kMaxVideoDelayMs),
      max_e2e_delay_policy_(kMaxDelayQuality), max_e2e_delay_softlimit_(kMaxVideoDelayMs),
      max_e2e_delay_hardlimit_(kMaxVideoDelayMs), extract_count_all_(0), extract_count_complete_(0),
      extract_count_incomplete_(0), extract_count_empty_(0), extract_count_key_(0), extract_count_delta_(0),
      extract_count_other_(0), first_keyframe_wait_(1), first_keyframe_triggered_(false),
      first_keyframe_waitstart_(0), network_delay_(0), rtx_enabled_(false), nack_ssrc_(0),
      rtx_timer_(new VCMProcessTimer(clock_, kVideoRtxIntervalMs)), fec_recovered_(false), fec_recovered_ms_(0),
      bwe_codec_bps_(0),
      remote_bitrate_estimator_(remote_bitrate_estimator), vie_remb_(vie_remb),
      bitrate_controller_(bitrate_controller), bandwidth_observer_(bandwidth_observer),
      keyframe_request_cb_(nullptr), keyframe_request_cb_ext_(nullptr), bitrate_changed_cb_(nullptr),
      bitrate_changed_cb_ext_(nullptr), bw_try_cb_(nullptr), bw_try_cb_ext_(nullptr) {
    // The channel itself becomes the module's data, message, feedback and key-frame sink and its
    // outgoing transport, so packets the module produces come back through SendPacket and
    // SendRTCPPacket.
    RtpRtcp::Configuration config;
    config.id = TraceId();
    config.audio = false;
    config.clock = clock_;
    config.incoming_data = this;
    config.incoming_messages = this;
    config.outgoing_transport = this;
    config.rtcp_feedback = this;
    config.intra_frame_callback = this;
    config.bandwidth_callback = bandwidth_observer;
    config.rtt_observer = rtt_observer;
    config.remote_bitrate_estimator = remote_bitrate_estimator;
    // rtp_rtcp_ exists only from here on; every later step that uses it must stay below this line.
    rtp_rtcp_.reset(RtpRtcp::CreateRtpRtcp(config));

    // The same four extensions are deregistered in the destructor.
    rtp_header_parser_->RegisterRtpHeaderExtension(kRtpExtensionRtx, kRtxExtId);
    rtp_header_parser_->RegisterRtpHeaderExtension(kRtpExtensionRtcp, kRtcpExtId);
    rtp_header_parser_->RegisterRtpHeaderExtension(kRtpExtensionCsum, kCsumExtId);
    rtp_header_parser_->RegisterRtpHeaderExtension(kRtpExtensionKeyframe, kKeyframeExtId);

    // Key frames are requested with FIR over RTCP, and TMMBR is switched on.
    rtp_rtcp_->SetKeyFrameRequestMethod(kKeyFrameReqFirRtcp);
    rtp_rtcp_->SetTMMBRStatus(true);

    vie_sync_.reset(new VorlVieSyncModule(this));
    // Built after the module because it keeps the raw module pointer for its NACKs.
    probe_packet_.reset(new ProbePacket(clock_, rtp_rtcp_.get(), engine_id_, channel_id_));

    // The destructor undoes these two in reverse: errors off, then Stop.
    jitter_buffer_->Start();
    jitter_buffer_->SetNackSettings(3500, 9000, 0);
    jitter_buffer_->DecodeWithErrors(true);

    // The module is given the calculator, and SendOutgoingData feeds it payload sizes.
    br_calc_.reset(SendSideBitrateCalc::CreateSendSideBitrateCalc(TraceId(), clock_));
    rtp_rtcp_->SetBitrateCalc(br_calc_.get());

    // Registered only when a process thread was given; the destructor deregisters under the same
    // condition.
    if (module_process_thread_) {
        module_process_thread_->RegisterModule(rtp_rtcp_.get());
        module_process_thread_->RegisterModule(this);
    }
    Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "VorlVic()");
}

// The process thread is detached first so that it no longer calls into the channel or its module
// while they are torn down.
VorlVic::~VorlVic() {
    if (module_process_thread_) {
        module_process_thread_->DeRegisterModule(this);
        module_process_thread_->DeRegisterModule(rtp_rtcp_.get());
        module_process_thread_->DeRegisterModule(vie_sync_.get());
    }
    rtp_header_parser_->DeregisterRtpHeaderExtension(kRtpExtensionRtx);
    rtp_header_parser_->DeregisterRtpHeaderExtension(kRtpExtensionRtcp);
    rtp_header_parser_->DeregisterRtpHeaderExtension(kRtpExtensionCsum);
    rtp_header_parser_->DeregisterRtpHeaderExtension(kRtpExtensionKeyframe);
    // The probe sends through the module: it goes first.
    probe_packet_.reset();
    // The calculator is detached before the module goes and before br_calc_ is freed below.
    rtp_rtcp_->SetBitrateCalc(nullptr);
    rtp_rtcp_.reset();
    // Clears the sync module's configuration with -1 and null once the module is gone.
    vie_sync_->ConfigureSync(-1, nullptr);

    jitter_buffer_->DecodeWithErrors(false);
    jitter_buffer_->Stop();
    timing_.reset();


    bandwidth_observer_.reset();
    br_calc_.reset();
    Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "~VorlVic()");
    // The event factory goes last: the jitter buffer and the render event were both made from it.
    vie_sync_.reset();
    render_wait_event_.reset();
    jitter_buffer_.reset();
    event_factory_.reset();
}

// Takes no channel lock; setting the render event wakes any thread waiting on it.
int32_t VorlVic::Abort() {
    jitter_buffer_->Abort();
    render_wait_event_->Set();
    return 0;
}

// Traced with id -1, not tied to this channel.
void VorlVic::DumpCfg() {
    Trace::Add(kTraceCritical, kTraceVideo, -1, "kMaxVideoDelayMs=%lu kVideoRtxIntervalMs=%lu",
               static_cast<unsigned long>(kMaxVideoDelayMs), static_cast<unsigned long>(kVideoRtxIntervalMs));
}

// payload_type_ 0 means none registered. The previous send type is deregistered before the new one
// is tried, and payload_type_ changes only on success.
int32_t VorlVic::SetSendPtype(VideoCodec& codec) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (payload_type_ != 0) rtp_rtcp_->DeRegisterSendPayload(payload_type_);
    if (rtp_rtcp_->RegisterSendPayload(codec) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "Register send payload type %d failed\n", codec.plType);
        return -1;
    }
    payload_type_ = static_cast<int8_t>(codec.plType);
    return 0;
}

// Adds a receive type; none is removed.
int32_t VorlVic::SetRecvPtype(VideoCodec& codec) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (rtp_rtcp_->RegisterReceivePayload(codec) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "Register send payload type %d failed\n", codec.plType);
        return -1;
    }
    return 0;
}

// A repeat of the current state returns 0 without touching anything. When on, a sender stores
// packets and sends RTX, and a receiver NACKs over RTCP and accepts RTX. Either way the jitter
// buffer's NACK mode follows.
int32_t VorlVic::SetNACKStatus(bool enable) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (rtx_enabled_ == enable) return 0;
    if (enable) {
        jitter_buffer_->SetNackMode(kNack, -1, -1);
        // All ones while NACK is on, 0 while off.
        nack_ssrc_ = 0xFFFFFFFF;
        if (is_sender_) {
            rtp_rtcp_->SetStorePacketsStatus(true, 400, 1500);
            rtp_rtcp_->SetRTXSendStatus(kRtxRetransmitted, true, nack_ssrc_);
        } else {
            rtp_rtcp_->SetNACKStatus(kNackRtcp, 9000);
            rtp_rtcp_->SetRTXReceiveStatus(true, nack_ssrc_);
        }
    } else {
        jitter_buffer_->SetNackMode(kNoNack, -1, -1);
        nack_ssrc_ = 0;
        if (is_sender_) {
            rtp_rtcp_->SetStorePacketsStatus(false, 0, 0);
            rtp_rtcp_->SetRTXSendStatus(kRtxOff, false, 0);
        } else {
            rtp_rtcp_->SetNACKStatus(kNackOff, 9000);
            rtp_rtcp_->SetRTXReceiveStatus(false, 0);
        }
    }
    rtx_enabled_ = enable;
    return 0;
}

// A null ssrc is ignored and still returns 0.
int32_t VorlVic::GetRemoteSSRC(uint32_t* ssrc) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (ssrc) *ssrc = rtp_rtcp_->RemoteSSRC();
    return 0;
}

// Reads the jitter buffer's RTT average, not ProbePacket, and takes no channel lock; only a null
// rtt fails.
int32_t VorlVic::GetProbeRtt(uint32_t* rtt) {
    if (!rtt) return -1;
    *rtt = jitter_buffer_->RttMsAverage();
    return 0;
}

// Either output may be null; the time comes from the timing model's target video delay.
int32_t VorlVic::GetJitterBufferStatus(uint32_t* jb_bytes, uint32_t* jb_ms) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (jb_bytes) *jb_bytes = jitter_buffer_->JitterBufferSizeInByte();
    if (jb_ms) *jb_ms = timing_->TargetVideoDelay(kTraceDebug);
    return 0;
}

// Callback and context are stored together under crit_sect_, so OnReceivedIntraFrameRequest always
// reads a matching pair; the same holds for the two setters below.
int32_t VorlVic::SetKeyFrameRequestCB(KeyFrameRequestCB cb, void* ext) {
    CriticalSectionScoped lock(crit_sect_.get());
    Trace::Add(kTraceDebug, kTraceVideo, TraceId(), "SetKeyFrameRequestCB");
    keyframe_request_cb_ = cb;
    keyframe_request_cb_ext_ = ext;
    return 0;
}

int32_t VorlVic::SetBitrateChangedCB(BitrateChangedCB cb, void* ext) {
    CriticalSectionScoped lock(crit_sect_.get());
    Trace::Add(kTraceDebug, kTraceVideo, TraceId(), "SetBitrateChangedCB");
    bitrate_changed_cb_ = cb;
    bitrate_changed_cb_ext_ = ext;
    return 0;
}

int32_t VorlVic::SetBwTryCB(BandwidthTryCB cb, void* ext) {
    CriticalSectionScoped lock(crit_sect_.get());
    Trace::Add(kTraceDebug, kTraceVideo, TraceId(), "SetBwTryCB");
    bw_try_cb_ = cb;
    bw_try_cb_ext_ = ext;
    return 0;
}

// The jitter buffer fills list and may ask for a key frame. A non-positive request result is
// returned as is, and a positive one becomes 0; 0 is also returned when no key frame is asked.
int32_t VorlVic::NackList(std::vector<uint16_t>& list) {
    CriticalSectionScoped lock(crit_sect_.get());
    bool request_key_frame = false;
    jitter_buffer_->GetNackList(&list, &request_key_frame);
    if (request_key_frame) {
        const int32_t result = rtp_rtcp_->RequestKeyFrame();
        if (result <= 0) return result;
    }
    return 0;
}

int32_t VorlVic::RequestKeyFrame() {
    CriticalSectionScoped lock(crit_sect_.get());
    // Same mapping: -1 stays -1, 5 becomes 0.
    const int32_t result = rtp_rtcp_->RequestKeyFrame();
    return result <= 0 ? result : 0;
}

int32_t VorlVic::SendOutgoingData(uint32_t timestamp, uint64_t capture_ms, const uint8_t* payload,
                                  uint32_t payload_size, const uint16_t* payload_csum, FrameType frame_type) {
    CriticalSectionScoped lock(crit_sect_.get());
    // The bitrate calculator counts the payload at its capture time before the module packetizes
    // it.
    br_calc_->UpdateBitrate(payload_size, capture_ms);
    return rtp_rtcp_->SendOutgoingData(frame_type, payload_type_, timestamp, static_cast<int64_t>(capture_ms),
                                       payload, payload_size, payload_csum, nullptr, nullptr);
}

int VorlVic::SendPacket(int channel, const void* data, int len) {
    CriticalSectionScoped lock(crit_sect_.get());
    // Takes crit_sect_ so that SendRtp's rule holds for packets the module sends out.
    return SendRtp(channel, data, len);
}

int VorlVic::SendRTCPPacket(int channel, const void* data, int len) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (!transport_) return 0;
    // With the Quor adaptor the packet takes SendRtcpQuor with flags 1; either way no transport
    // means 0, even for a sender.
    if (RtpAdaptorQuor()) return SendRtcpQuor(channel, data, len, 1);
    uint8_t buffer[kCipherBufferBytes];
    const void* out = Encrypt(true, data, &len, buffer);
    if (!out) return 0;
    const int sent = transport_->SendRTCPPacket(channel, out, len);
    if (sent != len) Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "Transport failed to send RTCP packet");
    return sent;
}

int VorlVic::SendRTCPPacket(int channel, const void* data, int len, uint32_t flags) {
    CriticalSectionScoped lock(crit_sect_.get());
    // Only the Quor adaptor path sends; otherwise 0.
    if (!transport_ || !RtpAdaptorQuor()) return 0;
    return SendRtcpQuor(channel, data, len, flags);
}

int VorlVic::SendRTCPPacketQuor(int channel, const void* data, int len, uint32_t flags) {
    // Takes no lock: by SendRtcpQuor's rule the caller must already hold crit_sect_.
    return SendRtcpQuor(channel, data, len, flags);
}

void VorlVic::OnSendReportReceived(const int32_t, const uint32_t sender_ssrc, uint32_t ntp_secs, uint32_t ntp_frac,
                                   uint32_t timestamp) {
    CriticalSectionScoped lock(crit_sect_.get());
    // Forwarded only when an estimator was given at construction.
    if (remote_bitrate_estimator_) remote_bitrate_estimator_->IncomingRtcp(sender_ssrc, ntp_secs, ntp_frac, timestamp);
}

void VorlVic::OnRttUpdate(uint32_t rtt_ms) {
    CriticalSectionScoped lock(crit_sect_.get());
    // Hands the RTT to the module.
    rtp_rtcp_->SetRtt(rtt_ms);
}

void VorlVic::OnReceivedIntraFrameRequest(uint32_t) {
    CriticalSectionScoped lock(crit_sect_.get());
    Trace::Add(kTraceDebug, kTraceVideo, TraceId(), "OnReceivedIntraFrameRequest");
    // The callback runs while crit_sect_ is held; the SSRC argument is ignored.
    if (keyframe_request_cb_) keyframe_request_cb_(keyframe_request_cb_ext_);
}

}  // namespace webrtc
