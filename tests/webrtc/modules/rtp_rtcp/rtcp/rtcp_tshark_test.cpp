// Our RTCP packets as an independent dissector sees them: the packets go into a pcap
// file (Ethernet, IPv4 and UDP on 127.0.0.1) and tshark decodes them as RTCP; no packet
// may be flagged malformed or carry an error.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/webrtc/modules/rtp_rtcp/rtcp/rtcp_test_support.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace webrtc {
namespace {

using rtcptest::Bytes;

const uint16_t kRtcpPort = 5005;

void PutLe32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutLe16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutBe16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// A pcap file with one Ethernet/IPv4/UDP frame per payload, 127.0.0.1:5004 -> 127.0.0.1:5005.
Bytes PcapFile(const std::vector<Bytes>& payloads) {
    Bytes file;
    PutLe32(file, 0xA1B2C3D4);
    PutLe16(file, 2);
    PutLe16(file, 4);
    PutLe32(file, 0);
    PutLe32(file, 0);
    PutLe32(file, 65535);
    PutLe32(file, 1);  // Ethernet
    uint32_t second = 1700000000;
    for (const Bytes& payload : payloads) {
        Bytes frame(12, 0);  // destination and source MAC
        PutBe16(frame, 0x0800);
        const uint16_t ipLength = static_cast<uint16_t>(20 + 8 + payload.size());
        Bytes ip = {0x45, 0};
        PutBe16(ip, ipLength);
        PutBe16(ip, 1);
        PutBe16(ip, 0x4000);
        ip.push_back(64);
        ip.push_back(17);
        PutBe16(ip, 0);
        ip.insert(ip.end(), {127, 0, 0, 1, 127, 0, 0, 1});
        uint32_t sum = 0;
        for (size_t i = 0; i < ip.size(); i += 2) sum += (ip[i] << 8) | ip[i + 1];
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = static_cast<uint8_t>(~sum >> 8);
        ip[11] = static_cast<uint8_t>(~sum);
        frame.insert(frame.end(), ip.begin(), ip.end());
        PutBe16(frame, kRtcpPort - 1);
        PutBe16(frame, kRtcpPort);
        PutBe16(frame, static_cast<uint16_t>(8 + payload.size()));
        PutBe16(frame, 0);  // no UDP checksum
        frame.insert(frame.end(), payload.begin(), payload.end());

        PutLe32(file, second++);
        PutLe32(file, 0);
        PutLe32(file, static_cast<uint32_t>(frame.size()));
        PutLe32(file, static_cast<uint32_t>(frame.size()));
        file.insert(file.end(), frame.begin(), frame.end());
    }
    return file;
}

bool HaveTshark() { return system("command -v tshark > /dev/null 2>&1") == 0; }

std::string RunTshark(const std::string& path) {
    const std::string command = "timeout 120 tshark -r " + path + " -V -d udp.port==" + std::to_string(kRtcpPort) +
                                ",rtcp 2>/dev/null";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, n);
    pclose(pipe);
    return output;
}

TEST(RtcpTsharkTest, DissectsOurPacketsWithoutComplaint) {
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";

    SimulatedClock clock(1700000000LL * 1000000);
    rtcptest::TestModule module(&clock, false);
    rtcptest::CapturingTransport transport;
    module.SetSSRC(0x01020304);
    module.SetRemoteSSRC(0x0A0B0C0D);
    module.sender.RegisterSendTransport(&transport);
    module.sender.SetCNAME("sender@127.0.0.1");
    module.has_statistics = true;
    module.stats_fraction_lost = 10;
    module.stats_ext_max = 5000;
    const uint32_t rembSsrc = 0x0A0B0C0D;
    module.sender.SetREMBData(1500000, 1, &rembSsrc);
    module.sender.SetTargetBitrate(800000);
    TMMBRSet announced;
    announced.VerifyAndAllocateSet(1);
    announced.AddEntry(800, 40, 0x0A0B0C0D);
    module.sender.SetTMMBN(&announced, 0);

    std::vector<Bytes> packets;
    auto send = [&](uint32_t flags, RTCPMethod method) {
        ASSERT_EQ(0, module.sender.SendRTCP(flags, 0, nullptr, false, 0, method));
        for (auto& sent : transport.Take()) packets.push_back(sent.data);
    };
    module.sender.SetRTCPStatus(kRtcpCompound);
    module.SetSending(true);
    send(kRtcpReport, kRtcpCompound);  // SR + SDES
    module.SetSending(false);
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
    ASSERT_EQ(11u, packets.size());

    testsupport::TempDir dir;
    const std::string path = dir.file("rtcp.pcap");
    const Bytes file = PcapFile(packets);
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, out);
    ASSERT_EQ(file.size(), fwrite(file.data(), 1, file.size(), out));
    fclose(out);

    const std::string text = RunTshark(path);
    ASSERT_NE(std::string::npos, text.find("Real-time Transport Control Protocol")) << text;
    for (const char* expected : {"Sender Report", "Source description", "Receiver Report", "Full Intra Request",
                                 "REMB", "Temporary Maximum Media Stream Bit Rate Request",
                                 "Temporary Maximum Media Stream Bit Rate Notification", "Goodbye",
                                 "Slice Loss Indication", "Reference Picture Selection Indication",
                                 "Application specific", "Extended report", "sender@127.0.0.1"}) {
        EXPECT_NE(std::string::npos, text.find(expected)) << expected << "\n" << text;
    }
    for (const char* complaint : {"Malformed", "Expert Info (Error", "[Severity level: Error]", "Bogus"}) {
        EXPECT_EQ(std::string::npos, text.find(complaint)) << complaint << "\n" << text;
    }
}

}  // namespace
}  // namespace webrtc
