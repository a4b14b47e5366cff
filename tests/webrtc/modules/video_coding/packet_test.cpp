// Received video packets: the fields taken from the parsed header and its extension
// results, the codec rules that place a packet in its NAL unit, and the start-code length.
#include <gtest/gtest.h>

#include "tests/webrtc/modules/video_coding/video_packets.h"
#include "webrtc/modules/video_coding/main/source/jitter_buffer_common.h"
#include "webrtc/modules/video_coding/main/source/packet.h"

namespace webrtc {
namespace {

// The five-argument constructor in between fills only the plain RTP fields. It is given the
// largest sequence number and timestamp, so a store into a narrower field would show.
TEST(VCMPacketTest, DefaultAndResetClearEverything) {
    VCMPacket packet;
    EXPECT_EQ(nullptr, packet.dataPtr);
    EXPECT_EQ(0u, packet.sizeBytes);
    EXPECT_EQ(kFrameEmpty, packet.frameType);
    EXPECT_EQ(kVideoCodecUnknown, packet.codec);
    EXPECT_EQ(kNaluUnset, packet.completeNALU);
    EXPECT_FALSE(packet.insertStartCode);

    const uint8_t data[3] = {1, 2, 3};
    // With no codec header given, the packet counts as a delta frame and as one complete NAL unit
    // of unknown codec.
    VCMPacket plain(data, 3, 65535, 0xFFFFFFFF, true);
    EXPECT_EQ(data, plain.dataPtr);
    EXPECT_EQ(3u, plain.sizeBytes);
    EXPECT_EQ(65535, plain.seqNum);
    EXPECT_EQ(0xFFFFFFFFu, plain.timestamp);
    EXPECT_TRUE(plain.markerBit);
    EXPECT_EQ(kVideoFrameDelta, plain.frameType);
    EXPECT_EQ(kNaluComplete, plain.completeNALU);
    EXPECT_EQ(kVideoCodecUnknown, plain.codec);

    // Reset must restore the default state even after fields were set, so a packet object can be
    // reused for the next arrival.
    plain.Reset();
    EXPECT_EQ(nullptr, plain.dataPtr);
    EXPECT_EQ(0, plain.seqNum);
    EXPECT_FALSE(plain.markerBit);
    EXPECT_EQ(kFrameEmpty, plain.frameType);
    EXPECT_EQ(kNaluUnset, plain.completeNALU);
}

// Every field of the parsed header, its video part and each extension result is copied onto the
// packet. The receive time comes from the last constructor argument.
TEST(VCMPacketTest, TakesHeaderAndExtensionResults) {
    WebRtcRTPHeader header;
    header.header.payloadType = 107;
    header.header.timestamp = 0x89ABCDEF;
    header.header.ssrc = 0x01020304;
    header.header.sequenceNumber = 4321;
    header.header.markerBit = true;
    header.frameType = kVideoFrameKey;
    RTPVideoHeader& video = header.type.Video;
    video.codec = kRTPVideoH264;
    video.isFirstPacket = true;
    video.width = 1280;
    video.height = 720;
    // A single NAL unit with both begin and end flags is what yields kNaluComplete and, for H.264,
    // a start code to insert, as the last two checks expect.
    video.codecHeader.H264.modeOfNalu = kNaluTypeSingle;
    video.codecHeader.H264.beginingOfNalu = true;
    video.codecHeader.H264.endOfNalu = true;
    // Each extension result has its own packet field, and the values all differ, so two swapped
    // copies would fail a check.
    RTPHeaderExtension& ext = header.header.extension;
    ext.csum.hasCsum = true;
    ext.csum.csum = 0xBEEF;
    ext.csum.hasStartCode = true;
    ext.csum.startCodeLength = 3;
    ext.rtx.isRtx = true;
    ext.fec.isFecRecovered = true;
    ext.keyframe.isKeyframe = true;
    ext.keyframe.lowSeqNum = 4320;

    const uint8_t data[5] = {0x65, 1, 2, 3, 4};
    // The packet points at the caller's bytes rather than holding its own copy: dataPtr is
    // compared with the array's own address.
    const VCMPacket packet(data, sizeof(data), header, 123456789);
    EXPECT_EQ(107, packet.payloadType);
    EXPECT_EQ(0x89ABCDEFu, packet.timestamp);
    EXPECT_EQ(0x01020304u, packet.ssrc);
    EXPECT_EQ(4321, packet.seqNum);
    EXPECT_TRUE(packet.markerBit);
    EXPECT_EQ(data, packet.dataPtr);
    EXPECT_EQ(5u, packet.sizeBytes);
    EXPECT_EQ(kVideoFrameKey, packet.frameType);
    EXPECT_TRUE(packet.isFirstPacket);
    EXPECT_EQ(1280, packet.width);
    EXPECT_EQ(720, packet.height);
    EXPECT_EQ(kRTPVideoH264, packet.codecSpecificHeader.codec);
    EXPECT_EQ(123456789, packet.receiveMs);
    EXPECT_TRUE(packet.hasCsum);
    EXPECT_EQ(0xBEEF, packet.csum);
    EXPECT_TRUE(packet.hasStartCode);
    EXPECT_EQ(3, packet.startCodeLength);
    EXPECT_TRUE(packet.isRtx);
    EXPECT_TRUE(packet.isFecRecovered);
    EXPECT_TRUE(packet.isKeyframe);
    EXPECT_EQ(4320, packet.keyframeLowSeqNum);
    EXPECT_EQ(kVideoCodecH264, packet.codec);
    EXPECT_EQ(kNaluComplete, packet.completeNALU);
    EXPECT_TRUE(packet.insertStartCode);
}

// One row per codec and placement: the header flags to feed in, and the codec, NAL completeness
// and start-code choice the packet must derive from them.
struct CodecCase {
    const char* name;
    RTPVideoCodecTypes codec;
    NaluTypes mode;
    bool begin, end, beginStap, endStap;
    bool first, marker;  // RTP-level flags (VP8 reads these)
    VideoCodecType expectCodec;
    VCMNaluCompleteness expectNalu;
    bool expectStartCode;
};

// Per the table, VP8 placement comes from the RTP flags. First plus marker is complete, first
// alone a start, marker alone an end, neither incomplete. For H.264 and H.265, single and FU-A
// packets follow the begin and end flags, and STAP-A packets follow the STAP begin and end flags,
// with begin winning when both are set. A start code is wanted only where an H.264 or H.265 packet
// begins a NAL unit, so FU-A middle and end rows get none.
TEST(VCMPacketTest, CodecRulesPlaceThePacketInItsNalUnit) {
    const CodecCase cases[] = {
        {"vp8 whole", kRTPVideoVP8, kNaluTypeSingle, false, false, false, false, true, true, kVideoCodecVP8,
         kNaluComplete, false},
        {"vp8 first", kRTPVideoVP8, kNaluTypeSingle, false, false, false, false, true, false, kVideoCodecVP8,
         kNaluStart, false},
        {"vp8 last", kRTPVideoVP8, kNaluTypeSingle, false, false, false, false, false, true, kVideoCodecVP8,
         kNaluEnd, false},
        {"vp8 middle", kRTPVideoVP8, kNaluTypeSingle, false, false, false, false, false, false, kVideoCodecVP8,
         kNaluIncomplete, false},
        {"i420", kRTPVideoI420, kNaluTypeSingle, false, false, false, false, false, false, kVideoCodecI420,
         kNaluComplete, false},
        {"h264 single", kRTPVideoH264, kNaluTypeSingle, true, true, false, false, false, false, kVideoCodecH264,
         kNaluComplete, true},
        {"h264 stap start", kRTPVideoH264, kNaluTypeStapA, true, true, true, false, false, false, kVideoCodecH264,
         kNaluStartStapA, true},
        {"h264 stap middle", kRTPVideoH264, kNaluTypeStapA, true, true, false, false, false, false, kVideoCodecH264,
         kNaluCompleteStapA, true},
        {"h264 stap end", kRTPVideoH264, kNaluTypeStapA, true, true, false, true, false, false, kVideoCodecH264,
         kNaluEndStapA, true},
        {"h264 stap of one unit", kRTPVideoH264, kNaluTypeStapA, true, true, true, true, false, false,
         kVideoCodecH264, kNaluStartStapA, true},
        {"h264 fu start", kRTPVideoH264, kNaluTypeFUA, true, false, false, false, false, false, kVideoCodecH264,
         kNaluStart, true},
        {"h264 fu middle", kRTPVideoH264, kNaluTypeFUA, false, false, false, false, false, false, kVideoCodecH264,
         kNaluIncomplete, false},
        {"h264 fu end", kRTPVideoH264, kNaluTypeFUA, false, true, false, false, false, false, kVideoCodecH264,
         kNaluEnd, false},
        {"h264 svc single", kRTPVideoH264SVC, kNaluTypeSingle, true, true, false, false, false, false,
         kVideoCodecH264, kNaluComplete, true},
        {"h265 single", kRTPVideoH265, kNaluTypeSingle, true, true, false, false, false, false, kVideoCodecH265,
         kNaluComplete, true},
        {"h265 fu start", kRTPVideoH265, kNaluTypeFUA, true, false, false, false, false, false, kVideoCodecH265,
         kNaluStart, true},
        {"h265 fu middle", kRTPVideoH265, kNaluTypeFUA, false, false, false, false, false, false, kVideoCodecH265,
         kNaluIncomplete, false},
        {"h265 fu end", kRTPVideoH265, kNaluTypeFUA, false, true, false, false, false, false, kVideoCodecH265,
         kNaluEnd, false},
        {"generic", kRTPVideoGeneric, kNaluTypeSingle, true, true, false, false, true, true, kVideoCodecUnknown,
         kNaluComplete, false},
    };
    // The payload's bytes play no part in these rules; only the header flags set below decide.
    const uint8_t data[2] = {0x41, 0};
    for (const CodecCase& c : cases) {
        SCOPED_TRACE(c.name);
        WebRtcRTPHeader header;
        header.frameType = kVideoFrameDelta;
        header.header.markerBit = c.marker;
        header.type.Video.isFirstPacket = c.first;
        header.type.Video.codec = c.codec;
        RTPVideoHeaderH264& h264 = header.type.Video.codecHeader.H264;
        // VP8 rows leave the H.264 fields at their defaults, so only the RTP-level flags can
        // decide their placement.
        if (c.codec != kRTPVideoVP8) {
            h264.modeOfNalu = c.mode;
            h264.beginingOfNalu = c.begin;
            h264.endOfNalu = c.end;
            h264.beinningOfStapA = c.beginStap;
            h264.endOfStapA = c.endStap;
        }
        // The receive time has no bearing on placement, so zero is passed.
        const VCMPacket packet(data, sizeof(data), header, 0);
        EXPECT_EQ(c.expectCodec, packet.codec);
        EXPECT_EQ(c.expectNalu, packet.completeNALU);
        EXPECT_EQ(c.expectStartCode, packet.insertStartCode);
    }
}

// StartCodeBytes gives the number of bytes to write before the payload. It is zero when no start
// code is wanted, and the stated length when that is at least 3. Otherwise it is
// kH264StartCodeLengthBytes, whether a length was stated or not.
TEST(VCMPacketTest, StartCodeBytes) {
    struct Case {
        bool insert;
        bool stated;
        uint8_t length;
        uint32_t expect;
    };
    // Worked row: a stated length of 2 is shorter than the 3-byte 00 00 01, so the default 4 is
    // written instead. A stated 6 is kept as given.
    const Case cases[] = {
        {false, true, 4, 0},                            // no start code wanted
        {true, false, 0, kH264StartCodeLengthBytes},    // nothing stated: 4
        {true, true, 3, 3},        {true, true, 4, 4},  // the usual lengths
        {true, true, 6, 6},                             // zero bytes before the start code
        {true, true, 0, 4},        {true, true, 2, 4},  // no real start code stated
    };
    // A fresh default packet per row, so only the three fields set here differ between rows.
    for (const Case& c : cases) {
        VCMPacket packet;
        packet.insertStartCode = c.insert;
        packet.hasStartCode = c.stated;
        packet.startCodeLength = c.length;
        EXPECT_EQ(c.expect, StartCodeBytes(packet)) << "length " << int(c.length);
    }
}

}  // namespace
}  // namespace webrtc
