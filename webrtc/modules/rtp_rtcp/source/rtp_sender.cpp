/*
 * Sends RTP for one audio or one video stream. It holds the stream's identity (SSRC, sequence
 * numbers, start timestamp, CSRCs, time elements), writes RTP headers and hands finished packets
 * to the packet history, the pacer and the transport. A frame enters through SendOutgoingData,
 * which checks the payload type and passes the frame to the audio or video sender; for each packet
 * those call back into BuildFrameHeader, IncrementSequenceNumber and SendToNetwork. Sequence
 * numbers come from one atomic 64-bit word that holds the next number in its low 16 bits and a
 * reset count above them, so packets can be numbered without the send lock. Setters that change
 * header fields bump a version number, which makes cached frame headers rebuild. Configuration
 * sits behind send_critsect_, and the media senders are called outside it because they call back
 * in; retransmissions are taken from the history on NACK, optionally wrapped as RTX, within a byte
 * budget per one-second window.
 */
#include "webrtc/modules/rtp_rtcp/source/rtp_sender.h"

#include <string.h>

#include <atomic>

#include "webrtc/modules/bitrate_controller/include/send_side_bitrate_calc.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_packet_history.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender_audio.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender_video.h"
#include "webrtc/modules/rtp_rtcp/source/send_tally.h"
#include "webrtc/modules/rtp_rtcp/source/ssrc_database.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/random.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/system_wrappers/interface/trace_event.h"

namespace webrtc {
namespace {

// The default limit for a packet's payload: the RTP maximum less the transport overhead constant.
// SetMaxPayloadLength replaces it.
const uint16_t kDefaultMaxPayloadLength = kRtpMaxPacketLength - kRtpPacketOverHead;
// SetMaxPayloadLength refuses anything below this with -1.
const uint16_t kMinMaxPayloadLength = 100;
const uint8_t kFixedHeaderLength = 12;
const uint8_t kCsrcLength = 4;
const uint8_t kOneByteTimeElementLength = 4;  // (id << 4) + 2, then 24 bits
// A signed 24-bit range. SetTransmissionTimeOffset refuses values beyond it in either direction,
// and CreateRTPHeader writes the low 24 bits, so -1 goes out as 0xFFFFFF.
const int32_t kMaxTransmissionTimeOffset = 0x7FFFFF;
// The absolute send time is a 24-bit field, so SetAbsoluteSendTime refuses anything larger.
const uint32_t kMaxAbsoluteSendTime = 0xFFFFFF;
// Start sequence numbers are drawn from the lower half so that a stream has room before
// its first wrap.
const uint32_t kSequenceNumberRange = 0x8000;
// Once this many milliseconds have passed, ProcessNACKBitRate starts a new retransmission window
// and clears the byte total.
const int64_t kNackWindowMs = 1000;
// Retransmissions may take a tenth of the target: kbit/s x 1000 / 8 bytes, / 10.
const uint32_t kNackBudgetDivisor = 80;
// Added to the average round-trip time and passed to the history as the minimum resend time of
// each NACKed packet.
const int64_t kResendGuardMs = 5;
// SendPaddingAccordingToBitrate reports success only while the padding needed stays at or below
// this many bytes.
const int32_t kMinPaddingBytes = 30;
// BuildPaddingPacket clamps a request to this many bytes, which keeps the count within the single
// byte that ends the padding.
const int32_t kMaxPaddingBytes = 224;
const uint32_t kPaddingBatchDivisor = 240;   // bits to bytes of one 33 ms batch
const uint32_t kPaddingTargetBytesPerKbit = 25;  // 200 ms of the target

// Read once per video sender in the constructor; while it is null, a plain RTPSenderVideo is
// built. The atomic store and load let the setter and the constructors run on different threads.
std::atomic<RTPSenderVideoFactory> g_video_factory{nullptr};

bool IsAudioFrame(FrameType frame_type) {
    return frame_type == kAudioFrameSpeech || frame_type == kAudioFrameCN || frame_type == kAudioFrameNonSpeech;
}

}  // namespace

// Affects only senders constructed afterwards; existing senders keep the video sender they built.
void SetRTPSenderVideoFactory(RTPSenderVideoFactory factory) { g_video_factory.store(factory); }

RTPSender::RTPSender(int32_t id, bool audio, Clock* clock, Transport* transport, RtpAudioFeedback* audio_feedback,
                     PacedSender* paced_sender, RandomSource* random)
    : Bitrate(clock ? clock : Clock::GetRealTimeClock()), id_(id), audio_configured_(audio),
      random_(random ? random : RandomSource::GetProcessRandom()), audio_(nullptr), video_(nullptr),
      paced_sender_(paced_sender), send_critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      transport_(transport), sending_media_(false), max_payload_length_(kDefaultMaxPayloadLength),
      target_send_bitrate_(0), packet_over_head_(kRtpPacketOverHead), payload_type_(-1),
      transmission_time_offset_(0), absolute_send_time_(0), nack_bitrate_(clock_), nack_byte_total_(0),
      nack_byte_total_ms_(0), packet_history_(new RTPPacketHistory(id, clock_)), packets_sent_(0),
      payload_bytes_sent_(0), start_time_stamp_forced_(false), start_time_stamp_(0),
      ssrc_db_(*SSRCDatabase::GetSSRCDatabase()), sequence_number_forced_(false), sequence_word_(0),
      header_fields_version_(0), sequence_number_rtx_(0), ssrc_forced_(false), ssrc_(0), timestamp_(0), num_csrcs_(0),
      csrcs_(), include_csrcs_(true), rtx_(kRtxOff), ssrc_rtx_(0),
      ssrc_rtx_drawn_(false), payload_type_rtx_(-1), includePayloadCsum_(false), br_calc_(nullptr) {
    // Both SSRCs are drawn up front. The RTX one is marked as drawn so that ReturnRtxSSRC gives it
    // back to the database later.
    ssrc_ = ssrc_db_.CreateSSRC();
    ssrc_rtx_ = ssrc_db_.CreateSSRC();
    ssrc_rtx_drawn_ = true;
    // The cast to uint16_t leaves the count bits of sequence_word_ at zero, so the reset count
    // starts at 0.
    sequence_number_rtx_ = NewSequenceNumber();
    sequence_word_ = NewSequenceNumber();
    // Only one of audio_ and video_ is built and the other stays null, which is why the forwarding
    // methods below test audio_configured_ or video_.
    if (audio_configured_) {
        audio_ = new RTPSenderAudio(id, clock_, this);
        audio_->RegisterAudioCallback(audio_feedback);
    } else {
        const RTPSenderVideoFactory factory = g_video_factory.load();
        video_ = factory ? factory(id, clock_, this) : new RTPSenderVideo(id, clock_, this);
    }
    Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s created", "RTPSender");
}

// The sender owns the media sender, the history and every Payload in payload_type_map_, and
// deletes them here. br_calc_ is not deleted. Both SSRCs go back to the database before
// ReturnSSRCDatabase is called.
RTPSender::~RTPSender() {
    delete audio_;
    delete video_;
    delete packet_history_;
    for (auto& entry : payload_type_map_) delete entry.second;
    payload_type_map_.clear();
    ssrc_db_.ReturnSSRC(ssrc_);
    ReturnRtxSSRC();
    SSRCDatabase::ReturnSSRCDatabase();
    delete send_critsect_;
    Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "~RTPSender");
}

// Drawn below kSequenceNumberRange, which leaves the first 32768 numbers free before the 16-bit
// number wraps.
uint16_t RTPSender::NewSequenceNumber() { return static_cast<uint16_t>(random_->RandBelow(kSequenceNumberRange)); }

namespace {

// Bits from this shift upward in sequence_word_ hold the reset count; the bits below it hold the
// next sequence number.
const int kChangeCountShift = 16;

// The word with its sequence number advanced (wrapping at 16 bits) and its count kept.
uint64_t NextSequenceWord(uint64_t word) { return (word & ~uint64_t{0xFFFF}) | ((word + 1) & 0xFFFF); }

}  // namespace

// Lock-free. When compare_exchange_weak fails it reloads word, so the loop retries with the
// current value. The number returned is the one before the advance, so concurrent callers each get
// a distinct number.
uint16_t RTPSender::TakeSequenceNumber() {
    uint64_t word = sequence_word_.load();
    while (!sequence_word_.compare_exchange_weak(word, NextSequenceWord(word))) {
    }
    return static_cast<uint16_t>(word);
}

void RTPSender::ResetSequenceNumberLocked(uint16_t seq) {
    // A compare-exchange: a number another thread takes meanwhile must not come back.
    uint64_t word = sequence_word_.load();
    // The count goes up by one and the low bits take seq; for example, 0x10234 reset to 7 becomes
    // 0x20007. The changed count sends cached frame headers back to the locked path, and it keeps
    // reservations from being given back into the new numbering.
    while (!sequence_word_.compare_exchange_weak(word, ((word >> kChangeCountShift) + 1) << kChangeCountShift | seq)) {
    }
}

