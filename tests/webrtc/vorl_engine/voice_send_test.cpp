// Sending: each frame through the module, then a redundancy packet repeating the frame
// three back with the frame six back in its element; with the legacy-compatible switch
// cleared, one RFC 2198 packet per frame and reports straight to the transport.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/vorl_engine/voice_test_support.h"

namespace webrtc {
namespace {

using voicetest::Bytes;

Bytes Frame(int n) { return Bytes(static_cast<size_t>(30 + n), static_cast<uint8_t>(n)); }

// One RTP packet on the wire as the receiver's parser sees it.
struct Seen {
    uint16_t seq;
    uint32_t ts;
    uint8_t payload_first;  // frame number of the payload
    bool red;               // carries element 99
    uint16_t block_length;
    uint16_t ts_offset;
    uint16_t seq_offset;
    uint8_t block_first;
};

std::vector<Seen> RtpSeen(const voicetest::Wire& wire, size_t from) {
    std::vector<Seen> seen;
    for (size_t i = from; i < wire.log.size(); ++i) {
        if (wire.log[i].rtcp) continue;
        RTPHeader h;
        EXPECT_TRUE(rtplink::ParseHeader(wire.log[i].data, &h));
        const RTPRedExtension& red = h.extension.red;
        seen.push_back(Seen{h.sequenceNumber, h.timestamp, wire.log[i].data[h.headerLength], red.isRed,
                            red.blockLength, red.timestampOffset, red.seqnumberOffset,
                            red.blockLength > 0 && red.payload ? red.payload[0] : uint8_t(0)});
    }
    return seen;
}

class VoiceSendTest : public ::testing::Test {
protected:
    VoiceSendTest() {
        pair_.sender->SetSequenceNumber(100);
        EXPECT_EQ(0, pair_.sender->SetFECStatus(true, 127));
    }
    // The packets frame n sent.
    std::vector<Seen> Send(int n, uint32_t ts, WebRtcACMEncodingType encoding = kActiveNormalEncoded) {
        const size_t from = pair_.to_receiver.log.size();
        const Bytes frame = Frame(n);
        EXPECT_EQ(0, pair_.sender->SendOutgoingData(ts, static_cast<uint64_t>(pair_.clock.TimeInMilliseconds()),
                                                    frame.data(), static_cast<uint32_t>(frame.size()), encoding,
                                                    kAudioFrameSpeech));
        pair_.clock.AdvanceTimeMilliseconds(20);
        return RtpSeen(pair_.to_receiver, from);
    }

