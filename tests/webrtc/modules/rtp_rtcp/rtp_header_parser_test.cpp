// Crafted packets parsed to exact header records: fixed header, CSRCs, padding, every
// element kind of both forms, bad lengths, RED blocks spread over several elements.
#include <stdint.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/rtp_rtcp/rtp_packet_builder.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace webrtc {
namespace {

using rtptest::Block;
using rtptest::Bytes;
using rtptest::Concat;
using rtptest::Fixed;
using rtptest::OneByteElements;
using rtptest::Packet;
using rtptest::Repeat;
using rtptest::TwoByteElements;

// Ids the channels register (two-byte form) and a few one-byte ones.
void RegisterAll(RtpHeaderExtensionMap* map) {
    // Each channel type goes under its named constant; the one-byte ids 1 to 4 follow, and audio
    // level and key frame get a second id so the one-byte cases can test them in that form.
    map->Register(kRtpExtensionRed, kRedExtId);
    map->Register(kRtpExtensionRtx, kRtxExtId);
    map->Register(kRtpExtensionRtcp, kRtcpExtId);
    map->Register(kRtpExtensionCsum, kCsumExtId);
    map->Register(kRtpExtensionKeyframe, kKeyframeExtId);
    map->Register(kRtpExtensionAudioLevel, kAudioLevelExtId);
    map->Register(kRtpExtensionFec, kFecExtId);
    map->Register(kRtpExtensionTransmissionTimeOffset, 1);
    map->Register(kRtpExtensionAbsoluteSendTime, 2);
    map->Register(kRtpExtensionAudioLevel, 3);
    map->Register(kRtpExtensionKeyframe, 4);
}

// RED header: F bit, block payload type, timestamp offset, block length, marker, sequence offset.
Bytes RedHeader(uint8_t pt, uint16_t ts_offset, uint16_t block_length, bool marker, uint16_t seq_offset) {
    // The 24 bits after the first byte hold the timestamp offset above a 10-bit block length:
    // offset 160 and length 10 give 0x28000A, written as 0x28, 0x00, 0x0A.
    const uint32_t word = (static_cast<uint32_t>(ts_offset) << 10) | block_length;
    // The last two bytes carry the marker in the top bit and the sequence offset shifted left by
    // 2, so a marker with offset 3 gives 0x800C.
    const uint16_t tail = static_cast<uint16_t>((marker ? 0x8000 : 0) | (seq_offset << 2));
    // The first byte sets the top bit above the block payload type, 0x8D for type 13; the header
    // is 6 bytes in all.
    return {static_cast<uint8_t>(0x80 | pt), static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(word), static_cast<uint8_t>(tail >> 8), static_cast<uint8_t>(tail)};
}

// Byte values count up from first and wrap past 255, so the 300-byte block holds 7 to 255 and then
// restarts at 0.
Bytes Sequence(size_t count, uint8_t first = 0) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + i);
    return out;
}

