// The video engine: channel ids, groups, the BWE round with CNAME grouping and the
// binding of video channels to voice channels, with both engine threads running.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "tests/webrtc/support/trace_capture.h"
#include "tests/webrtc/vorl_engine/video_test_support.h"
#include "webrtc/modules/utility/interface/process_thread.h"
#include "webrtc/vorl_engine/vorl_vie.h"
#include "webrtc/vorl_engine/vorl_vig.h"
#include "webrtc/vorl_engine/vorl_voe.h"

namespace webrtc {
namespace {

using videochanneltest::Bytes;
using videochanneltest::H264Frames;
using voicetest::Wire;

// Counts the lines containing text, for checks that need an exact number of trace lines rather
// than just one.
size_t CountEngineLines(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&text](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

// A wire an engine channel may also write to from the module thread.
class LockedWire : public UdpTransport {
public:
    // Each send holds the lock, so the module thread and the test thread never touch the inner
    // Wire at the same time.
    int SendPacket(int c, const void* data, int len) override {
        std::lock_guard<std::mutex> hold(lock_);
        return wire_.SendPacket(c, data, len);
    }
    int SendRTCPPacket(int c, const void* data, int len) override {
        std::lock_guard<std::mutex> hold(lock_);
        return wire_.SendRTCPPacket(c, data, len);
    }
    int SendRTCPPacket(int c, const void* data, int len, uint32_t flags) override {
        std::lock_guard<std::mutex> hold(lock_);
        return wire_.SendRTCPPacket(c, data, len, flags);
    }
    // Receiving is never used on this wire. Both calls just succeed.
    int32_t StartReceiving(uint32_t) override { return 0; }
    int32_t StopReceiving() override { return 0; }
    // What was sent since the last call, as a wire of its own.
    void TakeInto(Wire& out) {
        std::lock_guard<std::mutex> hold(lock_);
        // Pending packets are appended to out and cleared here, both under the lock, so none is
        // lost or handed over twice.
        out.queue.insert(out.queue.end(), wire_.queue.begin(), wire_.queue.end());
        wire_.queue.clear();
    }

private:
    std::mutex lock_;
    Wire wire_;
};

// Opens, registers the H264 payload for the given direction, sets the transport, turns on compound
// RTCP and starts the channel, in that order.
void OpenChannel(VorlVic* c, bool sender, UdpTransport* transport) {
    VideoCodec codec = videochanneltest::H264();
    c->Open(sender);
    if (sender) {
        c->SetSendPtype(codec);
    } else {
        c->SetRecvPtype(codec);
    }
    c->SetTransport(transport);
    c->rtp_rtcp()->SetRTCPStatus(kRtcpCompound);
    c->Start();
}

TEST(VideoEngineTest, ChannelIdsLowestFreeUpTo2048) {
    // A clock that stands still keeps 2048 channels' periodic work from running.
    SimulatedClock clock(voicetest::kStartUs);
    VorlVie engine(1, &clock);
    // Ids are handed out 0, 1, 2 and so on up to kViEMaxNumberOfChannels − 1, which the trace
    // below gives as 2047.
    for (int expected = 0; expected < VorlVie::kViEMaxNumberOfChannels; ++expected) {
        int id = -1;
        ASSERT_EQ(0, engine.CreateChannel(&id));
        ASSERT_EQ(expected, id);
    }
    tracetest::TraceCapture capture;
    int id = -1;
    // One channel past the limit is refused, with a single "Max number" line.
    EXPECT_EQ(-1, engine.CreateChannel(&id));
    // Deleting 5 frees its id. Looking it up afterwards gives null and traces that it does not
    // exist.
    EXPECT_EQ(0, engine.DeleteChannel(5));
    EXPECT_EQ(nullptr, engine.ChannelPtr(5));
    EXPECT_EQ(nullptr, engine.GroupOf(5));
    // The lowest free id is reused, so the next channel gets 5, not 2048.
    EXPECT_EQ(0, engine.CreateChannel(&id));
    EXPECT_EQ(5, id);
    EXPECT_NE(nullptr, engine.ChannelPtr(5));
    // Ids outside the table, above or below it, are refused and traced.
    EXPECT_EQ(-1, engine.DeleteChannel(4096));
    EXPECT_EQ(-1, engine.DeleteChannel(-1));
    // A channel may join another's group; the group goes with its last channel.
    EXPECT_EQ(-1, engine.CreateChannel(&id, 4096, false));
    // Freeing 7 makes it the lowest free id, so the channel that joins 6's group takes id 7.
    ASSERT_EQ(0, engine.DeleteChannel(7));
    ASSERT_EQ(0, engine.CreateChannel(&id, 6, false));
    EXPECT_EQ(7, id);
    EXPECT_EQ(engine.GroupOf(6), engine.GroupOf(7));
    const std::vector<std::string> lines = capture.Finish();
    EXPECT_EQ(1u, CountEngineLines(lines, "Max number of channels reached: 2048"));
    EXPECT_EQ(1u, CountEngineLines(lines, "ChannelPtr Channel doesn't exist: 5"));
    EXPECT_EQ(1u, CountEngineLines(lines, "DeleteChannel Channel doesn't exist: 4096"));
    EXPECT_EQ(1u, CountEngineLines(lines, "DeleteChannel Channel doesn't exist: -1"));
    // Channel 5 was alone in its group, so deleting it deleted the group too.
    EXPECT_EQ(1u, CountEngineLines(lines, "DeleteChannel ChannelGroup deleted for channel 5"));
    EXPECT_EQ(1u, CountEngineLines(lines, "DeleteChannel Channel 5 deleted"));
    // The channel switched its BWE off on the way out, though it was never on.
    EXPECT_LE(1u, CountEngineLines(lines, "BWE: SetBweStatus failed. Already disabled"));
}

TEST(VideoEngineTest, BweRoundGroupsReceiversByCnameAcrossChannels) {
    SimulatedClock clock(voicetest::kStartUs);
    // Each sender writes to its own locked wire, and the engine's receiving channel writes to an
    // unused one. Each of the four outside receivers answers on its own plain wire.
    LockedWire out[3], unused;
    Wire back[4];
    std::vector<std::unique_ptr<VorlVic>> receivers;  // after the wires, before the engine
    VorlVie engine(1, &clock);
    int ids[4];
    for (int i = 0; i < 4; ++i) ASSERT_EQ(0, engine.CreateChannel(&ids[i]));
    for (int i = 0; i < 3; ++i) {
        OpenChannel(engine.ChannelPtr(ids[i]), true, &out[i]);
        // All three senders get the same bitrates and BWE switched on.
        ASSERT_EQ(0, engine.SetBweSendBitrate(ids[i], 2000000, 100000, 500000));
        ASSERT_EQ(0, engine.SetBweStatus(ids[i], true));
    }
    OpenChannel(engine.ChannelPtr(ids[3]), false, &unused);
    // Channel 0 and 1 each reach one receiver of "alice"; channel 2 two of "bob".
    const int sender_of[4] = {0, 1, 2, 2};
    const char* cnames[4] = {"alice", "alice", "bob", "bob"};
    for (int r = 0; r < 4; ++r) {
        receivers.emplace_back(
            new VorlVic(10 + r, 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &clock));
        OpenChannel(receivers.back().get(), false, &back[r]);
        // SetCNAME is given a zeroed 256-byte buffer holding the name.
        char cname[256] = {0};
        strcpy(cname, cnames[r]);
        receivers.back()->rtp_rtcp()->SetCNAME(cname);
    }
    const Bytes frame = videotest::AnnexB(H264Frames()[0].nals);
    for (int round = 0; round < 3; ++round) {
        Wire sent[3];
        for (int s = 0; s < 3; ++s) {
            VorlVic* sender = engine.ChannelPtr(ids[s]);
            ASSERT_EQ(0, sender->SendOutgoingData(3000 * (round + 1), static_cast<uint64_t>(clock.TimeInMilliseconds()),
                                                  frame.data(), static_cast<uint32_t>(frame.size()), nullptr,
                                                  kVideoFrameKey));
            // The sender's output for this round is moved into a fresh wire, so each round
            // delivers only that round's frame.
            out[s].TakeInto(sent[s]);
        }
        for (int r = 0; r < 4; ++r) {
            // Each receiver gets its own copy, so both receivers of sender 2 are handed the same
            // packets.
            Wire copy = sent[sender_of[r]];
            voicetest::Deliver(copy, *receivers[r], clock);
        }
        clock.AdvanceTimeMilliseconds(2000);
        for (int r = 0; r < 4; ++r) {
            receivers[r]->rtp_rtcp()->Process();
            // Each receiver's report goes back only to the engine channel that sent to it.
            voicetest::Deliver(back[r], *engine.ChannelPtr(ids[sender_of[r]]), clock);
        }
    }
    std::vector<VorlVicBweReceiver> status;
    uint32_t revision = 0;
    EXPECT_EQ(-1, engine.GetBweSendStatus(ids[0], status, revision));  // no round yet
    // Runs one status round. Afterwards, channels 0 and 1 each list one "alice" receiver in group
    // 1, and channel 2 lists two "bob" receivers in group 0.
    ASSERT_EQ(0, engine.ProcessBweSendStatus());
    for (int i = 0; i < 3; ++i) {
        std::vector<VorlVicBweReceiver> got;
        ASSERT_EQ(0, engine.GetBweSendStatus(ids[i], got, revision)) << i;
        // The engine thread may also have run a round, so the test only requires a revision of at
        // least 1.
        EXPECT_GE(revision, 1u);
        ASSERT_EQ(i == 2 ? 2u : 1u, got.size()) << i;
        for (const VorlVicBweReceiver& r : got) {
            EXPECT_EQ(i == 2 ? 0u : 1u, r.group) << i << " " << r.cname;
            EXPECT_EQ(std::string(i == 2 ? "bob" : "alice"), std::string(r.cname));
            EXPECT_TRUE(r.enabled);
        }
        status.insert(status.end(), got.begin(), got.end());
    }
    EXPECT_EQ(4u, status.size());  // appended, not cleared
    EXPECT_EQ(-1, engine.GetBweSendStatus(ids[3], status, revision));  // a receiving channel
    // The engine's own round comes 5 s after the last one (its thread may make it first:
    // either way there is exactly one more).
    engine.Process();
    // A round has just run, so the next one is not due yet.
    EXPECT_LT(0, engine.TimeUntilNextProcess());
    std::vector<VorlVicBweReceiver> got;
    ASSERT_EQ(0, engine.GetBweSendStatus(ids[0], got, revision));
    const uint32_t before = revision;
    // Advancing 5000 ms makes a round due. Exactly one more round raises the revision by one and
    // pushes the next wait beyond 4000 ms.
    clock.AdvanceTimeMilliseconds(5000);
    engine.Process();
    ASSERT_EQ(0, engine.GetBweSendStatus(ids[0], got, revision));
    EXPECT_EQ(before + 1, revision);
    EXPECT_LT(4000, engine.TimeUntilNextProcess());
    // BWE is switched off on every sender before the engine and the wires go.
    for (int i = 0; i < 3; ++i) engine.SetBweStatus(ids[i], false);
}

TEST(VideoEngineTest, VoiceBindingNeedsAnEngineAndTheFirstKeyFrame) {
    SimulatedClock clock(voicetest::kStartUs);
    LockedWire to_sender;
    Wire to_receiver;
    VorlVoe voice(2, &clock);
    int audio = -1;
    ASSERT_EQ(0, voice.CreateChannel(&audio));
    // The sender is a standalone channel outside the engine, and it feeds the engine's receiving
    // channel.
    VorlVic sender(100, 3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &clock);
    OpenChannel(&sender, true, &to_receiver);
    VorlVie engine(1, &clock);
    int v = -1, other = -1;
    ASSERT_EQ(0, engine.CreateChannel(&v));
    ASSERT_EQ(0, engine.CreateChannel(&other));
    VorlVic* channel = engine.ChannelPtr(v);
    OpenChannel(channel, false, &to_sender);

    tracetest::TraceCapture capture;
    // Without a voice engine the bind is refused. This is one of the two "No VoE set" lines
    // counted at the end.
    EXPECT_EQ(-1, engine.ConnectVoiceChannel(v, audio));
    EXPECT_EQ(0, engine.SetVoiceEngine(&voice));
    EXPECT_EQ(&voice, engine.GetVoiceEngine());
    // An unknown video id is refused, with its own trace line.
    EXPECT_EQ(-1, engine.ConnectVoiceChannel(77, audio));
    EXPECT_EQ(-1, engine.ConnectVoiceChannel(v, audio));  // still waiting for a key frame
    EXPECT_EQ(-1, channel->SyncedVoiceChannel());
    // Unbinding a channel that was never bound still succeeds for an existing id. An unknown id is
    // refused.
    EXPECT_EQ(0, engine.DisconnectVoiceChannel(v));
    EXPECT_EQ(-1, engine.DisconnectVoiceChannel(77));

    // A key frame and the frame after it end the wait.
    for (int f : {0, 2}) {
        const Bytes frame = videotest::AnnexB(H264Frames()[f].nals);
        ASSERT_EQ(0, sender.SendOutgoingData(3000 * (f + 1), static_cast<uint64_t>(clock.TimeInMilliseconds()),
                                             frame.data(), static_cast<uint32_t>(frame.size()), nullptr,
                                             f == 0 ? kVideoFrameKey : kVideoFrameDelta));
    }
    voicetest::Deliver(to_receiver, *channel, clock);
    int64_t render = 0;
    // Up to four frames are pulled for decoding, and each one returned is released. Pulling frames
    // this way is what ends the first-key-frame wait.
    for (int i = 0; i < 4; ++i) {
        VCMEncodedFrame* frame = channel->FrameForDecoding(0, render, true);
        if (frame) channel->ReleaseFrame(frame);
    }
    ASSERT_FALSE(channel->IsWaitFirstKeyFrame());
    EXPECT_EQ(0, engine.ConnectVoiceChannel(v, audio));
    EXPECT_EQ(audio, channel->SyncedVoiceChannel());
    // The sync module now runs on the module thread; an unknown voice channel only fails
    // its rounds.
    EXPECT_EQ(-1, engine.module_process_thread()->RegisterModule(channel->vie_sync()));

    // Without a voice engine every binding goes and a new one is refused.
    EXPECT_EQ(0, engine.SetVoiceEngine(nullptr));
    EXPECT_EQ(-1, channel->SyncedVoiceChannel());
    EXPECT_EQ(nullptr, engine.GetVoiceEngine());
    // This refusal traces the second "No VoE set" line.
    EXPECT_EQ(-1, engine.ConnectVoiceChannel(v, audio));
    // The module is off the thread again.
    EXPECT_EQ(0, engine.module_process_thread()->RegisterModule(channel->vie_sync()));
    // Deregistering leaves the module thread as it was found.
    EXPECT_EQ(0, engine.module_process_thread()->DeRegisterModule(channel->vie_sync()));
    const std::vector<std::string> lines = capture.Finish();
    EXPECT_EQ(2u, CountEngineLines(lines, "No VoE set"));
    EXPECT_EQ(1u, CountEngineLines(lines, "channel 77 not exist!"));
    EXPECT_EQ(1u, CountEngineLines(lines, "DisconnectVoiceChannel Channel doesn't exist: 77"));
    EXPECT_EQ(2u, CountEngineLines(lines, "AVS: Bind channel(v="));
}

TEST(VideoEngineTest, DestructionDeletesEveryChannelAndStopsBothThreads) {
    LockedWire wire;  // outlives the engine
    tracetest::TraceCapture capture;
    {
        // No clock is passed here. The destructor traces the engine id 4.
        VorlVie engine(4);
        int id = -1;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(0, engine.CreateChannel(&id));
        // The fourth channel joins channel 1's group, so four channels share three groups, giving
        // three group deletions.
        ASSERT_EQ(0, engine.CreateChannel(&id, 1, true));
        OpenChannel(engine.ChannelPtr(0), true, &wire);
        OpenChannel(engine.ChannelPtr(1), false, &wire);
    }
    const std::vector<std::string> lines = capture.Finish();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(1u, CountEngineLines(lines, "DeleteChannel Channel " + std::to_string(i) + " deleted")) << i;
    }
    EXPECT_EQ(3u, CountEngineLines(lines, "ChannelGroup deleted for channel"));
    EXPECT_EQ(1u, CountEngineLines(lines, "VorlVie Destructor, engine_id: 4"));
}

}  // namespace
}  // namespace webrtc
