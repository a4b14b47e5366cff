// Stream-parameter parsing of the receiver: Annex B units, Exp-Golomb codes, the H.264
// and H.265 sequence parameter sets and the H.264 key-frame rewrite. Every read is
// bounded by the unit or frame it was given.
#include "binding/ombrix_compatible/zavvorlaneimpl_parse.h"

#include <stdlib.h>
#include <string.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "binding/ombrix_compatible/zavvorlane.h"

namespace {

constexpr u32 kGolombGiveUpZeros = 33;
constexpr u32 kGolombGiveUpLen = 67;
constexpr u32 kMaxRefFramesInPocCycle = 255;
constexpr u8 kNalSei = 6, kNalSps = 7, kNalPps = 8, kNalIdr = 5;

bool high_profile_of(u32 profile) { return profile == 100 || profile == 110 || profile == 122 || profile == 244; }

bool has_chroma_fields(u32 profile) {
    return high_profile_of(profile) || profile == 44 || profile == 83 || profile == 86 || profile == 118 ||
           profile == 128;
}

void skip_scaling_list(zav_bit_reader* r, int size) {
    s64 last = 8, next = 8;
    for (int j = 0; j < size && !r->overrun; ++j) {
        if (next != 0) {
            const s64 delta = zav_bits_se(r);
            next = ((last + delta) % 256 + 256) % 256;
        }
        if (next != 0) last = next;
    }
}

// Grows the rewrite buffer to hold `need` bytes; false without memory.
bool reserve(zav_h264_rewrite* out, u64 need) {
    if (need <= out->cap) return true;
    if (need > 0xFFFFFFFFull) return false;
    u64 cap = out->cap ? out->cap : 1024;
    while (cap < need) cap *= 2;
    if (cap > 0xFFFFFFFFull) cap = need;
    void* grown = realloc(out->buf, cap);
    if (!grown) return false;
    out->buf = static_cast<u8*>(grown);
    out->cap = static_cast<u32>(cap);
    return true;
}

}  // namespace

void zav_bits_init(zav_bit_reader* r, const u8* data, u32 bytes) {
    r->data = data;
    r->bits = bytes > 0x1FFFFFFFu ? 0xFFFFFFF8u : bytes * 8;
    r->pos = 0;
    r->overrun = false;
}

u32 H264ReadBits(zav_bit_reader* r, u32 n) {
    if (n == 0) return 0;
    if (r->overrun || n > 32 || r->bits - r->pos < n || r->pos > r->bits) {
        r->overrun = true;
        r->pos = r->bits;
        return 0;
    }
    u32 v = 0;
    for (u32 i = 0; i < n; ++i, ++r->pos) v = (v << 1) | ((r->data[r->pos >> 3] >> (7 - (r->pos & 7))) & 1u);
    return v;
}

u32 zav_bits_ue(zav_bit_reader* r) {
    u32 zeros = 0;
    while (true) {
        if (r->overrun) return 0xFFFFFFFFu;
        if (H264ReadBits(r, 1)) break;
        if (r->overrun) return 0xFFFFFFFFu;
        if (++zeros == kGolombGiveUpZeros) {
            // Give up as the standard's largest code allows: 67 bits in all are consumed.
            u32 rest = kGolombGiveUpLen - kGolombGiveUpZeros;
            H264ReadBits(r, 32);
            H264ReadBits(r, rest - 32);
            return 0xFFFFFFFFu;
        }
    }
    if (zeros == 0) return 0;
    u32 tail = H264ReadBits(r, zeros);
    return static_cast<u32>((1ull << zeros) - 1 + tail);
}

s32 zav_bits_se(zav_bit_reader* r) {
    u32 k = zav_bits_ue(r);
    if (k & 1u) return static_cast<s32>((static_cast<u64>(k) + 1) / 2);
    return -static_cast<s32>(k / 2);
}

