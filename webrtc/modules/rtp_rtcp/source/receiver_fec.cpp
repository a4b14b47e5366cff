/*
 * Splits each incoming RED packet into copies that are each preceded by an RTP header and queued
 * for the ULPFEC decoder: a single block is queued as media or FEC by its payload type, and with
 * two blocks the first is queued as media and the rest as FEC. A media copy keeps the full RTP
 * header with the block's payload type written in; an FEC copy gets only the fixed 12-byte header.
 * ProcessReceivedFEC then hands the front queued media packet to the owner, lets the decoder take
 * the list and hands up rebuilt packets. Packets with lengths that do not hold are counted through
 * Refuse.
 */
#include "webrtc/modules/rtp_rtcp/source/receiver_fec.h"

#include <string.h>

#include "webrtc/modules/rtp_rtcp/source/rtp_receiver_video.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

typedef ForwardErrorCorrection Fec;

// Set in a block header when another block follows.
const uint8_t kRedFollowBit = 0x80;
const uint8_t kPayloadTypeMask = 0x7F;
// One-byte header of the last block; four bytes of a block that another follows.
const uint16_t kRedLastHeaderLength = 1;
// F bit and payload type, a 14-bit timestamp offset and a 10-bit block length.
const uint16_t kRedHeaderLength = 4;
const uint16_t kRedTwoHeadersLength = kRedHeaderLength + kRedLastHeaderLength;

}  // namespace

// payload_type_fec_ of -1 makes every RED packet rejected until SetPayloadTypeFEC is called; fec_
// is owned and deleted in the destructor.
ReceiverFEC::ReceiverFEC(int32_t id, RTPReceiverVideo* owner)
    : id_(id), owner_(owner), fec_(new ForwardErrorCorrection(id)), payload_type_fec_(-1), malformed_packets_(0) {}

ReceiverFEC::~ReceiverFEC() {
    for (Fec::ReceivedPacket* packet : received_packet_list_) delete packet;
    received_packet_list_.clear();
    fec_->ResetState(&recovered_packet_list_);
    delete fec_;
}

void ReceiverFEC::SetPayloadTypeFEC(int8_t payload_type) { payload_type_fec_ = payload_type; }

int32_t ReceiverFEC::Refuse(const char* reason) {
    ++malformed_packets_;
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "RED packet refused: %s", reason);
    return -1;
}

int32_t ReceiverFEC::Queue(const uint8_t* header, uint16_t header_length, const uint8_t* data, uint16_t data_length,
                           uint16_t seq_num, uint32_t ssrc, bool is_fec) {
    // Summed in 32 bits so two 16-bit lengths cannot wrap past the check.
    if (static_cast<uint32_t>(header_length) + data_length > Fec::kIpPacketSize) return Refuse("too long");
    Fec::ReceivedPacket* packet = new Fec::ReceivedPacket;
    packet->seq_num = seq_num;
    packet->ssrc = ssrc;
    packet->is_fec = is_fec;
    packet->pkt = new Fec::Packet;
    memcpy(packet->pkt->data, header, header_length);
    memcpy(packet->pkt->data + header_length, data, data_length);
    packet->pkt->length = static_cast<uint16_t>(header_length + data_length);
    received_packet_list_.push_back(packet);
    return 0;
}

