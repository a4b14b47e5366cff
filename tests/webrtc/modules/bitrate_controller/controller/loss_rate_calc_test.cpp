// The loss smoother: the first report taken as it is, new reports weighing 0.6 for the
// first 8 s of a smoothing period and 0.17 after, the maximum since the last reset, and
// the two reset levels.
#include <memory>

#include <gtest/gtest.h>

#include "webrtc/modules/bitrate_controller/include/send_side_bandwidth_fsm.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace webrtc {
namespace {

const int kAverage = 1;
const int kMax = 2;

TEST(LossRateCalcTest, ScriptOfReportsAndResets) {
    SimulatedClock clock(0);
    std::unique_ptr<LossRateCalc> calc(LossRateCalc::CreateLossRateCalc(3, &clock));
    EXPECT_EQ(0, calc->GetLoss(kAverage));
    EXPECT_EQ(0, calc->GetLoss(kMax));
    // reset: 0 none, 2 or 3 at the clock's time; then the report (loss, now) and the
    // truncated smoothed and maximum losses after it.
    const struct {
        int64_t clock_ms;
        int reset;
        uint8_t loss;
        uint64_t now;
        int average;
        int max;
    } steps[] = {
        {1000, 0, 100, 1000, 100, 100},  // first report: taken as it is
        {8999, 0, 0, 8999, 40, 100},     // 7999 ms after the start: 0.4 x 100
        {9000, 0, 0, 9000, 33, 100},     // 8000 ms: 0.83 x 40 = 33.2
        {9001, 0, 200, 9001, 61, 100},   // 0.17 x 200 + 0.83 x 33.2 = 61.556
        {20000, 2, 200, 20000, 144, 144},  // restarted at 19995: 0.6 x 200 + 0.4 x 61.556
        {27994, 0, 0, 27994, 57, 144},   // 7999 ms after 19995: still fast
        {27995, 0, 0, 27995, 48, 144},   // 8000 ms: 0.83 x 57.85
        {30000, 3, 50, 30000, 50, 50},   // all cleared: the next report is the first
        {31000, 0, 255, 31000, 173, 173},  // 153 + 20
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.now);
        clock.AdvanceTimeMilliseconds(s.clock_ms - clock.TimeInMilliseconds());
        if (s.reset != 0) calc->Reset(s.reset);
        if (s.reset == 2) {
            // The maximum goes, the average stays.
            EXPECT_EQ(0, calc->GetLoss(kMax));
        }
        calc->UpdateLoss(s.loss, s.now, 3);
        EXPECT_EQ(s.average, calc->GetLoss(kAverage));
        EXPECT_EQ(s.max, calc->GetLoss(kMax));
    }
    // Other reset levels change nothing.
    calc->Reset(1);
    calc->Reset(4);
    EXPECT_EQ(173, calc->GetLoss(kAverage));
    EXPECT_EQ(173, calc->GetLoss(kMax));
}

}  // namespace
}  // namespace webrtc
