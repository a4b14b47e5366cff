// One received audio payload with its RTP header, and the list in which the splitter,
// the packet buffer and the decision logic hand packets to one another.  Whoever holds
// a list owns the packets in it; a packet is in at most one list at a time.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_PACKET_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_PACKET_H_

#include <stdint.h>

#include <list>

#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"

namespace webrtc {

struct Packet {
    Packet() : payload(0), payload_length(0), primary(true), waiting_time(0), capture_ms(0) {}
    // Frees the payload, then the header's RED block and RTCP copies.
    ~Packet() { delete[] payload; }

    RTPHeader header;
    uint8_t* payload;  // owned, allocated with new[]
    int payload_length;
    bool primary;      // false for a redundant copy
    int waiting_time;  // sum of the increments while buffered
    uint64_t capture_ms;

private:
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
};

typedef std::list<Packet*> PacketList;

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_PACKET_H_
