// The legacy receiver against the legacy sender over a test data chain: every legacy
// payload type arrives as the frame sent, a dropped packet is requested and resent from
// the sender's loop buffer, a lost packet of a mode-0 XOR group is rebuilt, and frames
// given up show as frame-id gaps.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "source/media/zav_impl/zav_netrcv.h"
#include "source/media/zav_impl/zav_netsnd.h"
#include "tests/source/media/zav_impl/zav_bits.h"
#include "tests/source/media/zav_impl/zav_test_chain.h"

using namespace zav;
using zavtest::BitWriter;
using zavtest::ChainPacket;
using zavtest::FakeTicks;
using zavtest::TestChain;

namespace {

struct Frame {
    FRAMEHDR hdr;
    std::vector<u8> data;
    std::vector<u8> before;  // the headroom in front of the data (H.261 / H.263 lists)
};

const TAddr kFrom{0x0100007F, 5004};

void Deliver(std::vector<u8> bytes, CZavRtp* rtp) {
    std::unique_ptr<u8[]> buf(new u8[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), buf.get());
    rtp->DealData(buf.get(), static_cast<s32>(bytes.size()), kFrom, FALSE);
}

struct Peer {
    explicit Peer(u8 type, u32 rcvMax = kMaxFrameSize, u8 fps = 25) {
        EXPECT_EQ(snd.Create(kMaxFrameSize, 2000000, fps, type, 0x5EED), 0);
        snd.GetRtp()->SetTransport(chain.media());
        snd.GetRtcp()->SetTransport(chain.media());
        EXPECT_EQ(rcv.Create(rcvMax, &Peer::OnFrame, reinterpret_cast<uintptr_t>(this), 0xBEEF), 0);
        rcv.GetRtcp()->SetTransport(back.media());
        rcv.StartRcv();
    }
    ~Peer() {
        snd.GetRtp()->SetTransport(nullptr);
        snd.GetRtcp()->SetTransport(nullptr);
        rcv.GetRtcp()->SetTransport(nullptr);
    }
    static void OnFrame(PFRAMEHDR f, uintptr_t ctx) {
        auto* self = reinterpret_cast<Peer*>(ctx);
        Frame fr{*f, std::vector<u8>(f->m_pData, f->m_pData + f->m_dwDataSize), {}};
        if (self->headroom) fr.before.assign(f->m_pData - self->headroom, f->m_pData);
        self->frames.push_back(fr);
    }
    u16 Send(u8 type, std::vector<u8> data, BOOL32 key = TRUE, u16 w = 352, u16 h = 288) {
        FRAMEHDR f{};
        f.m_byMediaType = type;
        f.m_pData = data.data();
        f.m_dwDataSize = static_cast<u32>(data.size());
        f.m_tVideoParam.m_bKeyFrame = key;
        f.m_tVideoParam.m_wVideoWidth = w;
        f.m_tVideoParam.m_wVideoHeight = h;
        return snd.Send(&f, TRUE);
    }
    // Everything the sender put on the chain goes to the receiver, except the dropped
    // sequence numbers (each dropped once).
    size_t Pump() {
        size_t n = 0;
        for (auto& p : chain.take()) {
            const u16 sn = static_cast<u16>(p.bytes[2] << 8 | p.bytes[3]);
            if ((p.bytes[1] & 0x7F) >= 72 && (p.bytes[1] & 0x7F) <= 76) continue;  // RTCP
            if (drop.erase(sn)) continue;
            Deliver(p.bytes, rcv.GetRtp());
            n++;
        }
        return n;
    }
    // The receiver's requests go back to the sender's RTCP session.
    void Answer() {
        for (auto& p : back.take()) {
            std::unique_ptr<u8[]> buf(new u8[p.bytes.size()]);
            std::copy(p.bytes.begin(), p.bytes.end(), buf.get());
            snd.GetRtcp()->DealData(buf.get(), static_cast<s32>(p.bytes.size()), kFrom);
        }
    }
    TZavRcvStatistics Stats() {
        TZavRcvStatistics s{};
        rcv.GetStatistics(s);
        return s;
    }
    FakeTicks ticks;
    TestChain chain;
    TestChain back;
    CZavNetSnd snd;
    CZavNetRcv rcv;
    std::vector<Frame> frames;
    std::set<u16> drop;
    u32 headroom = 0;
};

void PutU32(std::vector<u8>& b, size_t at, u32 v) { memcpy(&b[at], &v, 4); }
u32 GetBe32(const u8* p) { return static_cast<u32>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
u32 GetU32(const u8* p) {
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

struct Entry {
    u32 mode;
    u32 header;
    u32 start;
    u32 len;
};

// An H.263 picture header (QCIF, I or P picture) followed by filler up to `size` bytes.
std::vector<u8> H263Bits(size_t size, bool intra = true, u8 seed = 0x40) {
    BitWriter w;
    w.Put(0, 16).Put(1, 1).Put(0, 5);  // PSC
    w.Put(7, 8);                       // TR
    w.Put(1, 1).Put(0, 1).Put(0, 3);   // marker, H.261 bit, split/camera/freeze
    w.Put(2, 3);                       // QCIF
    w.Put(intra ? 0 : 1, 1);
    auto v = w.Bytes();
    while (v.size() < size) v.push_back(static_cast<u8>(seed + v.size() * 3));
    v.resize(size);
    return v;
}

std::vector<u8> H263Frame(const std::vector<Entry>& entries, const std::vector<u8>& bits) {
    std::vector<u8> f(kH263PrefixLen, 0);
    PutU32(f, 0, static_cast<u32>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        PutU32(f, 4 + 20 * i, entries[i].mode);
        PutU32(f, 8 + 20 * i, entries[i].header);
        PutU32(f, 16 + 20 * i, entries[i].start);
        PutU32(f, 20 + 20 * i, entries[i].len);
    }
    f.insert(f.end(), bits.begin(), bits.end());
    return f;
}

std::vector<u8> H261Frame(const std::vector<Entry>& entries, const std::vector<u8>& bits) {
    std::vector<u8> f(kH261PrefixLen, 0);
    PutU32(f, 0, static_cast<u32>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        PutU32(f, 4 + 12 * i, entries[i].header);
        PutU32(f, 8 + 12 * i, entries[i].start);
        PutU32(f, 12 + 12 * i, entries[i].len);
    }
    f.insert(f.end(), bits.begin(), bits.end());
    return f;
}

void WriteUe(BitWriter& w, u32 v) {
    u32 x = v + 1, bits = 0;
    while ((x >> bits) > 1) bits++;
    w.Put(0, static_cast<int>(bits)).Put(x, static_cast<int>(bits + 1));
}

std::vector<u8> Sps352x288() {
    BitWriter w;
    w.Put(66, 8).Put(0, 8).Put(30, 8);
    WriteUe(w, 0), WriteUe(w, 0), WriteUe(w, 0), WriteUe(w, 0), WriteUe(w, 1);
    w.Put(0, 1);
    WriteUe(w, 21), WriteUe(w, 17);
    w.Put(1, 1).Put(1, 1).Put(0, 1).Put(0, 1).Put(1, 1);
    std::vector<u8> out{0x67};
    auto b = w.Bytes();
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

std::vector<u8> Filler(size_t n, u8 seed) {
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(seed + i * 13);
    return v;
}

}  // namespace

TEST(ZavNetRcvPeer, H263ModeAJoinsBitsAndKeepsTheList) {
    Peer p(34);
    p.headroom = kH263PrefixLen;
    const auto bits = H263Bits(150);
    // Packet 0 ends inside byte 100 (EBIT 3), packet 1 starts inside it (SBIT 5).
    ASSERT_EQ(p.Send(34, H263Frame({{0, 3u << 24, 0, 101}, {0, 5u << 27, 100, 50}}, bits)), 0);
    p.Pump();
    ASSERT_EQ(p.frames.size(), 1u);
    const Frame f = p.frames[0];
    EXPECT_EQ(f.data, bits);
    EXPECT_EQ(f.hdr.m_byMediaType, 34);
    EXPECT_TRUE(f.hdr.m_tVideoParam.m_bKeyFrame);
    EXPECT_EQ(f.hdr.m_tVideoParam.m_wVideoWidth, 176);
    EXPECT_EQ(f.hdr.m_tVideoParam.m_wVideoHeight, 144);
    EXPECT_EQ(f.hdr.m_byFrameRate, 25);
    // The list in front of the frame is the sender's prefix: the frame can go out again.
    const u8* list = f.before.data();
    EXPECT_EQ(GetU32(list), 2u);
    EXPECT_EQ(GetU32(list + 8), 3u << 24);
    EXPECT_EQ(GetU32(list + 20), 101u);
    EXPECT_EQ(GetU32(list + 24 + 4), 5u << 27);
    EXPECT_EQ(GetU32(list + 24 + 12), 100u);
    EXPECT_EQ(GetU32(list + 24 + 16), 50u);
    // A P picture is not a key frame; timestamps are the RTP clock divided by 90.
    ASSERT_EQ(p.Send(34, H263Frame({{0, 0, 0, 80}}, H263Bits(80, false))), 0);
    p.Pump();
    ASSERT_EQ(p.frames.size(), 2u);
    EXPECT_FALSE(p.frames[1].hdr.m_tVideoParam.m_bKeyFrame);
    EXPECT_EQ(p.frames[1].hdr.m_dwTimeStamp - f.hdr.m_dwTimeStamp, 3600u / 90);
    EXPECT_EQ(p.frames[1].hdr.m_dwFrameID, f.hdr.m_dwFrameID + 1);
}

TEST(ZavNetRcvPeer, H263PlusRestoresTheStartCodeBytes) {
    Peer p(34);
    auto bits = H263Bits(300);
    // Two RFC 2429 packets: the first with P set (its two zero bytes are implied).
    ASSERT_EQ(p.Send(34, H263Frame({{3, 0x0400, 0, 200}, {3, 0x0000, 200, 100}}, bits)), 0);
    p.Pump();
    ASSERT_EQ(p.frames.size(), 1u);
    EXPECT_EQ(p.frames[0].data, bits);
    EXPECT_EQ(p.frames[0].hdr.m_byMediaType, 101);
    EXPECT_EQ(p.frames[0].hdr.m_tVideoParam.m_wVideoWidth, 176);
}

TEST(ZavNetRcvPeer, H261JoinsBitsAndAppendsStuffing) {
    struct Row {
        u32 lastEbit;
        std::vector<u8> trailer;
    } rows[] = {
        {0, {}},
        {5, {0x3C, 0x07, 0x80, 0xF0, 0x1E, 0x03, 0xC0, 0x78, 0x0F}},
        {3, {0x0F}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.lastEbit);
        Peer p(31);
        p.headroom = kH261PrefixLen;
        auto bits = Filler(150, 0x81);
        bits[0] = 0x00, bits[1] = 0x01, bits[2] = 0x08;  // PSC, CIF
        ASSERT_EQ(p.Send(31, H261Frame({{0, 3u << 26 | 1u << 25, 0, 101}, {0, 5u << 29 | r.lastEbit << 26, 100, 50}}, bits)), 0);
        p.Pump();
        ASSERT_EQ(p.frames.size(), 1u);
        auto want = bits;
        if (r.lastEbit) want.back() = static_cast<u8>(want.back() & (0xFF << r.lastEbit));
        want.insert(want.end(), r.trailer.begin(), r.trailer.end());
        EXPECT_EQ(p.frames[0].data, want);
        EXPECT_EQ(p.frames[0].hdr.m_tVideoParam.m_wVideoWidth, 352);
        EXPECT_FALSE(p.frames[0].hdr.m_tVideoParam.m_bKeyFrame);  // I bit of the last packet
        EXPECT_EQ(GetU32(p.frames[0].before.data()), 2u);
        EXPECT_EQ(GetU32(p.frames[0].before.data() + 4 + 12 + 4), 100u);  // second start shares a byte
    }
}

TEST(ZavNetRcvPeer, H264TableLayoutAndSizes) {
    Peer p(106);
    const auto sps = Sps352x288();
    const std::vector<u8> pps = {0x68, 0xCE, 0x38, 0x80};
    auto idr = Filler(1200, 3);
    idr[0] = 0x65;
    idr[1] = 0x88;  // first_mb 0, slice type I (7)
    std::vector<u8> frame;
    for (const std::vector<u8>* nal : {&sps, &pps, static_cast<const std::vector<u8>*>(&idr)}) {
        for (u8 b : {u8{0}, u8{0}, u8{0}, u8{1}}) frame.push_back(b);
        frame.insert(frame.end(), nal->begin(), nal->end());
    }
    ASSERT_EQ(p.Send(106, frame), 0);
    p.Pump();
    ASSERT_EQ(p.frames.size(), 1u);
    const Frame f = p.frames[0];
    ASSERT_EQ(f.data.size(), 512u + sps.size() + pps.size() + idr.size());
    EXPECT_EQ(GetU32(&f.data[0]), sps.size());
    EXPECT_EQ(GetU32(&f.data[4]), pps.size());
    EXPECT_EQ(GetU32(&f.data[8]), idr.size());
    EXPECT_EQ(GetU32(&f.data[12]), 0u);
    EXPECT_TRUE(std::equal(idr.begin(), idr.end(), f.data.end() - static_cast<long>(idr.size())));
    EXPECT_EQ(f.hdr.m_tVideoParam.m_wVideoWidth, 352);
    EXPECT_EQ(f.hdr.m_tVideoParam.m_wVideoHeight, 288);
    EXPECT_TRUE(f.hdr.m_tVideoParam.m_bKeyFrame);
}

TEST(ZavNetRcvPeer, H264WithoutParameterSetsGoesOnEmpty) {
    Peer p(106);
    auto slice = Filler(300, 9);
    slice[0] = 0x41;
    std::vector<u8> frame = {0, 0, 0, 1};
    frame.insert(frame.end(), slice.begin(), slice.end());
    ASSERT_EQ(p.Send(106, frame), 0);
    p.Pump();
    ASSERT_EQ(p.frames.size(), 1u);
    EXPECT_EQ(p.frames[0].hdr.m_dwDataSize, 0u);
}

TEST(ZavNetRcvPeer, MpegFrameFromItsBlockAndExtension) {
    Peer p(97);
    const auto data = Filler(3000, 5);
    ASSERT_EQ(p.Send(97, data, TRUE, 640, 480), 0);
    ASSERT_EQ(p.Send(97, Filler(100, 6), FALSE, 640, 480), 0);
    p.Pump();
    ASSERT_EQ(p.frames.size(), 2u);
    EXPECT_EQ(p.frames[0].data, data);
    EXPECT_EQ(p.frames[0].hdr.m_tVideoParam.m_wVideoWidth, 640);
    EXPECT_EQ(p.frames[0].hdr.m_tVideoParam.m_wVideoHeight, 480);
    EXPECT_TRUE(p.frames[0].hdr.m_tVideoParam.m_bKeyFrame);
    EXPECT_EQ(p.frames[0].hdr.m_byFrameRate, 25);
    EXPECT_EQ(p.frames[1].data, Filler(100, 6));
    EXPECT_FALSE(p.frames[1].hdr.m_tVideoParam.m_bKeyFrame);
    EXPECT_EQ(p.frames[1].hdr.m_dwFrameID, p.frames[0].hdr.m_dwFrameID + 1);  // the sender's ids
    EXPECT_EQ(p.rcv.PayloadPool().GetBlockSize(), kRcvMpegBlockSize);
    EXPECT_EQ(p.rcv.PayloadPool().GetTotalNum(), kRcvMpegBlocks);
}

TEST(ZavNetRcvPeer, AudioTypesArriveOnePacketPerFrame) {
    struct Row {
        u8 type;
        size_t size;
        u8 mode;
        size_t frames;
    } rows[] = {
        {8, 160, 5, 1}, {0, 160, 6, 1}, {4, 24, 7, 1}, {9, 160, 10, 1}, {18, 20, 11, 1},
        {15, 40, 9, 1}, {98, 120, 12, 1}, {102, 300, 14, 1}, {96, 3000, 1, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.type));
        Peer p(r.type, 8192);
        const auto data = Filler(r.size, r.type);
        FRAMEHDR f{};
        f.m_byMediaType = r.type;
        f.m_pData = const_cast<u8*>(data.data());
        f.m_dwDataSize = static_cast<u32>(data.size());
        f.m_byAudioMode = 1;
        ASSERT_EQ(p.snd.Send(&f, TRUE), 0);
        ASSERT_EQ(p.snd.Send(&f, TRUE), 0);  // the next frame's packet ends this one
        p.Pump();
        ASSERT_GE(p.frames.size(), r.frames);
        std::vector<u8> joined;
        for (size_t i = 0; i < r.frames; ++i) {
            const Frame& fr = p.frames[i];
            joined.insert(joined.end(), fr.data.begin(), fr.data.end());
            EXPECT_EQ(fr.hdr.m_byAudioMode, r.mode);
            EXPECT_EQ(fr.hdr.m_byMediaType, r.type);
        }
        EXPECT_EQ(joined, data);
    }
}

TEST(ZavNetRcvPeer, DroppedPacketIsRequestedAndResent) {
    Peer p(34);
    ASSERT_EQ(p.snd.ResetRSFlag(2000, TRUE), 0);
    TRSParam rs{40, 80, 120, 1000};
    ASSERT_EQ(p.rcv.ResetRSFlag(rs, TRUE), 0);
    p.rcv.StartRcv();
    const auto bits = H263Bits(300);
    // Frame 0 in three packets, the middle one lost on the way.
    auto frame0 = H263Frame({{0, 0, 0, 100}, {0, 0, 100, 100}, {0, 0, 200, 100}}, bits);
    ASSERT_EQ(p.Send(34, frame0), 0);
    auto sent = p.chain.take();
    ASSERT_EQ(sent.size(), 3u);
    const u16 lost = static_cast<u16>(sent[1].bytes[2] << 8 | sent[1].bytes[3]);
    Deliver(sent[0].bytes, p.rcv.GetRtp());
    Deliver(sent[2].bytes, p.rcv.GetRtp());
    // Following frames age the hole past the first span: it is requested once.
    for (int i = 0; i < 3 && p.rcv.GetResendPackNum() == 0; ++i) {
        ASSERT_EQ(p.Send(34, H263Frame({{0, 0, 0, 60}}, H263Bits(60, false))), 0);
        p.Pump();
    }
    EXPECT_TRUE(p.frames.empty());
    ASSERT_EQ(p.rcv.GetResendPackNum(), 1u);
    EXPECT_EQ(p.rcv.RequestLog().front(), lost);
    p.Answer();
    EXPECT_GE(p.Pump(), 1u);  // the resent packet
    ASSERT_GE(p.frames.size(), 1u);
    EXPECT_EQ(p.frames[0].data, bits);
    EXPECT_EQ(p.Stats().m_dwPackLose, 0u);
}

TEST(ZavNetRcvPeer, GivenUpFramesShowAsFrameIdGaps) {
    Peer p(34);
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(p.Send(34, H263Frame({{0, 0, 0, 100}, {0, 0, 100, 100}}, H263Bits(200, i == 0))), 0);
        auto sent = p.chain.take();
        for (size_t k = 0; k < sent.size(); ++k)
            if (!(i == 2 && k == 0)) Deliver(sent[k].bytes, p.rcv.GetRtp());
        p.ticks.Advance(40);
    }
    // Push the broken frame out with an age-limit pass.
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(p.Send(34, H263Frame({{0, 0, 0, 50}}, H263Bits(50, false))), 0);
        p.Pump();
    }
    ASSERT_GE(p.frames.size(), 6u);
    bool gap = false;
    for (size_t i = 1; i < p.frames.size(); ++i) {
        const u32 step = p.frames[i].hdr.m_dwFrameID - p.frames[i - 1].hdr.m_dwFrameID;
        EXPECT_GE(step, 1u);
        if (step == 2) gap = true;
    }
    EXPECT_TRUE(gap);
    EXPECT_EQ(p.Stats().m_dwPackLose, 1u);
}

