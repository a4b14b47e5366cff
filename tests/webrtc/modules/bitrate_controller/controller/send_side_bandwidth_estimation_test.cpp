// The loss-based estimator: reports accumulated to 20 packets, the loss classes, the cut
// in proportion to the loss, the near-max mark slowing increases near it, holds, REMB
// capping the target, the limits and the TCP-friendly rate.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/bitrate_controller/send_side_bandwidth_estimation.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace webrtc {
namespace {

class EstimationTest : public ::testing::Test {
protected:
    EstimationTest() : clock_(5000000), bwe_(1, 2, 99, &clock_) { bwe_.SetMinMaxBitrate(0, 0); }

    // A report of packets with loss at now; the new target, or 0 when none came.
    uint32_t Loss(uint32_t now, uint8_t loss, int packets = 0) {
        uint32_t target = 0;
        return bwe_.UpdatePacketLoss(packets, 40, now, &loss, &target) ? target : 0;
    }

    SimulatedClock clock_;
    SendSideBandwidthEstimation bwe_;
};

TEST_F(EstimationTest, NothingBeforeASendBitrate) {
    uint8_t loss = 0;
    uint32_t target = 7;
    uint16_t rtt = 0;
    EXPECT_FALSE(bwe_.UpdatePacketLoss(30, 40, 40000, &loss, &target));
    EXPECT_FALSE(bwe_.UpdateBandwidthEstimate(100000, &target, &loss, &rtt));
    EXPECT_EQ(0u, target);
    EXPECT_FALSE(bwe_.AvailableBandwidth(&target));
    EXPECT_EQ(0u, bwe_.LastUpdateMs());
}

TEST_F(EstimationTest, ReportsAccumulateToTwentyPackets) {
    bwe_.SetSendBitrate(500000);
    uint8_t loss = 10;
    uint32_t target = 0;
    EXPECT_FALSE(bwe_.UpdatePacketLoss(10, 40, 1000, &loss, &target));
    EXPECT_EQ(5000u, bwe_.LastUpdateMs());
    loss = 30;
    EXPECT_TRUE(bwe_.UpdatePacketLoss(10, 40, 2000, &loss, &target));
    EXPECT_EQ(20, loss);  // (10 x 10 + 10 x 30) / 20
    // The accumulators started again.
    loss = 100;
    EXPECT_FALSE(bwe_.UpdatePacketLoss(19, 40, 3000, &loss, &target));
    loss = 5;
    EXPECT_TRUE(bwe_.UpdatePacketLoss(1, 40, 4000, &loss, &target));
    EXPECT_EQ(95, loss);  // (19 x 100 + 5) / 20
}

TEST_F(EstimationTest, LossClasses) {
    const struct {
        uint8_t loss;
        const char* name;
    } cases[] = {{0, "low"}, {5, "low"}, {6, "normal"}, {13, "normal"}, {14, "high"}, {255, "high"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.loss));
        SendSideBandwidthEstimation bwe(1, 2, 99, &clock_);
        bwe.SetSendBitrate(500000);
        tracetest::TraceCapture trace;
        uint8_t loss = c.loss;
        uint32_t target = 0;
        EXPECT_TRUE(bwe.UpdatePacketLoss(0, 40, 1000, &loss, &target));
        EXPECT_EQ(1, trace.CountEndingWith(std::string("BWE: send estimator(remote=99 loss=") + c.name + ")"));
    }
}

TEST_F(EstimationTest, CutInProportionToTheHighestLoss) {
    bwe_.SetSendBitrate(1000000);
    EXPECT_EQ(102400u, Loss(5000, 64));   // too soon after the start (0): the floor
    EXPECT_EQ(102400u, Loss(9999, 40));   // lower losses do not lower the maximum
    EXPECT_EQ(875000u, Loss(10000, 20));  // 1,000,000 x (512 - 64) / 512, 10000 ms after 0
}

