// Voice channel: construction, destruction and settings.
#include "webrtc/vorl_engine/vorl_voc.h"

#include <string.h>

#include "webrtc/modules/audio_coding/main/source/nack.h"
#include "webrtc/modules/audio_coding/neteq4/buffer_level_filter.h"
#include "webrtc/modules/audio_coding/neteq4/decision_logic.h"
#include "webrtc/modules/audio_coding/neteq4/decoder_database.h"
#include "webrtc/modules/audio_coding/neteq4/delay_manager.h"
#include "webrtc/modules/audio_coding/neteq4/delay_peak_detector.h"
#include "webrtc/modules/audio_coding/neteq4/expand.h"
#include "webrtc/modules/audio_coding/neteq4/packet_buffer.h"
#include "webrtc/modules/audio_coding/neteq4/payload_splitter.h"
#include "webrtc/modules/audio_coding/neteq4/sync_buffer.h"
#include "webrtc/modules/audio_coding/neteq4/timestamp_scaler.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_header_extension.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"
#include "webrtc/modules/utility/interface/process_thread.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/event_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/vorl_engine/probe_packet.h"
#include "webrtc/vorl_engine/vorl_voc_encryption.h"

namespace webrtc {

namespace {

// The two entries of the audio codec table a channel starts from.
const CodecInst kCnCodec48k = {100, "CN", 48000, 1440, 1, 0, 30};
// The RED payload type 127 given here is the one restored whenever FEC is turned off.
const CodecInst kRedCodec = {127, "red", 8000, 0, 1, 0, 0};

const int kMaxMinPlayoutDelayMs = 10000;  // kVoiceEngineMaxMinPlayoutDelayMs
const int kMaxNackPackets = 500;

// Matches "cn" or "red" over their first 2 or 3 characters. The codec table entries these names
// belong to are registered alongside the main codec rather than replacing it.
bool IsCnOrRed(const char* name) {
    return ModuleRTPUtility::StringCompare(name, "cn", 2) || ModuleRTPUtility::StringCompare(name, "red", 3);
}

// Compares case-insensitively, over at most kPayloadNameSize characters.
bool SameName(const char* a, const char* b) { return strncasecmp(a, b, kPayloadNameSize) == 0; }

}  // namespace

// Starts as 48 kHz CN with 20 ms output. fs_mult_ 6 is 48000/8000, and output_size_samples_ 20*8*6
// gives 960 samples, which is 20 ms at 48 kHz. The three RED sizes follow the same defaults:
// red_size_ 6 history slots, red_vector_ 2 fragments and red_count_ 2.
VorlVoc::VorlVoc(int32_t channel_id, int32_t engine_id, ProcessThread* process_thread, Clock* clock)
    : VorlChannelBase(channel_id, engine_id, kTraceVoice, clock, new VorlVocEncryption),
      module_process_thread_(process_thread), codec_inst_(kCnCodec48k), fs_mult_(6), output_size_ms_(20), output_size_samples_(20 * 8 * 6),
      decoder_frame_length_(kCnCodec48k.pacsize), probe_rtt_(40),
      last_packet_ms_(0), last_received_ts_(0), last_received_sn_(0), last_extracted_ms_(0), last_extracted_ts_(0),
      last_extracted_sn_(0), average_jitter_buffer_delay_us_(0), first_packet_(true), new_codec_(false),
      extract_wait_event_(EventWrapper::Create()),
      last_mode_(kModeNormal), extract_count_all_(0), extract_count_normal_(0), extract_count_preemptive_expand_(0),
      extract_count_expand_(0), extract_count_accelerate_(0), extract_count_merge_(0), nack_enabled_(false),
      nack_ssrc_(0), nack_check_interval_ms_(20), fec_recovered_(false), fec_recovered_ms_(0), red_enabled_(false),
      red_inst_(kRedCodec), red_pltype_(kRedCodec.pltype), red_loss_size_(6), red_loss_step_(3), red_vector_(2),
      red_step_(3), red_size_(6), red_num_(0), red_index_(0), red_count_(2), peer_type_(kVorlVocPeerUnknown), peer_samples_(0),
      peer_marker_set_count_(0), max_lost_seqs_(20), lost_seq_num_(0), max_sn_received_(-1) {
    // All health and check timestamps start at construction time, so the first status checks
    // measure from creation.
    const int64_t now = clock_->TimeInMilliseconds();
    receive_status_check_ms_ = receive_status_health_ms_ = now;
    send_status_check_ms_ = send_status_health_ms_ = now;
    nack_last_check_ms_ = now;

    RtpRtcp::Configuration config;
    config.id = TraceId();
    config.audio = true;
    config.clock = clock_;
    config.incoming_data = this;
    config.incoming_messages = this;
    config.outgoing_transport = this;
    config.rtcp_feedback = this;
    // The channel serves as the RTP module's receive sink, message sink, transport and RTCP
    // feedback observer, so it must outlive rtp_rtcp_. The destructor frees rtp_rtcp_ before the
    // channel goes.
    rtp_rtcp_.reset(RtpRtcp::CreateRtpRtcp(config));
    rtp_rtcp_->SetTMMBRStatus(true);
    rtp_rtcp_->RegisterReceivePayload(codec_inst_);
    rtp_rtcp_->RegisterSendPayload(codec_inst_);

    rtp_extension_map_.reset(new RtpHeaderExtensionMap);
    rtp_extension_map_->Register(kRtpExtensionRed, kRedExtId);
    rtp_extension_map_->Register(kRtpExtensionRtx, kRtxExtId);
    rtp_extension_map_->Register(kRtpExtensionRtcp, kRtcpExtId);
    rtp_extension_map_->Register(kRtpExtensionAudioLevel, kAudioLevelExtId);
    rtp_extension_map_->Register(kRtpExtensionCsum, kCsumExtId);

    probe_packet_.reset(new ProbePacket(clock_, rtp_rtcp_.get(), engine_id_, channel_id_));

    // These decoder payload numbers must stay in step with the payload types the peer sends.
    // Payload 100 matches kCnCodec48k's pltype.
    packet_buffer_.reset(new PacketBuffer(kPacketBufferPackets, kPacketBufferBytes, TraceId()));
    decoder_database_.reset(new DecoderDatabase);
    decoder_database_->RegisterPayload(98, kDecoderG722);
    decoder_database_->RegisterPayload(120, kDecoderOpus);
    decoder_database_->RegisterPayload(0, kDecoderPCMu);
    decoder_database_->RegisterPayload(100, kDecoderCNGswb32kHz);
    payload_splitter_.reset(new PayloadSplitter);

    // Each history vector holds one entry per slot, red_size_ entries in all. red_buffer_ holds
    // red_size_ blocks of kRedBlockBytes each, laid out in the same blocks that ResetFragmentation
    // points its offsets at.
    red_timestamp_.assign(red_size_, 0);
    red_capture_ms_.assign(red_size_, 0);
    red_length_.assign(red_size_, 0);
    red_type_.assign(red_size_, 0);
    red_buffer_.assign(static_cast<size_t>(red_size_) * kRedBlockBytes, 0);
    ResetFragmentation(red_vector_);

    // Order is required: the delay manager takes the peak detector, and the decision logic takes
    // the database, buffer, delay manager and level filter. SetSampleRateAndChannels then needs
    // decision_logic_ to exist already.
    timestamp_scaler_.reset(new TimestampScaler(*decoder_database_));
    delay_peak_detector_.reset(new DelayPeakDetector(TraceId()));
    delay_manager_.reset(new DelayManager(TraceId(), kPacketBufferPackets, delay_peak_detector_.get()));
    buffer_level_filter_.reset(new BufferLevelFilter(TraceId()));
    decision_logic_.reset(DecisionLogic::Create(TraceId(), codec_inst_.plfreq, output_size_samples_, kPlayoutOn,
                                                decoder_database_.get(), *packet_buffer_, delay_manager_.get(),
                                                buffer_level_filter_.get()));
    if (codec_inst_.plfreq > 0 && codec_inst_.channels > 0) {
        SetSampleRateAndChannels(codec_inst_.plfreq, static_cast<size_t>(codec_inst_.channels));
    }

    // Registration comes last, so the module thread never calls into a half-built channel. Without
    // a thread, neither the RTP module nor this channel is processed.
    if (module_process_thread_) {
        module_process_thread_->RegisterModule(rtp_rtcp_.get());
        module_process_thread_->RegisterModule(this);
    }
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "VorlVoc()");
}

