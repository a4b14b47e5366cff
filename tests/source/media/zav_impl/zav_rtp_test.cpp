// Legacy RTP session: packet building and limits, the send queue, the retransmission
// loop buffer and its request answers, audio repetition, pacing and the receive parse.
#include "source/media/zav_impl/zav_rtp.h"

#include <gtest/gtest.h>

#include <memory>

#include "source/media/zav_impl/zav_codes.h"
#include "source/media/zav_impl/zav_sendmgr.h"
#include "tests/source/media/zav_impl/zav_session.h"

using namespace zav;
using zavtest::Be32;
using zavtest::FakeTicks;
using zavtest::Rsq;
using zavtest::SeqOf;
using zavtest::Session;

namespace {
// SSRC for the sending sessions; every header built here must carry it big-endian in bytes 8 to
// 11, which is why the expected packet in the placement test ends its fixed part with 0x11, 0x22,
// 0x33, 0x44.
constexpr u32 kSsrc = 0x11223344;

// Maps captured chain packets to their RTP sequence numbers in capture order, so a whole send or
// resend order can be compared as one vector.
std::vector<u16> Seqs(const std::vector<zavtest::ChainPacket>& packets) {
    std::vector<u16> out;
    for (const auto& p : packets) out.push_back(SeqOf(p.bytes));
    return out;
}
}  // namespace

