// Legacy P/Q FEC: repair packets, their agreement with a standard erasure coder over the
// same field, and rebuilding of one and two lost packets.
#include "source/media/zav_impl/zav_rsfec.h"

#include <gtest/gtest.h>
#include <isa-l/erasure_code.h>

#include <map>
#include <set>
#include <vector>

#include "source/common/vorl_gf256.h"
#include "tests/source/media/zav_impl/zav_session.h"
#include "tests/support/test_support.h"

using namespace zav;

namespace {

// Builds a version-2 RTP packet of `len` bytes (at least 12). Byte 1 puts the marker in its top
// bit and `pt` in its low bits, `seq` and `ts` are big-endian in bytes 2–3 and 4–7, and bytes 8–11
// hold a fixed SSRC.
std::vector<u8> RtpPacket(u16 seq, u32 ts, size_t len, u8 pt, bool mark, u8 seed) {
    std::vector<u8> p(len);
    p[0] = 0x80;
    p[1] = static_cast<u8>((mark ? 0x80 : 0) | pt);
    p[2] = static_cast<u8>(seq >> 8);
    p[3] = static_cast<u8>(seq);
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<u8>(ts >> (24 - 8 * i));
    p[8] = 0xAB, p[9] = 0xCD, p[10] = 0x00, p[11] = 0x01;
    // Each payload byte is seed*31 + i*7 mod 256 (seed 1, i 12 gives 115), so every packet of a
    // group has different contents.
    for (size_t i = 12; i < len; ++i) p[i] = static_cast<u8>(seed * 31 + i * 7);
    return p;
}

// One FEC group: the data packets as sent, plus the P and Q repair packets the sender produced for
// them.
struct Group {
    std::vector<std::vector<u8>> packets;
    std::vector<u8> p, q;
};

// Sends one packet per length: seq firstSeq+i, timestamp 9000+3000*i, payload type 96+i, and the
// marker only on the second packet. It then copies the sender's P and Q, RsGetFecLen bytes each.
Group Encode(CRsSndFec& snd, const std::vector<size_t>& lengths, u16 firstSeq = 500) {
    Group g;
    for (size_t i = 0; i < lengths.size(); ++i) {
        g.packets.push_back(RtpPacket(static_cast<u16>(firstSeq + i), 9000 + 3000 * static_cast<u32>(i), lengths[i],
                                      static_cast<u8>(96 + i), i == 1, static_cast<u8>(i)));
        const s32 done = snd.RsFecRtpPacket(g.packets.back().data(), static_cast<u16>(lengths[i]));
        // RsFecRtpPacket returns 1 only on the packet that completes the group, so `snd` must have
        // been created with a group size equal to lengths.size().
        EXPECT_EQ(done, i + 1 == lengths.size() ? 1 : 0);
    }
    g.p.assign(snd.RsGetP(), snd.RsGetP() + snd.RsGetFecLen());
    g.q.assign(snd.RsGetQ(), snd.RsGetQ() + snd.RsGetFecLen());
    return g;
}

// The protected record of a packet, zero-filled to `len`.
std::vector<u8> Record(const std::vector<u8>& pkt, size_t len) {
    // The first word holds the padding bit at bit 31, the extension bit at 30, the marker at 23,
    // the payload type at 16–22 and the whole packet length in the low 16 bits. For a 200-byte
    // packet with marker and type 97 this gives 0x00E100C8. The timestamp follows, then the
    // payload from byte 12, so `len` must be at least pkt.size()-4.
    std::vector<u8> r(len, 0);
    const u32 word = (static_cast<u32>((pkt[0] >> 5) & 1) << 31) | (static_cast<u32>((pkt[0] >> 4) & 1) << 30) |
                     (static_cast<u32>(pkt[1] >> 7) << 23) | (static_cast<u32>(pkt[1] & 0x7F) << 16) |
                     static_cast<u32>(pkt.size());
    for (int i = 0; i < 4; ++i) r[i] = static_cast<u8>(word >> (24 - 8 * i));
    std::copy(pkt.begin() + 4, pkt.begin() + 8, r.begin() + 4);
    std::copy(pkt.begin() + 12, pkt.end(), r.begin() + 8);
    return r;
}
// The combined record a repair packet carries.
std::vector<u8> RepairRecord(const std::vector<u8>& pkt) {
    // A repair packet is 16 bytes longer than its record. The test shows that bytes 12–13 hold the
    // base seq, byte 17 the group size and byte 19 P or Q. The length and flag fields are gathered
    // from bytes 14–18, the timestamp from 20–23 and the combined payload from 24 on.
    std::vector<u8> r(pkt.size() - 16);
    r[0] = pkt[18];
    r[1] = static_cast<u8>((pkt[1] & 0x80) | (pkt[16] & 0x7F));
    r[2] = pkt[14];
    r[3] = pkt[15];
    std::copy(pkt.begin() + 20, pkt.begin() + 24, r.begin() + 4);
    std::copy(pkt.begin() + 24, pkt.end(), r.begin() + 8);
    return r;
}

// Collects what the receiver hands back: rebuilt packets keyed by their sequence number, and the
// numbers passed to the ask callback, in call order.
struct Rebuilt {
    std::map<u16, std::vector<u8>> packets;
    std::vector<u16> asked;
};
// Rebuilt packets arrive with an all-zero address. The key is read from bytes 2–3 of the rebuilt
// packet, so a second rebuild of the same seq replaces the first.
void OnRebuilt(u8* buf, s32 len, uintptr_t ctx, const TAddr& addr) {
    EXPECT_EQ(addr.m_dwIP, 0u);
    EXPECT_EQ(addr.m_wPort, 0);
    auto* r = reinterpret_cast<Rebuilt*>(ctx);
    r->packets[static_cast<u16>(buf[2] << 8 | buf[3])] = std::vector<u8>(buf, buf + len);
}
// Records, in order, each sequence number the receiver reports through its ask callback.
void OnAsk(uintptr_t ctx, u16 sn, char) { reinterpret_cast<Rebuilt*>(ctx)->asked.push_back(sn); }

}  // namespace

