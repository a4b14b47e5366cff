// Real peers for standard redundancy: a voice channel with the legacy-compatible switch
// cleared and RED on sends its frames over UDP on 127.0.0.1.  tshark, told the RED payload
// type, must read every datagram as RFC 2198 with the frame three back in front of each
// frame; GStreamer's RED decoder (rtpreddec) must give back every frame, rebuilding those
// whose own packets are left out from the copies that come later.  Each peer is skipped
// when it is not installed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pcap_support.h"
#include "tests/support/test_support.h"
#include "tests/webrtc/vorl_engine/loopback_wire.h"
#include "tests/webrtc/vorl_engine/voice_test_support.h"

namespace webrtc {
namespace {

using voicetest::Bytes;

const uint8_t kRedPeerPt = 109;
const int kRedPeerFrames = 50;
const uint32_t kRedPeerTicks = 960;  // 20 ms at 48 kHz

// Frame n: an Opus TOC byte (one 20 ms fullband frame) and bytes of n, 30 + n long.
Bytes RedPeerFrame(int n) {
    Bytes frame(static_cast<size_t>(30 + n), static_cast<uint8_t>(n));
    frame[0] = 0xF8;
    return frame;
}

class VoiceRedPeerTest : public ::testing::Test {
protected:
    // Sends the frames from a standard-mode channel over loopback: the RTP datagrams that
    // arrived, in order.
    void SetUp() override {
        voicetest::StandardMode standard;
        enginetest::LoopbackWire receiver;
        enginetest::LoopbackWire sender_socket;
        sender_socket.Connect(receiver.port());
        SimulatedClock clock(voicetest::kStartUs);
        VorlVoc sender(0, 1, nullptr, &clock);
        CodecInst opus = voicetest::Opus();
        sender.Open(true);
        ASSERT_EQ(0, sender.SetSendPtype(opus));
        ASSERT_EQ(0, sender.SetFECStatus(true, kRedPeerPt));
        sender.SetTransport(&sender_socket);
        sender.rtp_rtcp()->SetRTCPStatus(kRtcpCompound);  // as the packetizer does
        sender.Start();
        for (int n = 1; n <= kRedPeerFrames; ++n) {
            const Bytes frame = RedPeerFrame(n);
            ASSERT_EQ(0, sender.SendOutgoingData(kRedPeerTicks * n, static_cast<uint64_t>(clock.TimeInMilliseconds()),
                                                 frame.data(), static_cast<uint32_t>(frame.size()),
                                                 kActiveNormalEncoded, kAudioFrameSpeech));
            clock.AdvanceTimeMilliseconds(20);
        }
        sender.Stop();  // its BYE goes out too
        bool bye = false;
        for (const Bytes& d : receiver.Drain()) {
            if (d.size() >= 2 && (d[1] < 192 || d[1] > 223)) {
                rtp_.push_back(d);
                continue;
            }
            // RTCP goes out as it is: the compound that ends the stream carries a BYE.
            for (size_t at = 0; at + 4 <= d.size(); at += 4 * (static_cast<size_t>(d[at + 2] << 8 | d[at + 3]) + 1)) {
                bye = bye || d[at + 1] == 203;
            }
        }
        EXPECT_TRUE(bye);
        ASSERT_EQ(static_cast<size_t>(kRedPeerFrames), rtp_.size());
        first_seq_ = static_cast<uint16_t>(rtp_[0][2] << 8 | rtp_[0][3]);
        first_ts_ = static_cast<uint32_t>(rtp_[0][4]) << 24 | static_cast<uint32_t>(rtp_[0][5]) << 16 |
                    static_cast<uint32_t>(rtp_[0][6]) << 8 | rtp_[0][7];
    }

