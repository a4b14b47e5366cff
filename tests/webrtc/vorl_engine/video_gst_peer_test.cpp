// A real peer: GStreamer encodes a short test picture sequence with x264enc and packetizes
// it (rtph264pay); a receiving video channel fed those RTP packets must give out frames
// holding the same NAL units as GStreamer's own depacketizer (rtph264depay) finds in them.
// Skipped when gst-launch-1.0 or one of the elements is not installed.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/webrtc/vorl_engine/video_test_support.h"

namespace webrtc {
namespace {

using videochanneltest::Bytes;

// 45 frames with key-int-max=15 puts a key frame no more than 15 frames after the previous one, so
// the stream carries several key frames and their SPS/PPS.
const int kFrames = 45;

// The checks are joined with &&, so system() returns 0 only when gst-launch-1.0 is on the PATH and
// every element the two pipelines use can be inspected; all output is discarded.
bool HaveElements() {
    return system("command -v gst-launch-1.0 > /dev/null 2>&1 && gst-inspect-1.0 x264enc > /dev/null 2>&1 && "
                  "gst-inspect-1.0 rtph264pay > /dev/null 2>&1 && gst-inspect-1.0 rtph264depay > /dev/null 2>&1 && "
                  "gst-inspect-1.0 rtpstreampay > /dev/null 2>&1") == 0;
}

// timeout ends a pipeline that hangs after 60 s with a nonzero status, so the assert fails instead
// of blocking; stdout and stderr go to the log, which the caller prints on failure.
bool RunPipeline(const std::string& pipeline, const std::string& log) {
    const std::string command = "timeout 60 gst-launch-1.0 -q " + pipeline + " > " + log + " 2>&1";
    return system(command.c_str()) == 0;
}

// RFC 4571: a 16-bit length before each packet.
std::vector<Bytes> Unframe(const std::string& stream) {
    // Each packet is a 16-bit big-endian length followed by that many bytes, as rtpstreampay
    // writes them; for example the header bytes 0x04 0xB0 give a 1200-byte packet.
    std::vector<Bytes> packets;
    for (size_t at = 0; at + 2 <= stream.size();) {
        const size_t length =
            static_cast<size_t>(static_cast<uint8_t>(stream[at]) << 8 | static_cast<uint8_t>(stream[at + 1]));
        // A trailing packet cut short by the end of the file is dropped and parsing stops there.
        if (at + 2 + length > stream.size()) break;
        packets.push_back(Bytes(stream.begin() + at + 2, stream.begin() + at + 2 + length));
        at += 2 + length;
    }
    return packets;
}

// The NAL units of an Annex B byte stream (3- or 4-byte start codes).
void SplitAnnexB(const uint8_t* data, size_t size, std::vector<Bytes>* nals) {
    // SIZE_MAX means no start code has been seen yet, so any bytes before the first start code are
    // not returned as a unit.
    size_t start = SIZE_MAX;
    size_t i = 0;
    while (i + 3 <= size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start != SIZE_MAX) {
                // The unit just closed ends where this start code begins, minus any zero bytes
                // right before it.
                size_t end = i;
                while (end > start && data[end - 1] == 0) --end;  // a 4-byte code's leading zero
                nals->push_back(Bytes(data + start, data + end));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    // The last unit runs to the end of the buffer; a start code at the very end adds nothing.
    if (start != SIZE_MAX && start < size) nals->push_back(Bytes(data + start, data + size));
}

// Bytes 4 to 7 of the fixed RTP header hold the timestamp in network order; packets shorter than 8
// bytes read as 0.
uint32_t RtpTimestamp(const Bytes& p) {
    return p.size() < 8 ? 0 : static_cast<uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
}

TEST(VideoGstPeerTest, X264StreamGivesTheSameNalUnitsAsTheDepacketizerOfThePeer) {
    if (!HaveElements()) GTEST_SKIP() << "gst-launch-1.0, x264enc or the H.264 RTP elements are not installed";
    testsupport::TempDir dir;
    const std::string rtp = dir.file("stream.rtp");
    const std::string depay = dir.file("depay.h264");
    // rtpstreampay puts the RFC 4571 length before each RTP packet so Unframe can split the file
    // back into the exact packets the payloader made.
    ASSERT_TRUE(RunPipeline("videotestsrc num-buffers=" + std::to_string(kFrames) +
                        " pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 ! x264enc tune=zerolatency "
                        "speed-preset=ultrafast key-int-max=15 bitrate=600 ! video/x-h264,stream-format=byte-stream "
                        "! rtph264pay mtu=1200 pt=106 ! rtpstreampay ! filesink location=" + rtp,
                    dir.file("pay.log")))
        << testsupport::ReadFile(dir.file("pay.log"));
    // The same packets are depacketized by GStreamer with alignment=au; the Annex B file it writes
    // gives the expected NAL sequence.
    ASSERT_TRUE(RunPipeline("filesrc location=" + rtp +
                        " ! application/x-rtp-stream ! rtpstreamdepay ! application/x-rtp,media=video,clock-rate=90000,"
                        "encoding-name=H264,payload=106 ! rtph264depay ! video/x-h264,stream-format=byte-stream,"
                        "alignment=au ! filesink location=" + depay,
                    dir.file("depay.log")))
        << testsupport::ReadFile(dir.file("depay.log"));
    const std::vector<Bytes> packets = Unframe(testsupport::ReadFile(rtp));
    // More packets than frames means at least one frame was split over several packets, so the
    // receiver's reassembly is exercised.
    ASSERT_GT(packets.size(), static_cast<size_t>(kFrames));
    std::vector<Bytes> expected;
    const std::string depacketized = testsupport::ReadFile(depay);
    SplitAnnexB(reinterpret_cast<const uint8_t*>(depacketized.data()), depacketized.size(), &expected);
    ASSERT_FALSE(expected.empty());

    SimulatedClock clock(voicetest::kStartUs);
    voicetest::Wire wire;
    // Only a receiver exists here; what it sends back through wire (RTCP, NACK) is never delivered
    // anywhere.
    VorlVic receiver(1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &clock);
    VideoCodec codec = videochanneltest::H264();
    receiver.Open(false);
    ASSERT_EQ(0, receiver.SetRecvPtype(codec));
    receiver.SetTransport(&wire);
    receiver.Start();
    std::vector<Bytes> got;
    size_t frames = 0;
    // Pulls up to 10 ready frames with render timing left to the caller (last argument true),
    // appends each frame's NAL units in order to got, counts it and releases it.
    auto extract = [&] {
        for (int guard = 0; guard < 10; ++guard) {
            int64_t render = 0;
            VCMEncodedFrame* f = receiver.FrameForDecoding(0, render, true);
            if (!f) break;
            SplitAnnexB(f->Buffer(), f->Length(), &got);
            ++frames;
            receiver.ReleaseFrame(f);
        }
    };
    // Packets at the pace of their frames, 33 ms apart.
    for (size_t i = 0; i < packets.size(); ++i) {
        // A new RTP timestamp marks the first packet of the next frame: the clock moves one 30 fps
        // frame interval and the frames completed so far are pulled before this packet goes in.
        if (i > 0 && RtpTimestamp(packets[i]) != RtpTimestamp(packets[i - 1])) {
            clock.AdvanceTimeMilliseconds(33);
            extract();
        }
        const Bytes& p = packets[i];
        ASSERT_EQ(0, receiver.IncomingRTPPacket(reinterpret_cast<const int8_t*>(p.data()), static_cast<int32_t>(p.size()),
                                                "127.0.0.1", 0, static_cast<uint64_t>(clock.TimeInMilliseconds()), 0,
                                                nullptr))
            << i;
    }
    // No later timestamp change follows the last frame, so one more step is needed to get it out.
    clock.AdvanceTimeMilliseconds(33);
    extract();
    receiver.Stop();
    EXPECT_EQ(static_cast<size_t>(kFrames), frames);
    EXPECT_EQ(expected.size(), got.size());
    // Besides equal counts, the NAL units must match byte for byte and in the same order as
    // GStreamer's.
    EXPECT_TRUE(expected == got);
}

}  // namespace
}  // namespace webrtc
