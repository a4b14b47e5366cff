// The audio packet buffer: ordering by sequence number and timestamp with wrap-around,
// duplicates, pieces of split packets, overflow, payload-type changes, extraction,
// discarding and the arrival statistics.
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/audio_coding/audio_packets.h"
#include "tests/webrtc/modules/audio_coding/opus_packets.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/audio_coding/neteq4/decoder_database.h"
#include "webrtc/modules/audio_coding/neteq4/packet_buffer.h"
#include "webrtc/modules/audio_coding/neteq4/payload_splitter.h"

namespace webrtc {
namespace {

using audiotest::Drain;
using audiotest::MakePacket;
using audiotest::OwnedList;
using audiotest::SeqTs;

// Each test gets a fresh buffer_; the first two constructor arguments act as packet and byte
// limits, as the larger buffer in the limits test shows (640 packets, 302080 bytes).
class PacketBufferTest : public ::testing::Test {
protected:
    // InsertPacketList and NumSamplesInBuffer take database_ to look up payload types, so the
    // fixture registers every type the tests use before any insertion.
    PacketBufferTest() : buffer_(10, 1000, 7) { audiotest::RegisterChannelTypes(&database_); }

    DecoderDatabase database_;
    PacketBuffer buffer_;
};

// One arrival in an ordering case; primary false makes the packet a redundant copy, which the
// buffer places differently depending on red_flag.
struct Arrival {
    uint16_t seq;
    uint32_t ts;
    bool primary;
    bool red_flag;  // the RED header-extension flag
};

// A case lists packets in arrival order and the (sequence number, timestamp) pairs expected when
// the buffer is drained.
struct OrderCase {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<SeqTs> expected;
};

TEST_F(PacketBufferTest, PlaysInSequenceAndTimestampOrder) {
    // Worked numbers: in "half range" 40000 - 7232 = 32768, so 7232 drains first; in "redundant by
    // timestamp" the copy with timestamp 320 sits between 160 and 480 although its number 3 is the
    // lowest.
    const OrderCase cases[] = {
        {"reordered", {{10, 0, true, false}, {12, 320, true, false}, {11, 160, true, false}},
         {{10, 0}, {11, 160}, {12, 320}}},
        {"wrap", {{65534, 0, true, false}, {65535, 160, true, false}, {2, 640, true, false}},
         {{65534, 0}, {65535, 160}, {2, 640}}},
        {"wrap reversed", {{2, 640, true, false}, {65535, 160, true, false}, {65534, 0, true, false}},
         {{65534, 0}, {65535, 160}, {2, 640}}},
        // A difference of exactly 32768 counts as older: the new packet goes first.
        {"half range", {{40000, 1000, true, false}, {7232, 500, true, false}}, {{7232, 500}, {40000, 1000}}},
        // A redundant copy without the RED flag is placed by timestamp, whatever its number.
        {"redundant by timestamp",
         {{10, 160, true, false}, {11, 480, true, false}, {3, 320, false, false}},
         {{10, 160}, {3, 320}, {11, 480}}},
        // With the RED flag a redundant copy is placed by sequence number.
        {"redundant with flag",
         {{10, 160, true, false}, {12, 480, true, false}, {11, 9999, false, true}},
         {{10, 160}, {11, 9999}, {12, 480}}},
    };
    // All cases share buffer_, so each one must leave it empty; the checks after Drain confirm
    // that before the next case starts.
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Arrival& a : c.arrivals) {
            // Every packet carries a 10-byte PCMU payload, which is what the memory check below
            // multiplies by.
            Packet* packet = MakePacket(a.seq, a.ts, audiotest::kPtPcmu, 10, a.primary);
            packet->header.extension.red.isRed = a.red_flag;
            ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(packet));
        }
        EXPECT_EQ(static_cast<int>(c.arrivals.size()), buffer_.NumPacketsInBuffer());
        // Memory counts payload bytes only: three 10-byte packets give 30.
        EXPECT_EQ(10 * static_cast<int>(c.arrivals.size()), buffer_.current_memory_bytes());
        // Drain pulls packets out in the buffer's play order, so this comparison is the ordering
        // check itself.
        EXPECT_EQ(c.expected, Drain(&buffer_));
        EXPECT_EQ(0, buffer_.current_memory_bytes());
        EXPECT_TRUE(buffer_.Empty());
    }
}