// A load followed by a separate store, not an atomic increment. Every caller holds send_critsect_,
// so no two bumps overlap. Readers compare this value with the version cached in a frame's
// headers.
void RTPSender::FrameHeaderFieldsChanged() {
    header_fields_version_.store(header_fields_version_.load(std::memory_order_relaxed) + 1);
}

// Only an SSRC drawn from the database goes back to it. One set through SetRTXStatus with set_ssrc
// is not returned.
void RTPSender::ReturnRtxSSRC() {
    if (ssrc_rtx_drawn_) ssrc_db_.ReturnSSRC(ssrc_rtx_);
    ssrc_rtx_drawn_ = false;
}

// ---- RTPSenderInterface ----

uint32_t RTPSender::SSRC() const {
    CriticalSectionScoped lock(send_critsect_);
    return ssrc_;
}

uint32_t RTPSender::Timestamp() const {
    CriticalSectionScoped lock(send_critsect_);
    return timestamp_;
}

// Writes a complete header into data_buffer from the current fields and returns its length. It
// takes a fresh sequence number whatever inc_sequence_number says, and returns -1 for a null
// buffer or a negative payload type.
int32_t RTPSender::BuildRTPheader(uint8_t* data_buffer, int8_t payload_type, bool marker_bit,
                                  uint32_t capture_timestamp, int64_t capture_time_ms, bool time_stamp_provided,
                                  bool inc_sequence_number) {
    (void)inc_sequence_number;  // every header takes a new sequence number
    (void)capture_time_ms;
    if (data_buffer == nullptr || payload_type < 0) return -1;
    CriticalSectionScoped lock(send_critsect_);
    // With a capture timestamp the stream's start offset is added; for example, start 1000 and
    // capture 3000 give 4000. Without one, the last timestamp advances by one.
    const uint32_t timestamp = time_stamp_provided ? capture_timestamp + start_time_stamp_ : timestamp_ + 1;
    const uint16_t sequence_number = TakeSequenceNumber();
    timestamp_ = timestamp;
    return CreateRTPHeader(data_buffer, payload_type, ssrc_, marker_bit, timestamp, sequence_number);
}

namespace {

// The frame whose reserved numbers IncrementSequenceNumber takes on this thread.
thread_local RtpFrameHeaders* t_reserving = nullptr;

}  // namespace

// The cached header was built with the marker bit clear and sequence number 0, so only the marker
// bit and bytes 2-3 change per packet.
int32_t RTPSender::WriteFrameHeader(const RtpFrameHeaders& headers, uint8_t* data_buffer, bool marker_bit,
                                    uint16_t sequence_number) {
    memcpy(data_buffer, headers.header, headers.length);
    if (marker_bit) data_buffer[1] |= kRtpMarkerBitMask;
    ModuleRTPUtility::AssignUWord16ToBuffer(data_buffer + 2, sequence_number);
    return headers.length;
}

// The lock-free path for the packets of a frame. It reuses the cached header while both the reset
// count and the fields version still match, then takes a reserved number or one from the word.
int32_t RTPSender::BuildFrameHeader(RtpFrameHeaders* headers, uint8_t* data_buffer, bool marker_bit) {
    uint64_t word = sequence_word_.load(std::memory_order_relaxed);
    if ((word >> kChangeCountShift) != headers->generation ||
        header_fields_version_.load(std::memory_order_relaxed) != headers->fields_version) {
        return BuildFrameHeaderLocked(headers, data_buffer, marker_bit);
    }
    // A reserved number needs no locked instruction: that would wait for the copy of
    // the previous packet's payload to reach memory.
    if (headers->reserved_left > 0) {
        --headers->reserved_left;
        return WriteFrameHeader(*headers, data_buffer, marker_bit, headers->reserved_next++);
    }
    // The count is checked again on each retry. If a reset lands between the load and the
    // exchange, the loop stops and the locked path rebuilds the header.
    do {
        if ((word >> kChangeCountShift) != headers->generation) {
            return BuildFrameHeaderLocked(headers, data_buffer, marker_bit);
        }
    } while (!sequence_word_.compare_exchange_weak(word, NextSequenceWord(word)));
    // The number belongs to the fields read: a reset would have moved the count first.
    return WriteFrameHeader(*headers, data_buffer, marker_bit, static_cast<uint16_t>(word));
}

// Rebuilds the cached header under the lock, records the count and version it was built against,
// and then numbers this packet.
int32_t RTPSender::BuildFrameHeaderLocked(RtpFrameHeaders* headers, uint8_t* data_buffer, bool marker_bit) {
    if (data_buffer == nullptr || headers->payload_type < 0) return -1;
    CriticalSectionScoped lock(send_critsect_);
    // Every frame header carries a capture timestamp, so the start offset is always added here.
    // timestamp_ keeps the last value for Timestamp().
    const uint32_t timestamp = headers->capture_timestamp + start_time_stamp_;
    timestamp_ = timestamp;
    // Both counts stand still while the lock is held: only the setters change them.
    // Numbers reserved before a reset belong to the old numbering and go unused; after a
    // change of the other fields they stay the frame's.
    const uint64_t generation = sequence_word_.load() >> kChangeCountShift;
    if (generation != headers->generation) headers->reserved_left = 0;
    headers->generation = generation;
    headers->fields_version = header_fields_version_.load();
    // Built with the marker bit clear and sequence number 0 so that WriteFrameHeader can patch it
    // per packet. The length includes the CSRCs and any time elements.
    headers->length =
        static_cast<uint16_t>(CreateRTPHeader(headers->header, headers->payload_type, ssrc_, false, timestamp, 0));
    if (headers->reserved_left > 0) {
        --headers->reserved_left;
        return WriteFrameHeader(*headers, data_buffer, marker_bit, headers->reserved_next++);
    }
    return WriteFrameHeader(*headers, data_buffer, marker_bit, TakeSequenceNumber());
}

// Claims count consecutive numbers for the frame in one exchange. The frame's packets, and any FEC
// packets numbered through IncrementSequenceNumber, then stay contiguous even while other threads
// take numbers.
void RTPSender::ReserveSequenceNumbers(RtpFrameHeaders* headers, uint16_t count) {
    // Any earlier reservation of this frame is handed back first, so a frame holds at most one
    // reservation.
    ReleaseSequenceNumbers(headers);
    uint64_t word = sequence_word_.load();
    uint64_t reserved;
    do {
        // After a reset the next header reads the fields again and takes its own number.
        if ((word >> kChangeCountShift) != headers->generation || count == 0) return;
        // Example: with next number 65534, a count of 4 reserves 65534, 65535, 0 and 1. The word's
        // number becomes 2 and its count is unchanged.
        reserved = (word & ~uint64_t{0xFFFF}) | ((word + count) & 0xFFFF);
    } while (!sequence_word_.compare_exchange_weak(word, reserved));
    // word holds the value from before the successful exchange, so its low 16 bits are the first
    // reserved number.
    headers->reserved_next = static_cast<uint16_t>(word);
    headers->reserved_left = count;
    headers->reserved_by = this;
    // Only IncrementSequenceNumber on this same thread sees the reservation.
    t_reserving = headers;
}

// Gives back unused reserved numbers when no number was taken after them. It always detaches the
// frame from this thread's IncrementSequenceNumber if the frame was attached.
void RTPSender::ReleaseSequenceNumbers(RtpFrameHeaders* headers) {
    if (t_reserving == headers) t_reserving = nullptr;
    if (headers->reserved_left == 0) return;
    // Given back only while the word still ends the reservation: numbers taken behind it
    // stay taken, and the unused ones are skipped.
    uint64_t end = (headers->generation << kChangeCountShift) |
                   static_cast<uint16_t>(headers->reserved_next + headers->reserved_left);
    // Example: 10 to 13 reserved and 10 used leave next 11 with 3 left, so end has number 14. If
    // the word still reads 14 under the frame's count, it goes back to 11; otherwise it stays, and
    // 11 to 13 are never sent. A reset changes the count, so the exchange fails in that case too.
    sequence_word_.compare_exchange_strong(end, (headers->generation << kChangeCountShift) | headers->reserved_next);
    headers->reserved_left = 0;
}