    voicetest::VoicePair pair_;
};

TEST_F(VoiceSendTest, FramesCarryCopiesOfTheFramesThreeAndSixBack) {
    const struct {
        int count;
        // Per frame 1..7: the frame repeated after it (0: none) and the one in its element.
        int repeated[7];
        int in_element[7];
    } kCases[] = {
        {2, {0, 0, 0, 1, 2, 3, 4}, {0, 0, 0, 0, 0, 0, 1}},
        {1, {0, 0, 0, 1, 2, 3, 4}, {0, 0, 0, 0, 0, 0, 0}},
        {0, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.count);
        voicetest::VoicePair pair;
        pair.sender->SetSequenceNumber(100);
        ASSERT_EQ(0, pair.sender->SetFECStatus(true, 127));
        ASSERT_EQ(0, pair.sender->SetFECCount(c.count));
        for (int n = 1; n <= 7; ++n) {
            SCOPED_TRACE(n);
            const size_t from = pair.to_receiver.log.size();
            const Bytes frame = Frame(n);
            ASSERT_EQ(0, pair.sender->SendOutgoingData(960u * n, 0, frame.data(), static_cast<uint32_t>(frame.size()),
                                                       kActiveNormalEncoded, kAudioFrameSpeech));
            const std::vector<Seen> seen = RtpSeen(pair.to_receiver, from);
            const int repeated = c.repeated[n - 1];
            ASSERT_EQ(repeated ? 2u : 1u, seen.size());
            EXPECT_EQ(n, seen[0].payload_first);
            EXPECT_EQ(99 + n, seen[0].seq);
            if (!repeated) continue;
            // The copy repeats the earlier frame's own header.
            EXPECT_EQ(repeated, seen[1].payload_first);
            EXPECT_EQ(99 + repeated, seen[1].seq);
            EXPECT_EQ(static_cast<uint32_t>(960 * (repeated - n)), seen[1].ts - seen[0].ts);
            const int inner = c.in_element[n - 1];
            EXPECT_EQ(inner != 0, seen[1].block_length != 0);
            if (inner) {
                EXPECT_EQ(Frame(inner).size(), seen[1].block_length);
                EXPECT_EQ(inner, seen[1].block_first);
                EXPECT_EQ(960 * (repeated - inner), seen[1].ts_offset);
                EXPECT_EQ(repeated - inner, seen[1].seq_offset);
            }
        }
    }
}

TEST_F(VoiceSendTest, DtxFramesAreSentButNeitherRepeatedNorRemembered) {
    for (int n = 1; n <= 3; ++n) ASSERT_EQ(1u, Send(n, 960u * n).size());
    EXPECT_EQ(1u, Send(4, 960u * 4, kPassiveDTXWB).size());  // no copy of frame 1 for it
    // Frame 4 never entered the history: three slots back from 5, 6 and 7 are 1, 2, 3.
    for (int n = 5; n <= 7; ++n) {
        const std::vector<Seen> seen = Send(n, 960u * n);
        ASSERT_EQ(2u, seen.size());
        EXPECT_EQ(n - 4, seen[1].payload_first);
    }
}

TEST_F(VoiceSendTest, ACopyMoreThan16383TicksBackIsNotSent) {
    // Frames 1..6, then 7 whose copy from six back lies 16384 ticks earlier.
    const uint32_t kTs[] = {0, 10, 20, 16384, 16394, 16404, 16414};
    std::vector<Seen> seen;
    for (int n = 1; n <= 7; ++n) seen = Send(n, 1000 + kTs[n - 1]);
    EXPECT_EQ(1u, seen.size());
    // One tick less fits the 14 bits.
    voicetest::VoicePair pair;
    pair.sender->SetSequenceNumber(100);
    ASSERT_EQ(0, pair.sender->SetFECStatus(true, 127));
    const uint32_t kFits[] = {0, 10, 20, 16383, 16393, 16403, 16413};
    for (int n = 1; n <= 7; ++n) {
        const size_t from = pair.to_receiver.log.size();
        const Bytes frame = Frame(n);
        ASSERT_EQ(0, pair.sender->SendOutgoingData(1000 + kFits[n - 1], 0, frame.data(),
                                                   static_cast<uint32_t>(frame.size()), kActiveNormalEncoded,
                                                   kAudioFrameSpeech));
        seen = RtpSeen(pair.to_receiver, from);
    }
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(16383, seen[1].ts_offset);
}

// One RTP packet of the wire in standard form: its header and its RFC 2198 blocks (one
// plain block when it is not of the RED type).
struct StandardSeen {
    RTPHeader header;
    std::vector<voicetest::RedBlock> blocks;
};

std::vector<StandardSeen> StandardPackets(const voicetest::Wire& wire, size_t from, uint8_t red_pt) {
    std::vector<StandardSeen> seen;
    for (size_t i = from; i < wire.log.size(); ++i) {
        if (wire.log[i].rtcp) continue;
        StandardSeen s;
        EXPECT_TRUE(rtplink::ParseHeader(wire.log[i].data, &s.header));
        EXPECT_FALSE(s.header.extension.red.isRed);  // no element 99 in this form
        const Bytes& d = wire.log[i].data;
        const uint8_t* payload = d.data() + s.header.headerLength;
        const size_t length = d.size() - s.header.headerLength;
        if (s.header.payloadType == red_pt) {
            s.blocks = voicetest::SplitRfc2198(payload, length);
            EXPECT_FALSE(s.blocks.empty());
        } else {
            s.blocks.push_back(voicetest::RedBlock{true, s.header.payloadType, 0, Bytes(payload, payload + length)});
        }
        seen.push_back(s);
    }
    return seen;
}

const uint8_t kStandardRedPt = 109;

class VoiceStandardRedTest : public ::testing::Test {
protected:
    VoiceStandardRedTest() {
        pair_.sender->SetSequenceNumber(100);
        EXPECT_EQ(0, pair_.sender->SetFECStatus(true, kStandardRedPt));
    }
    std::vector<StandardSeen> Send(int n, uint32_t ts, WebRtcACMEncodingType encoding = kActiveNormalEncoded) {
        const size_t from = pair_.to_receiver.log.size();
        const Bytes frame = Frame(n);
        EXPECT_EQ(0, pair_.sender->SendOutgoingData(ts, 0, frame.data(), static_cast<uint32_t>(frame.size()),
                                                    encoding, kAudioFrameSpeech));
        return StandardPackets(pair_.to_receiver, from, kStandardRedPt);
    }

