// Feeds the ULPFEC decoder packets cut from arbitrary bytes, and FEC packets our encoder
// built and the input then damaged, reading every recovered byte so that an overread
// shows.  A rebuilt packet must fit a packet buffer and the recovered list stays within
// its bound.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "webrtc/modules/rtp_rtcp/source/forward_error_correction.h"

namespace {

using webrtc::ForwardErrorCorrection;
typedef ForwardErrorCorrection Fec;

// Takes bytes from the input front; zeros once it is used up.
struct Reader {
    const uint8_t* data;
    size_t size;
    uint8_t Byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    uint16_t Word() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }
};

Fec::ReceivedPacket* MakeReceived(const uint8_t* bytes, uint16_t length, bool is_fec) {
    Fec::ReceivedPacket* packet = new Fec::ReceivedPacket;
    packet->is_fec = is_fec;
    packet->ssrc = 0x01020304;
    packet->seq_num = length >= 4 ? static_cast<uint16_t>(bytes[2] << 8 | bytes[3]) : length;
    packet->pkt = new Fec::Packet;
    packet->pkt->length = length;
    memcpy(packet->pkt->data, bytes, length);
    return packet;
}

uint32_t Check(const Fec::RecoveredPacketList& recovered) {
    if (recovered.size() > static_cast<size_t>(Fec::kMaxMediaPackets)) __builtin_trap();
    uint32_t sum = 0;
    for (const Fec::RecoveredPacket* packet : recovered) {
        if (packet->pkt->length > Fec::kIpPacketSize) __builtin_trap();
        if (packet->was_recovered && packet->pkt->length < Fec::kRtpHeaderSize) __builtin_trap();
        for (uint16_t i = 0; i < packet->pkt->length; ++i) sum += packet->pkt->data[i];
    }
    return sum;
}

// Records of flags (bit 0 FEC, bit 1 decode now), a 16-bit length and the packet bytes.
void RawPackets(Reader& in, Fec& decoder, Fec::RecoveredPacketList& recovered) {
    Fec::ReceivedPacketList received;
    while (in.size > 0) {
        const uint8_t flags = in.Byte();
        uint16_t length = in.Word() % (Fec::kIpPacketSize + 1);
        if (length > in.size) length = static_cast<uint16_t>(in.size);
        received.push_back(MakeReceived(in.data, length, flags & 1));
        in.data += length;
        in.size -= length;
        if (flags & 2) {
            decoder.DecodeFEC(&received, &recovered);
            Check(recovered);
        }
    }
    decoder.DecodeFEC(&received, &recovered);
    Check(recovered);
}

// A batch our encoder protects; the input then chooses the losses and damages bytes of
// the FEC packets.
void DamagedBatch(Reader& in, Fec& decoder, Fec::RecoveredPacketList& recovered) {
    const int count = 1 + in.Byte() % Fec::kMaxMediaPackets;
    const uint8_t factor = in.Byte();
    const webrtc::FecMaskType type = (in.Byte() & 1) ? webrtc::kFecMaskBursty : webrtc::kFecMaskRandom;
    const uint16_t first = in.Word();
    std::vector<std::unique_ptr<Fec::Packet>> media;
    Fec::PacketList list;
    for (int i = 0; i < count; ++i) {
        media.emplace_back(new Fec::Packet);
        Fec::Packet& p = *media.back();
        p.length = static_cast<uint16_t>(12 + in.Word() % 1243);
        memset(p.data, in.Byte(), p.length);
        p.data[0] = 0x80;
        p.data[2] = static_cast<uint8_t>((first + i) >> 8);
        p.data[3] = static_cast<uint8_t>(first + i);
        list.push_back(&p);
    }
    Fec encoder(0);
    Fec::PacketList fec;
    if (encoder.GenerateFEC(list, factor, 0, false, type, &fec) != 0) return;
    Fec::ReceivedPacketList received;
    for (const Fec::Packet* p : list) {
        if (in.Byte() & 1) received.push_back(MakeReceived(p->data, p->length, false));
    }
    uint16_t seq = static_cast<uint16_t>(first + count);
    for (const Fec::Packet* p : fec) {
        uint8_t bytes[Fec::kIpPacketSize] = {0x80, 126, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
        uint16_t length = static_cast<uint16_t>(Fec::kRtpHeaderSize + p->length);
        if (length > Fec::kIpPacketSize) continue;
        memcpy(bytes + Fec::kRtpHeaderSize, p->data, p->length);
        // Damage: a few bytes anywhere in the header region, and maybe a shorter packet.
        for (int k = in.Byte() % 4; k > 0; --k) bytes[Fec::kRtpHeaderSize + in.Byte() % 24] ^= in.Byte();
        if (in.Byte() & 1) length = static_cast<uint16_t>(in.Word() % (length + 1));
        received.push_back(MakeReceived(bytes, length, true));
        ++seq;
    }
    decoder.DecodeFEC(&received, &recovered);
    Check(recovered);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    Fec decoder(0);
    Fec::RecoveredPacketList recovered;
    if (in.Byte() & 1) {
        while (in.size > 0) DamagedBatch(in, decoder, recovered);
    } else {
        RawPackets(in, decoder, recovered);
    }
    decoder.ResetState(&recovered);
    return 0;
}
