// The packet history: what it stores, the ring wrapping over its oldest packet, growth on
// a NACK for a packet that left the ring (keeping what it holds), the use count of the
// storing switch, the search by timestamp, and a writer and a reader meeting at its lock.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/rtp_rtcp/sender/sender_test_support.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_packet_history.h"

namespace webrtc {
namespace {

using sendertest::Bytes;
using sendertest::MediaPacket;

// The maximum length passed to every store; a later test passes 1300 to let a 1300-byte packet in.
const uint16_t kMaxLength = 1272;

class PacketHistoryTest : public ::testing::Test {
protected:
    // The history reads time from a simulated clock starting at sendertest::kStartUs, so resend
    // timing moves only through AdvanceTimeMilliseconds.
    PacketHistoryTest() : clock_(sendertest::kStartUs), history_(1, &clock_) {}

    // time serves as both the packet's RTP timestamp and the stored time value; the ASSERT fails
    // the test at the call if the packet is refused.
    void Put(uint16_t seq, int64_t time, size_t payload = 100, StorageType type = kAllowRetransmission) {
        const Bytes p = MediaPacket(seq, static_cast<uint32_t>(time), payload);
        ASSERT_EQ(0, history_.PutRTPPacket(p.data(), static_cast<uint16_t>(p.size()), kMaxLength, time, type));
    }
    // The stored packet, empty when the history has none.
    Bytes Get(uint16_t seq, uint32_t min_elapsed = 0) {
        // 1300 bytes is more than any packet these tests store, so a read fails only when the
        // lookup fails.
        Bytes out(1300);
        uint16_t length = static_cast<uint16_t>(out.size());
        int64_t time = 0;
        StorageType type = kDontStore;
        // length is in and out: the buffer size on entry, the packet size on return.
        if (!history_.GetRTPPacket(seq, min_elapsed, out.data(), &length, &time, &type)) return Bytes();
        out.resize(length);
        return out;
    }

