// Audio/video synchronisation: relative delay from sender reports, the smoothed steps of
// the delay targets, and the measurements kept from a real module's sender reports.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/support/rtp_link.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/video_engine/stream_synchronization.h"

namespace webrtc {
namespace {

using synchronization::RtcpMeasurement;

// One ComputeDelays call: the relative delay passed in, the current audio delay, the video delay
// going in, whether an adjustment is expected and, only then, the two expected targets.
struct Step {
    int relative_ms;
    int current_audio_ms;
    int current_video_ms;
    bool adjusted;
    int audio_target_ms;  // when adjusted
    int video_target_ms;
};

TEST(StreamSynchronizationTest, DelaysMoveInSmoothedCappedSteps) {
    // Each name states the smoothed average a single report yields, here a quarter of relative_ms
    // (116 gives 29, 120 gives 30, 800 gives 200); later steps in a case pass in the targets of
    // the step before as current delays.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } kCases[] = {
        {"average -29 is inside the dead band", {{-116, 0, 0, false, 0, 0}}},
        {"average 29 is inside the dead band", {{116, 0, 0, false, 0, 0}}},
        {"average 30, video late: audio waits 30", {{120, 0, 0, true, 30, 0}}},
        {"average -30, audio late: video waits 30", {{-120, 0, 0, true, 0, 30}}},
        {"average 200 moves 80 and restarts the average", {{800, 0, 0, true, 80, 0}, {0, 80, 0, false, 0, 0}}},
        {"video late while video waits: its wait shrinks", {{-320, 0, 0, true, 0, 80}, {40, 0, 80, true, 0, 50}}},
        {"audio late while audio waits: its wait shrinks", {{320, 0, 0, true, 80, 0}, {-40, 80, 0, true, 50, 0}}},
        {"the audio wait stops at 300",
         {{800, 0, 0, true, 80, 0},
          {800, 80, 0, true, 160, 0},
          {800, 160, 0, true, 240, 0},
          {800, 240, 0, true, 300, 0},
          {800, 300, 0, true, 300, 0}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh object per case, so the smoothing state of one case never leaks into the next.
        StreamSynchronization sync(1, 2);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE(i);
            // -1 is a sentinel: when no adjustment is reported the outputs must stay untouched, so
            // audio stays -1 and video keeps its input.
            int audio = -1;
            int video = s.current_video_ms;
            // ASSERT returns from the whole test, so a wrong adjust decision ends every remaining
            // case, since later steps rest on this one's state.
            ASSERT_EQ(s.adjusted, sync.ComputeDelays(s.relative_ms, s.current_audio_ms, &audio, &video));
            if (!s.adjusted) {
                EXPECT_EQ(-1, audio);
                EXPECT_EQ(s.current_video_ms, video);
                continue;
            }
            EXPECT_EQ(s.audio_target_ms, audio);
            EXPECT_EQ(s.video_target_ms, video);
        }
    }
}

TEST(StreamSynchronizationTest, TheAudioCapIsTracedForTheVoiceChannel) {
    tracetest::TraceCapture capture;
    StreamSynchronization sync(7, 8);
    int audio = 0;
    // audio is fed back each round, climbing 80, 160, 240; the fourth step would reach 320 and is
    // held at 300, which the trace reports exactly once.
    for (int i = 0; i < 4; ++i) {
        int video = 0;
        ASSERT_TRUE(sync.ComputeDelays(800, audio, &audio, &video));
    }
    EXPECT_EQ(300, audio);
    EXPECT_EQ(1, capture.CountEndingWith("AVS: audio extra hit limit(max=300 extra=320)"));
}

TEST(StreamSynchronizationTest, BufferingTargetAndResetMoveTheDelays) {
    StreamSynchronization sync(1, 2);
    sync.SetTargetBufferingDelay(100);
    // Audio late by 30 on top of a 100 ms base: video waits base + 30.
    int audio = 100;
    int video = 100;
    // Relative -120 averages to -30 with audio late, so video moves 30 above the 100 ms base while
    // audio stays at its base.
    ASSERT_TRUE(sync.ComputeDelays(-120, audio, &audio, &video));
    EXPECT_EQ(130, video);
    EXPECT_EQ(100, audio);
    sync.ResetDelays();
    audio = 0;
    video = 0;
    // Relative 120 averages to 30 with video late, so audio waits 30 from its cleared delay.
    ASSERT_TRUE(sync.ComputeDelays(120, 0, &audio, &video));
    // The reset cleared the delays but not the base, which video keeps as its floor.
    EXPECT_EQ(30, audio);
    EXPECT_EQ(100, video);
}

// Two sender reports one second apart at the given RTP rate; the newest timestamp lies
// capture_ms after the newer report.
StreamSynchronization::Measurements Stream(int ticks_per_ms, int64_t receive_ms, int capture_ms) {
    // The newer report is pushed first, so front() holds the newest, the order the last test
    // checks on real measurements; the callers pass 48 ticks per ms for audio and 90 for video.
    StreamSynchronization::Measurements m;
    m.rtcp.push_back(RtcpMeasurement(101, 0, 2000u * ticks_per_ms));
    m.rtcp.push_back(RtcpMeasurement(100, 0, 1000u * ticks_per_ms));
    m.latest_timestamp = static_cast<uint32_t>((2000 + capture_ms) * ticks_per_ms);
    m.latest_receive_time_ms = receive_ms;
    return m;
}

TEST(StreamSynchronizationTest, RelativeDelayIsTrustedWithinTenSeconds) {
    // Audio was received at 5000 ms with no capture offset, so relative is video receive minus
    // 5000 minus video capture: 5150 - 5000 - 50 = 100. Beyond 10000 ms either way the value is
    // still written but false is returned.
    const struct {
        int64_t video_receive_ms;
        int video_capture_ms;
        int relative_ms;
        bool trusted;
    } kCases[] = {
        {5150, 50, 100, true},      // video arrived 150 later, captured 50 later
        {4950, 0, -50, true},
        {15000, 0, 10000, true},
        {15001, 0, 10001, false},   // stored, not trusted
        {-5001, 0, -10001, false},
    };
    StreamSynchronization sync(1, 2);
    const StreamSynchronization::Measurements audio = Stream(48, 5000, 0);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.relative_ms);
        int relative = 0;
        EXPECT_EQ(c.trusted, sync.ComputeRelativeDelay(audio, Stream(90, c.video_receive_ms, c.video_capture_ms),
                                                       &relative));
        EXPECT_EQ(c.relative_ms, relative);
    }
    // One report of a stream is not enough.
    StreamSynchronization::Measurements short_video = Stream(90, 5000, 0);
    // With one report left the call fails before writing, so relative keeps its sentinel 77.
    short_video.rtcp.pop_back();
    int relative = 77;
    EXPECT_FALSE(sync.ComputeRelativeDelay(audio, short_video, &relative));
    EXPECT_EQ(77, relative);
}

