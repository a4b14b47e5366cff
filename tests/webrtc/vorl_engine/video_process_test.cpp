// The periodic work of a video channel (status rounds and the delay limits they set per
// policy), the sender-NTP stamp of extracted frames, and A/V sync against a voice side.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <string>

#include "tests/webrtc/support/trace_capture.h"
#include "tests/webrtc/vorl_engine/video_test_support.h"
#include "webrtc/modules/video_coding/main/source/jitter_buffer.h"
#include "webrtc/modules/video_coding/main/source/timing.h"
#include "webrtc/vorl_engine/vorl_vic_sync.h"
#include "webrtc/vorl_engine/vorl_voe.h"

namespace webrtc {
namespace {

using videochanneltest::Bytes;
using videochanneltest::H264Frames;
using videochanneltest::VideoPair;
using voicetest::Wire;

// Counts lines that contain text anywhere, so a prefix of a trace line is enough.
size_t CountProcessLines(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&text](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

// A key frame through, so the receiver no longer waits for its first one.
void PastFirstKeyFrame(VideoPair& pair) {
    // The wait ends on a complete key frame followed by a complete frame.
    ASSERT_EQ(0, pair.Send(H264Frames()[0]));
    ASSERT_EQ(0, pair.Send(H264Frames()[2]));
    pair.Pump();
    // Both the key frame and the delta frame must come out before the wait is over.
    ASSERT_EQ(2u, pair.Extract().size());
    ASSERT_FALSE(pair.receiver->IsWaitFirstKeyFrame());
}

void SetRtt(VorlVic& channel, uint32_t rtt) {
    // UpdateRtt feeds an average, so the same value is repeated until the average settles on it;
    // 200 tries bound the loop and the assert catches a value it never reaches.
    for (int i = 0; i < 200 && channel.jitter_buffer()->RttMsAverage() != rtt; ++i) {
        channel.jitter_buffer()->UpdateRtt(rtt);
    }
    ASSERT_EQ(rtt, channel.jitter_buffer()->RttMsAverage());
}

// Expected limits per row, for example Speed with hard limit 500 gives 400 at RTT 200 but only 10
// at RTT 1200, and Balance with soft limit 300 gives a soft limit of 250 at RTT 100 and 10 at RTT
// 700; the rows fit the limit minus half the RTT with a floor of 10.
TEST(VideoProcessTest, DelayLimitsFollowThePolicyAtTheNextStatusRound) {
    struct Case {
        VorlMaxDelayPolicy policy;
        uint32_t soft, hard, rtt;
        uint32_t max_delay, soft_limit;
    };
    const Case cases[] = {
        {kMaxDelaySpeed, 0, 500, 200, 400, 400},
        {kMaxDelaySpeed, 0, 500, 1200, 10, 10},
        {kMaxDelayBalance, 300, 0, 100, 800, 250},
        {kMaxDelayBalance, 300, 0, 700, 800, 10},
        {kMaxDelayQuality, 0, 0, 200, 800, 800},
    };
    for (const Case& c : cases) {
        VideoPair pair;
        PastFirstKeyFrame(pair);
        // Speed is set first so that the Quality call below is a change of policy and not a
        // repetition of the channel's stored one.
        if (c.policy == kMaxDelayQuality) pair.receiver->SetMaximumE2eDelay(kMaxDelaySpeed, 0, 100);
        ASSERT_EQ(0, pair.receiver->SetMaximumE2eDelay(c.policy, c.soft, c.hard));
        SetRtt(*pair.receiver, c.rtt);
        // Nothing changes before the round is due.
        pair.receiver->timing()->set_max_playout_delay(555);
        pair.receiver->Process();
        EXPECT_EQ(555u, pair.receiver->timing()->max_playout_delay()) << c.policy << " " << c.rtt;
        // One second later the status round is due, which TimeUntilNextProcess reports as 0.
        pair.clock.AdvanceTimeMilliseconds(1000);
        EXPECT_EQ(0, pair.receiver->TimeUntilNextProcess());
        pair.receiver->Process();
        EXPECT_EQ(c.max_delay, pair.receiver->timing()->max_playout_delay()) << c.policy << " " << c.rtt;
        EXPECT_EQ(c.soft_limit, pair.receiver->timing()->max_playout_delay_softlimit()) << c.policy << " " << c.rtt;
        // After the round, the channel asks to be called again within 20 ms.
        EXPECT_GE(20, pair.receiver->TimeUntilNextProcess());
    }
}

// No frame has been sent, so the first key frame is still awaited; the round sets both limits to
// 800 despite the Speed hard limit of 300 and the 300 preset in timing.
TEST(VideoProcessTest, WhileTheFirstKeyFrameIsAwaitedTheLimitsStayAt800) {
    VideoPair pair;
    ASSERT_TRUE(pair.receiver->IsWaitFirstKeyFrame());
    ASSERT_EQ(0, pair.receiver->SetMaximumE2eDelay(kMaxDelaySpeed, 0, 300));
    pair.receiver->timing()->set_max_playout_delay(300);
    pair.receiver->timing()->set_max_playout_delay_softlimit(300);
    SetRtt(*pair.receiver, 200);
    pair.clock.AdvanceTimeMilliseconds(1000);
    pair.receiver->Process();
    EXPECT_EQ(800u, pair.receiver->timing()->max_playout_delay());
    EXPECT_EQ(800u, pair.receiver->timing()->max_playout_delay_softlimit());
}

TEST(VideoProcessTest, StatusReportsAtStateAndHealthLevelAndCountersReset) {
    VideoPair pair;
    PastFirstKeyFrame(pair);
    {
        tracetest::TraceCapture capture;
        pair.clock.AdvanceTimeMilliseconds(1000);
        pair.receiver->Process();
        const std::vector<std::string> lines = capture.Finish();
        // all=2 key=1 delta=1 are the two frames PastFirstKeyFrame pulled.
        EXPECT_EQ(1u, CountProcessLines(lines, "Video extract status: all=2 complete=2 incomplete=0 allComplete=1 (empty=0 "
                                        "key=1 delta=1 other=0) "));
        EXPECT_EQ(1u, CountProcessLines(lines, "RTP recv status: lost(frac=0 raw=0 cum=0)"));
        EXPECT_EQ(1u, CountProcessLines(lines, "AVS: Remote sender ssrc="));
        EXPECT_EQ(1u, CountProcessLines(lines, "JB delay: Update max(policy=quality)"));
        EXPECT_EQ(std::vector<TraceLevel>{kTraceStateInfo}, capture.LevelsOf("RTP recv status: bitrate"));
        // The round resets the extract counters after reporting them.
        EXPECT_EQ(0u, pair.receiver->extract_count_all());
    }
    {
        // 15 minutes on: both timers are due and the report is made once, at health level.
        tracetest::TraceCapture capture;
        // 900000 ms is 15 minutes from the start; 1000 ms were already advanced above.
        pair.clock.AdvanceTimeMilliseconds(900000 - 1000);
        pair.receiver->Process();
        EXPECT_EQ(std::vector<TraceLevel>{kTraceHealthInfo}, capture.LevelsOf("RTP recv status: bitrate"));
    }
}

// A sending channel reports its send status only: it neither updates its jitter buffer delay
// limits nor reports receive status, so its timing keeps the 300 set here.
TEST(VideoProcessTest, SenderReportsSendStatusAndKeepsItsDelayLimits) {
    VideoPair pair;
    ASSERT_EQ(0, pair.Send(H264Frames()[0]));
    pair.Pump();
    pair.sender->timing()->set_max_playout_delay(300);
    tracetest::TraceCapture capture;
    pair.clock.AdvanceTimeMilliseconds(1000);
    pair.sender->Process();
    const std::vector<std::string> lines = capture.Finish();
    EXPECT_EQ(1u, CountProcessLines(lines, "RTP send status: bitrate(total="));
    EXPECT_EQ(0u, CountProcessLines(lines, "JB delay: Update max"));
    EXPECT_EQ(0u, CountProcessLines(lines, "RTP recv status"));
    EXPECT_EQ(300u, pair.sender->timing()->max_playout_delay());
}

// Each round sees a new averaged RTT: the first gives the initial event, then the rise to 700 and
// the fall back to 100 are each traced once.
TEST(VideoProcessTest, RttEventTraces) {
    VideoPair pair;
    PastFirstKeyFrame(pair);
    tracetest::TraceCapture capture;
    const uint32_t rtts[] = {100, 700, 100};
    for (uint32_t rtt : rtts) {
        SetRtt(*pair.receiver, rtt);
        pair.clock.AdvanceTimeMilliseconds(1000);
        pair.receiver->Process();
    }
    const std::vector<std::string> lines = capture.Finish();
    EXPECT_EQ(1u, CountProcessLines(lines, "JB timing: Event (Initial RTT)"));
    EXPECT_EQ(1u, CountProcessLines(lines, "JB timing: Event (RTT increase dramtically. diff=300)"));
    EXPECT_EQ(1u, CountProcessLines(lines, "JB timing: Event (RTT decrease dramatically. diff=300)"));
}

// The voice side as the video engine sees it: a fixed playout delay, the stream of a real
// module, and the delays it is told.
class VoiceSide : public VorlVoeVideoSync {
public:
    // The base is built with a null argument; the module is handed out as the voice channel's RTP
    // stack.
    explicit VoiceSide(RtpRtcp* m) : VorlVoeVideoSync(nullptr), module(m) {}
    // Every call is recorded in order, and the value becomes the delay GetDelayEstimate reports.
    int SetMinimumPlayoutDelay(int channel, int delay_ms) override {
        calls.push_back({channel, delay_ms});
        delay = delay_ms;
        return 0;
    }
    int SetInitialPlayoutDelay(int, int delay_ms) override {
        initial = delay_ms;
        return 0;
    }
    // Reporting the last minimum delay as the voice jitter buffer delay lets the sync logic see
    // its own earlier adjustment as the voice side's current delay.
    int GetDelayEstimate(int, int* jitter_buffer_delay_ms, int* playout_buffer_delay_ms) override {
        *jitter_buffer_delay_ms = delay;
        *playout_buffer_delay_ms = 0;
        return 0;
    }
    int GetRtpRtcp(int, RtpRtcp*& module) override {
        module = this->module;
        return 0;
    }
    std::vector<std::pair<int, int>> calls;
    int delay = 0;
    // -1 until SetInitialPlayoutDelay is called.
    int initial = -1;
    RtpRtcp* module;
};

TEST(VideoProcessTest, ConfigureSyncPairings) {
    VoiceSide voice(nullptr);  // outlives the channel, which unbinds on destruction
    VideoPair pair;
    VorlVieSyncModule* sync = pair.receiver->vie_sync();
    struct Case {
        int channel;
        VorlVoeVideoSync* iface;
        int result;
        int bound_after;
        size_t bind_traces;
    };
    // Rows in order: channel 3 without an interface fails, an interface without a channel fails,
    // unbinding when nothing is bound succeeds silently, binding 2 succeeds with one trace,
    // binding 2 again succeeds without one, and unbinding 2 succeeds and traces once.
    const Case cases[] = {
        {3, nullptr, -1, -1, 0},  {-1, &voice, -1, -1, 0}, {-1, nullptr, 0, -1, 0},
        {2, &voice, 0, 2, 1},     {2, &voice, 0, 2, 0},    {-1, nullptr, 0, -1, 1},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        tracetest::TraceCapture capture;
        EXPECT_EQ(cases[i].result, sync->ConfigureSync(cases[i].channel, cases[i].iface)) << i;
        EXPECT_EQ(cases[i].bound_after, sync->VoiceChannel()) << i;
        EXPECT_EQ(cases[i].bind_traces, CountProcessLines(capture.Finish(), "AVS: Bind channel(v=1 a=")) << i;
    }
    // Unbinding set the old voice channel's extra delay back to 0.
    ASSERT_EQ(1u, voice.calls.size());
    EXPECT_EQ(std::make_pair(2, 0), voice.calls[0]);
    // With no voice channel bound the target delay is refused.
    EXPECT_EQ(-1, sync->SetTargetBufferingDelay(100));
    ASSERT_EQ(0, sync->ConfigureSync(4, &voice));
    EXPECT_EQ(0, sync->SetTargetBufferingDelay(100));
    // The target buffering delay reaches the voice side as its initial playout delay.
    EXPECT_EQ(100, voice.initial);
    // While the first key frame is awaited the channel makes no binding change.
    EXPECT_EQ(-1, pair.receiver->SetVoiceChannel(-1, nullptr));
    EXPECT_EQ(4, pair.receiver->SyncedVoiceChannel());
}

// Two streams on one clock: a "video" and an "audio" pair of channels.  The video
// packets reach their receiver 200 ms after the audio ones captured at the same time.
struct AvStreams {
    // Index 0 is the video pair (channels 0 and 1), index 1 the audio pair (channels 2 and 3).
    AvStreams() : clock(voicetest::kStartUs) {
        for (int i = 0; i < 2; ++i) {
            senders[i].reset(new VorlVic(2 * i, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         &clock));
            receivers[i].reset(new VorlVic(2 * i + 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, &clock));
            VideoCodec codec = videochanneltest::H264();
            senders[i]->Open(true);
            senders[i]->SetSendPtype(codec);
            senders[i]->SetTransport(&out[i]);
            receivers[i]->Open(false);
            receivers[i]->SetRecvPtype(codec);
            receivers[i]->SetTransport(&back[i]);
            // Compound RTCP makes the senders emit sender reports, which the sync and NTP tests
            // depend on.
            senders[i]->rtp_rtcp()->SetRTCPStatus(kRtcpCompound);
            receivers[i]->rtp_rtcp()->SetRTCPStatus(kRtcpCompound);
            senders[i]->Start();
            receivers[i]->Start();
        }
    }
    ~AvStreams() {
        for (int i = 0; i < 2; ++i) {
            senders[i]->Stop();
            receivers[i]->Stop();
        }
    }
    // One 100 ms step: both capture a frame now; audio arrives at once, video 200 ms late.
    void Step() {
        const int64_t now = clock.TimeInMilliseconds();
        // RTP time in 90 kHz units since the clock's start: 100 ms after the start gives 9000.
        const uint32_t ts = static_cast<uint32_t>((now - voicetest::kStartUs / 1000) * 90);
        // Every third step sends the key frame, the rest send the small delta frame.
        const Bytes frame = videotest::AnnexB(H264Frames()[step % 3 == 0 ? 0 : 2].nals);
        const FrameType type = step % 3 == 0 ? kVideoFrameKey : kVideoFrameDelta;
        for (int i = 0; i < 2; ++i) {
            // Lets each sender emit any RTCP that is due, such as a sender report, before the
            // frame.
            senders[i]->rtp_rtcp()->Process();
            senders[i]->SendOutgoingData(ts, static_cast<uint64_t>(now), frame.data(),
                                         static_cast<uint32_t>(frame.size()), nullptr, type);
        }
        voicetest::Deliver(out[1], *receivers[1], clock);
        // Video packets are held with a due time 200 ms ahead; Step advances 100 ms, so they are
        // delivered two steps later, when now reaches that due time.
        for (const Wire::Sent& sent : out[0].queue) late.push_back({now + 200, sent});
        out[0].queue.clear();
        Wire due;
        while (!late.empty() && late.front().first <= now) {
            due.queue.push_back(late.front().second);
            late.pop_front();
        }
        voicetest::Deliver(due, *receivers[0], clock);
        // Whatever the receivers send back is thrown away, so the senders never see receiver
        // reports.
        back[0].queue.clear();
        back[1].queue.clear();
        ++step;
        clock.AdvanceTimeMilliseconds(100);
    }

    SimulatedClock clock;
    Wire out[2], back[2];
    std::unique_ptr<VorlVic> senders[2];
    std::unique_ptr<VorlVic> receivers[2];
    // Entries are pushed with growing due times, so popping from the front while due keeps their
    // order.
    std::deque<std::pair<int64_t, Wire::Sent>> late;
    int step = 0;
};

struct SyncLine {
    int v, a, rel, target_v, target_a;
};

// Reads the first "Set delay" line only; true only when all five numbers parse.
bool ParseSetDelay(const std::vector<std::string>& lines, SyncLine* out) {
    for (const std::string& l : lines) {
        const size_t at = l.find("AVS: Set delay current(");
        if (at == std::string::npos) continue;
        return sscanf(l.c_str() + at, "AVS: Set delay current(v=%d a=%d) rel=%d target(v=%d a=%d)", &out->v, &out->a,
                      &out->rel, &out->target_v, &out->target_a) == 5;
    }
    return false;
}

TEST(VideoProcessTest, AudioAheadGetsExtraAudioDelayByTheSyncArithmetic) {
    VoiceSide voice(nullptr);  // outlives the channel, which unbinds on destruction
    AvStreams s;
    VorlVic& video = *s.receivers[0];
    // The voice side hands sync the audio receiver's RTP module, from which the audio stream's
    // sender reports are read.
    voice.module = s.receivers[1]->rtp_rtcp();
    ASSERT_EQ(0, video.vie_sync()->ConfigureSync(7, &voice));

    // Once a second, as on the module thread, until both streams have two sender reports
    // and the first adjustment is made: video lags by 200 ms, so audio is held back by a
    // quarter of the smoothed difference (at most 80 ms per step), video gets none.
    SyncLine l1 = {};
    size_t delay_rounds = 0;
    bool adjusted = false;
    // Up to eight simulated seconds of ten 100 ms steps, each followed by one sync round.
    for (int second = 0; second < 8 && !adjusted; ++second) {
        for (int i = 0; i < 10; ++i) s.Step();
        tracetest::TraceCapture capture;
        EXPECT_LE(video.vie_sync()->TimeUntilNextProcess(), 0);
        video.vie_sync()->Process();
        const std::vector<std::string> lines = capture.Finish();
        delay_rounds += CountProcessLines(lines, "AVS: Delay total=");
        adjusted = ParseSetDelay(lines, &l1);
    }
    ASSERT_TRUE(adjusted);
    // Exactly one round measured the delays before the first adjustment was made.
    EXPECT_EQ(1u, delay_rounds);
    EXPECT_NEAR(200, l1.rel, 5);
    EXPECT_EQ(0, l1.a);
    // With v=0, a=0 and rel=200 this is (0 - 0 + 200) / 4 = 50, under the 80 cap.
    const int step1 = std::min((l1.v - l1.a + l1.rel) / 4, 80);
    ASSERT_GE(step1, 30);
    EXPECT_EQ(step1, l1.target_a);
    EXPECT_EQ(0, l1.target_v);
    ASSERT_EQ(1u, voice.calls.size());
    EXPECT_EQ(std::make_pair(7, step1), voice.calls[0]);
    EXPECT_EQ(0u, video.timing()->min_playout_delay());
    // After a round the next one is due in a full second.
    EXPECT_EQ(1000, video.vie_sync()->TimeUntilNextProcess());

    for (int i = 0; i < 10; ++i) s.Step();
    tracetest::TraceCapture again;
    video.vie_sync()->Process();
    SyncLine l2 = {};
    ASSERT_TRUE(ParseSetDelay(again.Finish(), &l2));
    // The audio delay the sync logic reads now is the step it set last round, reported back by
    // VoiceSide.
    EXPECT_EQ(step1, l2.a);
    const int step2 = std::min((l2.v - l2.a + l2.rel) / 4, 80);
    ASSERT_GE(step2, 30);
    // Targets add up: the voice side is told step1 + step2 in total.
    EXPECT_EQ(step1 + step2, l2.target_a);
    EXPECT_EQ(step1 + step2, voice.delay);
    EXPECT_EQ(0u, video.timing()->min_playout_delay());
    // The binding is dropped explicitly while both the channel and the voice side still exist.
    ASSERT_EQ(0, video.vie_sync()->ConfigureSync(-1, nullptr));
}

TEST(VideoProcessTest, ExtractedFramesCarryTheSenderNtpTime) {
    AvStreams s;
    VorlVic& video = *s.receivers[1];  // the stream without the extra network delay
    for (int i = 0; i < 30; ++i) {
        s.Step();
        int64_t render = 0;
        for (int guard = 0; guard < 10; ++guard) {
            VCMEncodedFrame* f = video.FrameForDecoding(0, render, true);
            if (!f) break;
            video.ReleaseFrame(f);
        }
        if (i % 10 == 9) video.Process();  // the status round keeps the sender reports
    }
    // Step stamps its frame with the clock value at its start, so this is the capture time of the
    // frame sent next.
    const int64_t capture_ms = s.clock.TimeInMilliseconds();
    s.Step();
    int64_t render = 0;
    VCMEncodedFrame* f = video.FrameForDecoding(0, render, true);
    ASSERT_NE(nullptr, f);
    // A clock started at the capture instant converts it to NTP milliseconds, the value the frame
    // must carry.
    SimulatedClock at(capture_ms * 1000);
    EXPECT_NEAR(static_cast<double>(at.CurrentNtpInMilliseconds()), static_cast<double>(f->CaptureTimeMs()), 1.0);
    uint64_t ntp_ms = 0;
    // Converting the frame's RTP timestamp through the stored sender reports must give the same
    // NTP time.
    ASSERT_TRUE(video.ComputeNtpMs(f->TimeStamp(), &ntp_ms));
    EXPECT_EQ(static_cast<uint64_t>(f->CaptureTimeMs()), ntp_ms);
    video.ReleaseFrame(f);
}

}  // namespace
}  // namespace webrtc
