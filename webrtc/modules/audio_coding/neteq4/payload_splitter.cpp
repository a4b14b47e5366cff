/*
 * Splits the packets of a PacketList in place. SplitRed replaces each RED packet by its blocks,
 * and CheckRedPayloads drops speech blocks of a second payload type. SplitAudio cuts sample-based
 * payloads into chunks under 40 ms and iLBC payloads into single frames. Every piece is a new
 * packet with a copied header, its own new[] payload and an adjusted timestamp; ReplacePacket
 * splices the pieces in where the source was and deletes the source.
 */
#include "webrtc/modules/audio_coding/neteq4/payload_splitter.h"

#include <string.h>

#include "webrtc/modules/audio_coding/codecs/audio_decoder_impl.h"
#include "webrtc/modules/audio_coding/neteq4/decoder_database.h"
#include "webrtc/modules/audio_coding/neteq4/neteq_check.h"
#include "webrtc/modules/audio_coding/neteq4/packet_buffer.h"

namespace webrtc {
namespace {

// RFC 2198 header of a redundant block: F bit and payload type, a 14-bit timestamp offset, and a
// 10-bit block length.
const int kRedBlockHeaderLength = 4;
// The last header, that of the primary block, holds only the F bit (zero) and the payload type.
const int kRedLastHeaderLength = 1;
// iLBC payloads of this length or more are rejected with kTooLargePayload.
const int kIlbcMaxPayloadLength = 950;

// Decoder types whose payloads are cut by samples.
struct SampleSplit {
    NetEqDecoder codec_type;
    int bytes_per_ms;
    int timestamps_per_ms;
};
// bytes_per_ms and timestamps_per_ms need not match: G722 has 8 bytes but 16 timestamp ticks per
// millisecond.
const SampleSplit kSampleSplits[] = {
    {kDecoderPCMu, 8, 8},
    {kDecoderPCMa, 8, 8},
    {kDecoderPCMu_2ch, 16, 8},
    {kDecoderPCMa_2ch, 16, 8},
    {kDecoderPCM16B, 16, 8},
    {kDecoderPCM16Bwb, 32, 16},
    {kDecoderPCM16Bswb32kHz, 64, 32},
    {kDecoderPCM16Bswb48kHz, 96, 48},
    {kDecoderPCM16B_2ch, 32, 8},
    {kDecoderPCM16Bwb_2ch, 64, 16},
    {kDecoderPCM16Bswb32kHz_2ch, 128, 32},
    {kDecoderPCM16Bswb48kHz_2ch, 192, 48},
    {kDecoderPCM16B_5ch, 80, 8},
    {kDecoderG722, 8, 16},
};

const SampleSplit* FindSampleSplit(NetEqDecoder codec_type) {
    for (const SampleSplit& split : kSampleSplits) {
        if (split.codec_type == codec_type) return &split;
    }
    // Null for any decoder type not in the table; SplitAudio then leaves the packet whole unless
    // it is iLBC.
    return 0;
}

// A new packet with a full copy of the source header (its own RED block and RTCP copies).
Packet* NewPiece(const Packet& source, bool primary) {
    // The payload stays null, with length 0, until SetPayload runs.
    Packet* piece = new Packet;
    piece->header = source.header;
    piece->primary = primary;
    return piece;
}

void SetPayload(Packet* packet, const uint8_t* data, int length) {
    // new[] runs even for length 0, so the piece's payload is non-null and PlacePacket accepts it.
    packet->payload = new uint8_t[length];
    if (length > 0) memcpy(packet->payload, data, static_cast<size_t>(length));
    packet->payload_length = length;
}

void AppendPiece(const Packet& source, const uint8_t* data, int length, uint32_t timestamp, PacketList* out) {
    Packet* piece = NewPiece(source, source.primary);
    piece->header.timestamp = timestamp;
    SetPayload(piece, data, length);
    out->push_back(piece);
}

// Puts the pieces where *position was, deletes that packet, and returns the position
// after the pieces.
PacketList::iterator ReplacePacket(PacketList* packet_list, PacketList::iterator position, PacketList* pieces) {
    // After the splice, position still points at the source packet, which now sits right after the
    // pieces.
    packet_list->splice(position, *pieces);
    delete *position;
    // erase returns the element after the source, that is, after the pieces; with no pieces the
    // source is simply removed.
    return packet_list->erase(position);
}

}  // namespace

int PayloadSplitter::SplitRedPacket(const Packet& red_packet, PacketList* blocks) {
    const uint8_t* payload = red_packet.payload;
    const int length = red_packet.payload_length;

    // Block headers, up to the one with F = 0 that introduces the primary block.
    int position = 0;
    // Header bytes plus block lengths seen so far; the primary block gets whatever is left of the
    // payload.
    int sum = 0;
    bool last_block = false;
    while (!last_block) {
        // Past the end of the payload the F bit reads as zero, so a 1-byte header is required and
        // the check below fails.
        const bool more_blocks = position < length && (payload[position] & 0x80) != 0;
        const int header_length = more_blocks ? kRedBlockHeaderLength : kRedLastHeaderLength;
        if (position + header_length > length) {
            // The header list runs past the payload: no block has a known place.
            PacketBuffer::DeleteAllPackets(blocks);
            return kRedLengthMismatch;
        }
        const uint8_t* header = payload + position;
        // A block is primary exactly when its header has F = 0, which makes it the last one.
        Packet* block = NewPiece(red_packet, !more_blocks);
        block->header.payloadType = header[0] & 0x7F;
        if (more_blocks) {
            // The timestamp offset is the 14 bits after the first byte; the block's timestamp lies
            // that far before the RED packet's.
            const uint32_t timestamp_offset = (static_cast<uint32_t>(header[1]) << 6) | (header[2] >> 2);
            block->header.timestamp = red_packet.header.timestamp - timestamp_offset;
            // The block length is the low 10 bits.
            block->payload_length = ((header[2] & 0x03) << 8) | header[3];
        } else {
            sum += kRedLastHeaderLength;
            // Example: one redundant 20-byte block in a 60-byte payload gives sum 20 + 4 after the
            // first header and 25 after the last, so the primary gets 35 bytes. A payload that is
            // too short makes this negative, which the data loop catches.
            block->payload_length = length - sum;
            last_block = true;
        }
        sum += block->payload_length + kRedBlockHeaderLength;
        position += header_length;
        blocks->push_back(block);
    }

    // Block data in header order; a block that runs past the end is dropped with all
    // blocks after it.
    for (PacketList::iterator it = blocks->begin(); it != blocks->end(); ++it) {
        const int block_length = (*it)->payload_length;
        // block_length < 0 catches a primary length that came out negative.
        if (block_length < 0 || block_length > length - position) {
            PacketList rest;
            // Blocks before this one keep their data; this block and the later ones are unlinked
            // and deleted.
            rest.splice(rest.end(), *blocks, it, blocks->end());
            PacketBuffer::DeleteAllPackets(&rest);
            return kRedLengthMismatch;
        }
        SetPayload(*it, payload + position, block_length);
        position += block_length;
    }
    return kOK;
}

int PayloadSplitter::SplitRed(PacketList* packet_list) {
    int result = kOK;
    PacketList::iterator it = packet_list->begin();
    while (it != packet_list->end()) {
        const Packet* red_packet = *it;
        NETEQ_CHECK(red_packet->payload);
        PacketList blocks;
        // The loop goes on after a failed packet, so the other RED packets are still split.
        if (SplitRedPacket(*red_packet, &blocks) != kOK) result = kRedLengthMismatch;
        // Reversing puts the primary block, which is last in header order, at the front.
        blocks.reverse();  // primary block first
        // A packet whose headers did not fit yields no blocks and is simply removed.
        it = ReplacePacket(packet_list, it, &blocks);
    }
    return result;
}

int PayloadSplitter::CheckRedPayloads(PacketList* packet_list, const DecoderDatabase& decoder_database) {
    int main_payload_type = -1;
    int num_deleted = 0;
    PacketList::iterator it = packet_list->begin();
    while (it != packet_list->end()) {
        const uint8_t payload_type = (*it)->header.payloadType;
        // DTMF and comfort-noise packets never set the main type and are never deleted.
        if (!decoder_database.IsDtmf(payload_type) && !decoder_database.IsComfortNoise(payload_type)) {
            if (main_payload_type < 0) {
                main_payload_type = payload_type;
            } else if (payload_type != main_payload_type) {
                delete *it;
                it = packet_list->erase(it);
                ++num_deleted;
                continue;
            }
        }
        ++it;
    }
    return num_deleted;
}

int PayloadSplitter::SplitAudio(PacketList* packet_list, const DecoderDatabase& decoder_database) {
    PacketList::iterator it = packet_list->begin();
    while (it != packet_list->end()) {
        const Packet* packet = *it;
        const DecoderDatabase::DecoderInfo* info = decoder_database.GetDecoderInfo(packet->header.payloadType);
        // Returns at once, so this packet and every packet after it stay unsplit.
        if (!info) return kUnknownPayloadType;

        PacketList pieces;
        const SampleSplit* sample_split = FindSampleSplit(info->codec_type);
        if (sample_split) {
            // With length 0 or no payload, pieces stays empty and ReplacePacket removes the
            // packet.
            SplitBySamples(packet, sample_split->bytes_per_ms, sample_split->timestamps_per_ms, &pieces);
        } else if (info->codec_type == kDecoderILBC) {
            // Checked before the frame-size lookup.
            if (packet->payload_length >= kIlbcMaxPayloadLength) return kTooLargePayload;
            const IlbcFrameSize* frame = IlbcFrameSizeOf(packet->payload_length);
            if (!frame) return kFrameSplitError;
            const int result = SplitByFrames(packet, frame->bytes, frame->samples, &pieces);
            if (result < 0) return result;
            // A single frame is left as it is, with no copy made.
            if (result == kNoSplit) {
                ++it;
                continue;
            }
        } else {
            // Any other decoder type is left whole.
            ++it;
            continue;
        }
        it = ReplacePacket(packet_list, it, &pieces);
    }
    return kOK;
}

void PayloadSplitter::SplitBySamples(const Packet* packet, int bytes_per_ms, int timestamps_per_ms,
                                     PacketList* new_packets) {
    NETEQ_CHECK(packet && new_packets && bytes_per_ms > 0);
    const int length = packet->payload_length;
    if (length <= 0 || !packet->payload) return;
    int chunk_bytes = length;
    while (chunk_bytes >= 40 * bytes_per_ms) chunk_bytes /= 2;
    // Timestamp span of one chunk: 240 bytes give 240 for PCMu and 480 for G722.
    const uint32_t chunk_timestamps = static_cast<uint32_t>(chunk_bytes * timestamps_per_ms / bytes_per_ms);

    const uint8_t* data = packet->payload;
    int remaining = length;
    uint32_t timestamp = packet->header.timestamp;
    // Cuts chunks while at least two remain; the rest, from one chunk up to just under two,
    // becomes the last piece. 960 bytes of PCMu give four pieces of 240. A payload already under
    // 40 ms becomes one piece holding a copy of it.
    while (remaining >= 2 * chunk_bytes) {
        AppendPiece(*packet, data, chunk_bytes, timestamp, new_packets);
        data += chunk_bytes;
        remaining -= chunk_bytes;
        timestamp += chunk_timestamps;
    }
    if (remaining > 0) AppendPiece(*packet, data, remaining, timestamp, new_packets);
}

int PayloadSplitter::SplitByFrames(const Packet* packet, int bytes_per_frame, int timestamps_per_frame,
                                   PacketList* new_packets) {
    NETEQ_CHECK(packet && new_packets && bytes_per_frame > 0);
    const int length = packet->payload_length;
    // With 50-byte frames, 100 bytes split into two pieces and 120 bytes fail.
    if (length % bytes_per_frame != 0) return kFrameSplitError;
    if (length == bytes_per_frame) return kNoSplit;
    uint32_t timestamp = packet->header.timestamp;
    for (int offset = 0; offset < length; offset += bytes_per_frame) {
        AppendPiece(*packet, packet->payload + offset, bytes_per_frame, timestamp, new_packets);
        // Each frame starts timestamps_per_frame after the previous one.
        timestamp += static_cast<uint32_t>(timestamps_per_frame);
    }
    return kOK;
}

}  // namespace webrtc