TEST(ZavRtp, PacketAndExtensionLimits) {
    FakeTicks ticks;
    Session s(kSsrc, true);
    // Each row gives the extension flag, the extension length in 32-bit words, the payload size
    // and the code Write must return. The accepted edges show one total limit of 1468 bytes: 12 +
    // 1456 with no extension, and 16 + 12 + 1440 with three words.
    struct Row {
        u8 ext;
        s32 words;
        s32 payload;
        u16 result;
    } rows[] = {
        {0, 0, 1456, 0},     {0, 0, 1457, ERROR_LOOP_BUF_SIZE}, {1, 3, 1440, 0}, {1, 3, 1441, ERROR_LOOP_BUF_SIZE},
        {1, 4, 0, ERROR_LOOP_BUF_SIZE}, {1, -1, 0, ERROR_LOOP_BUF_SIZE}, {0, 0, -1, ERROR_LOOP_BUF_SIZE}, {1, 0, 0, 0},
    };
    // Only accepted rows take a number, so this advances just for the three rows that return 0.
    u16 nextSeq = 0;
    const u8 ext[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<u8> payload(1500, 0xAB);
    for (const Row& r : rows) {
        TRtpPack pack{};
        pack.m_byPayload = 97;
        pack.m_byMark = 1;
        pack.m_byExtence = r.ext;
        pack.m_nExSize = r.words;
        pack.m_pExData = const_cast<u8*>(ext);
        pack.m_pRealData = payload.data();
        pack.m_nRealSize = r.payload;
        pack.m_dwTimeStamp = 0x01020304;
        // The second argument sends at once, and the third FALSE lets the session stamp its own
        // sequence number and SSRC.
        EXPECT_EQ(s.rtp.Write(pack, TRUE, FALSE), r.result) << int(r.ext) << "/" << r.words << "/" << r.payload;
        auto sent = s.chain.take();
        if (r.result != 0) {
            EXPECT_TRUE(sent.empty());
            continue;  // a refused packet uses no sequence number
        }
        ASSERT_EQ(sent.size(), 1u);
        const auto& b = sent[0].bytes;
        // Header length: 12 fixed bytes, plus a 4-byte extension header and 4 bytes per word when
        // the extension flag is set, e.g. 3 words give 16 + 12 = 28.
        const size_t head = r.ext ? 16 + 4 * r.words : 12;
        ASSERT_EQ(b.size(), head + r.payload);
        // Version 2 is 0x80, and the extension bit 0x10 is added only when the flag is set.
        EXPECT_EQ(b[0], r.ext ? 0x90 : 0x80);
        // The marker bit 0x80 is ORed with payload type 97.
        EXPECT_EQ(b[1], 0x80 | 97);
        EXPECT_EQ(SeqOf(b), nextSeq++);
        EXPECT_EQ(Be32(&b[4]), 0x01020304u);
        EXPECT_EQ(Be32(&b[8]), kSsrc);
        if (r.ext) {
            // The extension header word holds the word count, and the words themselves follow it
            // unchanged from byte 16.
            EXPECT_EQ(Be32(&b[12]), static_cast<u32>(r.words));
            EXPECT_TRUE(std::equal(ext, ext + 4 * r.words, b.begin() + 16));
        }
        EXPECT_EQ(sent[0].flags, 2u);
        EXPECT_EQ(sent[0].source, 10u);
    }
    // Three rows are accepted, so the sender report counts 3 packets; refused writes add nothing.
    EXPECT_EQ(s.rtcp.GetMyInfo().m_tSR.m_nPackets, 3u);
}

TEST(ZavRtp, SequenceWrapsAndHeaderIsWrittenInPlace) {
    FakeTicks ticks;
    Session s(kSsrc, true);
    EXPECT_EQ(s.Send(10, 1), 0);
    s.rtp.setSeqNum(65534);
    EXPECT_EQ(s.Send(10, 2), 0);
    EXPECT_EQ(s.Send(10, 3), 0);
    s.rtp.ResetSeq();  // a one-packet gap
    EXPECT_EQ(s.Send(10, 4), 0);
    // 0 is the first number; after setSeqNum(65534) the next packet takes 65535, the one after
    // wraps to 0, and ResetSeq skips 1 so the next packet takes 2.
    EXPECT_EQ(Seqs(s.chain.take()), (std::vector<u16>{0, 65535, 0, 2}));

    // With room reserved in front of the payload the header goes there.
    std::vector<u8> buf(12 + 4, 0);
    // Marks the first payload byte, so comparing the sent bytes with buf proves the payload was
    // not moved.
    buf[12] = 0xDE;
    TRtpPack pack{};
    pack.m_byPayload = 8;
    pack.m_pRealData = buf.data() + 12;
    pack.m_nRealSize = 4;
    pack.m_nPreBufSize = 12;
    ASSERT_EQ(s.rtp.Write(pack, TRUE, FALSE), 0);
    auto sent = s.chain.take();
    ASSERT_EQ(sent.size(), 1u);
    // The chain receives the caller's own buffer: the 12 reserved bytes now hold the header,
    // followed by the untouched payload.
    EXPECT_EQ(sent[0].bytes, buf);
    EXPECT_EQ(buf[0], 0x80);
    // A relayed packet keeps its own number and SSRC and leaves the session's alone.
    pack.m_nPreBufSize = 0;
    pack.m_wSequence = 777;
    pack.m_dwSSRC = 0xABCDEF01;
    ASSERT_EQ(s.rtp.Write(pack, TRUE, TRUE), 0);
    sent = s.chain.take();
    EXPECT_EQ(SeqOf(sent[0].bytes), 777);
    EXPECT_EQ(Be32(&sent[0].bytes[8]), 0xABCDEF01u);
    // The in-place packet took number 3, and the relayed write did not advance it.
    EXPECT_EQ(s.rtp.GetSeqNum(), 3);
}

// A bare CZavRtp has no RTCP link, so every send path refuses with ERROR_SND_NOCREATE.
TEST(ZavRtp, NotReadyAndBadSettings) {
    FakeTicks ticks;
    CZavRtp rtp;
    // SSRC 0 is refused; a second Create on the same object with a nonzero SSRC then succeeds.
    EXPECT_EQ(rtp.Create(0), ERROR_SSRC_ZERO);
    ASSERT_EQ(rtp.Create(kSsrc), 0);
    TRtpPack pack{};
    EXPECT_EQ(rtp.Write(pack, TRUE, FALSE), ERROR_SND_NOCREATE);  // no RTCP link
    EXPECT_EQ(rtp.SendBySize(0), ERROR_SND_NOCREATE);
    EXPECT_EQ(rtp.SetAudioResend(-1, 5), ERROR_SND_PARAM);
    EXPECT_EQ(rtp.SetMCastOpt(0, 0, FALSE), ERROR_SET_MCASTOPT);
    // With nothing sent yet, the average packet size reports 1450.
    EXPECT_EQ(rtp.GetAvgPackSize(), 1450u);
    TAdvancedSndInfo info{};
    // A valid setting replaces the refused one, and the advanced info reads it back together with
    // the SSRC.
    rtp.SetAudioResend(1, 5);
    rtp.GetAdvancedSndInfo(info);
    EXPECT_EQ(info.m_nResendTimes, 1);
    EXPECT_EQ(info.m_nResendSpan, 5);
    EXPECT_EQ(info.m_dwSSRC, kSsrc);
}

// The third Session argument and Send(..., false) queue packets instead of sending them; the loop
// buffer of 512 slots keeps a copy of every queued one.
TEST(ZavRtp, FullSendQueue) {
    FakeTicks ticks;
    Session s(kSsrc, true, true);
    ASSERT_EQ(s.rtp.ResetRSFlag(512, TRUE), 0);
    for (int i = 0; i < 400; ++i) ASSERT_EQ(s.Send(100, 1000, false), 0) << i;
    EXPECT_EQ(s.chain.count(), 0u);
    // The queue holds exactly 400 records, so the 401st write fails.
    EXPECT_EQ(s.Send(100, 1000, false), ERROR_LOOPBUF_WRITE);
    EXPECT_EQ(s.rtp.GetSeqNum(), 400);  // its number is used
    std::vector<u8> copy(kRtpBufSize);
    s32 len = 0;
    // The copy for sequence 400 is 112 bytes long: a 12-byte header plus the 100-byte payload.
    EXPECT_EQ(s.rtp.ReadRLBBySN(copy.data(), len, 0, 400), 0);  // and its copy is kept
    EXPECT_EQ(len, 112);
    // SendBySize(0) drains the whole queue in order, 0 to 399; only these hand-overs count in the
    // sender report, and they set the average size to 112.
    EXPECT_EQ(s.rtp.SendBySize(0), 0);
    auto sent = s.chain.take();
    ASSERT_EQ(sent.size(), 400u);
    EXPECT_EQ(SeqOf(sent.front().bytes), 0);
    EXPECT_EQ(SeqOf(sent.back().bytes), 399);
    EXPECT_EQ(s.rtcp.GetMyInfo().m_tSR.m_nPackets, 400u);
    EXPECT_EQ(s.rtp.GetAvgPackSize(), 112u);
    // By count: two records, then an empty queue answers 0.
    for (int i = 0; i < 3; ++i) s.Send(20, 5, false);
    EXPECT_EQ(s.rtp.SendByPackNum(2), 0);
    EXPECT_EQ(s.chain.take().size(), 2u);
    EXPECT_EQ(s.rtp.SendByPackNum(5), 0);
    EXPECT_EQ(s.chain.take().size(), 1u);
}

// Wherever the packet is built (the RLB slot, the pooled packet, the queue unit, the
// caller's room in front, with a two-part payload), the chain, the queue and the RLB get
// the same bytes.
TEST(ZavRtp, EveryPlacementGivesTheSameBytes) {
    FakeTicks ticks;
    const u8 ext[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    const u8 prefix[2] = {0x7C, 0x85};
    // Five independent bits give 32 rows: loop buffer on, immediate send, reserved room, two-part
    // payload, and a 2-word extension.
    for (int row = 0; row < 32; ++row) {
        const bool rlb = row & 1, now = row & 2, room = row & 4, prefixed = row & 8;
        const s32 words = row & 16 ? 2 : -1;  // with a 2-word extension, or none
        SCOPED_TRACE(testing::Message() << "rlb " << rlb << " now " << now << " room " << room
                                        << " prefixed " << prefixed << " ext " << words);
        Session s(kSsrc, true, true);
        if (rlb) {
            ASSERT_EQ(s.rtp.ResetRSFlag(32, TRUE), 0);
        }
        // 12 bytes without an extension, or 16 + 8 = 24 with two words; either fits in the 32
        // bytes of room.
        const s32 head = words < 0 ? 12 : 16 + 4 * words;
        std::vector<u8> buf(32 + 1400);
        // A position-dependent fill makes any shifted or overlapping copy change the compared
        // bytes.
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<u8>(i * 7 + 3);
        TRtpPack pack{};
        pack.m_byPayload = 106;
        pack.m_byMark = 1;
        pack.m_dwTimeStamp = 0x0A0B0C0D;
        pack.m_byExtence = words < 0 ? 0 : 1;
        pack.m_nExSize = words < 0 ? 0 : words;
        pack.m_pExData = const_cast<u8*>(ext);
        pack.m_pRealData = buf.data() + 32;
        pack.m_nRealSize = 1400;
        pack.m_nPreBufSize = room ? 32 : 0;
        // The expected packet, built by hand before the call touches buf.
        std::vector<u8> want = {0x80, 0x80 | 106, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0x11, 0x22, 0x33, 0x44};
        if (words >= 0) {
            want[0] |= 0x10;
            want.insert(want.end(), {0, 0, 0, static_cast<u8>(words)});
            want.insert(want.end(), ext, ext + 4 * words);
        }
        if (prefixed) want.insert(want.end(), prefix, prefix + 2);
        want.insert(want.end(), buf.begin() + 32, buf.end());
        // For the largest row: 24 + 2 + 1400 = 1426 bytes.
        ASSERT_EQ(want.size(), static_cast<size_t>(head + (prefixed ? 2 : 0) + 1400));
        const u16 ret = prefixed ? s.rtp.WritePrefixed(pack, prefix, 2, now ? TRUE : FALSE)
                                 : s.rtp.Write(pack, now ? TRUE : FALSE, FALSE);
        ASSERT_EQ(ret, 0);
        // A queued packet reaches the chain only through SendBySize, after which the queue is
        // empty.
        if (!now) {
            EXPECT_EQ(s.chain.count(), 0u);
            EXPECT_EQ(s.rtp.GetQueuedPackNum(), 1);
            EXPECT_EQ(s.rtp.SendBySize(0), 0);
            EXPECT_EQ(s.rtp.GetQueuedPackNum(), 0);
        }
        auto sent = s.chain.take();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].bytes, want);
        EXPECT_EQ(s.rtcp.GetMyInfo().m_tSR.m_nPackets, 1u);
        // The byte count includes the header and prefix, e.g. 1426 for the largest row.
        EXPECT_EQ(s.rtcp.GetMyInfo().m_tSR.m_nBytes, static_cast<u32>(want.size()));
        std::vector<u8> kept(kRtpBufSize);
        s32 len = 0;
        if (rlb) {
            // Slot 0 is looked up with the packet's timestamp, and the copy must equal what the
            // chain received.
            ASSERT_EQ(s.rtp.ReadRLBBySN(kept.data(), len, 0x0A0B0C0D, 0), 0);
            kept.resize(static_cast<size_t>(len));
            EXPECT_EQ(kept, want);
        } else {
            // Without ResetRSFlag there is no loop buffer, so the read fails.
            EXPECT_NE(s.rtp.ReadRLBBySN(kept.data(), len, 0, 0), 0);
        }
    }
}