TEST_F(PacketBufferTest, DuplicatesAreDroppedAndCountedByKind) {
    tracetest::TraceCapture capture;
    // Three primaries inserted out of order; the later duplicates must match them by number or by
    // timestamp.
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(10, 0)));
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(12, 320)));
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(11, 160)));
    // Same sequence number again: a duplicate of the primary.
    EXPECT_EQ(PacketBuffer::kDuplicatePacket, buffer_.InsertPacket(MakePacket(12, 320, audiotest::kPtPcmu, 10)));
    // A redundant copy of a buffered timestamp, under another number: a redundant duplicate.
    EXPECT_EQ(PacketBuffer::kDuplicatePacket,
              buffer_.InsertPacket(MakePacket(40, 160, audiotest::kPtPcmu, 7, /*primary=*/false)));
    // Both duplicates were deleted without being stored, so only the 30 bytes of the three
    // originals are counted.
    EXPECT_EQ(3, buffer_.NumPacketsInBuffer());
    EXPECT_EQ(30, buffer_.current_memory_bytes());

    uint32_t framerate = 0;
    uint32_t bitrate = 0;
    // The first report at 1000 ms measures from time 0, so 3 packets and 30 bytes fall in a
    // one-second interval.
    buffer_.IncomingRateStatistics(&framerate, &bitrate, 1000);
    EXPECT_EQ(1u, framerate);  // (0 + 3) / 2
    EXPECT_EQ(30u, bitrate);   // 30 bytes in 1000 ms, as (30 * 100 / 1000) * 10
    EXPECT_EQ(1, capture.CountEndingWith("InsertPacket: Duplicate packet sn=12"));
    EXPECT_EQ(1, capture.CountEndingWith("InsertPacket: Duplicate packet sn=40"));
    // Each stored packet is traced with its number, timestamp, primary flag and rtxTag; the two
    // duplicates get the "Duplicate packet" line instead.
    EXPECT_EQ(1, capture.CountEndingWith("InsertPacket: sn=11 ts=160 primary=1 rtxTag=0"));
    // The trace keeps the two kinds of duplicate apart: the 10 bytes of the primary duplicate
    // appear under bps_dup, while the 7 bytes of the redundant one appear only in the bps_red
    // parentheses.
    EXPECT_EQ(1, capture.CountEndingWith("Audio incoming status: fps=3(3) bps=30(30) bps_red=0(7) bps_dup=10(10)"));
}

// Sequence number 5 is used three times with different timestamps, as a splitter produces; none of
// them may be taken for a duplicate.
TEST_F(PacketBufferTest, KeepsEveryPieceOfASplitPacket) {
    // Pieces share the source's sequence number; they are kept and ordered by timestamp.
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(4, 0)));
    // Pieces arrive out of timestamp order, so the buffer must sort within one sequence number
    // too.
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(6, 960)));
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(5, 480)));
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(5, 720)));
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(5, 240)));
    // The same piece again is a duplicate.
    EXPECT_EQ(PacketBuffer::kDuplicatePacket, buffer_.InsertPacket(MakePacket(5, 480)));
    // The three pieces of packet 5 come out by ascending timestamp, between packets 4 and 6.
    const std::vector<SeqTs> expected = {{4, 0}, {5, 240}, {5, 480}, {5, 720}, {6, 960}};
    EXPECT_EQ(expected, Drain(&buffer_));
}