// Group sizes 2 and 41 are refused with 2 and leave the sender uncreated, while 40 is accepted.
TEST(ZavRsFec, CreateLimits) {
    CRsSndFec snd;
    EXPECT_EQ(snd.RsCreate(2, 100000, 25, 0, nullptr), 2);
    EXPECT_FALSE(snd.IsCreated());
    EXPECT_EQ(snd.RsCreate(41, 100000, 25, 0, nullptr), 2);
    EXPECT_FALSE(snd.IsCreated());
    EXPECT_EQ(snd.RsCreate(40, 100000, 25, 0, nullptr), 0);
    EXPECT_TRUE(snd.IsCreated());
    CRsRcvFec rcv;
    // The same receiver can be created again with other sizes. 100 and 10 give rings of 128 and
    // 32, and 100000 gives an original ring of 32768.
    ASSERT_EQ(rcv.RsCreate(100, 10, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(rcv.OrgRingSize(), 128);
    EXPECT_EQ(rcv.FecRingSize(), 32);
    ASSERT_EQ(rcv.RsCreate(100000, 40000, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(rcv.OrgRingSize(), 32768);
}

TEST(ZavRsFec, RepairPairOfThree) {
    testsupport::ConsoleCapture console;
    CRsSndFec snd;
    ASSERT_EQ(snd.RsCreate(3, 100000, 25, 0, nullptr), 0);
    Group g = Encode(snd, {100, 200, 150});
    // 212 bytes is the longest packet (200) plus 12, which leaves a 196-byte record, the 200-byte
    // packet less 4.
    ASSERT_EQ(g.p.size(), 212u);
    ASSERT_EQ(g.q.size(), 212u);
    for (const auto* r : {&g.p, &g.q}) {
        // Both repair packets use payload type 127 and share one pair number. They carry the third
        // packet's timestamp, 9000+3000*2, the base seq 500 and the group size 3.
        EXPECT_EQ((*r)[1] & 0x7F, 127);
        EXPECT_EQ((*r)[2] << 8 | (*r)[3], 0);       // one number per pair
        EXPECT_EQ(static_cast<u32>((*r)[4] << 24 | (*r)[5] << 16 | (*r)[6] << 8 | (*r)[7]), 15000u);  // the third packet timestamp
        EXPECT_EQ((*r)[12] << 8 | (*r)[13], 500);   // base
        EXPECT_EQ((*r)[17], 3);
    }
    // Byte 19 tells P (0) from Q (1).
    EXPECT_EQ(g.p[19], 0);
    EXPECT_EQ(g.q[19], 1);
    // The next pair takes the next number.
    Group next = Encode(snd, {60, 60, 60}, 503);
    // The next group starts at 503, right after the first, and its pair takes number 1.
    EXPECT_EQ(next.p[3], 1);
}

TEST(ZavRsFec, ParitiesMatchAStandardCoder) {
    for (size_t k : {3u, 7u, 40u}) {
        CRsSndFec snd;
        ASSERT_EQ(snd.RsCreate(static_cast<s32>(k), 100000, 25, 0, nullptr), 0);
        std::vector<size_t> lengths;
        // Lengths 40+(i*97)%1400 give varied sizes such as 137 for i 1 and 95 for i 15. For k 40
        // this reaches group sizes at the sender's limit.
        for (size_t i = 0; i < k; ++i) lengths.push_back(40 + (i * 97) % 1400);
        Group g = Encode(snd, lengths);
        const size_t recLen = g.p.size() - 16;
        std::vector<std::vector<u8>> recs;
        std::vector<u8*> data;
        for (const auto& pkt : g.packets) recs.push_back(Record(pkt, recLen));
        for (auto& r : recs) data.push_back(r.data());
        // Rows (1, ..., 1) and (1, 2, ..., k) over GF(2^8) with 0x11D.
        std::vector<u8> matrix(2 * k);
        // The 2×k coefficient matrix is row-major: P's row is all ones, so P is the XOR of the
        // records, and Q's row weights record i by i+1, which fits a byte for k up to 40.
        for (size_t i = 0; i < k; ++i) {
            matrix[i] = 1;
            matrix[k + i] = static_cast<u8>(i + 1);
        }
        // ec_init_tables needs 32 bytes per coefficient, here k data columns times 2 parity rows.
        std::vector<u8> tables(32 * k * 2);
        ec_init_tables(static_cast<int>(k), 2, matrix.data(), tables.data());
        std::vector<u8> p(recLen), q(recLen);
        u8* coding[2] = {p.data(), q.data()};
        ec_encode_data(static_cast<int>(recLen), static_cast<int>(k), 2, tables.data(), data.data(), coding);
        // The repair payload, reassembled through RepairRecord, must match the erasure coder byte
        // for byte, header-derived fields included.
        EXPECT_EQ(RepairRecord(g.p), p) << k;
        EXPECT_EQ(RepairRecord(g.q), q) << k;
    }
}

TEST(ZavRsFec, RebuildsLostPacketsBitExact) {
    struct Row {
        const char* what;
        std::vector<int> lost;
        bool sendP;
        bool sendQ;
        size_t rebuilt;
    } rows[] = {
        {"one lost, P", {1}, true, false, 1},
        {"one lost, Q only", {4}, false, true, 1},
        {"two lost, P and Q", {0, 5}, true, true, 2},
        {"two lost, P only", {2, 3}, true, false, 0},
        {"three lost", {0, 1, 2}, true, true, 0},
    };
    // Each row withholds some data packets and optionally P or Q. P alone rebuilds one loss, Q
    // alone rebuilds one, both rebuild two, and two with P only or three with both rebuild none.
    for (const Row& r : rows) {
        CRsSndFec snd;
        ASSERT_EQ(snd.RsCreate(6, 100000, 25, 0, nullptr), 0);
        Group g = Encode(snd, {300, 1200, 44, 800, 12, 999});
        Rebuilt out;
        CRsRcvFec rcv;
        ASSERT_EQ(rcv.RsCreate(64, 32, reinterpret_cast<uintptr_t>(&out), reinterpret_cast<uintptr_t>(&out), OnRebuilt,
                               OnAsk),
                  0);
        for (size_t i = 0; i < g.packets.size(); ++i) {
            if (std::find(r.lost.begin(), r.lost.end(), static_cast<int>(i)) != r.lost.end()) continue;
            auto& pkt = g.packets[i];
            // Data packets go in with the seq Encode gave them (500+i), and RsFilterInsert returns
            // true for them.
            EXPECT_TRUE(rcv.RsFilterInsert(pkt[1] & 0x7F, static_cast<u16>(500 + i), pkt.data(), static_cast<u16>(pkt.size())));
        }
        if (r.sendP) {
            // Repair packets return false because the FEC receiver keeps them. 0 is the pair
            // number of this receiver's first group.
            EXPECT_FALSE(rcv.RsFilterInsert(127, 0, g.p.data(), static_cast<u16>(g.p.size())));
        }
        if (r.sendQ) {
            EXPECT_FALSE(rcv.RsFilterInsert(127, 0, g.q.data(), static_cast<u16>(g.q.size())));
        }
        // ASSERT stops the row here if the count is wrong, so the byte checks below only run with
        // the expected number of rebuilds.
        ASSERT_EQ(out.packets.size(), r.rebuilt) << r.what;
        for (int i : r.lost) {
            auto it = out.packets.find(static_cast<u16>(500 + i));
            if (r.rebuilt == 0) break;
            ASSERT_NE(it, out.packets.end()) << r.what << " " << i;
            // The rebuilt packet must match the lost one exactly, including marker, payload type,
            // timestamp, SSRC and length.
            EXPECT_EQ(it->second, g.packets[static_cast<size_t>(i)]) << r.what << " " << i;
        }
        // Once Q has arrived and rebuilding is impossible, one failure is counted and the ask
        // callback fires once per lost packet, three times for the "three lost" row.
        if (r.rebuilt == 0 && r.sendQ) {
            EXPECT_EQ(rcv.ResumeFailed(), 1u) << r.what;
            EXPECT_EQ(out.asked.size(), r.lost.size()) << r.what;
        }
    }
}

TEST(ZavRsFec, RepairPacketsThatDoNotFitAreRefused) {
    CRsRcvFec rcv;
    ASSERT_EQ(rcv.RsCreate(64, 32, 0, 0, nullptr, nullptr), 0);
    std::vector<u8> shortRepair(20, 0);
    shortRepair[0] = 0x80;
    shortRepair[1] = 127;
    // A 20-byte packet of type 127 is too short to be a repair packet. The 1481-byte data packet
    // is the second refusal.
    EXPECT_FALSE(rcv.RsFilterInsert(127, 1, shortRepair.data(), 20));
    std::vector<u8> big(1481, 0);
    EXPECT_FALSE(rcv.RsFilterInsert(96, 1, big.data(), 1481));
    // Only one of the two refusals adds to FecErrors.
    EXPECT_EQ(rcv.FecErrors(), 1u);
}

// RsUpdateLostTime takes a loss figure, a delay and a source. It returns 0 when the group size
// stays and the new size when it changes.
TEST(ZavRsFec, GroupSizeFollowsLossAndDelay) {
    CRsSndFec snd;
    ASSERT_EQ(snd.RsCreate(10, 100000, 25, 0, nullptr), 0);
    EXPECT_EQ(snd.RsUpdateLostTime(0, 10, 0x1234), 40);  // a new source forces a decision
    EXPECT_EQ(snd.RsUpdateLostTime(0, 10, 0x1234), 0);   // no change
    // Loss of ~20 % must be seen four times in a row before the group shrinks.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(snd.RsUpdateLostTime(51, 10, 0x1234), 0);
    // On the fourth consecutive report of the same loss, the group size drops from 10 to 5.
    EXPECT_EQ(snd.RsUpdateLostTime(51, 10, 0x1234), 5);
}

// Runs FEC through real sessions: the sender sends groups of 5 with their repair pairs, and the
// receiver's FEC hands rebuilt packets back into the RTP receive path through
// CZavRtp::RtpCallBackProc.
TEST(ZavRsFec, SessionsCarryRepairPairsAndRebuildLosses) {
    zavtest::FakeTicks ticks;
    zavtest::Session snd(0x51515151, true);
    zavtest::Session rcv(0x52525252, false);
    ASSERT_EQ(snd.rtp.RsSndFec().RsCreate(5, 100000, 25, 0, nullptr), 0);
    ASSERT_EQ(rcv.rtp.RsRcvFec().RsCreate(64, 32, reinterpret_cast<uintptr_t>(&rcv.rtp), 0, CZavRtp::RtpCallBackProc,
                                          nullptr),
              0);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(snd.Send(100 + static_cast<size_t>(i), 3000u * static_cast<u32>(i), true, static_cast<u8>(i)), 0);
    auto sent = snd.chain.take();
    // 20 data packets plus 2 repair packets per group of 5 gives 28, with P and Q right after the
    // fifth data packet.
    ASSERT_EQ(sent.size(), 28u);  // 4 groups of 5, each followed by P and Q
    EXPECT_EQ(sent[5].bytes[1] & 0x7F, 127);
    EXPECT_EQ(sent[6].bytes[1] & 0x7F, 127);
    for (const auto& p : sent) {
        const bool repair = (p.bytes[1] & 0x7F) == 127;
        const u16 seq = static_cast<u16>(p.bytes[2] << 8 | p.bytes[3]);
        // Seq 3 is a single loss in group 0 (seqs 0–4). 12 and 13 are a double loss in group 2
        // (10–14), which needs both P and Q.
        if (!repair && (seq == 3 || seq == 12 || seq == 13)) continue;  // lost
        std::vector<u8> copy = p.bytes;
        // Each packet goes in as a copy because DealData takes a writable buffer, so `sent` stays
        // as it was.
        rcv.rtp.DealData(copy.data(), static_cast<s32>(copy.size()), TAddr{0x0100007F, 5004}, FALSE);
    }
    std::set<u16> seqs;
    for (const auto& r : rcv.received) {
        EXPECT_NE(r.pack.m_byPayload, 127);  // repair packets stay with the FEC receiver
        seqs.insert(r.pack.m_wSequence);
        // Payload sizes were 100+i and seqs start at 0, so the three rebuilt packets must also
        // come out at 100+seq bytes.
        EXPECT_EQ(r.payload.size(), 100u + r.pack.m_wSequence);
    }
    EXPECT_EQ(seqs.size(), 20u);
    EXPECT_EQ(rcv.rtp.RsRcvFec().ResumedPackets(), 3u);
}

// Groups of 5 (G = 6 pairs, a jump of 4): group 0 cannot be rebuilt, so the repair
// position stays on its pair until pair 7, more than G ahead, is handled. The position
// then moves 4 pairs on, or back to the nearest stored pair before that place; the pairs
// passed over are freed.
TEST(ZavRsFec, FarAheadGroupMovesToTheNearestStoredPair) {
    // Trace for {3, 4}: the jump from 0 would land on pair 4, which is missing, and so is 3, so
    // the position goes back to 2. With 1–4 all missing, nothing stored lies before the jump's
    // end, so it takes all 4 pairs.
    struct Row {
        const char* what;
        std::set<int> lostPairs;
        s32 cur;
    } rows[] = {
        {"pair at the jump's end stored", {}, 4},
        {"pair at the jump's end lost: back to the one before", {4}, 3},
        {"two lost: back two", {3, 4}, 2},
        {"none stored up to the jump's end: the whole jump", {1, 2, 3, 4}, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        CRsSndFec snd;
        ASSERT_EQ(snd.RsCreate(5, 100000, 25, 0, nullptr), 0);
        Rebuilt out;
        CRsRcvFec rcv;
        ASSERT_EQ(rcv.RsCreate(256, 32, reinterpret_cast<uintptr_t>(&out), 0, OnRebuilt, nullptr), 0);
        for (int group = 0; group < 8; ++group) {
            // Each group covers five consecutive seqs from 500, so pair g has base 500+5*g.
            const u16 base = static_cast<u16>(500 + 5 * group);
            Group g = Encode(snd, {100, 120, 140, 160, 180}, base);
            for (size_t i = 0; i < g.packets.size(); ++i) {
                // Withholding three packets of group 0 makes pair 0 impossible to rebuild, which
                // pins the repair position.
                if (group == 0 && i < 3) continue;  // three lost: beyond P and Q
                auto& pkt = g.packets[i];
                rcv.RsFilterInsert(pkt[1] & 0x7F, static_cast<u16>(base + i), pkt.data(), static_cast<u16>(pkt.size()));
            }
            // A listed group loses both P and Q, though its data packets were still delivered.
            if (r.lostPairs.count(group)) continue;
            // The pair number is read from P's bytes 2–3. For this fresh sender it equals the
            // group index.
            const u16 fecSn = static_cast<u16>(g.p[2] << 8 | g.p[3]);
            EXPECT_FALSE(rcv.RsFilterInsert(127, fecSn, g.p.data(), static_cast<u16>(g.p.size())));
            EXPECT_FALSE(rcv.RsFilterInsert(127, fecSn, g.q.data(), static_cast<u16>(g.q.size())));
            // While pair 7 is not yet handled, no pair is more than G ahead of pair 0, so the
            // position must stay at 0.
            if (group < 7) {
                EXPECT_EQ(rcv.CurFecPos(), 0) << group;
            }
        }
        EXPECT_EQ(rcv.ResumeFailed(), 1u);
        EXPECT_EQ(rcv.CurFecPos(), r.cur);
        // Every pair before the new position has been freed.
        for (int pos = 0; pos < r.cur; ++pos) EXPECT_FALSE(rcv.RsGetFecUsed(pos)) << pos;
        // The pair reached is kept and found from the new position.
        EXPECT_EQ(rcv.RsGetFecUsed(r.cur), !r.lostPairs.count(r.cur));
        // The test expects 0 for this pair's base seq when the pair is stored and 2 when it never
        // arrived.
        EXPECT_EQ(rcv.RsGetFecAllUsed(static_cast<u16>(500 + 5 * r.cur)), r.lostPairs.count(r.cur) ? 2 : 0);
        // Pairs beyond it stay.
        for (int pos = r.cur + 1; pos < 8; ++pos) EXPECT_EQ(rcv.RsGetFecUsed(pos), !r.lostPairs.count(pos)) << pos;
    }
}
