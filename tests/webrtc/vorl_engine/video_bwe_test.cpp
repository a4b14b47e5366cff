// Bandwidth estimation of a video channel over the group's real bitrate controller and
// REMB: the refusals, the x 1.05 target, the controller's notices and the per-receiver
// status of a sender with two receivers, one without a CNAME.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>

#include "tests/webrtc/support/trace_capture.h"
#include "tests/webrtc/vorl_engine/video_test_support.h"
#include "webrtc/modules/bitrate_controller/include/bitrate_controller.h"
#include "webrtc/video_engine/vie_remb.h"

namespace webrtc {
namespace {

using videochanneltest::Bytes;
using voicetest::Wire;

// Counts a match if any captured line contains text anywhere in it, not only as a whole line. An
// empty capture gives false.
bool HasBweLine(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&text](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Every channel made here shares the one clock, bitrate controller and VieRemb. The clock is
// declared first so it is already built when the controller and remb take its address. Members are
// destroyed in reverse order, so the clock goes last.
struct Group {
    Group()
        : clock(voicetest::kStartUs), controller(BitrateController::CreateBitrateController(1, 0, &clock)),
          remb(1, 0, &clock) {}
    VorlVic* Channel(int id, bool sender, Wire* wire) {
        // Each channel adds one RTCP bandwidth observer from the shared controller. The group
        // keeps it alive until the group itself is destroyed.
        observers.emplace_back(controller->CreateRtcpBandwidthObserver());
        channels.emplace_back(new VorlVic(id, 1, nullptr, nullptr, &remb, controller.get(), nullptr, nullptr, nullptr,
                                          &clock));
        VorlVic* c = channels.back().get();
        // Both ends use the same H264 codec. A sender registers it as its send payload and a
        // receiver as its receive payload.
        VideoCodec codec = videochanneltest::H264();
        c->Open(sender);
        if (sender) {
            c->SetSendPtype(codec);
        } else {
            c->SetRecvPtype(codec);
        }
        c->SetTransport(wire);
        // Compound RTCP lets the channel's module produce the reports that later carry receiver
        // feedback back to the sender.
        c->rtp_rtcp()->SetRTCPStatus(kRtcpCompound);
        c->Start();
        return c;
    }
    // The destructor body runs before any member is destroyed. BWE is switched off and every
    // channel is stopped and freed while the controller and remb they point to still exist. Only
    // channels with BWE on are switched off, so no refusal is provoked.
    ~Group() {
        for (auto& c : channels) {
            if (c->bwe_enabled()) c->SetBweStatus(false);
            c->Stop();
        }
        channels.clear();
    }
    SimulatedClock clock;
    std::unique_ptr<BitrateController> controller;
    VieRemb remb;
    std::vector<std::unique_ptr<RtcpBandwidthObserver>> observers;
    std::vector<std::unique_ptr<VorlVic>> channels;
};

TEST(VideoBweTest, RefusalsAndTheTargetBitrate) {
    // The wire is declared before the group, so it is destroyed after every channel that writes to
    // it.
    Wire wire;  // outlives the channels
    Group g;
    VorlVic* sender = g.Channel(0, true, &wire);
    VorlVic* receiver = g.Channel(1, false, &wire);
    std::vector<VorlVicBweReceiver> out;
    // One call, the value it must return, and a trace substring that must appear while it runs. A
    // null trace means the trace is not checked.
    struct Case {
        std::function<int32_t()> call;
        int32_t result;
        const char* trace;
    };
    // The cases run in order on the same two channels, so each one depends on the state left by
    // the ones before. Everything is refused until a send bitrate is set. The triple whose second
    // value exceeds its first is refused, while 2000000, 100000, 500000 is accepted. Once BWE is
    // on, setting the triple again is refused. A single target of 1000000 is accepted and traced
    // as 1000000 × 1.05 = 1050000 bit.
    const Case cases[] = {
        {[&] { return sender->SetBweStatus(true); }, -1, "BWE: SetBweStatus failed. Send bitrate not set yet"},
        {[&] { return sender->SetBweStatus(false); }, -1, "BWE: SetBweStatus failed. Already disabled"},
        {[&] { return sender->SetBweSendBitrate(1000000, 2000000, 1500000); }, -1,
         "BWE: SetBweSendBitrate failed. Invalid argument"},
        {[&] { return sender->SetBweSendBitrate(1000000u); }, -1, "BWE: SetBweSendBitrate failed. BWE not enabled"},
        {[&] { return receiver->SetBweSendBitrate(2000000, 100000, 500000); }, -1,
         "BWE: SetBweSendBitrate failed. Channel type is receive"},
        {[&] { return receiver->GetBweSendStatus(out); }, -1, "BWE: GetBweSendStatus failed. Channel type is receive"},
        {[&] { return sender->SetBweSendBitrate(2000000, 100000, 500000); }, 0, nullptr},
        {[&] { return sender->SetBweStatus(true); }, 0, nullptr},
        {[&] { return sender->SetBweSendBitrate(2000000, 100000, 500000); }, -1,
         "BWE: SetBweSendBitrate failed. BWE already enabled"},
        {[&] { return sender->SetBweSendBitrate(1000000u); }, 0, "SetTargetSendBitrate: 1050000bit"},
        {[&] { return receiver->SetBweStatus(true); }, 0, nullptr},
        {[&] { return receiver->SetBweStatus(true); }, -1, "BWE: SetBweStatus failed. Already enabled"},
    };
    // A fresh capture per case ties each trace line to the call that made it. Streaming i names
    // the failing case.
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        tracetest::TraceCapture capture;
        EXPECT_EQ(cases[i].result, cases[i].call()) << i;
        const std::vector<std::string> lines = capture.Finish();
        if (cases[i].trace) {
            EXPECT_TRUE(HasBweLine(lines, cases[i].trace)) << i << " " << cases[i].trace;
        }
    }
    // The only call given out was the receiver's status request, which was refused and filled
    // nothing.
    EXPECT_TRUE(out.empty());
}

TEST(VideoBweTest, ControllerNoticesReachTheCallbacks) {
    Wire wire;  // outlives the channels
    Group g;
    VorlVic* sender = g.Channel(0, true, &wire);
    std::vector<VorlBweInfo> changes;
    std::vector<VorlBweTryInfo> tries;
    // The lambdas capture nothing, so they convert to plain function pointers. The vector reaches
    // them through the ext pointer.
    sender->SetBitrateChangedCB([](void* ext, VorlBweInfo* info) {
        static_cast<std::vector<VorlBweInfo>*>(ext)->push_back(*info);
    }, &changes);
    sender->SetBwTryCB([](void* ext, VorlBweTryInfo* info) {
        static_cast<std::vector<VorlBweTryInfo>*>(ext)->push_back(*info);
    }, &tries);
    // The expectations below fix the mapping. The first argument arrives as now, the second as
    // ssrc and the third as target_bitrate, with setted left at 0.
    sender->OnIncreaseBitrate(5, 77, 900000);
    sender->OnDecreaseBitrate(6, 78, 400000);
    // The sixth argument comes back as start_bitrate with enable 1. The stop notice arrives as
    // enable 0 with max_bitrate 0.
    sender->OnTryIncrease(1, 2, 3, 4, 5, 6);
    sender->OnStopTryIncrease();
    ASSERT_EQ(2u, changes.size());
    EXPECT_EQ(0, changes[0].setted);
    EXPECT_EQ(77u, changes[0].ssrc);
    EXPECT_EQ(900000u, changes[0].target_bitrate);
    EXPECT_EQ(5u, changes[0].now);
    EXPECT_EQ(400000u, changes[1].target_bitrate);
    ASSERT_EQ(2u, tries.size());
    EXPECT_EQ(1, tries[0].enable);
    EXPECT_EQ(6u, tries[0].start_bitrate);
    EXPECT_EQ(0, tries[1].enable);
    EXPECT_EQ(0u, tries[1].max_bitrate);
}

TEST(VideoBweTest, SendStatusOfTwoReceiversOneWithoutCname) {
    // The sender has one wire feeding both receivers, and each receiver answers on a wire of its
    // own.
    Wire to_receivers, from_a, from_b;  // outlive the channels
    Group g;
    VorlVic* sender = g.Channel(0, true, &to_receivers);
    VorlVic* a = g.Channel(1, false, &from_a);
    VorlVic* b = g.Channel(2, false, &from_b);
    // Only receiver a gets a CNAME. Receiver b keeps none, which should show up as an empty cname
    // in the sender's status.
    char cname[256] = "receiver-a";
    a->rtp_rtcp()->SetCNAME(cname);
    ASSERT_EQ(0, sender->SetBweSendBitrate(2000000, 100000, 500000));
    ASSERT_EQ(0, sender->SetBweStatus(true));
    const Bytes frame = videotest::AnnexB(videochanneltest::H264Frames()[0].nals);
    // Three key frames go out with RTP timestamps 3000, 6000 and 9000. After each one, the clock
    // moves 2000 ms so that Process on each receiver sends a report, which is delivered back to
    // the sender.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(0, sender->SendOutgoingData(3000 * (round + 1), static_cast<uint64_t>(g.clock.TimeInMilliseconds()),
                                              frame.data(), static_cast<uint32_t>(frame.size()), nullptr,
                                              kVideoFrameKey));
        // The queue is saved and put back after delivery to a, so b is handed the same packets a
        // was.
        std::deque<Wire::Sent> copy = to_receivers.queue;
        voicetest::Deliver(to_receivers, *a, g.clock);
        to_receivers.queue = copy;
        voicetest::Deliver(to_receivers, *b, g.clock);
        g.clock.AdvanceTimeMilliseconds(2000);
        a->rtp_rtcp()->Process();
        b->rtp_rtcp()->Process();
        voicetest::Deliver(from_a, *sender, g.clock);
        voicetest::Deliver(from_b, *sender, g.clock);
    }
    std::vector<VorlVicBweReceiver> status;
    // Two entries come back, ordered by ascending SSRC, one for each receiver that reported.
    ASSERT_EQ(0, sender->GetBweSendStatus(status));
    ASSERT_EQ(2u, status.size());
    EXPECT_LT(status[0].ssrc, status[1].ssrc);
    const uint32_t ssrc_a = a->rtp_rtcp()->SSRC();
    for (const VorlVicBweReceiver& r : status) {
        EXPECT_TRUE(r.enabled);
        // Only a's entry carries a name. b's cname is an empty string.
        EXPECT_EQ(r.ssrc == ssrc_a ? std::string("receiver-a") : std::string(), std::string(r.cname));
    }
    std::vector<VorlVicSendReceiver> info;
    // The send/receive info lists the same two receivers.
    ASSERT_EQ(0, sender->GetSendRcvInfo(info));
    EXPECT_EQ(2u, info.size());
}

}  // namespace
}  // namespace webrtc
