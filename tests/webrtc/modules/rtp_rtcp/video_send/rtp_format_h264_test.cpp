// H.264 sending: the Annex B scan (start codes, refusals, growth past 16 NAL units), the
// packets of the legacy form with exact sizes and elements (single NAL unit packets,
// FU-A with every element combination, the checksum, the key-frame element, RTCP
// packets waiting for room), the plain form, single-NAL and STAP-A modes, and failures.
#include <gtest/gtest.h>

#include "tests/webrtc/modules/rtp_rtcp/video_send/video_send_test_support.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_format_h264.h"

namespace webrtc {
namespace {

using sendertest::Bytes;
using videotest::AnnexB;
using videotest::Elements;
using videotest::Find;
using videotest::Nal;
using videotest::PayloadOf;
using videotest::VideoRig;

// Frame checksum handed to Send; its bytes 0xBE, 0xEF reappear high byte first in the first
// packet's checksum element (expected_first below).
const uint16_t kFrameCsum = 0xBEEF;

// Each helper builds one NAL unit whose size counts its header byte, so Sps() scans as a 10-byte
// unit. The header's low five bits give the type checked below, e.g. 0x67 & 0x1F = 7 and 0x65 &
// 0x1F = 5.
Bytes Sps() { return Nal({0x67}, 10, 1); }
Bytes Pps() { return Nal({0x68}, 4, 2); }
Bytes Idr(size_t size) { return Nal({0x65}, size, 3); }
Bytes Slice(size_t size) { return Nal({0x41}, size, 4); }

// Restores the process-wide legacy switch.
struct LegacyForm {
    explicit LegacyForm(bool on) { RtpAdaptorQuorEnable(on); }
    // Turns the legacy form back on whatever value it held before construction, so a test that
    // turns it off leaves it on for the tests after it.
    ~LegacyForm() { RtpAdaptorQuorEnable(true); }
};

TEST(H264InformationTest, ScansStartCodesAndRefusesWhatIsNotAnnexB) {
    // Refused frames expect -1 and leave the three per-unit vectors empty, since only the return
    // value is checked for them.
    struct Case {
        const char* name;
        Bytes frame;
        int32_t result;
        std::vector<uint8_t> start_codes;
        std::vector<uint32_t> sizes;
        std::vector<uint8_t> types;
    };
    Bytes mixed = AnnexB({Sps(), Pps()});
    // AnnexB's second argument asks for 3-byte start codes; the default gives the 4-byte ones,
    // seen as {4, 4, 3} in the first case.
    const Bytes three = AnnexB({Idr(20)}, 3);
    mixed.insert(mixed.end(), three.begin(), three.end());
    // Two zero bytes before a 4-byte start code belong to the start code.
    const Bytes zeros = {0, 0, 1, 0x41, 0xAA, 0xBB, 0, 0, 0, 0, 0, 1, 0x41, 0xCC};
    // The two bytes ahead of the first start code are counted into it: 2 + 3 = 5, leaving the
    // 3-byte unit 0x65 0x11 0x22.
    const Bytes garbage = {0xAB, 0xCD, 0, 0, 1, 0x65, 0x11, 0x22};
    // In the zeros case the first unit ends at 0xBB (3 bytes) and the six bytes 00 00 00 00 00 01
    // form the next start code. One bad unit, such as type 0 after a good SPS, refuses the whole
    // frame, as does a frame that ends with a start code.
    const Case cases[] = {
        {"sps pps idr", mixed, 0, {4, 4, 3}, {10, 4, 20}, {7, 8, 5}},
        {"zeros before start code", zeros, 0, {3, 6}, {3, 2}, {1, 1}},
        {"bytes before the first start code", garbage, 0, {5}, {3}, {5}},
        {"no start code", Bytes{0x65, 0x11, 0x22, 0x33, 0x44}, -1, {}, {}, {}},
        {"NAL type 0", AnnexB({Sps(), Nal({0x00}, 8)}), -1, {}, {}, {}},
        {"ends behind a start code", Bytes{0, 0, 1, 0x65, 0x11, 0, 0, 0, 1}, -1, {}, {}, {}},
        {"three bytes", Bytes{0, 0, 1}, -1, {}, {}, {}},
    };
    for (const Case& c : cases) {
        // A fresh record per case, so no scan state carries over between cases.
        H264Information info(false);
        const H264Info* result = nullptr;
        ASSERT_EQ(c.result, info.GetInfo(c.frame.data(), static_cast<uint32_t>(c.frame.size()), result)) << c.name;
        // result is read only after a successful scan; refused frames are checked by their return
        // value alone.
        if (c.result != 0) continue;
        ASSERT_EQ(c.sizes.size(), result->numNALUs) << c.name;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(c.start_codes[i], result->startCodeSize[i]) << c.name << " " << i;
            EXPECT_EQ(c.sizes[i], result->payloadSize[i]) << c.name << " " << i;
            EXPECT_EQ(c.types[i], result->type[i]) << c.name << " " << i;
        }
    }
    H264Information info(false);
    const H264Info* result = nullptr;
    // A null buffer with a non-zero length is refused.
    EXPECT_EQ(-1, info.GetInfo(nullptr, 10, result));
    EXPECT_EQ(kRtpH264Video, info.Type());
    // The constructor flag picks the reported type: false gives plain H.264, true the SVC type.
    EXPECT_EQ(kRtpH264SVCVideo, H264Information(true).Type());
    // NRI is kept in its header position, not shifted: 0x25 & 0x60 = 0x20 and 0x61 & 0x60 = 0x60.
    const Bytes nri = AnnexB({Nal({0x25}, 5), Nal({0x61}, 5)});
    ASSERT_EQ(0, info.GetInfo(nri.data(), static_cast<uint32_t>(nri.size()), result));
    EXPECT_EQ(0x20, result->NRI[0]);
    EXPECT_EQ(0x60, result->NRI[1]);
}

TEST(H264InformationTest, TwentyNalUnitsGrowTheRecordsOnce) {
    tracetest::TraceCapture trace;
    std::vector<Bytes> nals;
    // Sizes run from 10 to 29, so the last unit's expected size is 29.
    for (int i = 0; i < 20; ++i) nals.push_back(Slice(10 + i));
    const Bytes frame = AnnexB(nals);
    H264Information info(false);
    const H264Info* result = nullptr;
    const Bytes one = AnnexB({Slice(5)});
    // A one-unit scan first shows the starting capacity before any growth.
    ASSERT_EQ(0, info.GetInfo(one.data(), static_cast<uint32_t>(one.size()), result));
    EXPECT_EQ(H264Information::kInitialCapacity, result->capacity);
    // The second round, after Reset, scans the same 20 units again. The single overflow trace and
    // single peak trace below show that the grown capacity is kept and not grown a second time.
    for (int round = 0; round < 2; ++round) {
        info.Reset();
        ASSERT_EQ(0, info.GetInfo(frame.data(), static_cast<uint32_t>(frame.size()), result));
        EXPECT_EQ(20, result->numNALUs);
        // Capacity grows to exactly the unit count, not to a multiple of the starting size.
        EXPECT_EQ(20, result->capacity);
        EXPECT_EQ(29u, result->payloadSize[19]);
        EXPECT_EQ(4, result->startCodeSize[19]);
    }
    // The overflow trace gives the unit count and the whole frame length in bytes.
    EXPECT_EQ(1, trace.CountEndingWith("NALU overflow - numNALUs:20 len:" + std::to_string(frame.size()) + "\n"));
    EXPECT_EQ(1, trace.CountEndingWith("NALU peak - 20\n"));
}

TEST(H264SendTest, ParameterSetsAndIdrGoAsSingleNalUnitPackets) {
    // Runs once with the checksum off and once with it on, each time on a fresh rig.
    for (const bool csum : {false, true}) {
        VideoRig v;
        v.rig.sender.SetCsumStatus(csum);
        const Bytes frame = AnnexB({Sps(), Pps(), Idr(600)});
        // Timestamp 9000; the frame checksum is passed only when checksums are on.
        ASSERT_EQ(0, v.Send(kVideoFrameKey, videotest::kH264Pt, 9000, frame, csum ? &kFrameCsum : nullptr));
        ASSERT_EQ(3u, v.packets().size()) << csum;
        const std::vector<Bytes> nals = {Sps(), Pps(), Idr(600)};
        for (size_t i = 0; i < 3; ++i) {
            const Bytes& p = v.packets()[i];
            EXPECT_EQ(sendertest::kSeq + i, sendertest::Seq(p));
            // The marker is set only on the frame's last packet, the IDR.
            EXPECT_EQ(i == 2, sendertest::Marker(p)) << i;
            EXPECT_EQ(nals[i], PayloadOf(p)) << i;
            const std::vector<videotest::Element> elements = Elements(p);
            const videotest::Element* key = Find(elements, kKeyframeExtId);
            ASSERT_NE(nullptr, key) << i;
            // All three packets carry kSeq, high byte first. That is the sequence number of the
            // frame's first packet, not each packet's own.
            EXPECT_EQ((Bytes{sendertest::kSeq >> 8, sendertest::kSeq & 0xFF}), key->data);
            if (!csum) {
                EXPECT_EQ(1u, elements.size());
                // E.g. for the SPS: 12 + 8 + 10 = 30 bytes.
                EXPECT_EQ(12u + 8 + nals[i].size(), p.size());  // block header and 103
                continue;
            }
            // 102 comes first: the frame's first packet holds frame checksum and start code.
            ASSERT_EQ(kCsumExtId, elements[0].id);
            // Only the frame's first packet carries the frame checksum 0xBE 0xEF; later packets
            // get the short head {1, 3, 2}.
            const Bytes expected_first = {1, 1, 2, 0xBE, 0xEF, 2, 1, 4, 0, 3, 2};
            // The element's last two bytes are left out of this comparison; the packet checksum is
            // checked by ChecksumHolds instead.
            const Bytes head(elements[0].data.begin(), elements[0].data.end() - 2);
            EXPECT_EQ(i == 0 ? expected_first : (Bytes{1, 3, 2}), head) << i;
            EXPECT_TRUE(videotest::ChecksumHolds(p)) << i;
        }
    }
}

TEST(H264SendTest, FragmentSizesFollowTheElementsOfEachPacket) {
    // Room per fragment shrinks with the elements. With none, a fragment holds 2 FU bytes plus
    // 1198 data bytes. The key-frame element alone costs 8, the checksum alone 12 and both
    // together 16, and the frame checksum takes 8 more from the first fragment only.
    struct Case {
        bool key;
        bool csum;
        bool frame_csum;
        uint32_t first;   // NAL data in the first fragment
        uint32_t middle;  // in each further fragment but the last
    } cases[] = {
        {false, false, false, 1198, 1198}, {true, false, false, 1190, 1190}, {false, true, false, 1186, 1186},
        {true, true, false, 1182, 1182},   {false, true, true, 1178, 1186},  {true, true, true, 1174, 1182},
    };
    for (const Case& c : cases) {
        VideoRig v;
        v.rig.sender.SetCsumStatus(c.csum);
        // A 5000-byte unit of type 5 with NRI 0x40. Its header byte is not sent as data, which
        // leaves 4999 bytes to split.
        const Bytes nal = Nal({0x45}, 5000, 9);
        ASSERT_EQ(0, v.Send(c.key ? kVideoFrameKey : kVideoFrameDelta, videotest::kH264Pt, 100, AnnexB({nal}),
                            c.frame_csum ? &kFrameCsum : nullptr));
        uint32_t expected_rest = 4999 - c.first;
        // One first fragment plus ceil(rest / middle) more. In the first case rest = 3801 and 3800
        // / 1198 = 3, so count = 5 and the last fragment carries 4999 - 4 × 1198 = 207 bytes.
        const size_t count = 2 + (expected_rest - 1) / c.middle;
        ASSERT_EQ(count, v.packets().size()) << c.key << c.csum << c.frame_csum;
        for (size_t i = 0; i < count; ++i) {
            const Bytes& p = v.packets()[i];
            const Bytes payload = PayloadOf(p);
            const uint32_t expected = i == 0 ? c.first : (i + 1 < count ? c.middle : 4999 - c.first - (count - 2) * c.middle);
            EXPECT_EQ(expected + 2, payload.size()) << i;
            // FU indicator: the unit's NRI 0x40 with type 28 (FU-A).
            EXPECT_EQ(0x40 | 28, payload[0]);
            // FU header: the 0x80 start bit on the first fragment, the 0x40 end bit on the last,
            // and the unit's type 5 on all of them.
            EXPECT_EQ((i == 0 ? 0x80 : 0) | (i + 1 == count ? 0x40 : 0) | 5, payload[1]) << i;
            EXPECT_EQ(i + 1 == count, sendertest::Marker(p));
            // No packet exceeds the room past the 12-byte RTP header.
            EXPECT_LE(p.size(), 12u + videotest::kMaxData);
            // The key-frame element rides on every fragment of a key frame and on none of a delta
            // frame.
            EXPECT_EQ(c.key, Find(Elements(p), kKeyframeExtId) != nullptr);
            if (c.csum) {
                EXPECT_TRUE(videotest::ChecksumHolds(p)) << i;
            }
        }
        // Only the NAL header byte travels in FU indicator and header.
        EXPECT_EQ(std::vector<Bytes>{nal}, videotest::Depacketize(v.packets(), false));
    }
}

TEST(H264SendTest, ThreeThousandByteNalUnitInThreeFragments) {
    VideoRig v;
    // The 2999 data bytes after the header split as 1198 + 1198 + 603.
    const Bytes nal = Slice(3000);
    ASSERT_EQ(0, v.Send(kVideoFrameDelta, videotest::kH264Pt, 100, AnnexB({nal})));
    ASSERT_EQ(3u, v.packets().size());
    const uint32_t sizes[] = {1198, 1198, 603};
    // 0x81 is the start bit plus type 1, 0x01 a middle fragment and 0x41 the end bit plus type 1.
    // p[12] = 0x5C is NRI 0x40 with type 28.
    const uint8_t fu_headers[] = {0x81, 0x01, 0x41};
    // Starts at 1 to skip the unit's header byte.
    size_t at = 1;
    for (size_t i = 0; i < 3; ++i) {
        const Bytes& p = v.packets()[i];
        EXPECT_EQ(0u, Elements(p).size());  // delta frame, checksum off: plain packets
        EXPECT_EQ(12u + 2 + sizes[i], p.size());
        EXPECT_EQ(0x5C, p[12]);
        EXPECT_EQ(fu_headers[i], p[13]);
        EXPECT_EQ(Bytes(nal.begin() + at, nal.begin() + at + sizes[i]), Bytes(p.begin() + 14, p.end()));
        at += sizes[i];
    }
}

TEST(H264SendTest, LargestSingleNalUnitBesideAllElements) {
    // The 24 bytes are the key-frame and checksum elements (16) plus the frame checksum (8), as in
    // the fragment table. One byte more no longer fits, and the unit is fragmented.
    for (const uint32_t size : {videotest::kMaxData - 24u, videotest::kMaxData - 23u}) {
        VideoRig v;
        v.rig.sender.SetCsumStatus(true);
        ASSERT_EQ(0, v.Send(kVideoFrameKey, videotest::kH264Pt, 100, AnnexB({Idr(size)}), &kFrameCsum));
        EXPECT_EQ(size == videotest::kMaxData - 24u ? 1u : 2u, v.packets().size()) << size;
        // In both cases the first packet fills its room exactly.
        EXPECT_EQ(12u + videotest::kMaxData, v.packets()[0].size());
    }
}

TEST(H264SendTest, RtcpPacketsWaitForRoom) {
    VideoRig v;
    v.QueueRtcp(200);
    // Queued counts the RTCP packets still waiting.
    ASSERT_EQ(1u, v.Queued());
    // The 1100-byte unit leaves less than 200 + 9 bytes; the small one after it has room.
    ASSERT_EQ(0, v.Send(kVideoFrameDelta, videotest::kH264Pt, 100, AnnexB({Slice(1100), Slice(50)})));
    ASSERT_EQ(2u, v.packets().size());
    // The 1100-byte unit goes alone, without the RTCP element.
    EXPECT_TRUE(Elements(v.packets()[0]).empty());
    const std::vector<videotest::Element> second = Elements(v.packets()[1]);
    ASSERT_EQ(1u, second.size());
    EXPECT_EQ(kRtcpExtId, second[0].id);
    EXPECT_EQ(sendertest::Pattern(200, 0x80), second[0].data);
    EXPECT_EQ(Slice(50), PayloadOf(v.packets()[1]));
    // The RTCP packet leaves the queue once it has been carried.
    EXPECT_EQ(0u, v.Queued());

    // A first fragment keeps 300 bytes of its unit and gives up the rest to RTCP.
    v.packets().clear();
    v.QueueRtcp(200);
    ASSERT_EQ(0, v.Send(kVideoFrameDelta, videotest::kH264Pt, 200, AnnexB({Slice(3000)})));
    const Bytes& first = v.packets()[0];
    EXPECT_EQ(kRtcpExtId, Elements(first)[0].id);
    // A header length of 12 + 4 + 204 leaves kMaxData - 208 bytes for the fragment's FU bytes and
    // data.
    EXPECT_EQ(12u + 4 + 204, videotest::HeaderLength(first));
    EXPECT_EQ(12u + videotest::kMaxData, first.size());
    // The shorter first fragment still reassembles to the whole unit.
    EXPECT_EQ(std::vector<Bytes>{Slice(3000)}, videotest::Depacketize(v.packets(), false));
}

TEST(H264SendTest, RefusedFramesSendNothing) {
    VideoRig v;
    // Built on the rig's sender and video sender; its packets appear in v.packets().
    RTPSenderH264 h264(&v.rig.sender, &v.video);
    H264Information info(false);
    const Bytes no_start_code = {0x65, 0x11, 0x22, 0x33, 0x44, 0x55};
    const Bytes type_zero = AnnexB({Sps(), Nal({0x00}, 30)});
    for (const Bytes& frame : {no_start_code, type_zero}) {
        // Arguments: frame type, payload type, timestamp, a further 0, data, length, no frame
        // checksum, and the scan record.
        EXPECT_EQ(-1, h264.SendH264(kVideoFrameKey, videotest::kH264Pt, 0, 0, frame.data(),
                                    static_cast<uint32_t>(frame.size()), nullptr, info));
        // Through the video sender the frame counts as handed on.
        EXPECT_EQ(0, v.Send(kVideoFrameKey, videotest::kH264Pt, 0, frame));
    }
    EXPECT_TRUE(v.packets().empty());
    // Interleaved mode is refused even for a valid single IDR, and nothing is sent.
    h264.SetH264PacketizationMode(H264_INTERLEAVED_MODE);
    const Bytes frame = AnnexB({Idr(100)});
    EXPECT_EQ(-1, h264.SendH264(kVideoFrameKey, videotest::kH264Pt, 0, 0, frame.data(),
                                static_cast<uint32_t>(frame.size()), nullptr, info));
    EXPECT_TRUE(v.packets().empty());
}

TEST(H264SendTest, FailedFragmentsAreTracedAndTheRestStillGo) {
    tracetest::TraceCapture trace;
    VideoRig v;
    // Every transport call fails.
    v.rig.transport.fail_when = sendertest::FailAll;
    RTPSenderH264 h264(&v.rig.sender, &v.video);
    H264Information info(false);
    const Bytes frame = AnnexB({Slice(3000), Slice(100)});
    // Returns -1 after the failures, yet keeps sending.
    EXPECT_EQ(-1, h264.SendH264(kVideoFrameDelta, videotest::kH264Pt, 7, 0, frame.data(),
                                static_cast<uint32_t>(frame.size()), nullptr, info));
    // 3 fragments of the 3000-byte unit plus 1 packet for the 100-byte unit: every packet reaches
    // the transport even though each one fails.
    EXPECT_EQ(4, v.rig.transport.calls);
    // The second fragment, sn kSeq + 1, is traced with payloadLength 1200, which is 2 FU bytes
    // plus 1198 data bytes; exactly one trace line must end this way.
    const std::string line = "SendH264_FU_AQuor failed to send packet sn " + std::to_string(sendertest::kSeq + 1) +
                             " ts 7 ssrc " + std::to_string(static_cast<int>(sendertest::kSsrc)) +
                             " payloadLength 1200";
    EXPECT_EQ(1, trace.CountEndingWith(line));
}

TEST(H264SendTest, TwoFramesReuseOneScanRecord) {
    VideoRig v;
    // No scan record exists before the first H.264 frame.
    EXPECT_EQ(nullptr, v.video.H264InformationRecord());
    ASSERT_EQ(0, v.Send(kVideoFrameKey, videotest::kH264Pt, 0, AnnexB({Sps(), Pps(), Idr(100)})));
    const H264Information* record = v.video.H264InformationRecord();
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(0, v.Send(kVideoFrameDelta, videotest::kH264Pt, 3000, AnnexB({Slice(100)})));
    // The second frame reuses the record made by the first.
    EXPECT_EQ(record, v.video.H264InformationRecord());
    // 3 packets from the key frame plus 1 from the delta frame; the marker ends the second frame.
    EXPECT_EQ(4u, v.packets().size());
    EXPECT_TRUE(sendertest::Marker(v.packets()[3]));
}

TEST(H264SendTest, PlainFormWithoutTheLegacySwitch) {
    // Turns the legacy form off for this test only; the destructor turns it back on.
    LegacyForm plain(false);
    VideoRig v;
    v.rig.sender.SetCsumStatus(true);
    v.QueueRtcp(40);
    // Checksums, a frame checksum and a queued RTCP packet are all present, yet no packet gets an
    // element.
    ASSERT_EQ(0, v.Send(kVideoFrameKey, videotest::kH264Pt, 0, AnnexB({Sps(), Idr(2500)}), &kFrameCsum));
    ASSERT_EQ(4u, v.packets().size());
    const size_t sizes[] = {10, 1200, 1200, 105};  // SPS whole, then fragments of 1198 NAL bytes
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(Elements(v.packets()[i]).empty()) << i;
        // The 2499 IDR data bytes split as 1198 + 1198 + 103, each with 2 FU bytes, giving 1200,
        // 1200 and 105.
        EXPECT_EQ(sizes[i], PayloadOf(v.packets()[i]).size()) << i;
    }
    // The RTCP packet stays queued, since the plain form carries none.
    EXPECT_EQ(1u, v.Queued());
    EXPECT_EQ((std::vector<Bytes>{Sps(), Idr(2500)}), videotest::Depacketize(v.packets(), false));
}

