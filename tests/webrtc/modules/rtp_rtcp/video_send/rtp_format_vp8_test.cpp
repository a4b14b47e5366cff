// The VP8 payload format: descriptor bytes for every field, balanced fragment sizes,
// the three partition modes, the partition aggregator's choices, refusals, and the
// video sender's VP8 path (storage by temporal layer, a queued RTCP packet per packet).
#include <gtest/gtest.h>

#include "tests/webrtc/modules/rtp_rtcp/video_send/video_send_test_support.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "webrtc/modules/rtp_rtcp/source/vp8_partition_aggregator.h"

namespace webrtc {
namespace {

using sendertest::Bytes;

// Every optional descriptor field is marked absent, so the descriptor shrinks to its first byte;
// the "none" case expects 0x10 there, the S bit alone. Tests copy this and set only the field they
// exercise.
RTPVideoHeaderVP8 NoFields() {
    return RTPVideoHeaderVP8{false, kNoPictureId, kNoTl0PicIdx, kNoTemporalIdx, false, kNoKeyIdx, -1, false};
}

// One result of NextPacket: the payload cut to the byte count it reported, the partition index it
// returned and its last-packet flag.
struct Packet {
    Bytes bytes;
    int partition;
    bool last;
};

// Every packet of a packetizer, until it reports -1.
std::vector<Packet> Drain(RtpFormatVp8& packetizer, int max_payload_len) {
    std::vector<Packet> out;
    // The cap of 100 calls ends the loop even if a packetizer never returns -1; the 50-packet case
    // stays under it.
    for (int i = 0; i < 100; ++i) {
        // A fresh buffer of the allowed payload length for each call, trimmed afterwards to the
        // count NextPacket reports.
        Bytes buffer(max_payload_len);
        int bytes = 0;
        bool last = false;
        const int partition = packetizer.NextPacket(buffer.data(), &bytes, &last);
        if (partition < 0) break;
        buffer.resize(bytes);
        out.push_back(Packet{buffer, partition, last});
    }
    return out;
}

// Lays the partitions end to end from offset 0: sizes {300, 1500, 200} give offsets 0, 300 and
// 1800, so together they cover the frame exactly.
void SetPartitions(RTPFragmentationHeader* fragmentation, const std::vector<uint32_t>& sizes) {
    fragmentation->VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(sizes.size()));
    uint32_t at = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        fragmentation->fragmentationOffset[i] = at;
        fragmentation->fragmentationLength[i] = sizes[i];
        at += sizes[i];
    }
}

// With a one-byte descriptor each packet holds at most 999 of the 2500 bytes, so three packets are
// needed. Split three ways, 2500 gives 833, 834 and 833, with the spare byte in the middle packet.
TEST(RtpFormatVp8Test, EqualSizeFragmentsOfAWholeFrame) {
    const Bytes frame = sendertest::Pattern(2500, 3);
    RtpFormatVp8 packetizer(frame.data(), 2500, NoFields(), 1000);
    const std::vector<Packet> packets = Drain(packetizer, 1000);
    const int sizes[] = {833, 834, 833};
    ASSERT_EQ(3u, packets.size());
    size_t at = 0;
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(static_cast<size_t>(1 + sizes[i]), packets[i].bytes.size());
        EXPECT_EQ(i == 0 ? 0x10 : 0x00, packets[i].bytes[0]);  // S on the first only, PartID 0
        EXPECT_EQ(Bytes(frame.begin() + at, frame.begin() + at + sizes[i]),
                  Bytes(packets[i].bytes.begin() + 1, packets[i].bytes.end()));
        EXPECT_EQ(i == 2, packets[i].last);
        EXPECT_EQ(0, packets[i].partition);
        at += sizes[i];
    }
    // Asked again after Drain has already seen -1, the packetizer still reports -1.
    uint8_t buffer[1000];
    int bytes = 0;
    bool last = false;
    EXPECT_EQ(-1, packetizer.NextPacket(buffer, &bytes, &last));
}