// A two-part payload obeys the same size limit as one part and refuses a missing prefix.
TEST(ZavRtp, PrefixedWriteLimits) {
    // The prefix counts toward the same 1468-byte total: 12 + 2 + 1454 passes and 1455 fails.
    FakeTicks ticks;
    Session s(kSsrc, true);
    std::vector<u8> payload(1500, 0x55);
    const u8 prefix[2] = {1, 2};
    TRtpPack pack{};
    pack.m_byPayload = 106;
    pack.m_pRealData = payload.data();
    pack.m_nRealSize = 1454;
    EXPECT_EQ(s.rtp.WritePrefixed(pack, prefix, 2, TRUE), 0);
    pack.m_nRealSize = 1455;
    EXPECT_EQ(s.rtp.WritePrefixed(pack, prefix, 2, TRUE), ERROR_LOOP_BUF_SIZE);
    // A null prefix or a negative prefix length is a parameter error rather than a size error.
    EXPECT_EQ(s.rtp.WritePrefixed(pack, nullptr, 2, TRUE), ERROR_LOOP_BUF_PARAM);
    EXPECT_EQ(s.rtp.WritePrefixed(pack, prefix, -1, TRUE), ERROR_LOOP_BUF_PARAM);
    auto sent = s.chain.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes.size(), 12u + 2 + 1454);
    EXPECT_EQ(s.rtp.GetSeqNum(), 0);  // the refused ones used no number
}