TEST(H264SendTest, SingleNalModeStopsAtAUnitThatDoesNotFit) {
    VideoRig v;
    v.rig.sender.SetCsumStatus(true);
    RTPSenderH264 h264(&v.rig.sender, &v.video);
    h264.SetH264PacketizationMode(H264_SINGLE_NAL_MODE);
    H264Information info(false);
    // kMaxData - 12 bytes fits exactly beside the checksum element; too_big below has one byte
    // more.
    const Bytes fits = AnnexB({Sps(), Idr(videotest::kMaxData - 12)});
    ASSERT_EQ(0, h264.SendH264(kVideoFrameKey, videotest::kH264Pt, 0, 0, fits.data(),
                               static_cast<uint32_t>(fits.size()), &kFrameCsum, info));
    ASSERT_EQ(2u, v.packets().size());
    for (const Bytes& p : v.packets()) {
        // Only the packet checksum: no frame checksum and no key-frame element.
        const std::vector<videotest::Element> elements = Elements(p);
        ASSERT_EQ(1u, elements.size());
        // 5 data bytes: the head {1, 3, 2} plus two bytes, as on the later packets of the legacy
        // form.
        EXPECT_EQ(5u, elements[0].data.size());
        EXPECT_TRUE(videotest::ChecksumHolds(p));
    }
    // The oversized unit comes first, so the count staying at 2 shows that the SPS after it is not
    // sent either.
    const Bytes too_big = AnnexB({Idr(videotest::kMaxData - 11), Sps()});
    // Single NAL mode does not fragment, so a unit without room refuses the frame.
    EXPECT_EQ(-1, h264.SendH264(kVideoFrameKey, videotest::kH264Pt, 0, 0, too_big.data(),
                                static_cast<uint32_t>(too_big.size()), nullptr, info));
    EXPECT_EQ(2u, v.packets().size());
}

