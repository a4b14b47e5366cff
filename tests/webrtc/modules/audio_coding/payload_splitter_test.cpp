// The payload splitter: RED payloads into blocks (with lengths that do not fit),
// foreign redundant blocks, and the by-samples and by-frames tables.
#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/audio_coding/audio_packets.h"
#include "webrtc/modules/audio_coding/neteq4/decoder_database.h"
#include "webrtc/modules/audio_coding/neteq4/payload_splitter.h"

namespace webrtc {
namespace {

using audiotest::MakePacket;
using audiotest::MakePacketWithPayload;
using audiotest::OwnedList;

// One redundant block as RedPayload writes it: length goes into the header's 10-bit length field,
// while data_length is the number of data bytes actually appended, so a case can make the header
// claim more than the payload holds.
struct RedBlock {
    uint8_t pt;
    uint16_t timestamp_offset;  // 14 bits
    uint16_t length;            // 10 bits as written; data written is data_length
    int data_length;
};

// RFC 2198 payload: headers, then each block's data filled with 0x10 * (index + 1), then
// primary_length bytes of 0xEE.
std::vector<uint8_t> RedPayload(const std::vector<RedBlock>& redundant, uint8_t primary_pt, int primary_length) {
    // Each redundant block gets a 4-byte header with F = 1 (0x80) and its payload type. The 14-bit
    // offset is split into its top 8 bits, then its low 6 bits, which share a byte with the top 2
    // bits of the 10-bit length. For type 0, offset 160 and length 20 the header is 0x80, 0x02,
    // 0x80, 0x14.
    std::vector<uint8_t> payload;
    for (const RedBlock& b : redundant) {
        payload.push_back(static_cast<uint8_t>(0x80 | b.pt));
        payload.push_back(static_cast<uint8_t>(b.timestamp_offset >> 6));
        payload.push_back(static_cast<uint8_t>(((b.timestamp_offset & 0x3F) << 2) | ((b.length >> 8) & 0x03)));
        payload.push_back(static_cast<uint8_t>(b.length & 0xFF));
    }
    // The primary's one-byte header has F = 0 and is pushed without a mask, so primary_pt must
    // stay under 128.
    payload.push_back(primary_pt);
    // Data follows in header order, and block i is filled with 0x10 * (i + 1), so the first
    // header's data is 0x10 and the second's is 0x20; the fills show which block each resulting
    // packet came from.
    for (size_t i = 0; i < redundant.size(); ++i) {
        payload.insert(payload.end(), static_cast<size_t>(redundant[i].data_length),
                       static_cast<uint8_t>(0x10 * (i + 1)));
    }
    payload.insert(payload.end(), static_cast<size_t>(primary_length), 0xEE);
    return payload;
}

// An expected packet: payload type, timestamp, payload length, primary flag, and the byte that
// every payload byte must equal.
struct Block {
    uint8_t pt;
    uint32_t ts;
    int length;
    bool primary;
    uint8_t fill;
};

void ExpectBlocks(const PacketList& list, const std::vector<Block>& expected) {
    // The size assertion stops before expected is indexed past its end; a zero-length packet has
    // no fill byte to check.
    ASSERT_EQ(expected.size(), list.size());
    size_t i = 0;
    for (const Packet* packet : list) {
        SCOPED_TRACE(i);
        const Block& e = expected[i++];
        EXPECT_EQ(e.pt, packet->header.payloadType);
        EXPECT_EQ(e.ts, packet->header.timestamp);
        // Every piece keeps the sequence number of its source, which all tests here set to 4711.
        EXPECT_EQ(4711, packet->header.sequenceNumber);
        EXPECT_EQ(e.length, packet->payload_length);
        EXPECT_EQ(e.primary, packet->primary);
        for (int k = 0; k < packet->payload_length; ++k) ASSERT_EQ(e.fill, packet->payload[k]);
    }
}

struct RedCase {
    const char* name;
    std::vector<uint8_t> payload;
    int expected_result;
    std::vector<Block> expected;
};

TEST(PayloadSplitterRedTest, SplitsBlocksPrimaryFirst) {
    const uint32_t ts = 100000;
    // Expected packets come primary first, then the redundant blocks from the last header back to
    // the first, each at ts minus its offset; in the two-block case the 0x20 data at 99840 comes
    // before the 0x10 data at 99680. On kRedLengthMismatch the list keeps only the blocks read
    // before the one that did not fit.
    const RedCase cases[] = {
        {"one redundant block", RedPayload({{0, 160, 20, 20}}, 0, 30), PayloadSplitter::kOK,
         {{0, ts, 30, true, 0xEE}, {0, ts - 160, 20, false, 0x10}}},
        {"two redundant blocks", RedPayload({{8, 320, 10, 10}, {0, 160, 12, 12}}, 0, 5), PayloadSplitter::kOK,
         {{0, ts, 5, true, 0xEE}, {0, ts - 160, 12, false, 0x20}, {8, ts - 320, 10, false, 0x10}}},
        {"largest offset and length", RedPayload({{0, 16383, 1023, 1023}}, 0, 1), PayloadSplitter::kOK,
         {{0, ts, 1, true, 0xEE}, {0, ts - 16383, 1023, false, 0x10}}},
        {"primary only", RedPayload({}, 0, 7), PayloadSplitter::kOK, {{0, ts, 7, true, 0xEE}}},
        {"empty primary", RedPayload({{0, 160, 20, 20}}, 0, 0), PayloadSplitter::kOK,
         {{0, ts, 0, true, 0xEE}, {0, ts - 160, 20, false, 0x10}}},
        // The first block claims more than the payload holds: nothing fits.
        {"first block past the end", RedPayload({{0, 160, 200, 20}}, 0, 30), PayloadSplitter::kRedLengthMismatch, {}},
        // The second block does not fit: the first keeps its data.
        {"second block past the end", RedPayload({{0, 320, 10, 10}, {0, 160, 300, 12}}, 0, 5),
         PayloadSplitter::kRedLengthMismatch, {{0, ts - 320, 10, false, 0x10}}},
        // Every header has F = 1 up to the end: the walk stops there.
        {"headers to the end", {0x80, 0, 0, 0, 0x80, 0, 0}, PayloadSplitter::kRedLengthMismatch, {}},
        {"one header byte short", {0x80, 0x02, 0x80}, PayloadSplitter::kRedLengthMismatch, {}},
        {"empty payload", {}, PayloadSplitter::kRedLengthMismatch, {}},
    };
    // One splitter serves every case, so each expectation must hold whatever the earlier calls
    // did.
    PayloadSplitter splitter;
    for (const RedCase& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedList list;
        list->push_back(MakePacketWithPayload(4711, ts, audiotest::kPtRed, c.payload));
        // SplitRed replaces the RED packet in the list with the packets it finds.
        EXPECT_EQ(c.expected_result, splitter.SplitRed(list.get()));
        ExpectBlocks(*list, c.expected);
    }
}

TEST(PayloadSplitterRedTest, EveryPacketOfTheListIsSplit) {
    PayloadSplitter splitter;
    OwnedList list;
    // Three bytes open a header with F = 1 but stop short of its 4 bytes. This packet leaves
    // nothing in the list, the next packet is still split, and the mismatch is the result of the
    // whole call.
    list->push_back(MakePacketWithPayload(4711, 1000, audiotest::kPtRed, {0x80, 0, 0}));  // broken
    list->push_back(MakePacketWithPayload(4711, 2000, audiotest::kPtRed, RedPayload({{0, 160, 4, 4}}, 0, 3)));
    EXPECT_EQ(PayloadSplitter::kRedLengthMismatch, splitter.SplitRed(list.get()));
    ExpectBlocks(*list, {{0, 2000, 3, true, 0xEE}, {0, 1840, 4, false, 0x10}});
}

// The default-built Packet must make SplitRed stop on a check whose message contains
// red_packet->payload. The list is built inside the death statement, so only the child process
// runs it.
TEST(PayloadSplitterRedTest, RedPacketWithoutPayloadStops) {
    PayloadSplitter splitter;
    EXPECT_DEATH(
        {
            PacketList list;
            list.push_back(new Packet);
            splitter.SplitRed(&list);
        },
        "red_packet->payload");
}

// CheckRedPayloads returns how many packets it deleted. In the first case only the 8, which
// differs from the first type 0, goes, while 13 stays; an empty list deletes nothing.
TEST(PayloadSplitterRedTest, CheckRedPayloadsKeepsTheFirstSpeechType) {
    DecoderDatabase database;
    audiotest::RegisterChannelTypes(&database);
    PayloadSplitter splitter;
    struct {
        std::vector<uint8_t> pts;
        int deleted;
        std::vector<uint8_t> remaining;
    } cases[] = {
        {{0, 13, 8, 0}, 1, {0, 13, 0}},
        {{101, 8, 0, 100}, 1, {101, 8, 100}},
        {{13, 101}, 0, {13, 101}},
        {{}, 0, {}},
    };
    for (const auto& c : cases) {
        OwnedList list;
        uint16_t seq = 0;
        // Only payload types matter here; sequence numbers count up from 0 and all timestamps are
        // 0.
        for (uint8_t pt : c.pts) list->push_back(MakePacket(seq++, 0, pt));
        EXPECT_EQ(c.deleted, splitter.CheckRedPayloads(list.get(), database));
        std::vector<uint8_t> remaining;
        for (const Packet* p : *list) remaining.push_back(p->header.payloadType);
        EXPECT_EQ(c.remaining, remaining);
    }
}

// One source packet of length bytes for a codec; timestamp_step is the expected timestamp gap
// between consecutive pieces.
struct AudioSplitCase {
    const char* name;
    NetEqDecoder codec;
    int length;
    int expected_result;
    std::vector<int> piece_lengths;  // empty with kOK: the packet vanished
    uint32_t timestamp_step;
    bool unchanged;  // the source packet stays in the list as it was
};

TEST(PayloadSplitterAudioTest, SplitsByDecoderType) {
    // Steps follow the bytes per sample. PCMu 730 bytes splits as 182, 182, 182, with the 2-byte
    // remainder added to the last piece (184), each step 182. 16-bit 48 kHz stereo gives 3840 / (2
    // × 2) = 960. G.722 160-byte pieces step 320. iLBC 38-byte frames step 160 and 50-byte frames
    // step 240, while 77 fits neither size.
    const AudioSplitCase cases[] = {
        {"PCMu 60 ms", kDecoderPCMu, 480, PayloadSplitter::kOK, {240, 240}, 240, false},
        {"PCMu 100 ms", kDecoderPCMu, 800, PayloadSplitter::kOK, {200, 200, 200, 200}, 200, false},
        {"PCMu 20 ms is replaced by one piece", kDecoderPCMu, 160, PayloadSplitter::kOK, {160}, 0, false},
        {"PCMu remainder joins the last piece", kDecoderPCMu, 730, PayloadSplitter::kOK, {182, 182, 182, 184}, 182,
         false},
        {"PCMu empty payload", kDecoderPCMu, 0, PayloadSplitter::kOK, {}, 0, false},
        {"PCMa 2ch 40 ms", kDecoderPCMa_2ch, 640, PayloadSplitter::kOK, {320, 320}, 160, false},
        {"PCM16B 40 ms", kDecoderPCM16B, 640, PayloadSplitter::kOK, {320, 320}, 160, false},
        {"PCM16B 48 kHz stereo 40 ms", kDecoderPCM16Bswb48kHz_2ch, 7680, PayloadSplitter::kOK, {3840, 3840}, 960,
         false},
        {"PCM16B 5ch 60 ms", kDecoderPCM16B_5ch, 4800, PayloadSplitter::kOK, {2400, 2400}, 240, false},
        {"G.722 40 ms", kDecoderG722, 320, PayloadSplitter::kOK, {160, 160}, 320, false},
        {"iLBC two 20 ms frames", kDecoderILBC, 76, PayloadSplitter::kOK, {38, 38}, 160, false},
        {"iLBC one 20 ms frame", kDecoderILBC, 38, PayloadSplitter::kOK, {38}, 0, true},
        {"iLBC two 30 ms frames", kDecoderILBC, 100, PayloadSplitter::kOK, {50, 50}, 240, false},
        {"iLBC not whole frames", kDecoderILBC, 77, PayloadSplitter::kFrameSplitError, {77}, 0, true},
        {"iLBC too large", kDecoderILBC, 950, PayloadSplitter::kTooLargePayload, {950}, 0, true},
        {"Opus passes", kDecoderOpus, 500, PayloadSplitter::kOK, {500}, 0, true},
        {"comfort noise passes", kDecoderCNGnb, 9, PayloadSplitter::kOK, {9}, 0, true},
        {"G.722 stereo passes", kDecoderG722_2ch, 640, PayloadSplitter::kOK, {640}, 0, true},
    };
    PayloadSplitter splitter;
    for (const AudioSplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderDatabase database;
        // Payload type 96 is registered in a fresh database per case, so only the codec decides
        // the split.
        ASSERT_EQ(DecoderDatabase::kOK, database.RegisterPayload(96, c.codec));
        OwnedList list;
        // The primary flag false must carry over to every piece.
        Packet* source = MakePacket(4711, 90000, 96, c.length, /*primary=*/false);
        list->push_back(source);
        EXPECT_EQ(c.expected_result, splitter.SplitAudio(list.get(), database));
        // For the empty PCMu payload this expects an empty list: the source is removed and no
        // piece is added.
        ASSERT_EQ(c.piece_lengths.size(), list->size());
        // A packet left alone stays the same object at the front of the list, and no piece checks
        // run.
        if (c.unchanged) {
            EXPECT_EQ(source, list->front());
            continue;
        }
        int offset = 0;
        uint32_t ts = 90000;
        for (const Packet* piece : *list) {
            // A split yields new packets, even the single 160-byte PCMu piece.
            EXPECT_NE(source, piece);
            EXPECT_EQ(4711, piece->header.sequenceNumber);
            EXPECT_EQ(96, piece->header.payloadType);
            EXPECT_FALSE(piece->primary);
            EXPECT_EQ(ts, piece->header.timestamp);
            for (int k = 0; k < piece->payload_length; ++k) {
                // The source's bytes count up from 0 modulo 256, so this holds only if each piece
                // is the next slice of the source, in order.
                ASSERT_EQ(static_cast<uint8_t>(offset + k), piece->payload[k]);
            }
            offset += piece->payload_length;
            ts += c.timestamp_step;
        }
        std::vector<int> lengths;
        for (const Packet* piece : *list) lengths.push_back(piece->payload_length);
        EXPECT_EQ(c.piece_lengths, lengths);
        // The pieces together cover the source with no byte lost or repeated.
        EXPECT_EQ(c.length, offset);
    }
}

TEST(PayloadSplitterAudioTest, FailureLeavesTheRestUnchanged) {
    DecoderDatabase database;
    audiotest::RegisterChannelTypes(&database);
    PayloadSplitter splitter;
    OwnedList list;
    list->push_back(MakePacket(1, 0, audiotest::kPtPcmu, 480));
    list->push_back(MakePacket(2, 480, audiotest::kPtUnregistered, 480));
    list->push_back(MakePacket(3, 960, audiotest::kPtPcmu, 480));
    // The first PCMu packet is split into 240 and 240. The unregistered second packet stops the
    // call with kUnknownPayloadType, and both it and the third PCMu packet stay whole.
    EXPECT_EQ(PayloadSplitter::kUnknownPayloadType, splitter.SplitAudio(list.get(), database));
    std::vector<int> lengths;
    for (const Packet* p : *list) lengths.push_back(p->payload_length);
    EXPECT_EQ((std::vector<int>{240, 240, 480, 480}), lengths);
}

TEST(PayloadSplitterAudioTest, SplitByFramesDirectly) {
    PayloadSplitter splitter;
    OwnedList source;
    source->push_back(MakePacket(9, 1000, 0, 0));
    OwnedList pieces;
    // With 20-byte frames of 160 timestamps each, an empty source yields no pieces and kOK.
    EXPECT_EQ(PayloadSplitter::kOK, splitter.SplitByFrames(source->front(), 20, 160, pieces.get()));
    EXPECT_TRUE(pieces->empty());
    source->push_back(MakePacket(9, 1000, 0, 60));
    EXPECT_EQ(PayloadSplitter::kOK, splitter.SplitByFrames(source->back(), 20, 160, pieces.get()));
    // 60 bytes make three 20-byte pieces, the last at 1000 + 2 × 160 = 1320.
    ASSERT_EQ(3u, pieces->size());
    EXPECT_EQ(1320u, pieces->back()->header.timestamp);
    EXPECT_EQ(60, source->back()->payload_length);  // the source is untouched
}

}  // namespace
}  // namespace webrtc