// Cuts the bytes to length, giving packets shorter than their fields claim.
Bytes Truncate(Bytes bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

// The first byte holds the version, padding, X and CSRC count bits.
Bytes WithFirstByte(Bytes bytes, uint8_t first) {
    bytes[0] = first;
    return bytes;
}

// Only the CSRC count differs from the builder's default fixed header.
Fixed WithCc(uint8_t cc) {
    Fixed f;
    f.cc = cc;
    return f;
}

Fixed WithPadding() {
    Fixed f;
    f.padding = true;
    return f;
}

// An 8-byte RTCP receiver report: version 2 with a report count of 1, type 201, length field 1
// meaning two 32-bit words, then the sender SSRC.
const Bytes kRtcpRr = {0x81, 201, 0, 1, 0xA1, 0xB2, 0xC3, 0xD4};
// 300 bytes is more than one two-byte element can carry, since its length byte tops out at 255:
// the first element holds the 6-byte RED header and 249 block bytes, 255 in all, and the second
// the remaining 51.
const Bytes kBlock300 = Sequence(300, 7);

// valid is what Parse must return; check, when set, runs on the header after parsing, and every
// invalid case leaves it null.
struct ParseCase {
    const char* name;
    Bytes packet;
    bool valid;
    std::function<void(const RTPHeader&)> check;
};

// Every field a parsed element would set is checked at its default, so a case using this shows
// that no element in the packet was taken.
void NoExtensionResults(const RTPHeader& h) {
    const RTPHeaderExtension& e = h.extension;
    EXPECT_FALSE(e.red.isRed);
    EXPECT_FALSE(e.rtx.isRtx);
    EXPECT_FALSE(e.rtcp.hasRtcp);
    EXPECT_FALSE(e.csum.hasCsum || e.csum.hasStartCode || e.csum.hasPktCsum);
    EXPECT_FALSE(e.keyframe.isKeyframe);
    EXPECT_FALSE(e.audiolevel.includeAudioLevel);
    EXPECT_EQ(0, e.transmissionTimeOffset);
    EXPECT_EQ(0u, e.absoluteSendTime);
}

// A withdrawn block leaves isRed false, length 0 and no payload, even when its first element was
// read in full; a second element one byte short, 50 of the 51, also withdraws it.
void RedWithdrawn(const RTPHeader& h) {
    EXPECT_FALSE(h.extension.red.isRed);
    EXPECT_EQ(0, h.extension.red.blockLength);
    EXPECT_EQ(nullptr, h.extension.red.payload);
}

// Send time 9 in the one-byte form, placed after another element; whether it is read shows if
// parsing went on past that element.
const Bytes kAbs9 = OneByteElements({{2, {0, 0, 9}}});

std::vector<ParseCase> Cases() {
    return {
        {"fixed header only", Packet({}), true,
         [](const RTPHeader& h) {
             EXPECT_TRUE(h.markerBit);
             EXPECT_EQ(96, h.payloadType);
             EXPECT_EQ(0x1234, h.sequenceNumber);
             EXPECT_EQ(0x11223344u, h.timestamp);
             EXPECT_EQ(0xA1B2C3D4u, h.ssrc);
             EXPECT_EQ(0, h.numCSRCs);
             EXPECT_EQ(0, h.paddingLength);
             // Without CSRCs or the X bit the header is exactly 12 bytes; eleven bytes, an empty
             // packet or a version other than 2 fail the parse.
             EXPECT_EQ(12, h.headerLength);
             NoExtensionResults(h);
         }},
        {"twelve bytes", Packet({}, {}), true, [](const RTPHeader& h) { EXPECT_EQ(12, h.headerLength); }},
        {"eleven bytes", Truncate(Packet({}, {}), 11), false, nullptr},
        {"empty", {}, false, nullptr},
        {"version 0", WithFirstByte(Packet({}), 0x00), false, nullptr},
        {"version 1", WithFirstByte(Packet({}), 0x40), false, nullptr},
        {"version 3", WithFirstByte(Packet({}), 0xC0), false, nullptr},
        {"cc 15 in 60 bytes", Truncate(Packet(WithCc(15), {}, {}), 60), false, nullptr},
        {"cc 15 in 71 bytes", Truncate(Packet(WithCc(15), {}, {}), 71), false, nullptr},
        {"cc 15 in 72 bytes", Packet(WithCc(15), {}, {}), true,
         [](const RTPHeader& h) {
             // Fifteen CSRCs need 12 + 15 * 4 = 72 bytes, so 60 or 71 fail; the builder numbers
             // them from 0x0C000001.
             EXPECT_EQ(15, h.numCSRCs);
             EXPECT_EQ(0x0C000001u, h.arrOfCSRCs[0]);
             EXPECT_EQ(0x0C00000Fu, h.arrOfCSRCs[14]);
             EXPECT_EQ(72, h.headerLength);
         }},
        {"cc 2 with an element block", Packet(WithCc(2), Block(0x1000, TwoByteElements({{100, {0, 5}}})), {1}),
         true,
         [](const RTPHeader& h) {
             EXPECT_EQ(2, h.numCSRCs);
             // 12 fixed bytes, 8 for two CSRCs, 4 for the block header and 4 for the element's id,
             // length and two value bytes.
             EXPECT_EQ(12 + 8 + 4 + 4, h.headerLength);
             EXPECT_TRUE(h.extension.rtx.isRtx);
         }},
        {"unknown profile", Packet(Block(0xABCD, TwoByteElements({{100, {0, 5}}, {103, {0, 9}}}))), true,
         [](const RTPHeader& h) {
             // A block with an unknown profile still counts in the header length, 4 bytes plus two
             // 4-byte elements, but none of its elements is parsed.
             EXPECT_EQ(12 + 4 + 8, h.headerLength);
             NoExtensionResults(h);
         }},
        {"x bit, three bytes after the header", Concat({WithFirstByte(Packet({}, {}), 0x90), {0x10, 0, 0}}), false,
         nullptr},
        {"x bit, empty element area", Packet(Block(0x1000, {}), {}), true,
         [](const RTPHeader& h) { EXPECT_EQ(16, h.headerLength); }},
        {"block longer than the packet", Truncate(Packet(Block(0x1000, Repeat(0, 8)), {}), 22), false, nullptr},
        {"block length field far beyond the packet", Packet(Concat({{0x10, 0x00, 0x40, 0x01}, Repeat(0, 8)}), {}),
         false, nullptr},
        {"header longer than 65535 bytes", Packet(Block(0x1000, Repeat(0, 65532)), {}), false, nullptr},
        {"header of 65532 bytes", Packet(Block(0x1000, Repeat(0, 65516)), {}), true,
         [](const RTPHeader& h) { EXPECT_EQ(65532, h.headerLength); }},
        {"padding", Packet(WithPadding(), {}, {1, 2, 3, 4, 0, 0, 0, 4}), true,
         [](const RTPHeader& h) {
             // The last payload byte, 4, is the padding count and includes itself, so of the 8
             // payload bytes in a 20-byte packet 4 remain as data; a count of 200 in a 4-byte
             // payload, or padding on a packet without payload, fails the parse.
             EXPECT_EQ(4, h.paddingLength);
             EXPECT_EQ(4, ModuleRTPUtility::GetPayloadDataLength(h, 12 + 8));
         }},
        {"padding is the whole payload", Packet(WithPadding(), {}, {0, 0, 0, 4}), true,
         [](const RTPHeader& h) { EXPECT_EQ(0, ModuleRTPUtility::GetPayloadDataLength(h, 16)); }},
        {"padding longer than the payload", Packet(WithPadding(), {}, {1, 2, 3, 200}), false, nullptr},
        {"padding bit on a header-only packet", Packet(WithPadding(), {}, {}), false, nullptr},

        // Two-byte elements, each kind.
        {"audio level", Packet(Block(0x1000, TwoByteElements({{104, {0x85}}}))), true,
         [](const RTPHeader& h) {
             // 0x85 splits into the top bit, V, and a 7-bit level of 5.
             EXPECT_TRUE(h.extension.audiolevel.includeAudioLevel);
             EXPECT_TRUE(h.extension.audiolevel.V);
             EXPECT_EQ(5, h.extension.audiolevel.audioLevel);
         }},
        {"rtx", Packet(Block(0x1000, TwoByteElements({{100, {0xBE, 0xEF}}}))), true,
         [](const RTPHeader& h) {
             EXPECT_TRUE(h.extension.rtx.isRtx);
             // The two value bytes are read big-endian.
             EXPECT_EQ(0xBEEF, h.extension.rtx.rtxSeqNum);
         }},
        {"embedded rtcp", Packet(Block(0x1000, TwoByteElements({{101, kRtcpRr}}))), true,
         [](const RTPHeader& h) {
             // The RTCP fields report the element's bytes and their count, 8 here.
             ASSERT_TRUE(h.extension.rtcp.hasRtcp);
             ASSERT_EQ(kRtcpRr.size(), h.extension.rtcp.length);
             EXPECT_EQ(0, memcmp(kRtcpRr.data(), h.extension.rtcp.data, kRtcpRr.size()));
         }},
        {"key frame", Packet(Block(0x1000, TwoByteElements({{103, {0x12, 0x34}}}))), true,
         [](const RTPHeader& h) {
             EXPECT_TRUE(h.extension.keyframe.isKeyframe);
             EXPECT_EQ(0x1234, h.extension.keyframe.lowSeqNum);
         }},
        {"checksum with all three items",
         Packet(Block(0x1000, TwoByteElements({{102, {1, 1, 2, 0xAB, 0xCD, 2, 1, 4, 0, 3, 2, 0x55, 0x66}}}))), true,
         [](const RTPHeader& h) {
             // The value bytes open with 1, then items of type, length and value: 1 for the
             // payload checksum, 2 for the start code, 3 for the packet checksum; the zero byte
             // after the start-code item does not disturb the item that follows.
             const RTPCsumExtension& c = h.extension.csum;
             EXPECT_TRUE(c.hasCsum);
             EXPECT_EQ(0xABCD, c.csum);
             EXPECT_TRUE(c.hasStartCode);
             EXPECT_EQ(4, c.startCodeLength);
             EXPECT_TRUE(c.hasPktCsum);
             EXPECT_EQ(0x5566, c.pktCsum);
             // The packet checksum offset counts from the packet start: 12 fixed bytes, 4 block
             // header bytes, the element's id and length, then 11 value bytes before 0x55.
             EXPECT_EQ(12 + 4 + 2 + 11, c.pktCsumOffset);
         }},
        {"checksum packet item only", Packet(Block(0x1000, TwoByteElements({{102, {1, 3, 2, 0x01, 0x02}}}))), true,
         [](const RTPHeader& h) {
             // A checksum element may carry the packet item alone, and the other two flags stay
             // false.
             EXPECT_FALSE(h.extension.csum.hasCsum);
             EXPECT_FALSE(h.extension.csum.hasStartCode);
             EXPECT_TRUE(h.extension.csum.hasPktCsum);
             EXPECT_EQ(0x0102, h.extension.csum.pktCsum);
         }},
        {"red, one block",
         Packet(Block(0x1000, TwoByteElements({{99, Concat({RedHeader(13, 160, 10, true, 3), Sequence(10)})}}))),
         true,
         [](const RTPHeader& h) {
             // The decoded fields are those RedHeader packed, and the payload holds the 10 bytes
             // that follow the 6-byte header.
             const RTPRedExtension& r = h.extension.red;
             ASSERT_TRUE(r.isRed);
             EXPECT_EQ(13, r.blockPT);
             EXPECT_EQ(160, r.timestampOffset);
             EXPECT_EQ(10, r.blockLength);
             EXPECT_TRUE(r.markerBit);
             EXPECT_EQ(3, r.seqnumberOffset);
             ASSERT_NE(nullptr, r.payload);
             EXPECT_EQ(Sequence(10), Bytes(r.payload, r.payload + 10));
         }},
        {"red without a block", Packet(Block(0x1000, TwoByteElements({{99, {}}, {100, {0, 1}}}))), true,
         [](const RTPHeader& h) {
             // An empty RED element still sets isRed but gives no block, and parsing goes on to
             // the next element.
             EXPECT_TRUE(h.extension.red.isRed);
             EXPECT_EQ(0, h.extension.red.blockLength);
             EXPECT_EQ(nullptr, h.extension.red.payload);
             EXPECT_TRUE(h.extension.rtx.isRtx);
         }},
        {"all kinds in one packet",
         Packet(Block(0x1000, Concat({TwoByteElements({{100, {0, 7}}, {101, kRtcpRr}, {103, {0, 9}}}), {0, 0},
                                      TwoByteElements({{104, {0x21}}, {102, {1, 3, 2, 0, 0}}})}))),
         true,
         [](const RTPHeader& h) {
             // The two zero bytes between element groups are skipped as padding; 0x21 has the top
             // bit clear, so V is false and the whole byte is the level.
             EXPECT_EQ(7, h.extension.rtx.rtxSeqNum);
             EXPECT_TRUE(h.extension.rtcp.hasRtcp);
             EXPECT_EQ(9, h.extension.keyframe.lowSeqNum);
             EXPECT_FALSE(h.extension.audiolevel.V);
             EXPECT_EQ(0x21, h.extension.audiolevel.audioLevel);
             EXPECT_TRUE(h.extension.csum.hasPktCsum);
         }},
        {"leading padding before the first element", Packet(Block(0x1000, Concat({{0, 0}, TwoByteElements({{100, {0, 3}}})}))),
         true, [](const RTPHeader& h) { EXPECT_EQ(3, h.extension.rtx.rtxSeqNum); }},
        {"unregistered id is skipped", Packet(Block(0x1000, TwoByteElements({{50, {1, 2, 3}}, {100, {0, 4}}}))), true,
         [](const RTPHeader& h) { EXPECT_EQ(4, h.extension.rtx.rtxSeqNum); }},
        {"fec type is skipped", Packet(Block(0x1000, TwoByteElements({{105, Sequence(6)}, {100, {0, 4}}}))), true,
         [](const RTPHeader& h) { EXPECT_EQ(4, h.extension.rtx.rtxSeqNum); }},

        // Two-byte elements with bad lengths: the element is ignored, the packet stays valid.
        {"audio level of length 2", Packet(Block(0x1000, TwoByteElements({{104, {0x85, 0}}}))), true,
         [](const RTPHeader& h) { EXPECT_FALSE(h.extension.audiolevel.includeAudioLevel); }},
        {"rtx of length 3", Packet(Block(0x1000, TwoByteElements({{100, {1, 2, 3}}, {103, {0, 1}}}))), true,
         [](const RTPHeader& h) {
             // An element of a length its type does not accept is ignored but stepped over by its
             // length, so the key frame element after it is still read.
             EXPECT_FALSE(h.extension.rtx.isRtx);
             EXPECT_TRUE(h.extension.keyframe.isKeyframe);
         }},
        {"rtcp of length 3", Packet(Block(0x1000, TwoByteElements({{101, {0x80, 200, 0}}}))), true,
         [](const RTPHeader& h) { EXPECT_FALSE(h.extension.rtcp.hasRtcp); }},
        {"key frame of length 1", Packet(Block(0x1000, TwoByteElements({{103, {7}}}))), true,
         [](const RTPHeader& h) { EXPECT_FALSE(h.extension.keyframe.isKeyframe); }},
        {"checksum of kind 2", Packet(Block(0x1000, TwoByteElements({{102, {2, 1, 2, 0xAB, 0xCD}}}))), true,
         [](const RTPHeader& h) { EXPECT_FALSE(h.extension.csum.hasCsum); }},
        {"checksum of length 0", Packet(Block(0x1000, TwoByteElements({{102, {}}, {100, {0, 2}}}))), true,
         [](const RTPHeader& h) {
             // A zero-length checksum element sets nothing, and the rtx element after it is still
             // read.
             EXPECT_FALSE(h.extension.csum.hasPktCsum);
             EXPECT_TRUE(h.extension.rtx.isRtx);
         }},
        {"checksum item of wrong length is stepped over",
         Packet(Block(0x1000, TwoByteElements({{102, {1, 1, 1, 0x07, 3, 2, 0x12, 0x34}}}))), true,
         [](const RTPHeader& h) {
             // An item whose length does not fit its type is skipped by its own length, so the
             // packet item after it is still read.
             EXPECT_FALSE(h.extension.csum.hasCsum);
             EXPECT_TRUE(h.extension.csum.hasPktCsum);
             EXPECT_EQ(0x1234, h.extension.csum.pktCsum);
         }},
        {"checksum item running past its element",
         Packet(Block(0x1000, TwoByteElements({{102, {1, 1, 5, 0xAA}}, {100, {0, 6}}}))), true,
         [](const RTPHeader& h) {
             // An item claiming 5 bytes where 1 remains drops the checksum item, yet the element
             // is left by its own length and the next one is read.
             EXPECT_FALSE(h.extension.csum.hasCsum);
             EXPECT_EQ(6, h.extension.rtx.rtxSeqNum);
         }},
        {"element running past the block", Packet(Block(0x1000, {100, 2, 0, 9, 103, 200, 1, 2}), Repeat(0x55, 40)),
         true,
         [](const RTPHeader& h) {
             // The key frame element claims 200 bytes inside an 8-byte block, so it is dropped;
             // the header length still follows the block's own length field, and the 0x55 payload
             // is never read as elements.
             EXPECT_EQ(9, h.extension.rtx.rtxSeqNum);
             EXPECT_FALSE(h.extension.keyframe.isKeyframe);
             EXPECT_EQ(12 + 4 + 8, h.headerLength);
         }},
        {"rtcp element running past the packet", Packet(Block(0x1000, {100, 2, 0, 9, 101, 200, 0x80, 200}), {}), true,
         [](const RTPHeader& h) {
             // The RTCP element claims 200 bytes where the packet ends 2 bytes later, so it is
             // dropped while the packet stays valid.
             EXPECT_EQ(9, h.extension.rtx.rtxSeqNum);
             EXPECT_FALSE(h.extension.rtcp.hasRtcp);
         }},
        {"element id in the last byte of the block", Packet(Block(0x1000, {100, 2, 0, 9, 0, 0, 0, 103})), true,
         [](const RTPHeader& h) {
             // An id in the block's last byte has no length byte after it and is not taken.
             EXPECT_EQ(9, h.extension.rtx.rtxSeqNum);
             EXPECT_FALSE(h.extension.keyframe.isKeyframe);
         }},

        // RED blocks spread over several elements.
        {"red block of 300 bytes in two elements",
         Packet(Block(0x1000, TwoByteElements({{99, Concat({RedHeader(13, 960, 300, false, 2),
                                                             Bytes(kBlock300.begin(), kBlock300.begin() + 249)})},
                                               {99, Bytes(kBlock300.begin() + 249, kBlock300.end())}}))),
         true,
         [](const RTPHeader& h) {
             // The block is joined from the 249 bytes after the header in the first element and
             // the 51 bytes of the second, in that order.
             const RTPRedExtension& r = h.extension.red;
             ASSERT_TRUE(r.isRed);
             EXPECT_EQ(300, r.blockLength);
             EXPECT_EQ(960, r.timestampOffset);
             EXPECT_FALSE(r.markerBit);
             EXPECT_EQ(2, r.seqnumberOffset);
             ASSERT_NE(nullptr, r.payload);
             EXPECT_EQ(kBlock300, Bytes(r.payload, r.payload + 300));
         }},
        {"red second element one byte short",
         Packet(Block(0x1000, TwoByteElements({{99, Concat({RedHeader(13, 960, 300, false, 2),
                                                             Bytes(kBlock300.begin(), kBlock300.begin() + 249)})},
                                               {99, Bytes(kBlock300.begin() + 249, kBlock300.end() - 1)}}))),
         true, RedWithdrawn},
        {"red second element missing",
         Packet(Block(0x1000, TwoByteElements({{99, Concat({RedHeader(13, 960, 300, false, 2),
                                                             Bytes(kBlock300.begin(), kBlock300.begin() + 249)})},
                                               {100, {0, 1}}}))),
         true,
         [](const RTPHeader& h) {
             // Without a second RED element the partial block is withdrawn, and the rtx element in
             // its place is still parsed.
             RedWithdrawn(h);
             EXPECT_TRUE(h.extension.rtx.isRtx);
         }},
        {"two complete red blocks keep the first",
         Packet(Block(0x1000, TwoByteElements({{99, Concat({RedHeader(13, 160, 10, true, 3), Sequence(10)})},
                                               {99, Concat({RedHeader(14, 320, 5, false, 6), Sequence(5, 100)})}}))),
         true,
         [](const RTPHeader& h) {
             // Only the first complete block is kept; the second is ignored.
             ASSERT_TRUE(h.extension.red.isRed);
             EXPECT_EQ(13, h.extension.red.blockPT);
             EXPECT_EQ(10, h.extension.red.blockLength);
             EXPECT_EQ(Sequence(10), Bytes(h.extension.red.payload, h.extension.red.payload + 10));
         }},
        {"red first element of wrong length",
         Packet(Block(0x1000, TwoByteElements({{99, Concat({RedHeader(13, 160, 10, true, 3), Sequence(5)})}}))), true,
         RedWithdrawn},
        {"red first element shorter than its header", Packet(Block(0x1000, TwoByteElements({{99, {0x8D, 0, 0}}}))),
         true, RedWithdrawn},

        // One-byte elements.
        {"one-byte time offset and send time",
         Packet(Block(0xBEDE, OneByteElements({{1, {0xFF, 0xFF, 0xFE}}, {2, {0x12, 0x34, 0x56}}}))), true,
         [](const RTPHeader& h) {
             // The time offset is a signed 24-bit value, so 0xFFFFFE reads as -2 and 0x7FFFFF as
             // the largest positive, while the send time is unsigned.
             EXPECT_EQ(-2, h.extension.transmissionTimeOffset);
             EXPECT_EQ(0x123456u, h.extension.absoluteSendTime);
         }},
        {"one-byte positive time offset", Packet(Block(0xBEDE, OneByteElements({{1, {0x7F, 0xFF, 0xFF}}}))), true,
         [](const RTPHeader& h) { EXPECT_EQ(0x7FFFFF, h.extension.transmissionTimeOffset); }},
        {"one-byte padding between elements",
         Packet(Block(0xBEDE, Concat({OneByteElements({{1, {0, 0, 5}}}), {0, 0}, kAbs9}))), true,
         [](const RTPHeader& h) {
             // Zero bytes between one-byte elements are skipped, so both values are read.
             EXPECT_EQ(5, h.extension.transmissionTimeOffset);
             EXPECT_EQ(9u, h.extension.absoluteSendTime);
         }},
        {"one-byte time offset of wrong length ends parsing",
         Packet(Block(0xBEDE, Concat({OneByteElements({{1, {0, 0, 0, 5}}}), kAbs9}))), true, NoExtensionResults},
        {"one-byte unregistered id ends parsing", Packet(Block(0xBEDE, Concat({OneByteElements({{5, {1}}}), kAbs9}))),
         true, NoExtensionResults},
        {"one-byte id 15 ends parsing", Packet(Block(0xBEDE, Concat({{0xF0}, kAbs9}))), true, NoExtensionResults},
        {"one-byte audio level is stepped over", Packet(Block(0xBEDE, Concat({OneByteElements({{3, {0x85}}}), kAbs9}))),
         true,
         [](const RTPHeader& h) {
             // An audio level in the one-byte form is stepped over without being set, and the send
             // time after it is read; a wrong-length time offset, an unregistered id, id 15, the
             // key frame type or an element running past the block instead end the block's parse,
             // so even kAbs9 stays unread.
             EXPECT_FALSE(h.extension.audiolevel.includeAudioLevel);
             EXPECT_EQ(9u, h.extension.absoluteSendTime);
         }},
        {"one-byte other type ends parsing", Packet(Block(0xBEDE, Concat({OneByteElements({{4, {0, 1}}}), kAbs9}))),
         true, NoExtensionResults},
        {"one-byte element running past the block", Packet(Block(0xBEDE, {0x2F, 1, 2, 3}), Repeat(0x55, 20)), true,
         NoExtensionResults},
    };
}

class ParseTable : public ::testing::Test {
protected:
    // Every case in the table parses against the same registrations.
    void SetUp() override { RegisterAll(&map_); }
    RtpHeaderExtensionMap map_;
};

TEST_F(ParseTable, EachCraftedPacketGivesItsHeader) {
    for (const ParseCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        RTPHeader header;
        // An empty packet passes a null pointer with size 0, which Parse must reject.
        ModuleRTPUtility::RTPHeaderParser parser(c.packet.empty() ? nullptr : c.packet.data(), c.packet.size());
        // ASSERT ends the loop at the first mismatch, so the cases after it are not reported.
        ASSERT_EQ(c.valid, parser.Parse(header, &map_));
        if (c.check) c.check(header);
    }
}

// The voice channel's parse: a RED block whole in its first element is pointed at in the
// packet, any other is copied, and every case parses as it does with copies.
TEST_F(ParseTable, RedBlockPointedIntoThePacketParsesAlike) {
    // Both counters must end above zero, so the table holds at least one block pointed into the
    // packet and one copied.
    int in_packet = 0;
    int copied = 0;
    for (const ParseCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const uint8_t* data = c.packet.empty() ? nullptr : c.packet.data();
        RTPHeader owned;
        // The plain parse is the reference for each case; the second parser differs only in the
        // pointing mode set before Parse.
        ASSERT_EQ(c.valid, ModuleRTPUtility::RTPHeaderParser(data, c.packet.size()).Parse(owned, &map_));
        RTPHeader header;
        ModuleRTPUtility::RTPHeaderParser parser(data, c.packet.size());
        parser.PointRedBlockIntoPacket();
        ASSERT_EQ(c.valid, parser.Parse(header, &map_));
        if (c.check) c.check(header);
        const RTPRedExtension& r = header.extension.red;
        EXPECT_EQ(owned.extension.red.isRed, r.isRed);
        EXPECT_EQ(owned.extension.red.blockLength, r.blockLength);
        ASSERT_EQ(owned.extension.red.payload == nullptr, r.payload == nullptr);
        // Cases without a RED payload have nothing more to compare.
        if (!r.payload) continue;
        EXPECT_EQ(Bytes(owned.extension.red.payload, owned.extension.red.payload + r.blockLength),
                  Bytes(r.payload, r.payload + r.blockLength));
        if (r.payloadInPacket) {
            ++in_packet;
            // A pointed block lies wholly inside the packet buffer.
            EXPECT_GE(r.payload, c.packet.data());
            EXPECT_LE(r.payload + r.blockLength, c.packet.data() + c.packet.size());
            RTPHeader copy = header;  // a copy owns its block
            EXPECT_FALSE(copy.extension.red.payloadInPacket);
            EXPECT_NE(r.payload, copy.extension.red.payload);
        } else {
            ++copied;
            EXPECT_GT(r.blockLength, kRedExtRedDataLength);  // only a block over several elements
        }
    }
    EXPECT_GT(in_packet, 0);
    EXPECT_GT(copied, 0);
}

TEST_F(ParseTable, WithoutAMapNoElementIsParsed) {
    const Bytes packet = Packet(Block(0x1000, TwoByteElements({{100, {0, 5}}})));
    RTPHeader header;
    // Without a map the X bit and block length still give a header length of 20, but no element is
    // read.
    ASSERT_TRUE(ModuleRTPUtility::RTPHeaderParser(packet.data(), packet.size()).Parse(header, nullptr));
    EXPECT_FALSE(header.extension.rtx.isRtx);
    EXPECT_EQ(20, header.headerLength);
}

TEST_F(ParseTable, CopiedHeaderOwnsItsOwnBuffers) {
    const Bytes packet = Packet(Block(
        0x1000, TwoByteElements({{99, Concat({RedHeader(13, 160, 10, true, 3), Sequence(10)})}, {101, kRtcpRr}})));
    // The original lives on the heap so it can be freed before the copies are read.
    std::unique_ptr<RTPHeader> original(new RTPHeader);
    ASSERT_TRUE(ModuleRTPUtility::RTPHeaderParser(packet.data(), packet.size()).Parse(*original, &map_));
    // Copy construction and assignment are both checked.
    RTPHeader copy = *original;
    RTPHeader assigned;
    assigned = *original;
    original.reset();  // the copies must not point into freed memory
    for (const RTPHeader* h : {&copy, &assigned}) {
        // Both the RED payload and the RTCP bytes stay readable after the original is gone, so
        // each copy holds its own bytes.
        EXPECT_EQ(Sequence(10), Bytes(h->extension.red.payload, h->extension.red.payload + 10));
        EXPECT_EQ(kRtcpRr, Bytes(h->extension.rtcp.data, h->extension.rtcp.data + h->extension.rtcp.length));
    }
}

// A lent header reads the owner's RED block and RTCP bytes without copying them, leaves
// them to the owner (ASan catches a double free), and a copy of it owns its own bytes.
TEST_F(ParseTable, LentHeaderBorrowsAndItsCopyOwns) {
    const Bytes packet = Packet(Block(
        0x1000, TwoByteElements({{99, Concat({RedHeader(13, 160, 10, true, 3), Sequence(10)})}, {101, kRtcpRr}})));
    std::unique_ptr<RTPHeader> owner(new RTPHeader);
    ASSERT_TRUE(ModuleRTPUtility::RTPHeaderParser(packet.data(), packet.size()).Parse(*owner, &map_));
    std::unique_ptr<RTPHeader> copy;
    {
        LentRTPHeader lent(*owner);
        const RTPHeader& h = lent.header();
        // The lent header points at the owner's RED payload and RTCP data rather than duplicating
        // them, and keeps the scalar fields.
        EXPECT_EQ(owner->extension.red.payload, h.extension.red.payload);
        EXPECT_EQ(owner->extension.rtcp.data, h.extension.rtcp.data);
        EXPECT_EQ(owner->sequenceNumber, h.sequenceNumber);
        EXPECT_EQ(owner->headerLength, h.headerLength);
        EXPECT_EQ(13, h.extension.red.blockPT);
        EXPECT_EQ(10, h.extension.red.blockLength);
        EXPECT_EQ(kRtcpRr.size(), h.extension.rtcp.length);
        // A copy made from the lent header must own its bytes, since the owner is freed below.
        copy.reset(new RTPHeader(h));
    }
    // The owner is freed only after the lent header has gone out of scope, and the copy is read
    // after both.
    owner.reset();
    EXPECT_EQ(Sequence(10), Bytes(copy->extension.red.payload, copy->extension.red.payload + 10));
    EXPECT_EQ(kRtcpRr, Bytes(copy->extension.rtcp.data, copy->extension.rtcp.data + copy->extension.rtcp.length));

    // A header without blocks lends none, as a copy would hold none.
    RTPHeader plain;
    plain.extension.red.isRed = true;
    plain.extension.red.blockLength = 7;  // a block named but not parsed
    LentRTPHeader lent(plain);
    // With no payload to lend, the block length reads 0 in the lent header although the plain
    // header said 7.
    EXPECT_EQ(nullptr, lent.header().extension.red.payload);
    EXPECT_EQ(0, lent.header().extension.red.blockLength);
    EXPECT_FALSE(lent.header().extension.rtcp.hasRtcp);
}

// Header parser object: clears the header, reports invalid packets in the trace.
TEST(RtpHeaderParserTest, ParseClearsTheHeaderAndUsesItsMap) {
    // Create takes an id, -1 here; registration returns true for a repeated identical pair and
    // false for a second type on a taken id.
    std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create(-1));
    EXPECT_TRUE(parser->RegisterRtpHeaderExtension(kRtpExtensionRtx, kRtxExtId));
    EXPECT_TRUE(parser->RegisterRtpHeaderExtension(kRtpExtensionRtx, kRtxExtId));
    EXPECT_FALSE(parser->RegisterRtpHeaderExtension(kRtpExtensionRtcp, kRtxExtId));

    RTPHeader header;
    header.extension.keyframe.isKeyframe = true;  // left over from an earlier packet
    const Bytes packet = Packet(Block(0x1000, TwoByteElements({{100, {0, 5}}})));
    // Parse resets the header before filling it, so the key frame flag from the earlier packet is
    // cleared.
    ASSERT_TRUE(parser->Parse(packet.data(), packet.size(), &header));
    EXPECT_TRUE(header.extension.rtx.isRtx);
    EXPECT_FALSE(header.extension.keyframe.isKeyframe);

    // Deregistering twice succeeds both times, and afterwards the rtx element is no longer read.
    EXPECT_TRUE(parser->DeregisterRtpHeaderExtension(kRtpExtensionRtx));
    EXPECT_TRUE(parser->DeregisterRtpHeaderExtension(kRtpExtensionRtx));
    ASSERT_TRUE(parser->Parse(packet.data(), packet.size(), &header));
    EXPECT_FALSE(header.extension.rtx.isRtx);
}

