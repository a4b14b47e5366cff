// Legacy receiver admission: payload-type mapping and the audio/video filter, the
// per-codec checks (sizes, extension words, RFC 2190 modes, RFC 2429 reserved bits) and
// the H.264 parameter-set reader, with each malformed peer packet as a refused row.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "source/media/zav_impl/zav_netrcv.h"
#include "tests/source/media/zav_impl/zav_bits.h"

using namespace zav;
using zavtest::BitWriter;

namespace {

void NoAdmitFrame(PFRAMEHDR, uintptr_t) {}

struct Rcv {
    explicit Rcv(u32 maxFrame = 524288) {
        EXPECT_EQ(rcv.Create(maxFrame, NoAdmitFrame, 0, 1), 0);
        rcv.StartRcv();
    }
    // Feeds one packet; returns whether it reached the ring, and its type afterwards.
    bool Feed(u8 pt, std::vector<u8> payload, std::vector<u8> ext = {}, u8 mark = 0, u8* ptOut = nullptr) {
        TRtpPack p{};
        p.m_byPayload = pt;
        p.m_byMark = mark;
        p.m_dwSSRC = 0x55;
        p.m_pRealData = payload.empty() ? nullptr : payload.data();
        p.m_nRealSize = static_cast<s32>(payload.size());
        if (!ext.empty()) {
            p.m_pExData = ext.data();
            p.m_nExSize = static_cast<s32>(ext.size() / 4);
        }
        const u32 before = rcv.AdmittedPackets();
        CZavNetRcv::RcvCallBack(&p, reinterpret_cast<uintptr_t>(&rcv));
        if (ptOut) *ptOut = p.m_byPayload;
        return rcv.AdmittedPackets() == before + 1;
    }
    u32 Lost() {
        TZavRcvStatistics s{};
        rcv.GetStatistics(s);
        return s.m_dwPackLose;
    }
    CZavNetRcv rcv;
};

std::vector<u8> Bytes(size_t n, u8 fill = 0x11) { return std::vector<u8>(n, fill); }
std::vector<u8> WithHeader(std::vector<u8> head, size_t body) {
    head.resize(head.size() + body, 0x22);
    return head;
}

TEST(ZavNetRcvAdmit, AudioSizesModesAndG7231) {
    struct Case {
        u8 pt;
        size_t size;
        bool admitted;
        bool lost;
        s32 mode;
    };
    const Case cases[] = {
        {0, 160, true, false, 6},    {8, 160, true, false, 5},    {9, 160, true, false, 10},
        {18, 20, true, false, 11},   {15, 10, true, false, 9},    {5, 80, true, false, 13},
        {98, 120, true, false, 12},  {99, 60, true, false, 11},   {102, 300, true, false, 14},
        {103, 300, true, false, 15}, {4, 24, true, false, 7},     {4, 20, true, false, 7},
        {4, 4, true, false, 7},      {4, 22, false, false, -1},   {0, 0, false, true, -1},
        {0, 1451, false, true, -1},  {8, 1450, true, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pt " << int(c.pt) << " size " << c.size);
        Rcv r(8192);
        EXPECT_EQ(r.Feed(c.pt, Bytes(c.size)), c.admitted);
        EXPECT_EQ(r.Lost(), c.lost ? 1u : 0u);
        if (c.admitted) {
            EXPECT_EQ(r.rcv.AudioHeader().m_nMode, c.mode);
        }
    }
}

TEST(ZavNetRcvAdmit, ActiveTypeMappingAndMediaFilter) {
    struct Case {
        u32 maxFrame;
        u8 active, real, pt;
        bool admitted;
        u8 ptAfter;
    };
    const Case cases[] = {
        {8192, 0, 0, 112, false, 112},      // no active type: 112 stays unknown
        {8192, 96, 0, 112, false, 2},       // mapped to 2, which has no path
        {8192, 96, 0, 110, true, 8},        // 110 -> PCMA
        {8192, 96, 0, 114, false, 4},       // 114 -> G.723.1, 10 bytes refused
        {8192, 255, 8, 77, true, 8},        // 255: every packet is the real type
        {8192, 77, 0, 77, true, 0},         // the active type itself becomes the real type
        {8192, 96, 0, 118, false, 31},      // audio receiver refuses the mapped H.261
        {524288, 96, 0, 111, false, 0},     // video receiver refuses mapped PCMU
        {524288, 0, 0, 108, false, 108},    // above 107
        {524288, 0, 0, 2, false, 2},
        {524288, 0, 0, 100, true, 100},     // data: each packet admitted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pt " << int(c.pt) << " active " << int(c.active));
        Rcv r(c.maxFrame);
        r.rcv.SetActivePT(c.active, c.real);
        u8 after = 0;
        EXPECT_EQ(r.Feed(c.pt, Bytes(10)), c.admitted);
        r.Feed(c.pt, Bytes(10), {}, 0, &after);
        EXPECT_EQ(after, c.ptAfter);
    }
}

TEST(ZavNetRcvAdmit, VideoHeadersAndMalformedPayloads) {
    struct Case {
        const char* name;
        u8 pt;
        std::vector<u8> payload;
        bool admitted;
        u32 headerLen;
        u8 ptAfter;
    };
    const Case cases[] = {
        {"h261", 31, WithHeader({0x20, 0, 0, 0}, 100), true, 4, 31},
        {"h261 header only", 31, Bytes(4), false, 0, 31},
        {"h261 short", 31, Bytes(2), false, 0, 31},
        {"h261 above 8192", 31, Bytes(8193), false, 0, 31},
        {"h263 mode A", 34, WithHeader({0x00, 0, 0, 0}, 100), true, 4, 34},
        {"h263 mode B", 34, WithHeader({0x80, 0, 0, 0, 0, 0, 0, 0}, 100), true, 8, 34},
        {"h263 mode C", 34, WithHeader({0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 100), true, 12, 34},
        {"h263 F0 P1", 34, WithHeader({0x40, 0, 0, 0}, 100), false, 0, 34},
        {"h263 mode C cut", 34, Bytes(12, 0xC0), false, 0, 34},
        {"h263 short", 34, {0x00, 0x00}, false, 0, 34},
        {"h263+", 101, WithHeader({0x04, 0x00}, 100), true, 2, 101},
        {"h263+ header only", 101, {0x04, 0x00}, false, 0, 101},
        {"h263+ reserved bits, valid 2190", 101, WithHeader({0x80, 0, 0, 0, 0, 0, 0, 0}, 50), true, 8, 34},
        {"h263+ reserved bits, F0 P1", 101, WithHeader({0x40, 0, 0, 0}, 50), false, 0, 101},
        {"h263+ reserved bits, short", 101, {0xF8, 0x00, 0x01}, false, 0, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rcv r;
        u8 after = 0;
        EXPECT_EQ(r.Feed(c.pt, c.payload, {}, 0, &after), c.admitted);
        if (c.admitted) {
            EXPECT_EQ(r.rcv.LastHeaderLen(), c.headerLen);
        }
        EXPECT_EQ(after, c.ptAfter);
    }
}

TEST(ZavNetRcvAdmit, Mp3AndMpegExtensionsCountAndIndex) {
    struct Case {
        const char* name;
        u8 pt;
        u8 mark;
        std::vector<u8> ext;
        size_t size;
        bool admitted;
    };
    const Case cases[] = {
        {"mp3", 96, 0, {3, 1, 9, 0}, 400, true},
        {"mp3 two words", 96, 0, {3, 1, 9, 0, 0, 0, 0, 0}, 400, false},
        {"mp3 no extension", 96, 0, {}, 400, false},
        {"mp3 index 0", 96, 0, {3, 0, 9, 0}, 400, false},
        {"mp3 too long", 96, 0, {3, 1, 9, 0}, 1435, false},
        {"mpeg4 unmarked", 97, 0, {2, 1, 0, 0}, 1000, true},
        {"mpeg4 marked three words", 97, 1, {2, 2, 1, 25, 0, 0, 0, 7, 1, 0x60, 0, 0xF0}, 1000, true},
        {"mpeg4 marked one word", 97, 1, {2, 2, 0, 0}, 1000, false},
        {"mpeg4 index above count", 97, 0, {2, 3, 0, 0}, 1000, false},
        {"mpeg4 count 128", 97, 0, {128, 1, 0, 0}, 1000, false},
        {"mpeg4 index 200", 97, 0, {255, 200, 0, 0}, 1000, false},
        {"mpeg4 index 0", 97, 0, {2, 0, 0, 0}, 1000, false},
        {"mpeg4 too long", 97, 0, {2, 1, 0, 0}, 1461, false},
        {"mpeg2", 33, 0, {1, 1, 0, 0}, 1460, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rcv r(c.pt == 96 ? 8192 : 524288);
        EXPECT_EQ(r.Feed(c.pt, Bytes(c.size), c.ext, c.mark), c.admitted);
        EXPECT_EQ(r.Lost(), c.admitted ? 0u : 1u);
        if (c.admitted) {
            EXPECT_EQ(r.rcv.AudioHeader().m_byPackNum, c.ext[0]);
            EXPECT_EQ(r.rcv.AudioHeader().m_byIndex, c.ext[1]);
            if (c.pt == 96) {
                EXPECT_EQ(r.rcv.AudioHeader().m_nMode, c.ext[2]);
            }
        }
    }
}

void Ue(BitWriter& w, u32 v) {
    const u32 x = v + 1;
    int bits = 0;
    while ((x >> bits) > 1) ++bits;
    w.Zeros(bits);
    w.Put(x, bits + 1);
}

// A baseline SPS NAL unit (header byte 0x67) of the given geometry.
std::vector<u8> Sps(u32 wMbs1, u32 hMapUnits1, u32 frameMbsOnly, u32 cropBottom) {
    BitWriter w;
    w.Put(66, 8).Put(0, 8).Put(30, 8);
    Ue(w, 0);                     // sps id
    Ue(w, 0);                     // log2_max_frame_num_minus4
    Ue(w, 0);                     // poc type 0
    Ue(w, 0);                     // log2_max_poc_lsb_minus4
    Ue(w, 1);                     // num_ref_frames
    w.Put(0, 1);                  // gaps
    Ue(w, wMbs1);
    Ue(w, hMapUnits1);
    w.Put(frameMbsOnly, 1);
    if (!frameMbsOnly) w.Put(0, 1);
    w.Put(1, 1);                  // direct_8x8
    w.Put(cropBottom ? 1 : 0, 1);
    if (cropBottom) {
        Ue(w, 0);
        Ue(w, 0);
        Ue(w, 0);
        Ue(w, cropBottom);
    }
    w.Put(0, 1);                  // no VUI
    w.Put(1, 1);                  // stop bit
    std::vector<u8> out{0x67};
    auto b = w.Bytes();
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST(ZavNetRcvAdmit, H264SpsSizes) {
    struct Case {
        u32 w1, h1, frameOnly, crop;
        u16 width, height;
    };
    const Case cases[] = {
        {79, 44, 1, 4, 1280, 712},
        {79, 44, 1, 0, 1280, 720},
        {43, 17, 0, 0, 704, 576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        Rcv r;
        EXPECT_TRUE(r.Feed(106, Sps(c.w1, c.h1, c.frameOnly, c.crop)));
        EXPECT_EQ(r.rcv.H264Header().m_wWidth, c.width);
        EXPECT_EQ(r.rcv.H264Header().m_wHeight, c.height);
        EXPECT_EQ(r.rcv.H264Header().m_bIsValidSPS, TRUE);
        // The sender's NAL probe reads the same set with the same reader.
        auto sps = Sps(c.w1, c.h1, c.frameOnly, c.crop);
        TZavH264Header probe{};
        ParseH264RtpHead(sps.data(), static_cast<s32>(sps.size()), &probe);
        EXPECT_EQ(probe.m_wWidth, c.width);
        EXPECT_EQ(probe.m_wHeight, c.height);
    }
}

TEST(ZavNetRcvAdmit, H264EmulationPreventionRemovedFromCopyOnly) {
    // pic_width_in_mbs_minus1 chosen so its bits make 00 00 03-free data; then insert an
    // emulation-prevention byte after two zero bytes at offset 4 from the NAL header.
    std::vector<u8> sps = Sps(79, 44, 1, 0);
    TZavH264Header plain{};
    ASSERT_TRUE(CZavNetRcv::ParseH264Head(sps.data(), static_cast<s32>(sps.size()), &plain));
    // Bytes 5,6 (after the NAL header byte) become 00 00 and an 03 follows: the reader must
    // drop the 03 and see the same stream as the one with the zeros in place.
    std::vector<u8> zeroed = sps;
    zeroed.insert(zeroed.end(), {0, 0, 0, 0});
    zeroed[5] = 0;
    zeroed[6] = 0;
    std::vector<u8> escaped(zeroed.begin(), zeroed.begin() + 7);
    escaped.push_back(0x03);
    escaped.insert(escaped.end(), zeroed.begin() + 7, zeroed.end());
    TZavH264Header a{}, b{};
    const BOOL32 ra = CZavNetRcv::ParseH264Head(zeroed.data(), static_cast<s32>(zeroed.size()), &a);
    const std::vector<u8> before = escaped;
    const BOOL32 rb = CZavNetRcv::ParseH264Head(escaped.data(), static_cast<s32>(escaped.size()), &b);
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(a.m_wWidth, b.m_wWidth);
    EXPECT_EQ(a.m_wHeight, b.m_wHeight);
    EXPECT_EQ(escaped, before);
}

TEST(ZavNetRcvAdmit, H264SliceKeyPpsAndSsrcReset) {
    Rcv r;
    // IDR slice: first_mb 0 (ue '1'), slice_type 7 (I, ue '0001000'), pps id 0.
    BitWriter w;
    w.Bits("1 0001000 1 1");
    std::vector<u8> idr{0x65};
    for (u8 b : w.Bytes()) idr.push_back(b);
    idr.resize(40, 0x55);
    EXPECT_TRUE(r.Feed(106, idr));
    EXPECT_EQ(r.rcv.H264Header().m_bIsKeyFrame, TRUE);
    // FU-A: nothing parsed, accepted; the key flag is cleared per packet.
    EXPECT_TRUE(r.Feed(106, {0x7C, 0x85, 1, 2, 3}));
    EXPECT_EQ(r.rcv.H264Header().m_bIsKeyFrame, FALSE);
    // A PPS with more than 8 slice groups is refused.
    BitWriter p;
    Ue(p, 0);
    Ue(p, 0);
    p.Put(0, 1).Put(0, 1);
    Ue(p, 9);
    std::vector<u8> pps{0x68};
    for (u8 b : p.Bytes()) pps.push_back(b);
    EXPECT_FALSE(r.Feed(106, pps));
    // Type 105 is renumbered 106; a one-byte NAL is refused.
    u8 after = 0;
    EXPECT_TRUE(r.Feed(105, {0x06, 0x05, 0x01}, {}, 0, &after));
    EXPECT_EQ(after, 106);
    EXPECT_FALSE(r.Feed(106, {0x65}));
}

}  // namespace
