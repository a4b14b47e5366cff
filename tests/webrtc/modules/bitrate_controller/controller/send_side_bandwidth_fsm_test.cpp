// The loss-driven state machine driven by scripted receiver reports, one a second: the
// first try after 60 s of low loss, its confirmation after 30 s, failed tries doubling
// the wait up to 600 s, the decrease after 19 s of high loss, the loss classes at their
// borders, the conditions for a try and for ending it, and machines that lack their
// observer, prober or calculator.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/bitrate_controller/controller/bwe_test_support.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/bitrate_controller/fsm_states.h"
#include "webrtc/modules/bitrate_controller/include/send_side_bandwidth_fsm.h"

namespace webrtc {
namespace {

using bwetest::FixedBitrateCalc;
using bwetest::RecordingChannel;
typedef std::vector<std::string> Log;

const int kId = 5;
const uint32_t kSsrc = 7;
const char kTry[] = "try delta=102400 current=800000 codec=800000 min=100000 max=2000000 start=1000000";
// 800000 measured plus the 102400 step.
const char kIncrease[] = "increase now=%ds ssrc=7 bitrate=902400";

std::string At(int seconds, const std::string& line) { return std::to_string(seconds) + "s " + line; }

std::string IncreaseAt(int seconds) {
    char line[96];
    snprintf(line, sizeof(line), kIncrease, seconds);
    return At(seconds, line);
}

class FsmTest : public ::testing::Test {
protected:
    FsmTest() { Restart(1000000, 800000, 800000); }

    // A fresh timeline from time 0: start 1,000,000, maximum 2,000,000, minimum 100,000,
    // the codec and measured bitrates given (800,000 each: every condition of a try holds).
    void Restart(uint32_t start, uint32_t codec, uint32_t current) {
        fsm_.reset();
        clock_.reset(new SimulatedClock(0));
        channel_.reset(new RecordingChannel(clock_.get()));
        calc_.reset(new FixedBitrateCalc(clock_.get()));
        calc_->SetBitrateParam(start, 2000000, 100000);
        calc_->SetCodecBitrate(codec);
        calc_->SetCurrent(current);
        Make(calc_.get(), channel_.get(), channel_.get());
    }
    void Make(SendSideBitrateCalc* calc, BweObserver* observer, BweProber* prober) {
        fsm_.reset(new SendSideBandwithFsmBaseOnLoss(kId, calc, observer, prober, clock_.get()));
    }
    // One report a second at from..to seconds, each with loss(t); the clock follows.
    void Reports(int from, int to, const std::function<uint8_t(int)>& loss) {
        for (int t = from; t <= to; ++t) {
            clock_->AdvanceTimeMilliseconds(t * 1000 - clock_->TimeInMilliseconds());
            fsm_->HandleRR(kSsrc, loss(t), 40, static_cast<uint64_t>(t) * 1000);
        }
    }
    void Reports(int from, int to, uint8_t loss) {
        Reports(from, to, [loss](int) { return loss; });
    }
    const FsmStateNormal* Normal() const {
        return static_cast<const FsmStateNormal*>(fsm_->GetFsm(kBweFsmStateNormal));
    }