// Writes version 2, the marker bit, payload type, sequence number, timestamp and SSRC, then the
// CSRCs and the time elements, and returns the bytes written. header must have room for all of
// them.
int32_t RTPSender::CreateRTPHeader(uint8_t* header, int8_t payload_type, uint32_t ssrc, bool marker_bit,
                                   uint32_t timestamp, uint16_t sequence_number) const {
    header[0] = 0x80;
    header[1] = static_cast<uint8_t>(payload_type | (marker_bit ? kRtpMarkerBitMask : 0));
    ModuleRTPUtility::AssignUWord16ToBuffer(header + 2, sequence_number);
    ModuleRTPUtility::AssignUWord32ToBuffer(header + 4, timestamp);
    ModuleRTPUtility::AssignUWord32ToBuffer(header + 8, ssrc);
    uint16_t length = kFixedHeaderLength;
    // The CSRC count goes in the low bits of the first byte. With include_csrcs_ false the list is
    // kept but left out of the header.
    if (include_csrcs_ && num_csrcs_ > 0) {
        for (uint8_t i = 0; i < num_csrcs_; ++i) {
            ModuleRTPUtility::AssignUWord32ToBuffer(header + length, csrcs_[i]);
            length = static_cast<uint16_t>(length + kCsrcLength);
        }
        header[0] |= num_csrcs_;
    }
    // With no registered element, the header ends after the CSRCs and the extension bit stays
    // clear.
    const int32_t entries = rtp_header_extension_map_.Size();
    if (entries == 0) return length;
    // The one-byte-form time elements, in id order; audio level writes nothing here.
    const uint16_t block = length;
    // Elements start after the block's own header, which is filled in only once at least one
    // element has been written.
    uint16_t at = static_cast<uint16_t>(block + kRtpOneByteHeaderLength);
    RTPExtensionType type = rtp_header_extension_map_.First();
    for (int32_t i = 0; i < entries && type != kRtpExtensionNone; ++i, type = rtp_header_extension_map_.Next(type)) {
        uint32_t value = 0;
        if (type == kRtpExtensionTransmissionTimeOffset) {
            value = static_cast<uint32_t>(transmission_time_offset_);
        } else if (type == kRtpExtensionAbsoluteSendTime) {
            value = absolute_send_time_;
        } else {
            continue;
        }
        uint8_t id = 0;
        rtp_header_extension_map_.GetId(type, &id);
        // The element byte carries the id in its high nibble and 2 in its low nibble; in the
        // one-byte form that low nibble means three data bytes follow.
        header[at] = static_cast<uint8_t>((id << 4) + 2);
        ModuleRTPUtility::AssignUWord24ToBuffer(header + at + 1, value);
        at = static_cast<uint16_t>(at + kOneByteTimeElementLength);
    }
    // With only audio level registered, no element was written and no block is emitted.
    if (at == block + kRtpOneByteHeaderLength) return length;
    // The block length counts 32-bit words. Each element is exactly four bytes, so no padding is
    // needed; two time elements give a length of 2.
    ModuleRTPUtility::AssignUWord16ToBuffer(header + block, kRtpOneByteHeaderExtensionId);
    ModuleRTPUtility::AssignUWord16ToBuffer(header + block + 2,
                                            static_cast<uint16_t>((at - block - kRtpOneByteHeaderLength) / 4));
    header[0] |= 0x10;
    return at;
}

// Copies into data_buffer the stored header of the packet with this capture timestamp. length
// starts at the room needed for a full CSRC list and comes back as the bytes copied; the method
// returns 0 when the history has no such packet.
int32_t RTPSender::BuildRTPheaderOrigin(uint8_t* data_buffer, uint32_t capture_timestamp) {
    uint8_t length = kFixedHeaderLength + kCsrcLength * kRtpCsrcSize;
    if (!packet_history_->GetRTPPacketHeaderByTimestamp(capture_timestamp, data_buffer, &length)) return 0;
    return length;
}

// Counts only the fixed header and the CSRCs; a time-element block added by CreateRTPHeader is not
// included.
uint16_t RTPSender::RTPHeaderLength() const {
    CriticalSectionScoped lock(send_critsect_);
    return static_cast<uint16_t>(kFixedHeaderLength + (include_csrcs_ ? kCsrcLength * num_csrcs_ : 0));
}

uint16_t RTPSender::IncrementSequenceNumber() {
    // FEC packets in the middle of a frame take the frame's next reserved number, so that
    // the numbers stay in sending order.
    RtpFrameHeaders* const frame = t_reserving;
    // The reservation is used only if it belongs to this sender, still has numbers left, and was
    // made under the current reset count. Otherwise a fresh number is taken from the word.
    if (frame != nullptr && frame->reserved_by == this && frame->reserved_left > 0 &&
        (sequence_word_.load(std::memory_order_relaxed) >> kChangeCountShift) == frame->generation) {
        --frame->reserved_left;
        return frame->reserved_next++;
    }
    return TakeSequenceNumber();
}

// The next number to be handed out, not the last one sent. Reading it takes nothing.
uint16_t RTPSender::SequenceNumber() const { return static_cast<uint16_t>(sequence_word_.load()); }

uint16_t RTPSender::MaxPayloadLength() const {
    CriticalSectionScoped lock(send_critsect_);
    return max_payload_length_;
}

// The room left for media data once the RTP header, the CSRCs, kRtpElementRoom and, for video, the
// FEC overhead are taken from the maximum payload length.
uint16_t RTPSender::MaxDataPayloadLength() const {
    // The header length and the maximum in one lock round: every audio packet asks.
    int32_t overhead = kRtpElementRoom;
    int32_t max = 0;
    {
        CriticalSectionScoped lock(send_critsect_);
        overhead += kFixedHeaderLength + (include_csrcs_ ? kCsrcLength * num_csrcs_ : 0);
        max = max_payload_length_;
    }
    // The video sender is asked outside the send lock: it calls back into this sender.
    if (!audio_configured_ && video_) overhead += video_->FECPacketOverhead();
    // A small maximum with many CSRCs leaves no room rather than wrapping.
    return static_cast<uint16_t>(max > overhead ? max - overhead : 0);
}

uint16_t RTPSender::MaxDataPayloadLengthQuor() const { return MaxDataPayloadLength(); }

uint16_t RTPSender::PacketOverHead() const {
    CriticalSectionScoped lock(send_critsect_);
    return packet_over_head_;
}

// BitrateNow is in bits per second. The division truncates, so 999 bit/s reads as 0.
uint16_t RTPSender::ActualSendBitrateKbit() const {
    CriticalSectionScoped lock(send_critsect_);
    return static_cast<uint16_t>(BitrateNow() / 1000);
}

// The flag is atomic so that GetCsumStatus reads it without the lock.
int32_t RTPSender::SetCsumStatus(bool enable) {
    CriticalSectionScoped lock(send_critsect_);
    includePayloadCsum_.store(enable, std::memory_order_relaxed);
    return 0;
}

bool RTPSender::GetCsumStatus() const {
    return includePayloadCsum_.load(std::memory_order_relaxed);
}

// For callers outside the lock. CountSentLocked requires send_critsect_ to be held already.
void RTPSender::CountSent(int length, int payload_bytes, uint32_t packets) {
    CriticalSectionScoped lock(send_critsect_);
    CountSentLocked(length, payload_bytes, packets);
}

// length feeds the bitrate estimate; payload_bytes and packets go to the totals that Bytes() and
// Packets() report.
void RTPSender::CountSentLocked(int length, int payload_bytes, uint32_t packets) {
    Bitrate::Update(length);
    packets_sent_ += packets;
    payload_bytes_sent_ += static_cast<uint32_t>(payload_bytes);
}