TEST_F(PacketBufferTest, SplitG711PacketReachesTheBufferWhole) {
    // A buffer large enough that the 1280 bytes and six pieces cannot trigger a flush.
    PacketBuffer buffer(640, 302080, 7);
    PayloadSplitter splitter;
    OwnedList list;
    list->push_back(MakePacket(100, 8000, audiotest::kPtPcmu, 800));  // 100 ms of µ-law
    list->push_back(MakePacket(101, 8800, audiotest::kPtPcmu, 480));  // 60 ms
    // SplitAudio replaces each G.711 packet in the list with pieces that keep its sequence number:
    // 800 bytes become four pieces of 200 at timestamps 8000, 8200, 8400 and 8600, and 480 bytes
    // become two of 240 at 8800 and 9040.
    ASSERT_EQ(PayloadSplitter::kOK, splitter.SplitAudio(list.get(), database_));
    uint8_t current_pt = audiotest::kPtPcmu;
    uint8_t current_cng_pt = 255;
    EXPECT_EQ(PacketBuffer::kOK, buffer.InsertPacketList(list.get(), database_, &current_pt, &current_cng_pt));
    // InsertPacketList takes every packet out of the caller's list, so ownership has passed to the
    // buffer.
    EXPECT_TRUE(list->empty());
    const std::vector<SeqTs> expected = {{100, 8000}, {100, 8200}, {100, 8400}, {100, 8600}, {101, 8800},
                                         {101, 9040}};
    // 800 + 480 = 1280: splitting keeps every payload byte.
    EXPECT_EQ(1280, buffer.current_memory_bytes());
    EXPECT_EQ(expected, Drain(&buffer));
}

TEST(PacketBufferLimitsTest, OverflowFlushesAndOversizeIsRefused) {
    tracetest::TraceCapture capture;
    PacketBuffer buffer(640, 302080, 7);
    // Exactly 640 packets fill the buffer without a flush.
    for (int i = 0; i < 640; ++i) {
        ASSERT_EQ(PacketBuffer::kOK,
                  buffer.InsertPacket(MakePacket(static_cast<uint16_t>(i), static_cast<uint32_t>(i * 160))));
    }
    // The 641st packet flushes all 640 stored ones and is then kept alone, which the timestamp
    // check below confirms.
    EXPECT_EQ(PacketBuffer::kFlushed, buffer.InsertPacket(MakePacket(640, 640 * 160)));
    EXPECT_EQ(1, buffer.NumPacketsInBuffer());
    EXPECT_EQ(640u * 160u, buffer.NextRtpHeader()->timestamp);

    // The byte limit flushes too.
    EXPECT_EQ(PacketBuffer::kFlushed, buffer.InsertPacket(MakePacket(641, 641 * 160, audiotest::kPtPcmu, 302071)));
    EXPECT_EQ(1, buffer.NumPacketsInBuffer());
    EXPECT_EQ(302071, buffer.current_memory_bytes());

    // A payload that exceeds the limit alone is deleted and leaves the buffer empty.
    EXPECT_EQ(PacketBuffer::kOversizePacket, buffer.InsertPacket(MakePacket(642, 0, audiotest::kPtPcmu, 302081)));
    EXPECT_TRUE(buffer.Empty());
    EXPECT_EQ(0, buffer.current_memory_bytes());
    // Each of the three flushes writes one "Packet buffer full" trace.
    EXPECT_EQ(3, capture.CountEndingWith("Packet buffer full"));
}

TEST_F(PacketBufferTest, InvalidPacketsAreRefused) {
    tracetest::TraceCapture capture;
    // A null packet is refused without touching the buffer.
    EXPECT_EQ(PacketBuffer::kInvalidPacket, buffer_.InsertPacket(0));
    Packet* no_payload = new Packet;  // deleted by the buffer
    EXPECT_EQ(PacketBuffer::kInvalidPacket, buffer_.InsertPacket(no_payload));
    EXPECT_TRUE(buffer_.Empty());
    EXPECT_EQ(2, capture.CountEndingWith("InsertPacket: Invalid packet"));
}

// current_pt and current_cng_pt are the values passed in by pointer; expected_pt and
// expected_cng_pt are what InsertPacketList must leave in them, with 255 standing for no type yet.
struct TypeChangeCase {
    const char* name;
    uint8_t current_pt;
    uint8_t current_cng_pt;
    std::vector<uint8_t> list_pts;
    int expected_result;
    uint8_t expected_pt;
    uint8_t expected_cng_pt;
    int expected_packets;  // one packet of type 0 was buffered before
};

