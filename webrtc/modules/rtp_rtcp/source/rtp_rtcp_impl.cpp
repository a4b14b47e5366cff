/*
 * Implements RtpRtcp by wiring an RTP sender, an RTP receiver, an RTCP sender, an RTCP receiver
 * and a payload registry together, and forwarding most calls to one of them. A module built with
 * default_module registers as a child of that module. While a parent has children, sending calls
 * such as data, pacing, padding, CSRCs, FEC and target bitrate are routed to or aggregated over
 * the children, and the parent skips its own periodic RTCP work. Process is polled about every 500
 * ms and drives timeouts, bitrate sampling, liveness, RTT and RTCP reports from the configured
 * clock. The child list and dead-or-alive state are guarded by critical_section_module_ptrs_, and
 * bitrate queries use the separate feedback lock.
 */
#include "webrtc/modules/rtp_rtcp/source/rtp_rtcp_impl.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "webrtc/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_receiver_audio.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_receiver_video.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// Target spacing between Process calls; TimeUntilNextProcess counts down from it.
const int32_t kProcessIntervalMs = 500;
// Packet timeouts and bitrate sampling each run at most once per this interval inside Process.
const int64_t kSlowProcessIntervalMs = 1000;
// ProcessRtt forwards an RTT at most once per this interval.
const int64_t kRttProcessIntervalMs = 1000;
// RTCP counts as alive while a packet arrived within this time.
const int64_t kRtcpAliveWindowMs = 12000;
// Receiver-report timeout interval used by Process for audio modules.
const int64_t kAudioReportIntervalMs = 5000;
// The same timeout interval for video modules.
const int64_t kVideoReportIntervalMs = 1000;
// SetMaxTransferUnit rejects any larger MTU.
const uint16_t kMaxMtu = kRtpMaxPacketLength;
// SendNACK truncates longer lists to this many sequence numbers.
const uint16_t kMaxNackListSize = 253;

// Transport overhead: IPv4 20 or IPv6 40, plus UDP 8 or TCP 20.
uint16_t TransportOverhead(bool tcp, bool ipv6) { return static_cast<uint16_t>((ipv6 ? 40 : 20) + (tcp ? 20 : 8)); }

// Falls back to the process real-time clock when the configuration carries none, so members built
// from the configuration never get a null clock.
Clock* ClockOf(const RtpRtcp::Configuration& configuration) {
    return configuration.clock ? configuration.clock : Clock::GetRealTimeClock();
}

// Clamps negative codec fields to 0 before they turn unsigned: plfreq -1 becomes 0 rather than
// 4294967295.
uint32_t NonNegative(int value) { return value < 0 ? 0u : static_cast<uint32_t>(value); }

}  // namespace

// Works on a copy, so the caller's configuration keeps its null clock; the module is allocated
// with new and handed to the caller.
RtpRtcp* RtpRtcp::CreateRtpRtcp(const Configuration& configuration) {
    Configuration copy = configuration;
    if (copy.clock == nullptr) copy.clock = Clock::GetRealTimeClock();
    return new ModuleRtpRtcpImpl(copy);
}

// Each component gets ClockOf(configuration) directly rather than clock_, so none depends on
// clock_ having been set first. All process timers start at construction time, so the first slow
// work in Process happens about 1000 ms later. NACK starts off, key-frame requests default to the
// RTP FIR method and the send video codec is marked unknown.
ModuleRtpRtcpImpl::ModuleRtpRtcpImpl(const RtpRtcp::Configuration& configuration, RandomSource* random)
    : rtp_payload_registry_(configuration.id, RTPPayloadStrategy::CreateStrategy(configuration.audio)),
      rtp_sender_(configuration.id, configuration.audio, ClockOf(configuration), configuration.outgoing_transport,
                  configuration.audio_messages, configuration.paced_sender, random),
      rtcp_sender_(configuration.id, configuration.audio, ClockOf(configuration), this, random),
      rtcp_receiver_(configuration.id, ClockOf(configuration), this), clock_(ClockOf(configuration)),
      rtp_telephone_event_handler_(nullptr), id_(configuration.id), audio_(configuration.audio),
      collision_detected_(false), last_process_time_(clock_->TimeInMilliseconds()),
      last_bitrate_process_time_(last_process_time_), last_packet_timeout_process_time_(last_process_time_),
      last_rtt_process_time_(last_process_time_), packet_overhead_(kRtpPacketOverHead),
      critical_section_module_ptrs_(CriticalSectionWrapper::CreateCriticalSection()),
      critical_section_module_ptrs_feedback_(CriticalSectionWrapper::CreateCriticalSection()),
      default_module_(nullptr), dead_or_alive_active_(false), dead_or_alive_timeout_ms_(0),
      dead_or_alive_last_timer_(0), nack_method_(kNackOff), nack_last_time_sent_full_(0),
      nack_last_seq_number_sent_(0), simulcast_(false), send_video_codec_(),
      key_frame_req_method_(kKeyFrameReqFirRtp), remote_bitrate_(configuration.remote_bitrate_estimator),
      rtt_observer_(configuration.rtt_observer) {
    // Null sinks replace absent callbacks, so the receivers can call them without checking.
    RtpData* const incoming_data = configuration.incoming_data ? configuration.incoming_data : GetNullRtpData();
    RtpFeedback* const incoming_messages =
        configuration.incoming_messages ? configuration.incoming_messages : GetNullRtpFeedback();
    RtpAudioFeedback* const audio_messages =
        configuration.audio_messages ? configuration.audio_messages : GetNullRtpAudioFeedback();
    RTPReceiverStrategy* strategy = nullptr;
    // An audio module keeps its audio receiver as both the receive strategy and the
    // telephone-event handler; a video module leaves the handler null, and the telephone-event
    // accessors abort on that.
    if (audio_) {
        rtp_telephone_event_handler_ = new RTPReceiverAudio(id_, incoming_data, audio_messages);
        strategy = rtp_telephone_event_handler_;
    } else {
        // The video strategy looks up payload types in this module's own registry.
        strategy = new RTPReceiverVideo(id_, &rtp_payload_registry_, incoming_data);
    }
    rtp_receiver_.reset(new RTPReceiver(id_, clock_, this, audio_messages, incoming_data, incoming_messages, strategy,
                                        &rtp_payload_registry_));
    send_video_codec_.codecType = kVideoCodecUnknown;
    // The default module is downcast to ModuleRtpRtcpImpl without a check, and this module joins
    // its child list.
    if (configuration.default_module != nullptr) {
        default_module_ = static_cast<ModuleRtpRtcpImpl*>(configuration.default_module);
        default_module_->RegisterChildModule(this);
    }
    rtcp_receiver_.RegisterRtcpObservers(configuration.intra_frame_callback, configuration.bandwidth_callback,
                                         configuration.rtcp_feedback);
    rtcp_sender_.RegisterSendTransport(configuration.outgoing_transport);
    // The sender's SSRC is copied into both RTCP halves, so reports go out and are matched under
    // the same identity the RTP sender uses.
    const uint32_t ssrc = rtp_sender_.SSRC();
    rtcp_sender_.SetSSRC(ssrc);
    rtcp_receiver_.SetSSRC(ssrc);
    Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s created", "ModuleRtpRtcpImpl");
}

// A parent is checked for registered children first; a child removes itself from its parent's list
// before its own lock objects are deleted.
ModuleRtpRtcpImpl::~ModuleRtpRtcpImpl() {
    Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "~ModuleRtpRtcpImpl");
    // A parent outliving its children is the creator's promise.
    if (!child_modules_.empty()) abort();
    // Takes the parent's two locks, so this must not run while the calling thread holds them.
    if (default_module_ != nullptr) default_module_->DeRegisterChildModule(this);
    delete critical_section_module_ptrs_;
    delete critical_section_module_ptrs_feedback_;
}

// ---- Children ----

void ModuleRtpRtcpImpl::RegisterChildModule(RtpRtcp* module) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RegisterChildModule(module:0x%lx)",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(module)));
    // Both locks are held, so readers under either one see a stable list.
    CriticalSectionScoped lock(critical_section_module_ptrs_);
    CriticalSectionScoped feedback_lock(critical_section_module_ptrs_feedback_);
    // The module is downcast without a check, so only ModuleRtpRtcpImpl instances may be
    // registered.
    ModuleRtpRtcpImpl* child = static_cast<ModuleRtpRtcpImpl*>(module);
    for (ModuleRtpRtcpImpl* existing : child_modules_) {
        // Registering the same module twice leaves a single entry.
        if (existing == child) return;
    }
    child_modules_.push_back(child);
}

