// Retransmission: the RTX form of a packet, NACKs answered within the per-second budget
// of a tenth of the target bitrate (refreshed from the bitrate calculator), in plain and
// RTX form, what is skipped, and the history growing on a NACK without losing packets.
#include <gtest/gtest.h>

#include "tests/webrtc/modules/rtp_rtcp/sender/sender_test_support.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/bitrate_controller/include/send_side_bitrate_calc.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace webrtc {
namespace {

using sendertest::Bytes;
using sendertest::MediaPacket;
using sendertest::SenderRig;

// Checks the sender's retransmission path. BuildRtxPacket is checked byte for byte on three media
// shapes and on input it refuses. The NackTest fixtures store packets through SendToNetwork, clear
// the capturing transport, then feed OnReceivedNACK maps and read back the sequence numbers that
// reached the transport. The budget cases set a target bitrate and optionally a
// SendSideBitrateCalc, and advance the simulated clock past one second before a NACK so the window
// restarts. The history case fills a ten-slot audio store and checks that a NACK outside it grows
// the store without losing what it held.
typedef std::map<uint16_t, uint8_t> NackList;

// Builds a NACK map of count consecutive sequence numbers starting at first, wrapping past 65535
// through the uint16_t cast, so Range(65534, 3) holds 65534, 65535 and 0; every value is 1.
NackList Range(uint16_t first, uint16_t count) {
    NackList list;
    for (uint16_t i = 0; i < count; ++i) list[static_cast<uint16_t>(first + i)] = 1;
    return list;
}

// Each case feeds a media packet to BuildRtxPacket, which rewrites length in place. The checks are
// the prefix up to the RTX sequence number, the tail behind the new element against the media
// remainder, and that the receive parser sees an RTX packet with the media SSRC.
TEST(RtxPacketTest, ElementHundredGoesFirstInATwoByteBlock) {
    SenderRig rig(false);
    // A media packet with a two-byte block of two words (RTCP-free elements 103 and 102).
    Bytes with_block = {0x90, 96, 0x01, 0x02, 0, 0, 0x10, 0, 0x11, 0x22, 0x33, 0x44,
                        0x10, 0x00, 0x00, 0x02, 103, 2, 0x01, 0x00, 102, 0, 0, 0};
    // The payload follows the block so the unchanged-tail check covers payload bytes as well as
    // elements.
    const Bytes payload = sendertest::Pattern(50, 9);
    with_block.insert(with_block.end(), payload.begin(), payload.end());
    struct Case {
        const char* name;
        Bytes media;
        size_t csrc_end;        // fixed header and CSRCs of the media packet
        Bytes expected_prefix;  // the RTX packet up to its RTX sequence number
    } cases[] = {
        {"no block", MediaPacket(0x0102, 0x1000, 100), 12,
         Bytes({0x90, 96, 0x01, 0x02, 0, 0, 0x10, 0, 0x11, 0x22, 0x33, 0x44, 0x10, 0x00, 0x00, 0x01, 100, 2})},
        {"two-word block", with_block, 12,
         Bytes({0x90, 96, 0x01, 0x02, 0, 0, 0x10, 0, 0x11, 0x22, 0x33, 0x44, 0x10, 0x00, 0x00, 0x03, 100, 2})},
        {"CSRCs", MediaPacket(0x0102, 0x1000, 30, 96, 2), 20,
         Bytes({0x92, 96, 0x01, 0x02, 0, 0, 0x10, 0, 0x11, 0x22, 0x33, 0x44, 0x0C, 0, 0, 1, 0x0C, 0, 0, 2, 0x10,
                0x00, 0x00, 0x01, 100, 2})},
    };
    // Holds the previous case's RTX sequence number; the first case only seeds it, since the test
    // does not fix the starting value.
    uint16_t rtx_seq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sized for the largest media packet plus the most the RTX form may add.
        uint8_t rtx[kRtpMaxPacketLength + kRtxMaxExtraLength];
        // Goes in as the media size and comes back as the RTX size.
        uint16_t length = static_cast<uint16_t>(c.media.size());
        ASSERT_TRUE(rig.sender.BuildRtxPacket(c.media.data(), &length, rtx));
        // Bit 0x10 of the first byte is the RTP extension flag; it decides whether the RTX form
        // adds only its element or a block header as well.
        const bool had_block = (c.media[0] & 0x10) != 0;
        // The RTX element takes 4 bytes, and a packet without a block also gets a 4-byte block
        // header, so "no block" grows by 8 and "two-word block" by 4.
        ASSERT_EQ(c.media.size() + (had_block ? 4 : 8), length);
        const Bytes out(rtx, rtx + length);
        EXPECT_EQ(c.expected_prefix, Bytes(out.begin(), out.begin() + c.expected_prefix.size()));
        // The two bytes right behind the expected prefix are the RTX sequence number.
        const uint16_t seq = ModuleRTPUtility::BufferToUWord16(rtx + c.expected_prefix.size());
        // Successive calls on one sender must number RTX copies consecutively, wrapping at 16
        // bits.
        if (&c != &cases[0]) {
            EXPECT_EQ(static_cast<uint16_t>(rtx_seq + 1), seq);
        }
        rtx_seq = seq;
        // Behind element 100: the media packet's elements, then its payload, unchanged.
        const size_t media_rest = c.csrc_end + (had_block ? 4 : 0);
        EXPECT_EQ(Bytes(c.media.begin() + media_rest, c.media.end()),
                  Bytes(out.begin() + c.expected_prefix.size() + 2, out.end()));
        RTPHeader header;
        // The receive-side parser must agree with the direct read of the sequence number.
        ASSERT_TRUE(sendertest::ParseVoice(out, &header));
        EXPECT_TRUE(header.extension.rtx.isRtx);
        EXPECT_EQ(seq, header.extension.rtx.rtxSeqNum);
        // The RTX copy keeps the media SSRC.
        EXPECT_EQ(0x11223344u, header.ssrc);
    }
    // Ten zero bytes are refused, and length must stay untouched on failure.
    Bytes junk(10, 0);
    uint16_t length = 10;
    uint8_t rtx[64];
    EXPECT_FALSE(rig.sender.BuildRtxPacket(junk.data(), &length, rtx));
    EXPECT_EQ(10, length);
}