TEST(ZavRtp, LoopBufferSizes) {
    struct Row {
        u16 asked;
        s32 slots;
    } rows[] = {{0, 0}, {1, 32}, {32, 32}, {33, 64}, {100, 128}, {257, 512}, {1024, 1024}, {1025, 2048}, {1500, 2048}};
    // Requests round up to a power of two with at least 32 slots, e.g. 33 to 64, 100 to 128, 257
    // to 512 and 1025 to 2048; 0 gives no slots.
    for (const Row& r : rows) {
        CZavRtp rtp;
        ASSERT_EQ(rtp.Create(kSsrc), 0);
        EXPECT_EQ(rtp.ResetRSFlag(r.asked, TRUE), 0);
        EXPECT_EQ(rtp.GetRLBUnitNum(), r.slots) << r.asked;
    }
    CZavRtp rtp;
    ASSERT_EQ(rtp.Create(kSsrc), 0);
    rtp.ResetRSFlag(1500, TRUE);
    rtp.ResetRSFlag(50, TRUE);
    // The smaller second request leaves the earlier 2048 slots in place.
    EXPECT_EQ(rtp.GetRLBUnitNum(), 2048);  // never shrinks
    EXPECT_EQ(rtp.ResetRSFlag(0, FALSE), 0);
    EXPECT_EQ(rtp.GetRLBUnitNum(), 2048);  // kept for a later enable
    u8 buf[kRtpBufSize];
    s32 len = 5;
    // While disabled, reads fail with NOCREATE, set the length to 0, and the timestamp search
    // returns -1.
    EXPECT_EQ(rtp.ReadRLBBySN(buf, len, 0, 0), ERROR_LOOP_BUF_NOCREATE);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(rtp.FindRLBByTS(0), -1);
}

