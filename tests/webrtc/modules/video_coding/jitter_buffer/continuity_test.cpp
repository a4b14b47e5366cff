// Continuity and recycling: which frames count as continuous before anything was decoded,
// recycling up to a key frame (or the last one), clean-up of empty frames, the copy of a
// whole buffer, and what a broken invariant does.
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/video_coding/jitter_buffer/testable_jitter_buffer.h"
#include "tests/webrtc/support/trace_capture.h"

namespace vcmtest {
namespace {

using namespace webrtc;

// Frames 10 and 12 hold only the first of their two packets. The complete frame at 1000 is older
// than the oldest incomplete one (2000) and is decodable. The complete frame at 4000 is newer and
// stays with the incomplete frames.
TEST_F(JitterBufferTest, BeforeAnythingDecodedOnlyFramesNotNewerThanTheOldestIncompleteContinue) {
    Insert(FramePacket(10, 2000, 0, 2));
    Insert(FramePacket(12, 3000, 0, 2));
    EXPECT_EQ(kCompleteSession, InsertFrame(5, 1000, 1));
    EXPECT_TRUE(In().Decodable(1000));
    EXPECT_EQ(kCompleteSession, InsertFrame(20, 4000, 1));
    EXPECT_TRUE(In().Incomplete(4000));
}

TEST_F(JitterBufferTest, RecycleUntilKeyFrame) {
    const struct {
        const char* name;
        std::vector<bool> incomplete_keys;  // incomplete frames, oldest first: key or not
        bool found;
        uint32_t incomplete_left;
        uint32_t decodable_left;
    } cases[] = {
        {"incomplete frames first, decodable untouched", {false, true}, true, 1, 1},
        {"an oldest key frame goes too, up to the next key frame", {true, false, true}, true, 1, 1},
        {"no key frame among the incomplete ones", {false, false}, false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        InsertFrame(100, 3000, 1, true);  // decodable
        // Each incomplete frame holds its first of two packets, three numbers apart and 3000
        // timestamp units apart, so each leaves a gap after it.
        uint16_t seq = 102;
        uint32_t ts = 6000;
        for (bool key : c.incomplete_keys) {
            Insert(FramePacket(seq, ts, 0, 2, key));
            seq = static_cast<uint16_t>(seq + 3);
            ts += 3000;
        }
        // The answer says whether a key frame was found among the incomplete frames; the decodable
        // frame at 3000 is never recycled.
        EXPECT_EQ(c.found, In().RecycleFramesUntilKeyFrame());
        Check();
        EXPECT_EQ(c.incomplete_left, jb_->JitterBufferIncompleteFrames());
        EXPECT_EQ(c.decodable_left, jb_->JitterBufferDecodableFrames());
        if (!c.found) {
            EXPECT_EQ((std::vector<uint16_t>{101, 103, 104}), In().Missing());  // decodable frames remain
        }
    }
}

// With no frames at all, no key frame is found, and the missing numbers are still cleared.
TEST_F(JitterBufferTest, RecycleOnAnEmptyBufferClearsTheNackList) {
    In().AddMissing(10, 5);
    EXPECT_FALSE(In().RecycleFramesUntilKeyFrame());
    EXPECT_TRUE(In().Missing().empty());
}

// The decoded frame at 3000 is followed by two incomplete frames and a key frame of three packets.
// The key frame either starts with its first packet (index 0) or lacks it (index 1).
TEST_F(JitterBufferTest, RecycleUntilTheLastKeyFrame) {
    const struct {
        const char* name;
        bool key_has_first;
        uint32_t left;
        uint32_t oldest;
        std::vector<uint16_t> missing;  // numbers before the oldest frame kept go
    } cases[] = {{"key frame with its first packet", true, 1, 12000, {}},
                 {"key frame without it keeps the frame before", false, 2, 9000, {106, 107, 108}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        InsertFrame(100, 3000, 1, true);
        // Extracting the frame makes 3000 the last decoded timestamp, which the recycled frames
        // follow.
        ASSERT_EQ(3000, ExtractTs());
        Insert(FramePacket(102, 6000, 0, 2));
        Insert(FramePacket(105, 9000, 0, 2));
        Insert(FramePacket(109, 12000, c.key_has_first ? 0 : 1, 3, true));
        In().RecycleIncompleteFramesUntilLastKeyFrame();
        Check();
        EXPECT_EQ(c.left, jb_->JitterBufferIncompleteFrames());
        EXPECT_EQ(c.oldest, In().NextFrame()->TimeStamp());
        EXPECT_EQ(c.missing, In().Missing());
    }
}

TEST_F(JitterBufferTest, EmptyFramesAreCleanedUpButNeverTheLastOne) {
    InsertFrame(100, 3000, 2, true);
    ASSERT_EQ(3000, ExtractTs());
    EXPECT_EQ(kFirstPacket, Insert(EmptyPacket(103, 6000)));  // 102 missing
    EXPECT_EQ(kNoError, Insert(FramePacket(102, 3000, 1, 2, true)));  // late; now 6000 follows
    // The only frame after 3000 is empty, so there is no complete frame to offer.
    EXPECT_EQ(-1, NextComplete());
    EXPECT_EQ(1u, jb_->JitterBufferIncompleteFrames());  // the only frame stays
    EXPECT_EQ(kCompleteSession, InsertFrame(105, 9000, 1));  // 104 missing
    EXPECT_EQ(-1, NextComplete());
    // The empty frame was taken as decoded; the next one does not continue it.
    EXPECT_EQ(6000u, jb_->LastDecodedTimestamp());
    EXPECT_EQ(1u, jb_->JitterBufferIncompleteFrames());
    EXPECT_EQ((std::vector<uint16_t>{104}), In().Missing());
}

// Packets 100 to 103 make one key frame in which no packet is marked as first. With 101 untagged,
// the buffer takes the frame as starting and completes it at the end marker, logging once. With
// 101 tagged as a key frame whose low number is 100, the frame stays incomplete and nothing is
// logged.
TEST_F(JitterBufferTest, KeyFrameWithoutFirstFlagIsTakenAsStartingWhenItLooksSo) {
    for (const bool tagged : {false, true}) {
        SCOPED_TRACE(tagged);
        SetUp();
        tracetest::TraceCapture capture;
        // Two single units and the start of a fragmented one: the frame's first packet.
        VCMPacket packets[] = {H264Packet(TestPayload(), 100, 3000, kSingle, false, false, kVideoFrameKey),
                               H264Packet(TestPayload(), 101, 3000, kSingle, false, false, kVideoFrameKey),
                               H264Packet(TestPayload(), 102, 3000, kFuStart, false, false, kVideoFrameKey),
                               H264Packet(TestPayload(), 103, 3000, kFuEnd, false, true, kVideoFrameKey)};
        packets[1].isKeyframe = tagged;
        packets[1].keyframeLowSeqNum = 100;
        // The first three packets go in unchecked; only the end packet's answer differs between
        // the two runs.
        for (int i = 0; i < 3; ++i) Insert(packets[i]);
        EXPECT_EQ(tagged ? kIncomplete : kCompleteSession, Insert(packets[3]));
        EXPECT_EQ(tagged ? 0 : 1, capture.CountEndingWith("JB: First incomplete keyframe TS=3000 might have first packet"));
    }
}

TEST_F(JitterBufferTest, CopyIsAnIndependentBuffer) {
    InsertFrame(100, 3000, 2, true);
    Insert(FramePacket(103, 6000, 0, 2));  // 102 missing
    InsertFrame(105, 9000, 1);
    // The copy is built and configured on its own before CopyFrom, which must still bring over the
    // frames, the running state and the missing numbers.
    webrtc::VCMJitterBuffer copy(&clock_, &events_, 7, 8, false);
    copy.SetNackSettings(3500, 9000, 0);
    copy.SetNackMode(kNack, -1, -1);
    copy.CopyFrom(*jb_);
    EXPECT_TRUE(copy.CheckFrameBuffer(false));
    EXPECT_TRUE(copy.Running());
    EXPECT_EQ(In().Missing(), webrtc::VCMJitterBufferInspector(copy).Missing());
    EXPECT_EQ(3u, copy.JitterbufferAllFrames());
    // The original moves on; the copy keeps its own frames and bytes.
    VCMEncodedFrame* original = Extract();
    ASSERT_NE(nullptr, original);
    const Bytes bytes(original->Buffer(), original->Buffer() + original->Length());
    // The original is flushed after its bytes were saved, so the copy's frame is compared against
    // a saved value and not against the original's memory.
    jb_->Flush();
    VCMEncodedFrame* copied = copy.ExtractAndSetDecode(0, true, 0, 0, 0);
    ASSERT_NE(nullptr, copied);
    EXPECT_EQ(3000u, copied->TimeStamp());
    EXPECT_EQ(bytes, Bytes(copied->Buffer(), copied->Buffer() + copied->Length()));
    EXPECT_NE(original->Buffer(), copied->Buffer());
    // Releasing the copied frame must leave the copy's lists consistent.
    copy.ReleaseFrame(copied);
    EXPECT_TRUE(copy.CheckFrameBuffer(false));
}

TEST_F(JitterBufferTest, BrokenInvariantStopsDebugBuildsAndFlushesReleaseBuilds) {
    InsertFrame(100, 3000, 1, true);
    // Breaking the lists makes the next full check fail; what follows depends on the build.
    In().BreakLists();
    EXPECT_FALSE(jb_->CheckFrameBuffer(true));
#ifdef NDEBUG
    // In release builds the insert counts one violation and flushes, so only the new frame
    // remains.
    EXPECT_EQ(kFirstPacket, jb_->InsertPacket(FramePacket(101, 6000, 0, 2), nullptr, nullptr));
    EXPECT_EQ(1, jb_->InvariantViolations());
    EXPECT_EQ(1u, jb_->JitterbufferAllFrames());
    // The fixture continues with a new buffer whose lists were never broken.
    jb_.reset(new webrtc::VCMJitterBuffer(&clock_, &events_, 1, 2, true));
#else
    EXPECT_DEATH(jb_->Flush(), "");
    // The death check ran in a child process, so this process's lists are still broken and are
    // repaired before teardown.
    In().RepairLists();
#endif
}

// Four decodable frames whose middle two are swapped: the ends stay intact.
class JitterBufferMiddleBreakTest : public JitterBufferTest {
protected:
    void SetUp() override {
        JitterBufferTest::SetUp();
#ifdef NDEBUG
        GTEST_SKIP() << "release builds log and flush instead of stopping";
#endif
        InsertFrame(100, 3000, 1, true);
        InsertFrame(101, 6000, 1);
        InsertFrame(102, 9000, 1);
        InsertFrame(103, 12000, 1);
        // Both middle frames must be decodable, so swapping them breaks the order inside the list
        // while its first and last frames stay in place.
        ASSERT_TRUE(In().Decodable(6000) && In().Decodable(9000));
    }
    // Swapping the same two frames again restores the order, so Repair makes the same call.
    void Break() { In().SwapDecodable(6000, 9000); }
    void Repair() { In().SwapDecodable(6000, 9000); }
    // One operation, two checks (entry and exit).
    void Operate() {
        uint32_t ts = 0;
        jb_->NextMaybeIncompleteTimestamp(&ts);
    }
};

TEST_F(JitterBufferMiddleBreakTest, TestBuildsWalkBothListsOnEveryCheckAndStop) {
    Break();
    EXPECT_DEATH(Operate(), "");
    Repair();
}

// Each Operate makes two checks. The first call makes checks 1 and 2; three more calls bring the
// count to 8.
TEST_F(JitterBufferMiddleBreakTest, SampledChecksFindABreakInTheMiddleWithinTheirPeriod) {
    In().SetFullCheckPeriod(8);
    Break();
    Operate();  // checks 1 and 2 look at the ends only
    // No violation is counted yet, which shows that the checks that look only at the ends missed
    // the break in the middle.
    EXPECT_EQ(0, jb_->InvariantViolations());
    EXPECT_DEATH(
        {
            for (int i = 0; i < 3; ++i) Operate();  // the 8th check walks
        },
        "");
    // The death happened in a child process, so the swap is undone here before teardown.
    Repair();
}

TEST_F(JitterBufferTest, SampledChecksFindABrokenListEndAtOnce) {
#ifdef NDEBUG
    GTEST_SKIP() << "release builds log and flush instead of stopping";
#endif
    // With a period of 1000 the full walk is far off, yet a broken list end is caught at the next
    // check.
    In().SetFullCheckPeriod(1000);
    InsertFrame(100, 3000, 1, true);
    In().BreakLists();
    EXPECT_DEATH(jb_->Flush(), "");
    // The child process died; this process still holds the broken lists and repairs them.
    In().RepairLists();
}

}  // namespace
}  // namespace vcmtest