int32_t ReceiverFEC::AddReceivedFECPacket(const WebRtcRTPHeader* rtp_header, const uint8_t* incoming_rtp_packet,
                                          uint16_t payload_data_length, bool& FECpacket) {
    FECpacket = false;
    // Returns without counting a malformed packet, since nothing is wrong with the packet itself.
    if (payload_type_fec_ == -1) return -1;
    if (payload_data_length < kRedLastHeaderLength) return Refuse("no RED header");
    const RTPHeader& header = rtp_header->header;
    const uint16_t h = header.headerLength;
    // FEC copies take the first kRtpHeaderSize bytes, so the header must be at least that long.
    if (h < Fec::kRtpHeaderSize) return Refuse("short RTP header");
    const uint8_t* red = incoming_rtp_packet + h;
    const uint8_t payload_type = red[0] & kPayloadTypeMask;
    const bool is_fec = payload_type == static_cast<uint8_t>(payload_type_fec_);
    FECpacket = is_fec;

    // The media copy keeps the RTP header with the block's payload type and the marker.
    uint8_t media_header[Fec::kIpPacketSize];
    if (h > sizeof(media_header)) return Refuse("too long");
    memcpy(media_header, incoming_rtp_packet, h);
    // Byte 1 of an RTP header is the marker bit over the 7-bit payload type; the RED type is
    // replaced by the block's.
    media_header[1] = static_cast<uint8_t>((media_header[1] & 0x80) | payload_type);

    uint16_t red_header_length = kRedLastHeaderLength;
    if (red[0] & kRedFollowBit) {
        // Two blocks: the block header and the header of the last block must be there.
        if (payload_data_length < kRedTwoHeadersLength) return Refuse("block header cut short");
        // A nonzero offset is rejected as corrupt but not counted as malformed.
        const uint16_t timestamp_offset = static_cast<uint16_t>((red[1] << 8 | red[2]) >> 2);
        if (timestamp_offset != 0) {
            Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Corrupt payload found in %s", "AddReceivedFECPacket");
            return -1;
        }
        // E.g. red[2] with low bits 01 and red[3] 0x2C give 256 + 44 = 300 bytes.
        const uint16_t block_length = static_cast<uint16_t>(((red[2] & 0x03) << 8) + red[3]);
        if (red[kRedHeaderLength] & kRedFollowBit) return Refuse("more than two blocks");
        if (block_length > payload_data_length - kRedTwoHeadersLength) return Refuse("block longer than the packet");
        if (block_length > 0) {
            const uint8_t* block = red + kRedTwoHeadersLength;
            // E.g. 400 payload bytes with a 300-byte block leave 400 - 5 - 300 = 95 FEC bytes.
            const uint16_t rest = static_cast<uint16_t>(payload_data_length - kRedTwoHeadersLength - block_length);
            if (h + block_length > Fec::kIpPacketSize || Fec::kRtpHeaderSize + rest > Fec::kIpPacketSize) {
                return Refuse("too long");
            }
            // The return is not checked because the lengths tested above keep Queue from refusing.
            Queue(media_header, h, block, block_length, header.sequenceNumber, header.ssrc, false);
            // The decoder reads an FEC packet behind a plain 12-byte RTP header.
            if (rest > 0) {
                Queue(incoming_rtp_packet, Fec::kRtpHeaderSize, block + block_length, rest, header.sequenceNumber,
                      header.ssrc, true);
            }
            return 0;
        }
        red_header_length = kRedHeaderLength;
    }

    const uint8_t* data = red + red_header_length;
    const uint16_t data_length = static_cast<uint16_t>(payload_data_length - red_header_length);
    if (is_fec) {
        // An empty FEC block is dropped but still counts as accepted.
        if (data_length == 0) return 0;
        return Queue(incoming_rtp_packet, Fec::kRtpHeaderSize, data, data_length, header.sequenceNumber, header.ssrc,
                     true);
    }
    return Queue(media_header, h, data, data_length, header.sequenceNumber, header.ssrc, false);
}

int32_t ReceiverFEC::ProcessReceivedFEC() {
    if (!received_packet_list_.empty()) {
        int32_t result = 0;
        // Only the front packet is handed up, and only when it is media.
        if (!received_packet_list_.front()->is_fec) result = ParseAndReceivePacket(received_packet_list_.front()->pkt.get());
        // The decoder takes the packets even after a refused hand-up, so that they never pile up.
        fec_->DecodeFEC(&received_packet_list_, &recovered_packet_list_);
        if (result != 0) return -1;
    }
    for (Fec::RecoveredPacket* packet : recovered_packet_list_) {
        // Rebuilt packets stay in the list across calls, so the flag keeps each from being handed
        // up twice; a failure stops the loop and leaves the rest for a later call.
        if (packet->returned) continue;
        if (ParseAndReceivePacket(packet->pkt.get()) != 0) return -1;
        packet->returned = true;
    }
    return 0;
}

int32_t ReceiverFEC::ParseAndReceivePacket(const ForwardErrorCorrection::Packet* packet) {
    WebRtcRTPHeader header;
    // The payload handed up starts right after the parsed header length, which includes CSRCs and
    // extensions.
    if (!ModuleRTPUtility::RTPHeaderParser(packet->data, packet->length, id_).Parse(header.header)) return -1;
    const uint16_t h = header.header.headerLength;
    if (owner_->ReceiveRecoveredPacketCallback(&header, packet->data + h, static_cast<uint16_t>(packet->length - h)) !=
        0) {
        return -1;
    }
    return 0;
}

}  // namespace webrtc
