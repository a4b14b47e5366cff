// The delay manager on synthetic arrival patterns (steady, reordered, late, long gaps,
// streaming), its limits, and the delay-peak detector.
#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/audio_coding/neteq4/delay_manager.h"
#include "webrtc/modules/audio_coding/neteq4/delay_peak_detector.h"

namespace webrtc {
namespace {

const int kOneQ30 = 1 << 30;
const uint32_t kTsPerPacket = 160;  // 20 ms at 8 kHz

int64_t HistogramSum(const DelayManager::IATVector& bins) {
    int64_t sum = 0;
    for (int bin : bins) sum += bin;
    return sum;
}

// Drives one manager with packets of 20 ms at 8 kHz; time passes through UpdateCounters
// as the voice channel's clock would pass it.
class Stream {
public:
    explicit Stream(int max_packets_in_buffer = 640) : detector_(0), manager_(0, max_packets_in_buffer, &detector_) {}

    // The first packet of the stream.
    void First() { EXPECT_EQ(0, manager_.Update(seq_, ts_, 8000, 1)); }
    // A packet gap_ms after the previous one, seq_step numbers on; its timestamp moves
    // ts_step_packets packet durations.
    void Arrive(int gap_ms, int seq_step = 1, int ts_step_packets = -1000, uint16_t weight = 1) {
        if (ts_step_packets == -1000) ts_step_packets = seq_step;
        manager_.UpdateCounters(gap_ms);
        seq_ = static_cast<uint16_t>(seq_ + seq_step);
        ts_ += static_cast<uint32_t>(static_cast<int64_t>(ts_step_packets) * kTsPerPacket);
        EXPECT_EQ(0, manager_.Update(seq_, ts_, 8000, weight));
    }