// Fixture whose sender stores packets, so that NACKed sequence numbers can be found and resent.
class NackTest : public ::testing::Test {
protected:
    // The store starts with 400 slots, and every packet sent with kAllowRetransmission goes into
    // it.
    NackTest() : rig_(false) { rig_.sender.SetStorePacketsStatus(true, 400, 1500); }

    // count stored packets of `length` bytes from sequence number first.
    void SendPackets(uint16_t first, uint16_t count, size_t length = 1000) {
        for (uint16_t i = 0; i < count; ++i) {
            // The payload is length - 12 bytes and the timestamp is 90 * i, so with the default
            // length every stored packet is 1000 bytes including its 12-byte header.
            Bytes p = MediaPacket(static_cast<uint16_t>(first + i), 90 * i, length - 12);
            // Only packets sent with kAllowRetransmission are candidates for resending; the first
            // test's kDontRetransmit packet shows the other case.
            ASSERT_EQ(0, rig_.sender.SendToNetwork(p.data(), static_cast<int>(length - 12), 12, i,
                                                   kAllowRetransmission, PacedSender::kNormalPriority));
        }
        // First transmissions are dropped so that later reads of the transport see only resends.
        rig_.transport.packets.clear();
    }
    // Returns the captured sequence numbers in send order and empties the capture.
    std::vector<uint16_t> Resent() {
        std::vector<uint16_t> seqs;
        for (const Bytes& p : rig_.transport.packets) seqs.push_back(sendertest::Seq(p));
        rig_.transport.packets.clear();
        return seqs;
    }

    SenderRig rig_;
};

