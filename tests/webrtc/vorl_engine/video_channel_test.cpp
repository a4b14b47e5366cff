// Video channels joined in memory: frames sent by one come out of the other whole and
// byte for byte; a sender's RTCP rides in its RTP packets, a receiver's goes to its
// transport; a lost packet comes back through NACK; the transport and cipher glue.
#include <gtest/gtest.h>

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

// Turns each frame's NAL units into one Annex B byte string, in frame order. This is the form the
// receiving channel hands back.
std::vector<Bytes> AnnexBOf(const std::vector<Frame>& frames) {
    std::vector<Bytes> out;
    for (const Frame& f : frames) out.push_back(videotest::AnnexB(f.nals));
    return out;
}

// True when any line contains text as a substring. An empty capture gives false.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(VideoChannelTest, FramesArriveByteForByte) {
    VideoPair pair;
    const std::vector<Frame> frames = H264Frames();
    // The frames are spaced 33 ms apart on the simulated clock and all queued before a single pump
    // delivers them.
    for (const Frame& f : frames) {
        ASSERT_EQ(0, pair.Send(f));
        pair.clock.AdvanceTimeMilliseconds(33);
    }
    pair.Pump();
    EXPECT_EQ(AnnexBOf(frames), pair.Extract());
    // Delivering the key frame ends the receiver's wait, and the remote SSRC is taken from the
    // sender's packets.
    EXPECT_FALSE(pair.receiver->IsWaitFirstKeyFrame());
    uint32_t remote = 0;
    pair.receiver->GetRemoteSSRC(&remote);
    EXPECT_EQ(pair.sender->rtp_rtcp()->SSRC(), remote);
}

TEST(VideoChannelTest, SenderRtcpRidesInElement101AndReceiverRtcpGoesOutWithFlags) {
    VideoPair pair;
    ASSERT_EQ(0, pair.Send(H264Frames()[0]));
    pair.Pump();
    // Both modules report after their interval; the sender's report waits for media.
    pair.clock.AdvanceTimeMilliseconds(6000);
    pair.sender->rtp_rtcp()->Process();
    pair.receiver->rtp_rtcp()->Process();
    ASSERT_EQ(0, pair.Send(H264Frames()[1]));

    // Every packet on the sender's wire must be RTP. At least one of them must carry an element
    // with kRtcpExtId, which is where the sender's report travels.
    bool element_101 = false;
    for (const Wire::Sent& s : pair.to_receiver.log) {
        EXPECT_FALSE(s.rtcp) << "a sender hands no RTCP to its transport";
        if (!s.rtcp && videotest::Find(videotest::Elements(s.data), kRtcpExtId)) element_101 = true;
    }
    EXPECT_TRUE(element_101);
    bool receiver_rtcp = false;
    for (const Wire::Sent& s : pair.to_sender.log) {
        if (s.rtcp) {
            receiver_rtcp = true;
            // The receiver's reports reach its transport marked with flags 1.
            EXPECT_EQ(1, s.flags);
        }
    }
    EXPECT_TRUE(receiver_rtcp);

    // The embedded report reaches the receiving module.
    pair.Pump();
    uint32_t ntp_secs = 0;
    // A non-zero NTP time from the remote report shows that the embedded report was parsed on the
    // receiving side.
    EXPECT_EQ(0, pair.receiver->rtp_rtcp()->RemoteNTP(&ntp_secs, nullptr, nullptr, nullptr, nullptr));
    EXPECT_NE(0u, ntp_secs);
}

