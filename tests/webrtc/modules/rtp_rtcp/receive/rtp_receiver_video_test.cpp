/*
 * Checks how the video RTP receiver turns crafted packets into deliveries: VideoRig registers the
 * payload types on a ReceiverRig, and its data sink records every delivery with its parsed header.
 * Each test feeds packets through Receive or IncomingRTPPacket, then checks the recorded payload
 * bytes and video header fields. The cases cover H.264 STAP-A splitting, FU-A and H.265 fragment
 * header rebuilding, and the key-frame header element. They also cover empty and refused payloads,
 * generic and VP8 descriptors, and RED/ULPFEC handling up to rebuilding a lost packet. Every test
 * builds a fresh rig, so no state carries from one test to the next.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <memory>
#include <vector>

#include "tests/webrtc/modules/rtp_rtcp/receive/receive_test_support.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/rtp_rtcp/source/forward_error_correction.h"
#include "webrtc/modules/rtp_rtcp/source/receiver_fec.h"

namespace webrtc {
namespace {

using receivetest::Body;
using receivetest::Bytes;
using receivetest::Cat;
using receivetest::Delivery;
using receivetest::ReceiverRig;
using receivetest::Rtp;
using receivetest::StapA;

// Payload type numbers shared by the registrations in VideoRig and the packets built below, so the
// two must stay in step.
const uint8_t kH264 = 96;
const uint8_t kH265 = 97;
const uint8_t kGeneric = 98;
const uint8_t kVp8 = 100;
// ULPFEC is registered only when VideoRig gets fec = true; RED is always registered, which lets
// the tests show that RED alone is refused.
const uint8_t kUlpfec = 126;
const uint8_t kRed = 127;

// A video receiver with H.264, H.265, a generic type and VP8 registered.
struct VideoRig : ReceiverRig {
    // Every type uses the 90 kHz video clock. The fec flag adds ULPFEC, and the RED tests depend
    // on it being set.
    explicit VideoRig(bool fec = false) : ReceiverRig(false) {
        receiver->RegisterReceivePayload("H264", kH264, 90000, 0, 0);
        receiver->RegisterReceivePayload("H265", kH265, 90000, 0, 0);
        receiver->RegisterReceivePayload("I420", kGeneric, 90000, 0, 0);
        receiver->RegisterReceivePayload("VP8", kVp8, 90000, 0, 0);
        receiver->RegisterReceivePayload("RED", kRed, 90000, 0, 0);
        if (fec) receiver->RegisterReceivePayload("ULPFEC", kUlpfec, 90000, 0, 0);
    }
    // Deliveries in the order the receiver handed them on. A reference into the vector stays valid
    // only until a later Receive appends to it.
    const std::vector<Delivery>& out() { return data.deliveries; }
};

// A packet with the key-frame element naming low_seq.
Bytes WithKeyElement(uint8_t pt, uint16_t seq, uint16_t low_seq, const Bytes& payload, bool marker = false) {
    rtptest::Fixed f;
    f.pt = pt;
    f.seq = seq;
    f.marker = marker;
    // 0x1000 is the profile value of the two-byte extension form. low_seq is written high byte
    // first, so 498 becomes 0x01, 0xF2.
    const Bytes block = rtptest::Block(
        0x1000, rtptest::TwoByteElements({{kKeyframeExtId, {static_cast<uint8_t>(low_seq >> 8),
                                                            static_cast<uint8_t>(low_seq)}}}));
    return rtptest::Packet(f, block, payload);
}

// The SPS (0x67), PPS (0x68) and IDR slice (0x65) units are delivered one at a time. Only the IDR
// unit is a key frame, and only the last unit takes the packet's marker.
TEST(RtpReceiverVideoTest, StapAUnitsAreDeliveredOneByOneWithTheMarkerOnTheLast) {
    VideoRig rig;
    const std::vector<Bytes> units = {Cat({0x67}, Body(12, 1)), Cat({0x68}, Body(4, 2)), Cat({0x65}, Body(40, 3))};
    ASSERT_EQ(0, rig.Receive(Rtp(kH264, 10, 3000, StapA(units), true)));
    ASSERT_EQ(3u, rig.out().size());
    for (size_t i = 0; i < 3; ++i) {
        const Delivery& d = rig.out()[i];
        EXPECT_EQ(units[i], d.data);
        // Only the last unit may end the frame, so the packet's marker moves to it.
        EXPECT_EQ(i == 2, d.header.header.markerBit) << i;
        EXPECT_EQ(i == 0, d.header.type.Video.codecHeader.H264.beinningOfStapA) << i;
        EXPECT_EQ(i == 2, d.header.type.Video.codecHeader.H264.endOfStapA) << i;
        EXPECT_EQ(kNaluTypeStapA, d.header.type.Video.codecHeader.H264.modeOfNalu);
        EXPECT_EQ(kRTPVideoH264, d.header.type.Video.codec);
        EXPECT_EQ(i == 2 ? kVideoFrameKey : kVideoFrameDelta, d.header.frameType);
        // The units share one RTP packet, so all of them report its sequence number 10.
        EXPECT_EQ(10, d.header.header.sequenceNumber);
    }
    // Without the marker on the packet no unit carries it.
    ASSERT_EQ(0, rig.Receive(Rtp(kH264, 11, 3000, StapA(units), false)));
    // Indices 3 to 5 are the second packet's units, appended after the first three.
    for (size_t i = 3; i < 6; ++i) EXPECT_FALSE(rig.out()[i].header.header.markerBit);
}

TEST(RtpReceiverVideoTest, KeyFrameElementMakesKeyFramesAndMarksTheFirstPacket) {
    struct Case {
        uint8_t pt;
        Bytes payload;
        bool key_element;
        uint16_t low_seq;
        FrameType frame_type;
        bool first;
        bool begin;
    };
    // 0x7C is an FU-A indicator (type 28). The FU header 0x01 has neither start nor end bit and
    // carries type 1, a non-IDR slice; 0x81 adds the start bit.
    const Bytes fu_middle = Cat({0x7C, 0x01}, Body(50, 1));  // non-IDR slice, middle fragment
    const Bytes fu_start = Cat({0x7C, 0x81}, Body(50, 2));
    // H.265 header 0x02 0x01 gives unit type (0x02 >> 1) & 0x3F = 1, which is not a key-frame
    // type.
    const Bytes h265_delta = Cat({0x02, 0x01}, Body(50, 3));
    const Case cases[] = {
        {kH264, fu_middle, true, 500, kVideoFrameKey, true, false},    // the element names this packet
        {kH264, fu_middle, true, 498, kVideoFrameKey, false, false},   // another packet of the key frame
        {kH264, fu_middle, false, 0, kVideoFrameDelta, false, false},
        {kH264, fu_start, false, 0, kVideoFrameDelta, false, true},    // starting a unit is not enough
        {kH265, h265_delta, true, 500, kVideoFrameDelta, false, true}, // H.265 ignores the element
    };
    // Every packet has sequence number 500. A low_seq of 500 therefore names the packet itself as
    // first of the key frame, while 498 places it later in the frame.
    for (const Case& c : cases) {
        VideoRig rig;
        const Bytes packet = c.key_element ? WithKeyElement(c.pt, 500, c.low_seq, c.payload) : Rtp(c.pt, 500, 0, c.payload);
        ASSERT_EQ(0, rig.Receive(packet));
        ASSERT_EQ(1u, rig.out().size());
        const Delivery& d = rig.out()[0];
        EXPECT_EQ(c.frame_type, d.header.frameType);
        EXPECT_EQ(c.first, d.header.type.Video.isFirstPacket);
        // The begin flag is read from the H.264 codec header even in the H.265 case, where a whole
        // unit counts as a beginning.
        EXPECT_EQ(c.begin, d.header.type.Video.codecHeader.H264.beginingOfNalu);
        EXPECT_EQ(c.pt == kH264 ? kRTPVideoH264 : kRTPVideoH265, d.header.type.Video.codec);
    }
}

// Covers an FU-A start fragment. The rebuilt unit header keeps the indicator's top three bits and
// takes the type from the FU header: (0x7C & 0xE0) | (0x85 & 0x1F) = 0x65, an IDR slice, hence a
// key frame.
TEST(RtpReceiverVideoTest, FragmentStartIsHandedOnAsAUnitStartAndThePacketIsUntouched) {
    VideoRig rig;
    const Bytes packet = Rtp(kH264, 7, 0, Cat({0x7C, 0x85}, Body(30, 4)));
    const Bytes before = packet;
    webrtc::RTPHeader header;
    ASSERT_TRUE(receivetest::ParseHeader(packet, &header));
    // Calls the receiver directly on the test's own buffer rather than through Receive, so the
    // comparison with before shows that rebuilding the header leaves the caller's bytes unchanged.
    ASSERT_EQ(0, rig.receiver->IncomingRTPPacket(&header, packet.data(), static_cast<uint16_t>(packet.size()), 0, 0));
    EXPECT_EQ(before, packet);
    ASSERT_EQ(1u, rig.out().size());
    EXPECT_EQ(Cat({0x65}, Body(30, 4)), rig.out()[0].data);
    EXPECT_EQ(kVideoFrameKey, rig.out()[0].header.frameType);
    EXPECT_EQ(kNaluTypeFUA, rig.out()[0].header.type.Video.codecHeader.H264.modeOfNalu);

    // H.265 start: the two-byte header is rebuilt.
    ASSERT_EQ(0, rig.Receive(Rtp(kH265, 8, 0, Cat({0x62, 0x01, 0x93}, Body(20, 5)))));
    EXPECT_EQ(Cat({0x26, 0x01}, Body(20, 5)), rig.out()[1].data);
}

// For each of the three types, a packet without payload still yields one delivery, with no data,
// length 0 and kFrameEmpty.
TEST(RtpReceiverVideoTest, EmptyPayloadGivesOneEmptyDelivery) {
    for (uint8_t pt : {kH264, kH265, kGeneric}) {
        VideoRig rig;
        ASSERT_EQ(0, rig.Receive(Rtp(pt, 1, 0, Bytes())));
        ASSERT_EQ(1u, rig.out().size()) << int(pt);
        EXPECT_TRUE(rig.out()[0].null_data);
        EXPECT_EQ(0, rig.out()[0].length);
        EXPECT_EQ(kFrameEmpty, rig.out()[0].header.frameType);
    }
}

// The sink refuses its second delivery. It is still recorded, the third unit is never handed on,
// and Receive returns -1.
TEST(RtpReceiverVideoTest, ARefusedDeliveryStopsThePacket) {
    VideoRig rig;
    rig.data.refuse_index = 1;
    const std::vector<Bytes> units = {Cat({0x41}, Body(8, 1)), Cat({0x41}, Body(8, 2)), Cat({0x41}, Body(8, 3))};
    EXPECT_EQ(-1, rig.Receive(Rtp(kH264, 1, 0, StapA(units), true)));
    EXPECT_EQ(2u, rig.out().size());
    // A refused packet counts for nothing.
    uint32_t bytes = 0;
    uint32_t packets = 0;
    // The packet counter stays at 0, so a packet whose delivery fails is not counted as received.
    rig.receiver->DataCounters(&bytes, &packets);
    EXPECT_EQ(0u, packets);
}

TEST(RtpReceiverVideoTest, UnparsablePayloadIsRefused) {
    VideoRig rig;
    // 0xE5 has the H.264 forbidden bit set. The H.265 payload is an aggregation packet (type 48)
    // whose single unit is one byte long, shorter than an H.265 unit header.
    EXPECT_EQ(-1, rig.Receive(Rtp(kH264, 1, 0, {0xE5, 1, 2})));
    EXPECT_EQ(-1, rig.Receive(Rtp(kH265, 2, 0, {0x60, 0x01, 0, 1, 2})));
    EXPECT_TRUE(rig.out().empty());
}

// The first payload byte is the generic descriptor: bit 0x01 marks a key frame and 0x02 the first
// packet of a frame. The receiver strips it before delivery.
TEST(RtpReceiverVideoTest, GenericPayloadCarriesKeyAndFirstBits) {
    struct Case {
        uint8_t descriptor;
        FrameType type;
        bool first;
    };
    const Case cases[] = {{0x00, kVideoFrameDelta, false}, {0x01, kVideoFrameKey, false}, {0x03, kVideoFrameKey, true},
                          {0x02, kVideoFrameDelta, true}};
    for (const Case& c : cases) {
        VideoRig rig;
        ASSERT_EQ(0, rig.Receive(Rtp(kGeneric, 1, 0, Cat({c.descriptor}, Body(9, 1)))));
        ASSERT_EQ(1u, rig.out().size());
        EXPECT_EQ(c.type, rig.out()[0].header.frameType);
        EXPECT_EQ(c.first, rig.out()[0].header.type.Video.isFirstPacket);
        EXPECT_EQ(Body(9, 1), rig.out()[0].data);
        EXPECT_EQ(kRTPVideoGeneric, rig.out()[0].header.type.Video.codec);
    }
}

// Descriptor 0x90 sets the extension and start bits, and 0x80 says a picture ID follows. 0x17 is a
// 7-bit picture ID, and with no TL0 or temporal bits those fields stay -1.
TEST(RtpReceiverVideoTest, Vp8DescriptorFillsTheVideoHeader) {
    VideoRig rig;
    // The frame tag's low bit is 0, marking a key frame. The start code 9D 01 2A follows, then the
    // little-endian sizes 0x0140 = 320 and 0x00F0 = 240.
    const Bytes frame = {0x00, 0x00, 0x00, 0x9D, 0x01, 0x2A, 0x40, 0x01, 0xF0, 0x00, 0x11, 0x22};
    ASSERT_EQ(0, rig.Receive(Rtp(kVp8, 1, 0, Cat({0x90, 0x80, 0x17}, frame))));
    ASSERT_EQ(1u, rig.out().size());
    const Delivery& d = rig.out()[0];
    EXPECT_EQ(frame, d.data);
    EXPECT_EQ(kVideoFrameKey, d.header.frameType);
    EXPECT_TRUE(d.header.type.Video.isFirstPacket);
    EXPECT_EQ(kRTPVideoVP8, d.header.type.Video.codec);
    EXPECT_EQ(0x17, d.header.type.Video.codecHeader.VP8.pictureId);
    EXPECT_EQ(-1, d.header.type.Video.codecHeader.VP8.tl0PicIdx);
    EXPECT_EQ(-1, d.header.type.Video.codecHeader.VP8.temporalIdx);
    EXPECT_EQ(320, d.header.type.Video.width);
    EXPECT_EQ(240, d.header.type.Video.height);
}

// ---- RED and FEC ----

// A RED packet (payload type kRed) whose payload is the RED header bytes and data.
Bytes Red(uint16_t seq, const Bytes& red_payload, bool marker = false, uint32_t ts = 9000) {
    return Rtp(kRed, seq, ts, red_payload, marker);
}

TEST(RtpReceiverVideoTest, RedBeforeUlpfecIsRegisteredIsRefused) {
    VideoRig rig(false);
    // A single one-byte RED header of 96 has its top bit clear, so it is the last block and its
    // media type is H.264.
    EXPECT_EQ(-1, rig.Receive(Red(1, Cat({kH264}, Cat({0x41}, Body(10, 1))))));
    EXPECT_TRUE(rig.out().empty());
}

TEST(RtpReceiverVideoTest, RedWithAMediaBlockDeliversTheMediaPacket) {
    VideoRig rig(true);
    const Bytes nal = Cat({0x41}, Body(30, 1));
    // The delivery carries the inner H.264 type while keeping the RED packet's marker and sequence
    // number. The rig also records one init callback for that inner type.
    ASSERT_EQ(0, rig.Receive(Red(5, Cat({kH264}, nal), true), 1234));
    ASSERT_EQ(1u, rig.out().size());
    const Delivery& d = rig.out()[0];
    EXPECT_EQ(nal, d.data);
    EXPECT_EQ(kH264, d.header.header.payloadType);
    EXPECT_TRUE(d.header.header.markerBit);
    EXPECT_EQ(5, d.header.header.sequenceNumber);
    EXPECT_EQ(0u, d.ms);  // handed on by the FEC receiver
    ASSERT_EQ(1u, rig.feedback.inits.size());
    EXPECT_EQ(kH264, rig.feedback.inits[0].payload_type);
}

// A lone FEC block gives one empty delivery whose length is the whole RED payload: 1 header byte +
// 40 = 41. No init callback is made for FEC.
TEST(RtpReceiverVideoTest, RedWithAnFecBlockGivesOneEmptyDeliveryOfItsLength) {
    VideoRig rig(true);
    const Bytes red_payload = Cat({kUlpfec}, Body(40, 2));
    ASSERT_EQ(0, rig.Receive(Red(6, red_payload)));
    ASSERT_EQ(1u, rig.out().size());
    EXPECT_TRUE(rig.out()[0].null_data);
    EXPECT_EQ(red_payload.size(), rig.out()[0].length);
    EXPECT_EQ(kFrameEmpty, rig.out()[0].header.frameType);
    EXPECT_EQ(kRTPVideoFEC, rig.out()[0].header.type.Video.codec);
    EXPECT_TRUE(rig.feedback.inits.empty());
}

// A two-block RED payload: the first block (media) with offset and length, then the last.
Bytes TwoBlocks(uint16_t ts_offset, uint16_t block_length, uint8_t second_header, const Bytes& rest) {
    Bytes p = {static_cast<uint8_t>(0x80 | kH264), static_cast<uint8_t>(ts_offset >> 6),
               static_cast<uint8_t>(((ts_offset & 0x3F) << 2) | (block_length >> 8)),
               static_cast<uint8_t>(block_length), second_header};
    return Cat(p, rest);
}

TEST(RtpReceiverVideoTest, TwoBlockRedSplitsIntoMediaAndFec) {
    VideoRig rig(true);
    const Bytes media = Cat({0x41}, Body(99, 3));
    const Bytes fec = Body(20, 4);
    // The media block is 1 + 99 = 100 bytes, matching the declared length, and the 20 bytes after
    // it form the FEC block. Only the media block adds a delivery; unlike a lone FEC block, the
    // FEC part adds none.
    ASSERT_EQ(0, rig.Receive(Red(7, TwoBlocks(0, 100, kUlpfec, Cat(media, fec)))));
    ASSERT_EQ(1u, rig.out().size());
    EXPECT_EQ(media, rig.out()[0].data);
    EXPECT_EQ(kH264, rig.out()[0].header.header.payloadType);
}

TEST(RtpReceiverVideoTest, RedPacketsWhoseBlocksDoNotHoldAreRefused) {
    struct Case {
        const char* what;
        Bytes red_payload;
        bool malformed;
    };
    // A nonzero timestamp offset is refused without counting as malformed and leaves a trace line.
    // A second header with the F bit (a third block), or a block length of 21 or 22 against 20
    // data bytes, counts as malformed.
    const std::vector<Case> cases = {
        {"timestamp offset", TwoBlocks(1, 10, kUlpfec, Body(20, 1)), false},
        {"three blocks", TwoBlocks(0, 10, 0x80 | kUlpfec, Body(20, 1)), true},
        {"block reaching the end", TwoBlocks(0, 21, kUlpfec, Body(20, 1)), true},
        {"block one past the end", TwoBlocks(0, 22, kUlpfec, Body(20, 1)), true},
        {"cut block header", {0x80 | kH264, 0x00, 0x00}, true},
        {"block header without the last header", {0x80 | kH264, 0x00, 0x00, 0x00}, true},
    };
    for (const Case& c : cases) {
        VideoRig rig(true);
        // Made inside the loop so that trace counts belong to one case only.
        tracetest::TraceCapture trace;
        EXPECT_EQ(-1, rig.Receive(Red(8, c.red_payload))) << c.what;
        EXPECT_TRUE(rig.out().empty()) << c.what;
        EXPECT_EQ(c.malformed ? 1u : 0u, rig.video_strategy->FecReceiver()->MalformedPackets()) << c.what;
        if (!c.malformed) {
            EXPECT_EQ(1, trace.CountEndingWith("Corrupt payload found in AddReceivedFECPacket"));
        }
    }
}

// Exercises rebuilding one lost media packet from FEC produced by the library's own encoder.
TEST(RtpReceiverVideoTest, ALostPacketIsRebuiltFromFec) {
    // Three media packets protected by FEC; the second is lost.
    std::vector<Bytes> media;
    for (uint16_t i = 0; i < 3; ++i) {
        // Sequence numbers 20 to 22 share timestamp 9000 and carry payloads of 61, 71 and 81
        // bytes; only the last packet has the marker.
        media.push_back(Rtp(kH264, static_cast<uint16_t>(20 + i), 9000, Cat({0x41}, Body(60 + 10 * i, uint8_t(i))),
                            i == 2));
    }
    // PacketList holds raw pointers, so owned keeps the packets alive and frees them when the test
    // ends.
    std::vector<std::unique_ptr<ForwardErrorCorrection::Packet>> owned;
    ForwardErrorCorrection::PacketList list;
    for (const Bytes& m : media) {
        owned.emplace_back(new ForwardErrorCorrection::Packet);
        owned.back()->length = static_cast<uint16_t>(m.size());
        memcpy(owned.back()->data, m.data(), m.size());
        list.push_back(owned.back().get());
    }
    ForwardErrorCorrection encoder(0);
    ForwardErrorCorrection::PacketList fec;
    // Protects all three packets with a protection factor of 255, no important packets, equal
    // protection and the random mask.
    ASSERT_EQ(0, encoder.GenerateFEC(list, 255, 0, false, kFecMaskRandom, &fec));
    ASSERT_FALSE(fec.empty());

    VideoRig rig(true);
    auto red_of_media = [](const Bytes& m) {
        // Drops the 12-byte fixed RTP header and then re-sends the payload inside RED with the
        // original sequence number and marker bit.
        Bytes payload(m.begin() + 12, m.end());
        return Red(static_cast<uint16_t>(m[2] << 8 | m[3]), Cat({kH264}, payload), (m[1] & 0x80) != 0);
    };
    // media[1], sequence 21, is never sent, so it can only come back through recovery.
    ASSERT_EQ(0, rig.Receive(red_of_media(media[0])));
    ASSERT_EQ(0, rig.Receive(red_of_media(media[2])));
    // FEC packets follow the media with sequence numbers from 23 upward.
    uint16_t seq = 23;
    for (const ForwardErrorCorrection::Packet* p : fec) {
        ASSERT_EQ(0, rig.Receive(Red(seq++, Cat({kUlpfec}, Bytes(p->data, p->data + p->length)))));
    }
    // Every media packet arrives once, the lost one rebuilt.
    std::map<uint16_t, const Delivery*> by_seq;
    for (const Delivery& d : rig.out()) {
        // Empty deliveries come from FEC blocks and carry no media.
        if (d.null_data) continue;
        // emplace fails on a repeated sequence number, so this also checks that no media packet is
        // delivered twice.
        EXPECT_TRUE(by_seq.emplace(d.header.header.sequenceNumber, &d).second);
    }
    ASSERT_EQ(3u, by_seq.size());
    for (uint16_t i = 0; i < 3; ++i) {
        const Delivery& d = *by_seq[static_cast<uint16_t>(20 + i)];
        EXPECT_EQ(Bytes(media[i].begin() + 12, media[i].end()), d.data) << i;
        EXPECT_EQ(kH264, d.header.header.payloadType);
        EXPECT_EQ(i == 2, d.header.header.markerBit);
        // No packet carries the key-frame element, so none is flagged as first, the rebuilt one
        // included.
        EXPECT_FALSE(d.header.type.Video.isFirstPacket);
        EXPECT_EQ(0u, d.ms);
    }
}

}  // namespace
}  // namespace webrtc
