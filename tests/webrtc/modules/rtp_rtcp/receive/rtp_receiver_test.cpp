/*
 * Drives the video receive path through a rig that registers H264, H265, RED and ULPFEC. For built
 * RTP packets it checks the return code, what reaches the data sink, the feedback recorder's
 * reports and the receive statistics. Helpers add a header-extension block carrying either a
 * packet checksum or one two-byte element, so the checksum check and its RTX and RED exemptions
 * can be exercised. The tests cover keepalives, RED nesting, checksum and padding checks,
 * first-packet and timeout reporting, SSRC and payload-type changes, CSRC tracking, retransmission
 * counting, RTX unwrapping and liveness. Several tests step one rig through a table, so each row
 * depends on the state left by the rows before it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/webrtc/modules/rtp_rtcp/receive/receive_test_support.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_csum_ext_hdr.h"

namespace webrtc {
namespace {

using receivetest::Bytes;
using receivetest::Delivery;
using receivetest::ReceiverRig;
using receivetest::RecordingFeedback;
using receivetest::Rtp;

const uint8_t kRecvH264 = 96;
const uint8_t kRecvH265 = 97;
const uint8_t kRecvUlpfec = 126;
const uint8_t kRecvRed = 127;
const uint32_t kSsrc = 0xA1B2C3D4;

struct VideoReceiver : ReceiverRig {
    VideoReceiver() : ReceiverRig(false) {
        receiver->RegisterReceivePayload("H264", kRecvH264, 90000, 0, 0);
        receiver->RegisterReceivePayload("H265", kRecvH265, 90000, 0, 0);
        receiver->RegisterReceivePayload("RED", kRecvRed, 90000, 0, 0);
        receiver->RegisterReceivePayload("ULPFEC", kRecvUlpfec, 90000, 0, 0);
    }
};

// Only the first byte is fixed and the rest is filler; the length sets the payload size the
// padding test measures against.
Bytes Nal(size_t length = 40) {
    Bytes b(length, 0x33);
    b[0] = 0x41;
    return b;
}

// A packet with element 102 holding the packet checksum (right unless damaged).
Bytes WithPacketChecksum(uint16_t seq, const Bytes& payload, bool damage = false) {
    rtptest::Fixed f;
    f.pt = kRecvH264;
    f.seq = seq;
    // The block starts as seven zero bytes. Reset, Build and Calc then work on the finished packet
    // in place, and Calc runs over all of its bytes.
    Bytes block = rtptest::Block(0x1000, Bytes(7, 0));
    Bytes packet = rtptest::Packet(f, block, payload);
    RTPCsumExtHdr csum;
    csum.Reset(packet.data(), 16);
    csum.Build(0, 0, 0);
    csum.Calc(packet.data(), static_cast<int32_t>(packet.size()));
    // Flipping one bit after Calc makes the stored checksum disagree with the packet.
    if (damage) packet.back() ^= 0x01;
    return packet;
}

// A packet with an element of its own: 100 (RTX) or 99 (RED, empty).
Bytes WithElement(uint8_t id, uint16_t seq, uint32_t ts, const Bytes& payload) {
    rtptest::Fixed f;
    f.pt = kRecvH264;
    f.seq = seq;
    f.ts = ts;
    // The RTX element carries the sequence number high byte first; the RED element is empty.
    const Bytes data = id == kRtxExtId ? Bytes{static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)} : Bytes();
    return rtptest::Packet(f, rtptest::Block(0x1000, rtptest::TwoByteElements({{id, data}})), payload);
}

TEST(RtpReceiverTest, HeaderOnlyPacketOfAnUnknownTypeIsAKeepalive) {
    VideoReceiver rig;
    tracetest::TraceCapture trace;
    // A header-only packet of unregistered type 120 is accepted as a keepalive, while the same
    // type with a payload is refused and counted as dropped. Both go through the payload-change
    // check, hence the two "not registered" lines.
    EXPECT_EQ(0, rig.Receive(Rtp(120, 1, 0, Bytes())));
    EXPECT_EQ(-1, rig.Receive(Rtp(120, 2, 0, Nal())));
    EXPECT_TRUE(rig.data.deliveries.empty());
    EXPECT_EQ(1u, rig.receiver->DroppedPackets());
    EXPECT_EQ(1, trace.CountEndingWith("IncomingRTPPacket received keepalive"));
    EXPECT_EQ(1, trace.CountEndingWith("IncomingRTPPacket received invalid payloadtype"));
    EXPECT_EQ(2, trace.CountEndingWith("CheckPayloadChanged: PT 120 not registered"));
}

TEST(RtpReceiverTest, RedInsideRedIsRefused) {
    VideoReceiver rig;
    tracetest::TraceCapture trace;
    // The first payload byte names the RED type itself, and that nesting is refused.
    EXPECT_EQ(-1, rig.Receive(Rtp(kRecvRed, 1, 0, {kRecvRed, 1, 2, 3})));
    EXPECT_EQ(1, trace.CountEndingWith("CheckPayloadChanged: RED type in RED packet"));
}

TEST(RtpReceiverTest, PacketChecksumIsCheckedUnlessRetransmittedOrRedundant) {
    struct Case {
        const char* what;
        Bytes packet;
        bool check;
        int32_t expected;
    };
    // With the check on, a missing or wrong checksum refuses the packet, but an RTX or RED element
    // exempts it. With the check off, even a damaged packet passes.
    const std::vector<Case> cases = {
        {"right checksum", WithPacketChecksum(1, Nal()), true, 0},
        {"damaged packet", WithPacketChecksum(1, Nal(), true), true, -1},
        {"no checksum", Rtp(kRecvH264, 1, 0, Nal()), true, -1},
        {"RTX-marked", WithElement(kRtxExtId, 1, 0, Nal()), true, 0},
        {"RED-marked", WithElement(kRedExtId, 1, 0, Nal()), true, 0},
        {"check off", WithPacketChecksum(1, Nal(), true), false, 0},
    };
    for (const Case& c : cases) {
        VideoReceiver rig;
        rig.receiver->SetCsumStatus(c.check);
        EXPECT_EQ(c.check, rig.receiver->GetCsumStatus());
        tracetest::TraceCapture trace;
        EXPECT_EQ(c.expected, rig.Receive(c.packet)) << c.what;
        EXPECT_EQ(c.expected == 0 ? 1u : 0u, rig.data.deliveries.size()) << c.what;
        // A refused packet is not reported as the stream's first.
        EXPECT_EQ(c.expected == 0 ? 1u : 0u, rig.feedback.received.size()) << c.what;
        int traced = 0;
        // Counts any line that contains the message, rather than only lines ending with it.
        for (const std::string& line : trace.Finish()) traced += line.find("IncomingPacket pkt csum error") != std::string::npos;
        EXPECT_EQ(c.expected == 0 ? 0 : 1, traced) << c.what;
    }
}

TEST(RtpReceiverTest, PaddingLongerThanThePayloadRefusesThePacket) {
    VideoReceiver rig;
    const Bytes packet = Rtp(kRecvH264, 1, 0, Nal(10));
    RTPHeader header;
    ASSERT_TRUE(receivetest::ParseHeader(packet, &header));
    struct Case {
        uint8_t padding;
        int32_t expected;
        size_t deliveries;
    };
    // 10 bytes of padding leave a header-only (empty) packet; more is invalid.
    const Case cases[] = {{11, -1, 0}, {200, -1, 0}, {10, 0, 1}, {0, 0, 2}};
    for (const Case& c : cases) {
        header.paddingLength = c.padding;
        // The parsed header is passed in directly, so paddingLength can be changed without
        // rebuilding the packet.
        EXPECT_EQ(c.expected,
                  rig.receiver->IncomingRTPPacket(&header, packet.data(), static_cast<uint16_t>(packet.size()), 0, 0))
            << int(c.padding);
        EXPECT_EQ(c.deliveries, rig.data.deliveries.size());
    }
    // Only the two refused rows count as dropped.
    EXPECT_EQ(2u, rig.receiver->DroppedPackets());
}

TEST(RtpReceiverTest, FirstPacketsAreReportedUntilOneIsParsed) {
    VideoReceiver rig;
    // Only packets from kSsrc pass the filter, and SSRCFilter reports the allowed value while the
    // filter is on.
    rig.receiver->SetSSRCFilter(true, kSsrc);
    uint32_t allowed = 0;
    EXPECT_EQ(0, rig.receiver->SSRCFilter(allowed));
    EXPECT_EQ(kSsrc, allowed);
    struct Step {
        Bytes packet;
        int32_t expected;
        std::vector<RtpRtcpPacketType> reported;
    };
    const std::vector<Step> steps = {
        {Rtp(kRecvH264, 1, 0, Nal(), false, 0x1234), -1, {}},               // filtered: nothing
        {Rtp(120, 2, 0, Nal()), -1, {kPacketRtp}},                      // refused later: reported
        {Rtp(120, 3, 0, Bytes()), 0, {kPacketRtp, kPacketKeepAlive}},   // keepalive
        {Rtp(kRecvH264, 4, 0, Nal()), 0, {kPacketRtp, kPacketKeepAlive, kPacketRtp}},
        {Rtp(kRecvH264, 5, 0, Nal()), 0, {kPacketRtp, kPacketKeepAlive, kPacketRtp}},  // no more reports
    };
    // Reports continue while no packet has been parsed: a refused type and a keepalive are each
    // reported, the first parsed H264 packet is reported once, and later ones are not. A filtered
    // packet is not reported at all.
    for (const Step& s : steps) {
        EXPECT_EQ(s.expected, rig.Receive(s.packet));
        EXPECT_EQ(s.reported, rig.feedback.received);
    }
    rig.receiver->SetSSRCFilter(false, 0);
    // With the filter off, the query fails.
    EXPECT_EQ(-1, rig.receiver->SSRCFilter(allowed));
}

TEST(RtpReceiverTest, PacketTimeoutMakesTheNextPacketAFirstOne) {
    VideoReceiver rig;
    rig.receiver->SetPacketTimeout(500);
    ASSERT_EQ(0, rig.Receive(Rtp(kRecvH264, 1, 0, Nal())));
    ASSERT_EQ(1u, rig.feedback.inits.size());
    // Exactly 500 ms of silence is not yet a timeout; one more millisecond is.
    rig.clock.AdvanceTimeMilliseconds(500);
    rig.receiver->PacketTimeout();
    EXPECT_EQ(0, rig.feedback.timeouts);
    rig.clock.AdvanceTimeMilliseconds(1);
    rig.receiver->PacketTimeout();
    EXPECT_EQ(1, rig.feedback.timeouts);
    EXPECT_TRUE(rig.receiver->HaveNotReceivedPackets());
    // The timeout is reported once and not again on the next call while the stream stays silent.
    rig.receiver->PacketTimeout();
    EXPECT_EQ(1, rig.feedback.timeouts);

    ASSERT_EQ(0, rig.Receive(Rtp(kRecvH264, 2, 0, Nal())));
    // After the timeout, the next packet is reported as the stream's first again, making two
    // reports in all.
    EXPECT_EQ(2u, rig.feedback.received.size());
    // The payload type counts as new again.
    EXPECT_EQ(2u, rig.feedback.inits.size());
}

TEST(RtpReceiverTest, SsrcChangesAreReportedAndRestartTheStream) {
    VideoReceiver rig;
    // The first packet of a stream with SSRC 0 is a change too.
    ASSERT_EQ(0, rig.Receive(Rtp(kRecvH264, 1, 0, Nal(), false, 0)));
    EXPECT_EQ(std::vector<uint32_t>{0}, rig.feedback.ssrcs);
    ASSERT_EQ(0, rig.Receive(Rtp(kRecvH264, 2, 0, Nal(), false, 0)));
    // The same SSRC again counts as no change.
    EXPECT_EQ(1u, rig.feedback.ssrcs.size());
    EXPECT_EQ(2u, rig.Packets());
    EXPECT_EQ(1u, rig.feedback.inits.size());

    struct Step {
        uint32_t ssrc;
        size_t inits;  // a stream that restarts with its payload type tells the decoder again
    };
    // Moving from SSRC 0 to kSsrc does not initialise the decoder again, but each later switch
    // does. Every row sends two packets, so the restarted statistics count 2.
    const Step steps[] = {{kSsrc, 1}, {0x0BADCAFE, 2}, {kSsrc, 3}};
    uint16_t seq = 100;
    for (const Step& s : steps) {
        ASSERT_EQ(0, rig.Receive(Rtp(kRecvH264, seq, 0, Nal(), false, s.ssrc)));
        ASSERT_EQ(0, rig.Receive(Rtp(kRecvH264, static_cast<uint16_t>(seq + 1), 0, Nal(), false, s.ssrc)));
        seq = static_cast<uint16_t>(seq + 1000);
        EXPECT_EQ(s.ssrc, rig.feedback.ssrcs.back());
        EXPECT_EQ(s.ssrc, rig.receiver->SSRC());
        EXPECT_EQ(2u, rig.Packets()) << std::hex << s.ssrc;  // statistics restarted
        ASSERT_EQ(s.inits, rig.feedback.inits.size());
        EXPECT_EQ(kRecvH264, rig.feedback.inits.back().payload_type);
        EXPECT_EQ("H264", rig.feedback.inits.back().name);
        EXPECT_EQ(90000, rig.feedback.inits.back().frequency);
    }
    // 0, kSsrc, the second SSRC and kSsrc again give four reports.
    EXPECT_EQ(4u, rig.feedback.ssrcs.size());
}

TEST(RtpReceiverTest, PayloadTypeSwitchesReinitialiseTheDecoderExceptForFec) {
    VideoReceiver rig;
    struct Step {
        uint8_t pt;
        int32_t expected;
        size_t inits;
        uint32_t packets;
    };
    const Step steps[] = {
        {kRecvH264, 0, 1, 1},    {kRecvH264, 0, 1, 2},
        {kRecvH265, 0, 2, 1},    // switch: restart
        {kRecvH264, 0, 3, 1},    // and back
        {kRecvUlpfec, -1, 3, 1}, // plain FEC has no parse, but is no switch
        {kRecvH264, 0, 3, 2},    // after it the media type is unchanged
    };
    uint16_t seq = 1;
    for (const Step& s : steps) {
        // H265 rows carry their own three-byte payload. A ULPFEC packet is refused, yet it neither
        // re-initialises the decoder nor restarts statistics, so the following H264 packet counts
        // 2.
        EXPECT_EQ(s.expected, rig.Receive(Rtp(s.pt, seq++, 0, s.pt == kRecvH265 ? Bytes{0x02, 0x01, 7} : Nal())));
        EXPECT_EQ(s.inits, rig.feedback.inits.size()) << int(s.pt);
        EXPECT_EQ(s.packets, rig.Packets()) << int(s.pt);
    }
    // The codec type follows the last media type, not the FEC packet.
    EXPECT_EQ(kRtpH264Video, rig.receiver->VideoCodecType());
}

TEST(RtpReceiverTest, FailedDecoderInitialisationRefusesThePacket) {
    VideoReceiver rig;
    // init_result of -1 makes the decoder initialisation for the first packet fail.
    rig.feedback.init_result = -1;
    tracetest::TraceCapture trace;
    EXPECT_EQ(-1, rig.Receive(Rtp(kRecvH264, 1, 0, Nal())));
    EXPECT_TRUE(rig.data.deliveries.empty());
    EXPECT_EQ(1, trace.CountEndingWith("CheckPayloadChanged: Re-initialize decoder failed"));
    EXPECT_EQ(1, trace.CountEndingWith("Failed to create video decoder for payload type:96"));
}

TEST(RtpReceiverTest, CsrcChangesAreReported) {
    typedef RecordingFeedback::Csrc C;
    struct Step {
        std::vector<uint32_t> list;
        std::vector<C> reported;
    };
    // Each report pairs a value with a flag, which the steps show true for a value that appeared
    // and false for one that went. A repeated 7 adds no value, so a 0 entry marks only that the
    // count grew.
    const std::vector<Step> steps = {
        {{}, {}},
        {{7}, {C{7, true}}},
        {{7}, {}},
        {{7, 7}, {C{0, true}}},  // no new value: only the count grew
        {{8, 7}, {C{8, true}}},
        {{9}, {C{9, true}, C{8, false}, C{7, false}}},
        {{}, {C{9, false}}},
    };
    VideoReceiver rig;
    uint16_t seq = 1;
    for (const Step& s : steps) {
        // The CSRC count in the header comes from the list size. The 32-bit values are then
        // written high byte first, right after the 12-byte fixed header.
        Bytes packet = Rtp(kRecvH264, seq++, 0, Bytes(), false, kSsrc, static_cast<uint8_t>(s.list.size()));
        for (size_t i = 0; i < s.list.size(); ++i) {
            for (int b = 0; b < 4; ++b) packet[12 + 4 * i + b] = static_cast<uint8_t>(s.list[i] >> (24 - 8 * b));
        }
        // Cleared so that each step compares only its own reports.
        rig.feedback.csrcs.clear();
        ASSERT_EQ(0, rig.Receive(packet));
        EXPECT_EQ(s.reported, rig.feedback.csrcs) << s.list.size();
        uint32_t stored[kRtpCsrcSize];
        // CSRCs returns the number of CSRCs now stored.
        ASSERT_EQ(static_cast<int32_t>(s.list.size()), rig.receiver->CSRCs(stored));
    }
}

TEST(RtpReceiverTest, RetransmissionsAreCountedAsOld) {
    struct Case {
        const char* what;
        bool rtx_configured;
        Bytes resend;
        bool old;
    };
    // The resend has sequence 2 and arrives after 1 and 3. It counts as old when marked by element
    // 100, or when RTX is on and its timestamp equals the newest frame's 3000.
    const std::vector<Case> cases = {
        {"marked by element 100", false, WithElement(kRtxExtId, 2, 3000, Nal()), true},
        {"unmarked, RTX on, same frame", true, Rtp(kRecvH264, 2, 3000, Nal()), true},
        {"unmarked, RTX on, older frame", true, Rtp(kRecvH264, 2, 0, Nal()), false},
        {"unmarked, RTX off", false, Rtp(kRecvH264, 2, 3000, Nal()), false},
    };
    for (const Case& c : cases) {
        VideoReceiver rig;
        rig.receiver->ProcessBitrate();  // opens the first measurement interval
        rig.receiver->SetRTXStatus(c.rtx_configured, 0);
        ASSERT_EQ(0, rig.Receive(Rtp(kRecvH264, 1, 0, Nal())));
        ASSERT_EQ(0, rig.Receive(Rtp(kRecvH264, 3, 3000, Nal())));
        ASSERT_EQ(0, rig.Receive(c.resend));
        EXPECT_EQ(3u, rig.Packets()) << c.what;
        // Packets() counts all three, while PacketCountReceived leaves out the old one.
        EXPECT_EQ(c.old ? 2u : 3u, rig.receiver->PacketCountReceived()) << c.what;
        rig.clock.AdvanceTimeMilliseconds(1000);
        rig.receiver->ProcessBitrate();
        // An old packet adds to the RTX overhead rate measured over the 1000 ms interval.
        EXPECT_EQ(c.old, rig.receiver->RtxOverheadRateLastSample() > 0) << c.what;
        // The packet is handed on like any other.
        EXPECT_EQ(3u, rig.data.deliveries.size());
    }
}

TEST(RtpReceiverTest, StandardPathUnwrapsPacketsOfASeparateRtxStream) {
    // The standard path is switched on for this test and restored at its end, so later tests see
    // the usual setting.
    RtpAdaptorQuorEnable(false);
    VideoReceiver rig;
    const uint32_t kRtxSsrc = 0x55667788;
    rig.receiver->SetRTXStatus(true, kRtxSsrc);
    rig.receiver->SetRtxPayloadType(105);
    // Media packets 10 and 12 leave 11 missing, for the RTX packet to fill.
    ASSERT_EQ(0, rig.Receive(Rtp(kRecvH264, 10, 3000, Nal(), false, kSsrc)));
    ASSERT_EQ(0, rig.Receive(Rtp(kRecvH264, 12, 3000, Nal(), false, kSsrc)));
    // The RTX payload starts with the original sequence number, high byte first (here 11),
    // followed by the original payload.
    Bytes inner = {0x00, 11};
    const Bytes nal = Nal(20);
    inner.insert(inner.end(), nal.begin(), nal.end());
    ASSERT_EQ(0, rig.Receive(Rtp(105, 900, 3000, inner, false, kRtxSsrc)));
    ASSERT_EQ(3u, rig.data.deliveries.size());
    const Delivery& d = rig.data.deliveries.back();
    EXPECT_EQ(nal, d.data);
    // The unwrapped packet carries the original sequence number, the media SSRC and the media
    // payload type.
    EXPECT_EQ(11, d.header.header.sequenceNumber);
    EXPECT_EQ(kSsrc, d.header.header.ssrc);
    EXPECT_EQ(kRecvH264, d.header.header.payloadType);
    // The recovered packet is not counted as newly received, and the highest sequence number stays
    // 12.
    EXPECT_EQ(2u, rig.receiver->PacketCountReceived());
    EXPECT_EQ(12, rig.receiver->SequenceNumber());

    tracetest::TraceCapture trace;
    // Type 104 is not the configured RTX type, and a one-byte payload has no room for the sequence
    // number. Both packets are refused, with a single configuration trace line between them.
    EXPECT_EQ(-1, rig.Receive(Rtp(104, 901, 3000, inner, false, kRtxSsrc)));
    EXPECT_EQ(-1, rig.Receive(Rtp(105, 902, 3000, {0x00}, false, kRtxSsrc)));
    EXPECT_EQ(1, trace.CountEndingWith("Incorrect RTX configuration, dropping packet."));
    RtpAdaptorQuorEnable(true);
}

TEST(RtpReceiverTest, PeriodicLivenessOfAVideoStream) {
    VideoReceiver rig;
    ASSERT_EQ(0, rig.Receive(Rtp(kRecvH264, 1, 0, Nal())));
    rig.clock.AdvanceTimeMilliseconds(999);
    // At 999 ms the stream is still alive even with RTCP reported dead. At 1000 ms it is dead even
    // with RTCP alive.
    rig.receiver->ProcessDeadOrAlive(false, rig.clock.TimeInMilliseconds());
    rig.clock.AdvanceTimeMilliseconds(1);
    rig.receiver->ProcessDeadOrAlive(true, rig.clock.TimeInMilliseconds());
    EXPECT_EQ((std::vector<RTPAliveType>{kRtpAlive, kRtpDead}), rig.feedback.alives);
}

}  // namespace
}  // namespace webrtc