// Deregisters from the module thread before freeing anything, so no Process call runs against the
// parts being torn down.
VorlVoc::~VorlVoc() {
    if (module_process_thread_) {
        module_process_thread_->DeRegisterModule(this);
        module_process_thread_->DeRegisterModule(rtp_rtcp_.get());
    }
    sync_buffer_.reset();
    buffer_level_filter_.reset();
    decision_logic_.reset();
    delay_manager_.reset();
    delay_peak_detector_.reset();
    expand_.reset();
    nack_.reset();
    packet_buffer_.reset();
    timestamp_scaler_.reset();
    payload_splitter_.reset();
    // Removes the current codec's payload from the decoder database before the database is freed.
    decoder_database_->Remove(static_cast<uint8_t>(codec_inst_.pltype));
    decoder_database_.reset();
    probe_packet_.reset();
    rtp_extension_map_.reset();
    rtp_rtcp_.reset();
    transport_ = nullptr;
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "~VorlVoc()");
}

// Derives everything from fs_hz. For 48000 Hz, fs_mult_ is 6 and output is 20*8*6 = 960 samples,
// and the sync buffer holds 6*5760 = 34560 samples per channel. The later set_next_index call
// overrides the first, leaving the next index overlap_length samples before the end.
// decoder_frame_length_ is overwritten with the output size.
void VorlVoc::SetSampleRateAndChannels(int fs_hz, size_t channels) {
    codec_inst_.plfreq = fs_hz;
    last_mode_ = kModeNormal;
    fs_mult_ = fs_hz / 8000;
    output_size_samples_ = decoder_frame_length_ = output_size_ms_ * 8 * fs_mult_;
    sync_buffer_.reset(new SyncBuffer(channels, static_cast<size_t>(fs_mult_) * 5760));
    sync_buffer_->set_next_index(sync_buffer_->Size());
    expand_.reset(new Expand(fs_hz));
    sync_buffer_->set_next_index(sync_buffer_->Size() - expand_->overlap_length());
    decision_logic_->SetSampleRate(fs_hz, output_size_samples_);
}

