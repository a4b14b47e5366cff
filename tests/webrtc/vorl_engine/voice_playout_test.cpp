// Playout: the 20 ms extraction grid and its wait budget, accelerated blocks, the
// numbers given up as lost, the delay estimate, extraction by duration, and the sender's
// NTP time of a timestamp.
#include <memory>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/support/trace_capture.h"
#include "tests/webrtc/vorl_engine/voice_test_support.h"
#include "webrtc/modules/audio_coding/main/source/nack.h"

namespace webrtc {
namespace {

using voicetest::Bytes;
using voicetest::Numbers;
using voicetest::OpusPacket;
using voicetest::Receive;

class VoicePlayoutTest : public ::testing::Test {
protected:
    VoicePlayoutTest() : clock_(voicetest::kStartUs), voc_(new VorlVoc(1, 1, nullptr, &clock_)) {
        CodecInst opus = voicetest::Opus();
        voc_->Open(false);
        EXPECT_EQ(0, voc_->SetRecvPtype(opus));
    }
    uint64_t Now() { return static_cast<uint64_t>(clock_.TimeInMilliseconds()); }
    void ReceiveRange(uint16_t first, uint16_t last) {
        for (uint32_t sn = first; sn <= last; ++sn) {
            ASSERT_EQ(0, Receive(*voc_, OpusPacket(static_cast<uint16_t>(sn), 960u * sn), Now()));
        }
    }
    // GetAudio with a budget; the sequence numbers handed out, or {-1} on failure.
    std::vector<int> Extract(int32_t* budget) {
        PacketList packets;
        const int result = voc_->GetAudio(&packets, budget);
        std::vector<int> out;
        for (uint16_t sn : Numbers(&packets)) out.push_back(sn);
        if (result != 0) out.push_back(-1);
        return out;
    }

