// The RTCP sender: exact bytes of every builder and their round trip through the
// parser, compound reports with their report blocks and CNAMEs, the remembered SRs,
// the compound NACK block, refused arguments and full buffers.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/rtp_rtcp/rtcp/rtcp_test_support.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_sender.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_utility.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace webrtc {
namespace {

using namespace RTCPUtility;
using rtcptest::Bytes;
using rtcptest::PacketWriter;
using rtcptest::ParseAll;
using rtcptest::Types;

// Own and remote SSRCs set on every module in this file; the expected byte tables write them back
// with U32, so a builder that swaps the two fails the exact comparison.
const uint32_t kSendOwnSsrc = 0x01020304;
const uint32_t kSendRemoteSsrc = 0x0A0B0C0D;
// 2023-11-14 22:13:20 UTC, on a whole second.
const int64_t kStartUs = 1700000000LL * 1000000;

// Fixture: one TestModule on a simulated clock, with both SSRCs set and every RTCP packet captured
// by transport_. RTCP starts off (RefusedRequests relies on that), so each test picks a status
// before sending.
class RtcpSenderTest : public ::testing::Test {
protected:
    RtcpSenderTest() : clock_(kStartUs), module_(&clock_, false) {
        module_.SetSSRC(kSendOwnSsrc);
        module_.SetRemoteSSRC(kSendRemoteSsrc);
        sender().RegisterSendTransport(&transport_);
    }
    RTCPSender& sender() { return module_.sender; }
    // The one packet a request sends.
    Bytes SendOne(uint32_t flags, uint64_t pictureId = 0, bool repeat = false) {
        // No NACK list is passed. A failed send or a packet count other than one is recorded as a
        // failure but the test goes on, and an empty Bytes then comes back, so later byte checks
        // fail instead of crashing.
        EXPECT_EQ(0, sender().SendRTCP(flags, 0, nullptr, repeat, pictureId));
        auto sent = transport_.Take();
        EXPECT_EQ(1u, sent.size());
        return sent.empty() ? Bytes() : sent[0].data;
    }

