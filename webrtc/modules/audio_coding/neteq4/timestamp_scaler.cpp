/*
 * Converts timestamps between the RTP clock and the decoder's internal clock, choosing the factor
 * from the packet's payload type. Each scaled conversion scales the difference from the previous
 * external timestamp, adds it to the previous internal one and stores both as the new reference
 * pair. This keeps the internal timeline continuous when the factor changes. ToExternal inverts
 * from that pair without moving it.
 */
#include "webrtc/modules/audio_coding/neteq4/timestamp_scaler.h"

#include "webrtc/modules/audio_coding/neteq4/decoder_database.h"
#include "webrtc/modules/audio_coding/neteq4/neteq_check.h"

namespace webrtc {
namespace {

// diff x numerator / denominator with truncation toward zero, wrapped to 32 bits.
uint32_t Scale(int32_t diff, int numerator, int denominator) {
    // The 64-bit product avoids overflow; 960 at 2/3 gives 640.
    return static_cast<uint32_t>(static_cast<int64_t>(diff) * numerator / denominator);
}

}  // namespace

TimestampScaler::TimestampScaler(const DecoderDatabase& decoder_database)
    : first_packet_received_(false), numerator_(1), denominator_(1), external_ref_(0), internal_ref_(0),
      decoder_database_(decoder_database) {}

void TimestampScaler::Reset() { first_packet_received_ = false; }

void TimestampScaler::ToInternal(Packet* packet) {
    if (!packet) return;
    packet->header.timestamp = ToInternal(packet->header.timestamp, packet->header.payloadType);
}

void TimestampScaler::ToInternal(PacketList* packet_list) {
    for (Packet* packet : *packet_list) ToInternal(packet);
}

uint32_t TimestampScaler::ToInternal(uint32_t external_timestamp, uint8_t rtp_payload_type) {
    const DecoderDatabase::DecoderInfo* info = decoder_database_.GetDecoderInfo(rtp_payload_type);
    // Unknown payload types pass through without touching the references.
    if (!info) return external_timestamp;

    switch (info->codec_type) {
    case kDecoderG722:
    case kDecoderG722_2ch:
        numerator_ = 2;
        denominator_ = 1;
        break;
    case kDecoderISACfb:
    case kDecoderCNGswb48kHz:
    case kDecoderOpus:
    case kDecoderOpus_2ch:
        numerator_ = 2;
        denominator_ = 3;
        break;
    // Keeps the previous factor, which is 1/1 before any scaled codec.
    case kDecoderAVT:
    case kDecoderCNGnb:
    case kDecoderCNGwb:
    case kDecoderCNGswb32kHz:
        // Telephone events and comfort noise follow the speech codec's scale.
        break;
    default:
        numerator_ = 1;
        denominator_ = 1;
        break;
    }
    // Unscaled codecs leave the references alone.
    if (numerator_ == 1 && denominator_ == 1) return external_timestamp;

    // The first scaled timestamp maps to itself, anchoring both timelines.
    if (!first_packet_received_) {
        external_ref_ = external_timestamp;
        internal_ref_ = external_timestamp;
        first_packet_received_ = true;
    }
    NETEQ_CHECK(denominator_ > 0);
    NETEQ_CHECK(numerator_ > 0);
    // Signed, so a reordered older timestamp moves the internal one back.
    const int32_t external_diff = static_cast<int32_t>(external_timestamp - external_ref_);
    external_ref_ = external_timestamp;
    internal_ref_ += Scale(external_diff, numerator_, denominator_);
    return internal_ref_;
}

uint32_t TimestampScaler::ToExternal(uint32_t internal_timestamp) const {
    if (!first_packet_received_ || (numerator_ == 1 && denominator_ == 1)) return internal_timestamp;
    const int32_t internal_diff = static_cast<int32_t>(internal_timestamp - internal_ref_);
    // The factor is swapped: an internal difference of 640 at 2/3 gives an external difference of
    // 960.
    return external_ref_ + Scale(internal_diff, denominator_, numerator_);
}

}  // namespace webrtc