    DelayPeakDetector detector_;
    DelayManager manager_;
    uint16_t seq_ = 100;
    uint32_t ts_ = 16000;
};

TEST(DelayManagerTest, StartsAtFourPacketsWithAGeometricHistogram) {
    Stream s;
    EXPECT_EQ(1024, s.manager_.TargetLevel());
    EXPECT_EQ(4, s.manager_.base_target_level());
    const DelayManager::IATVector& bins = s.manager_.iat_vector();
    ASSERT_EQ(65u, bins.size());
    EXPECT_EQ(8193 << 16, bins[0]);
    EXPECT_EQ(4096 << 16, bins[1]);
    EXPECT_EQ(1 << 16, bins[13]);
    EXPECT_EQ(0, bins[14]);
    EXPECT_EQ(kOneQ30, HistogramSum(bins));
    EXPECT_EQ(1, s.manager_.last_pack_cng_or_dtmf());
    EXPECT_EQ(-1, s.manager_.Update(1, 1, 0, 1));
}

struct FirstMeasurementCase {
    const char* name;
    bool packet_length_known;
    int gap_ms;
    int seq_step;
    int ts_step_packets;
    int expected_bin;  // -1: nothing measured
    int expected_target_q8;
};

TEST(DelayManagerTest, FirstMeasurementTakesTheWholeHistogram) {
    // Right after a reset the forgetting factor is 0: one observation is all the history.
    const FirstMeasurementCase cases[] = {
        {"on time", true, 20, 1, 1, 1, 256},
        {"one packet late", true, 40, 1, 1, 2, 512},
        {"skipped numbers arrive on time", true, 20, 5, 5, 0, 256},
        {"older packet", true, 20, -1, -1, 3, 768},
        {"timestamp stands still", true, 40, 1, 0, 2, 512},
        {"timestamp stands still, no length known", false, 40, 1, 0, -1, 1024},
        {"length learnt from timestamps", false, 60, 1, 1, 3, 768},
        // 2 s of 20 ms packets: iat 100, counted as 64; the maximum delay caps the target.
        {"long gap", true, 2000, 1, 1, 64, 3840},
    };
    for (const FirstMeasurementCase& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s;
        if (c.packet_length_known) {
            ASSERT_EQ(0, s.manager_.SetPacketAudioLength(20));
        }
        const DelayManager::IATVector before = s.manager_.iat_vector();
        s.First();
        EXPECT_EQ(before, s.manager_.iat_vector());  // the first packet only initialises
        s.Arrive(c.gap_ms, c.seq_step, c.ts_step_packets);
        if (c.expected_bin < 0) {
            EXPECT_EQ(before, s.manager_.iat_vector());
        } else {
            EXPECT_EQ(kOneQ30, s.manager_.iat_vector()[static_cast<size_t>(c.expected_bin)]);
        }
        EXPECT_EQ(c.expected_target_q8, s.manager_.TargetLevel());
    }
}

TEST(DelayManagerTest, LongGapIsReported) {
    tracetest::TraceCapture capture;
    Stream s;
    ASSERT_EQ(0, s.manager_.SetPacketAudioLength(20));
    s.First();
    s.Arrive(2000);
    EXPECT_EQ(1, capture.CountEndingWith("DelayManager:intv too long sn=(101,100) ts=(16160,16000) frame_ms=20 "
                                         "packet_ms=20 max=300 iat_ms=2000 iat=100 weight=1"));
}

TEST(DelayManagerTest, SteadyStreamDrivesTheBaseLevelToOne) {
    Stream s;
    ASSERT_EQ(0, s.manager_.SetPacketAudioLength(20));
    s.First();
    EXPECT_EQ(1024, s.manager_.TargetLevel());
    for (int i = 0; i < 1000; ++i) {
        s.Arrive(20);
        ASSERT_EQ(1, s.manager_.base_target_level());
        ASSERT_EQ(256, s.manager_.TargetLevel());
        ASSERT_EQ(kOneQ30, HistogramSum(s.manager_.iat_vector()));
    }
    EXPECT_EQ(kOneQ30, s.manager_.iat_vector()[1]);
    EXPECT_EQ(0, s.manager_.AverageIAT());
}

TEST(DelayManagerTest, SettledHistogramRisesFastAndForgetsSlowly) {
    // Once the forgetting factor has settled each packet weighs 23/32768: eight late
    // packets pass the 0.5% limit, and they are forgotten only after some hundred more.
    Stream s;
    ASSERT_EQ(0, s.manager_.SetPacketAudioLength(20));
    s.First();
    for (int i = 0; i < 100; ++i) s.Arrive(20);
    int late = 0;
    while (s.manager_.base_target_level() == 1 && late < 100) {
        s.Arrive(40);
        ++late;
    }
    EXPECT_EQ(8, late);
    EXPECT_EQ(2, s.manager_.base_target_level());
    int on_time = 0;
    while (s.manager_.base_target_level() == 2 && on_time < 5000) {
        s.Arrive(20);
        ++on_time;
        ASSERT_EQ(kOneQ30, HistogramSum(s.manager_.iat_vector()));
    }
    EXPECT_EQ(1, s.manager_.base_target_level());
    EXPECT_GT(on_time, 100);
    EXPECT_LT(on_time, 1000);
}

TEST(DelayManagerTest, HistogramKeepsItsMassUnderLoss) {
    // Late and reordered arrivals mixed in: the bins always sum to exactly 2^30.
    Stream s;
    ASSERT_EQ(0, s.manager_.SetPacketAudioLength(20));
    s.First();
    const int gaps[] = {20, 0, 60, 20, 140, 0, 0, 20, 400, 20};
    const int steps[] = {1, 1, 2, 1, 1, -1, 3, 1, 1, 1};
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 10; ++i) {
            s.Arrive(gaps[i], steps[i]);
            ASSERT_EQ(kOneQ30, HistogramSum(s.manager_.iat_vector()));
            for (int bin : s.manager_.iat_vector()) ASSERT_GE(bin, 0);
        }
    }
}

TEST(DelayManagerTest, AverageInterArrivalTime) {
    // One packet late on average is +1000000 parts per million.
    const struct {
        int gap_ms;
        int seq_step;
        int expected_ppm;
    } cases[] = {{20, 1, 0}, {40, 1, 1000000}, {80, 1, 3000000}, {20, 5, -1000000}};
    for (const auto& c : cases) {
        Stream s;
        ASSERT_EQ(0, s.manager_.SetPacketAudioLength(20));
        s.First();
        s.Arrive(c.gap_ms, c.seq_step);
        EXPECT_EQ(c.expected_ppm, s.manager_.AverageIAT());
    }
}

