// The NACK list: gaps and arrivals, the size and age limits with and without a key frame
// to recover from, the request schedule with its retry limit and round-trip wait, key-frame
// requests, pruning, and a list that is kept without NACK.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/video_coding/jitter_buffer/testable_jitter_buffer.h"
#include "tests/webrtc/support/trace_capture.h"

namespace vcmtest {
namespace {

using namespace webrtc;

TEST_F(JitterBufferTest, GapsAddEntriesAndArrivalsRemoveThem) {
    InsertFrame(100, 3000, 1, true);
    Insert(FramePacket(102, 6000, 0, 1));
    EXPECT_EQ((std::vector<uint16_t>{101}), In().Missing());
    Insert(FramePacket(99, 3000, 0, 1));  // older, never missing: changes nothing
    EXPECT_EQ((std::vector<uint16_t>{101}), In().Missing());
    Insert(FramePacket(101, 4500, 0, 1));
    EXPECT_TRUE(In().Missing().empty());
    Insert(FramePacket(106, 9000, 0, 1));
    EXPECT_EQ((std::vector<uint16_t>{103, 104, 105}), In().Missing());
}

TEST_F(JitterBufferTest, TooLargeAndTooOldLists) {
    const struct {
        const char* name;
        int max_age;
        uint16_t missing_before;  // numbers missing when the last packet comes
        bool key_frame;           // a key frame waits behind the missing numbers
        VCMFrameBufferEnum answer;
        size_t missing_after;
    } cases[] = {
        {"3500 missing fit", 9000, 3500, false, kFirstPacket, 3500},
        {"3501 missing, no key frame to recover from", 9000, 3501, false, kFlushIndicator, 0},
        {"3501 missing, a key frame after most of them", 9000, 3501, true, kFirstPacket, 1},
        {"100 behind fits", 100, 100, false, kFirstPacket, 100},
        {"101 behind is too old", 100, 101, false, kFlushIndicator, 0},
        {"too old, a key frame after most of them", 100, 101, true, kFirstPacket, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        jb_->SetNackSettings(3500, c.max_age, 0);
        InsertFrame(100, 3000, 1, true);
        ASSERT_EQ(3000, ExtractTs());
        Insert(FramePacket(101, 6000, 0, 2));  // waits for 102
        uint16_t last = static_cast<uint16_t>(102 + c.missing_before);
        if (c.key_frame) {
            const uint16_t key = static_cast<uint16_t>(101 + c.missing_before);
            jb_->SetNackSettings(1 << 20, 0x7FFF, 0);
            Insert(FramePacket(key, 90000, 0, 1, true));
            jb_->SetNackSettings(3500, c.max_age, 0);
            last = static_cast<uint16_t>(key + 2);
        }
        EXPECT_EQ(c.answer, Insert(FramePacket(last, 93000, 0, 2)));
        EXPECT_EQ(c.missing_after, In().Missing().size());
        if (c.key_frame) {
            EXPECT_EQ(90000u, In().NextFrame()->TimeStamp());
        }
        if (c.answer == kFlushIndicator) {
            EXPECT_EQ(0u, jb_->JitterbufferAllFrames());
        }
    }
}

TEST_F(JitterBufferTest, RequestScheduleWithRetryLimitAndRoundTripWait) {
    jb_->UpdateRtt(20);
    jb_->SetNackCount(4);  // 20 ms round trip: one direct request, then wait one round trip
    EXPECT_TRUE(jb_->RtxRetryWaitRTT());
    EXPECT_EQ(1, jb_->RtxRetryWaitRTTDirectnack());
    InsertFrame(100, 3000, 1, true);
    ASSERT_EQ(3000, ExtractTs());
    Insert(FramePacket(102, 6000, 0, 1));
    const std::vector<std::vector<uint16_t>> expected = {{101}, {}, {101}, {101}, {101}, {}, {}};
    const std::vector<int64_t> after_ms = {0, 10, 10, 20, 20, 20, 20};
    for (size_t i = 0; i < expected.size(); ++i) {
        Advance(after_ms[i]);
        EXPECT_EQ(expected[i], NackList()) << "call " << i;
    }
    EXPECT_EQ(4, In().Entry(101)->retry_count);
}

TEST_F(JitterBufferTest, LongRoundTripRequestsOnEveryCall) {
    jb_->UpdateRtt(100);
    jb_->SetNackCount(3);
    EXPECT_FALSE(jb_->RtxRetryWaitRTT());
    InsertFrame(100, 3000, 1, true);
    ASSERT_EQ(3000, ExtractTs());
    Insert(FramePacket(103, 6000, 0, 1));
    for (int i = 0; i < 3; ++i) EXPECT_EQ((std::vector<uint16_t>{101, 102}), NackList()) << i;
    EXPECT_TRUE(NackList().empty());
}

TEST_F(JitterBufferTest, NoNackKeepsTheListButRequestsNothing) {
    jb_->SetNackMode(kNoNack, -1, -1);
    jb_->SetNackCount(4);
    InsertFrame(100, 3000, 1, true);
    Insert(FramePacket(102, 6000, 0, 1));
    bool key = true;
    EXPECT_TRUE(NackList(&key).empty());
    EXPECT_FALSE(key);
    EXPECT_EQ((std::vector<uint16_t>{101}), In().Missing());
    EXPECT_EQ(0, jb_->RtxRetryCount());
    // Without a key frame first, recycling goes on but no key frame is asked for.
    jb_->Flush();
    InsertFrame(200, 9000, 1);
    EXPECT_TRUE(NackList(&key).empty());
    EXPECT_FALSE(key);
}

// A stopped buffer still takes packets; until its first frame is a key frame with its first
// packet, it recycles what it holds and asks for a key frame.
TEST_F(JitterBufferTest, KeyFrameRequestedUntilTheFirstFrameIsAKeyFrame) {
    jb_->SetNackCount(4);
    jb_->Stop();
    bool key = true;
    EXPECT_TRUE(NackList(&key).empty());
    EXPECT_FALSE(key);  // nothing received: nothing to complain about
    InsertFrame(100, 3000, 1);  // delta frames only
    InsertFrame(102, 6000, 1);
    EXPECT_TRUE(NackList(&key).empty());
    EXPECT_TRUE(key);
    EXPECT_EQ(1u, jb_->JitterbufferAllFrames());  // the incomplete list went first
    EXPECT_TRUE(NackList(&key).empty());
    EXPECT_TRUE(key);
    EXPECT_EQ(0u, jb_->JitterbufferAllFrames());
    // A delta frame before a key frame is recycled and the list goes on from the key.
    Insert(FramePacket(104, 9000, 0, 2));
    Insert(FramePacket(107, 12000, 0, 1, true));
    EXPECT_EQ((std::vector<uint16_t>{103, 105, 106}), In().Missing());
    EXPECT_TRUE(NackList(&key).empty());
    EXPECT_FALSE(key);
    EXPECT_EQ(12000u, In().NextFrame()->TimeStamp());
    Insert(FramePacket(109, 15000, 0, 1));
    EXPECT_EQ((std::vector<uint16_t>{108}), NackList(&key));
    EXPECT_FALSE(key);
}

// A running buffer keeps a first key frame that lacks its first packet (lost, or only
// late): the number stays in the list and is requested, no key frame is asked for, and the
// frame completes when the packet comes. (Recycling it would forget the number for good:
// it is older than every packet that follows.)
TEST_F(JitterBufferTest, RunningBufferKeepsAFirstKeyFrameThatLacksItsFirstPacket) {
    jb_->SetNackCount(4);
    auto key_packet = [](uint16_t seq, int index) {
        VCMPacket p = FramePacket(seq, 3000, index, 4, true);
        p.isKeyframe = true;  // the peer tags its key-frame packets with the frame's lowest number
        p.keyframeLowSeqNum = 100;
        return p;
    };
    for (uint16_t seq : {102, 101, 103}) Insert(key_packet(seq, seq - 100));
    Insert(FramePacket(104, 6000, 0, 1));
    EXPECT_EQ((std::vector<uint16_t>{100}), In().Missing());
    bool key = true;
    EXPECT_EQ((std::vector<uint16_t>{100}), NackList(&key));
    EXPECT_FALSE(key);
    EXPECT_EQ(2u, jb_->JitterbufferAllFrames());
    Insert(key_packet(100, 0));
    EXPECT_TRUE(In().Missing().empty());
    EXPECT_EQ(3000, NextComplete());
    EXPECT_EQ(3000, ExtractTs());
    EXPECT_EQ(6000, ExtractTs());
}

TEST_F(JitterBufferTest, LongIncompleteSpanRequestsAKeyFrame) {
    jb_->SetNackSettings(3500, 9000, 100);  // 9000 ticks
    jb_->SetNackCount(4);
    InsertFrame(100, 3000, 1, true);
    ASSERT_EQ(3000, ExtractTs());
    Insert(FramePacket(102, 6000, 0, 2));
    Insert(FramePacket(105, 15000, 0, 2));
    bool key = false;
    EXPECT_EQ((std::vector<uint16_t>{101, 103, 104}), NackList(&key));  // a span of 9000
    EXPECT_FALSE(key);
    Insert(FramePacket(108, 15001, 0, 2));
    EXPECT_TRUE(NackList(&key).empty());
    EXPECT_TRUE(key);
    Insert(FramePacket(110, 18000, 0, 2, true));  // a key frame: numbers before it go
    EXPECT_TRUE(NackList(&key).empty());
    EXPECT_FALSE(key);
    EXPECT_TRUE(In().Missing().empty());
}

TEST_F(JitterBufferTest, NackListTracedTwentyNumbersToALine) {
    InsertFrame(100, 3000, 1, true);
    ASSERT_EQ(3000, ExtractTs());
    Insert(FramePacket(122, 6000, 0, 1));  // 101 .. 121 missing
    tracetest::TraceCapture capture;
    NackList();
    std::string first = "GetNackList: count 21, list ";
    for (int n = 101; n <= 120; ++n) first += std::to_string(n) + " ";
    EXPECT_EQ(1, capture.CountEndingWith(first));
    EXPECT_EQ(1, capture.CountEndingWith("; 121 "));
}

TEST_F(JitterBufferTest, DropPacketsFromNackListPrunesUpToTheNumber) {
    In().AddMissing(65530, 12);  // over the wrap
    In().DropPacketsFromNackList(2);
    EXPECT_EQ((std::vector<uint16_t>{3, 4, 5}), In().Missing());
    In().DropPacketsFromNackList(65000);  // older than all
    EXPECT_EQ(3u, In().Missing().size());
}

TEST_F(JitterBufferTest, ModeAndSettingChecks) {
    jb_->SetNackMode(kNack, 5, 3);  // low above high: refused
    EXPECT_TRUE(jb_->WaitForRetransmissions());
    jb_->SetNackMode(kNack, 20, 100);  // the initial 200 ms round trip is forgotten
    EXPECT_TRUE(jb_->WaitForRetransmissions());
    jb_->UpdateRtt(100);
    EXPECT_FALSE(jb_->WaitForRetransmissions());
    jb_->SetNackMode(kNoNack, -1, -1);
    EXPECT_FALSE(jb_->WaitForRetransmissions());
    EXPECT_EQ(kNoNack, jb_->nack_mode());
    jb_->SetNackSettings(10, -1, 0);  // refused
    InsertFrame(100, 3000, 1, true);
    Insert(FramePacket(120, 6000, 0, 1));
    EXPECT_EQ(19u, In().Missing().size());  // still the 3500 limit
}

}  // namespace
}  // namespace vcmtest