u32 H264ReadGolomb_ue(const u8* bs, u32 bs_len, u32 BitOffset, u32* len) {
    zav_bit_reader r;
    zav_bits_init(&r, bs, bs_len);
    if (BitOffset > r.bits) {
        if (len) *len = 0;
        return 0xFFFFFFFFu;
    }
    r.pos = BitOffset;
    u32 v = zav_bits_ue(&r);
    if (len) *len = r.overrun ? 0 : r.pos - BitOffset;
    return r.overrun ? 0xFFFFFFFFu : v;
}

// Start-code search: the first j >= from with 00 00 01 at j..j+2 inside len, or len.
// It only searches: a kept unit is copied afterwards with one memcpy, which moves bytes
// faster than stores made on the way. The wide loops read aligned blocks only (no load
// splits a cache line) and test a whole block for a zero pair at once; a pair is rare in
// coded data and only then is the byte after it looked at. The bytes before the first
// aligned block and after the last one go the plain way.
namespace {

inline bool start_code_at(const u8* p, u32 k) { return p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1; }

// The first start code among the pairs ending at the set bits of `ends` (bit i: the pair
// ends at j + i), or len.
inline u32 first_of_pairs(const u8* p, u32 j, u32 len, u64 ends) {
    while (ends) {
        const u32 e = j + static_cast<u32>(__builtin_ctzll(ends));
        if (static_cast<u64>(e) + 1 < len && p[e + 1] == 1) return e - 1;
        ends &= ends - 1;
    }
    return len;
}

// Plain search for the start positions from `k` on.
inline u32 scan_tail(const u8* p, u32 k, u32 len) {
    for (; static_cast<u64>(k) + 2 < len; ++k)
        if (start_code_at(p, k)) return k;
    return len;
}

constexpr u32 kScanOn = 0xFFFFFFFFu;

// The plain search up to the first 64-byte aligned block: the start code found there, len
// when none is left to find, or kScanOn with *j at that block (every start position below
// it tried) and at least one whole block before len.
inline u32 scan_head(const u8* p, u32 from, u32 len, u32* j) {
    u32 k = from;
    for (; static_cast<u64>(k) + 2 < len && (reinterpret_cast<uintptr_t>(p + k) & 63) != 0; ++k)
        if (start_code_at(p, k)) return k;
    if (static_cast<u64>(k) + 64 > len) return scan_tail(p, k, len);
    *j = k;
    return kScanOn;
}

// One block at p + j with its zero-byte mask `z`: the start code whose pair lies in it, or
// len. A pair ending at the block's first byte is seen through `carry`, the zero flag of
// the byte before the block.
inline u32 scan_block(const u8* p, u32 j, u32 len, u64 z, u64* carry) {
    const u64 ends = z & ((z << 1) | *carry);
    *carry = z >> 63;
    return ends ? first_of_pairs(p, j, len, ends) : len;
}

#if defined(__x86_64__)
// The bytes of `v` moved down by one, the first byte of `next` entering at the top: byte k
// of v | shifted is zero exactly where a zero pair starts at k.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i pair_zeros(__m512i v, __m512i next) {
    const __m512i up_one = _mm512_set_epi8(64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                                           45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27,
                                           26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                           6, 5, 4, 3, 2, 1);
    return _mm512_or_si512(v, _mm512_permutex2var_epi8(v, up_one, next));
}

// The first start code among the zero pairs starting at the set bits of `starts` (bit i:
// a pair at j + i, with byte j + i + 2 inside len), or len.
inline u32 first_of_starts(const u8* p, u32 j, u32 len, u64 starts) {
    while (starts) {
        const u32 k = j + static_cast<u32>(__builtin_ctzll(starts));
        if (p[k + 2] == 1) return k;
        starts &= starts - 1;
    }
    return len;
}