TEST(DelayManagerTest, LateFlagWeighsSixteenTimes) {
    Stream light;
    Stream heavy;
    for (Stream* s : {&light, &heavy}) {
        ASSERT_EQ(0, s->manager_.SetPacketAudioLength(20));
        s->First();
        for (int i = 0; i < 60; ++i) s->Arrive(20);  // forgetting factor settles
    }
    light.Arrive(60, 1, 1, 1);
    heavy.Arrive(60, 1, 1, 16);
    const double light_mass = light.manager_.iat_vector()[3];
    const double heavy_mass = heavy.manager_.iat_vector()[3];
    ASSERT_GT(light_mass, 0);
    EXPECT_NEAR(16.0, heavy_mass / light_mass, 0.1);
}

struct LimitCase {
    const char* name;
    int max_packets_in_buffer;
    int minimum_delay_ms;
    int maximum_delay_ms;
    int extra_delay_ms;
    int gap_ms;  // of the first measurement: 20 ms per packet of iat
    int expected_target_q8;
};

TEST(DelayManagerTest, TargetLimits) {
    const LimitCase cases[] = {
        {"minimum delay", 640, 200, 300, 0, 20, 2560},
        {"maximum delay", 640, 0, 300, 0, 1280, 3840},
        {"no maximum", 640, 0, 0, 0, 1280, 64 << 8},
        {"three quarters of the buffer", 10, 0, 0, 0, 1280, 1920},
        {"buffer less the extra delay, plus the extra delay", 10, 0, 0, 60, 1280, 1344 + 768},
        {"extra delay larger than the buffer", 2, 0, 0, 60, 1280, 192 + 768},
        {"minimum above maximum", 640, 400, 300, 0, 20, 3840},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(c.max_packets_in_buffer);
        ASSERT_EQ(0, s.manager_.SetPacketAudioLength(20));
        s.manager_.SetMinimumDelay(c.minimum_delay_ms);
        s.manager_.SetMaximumDelay(c.maximum_delay_ms);
        s.manager_.set_extra_delay_ms(c.extra_delay_ms);
        s.First();
        s.Arrive(c.gap_ms);
        EXPECT_EQ(c.expected_target_q8, s.manager_.TargetLevel());
    }
}

TEST(DelayManagerTest, BufferLimits) {
    const struct {
        int packet_len_ms;
        int extra_delay_ms;
        int lower;
        int higher;
    } cases[] = {
        {20, 0, 768, 1792},
        {0, 0, 768, 768 + 0x7FFF + 512},  // no packet length yet: a wide window
        {20, 40, 1280, 2048},
        {5, 0, 768, 768 + 1024 + 512},    // the 20 ms window is four packets
    };
    for (const auto& c : cases) {
        Stream s;
        if (c.packet_len_ms > 0) {
            ASSERT_EQ(0, s.manager_.SetPacketAudioLength(c.packet_len_ms));
        }
        s.manager_.set_extra_delay_ms(c.extra_delay_ms);
        int lower = 0;
        int higher = 0;
        s.manager_.BufferLimits(&lower, &higher);
        EXPECT_EQ(c.lower, lower);
        EXPECT_EQ(c.higher, higher);
    }
}

TEST(DelayManagerTest, ExtraDelayAndStatusLine) {
    tracetest::TraceCapture capture;
    Stream s;
    EXPECT_EQ(1024, s.manager_.TargetLevel());
    s.manager_.set_extra_delay_ms(40);
    EXPECT_EQ(1024, s.manager_.TargetLevel());  // no packet length yet
    ASSERT_EQ(0, s.manager_.SetPacketAudioLength(20));
    EXPECT_EQ(1024 + 512, s.manager_.TargetLevel(kTraceWarning));
    s.manager_.set_extra_delay_ms(70000);  // kept as a 16-bit value
    EXPECT_EQ(1024 + (4464 << 8) / 20, s.manager_.TargetLevel());
    EXPECT_EQ(1, capture.CountEndingWith("Audio JB status: base=4 peak=0 extra=40 min=0(overlimit=0) max=300"));
}

