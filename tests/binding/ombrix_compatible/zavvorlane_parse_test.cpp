// The receiver's stream-parameter parsing on its own: Annex B unit search, Exp-Golomb
// codes, H.264 and H.265 sequence parameter sets (sizes, caps, truncation) and the
// H.264 key-frame rewrite (SEI and repeated PPS drop, alignment, buffer growth).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "binding/ombrix_compatible/zavvorlane.h"
#include "binding/ombrix_compatible/zavvorlaneimpl_parse.h"
#include "tests/binding/ombrix_compatible/zav_stream_builder.h"
#include "tests/binding/ombrix_compatible/zav_walk_reference.h"

namespace {

using namespace zavtest;

const u8* U8(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }

TEST(ZavFindNalu, Vectors) {
    struct Case {
        std::string bytes;
        s32 result;
        u32 start, size;
    } cases[] = {
        {std::string("\0\0\1", 3), -1, 0, 0},                    // start code with nothing after it
        {std::string("\0\0", 2), -1, 0, 0},                      // too short
        {std::string("\0\0\0\1\x65", 5), 1, 4, 1},               // 4-byte start code, last unit
        {std::string("\x12\0\0\1\x65\x88", 6), 1, 4, 2},         // a leading byte counts in the offset
        {std::string("\0\0\1\x67\x42\0\0\1\x68", 9), 0, 3, 2},   // next unit after a 3-byte code
        {std::string("\0\0\1\x67\x42\x43\0\0\0\1\x68", 11), 0, 3, 3},  // trailing zero of a 4-byte code
        {std::string("\0\0\1\x67\0\0\0\0\1\x68", 10), 0, 3, 1},        // trailing zeros excluded
        {std::string("\x11\x22\x33", 3), -1, 0, 0},             // no start code
        {std::string("\0\0\1\x65\x01\0", 6), 1, 3, 3},           // a zero at the very end: no overread
        {std::string("\0\0\1\x65\0\0", 6), 1, 3, 3},
    };
    for (const Case& c : cases) {
        // A heap copy of exactly the bytes, so that the sanitizer sees any look beyond them.
        std::vector<u8> heap(c.bytes.begin(), c.bytes.end());
        u32 start = 0, size = 0;
        EXPECT_EQ(FindNALU(heap.data(), static_cast<u32>(heap.size()), &start, &size), c.result) << c.bytes.size();
        if (c.result >= 0) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(size, c.size);
        }
    }
}

TEST(ZavFindNalu, StartCodeAtEveryOffsetAndAlignment) {
    // The wide search reads aligned blocks and tests a pair against the block after it:
    // a start code at each offset of each alignment, behind decoy pairs (00 00 03, 00 00 00
    // 02) and runs of single zeros, at the end of the buffer or followed by more bytes.
    constexpr u32 kBody = 700;
    for (u32 align = 0; align < 64; align += 3)
        for (u32 k = 0; k + 4 <= kBody; ++k)
            for (u32 len : {k + 4, kBody}) {
                std::vector<u8> heap(align + len, 0x55);  // ends at the end of the allocation
                u8* p = heap.data() + align;
                for (u32 i = 1; i < k; i += 7) p[i] = 0;  // single zeros
                if (k >= 4) p[k - 4] = p[k - 3] = 0, p[k - 2] = 3;
                if (k >= 9) p[k - 9] = p[k - 8] = p[k - 7] = 0, p[k - 6] = 2;
                p[k] = p[k + 1] = 0;
                p[k + 2] = 1;
                p[k + 3] = 0x41;
                u32 start = 0, size = 0;
                ASSERT_GE(FindNALU(p, len, &start, &size), 0) << align << "/" << k << "/" << len;
                ASSERT_EQ(start, k + 3) << align << "/" << k << "/" << len;
            }
}

TEST(ZavGolomb, Vectors) {
    struct Case {
        std::vector<u8> bytes;
        u32 offset, value, len;
    } cases[] = {
        {{0x80}, 0, 0, 1},                                  // 1
        {{0x38}, 0, 6, 5},                                  // 00111
        {{0x40}, 0, 1, 3},                                  // 010
        {{0x0F, 0x00}, 4, 0, 1},                            // at an offset
        {{0x00, 0x01, 0x00}, 0, 0xFFFFFFFF, 0},             // runs out: no code
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0xFFFFFFFF, 67},  // 33 zeros: give up
        {{0x00, 0x00, 0x80, 0x00, 0x00}, 0, 0xFFFF, 33},    // 16 zeros, one, 16 zeros
    };
    for (const Case& c : cases) {
        u32 len = 99;
        EXPECT_EQ(H264ReadGolomb_ue(c.bytes.data(), static_cast<u32>(c.bytes.size()), c.offset, &len), c.value);
        EXPECT_EQ(len, c.len);
    }
    // Signed mapping: odd to positive, even to negative.
    BitWriter w;
    w.Ue(1);
    w.Ue(2);
    w.Ue(5);
    std::string s = w.Finish();
    zav_bit_reader r;
    zav_bits_init(&r, U8(s), static_cast<u32>(s.size()));
    EXPECT_EQ(zav_bits_se(&r), 1);
    EXPECT_EQ(zav_bits_se(&r), -1);
    EXPECT_EQ(zav_bits_se(&r), 3);
}

