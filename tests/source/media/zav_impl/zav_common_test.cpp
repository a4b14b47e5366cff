// Legacy stack utilities: checksum, bit fields, byte order, address tests, the bit reader
// and the picture-header probes.
#include "source/media/zav_impl/zav_common.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "tests/source/media/zav_impl/zav_bits.h"
#include "tests/source/media/zav_impl/zav_test_chain.h"

using namespace zav;
using zavtest::BitWriter;

namespace {

// A heap copy of exactly the given bytes, so ASan sees any read past them.
struct ExactBuffer {
    explicit ExactBuffer(const std::vector<u8>& bytes) : size(bytes.size()), data(new u8[bytes.size() ? bytes.size() : 1]) {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    size_t size;
    std::unique_ptr<u8[]> data;
};

u32 Ip(const char* text) {
    in_addr addr{};
    inet_pton(AF_INET, text, &addr);
    return addr.s_addr;
}

}  // namespace

TEST(ZavCommon, Checksum) {
    EXPECT_EQ(CalcChecksum(nullptr, 0), 0xFFFF);
    u8 one = 0x5A;
    EXPECT_EQ(CalcChecksum(reinterpret_cast<u16*>(&one), 1), static_cast<u16>(~0x5A));
    // Carries fold back: 0xFFFF + 0x0002 = 0x10001 -> 0x0002, complement 0xFFFD.
    u16 words[2] = {0xFFFF, 0x0002};
    EXPECT_EQ(CalcChecksum(words, 4), 0xFFFD);
    // A buffer with its checksum appended sums to all ones.
    u16 data[4] = {0x1234, 0xABCD, 0x0F0F, 0};
    data[3] = CalcChecksum(data, 6);
    EXPECT_EQ(CalcChecksum(data, 8), 0);
}

TEST(ZavCommon, BitFieldsAndByteOrder) {
    EXPECT_EQ(SetBitField(0xFFFFFFFFu, 0, 8, 4), 0xFFFFF0FFu);
    EXPECT_EQ(SetBitField(0, 0x7F, 16, 7), 0x007F0000u);
    EXPECT_EQ(SetBitField(0, 0xFF, 16, 7), 0x007F0000u);  // only the low nBits are taken
    EXPECT_EQ(GetBitField(0x11223344u, 8, 8), 0x33u);
    EXPECT_EQ(GetBitField(0x80000000u, 31, 1), 1u);

    u8 buf[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<u8> orig(buf, buf + 12);
    ConvertH2N(buf, 0, 0);
    ConvertH2N(buf, 0, -3);
    EXPECT_EQ(std::vector<u8>(buf, buf + 12), orig);
    ConvertH2N(buf, 1, 1);
    EXPECT_EQ(std::vector<u8>(buf, buf + 12), (std::vector<u8>{1, 2, 3, 4, 8, 7, 6, 5, 9, 10, 11, 12}));
    ConvertN2H(buf, 1, 1);
    EXPECT_EQ(std::vector<u8>(buf, buf + 12), orig);
}

TEST(ZavCommon, AddressTests) {
    struct Row {
        const char* ip;
        BOOL32 mcast;
        BOOL32 bcast;
    } rows[] = {
        {"224.0.0.1", TRUE, FALSE},   {"239.255.255.255", TRUE, TRUE}, {"240.0.0.1", FALSE, FALSE},
        {"10.1.1.255", FALSE, TRUE}, {"255.1.1.1", FALSE, FALSE},     {"223.255.255.254", FALSE, FALSE},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(IsMCastAddr(Ip(r.ip)), r.mcast) << r.ip;
        EXPECT_EQ(IsBCastAddr(Ip(r.ip)), r.bcast) << r.ip;
    }
}

TEST(ZavCommon, SsrcsOfOneTickDiffer) {
    zavtest::FakeTicks ticks(42);  // every call in the same tick
    std::set<u32> seen;
    for (int i = 0; i < 64; ++i) {
        const u32 ssrc = GetExclusiveSSRC();
        EXPECT_NE(ssrc, 0u);
        seen.insert(ssrc);
    }
    EXPECT_GT(seen.size(), 60u);
}

TEST(ZavCommon, ExpGolombCodes) {
    struct Row {
        const char* bits;
        s32 ue;
        s32 se;
    } rows[] = {{"1", 0, 0}, {"010", 1, 1}, {"011", 2, -1}, {"00100", 3, 2}, {"00101", 4, -2}, {"0001000", 7, 4}};
    for (const Row& r : rows) {
        auto bytes = BitWriter().Bits(r.bits).Bytes();
        ExactBuffer a(bytes), b(bytes);
        TBitStream s;
        stdh264_bs_init(&s, a.data.get(), static_cast<s32>(a.size));
        EXPECT_EQ(stdh264_bs_read_ue(&s), r.ue) << r.bits;
        EXPECT_EQ(stdh264_bs_pos(&s), static_cast<s32>(std::string(r.bits).size())) << r.bits;
        stdh264_bs_init(&s, b.data.get(), static_cast<s32>(b.size));
        EXPECT_EQ(stdh264_bs_read_se(&s), r.se) << r.bits;
    }
    // te with range 1 is the inverted bit; with range 0 nothing is read.
    u8 one = 0x80;
    TBitStream s;
    stdh264_bs_init(&s, &one, 1);
    EXPECT_EQ(stdh264_bs_read_te(&s, 1), 0);
    EXPECT_EQ(stdh264_bs_read_te(&s, 0), 0);
    EXPECT_EQ(stdh264_bs_pos(&s), 1);
}

TEST(ZavCommon, SliceHeaderStart) {
    // first_mb_in_slice 3 (00100), slice_type 7 (0001000): an I picture reported as 2.
    auto bytes = BitWriter().Bits("00100").Bits("0001000").Bytes();
    ExactBuffer buf(bytes);
    TBitStream s;
    stdh264_bs_init(&s, buf.data.get(), static_cast<s32>(buf.size));
    Tstdh264Dec_SliceHeaderData hdr{};
    EXPECT_EQ(stdh264_FirstPartOfSliceHeader(&s, &hdr), 0);
    EXPECT_EQ(hdr.first_mb_in_slice, 3);
    EXPECT_EQ(hdr.slice_type, I_SLICE);
    EXPECT_EQ(stdh264_bs_pos(&s), 12);
}

TEST(ZavCommon, ReaderStopsAtTheEnd) {
    ExactBuffer buf({0xA5, 0x3C});
    TBitStream s;
    stdh264_bs_init(&s, buf.data.get(), 2);
    EXPECT_EQ(stdh264_bs_show(&s, 32), 0xA53C0000u);  // bytes past the end read as 0
    EXPECT_EQ(stdh264_bs_read(&s, 4), 0xAu);
    EXPECT_EQ(stdh264_bs_show(&s, 16), 0x53C0u);
    stdh264_bs_skip(&s, 100);  // far past the end: parked at the end
    EXPECT_EQ(stdh264_bs_eof(&s), 1);
    EXPECT_EQ(stdh264_bs_read(&s, 8), 0u);
    EXPECT_EQ(stdh264_bs_read1(&s), 0u);
    EXPECT_EQ(stdh264_bs_show(&s, 8), 0u);
    // A zero run that reaches the end yields 2^i - 1.
    ExactBuffer zeros({0x00});
    stdh264_bs_init(&s, zeros.data.get(), 1);
    EXPECT_EQ(stdh264_bs_read_ue(&s), 127);
    // A read that crosses the end returns what was assembled.
    ExactBuffer last({0xFF});
    stdh264_bs_init(&s, last.data.get(), 1);
    stdh264_bs_skip(&s, 4);
    EXPECT_EQ(stdh264_bs_read(&s, 8), 0xF0u);
}

namespace {

// An H.263 picture header with a standard source format.
BitWriter H263Header(size_t leadingZeroBits, u32 format, u32 inter) {
    BitWriter w;
    w.Zeros(leadingZeroBits);
    w.Bits("0000 0000 0000 0000 1000 00");  // PSC
    w.Put(0x12, 8);                           // TR
    w.Bits("10").Bits("000").Put(format, 3).Put(inter, 1);
    w.Zeros(16);
    return w;
}

}  // namespace

TEST(ZavCommon, H263PictureInfo) {
    struct Row {
        size_t lead;
        u32 format;
        u32 inter;
        BOOL32 ok;
        s32 width;
        s32 height;
    } rows[] = {
        {0, 2, 1, TRUE, 176, 144},      {5, 3, 0, TRUE, 352, 288},      {0, 1, 0, TRUE, 128, 96},
        {0, 0, 0, FALSE, 0, 0},         {40000, 4, 1, TRUE, 704, 576},  {40001, 2, 0, FALSE, 0, 0},
    };
    for (const Row& r : rows) {
        ExactBuffer buf(H263Header(r.lead, r.format, r.inter).Bytes());
        TH263DecFrameHeader hdr{};
        EXPECT_EQ(Stdh263_GetH263PicInfo(buf.data.get(), static_cast<s32>(buf.size), &hdr), r.ok) << r.lead;
        if (!r.ok) continue;
        EXPECT_EQ(hdr.s32Width, r.width);
        EXPECT_EQ(hdr.s32Height, r.height);
        EXPECT_EQ(hdr.s16PictureType, static_cast<s16>(r.inter));
        EXPECT_EQ(hdr.u8SourceFormat, r.format);
    }
    // Extended PTYPE with a custom format: PWI 79, PHI 36 -> 320 x 144.
    BitWriter w;
    w.Bits("0000 0000 0000 0000 1000 00").Put(0, 8).Bits("10").Bits("000").Put(7, 3);
    w.Put(1, 3);                                            // UFEP
    w.Put(6, 3).Zeros(11).Bits("1000");                     // OPPTYPE: custom format
    w.Put(1, 3).Zeros(3).Bits("001");                       // MPPTYPE: picture type 1
    w.Put(0, 1);                                            // CPM
    w.Put(2, 4).Put(79, 9).Put(1, 1).Put(36, 9).Zeros(8);   // CPFMT
    ExactBuffer ext(w.Bytes());
    TH263DecFrameHeader hdr{};
    ASSERT_TRUE(Stdh263_GetH263PicInfo(ext.data.get(), static_cast<s32>(ext.size), &hdr));
    EXPECT_EQ(hdr.s32Width, 320);
    EXPECT_EQ(hdr.s32Height, 144);
    EXPECT_EQ(hdr.s16PictureType, 1);
    EXPECT_EQ(hdr.u8SourceFormat, 6);
    EXPECT_FALSE(Stdh263_GetH263PicInfo(nullptr, 10, &hdr));
    // A header cut short reads zeros past the end and fails its marker checks safely.
    auto full = w.Bytes();
    for (size_t n = 1; n < full.size(); ++n) {
        ExactBuffer cut(std::vector<u8>(full.begin(), full.begin() + static_cast<long>(n)));
        TH263DecFrameHeader h{};
        Stdh263_GetH263PicInfo(cut.data.get(), static_cast<s32>(cut.size), &h);
    }
}

TEST(ZavCommon, H261Analyzer) {
    struct Row {
        size_t offset;
        u32 cif;
        BOOL32 ok;
        u16 width;
        u16 height;
    } rows[] = {{0, 1, TRUE, 352, 288}, {3, 0, TRUE, 176, 144}, {7, 1, TRUE, 352, 288}, {8, 1, FALSE, 9, 9}};
    for (const Row& r : rows) {
        BitWriter w;
        w.Zeros(r.offset).Bits("0000 0000 0000 0001 0000").Put(5, 5).Bits("000").Put(r.cif, 1).Bits("10");
        auto bytes = w.Bytes();
        bytes.resize(5);
        ExactBuffer buf(bytes);
        u16 width = 9, height = 9;
        EXPECT_EQ(Stdh261_H261Analyzer(buf.data.get(), &width, &height), r.ok) << r.offset;
        EXPECT_EQ(width, r.width) << r.offset;
        EXPECT_EQ(height, r.height) << r.offset;
    }
}