    SimulatedClock clock_;
    RTPPacketHistory history_;
};

TEST_F(PacketHistoryTest, StoresOnlyWhileOnAndOnlyWhatMayBeStored) {
    // With storing off, PutRTPPacket still returns 0, which the assertion in Put checks.
    Put(1, 10);  // storing off: accepted and ignored
    EXPECT_FALSE(history_.StorePackets());
    EXPECT_TRUE(Get(1).empty());

    history_.SetStorePacketsStatus(true, 10, 10);
    EXPECT_TRUE(history_.StorePackets());
    // kDontStore packets are dropped even while storing is on.
    Put(2, 20, 100, kDontStore);
    EXPECT_FALSE(history_.HasRTPPacket(2));
    Put(3, 30, 100, kDontRetransmit);
    Bytes out(1300);
    uint16_t length = 1300;
    int64_t time = 0;
    StorageType type = kDontStore;
    ASSERT_TRUE(history_.GetRTPPacket(3, 0, out.data(), &length, &time, &type));
    // A 12-byte fixed header plus the 100-byte payload.
    EXPECT_EQ(112, length);
    EXPECT_EQ(30, time);
    EXPECT_EQ(kDontRetransmit, type);
    EXPECT_EQ(MediaPacket(3, 30, 100), Bytes(out.begin(), out.begin() + length));

    // Refused: too short to be RTP, longer than the slots, longer than the caller's buffer.
    const Bytes tiny = {0x80, 0};
    EXPECT_EQ(-1, history_.PutRTPPacket(tiny.data(), 2, kMaxLength, 0, kAllowRetransmission));
    const Bytes big = MediaPacket(4, 0, 1300 - 12);
    // 1300 bytes is more than kMaxLength, 1272.
    EXPECT_EQ(-1, history_.PutRTPPacket(big.data(), 1300, kMaxLength, 0, kAllowRetransmission));
    EXPECT_FALSE(history_.HasRTPPacket(4));
    length = 50;
    // The stored packet is 112 bytes, more than the 50 the caller offers, so the copy is refused.
    EXPECT_FALSE(history_.GetRTPPacket(3, 0, out.data(), &length, &time, &type));
}

TEST_F(PacketHistoryTest, WiderPacketsWidenEverySlotKeepingContents) {
    history_.SetStorePacketsStatus(true, 4, 4);
    Put(1, 1, 200);
    const Bytes wide = MediaPacket(2, 2, 1288);
    EXPECT_EQ(-1, history_.PutRTPPacket(wide.data(), 1300, kMaxLength, 2, kAllowRetransmission));
    // The same 1300-byte packet is stored once 1300 is the maximum, and packet 1 survives the
    // widening.
    EXPECT_EQ(0, history_.PutRTPPacket(wide.data(), 1300, 1300, 2, kAllowRetransmission));
    EXPECT_EQ(MediaPacket(1, 1, 200), Get(1));
    EXPECT_EQ(wide, Get(2));
}

TEST_F(PacketHistoryTest, TheRingOverwritesItsOldestPacket) {
    history_.SetStorePacketsStatus(true, 400, 400);
    // The 136 numbers 65400..65535 and the 264 numbers 0..263 fill exactly 400 slots; 263 goes in
    // last, with time 399.
    for (uint16_t i = 0; i < 400; ++i) Put(static_cast<uint16_t>(65400 + i), i);  // wraps at 65535
    EXPECT_TRUE(history_.HasRTPPacket(65400));
    EXPECT_TRUE(history_.HasRTPPacket(0));
    EXPECT_EQ(MediaPacket(263, 399, 100), Get(263));
    Put(264, 400);  // goes into slot 0
    EXPECT_FALSE(history_.HasRTPPacket(65400));
    EXPECT_TRUE(history_.HasRTPPacket(65401));
    EXPECT_EQ(MediaPacket(264, 400, 100), Get(264));
    EXPECT_EQ(MediaPacket(65401, 1, 100), Get(65401));
}

TEST_F(PacketHistoryTest, ANackForALostOldPacketGrowsTheRingKeepingWhatItHolds) {
    history_.SetStorePacketsStatus(true, 400, 1500);
    // 500 packets in 400 slots overwrite the first 100.
    for (uint16_t seq = 0; seq < 500; ++seq) Put(seq, seq);  // 0..99 have left the ring

    // Newer than anything stored: no growth.
    EXPECT_TRUE(Get(600).empty());
    EXPECT_EQ(400, history_.StoreSize());

    // Sequence 50 is older than anything held, so the NACK grows the ring to its maximum of 1500,
    // and every packet it held stays readable.
    EXPECT_TRUE(Get(50).empty());
    EXPECT_EQ(1500, history_.StoreSize());
    for (uint16_t seq = 100; seq < 500; ++seq) ASSERT_EQ(MediaPacket(seq, seq, 100), Get(seq)) << seq;

    // The grown ring holds 1500 before it wraps again, and finds by guess and by scan.
    for (uint16_t seq = 500; seq < 1600; ++seq) Put(seq, seq);
    EXPECT_TRUE(history_.HasRTPPacket(100));
    EXPECT_TRUE(history_.HasRTPPacket(1599));
    Put(1600, 1600);
    EXPECT_FALSE(history_.HasRTPPacket(100));
    EXPECT_EQ(MediaPacket(1600, 1600, 100), Get(1600));
    EXPECT_EQ(MediaPacket(101, 101, 100), Get(101));

    // At its maximum it grows no further.
    EXPECT_TRUE(Get(100).empty());
    EXPECT_EQ(1500, history_.StoreSize());
}

TEST_F(PacketHistoryTest, ARecentResendIsReportedNotRefused) {
    tracetest::TraceCapture trace;
    history_.SetStorePacketsStatus(true, 10, 10);
    Put(7, 0);
    // Marks packet 7 as resent at the current clock time.
    history_.UpdateResendTime(7);
    clock_.AdvanceTimeMilliseconds(10);
    // Only 10 ms have passed against a minimum of 50, yet the packet is returned; the early
    // request is only traced.
    EXPECT_EQ(MediaPacket(7, 0, 100), Get(7, 50));
    clock_.AdvanceTimeMilliseconds(50);
    // 60 ms after the resend the minimum is met; the one expected trace line comes from the 10 ms
    // request.
    EXPECT_EQ(MediaPacket(7, 0, 100), Get(7, 50));
    EXPECT_EQ(1, trace.CountEndingWith("Getting packet too fast, packet recently resent. SN 7"));
}

TEST_F(PacketHistoryTest, StoringIsAUseCount) {
    history_.SetStorePacketsStatus(true, 10, 10);
    Put(1, 1);
    // The count is now 2; asking for 5 to 20 slots while 10 exist leaves the size at 10.
    history_.SetStorePacketsStatus(true, 5, 20);  // already enough slots: kept as they are
    EXPECT_EQ(10, history_.StoreSize());
    // The first disable only lowers the count, so storing stays on and packet 1 remains.
    history_.SetStorePacketsStatus(false, 0, 0);
    EXPECT_TRUE(history_.StorePackets());
    EXPECT_TRUE(history_.HasRTPPacket(1));
    // The second disable brings the count to zero, which clears the store.
    history_.SetStorePacketsStatus(false, 0, 0);
    EXPECT_FALSE(history_.StorePackets());
    EXPECT_FALSE(history_.HasRTPPacket(1));
    EXPECT_EQ(0, history_.StoreSize());
    history_.SetStorePacketsStatus(false, 0, 0);  // one disable too many changes nothing
    // One enable turns storing back on, so the extra disable did not push the count below zero;
    // the cleared packet does not return.
    history_.SetStorePacketsStatus(true, 3, 3);
    EXPECT_TRUE(history_.StorePackets());
    EXPECT_FALSE(history_.HasRTPPacket(1));
}

TEST_F(PacketHistoryTest, MoreSlotsWhileOnKeepThePackets) {
    history_.SetStorePacketsStatus(true, 3, 3);
    // 5 packets in 3 slots leave 3, 4 and 5.
    for (uint16_t seq = 1; seq <= 5; ++seq) Put(seq, seq);  // holds 3, 4, 5
    // Growing while storing is on keeps the held packets, and the three new slots take 6..8
    // without overwriting any.
    history_.SetStorePacketsStatus(true, 6, 6);
    EXPECT_EQ(6, history_.StoreSize());
    for (uint16_t seq = 3; seq <= 5; ++seq) EXPECT_EQ(MediaPacket(seq, seq, 100), Get(seq));
    for (uint16_t seq = 6; seq <= 8; ++seq) Put(seq, seq);
    for (uint16_t seq = 3; seq <= 8; ++seq) EXPECT_TRUE(history_.HasRTPPacket(seq)) << seq;
}

TEST_F(PacketHistoryTest, HeaderByTimestamp) {
    tracetest::TraceCapture trace;
    history_.SetStorePacketsStatus(true, 8, 8);
    // Audio packets are stored with their RTP timestamp as time value; 11 packets wrap.
    for (uint16_t i = 0; i < 11; ++i) Put(static_cast<uint16_t>(100 + i), 160 * i);
    uint8_t header[72];

    // One lookup: the timestamp asked for, whether it should be found, and the sequence number the
    // returned header should carry.
    struct Case {
        uint32_t timestamp;
        bool found;
        uint16_t seq;
    } cases[] = {
        {160 * 10, true, 110},  // the newest
        {160 * 7, true, 107},   // three back
        {160 * 4, true, 104},   // six back
        {160 * 3, true, 103},   // the oldest still stored, by scan
        {160 * 2, false, 0},    // overwritten
        {160 * 11, false, 0},   // newer than anything stored
        {160 * 7 + 1, false, 0},
    };
    for (const Case& c : cases) {
        uint8_t length = sizeof(header);
        EXPECT_EQ(c.found, history_.GetRTPPacketHeaderByTimestamp(c.timestamp, header, &length)) << c.timestamp;
        if (!c.found) continue;
        // No CSRCs, so the header is the 12 fixed bytes.
        EXPECT_EQ(12, length);
        EXPECT_EQ(c.seq, sendertest::Seq(Bytes(header, header + length)));
    }
    // Each of the three misses leaves one trace line ending with its timestamp: 320 was
    // overwritten, 1760 is too new, and 1121 falls between stored values.
    EXPECT_EQ(3, trace.CountEndingWith(" TS 320") + trace.CountEndingWith(" TS 1760") +
                     trace.CountEndingWith(" TS 1121"));
}

TEST_F(PacketHistoryTest, HeaderCopyIsTheFixedHeaderAndCsrcs) {
    history_.SetStorePacketsStatus(true, 4, 4);
    const Bytes p = MediaPacket(9, 480, 100, 0, 15);
    ASSERT_EQ(0, history_.PutRTPPacket(p.data(), static_cast<uint16_t>(p.size()), kMaxLength, 480,
                                       kAllowRetransmission));
    uint8_t header[72];
    // One byte short of the 72-byte header, so the copy is refused.
    uint8_t length = 71;
    EXPECT_FALSE(history_.GetRTPPacketHeaderByTimestamp(480, header, &length));
    length = 72;
    ASSERT_TRUE(history_.GetRTPPacketHeaderByTimestamp(480, header, &length));
    // 72 bytes are 12 fixed bytes plus 60 bytes of CSRCs; the 100 payload bytes are not copied.
    EXPECT_EQ(72, length);
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 72), Bytes(header, header + 72));
}

