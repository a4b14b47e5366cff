// The receive-side estimator: the 500 ms bitrate window, no estimate without streams,
// streams that appear and time out, the transmission-time offset in the frame timestamp,
// and the immediate update when a stream turns to over-use.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/remote_bitrate_estimator/frame_stream.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/remote_bitrate_estimator/bit_rate_stats.h"
#include "webrtc/modules/remote_bitrate_estimator/remote_bitrate_estimator_single_stream.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace webrtc {
namespace {

typedef std::vector<uint32_t> Ssrcs;

TEST(BitRateStatsTest, WindowOfHalfASecond) {
    BitRateStats stats;
    // 1000 bytes every 10 ms: the sample exactly 500 ms old still counts.
    for (int64_t t = 0; t <= 1000; t += 10) stats.Update(1000, t);
    EXPECT_EQ(51u, stats.Samples());
    EXPECT_EQ(816000u, stats.BitRate(1000));
    EXPECT_EQ(800000u, stats.BitRate(1001));  // the one at 500 is 501 ms old: gone
    EXPECT_EQ(0u, stats.BitRate(1501));
    stats.Update(100, 2000);
    stats.Init();
    EXPECT_EQ(0u, stats.Samples());
    EXPECT_EQ(0u, stats.BitRate(2000));
}

class EstimatorTest : public ::testing::Test {
protected:
    EstimatorTest() : clock_(0), estimator_(RemoteBitrateEstimatorFactory().Create(1, 2, nullptr, &clock_)) {}

    // 500-byte packets every 10 ms from each ssrc, one frame each (900 ticks apart), up to
    // and including until_ms; the clock follows.
    void Send(const Ssrcs& ssrcs, int64_t from_ms, int64_t until_ms) {
        for (int64_t t = from_ms; t <= until_ms; t += 10) {
            clock_.AdvanceTimeMilliseconds(t - clock_.TimeInMilliseconds());
            for (uint32_t ssrc : ssrcs) estimator_->IncomingPacket(t, 500, Header(ssrc, static_cast<uint32_t>(t) * 90));
        }
    }
    static RTPHeader Header(uint32_t ssrc, uint32_t timestamp, int32_t offset = 0) {
        RTPHeader header;
        header.ssrc = ssrc;
        header.timestamp = timestamp;
        header.extension.transmissionTimeOffset = offset;
        return header;
    }
    void ProcessAt(int64_t ms) {
        clock_.AdvanceTimeMilliseconds(ms - clock_.TimeInMilliseconds());
        EXPECT_EQ(0, estimator_->Process());
    }
    // The estimate, or -1 when there is none.
    int64_t Estimate(Ssrcs* ssrcs) {
        uint32_t bitrate = 0;
        return estimator_->LatestEstimate(ssrcs, &bitrate) ? static_cast<int64_t>(bitrate) : -1;
    }

