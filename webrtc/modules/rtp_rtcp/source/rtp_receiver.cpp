/*
 * Takes each incoming RTP packet of one remote stream through validation, change detection, media
 * parsing and statistics. On the legacy path it checks an optional packet checksum; on the
 * standard path it maps RTX packets back onto their media stream. Padding and SSRC-filter checks
 * follow. SSRC, payload-type and CSRC changes are then found by comparing against state held here
 * and in the payload registry, and the packet goes to the media-specific receiver strategy.
 * Statistics and the newest sequence number and timestamp are updated last. One critical section
 * guards the shared state in short scopes, and every cb_rtp_feedback_ callback is made with it
 * released. PacketTimeout and ProcessDeadOrAlive report silence and liveness from
 * last_receive_time_.
 */
#include "webrtc/modules/rtp_rtcp/source/rtp_receiver.h"

#include <stdlib.h>
#include <string.h>

#include "webrtc/common/wrap_compare.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_csum_ext_hdr.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_payload_registry.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_receiver_strategy.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/system_wrappers/interface/trace_event.h"

namespace webrtc {
namespace {

// Starting value of received_packet_oh_; 12 bytes is the fixed RTP header.
const uint16_t kDefaultPacketOverhead = 12;
// Used unless NACK goes by RTCP, where the caller's threshold applies.
const int kDefaultMaxReorderingThreshold = 50;
// A packet received within this many milliseconds makes ProcessDeadOrAlive report alive without
// asking RTCP.
const int64_t kAliveWindowMs = 999;
// Frequency passed to OnInitializeDecoder for a non-audio payload when the SSRC changes.
const uint32_t kVideoFrequencyHz = 90000;

// The packet checksum of element 102: CRC over the whole packet with the value's two
// bytes taken as zero.
uint16_t PacketChecksum(const uint8_t* packet, uint16_t length, uint16_t value_offset) {
    // With fewer than two bytes at the offset (say offset 99 of 100), the whole packet is
    // checksummed as it stands.
    if (value_offset > length || length - value_offset < 2) return RTPCsumExtHdr::CsumCrc16(0xFFFF, packet, length);
    uint16_t crc = RTPCsumExtHdr::CsumCrc16(0xFFFF, packet, value_offset);
    crc = RTPCsumExtHdr::Crc16Byte(crc, 0);
    crc = RTPCsumExtHdr::Crc16Byte(crc, 0);
    return RTPCsumExtHdr::CsumCrc16(crc, packet + value_offset + 2, length - value_offset - 2);
}

}  // namespace

// A null clock falls back to the real-time clock. The three callbacks are required, and the
// constructor aborts without them.
RTPReceiver::RTPReceiver(int32_t id, Clock* clock, RtpRtcp* owner, RtpAudioFeedback* incoming_audio_messages_callback,
                         RtpData* incoming_payload_callback, RtpFeedback* incoming_messages_callback,
                         RTPReceiverStrategy* rtp_media_receiver, RTPPayloadRegistry* rtp_payload_registry)
    : Bitrate(clock ? clock : Clock::GetRealTimeClock()), rtp_payload_registry_(rtp_payload_registry),
      rtp_media_receiver_(rtp_media_receiver), id_(id), rtp_rtcp_(owner), cb_rtp_feedback_(incoming_messages_callback),
      critical_section_rtp_receiver_(CriticalSectionWrapper::CreateCriticalSection()), last_receive_time_(0),
      last_received_payload_length_(0), packet_timeout_ms_(0), ssrc_(0), num_csrcs_(0), current_remote_csrc_(),
      num_energy_(0), current_remote_energy_(), use_ssrc_filter_(false), ssrc_filter_(0), jitter_q4_(0),
      jitter_max_q4_(0), cumulative_loss_(0), jitter_q4_transmission_time_offset_(0),
      local_time_last_received_timestamp_(0), last_received_frame_time_ms_(0), last_received_timestamp_(0),
      last_received_sequence_number_(0), last_received_transmission_time_offset_(0), received_seq_first_(0),
      received_seq_max_(0), received_seq_wraps_(0), last_received_seq_max_(0), last_received_inorder_packets_(0),
      received_packet_oh_(kDefaultPacketOverhead), received_byte_count_(0), received_old_packet_count_(0),
      received_inorder_packet_count_(0), last_report_inorder_packets_(0), last_report_old_packets_(0),
      last_report_seq_max_(0), last_report_fraction_lost_(0), last_report_cumulative_lost_(0),
      last_report_extended_high_seq_num_(0), last_report_jitter_(0), last_report_jitter_transmission_time_offset_(0),
      nack_method_(kNackOff), max_reordering_threshold_(kDefaultMaxReorderingThreshold), rtx_(false),
      rtx_tagged_(false), ssrc_rtx_(0), payload_type_rtx_(-1), rtx_bitrate_(clock_), includePayloadCsum_(false),
      dropped_packets_(0) {
    // Every caller passes its callbacks or the shared do-nothing ones.
    if (!(incoming_audio_messages_callback && incoming_messages_callback && incoming_payload_callback)) abort();
    Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s created", "RTPReceiver");
}

RTPReceiver::~RTPReceiver() {
    // Reports every remembered CSRC as removed before teardown. The media receiver is owned and
    // deleted here; the registry is not deleted.
    for (uint8_t i = 0; i < num_csrcs_; ++i) cb_rtp_feedback_->OnIncomingCSRCChanged(id_, current_remote_csrc_[i], false);
    delete critical_section_rtp_receiver_;
    Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "~RTPReceiver");
    delete rtp_media_receiver_;
}