    SimulatedClock clock_;
    std::unique_ptr<VorlVoc> voc_;
};

TEST_F(VoicePlayoutTest, TheFirstCallExtractsAtOnceAndAnEarlyOneWaitsWithinItsBudget) {
    ReceiveRange(1, 10);
    int32_t budget = 100;
    EXPECT_EQ(std::vector<int>{1}, Extract(&budget));
    EXPECT_EQ(100, budget);  // no wait
    clock_.AdvanceTimeMilliseconds(5);
    budget = 10;  // 15 ms are missing: the budget is waited out and nothing comes
    EXPECT_EQ(std::vector<int>{-1}, Extract(&budget));
    EXPECT_EQ(10, budget);
    budget = 20;  // enough: waits 15 ms and the block comes
    EXPECT_EQ(std::vector<int>{2}, Extract(&budget));
    EXPECT_EQ(5, budget);
}

TEST_F(VoicePlayoutTest, LateCallsStayOnTheGrid) {
    tracetest::TraceCapture capture;
    ReceiveRange(1, 20);
    int32_t budget = 100;
    ASSERT_FALSE(Extract(&budget).empty());
    clock_.AdvanceTimeMilliseconds(70);  // extraction time: start + 60
    ASSERT_NE(std::vector<int>{-1}, Extract(&budget));
    clock_.AdvanceTimeMilliseconds(5);  // 15 ms after the grid point, 5 before the next
    budget = 10;
    ASSERT_NE(std::vector<int>{-1}, Extract(&budget));
    EXPECT_EQ(5, budget);
    clock_.AdvanceTimeMilliseconds(105);  // 100 ms after the grid point
    ASSERT_NE(std::vector<int>{-1}, Extract(&budget));
    EXPECT_EQ(1, capture.CountEndingWith(" count=5)"));
}

TEST_F(VoicePlayoutTest, AbortEndsAWaitAtOnce) {
    ReceiveRange(1, 5);
    int32_t budget = 100;
    ASSERT_EQ(std::vector<int>{1}, Extract(&budget));
    voc_->Abort();  // the signal waits for the next waiter
    EXPECT_EQ(std::vector<int>{-1}, Extract(&budget));
}

TEST_F(VoicePlayoutTest, AFullBufferIsPlayedFasterWithTwoFramesInOneBlock) {
    ReceiveRange(1, 10);  // 200 ms waiting against a target of one packet, then one a block
    int two_frame_blocks = 0;
    for (int block = 0; block < 50; ++block) {
        int32_t budget = 0;
        const std::vector<int> got = Extract(&budget);
        ASSERT_FALSE(got.empty());
        ASSERT_NE(-1, got.back());
        ASSERT_LE(got.size(), 2u);
        if (got.size() == 2) {
            EXPECT_EQ(got[0] + 1, got[1]);
            ++two_frame_blocks;
        }
        clock_.AdvanceTimeMilliseconds(20);
        ReceiveRange(static_cast<uint16_t>(11 + block), static_cast<uint16_t>(11 + block));
    }
    EXPECT_GT(two_frame_blocks, 0);
    EXPECT_LT(voc_->NumPacketsInBuffer(), 10);  // the backlog went
}

TEST_F(VoicePlayoutTest, GapsInExtractionRecordTheNumbersJustBelowTheNewOne) {
    for (uint16_t sn : {101, 105}) ASSERT_EQ(0, Receive(*voc_, OpusPacket(sn, 960u * sn), Now()));
    delete voc_->ExtractPacket();
    delete voc_->ExtractPacket();
    EXPECT_EQ((std::set<uint16_t>{102, 103, 104}), voc_->extracted_lost_seqs());
    EXPECT_EQ(3, voc_->lost_seq_num());

    VorlVoc other(2, 1, nullptr, &clock_);
    CodecInst opus = voicetest::Opus();
    ASSERT_EQ(0, other.SetRecvPtype(opus));
    for (uint16_t sn : {200, 230}) ASSERT_EQ(0, Receive(other, OpusPacket(sn, 960u * sn), Now()));
    delete other.ExtractPacket();
    delete other.ExtractPacket();
    EXPECT_EQ(19, other.lost_seq_num());
    EXPECT_EQ(211, *other.extracted_lost_seqs().begin());
    EXPECT_EQ(229, *other.extracted_lost_seqs().rbegin());

    // A number given up that still arrives leaves the set.
    ASSERT_EQ(0, Receive(other, OpusPacket(215, 960u * 215), Now()));
    EXPECT_EQ(18, other.lost_seq_num());
    EXPECT_EQ(0u, other.extracted_lost_seqs().count(215));
}

TEST_F(VoicePlayoutTest, DelayEstimateWaitsThenAveragesTheDistanceToTheNewestPacket) {
    int jitter = -1;
    int playout = -1;
    EXPECT_EQ(-1, voc_->GetDelayEstimate(&jitter, &playout));  // right after the codec change
    ReceiveRange(1, 2);  // 960 ticks = 20 ms between newest and extracted
    int32_t budget = 0;
    ASSERT_EQ(std::vector<int>{1}, Extract(&budget));
    EXPECT_EQ(0, voc_->GetDelayEstimate(&jitter, &playout));
    EXPECT_EQ(0, jitter);
    EXPECT_EQ(0, voc_->GetDelayEstimate(&jitter, &playout));
    EXPECT_EQ(40, jitter);
    EXPECT_EQ(0, playout);
}

// A PCMU channel (160 samples per 20 ms at 8 kHz) with NACK on and comfort noise besides.
class VoiceExtractPacketsTest : public ::testing::Test {
protected:
    static const uint8_t kCnPt = 100;
    VoiceExtractPacketsTest() : clock_(voicetest::kStartUs), voc_(3, 1, nullptr, &clock_) {
        CodecInst pcmu = {0, "PCMU", 8000, 160, 1, 64000, 20};
        voc_.Open(false);
        EXPECT_EQ(0, voc_.SetRecvPtype(pcmu));
        CodecInst cn = {kCnPt, "CN", 32000, 640, 1, 0, 20};
        EXPECT_EQ(0, voc_.SetRecvPtype(cn));
        voc_.SetNACKStatus(true, 100);
    }
    void Receive(uint16_t sn, uint32_t ts, size_t length, uint8_t pt = 0) {
        rtptest::Fixed f;
        f.pt = pt;
        f.seq = sn;
        f.ts = ts;
        f.marker = false;
        f.ssrc = 0x5EED0003;
        ASSERT_EQ(0, voicetest::Receive(voc_, rtptest::Packet(f, Bytes(), Bytes(length, static_cast<uint8_t>(sn))),
                                        static_cast<uint64_t>(clock_.TimeInMilliseconds())));
    }
    // (samples, [(sequence number, timestamp) of each packet]) of one call.
    std::pair<int, std::vector<std::pair<uint16_t, uint32_t>>> Extract(int required_samples) {
        PacketList packets;
        const int samples = voc_.ExtractPackets(required_samples, &packets);
        std::vector<std::pair<uint16_t, uint32_t>> got;
        for (Packet* p : packets) got.emplace_back(p->header.sequenceNumber, p->header.timestamp);
        PacketBuffer::DeleteAllPackets(&packets);
        return {samples, got};
    }

