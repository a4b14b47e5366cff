// Legacy send manager: the session list, the limit of 16, the stop protocol and the
// millisecond clock.
#include "source/media/zav_impl/zav_sendmgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "source/media/zav_impl/zav_rtp.h"
#include "tests/source/media/zav_impl/zav_test_chain.h"
#include "tests/support/test_support.h"

using namespace zav;

TEST(ZavSendMgr, ListShiftsAndRefusesTheSeventeenth) {
    CSendManager mgr;
    ASSERT_EQ(mgr.Create(), 0);
    std::vector<std::unique_ptr<CZavRtp>> rtps;
    for (int i = 0; i < 17; ++i) rtps.push_back(std::make_unique<CZavRtp>());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mgr.Add(rtps[i].get()), 0);
    EXPECT_EQ(mgr.Add(rtps[1].get()), 0);  // already there: one entry
    EXPECT_EQ(mgr.Entry(3), nullptr);
    EXPECT_EQ(mgr.Remove(rtps[0].get()), 0);
    EXPECT_EQ(mgr.Entry(0), rtps[1].get());
    EXPECT_EQ(mgr.Entry(1), rtps[2].get());
    EXPECT_EQ(mgr.Entry(2), nullptr);
    EXPECT_EQ(mgr.Remove(rtps[5].get()), 0);  // not registered, list not full

    for (int i = 3; i < 17; ++i) EXPECT_EQ(mgr.Add(rtps[i].get()), 0);  // 16 now
    EXPECT_EQ(mgr.Add(rtps[0].get()), 0xFFFF);
    EXPECT_EQ(mgr.Remove(rtps[0].get()), 0xFFFF);  // unknown while full
    EXPECT_EQ(mgr.Remove(rtps[1].get()), 0);
    EXPECT_EQ(mgr.Entry(0), rtps[2].get());
    EXPECT_EQ(mgr.Entry(14), rtps[16].get());
    EXPECT_EQ(mgr.Entry(15), nullptr);
    for (int i = 2; i < 17; ++i) mgr.Remove(rtps[i].get());
    mgr.Clear();
}

TEST(ZavSendMgr, SeventeenthSessionStaysUnpaced) {
    testsupport::ConsoleCapture console;
    ASSERT_EQ(InitSendMgr(), 0);
    ASSERT_NE(g_ptSendMgr.load(), nullptr);
    EXPECT_EQ(InitSendMgr(), 0);  // one manager
    std::vector<std::unique_ptr<CZavRtp>> rtps;
    for (int i = 0; i < 17; ++i) {
        rtps.push_back(std::make_unique<CZavRtp>());
        ASSERT_EQ(rtps.back()->Create(0x100 + i, TRUE), 0);
        rtps.back()->SetSendUseTimer(1, 64000);
    }
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(rtps[i]->IsSendUseTimer()) << i;
    EXPECT_FALSE(rtps[16]->IsSendUseTimer());
    rtps[3].reset();  // leaves the manager
    EXPECT_EQ(g_ptSendMgr.load()->Entry(15), nullptr);
    rtps.clear();
    EXPECT_EQ(g_ptSendMgr.load()->Entry(0), nullptr);
    EXPECT_EQ(UnInitSendMgr(), 0);
    EXPECT_EQ(g_ptSendMgr.load(), nullptr);
    EXPECT_EQ(UnInitSendMgr(), 0);
    EXPECT_NE(console.text().find("SendMgrTask is Running.\n"), std::string::npos);
    // Without a manager pacing stays off.
    CZavRtp rtp;
    rtp.SetSendUseTimer(1, 64000);
    EXPECT_FALSE(rtp.IsSendUseTimer());
}

TEST(ZavSendMgr, StopEndsTheTaskWithinOnePass) {
    CSendManager mgr;
    ASSERT_EQ(mgr.Create(), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return mgr.TaskState() == kSendMgrRunning; }));
    const auto start = std::chrono::steady_clock::now();
    mgr.Clear();
    EXPECT_EQ(mgr.TaskState(), 0u);
    // One pass is a 10-tick delay; allow scheduling slack, far below the 2 s limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    // A stop asked right after the start still ends the task.
    ASSERT_EQ(mgr.Create(), 0);
    mgr.Clear();
    EXPECT_EQ(mgr.TaskState(), 0u);
}

TEST(ZavSendMgr, TickClockIsContinuousAcrossRebase) {
    zavtest::FakeTicks ticks(5000);
    const u32 first = vorlaneGetTickTime();
    EXPECT_EQ(first, 0u);
    zavtest::FakeTicks::Advance(1);
    EXPECT_EQ(vorlaneGetTickTime(), 1u);
    zavtest::FakeTicks::Advance(999999);
    EXPECT_EQ(vorlaneGetTickTime(), 1000000u);
    zavtest::FakeTicks::Advance(2);  // past 10^6 ticks: re-based
    EXPECT_EQ(vorlaneGetTickTime(), 1000002u);
    zavtest::FakeTicks::Advance(7);
    EXPECT_EQ(vorlaneGetTickTime(), 1000009u);
    zavtest::FakeTicks::Set(0xFFFFFFF0u);  // the tick counter wraps
    const u32 before = vorlaneGetTickTime();
    zavtest::FakeTicks::Set(0x10);
    EXPECT_EQ(vorlaneGetTickTime() - before, 0x20u);
}