    voicetest::StandardMode standard_;  // before the channels, after them in destruction
    voicetest::VoicePair pair_;
};

TEST_F(VoiceStandardRedTest, EachFrameIsOnePacketEndingInItselfAndCarryingTheFrameThreeBack) {
    for (int count : {2, 1, 0}) {
        SCOPED_TRACE(count);
        voicetest::VoicePair pair;
        pair.sender->SetSequenceNumber(100);
        ASSERT_EQ(0, pair.sender->SetFECStatus(true, kStandardRedPt));
        ASSERT_EQ(0, pair.sender->SetFECCount(count));
        uint32_t first_ts = 0;
        for (int n = 1; n <= 8; ++n) {
            SCOPED_TRACE(n);
            const size_t from = pair.to_receiver.log.size();
            const Bytes frame = Frame(n);
            ASSERT_EQ(0, pair.sender->SendOutgoingData(960u * n, 0, frame.data(), static_cast<uint32_t>(frame.size()),
                                                       kActiveNormalEncoded, kAudioFrameSpeech));
            const std::vector<StandardSeen> seen = StandardPackets(pair.to_receiver, from, kStandardRedPt);
            ASSERT_EQ(1u, seen.size());
            const StandardSeen& p = seen[0];
            EXPECT_EQ(kStandardRedPt, p.header.payloadType);
            EXPECT_EQ(99 + n, p.header.sequenceNumber);
            if (n == 1) first_ts = p.header.timestamp;
            EXPECT_EQ(960u * (n - 1), p.header.timestamp - first_ts);
            const bool copy = count > 0 && n > 3;  // the vector of 2 leaves room for one copy
            ASSERT_EQ(copy ? 2u : 1u, p.blocks.size());
            EXPECT_TRUE(p.blocks.back().primary);
            EXPECT_EQ(voicetest::kOpusPt, p.blocks.back().pt);
            EXPECT_EQ(frame, p.blocks.back().data);
            if (copy) {
                EXPECT_EQ(voicetest::kOpusPt, p.blocks[0].pt);
                EXPECT_EQ(960 * 3, p.blocks[0].ts_offset);
                EXPECT_EQ(Frame(n - 3), p.blocks[0].data);
            }
        }
    }
}

TEST_F(VoiceStandardRedTest, OtherFramesGoPlainAndOnlyRedFramesAreRemembered) {
    for (int n = 1; n <= 3; ++n) ASSERT_EQ(1u, Send(n, 960u * n).size());
    // A DTX frame goes out plain in the codec's type and is not remembered.
    std::vector<StandardSeen> seen = Send(4, 960u * 4, kPassiveDTXWB);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(voicetest::kOpusPt, seen[0].header.payloadType);
    EXPECT_EQ(Frame(4), seen[0].blocks[0].data);
    // Three slots back from frame 5 is frame 1.
    seen = Send(5, 960u * 5);
    ASSERT_EQ(1u, seen.size());
    ASSERT_EQ(2u, seen[0].blocks.size());
    EXPECT_EQ(Frame(1), seen[0].blocks[0].data);
    EXPECT_EQ(960 * 4, seen[0].blocks[0].ts_offset);
    // A frame three back more than 16383 ticks earlier is left out.
    seen = Send(6, 960u * 2 + 16384);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(1u, seen[0].blocks.size());
    // With RED off, frames go plain.
    ASSERT_EQ(0, pair_.sender->SetFECStatus(false, 0));
    seen = Send(7, 960u * 2 + 16384 + 960);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(voicetest::kOpusPt, seen[0].header.payloadType);
    EXPECT_EQ(Frame(7), seen[0].blocks[0].data);
}

TEST_F(VoiceStandardRedTest, ReportsGoToTheTransportAsTheyAre) {
    ASSERT_EQ(1u, Send(1, 960).size());
    const size_t from = pair_.to_receiver.log.size();
    ASSERT_EQ(0, pair_.sender->rtp_rtcp()->SendRTCP(kRtcpReport));
    // The sender report is not held back for a media packet: it is on the wire at once.
    ASSERT_EQ(from + 1, pair_.to_receiver.log.size());
    const voicetest::Wire::Sent& sent = pair_.to_receiver.log.back();
    EXPECT_TRUE(sent.rtcp);
    EXPECT_EQ(-1, sent.flags);
    EXPECT_EQ(200, sent.data[1]);  // SR
    // The form with flags belongs to the legacy-compatible mode: nothing is sent.
    const Bytes rr = {0x80, 201, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(0, pair_.receiver->SendRTCPPacket(0, rr.data(), static_cast<int>(rr.size()), 1u));
    EXPECT_TRUE(pair_.to_sender.log.empty());
    EXPECT_EQ(static_cast<int>(rr.size()), pair_.receiver->SendRTCPPacket(0, rr.data(), static_cast<int>(rr.size())));
    ASSERT_EQ(1u, pair_.to_sender.log.size());
    EXPECT_EQ(rr, pair_.to_sender.log[0].data);
}

}  // namespace
}  // namespace webrtc