TEST_F(PacketHistoryTest, ReplaceHeaderOfAStoredPacket) {
    history_.SetStorePacketsStatus(true, 4, 4);
    Put(5, 0);
    Bytes header = MediaPacket(5, 0x55667788, 0);
    // The 12 bytes given replace the start of stored packet 5, so its timestamp reads back as the
    // new value.
    EXPECT_EQ(0, history_.ReplaceRTPHeader(header.data(), 5, 12));
    EXPECT_EQ(0x55667788u, sendertest::Ts(Get(5)));
    EXPECT_EQ(-1, history_.ReplaceRTPHeader(header.data(), 6, 12));
    // 3 bytes are shorter than a fixed header.
    EXPECT_EQ(-1, history_.ReplaceRTPHeader(header.data(), 5, 3));
}

TEST_F(PacketHistoryTest, AWriterAndReadersMeetOnlyAtTheLock) {
    history_.SetStorePacketsStatus(true, 64, 64);
    std::atomic<bool> done(false);
    std::atomic<int> mismatches(0);
    // The reader polls every 37th sequence number while the writer pushes 2000 packets through 64
    // slots, so its reads keep landing on slots that are being overwritten.
    std::thread reader([&] {
        Bytes out(1300);
        uint8_t header[72];
        while (!done.load()) {
            for (uint16_t seq = 0; seq < 2000; seq += 37) {
                uint16_t length = 1300;
                int64_t time = 0;
                StorageType type;
                if (history_.GetRTPPacket(seq, 0, out.data(), &length, &time, &type) &&
                    (sendertest::Seq(out) != seq || time != seq || length != 12 + 100 + seq % 50)) {
                    ++mismatches;
                }
                uint8_t header_length = sizeof(header);
                // Put used the sequence number as the timestamp, so a header found by timestamp
                // seq must carry sequence number seq.
                if (history_.GetRTPPacketHeaderByTimestamp(seq, header, &header_length) &&
                    sendertest::Seq(Bytes(header, header + header_length)) != seq) {
                    ++mismatches;
                }
            }
        }
    });
    for (uint16_t seq = 0; seq < 2000; ++seq) Put(seq, seq, 100 + seq % 50);
    // Set only after the last Put, so the reader runs for the whole writing run.
    done = true;
    reader.join();
    EXPECT_EQ(0, mismatches.load());
}

}  // namespace
}  // namespace webrtc