// A speech type change flushes and resets the comfort-noise type to 255, and a comfort-noise
// change does the reverse; a first type after 255, DTMF (101) and RED (127) change nothing.
TEST_F(PacketBufferTest, PayloadTypeChangesFlush) {
    const TypeChangeCase cases[] = {
        {"same speech type", 0, 13, {0}, PacketBuffer::kOK, 0, 13, 2},
        {"speech type change", 0, 13, {98}, PacketBuffer::kFlushed, 98, 255, 1},
        {"first speech type", 255, 255, {98}, PacketBuffer::kOK, 98, 255, 2},
        {"comfort-noise type change", 0, 13, {100}, PacketBuffer::kFlushed, 255, 100, 1},
        {"first comfort-noise type", 0, 255, {13}, PacketBuffer::kOK, 0, 13, 2},
        {"DTMF leaves both", 0, 13, {101}, PacketBuffer::kOK, 0, 13, 2},
        {"RED leaves both", 0, 13, {127}, PacketBuffer::kOK, 0, 13, 2},
        {"change then back", 0, 13, {98, 0}, PacketBuffer::kFlushed, 0, 255, 1},
    };
    for (const TypeChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new buffer per case keeps the packet counts independent.
        PacketBuffer buffer(10, 1000, 7);
        // This type-0 packet is what a flush removes: expected_packets of 1 means only the last
        // list packet survived.
        ASSERT_EQ(PacketBuffer::kOK, buffer.InsertPacket(MakePacket(1, 0, 0)));
        OwnedList list;
        // Numbers start at 2 so no list packet is a duplicate of the one already buffered.
        uint16_t seq = 2;
        for (uint8_t pt : c.list_pts) {
            list->push_back(MakePacket(seq, seq * 160u, pt));
            ++seq;
        }
        uint8_t current_pt = c.current_pt;
        uint8_t current_cng_pt = c.current_cng_pt;
        EXPECT_EQ(c.expected_result, buffer.InsertPacketList(list.get(), database_, &current_pt, &current_cng_pt));
        EXPECT_TRUE(list->empty());
        EXPECT_EQ(c.expected_pt, current_pt);
        EXPECT_EQ(c.expected_cng_pt, current_cng_pt);
        EXPECT_EQ(c.expected_packets, buffer.NumPacketsInBuffer());
    }
}

TEST_F(PacketBufferTest, ListResultsAndTraces) {
    tracetest::TraceCapture capture;
    uint8_t current_pt = 0;
    uint8_t current_cng_pt = 255;
    {
        // A flush wins over later duplicates.
        OwnedList list;
        // The first packet is type 98 while current_pt is 0, so it flushes; the second is a
        // duplicate of it, and the list still reports kFlushed.
        list->push_back(MakePacket(1, 0, 98));
        list->push_back(MakePacket(1, 0, 98));
        EXPECT_EQ(PacketBuffer::kFlushed, buffer_.InsertPacketList(list.get(), database_, &current_pt, &current_cng_pt));
    }
    {
        // current_pt is now 98, so no flush; the packet matches the one kept from the previous
        // list.
        OwnedList list;
        list->push_back(MakePacket(1, 0, 98));
        EXPECT_EQ(PacketBuffer::kDuplicatePacket,
                  buffer_.InsertPacketList(list.get(), database_, &current_pt, &current_cng_pt));
    }
    {
        // An invalid packet stops the list; what was inserted before stays.
        OwnedList list;
        // Packet 2 goes in, the payload-less packet stops insertion, and packet 3 is never stored,
        // yet the list is still emptied.
        list->push_back(MakePacket(2, 160, 98));
        Packet* no_payload = new Packet;
        no_payload->header.payloadType = 98;
        list->push_back(no_payload);
        list->push_back(MakePacket(3, 320, 98));
        EXPECT_EQ(PacketBuffer::kInvalidPacket,
                  buffer_.InsertPacketList(list.get(), database_, &current_pt, &current_cng_pt));
        EXPECT_TRUE(list->empty());
        // The buffer holds packet 1 from the first list and packet 2 from this one.
        EXPECT_EQ(2, buffer_.NumPacketsInBuffer());
    }
    // Only the first list changed the payload type, so a single change trace is written.
    EXPECT_EQ(1, capture.CountEndingWith("PT changed: cur=0 packet=98"));
}

