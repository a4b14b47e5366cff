// Our RTCP packets as an independent dissector sees them: the packets go into a pcap
// file (Ethernet, IPv4 and UDP on 127.0.0.1) and tshark decodes them as RTCP; no packet
// may be flagged malformed or carry an error.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pcap_support.h"
#include "tests/support/test_support.h"
#include "tests/webrtc/modules/rtp_rtcp/rtcp/rtcp_test_support.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace webrtc {
namespace {

// Datagrams go from the port below this one to this one; the decode rule names it so tshark reads
// their payload as RTCP.
const uint16_t kRtcpPort = 5005;

TEST(RtcpTsharkTest, DissectsOurPacketsWithoutComplaint) {
    // Skipped rather than failed where tshark is not installed.
    if (!testsupport::HaveTshark()) GTEST_SKIP() << "tshark is not installed";

    SimulatedClock clock(1700000000LL * 1000000);
    rtcptest::TestModule module(&clock, false);
    rtcptest::CapturingTransport transport;
    module.SetSSRC(0x01020304);
    module.SetRemoteSSRC(0x0A0B0C0D);
    module.sender.RegisterSendTransport(&transport);
    module.sender.SetCNAME("sender@127.0.0.1");
    // Statistics on, so the RR carries a block.
    module.has_statistics = true;
    module.stats_fraction_lost = 10;
    module.stats_ext_max = 5000;
    const uint32_t rembSsrc = 0x0A0B0C0D;
    // REMB data, target bitrate and TMMBN set are in place beforehand so each later request has
    // something to write.
    module.sender.SetREMBData(1500000, 1, &rembSsrc);
    module.sender.SetTargetBitrate(800000);
    TMMBRSet announced;
    announced.VerifyAndAllocateSet(1);
    announced.AddEntry(800, 40, 0x0A0B0C0D);
    module.sender.SetTMMBN(&announced, 0);

    std::vector<rtcptest::Bytes> packets;
    // Each call passes its own method, overriding the status for that request, and keeps every
    // captured packet, so a request that sends more than one adds them all.
    auto send = [&](uint32_t flags, RTCPMethod method) {
        ASSERT_EQ(0, module.sender.SendRTCP(flags, 0, nullptr, false, 0, method));
        for (auto& sent : transport.Take()) packets.push_back(sent.data);
    };
    module.sender.SetRTCPStatus(kRtcpCompound);
    // Sending is switched on before the first report so it comes out as an SR.
    module.SetSending(true);
    send(kRtcpReport, kRtcpCompound);  // SR + SDES
    module.SetSending(false);
    // Stopping sends a BYE, which is dropped so the count below stays at one packet per request.
    transport.Take();                           // the BYE of stopping
    send(kRtcpReport, kRtcpNonCompound);        // RR
    send(kRtcpFir, kRtcpNonCompound);
    send(kRtcpRemb, kRtcpNonCompound);
    send(kRtcpTmmbr, kRtcpNonCompound);
    send(kRtcpTmmbn, kRtcpNonCompound);
    send(kRtcpBye, kRtcpNonCompound);
    send(kRtcpSli, kRtcpNonCompound);
    send(kRtcpRpsi, kRtcpNonCompound);
    const uint8_t appData[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    module.sender.SetApplicationSpecificData(29, 0x71756F72, appData, 8);
    send(kRtcpApp, kRtcpNonCompound);
    RTCPVoIPMetric metric = {};
    metric.MOSLQ = 40;
    module.sender.SetRTCPVoIPMetrics(&metric);
    send(kRtcpXrVoipMetric, kRtcpNonCompound);
    // Eleven requests, one packet each.
    ASSERT_EQ(11u, packets.size());

    testsupport::TempDir dir;
    const std::string path = dir.file("rtcp.pcap");
    std::vector<testsupport::PcapDatagram> datagrams;
    for (const rtcptest::Bytes& packet : packets) datagrams.push_back({kRtcpPort - 1, kRtcpPort, packet});
    ASSERT_TRUE(testsupport::WritePcap(path, datagrams));

    // The decode-as rule makes tshark treat port 5005 as RTCP.
    const std::string text = testsupport::RunTshark(path, {"udp.port==" + std::to_string(kRtcpPort) + ",rtcp"});
    ASSERT_NE(std::string::npos, text.find("Real-time Transport Control Protocol")) << text;
    // One name per packet kind sent, plus the CNAME from the SDES.
    for (const char* expected : {"Sender Report", "Source description", "Receiver Report", "Full Intra Request",
                                 "REMB", "Temporary Maximum Media Stream Bit Rate Request",
                                 "Temporary Maximum Media Stream Bit Rate Notification", "Goodbye",
                                 "Slice Loss Indication", "Reference Picture Selection Indication",
                                 "Application specific", "Extended report", "sender@127.0.0.1"}) {
        EXPECT_NE(std::string::npos, text.find(expected)) << expected << "\n" << text;
    }
    // The output must hold none of the complaint strings, such as a malformed-packet flag.
    for (const std::string& complaint : testsupport::TsharkComplaints()) {
        EXPECT_EQ(std::string::npos, text.find(complaint)) << complaint << "\n" << text;
    }
}

}  // namespace
}  // namespace webrtc
