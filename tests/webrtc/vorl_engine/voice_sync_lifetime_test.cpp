// A video channel bound to a voice channel for A/V sync while another thread deletes that
// voice channel and makes it again a few thousand times, as the media layer does on an
// instance's end or a payload-type switch: the sync rounds on the video engine's module
// thread, and the binding's own calls, reach the voice channel (and its RTP/RTCP module)
// only while it is kept from deletion. Every sync call answers with its own result or -1
// with "failed to locate channel"; the sanitizers see no use of freed memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/webrtc/support/trace_capture.h"
#include "tests/webrtc/vorl_engine/video_test_support.h"
#include "webrtc/modules/utility/interface/process_thread.h"
#include "webrtc/vorl_engine/vorl_vic_sync.h"
#include "webrtc/vorl_engine/vorl_vie.h"
#include "webrtc/vorl_engine/vorl_voe.h"

namespace webrtc {
namespace {

using videochanneltest::Bytes;
using videochanneltest::H264Frames;
using voicetest::Wire;

// A transport that drops everything; safe from any thread.
class DropWire : public UdpTransport {
public:
    int SendPacket(int, const void*, int len) override { return len; }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    int SendRTCPPacket(int, const void*, int len, uint32_t) override { return len; }
    int32_t StartReceiving(uint32_t) override { return 0; }
    int32_t StopReceiving() override { return 0; }
};

enum SyncCall { kSetMinimum, kSetInitial, kEstimate, kModule, kSyncCalls };
const char* const kLocateLines[kSyncCalls] = {
    "SetMinimumPlayoutDelay() failed to locate channel", "SetInitialPlayoutDelay() failed to locate channel",
    "GetDelayEstimate() failed to locate channel", "GetRtpRtcp() failed to locate channel"};

// The voice engine seen through its sync interface, counting what each call answered.
class CountingVoe : public VorlVoe {
public:
    explicit CountingVoe(Clock* clock) : VorlVoe(2, clock) {}
    int SetMinimumPlayoutDelay(int channel, int delay_ms) override {
        return Count(kSetMinimum, VorlVoe::SetMinimumPlayoutDelay(channel, delay_ms));
    }
    int SetInitialPlayoutDelay(int channel, int delay_ms) override {
        return Count(kSetInitial, VorlVoe::SetInitialPlayoutDelay(channel, delay_ms));
    }
    int GetDelayEstimate(int channel, int* jitter_buffer_delay_ms, int* playout_buffer_delay_ms) override {
        Count(kEstimate, VorlVoe::GetDelayEstimate(channel, jitter_buffer_delay_ms, playout_buffer_delay_ms));
        // A channel made a moment ago has played nothing out and has no estimate: the round
        // goes on to the voice channel's module all the same.
        *jitter_buffer_delay_ms = 40;
        *playout_buffer_delay_ms = 0;
        return 0;
    }
    int GetRtpRtcp(int channel, RtpRtcp*& module) override {
        module = nullptr;
        const int result = VorlVoe::GetRtpRtcp(channel, module);
        if (result == 0 && !module) ++no_module;
        return Count(kModule, result);
    }

