// Construction, the frame pool and its limit, flush, soft reset, stop and start, and the
// wait for a frame that an insertion, Stop or Abort ends.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/video_coding/jitter_buffer/testable_jitter_buffer.h"
#include "tests/webrtc/support/trace_capture.h"

namespace vcmtest {
namespace {

using namespace webrtc;

TEST_F(JitterBufferTest, NewBufferDefaults) {
    webrtc::VCMJitterBuffer jb(&clock_, &events_, 1, 2, true);
    EXPECT_FALSE(jb.Running());
    EXPECT_EQ(6, webrtc::VCMJitterBufferInspector(jb).MaxFrames());
    EXPECT_EQ(nullptr, webrtc::VCMJitterBufferInspector(jb).Slot(6));
    EXPECT_EQ(kNoNack, jb.nack_mode());
    EXPECT_FALSE(jb.decode_with_errors());
    EXPECT_EQ(0, jb.RtxRetryCount());
    EXPECT_EQ(400, jb.GetRtxRtt());
    EXPECT_EQ(0u, jb.JitterbufferAllFrames());
    EXPECT_EQ(0u, jb.LastDecodedTimestamp());
    EXPECT_TRUE(jb.CheckFrameBuffer(false));
    // Not running: nothing leaves, packets are still taken.
    uint32_t ts = 0;
    EXPECT_FALSE(jb.NextCompleteTimestamp(0, &ts));
    bool rtx = false;
    int64_t latest = -1;
    EXPECT_EQ(kCompleteSession, jb.InsertPacket(FramePacket(1, 3000, 0, 1, true), &rtx, &latest));
    EXPECT_EQ(nullptr, jb.ExtractAndSetDecode(0, true, 0, 0, 0));
    jb.Start();
    EXPECT_TRUE(jb.NextCompleteTimestamp(0, &ts));
    EXPECT_EQ(3000u, ts);
}

TEST_F(JitterBufferTest, PoolGrowsToFiftySlotsAndRefusesTheFiftyFirst) {
    // Every frame handed out and held: no slot can be recycled.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(kCompleteSession, InsertFrame(static_cast<uint16_t>(100 + i), 3000 * (i + 1), 1, i == 0));
        ASSERT_NE(nullptr, Extract());
    }
    EXPECT_EQ(50, In().MaxFrames());
    tracetest::TraceCapture capture;
    EXPECT_EQ(kGeneralError, Insert(FramePacket(150, 3000 * 51, 0, 1)));
    EXPECT_EQ(50, In().MaxFrames());
    // Once before and once after the recycling that found nothing to free.
    EXPECT_EQ(2, capture.CountEndingWith("JB: Reached max size 50, cannot increase"));
}

TEST_F(JitterBufferTest, FullPoolRecyclesListedFramesForANewOne) {
    // 50 frames waiting for their marker packets fill the pool.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(kFirstPacket, Insert(FramePacket(static_cast<uint16_t>(100 + 2 * i), 3000 * (i + 1), 0, 2, i == 0)));
    }
    EXPECT_EQ(50u, jb_->JitterBufferIncompleteFrames());
    // No key frame follows the oldest one, so every listed frame goes.
    EXPECT_EQ(kFirstPacket, Insert(FramePacket(200, 3000 * 51, 0, 2)));
    EXPECT_EQ(50, In().MaxFrames());
    EXPECT_EQ(50u, In().DropCount());
    EXPECT_EQ(1u, jb_->JitterBufferIncompleteFrames());
}

