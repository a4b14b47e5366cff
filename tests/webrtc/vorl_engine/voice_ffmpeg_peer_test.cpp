// A real peer: ffmpeg encodes a second of tone with libopus in 20 ms frames and sends
// it as RTP (payload type 120) to a UDP socket on 127.0.0.1; every datagram goes into a
// receiving voice channel on a simulated 20 ms grid, and playout must hand back every
// packet, in order, with no number given up as lost.  Skipped when ffmpeg or its
// libopus encoder is not installed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/webrtc/vorl_engine/loopback_wire.h"
#include "tests/webrtc/vorl_engine/voice_test_support.h"

namespace webrtc {
namespace {

using voicetest::Bytes;

bool HaveFfmpegOpus() {
    return system("command -v ffmpeg > /dev/null 2>&1 && ffmpeg -hide_banner -encoders 2> /dev/null | "
                  "grep -q libopus") == 0;
}

TEST(VoiceFfmpegPeerTest, OpusRtpFromFfmpegComesOutOfPlayoutPacketByPacket) {
    if (!HaveFfmpegOpus()) GTEST_SKIP() << "ffmpeg with libopus is not installed";
    enginetest::LoopbackWire socket;
    ASSERT_GT(socket.port(), 0);
    testsupport::TempDir dir;
    const std::string command =
        "timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i "
        "sine=frequency=440:sample_rate=48000:duration=1 -ac 1 -c:a libopus -b:a 64k -frame_duration 20 "
        "-payload_type 120 -f rtp rtp://127.0.0.1:" +
        std::to_string(socket.port()) + " > " + dir.file("ffmpeg.log") + " 2>&1";
    ASSERT_EQ(0, system(command.c_str())) << testsupport::ReadFile(dir.file("ffmpeg.log"));
    const std::vector<Bytes> datagrams = socket.Drain();
    ASSERT_GE(datagrams.size(), 45u);  // 1 s of 20 ms frames

    SimulatedClock clock(voicetest::kStartUs);
    VorlVoc voc(0, 1, nullptr, &clock);
    CodecInst opus = {120, "opus", 48000, 960, 1, 64000, 20};
    voc.Open(false);
    ASSERT_EQ(0, voc.SetRecvPtype(opus));
    std::vector<uint16_t> sent;
    std::vector<uint16_t> played;
    auto play = [&] {
        PacketList packets;
        int32_t budget = 0;
        voc.GetAudio(&packets, &budget);
        for (Packet* p : packets) {
            EXPECT_GT(p->payload_length, 0);
            played.push_back(p->header.sequenceNumber);
        }
        PacketBuffer::DeleteAllPackets(&packets);
    };
    for (const Bytes& d : datagrams) {
        ASSERT_EQ(120, d[1] & 0x7F);
        sent.push_back(static_cast<uint16_t>(d[2] << 8 | d[3]));
        ASSERT_EQ(0, voicetest::Receive(voc, d, 0));
        play();
        clock.AdvanceTimeMilliseconds(20);
    }
    for (int block = 0; block < 50 && voc.NumPacketsInBuffer() > 0; ++block) {
        play();
        clock.AdvanceTimeMilliseconds(20);
    }
    EXPECT_EQ(sent, played);
    EXPECT_EQ(0, voc.lost_seq_num());
    // The class follows the marker bits of the first ten packets (this peer may mark all).
    int marked = 0;
    for (size_t i = 0; i < 10; ++i) marked += (datagrams[i][1] & 0x80) != 0;
    EXPECT_EQ(marked == 10 ? kVorlVocPeerQuor : kVorlVocPeerStandard, voc.peer_type());
}

}  // namespace
}  // namespace webrtc