// ---- Payload types ----

int32_t RTPReceiver::RegisterReceivePayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                            uint32_t frequency, uint8_t channels, uint32_t rate) {
    // Refused here with -1, because the registry would abort on a null name or a negative type.
    if (payload_name == nullptr || payload_type < 0) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "RegisterReceivePayload");
        return -1;
    }
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    bool created_new_payload = false;
    const int32_t result = rtp_payload_registry_->RegisterReceivePayload(payload_name, payload_type, frequency,
                                                                         channels, rate, &created_new_payload);
    // Only a newly created entry is announced to the media receiver. If that fails, -1 is returned
    // while the registry entry is kept.
    if (created_new_payload &&
        rtp_media_receiver_->OnNewPayloadTypeCreated(payload_name, payload_type, frequency) != 0) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s failed to register payload", "RegisterReceivePayload");
        return -1;
    }
    return result;
}

int32_t RTPReceiver::DeRegisterReceivePayload(int8_t payload_type) {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    return rtp_payload_registry_->DeRegisterReceivePayload(payload_type);
}

int32_t RTPReceiver::ReceivePayloadType(const char payload_name[kPayloadNameSize], uint32_t frequency,
                                        uint8_t channels, uint32_t rate, int8_t* payload_type) const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    return rtp_payload_registry_->ReceivePayloadType(payload_name, frequency, channels, rate, payload_type);
}

int8_t RTPReceiver::REDPayloadType() const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    return rtp_payload_registry_->red_payload_type();
}

bool RTPReceiver::REDPayloadType(int8_t payload_type) const {
    const int8_t red = REDPayloadType();
    // Without the -1 check, a caller asking about -1 would match when no red type is registered.
    return red != -1 && red == payload_type;
}

RtpVideoCodecTypes RTPReceiver::VideoCodecType() const {
    ModuleRTPUtility::PayloadUnion media_specific;
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    rtp_media_receiver_->GetLastMediaSpecificPayload(&media_specific);
    // Returns the Video member of the last media-specific payload the media receiver holds.
    return media_specific.Video.videoCodecType;
}

uint32_t RTPReceiver::MaxConfiguredBitrate() const {
    ModuleRTPUtility::PayloadUnion media_specific;
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    rtp_media_receiver_->GetLastMediaSpecificPayload(&media_specific);
    return media_specific.Video.maxRate;
}

// ---- Configuration and state ----

int32_t RTPReceiver::SetPacketTimeout(uint32_t timeout_ms) {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    packet_timeout_ms_ = timeout_ms;
    return 0;
}

int32_t RTPReceiver::SetNACKStatus(NACKMethod method, int max_reordering_threshold) {
    // Checked before locking. Methods other than kNackRtcp always get the default threshold of 50.
    if (max_reordering_threshold < 0) return -1;
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    nack_method_ = method;
    max_reordering_threshold_ = method == kNackRtcp ? max_reordering_threshold : kDefaultMaxReorderingThreshold;
    return 0;
}

NACKMethod RTPReceiver::NACK() const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    return nack_method_;
}

void RTPReceiver::SetRTXStatus(bool enable, uint32_t ssrc) {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    rtx_ = enable;
    ssrc_rtx_ = ssrc;
}

void RTPReceiver::RTXStatus(bool* enable, uint32_t* ssrc, int* payload_type) const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    if (enable) *enable = rtx_;
    if (ssrc) *ssrc = ssrc_rtx_;
    if (payload_type) *payload_type = payload_type_rtx_;
}

