// Playout timing: target delay with its limits, the current delay's steps toward it, the
// soft limit for complete frames and the waiting time; the timestamp extrapolator's
// examples (first frames, resets, the timestamp wrap, a delay step); the decode-time
// filter and the process timer.  Everything runs on a simulated clock.
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/video_coding/main/source/codec_timer.h"
#include "webrtc/modules/video_coding/main/source/process_timer.h"
#include "webrtc/modules/video_coding/main/source/timestamp_extrapolator.h"
#include "webrtc/modules/video_coding/main/source/timing.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace webrtc {
namespace {

const int64_t kStartMs = 1000000;

class TimingTest : public ::testing::Test {
protected:
    TimingTest() : clock_(kStartMs * 1000), timing_(&clock_) {}

    // Before any arrival the extrapolator maps every frame to the time of its first
    // extrapolation, so the render time less that time is the playout delay in use.
    int64_t Playout(bool complete = false) { return timing_.RenderTimeMs(0, kStartMs, complete) - kStartMs; }

    SimulatedClock clock_;
    VCMTiming timing_;
};

TEST_F(TimingTest, TargetIsJitterPlusRenderDelayWithinLimits) {
    const struct {
        uint32_t jitter, min, max;
        uint32_t target;
        int overlimit;
    } cases[] = {
        {120, 0, 800, 130, 0},
        {120, 200, 800, 200, -1},
        {120, 0, 100, 100, 1},
        {900, 0, 800, 800, 1},
    };
    for (const auto& c : cases) {
        tracetest::TraceCapture capture;
        VCMTiming timing(&clock_);
        timing.set_max_playout_delay(c.max);
        timing.set_min_playout_delay(c.min);
        timing.SetJitterDelay(c.jitter);
        EXPECT_EQ(c.target, timing.TargetVideoDelay(kTraceStateInfo, false));
        const std::string status = "target=" + std::to_string(c.jitter) + "(overlimit=" +
                                   std::to_string(c.overlimit) + ") render=" + std::to_string(c.target);
        int found = 0;
        for (const std::string& line : capture.Finish()) {
            found += line.find("Video JB status: decode=0 render_delay=10") != std::string::npos &&
                     line.find(status) != std::string::npos;
        }
        EXPECT_EQ(1, found) << status;
    }
}

TEST_F(TimingTest, PlayoutLimitsAreCapped) {
    timing_.set_max_playout_delay(900);
    timing_.SetJitterDelay(1000);
    EXPECT_EQ(800u, timing_.TargetVideoDelay());
    timing_.set_max_playout_delay_softlimit(900);
    EXPECT_EQ(800u, timing_.TargetVideoDelay(kTraceDebug, true));
    timing_.set_max_playout_delay_softlimit(300);
    EXPECT_EQ(300u, timing_.TargetVideoDelay(kTraceDebug, true));
    EXPECT_EQ(800u, timing_.TargetVideoDelay(kTraceDebug, false));

    // The minimum is capped by the limits in force when it is set.
    timing_.SetJitterDelay(0);
    timing_.set_min_playout_delay(1000);
    EXPECT_EQ(300u, timing_.TargetVideoDelay());
    timing_.set_max_playout_delay(200);
    timing_.set_min_playout_delay(250);
    EXPECT_EQ(200u, timing_.TargetVideoDelay());

    timing_.Reset(false);  // limits stay, the minimum goes
    EXPECT_EQ(10u, timing_.TargetVideoDelay());
    timing_.SetJitterDelay(1000);
    EXPECT_EQ(200u, timing_.TargetVideoDelay());
    EXPECT_EQ(200u, timing_.TargetVideoDelay(kTraceDebug, true));
    timing_.Reset(true);
    timing_.SetJitterDelay(1000);
    EXPECT_EQ(800u, timing_.TargetVideoDelay(kTraceDebug, true));
}

TEST_F(TimingTest, CurrentDelayMovesTowardTheTarget) {
    timing_.SetJitterDelay(90);
    EXPECT_EQ(90, Playout());  // taken with the first jitter delay
    timing_.Reset();

    const struct {
        uint32_t jitter;
        uint32_t ts;
        int64_t playout;
    } steps[] = {
        {0, 3000, 10},        // unset: takes the target (render delay only) at once
        {490, 6600, 500},     // 490 above: one jump
        {390, 10200, 496},    // falls 4 ms per 25 fps frame
        {390, 13800, 492},
        {390, 13800, 492},    // the same timestamp: ignored
        {500, 17400, 496},    // a small rise is stepped as well
        {500, 21000, 500},
    };
    for (const auto& step : steps) {
        timing_.SetJitterDelay(step.jitter);
        timing_.UpdateCurrentDelay(step.ts);
        EXPECT_EQ(step.playout, Playout()) << step.ts;
    }
}

TEST_F(TimingTest, DelayStepsOverTheTimestampWrap) {
    timing_.SetJitterDelay(490);
    timing_.UpdateCurrentDelay(0xFFFFF000u);  // 500
    timing_.SetJitterDelay(190);
    timing_.UpdateCurrentDelay(0x00000A10u);  // 6672 ticks later: at most 7 ms
    EXPECT_EQ(493, Playout());
    timing_.UpdateCurrentDelay(0x00000A10u + 90000);  // a second: at most 100 ms
    EXPECT_EQ(393, Playout());
}

TEST_F(TimingTest, RisesOfMoreThan300JumpAtOnce) {
    const struct {
        uint32_t jitter;  // target = jitter + 10, from a current delay of 100
        int64_t playout;
    } cases[] = {{390, 104}, {391, 401}};
    for (const auto& c : cases) {
        VCMTiming timing(&clock_);
        timing.ResetJitterDelay(90);
        timing.UpdateCurrentDelay(3000);  // a first step from timestamp 0, so the next spans 3600 ticks
        timing.ResetJitterDelay(100);
        timing.SetJitterDelay(c.jitter);
        timing.UpdateCurrentDelay(6600);
        EXPECT_EQ(c.playout, timing.RenderTimeMs(0, kStartMs, false) - kStartMs) << c.jitter;
    }
}

TEST_F(TimingTest, CloseToTarget) {
    const struct {
        uint32_t current;
        bool close;
    } cases[] = {{110, true}, {109, false}, {150, true}, {151, false}};
    for (const auto& c : cases) {
        VCMTiming timing(&clock_);
        timing.ResetJitterDelay(c.current);
        timing.SetJitterDelay(120);  // target 130
        EXPECT_EQ(c.close, timing.CloseToTargetDelay()) << c.current;
    }
}

TEST_F(TimingTest, SoftLimitHoldsCompleteFramesOnly) {
    timing_.set_max_playout_delay_softlimit(300);
    timing_.ResetJitterDelay(450);
    timing_.SetJitterDelay(490);  // target 500, current 450
    EXPECT_EQ(300, Playout(true));
    EXPECT_EQ(450, Playout(false));
    timing_.SetJitterDelay(200);  // target 210: below the soft limit
    EXPECT_EQ(450, Playout(true));
}

TEST_F(TimingTest, MaxWaitingTime) {
    EXPECT_EQ(90u, timing_.MaxWaitingTime(kStartMs + 100, kStartMs));  // less the render delay
    EXPECT_EQ(0u, timing_.MaxWaitingTime(kStartMs + 5, kStartMs));
    EXPECT_EQ(0u, timing_.MaxWaitingTime(kStartMs - 50, kStartMs));
}

TEST_F(TimingTest, SecondTimingSharesTheMastersExtrapolator) {
    VCMTiming second(&clock_, 0, 1, &timing_);
    timing_.IncomingTimestamp(90000, kStartMs + 500);
    // One arrival: a frame 3600 ticks later maps 40 ms later, for both.
    EXPECT_EQ(kStartMs + 540, timing_.RenderTimeMs(93600, kStartMs + 600, false));
    EXPECT_EQ(kStartMs + 540, second.RenderTimeMs(93600, kStartMs + 600, false));
    second.ResetTsExtrapolator();
    EXPECT_EQ(kStartMs + 700, timing_.RenderTimeMs(93600, kStartMs + 700, false));
}

class ExtrapolatorTest : public ::testing::Test {
protected:
    ExtrapolatorTest() : clock_(kStartMs * 1000), extrapolator_(&clock_) {}

