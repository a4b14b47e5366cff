// Streams made by an independent packetizer: GStreamer turns an Annex B stream (one file
// per access unit) into H.264 or H.265 RTP packets (rtph264pay, rtph265pay) in RFC 4571
// framing, and our receive path must find in them exactly the NAL units that went in.
// Skipped when gst-launch-1.0 or an element is not installed.
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/webrtc/modules/rtp_rtcp/receive/receive_test_support.h"
#include "tests/webrtc/modules/rtp_rtcp/video_send/video_send_test_support.h"

namespace webrtc {
namespace {

using receivetest::Bytes;
using receivetest::Delivery;
using videotest::AnnexB;
using videotest::Nal;

// payloader and caps go into the GStreamer pipeline, name is registered on our receiver, and
// options is appended right after pt=96, so a non-empty value starts with a space.
struct Peer {
    const char* payloader;
    const char* caps;
    const char* name;  // our payload name
    const char* options;
};
const Peer kH264Peer = {"rtph264pay", "video/x-h264", "H264", ""};
const Peer kH264StapPeer = {"rtph264pay", "video/x-h264", "H264", " aggregate-mode=max-stap"};
const Peer kH265Peer = {"rtph265pay", "video/x-h265", "H265", ""};

bool HaveElements(const Peer& peer) {
    // The && chain stops at the first missing tool or element and discards all output, so the
    // status is 0 only when gst-launch-1.0, the payloader, multifilesrc and rtpstreampay all
    // exist.
    const std::string command = std::string("command -v gst-launch-1.0 > /dev/null 2>&1 && gst-inspect-1.0 ") +
                                peer.payloader + " > /dev/null 2>&1 && gst-inspect-1.0 multifilesrc > /dev/null 2>&1" +
                                " && gst-inspect-1.0 rtpstreampay > /dev/null 2>&1";
    return system(command.c_str()) == 0;
}

// Access units through the peer's payloader (bounded by timeout); the RTP packets.
std::vector<Bytes> Packetize(const Peer& peer, const std::vector<std::vector<Bytes>>& access_units) {
    testsupport::TempDir dir;
    // Each access unit goes to its own file, au0, au1 and so on; multifilesrc reads au%d from
    // index 0 to the last, one buffer per file, which alignment=au declares a whole access unit.
    for (size_t i = 0; i < access_units.size(); ++i) {
        const Bytes au = AnnexB(access_units[i]);
        std::ofstream(dir.file("au" + std::to_string(i)), std::ios::binary)
            .write(reinterpret_cast<const char*>(au.data()), static_cast<std::streamsize>(au.size()));
    }
    const std::string out = dir.file("stream.rtp");
    // mtu=1200 makes units larger than a packet be fragmented, pt=96 matches the registration in
    // Receive, rtpstreampay adds the RFC 4571 framing, and timeout bounds a hung pipeline; the log
    // is printed if the run fails.
    const std::string command = "timeout 60 gst-launch-1.0 -q multifilesrc location=" + dir.file("au%d") +
                                " index=0 stop-index=" + std::to_string(access_units.size() - 1) + " caps='" +
                                peer.caps + ",stream-format=byte-stream,alignment=au,framerate=30/1' ! " +
                                peer.payloader + " mtu=1200 pt=96" + peer.options +
                                " ! rtpstreampay ! filesink location=" + out + " > " + dir.file("gst.log") + " 2>&1";
    EXPECT_EQ(0, system(command.c_str())) << testsupport::ReadFile(dir.file("gst.log"));
    // RFC 4571: a 16-bit length before each packet.
    const std::string stream = testsupport::ReadFile(out);
    std::vector<Bytes> packets;
    // Each packet follows a big-endian 16-bit length, so bytes 0x04 0xB0 give 1200; a trailing
    // packet cut short ends the loop instead of reading past the stream.
    for (size_t at = 0; at + 2 <= stream.size();) {
        const size_t length = static_cast<size_t>(static_cast<uint8_t>(stream[at]) << 8 | static_cast<uint8_t>(stream[at + 1]));
        if (at + 2 + length > stream.size()) break;
        packets.push_back(Bytes(stream.begin() + at + 2, stream.begin() + at + 2 + length));
        at += 2 + length;
    }
    return packets;
}

// The NAL units our receive path delivers for the packets, in order.
std::vector<Bytes> Receive(const Peer& peer, const std::vector<Bytes>& packets, bool* saw_aggregate) {
    receivetest::ReceiverRig rig(false);
    // Payload type 96 with the 90 kHz video clock, as the pipeline used; each packet must be
    // accepted.
    EXPECT_EQ(0, rig.receiver->RegisterReceivePayload(peer.name, 96, 90000, 0, 0));
    for (const Bytes& p : packets) EXPECT_EQ(0, rig.Receive(p));
    *saw_aggregate = false;
    // saw_aggregate becomes true if any delivery was flagged as the start of a STAP-A.
    for (const Delivery& d : rig.data.deliveries) {
        *saw_aggregate = *saw_aggregate || d.header.type.Video.codecHeader.H264.beinningOfStapA;
    }
    return receivetest::NalUnitsOf(rig.data.deliveries);
}

std::vector<std::vector<Bytes>> H264Stream() {
    return {
        {Nal({0x67}, 12, 1), Nal({0x68}, 5, 2), Nal({0x65}, 5000, 3)},
        {Nal({0x41}, 700, 4), Nal({0x41}, 1500, 5)},
        {Nal({0x01}, 100, 6)},
        {Nal({0x67}, 12, 7), Nal({0x68}, 5, 8), Nal({0x65}, 2500, 9)},
    };
}

std::vector<std::vector<Bytes>> H265Stream() {
    return {
        {Nal({0x40, 0x01}, 24, 1), Nal({0x42, 0x01}, 40, 2), Nal({0x44, 0x01}, 8, 3), Nal({0x26, 0x01}, 5000, 4)},
        {Nal({0x02, 0x01}, 700, 5), Nal({0x02, 0x01}, 1800, 6)},
        {Nal({0x02, 0x01}, 90, 7)},
    };
}

void ExpectSameNalUnits(const Peer& peer, const std::vector<std::vector<Bytes>>& stream, bool aggregates) {
    const std::vector<Bytes> packets = Packetize(peer, stream);
    // More than 8 packets shows the pipeline produced a stream; a failed run yields none and stops
    // the test here.
    ASSERT_GT(packets.size(), 8u);
    std::vector<Bytes> sent;
    for (const auto& au : stream) sent.insert(sent.end(), au.begin(), au.end());
    bool saw_aggregate = false;
    // The received units must equal all sent units in order, and the aggregation flag must match
    // what the peer was set up to do.
    EXPECT_EQ(sent, Receive(peer, packets, &saw_aggregate));
    EXPECT_EQ(aggregates, saw_aggregate);
}

TEST(GstReceivePeerTest, H264StreamOfThePeerGivesTheSameNalUnits) {
    if (!HaveElements(kH264Peer)) GTEST_SKIP() << "gst-launch-1.0 or rtph264pay is not installed";
    ExpectSameNalUnits(kH264Peer, H264Stream(), false);
}

TEST(GstReceivePeerTest, H264StapAStreamOfThePeerGivesTheSameNalUnits) {
    if (!HaveElements(kH264Peer)) GTEST_SKIP() << "gst-launch-1.0 or rtph264pay is not installed";
    // A payloader without the aggregate-mode property cannot be asked for STAP-A, so the test is
    // skipped rather than failed.
    if (system("gst-inspect-1.0 rtph264pay 2>/dev/null | grep -q aggregate-mode") != 0) {
        GTEST_SKIP() << "rtph264pay cannot aggregate";
    }
    ExpectSameNalUnits(kH264StapPeer, H264Stream(), true);
}

TEST(GstReceivePeerTest, H265StreamOfThePeerGivesTheSameNalUnits) {
    if (!HaveElements(kH265Peer)) GTEST_SKIP() << "gst-launch-1.0 or rtph265pay is not installed";
    ExpectSameNalUnits(kH265Peer, H265Stream(), false);
}

}  // namespace
}  // namespace webrtc