void ModuleRtpRtcpImpl::DeRegisterChildModule(RtpRtcp* module) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "DeRegisterChildModule(module:0x%lx)",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(module)));
    CriticalSectionScoped lock(critical_section_module_ptrs_);
    CriticalSectionScoped feedback_lock(critical_section_module_ptrs_feedback_);
    // Removing a module that is not in the list leaves the list unchanged.
    child_modules_.remove(static_cast<ModuleRtpRtcpImpl*>(module));
}

// Reads under the module lock only; the answer can change as soon as the lock is released.
bool ModuleRtpRtcpImpl::HaveChildModules() const {
    CriticalSectionScoped lock(critical_section_module_ptrs_);
    return !child_modules_.empty();
}

// Takes no lock, and every caller already holds critical_section_module_ptrs_. An ssrc of 0
// matches the first child sending media; any other value must equal that child's sender SSRC.
ModuleRtpRtcpImpl* ModuleRtpRtcpImpl::FirstSendingChild(uint32_t ssrc) const {
    for (ModuleRtpRtcpImpl* child : child_modules_) {
        if (child->rtp_sender_.SendingMedia() && (ssrc == 0 || child->rtp_sender_.SSRC() == ssrc)) return child;
    }
    return nullptr;
}

// ---- Module ----

int32_t ModuleRtpRtcpImpl::ChangeUniqueId(const int32_t) { return 0; }

// Example: 200 ms after the last Process call this returns 300; once more than 500 ms have passed
// the value is negative.
int32_t ModuleRtpRtcpImpl::TimeUntilNextProcess() {
    const int64_t now = clock_->TimeInMilliseconds();
    return kProcessIntervalMs - static_cast<int32_t>(now - last_process_time_);
}

// Every call records its time for TimeUntilNextProcess. Slower tasks keep their own timestamps and
// decide for themselves whether they are due.
int32_t ModuleRtpRtcpImpl::Process() {
    const int64_t now = clock_->TimeInMilliseconds();
    last_process_time_ = now;

    // Runs once at least 1000 ms have passed since it last ran, not on every 500 ms call; the
    // bitrate block below keeps a separate timestamp in the same way.
    if (now - last_packet_timeout_process_time_ >= kSlowProcessIntervalMs) {
        rtp_receiver_->PacketTimeout();
        rtcp_receiver_.PacketTimeout();
        last_packet_timeout_process_time_ = now;
    }
    if (now - last_bitrate_process_time_ >= kSlowProcessIntervalMs) {
        rtp_sender_.ProcessBitrate();
        rtp_receiver_->ProcessBitrate();
        last_bitrate_process_time_ = now;
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "RTP: bitrate send(total=%lu nack=%lu video=%lu fec=%lu) receive(total=%lu)",
                   static_cast<unsigned long>(rtp_sender_.BitrateLast()),
                   static_cast<unsigned long>(rtp_sender_.NackOverheadRate()),
                   static_cast<unsigned long>(rtp_sender_.VideoBitrateSent()),
                   static_cast<unsigned long>(rtp_sender_.FecOverheadRate()),
                   static_cast<unsigned long>(rtp_receiver_->ReceivedBitrate(RTPReceiver::kBitrateLast)));
    }
    // Liveness runs on every call; ProcessLiveness decides whether a sample period has ended.
    ProcessLiveness(now);

    // Only a module without children does RTT, receiver-report timeout, TMMBR and periodic RTCP
    // report work here.
    if (!HaveChildModules()) {
        if (rtcp_sender_.Sending()) {
            ProcessRtt(now);
            const int64_t interval = RtcpReportInterval();
            // The sequence-number timeout is checked only when no report timeout fired; both use
            // 5000 ms for audio or 1000 ms for video.
            if (!rtcp_receiver_.RtcpRrTimeout(interval)) rtcp_receiver_.RtcpRrSequenceNumberTimeout(interval);
            if (remote_bitrate_ != nullptr && rtcp_sender_.TMMBR()) {
                std::vector<uint32_t> ssrcs;
                uint32_t bitrate = 0;
                if (remote_bitrate_->LatestEstimate(&ssrcs, &bitrate)) {
                    // The estimate is split evenly: 900000 over 3 SSRCs sets 300000, and an empty
                    // list keeps the whole estimate.
                    if (!ssrcs.empty()) bitrate /= static_cast<uint32_t>(ssrcs.size());
                    rtcp_sender_.SetTargetBitrate(bitrate);
                }
            }
        }
        // The RTCP sender's own schedule decides this, and it is checked even when the module is
        // not sending.
        if (rtcp_sender_.TimeToSendRTCPReport()) {
            Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "RTCP: send report (periodic)");
            rtcp_sender_.SendRTCP(kRtcpReport);
        }
    }
    // Runs with or without children; the TMMBR set is recomputed only when the timer update
    // returns true.
    UpdateRTCPReceiveInformationTimers();
    return 0;
}

// The dead-or-alive fields are read and advanced under the module lock, but the receiver callback
// runs after the lock is released. Example: timer at 0 with a 5000 ms period; a call at 5000
// returns, and a call at 5001 moves the timer to 5000 and runs one check.
void ModuleRtpRtcpImpl::ProcessLiveness(int64_t now) {
    {
        CriticalSectionScoped lock(critical_section_module_ptrs_);
        if (!dead_or_alive_active_ || dead_or_alive_last_timer_ + dead_or_alive_timeout_ms_ >= now) return;
        // The period advances by whole periods, not to now.
        dead_or_alive_last_timer_ += dead_or_alive_timeout_ms_;
    }
    // RTCP counts as alive when it arrived within the window: last RTCP at 10000 ms is alive at
    // 21000 and not at 22000.
    const bool rtcp_alive = rtcp_receiver_.LastReceived() + kRtcpAliveWindowMs > now;
    rtp_receiver_->ProcessDeadOrAlive(rtcp_alive, now);
}

// Skips unless a receiver report arrived after the last RTT run and at least 1000 ms have passed.
// It then takes the largest RTT over all report blocks (40, 120 and 80 ms give 120) and passes it
// to the observer unless it is 0.
void ModuleRtpRtcpImpl::ProcessRtt(int64_t now) {
    if (rtcp_receiver_.LastReceivedReceiverReport() <= last_rtt_process_time_) return;
    if (now - last_rtt_process_time_ < kRttProcessIntervalMs) return;
    last_rtt_process_time_ = now;
    std::vector<RTCPReportBlock> blocks;
    rtcp_receiver_.StatisticsReceived(&blocks);
    uint16_t max_rtt = 0;
    for (const RTCPReportBlock& block : blocks) {
        uint16_t rtt = 0;
        rtcp_receiver_.RTT(block.remoteSSRC, &rtt, nullptr, nullptr, nullptr);
        if (rtt > max_rtt) max_rtt = rtt;
    }
    if (max_rtt != 0 && rtt_observer_ != nullptr) rtt_observer_->OnRttUpdate(max_rtt);
}

// TMMBR is recomputed only when the receiver reports that its timers changed the receive
// information.
void ModuleRtpRtcpImpl::UpdateRTCPReceiveInformationTimers() {
    if (rtcp_receiver_.UpdateRTCPReceiveInformationTimers()) rtcp_receiver_.UpdateTMMBR();
}

int64_t ModuleRtpRtcpImpl::RtcpReportInterval() const {
    return audio_ ? kAudioReportIntervalMs : kVideoReportIntervalMs;
}

// ---- Receiver ----

int32_t ModuleRtpRtcpImpl::SetPacketTimeout(uint32_t rtp_timeout_ms, uint32_t rtcp_timeout_ms) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetPacketTimeout(%u,%u)", rtp_timeout_ms, rtcp_timeout_ms);
    // An RTP failure returns -1 without touching the RTCP timeout.
    if (rtp_receiver_->SetPacketTimeout(rtp_timeout_ms) != 0) return -1;
    return rtcp_receiver_.SetPacketTimeout(rtcp_timeout_ms);
}

// A zero sample time is rejected for enable and disable calls alike, leaving the state unchanged.
int32_t ModuleRtpRtcpImpl::SetPeriodicDeadOrAliveStatus(bool enable, uint8_t sample_time_seconds) {
    if (enable) {
        Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetPeriodicDeadOrAliveStatus(enable, %d)",
                   sample_time_seconds);
    } else {
        Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetPeriodicDeadOrAliveStatus(disable)");
    }
    if (sample_time_seconds == 0) return -1;
    CriticalSectionScoped lock(critical_section_module_ptrs_);
    dead_or_alive_active_ = enable;
    // Example: 5 seconds becomes 5000 ms. The timer restarts at now, so the first check comes one
    // full period later.
    dead_or_alive_timeout_ms_ = sample_time_seconds * 1000u;
    dead_or_alive_last_timer_ = clock_->TimeInMilliseconds();
    return 0;
}