// Every block is read once, aligned; the pair test of a block takes the first byte of the
// one after it, so the loops stop a block before len. Four blocks share one branch: a pair
// is rare in coded data, while a single zero byte is not.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) u32 scan_avx512(const u8* p, u32 from, u32 len) {
    u32 j = 0;
    if (const u32 f = scan_head(p, from, len, &j); f != kScanOn) return f;
    const auto block = [p](u32 at) __attribute__((always_inline, target("avx512f,avx512bw"))) {
        return _mm512_load_si512(reinterpret_cast<const void*>(p + at));
    };
    for (; static_cast<u64>(j) + 320 <= len; j += 256) {
        const __m512i v0 = block(j), v1 = block(j + 64), v2 = block(j + 128), v3 = block(j + 192), v4 = block(j + 256);
        const __m512i x0 = pair_zeros(v0, v1), x1 = pair_zeros(v1, v2), x2 = pair_zeros(v2, v3),
                      x3 = pair_zeros(v3, v4);
        const __m512i low = _mm512_min_epu8(_mm512_min_epu8(x0, x1), _mm512_min_epu8(x2, x3));
        if (_mm512_testn_epi8_mask(low, low) == 0) continue;
        const __m512i xs[4] = {x0, x1, x2, x3};
        for (u32 b = 0; b < 4; ++b)
            if (const u32 f = first_of_starts(p, j + 64 * b, len, _mm512_testn_epi8_mask(xs[b], xs[b])); f != len)
                return f;
    }
    for (; static_cast<u64>(j) + 128 <= len; j += 64) {
        const __m512i x = pair_zeros(block(j), block(j + 64));
        if (const u32 f = first_of_starts(p, j, len, _mm512_testn_epi8_mask(x, x)); f != len) return f;
    }
    return scan_tail(p, j, len);
}

// The same with 32-byte halves: the byte moved in at the top of a half comes from the half
// after it, across the two 16-byte lanes.
__attribute__((target("avx2"))) inline __m256i pair_zeros(__m256i v, __m256i next) {
    const __m256i upper = _mm256_permute2x128_si256(v, next, 0x21);
    return _mm256_or_si256(v, _mm256_alignr_epi8(upper, v, 1));
}

__attribute__((target("avx2"))) u32 scan_avx2(const u8* p, u32 from, u32 len) {
    u32 j = 0;
    if (const u32 f = scan_head(p, from, len, &j); f != kScanOn) return f;
    const auto half = [p](u32 at) __attribute__((always_inline, target("avx2"))) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(p + at));
    };
    const auto starts = [](__m256i x) __attribute__((always_inline, target("avx2"))) {
        return static_cast<u64>(static_cast<u32>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_setzero_si256()))));
    };
    for (; static_cast<u64>(j) + 160 <= len; j += 128) {
        const __m256i v0 = half(j), v1 = half(j + 32), v2 = half(j + 64), v3 = half(j + 96), v4 = half(j + 128);
        const __m256i x0 = pair_zeros(v0, v1), x1 = pair_zeros(v1, v2), x2 = pair_zeros(v2, v3),
                      x3 = pair_zeros(v3, v4);
        const __m256i low = _mm256_min_epu8(_mm256_min_epu8(x0, x1), _mm256_min_epu8(x2, x3));
        if (starts(low) == 0) continue;
        const __m256i xs[4] = {x0, x1, x2, x3};
        for (u32 b = 0; b < 4; ++b)
            if (const u32 f = first_of_starts(p, j + 32 * b, len, starts(xs[b])); f != len) return f;
    }
    for (; static_cast<u64>(j) + 64 <= len; j += 32) {
        if (const u32 f = first_of_starts(p, j, len, starts(pair_zeros(half(j), half(j + 32)))); f != len) return f;
    }
    return scan_tail(p, j, len);
}
#endif

// With 16-byte registers: the zero bytes of a block as a 64-bit mask, pairs found with its
// shifts; the blocks try every start position up to j - 2.
u32 scan_portable(const u8* p, u32 from, u32 len) {
#if defined(__SSE2__)
    u32 j = 0;
    if (const u32 f = scan_head(p, from, len, &j); f != kScanOn) return f;
    u64 carry = j > from && p[j - 1] == 0 ? 1 : 0;
    const __m128i zero = _mm_setzero_si128();
    for (; static_cast<u64>(j) + 64 <= len; j += 64) {
        u64 z = 0;
        for (int i = 0; i < 4; ++i) {
            const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p + j + 16 * i));
            z |= static_cast<u64>(static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))) << (16 * i);
        }
        if (const u32 f = scan_block(p, j, len, z, &carry); f != len) return f;
    }
    return scan_tail(p, j - 1, len);