TEST(ZavNetRcvPeer, XorGroupRebuildsALostPacket) {
    struct Row {
        const char* what;
        std::vector<int> dropIndex;  // type-107 packets dropped, in sending order
        u32 need, succ, fail;
        int frames;
        size_t framesAtLeast;
    } rows[] = {
        {"nothing lost", {}, 0, 0, 0, 8, 6},
        {"one data packet of the first group", {2}, 1, 1, 0, 8, 6},
        // The frames with holes wait until the FEC ring is forced on, far behind.
        {"two data packets of the first group", {1, 3}, 2, 0, 2, 80, 70},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Peer p(97);
        TFecParam fec{TRUE, FALSE, 0, 988, 5, 1};
        ASSERT_EQ(p.snd.SetFecParam(fec), 0);
        std::vector<std::vector<u8>> sentFrames;
        for (int i = 0; i < r.frames; ++i) {
            sentFrames.push_back(Filler(2000 + 10 * i, static_cast<u8>(i)));
            ASSERT_EQ(p.Send(97, sentFrames.back(), i == 0), 0);
        }
        auto sent = p.chain.take();
        ASSERT_GT(sent.size(), 12u);
        for (size_t k = 0; k < sent.size(); ++k) {
            EXPECT_EQ(sent[k].bytes[1] & 0x7F, 107);
            bool dropped = false;
            for (int d : r.dropIndex) dropped |= static_cast<size_t>(d) == k;
            if (!dropped) Deliver(sent[k].bytes, p.rcv.GetRtp());
        }
        TZavRcvStatistics st = p.Stats();
        EXPECT_EQ(st.m_dwFecNeedRecovery, r.need);
        EXPECT_EQ(st.m_dwFecRecoSucc, r.succ);
        EXPECT_EQ(st.m_dwFecRecoFail, r.fail);
        ASSERT_GE(p.frames.size(), r.framesAtLeast);
        if (r.dropIndex.empty() || r.succ) {
            EXPECT_EQ(p.frames[0].data, sentFrames[0]);
        }
        for (const Frame& f : p.frames) {
            EXPECT_EQ(f.hdr.m_byMediaType, 97);
            const size_t i = (f.data.size() - 2000) / 10;
            ASSERT_LT(i, sentFrames.size());
            EXPECT_EQ(f.data, sentFrames[i]);
        }
        EXPECT_TRUE(p.rcv.IsFecStream());
    }
}