int32_t ModuleRtpRtcpImpl::PeriodicDeadOrAliveStatus(bool& enable, uint8_t& sample_time_seconds) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "PeriodicDeadOrAliveStatus()");
    CriticalSectionScoped lock(critical_section_module_ptrs_);
    enable = dead_or_alive_active_;
    // Integer division: 5000 ms reads back as 5.
    sample_time_seconds = static_cast<uint8_t>(dead_or_alive_timeout_ms_ / 1000);
    return 0;
}

int32_t ModuleRtpRtcpImpl::RegisterReceivePayload(const CodecInst& voice_codec) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RegisterReceivePayload(voice_codec)");
    // The voice codec's signed frequency and rate are clamped to 0 when negative; payload type and
    // channel count are narrowed to 8 bits.
    return rtp_receiver_->RegisterReceivePayload(voice_codec.plname, static_cast<int8_t>(voice_codec.pltype),
                                                 NonNegative(voice_codec.plfreq),
                                                 static_cast<uint8_t>(voice_codec.channels),
                                                 NonNegative(voice_codec.rate));
}

int32_t ModuleRtpRtcpImpl::RegisterReceivePayload(const VideoCodec& video_codec) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RegisterReceivePayload(video_codec)");
    // Video payloads register with the fixed video clock rate, zero channels and the codec's max
    // bitrate as the rate.
    return rtp_receiver_->RegisterReceivePayload(video_codec.plName, static_cast<int8_t>(video_codec.plType),
                                                 kVideoPayloadTypeFrequency, 0, video_codec.maxBitrate);
}

int32_t ModuleRtpRtcpImpl::ReceivePayloadType(const CodecInst& voice_codec, int8_t* pl_type) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ReceivePayloadType(voice_codec)");
    // Looks up a voice payload with the same clamping used for registration, so a lookup matches
    // what was registered.
    return rtp_receiver_->ReceivePayloadType(voice_codec.plname, NonNegative(voice_codec.plfreq),
                                             static_cast<uint8_t>(voice_codec.channels),
                                             NonNegative(voice_codec.rate), pl_type);
}

int32_t ModuleRtpRtcpImpl::ReceivePayloadType(const VideoCodec& video_codec, int8_t* pl_type) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ReceivePayloadType(video_codec)");
    // Video lookups use the same fixed frequency, zero channels and max bitrate as
    // RegisterReceivePayload.
    return rtp_receiver_->ReceivePayloadType(video_codec.plName, kVideoPayloadTypeFrequency, 0,
                                             video_codec.maxBitrate, pl_type);
}

int32_t ModuleRtpRtcpImpl::DeRegisterReceivePayload(int8_t payload_type) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "DeRegisterReceivePayload(%d)", payload_type);
    return rtp_receiver_->DeRegisterReceivePayload(payload_type);
}

uint32_t ModuleRtpRtcpImpl::RemoteTimestamp() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteTimestamp()");
    return rtp_receiver_->TimeStamp();
}

uint32_t ModuleRtpRtcpImpl::LocalTimeOfRemoteTimeStamp() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "LocalTimeOfRemoteTimeStamp()");
    return rtp_receiver_->LastReceivedTimeMs();
}

int32_t ModuleRtpRtcpImpl::EstimatedRemoteTimeStamp(uint32_t& timestamp) const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "EstimatedRemoteTimeStamp()");
    return rtp_receiver_->EstimatedRemoteTimeStamp(timestamp);
}

uint32_t ModuleRtpRtcpImpl::RemoteSSRC() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteSSRC()");
    return rtp_receiver_->SSRC();
}

int32_t ModuleRtpRtcpImpl::RemoteCSRCs(uint32_t arr_of_csrc[kRtpCsrcSize]) const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteCSRCs()");
    return rtp_receiver_->CSRCs(arr_of_csrc);
}

int32_t ModuleRtpRtcpImpl::SSRCFilter(uint32_t& allowed_ssrc) const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SSRCFilter()");
    return rtp_receiver_->SSRCFilter(allowed_ssrc);
}

int32_t ModuleRtpRtcpImpl::SetSSRCFilter(bool enable, uint32_t allowed_ssrc) {
    if (enable) {
        Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSSRCFilter(enable, 0x%x)", allowed_ssrc);
    } else {
        Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSSRCFilter(disable)");
    }
    return rtp_receiver_->SetSSRCFilter(enable, allowed_ssrc);
}

int32_t ModuleRtpRtcpImpl::SetRTXReceiveStatus(bool enable, uint32_t ssrc) {
    rtp_receiver_->SetRTXStatus(enable, ssrc);
    return 0;
}

void ModuleRtpRtcpImpl::SetRtxReceivePayloadType(int payload_type) { rtp_receiver_->SetRtxPayloadType(payload_type); }

int32_t ModuleRtpRtcpImpl::RTXReceiveStatus(bool* enable, uint32_t* ssrc, int* payload_type) const {
    rtp_receiver_->RTXStatus(enable, ssrc, payload_type);
    return 0;
}

int32_t ModuleRtpRtcpImpl::IncomingRtpPacket(const uint8_t* incoming_packet, uint16_t incoming_packet_length,
                                             const RTPHeader& parsed_rtp_header, uint64_t ms, uint32_t flag) {
    // The first incoming packet triggers an immediate RTCP report before the packet is handed to
    // the receiver.
    if (rtp_receiver_->HaveNotReceivedPackets()) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "RTCP: send report (incoming first packet)");
        rtcp_sender_.SendRTCP(kRtcpReport);
    }
    return rtp_receiver_->IncomingRTPPacket(&parsed_rtp_header, incoming_packet, incoming_packet_length, ms, flag);
}

int32_t ModuleRtpRtcpImpl::IncomingRtcpPacket(const uint8_t* rtcp_packet, uint16_t length, uint64_t ms) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, -1, "IncomingRtcpPacket(packet_length:%u)", length);
    // Null or short input is dropped with 0, not an error; 8 bytes is the four-byte RTCP header
    // plus the sender SSRC.
    if (rtcp_packet == nullptr || length < 8) {
        Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "IncomingRtcpPacket invalid length");
        return 0;
    }
    // The top two bits of the first byte hold the version, which must be 2; other versions are
    // also dropped with 0.
    if ((rtcp_packet[0] >> 6) != 2) {
        Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "IncomingRtcpPacket invalid RTP version");
        return 0;
    }
    // Only a packet the parser rejects returns -1.
    RTCPUtility::RTCPParserV2 parser(rtcp_packet, length, true);
    if (!parser.IsValid()) {
        Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "IncomingRtcpPacket invalid RTCP packet");
        return -1;
    }
    RTCPHelp::RTCPPacketInformation info;
    const int32_t result = rtcp_receiver_.IncomingRTCPPacket(info, &parser, ms);
    // Callbacks fire only after the whole packet has been parsed into info without error.
    if (result == 0) rtcp_receiver_.TriggerCallbacksFromRTCPPacket(info);
    return result;
}

// ---- Sender ----

int32_t ModuleRtpRtcpImpl::SetMaxTransferUnit(uint16_t mtu) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetMaxTransferUnit(%u)", mtu);
    // MTUs above the maximum packet length are rejected. Otherwise the payload limit is the MTU
    // minus the current overhead: 1500 with IPv4/UDP's 28 gives 1472.
    if (mtu > kMaxMtu) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Invalid in argument to SetMaxTransferUnit(%u)", mtu);
        return -1;
    }
    return rtp_sender_.SetMaxPayloadLength(static_cast<uint16_t>(mtu - packet_overhead_), packet_overhead_);
}

int32_t ModuleRtpRtcpImpl::SetTransportOverhead(bool tcp, bool ipv6, uint8_t authentication_overhead,
                                                uint8_t ex_overhead) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_,
               "SetTransportOverhead(TCP:%d, IPV6:%d authentication_overhead:%u ex_overhead:%u)", tcp, ipv6,
               authentication_overhead, ex_overhead);
    // Example: IPv6 over UDP with 10 authentication bytes gives 40 + 8 + 10 = 58.
    const uint16_t overhead =
        static_cast<uint16_t>(TransportOverhead(tcp, ipv6) + authentication_overhead + ex_overhead);
    // An unchanged overhead returns early, leaving the payload limit as it is.
    if (overhead == packet_overhead_) return 0;
    const uint16_t old_overhead = packet_overhead_;
    packet_overhead_ = overhead;
    // Keeps the total packet size constant: a 1472-byte payload at overhead 28 becomes 1452 when
    // the overhead rises to 48.
    const uint16_t length = static_cast<uint16_t>(rtp_sender_.MaxPayloadLength() + old_overhead - overhead);
    return rtp_sender_.SetMaxPayloadLength(length, overhead);
}