    std::unique_ptr<SimulatedClock> clock_;
    std::unique_ptr<RecordingChannel> channel_;
    std::unique_ptr<FixedBitrateCalc> calc_;
    std::unique_ptr<SendSideBandwithFsmBaseOnLoss> fsm_;
};

TEST_F(FsmTest, LowLossTriesAfterSixtySecondsAndConfirmsAfterThirty) {
    // Low loss from the first report at 1 s: the try starts at the first report more
    // than 60 s later, and is confirmed at the first report more than 30 s after that.
    Reports(1, 61, 0);
    EXPECT_EQ(Log(), channel_->Take());
    EXPECT_EQ(kBweFsmStateNormal, fsm_->GetState());

    Reports(62, 62, 0);
    EXPECT_EQ(Log({At(62, kTry)}), channel_->Take());
    EXPECT_EQ(kBweFsmStateIncrease, fsm_->GetState());

    Reports(63, 92, 0);
    EXPECT_EQ(Log(), channel_->Take());
    // One report ends the try, reports the increase and returns to Normal.
    Reports(93, 93, 0);
    EXPECT_EQ(Log({At(93, "stop"), IncreaseAt(93)}), channel_->Take());
    EXPECT_EQ(kBweFsmStateNormal, fsm_->GetState());
    EXPECT_EQ(kBweFsmStateUnderuse, fsm_->GetLastState());
    // The halved wait is floored at 60 s: the next try 61 s on.
    EXPECT_EQ(60000u, Normal()->TimeIncreaseMs());

    Reports(94, 250, 0);
    EXPECT_EQ(Log({At(154, kTry), At(185, "stop"), IncreaseAt(185), At(246, kTry)}), channel_->Take());
}

TEST_F(FsmTest, FailedTriesDoubleTheWaitUpToTenMinutes) {
    // A report of loss 40 right after each try makes the smoothed loss normal (6): the
    // try fails; the next report's loss 0 brings it back to low (2), from which the
    // doubled wait is timed.
    const std::set<int> failing = {63, 186, 429, 912, 1515};
    Reports(1, 2117, [&failing](int t) { return failing.count(t) ? 40 : 0; });
    EXPECT_EQ(Log({At(62, kTry), At(63, "stop"),       // waited 60 s
                   At(185, kTry), At(186, "stop"),     // 120 s after 64 s
                   At(428, kTry), At(429, "stop"),     // 240 s after 187 s
                   At(911, kTry), At(912, "stop"),     // 480 s after 430 s
                   At(1514, kTry), At(1515, "stop"),   // 600 s after 913 s
                   At(2117, kTry)}),                   // 600 s again after 1516 s
              channel_->Take());
    EXPECT_EQ(600000u, Normal()->TimeIncreaseMs());
}

TEST_F(FsmTest, ConfirmedTryHalvesADoubledWait) {
    Reports(1, 62, 0);
    Reports(63, 63, 40);  // fails: 120 s
    Reports(64, 185, 0);  // low from 64 s: the try at 185 s
    EXPECT_EQ(120000u, Normal()->TimeIncreaseMs());
    Reports(186, 216, 0);
    EXPECT_EQ(Log({At(62, kTry), At(63, "stop"), At(185, kTry), At(216, "stop"), IncreaseAt(216)}), channel_->Take());
    EXPECT_EQ(60000u, Normal()->TimeIncreaseMs());
}

TEST_F(FsmTest, HighLossForMoreThanNineteenSecondsDecreasesOnce) {
    // Loss 30 from 1 s: high at once.  20 s is exactly 19000 ms after: no decrease yet.
    Reports(1, 20, 30);
    EXPECT_EQ(Log(), channel_->Take());
    // Decrease step for loss 30 on 800,000: 800000 * 33 / 255 = 103529.
    Reports(21, 21, 30);
    EXPECT_EQ(Log({At(21, "decrease now=21s ssrc=7 bitrate=696471")}), channel_->Take());
    EXPECT_EQ(kBweFsmStateNormal, fsm_->GetState());
    EXPECT_EQ(kBweFsmStateOveruse, fsm_->GetLastState());
    // The next one needs another 19 s from the return to Normal.
    Reports(22, 41, 30);
    EXPECT_EQ(Log({At(41, "decrease now=41s ssrc=7 bitrate=696471")}), channel_->Take());
}

TEST_F(FsmTest, DecreaseAfterAConfirmedTryStillGoesDown) {
    Reports(1, 93, 0);
    EXPECT_EQ(Log({At(62, kTry), At(93, "stop"), IncreaseAt(93)}), channel_->Take());
    Reports(94, 120, 60);
    const Log log = channel_->Take();
    ASSERT_EQ(1u, log.size());
    unsigned seconds = 0;
    unsigned bitrate = 0;
    ASSERT_EQ(2, sscanf(log[0].c_str(), "%us decrease now=%*us ssrc=7 bitrate=%u", &seconds, &bitrate)) << log[0];
    EXPECT_EQ(114u, seconds);  // high from 94 s
    EXPECT_LT(bitrate, 800000u);
    EXPECT_GE(bitrate, 100000u);
}

TEST_F(FsmTest, NoDecreaseBelowTheMinimum) {
    calc_->SetCurrent(99999);
    tracetest::TraceCapture trace;
    Reports(1, 21, 30);
    EXPECT_EQ(Log(), channel_->Take());
    EXPECT_EQ(kBweFsmStateNormal, fsm_->GetState());
    EXPECT_EQ(kBweFsmStateOveruse, fsm_->GetLastState());
    EXPECT_EQ(1, trace.CountEndingWith("FsmStateOveruse::MatchDecrease bitrate(current:99999, min:100000) failed\n)"));
}

TEST_F(FsmTest, LossClassesAtTheirBorders) {
    // The first report's smoothed loss is the reported one; Normal traces its class.
    const struct {
        uint8_t loss;
        int loss_state;
    } cases[] = {{0, 1}, {4, 1}, {5, 2}, {23, 2}, {24, 3}, {255, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.loss));
        EXPECT_EQ(c.loss_state, SendSideBandwithFsmBaseOnLoss::LossState(c.loss));
        tracetest::TraceCapture trace;
        Restart(1000000, 800000, 800000);
        fsm_->HandleRR(kSsrc, c.loss, 40, 1000);
        const std::string line =
            "FsmStateNormal::Process(loss_state:" + std::to_string(c.loss_state) + ", now:1000, change:0)";
        EXPECT_EQ(1, trace.CountEndingWith(line));
    }
}

TEST_F(FsmTest, TryNeedsRoomBetweenMeasuredCodecAndStart) {
    const struct {
        uint32_t start;
        uint32_t codec;
        uint32_t current;
        bool tries;
    } cases[] = {
        {1000000, 1000000, 800000, false},  // codec at the start
        {1000000, 1200000, 800000, false},  // codec above the start
        {1000000, 800000, 719000, false},   // measured below 0.9 of the codec
        {1000000, 800000, 720000, true},    // exactly 0.9
        {1000000, 800000, 909091, false},   // 1.1 x measured above the start
        {1000000, 800000, 909090, true},    // 999,999
        {0, 0, 0, false},                   // nothing configured
        {1000000, 0, 500000, true},         // no codec bitrate: only the start counts
        {1000000, 0, 950000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "/" + std::to_string(c.codec) + "/" + std::to_string(c.current));
        Restart(c.start, c.codec, c.current);
        Reports(1, 62, 0);
        const Log log = channel_->Take();
        EXPECT_EQ(c.tries ? 1u : 0u, log.size());
        EXPECT_EQ(c.tries ? kBweFsmStateIncrease : kBweFsmStateNormal, fsm_->GetState());
        // A try that never started neither fails nor succeeds: the wait stays.
        EXPECT_EQ(60000u, Normal()->TimeIncreaseMs());
    }
}

TEST_F(FsmTest, TryEndsWhenTheMeasuredBitrateLeavesItsRange) {
    const struct {
        uint32_t current;
        bool ends;
    } cases[] = {{1000001, true}, {1000000, false}, {775000, true}, {776100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        Restart(1000000, 800000, 800000);
        Reports(1, 62, 0);
        calc_->SetCurrent(c.current);
        Reports(63, 63, 0);
        const Log expected = c.ends ? Log({At(62, kTry), At(63, "stop")}) : Log({At(62, kTry)});
        EXPECT_EQ(expected, channel_->Take());
        EXPECT_EQ(c.ends ? kBweFsmStateNormal : kBweFsmStateIncrease, fsm_->GetState());
        EXPECT_EQ(60000u, Normal()->TimeIncreaseMs());
    }
}

TEST_F(FsmTest, MissingObserverAndProberAreSkipped) {
    Make(calc_.get(), nullptr, nullptr);
    Reports(1, 93, 0);
    EXPECT_EQ(kBweFsmStateNormal, fsm_->GetState());
    EXPECT_EQ(kBweFsmStateUnderuse, fsm_->GetLastState());
    Reports(94, 114, 60);
    EXPECT_EQ(kBweFsmStateOveruse, fsm_->GetLastState());
    EXPECT_EQ(Log(), channel_->Take());
}

TEST_F(FsmTest, MachineWithoutCalculatorNeverTriesNorDecreases) {
    Make(nullptr, channel_.get(), channel_.get());
    uint32_t bandwidth = 1;
    EXPECT_FALSE(fsm_->AvailableBandwidth(&bandwidth));
    EXPECT_EQ(0u, bandwidth);
    Reports(1, 62, 0);
    EXPECT_EQ(kBweFsmStateNormal, fsm_->GetState());
    EXPECT_EQ(kBweFsmStateIncrease, fsm_->GetLastState());
    Reports(63, 100, 60);
    EXPECT_EQ(kBweFsmStateOveruse, fsm_->GetLastState());
    EXPECT_EQ(Log(), channel_->Take());
}

TEST_F(FsmTest, StateListAcceptsOnlyStatesOneToFour) {
    FsmStateNormal spare(kId);
    EXPECT_FALSE(fsm_->SetFsm(0, &spare));
    EXPECT_FALSE(fsm_->SetFsm(5, &spare));
    EXPECT_FALSE(fsm_->SetFsm(kBweFsmStateOveruse, nullptr));
    EXPECT_EQ(nullptr, fsm_->GetFsm(0));
    EXPECT_EQ(nullptr, fsm_->GetFsm(kBweFsmStateMax));
    EXPECT_FALSE(spare.SetNextState(0));
    EXPECT_FALSE(spare.SetNextState(5));
    EXPECT_TRUE(spare.SetNextState(kBweFsmStateIncrease));
    EXPECT_EQ(kBweFsmStateIncrease, spare.GetNextState());

    // Without the Overuse state a decrease cannot happen; the machine stays in Normal.
    EXPECT_TRUE(fsm_->RemoveFsm(kBweFsmStateOveruse));
    Reports(1, 30, 60);
    EXPECT_EQ(kBweFsmStateNormal, fsm_->GetState());
    EXPECT_EQ(-1, fsm_->ChangeState(31000));
    EXPECT_EQ(Log(), channel_->Take());
}

}  // namespace
}  // namespace webrtc
