// The input records both channel fuzzers read: a kind byte (bit 0 RTCP, bit 1 the
// FEC-rebuilt flag, bits 2..7 the clock step in ms), a 16-bit length and that many
// bytes, each handed to the channel as the packetizer would, with `after` run between.
#ifndef FUZZ_WEBRTC_VORL_ENGINE_CHANNEL_RECORDS_H_
#define FUZZ_WEBRTC_VORL_ENGINE_CHANNEL_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/vorl_engine/include/vorl_voice_interfaces.h"

template <typename After>
void FeedChannelRecords(const uint8_t* data, size_t size, webrtc::SimulatedClock& clock,
                        webrtc::test::UdpTransportData& channel, After after) {
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t kind = data[at];
        const size_t length = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        if (length > size - at) break;
        const int8_t* packet = reinterpret_cast<const int8_t*>(data + at);
        clock.AdvanceTimeMilliseconds(kind >> 2);
        const uint64_t now = static_cast<uint64_t>(clock.TimeInMilliseconds());
        if (kind & 1) {
            channel.IncomingRTCPPacket(packet, static_cast<int32_t>(length), "127.0.0.1", 0, now, 0);
        } else {
            channel.IncomingRTPPacket(packet, static_cast<int32_t>(length), "127.0.0.1", 0, now, (kind >> 1) & 1,
                                      nullptr);
        }
        at += length;
        after();
    }
}

#endif  // FUZZ_WEBRTC_VORL_ENGINE_CHANNEL_RECORDS_H_