TEST_F(JitterBufferTest, FlushKeepsTheFrameHandedOutAndFreesTheRest) {
    InsertFrame(100, 3000, 2, true);
    VCMEncodedFrame* held = Extract();
    ASSERT_NE(nullptr, held);
    const Bytes before(held->Buffer(), held->Buffer() + held->Length());
    InsertFrame(102, 6000, 1);
    Insert(FramePacket(105, 9000, 0, 2));  // 103, 104 missing
    ASSERT_EQ(2u, In().Missing().size());

    jb_->Flush();
    Check();
    EXPECT_EQ(0u, jb_->JitterbufferAllFrames());
    EXPECT_TRUE(In().Missing().empty());
    EXPECT_EQ(0u, jb_->LastDecodedTimestamp());
    EXPECT_EQ(kStateDecoding, static_cast<VCMFrameBuffer*>(held)->GetState());
    EXPECT_EQ(before, Bytes(held->Buffer(), held->Buffer() + held->Length()));
    int free_slots = 0;
    for (int i = 0; i < In().MaxFrames(); ++i) free_slots += In().Slot(i)->GetState() == kStateFree;
    EXPECT_EQ(In().MaxFrames() - 1, free_slots);
    // The first packet after a flush starts over.
    EXPECT_EQ(kCompleteSession, InsertFrame(300, 30000, 1, true));
    EXPECT_EQ(300, In().FirstSequenceNumber());
    EXPECT_TRUE(In().Missing().empty());
}

TEST_F(JitterBufferTest, SoftResetKeepsFramesAndNackList) {
    InsertFrame(100, 3000, 1, true);
    Insert(FramePacket(103, 6000, 0, 2));
    jb_->SetNackCount(4);
    jb_->SoftReset();
    Check();
    EXPECT_EQ(0, jb_->RtxRetryCount());
    EXPECT_EQ(2u, jb_->JitterbufferAllFrames());
    EXPECT_EQ((std::vector<uint16_t>{101, 102}), In().Missing());
}

TEST_F(JitterBufferTest, StopFreesEverythingButHandedOutFramesAndStartRunsAgain) {
    InsertFrame(100, 3000, 1, true);
    VCMEncodedFrame* held = Extract();
    InsertFrame(101, 6000, 1);
    jb_->Stop();
    Check();
    EXPECT_FALSE(jb_->Running());
    EXPECT_EQ(0u, jb_->JitterbufferAllFrames());
    EXPECT_EQ(kStateDecoding, static_cast<VCMFrameBuffer*>(held)->GetState());
    EXPECT_EQ(-1, NextComplete());
    jb_->Start();
    EXPECT_EQ(kCompleteSession, InsertFrame(200, 9000, 1, true));
    EXPECT_EQ(9000, NextComplete());
}

// Events that remember how the last wait ended.
class RecordingEvent : public EventWrapper {
public:
    explicit RecordingEvent(std::atomic<int>* last) : event_(EventWrapper::Create()), last_(last) {}
    bool Set() override { return event_->Set(); }
    bool Reset() override { return event_->Reset(); }
    EventTypeWrapper Wait(unsigned long max_time) override {
        const EventTypeWrapper result = event_->Wait(max_time);
        *last_ = result;
        return result;
    }

private:
    std::unique_ptr<EventWrapper> event_;
    std::atomic<int>* last_;
};

class RecordingEvents : public EventFactory {
public:
    EventWrapper* CreateEvent() override { return new RecordingEvent(&last_wait); }
    std::atomic<int> last_wait{0};
};

TEST(VCMJitterBufferWaitTest, InsertionStopAndAbortEndTheWait) {
    const struct {
        const char* name;
        int action;  // 0 insert a complete frame, 1 Stop, 2 Abort
        bool found;
    } cases[] = {{"insert", 0, true}, {"stop", 1, false}, {"abort", 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedClock clock(kStartMs * 1000);
        RecordingEvents events;
        VCMJitterBuffer jb(&clock, &events, 1, 2, true);
        jb.Start();
        std::atomic<int> found{-1};
        std::thread waiter([&] {
            uint32_t ts = 0;
            found = jb.NextCompleteTimestamp(60000, &ts) ? 1 : 0;
        });
        bool rtx = false;
        int64_t latest = -1;
        if (c.action == 0) jb.InsertPacket(FramePacket(1, 3000, 0, 1, true), &rtx, &latest);
        if (c.action == 1) jb.Stop();
        if (c.action == 2) jb.Abort();
        waiter.join();
        EXPECT_EQ(c.found ? 1 : 0, found.load());
        // Either the frame was there before the wait, or the wait was woken, never timed out.
        EXPECT_NE(kEventTimeout, events.last_wait.load());
    }
}

}  // namespace
}  // namespace vcmtest