void RTPReceiver::SetRtxPayloadType(int payload_type) {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    payload_type_rtx_ = payload_type;
}

int32_t RTPReceiver::SetSSRCFilter(bool enable, uint32_t allowed_ssrc) {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    // Relaxed store, because IncomingRTPPacket reads the flag without the lock only to decide
    // whether to lock, and then reads it again under the lock. Disabling also clears the allowed
    // SSRC to 0.
    use_ssrc_filter_.store(enable, std::memory_order_relaxed);
    ssrc_filter_ = enable ? allowed_ssrc : 0;
    return 0;
}

int32_t RTPReceiver::SSRCFilter(uint32_t& allowed_ssrc) const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    // -1 with a warning when no filter is set; allowed_ssrc is left untouched then.
    if (!use_ssrc_filter_) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid state", "SSRCFilter");
        return -1;
    }
    allowed_ssrc = ssrc_filter_;
    return 0;
}

uint32_t RTPReceiver::SSRC() const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    return ssrc_;
}

int32_t RTPReceiver::CSRCs(uint32_t array_of_csrc[kRtpCsrcSize]) const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    if (num_csrcs_ > kRtpCsrcSize) abort();
    if (num_csrcs_ > 0) memcpy(array_of_csrc, current_remote_csrc_, sizeof(uint32_t) * num_csrcs_);
    return num_csrcs_;
}

int32_t RTPReceiver::Energy(uint8_t array_of_energy[kRtpCsrcSize]) const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    if (num_energy_ > kRtpCsrcSize) abort();
    if (num_energy_ > 0) memcpy(array_of_energy, current_remote_energy_, num_energy_);
    return num_energy_;
}

uint32_t RTPReceiver::TimeStamp() const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    return last_received_timestamp_;
}

uint16_t RTPReceiver::SequenceNumber() const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    return last_received_sequence_number_;
}

uint32_t RTPReceiver::LastReceivedTimeMs() const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    return static_cast<uint32_t>(last_received_frame_time_ms_);
}

// No lock. Zero means nothing received yet or a timeout since, so after PacketTimeout the next
// packet is again reported through OnReceivedPacket.
bool RTPReceiver::HaveNotReceivedPackets() const { return last_receive_time_.load() == 0; }

int32_t RTPReceiver::SetCsumStatus(bool enable) {
    // Consulted only on the legacy path, in PacketChecksumAccepted.
    includePayloadCsum_ = enable;
    return 0;
}

bool RTPReceiver::GetCsumStatus() const { return includePayloadCsum_.load(); }

uint32_t RTPReceiver::DroppedPackets() const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    return dropped_packets_;
}

bool RTPReceiver::RetransmitOfOldPacket(uint16_t sequence_number, uint32_t rtp_time_stamp) const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    // For example, with received_seq_max_ 1000 and last timestamp 3000, sequence 998 with
    // timestamp 3000 counts as a retransmission, but 998 with 2900 does not.
    return !InOrderPacket(sequence_number) && rtp_time_stamp == last_received_timestamp_;
}

bool RTPReceiver::InOrderPacket(uint16_t sequence_number) const {
    // Reads received_seq_max_ without locking, so callers hold the lock.
    return IsNewerSequenceNumber(sequence_number, received_seq_max_);
}

// ---- Receive path ----

int32_t RTPReceiver::Drop() {
    // Counts the drop and returns -1, so callers can write return Drop().
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    ++dropped_packets_;
    return -1;
}

bool RTPReceiver::PacketChecksumAccepted(const RTPHeader& rtp_header, const uint8_t* packet,
                                         uint16_t packet_length) const {
    const RTPHeaderExtension& extension = rtp_header.extension;
    // Not checked when the feature is off, or for RTX or RED packets. When it is on, a packet
    // lacking the checksum element is refused.
    if (!includePayloadCsum_ || extension.rtx.isRtx || extension.red.isRed) return true;
    if (!extension.csum.hasPktCsum) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "IncomingPacket pkt csum error pt=%u ssrc=%lu sn=%u ts=%lu",
                   rtp_header.payloadType, static_cast<unsigned long>(rtp_header.ssrc), rtp_header.sequenceNumber,
                   static_cast<unsigned long>(rtp_header.timestamp));
        return false;
    }
    const uint16_t computed = PacketChecksum(packet, packet_length, extension.csum.pktCsumOffset);
    if (computed != extension.csum.pktCsum) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "IncomingPacket pkt csum error pt=%u ssrc=%lu sn=%u ts=%lu csum(%u %u)",
                   rtp_header.payloadType, static_cast<unsigned long>(rtp_header.ssrc), rtp_header.sequenceNumber,
                   static_cast<unsigned long>(rtp_header.timestamp), computed, extension.csum.pktCsum);
        return false;
    }
    return true;
}