TEST_F(PacketBufferTest, ExtractionDiscardsPacketsOfTheSameTimestamp) {
    // Packets 1 and 2 share timestamp 100; packet 3 follows at 260.
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(1, 100, 0, 10)));
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(2, 100, 0, 20)));
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(3, 260, 0, 30)));
    // Waiting times add up on every buffered packet: 10 + 20 = 30.
    buffer_.IncrementWaitingTimes(10);
    buffer_.IncrementWaitingTimes(20);
    int discarded = -1;
    // GetNextPacket returns packet 1, deletes packet 2 because its timestamp is the same, and
    // reports that one packet in discarded.
    Packet* packet = buffer_.GetNextPacket(&discarded);
    ASSERT_TRUE(packet);
    EXPECT_EQ(1, packet->header.sequenceNumber);
    EXPECT_EQ(30, packet->waiting_time);
    EXPECT_EQ(1, discarded);
    EXPECT_EQ(1, buffer_.NumPacketsInBuffer());
    // Only packet 3 and its 30 bytes remain.
    EXPECT_EQ(30, buffer_.current_memory_bytes());
    // The returned packet now belongs to the caller.
    delete packet;

    // The first call removes packet 3; the second finds nothing, and both getters then return
    // null.
    EXPECT_EQ(PacketBuffer::kOK, buffer_.DiscardNextPacket());
    EXPECT_EQ(PacketBuffer::kBufferEmpty, buffer_.DiscardNextPacket());
    EXPECT_EQ(0, buffer_.GetNextPacket(&discarded));
    EXPECT_EQ(0, buffer_.NextRtpHeader());
}

// The channel's path: packets with their payload in the same allocation, inserted as a
// list and moved out into the caller's list with their nodes.
TEST_F(PacketBufferTest, MovesInlinePayloadPacketsInAndOut) {
    PacketList in;
    for (uint16_t seq : {3, 1, 2}) {
        // Payload sizes are 30, 10 and 20 bytes, 60 in all; each packet and its payload share one
        // allocation.
        Packet* packet = Packet::WithInlinePayload(seq * 10);
        packet->header.sequenceNumber = seq;
        // Packets 1 and 2 both get timestamp 100 and packet 3 gets 300, so extracting packet 1
        // discards packet 2.
        packet->header.timestamp = seq == 2 ? 100u : 100u * seq;  // 1 and 2 share a timestamp
        packet->header.payloadType = audiotest::kPtPcmu;
        // Each payload is filled with its own number so the bytes can be checked after the move.
        for (int i = 0; i < packet->payload_length; ++i) packet->payload[i] = static_cast<uint8_t>(seq);
        in.push_back(packet);
    }
    uint8_t current_pt = 0xFF;
    uint8_t current_cng_pt = 0xFF;
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacketList(&in, database_, &current_pt, &current_cng_pt));
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(3, buffer_.NumPacketsInBuffer());
    EXPECT_EQ(60, buffer_.current_memory_bytes());

    PacketList out;
    int discarded = -1;
    // MoveNextPacket appends the packet to out and also returns it, so out owns it from then on.
    Packet* first = buffer_.MoveNextPacket(&out, &discarded);
    ASSERT_TRUE(first);
    EXPECT_EQ(1, first->header.sequenceNumber);
    EXPECT_EQ(1, discarded);  // number 2, same timestamp
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(first, out.back());
    EXPECT_EQ(1, buffer_.NumPacketsInBuffer());
    // The 30 bytes left are packet 3's.
    EXPECT_EQ(30, buffer_.current_memory_bytes());
    // A null discarded pointer is accepted.
    Packet* second = buffer_.MoveNextPacket(&out, nullptr);
    ASSERT_TRUE(second);
    EXPECT_EQ(3, second->header.sequenceNumber);
    // The payload bytes reach the caller unchanged.
    EXPECT_EQ(std::vector<uint8_t>(30, 3), std::vector<uint8_t>(second->payload, second->payload + 30));
    EXPECT_EQ(2u, out.size());
    // An empty buffer returns null and still writes 0 to discarded.
    EXPECT_EQ(0, buffer_.MoveNextPacket(&out, &discarded));
    EXPECT_EQ(0, discarded);
    EXPECT_EQ(0, buffer_.current_memory_bytes());
    PacketBuffer::DeleteAllPackets(&out);  // deleted like any packet (ASan checks the pairing)
}