struct SpsCase {
    const char* name;
    H264SpsFields f;
    u16 width, height;
    bool high;
};

TEST(ZavH264Sps, Sizes) {
    auto fields = [](u32 profile, u32 w, u32 h, bool progressive, u32 bottom) {
        H264SpsFields f;
        f.profile = profile;
        f.width_mbs_minus1 = w;
        f.height_units_minus1 = h;
        f.frame_mbs_only = progressive;
        f.crop_bottom = bottom;
        return f;
    };
    H264SpsFields scaled = fields(100, 79, 44, true, 0);
    scaled.scaling_matrix = true;
    H264SpsFields poc1 = fields(77, 21, 17, true, 0);
    poc1.poc_type = 1;
    poc1.poc_cycle = 3;
    H264SpsFields poc0 = fields(66, 10, 8, true, 0);
    poc0.poc_type = 0;
    const SpsCase cases[] = {
        {"1080p high", fields(100, 119, 67, true, 4), 1920, 1080, true},
        {"interlaced 1088", fields(77, 119, 33, false, 0), 1920, 1088, false},
        {"interlaced cropped", fields(77, 119, 33, false, 2), 1920, 1080, false},
        {"width 256 mod 256", fields(66, 256, 8, true, 0), 16, 144, false},
        {"qcif", fields(66, 10, 8, true, 0), 176, 144, false},
        {"high 4:2:0 with scaling lists", scaled, 1280, 720, true},
        {"poc type 1", poc1, 352, 288, false},
        {"poc type 0", poc0, 176, 144, false},
    };
    for (const SpsCase& c : cases) {
        std::string unit = H264Sps(c.f);
        std::vector<u8> heap(unit.begin() + 1, unit.end());
        vorl_frame_t frame{};
        EXPECT_TRUE(ParseH264Sps(&frame, heap.data(), static_cast<u32>(heap.size()))) << c.name;
        EXPECT_EQ(frame.param.video.width, c.width) << c.name;
        EXPECT_EQ(frame.param.video.height, c.height) << c.name;
        EXPECT_EQ(frame.param.video.high_profile != 0, c.high) << c.name;
    }
}

TEST(ZavH264Sps, TruncatedAndOverCapLearnNothing) {
    std::string unit = H264Sps(H264SpsFields{});
    // Every cut of the unit: no read beyond it, and no size from a cut before the size.
    for (size_t n = 0; n + 1 < unit.size(); ++n) {
        std::vector<u8> heap(unit.begin() + 1, unit.begin() + 1 + static_cast<long>(n));
        vorl_frame_t frame{};
        frame.param.video.width = 7;
        bool ok = ParseH264Sps(&frame, heap.empty() ? nullptr : heap.data(), static_cast<u32>(heap.size()));
        if (!ok) {
            EXPECT_EQ(frame.param.video.width, 0) << n;
        }
    }
    // A cycle count beyond 255 would loop on stream input: refused.
    H264SpsFields f;
    f.poc_type = 1;
    f.poc_cycle = 256;
    std::string big = H264Sps(f);
    vorl_frame_t frame{};
    EXPECT_FALSE(ParseH264Sps(&frame, U8(big) + 1, static_cast<u32>(big.size() - 1)));
    EXPECT_EQ(frame.param.video.width, 0);
    // A count read from a huge code: no loop of 2^32 steps.
    BitWriter w;
    w.Bits(77, 8);
    w.Bits(0, 16);
    w.Ue(0);
    w.Ue(0);
    w.Ue(1);  // poc type 1
    w.Bit(0);
    w.Se(0);
    w.Se(0);
    w.Bits(0, 40);  // 33 zeros and more: 0xFFFFFFFF
    std::string huge = w.Finish();
    EXPECT_FALSE(ParseH264Sps(&frame, U8(huge), static_cast<u32>(huge.size())));
    // A scaling-list delta from a huge code: no overflow in the running scale.
    BitWriter s;
    s.Bits(100, 8);
    s.Bits(0, 16);
    s.Ue(0);
    s.Ue(1);
    s.Ue(0);
    s.Ue(0);
    s.Bit(0);
    s.Bit(1);       // seq_scaling_matrix_present_flag
    s.Bit(1);       // list 0 present
    s.Bits(0, 32);  // 0x7FFFFFFF-sized deltas
    s.Bits(1, 32);
    s.Bits(0, 32);
    s.Bits(1, 32);
    std::string scaled = s.Finish();
    EXPECT_FALSE(ParseH264Sps(&frame, U8(scaled), static_cast<u32>(scaled.size())));
}