TEST(RtpHeaderParserTest, IsRtcpByPacketType) {
    struct Case {
        uint8_t first;
        uint8_t type;
        size_t length;
        bool rtcp;
    };
    // Per the table, types 192, 195 and 200 to 207 count as RTCP while 193, 199, 208 and 96 do
    // not; a version other than 2 or a length of 3 also gives false.
    const Case cases[] = {
        {0x80, 192, 4, true},  {0x80, 193, 4, false}, {0x81, 195, 8, true},  {0x80, 199, 8, false},
        {0x80, 200, 8, true},  {0x81, 201, 8, true},  {0x80, 207, 8, true},  {0x80, 208, 8, false},
        {0x80, 96, 12, false}, {0x80, 200, 3, false}, {0x40, 200, 8, false}, {0xC0, 200, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " length " << c.length);
        // The buffer always holds at least two bytes for the version and type; IsRtcp receives the
        // case length separately.
        Bytes packet(c.length < 2 ? 2 : c.length, 0);
        packet[0] = c.first;
        packet[1] = c.type;
        EXPECT_EQ(c.rtcp, RtpHeaderParser::IsRtcp(packet.data(), c.length));
    }
}

TEST(RtpHeaderParserTest, TracesWhatItRejects) {
    tracetest::TraceCapture capture;
    // The id packs 3 in the upper 16 bits and 5 in the lower, which appear as the two numbers in
    // each trace line checked below.
    std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create((3 << 16) + 5));
    parser->RegisterRtpHeaderExtension(kRtpExtensionRed, kRedExtId);
    RTPHeader header;
    // Eleven bytes are too short for a fixed header.
    const Bytes short_packet = Truncate(Packet({}), 11);
    EXPECT_FALSE(parser->Parse(short_packet.data(), short_packet.size(), &header));
    // Two complete RED blocks followed by the unregistered id 50 each leave one trace while the
    // parse still succeeds.
    const Bytes two_blocks =
        Packet(Block(0x1000, TwoByteElements({{99, Concat({RedHeader(13, 160, 2, true, 3), Sequence(2)})},
                                              {99, Concat({RedHeader(13, 160, 2, true, 3), Sequence(2)})},
                                              {50, {1}}})));
    EXPECT_TRUE(parser->Parse(two_blocks.data(), two_blocks.size(), &header));
    // 249 bytes plus a 50-byte second element fall one short of the 300 the header claims, so the
    // block is withdrawn with its own trace.
    const Bytes short_second =
        Packet(Block(0x1000, TwoByteElements({{99, Concat({RedHeader(13, 960, 300, false, 2),
                                                           Bytes(kBlock300.begin(), kBlock300.begin() + 249)})},
                                              {99, Sequence(50)}})));
    EXPECT_TRUE(parser->Parse(short_second.data(), short_second.size(), &header));
    EXPECT_FALSE(header.extension.red.isRed);

    // Each rejection leaves its message exactly once.
    EXPECT_EQ(1, capture.CountEndingWith("IncomingPacket invalid RTP header"));
    EXPECT_EQ(1, capture.CountEndingWith("Found multiple red packet, ignore subsequent ones"));
    EXPECT_EQ(1, capture.CountEndingWith("Failed to find extension id: 50"));
    EXPECT_EQ(1, capture.CountEndingWith("Incorrect RED length (subsequent element)"));
    // Finish returns the captured lines, and every one must carry the parser's id.
    for (const std::string& line : capture.Finish()) {
        EXPECT_NE(std::string::npos, line.find("    RTP/RTCP:    3     5;")) << line;
    }
}

}  // namespace
}  // namespace webrtc
