// Our H.264 and H.265 packets as an independent depacketizer sees them: the packets of a
// stream go into a file in RFC 4571 framing (a 16-bit length before each packet), and
// GStreamer (rtpstreamdepay, rtph264depay / rtph265depay) turns them back into an Annex B
// stream, which must hold exactly the NAL units we sent, in order.  Skipped when
// gst-launch-1.0 or one of the elements is not installed.
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/webrtc/modules/rtp_rtcp/video_send/video_send_test_support.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_format_h264.h"

namespace webrtc {
namespace {

using sendertest::Bytes;
using videotest::AnnexB;
using videotest::Nal;
using videotest::VideoRig;

// A depacketizer of the peer: the encoding name, the element and the caps it produces.
struct Peer {
    const char* encoding;
    const char* depayloader;
    const char* caps;
};
const Peer kH264Peer = {"H264", "rtph264depay", "video/x-h264"};
const Peer kH265Peer = {"H265", "rtph265depay", "video/x-h265"};

bool HaveElements(const Peer& peer) {
    const std::string command = std::string("command -v gst-launch-1.0 > /dev/null 2>&1 && gst-inspect-1.0 ") +
                                peer.depayloader +
                                " > /dev/null 2>&1 && gst-inspect-1.0 rtpstreamdepay > /dev/null 2>&1";
    return system(command.c_str()) == 0;
}

void WriteStream(const std::string& path, const std::vector<Bytes>& packets) {
    std::ofstream out(path, std::ios::binary);
    for (const Bytes& p : packets) {
        const char length[2] = {static_cast<char>(p.size() >> 8), static_cast<char>(p.size() & 0xFF)};
        out.write(length, 2);
        out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    }
}

// Runs the pipeline (bounded by timeout); the Annex B bytes it wrote.
Bytes Depayload(const testsupport::TempDir& dir, const std::vector<Bytes>& packets, const Peer& peer) {
    const std::string in = dir.file("stream.rtp");
    const std::string out = dir.file("stream.es");
    WriteStream(in, packets);
    const std::string command =
        "timeout 60 gst-launch-1.0 -q filesrc location=" + in +
        " ! 'application/x-rtp-stream,media=video,clock-rate=90000,payload=96,encoding-name=" + peer.encoding +
        "' ! rtpstreamdepay ! " + peer.depayloader + " ! '" + peer.caps +
        ",stream-format=byte-stream,alignment=nal' ! filesink location=" + out + " > " + dir.file("gst.log") +
        " 2>&1";
    const int status = system(command.c_str());
    EXPECT_EQ(0, status) << testsupport::ReadFile(dir.file("gst.log"));
    const std::string bytes = testsupport::ReadFile(out);
    return Bytes(bytes.begin(), bytes.end());
}

// The NAL units of an Annex B stream.
std::vector<Bytes> SplitAnnexB(const Bytes& stream) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<Bytes> nals;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        while (k + 1 < starts.size() && end > starts[k] && stream[end - 1] == 0) --end;
        nals.push_back(Bytes(stream.begin() + starts[k], stream.begin() + end));
    }
    return nals;
}

struct Frame {
    FrameType type;
    std::vector<Bytes> nals;
};

std::vector<Frame> H264Stream() {
    return {
        {kVideoFrameKey, {Nal({0x67}, 12, 1), Nal({0x68}, 5, 2), Nal({0x65}, 5000, 3)}},
        {kVideoFrameDelta, {Nal({0x41}, 700, 4), Nal({0x41}, 1500, 5)}},
        {kVideoFrameDelta, {Nal({0x01}, 100, 6)}},
        {kVideoFrameKey, {Nal({0x67}, 12, 7), Nal({0x68}, 5, 8), Nal({0x65}, 2500, 9)}},
    };
}

std::vector<Frame> H265Stream() {
    return {
        {kVideoFrameKey,
         {Nal({0x40, 0x01}, 24, 1), Nal({0x42, 0x01}, 40, 2), Nal({0x44, 0x01}, 8, 3), Nal({0x26, 0x01}, 5000, 4)}},
        {kVideoFrameDelta, {Nal({0x02, 0x01}, 700, 5), Nal({0x02, 0x01}, 1800, 6)}},
        {kVideoFrameDelta, {Nal({0x02, 0x01}, 90, 7)}},
    };
}

std::vector<Bytes> AllNals(const std::vector<Frame>& frames) {
    std::vector<Bytes> all;
    for (const Frame& f : frames) all.insert(all.end(), f.nals.begin(), f.nals.end());
    return all;
}

// The NAL units the peer reads from our packets.
std::vector<Bytes> PeerNals(const Peer& peer, const std::vector<Bytes>& packets) {
    testsupport::TempDir dir;
    return SplitAnnexB(Depayload(dir, packets, peer));
}

// The frames through the video sender with the checksum on, a frame checksum and an
// RTCP packet in element 101 before each frame.
void SendWithElements(VideoRig& v, const std::vector<Frame>& frames, int8_t payload_type, size_t start_code) {
    v.rig.sender.SetCsumStatus(true);
    const uint16_t frame_csum = 0x5A5A;
    uint32_t ts = 0;
    for (const Frame& f : frames) {
        v.QueueRtcp(28, static_cast<uint8_t>(0x80 + ts / 3000));
        ASSERT_EQ(0, v.Send(f.type, payload_type, ts, AnnexB(f.nals, start_code), &frame_csum));
        ts += 3000;
    }
    ASSERT_GT(v.packets().size(), 10u);
}

TEST(GstPeerTest, H264StreamWithOurElementsIsDepacketized) {
    if (!HaveElements(kH264Peer)) GTEST_SKIP() << "gst-launch-1.0 or rtph264depay is not installed";
    VideoRig v;
    const std::vector<Frame> frames = H264Stream();
    ASSERT_NO_FATAL_FAILURE(SendWithElements(v, frames, videotest::kH264Pt, 4));
    EXPECT_EQ(AllNals(frames), PeerNals(kH264Peer, v.packets()));
}

TEST(GstPeerTest, H264StapAStreamIsDepacketized) {
    if (!HaveElements(kH264Peer)) GTEST_SKIP() << "gst-launch-1.0 or rtph264depay is not installed";
    VideoRig v;
    RTPSenderH264 h264(&v.rig.sender, &v.video);
    h264.SetH264PacketizationMode(H264_NON_INTERLEAVED_MODE);
    H264Information info(false);
    const std::vector<Frame> frames = H264Stream();
    uint32_t ts = 0;
    for (const Frame& f : frames) {
        const Bytes frame = AnnexB(f.nals);
        ASSERT_EQ(0, h264.SendH264(f.type, videotest::kH264Pt, ts, ts / 90, frame.data(),
                                   static_cast<uint32_t>(frame.size()), nullptr, info));
        ts += 3000;
    }
    EXPECT_EQ(AllNals(frames), PeerNals(kH264Peer, v.packets()));
}

TEST(GstPeerTest, H265StreamWithOurElementsIsDepacketized) {
    if (!HaveElements(kH265Peer)) GTEST_SKIP() << "gst-launch-1.0 or rtph265depay is not installed";
    VideoRig v;
    const std::vector<Frame> frames = H265Stream();
    ASSERT_NO_FATAL_FAILURE(SendWithElements(v, frames, videotest::kH265Pt, 3));
    EXPECT_EQ(AllNals(frames), PeerNals(kH265Peer, v.packets()));
}

}  // namespace
}  // namespace webrtc