TEST(ZavH265Sps, SizesAndRefusals) {
    struct Case {
        u32 w, h, sub_layers;
        bool ok;
    } cases[] = {{1920, 1088, 0, true}, {1280, 720, 2, true}, {176, 144, 6, true}, {640, 360, 7, false}};
    for (const Case& c : cases) {
        std::string rbsp = H265SpsRbsp(c.w, c.h, c.sub_layers);
        std::vector<u8> heap(rbsp.begin(), rbsp.end());
        vorl_frame_t frame{};
        EXPECT_EQ(ParseH265Sps(&frame, heap.data(), static_cast<u32>(heap.size())), c.ok) << c.w;
        EXPECT_EQ(frame.param.video.width, c.ok ? c.w : 0);
        EXPECT_EQ(frame.param.video.height, c.ok ? c.h : 0);
    }
    std::string rbsp = H265SpsRbsp(1920, 1088);
    for (size_t n = 1; n + 2 < rbsp.size(); ++n) {
        std::vector<u8> heap(rbsp.begin(), rbsp.begin() + static_cast<long>(n));
        vorl_frame_t frame{};
        EXPECT_FALSE(ParseH265Sps(&frame, heap.data(), static_cast<u32>(heap.size()))) << n;
    }
}

TEST(ZavRbsp, EmulationPreventionRemoved) {
    std::string src("\x01\0\0\x03\x01\0\0\x03\0\0\x03", 11);
    u8 out[16];
    u32 n = zav_extract_rbsp(U8(src), static_cast<u32>(src.size()), out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), std::string("\x01\0\0\x01\0\0\0\0", 8));
}

// ---- the key-frame rewrite ----

struct Walk {
    zav_h264_walk_state st{};
    zav_h264_rewrite out{};
    vorl_frame_t frame{};
    ~Walk() { free(out.buf); }
    std::string Run(const std::string& data, u16 flags) {
        std::vector<u8> heap(data.begin(), data.end());
        zav_h264_walk(&frame, heap.data(), static_cast<u32>(heap.size()), flags, &st, &out);
        return out.rebuilt ? std::string(reinterpret_cast<char*>(out.buf), out.out_len) : data;
    }
};

TEST(ZavH264Walk, FirstKeyFrameStopsAtItsSpsThenRewrites) {
    H264SpsFields f;
    f.width_mbs_minus1 = 39;
    f.height_units_minus1 = 22;
    const std::string sps = H264Sps(f), pps = Unit(0x68, 5), sei = Unit(0x06, 9), idr = Unit(0x65, 30);
    const std::string frame = AnnexB({sps, pps, sei, idr});
    Walk w;
    // The first key frame: size learned, delivered as received.
    EXPECT_EQ(w.Run(frame, H264_DEL_SEI), frame);
    EXPECT_FALSE(w.out.rebuilt);
    EXPECT_EQ(w.st.width, 640);
    EXPECT_EQ(w.st.height, 368);
    // The next: SEI dropped, the size shrinks by its start code and unit.
    std::string rebuilt = w.Run(frame, H264_DEL_SEI);
    EXPECT_TRUE(w.out.rebuilt);
    EXPECT_EQ(rebuilt, AnnexB({sps, pps, idr}));
    EXPECT_EQ(w.out.data_size, static_cast<s64>(frame.size() - 4 - sei.size()));

    // Alignment as well: each copied unit padded to a multiple of 4.
    Walk a;
    a.Run(frame, H264_DEL_SEI | H264_NALU_ALIGN);
    std::string aligned = a.Run(frame, H264_DEL_SEI | H264_NALU_ALIGN);
    auto pad = [](const std::string& u) { return std::string((4 - u.size() % 4) % 4, '\0'); };
    const std::string sc("\0\0\0\1", 4);
    EXPECT_EQ(aligned, sc + sps + pad(sps) + sc + pps + pad(pps) + sc + idr + pad(idr));
    EXPECT_EQ(a.out.data_size, static_cast<s64>(aligned.size()));
}

