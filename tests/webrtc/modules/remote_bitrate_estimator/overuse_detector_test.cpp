// The over-use detector: frames grouped by timestamp, the first filter update at the
// third frame, old packets dropped, the millisecond time base, the detection rules on a
// filter held at a fixed offset, the threshold by region, a real filter on steady,
// growing and shrinking delays, and a filter whose covariance goes wrong.
#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/remote_bitrate_estimator/frame_stream.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/remote_bitrate_estimator/overuse_detector.h"

namespace webrtc {
namespace {

// Options whose filter never moves: the offset stays where it starts.
OverUseDetectorOptions FixedOffset(double offset) {
    OverUseDetectorOptions options;
    options.initial_offset = offset;
    options.initial_e[0][0] = options.initial_e[1][1] = 0;
    options.initial_process_noise[0] = options.initial_process_noise[1] = 0;
    return options;
}

// The frames of bwetest::FrameAt, 1200 bytes each; the states after each packet.
std::vector<BandwidthUsage> Stream(OveruseDetector* detector, int frames, double extra_delay_ms,
                                   uint32_t ticks = 3000) {
    std::vector<BandwidthUsage> states;
    for (int i = 0; i < frames; ++i) {
        const bwetest::FramePacket packet = bwetest::FrameAt(i, extra_delay_ms, ticks);
        detector->Update(1200, -1, packet.timestamp, packet.arrival_ms);
        states.push_back(detector->State());
    }
    return states;
}

// The index of the first packet after which the state is `state`, or -1.
int FirstIndexOf(const std::vector<BandwidthUsage>& states, BandwidthUsage state) {
    for (size_t i = 0; i < states.size(); ++i) {
        if (states[i] == state) return static_cast<int>(i);
    }
    return -1;
}

TEST(OveruseDetectorTest, FirstFilterUpdateAtTheThirdFrame) {
    tracetest::TraceCapture trace;
    OveruseDetector detector(1, 2, OverUseDetectorOptions());
    detector.Update(600, -1, 0, 1000);
    detector.Update(400, -1, 0, 1005);  // same frame
    detector.Update(1000, -1, 3000, 1033);
    EXPECT_EQ(0, detector.NumOfDeltas());
    detector.Update(1000, -1, 6000, 1066);
    EXPECT_EQ(1, detector.NumOfDeltas());
    EXPECT_EQ(1066, detector.time_of_last_received_packet());
    EXPECT_EQ(kBwNormal, detector.State());
    EXPECT_EQ(1, trace.CountEndingWith("BWE: recv filter(TS=0 local=1005 size=1000)"));
    EXPECT_EQ(1, trace.CountEndingWith("BWE: recv filter(TS=3000 local=1033 size=1000)"));
    // 3000 ticks are 33.33 ms; the second frame completed 28 ms after the first.
    EXPECT_EQ(1, trace.CountEndingWith("BWE: recv filter(dTS=33.333333 dLocal=28 dTime=-5.333333 dSize=0.000000)"));
}

TEST(OveruseDetectorTest, PacketsOfOldFramesAreDropped) {
    const struct {
        uint32_t timestamp;
        bool new_frame;
        uint16_t deltas;
    } cases[] = {
        {1000 + 3000, true, 1},
        {1000 + 0x7FFFFFFFu, true, 1},
        {1000 + 0x80000000u, false, 0},  // half the range ahead: old
        {999, false, 0},
        {1000, false, 0},  // the same frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timestamp);
        tracetest::TraceCapture trace;
        OveruseDetector detector(1, 2, OverUseDetectorOptions());
        detector.Update(500, -1, 1000 - 3000, 10);
        detector.Update(500, -1, 1000, 40);
        detector.Update(500, -1, c.timestamp, 70);
        EXPECT_EQ(70, detector.time_of_last_received_packet());  // counted as received
        EXPECT_EQ(c.deltas, detector.NumOfDeltas());
        EXPECT_EQ(c.new_frame ? 1 : 0, trace.CountEndingWith("BWE: recv filter(TS=1000 local=40 size=500)"));
    }
}

TEST(OveruseDetectorTest, SenderMillisecondTimesReplaceTimestamps) {
    tracetest::TraceCapture trace;
    OveruseDetector detector(1, 2, OverUseDetectorOptions());
    detector.Update(800, 100, 0, 1000);
    detector.Update(800, 140, 0, 1040);  // same RTP timestamp, a new millisecond time
    detector.Update(800, 180, 0, 1081);
    detector.Update(800, 170, 0, 1090);  // earlier than the current frame: dropped
    EXPECT_EQ(1, detector.NumOfDeltas());
    EXPECT_EQ(1, trace.CountEndingWith("BWE: recv filter(dTS=40.000000 dLocal=40 dTime=0.000000 dSize=0.000000)"));
}

TEST(OveruseDetectorTest, OverUseNeedsMoreThanHundredMillisecondsOverTheThreshold) {
    // Offset 0.5: T = 0.5 x deltas passes 25 at 51 deltas, after packet 52 (the packet of
    // frame k completes frame k - 1 and makes k - 2 deltas).  The timer starts at half a
    // frame, 16.67 ms, and passes 100 ms three frames later.
    tracetest::TraceCapture trace;
    OveruseDetector detector(1, 2, FixedOffset(0.5));
    const std::vector<BandwidthUsage> states = Stream(&detector, 70, 0);
    EXPECT_EQ(55, FirstIndexOf(states, kBwOverusing));
    for (size_t i = 55; i < states.size(); ++i) EXPECT_EQ(kBwOverusing, states[i]) << i;
    EXPECT_EQ(1, trace.CountEndingWith("BWE: recv detector(ou_counter=1 ou_timer=16.666667 signal=0)"));
    EXPECT_EQ(1, trace.CountEndingWith("BWE: recv detector(ou_counter=4 ou_timer=116.666667 signal=0)"));
    // After the signal the timer restarts at 0, not at half a frame.
    EXPECT_LE(1, trace.CountEndingWith("BWE: recv detector(ou_counter=1 ou_timer=33.333333 signal=2)"));
}

TEST(OveruseDetectorTest, OverUseTimerMustExceedHundredMilliseconds) {
    // 40 ms frames: the timer reads 20, 60, then exactly 100 (not enough), then 140.
    OveruseDetector detector(1, 2, FixedOffset(0.5));
    const std::vector<BandwidthUsage> states = Stream(&detector, 60, 0, 3600);
    EXPECT_EQ(55, FirstIndexOf(states, kBwOverusing));
}

TEST(OveruseDetectorTest, NoiseForgetsFasterOverLongerFramePeriods) {
    // Arrivals exactly as the timestamps predict leave a residual of 0, so each update
    // multiplies the noise variance by 0.99^(30 x the shortest of the last 60 frame
    // periods / 1000), and 0.998^(...) after 300 updates.  One 10 ms period first, then
    // 30 ms ones: the 61st update is the first without the 10 ms period.
    OveruseDetector detector(1, 2, OverUseDetectorOptions());
    uint32_t timestamp = 0;
    int64_t arrival = 1000;
    std::vector<double> noise;
    for (int i = 0; i < 310; ++i) {
        detector.Update(1000, -1, timestamp, arrival);
        noise.push_back(detector.NoiseVar());
        const bool first = i == 0;
        timestamp += first ? 900 : 2700;
        arrival += first ? 10 : 30;
    }
    // The packet of frame k + 2 makes update k.
    for (int update = 2; update <= 308; ++update) {
        SCOPED_TRACE(update);
        const double ratio = noise[update + 1] / noise[update];
        const double expected = update <= 60 ? pow(0.99, 0.3) : update <= 300 ? pow(0.99, 0.9) : pow(0.998, 0.9);
        EXPECT_NEAR(expected, ratio, 1e-12);
    }
    EXPECT_EQ(0.0, detector.Offset());
}

TEST(OveruseDetectorTest, NoiseVarianceHasAFloor) {
    OverUseDetectorOptions options;
    options.initial_var_noise = 2e-7;
    OveruseDetector detector(1, 2, options);
    for (int i = 0; i < 200; ++i) detector.Update(1000, -1, 2700 * i, 1000 + 30 * i);
    EXPECT_EQ(1e-7, detector.NoiseVar());
}

TEST(OveruseDetectorTest, NegativeOffsetOverTheThresholdIsUnderUseAtOnce) {
    OveruseDetector detector(1, 2, FixedOffset(-0.5));
    const std::vector<BandwidthUsage> states = Stream(&detector, 60, 0);
    EXPECT_EQ(52, FirstIndexOf(states, kBwUnderusing));
    EXPECT_EQ(-1, FirstIndexOf(states, kBwOverusing));
}

TEST(OveruseDetectorTest, ThresholdByRegion) {
    OveruseDetector detector(1, 2, FixedOffset(0.5));
    EXPECT_EQ(25.0, detector.Threshold());
    detector.SetRateControlRegion(kRcNearMax);
    EXPECT_EQ(12.5, detector.Threshold());
    detector.SetRateControlRegion(kRcMaxUnknown);
    EXPECT_EQ(25.0, detector.Threshold());
    detector.SetRateControlRegion(kRcAboveMax);
    EXPECT_EQ(12.5, detector.Threshold());
    // Half the threshold: T passes 12.5 at 26 deltas, over-use three frames later.
    const std::vector<BandwidthUsage> states = Stream(&detector, 40, 0);
    EXPECT_EQ(30, FirstIndexOf(states, kBwOverusing));
}

TEST(OveruseDetectorTest, FilterFollowsTheDelayTrend) {
    const struct {
        double extra_delay_ms;  // per frame
        BandwidthUsage expected;
    } cases[] = {{0, kBwNormal}, {3, kBwOverusing}, {-3, kBwUnderusing}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra_delay_ms);
        OveruseDetector detector(1, 2, OverUseDetectorOptions());
        const std::vector<BandwidthUsage> states = Stream(&detector, 300, c.extra_delay_ms);
        if (c.expected == kBwNormal) {
            EXPECT_EQ(-1, FirstIndexOf(states, kBwOverusing));
            EXPECT_EQ(-1, FirstIndexOf(states, kBwUnderusing));
        } else {
            EXPECT_NE(-1, FirstIndexOf(states, c.expected));
        }
        EXPECT_GE(detector.NoiseVar(), 1e-7);
    }
}

TEST(OveruseDetectorTest, BrokenCovarianceRestartsTheFilter) {
    OverUseDetectorOptions options;
    options.initial_e[0][0] = -1;
    options.initial_e[1][1] = -1;
    tracetest::TraceCapture trace;
    OveruseDetector detector(1, 2, options);
    const std::vector<BandwidthUsage> states = Stream(&detector, 20, 2);
    EXPECT_EQ(-1, FirstIndexOf(states, kBwOverusing));
    EXPECT_EQ(options.initial_slope, detector.Slope());
    EXPECT_EQ(options.initial_offset, detector.Offset());
    EXPECT_EQ(18, trace.CountEndingWith("BWE: recv filter(covariance lost, reset)"));
}

}  // namespace
}  // namespace webrtc
