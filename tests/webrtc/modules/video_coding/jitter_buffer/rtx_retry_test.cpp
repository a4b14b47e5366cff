// The RTX retry policy: the count and its limit, the round-trip wait, the count going up
// after incomplete frames whose losses never healed and down after repaired packets that
// needed fewer requests, and the retransmission round-trip estimate.
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/video_coding/jitter_buffer/testable_jitter_buffer.h"

namespace vcmtest {
namespace {

using namespace webrtc;

TEST_F(JitterBufferTest, NackCountLimitAndRoundTripWait) {
    const struct {
        uint8_t count;
        uint32_t rtt;  // 0: none measured
        uint8_t expected;
        bool wait;
        uint8_t direct;
    } cases[] = {{9, 0, 6, true, 1}, {4, 20, 4, true, 1}, {4, 30, 4, true, 1}, {4, 31, 4, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rtt);
        SetUp();
        if (c.rtt != 0) jb_->UpdateRtt(c.rtt);
        jb_->SetNackCount(c.count);
        EXPECT_EQ(c.expected, jb_->RtxRetryCount());
        EXPECT_EQ(c.wait, jb_->RtxRetryWaitRTT());
        EXPECT_EQ(c.direct, jb_->RtxRetryWaitRTTDirectnack());
    }
}

class RtxRetryTest : public JitterBufferTest {
protected:
    void SetUp() override {
        JitterBufferTest::SetUp();
        InsertFrame(100, 3000, 1, true);
        EXPECT_EQ(3000, ExtractTs());
        seq_ = 101;
        ts_ = 6000;
    }

    // A three-packet frame without its middle packet, requested `requests` times, then
    // handed out incomplete.  The missing number.
    uint16_t IncompleteFrameOut(int requests) {
        const uint16_t missing = static_cast<uint16_t>(seq_ + 1);
        Insert(FramePacket(seq_, ts_, 0, 3));
        Insert(FramePacket(static_cast<uint16_t>(seq_ + 2), ts_, 2, 3));
        for (int i = 0; i < requests; ++i) NackList();
        EXPECT_EQ(static_cast<int64_t>(ts_), ExtractTs());
        seq_ = static_cast<uint16_t>(seq_ + 3);
        ts_ += 3000;
        return missing;
    }
    void CompleteFrameOut() {
        InsertFrame(seq_++, ts_, 1);
        EXPECT_EQ(static_cast<int64_t>(ts_), ExtractTs());
        ts_ += 3000;
    }