TEST(ZavH264Walk, MultiPpsDroppedOnceTheSizeIsKnown) {
    const std::string sps = H264Sps(H264SpsFields{}), pps1 = Unit(0x68, 4), pps2 = Unit(0x68, 6), idr = Unit(0x65, 20);
    const std::string frame = AnnexB({sps, pps1, pps2, idr});
    Walk w;
    EXPECT_EQ(w.Run(frame, H264_DEL_MULTI_PPS), frame);  // the first keeps both
    EXPECT_EQ(w.Run(frame, H264_DEL_MULTI_PPS), AnnexB({sps, pps1, idr}));
    EXPECT_EQ(w.out.data_size, static_cast<s64>(frame.size() - 4 - pps2.size()));
}

TEST(ZavH264Walk, OnlySeiFlagStopsAtTheIdrWithoutSei) {
    const std::string sps = H264Sps(H264SpsFields{}), pps = Unit(0x68, 4), idr = Unit(0x65, 20);
    const std::string frame = AnnexB({sps, pps, idr});
    Walk w;
    w.Run(frame, H264_DEL_SEI);
    EXPECT_EQ(w.Run(frame, H264_DEL_SEI), frame);
    EXPECT_FALSE(w.out.rebuilt);  // nothing could change: no copy made
    EXPECT_FALSE(w.st.check_264_flag);
}

TEST(ZavH264Walk, ManyPaddedUnitsGrowTheBuffer) {
    // 400 one-byte units padded to 4 bytes need far more than the received size + 384.
    std::vector<std::string> units{H264Sps(H264SpsFields{})};
    for (int i = 0; i < 400; ++i) units.push_back(Unit(0x01, 1));
    const std::string frame = AnnexB(units);
    Walk w;
    w.Run(frame, H264_NALU_ALIGN);
    std::string rebuilt = w.Run(frame, H264_NALU_ALIGN);
    ASSERT_TRUE(w.out.rebuilt);
    EXPECT_GT(rebuilt.size(), frame.size() + 384);
    EXPECT_LE(w.out.out_len, w.out.cap);
    EXPECT_EQ(w.out.data_size, static_cast<s64>(rebuilt.size()));
}

TEST(ZavH264Walk, AgreesWithThePlainRewrite) {
    // Frames of random units, zero runs, 3- and 4-byte start codes and leading junk, through
    // every flag combination with a size known and not: the single-pass rewrite gives the
    // same bytes, size and state as the plain one.
    std::mt19937 rng(43);
    const u8 types[] = {0x67, 0x68, 0x06, 0x65, 0x41, 0x01, 0x09};
    for (int round = 0; round < 300; ++round) {
        std::string frame;
        if (rng() % 4 == 0) frame.append(rng() % 5, static_cast<char>(rng() % 3));
        const int units = 1 + static_cast<int>(rng() % 12);
        for (int u = 0; u < units; ++u) {
            frame.append(rng() % 2 ? std::string("\0\0\1", 3) : std::string("\0\0\0\1", 4));
            const u8 type = types[rng() % sizeof types];
            std::string unit = type == 0x67 ? H264Sps(H264SpsFields{}) : Unit(type, 1 + rng() % 300);
            for (size_t i = 1; i < unit.size(); ++i)
                if (rng() % 16 == 0) unit[i] = 0;  // zero bytes, sometimes in pairs and runs
            if (rng() % 8 == 0) unit.append(rng() % 4, '\0');  // trailing zeros
            frame += unit;
        }
        for (u16 flags = 0; flags < 8; ++flags)
            for (int known = 0; known < 2; ++known) {
                std::vector<u8> heap(frame.begin(), frame.end());
                zav_h264_walk_state st{};
                st.width = known ? 640 : 0;
                st.height = known ? 360 : 0;
                zav_h264_walk_state ref_st = st;
                Walk w;
                w.st = st;
                zav_h264_walk(&w.frame, heap.data(), static_cast<u32>(heap.size()), flags, &w.st, &w.out);
                ReferenceWalk ref = ReferenceH264Walk(heap.data(), static_cast<u32>(heap.size()), flags, &ref_st);
                ASSERT_EQ(w.out.rebuilt, ref.rebuilt) << round << "/" << flags;
                ASSERT_EQ(w.st.width, ref_st.width);
                ASSERT_EQ(w.st.check_264_flag, ref_st.check_264_flag);
                if (ref.rebuilt) {
                    ASSERT_EQ(std::string(reinterpret_cast<char*>(w.out.buf), w.out.out_len), ref.out) << round;
                    ASSERT_EQ(w.out.data_size, ref.data_size);
                }
            }
    }
}

}  // namespace