TEST(ZavRtp, RequestByMaskAnswersFromTheLoopBuffer) {
    FakeTicks ticks;
    Session s(kSsrc, true);
    ASSERT_EQ(s.rtp.ResetRSFlag(100, TRUE), 0);  // 128 slots
    // Sequence numbers 0 to 139 carry timestamp 9000 + i. With 128 slots, the numbers 0 to 11 have
    // been overwritten by 128 to 139.
    for (int i = 0; i < 140; ++i) ASSERT_EQ(s.Send(50, 9000 + i, true, static_cast<u8>(i)), 0);
    const auto original = s.chain.take();
    struct Row {
        const char* what;
        zav::TRtcpSDESRSQ rsq;
        std::vector<u16> resent;
    } rows[] = {
        {"bits 0 and 2", Rsq(0, 3, 130, 0, 0x5), {130, 132}},
        {"aliased slot ends the answer", Rsq(0, 3, 5, 0, 0x7), {}},
        {"hits across the mask", Rsq(0, 20, 120, 0, 0x3 | 1u << 19), {120, 121, 139}},
        {"a miss after hits ends the answer", Rsq(0, 3, 138, 0, 0x7), {138, 139}},
        {"count 0 walks 96", Rsq(0, 0, 40, 0, 0, 0, 1u << 31), {135}},
        {"count 95 stops before 95", Rsq(0, 95, 40, 0, 0, 0, 1u << 31), {}},
        {"count above 95 walks 96", Rsq(0, 200, 40, 0, 0, 0, 1u << 31), {135}},
        {"timestamp must match", Rsq(0, 1, 131, 9131, 1), {131}},
        {"timestamp mismatch", Rsq(0, 1, 131, 9999, 1), {}},
        {"unknown type", Rsq(2, 1, 131, 0, 1), {}},
    };
    for (auto& r : rows) {
        EXPECT_EQ(s.rtp.DealRSQBackQuest(&r.rsq), 0) << r.what;
        auto resent = s.chain.take();
        EXPECT_EQ(Seqs(resent), r.resent) << r.what;
        for (const auto& p : resent) {
            // Captured packet i carried sequence i, so each resend is compared with its original
            // bytes.
            EXPECT_EQ(p.bytes, original[SeqOf(p.bytes)].bytes) << r.what;  // unchanged copies
            EXPECT_EQ(p.flags, 2u);
        }
    }
    // Resends are not counted as sent packets.
    EXPECT_EQ(s.rtcp.GetMyInfo().m_tSR.m_nPackets, 140u);
    // A failing hand-over is reported, and the walk goes on.
    s.chain.set_fail(true);
    auto rsq = Rsq(0, 2, 130, 0, 0x3);
    // The failed hand-over turns the return into 0xFFFF.
    EXPECT_EQ(s.rtp.DealRSQBackQuest(&rsq), 0xFFFF);
    s.chain.set_fail(false);
    // Disabled: the request is refused.
    s.rtp.ResetRSFlag(0, FALSE);
    rsq = Rsq(0, 1, 130, 0, 1);
    // After disabling, the same request is refused outright.
    EXPECT_EQ(s.rtp.DealRSQBackQuest(&rsq), ERROR_LOOP_BUF_NOCREATE);
}