// Entry i points at block i of red_buffer_, at offset i*kRedBlockBytes, with zero length, time
// diff and payload type.
void VorlVoc::ResetFragmentation(uint16_t entries) {
    fragmentation_.VerifyAndAllocateFragmentationHeader(entries);
    for (uint16_t i = 0; i < entries; ++i) {
        fragmentation_.fragmentationOffset[i] = static_cast<uint32_t>(i) * kRedBlockBytes;
        fragmentation_.fragmentationLength[i] = 0;
        fragmentation_.fragmentationTimeDiff[i] = 0;
        fragmentation_.fragmentationPlType[i] = 0;
    }
}

// Clears every RED history slot and the fragmentation entries, and restarts the slot count and
// write index at zero.
void VorlVoc::ResetRedHistory() {
    std::fill(red_timestamp_.begin(), red_timestamp_.end(), 0);
    std::fill(red_capture_ms_.begin(), red_capture_ms_.end(), 0);
    std::fill(red_length_.begin(), red_length_.end(), 0);
    std::fill(red_type_.begin(), red_type_.end(), 0);
    std::fill(red_buffer_.begin(), red_buffer_.end(), 0);
    ResetFragmentation(red_vector_);
    red_num_ = 0;
    red_index_ = 0;
}

// Wakes any thread waiting on the extract event.
int32_t VorlVoc::Abort() {
    extract_wait_event_->Set();
    return 0;
}

int32_t VorlVoc::DumpCfg() {
    Trace::Add(kTraceCritical, kTraceVoice, -1, "kMaxAudioDelayMs=%lu", 300UL);
    return 0;
}

// When RtpAdaptorQuor() is true, the fixed kAudioLevelExtId is used and the caller's id is
// ignored.
int32_t VorlVoc::SetAudioLevelIndicationStatus(bool enable, uint8_t id) {
    CriticalSectionScoped lock(crit_sect_.get());
    return rtp_rtcp_->SetRTPAudioLevelIndicationStatus(enable, RtpAdaptorQuor() ? kAudioLevelExtId : id);
}

int32_t VorlVoc::SetAudioLevel(uint8_t level) {
    CriticalSectionScoped lock(crit_sect_.get());
    return rtp_rtcp_->SetAudioLevel(level);
}

int32_t VorlVoc::SetStartTimestamp(uint32_t timestamp) {
    CriticalSectionScoped lock(crit_sect_.get());
    return rtp_rtcp_->SetStartTimestamp(timestamp);
}

uint16_t VorlVoc::SequenceNumber() {
    CriticalSectionScoped lock(crit_sect_.get());
    return rtp_rtcp_->SequenceNumber();
}

int32_t VorlVoc::SetSequenceNumber(uint16_t sequence_number) {
    CriticalSectionScoped lock(crit_sect_.get());
    return rtp_rtcp_->SetSequenceNumber(sequence_number);
}