TEST(H264SendTest, StapAGathersSmallUnitsAndFragmentsLargeOnes) {
    VideoRig v;
    RTPSenderH264 h264(&v.rig.sender, &v.video);
    h264.SetH264PacketizationMode(H264_NON_INTERLEAVED_MODE);
    H264Information info(false);
    // Header 0x06 is type 6 with NRI 0, so the STAP-A's NRI comes from the SPS and PPS.
    const std::vector<Bytes> nals = {Sps(), Pps(), Nal({0x06}, 30), Idr(2000), Slice(700), Slice(700)};
    const Bytes frame = AnnexB(nals);
    ASSERT_EQ(0, h264.SendH264(kVideoFrameKey, videotest::kH264Pt, 0, 0, frame.data(),
                               static_cast<uint32_t>(frame.size()), nullptr, info));
    // STAP-A (SPS, PPS, SEI), two FU-A fragments, then the two slices alone.
    ASSERT_EQ(5u, v.packets().size());
    const Bytes stap = PayloadOf(v.packets()[0]);
    EXPECT_EQ(0x60 | 24, stap[0]);  // the highest NRI of its units
    // The first size field is the SPS length 10, high byte first.
    EXPECT_EQ((Bytes{0, 10}), Bytes(stap.begin() + 1, stap.begin() + 3));
    // 1 STAP-A header byte, a 2-byte size for each unit, and the units themselves, 10 + 4 + 30
    // bytes.
    EXPECT_EQ(1u + 3 * 2 + 10 + 4 + 30, stap.size());
    // The 2000-byte IDR needs two FU-A packets. The 700-byte slices would need 1 + 2 × 702 = 1405
    // bytes as one STAP-A, so each goes alone.
    EXPECT_EQ(28, PayloadOf(v.packets()[1])[0] & 0x1F);
    // The marker is set only on the last slice.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(i == 4, sendertest::Marker(v.packets()[i])) << i;
    EXPECT_EQ(nals, videotest::Depacketize(v.packets(), false));
}