TEST(ZavRtp, RequestByTimestamp) {
    FakeTicks ticks;
    Session s(kSsrc, true);
    ASSERT_EQ(s.rtp.ResetRSFlag(256, TRUE), 0);
    // Sequences 0 to 9 carry timestamp 1000, 10 to 14 carry 2000, and 15 carries 3000.
    for (int i = 0; i < 10; ++i) s.Send(30, 1000);
    for (int i = 0; i < 5; ++i) s.Send(30, 2000);
    s.Send(30, 3000);
    s.chain.take();
    auto rsq = Rsq(1, 0, 0, 2000, 0);
    EXPECT_EQ(s.rtp.DealRSQBackQuest(&rsq), 0);
    // Type 1 answers every packet with the requested timestamp, newest first.
    EXPECT_EQ(Seqs(s.chain.take()), (std::vector<u16>{14, 13, 12, 11, 10}));  // newest first
    rsq = Rsq(1, 0, 0, 4000, 0);
    EXPECT_EQ(s.rtp.DealRSQBackQuest(&rsq), 0);
    EXPECT_TRUE(s.chain.take().empty());

    // At most 96 packets of one timestamp.
    for (int i = 0; i < 150; ++i) s.Send(30, 5000);
    s.chain.take();
    rsq = Rsq(1, 0, 0, 5000, 0);
    s.rtp.DealRSQBackQuest(&rsq);
    auto resent = s.chain.take();
    // The answer stops at 96 packets: 165 down to 165 - 95 = 70.
    ASSERT_EQ(resent.size(), 96u);
    EXPECT_EQ(SeqOf(resent.front().bytes), 165);
    EXPECT_EQ(SeqOf(resent.back().bytes), 70);
    // A failing hand-over does not retry one packet: the walk is bounded by the ring.
    s.chain.set_fail(true);
    rsq = Rsq(1, 0, 0, 5000, 0);  // the answer converted the last one in place
    // The failed hand-over is reported as 0xFFFF.
    EXPECT_EQ(s.rtp.DealRSQBackQuest(&rsq), 0xFFFF);
}