#else
    return scan_tail(p, from, len);
#endif
}

using scan_fn = u32 (*)(const u8*, u32, u32);

scan_fn pick_scan() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")) return scan_avx512;
    if (__builtin_cpu_supports("avx2")) return scan_avx2;
#endif
    return scan_portable;
}

u32 find_start_code(const u8* p, u32 from, u32 len) {
    static const scan_fn scan = pick_scan();
    return scan(p, from, len);
}

}  // namespace

s32 FindNALU(const u8* data, u32 len, u32* start_code_size, u32* nalu_size) {
    if (!data || len <= 2) return -1;
    const u32 first = find_start_code(data, 0, len);
    if (first == len) return -1;
    const u32 start = first + 3;
    *start_code_size = start;
    // The next start code; the unit ends before the zero bytes in front of it.
    const u32 next = find_start_code(data, start, len);
    if (next < len) {
        u32 end = next;
        while (end > start && data[end - 1] == 0) --end;
        *nalu_size = end - start;
        return 0;
    }
    *nalu_size = len - start;
    return *nalu_size == 0 ? -1 : 1;
}

bool ParseH264Sps(vorl_frame_t* frame, const u8* SpsData, u32 len) {
    frame->param.video.width = 0;
    frame->param.video.height = 0;
    if (!SpsData || len == 0) return false;
    zav_bit_reader r;
    zav_bits_init(&r, SpsData, len);
    const u32 profile = H264ReadBits(&r, 8);
    frame->param.video.high_profile = high_profile_of(profile);
    H264ReadBits(&r, 16);  // constraint flags, level_idc
    zav_bits_ue(&r);       // seq_parameter_set_id
    if (has_chroma_fields(profile)) {
        u32 chroma_format_idc = zav_bits_ue(&r);
        if (chroma_format_idc > 3) return false;
        if (chroma_format_idc == 3) H264ReadBits(&r, 1);
        zav_bits_ue(&r);       // bit_depth_luma_minus8
        zav_bits_ue(&r);       // bit_depth_chroma_minus8
        H264ReadBits(&r, 1);   // qpprime_y_zero_transform_bypass_flag
        if (H264ReadBits(&r, 1)) {  // seq_scaling_matrix_present_flag
            int lists = chroma_format_idc == 3 ? 12 : 8;
            for (int i = 0; i < lists && !r.overrun; ++i)
                if (H264ReadBits(&r, 1)) skip_scaling_list(&r, i < 6 ? 16 : 64);
        }
    }
    zav_bits_ue(&r);  // log2_max_frame_num_minus4
    u32 poc_type = zav_bits_ue(&r);
    if (poc_type == 0) {
        zav_bits_ue(&r);
    } else if (poc_type == 1) {
        H264ReadBits(&r, 1);
        zav_bits_se(&r);
        zav_bits_se(&r);
        u32 cycle = zav_bits_ue(&r);
        if (cycle > kMaxRefFramesInPocCycle) return false;
        for (u32 i = 0; i < cycle && !r.overrun; ++i) zav_bits_se(&r);
    }
    zav_bits_ue(&r);      // max_num_ref_frames
    H264ReadBits(&r, 1);  // gaps_in_frame_num_value_allowed_flag
    u32 width_mbs = zav_bits_ue(&r) & 0xFFu;
    u32 height_units = zav_bits_ue(&r) & 0xFFu;
    u32 frame_mbs_only = H264ReadBits(&r, 1);
    if (!frame_mbs_only) H264ReadBits(&r, 1);
    H264ReadBits(&r, 1);  // direct_8x8_inference_flag
    u32 left = 0, right = 0, top = 0, bottom = 0;
    if (H264ReadBits(&r, 1)) {
        left = zav_bits_ue(&r) & 0xFFu;
        right = zav_bits_ue(&r) & 0xFFu;
        top = zav_bits_ue(&r) & 0xFFu;
        bottom = zav_bits_ue(&r) & 0xFFu;
    }
    if (r.overrun) return false;
    s32 fields = 2 - static_cast<s32>(frame_mbs_only);
    s32 width = static_cast<s32>(width_mbs + 1) * 16 - 2 * static_cast<s32>(left + right);
    s32 height = fields * static_cast<s32>(height_units + 1) * 16 - 2 * fields * static_cast<s32>(top + bottom);
    if (width <= 0 || height <= 0) return false;
    frame->param.video.width = static_cast<u16>(width);
    frame->param.video.height = static_cast<u16>(height);
    return true;
}