TEST(StreamSynchronizationTest, MeasurementsKeepTheTwoNewestDistinctSenderReports) {
    rtplink::LinkedModules pair(true);
    CodecInst opus = {111, "opus", 48000, 960, 2, 64000, 20};
    ASSERT_EQ(0, pair.a->RegisterSendPayload(opus));
    ASSERT_EQ(0, pair.b->RegisterReceivePayload(opus));
    for (RtpRtcp* m : {pair.a.get(), pair.b.get()}) ASSERT_EQ(0, m->SetRTCPStatus(kRtcpCompound));
    ASSERT_EQ(0, pair.a->SetSendingStatus(true));
    ASSERT_EQ(0, pair.a->SetSendingMediaStatus(true));

    StreamSynchronization::Measurements stream;
    EXPECT_EQ(-1, UpdateMeasurements(&stream, pair.b.get(), 3));  // no sender report yet
    std::vector<uint32_t> report_seconds;
    const uint8_t payload[40] = {1, 2, 3};
    // Each round sends one frame and a sender report from a, pumps them to b, and reads that
    // report's NTP seconds from b.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, pair.a->SendOutgoingData(kAudioFrameSpeech, 111, 960u * (i + 1), -1, payload, sizeof(payload),
                                              nullptr));
        ASSERT_EQ(0, pair.a->SendRTCP(kRtcpSr));
        pair.Pump();
        uint32_t secs = 0;
        ASSERT_EQ(0, pair.b->RemoteNTP(&secs, nullptr, nullptr, nullptr, nullptr));
        report_seconds.push_back(secs);

        ASSERT_EQ(0, UpdateMeasurements(&stream, pair.b.get(), 3));
        ASSERT_EQ(0, UpdateMeasurements(&stream, pair.b.get(), 3));  // the same report again
        EXPECT_EQ(pair.b->RemoteTimestamp(), stream.latest_timestamp);
        EXPECT_EQ(static_cast<int64_t>(pair.b->LocalTimeOfRemoteTimeStamp()), stream.latest_receive_time_ms);
        // The list grows to two and stays there, each new distinct report at the front; the
        // repeated update adds nothing.
        ASSERT_EQ(std::min<size_t>(i + 1, 2), stream.rtcp.size());
        EXPECT_EQ(secs, stream.rtcp.front().ntp_secs);
        // A second between reports gives each one its own NTP seconds.
        pair.clock.AdvanceTimeMilliseconds(1000);
    }
    // The first report made way for the third.
    EXPECT_EQ(report_seconds[1], stream.rtcp.back().ntp_secs);
    // Confirms the reports really differed; otherwise the eviction check above would prove
    // nothing.
    EXPECT_NE(report_seconds[0], report_seconds[1]);
}

}  // namespace
}  // namespace webrtc