bool RTPReceiver::RestoreRtxMedia(RTPHeader* rtp_header, const uint8_t* packet, uint16_t packet_length) {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    // Only RTX packets of the configured RTX SSRC are rewritten; every other packet passes
    // unchanged.
    if (!rtx_ || rtp_header->ssrc != ssrc_rtx_) return true;
    // An RTX packet of its own stream: the original sequence number leads the payload.
    if (rtp_header->headerLength + 1 >= packet_length) {
        ++dropped_packets_;
        return false;
    }
    // With an RTX payload type configured, the packet must carry it and a media type must already
    // have been seen; it then takes that media type.
    if (payload_type_rtx_ != -1) {
        const int8_t media = rtp_payload_registry_->last_received_media_payload_type();
        if (rtp_header->payloadType != payload_type_rtx_ || media == -1) {
            Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Incorrect RTX configuration, dropping packet.");
            ++dropped_packets_;
            return false;
        }
        rtp_header->payloadType = static_cast<uint8_t>(media);
    }
    rtp_header->ssrc = ssrc_;
    rtp_header->sequenceNumber = ModuleRTPUtility::BufferToUWord16(packet + rtp_header->headerLength);
    // Grows the header past the two sequence bytes, for example from 12 to 14, so payload parsing
    // starts after them.
    rtp_header->headerLength = static_cast<uint16_t>(rtp_header->headerLength + 2);
    return true;
}

int32_t RTPReceiver::IncomingRTPPacket(const RTPHeader* received_header, const uint8_t* packet,
                                       uint16_t packet_length, uint64_t ms, uint32_t flag) {
    // The two paths differ in checksum checking, RTX handling, arrival time, retransmission
    // detection and how the newest packet is chosen.
    const bool legacy = RtpAdaptorQuor();
    if (received_header == nullptr || packet == nullptr) return Drop();
    TRACE_EVENT2("webrtc_rtp", "RTPRecv::Packet", "seqnum", received_header->sequenceNumber, "timestamp",
                 received_header->timestamp);
    // The standard path may rewrite the header; the legacy one reads the caller's.
    RTPHeader restored;
    // restored is declared outside the branch so that rtp_header can point at it for the rest of
    // the call.
    const LentRTPHeader::Guard restored_guard(&restored);
    const RTPHeader* rtp_header = received_header;
    if (legacy) {
        if (!PacketChecksumAccepted(*received_header, packet, packet_length)) return Drop();
    } else {
        LentRTPHeader::Lend(*received_header, &restored);
        // RestoreRtxMedia counts its own drops, so -1 is returned directly rather than through
        // Drop(), which would count twice.
        if (!RestoreRtxMedia(&restored, packet, packet_length)) return -1;
        rtp_header = &restored;
    }
    const RTPHeaderExtension& extension = rtp_header->extension;
    // Signed, so that padding longer than the payload refuses the packet.
    if (packet_length - rtp_header->paddingLength < rtp_header->headerLength) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "IncomingRTPPacket");
        return Drop();
    }
    // The common packet is neither RTX nor filtered and takes no lock here.
    if ((legacy && extension.rtx.isRtx) || use_ssrc_filter_.load(std::memory_order_relaxed)) {
        CriticalSectionScoped lock(critical_section_rtp_receiver_);
        // Set once, at the first legacy RTX-marked packet. From then on the legacy path stops
        // guessing retransmissions from rtx_ below.
        if (legacy && extension.rtx.isRtx && !rtx_tagged_) {
            rtx_tagged_ = true;
            Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "RTX is tagged");
        }
        if (use_ssrc_filter_ && rtp_header->ssrc != ssrc_filter_) {
            Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s drop packet due to SSRC filter", "IncomingRTPPacket");
            ++dropped_packets_;
            return -1;
        }
    }
    // A legacy caller's nonzero arrival time is used; otherwise the module clock.
    const int64_t arrival_ms = legacy && ms != 0 ? static_cast<int64_t>(ms) : clock_->TimeInMilliseconds();
    bool is_red = false;
    uint16_t payload_data_length = 0;
    bool parsed = false;
    const int32_t result =
        ParseAccepted(rtp_header, packet, packet_length, arrival_ms, &is_red, &payload_data_length, &parsed);
    // A keepalive, or a refused or failed parse, leaves statistics and the newest-packet state
    // untouched.
    if (result < 0 || !parsed) return result;

    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    bool old_packet = false;
    // Standard path: decided by sequence number and timestamp. Legacy path: an RTX-marked packet
    // is always old, and an untagged one is guessed only while RTX is enabled.
    if (!legacy) {
        old_packet = RetransmitOfOldPacket(rtp_header->sequenceNumber, rtp_header->timestamp);
    } else if (extension.rtx.isRtx) {
        old_packet = true;
    } else if (!rtx_tagged_ && rtx_) {
        old_packet = RetransmitOfOldPacket(rtp_header->sequenceNumber, rtp_header->timestamp);
    }
    UpdateStatistics(rtp_header, payload_data_length, old_packet, extension.red.isRed,
                     legacy && flag == kRtpPacketFlagFecRecovered);
    last_receive_time_ = arrival_ms;
    last_received_payload_length_ = payload_data_length;
    // Standard: an in-order packet moves the newest frame; legacy: a newer sequence
    // number, or the first packet.
    const bool newest = legacy ? IsNewerSequenceNumber(rtp_header->sequenceNumber, last_received_sequence_number_) ||
                                     (last_received_timestamp_ == 0 && last_received_frame_time_ms_ == 0)
                               : !old_packet;
    if (newest) {
        // On the standard path the frame time moves only when the timestamp changes, so it keeps
        // the arrival of a frame's first newest packet.
        if (legacy || rtp_header->timestamp != last_received_timestamp_) {
            last_received_timestamp_ = rtp_header->timestamp;
            last_received_frame_time_ms_ = arrival_ms;
        }
        last_received_sequence_number_ = rtp_header->sequenceNumber;
        last_received_transmission_time_offset_ = extension.transmissionTimeOffset;
    }
    return result;
}

