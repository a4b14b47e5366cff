// What a voice channel talks to: the transport that carries its packets (the packetizer
// implements it), the receive entry the packetizer feeds, the payload cipher hook and the
// encoder's classification of a frame.
#ifndef WEBRTC_VORL_ENGINE_INCLUDE_VORL_VOICE_INTERFACES_H_
#define WEBRTC_VORL_ENGINE_INCLUDE_VORL_VOICE_INTERFACES_H_

#include <stdint.h>

#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

// Packet sink of a channel.
class UdpTransport : public Transport {
public:
    ~UdpTransport() override {}
    virtual int32_t StartReceiving(uint32_t number_of_socket_buffers) = 0;
    virtual int32_t StopReceiving() = 0;
};

namespace test {

// Received RTP and RTCP enter a channel here.
class UdpTransportData {
public:
    virtual ~UdpTransportData() {}
    // ms: arrival time (0: now).  flag: 1 for a packet rebuilt by application-layer FEC.
    // parsed: the header when the caller parsed it already, else null.  0, or -1 when the
    // packet was dropped.
    virtual int32_t IncomingRTPPacket(const int8_t* packet, int32_t len, const char* from_ip, uint16_t from_port,
                                      uint64_t ms, uint32_t flag, RTPHeader* parsed) = 0;
    virtual int32_t IncomingRTCPPacket(const int8_t* packet, int32_t len, const char* from_ip, uint16_t from_port,
                                       uint64_t ms, uint32_t flag) = 0;
};

}  // namespace test

// Payload cipher of a channel.  Each operation writes at most out_capacity bytes: when the
// result would not fit it writes nothing and sets *bytes_out to the size it would need.
class Encryption {
public:
    virtual ~Encryption() {}
    virtual void encrypt(int channel, unsigned char* in_data, unsigned char* out_data, int bytes_in, int* bytes_out,
                         int out_capacity) = 0;
    virtual void decrypt(int channel, unsigned char* in_data, unsigned char* out_data, int bytes_in, int* bytes_out,
                         int out_capacity) = 0;
    virtual void encrypt_rtcp(int channel, unsigned char* in_data, unsigned char* out_data, int bytes_in,
                              int* bytes_out, int out_capacity) = 0;
    virtual void decrypt_rtcp(int channel, unsigned char* in_data, unsigned char* out_data, int bytes_in,
                              int* bytes_out, int out_capacity) = 0;
};

// How the encoder produced a frame; only normally encoded frames enter the redundancy history.
enum WebRtcACMEncodingType {
    kNoEncoding = 0,
    kActiveNormalEncoded = 1,
    kPassiveNormalEncoded = 2,
    kPassiveDTXNB = 3,
    kPassiveDTXWB = 4,
    kPassiveDTXSWB = 5,
    kPassiveDTXFB = 6
};

}  // namespace webrtc

#endif  // WEBRTC_VORL_ENGINE_INCLUDE_VORL_VOICE_INTERFACES_H_