TEST(DelayManagerTest, PacketLengthAndResets) {
    Stream s;
    EXPECT_EQ(-1, s.manager_.SetPacketAudioLength(0));
    ASSERT_EQ(0, s.manager_.SetPacketAudioLength(20));
    EXPECT_EQ(-1, s.manager_.SetPacketAudioLength(-20));
    int lower = 0;
    int higher = 0;
    s.manager_.BufferLimits(&lower, &higher);
    EXPECT_EQ(1792, higher);  // still 20 ms

    s.manager_.set_last_pack_cng_or_dtmf(0);
    s.manager_.SetMinimumDelay(200);
    s.manager_.SoftReset();
    s.manager_.BufferLimits(&lower, &higher);
    EXPECT_EQ(1792, higher);  // the packet length stays
    EXPECT_EQ(0, s.manager_.last_pack_cng_or_dtmf());
    s.First();
    s.Arrive(20);
    EXPECT_EQ(256, s.manager_.TargetLevel());  // the minimum delay went with the reset

    s.manager_.Reset();
    s.manager_.BufferLimits(&lower, &higher);
    EXPECT_EQ(768 + 0x7FFF + 512, higher);
    EXPECT_EQ(1, s.manager_.last_pack_cng_or_dtmf());
    EXPECT_EQ(1024, s.manager_.TargetLevel());
}

TEST(DelayManagerTest, LastDecoderType) {
    const struct {
        int before;
        NetEqDecoder type;
        int after;
    } cases[] = {
        {0, kDecoderCNGnb, 1}, {0, kDecoderCNGswb48kHz, 1}, {-1, kDecoderAVT, 1}, {1, kDecoderPCMu, -1},
        {-1, kDecoderOpus, -1}, {0, kDecoderPCMu, 0},
    };
    for (const auto& c : cases) {
        Stream s;
        s.manager_.set_last_pack_cng_or_dtmf(c.before);
        s.manager_.LastDecoderType(c.type);
        EXPECT_EQ(c.after, s.manager_.last_pack_cng_or_dtmf());
    }
}

TEST(DelayManagerTest, StreamingModeFollowsAccumulatedLateness) {
    // Every packet 10 ms later than the one before: 126/256 of a packet more each time.
    for (bool streaming : {false, true}) {
        SCOPED_TRACE(streaming);
        Stream s;
        ASSERT_EQ(0, s.manager_.SetPacketAudioLength(20));
        s.manager_.set_streaming_mode(streaming);
        s.First();
        for (int i = 0; i < 9; ++i) s.Arrive(30);
        EXPECT_EQ(streaming ? 9 * 126 : 256, s.manager_.TargetLevel());
    }
}

struct PeakStep {
    int elapsed_ms;
    int iat;
    int target;
    bool found;
    int max_period;
    int max_height;
};

TEST(DelayPeakDetectorTest, RecordsRecurringPeaks) {
    DelayPeakDetector detector(0);
    detector.SetPacketAudioLength(20);  // peaks are 3 packets above the target
    const PeakStep steps[] = {
        {0, 8, 2, false, -1, -1},          // the first peak starts the period counter
        {5000, 1, 2, false, -1, -1},       // no peak
        {0, 8, 2, false, 5000, 8},         // recorded
        {3000, 9, 2, true, 5000, 9},       // two recorded: found
        {10000, 1, 2, true, 5000, 9},      // within twice the longest period
        {1, 1, 2, false, 5000, 9},         // beyond it
        {0, 7, 2, true, 5000, 9},          // 10001 ms: restarts the counter, not recorded
        {20001, 8, 2, false, -1, -1},      // over 20 s: the history starts afresh
        {0, 8, 2, false, -1, -1},          // and the next peak only starts the counter
        {0, 13, 10, false, -1, -1},        // 13 is neither above 10 + 3 nor above 20
    };
    int i = 0;
    for (const PeakStep& step : steps) {
        SCOPED_TRACE(i++);
        detector.IncrementCounter(step.elapsed_ms);
        EXPECT_EQ(step.found, detector.Update(step.iat, step.target));
        EXPECT_EQ(step.found, detector.peak_found());
        EXPECT_EQ(step.max_period, detector.MaxPeakPeriod());
        EXPECT_EQ(step.max_height, detector.MaxPeakHeight());
    }
}

