// The voice engine's own process thread on the real clock runs the channels and their
// modules (NACK steps, probes, RTCP) while the test thread sends, delivers and plays:
// nothing may deadlock, and the stream must arrive.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/vorl_engine/voice_test_support.h"
#include "webrtc/vorl_engine/vorl_voe.h"

namespace webrtc {
namespace {

using voicetest::Bytes;

// A wire that both the process thread and the test thread write to.
class LockedWire : public UdpTransport {
public:
    int SendPacket(int, const void* data, int len) override { return Keep(false, data, len); }
    int SendRTCPPacket(int, const void* data, int len) override { return Keep(true, data, len); }
    int SendRTCPPacket(int, const void* data, int len, uint32_t) override { return Keep(true, data, len); }
    int32_t StartReceiving(uint32_t) override { return 0; }
    int32_t StopReceiving() override { return 0; }

    // Hands everything kept so far to the channel, outside the wire's lock.
    void DeliverTo(VorlVoc& channel) {
        std::vector<std::pair<bool, Bytes>> taken;
        {
            std::lock_guard<std::mutex> hold(lock_);
            taken.swap(kept_);
        }
        for (const auto& p : taken) {
            const int8_t* data = reinterpret_cast<const int8_t*>(p.second.data());
            const int32_t len = static_cast<int32_t>(p.second.size());
            if (p.first) {
                channel.IncomingRTCPPacket(data, len, "127.0.0.1", 0, 0, 0);
            } else {
                channel.IncomingRTPPacket(data, len, "127.0.0.1", 0, 0, 0, nullptr);
            }
        }
    }

private:
    int Keep(bool rtcp, const void* data, int len) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        std::lock_guard<std::mutex> hold(lock_);
        kept_.emplace_back(rtcp, Bytes(p, p + len));
        return len;
    }
    std::mutex lock_;
    std::vector<std::pair<bool, Bytes>> kept_;
};

TEST(VoiceEngineThreadTest, TheProcessThreadAndTheMediaPathShareChannelsWithoutDeadlock) {
    VorlVoe engine(4);
    int send_id = -1;
    int recv_id = -1;
    ASSERT_EQ(0, engine.CreateChannel(&send_id));
    ASSERT_EQ(0, engine.CreateChannel(&recv_id));
    VorlVoc* sender = engine.ChannelPtr(send_id);
    VorlVoc* receiver = engine.ChannelPtr(recv_id);
    LockedWire to_receiver;
    LockedWire to_sender;
    CodecInst opus = voicetest::Opus();
    ASSERT_EQ(0, sender->Open(true));
    ASSERT_EQ(0, sender->SetSendPtype(opus));
    ASSERT_EQ(0, sender->SetTransport(&to_receiver));
    ASSERT_EQ(0, sender->SetFECStatus(true, 127));
    sender->SetNACKStatus(true, 250);
    ASSERT_EQ(0, receiver->Open(false));
    ASSERT_EQ(0, receiver->SetRecvPtype(opus));
    ASSERT_EQ(0, receiver->SetTransport(&to_sender));
    receiver->SetNACKStatus(true, 250);
    for (VorlVoc* c : {sender, receiver}) {
        c->rtp_rtcp()->SetRTCPStatus(kRtcpCompound);
        ASSERT_EQ(0, c->Start());
    }

    // 100 frames of 20 ms, paced by the real clock through playout's waits.
    size_t played = 0;
    for (uint32_t n = 1; n <= 100; ++n) {
        Bytes frame(40, static_cast<uint8_t>(n));
        frame[0] = 0xF8;
        ASSERT_EQ(0, sender->SendOutgoingData(960 * n, 0, frame.data(), static_cast<uint32_t>(frame.size()),
                                              kActiveNormalEncoded, kAudioFrameSpeech));
        to_receiver.DeliverTo(*receiver);
        to_sender.DeliverTo(*sender);
        PacketList packets;
        int32_t budget = 40;
        receiver->GetAudio(&packets, &budget);  // waits for the next 20 ms grid point
        played += packets.size();
        PacketBuffer::DeleteAllPackets(&packets);
    }
    EXPECT_GE(played, 80u);
    for (VorlVoc* c : {sender, receiver}) ASSERT_EQ(0, c->Stop());
    EXPECT_EQ(0, engine.DeleteChannel(send_id));
    EXPECT_EQ(0, engine.DeleteChannel(recv_id));
}

}  // namespace
}  // namespace webrtc