    std::atomic<int> answered[kSyncCalls] = {};
    std::atomic<int> failed[kSyncCalls] = {};
    std::atomic<int> other{0};  // neither 0 nor -1
    std::atomic<int> no_module{0};

private:
    int Count(SyncCall call, int result) {
        if (result == 0) {
            ++answered[call];
        } else if (result == -1) {
            ++failed[call];
        } else {
            ++other;
        }
        return result;
    }
};

size_t LinesWith(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&text](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

TEST(VoiceSyncLifetime, SyncRoundsWhileTheVoiceChannelIsDeletedAndMadeAgain) {
    constexpr int kCycles = 3000;
    SimulatedClock clock(voicetest::kStartUs);
    DropWire nowhere;
    Wire to_receiver;
    CountingVoe voice(&clock);
    VorlVie video(1, &clock);
    ASSERT_EQ(0, video.SetVoiceEngine(&voice));

    // A receiving video channel past its first key frame, holding the sender's reports, so
    // that each round reaches the voice channel's module.
    VorlVic sender(100, 3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &clock);
    VideoCodec codec = videochanneltest::H264();
    sender.Open(true);
    sender.SetSendPtype(codec);
    sender.SetTransport(&to_receiver);
    sender.rtp_rtcp()->SetRTCPStatus(kRtcpCompound);
    sender.Start();
    int v = -1;
    ASSERT_EQ(0, video.CreateChannel(&v));
    VorlVic* receiver = video.ChannelPtr(v);
    receiver->Open(false);
    receiver->SetRecvPtype(codec);
    receiver->SetTransport(&nowhere);
    receiver->rtp_rtcp()->SetRTCPStatus(kRtcpCompound);
    receiver->Start();
    for (int f = 0; f < 6; ++f) {
        sender.rtp_rtcp()->Process();
        const Bytes frame = videotest::AnnexB(H264Frames()[f == 0 ? 0 : 2].nals);
        ASSERT_EQ(0, sender.SendOutgoingData(3000 * (f + 1), static_cast<uint64_t>(clock.TimeInMilliseconds()),
                                             frame.data(), static_cast<uint32_t>(frame.size()), nullptr,
                                             f == 0 ? kVideoFrameKey : kVideoFrameDelta));
        voicetest::Deliver(to_receiver, *receiver, clock);
        int64_t render = 0;
        for (int i = 0; i < 4; ++i) {
            VCMEncodedFrame* out = receiver->FrameForDecoding(0, render, true);
            if (out) receiver->ReleaseFrame(out);
        }
        clock.AdvanceTimeMilliseconds(1000);
    }
    ASSERT_FALSE(receiver->IsWaitFirstKeyFrame());
    uint32_t ntp_secs = 0, ntp_frac = 0, rtp_ts = 0;
    ASSERT_EQ(0, receiver->rtp_rtcp()->RemoteNTP(&ntp_secs, &ntp_frac, nullptr, nullptr, &rtp_ts));

    int a = -1;
    ASSERT_EQ(0, voice.CreateChannel(&a));
    ASSERT_EQ(0, video.ConnectVoiceChannel(v, a));

    tracetest::TraceCapture capture;
    Trace::SetLevelFilter(kTraceError);  // the lines looked for; fewer to queue
    std::atomic<bool> done{false};
    std::atomic<int> remade{0};
    std::thread media([&] {
        // The voice channel goes and comes back under the same id, which stays bound.
        for (int i = 0; i < kCycles; ++i) {
            if (voice.DeleteChannel(a) != 0) break;
            int id = -1;
            if (voice.CreateChannel(&id) != 0 || id != a) break;
            VorlVoc* channel = voice.ChannelPtr(id);
            if (!channel) break;
            channel->Open(false);
            channel->Start();
            ++remade;
        }
        done = true;
    });
    // Rounds as fast as the module thread takes them, and the binding's own calls beside.
    ProcessThread* thread = video.module_process_thread();
    VorlVieSyncModule* sync = receiver->vie_sync();
    VorlVoeVideoSync* iface = VorlVoeVideoSync::GetInterface(&voice);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        clock.AdvanceTimeMilliseconds(VorlVieSyncModule::kSyncIntervalMs);
        thread->WakeUp(sync);
        sync->SetTargetBufferingDelay(60);
        iface->SetMinimumPlayoutDelay(a, 20);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    media.join();
    ASSERT_TRUE(done) << "the media thread did not finish in time";
    EXPECT_EQ(kCycles, remade.load());
    ASSERT_EQ(0, video.DisconnectVoiceChannel(v));
    const std::vector<std::string> lines = capture.Finish();

    // The rounds ran throughout, and met the voice channel both present and gone.
    EXPECT_GE(voice.answered[kEstimate] + voice.failed[kEstimate], 100);
    EXPECT_EQ(0, voice.other.load());
    EXPECT_EQ(0, voice.no_module.load());
    // The trace drops lines only when its queue overflows, and then says so.
    const bool complete = LinesWith(lines, "MISSING TRACE MESSAGES") == 0;
    for (int call : {kSetMinimum, kSetInitial, kModule}) {
        SCOPED_TRACE(kLocateLines[call]);
        EXPECT_GT(voice.answered[call].load(), 0);
        EXPECT_GT(voice.failed[call].load(), 0);
        // These fail only where the channel is not there, each with its line.
        const size_t located = LinesWith(lines, kLocateLines[call]);
        if (complete) {
            EXPECT_EQ(static_cast<size_t>(voice.failed[call].load()), located);
        } else {
            EXPECT_LE(located, static_cast<size_t>(voice.failed[call].load()));
        }
    }
    // A channel that is there but has played nothing out fails its estimate without one.
    EXPECT_LE(LinesWith(lines, kLocateLines[kEstimate]), static_cast<size_t>(voice.failed[kEstimate].load()));
    EXPECT_EQ(0, voice.DeleteChannel(a));
    sender.Stop();
}

}  // namespace
}  // namespace webrtc