int32_t RTPReceiver::ParseAccepted(const RTPHeader* rtp_header, const uint8_t* packet, uint16_t packet_length, int64_t ms,
                                   bool* is_red, uint16_t* payload_data_length, bool* parsed) {
    // Padding is excluded, so a packet with only header and padding counts as a keepalive.
    const bool has_payload = packet_length - rtp_header->paddingLength > rtp_header->headerLength;
    // First packet since start or since a timeout: the feedback hears whether it was media or a
    // keepalive.
    if (HaveNotReceivedPackets()) {
        cb_rtp_feedback_->OnReceivedPacket(id_, has_payload ? kPacketRtp : kPacketKeepAlive);
    }
    // For RED this byte's low seven bits name the block's payload type. It is 0 when there is no
    // payload.
    const uint8_t first_payload_byte = has_payload ? packet[rtp_header->headerLength] : 0;

    ModuleRTPUtility::PayloadUnion specific_payload;
    // Zeroed, so any path that leaves it unfilled passes zeros to the media receiver.
    memset(&specific_payload, 0, sizeof(specific_payload));
    bool csrcs_done = false;
    // Fast path: same source and payload needs only one lock scope. Otherwise the SSRC and then
    // the payload type are checked in turn, and the SSRC check must come first because it resets
    // state the payload check reads.
    if (!SameSourceAndPayload(rtp_header, first_payload_byte, is_red, &specific_payload, &csrcs_done)) {
        CheckSSRCChanged(rtp_header);
        if (CheckPayloadChanged(rtp_header, first_payload_byte, *is_red, &specific_payload) == -1) {
            // An unknown type with no payload is a keepalive: it returns 0 with parsed left false,
            // so no statistics are taken.
            if (!has_payload) {
                Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "%s received keepalive", "IncomingRTPPacket");
                return 0;
            }
            Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s received invalid payloadtype", "IncomingRTPPacket");
            return Drop();
        }
    }

    // The media receiver rewrites a few fields of its own copy; the RED block and RTCP
    // bytes it only reads are lent, not copied.
    WebRtcRTPHeader webrtc_header;
    LentRTPHeader::Lend(*rtp_header, &webrtc_header.header);
    const LentRTPHeader::Guard lent_guard(&webrtc_header.header);
    // Skipped when the fast path already settled the CSRCs.
    if (!csrcs_done) CheckCSRC(&webrtc_header);

    *payload_data_length = ModuleRTPUtility::GetPayloadDataLength(*rtp_header, packet_length);
    bool is_first_packet = false;
    if (rtp_media_receiver_->UsesFirstPacketFlag()) {
        CriticalSectionScoped lock(critical_section_rtp_receiver_);
        // For example, with last sequence 99 and timestamp 3000, packet 100 with timestamp 6000 is
        // a first packet, but 100 with 3000 is not. After 65535, the cast wraps the expected
        // number to 0.
        is_first_packet = (rtp_header->sequenceNumber == static_cast<uint16_t>(last_received_sequence_number_ + 1) &&
                           rtp_header->timestamp != last_received_timestamp_) ||
                          HaveNotReceivedPackets();
    }
    *parsed = true;
    return rtp_media_receiver_->ParseRtpPacket(&webrtc_header, specific_payload, *is_red, packet, packet_length, ms,
                                               is_first_packet);
}

