// GF(2^8) tables (polynomial 0x11D), built at compile time.
#include "source/common/vorl_gf256.h"

#include <immintrin.h>
#include <string.h>

#include <array>
#include <mutex>

namespace {

// log maps each nonzero byte to its exponent of 2. exp holds the 255 powers twice, so the sum of
// two logs (at most 254 + 254 = 508) can index it without reducing mod 255.
struct Tables {
    std::array<u8, 256> log{};
    std::array<u8, 510> exp{};
};

// Walks the powers of 2. Each step doubles x, and once bit 8 is set it XORs in 0x11D to bring x
// back to eight bits: 2^7 = 0x80 doubles to 0x100 and becomes 0x1D = 2^8. Because 2 generates the
// field, the 255 steps reach every nonzero byte exactly once, and log[0] stays 0.
constexpr Tables Build() {
    Tables t{};
    unsigned x = 1;
    for (unsigned i = 0; i < 255; ++i) {
        t.exp[i] = static_cast<u8>(x);
        t.exp[i + 255] = static_cast<u8>(x);
        t.log[x] = static_cast<u8>(i);
        x <<= 1;
        if (x & 0x100) x ^= VORL_GF256_POLY;
    }
    return t;
}

constexpr Tables kTables = Build();
static_assert(kTables.exp[8] == 0x1D && kTables.log[2] == 1, "generator 2 over 0x11D");

}  // namespace

// Spelled out element by element from the constexpr tables, so the exported C arrays are
// constant-initialized. Four groups of 64 cover the 256 entries.
const u8 vorl_gf256_log[256] = {
#define L(i) kTables.log[i]
#define L8(i) L(i), L(i + 1), L(i + 2), L(i + 3), L(i + 4), L(i + 5), L(i + 6), L(i + 7)
#define L64(i) L8(i), L8(i + 8), L8(i + 16), L8(i + 24), L8(i + 32), L8(i + 40), L8(i + 48), L8(i + 56)
    L64(0), L64(64), L64(128), L64(192)};
// Seven groups of 64 give 448 entries, seven groups of 8 add 56, and six single entries bring the
// total to 510.
const u8 vorl_gf256_exp[510] = {
#define E(i) kTables.exp[i]
#define E8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
#define E64(i) E8(i), E8(i + 8), E8(i + 16), E8(i + 24), E8(i + 32), E8(i + 40), E8(i + 48), E8(i + 56)
    E64(0), E64(64), E64(128), E64(192), E64(256), E64(320), E64(384), E8(448), E8(456), E8(464), E8(472), E8(480),
    E8(488), E8(496), E(504), E(505), E(506), E(507), E(508), E(509)};

// The kernel choice and gf_mul_table exist only after the one-time init, so init runs first.
void vorl_gf256_mul_add(u8* dst, const u8* src, u8 c, size_t n) {
    vrs_gf_init();
    vrs_gf_addmul(dst, src, c, n);
}

// Reads only the constant log and exp tables, so it needs no init.
void vorl_gf256_scale(u8* dst, u8 c, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = vorl_gf256_mul(dst[i], c);
}

// ---- the Reed-Solomon codec's forms and the kernels ----

s32 vrs_gf_log[256];
u8 vrs_inverse[256];
u8 gf_mul_table[256][256];
bool rs_initialized = false;

namespace {

// The codec's forms, from the constant tables.
void build_tables() {
    // 255 marks the zero element, because no nonzero value has that log (nonzero logs run 0..254).
    vrs_gf_log[0] = 255;
    for (int v = 1; v < 256; ++v) vrs_gf_log[v] = vorl_gf256_log[v];
    vrs_inverse[0] = 0;
    // 1/v is exp[255 - log v]; for example, the inverse of 2 is exp[254].
    for (int v = 1; v < 256; ++v) vrs_inverse[v] = vorl_gf256_div(1, static_cast<u8>(v));
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) gf_mul_table[a][b] = vorl_gf256_mul(static_cast<u8>(a), static_cast<u8>(b));
    }
    // Stored last with release order, so a thread whose acquire load sees true also sees every
    // table and g_best.
    __atomic_store_n(&rs_initialized, true, __ATOMIC_RELEASE);
}

// XOR is addition in the field, so each byte adds the product c * src taken from c's row. Blocks
// of 16 bytes are unrolled, and the remainder is done one byte at a time.
void addmul_table(u8* dst, const u8* src, u8 c, size_t n) {
    const u8* row = gf_mul_table[c];
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
#pragma GCC unroll 16
        for (size_t j = 0; j < 16; ++j) dst[i + j] ^= row[src[i + j]];
    }
    for (; i < n; ++i) dst[i] ^= row[src[i]];
}

// The products of c with the low and the high nibble values: c * b = lo[b & 15] ^ hi[b >> 4].
void nibble_tables(u8 c, u8* lo, u8* hi) {
    // Multiplication distributes over XOR and b = (b & 15) ^ (b & 0xF0), so two 16-entry tables
    // cover all 256 products. For c = 2, b = 0x35: lo[5] = 0x0A, hi[3] = 0x60, and 0x0A ^ 0x60 =
    // 0x6A.
    const u8* row = gf_mul_table[c];
    for (int i = 0; i < 16; ++i) {
        lo[i] = row[i];
        hi[i] = row[i << 4];
    }
}

