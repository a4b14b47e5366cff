// One received audio payload with its RTP header, and the list in which the splitter,
// the packet buffer and the decision logic hand packets to one another.  Whoever holds
// a list owns the packets in it; a packet is in at most one list at a time.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_PACKET_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_PACKET_H_

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <new>

#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"

namespace webrtc {

struct Packet {
    Packet() : payload(0), payload_length(0), primary(true), waiting_time(0), capture_ms(0) {}
    // Frees the payload, then the header's RED block and RTCP copies.
    ~Packet() {
        if (payload != Inline()) delete[] payload;
    }

    // A packet with room for length payload bytes in the same allocation, right behind
    // it (payload points there, payload_length is set): one allocation per received
    // packet instead of two.  Deleted like any other packet.
    static Packet* WithInlinePayload(int length) {
        void* memory = ::operator new(sizeof(Packet) + static_cast<size_t>(length > 0 ? length : 0));
        Packet* packet = new (memory) Packet;
        packet->payload = packet->Inline();
        packet->payload_length = length;
        return packet;
    }
    // Every packet comes from the global operator new and goes back unsized, as a packet
    // may be longer than sizeof(Packet).
    static void* operator new(size_t size) { return ::operator new(size); }
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void* memory) { ::operator delete(memory); }

    RTPHeader header;
    uint8_t* payload;  // owned: allocated with new[], or behind the packet (WithInlinePayload)
    int payload_length;
    bool primary;      // false for a redundant copy
    int waiting_time;  // sum of the increments while buffered
    uint64_t capture_ms;

private:
    uint8_t* Inline() { return reinterpret_cast<uint8_t*>(this + 1); }

    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
};

typedef std::list<Packet*> PacketList;

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_PACKET_H_