bool RTPReceiver::SameSourceAndPayload(const RTPHeader* rtp_header, uint8_t first_payload_byte, bool* is_red,
                                       ModuleRTPUtility::PayloadUnion* specific_payload, bool* csrcs_done) {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    const int8_t last_received_payload_type = rtp_payload_registry_->last_received_payload_type();
    // The initial state, SSRC 0 with no type seen, always takes the slow path, so the first packet
    // runs CheckSSRCChanged.
    if (rtp_header->ssrc != ssrc_ || (ssrc_ == 0 && last_received_payload_type == -1)) return false;
    const int8_t payload_type = static_cast<int8_t>(rtp_header->payloadType);
    if (payload_type == last_received_payload_type) {
        *is_red = false;
    } else {
        const int8_t red_payload_type = rtp_payload_registry_->red_payload_type();
        // For example, with red 127 and last type 96, a RED packet whose first byte is 0xE0 masks
        // to 96 and stays on the fast path.
        const int8_t block_type = static_cast<int8_t>(first_payload_byte & 0x7F);
        if (red_payload_type == -1 || payload_type != red_payload_type || block_type == red_payload_type ||
            block_type != last_received_payload_type) {
            return false;
        }
        *is_red = true;
    }
    rtp_media_receiver_->GetLastMediaSpecificPayload(specific_payload);
    // With no CSRCs on either side, CheckCSRC would report nothing, so its remaining work is done
    // here under the same lock.
    if (rtp_header->numCSRCs == 0 && num_csrcs_ == 0) {
        // CheckCSRC's whole effect here: a fresh header carries no energy values.
        if (rtp_media_receiver_->ShouldReportCsrcChanges(rtp_header->payloadType)) num_energy_ = 0;
        *csrcs_done = true;
    }
    return true;
}

void RTPReceiver::CheckSSRCChanged(const RTPHeader* rtp_header) {
    bool re_initialize_decoder = false;
    char payload_name[kPayloadNameSize] = {0};
    // Video defaults; an audio entry overwrites them below.
    uint32_t frequency = kVideoFrequencyHz;
    uint8_t channels = 1;
    uint32_t rate = 0;
    {
        CriticalSectionScoped lock(critical_section_rtp_receiver_);
        const int8_t last_received_payload_type = rtp_payload_registry_->last_received_payload_type();
        const bool first_of_zero_ssrc = ssrc_ == 0 && last_received_payload_type == -1;
        // Runs for a new SSRC and also for the very first packet, so that stream's state starts
        // clean.
        if (rtp_header->ssrc == ssrc_ && !first_of_zero_ssrc) return;

        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "old ssrc:%lu change to new ssrc:%lu",
                   static_cast<unsigned long>(ssrc_), static_cast<unsigned long>(rtp_header->ssrc));
        ResetStatisticsLocked();
        last_received_timestamp_ = 0;
        last_received_sequence_number_ = 0;
        last_received_transmission_time_offset_ = 0;
        last_received_frame_time_ms_ = 0;
        rtx_tagged_ = false;

        // The same payload type from a new SSRC: the stream restarted.
        if (ssrc_ != 0 && rtp_header->payloadType == static_cast<uint8_t>(last_received_payload_type)) {
            ModuleRTPUtility::Payload* payload = nullptr;
            // If the type isn't registered the method ends here: ssrc_ keeps its old value and no
            // callback is made.
            if (rtp_payload_registry_->PayloadTypeToPayload(rtp_header->payloadType, payload) != 0) return;
            CopyPayloadName(payload_name, payload->name);
            if (payload->audio) {
                frequency = payload->typeSpecific.Audio.frequency;
                channels = payload->typeSpecific.Audio.channels;
                rate = payload->typeSpecific.Audio.rate;
            }
            re_initialize_decoder = true;
        }
        ssrc_ = rtp_header->ssrc;
    }
    // The owning RTP/RTCP module is optional; the feedback callback always hears of the change.
    if (rtp_rtcp_ != nullptr) rtp_rtcp_->SetRemoteSSRC(rtp_header->ssrc);
    cb_rtp_feedback_->OnIncomingSSRCChanged(id_, rtp_header->ssrc);
    if (re_initialize_decoder &&
        cb_rtp_feedback_->OnInitializeDecoder(id_, static_cast<int8_t>(rtp_header->payloadType), payload_name,
                                              static_cast<int>(frequency), channels, rate) == -1) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "Failed to create decoder for payload type:%d",
                   rtp_header->payloadType);
    }
}

