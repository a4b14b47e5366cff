// The RTCP parser on crafted compound packets: every packet type with its fields, the
// walk over malformed blocks (dropped, counted, never read past), the header walker and
// the text form of NACK lists.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/rtp_rtcp/rtcp/rtcp_test_support.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_utility.h"

namespace webrtc {
namespace {

using namespace RTCPUtility;
using rtcptest::Bytes;
using rtcptest::PacketWriter;
using rtcptest::ParseAll;
using rtcptest::Types;

// SSRCs used throughout: kSender as the packet sender and kMedia as the media source.
const uint32_t kSender = 0x11223344;
const uint32_t kMedia = 0x55667788;

TEST(RtcpParserTest, WalksEveryPacketTypeOfACompoundPacket) {
    PacketWriter w;
    // An SR with two report blocks: SSRC, NTP high and low words, RTP timestamp, packet count and
    // octet count.
    w.Begin(2, kPtSr).U32(kSender).U32(0xE0000001).U32(0x80000000).U32(90000).U32(17).U32(1700);
    // The first report block: fraction lost 12, 24-bit cumulative loss, extended highest sequence,
    // jitter, LSR and DLSR.
    w.U32(kMedia).U8(12).U24(0x012345).U32(0x0001FFFF).U32(33).U32(0xABCD1234).U32(98304);
    // The second block uses the largest fraction and 24-bit loss, checking that neither spills
    // into the neighbouring field.
    w.U32(0x01020304).U8(255).U24(0xFFFFFF).U32(7).U32(8).U32(9).U32(10).End();
    // Chunk 1 has a CNAME; chunk 2 only a NOTE item and is passed over; chunk 3 a CNAME.
    w.Begin(3, kPtSdes).U32(0xA1).U8(1).U8(10).Text("alice@host").Zeros(4);
    // Type 5 is not a CNAME, so this chunk yields no chunk item. 4 + 1 + 1 + 3 = 9 bytes plus 3
    // zero bytes fills 12.
    w.U32(0xA2).U8(5).U8(3).Text("abc").Zeros(3);
    w.U32(0xA3).U8(1).U8(1).Text("b").U8(0).End();
    // A BYE listing three SSRCs yields one item holding the first.
    w.Begin(3, kPtBye).U32(0xB1).U32(0xB2).U32(0xB3).End();
    // 300 bytes of APP data come out as items of 128, 128 and 44 bytes. The name "abcd" reads as
    // 0x61626364.
    w.Begin(5, kPtApp).U32(kSender).Text("abcd").Zeros(300).End();
    // NACK items: packet ID 100 with bitmask 0x8001, then 200 with no bitmask.
    w.Begin(1, kPtRtpfb).U32(kSender).U32(kMedia).U16(100).U16(0x8001).U16(200).U16(0).End();
    // TMMBR item: exponent 3, mantissa 125000, overhead 300.
    w.Begin(3, kPtRtpfb).U32(kSender).U32(0).U32(kMedia).Raw({0x0F, 0xD0, 0x91, 0x2C}).End();
    w.Begin(4, kPtRtpfb).U32(kSender).U32(0).U32(kMedia).Raw({0x0F, 0xD0, 0x91, 0x2C}).End();
    // Format 5 of transport feedback carries no FCI and yields only the SR request code.
    w.Begin(5, kPtRtpfb).U32(kSender).U32(kMedia).End();
    w.Begin(1, kPtPsfb).U32(kSender).U32(kMedia).End();
    // SLI packs a 13-bit first macroblock, a 13-bit count and a 6-bit picture ID: 5, 99 and 42.
    w.Begin(2, kPtPsfb).U32(kSender).U32(kMedia).U32((5u << 19) | (99u << 6) | 42u).End();
    // RPSI with 0 padding bits, payload type 100 and two bytes of bit string gives 16 valid bits.
    w.Begin(3, kPtPsfb).U32(kSender).U32(kMedia).U8(0).U8(100).U8(0x81).U8(0x48).End();
    // FIR item: SSRC, command sequence number 9, then three reserved bytes.
    w.Begin(4, kPtPsfb).U32(kSender).U32(0).U32(kMedia).U8(9).Zeros(3).End();
    // REMB of 300000 bit/s: exponent 1, mantissa 150000.
    w.Begin(15, kPtPsfb).U32(kSender).U32(0).Text("REMB").U8(2).U8((1 << 2) | 2).U16(150000 & 0xFFFF);
    w.U32(0xC1).U32(0xC2).End();
    // XR VoIP metrics block: type 7, reserved byte and length 8 words, then the source SSRC.
    w.Begin(0, kPtXr).U32(kSender).U8(7).U8(0).U16(8).U32(kMedia);
    // The metric fields count up from 1 to 20 so each parsed field can be matched to its position.
    // The 0 after 17 is the reserved byte.
    w.Raw({1, 2, 3, 4}).U16(5).U16(6).U16(7).U16(8).Raw({9, 10, 11, 12, 13, 14, 15, 16, 17, 0}).U16(18).U16(19);
    w.U16(20).End();
    w.Begin(2, kPtExtendedIj).U32(1000).U32(2000).End();

    // Preset to 99 so that the 0 expected below shows ParseAll wrote the count.
    uint32_t malformed = 99;
    const std::vector<rtcptest::ParsedItem> items = ParseAll(w.bytes(), &malformed);
    const std::vector<RTCPPacketTypes> expected = {
        kRtcpSrCode, kRtcpReportBlockItemCode, kRtcpReportBlockItemCode, kRtcpSdesCode, kRtcpSdesChunkCode,
        kRtcpSdesChunkCode, kRtcpByeCode, kRtcpAppCode, kRtcpAppItemCode, kRtcpAppItemCode, kRtcpAppItemCode,
        kRtcpRtpfbNackCode, kRtcpRtpfbNackItemCode, kRtcpRtpfbNackItemCode, kRtcpRtpfbTmmbrCode,
        kRtcpRtpfbTmmbrItemCode, kRtcpRtpfbTmmbnCode, kRtcpRtpfbTmmbnItemCode, kRtcpRtpfbSrReqCode,
        kRtcpPsfbPliCode, kRtcpPsfbSliCode, kRtcpPsfbSliItemCode, kRtcpPsfbRpsiCode, kRtcpPsfbRpsiCode,
        kRtcpPsfbFirCode, kRtcpPsfbFirItemCode, kRtcpPsfbAppCode, kRtcpPsfbRembCode, kRtcpPsfbRembItemCode,
        kRtcpXrVoipMetricCode, kRtcpExtendedIjCode, kRtcpExtendedIjItemCode, kRtcpExtendedIjItemCode};
    ASSERT_EQ(expected, Types(items));
    EXPECT_EQ(0u, malformed);

    const RTCPPacketSR& sr = items[0].packet.SR;
    EXPECT_EQ(kSender, sr.SenderSSRC);
    EXPECT_EQ(2, sr.NumberOfReportBlocks);
    EXPECT_EQ(0xE0000001u, sr.NTPMostSignificant);
    EXPECT_EQ(0x80000000u, sr.NTPLeastSignificant);
    EXPECT_EQ(90000u, sr.RTPTimestamp);
    EXPECT_EQ(17u, sr.SenderPacketCount);
    EXPECT_EQ(1700u, sr.SenderOctetCount);
    const RTCPPacketReportBlockItem& rb = items[1].packet.ReportBlockItem;
    EXPECT_EQ(kMedia, rb.SSRC);
    EXPECT_EQ(12, rb.FractionLost);
    EXPECT_EQ(0x012345u, rb.CumulativeNumOfPacketsLost);
    EXPECT_EQ(0x0001FFFFu, rb.ExtendedHighestSequenceNumber);
    EXPECT_EQ(33u, rb.Jitter);
    EXPECT_EQ(0xABCD1234u, rb.LastSR);
    EXPECT_EQ(98304u, rb.DelayLastSR);
    EXPECT_EQ(0xFFFFFFu, items[2].packet.ReportBlockItem.CumulativeNumOfPacketsLost);

    EXPECT_EQ(0xA1u, items[4].packet.CName.SenderSSRC);
    EXPECT_STREQ("alice@host", items[4].packet.CName.CName);
    EXPECT_EQ(0xA3u, items[5].packet.CName.SenderSSRC);
    EXPECT_STREQ("b", items[5].packet.CName.CName);
    EXPECT_EQ(0xB1u, items[6].packet.BYE.SenderSSRC);

    EXPECT_EQ(kSender, items[7].packet.APP.SenderSSRC);
    EXPECT_EQ(5, items[7].packet.APP.SubType);
    EXPECT_EQ(0x61626364u, items[7].packet.APP.Name);
    // The APP item sizes 128 + 128 + 44 add up to the 300 data bytes.
    EXPECT_EQ(128, items[8].packet.APP.Size);
    EXPECT_EQ(128, items[9].packet.APP.Size);
    EXPECT_EQ(44, items[10].packet.APP.Size);

    EXPECT_EQ(kSender, items[11].packet.NACK.SenderSSRC);
    EXPECT_EQ(kMedia, items[11].packet.NACK.MediaSSRC);
    EXPECT_FALSE(items[11].packet.NACK.isQuorAdaptorRtx);
    EXPECT_EQ(100, items[12].packet.NACKItem.PacketID);
    EXPECT_EQ(0x8001, items[12].packet.NACKItem.BitMask);
    EXPECT_EQ(200, items[13].packet.NACKItem.PacketID);

    EXPECT_EQ(kMedia, items[15].packet.TMMBRItem.SSRC);
    EXPECT_EQ(1000u, items[15].packet.TMMBRItem.MaxTotalMediaBitRate);
    EXPECT_EQ(300u, items[15].packet.TMMBRItem.MeasuredOverhead);
    EXPECT_EQ(1000u, items[17].packet.TMMBNItem.MaxTotalMediaBitRate);

    EXPECT_EQ(kMedia, items[19].packet.PLI.MediaSSRC);
    EXPECT_EQ(5, items[21].packet.SLIItem.FirstMB);
    EXPECT_EQ(99, items[21].packet.SLIItem.NumberOfMB);
    EXPECT_EQ(42, items[21].packet.SLIItem.PictureId);
    const RTCPPacketPSFBRPSI& rpsi = items[23].packet.RPSI;
    EXPECT_EQ(kSender, rpsi.SenderSSRC);
    EXPECT_EQ(100, rpsi.PayloadType);
    // Two bytes of bit string minus 0 padding bits gives 16.
    EXPECT_EQ(16, rpsi.NumberOfValidBits);
    EXPECT_EQ(0x81, rpsi.NativeBitString[0]);
    EXPECT_EQ(0x48, rpsi.NativeBitString[1]);
    EXPECT_EQ(kMedia, items[25].packet.FIRItem.SSRC);
    EXPECT_EQ(9, items[25].packet.FIRItem.CommandSequenceNumber);

    const RTCPPacketPSFBREMBItem& remb = items[28].packet.REMBItem;
    EXPECT_EQ(kSender, remb.SenderSSRC);
    EXPECT_EQ(300000u, remb.BitRate);
    ASSERT_EQ(2, remb.NumberOfSSRCs);
    EXPECT_EQ(0xC1u, remb.SSRCs[0]);
    EXPECT_EQ(0xC2u, remb.SSRCs[1]);

    const RTCPPacketXRVOIPMetricItem& voip = items[29].packet.XRVOIPMetricItem;
    EXPECT_EQ(kMedia, voip.SSRC);
    EXPECT_EQ(1, voip.lossRate);
    EXPECT_EQ(4, voip.gapDensity);
    EXPECT_EQ(5, voip.burstDuration);
    EXPECT_EQ(8, voip.endSystemDelay);
    EXPECT_EQ(9, voip.signalLevel);
    EXPECT_EQ(17, voip.RXconfig);
    EXPECT_EQ(18, voip.JBnominal);
    EXPECT_EQ(20, voip.JBabsMax);
    EXPECT_EQ(1000u, items[31].packet.ExtendedJitterReportItem.Jitter);
    EXPECT_EQ(2000u, items[32].packet.ExtendedJitterReportItem.Jitter);
}

// Checks which first blocks make a packet valid: APP first passes only in reduced-size mode, while
// RR first passes in full-size mode. Version 1, three bytes and an empty buffer all fail, and
// Begin then returns kRtcpNotValidCode.
TEST(RtcpParserTest, ValidityOfTheFirstHeader) {
    const Bytes app = PacketWriter().Begin(1, kPtApp).U32(1).Text("quor").End().bytes();
    const Bytes rr = PacketWriter().Begin(0, kPtRr).U32(1).End().bytes();
    Bytes version1 = rr;
    // 0x40 puts 01 in the top two bits, RTCP version 1.
    version1[0] = 0x40;
    struct Case {
        const char* name;
        Bytes data;
        bool reducedSize;
        bool valid;
    } cases[] = {
        {"app first, reduced size", app, true, true},
        {"app first, full size", app, false, false},
        {"rr first, full size", rr, false, true},
        {"version 1", version1, true, false},
        {"three bytes", Bytes(rr.begin(), rr.begin() + 3), true, false},
        {"empty", Bytes(), true, false},
    };
    for (const Case& c : cases) {
        RTCPParserV2 parser(c.data.data(), c.data.size(), c.reducedSize);
        EXPECT_EQ(c.valid, parser.IsValid()) << c.name;
        if (!c.valid) {
            EXPECT_EQ(kRtcpNotValidCode, parser.Begin()) << c.name;
        }
    }
}

// Blocks that are malformed or not understood: what the walk yields and how many blocks
// it drops as malformed.
TEST(RtcpParserTest, MalformedAndUnknownBlocks) {
    const Bytes rr = PacketWriter().Begin(0, kPtRr).U32(kSender).End().bytes();
    // Appends a valid RR, so an RR in the output shows the walk went on past the block under test.
    auto withRr = [&rr](Bytes bytes) {
        bytes.insert(bytes.end(), rr.begin(), rr.end());
        return bytes;
    };
    auto join = [](Bytes first, const Bytes& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    // Overwrites the first block's 16-bit length, counted in words minus one.
    auto lengthField = [](Bytes bytes, uint16_t length) {
        bytes[2] = static_cast<uint8_t>(length >> 8);
        bytes[3] = static_cast<uint8_t>(length);
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes data;
        std::vector<RTCPPacketTypes> types;
        // A list lacking the trailing RR shows a block that ends the walk. Examples are a length
        // of 0xFFFF, an SR under 28 bytes and an RR of only its 4-byte header. Unknown types and
        // formats, a BYE without SSRC, non-REMB application feedback and XR blocks other than VoIP
        // are skipped without being counted.
        uint32_t malformed;
    } cases[] = {
        {"length 0xFFFF stops the walk", lengthField(withRr(rr), 0xFFFF), {}, 1},
        {"low 14 bits all ones", withRr(join(rr, lengthField(rr, 0x3FFF))), {kRtcpRrCode}, 1},
        {"block longer than data", join(rr, lengthField(rr, 5)), {kRtcpRrCode}, 1},
        {"report count beyond the block",
         withRr(PacketWriter().Begin(2, kPtRr).U32(kSender).Zeros(24).End().bytes()),
         {kRtcpRrCode, kRtcpReportBlockItemCode, kRtcpRrCode},
         1},
        {"SR of 24 bytes ends the walk", withRr(PacketWriter().Begin(0, kPtSr).Zeros(20).End().bytes()), {}, 1},
        {"RR of 4 bytes ends the walk", withRr(PacketWriter().Begin(0, kPtRr).End().bytes()), {}, 1},
        {"two trailing bytes", PacketWriter().Raw({0x80, 201, 0, 1}).U32(1).U16(0).bytes(), {kRtcpRrCode}, 1},
        {"CNAME running to the block end",
         withRr(PacketWriter().Begin(1, kPtSdes).U32(1).U8(1).U8(2).Text("ab").End().bytes()),
         {kRtcpSdesCode, kRtcpRrCode},
         1},
        {"illegal CNAME character drops the block",
         withRr(PacketWriter().Begin(2, kPtSdes).U32(1).U8(1).U8(3).Text("a%b").Zeros(3).U32(2).U8(1).U8(1).Text("c")
                    .U8(0).End().bytes()),
         {kRtcpSdesCode, kRtcpRrCode},
         1},
        {"SDES item running past its block",
         withRr(PacketWriter().Begin(1, kPtSdes).U32(1).U8(2).U8(40).Text("ab").End().bytes()),
         {kRtcpSdesCode, kRtcpRrCode},
         1},
        {"SDES chunk count beyond the block",
         withRr(PacketWriter().Begin(2, kPtSdes).U32(1).U8(1).U8(1).Text("a").U8(0).End().bytes()),
         {kRtcpSdesCode, kRtcpSdesChunkCode, kRtcpRrCode},
         1},
        {"REMB listing more SSRCs than present",
         withRr(PacketWriter().Begin(15, kPtPsfb).U32(1).U32(0).Text("REMB").U8(3).U8(0).U16(100).U32(7)
                    .End().bytes()),
         {kRtcpPsfbAppCode, kRtcpPsfbRembCode, kRtcpRrCode},
         1},
        {"application feedback that is not REMB",
         withRr(PacketWriter().Begin(15, kPtPsfb).U32(1).U32(0).Text("ABCD").U32(0).End().bytes()),
         {kRtcpPsfbAppCode, kRtcpRrCode},
         0},
        {"RPSI of 4 bytes", withRr(PacketWriter().Begin(3, kPtPsfb).U32(1).U32(2).Raw({0, 96, 1, 0}).End().bytes()),
         {kRtcpPsfbRpsiCode, kRtcpPsfbRpsiCode, kRtcpRrCode},
         0},
        {"RPSI of 36 bytes",
         withRr(PacketWriter().Begin(3, kPtPsfb).U32(1).U32(2).U8(0).U8(96).Zeros(34).End().bytes()),
         {kRtcpPsfbRpsiCode, kRtcpRrCode},
         1},
        {"RPSI padding beyond its bits",
         withRr(PacketWriter().Begin(3, kPtPsfb).U32(1).U32(2).U8(40).U8(96).U16(0x8148).End().bytes()),
         {kRtcpPsfbRpsiCode, kRtcpRrCode},
         1},
        {"feedback shorter than 12 bytes", withRr(PacketWriter().Begin(1, kPtPsfb).U32(1).End().bytes()),
         {kRtcpRrCode},
         1},
        {"unknown feedback format", withRr(PacketWriter().Begin(9, kPtRtpfb).U32(1).U32(2).End().bytes()),
         {kRtcpRrCode},
         0},
        {"unknown packet type", withRr(PacketWriter().Begin(0, 210).U32(1).End().bytes()), {kRtcpRrCode}, 0},
        {"BYE without SSRC", withRr(PacketWriter().Begin(0, kPtBye).U32(1).End().bytes()), {kRtcpRrCode}, 0},
        {"APP of 8 bytes", withRr(PacketWriter().Begin(0, kPtApp).U32(1).End().bytes()), {kRtcpRrCode}, 1},
        {"XR with another first block",
         withRr(PacketWriter().Begin(0, kPtXr).U32(1).U8(4).U8(0).U16(2).U32(0).U32(0).End().bytes()),
         {kRtcpRrCode},
         0},
        {"XR VoIP block followed by another block",
         withRr(PacketWriter().Begin(0, kPtXr).U32(1).U8(7).U8(0).U16(8).U32(2).Zeros(28).U8(4).U8(0).U16(2)
                    .U32(0).U32(0).End().bytes()),
         {kRtcpXrVoipMetricCode, kRtcpRrCode},
         0},
        {"IJ count beyond the block", withRr(PacketWriter().Begin(3, kPtExtendedIj).U32(5).End().bytes()),
         {kRtcpExtendedIjCode, kRtcpExtendedIjItemCode, kRtcpRrCode},
         1},
    };
    // A fresh counter per case, so each count covers that case's packet only.
    for (const Case& c : cases) {
        uint32_t malformed = 0;
        EXPECT_EQ(c.types, Types(ParseAll(c.data, &malformed))) << c.name;
        EXPECT_EQ(c.malformed, malformed) << c.name;
    }
}

TEST(RtcpParserTest, SdesChunkEndingOnAWordBoundaryHasFourZeroBytes) {
    // "abcdef" with type and length fill two words exactly: end byte and three pad bytes follow.
    PacketWriter w;
    // SSRC 4 + type 1 + length 1 + 6 text bytes = 12, exactly three words, so the terminator needs
    // a full zero word after it.
    w.Begin(2, kPtSdes).U32(0xA1).U8(1).U8(6).Text("abcdef").Zeros(4);
    // "xy" fills 4 + 1 + 1 + 2 = 8 bytes, so it too ends with a whole zero word.
    w.U32(0xA2).U8(1).U8(2).Text("xy").U8(0).Zeros(3).End();
    const auto items = ParseAll(w.bytes());
    ASSERT_EQ((std::vector<RTCPPacketTypes>{kRtcpSdesCode, kRtcpSdesChunkCode, kRtcpSdesChunkCode}), Types(items));
    EXPECT_STREQ("abcdef", items[1].packet.CName.CName);
    EXPECT_EQ(0xA2u, items[2].packet.CName.SenderSSRC);
    EXPECT_STREQ("xy", items[2].packet.CName.CName);
}

TEST(RtcpParserTest, CNameCharacterRange) {
    struct Case {
        char c;
        bool accepted;
    } cases[] = {{' ', true}, {'{', true}, {'~', false}, {'|', false}, {'%', false}, {'\\', false}, {0x1F, false}};
    // An accepted character gives two items, SDES and chunk; a refused one drops the chunk and
    // leaves only the SDES code. Space and '{' pass, while '~', '|', '%', '\\' and 0x1F do not.
    for (const Case& c : cases) {
        const Bytes packet =
            PacketWriter().Begin(1, kPtSdes).U32(1).U8(1).U8(3).U8('a').U8(c.c).U8('b').Zeros(3).End().bytes();
        const auto types = Types(ParseAll(packet));
        EXPECT_EQ(c.accepted ? 2u : 1u, types.size()) << static_cast<int>(c.c);
    }
}

TEST(RtcpParserTest, BitratesThatDoNotFitAreTheLargest) {
    // TMMBR exponent 40 and REMB exponent 63 overflow 32 bits.
    const Bytes tmmbr =
        PacketWriter().Begin(3, kPtRtpfb).U32(1).U32(0).U32(2).U32((40u << 26) | (1u << 9)).End().bytes();
    // Byte 0xFF gives exponent 0xFF >> 2 = 63 and mantissa 0x3FFFF.
    const Bytes remb = PacketWriter().Begin(15, kPtPsfb).U32(1).U32(0).Text("REMB").U8(0).U8(0xFF).U16(0xFFFF)
                           .End().bytes();
    const auto tmmbrItems = ParseAll(tmmbr);
    ASSERT_EQ(2u, tmmbrItems.size());
    // The bit rate is capped at UINT32_MAX before being divided to kbit/s.
    EXPECT_EQ(UINT32_MAX / 1000, tmmbrItems[1].packet.TMMBRItem.MaxTotalMediaBitRate);
    const auto rembItems = ParseAll(remb);
    ASSERT_EQ(3u, rembItems.size());
    EXPECT_EQ(UINT32_MAX, rembItems[2].packet.REMBItem.BitRate);
}

TEST(RtcpParserTest, BeginRestartsTheWalk) {
    const Bytes packet = PacketWriter().Begin(0, kPtRr).U32(5).End().Begin(0, kPtBye + 0).U32(5).End().bytes();
    RTCPParserV2 parser(packet.data(), packet.size(), true);
    EXPECT_EQ(kRtcpRrCode, parser.Begin());
    // A BYE with count 0 yields no item, so the walk ends and nothing is left.
    EXPECT_EQ(kRtcpNotValidCode, parser.Iterate());  // BYE without count is skipped
    EXPECT_EQ(0, parser.LengthLeft());
    EXPECT_EQ(kRtcpRrCode, parser.Begin());
    // Begin consumes the 8-byte RR again, leaving the BYE block's length.
    EXPECT_EQ(static_cast<ptrdiff_t>(packet.size() - 8), parser.LengthLeft());
}

TEST(RtcpPacketIteratorTest, WalksHeadersUntilABadOne) {
    PacketWriter w;
    // The headers of the RR and of the APP (count 3 is its subtype) are returned. The third header
    // has version 1, which stops the walk.
    w.Begin(0, kPtRr).U32(1).End().Begin(3, kPtApp).U32(1).Text("abcd").End().Raw({0x40, 200, 0, 0});
    const Bytes& packet = w.bytes();
    RTCPPacketIterator it(packet.data(), packet.size());
    std::vector<uint8_t> seen;
    for (RTCPCommonHeader* h = it.Begin(); h != nullptr; h = it.Iterate()) seen.push_back(h->PT);
    EXPECT_EQ((std::vector<uint8_t>{kPtRr, kPtApp}), seen);
    EXPECT_EQ(nullptr, it.Current());

    Bytes truncated = PacketWriter().Begin(0, kPtRr).U32(1).End().bytes();
    // A length of 5 words points past the 8-byte buffer, so no first header is returned.
    truncated[3] = 5;
    RTCPPacketIterator it2(truncated.data(), truncated.size());
    EXPECT_EQ(nullptr, it2.Begin());
}

TEST(NackStringBuilderTest, RunsAndSingles) {
    struct Case {
        std::vector<uint16_t> list;
        const char* text;
    } cases[] = {
        {{1, 2, 3, 5, 9, 10}, "1-3,5,9-10"},
        {{7}, "7"},
        {{}, ""},
        {{65534, 65535, 0, 4}, "65534-0,4"},
        {{4, 6, 8}, "4,6,8"},
    };
    for (const Case& c : cases) {
        NACKStringBuilder builder;
        for (uint16_t n : c.list) builder.PushNACK(n);
        EXPECT_EQ(c.text, builder.GetResult());
    }
}

TEST(RtcpUtilityTest, ByteOrderAndNtpMilliseconds) {
    uint8_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // With these arguments only the second four-byte word is byte-swapped, and ConvertH2N swaps it
    // back.
    ConvertN2H(words, 1, 1);
    EXPECT_EQ(0, memcmp(words, "\x01\x02\x03\x04\x08\x07\x06\x05", 8));
    ConvertH2N(words, 1, 1);
    EXPECT_EQ(0, memcmp(words, "\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    // The NTP fraction 0x80000000 is half a second, so 1 s gives 1500 ms.
    EXPECT_EQ(1500u, NtpToMs(1, 0x80000000));
    // 3000000000 s times 1000 does not fit 32 bits, so the result is compared after truncation to
    // uint32_t.
    EXPECT_EQ(static_cast<uint32_t>(3000000000ull * 1000), NtpToMs(3000000000u, 0));
}

}  // namespace
}  // namespace webrtc
