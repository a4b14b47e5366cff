// Legacy receiver frame assembly and XOR FEC edges fed packet by packet: frame limits
// against peer payload sizes, the H.264 length table, the MPEG packet count, and the FEC
// header cases that must never reach the group codec.
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "source/media/zav_impl/zav_netrcv.h"
#include "source/media/zav_impl/zav_netsnd.h"
#include "tests/source/media/zav_impl/zav_session.h"
#include "tests/source/media/zav_impl/zav_test_chain.h"

using namespace zav;
using zavtest::FakeTicks;
using zavtest::TestChain;

namespace {

struct Rx {
    explicit Rx(u32 maxFrame = kMaxFrameSize) {
        EXPECT_EQ(rcv.Create(maxFrame, &Rx::OnFrame, reinterpret_cast<uintptr_t>(this), 1), 0);
        rcv.StartRcv();
    }
    static void OnFrame(PFRAMEHDR f, uintptr_t ctx) {
        auto* self = reinterpret_cast<Rx*>(ctx);
        self->frames.push_back(*f);
        self->sizes.push_back(f->m_dwDataSize);
        self->data.emplace_back(f->m_pData, f->m_pData + f->m_dwDataSize);  // valid only during the call
        if (f->m_byMediaType == 34 && f->m_pData) {
            // The H.263 header list in front of the frame, the entries in use.
            TH263HeaderList list;
            memcpy(&list, f->m_pData - kH263PrefixLen, sizeof(list));
            const size_t used = offsetof(TH263HeaderList, m_tZavH263Header) +
                                static_cast<size_t>(list.m_nNum) * sizeof(TZavH263Header);
            self->lists.emplace_back(f->m_pData - kH263PrefixLen, f->m_pData - kH263PrefixLen + used);
        }
    }
    void Feed(u8 pt, u16 sn, u32 ts, std::vector<u8> payload, u8 mark = 0, std::vector<u8> ext = {}) {
        TRtpPack p{};
        p.m_byPayload = pt;
        p.m_wSequence = sn;
        p.m_dwTimeStamp = ts;
        p.m_byMark = mark;
        p.m_dwSSRC = 0x42;
        p.m_pRealData = payload.data();
        p.m_nRealSize = static_cast<s32>(payload.size());
        if (!ext.empty()) {
            p.m_pExData = ext.data();
            p.m_nExSize = static_cast<s32>(ext.size() / 4);
        }
        CZavNetRcv::RcvCallBack(&p, reinterpret_cast<uintptr_t>(&rcv));
    }
    TZavRcvStatistics Stats() {
        TZavRcvStatistics s{};
        rcv.GetStatistics(s);
        return s;
    }
    FakeTicks ticks;
    CZavNetRcv rcv;
    std::vector<FRAMEHDR> frames;
    std::vector<u32> sizes;
    std::vector<std::vector<u8>> data;
    std::vector<std::vector<u8>> lists;
};

// An RFC 2190 mode A payload whose data begins with a QCIF picture header.
std::vector<u8> H263Payload(size_t data, bool first) {
    std::vector<u8> p(4 + data, 0x5A);
    p[0] = p[1] = p[2] = p[3] = 0;
    if (first && data >= 5) {
        const u8 psc[] = {0x00, 0x00, 0x80, 0x1E, 0x08};  // PSC, TR 7, PTYPE with QCIF
        memcpy(&p[4], psc, sizeof(psc));
    }
    return p;
}

std::vector<u8> FecPacket(u32 flag, u32 version, u32 mode, u32 pos, u32 total, u32 payloadLen, size_t size,
                          u32 res3 = 0) {
    std::vector<u8> b(size < 8 ? 8 : size, 0);
    TFecPackHdr h{};
    h.dwFecPackHdrLen = 8;
    h.dwFecPackFlag = flag;
    h.dwVersion = version;
    h.dwMode = mode;
    h.dwCountIntraGroup = pos;
    h.dwPayloadLen = payloadLen;
    h.dwFecTotalPackNum = total;
    h.dwRes3 = res3;
    SetFecPackHdr(h, b.data());
    b.resize(size);
    return b;
}

}  // namespace