// Stores, paces or sends one packet whose header a media sender wrote. Returns 0 when the packet
// is sent or queued with the pacer, and -1 on bad input, a history failure or a transport failure.
int32_t RTPSender::SendToNetwork(uint8_t* buffer, int payload_length, int rtp_header_length, int64_t capture_time_ms,
                                 StorageType storage, PacedSender::Priority priority) {
    const int length = payload_length + rtp_header_length;
    // The whole packet must fit kRtpMaxPacketLength, which is also the bound the RTX buffer below
    // is sized from.
    if (buffer == nullptr || payload_length < 0 || rtp_header_length < 0 || length > kRtpMaxPacketLength) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "SendToNetwork invalid packet length %d", length);
        return -1;
    }
    // The media senders just wrote this header: its fields are read where they lie rather
    // than parsed back, and only its shape is checked.
    if (!ModuleRTPUtility::RTPHeaderFits(buffer, static_cast<size_t>(length))) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "SendToNetwork invalid RTP header");
        return -1;
    }
    // The slot width is read only when the history keeps packets: a lock less per packet.
    if (storage != kDontStore && packet_history_->StorePackets() &&
        packet_history_->PutRTPPacket(buffer, static_cast<uint16_t>(length), MaxPayloadLength(), capture_time_ms,
                                      storage) != 0) {
        return -1;
    }
    // The sequence number sits big-endian in bytes 2-3 of every RTP header, and the SSRC in bytes
    // 8-11.
    const uint16_t sequence_number = ModuleRTPUtility::BufferToUWord16(buffer + 2);
    // Only stored packets go to the pacer, because TimeToSendPacket later fetches them from the
    // history by sequence number. A false return from SendPacket means the pacer has queued the
    // packet.
    if (paced_sender_ && paced_sender_->Enabled() && storage != kDontStore &&
        !paced_sender_->SendPacket(priority, ModuleRTPUtility::BufferToUWord32(buffer + 8), sequence_number,
                                   capture_time_ms, payload_length)) {
        return 0;  // the pacer sends it later through TimeToSendPacket
    }
    // Inside a frame the mode was read once and the counts go to the frame's tally.
    SendTally* const tally = SendTally::Open(this);
    bool rtx_copy;
    if (tally != nullptr) {
        // kRtxAll sends an RTX copy of every retransmittable packet ahead of the original. Such a
        // pair is counted only after the copy has gone out.
        rtx_copy = tally->mode == kRtxAll && storage == kAllowRetransmission;
        if (!rtx_copy) tally->Add(length, payload_length);
    } else {
        CriticalSectionScoped lock(send_critsect_);
        rtx_copy = rtx_ == kRtxAll && storage == kAllowRetransmission;
        // A plain packet is counted under the lock that read the mode.
        if (!rtx_copy) CountSentLocked(length, payload_length, 1);
    }
    // If building or sending the copy fails, -1 comes back before the original is sent, and
    // nothing of the pair is counted.
    if (rtx_copy) {
        uint8_t rtx_buffer[kRtpMaxPacketLength + kRtxMaxExtraLength];
        uint16_t rtx_length = static_cast<uint16_t>(length);
        if (!BuildRtxPacket(buffer, &rtx_length, rtx_buffer) || !SendPacketToNetwork(rtx_buffer, rtx_length)) {
            return -1;
        }
        if (tally != nullptr) {
            // The pair counts as two packets carrying twice the payload.
            tally->Add(length, 2 * payload_length, 2);
        } else {
            CountSent(length, 2 * payload_length, 2);
        }
    }
    // The filter check keeps the formatting off the path while stream tracing is off. The payload
    // type is the low 7 bits of byte 1.
    if (Trace::TraceCheckFilter(kTraceStream, id_)) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "RTP: send pt=%u sn=%u ts=%u marker=%u", buffer[1] & 0x7Fu,
                   sequence_number, ModuleRTPUtility::BufferToUWord32(buffer + 4),
                   (buffer[1] & kRtpMarkerBitMask) ? 1u : 0u);
    }
    return SendPacketToNetwork(buffer, length) ? 0 : -1;
}

// A missing transport counts as a failed send, and so does any byte count of zero or below
// returned by the transport.
bool RTPSender::SendPacketToNetwork(const uint8_t* packet, int size) {
    const int bytes_sent = transport_ ? transport_->SendPacket(id_, packet, size) : -1;
    TRACE_EVENT2("webrtc_rtp", "RTPSender::SendPacketToNetwork", "size", size, "sent", bytes_sent);
    if (bytes_sent <= 0) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Transport failed to send packet");
        return false;
    }
    return true;
}

// Sends caller-built bytes straight to the transport; they are not stored, paced or counted.
int32_t RTPSender::SendRawPacket(const uint8_t* packet, int length) {
    if (packet == nullptr || length <= 0 || length > kRtpMaxPacketLength) return -1;
    return SendPacketToNetwork(packet, length) ? 0 : -1;
}

RtcpPacketList* RTPSender::GetRtcpPacketListQuor() { return rtcp_queue_.GetRtcpPacketListQuor(); }

void RTPSender::RemovePacketFromRtcpListQuor() { rtcp_queue_.RemovePacketFromRtcpListQuor(); }

void RTPSender::EnterCritsectionRtcpListQuor() { rtcp_queue_.EnterCritsectionRtcpListQuor(); }

void RTPSender::LeaveCritsectionRtcpListQuor() { rtcp_queue_.LeaveCritsectionRtcpListQuor(); }

int32_t RTPSender::SendRTCPByRtpQuor(const uint8_t* data, int len) {
    // While media is not being sent, the packet is dropped and 0 is returned, not an error.
    if (!SendingMedia()) return 0;
    // The queue refuses what an element cannot carry; here only what its length cannot say.
    if (len < 0 || len > UINT16_MAX) return -1;
    return rtcp_queue_.Queue(data, static_cast<uint16_t>(len));
}

// ---- Payload types ----

int32_t RTPSender::RegisterPayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                   uint32_t frequency, uint8_t channels, uint32_t rate) {
    // A payload type is registered once. A second registration of the same type is checked against
    // the stored entry rather than rebuilt.
    if (payload_name == nullptr || payload_type < 0) return -1;
    {
        CriticalSectionScoped lock(send_critsect_);
        const auto it = payload_type_map_.find(payload_type);
        if (it != payload_type_map_.end()) {
            ModuleRTPUtility::Payload* payload = it->second;
            // The names must agree in their first kPayloadNameSize - 1 characters, or the call
            // fails.
            if (!ModuleRTPUtility::StringCompare(payload->name, payload_name, kPayloadNameSize - 1)) return -1;
            // On a video sender, an existing video entry makes the call a no-op success, and an
            // audio entry makes it fail.
            if (!audio_configured_) return payload->audio ? -1 : 0;
            ModuleRTPUtility::AudioPayload& audio = payload->typeSpecific.Audio;
            // An audio entry matches when the frequency is equal and the rates agree or either
            // rate is 0. The new rate then replaces the stored one, so registering again with rate
            // 0 over a stored 32000 stores 0.
            if (payload->audio && audio.frequency == frequency &&
                (audio.rate == rate || audio.rate == 0 || rate == 0)) {
                audio.rate = rate;
                return 0;
            }
            return -1;
        }
    }
    // The media sender is called without the send lock: it takes its own lock first
    // and then calls into this sender.
    ModuleRTPUtility::Payload* payload = nullptr;
    int32_t result = -1;
    if (audio_configured_) {
        result = audio_->RegisterAudioPayload(payload_name, payload_type, frequency, channels, rate, payload);
    } else if (video_) {
        result = video_->RegisterVideoPayload(payload_name, payload_type, rate, payload);
    }
    // No Payload was built, so nothing is inserted and the media sender's result is passed on.
    if (payload == nullptr) return result;
    CriticalSectionScoped lock(send_critsect_);
    // Another thread may have registered the same type while the lock was dropped. In that case,
    // and when the media sender failed, the new Payload is deleted and -1 returned.
    if (result != 0 || !payload_type_map_.emplace(payload_type, payload).second) {
        delete payload;
        return -1;
    }
    return 0;
}

// Deletes the owned Payload and removes it from the map; returns -1 when the type is unknown.
int32_t RTPSender::DeRegisterSendPayload(int8_t payload_type) {
    CriticalSectionScoped lock(send_critsect_);
    const auto it = payload_type_map_.find(payload_type);
    if (it == payload_type_map_.end()) return -1;
    delete it->second;
    payload_type_map_.erase(it);
    return 0;
}

int8_t RTPSender::SendPayloadType() const {
    CriticalSectionScoped lock(send_critsect_);
    return payload_type_;
}

// Video reports the fixed video payload frequency; audio asks its sender.
int RTPSender::SendPayloadFrequency() const {
    return audio_configured_ ? audio_->AudioFrequency() : static_cast<int>(kVideoPayloadTypeFrequency);
}

// Makes payload_type the current type if it is registered. For video, it passes a newly chosen
// payload's codec type and maximum rate to the video sender; video_type is written only on a video
// sender.
int32_t RTPSender::CheckPayloadType(int8_t payload_type, RtpVideoCodecTypes* video_type) {
    if (payload_type < 0) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "\tinvalid payload_type (%d)", payload_type);
        return -1;
    }
    if (audio_configured_) {
        int8_t red_payload_type = -1;
        // The audio RED payload type is accepted without a map entry and does not become
        // payload_type_.
        if (audio_->RED(red_payload_type) == 0 && red_payload_type == payload_type) return 0;
    }
    bool video_changed = false;
    ModuleRTPUtility::VideoPayload video_payload = {kRtpGenericVideo, 0};
    {
        CriticalSectionScoped lock(send_critsect_);
        // Sending the same type again skips the lookup, so the map is read only when the type
        // changes.
        if (payload_type != payload_type_) {
            const auto it = payload_type_map_.find(payload_type);
            if (it == payload_type_map_.end()) {
                Trace::Add(kTraceError, kTraceRtpRtcp, id_, "\tpayloadType:%d not registered", payload_type);
                return -1;
            }
            payload_type_ = payload_type;
            if (!it->second->audio) {
                video_changed = true;
                video_payload = it->second->typeSpecific.Video;
            }
        }
    }
    // The video sender is updated outside the lock because it calls back into this sender.
    if (audio_configured_ || video_ == nullptr) return 0;
    if (video_changed) {
        video_->SetVideoCodecType(video_payload.videoCodecType);
        video_->SetMaxConfiguredBitrateVideo(video_payload.maxRate);
    }
    *video_type = video_->VideoCodecType();
    return 0;
}

