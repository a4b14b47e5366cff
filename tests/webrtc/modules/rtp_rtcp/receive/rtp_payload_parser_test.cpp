/*
 * Runs the video payload parser over hand-built H264, H265 and VP8 payloads and checks what it
 * describes. That covers packetization mode, unit pointers and lengths into the caller's buffer,
 * partition start and end, frame type, and the VP8 descriptor fields. Parse wraps one parser run
 * over a mutable buffer, because a fragment start is parsed by writing the rebuilt NAL header into
 * the buffer in place. RestoreData then puts the saved bytes back, and RewritesPayload tells ahead
 * of time whether a payload will be written to. Each refusal is checked together with the trace
 * line it leaves.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/webrtc/modules/rtp_rtcp/receive/receive_test_support.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_payload_parser.h"

namespace webrtc {
namespace {

using ModuleRTPUtility::kIFrame;
using ModuleRTPUtility::kPFrame;
using ModuleRTPUtility::RTPPayload;
using ModuleRTPUtility::RTPPayloadParser;
using receivetest::Body;
using receivetest::Bytes;
using receivetest::Cat;
using receivetest::StapA;

// Outcome of Parse: the parser's return value and the payload description it filled.
struct Parsed {
    bool ok;
    RTPPayload payload;
};

// The buffer is taken by non-const reference because parsing a fragment start writes into it. The
// payload is zeroed first, so any field the parser leaves alone reads as zero.
Parsed Parse(RtpVideoCodecTypes type, Bytes& data) {
    Parsed out;
    memset(&out.payload, 0, sizeof(out.payload));
    RTPPayloadParser parser(type, data.data(), static_cast<uint16_t>(data.size()), 7);
    out.ok = parser.Parse(out.payload);
    return out;
}

// Copies the i-th described unit out of the buffer using its pointer and length.
Bytes Unit(const ModuleRTPUtility::RTPPayloadH264& h, int i) { return Bytes(h.data[i], h.data[i] + h.dataLength[i]); }

TEST(RtpPayloadParserTest, H264SingleUnitsAndTheirFrameType) {
    struct Case {
        uint8_t header;
        bool ok;
        ModuleRTPUtility::FrameTypes frame_type;
    };
    const Case cases[] = {
        {0x65, true, kIFrame}, {0x41, true, kPFrame},  {0x67, true, kPFrame},  {0x01, true, kPFrame},
        {0x00, true, kPFrame}, {0x7E, true, kPFrame},  {0x79, false, kPFrame}, {0x7A, false, kPFrame},
        {0x7B, false, kPFrame}, {0x7D, false, kPFrame}, {0x7F, false, kPFrame}, {0xE5, false, kPFrame},
    };
    for (const Case& c : cases) {
        Bytes data = Cat({c.header}, Body(20, 1));
        const Parsed p = Parse(kRtpH264Video, data);
        ASSERT_EQ(c.ok, p.ok) << std::hex << int(c.header);
        if (!c.ok) continue;
        const ModuleRTPUtility::RTPPayloadH264& h = p.payload.info.H264;
        EXPECT_EQ(kNaluTypeSingle, h.modeOfNalu);
        EXPECT_EQ(1, h.sliceNum);
        EXPECT_TRUE(h.beginningOfPartition);
        EXPECT_TRUE(h.endOfPartition);
        EXPECT_EQ(-1, h.partitionID);
        EXPECT_EQ(c.frame_type, h.frameType[0]);
        // A single unit is the whole payload, its header byte included.
        EXPECT_EQ(data, Unit(h, 0));
    }
}

TEST(RtpPayloadParserTest, H264RefusalsAreTraced) {
    struct Case {
        Bytes data;
        const char* trace;
    };
    // 0x80 sets the forbidden zero bit, and a lone FU indicator 0x7C has no FU header. FU header
    // 0x98 carries type 24, and 0x7D is type 29. In the STAP-A case the first size field asks for
    // 9 bytes where only 2 remain behind the indicator and the size field.
    const std::vector<Case> cases = {
        {{}, "Error parsing H264 payload: payload too short 0"},
        {{0x80, 1, 2}, "Error parsing H264 payload: FZB is set"},
        {{0x7C}, "Error parsing H264 payload: FU too short 1"},
        {{0x7C, 0x98, 1}, "Error parsing H264 payload: FU wrong NALU type 24"},
        {{0x7D, 0x85, 1}, "Error parsing H264 payload: Single wrong NALU type 29"},
        {{0x78, 0x00, 0x09, 1, 2}, "Error parsing H264 payload: STAPA too long sliceIndex:0 sliceLength:9 dataLength:5 "
                                   "offset:3 remainLength:2"},
    };
    for (Case c : cases) {
        tracetest::TraceCapture trace;
        EXPECT_FALSE(Parse(kRtpH264Video, c.data).ok) << c.trace;
        EXPECT_EQ(1, trace.CountEndingWith(c.trace)) << c.trace;
    }
}

TEST(RtpPayloadParserTest, H264FragmentsRebuildTheNalHeaderAndRestoreIt) {
    struct Case {
        uint8_t fu_header;
        bool begin;
        bool end;
        size_t unit_offset;
        ModuleRTPUtility::FrameTypes frame_type;
    };
    const Case cases[] = {
        {0x85, true, false, 1, kIFrame},  // start of an IDR slice
        {0x05, false, false, 2, kIFrame},
        {0x45, false, true, 2, kIFrame},
        {0x81, true, false, 1, kPFrame},
        {0xC1, true, false, 1, kPFrame},  // S and E: the start wins
    };
    for (const Case& c : cases) {
        const Bytes original = Cat({0x7C, c.fu_header}, Body(100, 9));
        Bytes data = original;
        Parsed p = Parse(kRtpH264Video, data);
        ASSERT_TRUE(p.ok);
        const ModuleRTPUtility::RTPPayloadH264& h = p.payload.info.H264;
        EXPECT_EQ(kNaluTypeFUA, h.modeOfNalu);
        EXPECT_EQ(1, h.sliceNum);
        EXPECT_EQ(c.begin, h.beginningOfPartition);
        EXPECT_EQ(c.end, h.endOfPartition);
        EXPECT_EQ(c.frame_type, h.frameType[0]);
        ASSERT_EQ(data.data() + c.unit_offset, h.data[0]);
        EXPECT_EQ(data.size() - c.unit_offset, h.dataLength[0]);
        if (c.begin) {
            // The NAL header the fragments came from: NRI of the indicator, type of the FU header.
            EXPECT_EQ(0x60 | (c.fu_header & 0x1F), h.data[0][0]);
            // backupDataLen records how many bytes were saved for RestoreData; only starts save
            // any.
            EXPECT_EQ(2, h.backupDataLen);
        } else {
            EXPECT_EQ(0, h.backupDataLen);
        }
        // A fresh parser over the same buffer restores it from the bytes saved in p.payload,
        // giving back the payload as received.
        RTPPayloadParser(kRtpH264Video, data.data(), static_cast<uint16_t>(data.size()), 7).RestoreData(p.payload);
        EXPECT_EQ(original, data);
    }
}

TEST(RtpPayloadParserTest, H264StapADescribesEachUnit) {
    const Bytes first = Cat({0x67}, Body(4, 1));   // 5 bytes, SPS
    const Bytes second = Cat({0x65}, Body(6, 2));  // 7 bytes, IDR
    Bytes data = StapA({first, second});
    Parsed p = Parse(kRtpH264Video, data);
    ASSERT_TRUE(p.ok);
    const ModuleRTPUtility::RTPPayloadH264& h = p.payload.info.H264;
    EXPECT_EQ(kNaluTypeStapA, h.modeOfNalu);
    ASSERT_EQ(2, h.sliceNum);
    EXPECT_EQ(first, Unit(h, 0));
    EXPECT_EQ(second, Unit(h, 1));
    // Each unit follows a two-byte size, so the first starts at 1 + 2 = 3 and the second at 3 + 5
    // + 2 = 10.
    EXPECT_EQ(data.data() + 3, h.data[0]);
    EXPECT_EQ(data.data() + 10, h.data[1]);
    EXPECT_EQ(kPFrame, h.frameType[0]);
    EXPECT_EQ(kIFrame, h.frameType[1]);

    // A trailing byte that cannot hold a size field ends the packet.
    Bytes trailing = Cat(StapA({first}), {0x00});
    Parsed t = Parse(kRtpH264Video, trailing);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(1, t.payload.info.H264.sliceNum);

    // A zero size ends the parse with a failure.
    Bytes zero = Cat(StapA({first}), {0x00, 0x00, 0x41});
    EXPECT_FALSE(Parse(kRtpH264Video, zero).ok);
}

TEST(RtpPayloadParserTest, H264StapAWithMoreUnitsThanCanBeDescribedIsRefused) {
    std::vector<Bytes> units;
    // Ten units of four bytes each; ten is the most units one STAP-A may hold here.
    for (int i = 0; i < 10; ++i) units.push_back(Cat({0x41}, Body(3, static_cast<uint8_t>(i))));
    Bytes ten = StapA(units);
    Parsed p = Parse(kRtpH264Video, ten);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(10, p.payload.info.H264.sliceNum);
    EXPECT_EQ(units[9], Unit(p.payload.info.H264, 9));

    units.push_back(Cat({0x41}, Body(3, 10)));
    Bytes eleven = StapA(units);
    tracetest::TraceCapture trace;
    p = Parse(kRtpH264Video, eleven);
    EXPECT_FALSE(p.ok);
    // The refusal comes after ten units have already been described, so sliceNum stays 10.
    EXPECT_EQ(10, p.payload.info.H264.sliceNum);
    EXPECT_EQ(1, trace.CountEndingWith("Error parsing H264 payload: STAPA more than 10 NAL units"));
}

TEST(RtpPayloadParserTest, H265UnitsAndFragments) {
    // Single units: payload header type in bits 6..1 of the first byte.
    struct Single {
        Bytes header;
        bool ok;
        ModuleRTPUtility::FrameTypes frame_type;
    };
    const Single singles[] = {
        {{0x26, 0x01}, true, kIFrame},  // 19, IDR with leading pictures
        {{0x28, 0x01}, true, kIFrame},  // 20
        {{0x02, 0x01}, true, kPFrame},  {{0x40, 0x01}, true, kPFrame},  // VPS
        {{0x64, 0x01}, true, kPFrame},  // 50
        {{0x66, 0x01}, false, kPFrame}, // 51
    };
    for (const Single& s : singles) {
        Bytes data = Cat(s.header, Body(30, 4));
        Parsed p = Parse(kRtpH265Video, data);
        ASSERT_EQ(s.ok, p.ok);
        if (!s.ok) continue;
        EXPECT_EQ(ModuleRTPUtility::kH265NaluTypeSingle, p.payload.info.H265.modeOfNalu);
        EXPECT_EQ(s.frame_type, p.payload.info.H265.frameType[0]);
        // dataLength covers the whole payload, both header bytes included.
        EXPECT_EQ(data.size(), p.payload.info.H265.dataLength[0]);
    }

    // Start fragment of an IDR (FU header 0x93): the unit starts with the rebuilt header.
    const Bytes original = Cat({0x62, 0x01, 0x93}, Body(50, 5));
    Bytes data = original;
    // 0x62 holds type 49 (FU) in bits 6..1. FU header 0x93 has the start bit 0x80 and type 19 in
    // its low six bits.
    Parsed p = Parse(kRtpH265Video, data);
    ASSERT_TRUE(p.ok);
    const ModuleRTPUtility::RTPPayloadH265& h = p.payload.info.H265;
    EXPECT_EQ(28, h.modeOfNalu);
    EXPECT_TRUE(h.beginningOfPartition);
    EXPECT_EQ(kIFrame, h.frameType[0]);
    ASSERT_EQ(data.data() + 1, h.data[0]);
    // The rebuilt header shifts type 19 into bits 6..1, giving 0x26, followed by the second header
    // byte 0x01.
    EXPECT_EQ(0x26, h.data[0][0]);
    EXPECT_EQ(0x01, h.data[0][1]);
    // Three bytes are saved for RestoreData.
    EXPECT_EQ(3, h.backupDataLen);
    RTPPayloadParser(kRtpH265Video, data.data(), static_cast<uint16_t>(data.size()), 7).RestoreData(p.payload);
    EXPECT_EQ(original, data);

    // Middle and end fragments start behind the three-byte prefix.
    for (uint8_t fu : {0x13, 0x53, 0x01}) {
        // 0x13 is a middle piece of type 19, 0x53 adds the end bit 0x40, and 0x01 is a middle
        // piece of type 1. None has the start bit, so each unit begins after the two-byte payload
        // header and the FU header.
        Bytes frag = Cat({0x62, 0x01, fu}, Body(10, 6));
        Parsed f = Parse(kRtpH265Video, frag);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(frag.data() + 3, f.payload.info.H265.data[0]);
        EXPECT_EQ((fu & 0x40) != 0, f.payload.info.H265.endOfPartition);
        EXPECT_FALSE(f.payload.info.H265.beginningOfPartition);
        EXPECT_EQ((fu & 0x3F) == 19 ? kIFrame : kPFrame, f.payload.info.H265.frameType[0]);
    }
}

TEST(RtpPayloadParserTest, H265RefusalsAreTraced) {
    struct Case {
        Bytes data;
        const char* trace;
    };
    // 0x82 sets the forbidden zero bit, and 0x60 is type 48, an aggregation the parser refuses. FU
    // type 49 needs a third byte, FU header 0x29 carries type 41, and 0x66 is type 51.
    const std::vector<Case> cases = {
        {{}, "Error parsing H265 payload: payload too short 0"},
        {{0x82, 0x01}, "Error parsing H265 payload: FZB is set"},
        {{0x60, 0x01, 0, 4, 1, 2, 3, 4}, "Not support stap-a yet."},
        {{0x62, 0x01}, "Error parsing H265 payload: FU too short 2"},
        {{0x62, 0x01, 0x29, 7}, "Error parsing H265 payload: FU wrong NALU type 41"},
        {{0x66, 0x01, 7}, "Error parsing H265 payload: Single wrong NALU type 51"},
    };
    for (Case c : cases) {
        tracetest::TraceCapture trace;
        EXPECT_FALSE(Parse(kRtpH265Video, c.data).ok) << c.trace;
        EXPECT_EQ(1, trace.CountEndingWith(c.trace)) << c.trace;
    }
}

TEST(RtpPayloadParserTest, Vp8Descriptor) {
    // Key frame start with extension: I (15-bit id), L, T, K.
    Bytes key = {0x90, 0xF0, 0x81, 0x23, 0x44, 0xB5,                         // descriptor
                 0x00, 0x00, 0x00, 0x9D, 0x01, 0x2A, 0x80, 0x02, 0xE0, 0x01, 0xFF};  // frame
    // 0x90 sets X and S with partition 0, and 0xF0 sets I, L, T and K. 0x81 0x23 has the M bit, so
    // the picture id is 15 bits long: 0x0123. 0x44 is TL0PICIDX. 0xB5 gives TID 2 in bits 7..6,
    // the Y bit, and KEYIDX 0x15 in its low five bits.
    Parsed p = Parse(kRtpVp8Video, key);
    ASSERT_TRUE(p.ok);
    const ModuleRTPUtility::RTPPayloadVP8& v = p.payload.info.VP8;
    EXPECT_TRUE(v.beginningOfPartition);
    EXPECT_EQ(0, v.partitionID);
    EXPECT_TRUE(v.hasPictureID);
    EXPECT_EQ(0x0123, v.pictureID);
    EXPECT_EQ(0x44, v.tl0PicIdx);
    EXPECT_EQ(2, v.tID);
    EXPECT_TRUE(v.layerSync);
    EXPECT_EQ(0x15, v.keyIdx);
    // The frame tag's low bit is clear, which marks a key frame. Behind the 9D 01 2A start code,
    // 0x0280 read little endian is the width 640, and 0x01E0 is the height 480.
    EXPECT_EQ(kIFrame, p.payload.frameType);
    EXPECT_EQ(640, v.frameWidth);
    EXPECT_EQ(480, v.frameHeight);
    // The data starts behind the six descriptor bytes.
    EXPECT_EQ(key.data() + 6, v.data);
    EXPECT_EQ(key.size() - 6, v.dataLength);

    // Not the start of partition 0: a delta, no size read; 7-bit picture id.
    Bytes delta = {0xA1, 0x80, 0x05, 0x00, 0x01};
    // 0xA1 sets X, N and partition 1 without S, 0x80 sets only I, and 0x05 lacks the M bit, so the
    // picture id is 7 bits. L is clear, so tl0PicIdx stays -1, and the two bytes after the
    // descriptor are the data.
    p = Parse(kRtpVp8Video, delta);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(kPFrame, p.payload.frameType);
    EXPECT_TRUE(p.payload.info.VP8.nonReferenceFrame);
    EXPECT_EQ(1, p.payload.info.VP8.partitionID);
    EXPECT_EQ(5, p.payload.info.VP8.pictureID);
    EXPECT_EQ(-1, p.payload.info.VP8.tl0PicIdx);
    EXPECT_EQ(2, p.payload.info.VP8.dataLength);

    const Bytes refused[] = {
        {0x09, 0x00},                          // partition 9
        {0x10},                                // nothing behind the descriptor
        {0x80},                                // extension byte missing
        {0x80, 0x80, 0x81},                    // 15-bit picture id cut short
        {0x10, 0x00, 1, 2, 3, 4, 5, 6, 7, 8},  // key frame shorter than 10 bytes
    };
    for (Bytes data : refused) {
        EXPECT_FALSE(Parse(kRtpVp8Video, data).ok);
    }
    tracetest::TraceCapture trace;
    // Refusing partition 9 leaves no trace line, unlike the H264 and H265 refusals.
    Bytes nine = {0x09, 0x00};
    EXPECT_FALSE(Parse(kRtpVp8Video, nine).ok);
    EXPECT_EQ(0u, trace.Finish().size());
}

TEST(RtpPayloadParserTest, OnlyFragmentStartsAreWrittenTo) {
    struct Case {
        RtpVideoCodecTypes type;
        Bytes payload;
        bool rewrites;
    };
    // Only fragment starts are predicted to be rewritten: FU-A with the start bit 0x80, and the
    // H265 FU with header 0x93. A lone FU indicator or FU payload header is too short to count.
    // Single units, STAP-A and VP8 are never written to.
    const std::vector<Case> cases = {
        {kRtpH264Video, Cat({0x7C, 0x85}, Body(10, 1)), true},  {kRtpH264Video, Cat({0x7C, 0x05}, Body(10, 1)), false},
        {kRtpH264Video, Cat({0x7C, 0x45}, Body(10, 1)), false}, {kRtpH264Video, Cat({0x65}, Body(10, 1)), false},
        {kRtpH264Video, StapA({Cat({0x41}, Body(4, 1))}), false}, {kRtpH264Video, {0x7C}, false},
        {kRtpH265Video, Cat({0x62, 0x01, 0x93}, Body(10, 1)), true}, {kRtpH265Video, Cat({0x62, 0x01, 0x13}, Body(10, 1)), false},
        {kRtpH265Video, Cat({0x26, 0x01}, Body(10, 1)), false},   {kRtpH265Video, {0x62, 0x01}, false},
        {kRtpVp8Video, {0x90, 0x00, 0x01}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rewrites, RTPPayloadParser::RewritesPayload(c.type, c.payload.data(),
                                                                static_cast<uint16_t>(c.payload.size())));
        Bytes data = c.payload;
        Parse(c.type, data);
        // Rewritten buffers are covered by the restore checks above. Here every other buffer must
        // come back unchanged, failed parses included.
        if (!c.rewrites) {
            EXPECT_EQ(c.payload, data);
        }
    }
}

TEST(RtpPayloadParserTest, OtherCodecTypesAreNotParsed) {
    Bytes data = {0x65, 1, 2};
    // Generic and FEC payload types are refused, even when the first byte would parse as an H264
    // single unit.
    EXPECT_FALSE(Parse(kRtpGenericVideo, data).ok);
    EXPECT_FALSE(Parse(kRtpFecVideo, data).ok);
}

}  // namespace
}  // namespace webrtc