TEST(ZavNetRcvFrame, FrameLimitsAgainstPeerPayloadSizes) {
    struct Row {
        const char* what;
        u32 maxFrame;
        std::vector<size_t> packets;
        u32 size;  // delivered size
        bool delivered;
    } rows[] = {
        {"fits", 4000, {1400, 1400}, 2800, true},
        {"crosses the 2x - 1450 limit", 2000, {1400, 1400, 1400}, 0, true},
        // Nothing of it is written, so no picture header is found: given up.
        {"one payload larger than the whole buffer", 3000, {8000}, 0, false},
        {"larger payload after a small one", 3000, {100, 7000}, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Rx x(r.maxFrame);
        u16 sn = 10;
        for (size_t i = 0; i < r.packets.size(); ++i)
            x.Feed(34, sn++, 9000, H263Payload(r.packets[i], i == 0), i + 1 == r.packets.size());
        ASSERT_EQ(x.sizes.size(), r.delivered ? 1u : 0u);
        if (r.delivered) {
            EXPECT_EQ(x.sizes[0], r.size);
        }
        EXPECT_EQ(x.Stats().m_dwFrameNum, 1u);
    }
}

// H.263 payloads that arrive in order from a frame's start go straight into the frame
// buffer; any other arrival order mixes them with pooled ones. Every order yields the
// frame of the in-order arrival, bit joins and header list included.
TEST(ZavNetRcvFrame, H263FramesComeOutTheSameInAnyArrivalOrder) {
    // Four packets a frame; each ends inside a byte the next one starts in (EBIT + SBIT
    // = 8), the third one larger than the pool-free limit when `large`.
    auto frame = [](u32 ts, bool large) {
        const size_t sizes[] = {600, 700, large ? 1460u : 800u, 500};
        const u8 ebit[] = {3, 6, 1, 0};
        std::vector<std::vector<u8>> packets;
        for (size_t k = 0; k < 4; ++k) {
            std::vector<u8> p(4 + sizes[k]);
            for (size_t i = 4; i < p.size(); ++i) p[i] = static_cast<u8>(i * 31 + k * 7 + ts);
            const u8 sbit = k ? static_cast<u8>(8 - ebit[k - 1]) : 0;
            p[0] = static_cast<u8>(sbit << 3 | ebit[k]);  // mode A
            p[1] = p[2] = p[3] = 0;
            if (k == 0) {
                const u8 psc[] = {0x00, 0x00, 0x80, 0x1E, 0x08};
                memcpy(&p[4], psc, sizeof(psc));
            }
            packets.push_back(p);
        }
        return packets;
    };
    struct Order {
        const char* what;
        std::vector<int> first, second;  // packet indices in arrival order, per frame
    } orders[] = {
        {"in order", {0, 1, 2, 3}, {0, 1, 2, 3}},
        {"start arrives second", {1, 0, 2, 3}, {0, 1, 2, 3}},
        {"middle swapped", {0, 2, 1, 3}, {0, 1, 3, 2}},
        {"end last, the rest reversed", {2, 1, 0, 3}, {2, 1, 0, 3}},
        {"run broken, then resumed", {0, 1, 3, 2}, {2, 0, 1, 3}},
    };
    for (const bool large : {false, true}) {
        std::vector<std::vector<u8>> wantData, wantLists;
        for (const Order& o : orders) {
            SCOPED_TRACE(std::string(o.what) + (large ? ", large" : ""));
            Rx x;
            u16 base = 100;
            u32 ts = 9000;
            for (const std::vector<int>* order : {&o.first, &o.second}) {
                const auto packets = frame(ts, large);
                for (int k : *order)
                    x.Feed(34, static_cast<u16>(base + k), ts, packets[static_cast<size_t>(k)], k == 3);
                base = static_cast<u16>(base + 4);
                ts += 3600;
            }
            // A third frame ends the second one for orders whose last packet is not its end.
            const auto next = frame(ts, large);
            for (int k = 0; k < 4; ++k) {
                x.Feed(34, static_cast<u16>(base + k), ts, next[static_cast<size_t>(k)], k == 3);
            }
            ASSERT_GE(x.data.size(), 2u);
            ASSERT_EQ(x.lists.size(), x.data.size());
            x.data.resize(2);
            x.lists.resize(2);
            if (wantData.empty()) {
                wantData = x.data;
                wantLists = x.lists;
                EXPECT_EQ(wantData[0].size(), large ? 3257u : 2597u);  // joined bytes counted once
                continue;
            }
            EXPECT_EQ(x.data, wantData);
            EXPECT_EQ(x.lists, wantLists);
        }
    }
}

TEST(ZavNetRcvFrame, H264TableLimits) {
    struct Row {
        const char* what;
        u32 maxFrame;
        size_t packets, each;
        bool delivered;
        u32 size;
    } rows[] = {
        {"128 packets fill the table", kMaxFrameSize, 128, 100, true, 512 + 12800},
        {"129 packets: the frame is given up", kMaxFrameSize, 129, 100, false, 0},
        {"room for two of three", 1500, 3, 700, true, 512 + 1400},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Rx x(r.maxFrame);
        // Parameter sets are known from an earlier frame.
        x.Feed(106, 1, 100, {0x67, 0x42, 0x00, 0x1E, 0xF4, 0x0B, 0x04, 0xB2});
        x.Feed(106, 2, 100, {0x68, 0xCE, 0x38, 0x80}, 1);
        x.sizes.clear();
        const u32 idBefore = x.frames.empty() ? 0 : x.frames.back().m_dwFrameID;
        for (size_t i = 0; i < r.packets; ++i) {
            std::vector<u8> nal(r.each, 0x77);
            nal[0] = 0x7C;  // FU-A: no parsing
            x.Feed(106, static_cast<u16>(3 + i), 3700, nal, i + 1 == r.packets);
        }
        x.Feed(106, static_cast<u16>(3 + r.packets), 7300, {0x7C, 0x40, 1, 2}, 1);  // the next frame
        ASSERT_GE(x.sizes.size(), 1u);
        if (r.delivered) {
            EXPECT_EQ(x.sizes[0], r.size);
        } else {
            // The next frame arrives with an id two beyond the last one: the gap.
            EXPECT_EQ(x.frames.back().m_dwFrameID, idBefore + 2);
            EXPECT_EQ(x.sizes.size(), 1u);
        }
    }
}

TEST(ZavNetRcvFrame, MpegPackNumError) {
    Rx x;
    // First packet announces 4 packets, the marked last one says it is 3 of 3.
    x.Feed(97, 10, 100, std::vector<u8>(100, 1), 0, {4, 1, 0, 0});
    x.Feed(97, 11, 100, std::vector<u8>(100, 2), 0, {4, 2, 0, 0});
    x.Feed(97, 12, 100, std::vector<u8>(50, 3), 1, {3, 3, 1, 25, 0, 0, 0, 9, 1, 0x60, 0, 0x90});
    EXPECT_TRUE(x.frames.empty());
    const s32 first = static_cast<s32>(10 & (x.rcv.GetPacketBuffNum() - 1));
    const u32 before = x.Stats().m_dwFrameNum;
    EXPECT_EQ(x.rcv.CompagesMpeg4AndCB(first, first + 2), 0);
    EXPECT_TRUE(x.frames.empty());
    EXPECT_EQ(x.Stats().m_dwFrameNum, before + 1);
}

TEST(ZavNetRcvFrame, FecPacketsRefusedBeforeTheRing) {
    struct Row {
        const char* what;
        std::vector<u8> packet;
        bool admitted;
    } rows[] = {
        {"valid data packet", FecPacket(0, 1, 0, 0, 6, 112, 120), true},
        {"version 2", FecPacket(0, 2, 0, 0, 6, 112, 120), false},
        {"reserved word set", FecPacket(0, 1, 0, 0, 6, 112, 120, 1), false},
        {"mode 4", FecPacket(0, 1, 4, 0, 6, 112, 120), false},
        {"position at the total", FecPacket(0, 1, 0, 6, 6, 112, 120), false},
        {"longer than 1408", FecPacket(0, 1, 0, 0, 6, 112, 1409), false},
        {"shorter than its header", FecPacket(0, 1, 0, 0, 6, 0, 7), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Rx x;
        x.Feed(107, 5, 0, r.packet);
        EXPECT_EQ(x.rcv.AdmittedPackets(), r.admitted ? 1u : 0u);
        EXPECT_EQ(x.Stats().m_dwPackLose, r.admitted ? 0u : 1u);
    }
}

TEST(ZavNetRcvFrame, FecGroupsThatMustNotReachTheCodec) {
    struct Row {
        const char* what;
        u32 mode, total;
        u16 result;
    } rows[] = {
        {"no data packet (total equals k)", 3, 4, ERROR_SND_FEC_MODE},
        {"more than 20 data packets", 0, 30, ERROR_SND_FEC_MODE},
        {"marker position does not match the header", 0, 6, ERROR_SND_FEC_MODE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Rx x;
        // Positions 0..3 of a group, then the slot the caller names as the group end.
        for (u16 i = 0; i < 4; ++i) {
            auto pk = FecPacket(0, 1, r.mode, i, r.total, 112, 120);
            x.Feed(107, static_cast<u16>(100 + i), 40, pk);
        }
        ASSERT_TRUE(x.rcv.IsFecStream());
        const s32 n = x.rcv.GetPacketBuffNum();
        const s32 start = 100 & (n - 1);
        // The last received packet (position 3) followed by three slots: only right for a
        // group of 7.
        EXPECT_EQ(x.rcv.CompagesFecAndCB(start, start + 6, start + 3, 0, 0), r.result);
    }
}

TEST(ZavNetRcvFrame, FecRingDistances) {
    struct Row {
        const char* what;
        s32 offset;  // from the FEC ring start
        bool reset;
    } rows[] = {
        {"300 behind: too old", -300, false},
        {"600 behind: reset, then stored", -600, true},
        {"300 ahead: reset, then stored", 300, true},
        {"100 ahead: stored", 100, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Rx x;
        x.Feed(107, 5, 0, FecPacket(0, 1, 0, 0, 6, 112, 120));
        ASSERT_TRUE(x.rcv.IsFecStream());
        std::vector<u8> region(1400, 0);
        auto pack = [&](u16 sn) {
            TFecPack p{};
            p.m_pbyData = region.data();
            p.m_tFecRtpRscFld.m_wSn = sn;
            p.m_tFecRtpRscFld.m_wPayloadLen = 40;
            p.m_tFecPackHdr.dwFecPackFlag = 0;
            return p;
        };
        TFecPack first = pack(1000);
        x.rcv.FecDealFecPack(&first);
        const u32 idBefore = [&] {
            TZavRcvStatus st{};
            x.rcv.GetStatus(st);
            return st.m_dwFrameID;
        }();
        TFecPack other = pack(static_cast<u16>(1000 + r.offset));
        x.rcv.FecDealFecPack(&other);
        TZavRcvStatus st{};
        x.rcv.GetStatus(st);
        EXPECT_EQ(st.m_dwFrameID != idBefore, r.reset);
    }
    // 101 too-old packets in a row reset the FEC ring.
    Rx x;
    x.Feed(107, 5, 0, FecPacket(0, 1, 0, 0, 6, 112, 120));
    std::vector<u8> region(1400, 0);
    TFecPack p{};
    p.m_pbyData = region.data();
    p.m_tFecRtpRscFld.m_wPayloadLen = 40;
    p.m_tFecRtpRscFld.m_wSn = 1000;
    x.rcv.FecDealFecPack(&p);
    TZavRcvStatus st{};
    x.rcv.GetStatus(st);
    const u32 id = st.m_dwFrameID;
    for (int i = 0; i < 101; ++i) {
        p.m_tFecRtpRscFld.m_wSn = static_cast<u16>(1000 - 300);
        x.rcv.FecDealFecPack(&p);
    }
    x.rcv.GetStatus(st);
    EXPECT_EQ(st.m_dwFrameID, id + 1);
}

// The bitstream-delimited H.264 assembly is reached by no path of the library; called
// directly on slots that no frame pass has taken yet (no marker, one timestamp).
TEST(ZavNetRcvFrame, BitstreamDelimitedH264JoinsFragmentsIntoAnnexB) {
    Rx x;
    const std::vector<u8> sps = {0x67, 0x42, 0x00, 0x1E, 0xF4, 0x0B, 0x04, 0xB2};
    const std::vector<u8> pps = {0x68, 0xCE, 0x38, 0x80};
    const std::vector<u8> fuStart = {0x7C, 0x85, 0x88, 0x11, 0x22};  // IDR, first_mb 0
    const std::vector<u8> fuEnd = {0x7C, 0x45, 0x33, 0x44};
    const std::vector<u8> next = {0x41, 0x9A, 0x55};  // a P slice starting the next frame
    u16 sn = 1;
    for (const auto* nal : {&sps, &pps, &fuStart, &fuEnd, &next}) x.Feed(106, sn++, 900, *nal);
    ASSERT_TRUE(x.frames.empty());
    const s32 n = x.rcv.GetPacketBuffNum();
    s32 s = 1 & (n - 1), e = 4 & (n - 1);
    EXPECT_EQ(x.rcv.CompagesH264AndCBForMorvek(s, e), 0);
    EXPECT_EQ(s, 5);
    EXPECT_TRUE(x.frames.empty());  // pending until the next frame starts
    e = 5;
    x.rcv.CompagesH264AndCBForMorvek(s, e);
    ASSERT_EQ(x.frames.size(), 1u);
    std::vector<u8> want;
    auto unit = [&](std::initializer_list<u8> head, const std::vector<u8>& body, size_t from) {
        for (u8 b : {u8{0}, u8{0}, u8{0}, u8{1}}) want.push_back(b);
        want.insert(want.end(), head);
        want.insert(want.end(), body.begin() + static_cast<long>(from), body.end());
    };
    unit({}, sps, 0);
    unit({}, pps, 0);
    unit({0x65}, fuStart, 2);
    want.insert(want.end(), fuEnd.begin() + 2, fuEnd.end());
    ASSERT_EQ(x.sizes[0], want.size());
    EXPECT_EQ(x.data[0], want);
    EXPECT_EQ(x.frames[0].m_dwTimeStamp, 900u / 90);
}

// In HD mode each unit of the bitstream-delimited H.264 frame is zero-padded to a multiple
// of 4 bytes behind a 2048-byte table of the padded lengths: the HD table layout the
// sender takes, so the frame goes out again as the units it came from. A fragmented unit
// whose slice header reads as an I slice makes the frame a key frame; one cut before the
// header goes on does not.
TEST(ZavNetRcvFrame, BitstreamDelimitedH264HdUnitsAndKeyFrames) {
    const std::vector<u8> sps = {0x67, 0x42, 0x00, 0x1E, 0xF4, 0x0B, 0x04, 0xB2};
    const std::vector<u8> pps = {0x68, 0xCE, 0x38, 0x80};
    const std::vector<u8> next = {0x41, 0x9A, 0x55};   // P slices, first_mb_in_slice 0
    const std::vector<u8> after = {0x41, 0x9A, 0x66};
    struct Row {
        const char* what;
        BOOL32 hd;
        std::vector<u8> fuStart;  // FU indicator, FU header, slice data
        BOOL32 key;
        // The fragment shows no first_mb_in_slice, so the first P slice still counts as
        // the one right after the SPS and joins the frame; the second one starts the next.
        bool nextJoins;
    } rows[] = {
        {"IDR, slice_type 7, HD", TRUE, {0x7C, 0x85, 0x88, 0x11, 0x22}, TRUE, false},
        {"IDR, slice_type 7, no HD", FALSE, {0x7C, 0x85, 0x88, 0x11, 0x22}, TRUE, false},
        {"non-IDR, slice_type 2", TRUE, {0x5C, 0x81, 0xB0, 0x11}, TRUE, false},
        {"non-IDR, P slice", TRUE, {0x5C, 0x81, 0xE0, 0x11}, FALSE, false},
        {"cut right after slice_type", TRUE, {0x7C, 0x85, 0x88}, FALSE, false},
        {"cut inside slice_type", TRUE, {0x7C, 0x85, 0x80}, FALSE, false},
        {"no slice data", TRUE, {0x7C, 0x85}, FALSE, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Rx x;
        x.rcv.SetHDFlag(r.hd);
        const std::vector<u8> fuEnd = {r.fuStart[0], static_cast<u8>(0x40 | (r.fuStart[1] & 0x1F)), 0x33, 0x44};
        u16 sn = 1;
        for (const auto* nal : {&sps, &pps, &r.fuStart, &fuEnd, &next, &after}) x.Feed(106, sn++, 900, *nal);
        ASSERT_TRUE(x.frames.empty());
        s32 s = 1, e = 4;
        x.rcv.CompagesH264AndCBForMorvek(s, e);
        e = 6;
        x.rcv.CompagesH264AndCBForMorvek(s, e);
        ASSERT_EQ(x.frames.size(), r.nextJoins ? 1u : 2u);
        EXPECT_EQ(x.frames[0].m_tVideoParam.m_bKeyFrame, r.key);
        // The joined unit: NAL header from the FU bytes (in the FU header's place), then both
        // fragments' data.
        std::vector<u8> joined(r.fuStart.begin() + 1, r.fuStart.end());
        joined[0] = static_cast<u8>((r.fuStart[0] & 0xE0) | (r.fuStart[1] & 0x1F));
        joined.insert(joined.end(), fuEnd.begin() + 2, fuEnd.end());
        std::vector<const std::vector<u8>*> units = {&sps, &pps, &joined};
        if (r.nextJoins) units.push_back(&next);
        std::vector<u8> want;
        std::vector<u32> lengths;
        for (const auto* u : units) {
            const size_t at = want.size();
            for (u8 b : {u8{0}, u8{0}, u8{0}, u8{1}}) want.push_back(b);
            want.insert(want.end(), u->begin(), u->end());
            if (r.hd) want.resize((want.size() + 3) & ~size_t{3}, 0);
            lengths.push_back(static_cast<u32>(want.size() - at));
        }
        if (!r.hd) {
            EXPECT_EQ(x.data[0], want);
            continue;
        }
        std::vector<u8> table(kH264HdTableLen, 0);
        for (size_t i = 0; i < lengths.size(); ++i) memcpy(&table[4 * i], &lengths[i], 4);
        want.insert(want.begin(), table.begin(), table.end());
        ASSERT_EQ(x.data[0], want);

        // The sender in HD mode takes the frame as it is and sends the units again.
        TestChain chain;
        CZavNetSnd snd;
        ASSERT_EQ(snd.Create(kMaxFrameSize, 2000000, 25, 106, 7), 0);
        snd.GetRtp()->SetTransport(chain.media());
        snd.SetHDFlag(TRUE);
        FRAMEHDR f = x.frames[0];
        std::vector<u8> frame = x.data[0];
        f.m_pData = frame.data();
        EXPECT_EQ(snd.Send(&f, TRUE), 0);
        const auto sent = chain.take();
        snd.GetRtp()->SetTransport(nullptr);
        ASSERT_EQ(sent.size(), units.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            const auto& b = sent[i].bytes;
            const size_t at = 12 + ((b[0] & 0x10) ? 4 + 4 * static_cast<size_t>(b[14] << 8 | b[15]) : 0);
            EXPECT_EQ(std::vector<u8>(b.begin() + static_cast<long>(at), b.end()), *units[i]);
        }
    }
}

// The packet header lists through their own calls: each entry starts where the one before
// ended, one byte earlier after a packet that ended inside a byte (EBIT != 0); the header
// is read in network order; a full list takes nothing more.
TEST(ZavNetRcvFrame, HeadListEntriesThroughTheirOwnCalls) {
    {
        Rx x;
        u8 a[4] = {0x0C, 0x00, 0x12, 0x34};
        u8 b[4] = {0xA0, 0x00, 0x00, 0x55};
        struct Row {
            u8* header;
            u32 len;
            u8 lastEbit;
            u32 start;
        } rows[] = {{a, 101, 0, 0}, {b, 50, 3, 100}, {a, 20, 0, 150}, {b, 0, 0, 170}, {a, 5, 7, 169}};
        for (const Row& r : rows) x.rcv.SaveH261HeadList(r.header, r.len, r.lastEbit);
        const TH261HeaderList& list = x.rcv.H261HeadList();
        ASSERT_EQ(list.m_nNum, 5);
        for (size_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(list.m_tzavH261Header[i].m_dwStartPos, rows[i].start);
            EXPECT_EQ(list.m_tzavH261Header[i].m_dwPackLen, rows[i].len);
            EXPECT_EQ(list.m_tzavH261Header[i].m_dwHeader, zavtest::Be32(rows[i].header));
        }
        x.rcv.SaveH261HeadList(nullptr, 1, 0);
        for (int i = 0; i < 40; ++i) x.rcv.SaveH261HeadList(a, 1, 0);
        EXPECT_EQ(list.m_nNum, kMaxH261Packets);
        EXPECT_EQ(list.m_tzavH261Header[kMaxH261Packets - 1].m_dwStartPos, 174u + kMaxH261Packets - 6);
    }
    Rx x;
    const u8 h[12] = {0x03, 0x00, 0x00, 0x00, 0xC1, 0xC2, 0xC3, 0xC4, 0xD1, 0xD2, 0xD3, 0xD4};
    const u8 plus[2] = {0x04, 0x00};
    struct Row {
        const char* what;
        u32 headerLen;  // 2: an H.263+ entry; 0: an entry that must not be made
        u32 len;
        u8 lastEbit;
        u32 mode, header1, header2, start;
    } rows[] = {
        {"mode A", 4, 101, 0, 0, 0x03000000, 0, 0},
        {"mode B after a shared byte", 8, 50, 3, 1, 0x03000000, 0xC1C2C3C4, 100},
        {"mode C", 12, 30, 0, 2, 0x03000000, 0xC1C2C3C4, 150},
        {"no such header length", 6, 9, 0, 0, 0, 0, 0},
        {"H.263+: no shared byte whatever came before", 2, 40, 0, 3, 0x0400, 0, 180},
        {"mode A after H.263+", 4, 7, 5, 0, 0x03000000, 0, 219},
    };
    s32 made = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.headerLen == 2)
            x.rcv.SaveH263PlusHeadList(const_cast<u8*>(plus), r.len);
        else
            x.rcv.SaveH263HeadList(const_cast<u8*>(h), r.len, r.lastEbit, r.headerLen);
        const TH263HeaderList& list = x.rcv.H263HeadList();
        if (r.headerLen == 6) {
            EXPECT_EQ(list.m_nNum, made);
            continue;
        }
        ASSERT_EQ(list.m_nNum, ++made);
        const TZavH263Header& e = list.m_tZavH263Header[made - 1];
        EXPECT_EQ(e.m_dwMode, r.mode);
        EXPECT_EQ(e.m_dwHeader1, r.header1);
        EXPECT_EQ(e.m_dwHeader2, r.header2);
        EXPECT_EQ(e.m_dwStartPos, r.start);
        EXPECT_EQ(e.m_dwDataLen, r.len);
    }
    for (int i = 0; i < 200; ++i) x.rcv.SaveH263PlusHeadList(const_cast<u8*>(plus), 1);
    EXPECT_EQ(x.rcv.H263HeadList().m_nNum, kMaxH263Packets);
}

// The steps of the FEC ring's intake, each through its own call: the sequence test
// against the ring's start, the store into slot sn & 0xFF, and the frame count of a slot
// that holds a marker.
TEST(ZavNetRcvFrame, FecRingStepsThroughTheirOwnCalls) {
    std::vector<u8> region(1400);
    for (size_t i = 0; i < region.size(); ++i) region[i] = static_cast<u8>(i * 5 + 1);
    auto pack = [&](u16 sn, u32 flag, u16 len, u16 mark = 0) {
        TFecPack p{};
        p.m_pbyData = region.data();
        p.m_tFecPackHdr.dwFecPackFlag = flag;
        p.m_tFecRtpRscFld.m_wSn = sn;
        p.m_tFecRtpRscFld.m_wOriginSN = static_cast<u16>(sn + 7);
        p.m_tFecRtpRscFld.m_wPayloadLen = len;
        p.m_tFecRtpRscFld.m_wMark = mark;
        p.m_tFecRtpRscFld.m_dwTs = 4000;
        return p;
    };
    {
        Rx x;
        x.Feed(107, 5, 0, FecPacket(0, 1, 0, 0, 6, 112, 120));
        ASSERT_TRUE(x.rcv.IsFecStream());
        ASSERT_EQ(x.rcv.GetCurFecFrameStartPos(), -1);
        TFecPack first = pack(1000, 0, 40);
        EXPECT_TRUE(x.rcv.FecCheckIfInsert(&first));  // an empty ring takes anything
        struct Row {
            const char* what;
            TFecPack pack;
            s32 pos;
            BOOL32 used, mark;
            u32 stored;  // slice bytes kept
            BOOL32 counted;
        } rows[] = {
            {"data: the slice after its FEC RTP header", first, 1000 & 0xFF, TRUE, FALSE, 28, FALSE},
            {"the same slot again", first, -1, TRUE, FALSE, 28, FALSE},
            {"check packet: no data", pack(1001, 1, 0), 1001 & 0xFF, TRUE, FALSE, 0, FALSE},
            {"data without slice bytes: left unused", pack(1002, 0, 12), 1002 & 0xFF, FALSE, FALSE, 0, FALSE},
            {"data longer than the protected region", pack(1003, 0, 1401), 1003 & 0xFF, FALSE, FALSE, 0, FALSE},
            {"marked data", pack(1004, 0, 100, 1), 1004 & 0xFF, TRUE, TRUE, 88, TRUE},
        };
        for (Row& r : rows) {
            SCOPED_TRACE(r.what);
            const s32 pos = x.rcv.FecInsertPacket(&r.pack);
            EXPECT_EQ(pos, r.pos);
            const s32 at = r.pack.m_tFecRtpRscFld.m_wSn & 0xFF;
            const TPacketInfo* slot = x.rcv.FecSlot(at);
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(slot->m_bUsed, r.used);
            EXPECT_EQ(slot->m_bMark, r.mark);
            EXPECT_EQ(slot->m_wSN, r.pack.m_tFecRtpRscFld.m_wSn);
            EXPECT_EQ(slot->m_wOriginSN, static_cast<u16>(r.pack.m_tFecRtpRscFld.m_wSn + 7));
            EXPECT_EQ(slot->m_ptDataBuff ? slot->m_ptDataBuff->m_dwRealLen : 0u, r.stored);
            if (r.stored) {
                EXPECT_EQ(0, memcmp(slot->m_ptDataBuff->GetBuffPtr(), region.data() + 12, r.stored));
            }
            const s32 before = x.rcv.GetBuffFecFrameNum();
            EXPECT_EQ(x.rcv.FecUpdateFrameNum(at), r.counted);
            EXPECT_EQ(x.rcv.GetBuffFecFrameNum(), before + (r.counted ? 1 : 0));
        }
        EXPECT_EQ(x.rcv.GetCurFecFrameStartPos(), -1);  // the start is the caller's
        EXPECT_FALSE(x.rcv.FecUpdateFrameNum(-1));
        EXPECT_FALSE(x.rcv.FecUpdateFrameNum(kRcvFecRingLen));
    }
    struct Row {
        const char* what;
        s32 offset;  // from the ring's start
        BOOL32 insert;
        bool reset;
    } rows[] = {
        {"1 behind: too old", -1, FALSE, false},
        {"512 behind: too old", -512, FALSE, false},
        {"513 behind: reset, then taken", -513, TRUE, true},
        {"256 ahead: taken", 256, TRUE, false},
        {"257 ahead: reset, then taken", 257, TRUE, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Rx x;
        x.Feed(107, 5, 0, FecPacket(0, 1, 0, 0, 6, 112, 120));
        TFecPack start = pack(1000, 0, 40);
        x.rcv.FecDealFecPack(&start);
        ASSERT_EQ(x.rcv.GetCurFecFrameStartPos(), 1000 & 0xFF);
        TFecPack other = pack(static_cast<u16>(1000 + r.offset), 0, 40);
        EXPECT_EQ(x.rcv.FecCheckIfInsert(&other), r.insert);
        EXPECT_EQ(x.rcv.GetCurFecFrameStartPos() < 0, r.reset);
    }
    // The 101st too-old packet in a row empties the ring; it is still not taken.
    Rx x;
    x.Feed(107, 5, 0, FecPacket(0, 1, 0, 0, 6, 112, 120));
    TFecPack start = pack(1000, 0, 40);
    x.rcv.FecDealFecPack(&start);
    TFecPack old = pack(700, 0, 40);
    for (int i = 0; i < 100; ++i) ASSERT_FALSE(x.rcv.FecCheckIfInsert(&old));
    EXPECT_EQ(x.rcv.GetCurFecFrameStartPos(), 1000 & 0xFF);
    EXPECT_FALSE(x.rcv.FecCheckIfInsert(&old));
    EXPECT_EQ(x.rcv.GetCurFecFrameStartPos(), -1);
}

// Audio packets are copied one at a time into a frame buffer of twice the maximum frame
// size: a larger one is not copied (nor delivered).
TEST(ZavNetRcvFrame, AudioCopiesBoundedByTheFrameBuffer) {
    struct Row {
        size_t size;
        bool delivered;
    } rows[] = {{160, true}, {200, true}, {201, false}, {1450, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.size);
        Rx x(100);
        x.Feed(8, 1, 160, std::vector<u8>(r.size, 0x11));
        x.Feed(8, 2, 320, std::vector<u8>(10, 0x22));  // ends the first one
        ASSERT_EQ(x.sizes.size(), r.delivered ? 1u : 0u);
        if (r.delivered) {
            EXPECT_EQ(x.data[0], std::vector<u8>(r.size, 0x11));
        }
    }
}

TEST(ZavNetRcvFrame, OperationsWithoutACallerInTheLibrary) {
    Rx x;
    // Reed-Solomon receiver: created from the ring size, stopped again; not without sessions.
    EXPECT_EQ(x.rcv.RsFecRcvStart(), 0);
    EXPECT_TRUE(x.rcv.GetRtp()->RsRcvFec().IsCreated());
    EXPECT_EQ(x.rcv.RsFecRcvStop(), 0);
    EXPECT_FALSE(x.rcv.GetRtp()->RsRcvFec().IsCreated());
    CZavNetRcv bare;
    EXPECT_EQ(bare.RsFecRcvStart(), ERROR_SND_RSFEC_START);
    EXPECT_EQ(bare.RsFecRcvStop(), ERROR_SND_RSFEC_START);
    // Its request callback asks the RTCP session like a check point does.
    CZavNetRcv::RcvSendRSQCallBack(reinterpret_cast<uintptr_t>(&x.rcv), 4321, 1);
    EXPECT_EQ(x.rcv.GetResendPackNum(), 1u);
    EXPECT_EQ(x.rcv.RequestLog().back(), 4321);
    // The H.263 probe: QCIF I picture.
    u8 pic[] = {0x00, 0x00, 0x80, 0x1E, 0x08, 0, 0, 0};
    BOOL32 key = FALSE;
    u16 w = 0, h = 0;
    EXPECT_TRUE(CZavNetRcv::GetH263PicInfo(pic, sizeof(pic), &key, &w, &h));
    EXPECT_TRUE(key);
    EXPECT_EQ(w, 176);
    EXPECT_EQ(h, 144);
    EXPECT_FALSE(CZavNetRcv::GetH263PicInfo(pic, 2, &key, &w, &h));
}