int32_t RTPReceiver::CheckPayloadChanged(const RTPHeader* rtp_header, uint8_t first_payload_byte, bool& is_red,
                                         ModuleRTPUtility::PayloadUnion* specific_payload) {
    int8_t payload_type = static_cast<int8_t>(rtp_header->payloadType);
    char payload_name[kPayloadNameSize] = {0};
    {
        CriticalSectionScoped lock(critical_section_rtp_receiver_);
        const int8_t last_received_payload_type = rtp_payload_registry_->last_received_payload_type();
        // Same type as last: nothing changes and the stored media-specific payload is reused.
        if (payload_type == last_received_payload_type) {
            is_red = false;
            rtp_media_receiver_->GetLastMediaSpecificPayload(specific_payload);
            return 0;
        }
        const int8_t red_payload_type = rtp_payload_registry_->red_payload_type();
        if (red_payload_type != -1 && payload_type == red_payload_type) {
            is_red = true;
            // From here on the method works on the type inside the RED block. For example, with
            // red 127 and first byte 0x60, it works on 96.
            payload_type = static_cast<int8_t>(first_payload_byte & 0x7F);
            // RED nested in RED is refused, and the caller then treats the packet as invalid or as
            // a keepalive.
            if (payload_type == red_payload_type) {
                Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s: RED type in RED packet", "CheckPayloadChanged");
                return -1;
            }
            if (payload_type == last_received_payload_type) {
                rtp_media_receiver_->GetLastMediaSpecificPayload(specific_payload);
                return 0;
            }
        }
        // Cleared so the legacy path learns RTX tagging again for the new payload.
        rtx_tagged_ = false;
        bool should_reset_statistics = false;
        bool should_discard_changes = false;
        rtp_media_receiver_->CheckPayloadChanged(payload_type, specific_payload, &should_reset_statistics,
                                                 &should_discard_changes);
        if (should_reset_statistics) ResetStatisticsLocked();
        // The media receiver asked to ignore this change: 0 is returned without touching the
        // registry's last type, and is_red is cleared.
        if (should_discard_changes) {
            is_red = false;
            return 0;
        }
        ModuleRTPUtility::Payload* payload = nullptr;
        if (rtp_payload_registry_->PayloadTypeToPayload(static_cast<uint8_t>(payload_type), payload) != 0) {
            Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s: PT %d not registered", "CheckPayloadChanged",
                       payload_type);
            return -1;
        }
        CopyPayloadName(payload_name, payload->name);
        // Recorded before the decoder callback, so the next packet of this type takes the fast
        // path.
        rtp_payload_registry_->set_last_received_payload_type(payload_type);
        *specific_payload = payload->typeSpecific;
        rtp_media_receiver_->SetLastMediaSpecificPayload(payload->typeSpecific);
        // Video FEC never reinitialises the decoder, and neither does a media type equal to the
        // last one reported. For example, 96 → FEC 97 → 96: 97 leaves the last media type at 96,
        // so the return to 96 reinitialises nothing.
        if (!payload->audio &&
            (payload->typeSpecific.Video.videoCodecType == kRtpFecVideo ||
             rtp_payload_registry_->ReportMediaPayloadType(static_cast<uint8_t>(payload_type)))) {
            return 0;
        }
        ResetStatisticsLocked();
    }
    // Called after the lock is released, with the name copied out under it.
    if (rtp_media_receiver_->InvokeOnInitializeDecoder(cb_rtp_feedback_, id_, payload_type, payload_name,
                                                       *specific_payload) == -1) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s: Re-initialize decoder failed", "CheckPayloadChanged");
        return -1;
    }
    return 0;
}