__attribute__((target("ssse3"))) void addmul_ssse3(u8* dst, const u8* src, u8 c, size_t n) {
    alignas(16) u8 lo[16], hi[16];
    nibble_tables(c, lo, hi);
    // These aligned loads need the alignas(16) buffers.
    const __m128i tlo = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
    const __m128i thi = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));
    const __m128i mask = _mm_set1_epi8(0x0F);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        // The shuffle picks a table entry by each byte's masked nibble. The 64-bit shift also
        // moves the next byte's low bits into the high nibble, and the mask removes them.
        __m128i p = _mm_xor_si128(_mm_shuffle_epi8(tlo, _mm_and_si128(s, mask)),
                                  _mm_shuffle_epi8(thi, _mm_and_si128(_mm_srli_epi64(s, 4), mask)));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_xor_si128(d, p));
    }
    // A tail shorter than one 16-byte step goes through the table kernel.
    if (i < n) addmul_table(dst + i, src + i, c, n - i);
}

__attribute__((target("avx2"))) void addmul_avx2(u8* dst, const u8* src, u8 c, size_t n) {
    alignas(16) u8 lo[16], hi[16];
    nibble_tables(c, lo, hi);
    // The 256-bit byte shuffle works within each 128-bit half, so both halves get the same
    // 16-entry tables.
    const __m256i tlo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lo)));
    const __m256i thi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(hi)));
    const __m256i mask = _mm256_set1_epi8(0x0F);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        __m256i p = _mm256_xor_si256(_mm256_shuffle_epi8(tlo, _mm256_and_si256(s, mask)),
                                     _mm256_shuffle_epi8(thi, _mm256_and_si256(_mm256_srli_epi64(s, 4), mask)));
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_xor_si256(d, p));
    }
    if (i < n) addmul_table(dst + i, src + i, c, n - i);
}

// Loads 32 bytes of a symbol from `off` on, zero beyond its `len` bytes (a last piece of
// 16 bytes, common for symbol lengths of whole 16-byte units, needs no copy).
__attribute__((target("avx2"))) inline __m256i load_piece(const u8* data, size_t len, size_t off, u8* padded) {
    // padded is used only when a piece runs past the end. It must be 32-byte aligned for the
    // aligned load, and callers can reuse it because each call copies into it and loads from it at
    // once.
    if (off + 32 <= len) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + off));
    if (off + 16 == len) return _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + off)));
    memset(padded, 0, 32);
    if (off < len) memcpy(padded, data + off, len - off);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(padded));
}

constexpr int kDotOutputs = 6;  // at most this many outputs per pass over the sources

// Up to six dot products at once, one 32-byte piece of every output at a time: each piece
// of a source is loaded and split into nibbles once for all outputs, the outputs stay in
// registers while every source adds its share. A symbol ending inside a piece is read
// through a zero-padded copy; an output is written back only as far as it goes.
__attribute__((target("avx2"))) void dot_avx2(u8* const* dsts, const size_t* dst_lens, int outputs,
                                              const u8* const* srcs, const s32* src_lens, const u8* coefs,
                                              s32 stride, s32 count) {
    // There are 255 source slots per output, which is why a count above 255 is refused earlier.
    // With six outputs this takes 48960 bytes of stack.
    alignas(16) u8 tables[kDotOutputs][255][32];  // per output and source: low-nibble, high-nibble products
    size_t longest = 0;
    for (int o = 0; o < outputs; ++o) {
        for (s32 j = 0; j < count; ++j) nibble_tables(coefs[o * stride + j], tables[o][j], tables[o][j] + 16);
        if (dst_lens[o] > longest) longest = dst_lens[o];
    }
    const __m256i mask = _mm256_set1_epi8(0x0F);
    alignas(32) u8 padded[32];
    for (size_t off = 0; off < longest; off += 32) {
        __m256i acc[kDotOutputs];
        // Each accumulator starts from the output's current bytes, because the result is added
        // into them.
        for (int o = 0; o < outputs; ++o) acc[o] = load_piece(dsts[o], dst_lens[o], off, padded);
        for (s32 j = 0; j < count; ++j) {
            // A source that ended before this piece contributes zero, so it is skipped rather than
            // loaded.
            if (src_lens[j] <= 0 || off >= static_cast<size_t>(src_lens[j])) continue;
            __m256i s = load_piece(srcs[j], static_cast<size_t>(src_lens[j]), off, padded);
            __m256i lo = _mm256_and_si256(s, mask);
            __m256i hi = _mm256_and_si256(_mm256_srli_epi64(s, 4), mask);
            for (int o = 0; o < outputs; ++o) {
                __m256i tlo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(tables[o][j])));
                __m256i thi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(tables[o][j] + 16)));
                acc[o] = _mm256_xor_si256(acc[o], _mm256_xor_si256(_mm256_shuffle_epi8(tlo, lo), _mm256_shuffle_epi8(thi, hi)));
            }
        }
        for (int o = 0; o < outputs; ++o) {
            // No byte past an output's length is written. A partial piece goes out through padded,
            // and only its valid bytes are copied.
            if (off >= dst_lens[o]) continue;
            if (off + 32 <= dst_lens[o]) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dsts[o] + off), acc[o]);
            } else if (off + 16 == dst_lens[o]) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dsts[o] + off), _mm256_castsi256_si128(acc[o]));
            } else {
                _mm256_store_si256(reinterpret_cast<__m256i*>(padded), acc[o]);
                memcpy(dsts[o] + off, padded, dst_lens[o] - off);
            }
        }
    }
}