    SimulatedClock clock_;
    rtcptest::TestModule module_;
    rtcptest::CapturingTransport transport_;
};

TEST_F(RtcpSenderTest, FeedbackBuildersWriteTheirLayoutsAndParseBack) {
    RTCPVoIPMetric metric;
    memset(&metric, 0, sizeof(metric));
    // Expected XR block below follows the RFC 3611 VoIP metrics layout: loss rate is the first
    // byte after the source SSRC, burst duration follows the discard and two density bytes, MOS-LQ
    // is the seventh byte of the ten-byte quality run, and JB abs max is the last two bytes; every
    // other field stays zero from the memset.
    metric.lossRate = 1;
    metric.burstDuration = 0x0203;
    metric.MOSLQ = 4;
    metric.JBabsMax = 0x0506;
    const uint8_t appData[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint32_t rembSsrcs[2] = {0x11, 0x22};
    const uint32_t csrcs[2] = {0xC1, 0xC2};
    // Two entries, but the expected TMMBN has length 4, which is one 8-byte item, so the zero-rate
    // entry is left out of the packet.
    TMMBRSet announced;
    announced.VerifyAndAllocateSet(2);
    announced.AddEntry(1000, 300, 0x77);
    announced.AddEntry(0, 0, 0x88);

    // Each case gives an optional setup run on the fresh sender, the request flags, the picture ID
    // handed to SendRTCP, the exact packet and the item types the parser must yield. The first
    // byte is 0x80 (version 2) plus the FMT or count, and the length counts 32-bit words minus
    // one: FIR is 0x84 with length 4, so 20 bytes.
    struct Case {
        const char* name;
        std::function<void(RTCPSender&)> setup;
        uint32_t flags;
        // SLI keeps the low six bits of 0x45: FCI 0x0007FFC5 reads first 0, number 8191, picture
        // 5. RPSI writes the picture in 7-bit groups, high first, with the top bit set on all but
        // the last, after the padding-bit count and payload type 96 taken from the module: 200 =
        // 1*128 + 72 gives 0x81 0x48; 0x12345 = 4, 70, 69 gives 0x84 0xC6 0x45 plus three zero
        // bytes, so 24 padding bits.
        uint64_t pictureId;
        // REMB packs a 6-bit exponent and an 18-bit mantissa after the SSRC count: 0x0649F0 is
        // exponent 1, mantissa 150000, 150000 << 1 = 300000; 262143 fits the mantissa with
        // exponent 0. TMMBR 0x0FD09000 is exponent 3, 17-bit mantissa 125000, 125000 << 3 =
        // 1000000, 9-bit overhead 0; the TMMBN item has the same rate with overhead 0x12C = 300.
        Bytes bytes;
        // For BYE the count field is the number of SSRCs written: 3 with two CSRCs, 1 with none or
        // with CSRC status off. For APP it carries the subtype 3.
        std::vector<RTCPPacketTypes> types;
    } cases[] = {
        {"FIR", nullptr, kRtcpFir, 0,
         PacketWriter().Raw({0x84, 206, 0, 4}).U32(kSendOwnSsrc).U32(0).U32(kSendRemoteSsrc).Raw({1, 0, 0, 0}).bytes(),
         {kRtcpPsfbFirCode, kRtcpPsfbFirItemCode}},
        {"SLI", nullptr, kRtcpSli, 0x45,
         PacketWriter().Raw({0x82, 206, 0, 3}).U32(kSendOwnSsrc).U32(kSendRemoteSsrc).U32(0x0007FFC5).bytes(),
         {kRtcpPsfbSliCode, kRtcpPsfbSliItemCode}},
        {"RPSI of picture 200", nullptr, kRtcpRpsi, 200,
         PacketWriter().Raw({0x83, 206, 0, 3}).U32(kSendOwnSsrc).U32(kSendRemoteSsrc).Raw({0, 96, 0x81, 0x48}).bytes(),
         {kRtcpPsfbRpsiCode, kRtcpPsfbRpsiCode}},
        {"RPSI of three groups", nullptr, kRtcpRpsi, 0x12345,
         PacketWriter().Raw({0x83, 206, 0, 4}).U32(kSendOwnSsrc).U32(kSendRemoteSsrc).Raw({24, 96, 0x84, 0xC6, 0x45, 0, 0, 0})
             .bytes(),
         {kRtcpPsfbRpsiCode, kRtcpPsfbRpsiCode}},
        {"REMB of 300000", [&](RTCPSender& s) { s.SetREMBData(300000, 2, rembSsrcs); }, kRtcpRemb, 0,
         PacketWriter().Raw({0x8F, 206, 0, 6}).U32(kSendOwnSsrc).U32(0).Text("REMB").Raw({2, 0x06, 0x49, 0xF0})
             .U32(0x11).U32(0x22).bytes(),
         {kRtcpPsfbAppCode, kRtcpPsfbRembCode, kRtcpPsfbRembItemCode}},
        {"REMB of 262143", [&](RTCPSender& s) { s.SetREMBData(262143, 0, nullptr); }, kRtcpRemb, 0,
         PacketWriter().Raw({0x8F, 206, 0, 4}).U32(kSendOwnSsrc).U32(0).Text("REMB").Raw({0, 0x03, 0xFF, 0xFF}).bytes(),
         {kRtcpPsfbAppCode, kRtcpPsfbRembCode, kRtcpPsfbRembItemCode}},
        {"BYE with CSRCs", [&](RTCPSender& s) { s.SetCSRCs(csrcs, 2); }, kRtcpBye, 0,
         PacketWriter().Raw({0x83, 203, 0, 3}).U32(kSendOwnSsrc).U32(0xC1).U32(0xC2).bytes(), {kRtcpByeCode}},
        {"BYE with no CSRC", nullptr, kRtcpBye, 0, PacketWriter().Raw({0x81, 203, 0, 1}).U32(kSendOwnSsrc).bytes(),
         {kRtcpByeCode}},
        {"BYE leaving CSRCs out",
         [&](RTCPSender& s) {
             s.SetCSRCs(csrcs, 2);
             // CSRCs stay stored, but with status off the BYE lists only the own SSRC.
             s.SetCSRCStatus(false);
         },
         kRtcpBye, 0, PacketWriter().Raw({0x81, 203, 0, 1}).U32(kSendOwnSsrc).bytes(), {kRtcpByeCode}},
        {"APP of 8 bytes", [&](RTCPSender& s) { s.SetApplicationSpecificData(3, 0x71756F72, appData, 8); }, kRtcpApp,
         0, PacketWriter().Raw({0x83, 204, 0, 4}).U32(kSendOwnSsrc).Text("quor").Raw({1, 2, 3, 4, 5, 6, 7, 8}).bytes(),
         {kRtcpAppCode, kRtcpAppItemCode}},
        {"TMMBR of 1000 kbit/s", [&](RTCPSender& s) { s.SetTargetBitrate(1000000); }, kRtcpTmmbr, 0,
         PacketWriter().Raw({0x83, 205, 0, 4}).U32(kSendOwnSsrc).U32(0).U32(kSendRemoteSsrc).Raw({0x0F, 0xD0, 0x90, 0x00})
             .bytes(),
         {kRtcpRtpfbTmmbrCode, kRtcpRtpfbTmmbrItemCode}},
        {"TMMBN with overhead 300", [&](RTCPSender& s) { s.SetTMMBN(&announced, 0); }, kRtcpTmmbn, 0,
         PacketWriter().Raw({0x84, 205, 0, 4}).U32(kSendOwnSsrc).U32(0).U32(0x77).Raw({0x0F, 0xD0, 0x91, 0x2C}).bytes(),
         {kRtcpRtpfbTmmbnCode, kRtcpRtpfbTmmbnItemCode}},
        {"XR VoIP metrics", [&](RTCPSender& s) { s.SetRTCPVoIPMetrics(&metric); }, kRtcpXrVoipMetric, 0,
         PacketWriter().Raw({0x80, 207, 0, 10}).U32(kSendOwnSsrc).Raw({7, 0, 0, 8}).U32(kSendRemoteSsrc).Raw({1, 0, 0, 0})
             .Raw({2, 3}).Zeros(6).Raw({0, 0, 0, 0, 0, 0, 4, 0, 0, 0}).Zeros(4).Raw({5, 6}).bytes(),
         {kRtcpXrVoipMetricCode}},
    };
    // A fresh module per case keeps counters and stored data (FIR sequence, REMB, CSRCs, APP) from
    // reaching the next case. The shared transport_ is emptied by each Take.
    for (const Case& c : cases) {
        rtcptest::TestModule module(&clock_, false);
        module.SetSSRC(kSendOwnSsrc);
        module.SetRemoteSSRC(kSendRemoteSsrc);
        module.sender.RegisterSendTransport(&transport_);
        // Non-compound mode lets each request yield just its own block, with no report or SDES
        // ahead of it, which is what the single-block expectations assume.
        module.sender.SetRTCPStatus(kRtcpNonCompound);
        if (c.setup) c.setup(module.sender);
        ASSERT_EQ(0, module.sender.SendRTCP(c.flags, 0, nullptr, false, c.pictureId)) << c.name;
        const auto sent = transport_.Take();
        ASSERT_EQ(1u, sent.size()) << c.name;
        EXPECT_EQ(c.bytes, sent[0].data) << c.name;
        // The plain SendRTCPPacket overload is used when no flags are passed.
        EXPECT_FALSE(sent[0].withFlags) << c.name;
        uint32_t malformed = 0;
        EXPECT_EQ(c.types, Types(ParseAll(sent[0].data, &malformed))) << c.name;
        EXPECT_EQ(0u, malformed) << c.name;
    }
}

// A REMB listing 255 SSRCs is 1040 bytes: its length field must not wrap.
TEST_F(RtcpSenderTest, RembWithManySsrcsCarriesItsFullLength) {
    sender().SetRTCPStatus(kRtcpNonCompound);
    std::vector<uint32_t> ssrcs(255);
    for (size_t i = 0; i < ssrcs.size(); ++i) ssrcs[i] = 0x1000u + static_cast<uint32_t>(i);
    ASSERT_EQ(0, sender().SetREMBData(300000, 255, ssrcs.data()));
    const std::vector<uint8_t> packet = SendOne(kRtcpRemb, 0, false);
    // The 20 bytes are the header, sender SSRC, zero media SSRC, the REMB identifier and the
    // count/exponent/mantissa word; 4 more per SSRC gives 20 + 1020 = 1040.
    ASSERT_EQ(20u + 4u * 255u, packet.size());
    // Bytes 2 and 3 form the length: 1040 / 4 - 1 = 259, which needs the high byte. A one-byte
    // count would read 3.
    EXPECT_EQ(packet.size() / 4 - 1, static_cast<size_t>(packet[2] << 8 | packet[3]));
    uint32_t malformed = 0;
    EXPECT_EQ((std::vector<RTCPPacketTypes>{kRtcpPsfbAppCode, kRtcpPsfbRembCode, kRtcpPsfbRembItemCode}),
              Types(ParseAll(packet, &malformed)));
    EXPECT_EQ(0u, malformed);
}

TEST_F(RtcpSenderTest, FirSequenceNumberAdvancesUnlessRepeated) {
    sender().SetRTCPStatus(kRtcpNonCompound);
    std::vector<uint8_t> numbers;
    // Byte 16 is the FIR sequence number, after the 4-byte header, sender SSRC, zero media SSRC
    // and target SSRC. A repeat resends the last number, so the run gives 1, 1, 2.
    for (bool repeat : {false, true, false}) numbers.push_back(SendOne(kRtcpFir, 0, repeat)[16]);
    EXPECT_EQ((std::vector<uint8_t>{1, 1, 2}), numbers);
    // FirCount counts every FIR sent, the repeat included.
    EXPECT_EQ(3u, sender().FirCount());
}

TEST_F(RtcpSenderTest, PliIsCountedButNotWrittenInLegacyMode) {
    sender().SetRTCPStatus(kRtcpNonCompound);
    // With the RtpAdaptorQuorEnable switch on, the PLI is refused and nothing reaches the
    // transport, yet PliCount already counts the request.
    EXPECT_EQ(-1, sender().SendRTCP(kRtcpPli));  // nothing to send
    EXPECT_TRUE(transport_.Take().empty());
    EXPECT_EQ(1u, sender().PliCount());

    // The switch is set outside this sender, so it is turned back on right after the one send to
    // keep the change from outlasting this test.
    RtpAdaptorQuorEnable(false);
    const Bytes pli = SendOne(kRtcpPli);
    RtpAdaptorQuorEnable(true);
    // PLI is FMT 1 with length 2, so 12 bytes: sender SSRC and media SSRC with no FCI.
    EXPECT_EQ(PacketWriter().Raw({0x81, 206, 0, 2}).U32(kSendOwnSsrc).U32(kSendRemoteSsrc).bytes(), pli);
    EXPECT_EQ(2u, sender().PliCount());
}

TEST_F(RtcpSenderTest, CompoundReportOfASendingVideoModule) {
    sender().SetRTCPStatus(kRtcpCompound);
    sender().SetCNAME("video@host");
    module_.SetSending(true);
    sender().SetStartTimestamp(5000);
    // SR RTP timestamp = start timestamp + last RTP time + ms since that time × 90 for this video
    // module: 5000 + 1000 + 10 * 90 = 6900.
    sender().SetLastRtpTime(1000, clock_.TimeInMilliseconds() - 10);
    module_.packets_sent = 17;
    module_.bytes_sent = 17000;

    const Bytes plain = SendOne(kRtcpReport);
    const auto items = ParseAll(plain);
    ASSERT_EQ((std::vector<RTCPPacketTypes>{kRtcpSrCode, kRtcpSdesCode, kRtcpSdesChunkCode}), Types(items));
    const RTCPPacketSR& sr = items[0].packet.SR;
    EXPECT_EQ(kSendOwnSsrc, sr.SenderSSRC);
    // kStartUs lies on a whole second, so NTP seconds are Unix seconds plus the kNtpJan1970 offset
    // and the fraction is 0.
    EXPECT_EQ(1700000000u + kNtpJan1970, sr.NTPMostSignificant);
    EXPECT_EQ(0u, sr.NTPLeastSignificant);
    EXPECT_EQ(5000u + 1000u + 10u * 90u, sr.RTPTimestamp);
    EXPECT_EQ(17u, sr.SenderPacketCount);
    EXPECT_EQ(17000u, sr.SenderOctetCount);
    // No blocks: has_statistics is false and nothing is stored.
    EXPECT_EQ(0, sr.NumberOfReportBlocks);
    EXPECT_STREQ("video@host", items[2].packet.CName.CName);
    EXPECT_EQ(kSendOwnSsrc, items[2].packet.CName.SenderSSRC);

    // REMB rides along once it is on and has data.
    const uint32_t ssrc = 0x99;
    // REMB on but without data adds nothing, so there are still 3 items. Once data is set, the
    // REMB follows the SDES chunk.
    sender().SetREMBStatus(true);
    EXPECT_EQ(3u, Types(ParseAll(SendOne(kRtcpReport))).size());
    sender().SetREMBData(500000, 1, &ssrc);
    EXPECT_EQ((std::vector<RTCPPacketTypes>{kRtcpSrCode, kRtcpSdesCode, kRtcpSdesChunkCode, kRtcpPsfbAppCode,
                                            kRtcpPsfbRembCode, kRtcpPsfbRembItemCode}),
              Types(ParseAll(SendOne(kRtcpReport))));
}

TEST_F(RtcpSenderTest, NonCompoundReportLeavesAlone) {
    // In non-compound mode a report request that also asks for FIR yields only the SR while
    // sending and the RR otherwise. There is no SDES despite the CNAME, and no FIR.
    sender().SetRTCPStatus(kRtcpNonCompound);
    sender().SetCNAME("x");
    struct Case {
        bool sending;
        RTCPPacketTypes type;
    } cases[] = {{true, kRtcpSrCode}, {false, kRtcpRrCode}};
    for (const Case& c : cases) {
        module_.SetSending(c.sending);
        // Take clears whatever SetSending sent, such as the BYE when sending stops, so SendOne's
        // count of one holds.
        transport_.Take();
        EXPECT_EQ(std::vector<RTCPPacketTypes>{c.type}, Types(ParseAll(SendOne(kRtcpReport | kRtcpFir))));
    }
}

TEST_F(RtcpSenderTest, ReceiverReportBlockCarriesTheLastSenderReport) {
    // The remote's SR arrives at a whole second; our RR follows 1.5 s later.
    const uint32_t remoteNtpSecs = 0xE1234567;
    const uint32_t remoteNtpFrac = 0x89AB0000;
    PacketWriter w;
    // Crafted remote SR with no blocks: SSRC, NTP seconds and fraction, RTP timestamp, and packet
    // and octet counts. End sets the length to 6.
    w.Begin(0, kPtSr).U32(kSendRemoteSsrc).U32(remoteNtpSecs).U32(remoteNtpFrac).U32(0).U32(0).U32(0).End();
    ASSERT_EQ(0, module_.Receive(w.bytes()));
    clock_.AdvanceTimeMilliseconds(1500);

    module_.has_statistics = true;
    module_.stats_fraction_lost = 64;
    module_.stats_cum_lost = 0x123456;
    module_.stats_ext_max = 70000;
    module_.stats_jitter = 12;
    sender().SetRTCPStatus(kRtcpCompound);
    const auto items = ParseAll(SendOne(kRtcpReport));
    // Compound, but no CNAME was set, so no SDES follows the RR.
    ASSERT_EQ((std::vector<RTCPPacketTypes>{kRtcpRrCode, kRtcpReportBlockItemCode}), Types(items));
    const RTCPPacketReportBlockItem& block = items[1].packet.ReportBlockItem;
    EXPECT_EQ(kSendRemoteSsrc, block.SSRC);
    EXPECT_EQ(64, block.FractionLost);
    EXPECT_EQ(0x123456u, block.CumulativeNumOfPacketsLost);
    EXPECT_EQ(70000u, block.ExtendedHighestSequenceNumber);
    EXPECT_EQ(12u, block.Jitter);
    // LSR is the middle 32 bits of the remote NTP time: the low 16 bits of seconds (0x4567) over
    // the high 16 of the fraction (0x89AB).
    EXPECT_EQ(0x456789ABu, block.LastSR);
    // DLSR is in 1/65536 s: 1.5 × 65536 = 98304.
    EXPECT_EQ(98304u, block.DelayLastSR);
}

TEST_F(RtcpSenderTest, ReportBlocksAndMixedCNames) {
    sender().SetRTCPStatus(kRtcpCompound);
    sender().SetCNAME("own");
    module_.has_statistics = true;
    RTCPReportBlock block;
    memset(&block, 0, sizeof(block));
    // Thirty-one stored blocks with SSRCs 100 to 130 are all accepted.
    for (uint32_t i = 0; i < 31; ++i) {
        block.fractionLost = static_cast<uint8_t>(i);
        ASSERT_EQ(0, sender().AddReportBlock(100 + i, &block));
    }
    // A 32nd block is refused, as is a null block.
    EXPECT_EQ(-1, sender().AddReportBlock(200, &block));
    EXPECT_EQ(-1, sender().AddReportBlock(201, nullptr));
    // Fifteen mixed CNAMEs are accepted; a 16th is refused.
    for (uint32_t i = 0; i < 15; ++i) ASSERT_EQ(0, sender().AddMixedCNAME(500 + i, "mixed"));
    EXPECT_EQ(-1, sender().AddMixedCNAME(600, "one too many"));

    uint32_t malformed = 0;
    const auto items = ParseAll(SendOne(kRtcpReport), &malformed);
    EXPECT_EQ(0u, malformed);
    ASSERT_FALSE(items.empty());
    // The received block and 30 stored ones: the count field has 5 bits.
    EXPECT_EQ(31, items[0].packet.RR.NumberOfReportBlocks);
    std::vector<uint32_t> blockSsrcs;
    std::vector<uint32_t> cnameSsrcs;
    for (const auto& item : items) {
        if (item.type == kRtcpReportBlockItemCode) blockSsrcs.push_back(item.packet.ReportBlockItem.SSRC);
        if (item.type == kRtcpSdesChunkCode) cnameSsrcs.push_back(item.packet.CName.SenderSSRC);
    }
    // The received block comes first (remote SSRC), then stored blocks 100 to 129. Block 130 stays
    // out, since 1 + 30 = 31 is the most a 5-bit count can state.
    ASSERT_EQ(31u, blockSsrcs.size());
    EXPECT_EQ(kSendRemoteSsrc, blockSsrcs[0]);
    EXPECT_EQ(100u, blockSsrcs[1]);
    EXPECT_EQ(129u, blockSsrcs[30]);
    // The own CNAME comes first, then the 15 mixed ones, 500 to 514.
    ASSERT_EQ(16u, cnameSsrcs.size());
    EXPECT_EQ(kSendOwnSsrc, cnameSsrcs[0]);
    EXPECT_EQ(514u, cnameSsrcs[15]);

    // Removing the same SSRC twice gives 0 then -1, for blocks and for mixed CNAMEs alike.
    EXPECT_EQ(0, sender().RemoveReportBlock(100));
    EXPECT_EQ(-1, sender().RemoveReportBlock(100));
    EXPECT_EQ(0, sender().RemoveMixedCNAME(500));
    EXPECT_EQ(-1, sender().RemoveMixedCNAME(500));
}

TEST_F(RtcpSenderTest, FullBufferEndsThePacket) {
    sender().SetRTCPStatus(kRtcpCompound);
    module_.SetSending(true);
    RTCPReportBlock block;
    memset(&block, 0, sizeof(block));
    // Without statistics there is no received block, so all 31 stored blocks fit the count.
    for (uint32_t i = 0; i < 31; ++i) sender().AddReportBlock(100 + i, &block);
    const std::string longName(255, 'n');
    sender().SetCNAME(longName.c_str());
    for (uint32_t i = 0; i < 15; ++i) sender().AddMixedCNAME(500 + i, longName.c_str());
    // SR with 31 blocks (772 bytes) leaves no room for 16 CNAMEs of 255 bytes: the SR goes alone.
    const Bytes packet = SendOne(kRtcpReport);
    // 772 = a 28-byte SR plus 31 blocks of 24 bytes, with no SDES after it.
    EXPECT_EQ(28u + 31u * 24u, packet.size());
    uint32_t malformed = 0;
    // 32 items: the SR plus its 31 block items.
    EXPECT_EQ(32u, ParseAll(packet, &malformed).size());
    EXPECT_EQ(0u, malformed);
}

TEST_F(RtcpSenderTest, RemembersSixtySenderReports) {
    sender().SetRTCPStatus(kRtcpNonCompound);
    module_.SetSending(true);
    std::vector<uint32_t> stamps;
    // 61 SRs 250 ms apart, one more than the sender remembers.
    for (int i = 0; i < 61; ++i) {
        const auto items = ParseAll(SendOne(kRtcpSr));
        ASSERT_FALSE(items.empty());
        const RTCPPacketSR& sr = items[0].packet.SR;
        // The stamp is the middle 32 bits of the NTP time: the 32-bit shift drops the high half of
        // the seconds, and the low half comes from the fraction's top 16 bits, the same form a
        // report block's LSR carries.
        stamps.push_back((sr.NTPMostSignificant << 16) | (sr.NTPLeastSignificant >> 16));
        clock_.AdvanceTimeMilliseconds(250);
    }
    uint32_t lastTime = 0;
    // LastSendReport returns the newest stamp and sets lastTime to its time in ms: 60 steps of 250
    // ms after the first.
    EXPECT_EQ(stamps[60], sender().LastSendReport(lastTime));
    const uint32_t startMs = NtpToMs(1700000000u + kNtpJan1970, 0);
    EXPECT_EQ(startMs + 60 * 250, lastTime);
    EXPECT_EQ(startMs + 250, sender().SendTimeOfSendReport(stamps[1]));
    // The 61st SR has pushed out stamps[0]. Zero and unknown stamps likewise give 0, while
    // stamps[1] still maps to its send time.
    EXPECT_EQ(0u, sender().SendTimeOfSendReport(stamps[0]));
    EXPECT_EQ(0u, sender().SendTimeOfSendReport(0));
    EXPECT_EQ(0u, sender().SendTimeOfSendReport(12345));
}

TEST_F(RtcpSenderTest, ExtendedJitterReportNeedsAReceivedBlock) {
    sender().SetRTCPStatus(kRtcpCompound);
    sender().SetIJStatus(true);
    // Jitter reporting is on, but with no received block only the RR goes out.
    EXPECT_EQ((std::vector<RTCPPacketTypes>{kRtcpRrCode}), Types(ParseAll(SendOne(kRtcpReport))));
    module_.has_statistics = true;
    module_.stats_jitter_offset = 77;
    const auto items = ParseAll(SendOne(kRtcpReport));
    ASSERT_EQ((std::vector<RTCPPacketTypes>{kRtcpRrCode, kRtcpReportBlockItemCode, kRtcpExtendedIjCode,
                                            kRtcpExtendedIjItemCode}),
              Types(items));
    // Item 3 is the one IJ item, carrying the jitter offset from the module's statistics.
    EXPECT_EQ(77u, items[3].packet.ExtendedJitterReportItem.Jitter);

    // With stored blocks the report is left out.
    RTCPReportBlock block;
    memset(&block, 0, sizeof(block));
    // Once a block is stored, the report carries two blocks and no IJ.
    sender().AddReportBlock(5, &block);
    EXPECT_EQ((std::vector<RTCPPacketTypes>{kRtcpRrCode, kRtcpReportBlockItemCode, kRtcpReportBlockItemCode}),
              Types(ParseAll(SendOne(kRtcpReport))));
}

// APP data, VoIP metrics and a TMMBN wait for the next compound report, which carries them after
// the RR as APP, TMMBN, XR. The report after that is a bare RR, so each is sent once.
TEST_F(RtcpSenderTest, PendingExtrasGoOutOnceInCompoundMode) {
    sender().SetRTCPStatus(kRtcpCompound);
    const uint8_t data[4] = {9, 9, 9, 9};
    RTCPVoIPMetric metric;
    memset(&metric, 0, sizeof(metric));
    sender().SetApplicationSpecificData(1, 0x61626364, data, 4);
    sender().SetRTCPVoIPMetrics(&metric);
    // A null set still yields a TMMBN header, with no items.
    sender().SetTMMBN(nullptr, 0);
    const std::vector<RTCPPacketTypes> first = Types(ParseAll(SendOne(kRtcpReport)));
    EXPECT_EQ((std::vector<RTCPPacketTypes>{kRtcpRrCode, kRtcpAppCode, kRtcpAppItemCode, kRtcpRtpfbTmmbnCode,
                                            kRtcpXrVoipMetricCode}),
              first);
    EXPECT_EQ(std::vector<RTCPPacketTypes>{kRtcpRrCode}, Types(ParseAll(SendOne(kRtcpReport))));
}

TEST_F(RtcpSenderTest, RefusedRequests) {
    tracetest::TraceCapture trace;
    // RTCP is off at start; this refusal logs "SendRTCP invalid state".
    EXPECT_EQ(-1, sender().SendRTCP(kRtcpReport));  // RTCP off
    sender().SetRTCPStatus(kRtcpNonCompound);
    // APP without data is refused and logs from BuildAPP.
    EXPECT_EQ(-1, sender().SendRTCP(kRtcpApp));  // no APP data
    module_.payload_type = -1;
    // A payload type of -1 makes RPSI refused.
    EXPECT_EQ(-1, sender().SendRTCP(kRtcpRpsi, 0, nullptr, false, 5));
    // Keep returns 0, which SendRTCP reports as -1; the packet is still captured.
    transport_.result = 0;
    EXPECT_EQ(-1, sender().SendRTCP(kRtcpFir));
    // With no transport, both SendRTCP and SendToNetwork refuse.
    sender().RegisterSendTransport(nullptr);
    EXPECT_EQ(-1, sender().SendRTCP(kRtcpFir));
    EXPECT_EQ(-1, sender().SendToNetwork(reinterpret_cast<const uint8_t*>("abcd"), 4));

    const uint8_t data[6] = {};
    // APP data of 6 bytes is refused while 4 and 8 are taken, and subtype 32 is refused while 31
    // is accepted.
    EXPECT_EQ(-1, sender().SetApplicationSpecificData(1, 0, data, 6));
    EXPECT_EQ(-1, sender().SetApplicationSpecificData(32, 0, data, 4));
    EXPECT_EQ(0, sender().SetApplicationSpecificData(31, 0, data, 4));
    uint32_t csrcs[16] = {};
    // At most 15 CSRCs are accepted.
    EXPECT_EQ(-1, sender().SetCSRCs(csrcs, 16));
    EXPECT_EQ(0, sender().SetCSRCs(csrcs, 15));
    // ±1001 ms is refused and -1000 accepted; each refusal logs once, hence the count of 2.
    EXPECT_EQ(-1, sender().SetCameraDelay(1001));
    EXPECT_EQ(-1, sender().SetCameraDelay(-1001));
    EXPECT_EQ(0, sender().SetCameraDelay(-1000));
    // A null CNAME is refused. A 300-character name is accepted and cut to 255, so the 256-byte
    // buffer holds it with its terminator.
    EXPECT_EQ(-1, sender().SetCNAME(nullptr));
    const std::string longName(300, 'c');
    EXPECT_EQ(0, sender().SetCNAME(longName.c_str()));
    char cname[256];
    sender().CNAME(cname);
    EXPECT_EQ(255u, strlen(cname));

    EXPECT_EQ(1, trace.CountEndingWith("SendRTCP invalid state"));
    EXPECT_EQ(1, trace.CountEndingWith("BuildAPP invalid state"));
    EXPECT_EQ(2, trace.CountEndingWith("SetCameraDelay invalid argument, delay can't be larger than 1 sec"));
}

TEST_F(RtcpSenderTest, SendToNetworkPassesFlags) {
    const uint8_t data[8] = {0x80, 201, 0, 1, 0, 0, 0, 1};
    // Passing flags picks the flagged transport overload and forwards the value; without flags the
    // plain overload is used.
    EXPECT_EQ(0, sender().SendToNetwork(data, 8, 2));
    EXPECT_EQ(0, sender().SendToNetwork(data, 8));
    const auto sent = transport_.Take();
    ASSERT_EQ(2u, sent.size());
    EXPECT_TRUE(sent[0].withFlags);
    EXPECT_EQ(2u, sent[0].flags);
    EXPECT_FALSE(sent[1].withFlags);
}

TEST_F(RtcpSenderTest, CompoundNackBlock) {
    const uint16_t list[] = {1, 2, 3, 5, 9, 10, 30};
    uint8_t buffer[kRtcpBufferSize];
    int pos = 0;
    std::string text;
    // BuildNACK writes at pos, advances it and puts the number ranges into text.
    ASSERT_EQ(0, sender().BuildNACK(buffer, pos, 7, list, &text));
    EXPECT_EQ("1-3,5,9-10,30", text);
    // 60 bytes in all; the generic NACK itself takes a 12-byte header and two 4-byte items.
    ASSERT_EQ(40 + 12 + 2 * 4, pos);
    const auto items = ParseAll(Bytes(buffer, buffer + pos));
    std::vector<std::pair<uint16_t, uint16_t>> generic;
    bool inGeneric = false;
    for (const auto& item : items) {
        // Items follow their NACK header, and the header's flag decides whether the items after it
        // are kept.
        if (item.type == kRtcpRtpfbNackCode) inGeneric = !item.packet.NACK.isQuorAdaptorRtx;
        if (item.type == kRtcpRtpfbNackItemCode && inGeneric) {
            generic.emplace_back(item.packet.NACKItem.PacketID, item.packet.NACKItem.BitMask);
        }
    }
    // 2, 3, 5, 9, 10 lie within 16 of 1; 30 starts a new item.
    ASSERT_EQ(2u, generic.size());
    EXPECT_EQ(1, generic[0].first);
    // Bit n of the mask marks PID + n + 1: 2→0, 3→1, 5→3, 9→7, 10→8. 30 lies 29 past 1, beyond the
    // 16 bits, so it opens the second item.
    EXPECT_EQ((1 << 0) | (1 << 1) | (1 << 3) | (1 << 7) | (1 << 8), generic[0].second);
    EXPECT_EQ(30, generic[1].first);
}

TEST_F(RtcpSenderTest, CompoundNackBlockThatDoesNotFit) {
    tracetest::TraceCapture trace;
    // Numbers 20 apart need one item each; the requests alone take most of the buffer.
    std::vector<uint16_t> list;
    // 0, 20, …, 11980: every gap exceeds 16, so each number needs its own 4-byte item, 2400 bytes
    // in all.
    for (int i = 0; i < 600; ++i) list.push_back(static_cast<uint16_t>(i * 20));
    uint8_t buffer[kRtcpBufferSize];
    int pos = 0;
    std::string text;
    // Overflow returns -2, and pos has not run past the buffer.
    EXPECT_EQ(-2, sender().BuildNACK(buffer, pos, static_cast<int32_t>(list.size()), list.data(), &text));
    EXPECT_LE(pos, kRtcpBufferSize);

    // With the switch off, only the generic NACK is built. It stops after the header and 253
    // items, 1024 bytes.
    RtpAdaptorQuorEnable(false);
    pos = 0;
    EXPECT_EQ(-2, sender().BuildNACK(buffer, pos, static_cast<int32_t>(list.size()), list.data(), &text));
    RtpAdaptorQuorEnable(true);
    EXPECT_EQ(12 + 253 * 4, pos);
    // Logged once across both calls.
    EXPECT_EQ(1, trace.CountEndingWith("Nack list to large for one packet."));
}

}  // namespace
}  // namespace webrtc