uint16_t ModuleRtpRtcpImpl::MaxPayloadLength() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "MaxPayloadLength()");
    return rtp_sender_.MaxPayloadLength();
}

uint16_t ModuleRtpRtcpImpl::MaxDataPayloadLength() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "MaxDataPayloadLength()");
    // Starts from the largest possible payload and takes the minimum over every child's limit and
    // then its own, so data fits whichever stream carries it.
    uint16_t length = kRtpMaxPacketLength - kRtpPacketOverHead;
    {
        CriticalSectionScoped lock(critical_section_module_ptrs_);
        for (const ModuleRtpRtcpImpl* child : child_modules_) {
            // Each child takes its own module lock in this call, while this module's lock is held.
            const uint16_t child_length = child->MaxDataPayloadLength();
            if (child_length < length) length = child_length;
        }
    }
    const uint16_t own = rtp_sender_.MaxDataPayloadLength();
    return own < length ? own : length;
}

int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const CodecInst& voice_codec) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RegisterSendPayload(pl_name:%s pl_type:%d frequency:%u)",
               voice_codec.plname, voice_codec.pltype, NonNegative(voice_codec.plfreq));
    return rtp_sender_.RegisterPayload(voice_codec.plname, static_cast<int8_t>(voice_codec.pltype),
                                       NonNegative(voice_codec.plfreq), static_cast<uint8_t>(voice_codec.channels),
                                       NonNegative(voice_codec.rate));
}

int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const VideoCodec& video_codec) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RegisterSendPayload(pl_name:%s pl_type:%d)",
               video_codec.plName, video_codec.plType);
    {
        CriticalSectionScoped lock(critical_section_module_ptrs_);
        send_video_codec_ = video_codec;
        // SendThroughChildren and SetTargetSendBitrate route by this flag and by the stored codec.
        simulcast_ = video_codec.numberOfSimulcastStreams > 1;
    }
    return rtp_sender_.RegisterPayload(video_codec.plName, static_cast<int8_t>(video_codec.plType),
                                       kVideoPayloadTypeFrequency, 0, video_codec.maxBitrate);
}

int32_t ModuleRtpRtcpImpl::DeRegisterSendPayload(int8_t payload_type) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "DeRegisterSendPayload(%d)", payload_type);
    return rtp_sender_.DeRegisterSendPayload(payload_type);
}

int32_t ModuleRtpRtcpImpl::RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
    return rtp_sender_.RegisterRtpHeaderExtension(type, id);
}

int32_t ModuleRtpRtcpImpl::DeregisterSendRtpHeaderExtension(RTPExtensionType type) {
    return rtp_sender_.DeregisterRtpHeaderExtension(type);
}

uint32_t ModuleRtpRtcpImpl::StartTimestamp() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "StartTimestamp()");
    return rtp_sender_.StartTimestamp();
}

int32_t ModuleRtpRtcpImpl::SetStartTimestamp(uint32_t timestamp) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetStartTimestamp(%d)", static_cast<int>(timestamp));
    // The RTCP and RTP senders get the same start timestamp.
    rtcp_sender_.SetStartTimestamp(timestamp);
    rtp_sender_.SetStartTimestamp(timestamp, true);
    return 0;
}

uint16_t ModuleRtpRtcpImpl::SequenceNumber() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SequenceNumber()");
    return rtp_sender_.SequenceNumber();
}

int32_t ModuleRtpRtcpImpl::SetSequenceNumber(uint16_t seq) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSequenceNumber(%d)", seq);
    rtp_sender_.SetSequenceNumber(seq);
    return 0;
}

uint32_t ModuleRtpRtcpImpl::SSRC() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SSRC()");
    return rtp_sender_.SSRC();
}

int32_t ModuleRtpRtcpImpl::SetSSRC(uint32_t ssrc) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSSRC(%d)", static_cast<int>(ssrc));
    // All three components keep one SSRC, as set up in the constructor.
    rtp_sender_.SetSSRC(ssrc);
    rtcp_receiver_.SetSSRC(ssrc);
    rtcp_sender_.SetSSRC(ssrc);
    return 0;
}

int32_t ModuleRtpRtcpImpl::CSRCs(uint32_t arr_of_csrc[kRtpCsrcSize]) const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "CSRCs()");
    return rtp_sender_.CSRCs(arr_of_csrc);
}

int32_t ModuleRtpRtcpImpl::SetCSRCs(const uint32_t arr_of_csrc[kRtpCsrcSize], uint8_t arr_length) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetCSRCs(arr_length:%d)", arr_length);
    // Logs at most kRtpCsrcSize entries, and none for a null array.
    for (uint8_t i = 0; i < arr_length && arr_of_csrc != nullptr && i < kRtpCsrcSize; ++i) {
        Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "\tidx:%d CSRC:%u", i, arr_of_csrc[i]);
    }
    {
        CriticalSectionScoped lock(critical_section_module_ptrs_);
        // With children, the list goes only to them and the parent's own senders keep their CSRCs.
        if (!child_modules_.empty()) {
            for (ModuleRtpRtcpImpl* child : child_modules_) child->SetCSRCs(arr_of_csrc, arr_length);
            return 0;
        }
    }
    rtcp_sender_.SetCSRCs(arr_of_csrc, arr_length);
    rtp_sender_.SetCSRCs(arr_of_csrc, arr_length);
    return 0;
}

int32_t ModuleRtpRtcpImpl::SetCSRCStatus(bool include) {
    rtcp_sender_.SetCSRCStatus(include);
    rtp_sender_.SetCSRCStatus(include);
    return 0;
}

int32_t ModuleRtpRtcpImpl::SetRTXSendStatus(RtxMode mode, bool set_ssrc, uint32_t ssrc) {
    rtp_sender_.SetRTXStatus(mode, set_ssrc, ssrc);
    return 0;
}

void ModuleRtpRtcpImpl::SetRtxSendPayloadType(int payload_type) { rtp_sender_.SetRtxPayloadType(payload_type); }

int32_t ModuleRtpRtcpImpl::RTXSendStatus(RtxMode* mode, uint32_t* ssrc, int* payload_type) const {
    rtp_sender_.RTXStatus(mode, ssrc, payload_type);
    return 0;
}

int32_t ModuleRtpRtcpImpl::SetSendingStatus(bool sending) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, sending ? "SetSendingStatus(sending)" : "SetSendingStatus(stopped)");
    // The receiver is updated even when the sender is already in the requested state.
    if (rtcp_receiver_.Sending() != sending) rtcp_receiver_.SetSendingStatus(sending);
    // When the sender is already in that state, the collision flag and SSRC stay as they are.
    if (rtcp_sender_.Sending() == sending) return 0;
    // A failure here is only logged; the RTP sender still changes state.
    if (rtcp_sender_.SetSendingStatus(sending) != 0) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Failed to send RTCP BYE");
    }
    // Clearing the flag lets SetRemoteSSRC react again to an SSRC collision in the new period.
    collision_detected_ = false;
    rtp_sender_.SetSendingStatus(sending);
    // When sending starts, the RTCP sender is synced to the RTP sender's start timestamp.
    if (sending) rtcp_sender_.SetStartTimestamp(rtp_sender_.StartTimestamp());
    // Stopping may have drawn a new SSRC.
    const uint32_t ssrc = rtp_sender_.SSRC();
    rtcp_receiver_.SetSSRC(ssrc);
    rtcp_sender_.SetSSRC(ssrc);
    return 0;
}

bool ModuleRtpRtcpImpl::Sending() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "Sending()");
    return rtcp_sender_.Sending();
}

int32_t ModuleRtpRtcpImpl::SetSendingMediaStatus(bool sending) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_,
               sending ? "SetSendingMediaStatus(sending)" : "SetSendingMediaStatus(stopped)");
    rtp_sender_.SetSendingMediaStatus(sending);
    return 0;
}

bool ModuleRtpRtcpImpl::SendingMedia() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "Sending()");
    CriticalSectionScoped lock(critical_section_module_ptrs_);
    // A parent counts as sending media while any child is sending.
    if (child_modules_.empty()) return rtp_sender_.SendingMedia();
    return FirstSendingChild(0) != nullptr;
}