TEST(H264SendTest, StapACarriesAtMostTenUnits) {
    VideoRig v;
    RTPSenderH264 h264(&v.rig.sender, &v.video);
    h264.SetH264PacketizationMode(H264_NON_INTERLEAVED_MODE);
    H264Information info(false);
    // Twelve tiny slices fit one packet by size, but a receiver takes ten units per packet.
    std::vector<Bytes> nals;
    for (int i = 0; i < 12; ++i) nals.push_back(Slice(20));
    const Bytes frame = AnnexB(nals);
    ASSERT_EQ(0, h264.SendH264(kVideoFrameKey, videotest::kH264Pt, 0, 0, frame.data(),
                               static_cast<uint32_t>(frame.size()), nullptr, info));
    ASSERT_EQ(2u, v.packets().size());
    // 1 header byte plus ten units of 2 + 20 bytes, which is 221.
    EXPECT_EQ(1u + 10 * (2 + nals[0].size()), PayloadOf(v.packets()[0]).size());
    EXPECT_EQ(24, PayloadOf(v.packets()[1])[0] & 0x1F) << "the last two form a second STAP-A";
    EXPECT_EQ(nals, videotest::Depacketize(v.packets(), false));
}

TEST(H264SendTest, ParameterSetsCanBeLeftOut) {
    VideoRig v;
    RTPSenderH264 h264(&v.rig.sender, &v.video);
    // Leaves the SPS and PPS out of sent frames.
    ASSERT_EQ(0, h264.SetH264SendModeNALU_PPS_SPS(true));
    uint8_t layer = 0;
    uint8_t temporal = 0;
    // Before any layer is set, the query fails with -1.
    EXPECT_EQ(-1, h264.HighestSendLayer(layer, temporal));
    ASSERT_EQ(0, h264.SetHighestSendLayer(3, 1));
    ASSERT_EQ(0, h264.HighestSendLayer(layer, temporal));
    EXPECT_EQ(3, layer);
    EXPECT_EQ(1, temporal);
    H264Information info(false);
    const Bytes frame = AnnexB({Sps(), Pps(), Idr(100)});
    ASSERT_EQ(0, h264.SendH264(kVideoFrameKey, videotest::kH264Pt, 0, 0, frame.data(),
                               static_cast<uint32_t>(frame.size()), nullptr, info));
    // Only the IDR is sent.
    EXPECT_EQ(std::vector<Bytes>{Idr(100)}, videotest::Depacketize(v.packets(), false));
    // After Init the same frame goes out as 3 packets, with the parameter sets included.
    ASSERT_EQ(0, h264.Init());
    v.packets().clear();
    ASSERT_EQ(0, h264.SendH264(kVideoFrameKey, videotest::kH264Pt, 0, 0, frame.data(),
                               static_cast<uint32_t>(frame.size()), nullptr, info));
    EXPECT_EQ(3u, v.packets().size());
}

