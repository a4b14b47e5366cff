// The send-side bitrate calculator: measuring windows and the two averages with their
// fast and slow weights, the increase and decrease steps (heavy loss saturating the
// decrease), the target with its ceiling, floor and over-rate scaling, and the resets.
#include <memory>

#include <gtest/gtest.h>

#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/bitrate_controller/send_side_bitrate_calc_impl.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace webrtc {
namespace {

const int kUnderuse = 1;
const int kIncrease = 2;
const int kNormal = 3;
const int kOveruse = 4;

class BitrateCalcTest : public ::testing::Test {
protected:
    BitrateCalcTest() : clock_(1000 * 1000), calc_(new SendSideBitrateCalcImpl(7, &clock_)) {}

    // Closes one two-second window measuring `bitrate`; the clock follows.
    void Window(uint32_t bitrate) {
        if (!opened_) {
            calc_->UpdateBitrate(0, Now());
            opened_ = true;
        }
        calc_->UpdateBitrate(bitrate / 4, Now() + 1000);  // bits counted in the window
        clock_.AdvanceTimeMilliseconds(2000);
        calc_->UpdateBitrate(0, Now());
        // The 1000 ms mark above lies inside the window, so it only counts.
    }
    uint64_t Now() { return static_cast<uint64_t>(clock_.TimeInMilliseconds()); }

    SimulatedClock clock_;
    std::unique_ptr<SendSideBitrateCalcImpl> calc_;
    bool opened_ = false;
};

TEST_F(BitrateCalcTest, AWindowClosesAfterASecondAndCountsOnlyTheFramesBefore) {
    // 50000-byte frames 400 ms apart: the fourth closes the window of the first three.
    calc_->SetCodecBitrate(800000);
    for (uint64_t t = 400; t <= 1200; t += 400) calc_->UpdateBitrate(50000, t);
    EXPECT_EQ(0u, calc_->GetCurrentBitrate());
    calc_->UpdateBitrate(50000, 1600);
    EXPECT_EQ(500000u, calc_->GetCurrentBitrate());  // half of 1,000,000 on a start of 0
    EXPECT_DOUBLE_EQ(0.625, calc_->OverrateFactor());  // half of 1.25
    // The closing frame opened the next window.
    calc_->UpdateBitrate(0, 2800);
    EXPECT_EQ(500000u / 2 + 400000u * 1000 / 1200 / 2, calc_->GetCurrentBitrate());
}

TEST_F(BitrateCalcTest, AveragesWeighNewValuesByHalfForEightSecondsThenLess) {
    calc_->SetCodecBitrate(800000);
    struct Step {
        uint32_t bytes;
        uint64_t now;
        uint32_t current;
        double factor;
    } steps[] = {
        {250000, 1000, 0, 1.0},        // opens
        {250000, 3000, 500000, 0.625}, // 1,000,000 measured
        {0, 5000, 750000, 0.9375},     // 1,000,000 again, 2 s after the start
        {0, 13000, 637500, 0.84375},   // nothing for 8 s: 0.15 and 0.1 of the new value
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.now);
        calc_->UpdateBitrate(s.bytes, s.now);
        EXPECT_EQ(s.current, calc_->GetCurrentBitrate());
        EXPECT_DOUBLE_EQ(s.factor, calc_->OverrateFactor());
    }
}

TEST_F(BitrateCalcTest, IncreaseSteps) {
    struct Case {
        uint32_t codec;
        uint32_t step;
    } cases[] = {{2000000, 200000}, {8000000, 512000}, {500000, 102400}, {5120000, 512000}, {0, 0}};
    for (const Case& c : cases) {
        calc_->SetCodecBitrate(c.codec);
        EXPECT_EQ(c.step, calc_->GetBitrateDelta(kIncrease, 0, 0)) << c.codec;
        EXPECT_EQ(c.step, calc_->GetBitrateDelta(kUnderuse, 0, 0)) << c.codec;  // the step already taken
    }
    EXPECT_EQ(0u, calc_->GetBitrateDelta(kNormal, 0, 0));
    EXPECT_EQ(0u, calc_->GetBitrateDelta(9, 0, 0));
}

TEST_F(BitrateCalcTest, DecreaseSteps) {
    struct Case {
        uint8_t loss;
        uint32_t current;
        uint32_t step;
    } cases[] = {
        {128, 1000000, 560784},    // factor 143
        {230, 1000000, 1000000},   // factor 257 saturates at 255: the whole bitrate
        {255, 1000000, 1000000},
        {100, 3000000, 1317647},   // factor 112
        {0, 1000000, 102400},      // the smallest step
        {128, 100000, 102400},
        {128, 31000000, 4096000},  // the largest step; the product exceeds 32 bits
    };
    for (const Case& c : cases) {
        calc_.reset(new SendSideBitrateCalcImpl(7, &clock_));
        opened_ = false;
        Window(2 * c.current);
        ASSERT_EQ(c.current, calc_->GetCurrentBitrate());
        EXPECT_EQ(c.step, calc_->GetBitrateDelta(kOveruse, 0, c.loss)) << static_cast<int>(c.loss);
    }
}

