// Two voice channels joined in memory: frames sent with redundancy come out of playout
// in order; a lost packet is asked for again by the receiver's process step; the status
// passes keep their periods.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/utility/source/process_thread_impl.h"
#include "tests/webrtc/vorl_engine/voice_test_support.h"

namespace webrtc {
namespace {

using voicetest::Bytes;

// An Opus frame of 20 ms whose second byte names it.
Bytes Frame(uint32_t n) {
    Bytes f(40, static_cast<uint8_t>(n));
    f[0] = 0xF8;
    return f;
}

uint16_t SeqOf(const Bytes& packet) { return static_cast<uint16_t>(packet[2] << 8 | packet[3]); }

class VoiceChannelTest : public ::testing::Test {
protected:
    // One 20 ms step: the sender sends frame n, the network delivers, the receiver runs
    // its process step when due and plays one block.
    std::vector<uint8_t> Step(uint32_t n, bool play = true) {
        const Bytes frame = Frame(n);
        EXPECT_EQ(0, pair_.sender->SendOutgoingData(960 * n, static_cast<uint64_t>(pair_.clock.TimeInMilliseconds()),
                                                    frame.data(), static_cast<uint32_t>(frame.size()),
                                                    kActiveNormalEncoded, kAudioFrameSpeech));
        pair_.Pump();
        if (pair_.receiver->TimeUntilNextProcess() == 0) pair_.receiver->Process();
        pair_.Pump();
        PacketList packets;
        int32_t budget = 0;
        if (play) pair_.receiver->GetAudio(&packets, &budget);
        std::vector<uint8_t> names;
        for (Packet* p : packets) names.push_back(p->payload[1]);
        PacketBuffer::DeleteAllPackets(&packets);
        pair_.clock.AdvanceTimeMilliseconds(20);
        return names;
    }