void ModuleRtpRtcpImpl::SenderBitrates(bool last_sample, uint32_t* total_rate, uint32_t* video_rate,
                                       uint32_t* fec_rate, uint32_t* nack_rate) const {
    // Each output is written only when its pointer is non-null; last_sample selects the
    // last-sample variant of each rate.
    if (total_rate) *total_rate = last_sample ? rtp_sender_.BitrateLastSample() : rtp_sender_.BitrateLast();
    if (video_rate) {
        *video_rate = last_sample ? rtp_sender_.VideoBitrateSentLastSample() : rtp_sender_.VideoBitrateSent();
    }
    if (fec_rate) *fec_rate = last_sample ? rtp_sender_.FecOverheadRateLastSample() : rtp_sender_.FecOverheadRate();
    if (nack_rate) {
        *nack_rate = last_sample ? rtp_sender_.NackOverheadRateLastSample() : rtp_sender_.NackOverheadRate();
    }
}

// The caller holds the feedback lock. Outputs start at 0 and take the largest rate any child
// reports per field, not the sum: child totals of 300 and 500 give 500.
void ModuleRtpRtcpImpl::ChildBitrates(bool last_sample, uint32_t* total_rate, uint32_t* video_rate,
                                      uint32_t* fec_rate, uint32_t* nack_rate) const {
    uint32_t* const outputs[] = {total_rate, video_rate, fec_rate, nack_rate};
    for (uint32_t* output : outputs) {
        if (output) *output = 0;
    }
    for (const ModuleRtpRtcpImpl* child : child_modules_) {
        uint32_t rates[4] = {0, 0, 0, 0};
        child->SenderBitrates(last_sample, &rates[0], &rates[1], &rates[2], &rates[3]);
        for (int i = 0; i < 4; ++i) {
            if (outputs[i] && rates[i] > *outputs[i]) *outputs[i] = rates[i];
        }
    }
}

void ModuleRtpRtcpImpl::BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                                    uint32_t* nack_rate) const {
    // Takes the feedback lock, which both RegisterChildModule and DeRegisterChildModule also take,
    // so the child list cannot change during the query.
    CriticalSectionScoped lock(critical_section_module_ptrs_feedback_);
    if (child_modules_.empty()) {
        SenderBitrates(false, total_rate, video_rate, fec_rate, nack_rate);
    } else {
        ChildBitrates(false, total_rate, video_rate, fec_rate, nack_rate);
    }
}

void ModuleRtpRtcpImpl::BitrateSentLastSample(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                                              uint32_t* nack_rate) const {
    CriticalSectionScoped lock(critical_section_module_ptrs_feedback_);
    if (child_modules_.empty()) {
        SenderBitrates(true, total_rate, video_rate, fec_rate, nack_rate);
    } else {
        ChildBitrates(true, total_rate, video_rate, fec_rate, nack_rate);
    }
}

void ModuleRtpRtcpImpl::BitrateReceivedLastSample(uint32_t* total_rate, uint32_t* rtx_rate) const {
    // Each output is written only when its pointer is non-null.
    if (total_rate) *total_rate = rtp_receiver_->ReceivedBitrate(RTPReceiver::kBitrateLastSample);
    if (rtx_rate) *rtx_rate = rtp_receiver_->RtxOverheadRateLastSample();
}

int32_t ModuleRtpRtcpImpl::SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t time_stamp,
                                            int64_t capture_time_ms, const uint8_t* payload_data,
                                            uint32_t payload_size, const uint16_t* payload_csum,
                                            const RTPFragmentationHeader* fragmentation,
                                            const RTPVideoHeader* rtp_video_hdr) {
    if (Trace::TraceCheckFilter(kTraceStream, id_)) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "RTP: API send ft=%d pt=%d ts=%u size=%u", frame_type,
                   payload_type, time_stamp, payload_size);
    }
    // The RTCP sender records the latest RTP timestamp and capture time whether the frame goes out
    // here or through children.
    rtcp_sender_.SetLastRtpTime(time_stamp, capture_time_ms);
    if (HaveChildModules()) {
        return SendThroughChildren(frame_type, payload_type, time_stamp, capture_time_ms, payload_data, payload_size,
                                   payload_csum, fragmentation, rtp_video_hdr);
    }
    // Only the codec-specific part of the video header is passed on, or null when there is no
    // header.
    const RTPVideoTypeHeader* type_header = rtp_video_hdr ? &rtp_video_hdr->codecHeader : nullptr;
    const int32_t result = rtp_sender_.SendOutgoingData(frame_type, payload_type, time_stamp, capture_time_ms,
                                                        payload_data, payload_size, payload_csum, fragmentation,
                                                        nullptr, type_header);
    // After a key frame is sent successfully, a report goes out if TimeToSendRTCPReport(true)
    // allows it, and 0 is returned whatever the report's result.
    if (result == 0 && frame_type == kVideoFrameKey && rtcp_sender_.TimeToSendRTCPReport(true)) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "RTCP: send report (before send keyframe)");
        rtcp_sender_.SendRTCP(kRtcpReport);
        return 0;
    }
    return result;
}

int32_t ModuleRtpRtcpImpl::SendThroughChildren(FrameType frame_type, int8_t payload_type, uint32_t time_stamp,
                                               int64_t capture_time_ms, const uint8_t* payload_data,
                                               uint32_t payload_size, const uint16_t* payload_csum,
                                               const RTPFragmentationHeader* fragmentation,
                                               const RTPVideoHeader* rtp_video_hdr) {
    // Holds the module lock while a child sends, so children cannot be added or removed mid-send.
    CriticalSectionScoped lock(critical_section_module_ptrs_);
    // The simulcast index counts only children sending media: with A sending, B stopped and C
    // sending, index 1 is C. A missing video header or no match gives -1.
    if (simulcast_) {
        if (rtp_video_hdr == nullptr) return -1;
        int index = 0;
        for (ModuleRtpRtcpImpl* child : child_modules_) {
            if (!child->rtp_sender_.SendingMedia()) continue;
            if (index == rtp_video_hdr->simulcastIdx) {
                Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendOutgoingData(SimulcastIdx:%u size:%u, ssrc:0x%x)",
                           index, payload_size, child->rtp_sender_.SSRC());
                return child->SendOutgoingData(frame_type, payload_type, time_stamp, capture_time_ms, payload_data,
                                               payload_size, payload_csum, fragmentation, rtp_video_hdr);
            }
            ++index;
        }
        return -1;
    }
    // Without simulcast, every sending child gets the frame; the last child's result is returned,
    // or -1 when none is sending.
    int32_t result = -1;
    for (ModuleRtpRtcpImpl* child : child_modules_) {
        if (!child->rtp_sender_.SendingMedia()) continue;
        result = child->SendOutgoingData(frame_type, payload_type, time_stamp, capture_time_ms, payload_data,
                                         payload_size, payload_csum, fragmentation, rtp_video_hdr);
    }
    return result;
}

bool ModuleRtpRtcpImpl::TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "TimeToSendPacket(ssrc:0x%x sequence_number:%u capture_time_ms:%lld)",
               ssrc, sequence_number, static_cast<long long>(capture_time_ms));
    CriticalSectionScoped lock(critical_section_module_ptrs_);
    if (child_modules_.empty()) {
        // Without children, the packet goes to this sender only when it sends media and owns the
        // SSRC; otherwise the call returns true.
        if (rtp_sender_.SendingMedia() && ssrc == rtp_sender_.SSRC()) {
            return rtp_sender_.TimeToSendPacket(sequence_number, capture_time_ms);
        }
        return true;
    }
    // With children, the first sending child whose SSRC matches handles the packet.
    ModuleRtpRtcpImpl* child = FirstSendingChild(ssrc);
    if (child != nullptr) return child->rtp_sender_.TimeToSendPacket(sequence_number, capture_time_ms);
    // No sender wants the packet.
    return true;
}

int ModuleRtpRtcpImpl::TimeToSendPadding(int bytes) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "TimeToSendPadding(bytes: %d)", bytes);
    CriticalSectionScoped lock(critical_section_module_ptrs_);
    // Padding goes to the module's own sender, or to the first sending child whatever its SSRC; 0
    // when nothing is sending.
    if (child_modules_.empty()) return rtp_sender_.SendingMedia() ? rtp_sender_.TimeToSendPadding(bytes) : 0;
    ModuleRtpRtcpImpl* child = FirstSendingChild(0);
    return child != nullptr ? child->rtp_sender_.TimeToSendPadding(bytes) : 0;
}

// ---- RTCP ----

RTCPMethod ModuleRtpRtcpImpl::RTCP() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RTCP()");
    // RTCP counts as off when the sender is off; otherwise the receiver's method is reported.
    return rtcp_sender_.Status() != kRtcpOff ? rtcp_receiver_.Status() : kRtcpOff;
}