// ---- Sending state and stream identity ----

void RTPSender::SetSendingStatus(bool enabled) {
    // Enabling takes a start timestamp from the clock unless one is forced. Disabling gives the
    // stream a new SSRC and a new starting number unless those are forced.
    if (enabled) {
        // Any audio rate gives the time in its own units; 90 kHz for video.
        const uint32_t frequency =
            audio_configured_ ? static_cast<uint32_t>(audio_->AudioFrequency()) : kVideoPayloadTypeFrequency;
        // Read before the lock is taken because it asks the audio sender.
        const uint32_t rtp_time = ModuleRTPUtility::GetCurrentRTP(clock_, frequency);
        CriticalSectionScoped lock(send_critsect_);
        if (!start_time_stamp_forced_) start_time_stamp_ = rtp_time;
        FrameHeaderFieldsChanged();
        return;
    }
    CriticalSectionScoped lock(send_critsect_);
    if (!ssrc_forced_) {
        ssrc_db_.ReturnSSRC(ssrc_);
        ssrc_ = ssrc_db_.CreateSSRC();
    }
    // A forced SSRC also keeps its numbering. The reset bumps the count, so cached frame headers
    // are rebuilt and reservations are dropped.
    if (!sequence_number_forced_ && !ssrc_forced_) ResetSequenceNumberLocked(NewSequenceNumber());
    FrameHeaderFieldsChanged();
}

// Gates SendOutgoingData, the RTCP queue and padding. The flag is atomic so those paths read it
// without the lock.
void RTPSender::SetSendingMediaStatus(bool enabled) {
    CriticalSectionScoped lock(send_critsect_);
    sending_media_.store(enabled, std::memory_order_relaxed);
}

bool RTPSender::SendingMedia() const {
    return sending_media_.load(std::memory_order_relaxed);
}

// Marks the SSRC as forced for the sender's lifetime, so SetSendingStatus(false) and
// GenerateNewSSRC no longer change it. Calling this again with another value still replaces it.
void RTPSender::SetSSRC(uint32_t ssrc) {
    CriticalSectionScoped lock(send_critsect_);
    // Repeating the same forced SSRC does nothing, so the numbering is not reset either.
    if (ssrc_ == ssrc && ssrc_forced_) return;
    ssrc_forced_ = true;
    ssrc_db_.ReturnSSRC(ssrc_);
    ssrc_db_.RegisterSSRC(ssrc);
    ssrc_ = ssrc;
    // A new SSRC starts a new random numbering unless SetSequenceNumber has fixed it.
    if (!sequence_number_forced_) ResetSequenceNumberLocked(NewSequenceNumber());
    FrameHeaderFieldsChanged();
}

// Returns 0 while the SSRC is forced. Otherwise it draws a new SSRC and leaves the sequence
// numbering as it is.
uint32_t RTPSender::GenerateNewSSRC() {
    CriticalSectionScoped lock(send_critsect_);
    if (ssrc_forced_) return 0;
    ssrc_db_.ReturnSSRC(ssrc_);
    ssrc_ = ssrc_db_.CreateSSRC();
    FrameHeaderFieldsChanged();
    return ssrc_;
}

// After this call, SSRC changes no longer reset the numbering. The count bump makes the new number
// take effect for cached frame headers as well.
void RTPSender::SetSequenceNumber(uint16_t seq) {
    CriticalSectionScoped lock(send_critsect_);
    sequence_number_forced_ = true;
    ResetSequenceNumberLocked(seq);
}

// A forced start timestamp wins over later unforced calls and over the clock reading in
// SetSendingStatus. A forced call always replaces it.
void RTPSender::SetStartTimestamp(uint32_t timestamp, bool force) {
    CriticalSectionScoped lock(send_critsect_);
    if (force) {
        start_time_stamp_forced_ = true;
        start_time_stamp_ = timestamp;
    } else if (!start_time_stamp_forced_) {
        start_time_stamp_ = timestamp;
    }
    FrameHeaderFieldsChanged();
}

uint32_t RTPSender::StartTimestamp() const {
    CriticalSectionScoped lock(send_critsect_);
    return start_time_stamp_;
}

void RTPSender::SetCSRCStatus(bool include) {
    CriticalSectionScoped lock(send_critsect_);
    include_csrcs_ = include;
    FrameHeaderFieldsChanged();
}

// Takes up to kRtpCsrcSize entries. A null array is accepted only with length 0, which empties the
// list.
int32_t RTPSender::SetCSRCs(const uint32_t arr_of_csrc[kRtpCsrcSize], uint8_t arr_length) {
    if (arr_length > kRtpCsrcSize || (arr_length > 0 && arr_of_csrc == nullptr)) return -1;
    CriticalSectionScoped lock(send_critsect_);
    for (uint8_t i = 0; i < arr_length; ++i) csrcs_[i] = arr_of_csrc[i];
    num_csrcs_ = arr_length;
    FrameHeaderFieldsChanged();
    return 0;
}

// The caller's array needs room for kRtpCsrcSize entries; the return value is the number of
// entries copied.
int32_t RTPSender::CSRCs(uint32_t arr_of_csrc[kRtpCsrcSize]) const {
    if (arr_of_csrc == nullptr) return -1;
    CriticalSectionScoped lock(send_critsect_);
    for (uint8_t i = 0; i < num_csrcs_; ++i) arr_of_csrc[i] = csrcs_[i];
    return num_csrcs_;
}

// ---- Sizes and one-byte extensions ----

int32_t RTPSender::SetMaxPayloadLength(uint16_t max_payload_length, uint16_t packet_over_head) {
    // The accepted range is 100 to kRtpMaxPacketLength; packet_over_head is stored without a
    // check.
    if (max_payload_length < kMinMaxPayloadLength || max_payload_length > kRtpMaxPacketLength) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "SetMaxPayloadLength");
        return -1;
    }
    CriticalSectionScoped lock(send_critsect_);
    max_payload_length_ = max_payload_length;
    packet_over_head_ = packet_over_head;
    Trace::Add(kTraceInfo, kTraceRtpRtcp, id_, "SetMaxPayloadLength to %d.", max_payload_length);
    return 0;
}

// Registers one header element under id. Only these three types are accepted; audio level is
// accepted, but CreateRTPHeader writes nothing for it.
int32_t RTPSender::RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
    // The header writer knows only the one-byte-form time elements and audio level.
    if (type != kRtpExtensionTransmissionTimeOffset && type != kRtpExtensionAbsoluteSendTime &&
        type != kRtpExtensionAudioLevel) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "RegisterRtpHeaderExtension type %d not sent in this form",
                   type);
        return -1;
    }
    CriticalSectionScoped lock(send_critsect_);
    // Bumped under the lock before the map changes. A frame that sees the new version goes to the
    // locked path, waits for this lock, and so reads the updated map.
    FrameHeaderFieldsChanged();
    return rtp_header_extension_map_.Register(type, id);
}

int32_t RTPSender::DeregisterRtpHeaderExtension(RTPExtensionType type) {
    CriticalSectionScoped lock(send_critsect_);
    FrameHeaderFieldsChanged();
    return rtp_header_extension_map_.Deregister(type);
}

uint16_t RTPSender::RtpHeaderExtensionTotalLength() const {
    CriticalSectionScoped lock(send_critsect_);
    return rtp_header_extension_map_.GetTotalLengthInBytes();
}

// Stored as a signed value and written as its low 24 bits into every later header.
int32_t RTPSender::SetTransmissionTimeOffset(int32_t transmission_time_offset) {
    if (transmission_time_offset > kMaxTransmissionTimeOffset ||
        transmission_time_offset < -kMaxTransmissionTimeOffset) {
        return -1;
    }
    CriticalSectionScoped lock(send_critsect_);
    transmission_time_offset_ = transmission_time_offset;
    FrameHeaderFieldsChanged();
    return 0;
}

int32_t RTPSender::SetAbsoluteSendTime(uint32_t absolute_send_time) {
    if (absolute_send_time > kMaxAbsoluteSendTime) return -1;
    CriticalSectionScoped lock(send_critsect_);
    absolute_send_time_ = absolute_send_time;
    FrameHeaderFieldsChanged();
    return 0;
}