// Tries the widest kernel first; the table kernel runs on any CPU.
vrs_gf_kernel pick_kernel() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return VRS_GF_KERNEL_AVX2;
    if (__builtin_cpu_supports("ssse3")) return VRS_GF_KERNEL_SSSE3;
    return VRS_GF_KERNEL_TABLE;
}

// Stays the table kernel until init_once picks another.
vrs_gf_kernel g_best = VRS_GF_KERNEL_TABLE;
std::once_flag g_once;

// g_best is set before build_tables, whose final release store publishes it along with the tables.
void init_once() {
    g_best = pick_kernel();
    build_tables();  // raises rs_initialized last
}

}  // namespace

void vrs_gf_init(void) {
    // Once init has finished, this acquire load returns without touching the once-flag. Threads
    // that race on the first call are serialized by call_once.
    if (__atomic_load_n(&rs_initialized, __ATOMIC_ACQUIRE)) return;
    std::call_once(g_once, init_once);
}

bool vrs_gf_kernel_available(vrs_gf_kernel kernel) {
    __builtin_cpu_init();
    switch (kernel) {
        case VRS_GF_KERNEL_TABLE:
            return true;
        case VRS_GF_KERNEL_SSSE3:
            return __builtin_cpu_supports("ssse3");
        case VRS_GF_KERNEL_AVX2:
            return __builtin_cpu_supports("avx2");
    }
    return false;
}

vrs_gf_kernel vrs_gf_best_kernel(void) {
    vrs_gf_init();
    return g_best;
}

void vrs_gf_addmul_with(vrs_gf_kernel kernel, u8* dst, const u8* src, u8 c, size_t n) {
    // A zero coefficient adds nothing, so no kernel runs.
    if (c == 0 || n == 0) return;
    switch (kernel) {
        case VRS_GF_KERNEL_AVX2:
            addmul_avx2(dst, src, c, n);
            return;
        case VRS_GF_KERNEL_SSSE3:
            addmul_ssse3(dst, src, c, n);
            return;
        case VRS_GF_KERNEL_TABLE:
            addmul_table(dst, src, c, n);
            return;
    }
}

// Reads g_best as it stands and does not call vrs_gf_init itself.
void vrs_gf_addmul(u8* dst, const u8* src, u8 c, size_t n) { vrs_gf_addmul_with(g_best, dst, src, c, n); }

void vrs_gf_dot_many_with(vrs_gf_kernel kernel, u8* const* dsts, const size_t* dst_lens, s32 outputs,
                          const u8* const* srcs, const s32* src_lens, const u8* coefs, s32 stride, s32 count) {
    // A count above 255 would run past dot_avx2's per-source tables.
    if (count <= 0 || count > 255 || outputs <= 0) return;
    if (kernel == VRS_GF_KERNEL_AVX2) {
        // Passes of about equal size: 7 outputs go as 4 + 3, not 6 + 1.
        s32 passes = (outputs + kDotOutputs - 1) / kDotOutputs;
        s32 size = (outputs + passes - 1) / passes;
        for (s32 o = 0; o < outputs; o += size) {
            int group = outputs - o < size ? outputs - o : size;
            dot_avx2(dsts + o, dst_lens + o, group, srcs, src_lens, coefs + o * stride, stride, count);
        }
        return;
    }
    for (s32 o = 0; o < outputs; ++o) {
        for (s32 j = 0; j < count; ++j) {
            if (src_lens[j] <= 0) continue;
            // Each product stops at the shorter of source and output. Output bytes beyond the
            // source's end get nothing added, since the source counts as zero there.
            size_t n = static_cast<size_t>(src_lens[j]) < dst_lens[o] ? static_cast<size_t>(src_lens[j]) : dst_lens[o];
            vrs_gf_addmul_with(kernel, dsts[o], srcs[j], coefs[o * stride + j], n);
        }
    }
}

void vrs_gf_dot_many(u8* const* dsts, const size_t* dst_lens, s32 outputs, const u8* const* srcs, const s32* src_lens,
                     const u8* coefs, s32 stride, s32 count) {
    vrs_gf_dot_many_with(g_best, dsts, dst_lens, outputs, srcs, src_lens, coefs, stride, count);
}
