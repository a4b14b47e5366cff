// Two video channels over real UDP on 127.0.0.1: the frames of the sender come out of
// the receiver byte for byte, and the receiver's reports reach the sender.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "tests/webrtc/vorl_engine/video_test_support.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_header_parser.h"

namespace webrtc {
namespace {

using videochanneltest::Bytes;
using videochanneltest::Frame;

// A socket on an ephemeral port of 127.0.0.1 that sends everything to one peer port.
class UdpWire : public UdpTransport {
public:
    UdpWire() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t length = sizeof(addr);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
    }
    ~UdpWire() override { close(fd_); }
    void Connect(uint16_t peer) { peer_ = peer; }
    uint16_t port() const { return port_; }

    int SendPacket(int, const void* data, int len) override { return Send(data, len); }
    int SendRTCPPacket(int, const void* data, int len) override { return Send(data, len); }
    int SendRTCPPacket(int, const void* data, int len, uint32_t) override { return Send(data, len); }
    int32_t StartReceiving(uint32_t) override { return 0; }
    int32_t StopReceiving() override { return 0; }

    // Hands every datagram that arrives until the socket is quiet for 200 ms to the channel.
    int Receive(test::UdpTransportData& to) {
        uint8_t buffer[2048];
        pollfd p = {fd_, POLLIN, 0};
        int count = 0;
        while (count < 10000 && poll(&p, 1, 200) == 1) {
            const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
            if (n <= 0) continue;
            ++count;
            const int8_t* data = reinterpret_cast<const int8_t*>(buffer);
            if (RtpHeaderParser::IsRtcp(buffer, static_cast<int>(n))) {
                to.IncomingRTCPPacket(data, static_cast<int32_t>(n), "127.0.0.1", peer_, 0, 0);
            } else {
                to.IncomingRTPPacket(data, static_cast<int32_t>(n), "127.0.0.1", peer_, 0, 0, nullptr);
            }
        }
        return count;
    }

private:
    int Send(const void* data, int len) {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(peer_);
        return static_cast<int>(sendto(fd_, data, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr*>(&to),
                                       sizeof(to)));
    }
    int fd_;
    uint16_t port_;
    uint16_t peer_ = 0;
};

TEST(VideoUdpTest, FramesCrossLoopbackByteForByte) {
    UdpWire sender_wire, receiver_wire;
    sender_wire.Connect(receiver_wire.port());
    receiver_wire.Connect(sender_wire.port());
    VorlVic sender(0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    VorlVic receiver(1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    VideoCodec codec = videochanneltest::H264();
    sender.Open(true);
    sender.SetSendPtype(codec);
    sender.SetTransport(&sender_wire);
    receiver.SetRecvPtype(codec);
    receiver.SetTransport(&receiver_wire);
    sender.rtp_rtcp()->SetRTCPStatus(kRtcpCompound);
    receiver.rtp_rtcp()->SetRTCPStatus(kRtcpCompound);
    sender.Start();
    receiver.Start();

    const std::vector<Frame> frames = videochanneltest::H264Frames();
    uint32_t ts = 0;
    for (const Frame& f : frames) {
        const Bytes bytes = videotest::AnnexB(f.nals);
        ts += 3000;
        ASSERT_EQ(0, sender.SendOutgoingData(ts, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, f.type));
    }
    ASSERT_GT(receiver_wire.Receive(receiver), 3);
    std::vector<Bytes> got;
    for (int guard = 0; guard < 10; ++guard) {
        int64_t render = 0;
        VCMEncodedFrame* frame = receiver.FrameForDecoding(0, render, true);
        if (!frame) break;
        got.emplace_back(frame->Buffer(), frame->Buffer() + frame->Length());
        receiver.ReleaseFrame(frame);
    }
    std::vector<Bytes> want;
    for (const Frame& f : frames) want.push_back(videotest::AnnexB(f.nals));
    EXPECT_EQ(want, got);

    // The receiver's report (sent with flags, over its own socket) reaches the sender.
    ASSERT_EQ(0, receiver.rtp_rtcp()->SendRTCP(kRtcpReport));
    ASSERT_GE(sender_wire.Receive(sender), 1);
    std::map<uint32_t, RTCPReceiverInfo> receivers;
    EXPECT_EQ(0, sender.rtp_rtcp()->RemoteRTCPStat(&receivers));
    EXPECT_EQ(1u, receivers.count(receiver.rtp_rtcp()->SSRC()));
    sender.Stop();
    receiver.Stop();
}

}  // namespace
}  // namespace webrtc