    uint16_t seq_ = 0;
    uint32_t ts_ = 0;
};

TEST_F(RtxRetryTest, CountRisesTwoSecondsAfterAnUnhealedIncompleteFrame) {
    for (const bool heals : {false, true}) {
        SCOPED_TRACE(heals);
        SetUp();
        jb_->SetNackCount(0);
        const uint16_t missing = IncompleteFrameOut(0);
        Advance(1999);
        if (heals) Insert(FramePacket(missing, ts_ - 3000, 1, 3));  // late, but it came
        CompleteFrameOut();
        EXPECT_EQ(0, jb_->RtxRetryCount());
        Advance(1);
        CompleteFrameOut();
        EXPECT_EQ(heals ? 0 : 2, jb_->RtxRetryCount());
    }
}

TEST_F(RtxRetryTest, NextRiseNeedsEveryRequestAndFiveSeconds) {
    jb_->SetNackCount(0);
    IncompleteFrameOut(0);
    Advance(2000);
    CompleteFrameOut();
    ASSERT_EQ(2, jb_->RtxRetryCount());
    // Within five seconds of the rise no sample is taken.
    Advance(4999);
    IncompleteFrameOut(2);
    Advance(2000);
    CompleteFrameOut();
    EXPECT_EQ(2, jb_->RtxRetryCount());
    // A frame whose missing packet was not yet requested twice is no sample either.
    IncompleteFrameOut(1);
    Advance(2000);
    CompleteFrameOut();
    EXPECT_EQ(2, jb_->RtxRetryCount());
    IncompleteFrameOut(2);
    Advance(2000);
    CompleteFrameOut();
    EXPECT_EQ(3, jb_->RtxRetryCount());
}

TEST_F(RtxRetryTest, CountFallsToTheLargestUnansweredRequests) {
    const struct {
        const char* name;
        int requests;
        int arrivals;
        int64_t found_ago_ms;  // when the number went missing, before the check
        uint8_t count;         // afterwards, from 6
        size_t samples_left;
    } cases[] = {
        {"three requests, one arrival", 3, 1, 30000, 3, 0},
        {"one request, one arrival", 1, 1, 30000, 1, 0},
        {"three requests, three arrivals", 3, 3, 30000, 1, 0},
        {"younger than 10 s: not judged yet", 3, 1, 9999, 0, 1},
        {"120 s or older: forgotten", 3, 1, 120000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        jb_->SetNackCount(6);
        const int64_t check_ms = Now() + 60000 + (c.found_ago_ms > 60000 ? c.found_ago_ms : 0);
        const int64_t found_ms = check_ms - c.found_ago_ms;
        Insert(FramePacket(101, 6000, 0, 2, false, found_ms));
        Insert(FramePacket(103, 9000, 0, 1, false, found_ms));  // 102 missing
        for (int i = 0; i < c.requests; ++i) NackList();
        for (int i = 0; i < c.arrivals; ++i) Insert(FramePacket(102, 6000, 1, 2, false, found_ms + 10));
        EXPECT_EQ(1u, In().CompleteSamples());
        VCMEncodedFrame* frame = jb_->ExtractAndSetDecode(0, true, 0, 0, static_cast<uint64_t>(check_ms));
        Check();
        ASSERT_NE(nullptr, frame);
        held_.push_back(frame);
        EXPECT_EQ(c.count, jb_->RtxRetryCount());
        EXPECT_EQ(c.samples_left, In().CompleteSamples());
    }
}

TEST_F(RtxRetryTest, NoNackTakesNoSampleAndKeepsTheCount) {
    jb_->SetNackCount(3);
    jb_->SetNackMode(kNoNack, -1, -1);
    IncompleteFrameOut(0);
    Advance(2000);
    CompleteFrameOut();
    EXPECT_EQ(3, In().RawRetryCount());
    EXPECT_EQ(0, jb_->RtxRetryCount());
}

TEST_F(JitterBufferTest, RetransmissionRoundTripEstimate) {
    const struct {
        int64_t resent_after_ms;
        uint16_t rtt;  // at least 240, at most 5000, in steps of 50
    } cases[] = {{300, 300}, {100, 250}, {6000, 5000}, {321, 350}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resent_after_ms);
        SetUp();
        Insert(FramePacket(100, 3000, 0, 2, true, Now()));
        VCMPacket resent = FramePacket(101, 3000, 1, 2, true, Now() + c.resent_after_ms);
        resent.isRtx = true;
        Insert(resent);
        VCMEncodedFrame* frame = Extract();
        ASSERT_NE(nullptr, frame);
        jb_->UpdateRtxRtt(static_cast<VCMFrameBuffer*>(frame));
        EXPECT_EQ(c.rtt, jb_->GetRtxRtt());
    }
}

TEST_F(JitterBufferTest, RetransmissionRoundTripSmoothing) {
    const struct {
        uint16_t in;
        uint16_t out;  // 0: nothing taken
    } steps[] = {
        {300, 300},                                          // the first value
        {320, 0},    {250, 0},                               // within 50
        {400, 400},                                          // increases at once
        {300, 0},    {300, 0}, {300, 0}, {300, 0}, {300, 300},  // decreases on the fifth
        {200, 0},    {200, 0}, {400, 0},                     // against the pending decrease: restarts it
        {200, 0},    {200, 0}, {200, 0}, {200, 240},         // average of the five
        {100, 0},    {100, 0}, {100, 0}, {100, 0}, {260, 0},  // within 50 cancels the jump
        {100, 0},    {100, 0}, {100, 0}, {100, 0}, {100, 100},
    };
    int i = 0;
    for (const auto& step : steps) {
        EXPECT_EQ(step.out, In().UpdateRtxRttSmooth(step.in)) << "step " << i++;
    }
}

}  // namespace
}  // namespace vcmtest
