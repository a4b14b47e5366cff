// Jitter estimate and adjustment: the target delay that would have let an incomplete frame
// complete becomes a floor, duplicates count once, samples and adjustments expire, and
// frame delays from a peer that tags nothing are trusted only up to 3000 ms.
#include <gtest/gtest.h>

#include "tests/webrtc/modules/video_coding/jitter_buffer/testable_jitter_buffer.h"

namespace vcmtest {
namespace {

using namespace webrtc;

class JitterAdjustTest : public JitterBufferTest {
protected:
    void SetUp() override {
        JitterBufferTest::SetUp();
        InsertFrame(100, 3000, 1, true);
        EXPECT_EQ(3000, ExtractTs());
        render_ms_ = Now();
        // 6000 lacks 102; 9000 is complete behind it.
        Insert(FramePacket(101, 6000, 0, 3, false, render_ms_ - 50));
        Insert(FramePacket(103, 6000, 2, 3, false, render_ms_ - 40));
        Insert(FramePacket(104, 9000, 0, 1, false, render_ms_ - 10));
    }

    // Hands out the oldest frame at its playout time render_ms with a 200 ms target delay.
    void Out(int64_t now_ms, bool close = true) {
        VCMEncodedFrame* frame =
            jb_->ExtractAndSetDecode(0, close, 200, render_ms_, static_cast<uint64_t>(now_ms));
        Check();
        ASSERT_NE(nullptr, frame);
        jb_->ReleaseFrame(frame);
    }
    void Late(uint16_t seq, int64_t receive_ms) { Insert(FramePacket(seq, 6000, seq - 101, 3, false, receive_ms)); }

    int64_t render_ms_ = 0;
};

TEST_F(JitterAdjustTest, LatePacketOfAnIncompleteFrameSetsTheFloor) {
    Out(render_ms_);  // 6000, incomplete and on time: sampled
    Late(102, render_ms_ + 150);
    Late(102, render_ms_ + 400);  // received twice counts once
    Late(101, render_ms_ + 500);  // was there already
    Out(render_ms_ + 500);
    EXPECT_EQ(350u, In().JitterAdjust());
    EXPECT_EQ(350u, jb_->EstimatedJitterMs(kTraceDebug, true));
    EXPECT_GT(350u, jb_->EstimatedJitterMs(kTraceDebug, false));
}

TEST_F(JitterAdjustTest, NoSampleWhenNotCloseToTheTarget) {
    Out(render_ms_, false);
    Late(102, render_ms_ + 150);
    Out(render_ms_ + 500);
    EXPECT_EQ(0u, In().JitterAdjust());
}

TEST_F(JitterAdjustTest, SampleWithoutLatePacketExpiresAfterFiveSeconds) {
    for (const int64_t check_after : {4999, 5000}) {
        SCOPED_TRACE(check_after);
        SetUp();
        Out(render_ms_);
        InsertFrame(105, 12000, 1);
        Out(render_ms_ + check_after);  // 9000
        Late(102, render_ms_ + check_after + 1);
        Out(render_ms_ + check_after + 2);  // 12000
        EXPECT_EQ(check_after < 5000 ? 200u + check_after + 1 : 0u, In().JitterAdjust());
    }
}

TEST_F(JitterAdjustTest, AdjustmentExpiresAfterTenMinutesWithoutIncompleteFrames) {
    Out(render_ms_);
    Late(102, render_ms_ + 150);
    Out(render_ms_ + 500);  // 9000: adjustment set now
    ASSERT_EQ(350u, In().JitterAdjust());
    InsertFrame(105, 12000, 1);
    InsertFrame(106, 15000, 1);
    Out(render_ms_ + 500 + 600000);
    EXPECT_EQ(350u, In().JitterAdjust());
    Out(render_ms_ + 500 + 600001);
    EXPECT_EQ(0u, In().JitterAdjust());
}

TEST_F(JitterBufferTest, LongFrameDelaysNeedATaggingPeer) {
    const struct {
        const char* name;
        bool tagged;
        int64_t delay_ms;
        bool fed;
    } cases[] = {
        {"untagged, 3000 ms", false, 3000, true},
        {"untagged, 3001 ms", false, 3001, false},
        {"tagged, 3001 ms", true, 3001, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        jb_->UpdateRtxTag(c.tagged);
        Insert(FramePacket(100, 3000, 0, 1, true, Now()));
        Insert(FramePacket(101, 6000, 0, 1, false, Now() + 33 + c.delay_ms));
        ExtractTs();
        ExtractTs();
        // The estimate is the largest delay plus 10 ms, with a 2 % margin.
        const uint32_t fed = static_cast<uint32_t>((c.delay_ms + 10) * 1.02 + 0.5);
        EXPECT_EQ(c.fed ? fed : 10u, jb_->EstimatedJitterMs(kTraceDebug, false));
    }
}

TEST_F(JitterBufferTest, RoundTripFeedsTheEstimateBelowTheLowThreshold) {
    jb_->UpdateRtt(100);
    jb_->SetNackCount(2);  // a 100 ms round trip: no extra round trip of waiting
    const uint32_t with_rtt = jb_->EstimatedJitterMs(kTraceDebug, false);
    jb_->SetNackMode(kNack, 50, 200);  // 100 ms is above the low threshold: no RTT share
    const uint32_t without_rtt = jb_->EstimatedJitterMs(kTraceDebug, false);
    EXPECT_EQ(static_cast<uint32_t>((100 + 10 + 40) * 1.02 + 0.5), with_rtt);
    EXPECT_EQ(static_cast<uint32_t>((10 + 40) * 1.02 + 0.5), without_rtt);
    EXPECT_EQ(100u, jb_->RttMsAverage());
}

}  // namespace
}  // namespace vcmtest