    SimulatedClock clock_;
    VorlVoc voc_;
};

TEST_F(VoiceExtractPacketsTest, TakesConsecutivePacketsOfOneTypeUntilTheDurationIsReached) {
    PacketList untouched;
    EXPECT_EQ(-1, voc_.ExtractPackets(160, &untouched));  // empty buffer
    EXPECT_TRUE(untouched.empty());
    EXPECT_EQ(-1, voc_.ExtractPackets(160, nullptr));

    for (uint16_t sn = 1; sn <= 3; ++sn) Receive(sn, 160u * sn, 160);
    Receive(5, 800, 160);
    Receive(6, 960, 480);  // 60 ms, buffered as two pieces of 30 ms under one number
    Receive(7, 1440, 160);
    Receive(8, 1600, 160);
    Receive(9, 1760, 4, kCnPt);  // noise: a duration its decoder cannot tell, so one frame
    Receive(10, 1920, 160);
    EXPECT_EQ(1u, voc_.nack()->GetNackList().count(4));

    using Got = std::vector<std::pair<uint16_t, uint32_t>>;
    const struct {
        int required;
        int samples;
        Got got;
    } kCalls[] = {
        {320, 320, {{1, 160}, {2, 320}}},
        {1000, 160, {{3, 480}}},             // stops before the gap
        {300, 400, {{5, 800}, {6, 960}}},    // the piece that reaches it is taken whole
        {1, 240, {{6, 1200}}},               // the second piece: same number, a piece later
        {1000, 320, {{7, 1440}, {8, 1600}}}, // stops before another type
        {1000, 160, {{9, 1760}}},
        {0, 160, {{10, 1920}}},              // at least one
        {160, -1, {}},
    };
    for (const auto& c : kCalls) {
        SCOPED_TRACE(c.required);
        const auto got = Extract(c.required);
        EXPECT_EQ(c.samples, got.first);
        EXPECT_EQ(c.got, got.second);
    }
    // The gap is counted once as lost, the pieces of 6 not at all, and the NACK list no
    // longer asks for what lies behind playout.
    EXPECT_EQ((std::set<uint16_t>{4}), voc_.extracted_lost_seqs());
    EXPECT_EQ(1, voc_.lost_seq_num());
    EXPECT_EQ(0u, voc_.nack()->GetNackList().count(4));
}

// A sender report rides in the frames of the sender to the receiver; the receiver's status
// pass keeps the two newest.
TEST(VoiceNtpTest, TimestampsMapToTheSendersNtpTimeOnceTwoReportsArrived) {
    voicetest::VoicePair pair;
    uint64_t ntp_ms = 0;
    EXPECT_FALSE(pair.receiver->ComputeNtpMs(0, &ntp_ms));
    EXPECT_FALSE(pair.receiver->ComputeNtpMs(0, nullptr));

    std::vector<std::pair<uint32_t, int64_t>> sent;  // RTP timestamp on the wire, sender NTP ms then
    for (int n = 1; n <= 130; ++n) {
        SCOPED_TRACE(n);
        const Bytes frame(40, static_cast<uint8_t>(n));
        ASSERT_EQ(0, pair.sender->SendOutgoingData(960u * n, static_cast<uint64_t>(pair.clock.TimeInMilliseconds()),
                                                   frame.data(), static_cast<uint32_t>(frame.size()),
                                                   kActiveNormalEncoded, kAudioFrameSpeech));
        RTPHeader header;
        ASSERT_TRUE(rtplink::ParseHeader(pair.to_receiver.log.back().data, &header));
        sent.emplace_back(header.timestamp, pair.clock.CurrentNtpInMilliseconds());
        if (n == 10 || n == 70) {
            ASSERT_EQ(0, pair.sender->rtp_rtcp()->SendRTCP(kRtcpReport));
        }
        pair.Pump();
        pair.receiver->Process();  // a status pass once a second
        if (n == 60) {
            EXPECT_FALSE(pair.receiver->ComputeNtpMs(sent[0].first, &ntp_ms));  // one report so far
        }
        pair.clock.AdvanceTimeMilliseconds(20);
    }
    for (size_t i : {size_t(0), size_t(9), size_t(40), size_t(69), size_t(129)}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(pair.receiver->ComputeNtpMs(sent[i].first, &ntp_ms));
        EXPECT_NEAR(static_cast<double>(sent[i].second), static_cast<double>(ntp_ms), 1.0);
    }
    // Playout stamps the packets it hands out with the same conversion.
    PacketList packets;
    int32_t budget = 0;
    ASSERT_EQ(0, pair.receiver->GetAudio(&packets, &budget));
    ASSERT_FALSE(packets.empty());
    ASSERT_TRUE(pair.receiver->ComputeNtpMs(packets.front()->header.timestamp, &ntp_ms));
    EXPECT_EQ(ntp_ms, packets.front()->capture_ms);
    PacketBuffer::DeleteAllPackets(&packets);
}

}  // namespace
}  // namespace webrtc