TEST_F(EstimationTest, NearMaxMarkSlowsIncreases) {
    bwe_.SetSendBitrate(1000000);
    EXPECT_EQ(875000u, Loss(20000, 64));  // first cut: mark 1,000,000, count 1
    bwe_.SetSendBitrate(950000);          // below the mark, within one step of it
    // The candidate 1,052,400 is near the mark: wait 1 x 60 s + 30 s from 20 s.
    const struct {
        uint32_t now;
        uint8_t loss;
        uint32_t target;
    } script[] = {
        {109999, 0, 875000},    // not yet
        {110000, 0, 1052400},   // increase
        {120001, 64, 831250},   // cut: 950,000 x 448 / 512; count 2
        {390000, 0, 831250},    // 4 x 60 + 30 s = 270 s from 120.001 s
        {390001, 0, 1052400},
        {400002, 64, 831250},   // count 3
        {970001, 0, 831250},    // 9 x 60 + 30 = 570 s
        {970002, 0, 1052400},
        {980003, 64, 831250},   // count 4
        {1880002, 0, 831250},   // 16 x 60 + 30 = 990 s, capped at 900 s
        {1880003, 0, 1052400},
    };
    for (const auto& s : script) {
        SCOPED_TRACE(s.now);
        EXPECT_EQ(s.target, Loss(s.now, s.loss));
    }
    // At or above the mark the next increase clears it: a plain 30 s wait follows.
    bwe_.SetSendBitrate(1000000);
    EXPECT_EQ(1102400u, Loss(1880003 + 900000, 0));
    EXPECT_EQ(1102400u, Loss(1880003 + 900000 + 29999, 0));
    EXPECT_EQ(1102400u, Loss(1880003 + 900000 + 30000, 0));
}

TEST_F(EstimationTest, CutFarBelowTheMarkMovesIt) {
    bwe_.SetSendBitrate(1000000);
    EXPECT_EQ(875000u, Loss(20000, 64));
    bwe_.SetSendBitrate(700000);           // a candidate more than a step below the mark
    EXPECT_EQ(875000u, Loss(49999, 0));
    EXPECT_EQ(802400u, Loss(50000, 0));    // not near: 30 s
    tracetest::TraceCapture trace;
    EXPECT_EQ(612500u, Loss(60001, 64));   // 700,000 x 448 / 512
    EXPECT_EQ(1, trace.CountEndingWith("BWE: send estimator(remote=99 update nearmax)"));
}

TEST_F(EstimationTest, NormalLossHoldsForThirtySeconds) {
    bwe_.SetSendBitrate(800000);
    EXPECT_EQ(102400u, Loss(29999, 10));
    EXPECT_EQ(800000u, Loss(30000, 10));
    // The state escalates between actions: normal then high loss cuts after 10 s.
    EXPECT_EQ(800000u, Loss(35000, 10));
    EXPECT_EQ(800000u, Loss(39999, 20));
    EXPECT_EQ(768750u, Loss(40000, 0));  // 800,000 x (512 - 20) / 512
}

TEST_F(EstimationTest, RembCapsTheTarget) {
    bwe_.SetSendBitrate(800000);
    EXPECT_EQ(800000u, Loss(30000, 10, 0));
    uint32_t target = 0;
    uint8_t loss = 0;
    uint16_t rtt = 0;
    EXPECT_FALSE(bwe_.UpdateBandwidthEstimate(900000, &target, &loss, &rtt));
    EXPECT_EQ(0u, target);
    EXPECT_TRUE(bwe_.UpdateBandwidthEstimate(500000, &target, &loss, &rtt));
    EXPECT_EQ(500000u, target);
    EXPECT_EQ(10, loss);
    EXPECT_EQ(40, rtt);
    EXPECT_TRUE(bwe_.AvailableBandwidth(&target));
    EXPECT_EQ(500000u, target);
    // Later targets stay under the last REMB value.
    EXPECT_EQ(500000u, Loss(60000, 0));
    // A REMB of 0 removes the cap.
    EXPECT_FALSE(bwe_.UpdateBandwidthEstimate(0, &target, &loss, &rtt));
    EXPECT_EQ(902400u, Loss(90000, 0));
}

TEST_F(EstimationTest, LimitsInOrder) {
    bwe_.SetMinMaxBitrate(300000, 600000);
    bwe_.SetSendBitrate(50000);  // raised to 102400
    EXPECT_EQ(300000u, Loss(1000, 10));   // nothing yet: the minimum
    EXPECT_EQ(300000u, Loss(30000, 0));   // 102,400 + 102,400 below the minimum
    bwe_.SetSendBitrate(900000);
    EXPECT_EQ(600000u, Loss(60000, 0));   // 1,002,400 above the maximum
    bwe_.SetMinMaxBitrate(0, 0);          // no maximum
    EXPECT_EQ(1002400u, Loss(90000, 0));
}

TEST_F(EstimationTest, TcpFriendlyRate) {
    EXPECT_EQ(0u, SendSideBandwidthEstimation::CalcTFRCbps(0, 26));
    EXPECT_EQ(0u, SendSideBandwidthEstimation::CalcTFRCbps(100, 0));
    EXPECT_EQ(138036u, SendSideBandwidthEstimation::CalcTFRCbps(100, 26));
    EXPECT_EQ(65u, SendSideBandwidthEstimation::CalcTFRCbps(500, 255));
}

}  // namespace
}  // namespace webrtc
