// What a voice channel talks to: the transport that carries its packets (the packetizer
// implements it), the receive entry the packetizer feeds, the payload cipher hook and the
// encoder's classification of a frame.
#ifndef WEBRTC_VORL_ENGINE_INCLUDE_VORL_VOICE_INTERFACES_H_
#define WEBRTC_VORL_ENGINE_INCLUDE_VORL_VOICE_INTERFACES_H_

#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>

#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

namespace test {
class UdpTransportData;
}

// A socket address of either family.
union SocketAddress {
    sockaddr addr;
    sockaddr_in v4;
    sockaddr_in6 v6;
};

// Packet sink of a channel, with the socket operations of a transport that owns its
// sockets. A channel calls only the sending operations and StartReceiving/StopReceiving;
// the rest exist for a transport that answers them. Text buffers (ip, multicast_ip,
// filter_ip) hold at least kIpTextSize bytes. The defaults are those of a sink without
// sockets: the operations answer -1 and change nothing, the queries false, and a packet
// sent to an address or port goes the way of SendPacket/SendRTCPPacket.
class UdpTransport : public Transport {
public:
    static constexpr uint32_t kIpTextSize = 64;

    ~UdpTransport() override {}
    virtual int32_t InitializeSendSockets(const char* /*ip*/, uint16_t /*rtp_port*/, uint16_t /*rtcp_port*/) {
        return -1;
    }
    virtual int32_t InitializeReceiveSockets(test::UdpTransportData* /*callback*/, uint16_t /*rtp_port*/,
                                             const char* /*ip*/, const char* /*multicast_ip*/,
                                             uint16_t /*rtcp_port*/) {
        return -1;
    }
    virtual int32_t InitializeSourcePorts(uint16_t /*rtp_port*/, uint16_t /*rtcp_port*/) { return -1; }
    virtual int32_t SourcePorts(uint16_t& /*rtp_port*/, uint16_t& /*rtcp_port*/) const { return -1; }
    virtual int32_t ReceiveSocketInformation(char* /*ip*/, uint16_t& /*rtp_port*/, uint16_t& /*rtcp_port*/,
                                             char* /*multicast_ip*/) const {
        return -1;
    }
    virtual int32_t SendSocketInformation(char* /*ip*/, uint16_t& /*rtp_port*/, uint16_t& /*rtcp_port*/) const {
        return -1;
    }
    virtual int32_t RemoteSocketInformation(char* /*ip*/, uint16_t& /*rtp_port*/, uint16_t& /*rtcp_port*/) const {
        return -1;
    }
    virtual int32_t SetQoS(bool /*enable*/, int32_t /*service_type*/, uint32_t /*max_bitrate*/,
                           int32_t /*override_dscp*/, bool /*audio*/) {
        return -1;
    }
    virtual int32_t QoS(bool& /*enabled*/, int32_t& /*service_type*/, int32_t& /*override_dscp*/) const {
        return -1;
    }
    virtual int32_t SetToS(int32_t /*dscp*/, bool /*use_set_sockopt*/) { return -1; }
    virtual int32_t ToS(int32_t& /*dscp*/, bool& /*use_set_sockopt*/) const { return -1; }
    virtual int32_t SetPCP(int32_t /*pcp*/) { return -1; }
    virtual int32_t PCP(int32_t& /*pcp*/) const { return -1; }
    virtual int32_t EnableIpV6() { return -1; }
    virtual bool IpV6Enabled() const { return false; }
    virtual int32_t SetFilterIP(const char* /*filter_ip*/) { return -1; }
    virtual int32_t FilterIP(char* /*filter_ip*/) const { return -1; }
    virtual int32_t SetFilterPorts(uint16_t /*rtp_port*/, uint16_t /*rtcp_port*/) { return -1; }
    virtual int32_t FilterPorts(uint16_t& /*rtp_port*/, uint16_t& /*rtcp_port*/) const { return -1; }
    virtual int32_t StartReceiving(uint32_t number_of_socket_buffers) = 0;
    virtual int32_t StopReceiving() = 0;
    virtual bool Receiving() const { return false; }
    virtual bool SendSocketsInitialized() const { return false; }
    virtual bool SourcePortsInitialized() const { return false; }
    virtual bool ReceiveSocketsInitialized() const { return false; }
    virtual int32_t SendRaw(const int8_t* /*data*/, uint32_t /*len*/, int32_t /*is_rtcp*/, uint16_t /*port*/,
                            const char* /*ip*/) {
        return -1;
    }
    virtual int32_t SendRTPPacketTo(const int8_t* data, uint32_t len, const SocketAddress& /*to*/) {
        return SendPacket(0, data, static_cast<int>(len));
    }
    virtual int32_t SendRTCPPacketTo(const int8_t* data, uint32_t len, const SocketAddress& /*to*/) {
        return SendRTCPPacket(0, data, static_cast<int>(len));
    }
    virtual int32_t SendRTPPacketTo(const int8_t* data, uint32_t len, uint16_t /*port*/) {
        return SendPacket(0, data, static_cast<int>(len));
    }
    virtual int32_t SendRTCPPacketTo(const int8_t* data, uint32_t len, uint16_t /*port*/) {
        return SendRTCPPacket(0, data, static_cast<int>(len));
    }
    virtual int32_t SetSendIP(const char* /*ip*/) { return -1; }
    virtual int32_t SetSendPorts(uint16_t /*rtp_port*/, uint16_t /*rtcp_port*/) { return -1; }
    // 0: no error.
    virtual int32_t LastError() const { return 0; }
    virtual int32_t IPAddressCached(const SocketAddress& /*address*/, char* /*ip*/, uint32_t& /*ip_size*/,
                                    uint16_t& /*source_port*/) {
        return -1;
    }
    // flags as for Transport::SendRTCPPacket.
    virtual int32_t SendRTCPPacketTo(const int8_t* data, uint32_t len, uint16_t /*port*/, uint32_t flags) {
        return SendRTCPPacket(0, data, static_cast<int>(len), flags);
    }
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
