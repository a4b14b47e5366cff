// A UDP socket on an ephemeral port of 127.0.0.1 for the engine tests that cross real
// loopback: as a channel's transport it sends everything to one peer port; as the receiving
// end it hands on what arrives until the socket stays quiet.
#ifndef TESTS_WEBRTC_VORL_ENGINE_LOOPBACK_WIRE_H
#define TESTS_WEBRTC_VORL_ENGINE_LOOPBACK_WIRE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "webrtc/vorl_engine/include/vorl_voice_interfaces.h"

namespace webrtc {
namespace enginetest {

class LoopbackWire : public UdpTransport {
public:
    LoopbackWire() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        const int buffer = 1 << 20;  // a burst of a whole call must not overflow it
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t length = sizeof(addr);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
    }
    ~LoopbackWire() override { close(fd_); }
    LoopbackWire(const LoopbackWire&) = delete;
    LoopbackWire& operator=(const LoopbackWire&) = delete;

    void Connect(uint16_t peer) { peer_ = peer; }
    uint16_t port() const { return port_; }
    uint16_t peer() const { return peer_; }

    int SendPacket(int, const void* data, int len) override { return Send(data, len); }
    int SendRTCPPacket(int, const void* data, int len) override { return Send(data, len); }
    int SendRTCPPacket(int, const void* data, int len, uint32_t) override { return Send(data, len); }
    int32_t StartReceiving(uint32_t) override { return 0; }
    int32_t StopReceiving() override { return 0; }

    // Calls `take(data, length)` for every datagram that arrives until the socket stays quiet
    // for `quiet_ms` (at most 10000 datagrams); the number taken.
    template <class F>
    int ForEachArrival(int quiet_ms, F take) {
        uint8_t buffer[2048];
        pollfd p = {fd_, POLLIN, 0};
        int count = 0;
        while (count < 10000 && poll(&p, 1, quiet_ms) == 1) {
            const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
            if (n <= 0) continue;
            ++count;
            take(buffer, static_cast<int>(n));
        }
        return count;
    }

    // Everything that arrives until the socket stays quiet for 300 ms.
    std::vector<std::vector<uint8_t>> Drain() {
        std::vector<std::vector<uint8_t>> datagrams;
        ForEachArrival(300, [&](const uint8_t* data, int n) { datagrams.emplace_back(data, data + n); });
        return datagrams;
    }

private:
    int Send(const void* data, int len) {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(peer_);
        return static_cast<int>(
            sendto(fd_, data, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
    }
    int fd_;
    uint16_t port_ = 0;
    uint16_t peer_ = 0;
};

}  // namespace enginetest
}  // namespace webrtc

#endif
