// Call statistics on a simulated clock: the largest recent RTT once a second.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/video_engine/call_stats.h"

namespace webrtc {
namespace {

// Keeps each RTT it is handed, in call order, so a test can compare an observer's whole history
// with one expected vector.
class RecordingObserver : public CallStatsObserver {
public:
    void OnRttUpdate(uint32_t rtt) override { rtts.push_back(rtt); }
    std::vector<uint32_t> rtts;
};

class CallStatsTest : public ::testing::Test {
protected:
    // Both observers are registered for every test and deregistered in the destructor, before the
    // members themselves are destroyed.
    CallStatsTest() : clock_(1000000000), stats_(&clock_) {
        stats_.RegisterStatsObserver(&first_);
        stats_.RegisterStatsObserver(&second_);
    }
    ~CallStatsTest() override {
        stats_.DeregisterStatsObserver(&first_);
        stats_.DeregisterStatsObserver(&second_);
    }

    // Declared before stats_ so that it is built first: members initialise in declaration order,
    // and stats_ is handed its address.
    SimulatedClock clock_;
    CallStats stats_;
    RecordingObserver first_;
    RecordingObserver second_;
};

TEST_F(CallStatsTest, EveryObserverGetsTheLargestRecentRttOnceASecond) {
    // Reports arrive at 0 ms (40) and 300 ms (120). At 900 ms, 100 ms remain and Process delivers
    // nothing. At 1000 ms both observers get the larger value, 120, once, and a full second starts
    // again.
    EXPECT_EQ(1000, stats_.TimeUntilNextProcess());
    stats_.rtcp_rtt_observer()->OnRttUpdate(40);
    clock_.AdvanceTimeMilliseconds(300);
    stats_.rtcp_rtt_observer()->OnRttUpdate(120);
    clock_.AdvanceTimeMilliseconds(600);
    EXPECT_EQ(100, stats_.TimeUntilNextProcess());
    stats_.Process();  // 900 ms: too early
    EXPECT_TRUE(first_.rtts.empty());

    clock_.AdvanceTimeMilliseconds(100);
    stats_.Process();
    EXPECT_EQ(std::vector<uint32_t>{120}, first_.rtts);
    EXPECT_EQ(std::vector<uint32_t>{120}, second_.rtts);
    EXPECT_EQ(1000, stats_.TimeUntilNextProcess());
}

TEST_F(CallStatsTest, ReportsOlderThanOneAndAHalfSecondsAreForgotten) {
    stats_.OnRttUpdate(300);
    clock_.AdvanceTimeMilliseconds(1000);
    stats_.OnRttUpdate(50);
    clock_.AdvanceTimeMilliseconds(500);
    // The 300 ms report is exactly 1500 ms old: it still counts.
    stats_.Process();
    EXPECT_EQ(std::vector<uint32_t>{300}, first_.rtts);

    clock_.AdvanceTimeMilliseconds(1001);
    stats_.Process();  // 300 is stale, 50 is 1501 ms old
    EXPECT_EQ(std::vector<uint32_t>{300}, first_.rtts);
    // Nobody was told, yet the process time moved on.
    EXPECT_EQ(1000, stats_.TimeUntilNextProcess());
}

TEST_F(CallStatsTest, WithoutReportsNobodyIsCalledButTheProcessTimeAdvances) {
    clock_.AdvanceTimeMilliseconds(2500);
    // The negative value means the process is 1500 ms overdue; one Process call restarts a full
    // second from now rather than catching up.
    EXPECT_EQ(-1500, stats_.TimeUntilNextProcess());
    stats_.Process();
    EXPECT_TRUE(first_.rtts.empty());
    EXPECT_EQ(1000, stats_.TimeUntilNextProcess());
}

TEST_F(CallStatsTest, ObserversRegisterOnceAndLeaveWhenDeregistered) {
    // A repeated registration must not add a second entry, or first_ would record 70 twice.
    stats_.RegisterStatsObserver(&first_);  // already there
    stats_.DeregisterStatsObserver(&second_);
    stats_.OnRttUpdate(70);
    clock_.AdvanceTimeMilliseconds(1000);
    stats_.Process();
    EXPECT_EQ(std::vector<uint32_t>{70}, first_.rtts);
    EXPECT_TRUE(second_.rtts.empty());
}

}  // namespace
}  // namespace webrtc
