// Remote rate control: the first estimate after half a second of incoming bitrate, an
// over-use that survives until consumed, the cuts, the reduction interval, growth from
// hold, the held maximum, the sender-too-far-off check and the configured bounds.
#include <gtest/gtest.h>

#include "webrtc/modules/remote_bitrate_estimator/remote_rate_control.h"

namespace webrtc {
namespace {

void Input(RemoteRateControl* rc, BandwidthUsage usage, uint32_t incoming, int64_t now, double noise = 1.0) {
    const RateControlInput input(usage, incoming, noise);
    rc->Update(&input, now);
}

// A valid estimate of 1,000,000 at 501 ms, consumed once: in Increase, 1,001,000.
void Validate(RemoteRateControl* rc) {
    Input(rc, kBwNormal, 1000000, 0);
    Input(rc, kBwNormal, 1000000, 501);
    ASSERT_TRUE(rc->ValidEstimate());
    // The increase starts now, so the factor is 1 and only the fixed 1000 is added.
    ASSERT_EQ(1001000u, rc->UpdateBandwidthEstimate(501));
}

TEST(RemoteRateControlTest, EstimateValidAfterHalfASecondOfIncomingBitrate) {
    RemoteRateControl rc(1, 2);
    const struct {
        int64_t now;
        uint32_t incoming;
        bool valid;
        uint32_t estimate;
    } steps[] = {
        {0, 0, false, 30000000}, {1000, 300000, false, 30000000}, {1300, 0, false, 30000000},
        {1500, 400000, false, 30000000}, {1501, 500000, true, 500000}, {3000, 600000, true, 500000},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.now);
        Input(&rc, kBwNormal, s.incoming, s.now);
        EXPECT_EQ(s.valid, rc.ValidEstimate());
        EXPECT_EQ(s.estimate, rc.LatestEstimate());
    }
    rc.Reset();
    EXPECT_FALSE(rc.ValidEstimate());
    EXPECT_EQ(30000000u, rc.LatestEstimate());
    EXPECT_EQ(kRcHold, rc.State());
    EXPECT_EQ(kRcMaxUnknown, rc.Update(nullptr, 0));
}

TEST(RemoteRateControlTest, OverUseSurvivesUntilConsumed) {
    RemoteRateControl rc(1, 2);
    Input(&rc, kBwOverusing, 1000000, 100, 5.0);
    Input(&rc, kBwNormal, 900000, 200, 2.0);  // replaces only bitrate and noise
    EXPECT_EQ(810000u, rc.UpdateBandwidthEstimate(300));  // 0.9 x 900,000
    EXPECT_EQ(kRcHold, rc.State());
    EXPECT_EQ(kRcNearMax, rc.Region());
    EXPECT_FLOAT_EQ(900.0f, rc.AvgMaxBitRate());
    EXPECT_FLOAT_EQ(0.4f, rc.VarMaxBitRate());
    // Nothing new to consume: unchanged.
    EXPECT_EQ(810000u, rc.UpdateBandwidthEstimate(400));
}

TEST(RemoteRateControlTest, Cuts) {
    const struct {
        const char* name;
        uint32_t max_configured;  // clamps the estimate
        uint32_t incoming;
        uint32_t estimate;
        RateControlRegion region;
    } cases[] = {
        {"0.9 of incoming", 30000000, 1000000, 900000, kRcNearMax},
        {"never above the estimate", 800000, 1000000, 800000, kRcNearMax},
        {"below the configured minimum", 30000000, 20000, 30000, kRcMaxUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteRateControl rc(1, 2);
        ASSERT_EQ(0, rc.SetConfiguredBitRates(30000, c.max_configured));
        Input(&rc, kBwOverusing, c.incoming, 100);
        EXPECT_EQ(c.estimate, rc.UpdateBandwidthEstimate(100));
        EXPECT_EQ(kRcHold, rc.State());
        EXPECT_EQ(c.region, rc.Region());
    }
    // Near the maximum a cut that would raise the estimate takes 0.95 of the average
    // over-use bitrate, and still no more than the estimate.
    RemoteRateControl rc(1, 2);
    Input(&rc, kBwOverusing, 1000000, 100);
    EXPECT_EQ(900000u, rc.UpdateBandwidthEstimate(100));
    Input(&rc, kBwOverusing, 1000000, 200);
    EXPECT_EQ(900000u, rc.UpdateBandwidthEstimate(200));
    Input(&rc, kBwOverusing, 800000, 300);
    EXPECT_EQ(760000u, rc.UpdateBandwidthEstimate(300));  // 0.95 x 800,000
}

TEST(RemoteRateControlTest, ReductionIntervalIsTheRoundTripTimeWithinLimits) {
    const struct {
        uint32_t rtt;
        int64_t interval;
    } cases[] = {{5, 10}, {10, 10}, {100, 100}, {200, 200}, {500, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rtt);
        RemoteRateControl rc(1, 2);
        rc.SetRtt(c.rtt);
        Input(&rc, kBwOverusing, 500000, 1000);
        rc.UpdateBandwidthEstimate(1000);  // the last change
        EXPECT_FALSE(rc.TimeToReduceFurther(1000 + c.interval - 1, 500000));
        EXPECT_TRUE(rc.TimeToReduceFurther(1000 + c.interval, 500000));
    }
    // With a valid estimate, one more than 2.05 times the incoming bitrate is due at once.
    RemoteRateControl rc(1, 2);
    Validate(&rc);
    EXPECT_TRUE(rc.TimeToReduceFurther(502, 480000));    // 521,000 over 504,000
    EXPECT_FALSE(rc.TimeToReduceFurther(502, 490000));   // 511,000 under 514,500
}

TEST(RemoteRateControlTest, GrowthWhileNormal) {
    RemoteRateControl rc(1, 2);
    Validate(&rc);
    EXPECT_EQ(kRcIncrease, rc.State());
    // A second later: period 910 ms, response time 1410 ms, alpha 1.0159 for one second,
    // tripled in its excess while the maximum is unknown.
    Input(&rc, kBwNormal, 1000000, 1501);
    EXPECT_EQ(1049606u, rc.UpdateBandwidthEstimate(1501));
    // Under-use holds at once, from any state; holding again stays.
    Input(&rc, kBwUnderusing, 1000000, 1600);
    EXPECT_EQ(1049606u, rc.UpdateBandwidthEstimate(1600));
    EXPECT_EQ(kRcHold, rc.State());
    Input(&rc, kBwUnderusing, 1000000, 1700);
    rc.UpdateBandwidthEstimate(1700);
    EXPECT_EQ(kRcHold, rc.State());
}

TEST(RemoteRateControlTest, HeldMaximumBeatsSlowGrowth) {
    RemoteRateControl rc(1, 2);
    Validate(&rc);
    Input(&rc, kBwUnderusing, 2000000, 1000);
    EXPECT_EQ(1001000u, rc.UpdateBandwidthEstimate(1000));  // hold: 2,000,000 remembered
    Input(&rc, kBwNormal, 1200000, 1500);
    EXPECT_EQ(1800000u, rc.UpdateBandwidthEstimate(1500));  // 0.9 x 2,000,000
    EXPECT_EQ(kRcNearMax, rc.Region());
    EXPECT_FLOAT_EQ(1800.0f, rc.AvgMaxBitRate());
    EXPECT_EQ(kRcIncrease, rc.State());
    // Near the maximum growth is halved in its excess: period 841.5 ms, response time
    // 1342 ms, alpha 1.0085 for one second.
    Input(&rc, kBwNormal, 1700000, 2500);
    EXPECT_EQ(1816337u, rc.UpdateBandwidthEstimate(2500));
    EXPECT_EQ(kRcNearMax, rc.Region());
}

TEST(RemoteRateControlTest, EstimateFarAboveTheIncomingBitrateIsRefused) {
    const struct {
        uint32_t current;
        uint32_t incoming;
        uint32_t result;
    } cases[] = {
        {1600000, 1000000, 1600000},  // 1,601,000 > 1.5 x 1,000,000: kept as it was
        {1500000, 1000000, 1500000},
        {1400000, 1000000, 1401000},
        {140000, 50000, 141000},      // both small: no check
        {149000, 60000, 150000},
        {150000, 60000, 150000},      // 151,000 above 150,000 and 1.5 x 60,000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        RemoteRateControl rc(1, 2);
        Input(&rc, kBwNormal, c.incoming, 0);
        EXPECT_EQ(c.result, rc.ChangeBitRate(c.current, c.incoming, 1.0, 0));
        EXPECT_EQ(kRcIncrease, rc.State());
    }
}

TEST(RemoteRateControlTest, ConfiguredBounds) {
    RemoteRateControl rc(1, 2);
    EXPECT_EQ(-1, rc.SetConfiguredBitRates(500000, 100000));
    EXPECT_EQ(30000000u, rc.LatestEstimate());
    EXPECT_EQ(0, rc.SetConfiguredBitRates(100000, 500000));
    EXPECT_EQ(500000u, rc.LatestEstimate());
    EXPECT_EQ(0, rc.SetConfiguredBitRates(600000, 700000));
    EXPECT_EQ(600000u, rc.LatestEstimate());
}

}  // namespace
}  // namespace webrtc