void RTPReceiver::CheckCSRC(const WebRtcRTPHeader* rtp_header) {
    // Counts are capped at kRtpCsrcSize to fit the stored arrays.
    const uint8_t num_new = rtp_header->header.numCSRCs < kRtpCsrcSize ? rtp_header->header.numCSRCs : kRtpCsrcSize;
    const uint32_t* new_csrcs = rtp_header->header.arrOfCSRCs;
    uint8_t num_old = 0;
    uint32_t old_csrcs[kRtpCsrcSize] = {0};
    {
        CriticalSectionScoped lock(critical_section_rtp_receiver_);
        // Only payloads the media receiver reports CSRCs for are tracked; for others nothing here
        // changes.
        if (!rtp_media_receiver_->ShouldReportCsrcChanges(rtp_header->header.payloadType)) return;
        const RTPAudioHeader& audio = rtp_header->type.Audio;
        num_energy_ = audio.numEnergy < kRtpCsrcSize ? audio.numEnergy : kRtpCsrcSize;
        if (num_energy_ > 0) memcpy(current_remote_energy_, audio.arrOfEnergy, num_energy_);
        num_old = num_csrcs_;
        // The old list is snapshotted before being overwritten, so it can be compared outside the
        // lock.
        if (num_old > 0) memcpy(old_csrcs, current_remote_csrc_, sizeof(uint32_t) * num_old);
        if (num_new > 0) memcpy(current_remote_csrc_, new_csrcs, sizeof(uint32_t) * num_new);
        if (num_new == 0 && num_old == 0) return;
        num_csrcs_ = num_new;
    }
    auto contains = [](const uint32_t* list, uint8_t count, uint32_t csrc) {
        for (uint8_t i = 0; i < count; ++i) {
            if (list[i] == csrc) return true;
        }
        return false;
    };
    bool reported = false;
    for (uint8_t i = 0; i < num_new; ++i) {
        // Zero CSRCs are never reported by value; a CSRC present in both lists is not reported.
        if (new_csrcs[i] == 0 || contains(old_csrcs, num_old, new_csrcs[i])) continue;
        cb_rtp_feedback_->OnIncomingCSRCChanged(id_, new_csrcs[i], true);
        reported = true;
    }
    for (uint8_t i = 0; i < num_old; ++i) {
        if (old_csrcs[i] == 0 || contains(new_csrcs, num_new, old_csrcs[i])) continue;
        cb_rtp_feedback_->OnIncomingCSRCChanged(id_, old_csrcs[i], false);
        reported = true;
    }
    // For example, old {5} and new {5, 0}: neither loop reports anything, but the count grew, so
    // CSRC 0 is reported as added.
    if (!reported) {
        if (num_new > num_old) cb_rtp_feedback_->OnIncomingCSRCChanged(id_, 0, true);
        if (num_new < num_old) cb_rtp_feedback_->OnIncomingCSRCChanged(id_, 0, false);
    }
}

// ---- Periodic work ----

void RTPReceiver::PacketTimeout() {
    {
        CriticalSectionScoped lock(critical_section_rtp_receiver_);
        // A timeout of 0 disables the check, and last_receive_time_ 0 means nothing is pending
        // since the last timeout.
        if (packet_timeout_ms_ == 0 || last_receive_time_ == 0) return;
        if (clock_->TimeInMilliseconds() - last_receive_time_ <= static_cast<int64_t>(packet_timeout_ms_)) return;
        // For example, with timeout 500, last packet at 1000 and now 1600, 600 exceeds 500, so the
        // timeout fires once. Clearing the time keeps it from repeating until a packet arrives,
        // and clearing the payload types makes that packet rerun detection.
        last_receive_time_ = 0;
        rtp_payload_registry_->ResetLastReceivedPayloadTypes();
    }
    cb_rtp_feedback_->OnPacketTimeout(id_);
}

void RTPReceiver::ProcessDeadOrAlive(bool rtcp_alive, int64_t now) {
    uint16_t last_payload_length = 0;
    {
        CriticalSectionScoped lock(critical_section_rtp_receiver_);
        last_payload_length = last_received_payload_length_;
    }
    RTPAliveType alive = kRtpDead;
    // For example, last packet at 10000: now 10999 is alive and 11000 is not. After a timeout the
    // time is 0, so only RTCP can keep the stream alive.
    if (last_receive_time_ + kAliveWindowMs >= now) {
        alive = kRtpAlive;
    } else if (rtcp_alive) {
        // With RTCP alive, the media receiver decides from the last payload length.
        alive = rtp_media_receiver_->ProcessDeadOrAlive(last_payload_length);
    }
    cb_rtp_feedback_->OnPeriodicDeadOrAlive(id_, alive);
}

}  // namespace webrtc