// Traced from the cases: the first byte carries X (0x80) when any extension field is present, N
// (0x20) and S (0x10), and the next byte flags I (0x80), L (0x40), T (0x20) and K (0x10). Picture
// ID 127 fits one byte, while 128 needs two with the top bit set (0x80 0x80). Temporal index 1
// sits in the top two bits (0x40), and key index 33 keeps its low five bits (0x01). In "all", 0xB1
// is TID 2 (0x80), Y (0x20) and key index 17 (0x11).
TEST(RtpFormatVp8Test, DescriptorFields) {
    struct Case {
        const char* name;
        RTPVideoHeaderVP8 header;
        Bytes descriptor;
    };
    RTPVideoHeaderVP8 all = NoFields();
    all.nonReference = true;
    all.pictureId = 0x1234;
    all.tl0PicIdx = 200;
    all.temporalIdx = 2;
    all.layerSync = true;
    all.keyIdx = 17;
    auto with = [](auto set) {
        RTPVideoHeaderVP8 h = NoFields();
        set(h);
        return h;
    };
    const Case cases[] = {
        {"none", NoFields(), {0x10}},
        {"non-reference", with([](RTPVideoHeaderVP8& h) { h.nonReference = true; }), {0x30}},
        {"picture id 127", with([](RTPVideoHeaderVP8& h) { h.pictureId = 127; }), {0x90, 0x80, 0x7F}},
        {"picture id 128", with([](RTPVideoHeaderVP8& h) { h.pictureId = 128; }), {0x90, 0x80, 0x80, 0x80}},
        {"tl0picidx", with([](RTPVideoHeaderVP8& h) { h.tl0PicIdx = 5; }), {0x90, 0x40, 0x05}},
        {"temporal index", with([](RTPVideoHeaderVP8& h) { h.temporalIdx = 1; }), {0x90, 0x20, 0x40}},
        {"key index", with([](RTPVideoHeaderVP8& h) { h.keyIdx = 33; }), {0x90, 0x10, 0x01}},
        {"all", all, {0xB0, 0xF0, 0x92, 0x34, 200, 0xB1}},
    };
    // 50 bytes under a 200-byte limit make one packet in every case, so the descriptor is its
    // leading bytes and the rest must be the 50 payload bytes.
    const Bytes frame = sendertest::Pattern(50, 1);
    for (const Case& c : cases) {
        RtpFormatVp8 packetizer(frame.data(), 50, c.header, 200);
        const std::vector<Packet> packets = Drain(packetizer, 200);
        ASSERT_EQ(1u, packets.size()) << c.name;
        ASSERT_EQ(c.descriptor.size() + 50, packets[0].bytes.size()) << c.name;
        EXPECT_EQ(c.descriptor, Bytes(packets[0].bytes.begin(), packets[0].bytes.begin() + c.descriptor.size()))
            << c.name;
    }
}

TEST(RtpFormatVp8Test, RefusesWhatCannotBeCut) {
    const Bytes frame = sendertest::Pattern(50, 1);
    RTPVideoHeaderVP8 picture = NoFields();
    picture.pictureId = 300;  // descriptor of 4 bytes
    RTPVideoHeaderVP8 sync_without_layer = NoFields();
    sync_without_layer.layerSync = true;
    RTPVideoHeaderVP8 layer_four = NoFields();
    layer_four.temporalIdx = 4;
    struct Case {
        const char* name;
        RTPVideoHeaderVP8 header;
        int max_payload_len;
        uint32_t size;
        size_t packets;
    } cases[] = {
        {"room for the descriptor only", picture, 4, 50, 0}, {"one payload byte", picture, 5, 50, 50},
        {"layer sync without layer", sync_without_layer, 200, 50, 0}, {"temporal index 4", layer_four, 200, 50, 0},
        {"empty frame", NoFields(), 200, 0, 0},
    };
    for (const Case& c : cases) {
        RtpFormatVp8 packetizer(frame.data(), c.size, c.header, c.max_payload_len);
        EXPECT_EQ(c.packets, Drain(packetizer, c.max_payload_len).size()) << c.name;
    }
    // A fragmentation that does not tile the frame.
    RTPFragmentationHeader gap;
    SetPartitions(&gap, {20, 20});
    // The second partition now starts at 25, which leaves bytes 20..24 uncovered and makes it end
    // at 45, past the 40-byte frame.
    gap.fragmentationOffset[1] = 25;
    RtpFormatVp8 packetizer(frame.data(), 40, NoFields(), 200, gap, kStrict);
    EXPECT_TRUE(Drain(packetizer, 200).empty());
}