// Resends follow the map's key order, so 0 and 1 precede 65534 and 65535 although they were sent
// later. Number 2 went out with kDontRetransmit and 3 was never sent, so neither comes back.
TEST_F(NackTest, WithoutATargetEveryStoredPacketIsResentInNumericOrder) {
    SendPackets(65534, 4);  // 65534, 65535, 0, 1
    Bytes p = MediaPacket(2, 0, 50);
    ASSERT_EQ(0, rig_.sender.SendToNetwork(p.data(), 50, 12, 0, kDontRetransmit, PacedSender::kNormalPriority));
    rig_.transport.packets.clear();
    rig_.sender.OnReceivedNACK({{65535, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {65534, 1}}, 20);
    EXPECT_EQ(std::vector<uint16_t>({0, 1, 65534, 65535}), Resent());
}

// The transport fails only sequence number 12; the loop logs it and still resends 13 and 14.
TEST_F(NackTest, AFailedResendDoesNotStopTheRest) {
    SendPackets(10, 5);
    rig_.transport.fail_when = [](const Bytes& packet) { return sendertest::Seq(packet) == 12; };
    tracetest::TraceCapture trace;
    rig_.sender.OnReceivedNACK(Range(10, 5), 20);
    EXPECT_EQ(std::vector<uint16_t>({10, 11, 13, 14}), Resent());
    // Exactly one failure trace, naming the sequence number that failed.
    EXPECT_EQ(1, trace.CountEndingWith("RTP Sender: RTX: Send to network failed. SN 12"));
}

// Duplicates inside the round trip are not filtered: the same NACK 10 ms later is answered again.
TEST_F(NackTest, RepeatedNacksAreAnsweredEveryTime) {
    SendPackets(10, 1);
    rig_.sender.OnReceivedNACK(Range(10, 1), 100);
    rig_.clock.AdvanceTimeMilliseconds(10);  // well inside the round trip
    rig_.sender.OnReceivedNACK(Range(10, 1), 100);
    EXPECT_EQ(std::vector<uint16_t>({10, 10}), Resent());
}

// A target of 800000 bits/s gives 800000 / 8 / 10 = 10000 bytes a second; ten 1000-byte resends
// reach it, and the eleventh is sent before the check stops the loop.
TEST_F(NackTest, TheBudgetIsATenthOfTheTargetPerSecond) {
    SendPackets(100, 20);
    rig_.sender.SetTargetSendBitrate(800000);  // 10000 bytes a second for retransmission
    // A NACK more than a second after the window started resets it first.
    rig_.clock.AdvanceTimeMilliseconds(1001);
    tracetest::TraceCapture trace;
    rig_.sender.OnReceivedNACK(Range(100, 20), 10);
    // The 11th crosses the budget and is the last one sent.
    EXPECT_EQ(11u, Resent().size());
    rig_.sender.OnReceivedNACK(Range(100, 20), 10);
    // The window is already spent, so the repeat gets nothing.
    EXPECT_TRUE(Resent().empty());
    rig_.clock.AdvanceTimeMilliseconds(1001);
    rig_.sender.OnReceivedNACK(Range(100, 20), 10);
    EXPECT_EQ(11u, Resent().size());
    // One suppression trace for each NACK that hit the limit: all three did.
    EXPECT_EQ(3, trace.CountEndingWith("RTP: Suppress RTX traffic"));
}

// Each case builds a fresh sender with 20 stored packets whose resend is 1000 bytes, applies its
// targets and optional calculator, then counts the resends for one NACK covering all 20.
TEST(NackBudgetTest, TheTargetIsKeptOnceSetAndRefreshedFromTheCalculator) {
    // Resends of 1000 bytes: plain packets of 1000, or RTX copies of 992-byte packets.
    struct Case {
        const char* name;
        std::vector<uint32_t> targets;
        uint32_t calculator_bitrate;  // 0: no calculator
        bool rtx;
        size_t resent;
    } cases[] = {
        {"first target holds", {500000, 700000}, 0, false, 7},  // 6250 bytes
        {"cleared", {500000, 0}, 0, false, 20},
        {"refreshed", {500000}, 400000, false, 6},              // 5000 bytes
        {"rtx copies count", {800000}, 0, true, 11},            // 10000 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SenderRig rig(false);
        // The initial and largest store size are both 400.
        rig.sender.SetStorePacketsStatus(true, 400, 400);
        // A 988-byte payload plus the 12-byte header is 1000 for plain resends; 980 + 12 = 992,
        // and the RTX form adds 8, so RTX resends are also 1000 bytes.
        const int payload = c.rtx ? 980 : 988;
        for (uint16_t i = 0; i < 20; ++i) {
            Bytes p = MediaPacket(static_cast<uint16_t>(100 + i), 0, payload);
            ASSERT_EQ(0, rig.sender.SendToNetwork(p.data(), payload, 12, 0, kAllowRetransmission,
                                                  PacedSender::kNormalPriority));
        }
        rig.transport.packets.clear();
        // RTX is switched on only after the originals went out, so only the resends take the RTX
        // form.
        if (c.rtx) rig.sender.SetRTXStatus(kRtxRetransmitted, false, 0);
        std::unique_ptr<SendSideBitrateCalc> calc(SendSideBitrateCalc::CreateSendSideBitrateCalc(1, &rig.clock));
        if (c.calculator_bitrate) {
            // One window of twice the bitrate: the average starts at half of it.
            calc->UpdateBitrate(c.calculator_bitrate * 2 / 8 * 1002 / 1000, 1);
            calc->UpdateBitrate(0, 1003);
            // The calculator must report the requested bitrate before the sender is given it, so a
            // mismatch stops the case early.
            ASSERT_EQ(c.calculator_bitrate, calc->GetCurrentBitrate());
            rig.sender.SetBitrateCalc(calc.get());
        }
        // Targets apply in order: in "first target holds" the later 700000 leaves the budget at
        // 500000, while a later 0 clears it and all 20 go out.
        for (uint32_t target : c.targets) rig.sender.SetTargetSendBitrate(target);
        // More than one second later, so the NACK opens a fresh budget window.
        rig.clock.AdvanceTimeMilliseconds(1001);
        rig.sender.OnReceivedNACK(Range(100, 20), 10);
        ASSERT_EQ(c.resent, rig.transport.packets.size());
        // Both forms make each resend 1000 bytes, so the byte budget counts the same in every
        // case.
        EXPECT_EQ(1000u, rig.transport.packets[0].size());
        // The X bit of the first resend shows whether it went out as an RTX copy.
        EXPECT_EQ(c.rtx, (rig.transport.packets[0][0] & 0x10) != 0);
    }
}

// Counters are reset after the originals so that only resends are counted, and ProcessBitrate
// starts the interval the overhead is measured over.
TEST_F(NackTest, RtxCopiesCarryConsecutiveRtxSequenceNumbers) {
    // Three 112-byte packets: 100 payload bytes behind the 12-byte header.
    SendPackets(50, 3, 112);
    rig_.sender.SetRTXStatus(kRtxRetransmitted, true, 0xFFFFFFFF);
    rig_.sender.ResetDataCounters();
    rig_.sender.ProcessBitrate();  // opens the first measured interval
    rig_.sender.OnReceivedNACK(Range(50, 3), 10);
    ASSERT_EQ(3u, rig_.transport.packets.size());
    uint16_t previous = 0;
    for (size_t i = 0; i < 3; ++i) {
        const Bytes& p = rig_.transport.packets[i];
        // 112 + 8: the RTX form opens a block for its element.
        EXPECT_EQ(120u, p.size());
        RTPHeader header;
        ASSERT_TRUE(sendertest::ParseVoice(p, &header));
        // The fixed header keeps the original sequence number; the copy's own number travels in
        // the element.
        EXPECT_EQ(50 + i, header.sequenceNumber);
        EXPECT_EQ(sendertest::kSsrc, header.ssrc);
        ASSERT_TRUE(header.extension.rtx.isRtx);
        if (i > 0) {
            EXPECT_EQ(static_cast<uint16_t>(previous + 1), header.extension.rtx.rtxSeqNum);
        }
        previous = header.extension.rtx.rtxSeqNum;
        const Bytes media = MediaPacket(static_cast<uint16_t>(50 + i), 90 * i, 100);
        // From byte 20 on (12 of header, 4 of block header, 4 of element) the copy equals the
        // media payload.
        EXPECT_EQ(Bytes(media.begin() + 12, media.end()), Bytes(p.begin() + 20, p.end()));
    }
    EXPECT_EQ(3u, rig_.sender.Packets());
    EXPECT_EQ(0u, rig_.sender.Bytes());  // resends count packets, not payload bytes

    // The NACK overhead is measured once a second.
    rig_.clock.AdvanceTimeMilliseconds(1000);
    rig_.sender.ProcessBitrate();
    // Three 120-byte RTX copies are 360 bytes in the one-second interval, reported in bits.
    EXPECT_EQ(360u * 8, rig_.sender.NackOverheadRate());
}

// An audio rig stores 15 PCMU frames in a store of 10 slots that may grow to 40.
TEST(NackHistoryTest, ANackForAPacketThatLeftTheHistoryGrowsItKeepingTheRest) {
    SenderRig rig(true);
    ASSERT_EQ(0, rig.sender.RegisterPayload("PCMU", 0, 8000, 1, 0));
    rig.sender.SetSendingMediaStatus(true);
    rig.sender.SetStorePacketsStatus(true, 10, 40);
    const Bytes frame = sendertest::Pattern(160, 1);
    for (uint32_t i = 0; i < 15; ++i) {
        ASSERT_EQ(0, rig.sender.SendOutgoingData(kAudioFrameSpeech, 0, 160 * i, 20 * i, frame.data(), 160, nullptr,
                                                 nullptr));
    }
    rig.transport.packets.clear();
    // 1000..1004 have left the ten slots.
    rig.sender.OnReceivedNACK(Range(1000, 1), 10);
    // Nothing is sent for 1000, but the next NACK for the ten still held is answered in full.
    EXPECT_TRUE(rig.transport.packets.empty());
    rig.sender.OnReceivedNACK(Range(1005, 10), 10);
    EXPECT_EQ(10u, rig.transport.packets.size());
    // And the grown history holds 40 from now on.
    for (uint32_t i = 15; i < 45; ++i) {
        ASSERT_EQ(0, rig.sender.SendOutgoingData(kAudioFrameSpeech, 0, 160 * i, 20 * i, frame.data(), 160, nullptr,
                                                 nullptr));
    }
    rig.transport.packets.clear();
    // All 40 from 1005 to 1044 are resent, more than the original ten slots could hold.
    rig.sender.OnReceivedNACK(Range(1005, 40), 10);
    EXPECT_EQ(40u, rig.transport.packets.size());
}

}  // namespace
}  // namespace webrtc