int32_t ModuleRtpRtcpImpl::SetRTCPStatus(RTCPMethod method) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetRTCPStatus(%d)", method);
    // The receiver keeps its old method when the sender rejects the new one.
    if (rtcp_sender_.SetRTCPStatus(method) != 0) return -1;
    return rtcp_receiver_.SetRTCPStatus(method);
}

int32_t ModuleRtpRtcpImpl::SetCNAME(const char c_name[256]) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetCNAME(%s)", c_name ? c_name : "");
    return rtcp_sender_.SetCNAME(c_name);
}

int32_t ModuleRtpRtcpImpl::CNAME(char c_name[256]) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "CNAME()");
    return rtcp_sender_.CNAME(c_name);
}

int32_t ModuleRtpRtcpImpl::RemoteCNAME(uint32_t remote_ssrc, char c_name[256]) const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteCNAME(SSRC:%u)", remote_ssrc);
    return rtcp_receiver_.CNAME(remote_ssrc, c_name);
}

int32_t ModuleRtpRtcpImpl::RemoteNTP(uint32_t* received_ntpsecs, uint32_t* received_ntpfrac,
                                     uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                                     uint32_t* rtcp_timestamp) const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteNTP()");
    return rtcp_receiver_.NTP(received_ntpsecs, received_ntpfrac, rtcp_arrival_time_secs, rtcp_arrival_time_frac,
                              rtcp_timestamp);
}

int32_t ModuleRtpRtcpImpl::AddMixedCNAME(uint32_t ssrc, const char c_name[256]) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "AddMixedCNAME(SSRC:%u)", ssrc);
    return rtcp_sender_.AddMixedCNAME(ssrc, c_name);
}

int32_t ModuleRtpRtcpImpl::RemoveMixedCNAME(uint32_t ssrc) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoveMixedCNAME(SSRC:%u)", ssrc);
    return rtcp_sender_.RemoveMixedCNAME(ssrc);
}

int32_t ModuleRtpRtcpImpl::RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
                               uint16_t* max_rtt) const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RTT()");
    return rtcp_receiver_.RTT(remote_ssrc, rtt, avg_rtt, min_rtt, max_rtt);
}

int32_t ModuleRtpRtcpImpl::ResetRTT(uint32_t remote_ssrc) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ResetRTT(SSRC:%u)", remote_ssrc);
    return rtcp_receiver_.ResetRTT(remote_ssrc);
}

void ModuleRtpRtcpImpl::SetRtt(uint32_t rtt) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetRtt(rtt: %u)", rtt);
    // Clamps to 16 bits: 70000 becomes 65535.
    rtcp_receiver_.SetRTT(static_cast<uint16_t>(rtt > UINT16_MAX ? UINT16_MAX : rtt));
}

int32_t ModuleRtpRtcpImpl::SendRTCP(uint32_t rtcp_packet_type) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendRTCP(0x%x)", rtcp_packet_type);
    return rtcp_sender_.SendRTCP(rtcp_packet_type);
}

int32_t ModuleRtpRtcpImpl::SendRTCPByRtpQuor(const uint8_t* data, int len) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendRTCPByRtpQuor(0x%x)", static_cast<unsigned>(len));
    return rtp_sender_.SendRTCPByRtpQuor(data, len);
}

int32_t ModuleRtpRtcpImpl::SendRTCPReferencePictureSelection(uint64_t picture_id) {
    // The picture id travels in the last data argument of SendRTCP, with no NACK list.
    return rtcp_sender_.SendRTCP(kRtcpRpsi, 0, nullptr, false, picture_id);
}

int32_t ModuleRtpRtcpImpl::SendRTCPSliceLossIndication(uint8_t picture_id) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendRTCPSliceLossIndication (picture_id:%d)", picture_id);
    return rtcp_sender_.SendRTCP(kRtcpSli, 0, nullptr, false, picture_id);
}

int32_t ModuleRtpRtcpImpl::ResetStatisticsRTP() {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ResetStatisticsRTP()");
    return rtp_receiver_->ResetStatistics();
}

int32_t ModuleRtpRtcpImpl::StatisticsRTP(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max,
                                         uint32_t* jitter, uint32_t* max_jitter) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "StatisticsRTP()");
    uint32_t jitter_transmission_time_offset = 0;
    // The last argument resets statistics only when RTCP is off; ReportBlockStatistics passes its
    // own reset flag in that position.
    const int32_t result = rtp_receiver_->Statistics(fraction_lost, cum_lost, ext_max, jitter, max_jitter,
                                                     &jitter_transmission_time_offset, RTCP() == kRtcpOff);
    if (result == -1) Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "StatisticsRTP() no statistics available");
    return result;
}

int32_t ModuleRtpRtcpImpl::ResetReceiveDataCountersRTP() {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ResetReceiveDataCountersRTP()");
    return rtp_receiver_->ResetDataCounters();
}

int32_t ModuleRtpRtcpImpl::ResetSendDataCountersRTP() {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ResetSendDataCountersRTP()");
    rtp_sender_.ResetDataCounters();
    return 0;
}

int32_t ModuleRtpRtcpImpl::DataCountersRTP(uint32_t* bytes_sent, uint32_t* packets_sent, uint32_t* bytes_received,
                                           uint32_t* packets_received) const {
    Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "DataCountersRTP()");
    // Sent counters are written only for non-null pointers; the return value comes from the
    // receiver.
    if (bytes_sent) *bytes_sent = rtp_sender_.Bytes();
    if (packets_sent) *packets_sent = rtp_sender_.Packets();
    return rtp_receiver_->DataCounters(bytes_received, packets_received);
}

int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(RTCPSenderInfo* sender_info) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteRTCPStat()");
    return rtcp_receiver_.SenderInfoReceived(sender_info);
}

int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteRTCPStat()");
    return rtcp_receiver_.StatisticsReceived(receive_blocks);
}

int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(std::map<uint32_t, RTCPReceiverInfo>* receivers) const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteRTCPStat()");
    return rtcp_receiver_.RemoteReceived(receivers);
}

int32_t ModuleRtpRtcpImpl::AddRTCPReportBlock(uint32_t ssrc, const RTCPReportBlock* report_block) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "AddRTCPReportBlock()");
    return rtcp_sender_.AddReportBlock(ssrc, report_block);
}

int32_t ModuleRtpRtcpImpl::RemoveRTCPReportBlock(uint32_t ssrc) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoveRTCPReportBlock()");
    return rtcp_sender_.RemoveReportBlock(ssrc);
}

int32_t ModuleRtpRtcpImpl::SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                                          uint16_t length) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetRTCPApplicationSpecificData(sub_type:%d name:0x%x)",
               sub_type, name);
    return rtcp_sender_.SetApplicationSpecificData(sub_type, name, data, length);
}

int32_t ModuleRtpRtcpImpl::SetRTCPVoIPMetrics(const RTCPVoIPMetric* voip_metric) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetRTCPVoIPMetrics()");
    return rtcp_sender_.SetRTCPVoIPMetrics(voip_metric);
}

bool ModuleRtpRtcpImpl::REMB() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "REMB()");
    return rtcp_sender_.REMB();
}

int32_t ModuleRtpRtcpImpl::SetREMBStatus(bool enable) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, enable ? "SetREMBStatus(enable)" : "SetREMBStatus(disable)");
    return rtcp_sender_.SetREMBStatus(enable);
}

int32_t ModuleRtpRtcpImpl::SetREMBData(uint32_t bitrate, uint8_t number_of_ssrc, const uint32_t* ssrc) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetREMBData(bitrate:%d,?,?)", static_cast<int>(bitrate));
    return rtcp_sender_.SetREMBData(bitrate, number_of_ssrc, ssrc);
}

bool ModuleRtpRtcpImpl::IJ() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "IJ()");
    return rtcp_sender_.IJ();
}

int32_t ModuleRtpRtcpImpl::SetIJStatus(bool enable) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetIJStatus(%s)", enable ? "true" : "false");
    return rtcp_sender_.SetIJStatus(enable);
}

bool ModuleRtpRtcpImpl::TMMBR() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "TMMBR()");
    return rtcp_sender_.TMMBR();
}

int32_t ModuleRtpRtcpImpl::SetTMMBRStatus(bool enable) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, enable ? "SetTMMBRStatus(enable)" : "SetTMMBRStatus(disable)");
    return rtcp_sender_.SetTMMBRStatus(enable);
}

// ---- Retransmission ----

