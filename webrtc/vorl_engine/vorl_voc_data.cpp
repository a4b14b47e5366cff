// Voice channel data path: sending with redundancy of earlier frames, the module's
// output towards the transport, and receiving into the audio packet buffer.
#include <string.h>

#include <algorithm>
#include <optional>

#include "webrtc/common/wrap_compare.h"
#include "webrtc/modules/audio_coding/main/source/nack.h"
#include "webrtc/modules/audio_coding/neteq4/decision_logic.h"
#include "webrtc/modules/audio_coding/neteq4/decoder_database.h"
#include "webrtc/modules/audio_coding/neteq4/delay_manager.h"
#include "webrtc/modules/audio_coding/neteq4/packet_buffer.h"
#include "webrtc/modules/audio_coding/neteq4/payload_splitter.h"
#include "webrtc/modules/audio_coding/neteq4/sync_buffer.h"
#include "webrtc/modules/audio_coding/neteq4/timestamp_scaler.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_header_extension.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/vorl_engine/probe_packet.h"
#include "webrtc/vorl_engine/vorl_voc.h"

namespace webrtc {

// One packet that received data offers the buffer, with only the header fields a buffered
// packet keeps.  Its payload is copied only once it passes the late-packet filter: the
// redundant copies mostly arrive after playout has passed them.
struct VorlVocOffered {
    // Copied into the buffered packet's marker bit.
    bool marker;
    uint8_t payload_type;
    uint16_t sequence_number;
    uint32_t timestamp;
    uint32_t ssrc;
    RTPAudioLevelExtension audio_level;
    // Set for both offers taken from a RED packet, the main one and its block. NewPacket copies it
    // into the header's RED flag.
    bool red;
    // Only a packet that is not RED is offered as primary, so both offers from a RED packet, the
    // main one included, carry false here.
    bool primary;
    // Points into the caller's receive data and is not owned. It is valid only during
    // OnReceivedPayloadData, which is why NewPacket copies it.
    const uint8_t* payload;
    // The byte count to copy, taken as non-negative by NewPacket. For a RED block it is the block
    // length, not the whole packet size.
    int length;
};

namespace {

// Process-wide behaviour of the voice channel, fixed on.  (A RED payload is never split
// here either: its one block is offered as a packet of its own.)
const bool vorl_voe_quirk_ignore_red_tsjumpback = true;

// The number of received packets used to classify the peer. A RED packet settles it at once as
// quor-compatible; otherwise, after ten samples, the peer counts as quor only if every one of them
// had the marker bit set.
const int kPeerSamples = 10;
// Delay before the estimator is reset once application-layer FEC rebuilds packets.
const uint64_t kFecSoftResetMs = 4000;
// Numbers given up as lost more than this far behind the newest one are forgotten.
const uint16_t kLostSeqsWindow = 64;

// Builds an owned packet for the buffer: inline payload storage of offered.length bytes, the
// header fields the offer keeps, and a copy of the payload. The caller owns the result until the
// packet buffer takes it.
Packet* NewPacket(const VorlVocOffered& offered) {
    Packet* packet = Packet::WithInlinePayload(offered.length);
    RTPHeader& h = packet->header;
    h.markerBit = offered.marker;
    h.payloadType = offered.payload_type;
    h.sequenceNumber = offered.sequence_number;
    h.timestamp = offered.timestamp;
    h.ssrc = offered.ssrc;
    h.extension.audiolevel = offered.audio_level;
    h.extension.red.isRed = offered.red;
    packet->primary = offered.primary;
    memcpy(packet->payload, offered.payload, static_cast<size_t>(offered.length));
    return packet;
}

}  // namespace

// ---- Sending ----

int32_t VorlVoc::SendOutgoingData(uint32_t timestamp, uint64_t capture_ms, const uint8_t* payload,
                                  uint32_t payload_size, WebRtcACMEncodingType encoding_type, FrameType frame_type) {
    // The legacy-compatible switch picks the send format. The quor path sends the frame plain and
    // then a separate redundancy packet of earlier frames. The standard path sends one RFC 2198
    // packet holding this frame and earlier ones.
    if (RtpAdaptorQuor()) {
        return SendOutgoingDataQuor(timestamp, capture_ms, payload, payload_size, encoding_type, frame_type);
    }
    return SendOutgoingDataStandard(timestamp, capture_ms, payload, payload_size, encoding_type, frame_type);
}

// A frame goes out as redundancy only when RED is on, the encoding is normal and the frame fits a
// slot. Only frames sent this way are remembered for later repetition.
int32_t VorlVoc::SendOutgoingDataStandard(uint32_t timestamp, uint64_t capture_ms, const uint8_t* payload,
                                          uint32_t payload_size, WebRtcACMEncodingType encoding_type,
                                          FrameType frame_type) {
    CriticalSectionScoped lock(crit_sect_.get());
    // Set after the lock is taken and destroyed before it is released. While it is alive, a
    // SendPacket call-back from the module on this thread skips crit_sect_.
    const LockHolder holder(lock_holder_);
    const int8_t codec_pt = static_cast<int8_t>(codec_inst_.pltype);
    // Only normally encoded frames, active or passive, are carried as redundancy. Any other
    // encoding type is sent plain.
    const bool normal = encoding_type == kActiveNormalEncoded || encoding_type == kPassiveNormalEncoded;
    // Only frames a history slot can hold travel as redundancy; others go out plain and are
    // not remembered.
    if (!red_enabled_ || !normal || red_vector_ == 0 || payload == nullptr || payload_size == 0 ||
        payload_size > static_cast<uint32_t>(kRedBlockBytes)) {
        // The plain send passes the real capture time. The redundancy send below passes -1
        // instead.
        return rtp_rtcp_->SendOutgoingData(frame_type, codec_pt, timestamp, static_cast<int64_t>(capture_ms), payload,
                                           payload_size, nullptr);
    }

    // The buffer grows to red_vector_ fixed-size slots and never shrinks, so it is only resized
    // when red_vector_ has grown.
    if (red_send_buffer_.size() < static_cast<size_t>(red_vector_) * kRedBlockBytes) {
        red_send_buffer_.resize(static_cast<size_t>(red_vector_) * kRedBlockBytes);
    }
    // Block 0 is this frame; then the frames red_step_, 2 * red_step_ ... before it, as many
    // as the vector leaves room for and the count allows.
    memcpy(red_send_buffer_.data(), payload, payload_size);
    fragmentation_.fragmentationOffset[0] = 0;
    fragmentation_.fragmentationLength[0] = payload_size;
    fragmentation_.fragmentationTimeDiff[0] = 0;
    fragmentation_.fragmentationPlType[0] = static_cast<uint8_t>(codec_pt);
    uint16_t blocks = 1;
    // The number of earlier blocks that may follow block 0. For example, with red_vector_ 3 and
    // red_count_ 1 there is one earlier block; with red_count_ 5 there are two.
    const int earlier = std::min<int>(red_vector_ - 1, red_count_);
    // red_index_ is the slot to be written next, so k * red_step_ back from it is that many frames
    // ago. Example: a full ring of 4, red_index_ 1, step 1: k=1 gives (1+4-1)%4 = 0, the newest
    // frame, and k=2 gives slot 3. The red_num_ test stops when the history holds no frame that
    // far back.
    for (int k = 1; k <= earlier && red_step_ > 0 && red_num_ >= k * red_step_; ++k) {
        const int slot = (red_index_ + red_num_ - k * red_step_) % red_num_;
        // Unsigned wrap makes a history frame stamped after this frame give a huge diff. The
        // 0x3FFF limit matches the 14-bit timestamp offset field of an RFC 2198 block header.
        const uint32_t diff = timestamp - red_timestamp_[slot];
        if (diff > static_cast<uint32_t>(kRedMaxTimeDiff)) break;  // older ones lie further back still
        const uint32_t length = red_length_[slot];
        // A slot stored with length 0 held a frame too long to repeat. It is skipped, but k still
        // advances, so no other frame takes its place.
        if (length == 0) continue;
        // Each block sits at a fixed offset of its index times kRedBlockBytes, so the bytes
        // between blocks are unused.
        const uint32_t offset = static_cast<uint32_t>(blocks) * kRedBlockBytes;
        memcpy(&red_send_buffer_[offset], &red_buffer_[static_cast<size_t>(slot) * kRedBlockBytes], length);
        fragmentation_.fragmentationOffset[blocks] = offset;
        fragmentation_.fragmentationLength[blocks] = length;
        // Fits in 16 bits because the check above keeps diff at or below 0x3FFF.
        fragmentation_.fragmentationTimeDiff[blocks] = static_cast<uint16_t>(diff);
        fragmentation_.fragmentationPlType[blocks] = red_type_[slot];
        ++blocks;
    }
    fragmentation_.fragmentationVectorSize = blocks;
    // Example: blocks of 100 and 80 bytes lie at offsets 0 and 7680, giving a span of 7760 bytes.
    const uint32_t span =
        fragmentation_.fragmentationOffset[blocks - 1] + fragmentation_.fragmentationLength[blocks - 1];
    // The whole packet is sent with the RED payload type, while each block keeps its own type in
    // fragmentationPlType.
    const int32_t result = rtp_rtcp_->SendOutgoingData(frame_type, static_cast<int8_t>(red_pltype_), timestamp, -1,
                                                       red_send_buffer_.data(), span, nullptr, &fragmentation_);
    fragmentation_.fragmentationVectorSize = red_vector_;  // the entries stay allocated
    // When the send fails the frame is not remembered, so it will never be repeated in a later
    // packet.
    if (result != 0) return result;

    // The length needs no clipping here, because frames longer than a slot already took the plain
    // path above.
    RememberRedFrame(timestamp, capture_ms, payload, payload_size);
    return result;
}

// Always sends the frame plain first. After a successful send with RED on and normal encoding, it
// sends a second packet of remembered earlier frames, and then remembers this frame as well.
int32_t VorlVoc::SendOutgoingDataQuor(uint32_t timestamp, uint64_t capture_ms, const uint8_t* payload,
                                      uint32_t payload_size, WebRtcACMEncodingType encoding_type,
                                      FrameType frame_type) {
    CriticalSectionScoped lock(crit_sect_.get());
    const LockHolder holder(lock_holder_);
    // Sent before anything else. A failure here returns at once without sending redundancy and
    // without remembering the frame.
    int32_t result = rtp_rtcp_->SendOutgoingData(frame_type, static_cast<int8_t>(codec_inst_.pltype), timestamp,
                                                 static_cast<int64_t>(capture_ms), payload, payload_size, nullptr);
    if (result != 0 || !red_enabled_ ||
        (encoding_type != kActiveNormalEncoded && encoding_type != kPassiveNormalEncoded)) {
        return result;
    }

    // Copies of the frames red_step_ and 2 * red_step_ before this one.
    uint16_t gathered = 0;
    uint32_t total_length = 0;
    uint32_t t0 = 0;
    uint64_t capture0 = 0;
    uint8_t type0 = 0;
    // Needs at least red_step_ remembered frames. The current frame is not in the history yet, so
    // the first block is the frame red_step_ sends back.
    if (red_vector_ > 0 && red_num_ >= red_step_) {
        if (red_send_buffer_.size() < static_cast<size_t>(red_vector_) * kRedBlockBytes) {
            red_send_buffer_.resize(static_cast<size_t>(red_vector_) * kRedBlockBytes);
        }
        // Block 0 is the newest candidate. Its timestamp, capture time and payload type become
        // those of the whole redundancy packet.
        int slot = (red_index_ + red_num_ - red_step_) % red_num_;
        // How many older remembered frames are left to step through after the current slot.
        int remaining = red_num_ - red_step_;
        bool abandoned = false;
        while (true) {
            const uint32_t length = red_length_[slot];
            if (gathered == 0) {
                t0 = red_timestamp_[slot];
                capture0 = red_capture_ms_[slot];
                type0 = red_type_[slot];
                fragmentation_.fragmentationTimeDiff[0] = 0;
            } else {
                const uint32_t diff = t0 - red_timestamp_[slot];
                // Unlike the standard path, one block that is too far back drops the whole
                // redundancy packet, not just the blocks from that one on.
                if (diff > static_cast<uint32_t>(kRedMaxTimeDiff)) {
                    abandoned = true;
                    break;
                }
                fragmentation_.fragmentationTimeDiff[gathered] = static_cast<uint16_t>(diff);
            }
            // A slot remembered with length 0 still becomes a block, of length 0.
            memcpy(&red_send_buffer_[static_cast<size_t>(gathered) * kRedBlockBytes],
                   &red_buffer_[static_cast<size_t>(slot) * kRedBlockBytes], length);
            fragmentation_.fragmentationOffset[gathered] = static_cast<uint32_t>(gathered) * kRedBlockBytes;
            fragmentation_.fragmentationLength[gathered] = length;
            fragmentation_.fragmentationPlType[gathered] = red_type_[slot];
            total_length += length;
            ++gathered;
            // Example: red_num_ 5, red_step_ 2, red_vector_ 3. remaining starts at 3; after block
            // 0 it steps back 2 to 1; after block 1, 1 < 2 ends the loop with two blocks.
            if (gathered >= red_vector_ || remaining < red_step_) break;
            slot = (slot + red_num_ - red_step_) % red_num_;
            remaining -= red_step_;
        }
        if (abandoned) gathered = 0;
    }
    // Example: two blocks gathered with red_count_ 1 sends only the newest block. The frame is
    // remembered below whatever this send returns, since the plain send has already succeeded.
    const uint16_t count = gathered < red_count_ ? gathered : red_count_;
    if (count > 0) {
        // The module reads as many blocks as the header names: it is cut to the count and
        // grown back afterwards (the sizes only change when the count does).
        fragmentation_.fragmentationVectorSize = count;
        // Blocks lie at fixed offsets, so the buffer spans the last block's end.
        const uint32_t span =
            fragmentation_.fragmentationOffset[count - 1] + fragmentation_.fragmentationLength[count - 1];
        (void)total_length;
        // The result replaces the plain send's result, so a failed redundancy send is reported
        // even though the frame itself went out.
        result = rtp_rtcp_->SendOutgoingData(frame_type, static_cast<int8_t>(type0), t0,
                                             static_cast<int64_t>(capture0), red_send_buffer_.data(), span, nullptr,
                                             &fragmentation_);
        fragmentation_.fragmentationVectorSize = red_vector_;
    }

    // Only what fits a slot is kept; a longer frame is not repeated.
    RememberRedFrame(timestamp, capture_ms, payload,
                     payload_size <= static_cast<uint32_t>(kRedBlockBytes) ? payload_size : 0);
    return result;
}

// A ring of red_size_ slots: red_index_ is the slot to write next and red_num_ counts the filled
// slots, up to red_size_. It expects the per-slot vectors to have red_size_ entries and
// red_buffer_ to have red_size_ * kRedBlockBytes bytes.
void VorlVoc::RememberRedFrame(uint32_t timestamp, uint64_t capture_ms, const uint8_t* payload, uint32_t length) {
    red_timestamp_[red_index_] = timestamp;
    red_capture_ms_[red_index_] = capture_ms;
    red_length_[red_index_] = length;
    // Records the current send codec's type, so a block repeated after a codec change keeps the
    // type it was sent with.
    red_type_[red_index_] = static_cast<uint8_t>(codec_inst_.pltype);
    if (length > 0) memcpy(&red_buffer_[static_cast<size_t>(red_index_) * kRedBlockBytes], payload, length);
    // Example: with red_size_ 4, slot 3 wraps round to slot 0, and red_num_ stops growing at 4.
    red_index_ = static_cast<uint8_t>((red_index_ + 1) % red_size_);
    if (red_num_ < red_size_) ++red_num_;
}

// ---- Transport: the module's output ----

int VorlVoc::SendPacket(int channel, const void* data, int len) {
    // True only on a thread inside SendOutgoingData or IncomingRTPPacket, when the module calls
    // back synchronously. Taking crit_sect_ again there would mean a recursive lock.
    if (HoldsLock()) return SendRtp(channel, data, len);  // sent from SendOutgoingData
    CriticalSectionScoped lock(crit_sect_.get());
    return SendRtp(channel, data, len);
}

int VorlVoc::SendRTCPPacket(int channel, const void* data, int len) {
    CriticalSectionScoped lock(crit_sect_.get());
    // Without a transport the report is dropped and 0 is returned, the same as when nothing was
    // sent.
    if (!transport_) return 0;
    // Legacy-compatible mode routes every report through SendRtcpQuor with flags 1.
    if (RtpAdaptorQuor()) return SendRtcpQuor(channel, data, len, 1);
    // Standard mode: every report goes to the transport as it is.
    uint8_t buffer[kCipherBufferBytes];
    // Encrypts into the local buffer and may change len. A null result drops the report.
    const void* out = Encrypt(true, data, &len, buffer);
    if (!out) return 0;
    return transport_->SendRTCPPacket(channel, out, len);
}

int VorlVoc::SendRTCPPacket(int channel, const void* data, int len, uint32_t flags) {
    CriticalSectionScoped lock(crit_sect_.get());
    // This overload sends only in legacy-compatible mode. In standard mode it returns 0 without
    // sending.
    if (!transport_ || !RtpAdaptorQuor()) return 0;
    return SendRtcpQuor(channel, data, len, flags);
}

int VorlVoc::SendRTCPPacketQuor(int channel, const void* data, int len, uint32_t flags) {
    // Unlike the other two overloads, this takes no lock before calling SendRtcpQuor.
    return SendRtcpQuor(channel, data, len, flags);
}

// ---- Receiving ----

int32_t VorlVoc::IncomingRTCPPacket(const int8_t* packet, int32_t len, const char*, uint16_t, uint64_t ms,
                                    uint32_t) {
    if (!packet || len <= 0) return -1;
    CriticalSectionScoped lock(crit_sect_.get());
    uint8_t clear[kCipherBufferBytes];
    const uint8_t* data = reinterpret_cast<const uint8_t*>(packet);
    // -1 rejects the packet, a positive count replaces the data with the clear bytes, and 0 passes
    // the original bytes on unchanged.
    const int bytes = Decrypt(true, packet, len, clear);
    if (bytes == -1) return -1;
    if (bytes > 0) {
        data = clear;
        len = bytes;
    }
    // The module takes a 16-bit length, so a longer clear report is refused instead of being
    // truncated.
    if (len > 0xFFFF) return -1;
    return rtp_rtcp_->IncomingRtcpPacket(data, static_cast<uint16_t>(len), static_cast<int64_t>(ms));
}

int32_t VorlVoc::IncomingRTPPacket(const int8_t* packet, int32_t len, const char*, uint16_t, uint64_t ms,
                                   uint32_t flag, RTPHeader* parsed) {
    // Bounds the length before locking, so the 16-bit cast of len further down holds for
    // undecrypted data.
    if (!packet || len <= 0 || len > 0xFFFF) return -1;
    CriticalSectionScoped lock(crit_sect_.get());
    // Lets OnReceivedPayloadData, which the module calls back from IncomingRtpPacket on this
    // thread, skip crit_sect_.
    const LockHolder holder(lock_holder_);
    // A time of 0 means now, read from the channel's clock.
    if (ms == 0) ms = static_cast<uint64_t>(clock_->TimeInMilliseconds());
    uint8_t clear[kCipherBufferBytes];
    const uint8_t* data = reinterpret_cast<const uint8_t*>(packet);
    const int bytes = Decrypt(false, packet, len, clear);
    if (bytes == -1) return -1;
    RTPHeader local;
    RTPHeader* header = parsed;
    if (bytes > 0) {
        data = clear;
        len = bytes;
        header = nullptr;  // the caller's parse saw the ciphered bytes
    }
    if (!header) {
        // Parsed here, under the channel lock, and handed on to the module as it is.
        // The header lives only as long as this call: its RED block stays in the packet.
        ModuleRTPUtility::RTPHeaderParser parser(data, static_cast<size_t>(len), TraceId());
        parser.PointRedBlockIntoPacket();
        if (!parser.Parse(local, rtp_extension_map_.get())) {
            Trace::Add(kTraceError, kTraceRtpRtcp, TraceId(), "IncomingPacket invalid RTP header");
            Trace::Add(kTraceDebug, kTraceVoice, TraceId(), "IncomingPacket invalid RTP header");
            return -1;
        }
        header = &local;
    }
    // A non-zero flag marks packets rebuilt by application-layer FEC. The first such packet starts
    // the timer, and the first flagged packet more than 4000 ms later soft-resets the delay
    // estimate once. Example: first flagged packet at 10000 ms, reset on a flagged packet after
    // 14000 ms, and never again afterwards.
    if (flag != 0) {
        if (Trace::TraceCheckFilter(kTraceStream, TraceId())) {
            Trace::Add(kTraceStream, kTraceVoice, TraceId(), "Voc: Receive: ts=%lu sn=%u flag=%lu",
                       static_cast<unsigned long>(header->timestamp), header->sequenceNumber,
                       static_cast<unsigned long>(flag));
        }
        if (fec_recovered_ms_ == 0) fec_recovered_ms_ = ms;
        if (!fec_recovered_ && ms - fec_recovered_ms_ > kFecSoftResetMs) {
            Trace::Add(kTraceDebug, kTraceVoice, TraceId(), "JB: Soft reset (FEC take effect)");
            fec_recovered_ = true;
            delay_manager_->SoftReset();
        }
    }
    const RTPRtcpExtension& rtcp = header->extension.rtcp;
    // RTCP carried inside the RTP header is fed to the module before the RTP packet itself, except
    // in retransmitted (RTX) packets.
    if (rtcp.hasRtcp && !header->extension.rtx.isRtx && rtcp.data && rtcp.length > 0 && rtcp.length <= 0xFFFF) {
        rtp_rtcp_->IncomingRtcpPacket(rtcp.data, static_cast<uint16_t>(rtcp.length), static_cast<int64_t>(ms));
    }
    return rtp_rtcp_->IncomingRtpPacket(data, static_cast<uint16_t>(len), *header, static_cast<int64_t>(ms), flag);
}

int32_t VorlVoc::OnReceivedPayloadData(const uint8_t* payload, const uint16_t size, const WebRtcRTPHeader* rtp_header,
                                       uint64_t ms) {
    // The module calls back from IncomingRTPPacket, which holds the lock already.
    std::optional<CriticalSectionScoped> lock;
    // Locks only when called from a thread that does not already hold crit_sect_ through
    // IncomingRTPPacket.
    if (!HoldsLock()) lock.emplace(crit_sect_.get());
    if (!payload) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "payloadData is NULL");
        return -1;
    }
    if (size == 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "payloadSize is 0");
        return -1;
    }
    const RTPHeader& header = rtp_header->header;
    const RTPRedExtension& red = header.extension.red;

    // Classification runs once: it stops as soon as peer_type_ is known or ten packets have been
    // sampled.
    if (peer_type_ == kVorlVocPeerUnknown && peer_samples_ < kPeerSamples) {
        ++peer_samples_;
        if (red.isRed) {
            peer_type_ = kVorlVocPeerQuorCompatible;
        } else {
            if (header.markerBit) ++peer_marker_set_count_;
            if (peer_samples_ == kPeerSamples) {
                // Example: ten sampled packets all marked give quor; nine marked give standard.
                peer_type_ = peer_marker_set_count_ == kPeerSamples ? kVorlVocPeerQuor : kVorlVocPeerStandard;
            }
        }
    }
    if (ms == 0) ms = static_cast<uint64_t>(clock_->TimeInMilliseconds());

    if (nack_enabled_ && !red.isRed) {
        // A non-zero result means the packet acknowledged a probe. It only updates the RTT and is
        // never buffered.
        const uint32_t rtt = probe_packet_->ReceiveAck(header.sequenceNumber, ms);
        if (rtt != 0) {
            // A smoothed average weighting the new sample by 0.2. Example: previous 100 ms and
            // sample 200 ms give 120 ms.
            probe_rtt_ = static_cast<uint32_t>(rtt * 0.2 + probe_rtt_ * 0.8);
            return 0;
        }
        if (nack_) nack_->UpdateLastReceivedPacket(header.sequenceNumber, header.timestamp);
    }

    // At most two offers: the main payload and, for a RED packet, its one redundant block.
    VorlVocOffered offered[2];
    int count = 1;
    offered[0] = {header.markerBit, header.payloadType, header.sequenceNumber, header.timestamp, header.ssrc,
                  header.extension.audiolevel, red.isRed, !red.isRed, payload, size};
    if (Trace::TraceCheckFilter(kTraceStream, TraceId())) {
        Trace::Add(kTraceStream, kTraceVoice, TraceId(),
                   "Voc: Receive: type=%s ssrc=0x%x pt=%u ts=%lu sn=%u marker=%u size=%u now=%lld rtxTag=%d",
                   red.isRed ? "red1" : "normal", header.ssrc, header.payloadType,
                   static_cast<unsigned long>(header.timestamp), header.sequenceNumber, header.markerBit ? 1u : 0u,
                   static_cast<unsigned>(size), static_cast<long long>(ms), header.extension.rtx.isRtx ? 1 : 0);
    }
    // The block's sequence number and timestamp are offsets back from the main packet. Example: sn
    // 1000 with offset 1 gives 999; ts 96000 with offset 960 gives 95040.
    if (red.isRed && red.blockLength != 0 && red.payload) {
        VorlVocOffered& block = offered[count++];
        block = {red.markerBit,
                 red.blockPT,
                 static_cast<uint16_t>(header.sequenceNumber - red.seqnumberOffset),
                 header.timestamp - red.timestampOffset,
                 header.ssrc,
                 header.extension.audiolevel,
                 true,
                 false,
                 red.payload,
                 red.blockLength};
        if (Trace::TraceCheckFilter(kTraceStream, TraceId())) {
            Trace::Add(kTraceStream, kTraceVoice, TraceId(),
                       "Voc: Receive: type=red2 ssrc=0x%x pt=%u ts=%lu sn=%u marker=%u size=%u now=%lld", header.ssrc,
                       block.payload_type, static_cast<unsigned long>(block.timestamp), block.sequence_number,
                       block.marker ? 1u : 0u, static_cast<unsigned>(red.blockLength), static_cast<long long>(ms));
        }
        // The block's numbers also count as received for NACK, so it is not requested again.
        if (nack_enabled_ && nack_) nack_->UpdateLastReceivedPacket(block.sequence_number, block.timestamp);
    }
    // The buffered main packet's header carries these same fields.
    return InsertPackets(offered, count, header, header.extension.rtx.isRtx, ms);
}