TEST(VideoChannelTest, LostPacketRecoveredByNack) {
    VideoPair pair;
    int rtp_seen = 0;
    // The counter goes up on every call, so the predicate is true only on its third call. Exactly
    // one packet is lost.
    pair.to_receiver.lose_rtp = [&rtp_seen](const Bytes&) { return ++rtp_seen == 3; };
    const std::vector<Frame> frames = H264Frames();
    ASSERT_EQ(0, pair.Send(frames[0]));
    pair.Pump();
    ASSERT_EQ(0, pair.Send(frames[1]));
    pair.Pump();
    ASSERT_FALSE(pair.receiver->HasCompleteKeyFrame()) << "the key frame misses a packet";
    // Retries allowed, as while the channel waits for its first key frame.
    pair.receiver->jitter_buffer()->SetNackCount(4);
    // This allows at most 100 steps of 20 ms, which is 2 s of simulated time. Each step lets
    // Process issue a NACK and the pump carry both the request and the resent packet.
    for (int i = 0; i < 100 && !pair.receiver->HasCompleteKeyFrame(); ++i) {
        pair.clock.AdvanceTimeMilliseconds(20);
        pair.receiver->Process();
        pair.Pump();
    }
    ASSERT_TRUE(pair.receiver->HasCompleteKeyFrame());
    const std::vector<Frame> first_two(frames.begin(), frames.begin() + 2);
    // Both frames come out whole, including the one rebuilt from the resent packet.
    EXPECT_EQ(AnnexBOf(first_two), pair.Extract());
}

TEST(VideoChannelTest, WithoutTransportNothingIsSent) {
    SimulatedClock clock(voicetest::kStartUs);
    // No transport is ever set. Each send entry point, with or without flags, returns 0 as its
    // byte count.
    VorlVic channel(0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &clock);
    const uint8_t data[20] = {0x80};
    EXPECT_EQ(0, channel.SendPacket(0, data, sizeof(data)));
    EXPECT_EQ(0, channel.SendRTCPPacket(0, data, sizeof(data)));
    EXPECT_EQ(0, channel.SendRTCPPacket(0, data, sizeof(data), 3));
}

TEST(VideoChannelTest, ReceiverRtcpKeepsGivenFlagsAndUnstartedSenderCarriesNone) {
    SimulatedClock clock(voicetest::kStartUs);
    Wire wire;
    VorlVic receiver(1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &clock);
    receiver.SetTransport(&wire);
    const uint8_t data[8] = {0x81, 201, 0, 1};
    // A receiver's RTCP goes straight to its transport. The return value is the 8 bytes sent, and
    // the flags 3 it was given are logged unchanged.
    EXPECT_EQ(8, receiver.SendRTCPPacket(0, data, sizeof(data), 3));
    ASSERT_EQ(1u, wire.log.size());
    EXPECT_EQ(3, wire.log[0].flags);

    // The sender is opened but not started. Its RTCP call returns 0, the log stays at its one
    // earlier entry, and a failure line is traced.
    tracetest::TraceCapture capture;
    VorlVic sender(2, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &clock);
    sender.SetTransport(&wire);
    sender.Open(true);
    EXPECT_EQ(0, sender.SendRTCPPacket(0, data, sizeof(data)));
    EXPECT_EQ(1u, wire.log.size());
    EXPECT_TRUE(HasLine(capture.Finish(), "Transport failed to send RTCP packet"));
}

TEST(VideoChannelTest, SettingsRepeatAndReplace) {
    VideoPair pair(false);
    // Enabling NACK puts the jitter buffer in kNack and the RTP module in kNackRtcp. A repeated
    // enable is accepted, and disabling turns both off again.
    EXPECT_EQ(0, pair.receiver->SetNACKStatus(true));
    EXPECT_EQ(kNack, pair.receiver->jitter_buffer()->nack_mode());
    EXPECT_EQ(0, pair.receiver->SetNACKStatus(true));
    EXPECT_EQ(kNackRtcp, pair.receiver->rtp_rtcp()->NACK());
    EXPECT_EQ(0, pair.receiver->SetNACKStatus(false));
    EXPECT_EQ(kNackOff, pair.receiver->rtp_rtcp()->NACK());
    EXPECT_EQ(kNoNack, pair.receiver->jitter_buffer()->nack_mode());

    // Only the second send payload stays registered.
    VideoCodec second = videochanneltest::H264(107);
    // Registering payload type 107 replaces the earlier send payload, rather than adding a second
    // one.
    ASSERT_EQ(0, pair.sender->SetSendPtype(second));
    EXPECT_EQ(107, pair.sender->payload_type());
    const Bytes frame = videotest::AnnexB(H264Frames()[2].nals);
    ASSERT_EQ(0, pair.sender->SendOutgoingData(1, 1, frame.data(), static_cast<uint32_t>(frame.size()), nullptr,
                                               kVideoFrameDelta));
    ASSERT_FALSE(pair.to_receiver.log.empty());
    // The low seven bits of the second RTP header byte hold the payload type, so the packet just
    // sent shows 107.
    EXPECT_EQ(107, pair.to_receiver.log.back().data[1] & 0x7F);
}

