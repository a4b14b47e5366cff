// Frame extraction: which frame may go out, incomplete frames and the frames that become
// continuous behind them, loss marking, picks by timestamp, the retransmission query,
// and the paced way out.
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/video_coding/jitter_buffer/testable_jitter_buffer.h"

namespace vcmtest {
namespace {

using namespace webrtc;

// An incomplete frame is offered by the maybe-incomplete query only once a later frame has arrived
// and only while decoding with errors is on; the complete query never offers it.
TEST_F(JitterBufferTest, MaybeIncompleteNeedsASecondFrameOrErrorsAllowed) {
    EXPECT_EQ(nullptr, Extract());
    Insert(FramePacket(100, 3000, 0, 2, true));
    EXPECT_EQ(-1, NextMaybeIncomplete());  // a lone frame still waiting for packets
    Insert(FramePacket(102, 6000, 0, 2));
    EXPECT_EQ(3000, NextMaybeIncomplete());
    EXPECT_EQ(-1, NextComplete());
    jb_->DecodeWithErrors(false);
    EXPECT_EQ(-1, NextMaybeIncomplete());
}

TEST_F(JitterBufferTest, IncompleteFrameOutThenTheContinuousOnesBehindIt) {
    Insert(FramePacket(100, 3000, 0, 3, true));
    Insert(FramePacket(102, 3000, 2, 3, true));  // 101 missing
    InsertFrame(103, 6000, 1);
    InsertFrame(104, 9000, 1);
    // The complete frames 6000 and 9000 are not offered while the incomplete 3000 is still ahead
    // of them.
    EXPECT_EQ(-1, NextComplete());
    VCMEncodedFrame* frame = Extract();
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(3000u, frame->TimeStamp());
    EXPECT_FALSE(frame->Complete());
    // With 3000 out, 6000 and 9000 follow it without a gap, so both count as decodable and 6000
    // becomes the next complete frame.
    EXPECT_EQ(2u, jb_->JitterBufferDecodableFrames());
    EXPECT_EQ(6000, NextComplete());
    EXPECT_TRUE(In().Missing().empty());  // 101 belongs to a frame already out
}

TEST_F(JitterBufferTest, DeltaFrameAfterALossIsMarked) {
    const struct {
        const char* name;
        bool key;
        bool marked;
    } cases[] = {{"delta", false, true}, {"key", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again per case so each case starts from the fixture's starting state.
        SetUp();
        InsertFrame(100, 3000, 1, true);
        ASSERT_EQ(3000, ExtractTs());
        InsertFrame(103, 6000, 1, c.key);     // 101, 102 lost
        Insert(FramePacket(104, 9000, 0, 2));  // keeps 6000 from being the lone frame
        VCMEncodedFrame* frame = Extract();
        ASSERT_NE(nullptr, frame);
        EXPECT_EQ(6000u, frame->TimeStamp());
        EXPECT_EQ(c.marked, frame->MissingFrame());
    }
}

TEST_F(JitterBufferTest, PickByTimestampDropsTheFramesPassedOver) {
    InsertFrame(100, 3000, 1, true);
    InsertFrame(101, 6000, 1);
    InsertFrame(102, 9000, 1);
    Insert(FramePacket(104, 12000, 0, 2));
    // No frame carries 4500, so nothing comes back.
    EXPECT_EQ(nullptr, jb_->ExtractAndSetDecode(4500, true, 0, 0, 0));
    // Picking 6000 passes over the complete 3000, which is dropped: the drop count becomes 1 and
    // 9000 is next.
    VCMEncodedFrame* frame = jb_->ExtractAndSetDecode(6000, true, 0, 0, 0);
    Check();
    ASSERT_NE(nullptr, frame);
    held_.push_back(frame);
    EXPECT_EQ(6000u, frame->TimeStamp());
    EXPECT_EQ(1u, In().DropCount());
    EXPECT_EQ(9000, NextComplete());
    // Picking 12000 hands it out although it is incomplete and drops 9000, leaving an empty buffer
    // and a drop count of 2.
    frame = jb_->ExtractAndSetDecode(12000, true, 0, 0, 0);
    Check();
    ASSERT_NE(nullptr, frame);
    held_.push_back(frame);
    EXPECT_EQ(0u, jb_->JitterbufferAllFrames());
    EXPECT_EQ(2u, In().DropCount());
}

TEST_F(JitterBufferTest, HandedOutFrameCarriesSsrcAndRetransmission) {
    jb_->SetSSRC(0x5566);
    InsertFrame(100, 3000, 1, true);
    ASSERT_EQ(3000, ExtractTs());
    Insert(FramePacket(101, 6000, 0, 2, false, Now()));
    VCMPacket resent = FramePacket(102, 6000, 1, 2, false, Now() + 70);
    resent.isRtx = true;
    Insert(resent);
    VCMEncodedFrame* frame = Extract();
    bool retransmitted = false;
    // The result is the latest receive time among the frame's packets, here the resent one 70 ms
    // after the first, and with an isRtx packet in the frame the flag comes back set.
    EXPECT_EQ(Now() + 70, jb_->LastPacketTime(frame, &retransmitted));
    EXPECT_TRUE(retransmitted);
    // The SSRC given to the buffer before insertion is stamped on the frame it hands out.
    EXPECT_EQ(0x5566u, frame->SSRC());
}

TEST_F(JitterBufferTest, CompleteSequenceAndRenderSpan) {
    // Both start at 1 so the checks show that the call writes zeros for an empty buffer.
    uint32_t start = 1, end = 1;
    jb_->RenderBufferSize(&start, &end);
    EXPECT_EQ(0u, start);
    EXPECT_EQ(0u, end);
    // An empty buffer counts as a complete sequence; two frames that each lack a packet do not.
    EXPECT_TRUE(jb_->CompleteSequenceWithNextFrame());
    Insert(FramePacket(100, 3000, 0, 2, true));
    Insert(FramePacket(102, 6000, 0, 2));
    EXPECT_FALSE(jb_->CompleteSequenceWithNextFrame());
    Insert(FramePacket(101, 3000, 1, 2, true));
    Insert(FramePacket(103, 6000, 1, 2));
    EXPECT_TRUE(jb_->CompleteSequenceWithNextFrame());
    jb_->RenderBufferSize(&start, &end);
    // The span runs from the oldest frame's timestamp to the newest's.
    EXPECT_EQ(3000u, start);
    EXPECT_EQ(6000u, end);
}

TEST_F(JitterBufferTest, RateControlPacesByTimestamps) {
    const struct {
        const char* name;
        bool fast;
        int64_t due_ms;  // the second frame, 3600 ticks on, may leave this long after the first
    } cases[] = {{"normal", false, 40}, {"fast, twice real time", true, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        InsertFrame(100, 3000, 1, true);
        InsertFrame(101, 6600, 1);
        VCMEncodedFrame* first = jb_->ExtractAndSetDecodeWithRateControl(In().NextFrame(), c.fast);
        ASSERT_NE(nullptr, first);
        jb_->ReleaseFrame(first);
        // One millisecond short of the due time the second frame stays in; the last millisecond
        // lets it out.
        Advance(c.due_ms - 1);
        EXPECT_EQ(nullptr, jb_->ExtractAndSetDecodeWithRateControl(In().NextFrame(), c.fast));
        Advance(1);
        VCMEncodedFrame* second = jb_->ExtractAndSetDecodeWithRateControl(In().NextFrame(), c.fast);
        ASSERT_NE(nullptr, second);
        EXPECT_EQ(6600u, second->TimeStamp());
        jb_->ReleaseFrame(second);
        Check();
    }
}

TEST_F(JitterBufferTest, DejitterBuffersByRoundTripThenPaces) {
    // A 400 ms round trip keeps 11 frames, 5 more before frames leave at double pace.
    uint16_t seq = 100;
    uint32_t ts = 3000;
    auto add = [&](int frames) {
        // Each call adds single-packet frames 3000 ticks apart with consecutive sequence numbers;
        // only the frame at 100 is a key frame.
        for (int i = 0; i < frames; ++i, ts += 3000, ++seq) InsertFrame(seq, ts, 1, seq == 100);
    };
    uint32_t out = 0;
    add(11);
    EXPECT_EQ(nullptr, jb_->ExtractAndSetDecodeWithDejitter(&out));  // buffering
    add(4);
    EXPECT_EQ(nullptr, jb_->ExtractAndSetDecodeWithDejitter(&out));  // refilling to 16
    add(1);
    VCMEncodedFrame* frame = jb_->ExtractAndSetDecodeWithDejitter(&out);
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(3000u, out);
    jb_->ReleaseFrameWithDejitter(frame);
    // 15 left: normal pace, one frame per 33 ms of timestamps.
    EXPECT_EQ(nullptr, jb_->ExtractAndSetDecodeWithDejitter(&out));
    // 3000 ticks are about 33.3 ms, so 34 ms must pass before the next frame may leave.
    Advance(34);
    frame = jb_->ExtractAndSetDecodeWithDejitter(&out);
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(6000u, out);
    jb_->ReleaseFrameWithDejitter(frame);
    add(3);  // 17 frames: beyond both shares, twice real time
    // At double pace the gap is about half of 33 ms: 15 ms is too soon and 16 ms is enough.
    Advance(15);
    EXPECT_EQ(nullptr, jb_->ExtractAndSetDecodeWithDejitter(&out));
    Advance(1);
    frame = jb_->ExtractAndSetDecodeWithDejitter(&out);
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(9000u, out);
    jb_->ReleaseFrameWithDejitter(frame);
    Check();
}

TEST_F(JitterBufferTest, ReleasingAnIncompletePacedFrameRecyclesToAKeyFrame) {
    const struct {
        const char* name;
        bool next_key;
        uint32_t left;  // frames in the buffer afterwards
    } cases[] = {{"next frame delta", false, 1}, {"next frame key", true, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Insert(FramePacket(100, 3000, 0, 2, true));  // 101 never comes
        InsertFrame(103, 6000, 1, c.next_key);
        InsertFrame(104, 9000, 1);
        InsertFrame(105, 12000, 1, true);
        // Timestamp 0 still hands out 3000, the only incomplete frame, as the assertions below
        // show.
        VCMEncodedFrame* frame = jb_->ExtractAndSetDecode(0, true, 0, 0, 0);
        ASSERT_NE(nullptr, frame);
        ASSERT_FALSE(frame->Complete());
        // Releasing an incomplete frame on the paced path drops the frames after it up to the next
        // key frame: with 6000 a delta frame, 6000 and 9000 go and 12000 is next; with 6000 a key
        // frame, all three stay.
        jb_->ReleaseFrameWithDejitter(frame);
        Check();
        EXPECT_EQ(c.left, jb_->JitterbufferAllFrames());
        EXPECT_EQ(c.next_key ? 6000u : 12000u, In().NextFrame()->TimeStamp());
    }
}

}  // namespace
}  // namespace vcmtest