// ---- Sending ----

int32_t RTPSender::SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                    int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                                    const uint16_t* payload_csum, const RTPFragmentationHeader* fragmentation,
                                    VideoCodecInformation* codec_info, const RTPVideoTypeHeader* rtp_type_hdr) {
    // Returns 0 without sending anything while media is off.
    if (!SendingMedia()) return 0;
    RtpVideoCodecTypes video_type = kRtpGenericVideo;
    if (CheckPayloadType(payload_type, &video_type) != 0) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument failed to find payload_type:%d",
                   "SendOutgoingData", payload_type);
        return -1;
    }
    TRACE_EVENT_INSTANT1("webrtc_rtp", frame_type == kVideoFrameKey ? "SendKeyFrame" : "SendFrame", "type",
                         static_cast<int>(frame_type));
    // An audio sender takes audio frames and empty frames and refuses anything else.
    if (audio_configured_) {
        if (!IsAudioFrame(frame_type) && frame_type != kFrameEmpty) {
            Trace::Add(kTraceError, kTraceRtpRtcp, id_, "SendOutgoingData video frame on an audio module");
            return -1;
        }
        return audio_->SendAudio(frame_type, payload_type, capture_timestamp, capture_time_ms, payload_data,
                                 payload_size, fragmentation);
    }
    if (IsAudioFrame(frame_type)) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "SendOutgoingData audio frame on a video module");
        return -1;
    }
    // An empty video frame only asks for padding. With the pacer enabled it is accepted and
    // nothing else happens.
    if (frame_type == kFrameEmpty) {
        if (paced_sender_ && paced_sender_->Enabled()) return 0;
        return SendPaddingAccordingToBitrate() ? 0 : -1;
    }
    if (video_ == nullptr) return -1;
    // The packets of the frame are counted in one lock round at its end, and leave as one
    // burst that the transport may stamp with one clock reading.
    SendTally tally(this);
    TransportBurst burst;
    {
        // The RTX mode is read once for the whole frame, so every packet of the frame follows the
        // same mode.
        CriticalSectionScoped lock(send_critsect_);
        tally.mode = rtx_;
    }
    const int32_t result = video_->SendVideo(video_type, frame_type, payload_type, capture_timestamp, capture_time_ms,
                                             payload_data, payload_size, payload_csum, fragmentation, codec_info,
                                             rtp_type_hdr);
    // Counts go into the shared totals only if some packet was counted, and one lock round covers
    // the whole frame.
    if (tally.updates > 0) {
        CriticalSectionScoped lock(send_critsect_);
        Bitrate::Update(tally.bytes, tally.updates);
        packets_sent_ += tally.packets;
        payload_bytes_sent_ += static_cast<uint32_t>(tally.payload_bytes);
    }
    return result;
}

// The padding needed to reach the target rate. With no measured rate it is diff/240 bytes;
// otherwise it is diff/8, capped at 25 bytes per target kbit.
int32_t RTPSender::PaddingBytesNeeded() const {
    uint32_t current = 0;
    uint32_t target_kbit = 0;
    {
        CriticalSectionScoped lock(send_critsect_);
        current = BitrateNow();
        target_kbit = target_send_bitrate_;
    }
    const int64_t diff = static_cast<int64_t>(target_kbit) * 1000 - current;
    if (diff <= 0) return 0;
    int64_t bytes = diff / kPaddingBatchDivisor;
    // Example: a target of 500 kbit/s and a current rate of 300000 bit/s give diff 200000; diff/8
    // is 25000 and the cap is 12500, so 12500 bytes. With a current rate of 0 the result is
    // 500000/240 = 2083 bytes.
    if (current != 0) {
        const int64_t cap = static_cast<int64_t>(target_kbit) * kPaddingTargetBytesPerKbit;
        bytes = diff / 8 < cap ? diff / 8 : cap;
    }
    Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "BWE: sender pad bitrate(current=%u target=%u diff=%ld byte=%ld)",
               current, target_kbit * 1000, static_cast<long>(diff), static_cast<long>(bytes));
    return static_cast<int32_t>(bytes);
}

// Returns false, which SendOutgoingData turns into -1, when more than kMinPaddingBytes would be
// needed.
bool RTPSender::SendPaddingAccordingToBitrate() {
    // No padding packets are built: the answer only says whether any would be due.
    if (!SendingMedia()) return true;
    return PaddingBytesNeeded() <= kMinPaddingBytes;
}

int32_t RTPSender::SendPadData(int32_t bytes) { return SendingMedia() ? 0 : bytes; }

int RTPSender::TimeToSendPadding(int bytes) {
    (void)bytes;
    return 0;
}

// Turns the header already in packet into a padding packet. It sets the P bit, fills whole 32-bit
// words with random data and ends with the padding length, as RTP requires. Returns that length,
// or 0 on bad input; the buffer needs header_length plus that many bytes.
int32_t RTPSender::BuildPaddingPacket(uint8_t* packet, int header_length, int32_t bytes) {
    if (packet == nullptr || header_length < kFixedHeaderLength || bytes <= 0) return 0;
    if (bytes > kMaxPaddingBytes) bytes = kMaxPaddingBytes;
    packet[0] |= 0x20;
    for (int32_t i = 0; i + 4 <= bytes; i += 4) {
        ModuleRTPUtility::AssignUWord32ToBuffer(packet + header_length + i, random_->Rand32());
    }
    // The last padding byte holds the count. Example: 224 bytes fill 56 words and end with the
    // value 224.
    packet[header_length + bytes - 1] = static_cast<uint8_t>(bytes);
    return bytes;
}

// ---- Statistics ----

uint32_t RTPSender::Packets() const {
    CriticalSectionScoped lock(send_critsect_);
    return packets_sent_;
}

uint32_t RTPSender::Bytes() const {
    CriticalSectionScoped lock(send_critsect_);
    return payload_bytes_sent_;
}

void RTPSender::ResetDataCounters() {
    CriticalSectionScoped lock(send_critsect_);
    packets_sent_ = 0;
    payload_bytes_sent_ = 0;
}

// The video sender's rates are processed after the lock is dropped, because it calls back into
// this sender.
void RTPSender::ProcessBitrate() {
    {
        CriticalSectionScoped lock(send_critsect_);
        Bitrate::Process();
        nack_bitrate_.Process();
    }
    if (video_) video_->ProcessBitrate();
}

uint32_t RTPSender::VideoBitrateSent() const { return video_ ? video_->VideoBitrateSent() : 0; }

uint32_t RTPSender::FecOverheadRate() const { return video_ ? video_->FecOverheadRate() : 0; }

uint32_t RTPSender::VideoBitrateSentLastSample() const { return video_ ? video_->VideoBitrateSentLastSample() : 0; }

uint32_t RTPSender::FecOverheadRateLastSample() const { return video_ ? video_->FecOverheadRateLastSample() : 0; }

uint32_t RTPSender::NackOverheadRate() const {
    CriticalSectionScoped lock(send_critsect_);
    return nack_bitrate_.BitrateLast();
}

uint32_t RTPSender::NackOverheadRateLastSample() const {
    CriticalSectionScoped lock(send_critsect_);
    return nack_bitrate_.BitrateLastSample();
}

// Takes bit/s and stores kbit/s, capped at 65535. Only 0, or a first value after 0, is taken:
// 2500000 sets 2500, and a later 3000000 is ignored while 2500 stays set, since ProcessNACKBitRate
// refreshes the target from br_calc_.
void RTPSender::SetTargetSendBitrate(uint32_t bits) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "RTP: Set send bitrate (target=%u)", bits);
    CriticalSectionScoped lock(send_critsect_);
    if (bits == 0) {
        target_send_bitrate_ = 0;
    } else if (target_send_bitrate_ == 0) {
        // Once set, the retransmission limiter refreshes it from the calculator.
        const uint32_t kbit = bits / 1000;
        target_send_bitrate_ = static_cast<uint16_t>(kbit > UINT16_MAX ? UINT16_MAX : kbit);
    }
}

// br_calc_ is not deleted by this sender; ProcessNACKBitRate reads it at each new window.
void RTPSender::SetBitrateCalc(SendSideBitrateCalc* br_calc) {
    CriticalSectionScoped lock(send_critsect_);
    br_calc_ = br_calc;
}

// ---- Retransmission ----

void RTPSender::SetStorePacketsStatus(bool enable, uint16_t number_to_store, uint16_t max_store_number) {
    packet_history_->SetStorePacketsStatus(enable, number_to_store, max_store_number);
}

bool RTPSender::StorePackets() const { return packet_history_->StorePackets(); }

