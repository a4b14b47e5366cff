// Playout: the 20 ms extraction grid and its wait budget, accelerated blocks, the
// numbers given up as lost, and the delay estimate.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/support/trace_capture.h"
#include "tests/webrtc/vorl_engine/voice_test_support.h"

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

}  // namespace
}  // namespace webrtc