NACKMethod ModuleRtpRtcpImpl::NACK() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "NACK()");
    CriticalSectionScoped lock(critical_section_module_ptrs_);
    // The first child with NACK enabled decides; the module's own method applies only when no
    // child has one.
    for (const ModuleRtpRtcpImpl* child : child_modules_) {
        if (child->nack_method_ != kNackOff) return child->nack_method_;
    }
    return nack_method_;
}

int32_t ModuleRtpRtcpImpl::SetNACKStatus(NACKMethod method, int max_reordering_threshold) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetNACKStatus(%u)", method);
    // Stored for SendNACK's method check and also passed to the receiver.
    nack_method_ = method;
    rtp_receiver_->SetNACKStatus(method, max_reordering_threshold);
    return 0;
}

int ModuleRtpRtcpImpl::SelectiveRetransmissions() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SelectiveRetransmissions()");
    return rtp_sender_.SelectiveRetransmissions();
}

int ModuleRtpRtcpImpl::SetSelectiveRetransmissions(uint8_t settings) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSelectiveRetransmissions(%u)", settings);
    return rtp_sender_.SetSelectiveRetransmissions(settings);
}

// Average RTT toward the current remote SSRC, or 0 when the receiver fills in none.
uint16_t ModuleRtpRtcpImpl::AverageRttOfRemote() const {
    uint16_t avg_rtt = 0;
    rtcp_receiver_.RTT(rtp_receiver_->SSRC(), nullptr, &avg_rtt, nullptr, nullptr);
    return avg_rtt;
}

int32_t ModuleRtpRtcpImpl::SendNACK(const uint16_t* nack_list, uint16_t size, RTCPMethod rtcp_method) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendNACK(size:%u)", size);
    const uint16_t avg_rtt = AverageRttOfRemote();
    // Time and last sequence number are recorded before the method check, so they update even when
    // -1 is returned.
    nack_last_time_sent_full_ = static_cast<uint32_t>(clock_->TimeInMilliseconds());
    // Example: a 300-entry list sends 253 entries and records nack_list[252] as the last one; a
    // null list sends none.
    const uint16_t count = nack_list == nullptr ? 0 : (size < kMaxNackListSize ? size : kMaxNackListSize);
    if (count > 0) nack_last_seq_number_sent_ = nack_list[count - 1];

    if (count > 0 && Trace::TraceCheckFilter(kTraceDebug, id_)) {
        Trace::AddNumbers(kTraceDebug, kTraceRtpRtcp, id_,
                          "SendNACK: count " + std::to_string(count) + ", avg_rtt " + std::to_string(avg_rtt) + ", list ",
                          nack_list, count);
    }
    // Only RTCP NACK sends anything; every other method returns -1.
    if (nack_method_ != kNackRtcp) return -1;
    return rtcp_sender_.SendRTCP(kRtcpNack, count, nack_list, false, 0, rtcp_method);
}

uint16_t ModuleRtpRtcpImpl::LastNackSequenceNumberSent() const { return nack_last_seq_number_sent_; }

int32_t ModuleRtpRtcpImpl::SetStorePacketsStatus(bool enable, uint16_t number_to_store, uint16_t max_store_number) {
    if (enable) {
        Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetStorePacketsStatus(enable, number_to_store:%d)",
                   number_to_store);
    } else {
        Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetStorePacketsStatus(disable)");
    }
    rtp_sender_.SetStorePacketsStatus(enable, number_to_store, max_store_number);
    return 0;
}

void ModuleRtpRtcpImpl::OnReceivedNACK(const std::map<uint16_t, uint8_t>& nack_sequence_numbers) {
    // Retransmission needs stored packets, so without them, or with an empty map, the request is
    // ignored.
    if (!rtp_sender_.StorePackets() || nack_sequence_numbers.empty()) return;
    rtp_sender_.OnReceivedNACK(nack_sequence_numbers, AverageRttOfRemote());
}

// ---- Audio ----

int32_t ModuleRtpRtcpImpl::SetAudioPacketSize(uint16_t packet_size_samples) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetAudioPacketSize(%u)", packet_size_samples);
    return rtp_sender_.SetAudioPacketSize(packet_size_samples);
}

int32_t ModuleRtpRtcpImpl::SetTelephoneEventForwardToDecoder(bool forward_to_decoder) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetTelephoneEventForwardToDecoder(forward_to_decoder:%d)",
               forward_to_decoder);
    // Only a voice module has telephone events.
    if (rtp_telephone_event_handler_ == nullptr) abort();
    return rtp_telephone_event_handler_->SetTelephoneEventForwardToDecoder(forward_to_decoder);
}

bool ModuleRtpRtcpImpl::TelephoneEventForwardToDecoder() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "TelephoneEventForwardToDecoder()");
    if (rtp_telephone_event_handler_ == nullptr) abort();
    return rtp_telephone_event_handler_->TelephoneEventForwardToDecoder();
}

bool ModuleRtpRtcpImpl::SendTelephoneEventActive(int8_t& telephone_event) const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendTelephoneEventActive()");
    // Fills telephone_event through the sender and returns whether an event is in progress.
    return rtp_sender_.SendTelephoneEventActive(&telephone_event);
}

int32_t ModuleRtpRtcpImpl::SendTelephoneEventOutband(uint8_t key, uint16_t time_ms, uint8_t level) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendTelephoneEventOutband(key:%u, time_ms:%u, level:%u)", key,
               time_ms, level);
    return rtp_sender_.SendTelephoneEvent(key, time_ms, level);
}

int32_t ModuleRtpRtcpImpl::SetSendREDPayloadType(int8_t payload_type) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSendREDPayloadType(%d)", payload_type);
    return rtp_sender_.SetRED(payload_type);
}

int32_t ModuleRtpRtcpImpl::SendREDPayloadType(int8_t& payload_type) const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendREDPayloadType()");
    return rtp_sender_.RED(&payload_type);
}

int32_t ModuleRtpRtcpImpl::SetRTPAudioLevelIndicationStatus(bool enable, uint8_t id) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetRTPAudioLevelIndicationStatus(enable=%d, ID=%u)", enable,
               id);
    return rtp_sender_.SetAudioLevelIndicationStatus(enable, id);
}

int32_t ModuleRtpRtcpImpl::GetRTPAudioLevelIndicationStatus(bool& enable, uint8_t& id) const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "GetRTPAudioLevelIndicationStatus()");
    return rtp_sender_.AudioLevelIndicationStatus(&enable, &id);
}

int32_t ModuleRtpRtcpImpl::SetAudioLevel(uint8_t level_d_bov) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetAudioLevel(level_d_bov:%u)", level_d_bov);
    return rtp_sender_.SetAudioLevel(level_d_bov);
}

int32_t ModuleRtpRtcpImpl::SetCsumStatus(bool enable) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetCsumStatus(%d)", enable);
    rtp_sender_.SetCsumStatus(enable);
    // The checksum setting applies to sending and receiving alike.
    rtp_receiver_->SetCsumStatus(enable);
    return 0;
}

// ---- Video ----

int32_t ModuleRtpRtcpImpl::SetCameraDelay(int32_t delay_ms) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetCameraDelay(%d)", delay_ms);
    {
        CriticalSectionScoped lock(critical_section_module_ptrs_);
        // With children, the delay goes only to them, as in SetCSRCs.
        if (!child_modules_.empty()) {
            for (ModuleRtpRtcpImpl* child : child_modules_) child->SetCameraDelay(delay_ms);
            return 0;
        }
    }
    return rtcp_sender_.SetCameraDelay(delay_ms);
}

void ModuleRtpRtcpImpl::SetTargetSendBitrate(uint32_t bitrate) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetTargetSendBitrate: %ubit", bitrate);
    CriticalSectionScoped lock(critical_section_module_ptrs_);
    // Without children, the module's own sender gets the whole bitrate.
    if (child_modules_.empty()) {
        rtp_sender_.SetTargetSendBitrate(bitrate);
        return;
    }
    // Without simulcast, every child gets the same full bitrate.
    if (!simulcast_) {
        for (ModuleRtpRtcpImpl* child : child_modules_) child->SetTargetSendBitrate(bitrate);
        return;
    }
    // Each stream up to its own maximum, in order; what is left goes on.
    uint32_t remaining = bitrate;
    // Example: 1000000 with stream maxima 300 and 1000 (times 1000) gives 300000, then 700000.
    // Stopped children are skipped without using a stream slot, and the loop stops after
    // numberOfSimulcastStreams or kMaxSimulcastStreams slots, leaving any remainder unassigned.
    int stream = 0;
    for (ModuleRtpRtcpImpl* child : child_modules_) {
        if (stream >= send_video_codec_.numberOfSimulcastStreams || stream >= kMaxSimulcastStreams) break;
        if (!child->rtp_sender_.SendingMedia()) continue;
        const uint32_t max_bitrate = send_video_codec_.simulcastStream[stream].maxBitrate * 1000;
        const uint32_t share = remaining < max_bitrate ? remaining : max_bitrate;
        child->SetTargetSendBitrate(share);
        remaining -= share;
        ++stream;
    }
}