    std::vector<Bytes> rtp_;
    uint16_t first_seq_ = 0;
    uint32_t first_ts_ = 0;
};

TEST_F(VoiceRedPeerTest, TsharkReadsEveryPacketAsRfc2198) {
    if (!testsupport::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    testsupport::TempDir dir;
    const std::string path = dir.file("red.pcap");
    std::vector<testsupport::PcapDatagram> datagrams;
    for (const Bytes& d : rtp_) datagrams.push_back({5004, 5006, d});
    ASSERT_TRUE(testsupport::WritePcap(path, datagrams));
    const std::string command = "timeout 120 tshark -r " + path + " -d udp.port==5006,rtp -d rtp.pt==" +
                                std::to_string(kRedPeerPt) +
                                ",rtp_rfc2198 -T fields -E separator=\";\" -E occurrence=a -E aggregator=, "
                                "-e rtp.seq -e rtp.p_type -e rtp.follow -e rtp.timestamp-offset -e rtp.block-length "
                                "-e _ws.malformed -e _ws.expert.severity > " +
                                dir.file("fields.txt") + " 2> " + dir.file("tshark.log");
    ASSERT_EQ(0, system(command.c_str())) << testsupport::ReadFile(dir.file("tshark.log"));
    const std::string fields = testsupport::ReadFile(dir.file("fields.txt"));
    std::istringstream lines(fields);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        ++n;
        SCOPED_TRACE(line);
        // seq; payload types (RTP's, then one per block); follow bits; offsets and lengths of
        // the redundant blocks; no malformed mark and no expert note.
        const std::string frame_pt = std::to_string(voicetest::kOpusPt);
        const std::string seq = std::to_string(static_cast<uint16_t>(first_seq_ + n - 1));
        std::string want;
        if (n <= 3) {
            want = seq + ";" + std::to_string(kRedPeerPt) + "," + frame_pt + ";0;;;;";
        } else {
            want = seq + ";" + std::to_string(kRedPeerPt) + "," + frame_pt + "," + frame_pt + ";1,0;" +
                   std::to_string(3 * kRedPeerTicks) + ";" + std::to_string(RedPeerFrame(n - 3).size()) + ";;";
        }
        EXPECT_EQ(want, line);
    }
    EXPECT_EQ(kRedPeerFrames, n) << fields;
}

bool HaveRedDecoder() {
    return system("command -v gst-launch-1.0 > /dev/null 2>&1 && gst-inspect-1.0 rtpreddec > /dev/null 2>&1 && "
                  "gst-inspect-1.0 rtpstreampay > /dev/null 2>&1 && gst-inspect-1.0 rtpstreamdepay > /dev/null 2>&1") ==
           0;
}

// RFC 4571: a 16-bit length before each packet.
std::string RedPeerFrame4571(const std::vector<Bytes>& packets) {
    std::string stream;
    for (const Bytes& p : packets) {
        stream.push_back(static_cast<char>(p.size() >> 8));
        stream.push_back(static_cast<char>(p.size()));
        stream.append(p.begin(), p.end());
    }
    return stream;
}

std::vector<Bytes> RedPeerUnframe4571(const std::string& stream) {
    std::vector<Bytes> packets;
    for (size_t at = 0; at + 2 <= stream.size();) {
        const size_t length =
            static_cast<size_t>(static_cast<uint8_t>(stream[at]) << 8 | static_cast<uint8_t>(stream[at + 1]));
        if (at + 2 + length > stream.size()) break;
        packets.push_back(Bytes(stream.begin() + static_cast<long>(at) + 2,
                                stream.begin() + static_cast<long>(at + 2 + length)));
        at += 2 + length;
    }
    return packets;
}

TEST_F(VoiceRedPeerTest, GstreamerRedDecoderGivesBackEveryFrameAndRebuildsLostOnes) {
    if (!HaveRedDecoder()) GTEST_SKIP() << "gst-launch-1.0 or rtpreddec is not installed";
    // Frames whose own packets are lost on the way; each one's copy comes three packets later.
    const std::set<int> lost = {10, 11, 25, 40};
    std::vector<Bytes> delivered;
    for (int n = 1; n <= kRedPeerFrames; ++n) {
        if (lost.count(n) == 0) delivered.push_back(rtp_[static_cast<size_t>(n - 1)]);
    }
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("in.rtp"), RedPeerFrame4571(delivered));
    const std::string command =
        "timeout 60 gst-launch-1.0 -q filesrc location=" + dir.file("in.rtp") +
        " ! 'application/x-rtp-stream,media=audio,clock-rate=48000,encoding-name=OPUS,payload=" +
        std::to_string(kRedPeerPt) + "' ! rtpstreamdepay ! rtpreddec pt=" + std::to_string(kRedPeerPt) +
        " ! rtpstreampay ! filesink location=" + dir.file("out.rtp") + " > " + dir.file("gst.log") + " 2>&1";
    ASSERT_EQ(0, system(command.c_str())) << testsupport::ReadFile(dir.file("gst.log"));
    const std::vector<Bytes> out = RedPeerUnframe4571(testsupport::ReadFile(dir.file("out.rtp")));

    // Every frame, each once, in the codec's type at its own timestamp and sequence number.
    std::map<int, Bytes> frames;
    for (const Bytes& p : out) {
        RTPHeader header;
        ASSERT_TRUE(rtplink::ParseHeader(p, &header));
        EXPECT_EQ(voicetest::kOpusPt, header.payloadType);
        const uint32_t ticks = header.timestamp - first_ts_;
        ASSERT_EQ(0u, ticks % kRedPeerTicks);
        const int n = static_cast<int>(ticks / kRedPeerTicks) + 1;
        EXPECT_EQ(static_cast<uint16_t>(first_seq_ + n - 1), header.sequenceNumber) << n;
        EXPECT_EQ(0u, frames.count(n)) << n;
        frames[n] = Bytes(p.begin() + header.headerLength, p.end());
    }
    ASSERT_EQ(static_cast<size_t>(kRedPeerFrames), frames.size()) << testsupport::ReadFile(dir.file("gst.log"));
    for (const auto& f : frames) EXPECT_EQ(RedPeerFrame(f.first), f.second) << f.first;
}

}  // namespace
}  // namespace webrtc