    SimulatedClock clock_;
    VCMTimestampExtrapolator extrapolator_;
};

TEST_F(ExtrapolatorTest, BeforeAnySampleEveryFrameMapsToTheFirstCall) {
    EXPECT_EQ(kStartMs + 7, extrapolator_.ExtrapolateLocalTime(1234, kStartMs + 7));
    EXPECT_EQ(kStartMs + 7, extrapolator_.ExtrapolateLocalTime(999999, kStartMs + 900));
    extrapolator_.Reset();
    EXPECT_EQ(kStartMs + 50, extrapolator_.ExtrapolateLocalTime(1234, kStartMs + 50));
}

TEST_F(ExtrapolatorTest, OneSampleMapsByTheNominalRate) {
    extrapolator_.Update(kStartMs + 100, 450000);
    EXPECT_EQ(kStartMs + 140, extrapolator_.ExtrapolateLocalTime(453600, kStartMs + 200));
    EXPECT_EQ(kStartMs + 60, extrapolator_.ExtrapolateLocalTime(446400, kStartMs + 200));
}

// Frames at 30 per second arriving with a constant delay.
void Feed(VCMTimestampExtrapolator& extrapolator, int64_t startMs, uint32_t startTs, int frames, int64_t delayMs = 0) {
    for (int i = 0; i < frames; ++i) {
        extrapolator.Update(startMs + i * 100 / 3 + delayMs, startTs + static_cast<uint32_t>(i) * 3000);
    }
}

TEST_F(ExtrapolatorTest, SteadyStreamIsFollowed) {
    Feed(extrapolator_, kStartMs, 90000, 60);
    const int64_t expect = kStartMs + 60 * 100 / 3;
    EXPECT_NEAR(static_cast<double>(expect),
                static_cast<double>(extrapolator_.ExtrapolateLocalTime(90000 + 60 * 3000, expect)), 1.0);
}

TEST_F(ExtrapolatorTest, OlderTimestampTeachesNothing) {
    Feed(extrapolator_, kStartMs, 90000, 30);
    const int64_t before = extrapolator_.ExtrapolateLocalTime(90000 + 40 * 3000, kStartMs + 2000);
    extrapolator_.Update(kStartMs + 1500, 90000 + 3000);  // a late, much older frame
    EXPECT_EQ(before, extrapolator_.ExtrapolateLocalTime(90000 + 40 * 3000, kStartMs + 2000));
}

TEST_F(ExtrapolatorTest, LongArrivalGapStartsAfresh) {
    Feed(extrapolator_, kStartMs, 90000, 30);
    const int64_t later = kStartMs + 30000;
    clock_.AdvanceTimeMilliseconds(30000);
    extrapolator_.Update(later, 5000000);  // more than 10 s after the last arrival
    // One sample since the reset: nominal rate from it.
    EXPECT_EQ(later + 40, extrapolator_.ExtrapolateLocalTime(5003600, later + 50));
}

TEST_F(ExtrapolatorTest, TimestampWrapContinuesTheLine) {
    const uint32_t startTs = 0xFFFFFFFFu - 30 * 3000;  // wraps after 30 frames
    Feed(extrapolator_, kStartMs, startTs, 60);
    for (int i = 60; i < 70; ++i) {
        const uint32_t ts = startTs + static_cast<uint32_t>(i) * 3000;
        const int64_t expect = kStartMs + i * 100 / 3;
        EXPECT_NEAR(static_cast<double>(expect), static_cast<double>(extrapolator_.ExtrapolateLocalTime(ts, expect)),
                    1.0)
            << i;
    }
}

TEST_F(ExtrapolatorTest, DelayStepRaisesAnAlarmAndTheOffsetAdapts) {
    tracetest::TraceCapture capture;
    Feed(extrapolator_, kStartMs, 90000, 90);
    // The network delay grows by 300 ms from frame 90 on.  Each sample adds at most
    // 7000 - 6600 ticks to the detector, so the alarm needs at least 150 of them.
    const int64_t stepMs = 300;
    const int kFrames = 500;
    std::vector<int64_t> errors(kFrames, 0);  // error of the next frame's mapping
    for (int i = 90; i < kFrames; ++i) {
        extrapolator_.Update(kStartMs + i * 100 / 3 + stepMs, 90000 + static_cast<uint32_t>(i) * 3000);
        const int64_t next = kStartMs + (i + 1) * 100 / 3 + stepMs;
        errors[i] = extrapolator_.ExtrapolateLocalTime(90000 + static_cast<uint32_t>(i + 1) * 3000, next) - next;
    }
    int sample = 0;
    int alarmAt = -1;
    for (const std::string& line : capture.Finish()) {
        if (line.find("VCMTsExtrapolator: Delay") == std::string::npos) continue;
        if (alarmAt < 0 && line.find("alarm=1") != std::string::npos) alarmAt = sample;
        ++sample;
    }
    EXPECT_EQ(kFrames, sample);
    ASSERT_GE(alarmAt, 90 + 150);
    ASSERT_LT(alarmAt, 90 + 300);
    // Before the alarm the slope has absorbed part of the step; the alarm lets the
    // offset follow at once.
    EXPECT_GT(llabs(errors[alarmAt - 1]), 50);
    EXPECT_LE(llabs(errors[alarmAt]), 5);
}

TEST(VCMCodecTimerTest, SlidingMaximumOfDecodeTimes) {
    VCMCodecTimer timer;
    const struct {
        int64_t start, now;
        int32_t filteredMax;
    } reports[] = {
        {0, 50, 0},          // the first report is not counted
        {100, 120, 20},      // opens the first window
        {470, 500, 30},      // within a second of it: raises the short maximum
        {1195, 1200, 30},    // a new window keeps the old short maximum
        {21149, 21150, 30},  // the 120 ms window is now older than 20 s
        {21298, 21300, 2},   // and the 1200 ms one too
    };
    for (const auto& report : reports) {
        EXPECT_EQ(static_cast<int32_t>(report.now - report.start), timer.StopTimer(report.start, report.now));
        EXPECT_EQ(report.filteredMax, timer.RequiredDecodeTimeMs()) << report.now;
    }
    timer.Reset();
    EXPECT_EQ(0, timer.RequiredDecodeTimeMs());
}

TEST(VCMProcessTimerTest, DueAfterItsPeriod) {
    SimulatedClock clock(kStartMs * 1000);
    VCMProcessTimer timer(&clock, 1000);
    EXPECT_EQ(1000u, timer.Period());
    EXPECT_EQ(1000u, timer.TimeUntilProcess());
    clock.AdvanceTimeMilliseconds(400);
    EXPECT_EQ(600u, timer.TimeUntilProcess());
    clock.AdvanceTimeMilliseconds(700);
    EXPECT_EQ(0u, timer.TimeUntilProcess());
    timer.Processed();
    EXPECT_EQ(1000u, timer.TimeUntilProcess());
}

}  // namespace
}  // namespace webrtc
