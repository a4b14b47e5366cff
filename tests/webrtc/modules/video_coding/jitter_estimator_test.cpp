// Frame delays from timestamps and arrival times (also across the timestamp wrap), the
// RTT filter with its jump and drift detectors, and the jitter estimate built from the
// largest recent frame delay, all on a simulated clock.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/video_coding/main/source/inter_frame_delay.h"
#include "webrtc/modules/video_coding/main/source/jitter_estimator.h"
#include "webrtc/modules/video_coding/main/source/rtt_filter.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace webrtc {
namespace {

// Describes one frame fed to CalculateDelay: its expected return value, the delay it writes and
// the distance reported afterwards.
struct DelayStep {
    uint32_t ts;
    int64_t arrivalMs;
    bool answer;
    int64_t delay;
    uint32_t distanceMs;  // CurrentTimeStampDiffMs afterwards
};

// Distances are timestamp ticks / 90, rounded. For example, 3000 ticks is 33 ms, and 512 ticks
// across the wrap is 6 ms. The delay is the arrival distance minus the timestamp distance: 100 -
// 33 - 33 = 34 ms, and 50 - 100 = -50 ms. An older timestamp returns false and keeps the previous
// frame as the reference.
TEST(VCMInterFrameDelayTest, DelaysFromTimestampAndArrivalDistances) {
    const struct {
        const char* name;
        std::vector<DelayStep> steps;
    } cases[] = {
        {"on time, then late",
         {{90000, 1000, true, 0, 0}, {93000, 1033, true, 0, 33}, {96000, 1100, true, 34, 33}}},
        {"early frames give negative delays", {{90000, 1000, true, 0, 0}, {99000, 1050, true, -50, 100}}},
        {"over the timestamp wrap",
         {{0xFFFFFF00u, 1000, true, 0, 0}, {0x00000100u, 1006, true, 0, 6}, {0x00000100u + 9000, 1106, true, 0, 100}}},
        {"a reordered frame keeps the reference",
         {{90000, 1000, true, 0, 0}, {87000, 1010, false, 0, 0}, {93000, 1033, true, 0, 33}}},
        {"reordered back over the wrap",
         {{0x00000100u, 1000, true, 0, 0}, {0xFFFFFF00u, 1010, false, 0, 0}, {0x00000100u + 900, 1010, true, 0, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VCMInterFrameDelay ifd(0, 0, 500);
        for (const DelayStep& step : c.steps) {
            // Starting from 12345 shows that the delay is written even when CalculateDelay answers
            // false.
            int64_t delay = 12345;
            EXPECT_EQ(step.answer, ifd.CalculateDelay(step.ts, &delay, step.arrivalMs)) << step.ts;
            EXPECT_EQ(step.delay, delay) << step.ts;
            EXPECT_EQ(step.distanceMs, ifd.CurrentTimeStampDiffMs()) << step.ts;
        }
    }
}

TEST(VCMInterFrameDelayTest, ResetForgetsThePreviousFrame) {
    VCMInterFrameDelay ifd(0, 0, 500);
    int64_t delay = 0;
    ifd.CalculateDelay(90000, &delay, 1000);
    ifd.Reset(2000);
    EXPECT_TRUE(ifd.CalculateDelay(10, &delay, 9000));  // earlier timestamp, but the first again
    EXPECT_EQ(0, delay);
    EXPECT_EQ(0u, ifd.CurrentTimeStampDiffMs());
}

// A delay of 1500 ms is still logged at DEBUG and 1501 ms at WARNING. Arriving 33 ms plus the
// delay after the first frame, 3000 ticks later, makes the computed delay exactly c.delay.
TEST(VCMInterFrameDelayTest, LongDelaysAreWarnings) {
    const struct {
        int64_t delay;
        const char* level;
    } cases[] = {{1500, "DEBUG"}, {1501, "WARNING"}};
    for (const auto& c : cases) {
        tracetest::TraceCapture capture;
        VCMInterFrameDelay ifd(1, 2, 500);
        int64_t delay = 0;
        ifd.CalculateDelay(90000, &delay, 1000);
        ifd.CalculateDelay(93000, &delay, 1033 + c.delay);
        EXPECT_EQ(c.delay, delay);
        const std::string text = "delay " + std::to_string(c.delay);
        int found = 0;
        for (const std::string& line : capture.Finish()) {
            if (line.find("IFD: TS 93000 prevTS 90000") == std::string::npos) continue;
            ++found;
            // The level has to open the trace line, and the delay has to appear somewhere in it.
            EXPECT_EQ(0u, line.find(c.level)) << line;
            EXPECT_NE(std::string::npos, line.find(text)) << line;
        }
        EXPECT_EQ(1, found);
    }
}

TEST(VCMRttFilterTest, SamplesAreLimitedAndLeadingZerosIgnored) {
    VCMRttFilter filter;
    filter.Update(0);
    filter.Update(0);
    EXPECT_EQ(0u, filter.RttMsAverage());
    filter.Update(5000);  // counts as 3000
    EXPECT_EQ(3000u, filter.RttMsAverage());
    EXPECT_EQ(3000u, filter.RttMsMax());
    filter.Reset();
    EXPECT_EQ(0u, filter.RttMsAverage());
    EXPECT_EQ(0u, filter.RttMsMax());
}

// Trace: 105 is the plain mean of 100 and 110. At the third sample the old average keeps a weight
// of 2/3.
TEST(VCMRttFilterTest, AverageMemoryGrows) {
    VCMRttFilter filter;
    filter.Update(100);
    filter.Update(110);  // factor 1/2
    EXPECT_EQ(105u, filter.RttMsAverage());
    filter.Update(120);  // factor 2/3: 105 * 2/3 + 120 / 3 = 110
    EXPECT_EQ(110u, filter.RttMsAverage());
    EXPECT_EQ(120u, filter.RttMsMax());
}

// A settled filter: 40 samples alternating 95 and 105.
void Settle(VCMRttFilter& filter) {
    for (int i = 0; i < 40; ++i) filter.Update(i % 2 == 0 ? 95 : 105);
}

// Four samples of 500 are refused by the average but still raise the maximum to 500. The fifth in
// a row moves the average to 500.
TEST(VCMRttFilterTest, JumpNeedsFiveSamplesInARow) {
    const struct {
        int jumps;
        uint32_t average;
        uint32_t max;
    } cases[] = {{4, 100, 500}, {5, 500, 500}};  // refused samples still raise the maximum
    for (const auto& c : cases) {
        VCMRttFilter filter;
        Settle(filter);
        const uint32_t settled = filter.RttMsAverage();
        ASSERT_EQ(100u, settled);
        for (int i = 0; i < c.jumps; ++i) filter.Update(500);
        EXPECT_EQ(c.average, filter.RttMsAverage()) << c.jumps << " jumps";
        EXPECT_EQ(c.max, filter.RttMsMax()) << c.jumps << " jumps";
    }
}

// A sample inside the band resets the run count, so eight high samples without five in a row leave
// the average near 100. The second filter settles near 1000 and then follows five low samples down
// to 100.
TEST(VCMRttFilterTest, JumpDownAndBrokenRuns) {
    VCMRttFilter filter;
    Settle(filter);
    // Four high samples, one in the band, four more: no run of five.
    for (int i = 0; i < 4; ++i) filter.Update(500);
    filter.Update(100);
    for (int i = 0; i < 4; ++i) filter.Update(500);
    EXPECT_NEAR(100, static_cast<double>(filter.RttMsAverage()), 1);
    // Five far below: the average follows them.
    VCMRttFilter down;
    for (int i = 0; i < 40; ++i) down.Update(i % 2 == 0 ? 950 : 1050);
    for (int i = 0; i < 5; ++i) down.Update(100);
    EXPECT_EQ(100u, down.RttMsAverage());
}

// Falling 4 ms per sample stays inside the jump band. The loop stops at the first sample that
// lowers the maximum, and the 200-step cap keeps rtt above 0.
TEST(VCMRttFilterTest, DriftBelowAnOldMaximumRestartsTheFilter) {
    VCMRttFilter filter;
    filter.Update(1000);  // an early high sample sets the maximum
    for (int i = 0; i < 3; ++i) filter.Update(1000);
    // Slowly falling samples stay within the jump band but drift away from the maximum.
    uint32_t rtt = 1000;
    bool dropped = false;
    for (int i = 0; i < 200 && !dropped; ++i) {
        rtt -= 4;
        const uint32_t maxBefore = filter.RttMsMax();
        filter.Update(rtt);
        dropped = filter.RttMsMax() < maxBefore;
    }
    EXPECT_TRUE(dropped);
    EXPECT_LT(filter.RttMsMax(), 1000u);
    EXPECT_LE(filter.RttMsAverage(), filter.RttMsMax());
}

class JitterEstimatorTest : public ::testing::Test {
protected:
    // The clock starts at 1,000,000 ms, and every estimate is traced at debug level.
    JitterEstimatorTest() : clock_(1000000000), estimator_(&clock_) {}

    int Estimate(uint8_t retries = 0, bool waitRtt = false, bool reordered = false, double multiplier = 1.0) {
        return estimator_.GetJitterEstimate(multiplier, retries, waitRtt, reordered, kTraceDebug);
    }

    SimulatedClock clock_;
    VCMJitterEstimator estimator_;
};

// The 100 in each case formula is the held maximum 90 plus the margin of 10 that the empty
// estimate shows. The multiplier scales only the RTT of 50, and reordering doubles the 100 to 200.
TEST_F(JitterEstimatorTest, EstimateIsTheMaximumWithMargins) {
    EXPECT_EQ(10, Estimate());  // (0 + 10) * 1.02 + 0.5
    estimator_.UpdateEstimate(90, 1000);
    EXPECT_EQ(90u, estimator_.FilterJitterEstimate());
    EXPECT_EQ(102, Estimate());  // (90 + 10) * 1.02 + 0.5
    estimator_.UpdateEstimate(500, 0);  // a frame of 0 bytes counts for nothing
    EXPECT_EQ(102, Estimate());

    estimator_.UpdateRtt(50);
    const struct {
        uint8_t retries;
        bool waitRtt, reordered;
        double multiplier;
        int expect;
    } cases[] = {
        {0, true, true, 2.0, 102},                    // no retries: the base alone
        {1, false, false, 1.0, 173},                  // (50 + 100 + 20) * 1.02 + 0.5
        {2, false, false, 1.0, 194},                  // (50 + 100 + 40) * 1.02 + 0.5
        {1, true, false, 1.0, 224},                   // (50 + 100 + 20 + 50) * 1.02 + 0.5
        {1, false, true, 1.0, 275},                   // (50 + 200 + 20) * 1.02 + 0.5
        {1, false, false, 1.5, 199},                  // (75 + 100 + 20) * 1.02 + 0.5
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expect, Estimate(c.retries, c.waitRtt, c.reordered, c.multiplier))
            << int(c.retries) << c.waitRtt << c.reordered << c.multiplier;
    }
}

// Times in the step comments count from this first update.
TEST_F(JitterEstimatorTest, MaximumHoldsWhileConfirmed) {
    estimator_.UpdateEstimate(200, 1000);
    const struct {
        int64_t advanceMs;
        int64_t delay;
        uint32_t max;
    } steps[] = {
        {100000, 160, 200},  // within 50 ms of the maximum: confirms it
        {100000, 150, 200},  // 200 s since start, 100 s since confirmed: holds
        {30000, 150, 193},   // 130 s since confirmed: decays, not below the average 193.3
        {10000, 300, 300},   // a new maximum
    };
    for (const auto& step : steps) {
        clock_.AdvanceTimeMilliseconds(step.advanceMs);
        estimator_.UpdateEstimate(step.delay, 1000);
        EXPECT_EQ(step.max, estimator_.FilterJitterEstimate()) << step.delay;
    }
}

// After a 121 s pause, the maximum decays to the larger of three quarters of it and the rounded
// average. Three quarters of 200 is 150, which beats 45.6 but loses to 190.
TEST_F(JitterEstimatorTest, DecayStopsAtTheRoundedAverage) {
    const struct {
        std::vector<int64_t> delays;  // before the pause, the first sets the maximum
        int64_t afterPause;
        uint32_t max;
    } cases[] = {
        {{40, 200}, 0, 150},  // average 45.6: three quarters of 200
        {{200}, 0, 190},      // average 190: above three quarters
    };
    for (const auto& c : cases) {
        // Each case gets its own estimator so that no maximum carries over. The fixture clock
        // keeps running from case to case.
        VCMJitterEstimator estimator(&clock_);
        for (int64_t delay : c.delays) estimator.UpdateEstimate(delay, 1000);
        clock_.AdvanceTimeMilliseconds(121000);
        estimator.UpdateEstimate(c.afterPause, 1000);
        EXPECT_EQ(c.max, estimator.FilterJitterEstimate());
    }
}

// In max mode the estimate keeps 316 even after Reset and a smaller delay. Leaving max mode brings
// out the estimate of 50 + 10.
TEST_F(JitterEstimatorTest, MaxModeNeverGoesDown) {
    estimator_.SetMaxJitterEstimate(true);
    estimator_.UpdateEstimate(300, 1000);
    EXPECT_EQ(316, Estimate());  // 310 * 1.02 + 0.5
    estimator_.Reset();
    estimator_.UpdateEstimate(50, 1000);
    EXPECT_EQ(316, Estimate());
    estimator_.SetMaxJitterEstimate(false);
    EXPECT_EQ(61, Estimate());  // 60 * 1.02 + 0.5
}

TEST_F(JitterEstimatorTest, ResetForgetsDelaysAndRtt) {
    estimator_.UpdateEstimate(100, 1000);
    estimator_.UpdateRtt(80);
    EXPECT_EQ(80u, estimator_.RttMsAverage());
    estimator_.Reset();
    EXPECT_EQ(0u, estimator_.FilterJitterEstimate());
    EXPECT_EQ(0u, estimator_.RttMsAverage());
    // After Reset the empty estimate is back to 10, as at the start of
    // EstimateIsTheMaximumWithMargins.
    EXPECT_EQ(10, Estimate());
}

}  // namespace
}  // namespace webrtc