    voicetest::VoicePair pair_;
};

TEST_F(VoiceChannelTest, FramesSentWithRedundancyArePlayedOnceEachInOrder) {
    ASSERT_EQ(0, pair_.sender->SetFECStatus(true, 127));
    std::vector<uint8_t> played;
    for (uint32_t n = 1; n <= 60; ++n) {
        const std::vector<uint8_t> block = Step(n);
        played.insert(played.end(), block.begin(), block.end());
    }
    ASSERT_GE(played.size(), 50u);
    for (size_t i = 0; i < played.size(); ++i) EXPECT_EQ(static_cast<uint8_t>(i + 1), played[i]) << i;
    EXPECT_EQ(0, pair_.receiver->lost_seq_num());
    EXPECT_EQ(kVorlVocPeerQuorCompatible, pair_.receiver->peer_type());
}

TEST_F(VoiceChannelTest, ALostPacketIsRequestedAgainAndPlayedInItsPlace) {
    pair_.sender->SetNACKStatus(true, 500);
    pair_.receiver->SetNACKStatus(true, 500);
    const uint16_t lost = static_cast<uint16_t>(pair_.sender->SequenceNumber() + 9);
    bool dropped = false;
    pair_.to_receiver.lose_rtp = [&](const Bytes& p) {
        if (dropped || SeqOf(p) != lost) return false;
        dropped = true;
        return true;
    };
    std::vector<uint8_t> played;
    for (uint32_t n = 1; n <= 40; ++n) {
        const std::vector<uint8_t> block = Step(n, n > 6);  // 120 ms buffered: room for a round trip
        played.insert(played.end(), block.begin(), block.end());
    }
    ASSERT_TRUE(dropped);
    // Sent twice: the second time on the receiver's request.
    int copies = 0;
    for (const auto& sent : pair_.to_receiver.log) copies += !sent.rtcp && SeqOf(sent.data) == lost;
    EXPECT_EQ(2, copies);
    ASSERT_GE(played.size(), 30u);
    for (size_t i = 0; i < played.size(); ++i) EXPECT_EQ(static_cast<uint8_t>(i + 1), played[i]) << i;
    EXPECT_EQ(0, pair_.receiver->lost_seq_num());
}

TEST_F(VoiceChannelTest, StatusPassesRunOnceASecondAndOnlyWithNackIsThereAProcessStepEvery20Ms) {
    tracetest::TraceCapture capture;
    EXPECT_EQ(1000, pair_.receiver->TimeUntilNextProcess());
    EXPECT_EQ(1000, pair_.sender->TimeUntilNextProcess());
    for (int step = 0; step < 150; ++step) {  // 3 s
        pair_.clock.AdvanceTimeMilliseconds(20);
        if (pair_.receiver->TimeUntilNextProcess() == 0) pair_.receiver->Process();
        if (pair_.sender->TimeUntilNextProcess() == 0) pair_.sender->Process();
    }
    EXPECT_TRUE(pair_.to_sender.log.empty());  // no NACK, no probe without NACK
    pair_.receiver->SetNACKStatus(true, 500);
    EXPECT_LE(pair_.receiver->TimeUntilNextProcess(), 20);
    const std::vector<std::string> lines = capture.Finish();
    int rtt = 0;
    int red = 0;
    for (const std::string& line : lines) {
        rtt += line.find("RTT: rtt=40") != std::string::npos;
        red += line.find("RED send status: enable=0 count=2") != std::string::npos;
    }
    EXPECT_EQ(3, rtt);
    EXPECT_EQ(3, red);
}

// A channel scheduled on a process thread before NACK is switched on (as the media layer
// does it) asks for a loss within the NACK step, not only at its first status pass a
// second after it was created: a call lost every packet of its first second for good.
TEST(VoiceChannelProcessThreadTest, NackSwitchedOnAfterSchedulingAsksForALossAtTheNext20MsStep) {
    SimulatedClock clock(voicetest::kStartUs);
    ProcessThreadImpl thread(1, &clock);  // driven pass by pass, no thread of its own
    voicetest::Wire to_receiver, to_sender;
    VorlVoc sender(0, 1, nullptr, &clock);
    VorlVoc receiver(1, 1, &thread, &clock);
    CodecInst opus = voicetest::Opus();
    ASSERT_EQ(0, sender.Open(true));
    ASSERT_EQ(0, sender.SetSendPtype(opus));
    ASSERT_EQ(0, sender.SetTransport(&to_receiver));
    ASSERT_EQ(0, receiver.Open(false));
    ASSERT_EQ(0, receiver.SetRecvPtype(opus));
    ASSERT_EQ(0, receiver.SetTransport(&to_sender));
    for (VorlVoc* c : {&sender, &receiver}) {
        c->rtp_rtcp()->SetRTCPStatus(kRtcpCompound);
        ASSERT_EQ(0, c->Start());
    }
    sender.SetNACKStatus(true, 500);
    receiver.SetNACKStatus(true, 500);

    const uint16_t lost = static_cast<uint16_t>(sender.SequenceNumber() + 2);
    to_receiver.lose_rtp = [&](const Bytes& p) { return SeqOf(p) == lost; };
    for (uint32_t n = 1; n <= 6; ++n) {
        const Bytes frame = Frame(n);
        ASSERT_EQ(0, sender.SendOutgoingData(960 * n, static_cast<uint64_t>(clock.TimeInMilliseconds()), frame.data(),
                                             static_cast<uint32_t>(frame.size()), kActiveNormalEncoded,
                                             kAudioFrameSpeech));
        voicetest::Deliver(to_receiver, receiver, clock);
    }
    clock.AdvanceTimeMilliseconds(20);
    EXPECT_TRUE(thread.Process());
    voicetest::Deliver(to_sender, sender, clock);
    // Sent twice: the second time on the receiver's request.
    int copies = 0;
    for (const auto& sent : to_receiver.log) copies += !sent.rtcp && SeqOf(sent.data) == lost;
    EXPECT_EQ(2, copies);
    for (VorlVoc* c : {&sender, &receiver}) ASSERT_EQ(0, c->Stop());
}

}  // namespace
}  // namespace webrtc