TEST(ZavRtp, AudioRepetition) {
    FakeTicks ticks;
    Session s(kSsrc, true);
    ASSERT_EQ(s.rtp.ResetRSFlag(100, TRUE), 0);
    ASSERT_EQ(s.rtp.SetAudioResend(1, 5), 0);
    for (int i = 0; i < 8; ++i) s.Send(40, 160u * i, true, static_cast<u8>(i), 8);
    // With SetAudioResend(1, 5), each packet goes out once more right after the packet numbered
    // five above it, keeping its own number: 0 after 5, 1 after 6, 2 after 7.
    EXPECT_EQ(Seqs(s.chain.take()), (std::vector<u16>{0, 1, 2, 3, 4, 5, 0, 6, 1, 7, 2}));
    // The 8 originals plus 3 repeats give 11; unlike request answers, repeats count as sent.
    EXPECT_EQ(s.rtcp.GetMyInfo().m_tSR.m_nPackets, 11u);
}

TEST(ZavRtp, PacingStepAt19And20And1001Ms) {
    FakeTicks ticks;
    Session s(kSsrc, true, true);
    ASSERT_EQ(InitSendMgr(), 0);
    ASSERT_EQ(s.rtp.SetSendUseTimer(1, 400 * 1000), 0);  // 1000 bytes per 20 ms
    ASSERT_TRUE(s.rtp.IsSendUseTimer());
    ASSERT_EQ(UnInitSendMgr(), 0);  // the test drives the pacing step itself
    // Twenty 512-byte packets are queued: 500 bytes of payload plus a 12-byte header.
    for (int i = 0; i < 20; ++i) s.Send(500, 1, false);  // 512-byte packets
    EXPECT_EQ(s.rtp.SendBySize(0), 0);
    EXPECT_EQ(s.chain.count(), 0u);  // the pacing step sends

    u32 now = 100000;
    s.rtp.SendTimerProc(now);  // long since the last step: only resets the credit
    EXPECT_EQ(s.chain.take().size(), 0u);
    struct Row {
        u32 elapsed;
        size_t sent;
    } rows[] = {{19, 0}, {20, 2}, {1001, 0}, {20, 2}, {40, 4}, {20, 2}};
    for (const Row& r : rows) {
        // The 19 ms probe looks at now + 19 without moving now, so the next 20 ms step is measured
        // from the same base.
        if (r.elapsed != 19) now += r.elapsed;
        s.rtp.SendTimerProc(r.elapsed == 19 ? now + 19 : now);
        EXPECT_EQ(s.chain.take().size(), r.sent) << r.elapsed;
    }
    s.rtp.SetSendUseTimer(0, 0);
    // Rate 0 turns pacing off.
    EXPECT_FALSE(s.rtp.IsSendUseTimer());
}

