// H.265 sending: the scan's type limit, whole NAL unit packets without the key-frame
// element, the checksum element, fragmentation units with their payload header and
// exact sizes, and which packets are offered to FEC.
#include <gtest/gtest.h>

#include "tests/webrtc/modules/rtp_rtcp/video_send/video_send_test_support.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_format_h265.h"

namespace webrtc {
namespace {

using sendertest::Bytes;
using videotest::AnnexB;
using videotest::Elements;
using videotest::Nal;
using videotest::PayloadOf;
using videotest::VideoRig;

// Frame checksum; its bytes 0x12, 0x34 show up in the first packet's checksum element.
const uint16_t kH265FrameCsum = 0x1234;

Bytes H265Nal(uint8_t type, size_t size, uint8_t seed = 1) {
    // Two-byte header: the type sits in bits 1–6 of the first byte and the second byte is 0x01,
    // e.g. type 19 gives 0x26 0x01. Size counts both bytes.
    return Nal({static_cast<uint8_t>(type << 1), 0x01}, size, seed);
}

std::vector<Bytes> ParameterSetsAndIdr() {
    // In H.265, types 32, 33 and 34 are the parameter sets (VPS, SPS, PPS) and 19 is an IDR slice.
    return {H265Nal(32, 24, 1), H265Nal(33, 40, 2), H265Nal(34, 8, 3), H265Nal(19, 300, 4)};
}

TEST(H265InformationTest, TypesUpToFortyAreAccepted) {
    struct Case {
        uint8_t type;
        int32_t result;
    } cases[] = {{0, 0}, {1, 0}, {19, 0}, {40, 0}, {41, -1}, {49, -1}, {63, -1}};
    for (const Case& c : cases) {
        H265Information info(false);
        const H265Info* result = nullptr;
        const Bytes frame = AnnexB({H265Nal(1, 10), H265Nal(c.type, 10)});
        ASSERT_EQ(c.result, info.GetInfo(frame.data(), static_cast<uint32_t>(frame.size()), result)) << int(c.type);
        if (c.result == 0) {
            EXPECT_EQ(2, result->numNALUs);
            EXPECT_EQ(c.type, result->type[1]);
            // The payload size of 10 includes both header bytes.
            EXPECT_EQ(10u, result->payloadSize[1]);
        }
    }
    EXPECT_EQ(kRtpH265Video, H265Information(false).Type());
}

TEST(H265InformationTest, GrowsPastSixteenWithItsOwnTraces) {
    tracetest::TraceCapture trace;
    std::vector<Bytes> nals;
    for (int i = 0; i < 18; ++i) nals.push_back(H265Nal(1, 6));
    // 18 units behind 3-byte codes. Growth and traces follow the H.264 scan, but the trace lines
    // carry an "H265" prefix.
    const Bytes frame = AnnexB(nals, 3);
    H265Information info(false);
    const H265Info* result = nullptr;
    ASSERT_EQ(0, info.GetInfo(frame.data(), static_cast<uint32_t>(frame.size()), result));
    EXPECT_EQ(18, result->numNALUs);
    // Capacity grows to exactly 18.
    EXPECT_EQ(18, result->capacity);
    EXPECT_EQ(1, trace.CountEndingWith("H265 NALU overflow - numNALUs:18 len:" + std::to_string(frame.size()) + "\n"));
    EXPECT_EQ(1, trace.CountEndingWith("H265 NALU peak - 18\n"));
}

TEST(H265SendTest, ParameterSetsAndIdrGoWholeWithoutKeyFrameElement) {
    VideoRig v;
    const std::vector<Bytes> nals = ParameterSetsAndIdr();
    ASSERT_EQ(0, v.Send(kVideoFrameKey, videotest::kH265Pt, 3000, AnnexB(nals)));
    ASSERT_EQ(4u, v.packets().size());
    for (size_t i = 0; i < 4; ++i) {
        const Bytes& p = v.packets()[i];
        EXPECT_EQ(i == 3, sendertest::Marker(p)) << i;
        EXPECT_EQ(sendertest::kSeq + i, sendertest::Seq(p));
        // Even on a key frame no element is added: H.265 packets get no key-frame element.
        EXPECT_TRUE(Elements(p).empty()) << i;
        EXPECT_EQ(nals[i], PayloadOf(p)) << i;
    }
}

TEST(H265SendTest, ChecksumElementOnEveryPacket) {
    VideoRig v;
    v.rig.sender.SetCsumStatus(true);
    const std::vector<Bytes> nals = ParameterSetsAndIdr();
    ASSERT_EQ(0, v.Send(kVideoFrameKey, videotest::kH265Pt, 3000, AnnexB(nals), &kH265FrameCsum));
    ASSERT_EQ(4u, v.packets().size());
    for (size_t i = 0; i < 4; ++i) {
        const std::vector<videotest::Element> elements = Elements(v.packets()[i]);
        ASSERT_EQ(1u, elements.size()) << i;
        EXPECT_EQ(kCsumExtId, elements[0].id);
        // The first packet's element is 8 bytes longer (13 against 5) because it carries the frame
        // checksum.
        EXPECT_EQ(i == 0 ? 13u : 5u, elements[0].data.size()) << i;
        EXPECT_TRUE(videotest::ChecksumHolds(v.packets()[i])) << i;
    }
    const Bytes first = Elements(v.packets()[0])[0].data;
    // Only the first nine bytes are compared; ChecksumHolds checks the rest.
    EXPECT_EQ((Bytes{1, 1, 2, 0x12, 0x34, 2, 1, 4, 0}), Bytes(first.begin(), first.begin() + 9));
}

TEST(H265SendTest, FiveThousandByteNalUnitInFragmentationUnits) {
    struct Case {
        bool csum;
        std::vector<uint32_t> sizes;  // NAL data per fragment
    } cases[] = {
        {false, {1197, 1197, 1197, 1197, 210}},
        // The first fragment of the frame's first unit carries the full checksum element.
        {true, {1177, 1185, 1185, 1185, 266}},
    };
    for (const Case& c : cases) {
        VideoRig v;
        v.rig.sender.SetCsumStatus(c.csum);
        const Bytes nal = H265Nal(1, 5000, 7);
        ASSERT_EQ(0, v.Send(kVideoFrameDelta, videotest::kH265Pt, 3000, AnnexB({nal}), c.csum ? &kH265FrameCsum : nullptr));
        ASSERT_EQ(c.sizes.size(), v.packets().size()) << c.csum;
        // Starts at 2 to skip both header bytes. The 4998 data bytes split as 4 × 1197 + 210
        // without checksums and as 1177 + 3 × 1185 + 266 with them.
        size_t at = 2;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const Bytes& p = v.packets()[i];
            const Bytes payload = PayloadOf(p);
            const bool last = i + 1 == c.sizes.size();
            // 3 bytes of overhead: the 2-byte payload header and the FU header.
            ASSERT_EQ(3 + c.sizes[i], payload.size()) << i;
            // 0x62 is type 49, the fragmentation unit, shifted left one bit; the unit's second
            // header byte 0x01 follows it.
            EXPECT_EQ(0x62, payload[0]);
            EXPECT_EQ(0x01, payload[1]);
            // FU header: the start bit on the first fragment, the end bit on the last, and the
            // unit's type 1 on all of them.
            EXPECT_EQ((i == 0 ? 0x80 : 0) | (last ? 0x40 : 0) | 1, payload[2]) << i;
            EXPECT_EQ(Bytes(nal.begin() + at, nal.begin() + at + c.sizes[i]), Bytes(payload.begin() + 3, payload.end()));
            EXPECT_EQ(last, sendertest::Marker(p));
            if (c.csum) {
                EXPECT_TRUE(videotest::ChecksumHolds(p));
            }
            at += c.sizes[i];
        }
        EXPECT_EQ(std::vector<Bytes>{nal}, videotest::Depacketize(v.packets(), true));
    }
}

TEST(H265SendTest, RtcpPacketsRideInTheFirstPacketOfAUnit) {
    VideoRig v;
    // Two 60-byte RTCP packets, with fills 0x81 and 0x82.
    v.QueueRtcp(60, 0x81);
    v.QueueRtcp(60, 0x82);
    ASSERT_EQ(0, v.Send(kVideoFrameDelta, videotest::kH265Pt, 0, AnnexB({H265Nal(1, 2000)})));
    ASSERT_EQ(2u, v.packets().size());
    const std::vector<videotest::Element> first = Elements(v.packets()[0]);
    // Both ride in the first packet, in queue order; the second fragment carries none.
    ASSERT_EQ(2u, first.size());
    EXPECT_EQ(sendertest::Pattern(60, 0x81), first[0].data);
    EXPECT_EQ(sendertest::Pattern(60, 0x82), first[1].data);
    EXPECT_TRUE(Elements(v.packets()[1]).empty());
    // The first packet is filled exactly.
    EXPECT_EQ(12u + videotest::kMaxData, v.packets()[0].size());
    EXPECT_EQ(std::vector<Bytes>{H265Nal(1, 2000)}, videotest::Depacketize(v.packets(), true));
}

TEST(H265SendTest, WholeUnitsAreProtectedAndFragmentsAreNot) {
    VideoRig v;
    ASSERT_EQ(0, v.rig.sender.SetGenericFECStatus(true, videotest::kRedPt, videotest::kUlpfecPt));
    // The same parameters go to both arguments of SetFecParameters.
    const FecProtectionParams params = {255, false, 1, kFecMaskRandom};
    ASSERT_EQ(0, v.rig.sender.SetFecParameters(&params, &params));
    ASSERT_EQ(0, v.Send(kVideoFrameDelta, videotest::kH265Pt, 0, AnnexB({H265Nal(1, 400)})));
    ASSERT_EQ(2u, v.packets().size());  // the unit in RED, one FEC packet in RED
    // Byte 1 is the marker bit plus the payload type. The RED packet of the whole unit has the
    // marker set, and its RED block names H.265 at byte 12.
    EXPECT_EQ(videotest::kRedPt | 0x80, v.packets()[0][1]);
    EXPECT_EQ(videotest::kH265Pt, v.packets()[0][12]);
    EXPECT_EQ(videotest::kRedPt, v.packets()[1][1]);  // no marker
    EXPECT_EQ(videotest::kUlpfecPt, v.packets()[1][12]);
    // The FEC packet takes the next sequence number.
    EXPECT_EQ(sendertest::kSeq + 1, sendertest::Seq(v.packets()[1]));

    v.packets().clear();
    // The 2998 data bytes need 3 fragments, and no FEC packet follows them.
    ASSERT_EQ(0, v.Send(kVideoFrameDelta, videotest::kH265Pt, 3000, AnnexB({H265Nal(1, 3000)})));
    ASSERT_EQ(3u, v.packets().size());
    for (const Bytes& p : v.packets()) EXPECT_EQ(videotest::kH265Pt, p[12]);  // RED blocks of media only
}

}  // namespace
}  // namespace webrtc
