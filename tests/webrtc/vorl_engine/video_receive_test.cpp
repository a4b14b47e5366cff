// The receive rules of a video channel: the first-key-frame wait, the late-frame flush,
// the render wait, the one-time soft reset after FEC starts working, a remote SSRC change
// and the receive delay policies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/webrtc/support/trace_capture.h"
#include "tests/webrtc/vorl_engine/video_test_support.h"
#include "webrtc/modules/video_coding/main/source/jitter_buffer.h"
#include "webrtc/modules/video_coding/main/source/timing.h"

namespace webrtc {
namespace {

using videochanneltest::Bytes;
using videochanneltest::Frame;
using videochanneltest::H264Frames;
using videochanneltest::VideoPair;
using voicetest::Wire;

// Counts lines containing text anywhere, so trace prefixes suffice.
size_t CountLines(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&text](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

// The table traces the rules: a Speed hard limit above 800 is cut to 800 for both limits;
// repeating 500 is not traced; Balance takes the soft limit, caps it at 800 and keeps hard at 800,
// ignoring a hard value; Quality ignores both values and leaves 800; unsupported policies return
// -1 and change nothing.
TEST(VideoReceiveTest, MaximumE2eDelayPolicies) {
    SimulatedClock clock(voicetest::kStartUs);
    VorlVic channel(1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &clock);
    struct Case {
        VorlMaxDelayPolicy policy;
        uint32_t soft, hard;
        int result;
        uint32_t want_soft, want_hard;
        bool traced;
    };
    const Case cases[] = {
        {kMaxDelaySpeed, 0, 1000, 0, 800, 800, true},
        // Not seen as a repetition: 1000 is compared with the stored 800.
        {kMaxDelaySpeed, 0, 1000, 0, 800, 800, true},
        {kMaxDelaySpeed, 0, 500, 0, 500, 500, true},
        {kMaxDelaySpeed, 0, 500, 0, 500, 500, false},
        {kMaxDelayBalance, 300, 0, 0, 300, 800, true},
        {kMaxDelayBalance, 300, 100, 0, 300, 800, false},
        {kMaxDelayBalance, 2000, 0, 0, 800, 800, true},
        {kMaxDelayQuality, 1, 2, 0, 800, 800, true},
        {kMaxDelayQuality, 3, 4, 0, 800, 800, false},
        {kMaxDelayQualityDisableAvs, 100, 100, -1, 800, 800, false},
        {kMaxDelayUnknown, 100, 100, -1, 800, 800, false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case& c = cases[i];
        tracetest::TraceCapture capture;
        EXPECT_EQ(c.result, channel.SetMaximumE2eDelay(c.policy, c.soft, c.hard)) << i;
        EXPECT_EQ(c.want_soft, channel.max_e2e_delay_softlimit()) << i;
        EXPECT_EQ(c.want_hard, channel.max_e2e_delay_hardlimit()) << i;
        EXPECT_EQ(c.traced ? 1u : 0u, CountLines(capture.Finish(), "Vic: Set max E2E delay")) << i;
    }
    // The rejected calls leave the last accepted policy in place.
    EXPECT_EQ(kMaxDelayQuality, channel.max_e2e_delay_policy());
}

// A packet flagged 1 arms the timer; the reset comes only when more than 4000 ms have passed (4000
// is not enough, 4001 is), and a later flagged packet does not trigger a second one.
TEST(VideoReceiveTest, FecSoftResetOnceAfter4000Ms) {
    VideoPair pair;
    for (const Frame& f : H264Frames()) ASSERT_EQ(0, pair.Send(f));
    std::vector<Bytes> packets;
    for (const Wire::Sent& s : pair.to_receiver.log) packets.push_back(s.data);
    ASSERT_GE(packets.size(), 4u);
    auto deliver = [&pair](const Bytes& p, uint64_t ms, uint32_t flag) {
        return pair.receiver->IncomingRTPPacket(reinterpret_cast<const int8_t*>(p.data()),
                                                static_cast<int32_t>(p.size()), "", 0, ms, flag, nullptr);
    };
    tracetest::TraceCapture capture;
    const uint64_t t0 = 50000;
    EXPECT_EQ(0, deliver(packets[0], t0, 1));  // arms
    EXPECT_EQ(0, deliver(packets[1], t0 + 4000, 0));
    EXPECT_FALSE(pair.receiver->fec_recovered());
    EXPECT_EQ(0, deliver(packets[2], t0 + 4001, 0));
    EXPECT_TRUE(pair.receiver->fec_recovered());
    EXPECT_EQ(0, deliver(packets[3], t0 + 9000, 1));
    const std::vector<std::string> lines = capture.Finish();
    EXPECT_EQ(1u, CountLines(lines, "JB: Soft reset (FEC take effect)"));
    EXPECT_EQ(2u, CountLines(lines, "Vic: Receive: ts="));
}

TEST(VideoReceiveTest, UnparsablePacketIsDropped) {
    VideoPair pair;
    const int8_t junk[] = {0x10, 0x20, 0x30};
    // Three bytes are too short for an RTP header, a zero length carries nothing and a null RTCP
    // buffer is refused; each returns -1.
    EXPECT_EQ(-1, pair.receiver->IncomingRTPPacket(junk, sizeof(junk), "", 0, 0, 0, nullptr));
    EXPECT_EQ(-1, pair.receiver->IncomingRTPPacket(junk, 0, "", 0, 0, 0, nullptr));
    EXPECT_EQ(-1, pair.receiver->IncomingRTCPPacket(nullptr, 8, "", 0, 0, 0));
}

TEST(VideoReceiveTest, FirstKeyFrameWaitStartsAt800MsAndStopsAfter1000Ms) {
    VideoPair pair;
    const std::vector<Frame> frames = H264Frames();
    tracetest::TraceCapture capture;
    // A key frame whose first packet is lost (and never asked for again here): the wait
    // starts at 800 ms.
    int rtp_seen = 0;
    // Drops the first RTP packet the wire carries, the key frame's first packet.
    pair.to_receiver.lose_rtp = [&rtp_seen](const Bytes&) { return ++rtp_seen == 1; };
    ASSERT_EQ(0, pair.Send(frames[0]));
    ASSERT_EQ(0, pair.Send(frames[2]));
    pair.Pump();
    int64_t render = 0;
    VCMEncodedFrame* f = pair.receiver->FrameForDecoding(0, render, true);
    if (f) pair.receiver->ReleaseFrame(f);
    EXPECT_TRUE(pair.receiver->IsWaitFirstKeyFrame());
    // While the key frame is awaited the target video delay is at least 800 ms.
    EXPECT_LE(800u, pair.receiver->timing()->TargetVideoDelay(kTraceDebug, false));
    // After 1000 ms without a complete key frame the wait stops.
    pair.clock.AdvanceTimeMilliseconds(1000);
    ASSERT_EQ(0, pair.Send(frames[2]));
    pair.Pump();
    f = pair.receiver->FrameForDecoding(0, render, true);
    if (f) pair.receiver->ReleaseFrame(f);
    EXPECT_FALSE(pair.receiver->IsWaitFirstKeyFrame());
    const std::vector<std::string> lines = capture.Finish();
    EXPECT_EQ(0u, CountLines(lines, "JB Keyframe: Trigger"));
    EXPECT_EQ(1u, CountLines(lines, "JB Keyframe: Arrived"));
    EXPECT_EQ(1u, CountLines(lines, "JB Keyframe: Start wait"));
    EXPECT_EQ(1u, CountLines(lines, "JB Keyframe: Stop wait (elapse=1000)"));
}

TEST(VideoReceiveTest, LateFrameFlushesTheJitterBuffer) {
    VideoPair pair;
    const std::vector<Frame> frames = H264Frames();
    ASSERT_EQ(0, pair.Send(frames[0]));
    pair.Pump();
    ASSERT_EQ(1u, pair.Extract().size());
    ASSERT_EQ(0, pair.Send(frames[1]));
    pair.Pump();
    // Two seconds later the delta frame is more than 800 ms past its render time.
    pair.clock.AdvanceTimeMilliseconds(2000);
    tracetest::TraceCapture capture;
    int64_t render = 0;
    EXPECT_EQ(nullptr, pair.receiver->FrameForDecoding(0, render, true));
    EXPECT_EQ(1u, CountLines(capture.Finish(), "This frame should have been rendered more than 800 ms ago"));
    // The overdue frame is not returned and the whole jitter buffer is emptied.
    EXPECT_EQ(0u, pair.receiver->jitter_buffer()->JitterbufferAllFrames());
}

TEST(VideoReceiveTest, ZeroWaitForAFrameNotYetDueReturnsAtOnce) {
    VideoPair pair;
    ASSERT_EQ(0, pair.Send(H264Frames()[0]));
    pair.Pump();
    // A 500 ms minimum playout delay puts the frame's render time in the future.
    pair.receiver->SetMinimumPlayoutDelay(500);
    int64_t render = 0;
    // With render timing honoured (last argument false) and a zero wait, the call returns null at
    // once and reports the render time in render.
    EXPECT_EQ(nullptr, pair.receiver->FrameForDecoding(0, render, false));
    EXPECT_GT(render, pair.clock.TimeInMilliseconds());
    EXPECT_EQ(1u, pair.receiver->jitter_buffer()->JitterbufferAllFrames()) << "the frame stays for the next call";
    // Render timing off in the caller's hands: the same frame comes out without a wait.
    VCMEncodedFrame* f = pair.receiver->FrameForDecoding(0, render, true);
    ASSERT_NE(nullptr, f);
    pair.receiver->ReleaseFrame(f);
}

TEST(VideoReceiveTest, RemoteSsrcChangeFlushesAndClearsStatistics) {
    VideoPair pair;
    const std::vector<Frame> frames = H264Frames();
    ASSERT_EQ(0, pair.Send(frames[0]));
    ASSERT_EQ(0, pair.Send(frames[1]));
    pair.Pump();
    // A second sender on the same wire, with its own SSRC.
    VorlVic other(5, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &pair.clock);
    VideoCodec codec = videochanneltest::H264();
    other.Open(true);
    other.SetSendPtype(codec);
    other.SetTransport(&pair.to_receiver);
    other.Start();
    ASSERT_NE(pair.sender->rtp_rtcp()->SSRC(), other.rtp_rtcp()->SSRC());
    tracetest::TraceCapture capture;
    const Bytes key = videotest::AnnexB(frames[0].nals);
    // RTP timestamp 90000, one second in 90 kHz units, with capture time 1.
    ASSERT_EQ(0, other.SendOutgoingData(90000, 1, key.data(), static_cast<uint32_t>(key.size()), nullptr,
                                        kVideoFrameKey));
    pair.Pump();
    // The new SSRC resets the receive state once, dropping the frames of the old stream.
    EXPECT_EQ(1u, CountLines(capture.Finish(), "Reset channel state"));
    EXPECT_EQ(std::vector<Bytes>{key}, pair.Extract()) << "only the new stream's frame is left";
    uint32_t ext_max = 0, cum_lost = 0;
    // Loss counters start over with the new stream, so nothing counts as lost.
    pair.receiver->GetRTPStatistics(nullptr, &cum_lost, &ext_max, nullptr, nullptr);
    EXPECT_EQ(0u, cum_lost);
    other.Stop();
}

}  // namespace
}  // namespace webrtc
