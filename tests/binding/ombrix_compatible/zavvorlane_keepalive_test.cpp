// The keepalives a sender (channel 2) and a receiver (channel 3) send once EnableKeepAlive
// names their remotes, caught on loopback and decoded by tshark: an RTCP sender report
// toward the sender's remote RTCP port and an RTP-shaped packet toward the receiver's
// remote RTP port, neither malformed.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <string>
#include <vector>

#include "binding/ombrix_compatible/zavvorlaneimpl.h"
#include "source/common/vorl_media_types.h"
#include "tests/binding/ombrix_compatible/zav_test_env.h"
#include "tests/source/transport/net_test_env.h"
#include "tests/support/pcap_support.h"

namespace {

using namespace zavtest;

uint16_t PortOf(const nettest::Listener& l) { return ntohs(l.addr().addr.v4addr.sin_port); }

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class ZavKeepalive : public BindingTest {};

TEST_F(ZavKeepalive, SenderRtcpAndReceiverRtpDissect) {
    if (!testsupport::HaveTshark()) GTEST_SKIP() << "tshark not installed";
    nettest::Listener snd_remote_rtcp, rcv_remote_rtp;
    uint16_t sp = FreePortPair(), rp = FreePortPair();
    SndPtr s(new CZavMediaSndImpl);
    ASSERT_EQ(s->Create(1000, 0, 25, VORL_MEDIA_H264), 0);
    TVorlNetParam snd = NetParam(V4(sp), V4(sp + 1), {{V4(PortOf(snd_remote_rtcp)), V4(PortOf(snd_remote_rtcp))}});
    ASSERT_EQ(s->SetNetSndParam(snd), 0);
    ASSERT_EQ(s->EnableKeepAlive(1, snd), 0);

    RcvPtr r(new CZavMediaRcvImpl);
    ASSERT_EQ(r->Create(1000, [](PFRAMEHDR, uintptr_t) {}, 1), 0);
    TVorlNetParam rcv = NetParam(V4(rp), V4(rp + 1), {{V4(PortOf(rcv_remote_rtp)), V4(PortOf(rcv_remote_rtp))}});
    ASSERT_EQ(r->SetNetRcvLocalParam(rcv), 0);
    ASSERT_EQ(r->EnableKeepAlive(1, rcv), 0);

    // A burst of three when the keepalive is installed.
    ASSERT_TRUE(snd_remote_rtcp.WaitFor(3));
    ASSERT_TRUE(rcv_remote_rtp.WaitFor(3));
    std::vector<testsupport::PcapDatagram> datagrams;
    const uint16_t rtcp_port = 41001, rtp_port = 41002;
    for (const auto& d : snd_remote_rtcp.received()) datagrams.push_back({static_cast<uint16_t>(sp + 1), rtcp_port, Bytes(d.payload)});
    for (const auto& d : rcv_remote_rtp.received()) datagrams.push_back({rp, rtp_port, Bytes(d.payload)});
    testsupport::TempDir dir;
    std::string path = dir.file("keepalive.pcap");
    ASSERT_TRUE(testsupport::WritePcap(path, datagrams));
    std::string decode = testsupport::RunTshark(
        path, {"udp.port==" + std::to_string(rtcp_port) + ",rtcp", "udp.port==" + std::to_string(rtp_port) + ",rtp"});
    ASSERT_FALSE(decode.empty());
    for (const std::string& complaint : testsupport::TsharkComplaints())
        EXPECT_EQ(decode.find(complaint), std::string::npos) << complaint << "\n" << decode;
    EXPECT_GE(testsupport::CountOf(decode, "Packet type: Sender Report (200)"), 3u) << decode;
    EXPECT_GE(testsupport::CountOf(decode, "Real-Time Transport Protocol"), 3u) << decode;
    EXPECT_GE(testsupport::CountOf(decode, "Version: RFC 1889 Version (2)"), 6u) << decode;
}

}  // namespace