// Resends the listed packets in ascending sequence order while the window's retransmission budget
// lasts. The budget is target kbit x 1000 / 80 bytes.
void RTPSender::OnReceivedNACK(const std::map<uint16_t, uint8_t>& nack_sequence_numbers, uint16_t avg_rtt) {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, "RTP Sender: RTX: Receive NACK. Size %u, rtt %u",
               static_cast<uint32_t>(nack_sequence_numbers.size()), avg_rtt);
    // Starts a new window if one is due, and stops early when the budget is already spent.
    if (!ProcessNACKBitRate(static_cast<uint32_t>(clock_->TimeInMilliseconds()))) return;
    uint32_t budget = 0;
    uint32_t remaining = 0;
    {
        CriticalSectionScoped lock(send_critsect_);
        if (target_send_bitrate_ != 0) {
            // Example: 800 kbit/s gives 10000 bytes; with 9000 already spent, 1000 remain.
            budget = target_send_bitrate_ * 1000u / kNackBudgetDivisor;
            if (nack_byte_total_ >= budget) {
                Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "RTP: Suppress RTX traffic");
                return;
            }
            remaining = budget - nack_byte_total_;
        }
    }
    uint32_t sum = 0;
    // With 1000 bytes remaining, a 1200-byte resend pushes sum past the budget. That packet has
    // gone, the loop stops, and the later numbers wait for another NACK. Packets that are not
    // found or are skipped add nothing.
    for (const auto& entry : nack_sequence_numbers) {
        const int32_t sent = ReSendPacket(entry.first, static_cast<uint32_t>(avg_rtt + kResendGuardMs));
        if (sent <= 0) continue;
        sum += static_cast<uint32_t>(sent);
        // The packet that crosses the budget has gone; the rest of the list waits.
        if (budget != 0 && remaining < sum) {
            Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "RTP: Suppress RTX traffic");
            break;
        }
    }
    // The bytes actually resent are added once, to both the window total and the NACK bitrate.
    if (sum == 0) return;
    CriticalSectionScoped lock(send_critsect_);
    nack_byte_total_ += sum;
    nack_bitrate_.Update(static_cast<int32_t>(sum));
}

// Returns false while the window's budget is spent. With a target of 0 there is no budget, and it
// returns true.
bool RTPSender::ProcessNACKBitRate(uint32_t now) {
    CriticalSectionScoped lock(send_critsect_);
    // Unsigned 32-bit subtraction, so the test still holds across a wrap of the millisecond clock.
    if (now - static_cast<uint32_t>(nack_byte_total_ms_) > kNackWindowMs) {
        // The target is refreshed only when one is set and a calculator is present.
        if (target_send_bitrate_ != 0 && br_calc_ != nullptr) {
            const uint32_t bitrate = br_calc_->GetCurrentBitrate();
            const uint32_t kbit = bitrate / 1000;
            target_send_bitrate_ = static_cast<uint16_t>(kbit > UINT16_MAX ? UINT16_MAX : kbit);
            Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_, "RTP: Update RTX traffic (new_target=%ubits|%hukbits)",
                       bitrate, target_send_bitrate_);
        }
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "RTP: Reset RTX traffic (target=%u rtx=%u)",
                   target_send_bitrate_ * 1000u, nack_byte_total_ * 8);
        nack_byte_total_ = 0;
        nack_byte_total_ms_ = now;
    }
    if (target_send_bitrate_ != 0 && nack_byte_total_ >= target_send_bitrate_ * 1000u / kNackBudgetDivisor) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "RTP: Suppress RTX traffic");
        return false;
    }
    return true;
}

// Adds resent bytes to the window total; now is not used.
void RTPSender::UpdateNACKBitRate(uint32_t bytes, uint32_t now) {
    (void)now;
    if (bytes == 0) return;
    CriticalSectionScoped lock(send_critsect_);
    nack_byte_total_ += bytes;
}

// Sends one stored packet again, as RTX when that mode is on. Returns the bytes counted, 0 when
// nothing was due, and -1 on a transport failure.
int32_t RTPSender::ReSendPacket(uint16_t packet_id, uint32_t min_resend_time) {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, "RTP Sender: RTX: Resend SN %u min_resend_time %u", packet_id,
               min_resend_time);
    uint8_t buffer[kRtpMaxPacketLength];
    uint16_t length = kRtpMaxPacketLength;
    int64_t stored_time_ms = 0;
    StorageType storage = kDontStore;
    if (!packet_history_->GetRTPPacket(packet_id, min_resend_time, buffer, &length, &stored_time_ms, &storage)) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "RTP Sender: RTX: Packet history not found. SN %u", packet_id);
        return 0;
    }
    // A stored length of 0, or kDontRetransmit storage, skips the packet and returns 0.
    if (length == 0 || storage == kDontRetransmit) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "RTP Sender: RTX: Skip resend. Length %u type %u. SN %u", length,
                   storage, packet_id);
        return 0;
    }
    uint8_t rtx_buffer[kRtpMaxPacketLength + kRtxMaxExtraLength];
    const uint8_t* packet = buffer;
    uint16_t packet_length = length;
    RtxMode rtx;
    {
        CriticalSectionScoped lock(send_critsect_);
        rtx = rtx_;
    }
    // If the RTX copy cannot be built, the stored packet goes out as it is.
    if (rtx != kRtxOff && BuildRtxPacket(buffer, &packet_length, rtx_buffer)) packet = rtx_buffer;
    packet_history_->UpdateResendTime(packet_id);
    // Counted as a packet with no payload bytes, so Bytes() reports media payload only.
    CountSent(packet_length, 0, 1);
    TRACE_EVENT_INSTANT2("webrtc_rtp", "RTPSender::ReSendPacket", "seqnum", packet_id, "timestamp",
                         ModuleRTPUtility::BufferToUWord32(buffer + 4));
    // A resend queued with the pacer returns its byte count here. TimeToSendPacket later sends the
    // stored media packet, not the RTX copy, and the pacer is given the stored packet's payload
    // size.
    if (paced_sender_ && paced_sender_->Enabled()) {
        RTPHeader header;
        if (ModuleRTPUtility::RTPHeaderParser(buffer, length, id_).Parse(header) &&
            !paced_sender_->SendPacket(PacedSender::kHighPriority, header.ssrc, packet_id, stored_time_ms,
                                       length - header.headerLength)) {
            return packet_length;
        }
    }
    if (!SendPacketToNetwork(packet, packet_length)) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "RTP Sender: RTX: Send to network failed. SN %u", packet_id);
        return -1;
    }
    return packet_length;
}

// Turning RTX off keeps the RTX SSRC. Turning it on gives a drawn SSRC back to the database, then
// takes ssrc or draws a fresh one.
void RTPSender::SetRTXStatus(RtxMode mode, bool set_ssrc, uint32_t ssrc) {
    CriticalSectionScoped lock(send_critsect_);
    rtx_ = mode;
    if (mode == kRtxOff) return;
    ReturnRtxSSRC();
    if (set_ssrc) {
        ssrc_rtx_ = ssrc;
    } else {
        ssrc_rtx_ = ssrc_db_.CreateSSRC();
        ssrc_rtx_drawn_ = true;
    }
}

// Any null output pointer is skipped.
void RTPSender::RTXStatus(RtxMode* mode, uint32_t* ssrc, int* payload_type) const {
    CriticalSectionScoped lock(send_critsect_);
    if (mode) *mode = rtx_;
    if (ssrc) *ssrc = ssrc_rtx_;
    if (payload_type) *payload_type = payload_type_rtx_;
}

void RTPSender::SetRtxPayloadType(int payload_type) {
    CriticalSectionScoped lock(send_critsect_);
    payload_type_rtx_ = payload_type;
}

// Builds the RTX form of the packet in buffer into buffer_rtx and replaces *length with the RTX
// length; returns false if the header does not parse. buffer_rtx needs kRtxMaxExtraLength bytes
// more than the packet.
bool RTPSender::BuildRtxPacket(const uint8_t* buffer, uint16_t* length, uint8_t* buffer_rtx) {
    if (buffer == nullptr || length == nullptr || buffer_rtx == nullptr) return false;
    RTPHeader header;
    if (!ModuleRTPUtility::RTPHeaderParser(buffer, *length, id_).Parse(header)) return false;
    // The lock guards sequence_number_rtx_, which every RTX packet advances.
    CriticalSectionScoped lock(send_critsect_);
    *length = BuildRtxPacketLocked(buffer, header, *length, buffer_rtx);
    return true;
}

