// Timestamp repair: tiny steps between the first frames put every frame on a 3600-tick
// grid; a fixed 3600-tick step at a low frame rate puts frames on a 15000-tick grid; the
// reported timestamp matches the one handed out; off means untouched.
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/video_coding/jitter_buffer/testable_jitter_buffer.h"

namespace vcmtest {
namespace {

using namespace webrtc;

class TsRepairTest : public JitterBufferTest {
protected:
    // Passes one single-packet frame through; the timestamp handed out, after checking
    // that the one reported beforehand is the same.
    int64_t Pass(uint16_t seq, uint32_t ts) {
        InsertFrame(seq, ts, 1, seq == 1);
        int64_t reported = NextComplete();
        if (reported < 0) reported = NextMaybeIncomplete();
        const int64_t out = ExtractTs();
        EXPECT_EQ(reported, out) << "seq " << seq;
        return out;
    }

    // Frames one interval apart, stepping step ticks; lost frames keep their numbers.
    std::vector<int64_t> Stream(int frames, int64_t interval_ms, uint32_t step, std::vector<int> lost = {},
                                int odd = -1, uint32_t odd_step = 0) {
        std::vector<int64_t> out;
        uint32_t ts = 90000;
        for (int k = 0; k < frames; ++k) {
            if (k > 0) {
                Advance(interval_ms);
                ts += k == odd ? odd_step : step;
            }
            bool is_lost = false;
            for (int l : lost) is_lost |= l == k;
            out.push_back(is_lost ? -1 : Pass(static_cast<uint16_t>(k + 1), ts));
        }
        return out;
    }
};

TEST_F(TsRepairTest, SmallStepsGoOnTheFrameGrid) {
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        SetUp();
        jb_->FixErrorTs(enabled);
        const std::vector<int64_t> out = Stream(6, 33, 10, {3});
        const std::vector<int64_t> repaired = {90000, 93600, 97200, -1, 90000 + 4 * 3600, 90000 + 5 * 3600};
        const std::vector<int64_t> raw = {90000, 90010, 90020, -1, 90040, 90050};
        EXPECT_EQ(enabled ? repaired : raw, out);
    }
}

TEST_F(TsRepairTest, SwitchingOffAndOnRestartsDetection) {
    jb_->FixErrorTs(true);
    EXPECT_EQ(90000, Pass(1, 90000));
    EXPECT_EQ(93600, Pass(2, 90010));
    jb_->FixErrorTs(false);
    EXPECT_EQ(90020, Pass(3, 90020));
    jb_->FixErrorTs(true);
    EXPECT_EQ(90030, Pass(4, 90030));  // the new first frame
    EXPECT_EQ(90030 + 3600, Pass(5, 90035));
    EXPECT_EQ(90030 + 7200, Pass(6, 90040));
}

TEST_F(TsRepairTest, LowRateWithTheFixedStepGoesOnTheSixFpsGrid) {
    const uint32_t activation_ts = 90000 + 15 * 3600;  // the frame three seconds in
    const struct {
        const char* name;
        int64_t interval_ms;
        std::vector<int> lost;
        int odd;
        uint32_t odd_step;
        bool repaired;
    } cases[] = {
        {"5 fps", 200, {}, -1, 0, true},
        {"5 fps, a lost frame steps 7200", 200, {3}, -1, 0, true},
        {"10 fps", 100, {}, -1, 0, false},
        {"one step of 5000", 200, {}, 4, 5000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        jb_->FixErrorTs(true);
        const std::vector<int64_t> out = Stream(19, c.interval_ms, 3600, c.lost, c.odd, c.odd_step);
        const uint32_t base = c.odd < 0 ? activation_ts : activation_ts + 5000 - 3600;
        EXPECT_EQ(base, out[15]);
        for (int k = 16; k < 19; ++k) {
            const uint32_t raw = base + 3600u * static_cast<uint32_t>(k - 15);
            const uint32_t grid = base + 15000u * static_cast<uint32_t>(k - 15);
            EXPECT_EQ(c.repaired ? grid : raw, out[k]) << "frame " << k;
        }
    }
}

}  // namespace
}  // namespace vcmtest