// The payloads joined in order must equal the frame, so no byte is lost, repeated or reordered.
// With 999 payload bytes per packet, strict mode cuts the 1500-byte partition into two of 750.
// Aggregate mode puts 200 + 300 + 400 = 900 into one packet labelled with its first partition, 0,
// and groups 600 + 300 under partition 1.
TEST(RtpFormatVp8Test, PartitionModes) {
    struct Expected {
        int size;  // payload bytes
        int partition;
        bool start;
    };
    struct Case {
        const char* name;
        VP8PacketizerMode mode;
        std::vector<uint32_t> partitions;
        std::vector<Expected> packets;
    } cases[] = {
        // The first partition alone, then each partition in balanced fragments.
        {"strict", kStrict, {300, 1500, 200}, {{300, 0, true}, {750, 1, true}, {750, 1, false}, {200, 2, true}}},
        // Fragments run on across partitions.
        {"equal size", kEqualSize, {100, 2000}, {{767, 0, true}, {667, 1, false}, {666, 1, false}}},
        // Small partitions grouped to keep sizes close; the large one split to match.
        {"aggregate", kAggregate, {200, 300, 400, 1500}, {{900, 0, true}, {750, 3, true}, {750, 3, false}}},
        {"aggregate close sizes", kAggregate, {600, 600, 300}, {{600, 0, true}, {900, 1, true}}},
    };
    for (const Case& c : cases) {
        uint32_t total = 0;
        for (uint32_t size : c.partitions) total += size;
        const Bytes frame = sendertest::Pattern(total, 5);
        RTPFragmentationHeader fragmentation;
        SetPartitions(&fragmentation, c.partitions);
        RtpFormatVp8 packetizer(frame.data(), total, NoFields(), 1000, fragmentation, c.mode);
        const std::vector<Packet> packets = Drain(packetizer, 1000);
        ASSERT_EQ(c.packets.size(), packets.size()) << c.name;
        Bytes joined;
        for (size_t i = 0; i < packets.size(); ++i) {
            const Expected& e = c.packets[i];
            EXPECT_EQ(static_cast<size_t>(1 + e.size), packets[i].bytes.size()) << c.name << " " << i;
            EXPECT_EQ(e.partition, packets[i].partition) << c.name << " " << i;
            EXPECT_EQ((e.start ? 0x10 : 0) | e.partition, packets[i].bytes[0]) << c.name << " " << i;
            joined.insert(joined.end(), packets[i].bytes.begin() + 1, packets[i].bytes.end());
        }
        EXPECT_EQ(frame, joined) << c.name;
    }
}

// Arguments: the size, the payload limit, the penalty, and the smallest and largest other packet,
// with -1 when there are none. 3000 bytes under 1000 need at least three fragments, yet six give
// 500-byte fragments inside the others' 400..500. Because 4 and 5 tie under penalty 150 and 4 is
// expected, a tie goes to fewer fragments.
TEST(Vp8PartitionAggregatorTest, NumberOfFragments) {
    struct Case {
        int size;
        int max_payload;
        int penalty;
        int min_size;
        int max_size;
        int fragments;
    } cases[] = {
        {1500, 999, 1, -1, -1, 2},  // no other packets: the fewest
        {1500, 999, 1, 900, 900, 2},
        {3000, 1000, 1, 400, 500, 6},   // 500-byte fragments match the others
        {3000, 1000, 150, 400, 500, 4},  // a high penalty settles for fewer; 4 and 5 tie
        {999, 999, 1, 100, 999, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.fragments, Vp8PartitionAggregator::CalcNumberOfFragments(c.size, c.max_payload, c.penalty,
                                                                              c.min_size, c.max_size))
            << c.size << " " << c.penalty;
    }
}

TEST(Vp8PartitionAggregatorTest, OptimalConfigurationWithPriorSizes) {
    RTPFragmentationHeader fragmentation;
    SetPartitions(&fragmentation, {100, 100, 400, 100});
    Vp8PartitionAggregator free(fragmentation, 0, 3);
    // Alone, everything fits one packet.
    EXPECT_EQ((Vp8PartitionAggregator::ConfigVec{0, 0, 0, 0}), free.FindOptimalConfiguration(1000, 1));
    Vp8PartitionAggregator matched(fragmentation, 0, 3);
    matched.SetPriorMinMax(300, 400);
    // Beside packets of 300..400 bytes: 200, 400, 100 spreads less than 700 alone.
    const Vp8PartitionAggregator::ConfigVec config = matched.FindOptimalConfiguration(1000, 1);
    EXPECT_EQ((Vp8PartitionAggregator::ConfigVec{0, 0, 1, 1}), config);
    int min_size = -1;
    int max_size = -1;
    matched.CalcMinMax(config, &min_size, &max_size);
    EXPECT_EQ(200, min_size);
    EXPECT_EQ(500, max_size);
}