uint16_t RTPSender::BuildRtxPacketLocked(const uint8_t* buffer, const RTPHeader& header, uint16_t length,
                                         uint8_t* buffer_rtx) {
    // The media header and SSRC stay; element 100 goes first in a two-byte block, ahead
    // of the media packet's own elements.
    const uint16_t csrc_end = static_cast<uint16_t>(kFixedHeaderLength + kCsrcLength * header.numCSRCs);
    memcpy(buffer_rtx, buffer, csrc_end);
    buffer_rtx[0] |= 0x10;
    // The media packet's extension word count, read from its block header when the X bit is set; 0
    // otherwise.
    const uint16_t words = (buffer[0] & 0x10) ? ModuleRTPUtility::BufferToUWord16(buffer + csrc_end + 2) : 0;
    uint8_t* at = buffer_rtx + csrc_end;
    // Example: a 112-byte media packet with a 12-byte header and no extension becomes 12 + 8 + 100
    // = 120 bytes, with a block length of 1 word.
    ModuleRTPUtility::AssignUWord16ToBuffer(at, kRtpTwoByteHeaderExtensionId);
    ModuleRTPUtility::AssignUWord16ToBuffer(at + 2, static_cast<uint16_t>(words + 1));
    at[4] = kRtxExtId;
    at[5] = kRtxHeaderSize;
    // Each RTX packet takes the next RTX number, which is kept apart from the media numbering.
    ModuleRTPUtility::AssignUWord16ToBuffer(at + 6, sequence_number_rtx_++);
    at += 8;
    // The media packet's own elements follow the RTX element unchanged; the media block header
    // itself is not copied.
    memcpy(at, buffer + csrc_end + kRtpTwoByteHeaderLength, 4u * words);
    at += 4u * words;
    // Everything after the media header, including any padding, is copied as it is.
    const uint16_t rest = static_cast<uint16_t>(length - header.headerLength);
    memcpy(at, buffer + header.headerLength, rest);
    return static_cast<uint16_t>(at + rest - buffer_rtx);
}

// -1 on an audio sender, which has no video sender.
int RTPSender::SelectiveRetransmissions() const { return video_ ? video_->SelectiveRetransmissions() : -1; }

int RTPSender::SetSelectiveRetransmissions(uint8_t settings) {
    return video_ ? video_->SetSelectiveRetransmissions(settings) : -1;
}

// ---- Pacer callbacks ----

bool RTPSender::TimeToSendPacket(uint16_t sequence_number, int64_t capture_time_ms) {
    // Pacer callback: sends the stored packet with its time elements set to the moment of sending.
    // Returns false if the packet is not stored, does not parse, or the transport fails.
    uint8_t buffer[kRtpMaxPacketLength];
    uint16_t length = kRtpMaxPacketLength;
    int64_t stored_time_ms = 0;
    StorageType storage = kDontStore;
    if (!packet_history_->GetRTPPacket(sequence_number, 0, buffer, &length, &stored_time_ms, &storage)) return false;
    RTPHeader header;
    if (!ModuleRTPUtility::RTPHeaderParser(buffer, length, id_).Parse(header)) return false;
    const int64_t now = clock_->TimeInMilliseconds();
    // Offset in 90 kHz ticks since capture; sending 10 ms after capture gives 900.
    const bool offset_written = UpdateTimeElement(buffer, length, header, kRtpExtensionTransmissionTimeOffset,
                                                  static_cast<uint32_t>((now - capture_time_ms) * 90));
    // Send time in seconds as 6.18 fixed point over 24 bits; 1500 ms gives (1500 << 18) / 1000 =
    // 0x60000.
    const bool send_time_written = UpdateTimeElement(buffer, length, header, kRtpExtensionAbsoluteSendTime,
                                                     static_cast<uint32_t>(((now << 18) / 1000) & 0xFFFFFF));
    // The stored header is updated so that a later resend carries the times written here.
    if (offset_written || send_time_written) {
        packet_history_->ReplaceRTPHeader(buffer, sequence_number, header.headerLength);
    }
    // Counted in full here, because SendToNetwork did not count the packet when the pacer queued
    // it.
    CountSent(length, length - header.headerLength, 1);
    return SendPacketToNetwork(buffer, length);
}

// Overwrites one time element in place. Returns false, with a trace, when the type is not
// registered, the packet has no one-byte block, or the element is not where the map places it.
bool RTPSender::UpdateTimeElement(uint8_t* packet, uint16_t length, const RTPHeader& header, RTPExtensionType type,
                                  uint32_t value) const {
    const char* name =
        type == kRtpExtensionTransmissionTimeOffset ? "transmission time offset" : "absolute send time";
    uint8_t id = 0;
    int32_t offset = -1;
    {
        CriticalSectionScoped lock(send_critsect_);
        // GetId returns 0 when the type is registered. The offset from the block start comes from
        // the same map under the same lock.
        if (rtp_header_extension_map_.GetId(type, &id) == 0) {
            offset = rtp_header_extension_map_.GetLengthUntilBlockStartInBytes(type);
        }
    }
    if (offset < 0) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "Failed to update %s, no id.", name);
        return false;
    }
    const uint16_t block = static_cast<uint16_t>(kFixedHeaderLength + kCsrcLength * header.numCSRCs);
    // The X bit, enough bytes for the block header, and the one-byte profile id must all be
    // present.
    if ((packet[0] & 0x10) == 0 || length < block + kRtpOneByteHeaderLength ||
        ModuleRTPUtility::BufferToUWord16(packet + block) != kRtpOneByteHeaderExtensionId) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "Failed to update %s, hdr extension not found.", name);
        return false;
    }
    const int32_t at = block + offset;
    // The element's four bytes must end inside the parsed header.
    if (at + kOneByteTimeElementLength > header.headerLength) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "Failed to update %s, invalid length.", name);
        return false;
    }
    // The id byte confirms that the map's offset matches this packet's layout before anything is
    // written.
    if (packet[at] != static_cast<uint8_t>((id << 4) + 2)) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "Failed to update %s.", name);
        return false;
    }
    ModuleRTPUtility::AssignUWord24ToBuffer(packet + at + 1, value);
    return true;
}

// ---- Forwarded to the media senders ----

int32_t RTPSender::SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level) {
    // Audio-only calls return -1, or false, on a video sender.
    return audio_configured_ ? audio_->SendTelephoneEvent(key, time_ms, level) : -1;
}

bool RTPSender::SendTelephoneEventActive(int8_t* telephone_event) const {
    if (!audio_configured_ || telephone_event == nullptr) return false;
    return audio_->SendTelephoneEventActive(*telephone_event);
}

int32_t RTPSender::SetAudioPacketSize(uint16_t packet_size_samples) {
    return audio_configured_ ? audio_->SetAudioPacketSize(packet_size_samples) : -1;
}

int32_t RTPSender::SetAudioLevelIndicationStatus(bool enable, uint8_t id) {
    return audio_configured_ ? audio_->SetAudioLevelIndicationStatus(enable, id) : -1;
}

int32_t RTPSender::AudioLevelIndicationStatus(bool* enable, uint8_t* id) const {
    if (!audio_configured_ || enable == nullptr || id == nullptr) return -1;
    return audio_->AudioLevelIndicationStatus(*enable, *id);
}

int32_t RTPSender::SetAudioLevel(uint8_t level_dbov) {
    return audio_configured_ ? audio_->SetAudioLevel(level_dbov) : -1;
}

int32_t RTPSender::SetRED(int8_t payload_type) { return audio_configured_ ? audio_->SetRED(payload_type) : -1; }

int32_t RTPSender::RED(int8_t* payload_type) const {
    if (!audio_configured_ || payload_type == nullptr) return -1;
    return audio_->RED(*payload_type);
}

// Video-only calls return -1, 0, null or the generic codec type on an audio sender, whose video_
// is null.
VideoCodecInformation* RTPSender::CodecInformationVideo() { return video_ ? video_->CodecInformationVideo() : nullptr; }

RtpVideoCodecTypes RTPSender::VideoCodecType() const { return video_ ? video_->VideoCodecType() : kRtpGenericVideo; }

uint32_t RTPSender::MaxConfiguredBitrateVideo() const { return video_ ? video_->MaxConfiguredBitrateVideo() : 0; }

int32_t RTPSender::SendRTPIntraRequest() { return video_ ? video_->SendRTPIntraRequest() : -1; }

int32_t RTPSender::SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec) {
    return video_ ? video_->SetGenericFECStatus(enable, payload_type_red, payload_type_fec) : -1;
}

int32_t RTPSender::GenericFECStatus(bool* enable, uint8_t* payload_type_red, uint8_t* payload_type_fec) const {
    if (!video_ || enable == nullptr || payload_type_red == nullptr || payload_type_fec == nullptr) return -1;
    return video_->GenericFECStatus(*enable, *payload_type_red, *payload_type_fec);
}

int32_t RTPSender::SetFecParameters(const FecProtectionParams* delta_params, const FecProtectionParams* key_params) {
    return video_ ? video_->SetFecParameters(delta_params, key_params) : -1;
}

}  // namespace webrtc