struct DiscardCase {
    const char* name;
    std::vector<uint32_t> timestamps;
    uint32_t limit;
    std::vector<uint32_t> remaining;
};

TEST_F(PacketBufferTest, DiscardOldPacketsWithWrap) {
    // Modulo 2^32, 4294967290 and 4294967295 lie before 3 and 5 lies after it; a distance of
    // 0x7FFFFFFE below the limit still counts as older, 0x7FFFFFFF does not.
    const DiscardCase cases[] = {
        {"older than the limit", {900, 999, 1000, 1100}, 1000, {1000, 1100}},
        {"across the wrap", {4294967290u, 4294967295u, 5}, 3, {5}},
        {"half range minus one is older", {100}, 100 + 0x7FFFFFFEu, {}},
        {"half range is not", {100}, 100 + 0x7FFFFFFFu, {100}},
    };
    for (const DiscardCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t seq = 0;
        // Numbers restart at 0 in each case; this works only because the previous case drained
        // buffer_.
        for (uint32_t ts : c.timestamps) ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(seq++, ts)));
        // DiscardOldPackets deletes only packets older than the limit.
        EXPECT_EQ(PacketBuffer::kOK, buffer_.DiscardOldPackets(c.limit));
        std::vector<uint32_t> remaining;
        for (const SeqTs& p : Drain(&buffer_)) remaining.push_back(p.ts);
        EXPECT_EQ(c.remaining, remaining);
    }
}

TEST_F(PacketBufferTest, TimestampQueries) {
    uint32_t ts = 0;
    // An empty buffer answers both timestamp queries with kBufferEmpty and a distance of 0.
    EXPECT_EQ(PacketBuffer::kBufferEmpty, buffer_.NextTimestamp(&ts));
    EXPECT_EQ(PacketBuffer::kBufferEmpty, buffer_.NextHigherTimestamp(0, &ts));
    EXPECT_EQ(0, buffer_.TsDistanceInBuffer());

    // Two timestamps across the wrap: 4294967295 and then 10.
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(1, 4294967295u)));
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(2, 10)));
    // Null output pointers are refused once the buffer holds packets.
    EXPECT_EQ(PacketBuffer::kInvalidPointer, buffer_.NextTimestamp(0));
    EXPECT_EQ(PacketBuffer::kInvalidPointer, buffer_.NextHigherTimestamp(0, 0));
    EXPECT_EQ(PacketBuffer::kOK, buffer_.NextTimestamp(&ts));
    EXPECT_EQ(4294967295u, ts);
    // The distance wraps: 10 - 4294967295 modulo 2^32 is 11.
    EXPECT_EQ(11, buffer_.TsDistanceInBuffer());
    // Plain unsigned comparison in list order: the first packet already matches.
    EXPECT_EQ(PacketBuffer::kOK, buffer_.NextHigherTimestamp(5, &ts));
    EXPECT_EQ(4294967295u, ts);

    ASSERT_EQ(PacketBuffer::kOK, buffer_.DiscardNextPacket());
    // With only timestamp 10 left, nothing is at least 4294967290 in plain unsigned order.
    EXPECT_EQ(PacketBuffer::kNotFound, buffer_.NextHigherTimestamp(4294967290u, &ts));
    // A timestamp equal to the argument counts as a match.
    EXPECT_EQ(PacketBuffer::kOK, buffer_.NextHigherTimestamp(10, &ts));
    EXPECT_EQ(10u, ts);
}