// CN and RED payloads are re-registered beside the main codec and leave codec_inst_ alone. A codec
// with the current name returns 0 without any registration, even if its pltype differs. Otherwise
// the old payload type is deregistered first, and codec_inst_ is replaced only after the new
// registration succeeds. The warning is skipped when the current codec is still the initial CN.
int32_t VorlVoc::SetSendPtype(CodecInst& codec) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (IsCnOrRed(codec.plname)) {
        rtp_rtcp_->DeRegisterSendPayload(static_cast<int8_t>(codec.pltype));
        if (rtp_rtcp_->RegisterSendPayload(codec) != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceId(), "Register send payload type %d failed", codec.pltype);
            return -1;
        }
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Register send payload type %d", codec.pltype);
        return 0;
    }
    if (SameName(codec.plname, codec_inst_.plname)) return 0;
    if (!ModuleRTPUtility::StringCompare(codec_inst_.plname, "cn", 2)) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Register send payload type %d. Previous set with %d",
                   codec.pltype, codec_inst_.pltype);
    }
    rtp_rtcp_->DeRegisterSendPayload(static_cast<int8_t>(codec_inst_.pltype));
    if (rtp_rtcp_->RegisterSendPayload(codec) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "Register send payload type %d failed", codec.pltype);
        return -1;
    }
    codec_inst_ = codec;
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Register send payload type %d", codec.pltype);
    return 0;
}

// Shares codec_inst_ with SetSendPtype. The same name with the same pacms is a no-op, while the
// same name with a new pacms re-registers. A different name is accepted only while the current
// codec is CN. Success restarts first-packet handling and takes the frame length and output size
// from the new codec.
int32_t VorlVoc::SetRecvPtype(CodecInst& codec) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (IsCnOrRed(codec.plname)) {
        rtp_rtcp_->DeRegisterReceivePayload(static_cast<int8_t>(codec.pltype));
        if (rtp_rtcp_->RegisterReceivePayload(codec) != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceId(), "Register receive payload type %d failed", codec.pltype);
            return -1;
        }
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Register receive payload type %d", codec.pltype);
        return 0;
    }
    const bool same_name = SameName(codec.plname, codec_inst_.plname);
    if (same_name && codec.pacms == codec_inst_.pacms) return 0;
    if (!same_name && !ModuleRTPUtility::StringCompare(codec_inst_.plname, "cn", 2)) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "Register receive payload type %d failed. Already set with %d",
                   codec.pltype, codec_inst_.pltype);
        return -1;
    }
    rtp_rtcp_->DeRegisterReceivePayload(static_cast<int8_t>(codec_inst_.pltype));
    if (rtp_rtcp_->RegisterReceivePayload(codec) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "Register receive payload type %d failed", codec.pltype);
        return -1;
    }
    codec_inst_ = codec;
    first_packet_ = true;
    decoder_frame_length_ = codec.pacsize;
    output_size_ms_ = codec.pacms;
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Register receive payload type %d", codec.pltype);
    return 0;
}

// Asking for the current state changes nothing and returns 0. The unsigned cast makes negative
// types fail as well, since -1 becomes a huge value above 127. Both directions switch packet
// storage to match and clear the RED history, so stale redundancy never follows a change.
int32_t VorlVoc::SetFECStatus(bool enable, int red_payload_type) {
    CriticalSectionScoped lock(crit_sect_.get());
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "VorlVoc::SetFECStatus()");
    if (enable == red_enabled_) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "SetFECStatus() FEC status not change");
        return 0;
    }
    if (enable) {
        if (static_cast<unsigned>(red_payload_type) > 127) {
            Trace::Add(kTraceError, kTraceVoice, TraceId(), "SetFECStatus() invalid RED payload type");
            return -1;
        }
        const uint8_t pt = static_cast<uint8_t>(red_payload_type);
        decoder_database_->RegisterPayload(pt, kDecoderRED);
        rtp_rtcp_->SetSendREDPayloadType(static_cast<int8_t>(pt));
        red_inst_.pltype = pt;
        rtp_rtcp_->RegisterReceivePayload(red_inst_);
        red_pltype_ = pt;
    } else {
        red_inst_ = kRedCodec;
        red_pltype_ = static_cast<uint8_t>(kRedCodec.pltype);
    }
    rtp_rtcp_->SetStorePacketsStatus(enable, 24, 24);
    red_enabled_ = enable;
    ResetRedHistory();
    return 0;
}