// Coded-slice-like bytes: every value, zeros included, with the emulation-prevention
// byte 03 after each 00 00, as an encoder writes them.
Bytes CodedBody(size_t length, uint32_t seed) {
    Bytes bytes;
    // The seed, scrambled by a multiply, starts a linear congruential sequence that takes one step
    // per byte.
    uint32_t x = seed * 2654435761u + 1;
    while (bytes.size() < length) {
        x = x * 1664525u + 1013904223u;
        // Zero bytes a sixteenth of the time, so that 00 00 runs occur.
        uint8_t b = (x >> 28) == 0 ? 0 : static_cast<uint8_t>(x >> 20);
        const size_t n = bytes.size();
        // After 00 00, any byte from 00 to 03 becomes 03, so 00 00 01 turns into 00 00 03. The
        // body thus never holds a start code, although zero runs still occur.
        if (n >= 2 && bytes[n - 1] == 0 && bytes[n - 2] == 0 && b <= 3) b = 3;
        bytes.push_back(b);
    }
    // A zero last byte would be counted into the following start code, as in the zeros case of the
    // scan test, and would shorten the unit.
    if (bytes.back() == 0) bytes.back() = 0x80;  // the rbsp stop bit
    return bytes;
}

Bytes CodedNal(uint8_t header, size_t size, uint32_t seed) {
    Bytes nal = {header};
    // The body has size - 1 bytes after the header byte, so size counts the header, as with Nal.
    const Bytes body = CodedBody(size - 1, seed);
    nal.insert(nal.end(), body.begin(), body.end());
    return nal;
}