namespace {

// A received packet in a heap buffer of exactly its size.
struct Datagram {
    explicit Datagram(const std::vector<u8>& bytes) : size(static_cast<s32>(bytes.size())), data(new u8[bytes.size() + 1]) {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    s32 size;
    std::unique_ptr<u8[]> data;
};

// Builds a 12-byte header with the given first byte, payload type 0x60 and no marker, a big-endian
// sequence, timestamp 0x1234 and SSRC, then tail bytes of fill.
std::vector<u8> RtpBytes(u8 byte0, u16 seq, u32 ssrc, size_t tail, u8 fill = 0x33) {
    std::vector<u8> b = {byte0, 0x60, static_cast<u8>(seq >> 8), static_cast<u8>(seq), 0, 0, 0x12, 0x34,
                         static_cast<u8>(ssrc >> 24), static_cast<u8>(ssrc >> 16), static_cast<u8>(ssrc >> 8),
                         static_cast<u8>(ssrc)};
    b.reserve(12 + tail);
    b.resize(12 + tail, fill);
    return b;
}

}  // namespace

TEST(ZavRtp, ReceiveParseBounds) {
    FakeTicks ticks;
    Session r(0x5555, false);
    const TAddr from{0x0100007F, 5004};
    struct Row {
        const char* what;
        std::vector<u8> bytes;
        bool delivered;
        s32 payload;  // delivered payload size
        bool bad;     // counted as malformed
    } rows[] = {
        {"11 bytes", std::vector<u8>(11, 0x80), false, 0, false},
        {"12 bytes", RtpBytes(0x80, 1, 0x77, 0), true, 0, false},
        {"8192 payload", RtpBytes(0x80, 2, 0x77, 8192), true, 8192, false},
        {"8193 payload", RtpBytes(0x80, 3, 0x77, 8193), false, 0, true},
        {"version 1", RtpBytes(0x40, 4, 0x77, 20), false, 0, false},
        {"CSRC list past the end", RtpBytes(0x83, 5, 0x77, 8), false, 0, true},
        {"two CSRCs", RtpBytes(0x82, 6, 0x77, 8 + 5), true, 5, false},
        {"extension under 8 bytes", RtpBytes(0x90, 7, 0x77, 7), false, 0, true},
        {"extension past the end", [] {
             auto b = RtpBytes(0x90, 8, 0x77, 12);
             b[14] = 0;
             b[15] = 10;  // 10 words claimed, 2 present
             return b;
         }(), false, 0, true},
        {"extension of 1 word", [] {
             auto b = RtpBytes(0x90, 9, 0x77, 12);
             b[12] = 0xBE; b[13] = 0xDE; b[14] = 0; b[15] = 1;
             return b;
         }(), true, 4, false},
        {"padding bit", RtpBytes(0xA0, 10, 0x77, 6), true, 6, false},
    };
    u32 rcvSize = 0;
    for (auto& row : rows) {
        r.received.clear();
        const u32 bad = r.rtp.GetBadPackNum();
        Datagram d(row.bytes);
        r.rtp.DealData(d.data.get(), d.size, from, TRUE);
        EXPECT_EQ(r.received.size(), row.delivered ? 1u : 0u) << row.what;
        EXPECT_EQ(r.rtp.GetBadPackNum() - bad, row.bad ? 1u : 0u) << row.what;
        // Every datagram of at least 12 bytes, delivered or not, adds its length plus 28 to the
        // received size.
        if (row.bytes.size() > 11) rcvSize += static_cast<u32>(row.bytes.size()) + 28;
        // The empty check keeps a failed size expectation from indexing past the end.
        if (!row.delivered || r.received.empty()) continue;
        EXPECT_EQ(r.received[0].pack.m_nRealSize, row.payload) << row.what;
        EXPECT_EQ(r.received[0].pack.m_byPayload, 0x60);
        EXPECT_EQ(r.received[0].pack.m_dwTimeStamp, 0x1234u);
        EXPECT_EQ(r.received[0].pack.m_dwSSRC, 0x77u);
    }
    // TakeRcvSize returns the total and resets it, so the next read gives 0.
    EXPECT_EQ(r.rtp.GetRcvSize(), rcvSize);
    EXPECT_EQ(r.rtp.TakeRcvSize(), rcvSize);
    EXPECT_EQ(r.rtp.GetRcvSize(), 0u);
}