bool ParseH265Sps(vorl_frame_t* frame, const u8* SpsData, u32 len) {
    frame->param.video.width = 0;
    frame->param.video.height = 0;
    if (!SpsData || len == 0) return false;
    zav_bit_reader r;
    zav_bits_init(&r, SpsData, len);
    H264ReadBits(&r, 4);  // sps_video_parameter_set_id
    const u32 max_sub_layers_minus1 = H264ReadBits(&r, 3);
    H264ReadBits(&r, 1);
    if (max_sub_layers_minus1 == 7) return false;
    H264ReadBits(&r, 32);  // general profile, tier and level: 96 bits
    H264ReadBits(&r, 32);
    H264ReadBits(&r, 32);
    bool profile_present[8] = {}, level_present[8] = {};
    for (u32 i = 0; i < max_sub_layers_minus1; ++i) {
        profile_present[i] = H264ReadBits(&r, 1) != 0;
        level_present[i] = H264ReadBits(&r, 1) != 0;
    }
    if (max_sub_layers_minus1 > 0)
        for (u32 i = max_sub_layers_minus1; i < 8; ++i) H264ReadBits(&r, 2);
    for (u32 i = 0; i < max_sub_layers_minus1; ++i) {
        if (profile_present[i]) {
            H264ReadBits(&r, 32);
            H264ReadBits(&r, 32);
            H264ReadBits(&r, 24);
        }
        if (level_present[i]) H264ReadBits(&r, 8);
    }
    if (zav_bits_ue(&r) > 31) return false;  // sps_seq_parameter_set_id
    u32 chroma_format_idc = zav_bits_ue(&r);
    if (chroma_format_idc > 3) return false;
    if (chroma_format_idc == 3) H264ReadBits(&r, 1);
    u32 width = zav_bits_ue(&r);
    u32 height = zav_bits_ue(&r);
    if (r.overrun || width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return false;
    frame->param.video.width = static_cast<u16>(width);
    frame->param.video.height = static_cast<u16>(height);
    return true;
}

u32 zav_extract_rbsp(const u8* src, u32 len, u8* dst) {
    u32 out = 0, zeros = 0;
    for (u32 i = 0; i < len; ++i) {
        if (zeros >= 2 && src[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = src[i] == 0 ? zeros + 1 : 0;
        dst[out++] = src[i];
    }
    return out;
}

// Where a unit starting at `start` ends: before the zero bytes in front of the next start
// code, or at the end of the frame for the last one.
static u32 unit_end(const u8* data, u32 start, u32 next, u32 len) {
    if (next == len) return len;
    u32 end = next;
    while (end > start && data[end - 1] == 0) --end;
    return end;
}

void zav_h264_walk(vorl_frame_t* frame, const u8* data, u32 len, u16 flags, zav_h264_walk_state* st,
                   zav_h264_rewrite* out) {
    out->out_len = 0;
    out->data_size = len;
    out->rebuilt = false;
    out->no_memory = false;
    st->saw_sps_size = false;
    if (flags != 0 && (st->width != 0 || st->height != 0)) st->check_264_flag = true;
    if (!reserve(out, static_cast<u64>(len) + 384)) {
        free(out->buf);
        out->buf = nullptr;
        out->cap = 0;
        out->no_memory = true;
        return;
    }
    if (!data || len <= 2) return;
    // Each unit's region runs from the end of the one before (its start code and any
    // zero bytes in front of it) to the end of its own bytes: `pos` .. `end`.
    u32 next = find_start_code(data, 0, len);
    if (next == len) return;
    bool sei_seen = false, pps_seen = false;
    u32 padding = 0, pos = 0;
    while (true) {
        const u32 start = next + 3;
        if (start >= len) return;  // a start code with no unit after it
        const u8 type = static_cast<u8>(data[start] & 0x1F);
        bool copy = true, stop = false, scanned = false;
        switch (type) {
        case kNalSei:
            sei_seen = true;
            copy = (flags & H264_DEL_SEI) == 0;
            break;
        case kNalSps: {
            next = find_start_code(data, start, len);
            scanned = true;
            const u32 size = unit_end(data, start, next, len) - start;
            if (size > 1) {
                if (ParseH264Sps(frame, data + start + 1, size - 1) && frame->param.video.width != 0) {
                    st->width = frame->param.video.width;
                    st->height = frame->param.video.height;
                    st->saw_sps_size = true;
                }
                st->high_profile = frame->param.video.high_profile;
            }
            if (!st->check_264_flag) stop = true;
            break;
        }
        case kNalPps:
            if (pps_seen && (flags & H264_DEL_MULTI_PPS)) copy = false;
            pps_seen = true;
            break;
        case kNalIdr:
            if (!sei_seen && st->check_264_flag) {
                st->check_264_flag = false;
                if (flags == H264_DEL_SEI) stop = true;
            }
            break;
        default: break;
        }
        if (stop) return;
        if (!scanned) next = find_start_code(data, start, len);
        const u32 end = unit_end(data, start, next, len);
        const u32 size = end - start;
        const bool last = next == len;
        if (last && size == 0) return;
        if (copy) {
            const u32 pad = (flags & H264_NALU_ALIGN) && size % 4 ? 4 - size % 4 : 0;
            if (!reserve(out, static_cast<u64>(out->out_len) + (end - pos) + pad)) {
                out->no_memory = true;
                return;
            }
            u8* at = out->buf + out->out_len;
            memcpy(at, data + pos, end - pos);
            at += end - pos;
            for (u32 i = 0; i < pad; ++i) at[i] = 0;
            out->out_len += end - pos + pad;
            padding += pad;
        } else {
            out->data_size -= static_cast<s64>(end - pos);
        }
        pos = end;
        if (last) {
            out->data_size += padding;
            out->rebuilt = true;
            return;
        }
    }
}

s32 zav_h265_walk(vorl_frame_t* frame, const u8* data, u32 len, zav_rbsp_extractor extract, void* ctx) {
    frame->param.video.width = 0;
    frame->param.video.height = 0;
    if (!frame->param.video.complete || len <= 4) return 0;
    u32 pos = 0;
    while (true) {
        u32 sc = 0, size = 0;
        s32 found = FindNALU(data + pos, len - pos, &sc, &size);
        if (found < 0) return 0;
        const u8* unit = data + pos + sc;
        const u32 remaining = len - pos - sc - size;
        // A unit of two bytes or less is only its header: nothing to extract.
        if (remaining > 6 && size > 2 && (unit[0] & 0x7E) == 0x42) {
            const u16 src_len = static_cast<u16>(size - 2 > 0xFFFF ? 0xFFFF : size - 2);
            u16 n = 0;
            u8* rbsp = extract(ctx, unit + 2, src_len, &n);
            if (!rbsp) return -1;
            return ParseH265Sps(frame, rbsp, n) && frame->param.video.width != 0 ? 1 : 0;
        }
        if (remaining <= 4 || found == 1) return 0;
        pos += sc + size;
    }
}