TEST(DelayPeakDetectorTest, KeepsTheLastEightPeaks) {
    DelayPeakDetector detector(0);
    detector.SetPacketAudioLength(20);
    EXPECT_EQ(-1, detector.AveragePeakHeight());
    detector.Update(10, 1);  // starts the counter
    detector.IncrementCounter(9000);
    detector.Update(30, 1);  // period 9000, height 30
    for (int i = 0; i < 7; ++i) {
        detector.IncrementCounter(1000);
        detector.Update(10, 1);
    }
    EXPECT_EQ(9000, detector.MaxPeakPeriod());
    EXPECT_EQ(30, detector.MaxPeakHeight());
    EXPECT_EQ((30 + 7 * 10) / 8, detector.AveragePeakHeight());
    detector.IncrementCounter(1000);
    detector.Update(10, 1);  // the ninth drops the first
    EXPECT_EQ(1000, detector.MaxPeakPeriod());
    EXPECT_EQ(10, detector.MaxPeakHeight());
    EXPECT_EQ(10, detector.AveragePeakHeight());
    detector.Reset();
    EXPECT_FALSE(detector.peak_found());
    EXPECT_EQ(-1, detector.MaxPeakHeight());
}

TEST(DelayManagerTest, RecurringPeaksRaiseTheTarget) {
    Stream s;
    ASSERT_EQ(0, s.manager_.SetPacketAudioLength(20));
    s.First();
    for (int i = 0; i < 60; ++i) s.Arrive(40);  // every packet one late: base 2
    ASSERT_EQ(2, s.manager_.base_target_level());
    ASSERT_EQ(512, s.manager_.TargetLevel());

    s.Arrive(160);  // first peak of 8 packets: starts the period
    EXPECT_EQ(512, s.manager_.TargetLevel());
    for (int i = 0; i < 50; ++i) s.Arrive(40);
    s.Arrive(160);  // recorded, period 2160 ms
    EXPECT_FALSE(s.manager_.PeakFound());
    EXPECT_EQ(512, s.manager_.TargetLevel());
    for (int i = 0; i < 50; ++i) s.Arrive(40);
    s.Arrive(160);  // second record: the peaks recur
    EXPECT_TRUE(s.manager_.PeakFound());
    EXPECT_EQ(2, s.manager_.base_target_level());
    EXPECT_EQ(8 << 8, s.manager_.TargetLevel());

    // The raise holds while the counter stays within twice the longest period (4320 ms).
    for (int i = 0; i < 108; ++i) s.Arrive(40);
    EXPECT_EQ(8 << 8, s.manager_.TargetLevel());
    s.Arrive(40);
    EXPECT_FALSE(s.manager_.PeakFound());
    EXPECT_EQ(512, s.manager_.TargetLevel());
}

TEST(DelayManagerTest, CountersSaturateOnEndlessSilence) {
    // Weeks without a packet: the counters stop at their largest value instead of
    // overflowing, and the next packet counts as the longest gap.
    Stream s;
    ASSERT_EQ(0, s.manager_.SetPacketAudioLength(20));
    s.manager_.set_streaming_mode(true);
    s.First();
    s.detector_.Update(10, 1);  // period counter running
    for (int i = 0; i < 3; ++i) s.manager_.UpdateCounters(1 << 30);
    s.Arrive(0);
    EXPECT_EQ(kOneQ30, s.manager_.iat_vector()[64]);
    EXPECT_EQ(3840, s.manager_.TargetLevel());  // capped by the maximum delay
}

}  // namespace
}  // namespace webrtc