// Says it needs more room than it is given, and writes nothing then.
class GreedyCipher : public Encryption {
public:
    // Encryption claims zero output bytes.
    void encrypt(int, unsigned char*, unsigned char*, int, int* bytes_out, int) override { *bytes_out = 0; }
    // Decryption reports 500 bytes more than the capacity it was offered.
    void decrypt(int, unsigned char*, unsigned char*, int, int* bytes_out, int out_capacity) override {
        *bytes_out = out_capacity + 500;
    }
    void encrypt_rtcp(int, unsigned char*, unsigned char*, int, int* bytes_out, int) override { *bytes_out = 0; }
    void decrypt_rtcp(int, unsigned char*, unsigned char*, int, int* bytes_out, int out_capacity) override {
        *bytes_out = out_capacity + 500;
    }
};

TEST(VideoChannelTest, OversizedDecryptionIsRefusedAndDropped) {
    VideoPair pair;
    GreedyCipher cipher;
    ASSERT_EQ(0, pair.receiver->SetCrypt(&cipher));
    ASSERT_EQ(0, pair.receiver->EnableDecrypt(true));
    tracetest::TraceCapture capture;
    ASSERT_EQ(0, pair.Send(H264Frames()[0]));
    // The first queued packet is taken before it is delivered, and the same bytes are fed to both
    // the RTP and the RTCP entry points.
    const Bytes packet = pair.to_receiver.queue.front().data;
    const int8_t* p = reinterpret_cast<const int8_t*>(packet.data());
    EXPECT_EQ(-1, pair.receiver->IncomingRTPPacket(p, static_cast<int32_t>(packet.size()), "", 0, 0, 0, nullptr));
    EXPECT_EQ(-1, pair.receiver->IncomingRTCPPacket(p, static_cast<int32_t>(packet.size()), "", 0, 0, 0));
    const std::vector<std::string> lines = capture.Finish();
    // Each path traces its 1500-byte buffer, then refuses the oversized result. The -1 returns and
    // the empty jitter buffer show that nothing was inserted.
    EXPECT_TRUE(HasLine(lines, "InsertRTPPacket: 1500 bytes is allocated"));
    EXPECT_TRUE(HasLine(lines, "InsertRTCPPacket: 1500 bytes is allocated"));
    EXPECT_EQ(0u, pair.receiver->jitter_buffer()->JitterbufferAllFrames());
    // With the cipher removed, enabling decryption is refused.
    pair.receiver->SetCrypt(nullptr);
    EXPECT_EQ(-1, pair.receiver->EnableDecrypt(true));
}

TEST(VideoChannelTest, BuiltInCipherRoundTrips) {
    VideoPair pair;
    // No cipher is set here, so both ends use the channel's own.
    ASSERT_EQ(0, pair.sender->EnableEncrypt(true));
    ASSERT_EQ(0, pair.receiver->EnableDecrypt(true));
    const std::vector<Frame> all = H264Frames();
    const std::vector<Frame> frames(all.begin(), all.begin() + 2);
    for (const Frame& f : frames) ASSERT_EQ(0, pair.Send(f));
    ASSERT_FALSE(pair.to_receiver.log.empty());
    // The test checks that the last byte of the first packet on the wire is 'b'.
    EXPECT_EQ('b', pair.to_receiver.log[0].data.back());
    pair.Pump();
    EXPECT_EQ(AnnexBOf(frames), pair.Extract());
}

}  // namespace
}  // namespace webrtc
