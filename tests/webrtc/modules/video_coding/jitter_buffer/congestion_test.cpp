// NACK congestion control: a very long list purges incomplete frames in every state, a
// run of 100 consecutive missing numbers is probed, suppression lasts 249 rounds, and a
// probed run that does not heal switches suppression on.
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/video_coding/jitter_buffer/testable_jitter_buffer.h"

namespace vcmtest {
namespace {

using namespace webrtc;

class CongestionTest : public JitterBufferTest {
protected:
    void SetUp() override {
        JitterBufferTest::SetUp();
        InsertFrame(100, 3000, 1, true);
        EXPECT_EQ(3000, ExtractTs());
        // An incomplete key frame and a frame behind it; the missing numbers used below lie
        // above them.
        Insert(FramePacket(101, 6000, 0, 2, true));
        Insert(FramePacket(103, 9000, 0, 2));
        In().DropPacketsFromNackList(103);
    }

    bool Round() {
        const bool on = In().NackCongestionControl();
        Check();
        return on;
    }
    void Enter(VCMNackCongest state) {
        if (state == kNackCongestProbe) In().AddMissing(1000, 100);
        if (state == kNackCongestOn) In().AddMissing(1000, 501, 2);
        if (state != kNackCongestOff) Round();
        ASSERT_EQ(state, In().CongestState());
    }
};

TEST_F(CongestionTest, VeryLargeListPurgesInEveryState) {
    const struct {
        const char* name;
        VCMNackCongest from;
        int entries;
        VCMNackCongest to;
    } cases[] = {
        {"off, 500", kNackCongestOff, 500, kNackCongestOff},
        {"off, 501", kNackCongestOff, 501, kNackCongestOn},
        {"probe, 501", kNackCongestProbe, 501, kNackCongestOn},
        {"on, 501", kNackCongestOn, 501, kNackCongestOn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Enter(c.from);
        Insert(FramePacket(105, 12000, 0, 2));
        In().DropPacketsFromNackList(2000);
        In().AddMissing(3000, c.entries, 3);
        const uint32_t before = jb_->JitterBufferIncompleteFrames();
        const bool purge = c.entries > 500;
        EXPECT_EQ(purge || c.from != kNackCongestOff, Round());
        EXPECT_EQ(c.to, In().CongestState());
        EXPECT_EQ(purge ? 0u : static_cast<size_t>(c.entries), In().Missing().size());
        EXPECT_EQ(purge ? 0u : before, jb_->JitterBufferIncompleteFrames());
    }
}

TEST_F(CongestionTest, RunOfAHundredIsProbed) {
    const struct {
        const char* name;
        uint16_t first;
        int run;
        bool probe;
        uint16_t probe_sn;
    } cases[] = {
        {"99 in a row", 1000, 99, false, 0},
        {"100 in a row", 1000, 100, true, 1099},
        {"100 across the wrap do not count as a row", 65500, 100, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        In().AddMissing(c.first, c.run);
        uint16_t sample = 1;
        EXPECT_EQ(c.probe, In().ConsecutiveNackList(&sample));
        EXPECT_EQ(c.probe_sn, sample);
        EXPECT_EQ(c.probe, Round());
        EXPECT_EQ(c.probe ? kNackCongestProbe : kNackCongestOff, In().CongestState());
        EXPECT_EQ(c.probe_sn, In().ProbeSn());
    }
}

TEST_F(CongestionTest, SuppressionLasts249RoundsThenDecides) {
    for (const bool run : {false, true}) {
        SCOPED_TRACE(run);
        SetUp();
        Enter(kNackCongestOn);
        Insert(FramePacket(105, 12000, 0, 2));
        Insert(FramePacket(107, 15000, 0, 2, true));
        Insert(FramePacket(109, 18000, 0, 2));
        for (int i = 0; i < 248; ++i) ASSERT_TRUE(Round());
        // Suppressing keeps only the newest key frame and what follows it.
        EXPECT_EQ(2u, jb_->JitterBufferIncompleteFrames());
        EXPECT_TRUE(Round());  // the 249th
        EXPECT_EQ(kNackCongestOn, In().CongestState());
        if (run) In().AddMissing(1000, 100);
        EXPECT_EQ(run, Round());
        EXPECT_EQ(run ? kNackCongestProbe : kNackCongestOff, In().CongestState());
    }
}

TEST_F(CongestionTest, ProbeOfTheSameRun) {
    const struct {
        const char* name;
        uint8_t retry_count;
        VCMNackCongest after;
    } cases[] = {{"count 4 gives up probing", 4, kNackCongestOff}, {"count 5 waits", 5, kNackCongestProbe}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        jb_->SetNackCount(c.retry_count);
        Enter(kNackCongestProbe);
        EXPECT_EQ(c.after == kNackCongestProbe, Round());
        EXPECT_EQ(c.after, In().CongestState());
    }
}

TEST_F(CongestionTest, UnhealedRunSwitchesSuppressionOn) {
    jb_->SetNackCount(6);  // round trip 0: one direct request
    Enter(kNackCongestProbe);
    EXPECT_TRUE(Round());  // probe number not yet requested beyond the direct one: wait
    In().Entry(1099)->retry_count = 2;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(Round());
        EXPECT_EQ(kNackCongestProbe, In().CongestState()) << i;
    }
    // A run that moved on restarts the count.
    In().DropPacketsFromNackList(1000);
    In().AddMissing(1100, 1);
    EXPECT_TRUE(Round());
    EXPECT_EQ(1100, In().ProbeSn());
    In().Entry(1100)->retry_count = 2;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(Round());
    EXPECT_EQ(kNackCongestProbe, In().CongestState());
    EXPECT_TRUE(Round());
    EXPECT_EQ(kNackCongestOn, In().CongestState());
    EXPECT_EQ(2u, jb_->JitterBufferIncompleteFrames());  // the last key frame and after
}

}  // namespace
}  // namespace vcmtest