TEST_F(PacketBufferTest, NumSamplesFromDecoderDurations) {
    // Durations come from the decoder database per payload type; CNG counts as 0 and types it
    // cannot size count as the fallback argument.
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(1, 0, audiotest::kPtPcmu, 160)));        // 160
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(2, 160, audiotest::kPtG722, 160)));      // 320
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(audiotest::MakePacketWithPayload(
                                     3, 320, audiotest::kPtOpus, audiotest::OpusPackets(1).Encode(960))));                     // 640
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(4, 480, audiotest::kPtCngNb, 1)));       // 0
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(5, 640, audiotest::kPtDtmf, 4)));        // unknown
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(6, 800, audiotest::kPtUnregistered, 4)));  // unknown
    ASSERT_EQ(PacketBuffer::kOK, buffer_.InsertPacket(MakePacket(7, 960, audiotest::kPtIlbc, 37)));       // unknown
    // The three unknown durations each take the fallback of 80: 160 + 320 + 640 + 0 + 240 = 1360.
    EXPECT_EQ(160 + 320 + 640 + 0 + 3 * 80, buffer_.NumSamplesInBuffer(&database_, 80));
}

TEST(PacketBufferStatisticsTest, RatesPerInterval) {
    tracetest::TraceCapture capture;
    PacketBuffer buffer(640, 302080, 7);
    uint16_t seq = 0;
    // Each arrival is a 160-byte type-0 packet with the next sequence number and a matching
    // timestamp.
    auto arrive = [&](int packets) {
        for (int i = 0; i < packets; ++i, ++seq) {
            ASSERT_EQ(PacketBuffer::kOK, buffer.InsertPacket(MakePacket(seq, seq * 160u, 0, 160)));
        }
    };
    uint32_t fps = 0;
    uint32_t bps = 0;
    arrive(50);
    // 50 packets and 8000 bytes in the first second; fps is averaged with the 0 of the report
    // before, giving 25.
    buffer.IncomingRateStatistics(&fps, &bps, 1000);
    EXPECT_EQ(25u, fps);  // averaged with the empty report before
    EXPECT_EQ(8000u, bps);

    // Within the second the last rates come back as they are.
    arrive(5);
    // Only 300 ms after the last report: the last raw rates, 50 and 8000, come back as they are.
    buffer.IncomingRateStatistics(&fps, &bps, 1300);
    EXPECT_EQ(50u, fps);
    EXPECT_EQ(8000u, bps);

    arrive(95);  // 100 packets in 1000 ms
    // 100 packets of 160 bytes in 1000 ms give 16000 bytes per second; fps averages 50 and 100 to
    // 75.
    buffer.IncomingRateStatistics(&fps, &bps, 2000);
    EXPECT_EQ(75u, fps);  // (50 + 100) / 2
    EXPECT_EQ(16000u, bps);

    // No packets arrived in this second, so both rates are 0.
    buffer.IncomingRateStatistics(&fps, &bps, 3000);
    EXPECT_EQ(0u, fps);
    EXPECT_EQ(0u, bps);

    // The first report after a flush measures from time 0.
    buffer.Flush();
    arrive(1);
    buffer.IncomingRateStatistics(&fps, &bps, 10000);
    EXPECT_EQ(0u, fps);  // (0 + 1) / 2: the rate itself never drops below 1
    EXPECT_EQ(10u, bps);  // 160 * 100 / 10000 = 1, times 10

    // The traces carry the raw rates, not the averaged fps that the caller receives.
    EXPECT_EQ(1, capture.CountEndingWith("Audio incoming status: fps=50(50) bps=8000(8000) bps_red=0(0) bps_dup=0(0)"));
    EXPECT_EQ(1,
              capture.CountEndingWith("Audio incoming status: fps=100(100) bps=16000(16000) bps_red=0(0) bps_dup=0(0)"));
    EXPECT_EQ(1, capture.CountEndingWith("Audio incoming status: fps=0"));
}

}  // namespace
}  // namespace webrtc