// Only counts from 0 to 2 are accepted.
int32_t VorlVoc::SetFECCount(int count) {
    CriticalSectionScoped lock(crit_sect_.get());
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "VorlVoc::SetFECCount() %d", count);
    if (count > 2 || count < 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "SetFECCount count too large %d", count);
        return -1;
    }
    red_count_ = static_cast<uint8_t>(count);
    return 0;
}

// Enabling with max_packets below 1 is silently ignored, and EnableNack's result is dropped.
void VorlVoc::SetNACKStatus(bool enable, int max_packets) {
    if (enable) {
        if (max_packets >= 1) EnableNack(static_cast<size_t>(max_packets));
    } else {
        DisableNack();
    }
}

// A second enable returns 0 and keeps the first list size. Sizes outside 1 to 500 return -1 and
// change nothing. The packet store, NACK list and RTX all take the same limit.
int32_t VorlVoc::EnableNack(size_t max_packets) {
    {
        CriticalSectionScoped lock(crit_sect_.get());
        if (nack_enabled_) return 0;
        if (max_packets < 1 || max_packets > static_cast<size_t>(kMaxNackPackets)) return -1;
        nack_enabled_ = true;
        const uint16_t n = static_cast<uint16_t>(max_packets);
        rtp_rtcp_->SetStorePacketsStatus(true, n, n);
        rtp_rtcp_->SetNACKStatus(kNackRtcp, static_cast<int>(max_packets));
        nack_ssrc_ = 0xFFFFFFFF;
        rtp_rtcp_->SetRTXSendStatus(kRtxRetransmitted, true, 0xFFFFFFFF);
        rtp_rtcp_->SetRTXReceiveStatus(true, 0xFFFFFFFF);
        nack_.reset(Nack::Create(red_enabled_ ? 3 : 2, TraceId()));
        nack_->UpdateSampleRate(codec_inst_.plfreq);
        nack_->SetMaxNackListSize(max_packets);
    }
    // The process thread scheduled this channel for its once-a-second status step; the
    // 20 ms NACK step must start now, or every loss of the first second goes unrequested.
    // Outside the channel lock: the thread takes its own lock before the channel's.
    if (module_process_thread_) module_process_thread_->WakeUp(this);
    return 0;
}

// Undoes each part of EnableNack; calling it when NACK is already off does nothing.
void VorlVoc::DisableNack() {
    CriticalSectionScoped lock(crit_sect_.get());
    if (!nack_enabled_) return;
    nack_enabled_ = false;
    rtp_rtcp_->SetStorePacketsStatus(false, 0, 0);
    rtp_rtcp_->SetNACKStatus(kNackOff, 0);
    nack_.reset();
    rtp_rtcp_->SetRTXSendStatus(kRtxOff, false, 0);
    rtp_rtcp_->SetRTXReceiveStatus(false, 0);
    nack_ssrc_ = 0;
}

// The unsigned cast rejects negative delays too, so the accepted range is 0 to 10000 ms.
int32_t VorlVoc::SetMinimumDelay(int delay_ms) {
    CriticalSectionScoped lock(crit_sect_.get());
    Trace::Add(kTraceDebug, kTraceVoice, TraceId(), "SetMinimumDelay: delay=%d", delay_ms);
    if (static_cast<unsigned>(delay_ms) > static_cast<unsigned>(kMaxMinPlayoutDelayMs)) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "SetMinimumDelay: out of range %d", delay_ms);
        return -1;
    }
    delay_manager_->SetMinimumDelay(delay_ms);
    return 0;
}

// The requested initial delay is ignored, and the call always succeeds.
int32_t VorlVoc::SetInitialPlayoutDelay(int) { return 0; }

int32_t VorlVoc::GetLeastRequiredDelayMs() const { return 20; }

// Unlike SetFECStatus, asking for the current state fails with -1. A sender can be enabled only
// once bwe_max_bps_ is non-zero, while a receive channel can be enabled without it.
int32_t VorlVoc::SetBweStatus(bool enable) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (enable == bwe_enabled_) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "BWE: SetBweStatus failed. Already %s",
                   enable ? "enabled" : "disabled");
        return -1;
    }
    if (enable && is_sender_ && bwe_max_bps_ == 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "BWE: SetBweStatus failed. Send bitrate not set yet");
        return -1;
    }
    bwe_enabled_ = enable;
    return 0;
}

// Only checks that the channel sends; the bitrate value is not stored.
int32_t VorlVoc::SetBweSendBitrate(uint32_t) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (!is_sender_) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "BWE: SetBweSendBitrate failed. Channel type is receive");
        return -1;
    }
    return 0;
}

}  // namespace webrtc