// A protected frame larger than the receiver's frame buffer is given up, never copied.
TEST(ZavNetRcvPeer, XorFrameLargerThanTheFrameBufferIsGivenUp) {
    Peer p(97, 1000);
    TFecParam fec{TRUE, FALSE, 0, 988, 5, 1};
    ASSERT_EQ(p.snd.SetFecParam(fec), 0);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(p.Send(97, Filler(i % 2 ? 3000 : 900, static_cast<u8>(i))), 0);
    p.Pump();
    EXPECT_TRUE(p.rcv.IsFecStream());
    ASSERT_FALSE(p.frames.empty());
    for (const Frame& f : p.frames) EXPECT_EQ(f.data.size(), 900u);
    for (size_t i = 1; i < p.frames.size(); ++i)
        EXPECT_GE(p.frames[i].hdr.m_dwFrameID - p.frames[i - 1].hdr.m_dwFrameID, 2u);  // the big ones are gaps
}

// One frame per XOR group (whole groups per frame), groups A, B, C, D of frames 0..3. Some
// packets of group B are lost; right after group C's last packet the receiver has gone
// on with B when its codec can rebuild what is missing (each parity row short of one
// packet at most), and otherwise still waits, so that a late packet of B still counts.
TEST(ZavNetRcvPeer, XorGroupGoesOnOnlyWhenItsLossesCanBeRebuilt) {
    struct Row {
        const char* what;
        u8 mode;
        s32 dataNum;
        std::vector<u32> lost;  // FEC positions in group B
        s32 late;               // position of B delivered after group C, or -1
        size_t framesAfterC;
        u32 need, succ, fail;
        u32 physicalLoss;
    } rows[] = {
        {"mode 0, the check packet", 0, 5, {5}, -1, 3, 0, 0, 0, 1},
        {"mode 0, one data packet", 0, 5, {1}, -1, 3, 1, 1, 0, 1},
        {"mode 0, a data packet and the check, one late", 0, 5, {1, 5}, 1, 1, 0, 0, 0, 1},
        {"mode 2, one packet in each row", 2, 15, {0, 1, 2}, -1, 3, 3, 3, 0, 3},
        {"mode 2, row 0 twice, one late", 2, 15, {0, 3}, 3, 1, 1, 1, 0, 1},
        {"mode 2, row 0's data and check, one late", 2, 15, {0, 15}, 0, 1, 0, 0, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Peer p(97);
        TFecParam fec{TRUE, TRUE, r.mode, 988, r.dataNum, r.mode == 0 ? 1 : 3};
        ASSERT_EQ(p.snd.SetFecParam(fec), 0);
        std::vector<std::vector<u8>> sentFrames;
        for (int i = 0; i < 5; ++i) {
            sentFrames.push_back(Filler(3000 + 10 * static_cast<size_t>(i), static_cast<u8>(i)));
            ASSERT_EQ(p.Send(97, sentFrames.back(), i == 0), 0);
        }
        auto sent = p.chain.take();
        // Group of each packet (its FEC clock) and its position in the group.
        auto groupOf = [](const ChainPacket& c) { return GetBe32(&c.bytes[4]) / 40; };
        auto posOf = [](const ChainPacket& c) { return static_cast<u32>(c.bytes[13] & 0x3F); };
        const u32 b = groupOf(sent[0]) + 1;
        std::vector<u8> latePacket;
        size_t framesAfterC = 0;
        for (size_t k = 0; k < sent.size(); ++k) {
            const ChainPacket& c = sent[k];
            ASSERT_EQ(c.bytes[1] & 0x7F, 107);
            if (groupOf(c) == b && std::find(r.lost.begin(), r.lost.end(), posOf(c)) != r.lost.end()) {
                if (static_cast<s32>(posOf(c)) == r.late) latePacket = c.bytes;
                continue;
            }
            Deliver(c.bytes, p.rcv.GetRtp());
            if (groupOf(c) == b + 1 && (c.bytes[1] & 0x80)) {  // group C's last packet
                framesAfterC = p.frames.size();
                if (!latePacket.empty()) Deliver(latePacket, p.rcv.GetRtp());
            }
        }
        EXPECT_EQ(framesAfterC, r.framesAfterC);
        TZavRcvStatistics st = p.Stats();
        EXPECT_EQ(st.m_dwFecNeedRecovery, r.need);
        EXPECT_EQ(st.m_dwFecRecoSucc, r.succ);
        EXPECT_EQ(st.m_dwFecRecoFail, r.fail);
        EXPECT_EQ(st.m_dwPhysicalPackLose, r.physicalLoss);
        // Groups A..D are complete now; the frame of the last one waits for its successor.
        ASSERT_GE(p.frames.size(), 4u);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(p.frames[i].data, sentFrames[i]) << i;
    }
}