int32_t VorlVoc::InsertPackets(const VorlVocOffered* offered, int count, const RTPHeader& main_header, bool main_rtx,
                               uint64_t ms) {
    // The first packet resets the RTCP statistics at its sequence number, empties the buffer, and
    // starts the sync buffer at the packet's timestamp.
    if (first_packet_) {
        rtcp_.Init(main_header.sequenceNumber);
        packet_buffer_->Flush();
        // A codec channel count of 0 or less is treated as mono.
        SetSampleRateAndChannels(codec_inst_.plfreq,
                                 static_cast<size_t>(codec_inst_.channels > 0 ? codec_inst_.channels : 1));
        sync_buffer_->set_end_timestamp(main_header.timestamp);
        timestamp_scaler_->Reset();
        new_codec_ = true;
        first_packet_ = false;
    }

    // Packets that playout has already passed are dropped before they are built; one that
    // extraction had given up as lost still teaches the delay estimate how late it was.
    bool have_adjust = false;
    uint16_t adjust_sn = 0;
    uint32_t adjust_ts = 0;
    PacketList packets;
    PacketList* list = &packets;
    for (int i = 0; i < count; ++i) {
        const VorlVocOffered& h = offered[i];
        bool keep = true;
        // Until something has been extracted, a last extracted timestamp of 0 keeps every offer.
        if (last_extracted_ts_ != 0) {
            keep = false;
            if (IsNewerTimestamp(h.timestamp, last_extracted_ts_)) {
                // A newer timestamp is enough from a standard peer. From any other peer the
                // sequence number must also be past the last extracted one.
                keep = peer_type_ == kVorlVocPeerStandard || IsNewerSequenceNumber(h.sequence_number, last_extracted_sn_);
            } else if (vorl_voe_quirk_ignore_red_tsjumpback && decoder_database_->IsRed(h.payload_type)) {
                keep = IsNewerSequenceNumber(h.sequence_number, last_extracted_sn_);
            }
        }
        if (keep) {
            list->push_back(NewPacket(h));
            continue;
        }
        if (Trace::TraceCheckFilter(kTraceDebug, TraceId())) {
            Trace::Add(kTraceDebug, kTraceVoice, TraceId(), "Packet already extracted: ts=%lu decode=%lu",
                       static_cast<unsigned long>(h.timestamp), static_cast<unsigned long>(last_extracted_ts_));
        }
        // A late offer that extraction had recorded as lost leaves the lost set. The oldest such
        // sequence number among the offers is kept for the delay update below.
        const size_t removed = extracted_lost_seqs_.erase(h.sequence_number);
        if (removed > 0) {
            Trace::Add(kTraceDebug, kTraceVoice, TraceId(), "JB Adjust: Recv (sn=%hu ts=%lu)", h.sequence_number,
                       static_cast<unsigned long>(h.timestamp));
            lost_seq_num_ = static_cast<int8_t>(lost_seq_num_ - static_cast<int>(removed));
            if (!have_adjust || IsNewerSequenceNumber(adjust_sn, h.sequence_number)) {
                adjust_sn = h.sequence_number;
                adjust_ts = h.timestamp;
                have_adjust = true;
            }
        }
    }

    if (!list->empty()) {
        // Splits payloads into frames before insertion, which is why the buffer can grow by more
        // than one packet per offer.
        payload_splitter_->SplitAudio(list, *decoder_database_);
        const int packets_before = packet_buffer_->NumPacketsInBuffer();
        uint8_t current_pt = static_cast<uint8_t>(codec_inst_.pltype);
        uint8_t current_cng_pt = 255;
        // The main packet's RED flag and type, read before the buffer takes ownership.
        const Packet* first = list->front();
        const bool main_red = first->header.extension.red.isRed;
        const uint16_t main_sn = first->header.sequenceNumber;
        const int code = packet_buffer_->InsertPacketList(list, *decoder_database_, &current_pt, &current_cng_pt);
        bool statistics = true;
        // A flush is logged, but the packets still count towards statistics.
        if (code == PacketBuffer::kFlushed) {
            Trace::Add(kTraceError, kTraceVoice, TraceId(), "Packet buffer flushed");
        } else if (code == PacketBuffer::kDuplicatePacket) {
            statistics = false;
        } else if (code == PacketBuffer::kOK) {
            // Only a plain, non-RTX main packet moves the probe sequence number.
            if (nack_enabled_ && !main_red && !main_rtx) probe_packet_->UpdateProbePacketSN(main_sn);
        } else {
            Trace::Add(kTraceError, kTraceVoice, TraceId(), "InsertPacketList fail");
            PacketBuffer::DeleteAllPackets(list);
            return -1;
        }
        PacketBuffer::DeleteAllPackets(list);  // what the buffer did not take

        // Set on the first packet, and pulled back if ms goes backwards, so the inter-arrival time
        // below is never negative.
        if (last_packet_ms_ == 0 || last_packet_ms_ > static_cast<int64_t>(ms)) {
            last_packet_ms_ = static_cast<int64_t>(ms);
        }
        if (statistics) {
            rtcp_.Update(main_header, static_cast<uint32_t>(ms));
            const DecoderDatabase::DecoderInfo* info = decoder_database_->GetDecoderInfo(main_header.payloadType);
            if (info) delay_manager_->LastDecoderType(info->codec_type);
            delay_manager_->UpdateCounters(static_cast<int>(static_cast<int64_t>(ms) - last_packet_ms_));
            const int cng_or_dtmf = delay_manager_->last_pack_cng_or_dtmf();
            // -1 is cleared to 0 and restarts the inter-arrival count. Only a value of 0 goes on
            // to the packet-length and delay updates.
            if (cng_or_dtmf == -1) {
                delay_manager_->set_last_pack_cng_or_dtmf(0);
                delay_manager_->ResetPacketIatCount();
            } else if (cng_or_dtmf == 0) {
                // Example: one packet split into two frames of 480 samples adds 960 samples. At
                // 48000 Hz that sets a packet length of 20 ms.
                const int samples =
                    (packet_buffer_->NumPacketsInBuffer() - packets_before) * decoder_frame_length_;
                // A RED main packet never changes the packet length.
                if (samples > 0 && !main_header.extension.red.isRed &&
                    samples != decision_logic_->packet_length_samples()) {
                    decision_logic_->set_packet_length_samples(samples);
                    delay_manager_->SetPacketAudioLength(samples * 1000 / codec_inst_.plfreq);
                }
                // Only a packet newer than playout's position, or any packet while new_codec_ is
                // set, feeds the delay estimate.
                if (IsNewerTimestamp(main_header.timestamp, last_extracted_ts_) || new_codec_) {
                    delay_manager_->Update(main_header.sequenceNumber, main_header.timestamp, codec_inst_.plfreq, 1);
                }
            }
            last_packet_ms_ = static_cast<int64_t>(ms);
            // Zero for both means nothing has been received yet. After that the values only move
            // forward in timestamp.
            if ((last_received_ts_ == 0 && last_received_sn_ == 0) ||
                IsNewerTimestamp(main_header.timestamp, last_received_ts_)) {
                last_received_ts_ = main_header.timestamp;
                last_received_sn_ = main_header.sequenceNumber;
            }
        }
    }

    if (have_adjust) {
        Trace::Add(kTraceDebug, kTraceVoice, TraceId(), "JB Adjust: Update (sn=%hu ts=%lu)", adjust_sn,
                   static_cast<unsigned long>(adjust_ts));
        // The late packet's numbers update the delay estimate with 16 as the last argument, where
        // a normal packet uses 1.
        delay_manager_->Update(adjust_sn, adjust_ts, codec_inst_.plfreq, 16);
    }

    // Walks the lost set in ascending numeric order, erasing entries up to the first one newer
    // than base. Example: main sn 1000 gives base 936, so 900 and 930 go and the walk stops at
    // 950.
    const uint16_t base = static_cast<uint16_t>(main_header.sequenceNumber - kLostSeqsWindow);
    for (std::set<uint16_t>::iterator it = extracted_lost_seqs_.begin(); it != extracted_lost_seqs_.end();) {
        if (IsNewerSequenceNumber(*it, base)) break;
        Trace::Add(kTraceDebug, kTraceVoice, TraceId(), "JB Adjust: Missing (base=%hu sn=%hu)", base, *it);
        it = extracted_lost_seqs_.erase(it);
        --lost_seq_num_;
    }
    PacketBuffer::DeleteAllPackets(list);
    return 0;
}

// A new remote SSRC drops all buffered audio, module counters, playout positions and lost
// bookkeeping.
void VorlVoc::OnIncomingSSRCChanged(const int32_t, const uint32_t ssrc) {
    CriticalSectionScoped lock(crit_sect_.get());
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Remote SSRC changed to %d. Reset channel state",
               static_cast<int>(ssrc));
    rtp_rtcp_->ResetReceiveDataCountersRTP();
    rtp_rtcp_->ResetStatisticsRTP();
    packet_buffer_->Flush();
    last_received_sn_ = 0;
    last_received_ts_ = 0;
    last_extracted_ts_ = 0;
    last_extracted_sn_ = 0;
    average_jitter_buffer_delay_us_ = 0;
    lost_seq_num_ = 0;
    // The lost-number cap is set to 20 rather than restored from any stored value.
    max_lost_seqs_ = 20;
    extracted_lost_seqs_.clear();
    if (nack_) nack_->Reset();
}

}  // namespace webrtc