// FNV-1a over every packet's length and bytes, in order.
uint64_t Digest(const std::vector<Bytes>& packets) {
    uint64_t h = 1469598103934665603ull;
    auto add = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
    for (const Bytes& p : packets) {
        // The low 16 bits of each length go in first, so moving bytes from one packet to another
        // changes the digest.
        add(static_cast<uint8_t>(p.size() >> 8));
        add(static_cast<uint8_t>(p.size()));
        for (uint8_t b : p) add(b);
    }
    return h;
}

// The packets of a table of Annex B layouts, every element combination, stay byte for
// byte what this sender has always put on the wire.
TEST(H264SendTest, PacketsOfNalLayoutsStayByteIdentical) {
    // SPS and PPS behind 3-byte codes, then a 4000-byte IDR, also behind a 3-byte code.
    Bytes three_byte_codes = AnnexB({Sps(), Pps()}, 3);
    const Bytes idr3 = AnnexB({CodedNal(0x65, 4000, 1)}, 3);
    three_byte_codes.insert(three_byte_codes.end(), idr3.begin(), idr3.end());
    // A unit that ends in zero bytes at the buffer end keeps them: no start code follows.
    Bytes zero_tail = AnnexB({Slice(50), CodedNal(0x41, 2500, 2)});
    zero_tail.insert(zero_tail.end(), {0, 0});
    // Zero bytes in front of a start code belong to it.
    Bytes trailing = AnnexB({CodedNal(0x41, 1300, 3)});
    // Five zero bytes and 01 follow the unit; the scan takes these six bytes as one start code.
    trailing.insert(trailing.end(), {0, 0, 0, 0, 0, 1});
    const Bytes last = CodedNal(0x41, 700, 4);
    trailing.insert(trailing.end(), last.begin(), last.end());
    std::vector<Bytes> many;
    // Twenty units alternating header 0x01 (NRI 0) and 0x41, sized from 100 to 2950, so some go
    // whole and some in fragments.
    for (uint32_t i = 0; i < 20; ++i) many.push_back(CodedNal(i % 2 ? 0x41 : 0x01, 100 + 150 * i, 10 + i));
    struct Layout {
        const char* name;
        Bytes frame;
    } layouts[] = {
        {"parameter sets, 4-byte codes", AnnexB({Sps(), Pps(), CodedNal(0x65, 9000, 5)})},
        {"3-byte codes", three_byte_codes},
        {"zeros and emulation prevention in units", AnnexB({CodedNal(0x41, 1199, 6), CodedNal(0x41, 1201, 7),
                                                            CodedNal(0x41, 30000, 8)})},
        {"unit ending at the buffer end", zero_tail},
        {"zero bytes before a start code", trailing},
        {"bytes before the first start code", [] {
             // A zero byte among the leading bytes before the first start code.
             Bytes f = {0xAB, 0x00, 0xCD};
             const Bytes rest = AnnexB({CodedNal(0x65, 2000, 9)});
             f.insert(f.end(), rest.begin(), rest.end());
             return f;
         }()},
        {"twenty units", AnnexB(many)},
    };
    // Checksum off and on, in delta and key frames.
    const uint64_t expected[][4] = {
        {0x9eb117bd99d5e6fbull, 0x5b2b8d042a9187f1ull, 0xfa11d396bb1cf4a5ull, 0x962d409519375a01ull},
        {0xa009d910524c9b6full, 0x339489f0ea3e7a42ull, 0x1e18e9dcd453b075ull, 0x876f69f5264ec6bdull},
        {0x55394e04cdec57fbull, 0x1f2d7556a2aef7f1ull, 0x44ff50446fa43acbull, 0x1874e5b2b8247d41ull},
        {0x0c0129b068ca5633ull, 0xd9648a7c196aeb44ull, 0x82c3e1f9d4c26c19ull, 0xa5f78856413f3da5ull},
        {0xd8fbff24411ca9a7ull, 0x1ab2a2a872d1fbcfull, 0x796da8afcdc2616eull, 0x8b1658e4161967a7ull},
        {0x78532efb2ad1660bull, 0x4eadceb1fb7949f2ull, 0xc8b24e06eba25c1dull, 0x55fa84acccd769e3ull},
        {0x1949926b170370b5ull, 0xbf6802f347ff139aull, 0x89849db398f73edbull, 0xf961430ce651b5faull},
    };
    for (size_t l = 0; l < sizeof(layouts) / sizeof(layouts[0]); ++l) {
        for (int variant = 0; variant < 4; ++variant) {
            // The variant indexes the expected row: bit 0 turns on checksums and bit 1 makes key
            // frames. Rows follow the layouts in order.
            const bool csum = variant & 1;
            const bool key = variant & 2;
            VideoRig v;
            v.rig.sender.SetCsumStatus(csum);
            // Two RTCP packets wait, of 40 bytes and of 200 bytes with fill 0x90, so the digests
            // also fix where they ride.
            v.QueueRtcp(40);
            v.QueueRtcp(200, 0x90);
            // Two frames per rig, at timestamps 0 and 3000, so the second frame runs on the scan
            // record left by the first.
            for (uint32_t frame = 0; frame < 2; ++frame) {
                ASSERT_EQ(0, v.Send(key ? kVideoFrameKey : kVideoFrameDelta, videotest::kH264Pt, 3000 * frame,
                                    layouts[l].frame, csum ? &kFrameCsum : nullptr))
                    << layouts[l].name;
            }
            // Any change in a packet's bytes or length changes the digest.
            EXPECT_EQ(expected[l][variant], Digest(v.packets())) << layouts[l].name << " csum " << csum << " key " << key;
        }
    }
}

}  // namespace
}  // namespace webrtc
