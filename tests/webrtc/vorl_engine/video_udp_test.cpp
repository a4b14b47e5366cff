// Two video channels over real UDP on 127.0.0.1: the frames of the sender come out of
// the receiver byte for byte, and the receiver's reports reach the sender.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "tests/webrtc/vorl_engine/loopback_wire.h"
#include "tests/webrtc/vorl_engine/video_test_support.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_header_parser.h"

namespace webrtc {
namespace {

using videochanneltest::Bytes;
using videochanneltest::Frame;

// Hands every datagram that arrives at `wire` until it is quiet for 200 ms to the channel.
int Receive(enginetest::LoopbackWire& wire, test::UdpTransportData& to) {
    return wire.ForEachArrival(200, [&](const uint8_t* buffer, int n) {
        const int8_t* data = reinterpret_cast<const int8_t*>(buffer);
        if (RtpHeaderParser::IsRtcp(buffer, n)) {
            to.IncomingRTCPPacket(data, n, "127.0.0.1", wire.peer(), 0, 0);
        } else {
            to.IncomingRTPPacket(data, n, "127.0.0.1", wire.peer(), 0, 0, nullptr);
        }
    });
}

TEST(VideoUdpTest, FramesCrossLoopbackByteForByte) {
    enginetest::LoopbackWire sender_wire, receiver_wire;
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
    ASSERT_GT(Receive(receiver_wire, receiver), 3);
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
    ASSERT_GE(Receive(sender_wire, sender), 1);
    std::map<uint32_t, RTCPReceiverInfo> receivers;
    EXPECT_EQ(0, sender.rtp_rtcp()->RemoteRTCPStat(&receivers));
    EXPECT_EQ(1u, receivers.count(receiver.rtp_rtcp()->SSRC()));
    sender.Stop();
    receiver.Stop();
}

}  // namespace
}  // namespace webrtc