// The settings byte decides which temporal layers are kept for resending, as the cases show. With
// 2, frames with no temporal index or layer 0 can be resent, but layer 1 cannot. With 4, only
// layer 1 can. 0xFF accepts layer 1 as well.
TEST(Vp8SendTest, StorageFollowsTheTemporalLayer) {
    struct Case {
        int8_t temporal;
        uint8_t settings;
        bool resendable;
    } cases[] = {
        {kNoTemporalIdx, 2, true}, {0, 2, true}, {1, 2, false}, {0, 4, false}, {1, 4, true}, {1, 0xFF, true},
    };
    for (const Case& c : cases) {
        videotest::VideoRig v;
        ASSERT_EQ(0, v.rig.sender.SetSelectiveRetransmissions(c.settings));
        RTPVideoTypeHeader header;
        header.VP8 = NoFields();
        header.VP8.temporalIdx = c.temporal;
        ASSERT_EQ(0, v.Send(kVideoFrameDelta, videotest::kVp8Pt, 0, sendertest::Pattern(3000, 1), nullptr, &header));
        // At 1199 bytes per packet (1200 less the descriptor), 3000 bytes need three packets.
        ASSERT_EQ(3u, v.packets().size());
        v.rig.clock.AdvanceTimeMilliseconds(100);
        EXPECT_EQ(c.resendable, v.rig.sender.ReSendPacket(sendertest::kSeq) > 0)
            << int(c.temporal) << " " << int(c.settings);
    }
}

TEST(Vp8SendTest, OneQueuedRtcpPacketPerPacketInReservedRoom) {
    videotest::VideoRig v;
    // Each RTCP packet gets its own pattern seed, so the order in which they ride can be checked.
    v.QueueRtcp(250, 0x81);
    v.QueueRtcp(250, 0x82);
    v.QueueRtcp(250, 0x83);
    const Bytes frame = sendertest::Pattern(1800, 9);
    ASSERT_EQ(0, v.Send(kVideoFrameKey, videotest::kVp8Pt, 0, frame));
    // 1200 - 266 = 934 bytes per packet: two packets, each with one RTCP packet.
    ASSERT_EQ(2u, v.packets().size());
    Bytes joined;
    for (size_t i = 0; i < 2; ++i) {
        const Bytes& p = v.packets()[i];
        const std::vector<videotest::Element> elements = videotest::Elements(p);
        ASSERT_EQ(1u, elements.size());
        EXPECT_EQ(kRtcpExtId, elements[0].id);
        EXPECT_EQ(sendertest::Pattern(250, static_cast<uint8_t>(0x81 + i)), elements[0].data);
        EXPECT_LE(p.size(), size_t{videotest::kMaxPayloadLength});
        const Bytes payload = videotest::PayloadOf(p);
        EXPECT_EQ(901u, payload.size());  // 900 + 1-byte descriptor
        joined.insert(joined.end(), payload.begin() + 1, payload.end());
        EXPECT_EQ(i == 1, sendertest::Marker(p));
    }
    EXPECT_EQ(frame, joined);
    // The two packets took one each, so the third RTCP packet stays queued.
    EXPECT_EQ(1u, v.Queued());
}

// Every send fails, yet all three packets of the frame are tried and the frame still returns -1.
// Each failure is traced with its packet number, so the line for number 2 appears exactly once.
TEST(Vp8SendTest, FailedPacketsAreTracedAndTheFrameGoesOn) {
    tracetest::TraceCapture trace;
    videotest::VideoRig v;
    v.rig.transport.fail_when = sendertest::FailAll;
    EXPECT_EQ(-1, v.Send(kVideoFrameKey, videotest::kVp8Pt, 0, sendertest::Pattern(3000, 1)));
    EXPECT_EQ(3, v.rig.transport.calls);
    EXPECT_EQ(1, trace.CountEndingWith("RTPSenderVideo::SendVP8 failed to send packet number 2"));
}

}  // namespace
}  // namespace webrtc