TEST_F(BitrateCalcTest, TargetBetweenFloorAndStart) {
    struct Case {
        const char* name;
        uint32_t start, max, min, codec, measured;
        int state;
        uint8_t loss;
        uint32_t target;
    } cases[] = {
        // A step larger than the bitrate goes to 0 and the floor lifts it; never a wrap.
        {"decrease past zero", 800000, 2000000, 50000, 800000, 200000, kOveruse, 128, 50000},
        {"decrease", 2000000, 3000000, 50000, 2000000, 2000000, kOveruse, 128, 1000000 - 560784},
        {"increase capped by start, not max", 1000000, 3000000, 50000, 2000000, 1800000, kIncrease, 0, 1000000},
        {"increase", 2000000, 3000000, 50000, 2000000, 1600000, kIncrease, 0, 1000000},
        {"no step asked yet", 2000000, 3000000, 300000, 2000000, 1600000, 0, 0, 300000},
        {"increase without codec bitrate", 2000000, 3000000, 50000, 0, 1600000, kIncrease, 0, 800000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calc_.reset(new SendSideBitrateCalcImpl(7, &clock_));
        opened_ = false;
        calc_->SetBitrateParam(c.start, c.max, c.min);
        EXPECT_EQ(c.start, calc_->GetCodecBitrate());
        calc_->SetCodecBitrate(c.codec);
        Window(c.measured);  // current = half of it
        calc_->GetBitrateDelta(c.state, 0, c.loss);
        EXPECT_EQ(c.target, calc_->GetTargetBitrate());
        EXPECT_EQ(c.max, calc_->GetMaxBitrate());
        EXPECT_EQ(c.min, calc_->GetMinBitrate());
        EXPECT_EQ(c.start, calc_->GetStartBitrate());
    }
}

TEST_F(BitrateCalcTest, AnOvershootingEncoderScalesTheTargetDown) {
    calc_->SetBitrateParam(4000000, 4000000, 50000);
    calc_->SetCodecBitrate(500000);
    Window(1000000);  // ratio 2: factor 1.0, current 500,000
    EXPECT_DOUBLE_EQ(1.0, calc_->OverrateFactor());
    calc_->GetBitrateDelta(kIncrease, 0, 0);  // step 102,400
    EXPECT_EQ(602400u, calc_->GetTargetBitrate());  // codec not below current
    Window(1000000);  // factor 1.5, current 750,000
    ASSERT_DOUBLE_EQ(1.5, calc_->OverrateFactor());
    EXPECT_EQ(static_cast<uint32_t>((750000 + 102400) / 1.5), calc_->GetTargetBitrate());
    // An encoder at its bitrate leaves the target alone.
    calc_->SetCodecBitrate(900000);
    EXPECT_EQ(750000u + 102400u, calc_->GetTargetBitrate());
}

TEST_F(BitrateCalcTest, Resets) {
    tracetest::TraceCapture trace;
    calc_->SetCodecBitrate(1000000);
    for (int i = 0; i < 6; ++i) Window(1000000);  // past 8 s: slow weights
    const uint32_t settled = calc_->GetCurrentBitrate();
    Window(2000000);
    const uint32_t slow = calc_->GetCurrentBitrate();
    EXPECT_EQ(static_cast<uint32_t>(0.15 * 2000000 + 0.85 * settled), slow);

    // Level 2: both averages take half of each new value again.
    calc_->ResetBitrate(2);
    const double factor = calc_->OverrateFactor();
    Window(2000000);
    EXPECT_EQ(static_cast<uint32_t>(0.5 * 2000000 + 0.5 * slow), calc_->GetCurrentBitrate());
    EXPECT_DOUBLE_EQ(0.5 * 2.0 + 0.5 * factor, calc_->OverrateFactor());

    // Level 3: the measurement starts over; the target stays where it was.
    calc_->GetBitrateDelta(kIncrease, 0, 0);
    const uint32_t target = calc_->GetTargetBitrate();
    const uint32_t current = calc_->GetCurrentBitrate();
    calc_->ResetBitrate(3);
    EXPECT_DOUBLE_EQ(1.0, calc_->OverrateFactor());
    EXPECT_EQ(current, calc_->GetCurrentBitrate());
    EXPECT_EQ(target, calc_->GetTargetBitrate());
    EXPECT_EQ(0u, calc_->GetBitrateDelta(kUnderuse, 0, 0));
    calc_->ResetBitrate(1);  // changes nothing
    EXPECT_EQ(current, calc_->GetCurrentBitrate());
    EXPECT_EQ(1, trace.CountEndingWith("SendSideBitrateCalcImpl::ResetBitrate(level:3)"));
}

TEST(BitrateCalcFactoryTest, CreatesAnEmptyCalculator) {
    std::unique_ptr<SendSideBitrateCalc> calc(SendSideBitrateCalc::CreateSendSideBitrateCalc(1));
    EXPECT_EQ(0u, calc->GetCurrentBitrate());
    EXPECT_EQ(0u, calc->GetCodecBitrate());
    EXPECT_EQ(0u, calc->GetTargetBitrate());
    calc->SetBitrateParam(1000, 3000, 500);
    EXPECT_EQ(500u, calc->GetTargetBitrate());  // from 0, lifted to the floor
}

}  // namespace
}  // namespace webrtc
