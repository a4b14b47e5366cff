// Legacy receiver packet ring intake: distance rules (too old against ring reset),
// sequence wrap, frame-end inference, the audio silence restart and stream changes.
#include <gtest/gtest.h>

#include <vector>

#include "source/media/zav_impl/zav_netrcv.h"
#include "tests/source/media/zav_impl/zav_test_chain.h"

using namespace zav;
using zavtest::FakeTicks;

namespace {

void NoRingFrame(PFRAMEHDR, uintptr_t) {}

struct Ring {
    explicit Ring(u32 maxFrame = 524288) {
        EXPECT_EQ(rcv.Create(maxFrame, NoRingFrame, 0, 1), 0);
        rcv.StartRcv();
    }
    void Feed(u8 pt, u16 sn, u32 ts, u8 mark = 0, u32 ssrc = 0x77) {
        std::vector<u8> data(100, 0x33);
        if (pt == 34) data[0] = data[1] = data[2] = data[3] = 0;  // RFC 2190 mode A header
        TRtpPack p{};
        p.m_byPayload = pt;
        p.m_wSequence = sn;
        p.m_dwTimeStamp = ts;
        p.m_byMark = mark;
        p.m_dwSSRC = ssrc;
        p.m_pRealData = data.data();
        p.m_nRealSize = static_cast<s32>(data.size());
        CZavNetRcv::RcvCallBack(&p, reinterpret_cast<uintptr_t>(&rcv));
    }
    bool Has(u16 sn) {
        const TPacketInfo* s = rcv.SlotOf(sn);
        return s && s->m_bUsed && s->m_wSN == sn;
    }
    s32 StartSn() {
        const s32 pos = rcv.GetCurFrameStartPos();
        return pos < 0 ? -1 : rcv.SlotOf(static_cast<u16>(pos))->m_wSN;
    }
    CZavNetRcv rcv;
};

TEST(ZavNetRcvRing, TooOldAgainstRingResetAt512) {
    struct Case {
        s32 offset;  // from the start packet's number
        bool inserted;
        bool newStart;
    };
    const Case cases[] = {
        {-1, false, false},   {-1024, false, false}, {-1025, true, true},
        {513, true, true},    {100, true, false},    {300, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        FakeTicks ticks;
        Ring r;
        r.Feed(34, 2000, 9000);
        const u16 sn = static_cast<u16>(2000 + c.offset);
        r.Feed(34, sn, 9000 + 3000);
        EXPECT_EQ(r.Has(sn), c.inserted);
        EXPECT_EQ(r.StartSn(), c.newStart ? sn : 2000);
        EXPECT_EQ(r.Has(2000), !c.newStart);
    }
}

TEST(ZavNetRcvRing, SameTimestampEarlierPacketBecomesStart) {
    FakeTicks ticks;
    Ring r;
    r.Feed(34, 500, 7000);
    r.Feed(34, 498, 7000);
    EXPECT_TRUE(r.Has(498));
    EXPECT_EQ(r.StartSn(), 498);
}

TEST(ZavNetRcvRing, WrapAndFrameEndInference) {
    FakeTicks ticks;
    Ring r;
    r.Feed(34, 65534, 1000);
    r.Feed(34, 65535, 1000);
    EXPECT_EQ(r.StartSn(), 65534);
    // The successor across the wrap with a new timestamp ends the frame, which then
    // leaves the ring complete.
    r.Feed(34, 0, 4000);
    EXPECT_FALSE(r.Has(65535));
    EXPECT_EQ(r.StartSn(), 0);
    // A hole keeps the next frame in the ring until a forced pass gives it up.
    r.Feed(34, 2, 4000);
    r.Feed(34, 3, 7000);
    EXPECT_TRUE(r.Has(0));
    EXPECT_EQ(r.StartSn(), 0);
    TZavRcvStatistics st{};
    r.rcv.GetStatistics(st);
    EXPECT_EQ(st.m_dwPackLose, 0u);
    // The late packet arrives after its successor: counted, and the frame completes.
    r.Feed(34, 1, 4000);
    r.rcv.GetStatistics(st);
    EXPECT_EQ(st.m_dwPackIndexError, 1u);
    // The next frame end lets both waiting frames go, oldest first.
    r.Feed(34, 4, 10000);
    EXPECT_FALSE(r.Has(0));
    EXPECT_FALSE(r.Has(3));
    EXPECT_EQ(r.StartSn(), 4);
    r.rcv.GetStatistics(st);
    EXPECT_EQ(st.m_dwPackLose, 0u);
}

TEST(ZavNetRcvRing, AudioSilenceRestartsRingVideoDoesNot) {
    struct Case {
        u32 maxFrame;
        u8 pt;
        u32 silenceMs;
        bool restarted;
    };
    const Case cases[] = {
        {8192, 8, 1001, true},
        {8192, 8, 1000, false},
        {524288, 34, 5000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.silenceMs);
        FakeTicks ticks;
        Ring r(c.maxFrame);
        // One timestamp: no frame end, so the packets stay unless the ring restarts.
        r.Feed(c.pt, 10, 160);
        r.Feed(c.pt, 11, 160);
        FakeTicks::Advance(c.silenceMs);
        r.Feed(c.pt, 12, 160);
        EXPECT_EQ(r.Has(10), !c.restarted);
        EXPECT_EQ(r.StartSn(), c.restarted ? 12 : 10);
    }
}

TEST(ZavNetRcvRing, StreamChangeResetsAndAdvancesFrameId) {
    FakeTicks ticks;
    Ring r;
    r.Feed(34, 10, 160);
    r.Feed(34, 11, 160);
    TZavRcvStatus before{};
    r.rcv.GetStatus(before);
    r.Feed(34, 12, 320, 0, 0x99);  // new SSRC
    EXPECT_FALSE(r.Has(10));
    EXPECT_TRUE(r.Has(12));
    TZavRcvStatus after{};
    r.rcv.GetStatus(after);
    EXPECT_EQ(after.m_dwFrameID, before.m_dwFrameID + 1);
}

struct Frames {
    std::vector<std::vector<u8>> data;
    std::vector<u32> ids;
};
void Collect(PFRAMEHDR f, uintptr_t ctx) {
    auto* out = reinterpret_cast<Frames*>(ctx);
    out->data.emplace_back(f->m_pData, f->m_pData + f->m_dwDataSize);
    out->ids.push_back(f->m_dwFrameID);
}

TEST(ZavNetRcvRing, AudioPacketsDeliveredEachAsAFrame) {
    FakeTicks ticks;
    Frames frames;
    CZavNetRcv rcv;
    ASSERT_EQ(rcv.Create(8192, Collect, reinterpret_cast<uintptr_t>(&frames), 1), 0);
    rcv.StartRcv();
    for (u16 sn = 1; sn <= 4; ++sn) {
        std::vector<u8> data(160, static_cast<u8>(sn));
        TRtpPack p{};
        p.m_byPayload = 8;
        p.m_wSequence = sn;
        p.m_dwTimeStamp = sn * 160u;
        p.m_dwSSRC = 3;
        p.m_pRealData = data.data();
        p.m_nRealSize = 160;
        CZavNetRcv::RcvCallBack(&p, reinterpret_cast<uintptr_t>(&rcv));
    }
    // Each frame leaves when its successor shows the frame end; the last one waits.
    ASSERT_EQ(frames.data.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames.data[i], std::vector<u8>(160, static_cast<u8>(i + 1)));
        if (i) {
            EXPECT_EQ(frames.ids[i], frames.ids[i - 1] + 1);
        }
    }
}

TEST(ZavNetRcvRing, VideoFrameWithHoleGivenUpByAgeLimit) {
    FakeTicks ticks;
    Ring r;
    r.Feed(34, 10, 0);
    r.Feed(34, 12, 0);  // 11 missing
    TZavRcvStatus before{};
    r.rcv.GetStatus(before);
    for (u16 sn = 13; sn <= 30; ++sn) r.Feed(34, sn, (sn - 12u) * 3000u, 1);
    TZavRcvStatistics st{};
    r.rcv.GetStatistics(st);
    EXPECT_EQ(st.m_dwPackLose, 1u);
    EXPECT_EQ(st.m_dwPhysicalPackLose, 1u);
    EXPECT_FALSE(r.Has(10));
    TZavRcvStatus after{};
    r.rcv.GetStatus(after);
    EXPECT_GT(after.m_dwFrameID, before.m_dwFrameID);  // the consumer sees a gap
}

TEST(ZavNetRcvRing, HoleRequestedOncePerCheckPoint) {
    FakeTicks ticks;
    Ring r;
    ASSERT_EQ(r.rcv.ResetRSFlag(TRSParam{40, 80, 120, 0}, TRUE), 0);
    // 40 ms frames (3600 ticks), one packet each; packet 12 never arrives.
    std::vector<u16> requestsAfter;
    for (u16 sn = 10; sn <= 22; ++sn) {
        if (sn == 12) continue;
        r.Feed(34, sn, sn * 3600u, 1);
        requestsAfter.push_back(static_cast<u16>(r.rcv.GetResendPackNum()));
    }
    // One, two and three frame steps after the hole's frame: one request each.
    const std::vector<u16> counts{0, 0, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3};
    EXPECT_EQ(requestsAfter, counts);
    const std::vector<u16> want{12, 12, 12};
    EXPECT_EQ(r.rcv.RequestLog(), want);
}

TEST(ZavNetRcvRing, DataPacketsAreFramesWithoutTheRing) {
    Frames frames;
    CZavNetRcv rcv;
    ASSERT_EQ(rcv.Create(524288, Collect, reinterpret_cast<uintptr_t>(&frames), 1), 0);
    rcv.StartRcv();
    std::vector<u8> a{1, 2, 3}, b{4, 5};
    TRtpPack p{};
    p.m_byPayload = 100;
    p.m_dwSSRC = 5;
    p.m_wSequence = 10;
    p.m_pRealData = a.data();
    p.m_nRealSize = 3;
    CZavNetRcv::RcvCallBack(&p, reinterpret_cast<uintptr_t>(&rcv));
    TRtpPack q = p;
    q.m_wSequence = 9;  // out of order: counted, still delivered
    q.m_pRealData = b.data();
    q.m_nRealSize = 2;
    CZavNetRcv::RcvCallBack(&q, reinterpret_cast<uintptr_t>(&rcv));
    ASSERT_EQ(frames.data.size(), 2u);
    EXPECT_EQ(frames.data[0], a);
    EXPECT_EQ(frames.data[1], b);
    EXPECT_EQ(frames.ids[1], frames.ids[0] + 1);
    TZavRcvStatistics st{};
    rcv.GetStatistics(st);
    EXPECT_EQ(st.m_dwPackIndexError, 1u);
    EXPECT_EQ(st.m_dwFrameNum, 2u);
    EXPECT_EQ(rcv.GetCurFrameStartPos(), -1);
}

}  // namespace