int32_t ModuleRtpRtcpImpl::SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec) {
    if (enable) {
        Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetGenericFECStatus(enable, %u)", payload_type_red);
    } else {
        Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetGenericFECStatus(disable)");
    }
    return rtp_sender_.SetGenericFECStatus(enable, payload_type_red, payload_type_fec);
}

int32_t ModuleRtpRtcpImpl::GenericFECStatus(bool& enable, uint8_t& payload_type_red, uint8_t& payload_type_fec) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "GenericFECStatus()");
    // Payload types come from this module's sender only; enable becomes true when this module or
    // any child has FEC on.
    const int32_t result = rtp_sender_.GenericFECStatus(&enable, &payload_type_red, &payload_type_fec);
    CriticalSectionScoped lock(critical_section_module_ptrs_);
    for (ModuleRtpRtcpImpl* child : child_modules_) {
        bool child_enable = false;
        uint8_t red = 0;
        uint8_t fec = 0;
        child->rtp_sender_.GenericFECStatus(&child_enable, &red, &fec);
        if (child_enable) enable = true;
    }
    return result;
}

int32_t ModuleRtpRtcpImpl::SetFecParameters(const FecProtectionParams* delta_params,
                                            const FecProtectionParams* key_params) {
    {
        CriticalSectionScoped lock(critical_section_module_ptrs_);
        // With children, the parameters go only to them, as in SetCSRCs.
        if (!child_modules_.empty()) {
            for (ModuleRtpRtcpImpl* child : child_modules_) child->SetFecParameters(delta_params, key_params);
            return 0;
        }
    }
    return rtp_sender_.SetFecParameters(delta_params, key_params);
}

int32_t ModuleRtpRtcpImpl::SetKeyFrameRequestMethod(KeyFrameRequestMethod method) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetKeyFrameRequestMethod(method:%u)", method);
    key_frame_req_method_ = method;
    return 0;
}

int32_t ModuleRtpRtcpImpl::RequestKeyFrame() {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RequestKeyFrame");
    // Each method maps to one request type; an unknown method returns -1 without sending anything.
    switch (key_frame_req_method_) {
    case kKeyFrameReqFirRtp: return rtp_sender_.SendRTPIntraRequest();
    case kKeyFrameReqPliRtcp: return rtcp_sender_.SendRTCP(kRtcpPli);
    case kKeyFrameReqFirRtcp: return rtcp_sender_.SendRTCP(kRtcpFir);
    default: return -1;
    }
}

// The result of RequestKeyFrame is discarded.
void ModuleRtpRtcpImpl::OnRequestIntraFrame() { RequestKeyFrame(); }

void ModuleRtpRtcpImpl::SetRtxReceiverAddrQuor(uint32_t ip_addr, uint16_t rtp_port) {
    rtcp_sender_.SetRtxReceiverAddrQuor(ip_addr, rtp_port);
}

void ModuleRtpRtcpImpl::SetBitrateCalc(SendSideBitrateCalc* br_calc) { rtp_sender_.SetBitrateCalc(br_calc); }

// ---- State ----

int8_t ModuleRtpRtcpImpl::SendPayloadType() const { return rtp_sender_.SendPayloadType(); }

uint32_t ModuleRtpRtcpImpl::PacketCountSent() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "PacketCountSent()");
    return rtp_sender_.Packets();
}

int ModuleRtpRtcpImpl::CurrentSendFrequencyHz() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "CurrentSendFrequencyHz()");
    return rtp_sender_.SendPayloadFrequency();
}

uint32_t ModuleRtpRtcpImpl::ByteCountSent() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ByteCountSent()");
    return rtp_sender_.Bytes();
}

int32_t ModuleRtpRtcpImpl::ReportBlockStatistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max,
                                                 uint32_t* jitter, uint32_t* jitter_transmission_time_offset,
                                                 bool reset) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ReportBlockStatistics()");
    // Same receiver statistics as StatisticsRTP, without max jitter and with the caller's reset
    // flag.
    return rtp_receiver_->Statistics(fraction_lost, cum_lost, ext_max, jitter, nullptr,
                                     jitter_transmission_time_offset, reset);
}

RtpVideoCodecTypes ModuleRtpRtcpImpl::ReceivedVideoCodec() const { return rtp_receiver_->VideoCodecType(); }

RtpVideoCodecTypes ModuleRtpRtcpImpl::SendVideoCodec() const { return rtp_sender_.VideoCodecType(); }

int32_t ModuleRtpRtcpImpl::LastReceivedNTP(uint32_t& rtcp_arrival_time_secs, uint32_t& rtcp_arrival_time_frac,
                                           uint32_t& remote_sr) {
    uint32_t ntp_secs = 0;
    uint32_t ntp_frac = 0;
    rtcp_arrival_time_secs = 0;
    rtcp_arrival_time_frac = 0;
    // A receiver failure or an all-zero arrival time gives -1, and remote_sr is left untouched in
    // both cases.
    if (rtcp_receiver_.NTP(&ntp_secs, &ntp_frac, &rtcp_arrival_time_secs, &rtcp_arrival_time_frac, nullptr) != 0) {
        return -1;
    }
    // No SR has arrived.
    if (rtcp_arrival_time_secs == 0 && rtcp_arrival_time_frac == 0) return -1;
    // Takes the middle 32 bits of the NTP time: seconds 0x12345678 and fraction 0x9ABCDEF0 give
    // 0x56789ABC.
    remote_sr = ((ntp_secs & 0x0000FFFF) << 16) | ((ntp_frac & 0xFFFF0000) >> 16);
    return 0;
}

int32_t ModuleRtpRtcpImpl::BoundingSet(bool& tmmbr_owner, TMMBRSet* bounding_set) {
    return rtcp_receiver_.BoundingSet(tmmbr_owner, bounding_set);
}

void ModuleRtpRtcpImpl::SetRemoteSSRC(uint32_t ssrc) {
    rtcp_sender_.SetRemoteSSRC(ssrc);
    rtcp_receiver_.SetRemoteSSRC(ssrc);
    // Both RTCP halves learn the remote SSRC first. A collision is handled only when it equals our
    // sender SSRC and none has been handled since the sending status last changed.
    if (ssrc != rtp_sender_.SSRC() || collision_detected_) return;
    // The remote uses our SSRC: take another one, once per sending period.
    collision_detected_ = true;
    const uint32_t new_ssrc = rtp_sender_.GenerateNewSSRC();
    // A zero from GenerateNewSSRC leaves the RTCP SSRC as it was.
    if (new_ssrc == 0) return;
    // BYE is sent before the RTCP SSRC changes, so it goes out under the old SSRC.
    if (rtcp_sender_.Status() != kRtcpOff) rtcp_sender_.SendRTCP(kRtcpBye);
    rtcp_sender_.SetSSRC(new_ssrc);
    rtcp_receiver_.SetSSRC(new_ssrc);
}

uint32_t ModuleRtpRtcpImpl::SendTimeOfSendReport(uint32_t send_report) {
    return rtcp_sender_.SendTimeOfSendReport(send_report);
}

void ModuleRtpRtcpImpl::OnRequestSendReport() {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "OnRequestSendReport()");
    rtcp_sender_.SendRTCP(kRtcpSr);
}

int32_t ModuleRtpRtcpImpl::SetTMMBN(const TMMBRSet* bounding_set) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetTMMBN()");
    // The video max bitrate is divided by 1000 before it reaches the TMMBN: 2000000 becomes 2000.
    return rtcp_sender_.SetTMMBN(bounding_set, rtp_sender_.MaxConfiguredBitrateVideo() / 1000);
}

uint32_t ModuleRtpRtcpImpl::BitrateReceivedNow() const {
    return rtp_receiver_->ReceivedBitrate(RTPReceiver::kBitrateNow);
}

uint16_t ModuleRtpRtcpImpl::RemoteSequenceNumber() const {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RemoteSequenceNumber()");
    return rtp_receiver_->SequenceNumber();
}

uint32_t ModuleRtpRtcpImpl::LastSendReport(uint32_t& last_rtcptime) { return rtcp_sender_.LastSendReport(last_rtcptime); }

}  // namespace webrtc