    SimulatedClock clock_;
    std::unique_ptr<RemoteBitrateEstimator> estimator_;
};

TEST_F(EstimatorTest, NoStreamsNoEstimate) {
    EXPECT_EQ(0, estimator_->TimeUntilNextProcess());
    ProcessAt(0);
    EXPECT_EQ(1000, estimator_->TimeUntilNextProcess());
    clock_.AdvanceTimeMilliseconds(400);
    EXPECT_EQ(600, estimator_->TimeUntilNextProcess());
    EXPECT_EQ(0, estimator_->Process());  // not due: nothing
    EXPECT_EQ(600, estimator_->TimeUntilNextProcess());
    for (int64_t t = 1000; t <= 5000; t += 1000) {
        ProcessAt(t);
        Ssrcs ssrcs;
        EXPECT_EQ(-1, Estimate(&ssrcs));
    }
    estimator_->IncomingRtcp(1, 2, 3, 4);
    estimator_->OnRttUpdate(50);
    EXPECT_EQ(-1, Estimate(nullptr));
}

TEST_F(EstimatorTest, StreamsAppearAndTimeOut) {
    Send({7, 3}, 0, 1000);
    ProcessAt(1000);  // the first incoming bitrate
    Ssrcs ssrcs;
    EXPECT_EQ(-1, Estimate(&ssrcs));
    Send({7, 3}, 1010, 2000);
    // More than 500 ms later the incoming bitrate becomes the estimate: 102 packets of
    // 500 bytes in the window.
    ProcessAt(2000);
    EXPECT_EQ(816000, Estimate(&ssrcs));
    EXPECT_EQ(Ssrcs({3, 7}), ssrcs);
    uint32_t bitrate = 0;
    EXPECT_FALSE(estimator_->LatestEstimate(&ssrcs, nullptr));
    EXPECT_TRUE(estimator_->LatestEstimate(nullptr, &bitrate));

    // 3 stops at 2000 ms: kept until its last packet is more than 2 s old.
    Send({7}, 2010, 4010);
    ProcessAt(4000);
    EXPECT_EQ(816000, Estimate(&ssrcs));
    EXPECT_EQ(Ssrcs({3, 7}), ssrcs);
    tracetest::TraceCapture trace;
    ProcessAt(5000);
    EXPECT_EQ(1, trace.CountEndingWith("BWE: recv estimator(remote=3 timeout)"));
    EXPECT_EQ(816000, Estimate(&ssrcs));
    EXPECT_EQ(Ssrcs({7}), ssrcs);

    // Without streams the rate control starts again: no estimate.
    estimator_->RemoveStream(7);
    EXPECT_EQ(0, Estimate(&ssrcs));  // still valid until the next update, but no stream
    EXPECT_EQ(Ssrcs(), ssrcs);
    ProcessAt(6000);
    EXPECT_EQ(-1, Estimate(&ssrcs));
}

TEST_F(EstimatorTest, TransmissionTimeOffsetMovesTheFrameTimestamp) {
    tracetest::TraceCapture trace;
    estimator_->IncomingPacket(100, 300, Header(5, 9000, 0));
    estimator_->IncomingPacket(110, 300, Header(5, 9000, 3000));   // another frame: 12000
    estimator_->IncomingPacket(120, 300, Header(5, 14000, -500));  // 13500
    EXPECT_EQ(1, trace.CountEndingWith("BWE: recv filter(TS=9000 local=100 size=300)"));
    EXPECT_EQ(1, trace.CountEndingWith("BWE: recv filter(TS=12000 local=110 size=300)"));
}

TEST_F(EstimatorTest, OverUseTriggersAnUpdateAtOnce) {
    // One stream whose frames arrive 3 ms later each: the delay grows until its detector
    // signals over-use, and that packet updates the estimate without waiting for Process.
    const struct {
        double extra_delay_ms;
        bool triggers;
    } cases[] = {{0, false}, {3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra_delay_ms);
        std::unique_ptr<RemoteBitrateEstimator> estimator(RemoteBitrateEstimatorFactory().Create(1, 2, nullptr, &clock_));
        tracetest::TraceCapture trace;
        for (int i = 0; i < 300; ++i) {
            const bwetest::FramePacket packet = bwetest::FrameAt(i, c.extra_delay_ms);
            estimator->IncomingPacket(packet.arrival_ms, 1200, Header(9, packet.timestamp));
        }
        const int triggered = trace.CountEndingWith("BWE: recv estimator(remote=9 triggered update)");
        if (c.triggers) {
            EXPECT_LE(1, triggered);
        } else {
            EXPECT_EQ(0, triggered);
        }
    }
}

TEST(RemoteBitrateEstimatorFactoryTest, BothFactoriesMakeTheEstimator) {
    SimulatedClock clock(0);
    std::unique_ptr<RemoteBitrateEstimator> a(RemoteBitrateEstimatorFactory().Create(1, 2, nullptr, &clock));
    std::unique_ptr<RemoteBitrateEstimator> b(
        AbsoluteSendTimeRemoteBitrateEstimatorFactory().Create(1, 2, nullptr, &clock));
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0, b->TimeUntilNextProcess());
}

}  // namespace
}  // namespace webrtc
