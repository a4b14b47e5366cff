/*
 * vorl_gf256.h - arithmetic in GF(2^8) with the polynomial x^8 + x^4 + x^3 + x^2 + 1
 * (0x11D) and generator 2: one table set for every erasure code of the library (the
 * application-layer FEC codec and the legacy P/Q FEC), so that both ends of each agree
 * with each other and with standard coders of the same field.
 */
#ifndef SOURCE_COMMON_VORL_GF256_H
#define SOURCE_COMMON_VORL_GF256_H

#include <stddef.h>

#include "source/os/vorl_types.h"

#define VORL_GF256_POLY 0x11D

/* vorl_gf256_log[a] for a != 0 (log of 0 is unused, 0); vorl_gf256_exp[i] = 2^i for
 * i = 0..509, so that exp[log a + log b] needs no reduction. */
extern const u8 vorl_gf256_log[256];
extern const u8 vorl_gf256_exp[510];

static inline u8 vorl_gf256_mul(u8 a, u8 b) {
    return (a && b) ? vorl_gf256_exp[vorl_gf256_log[a] + vorl_gf256_log[b]] : 0;
}
/* a / b; b must not be 0 (0 is returned for it). */
static inline u8 vorl_gf256_div(u8 a, u8 b) {
    return (a && b) ? vorl_gf256_exp[vorl_gf256_log[a] + 255 - vorl_gf256_log[b]] : 0;
}
/* dst[i] ^= c * src[i] for n bytes (the fastest kernel of the CPU, see below). */
void vorl_gf256_mul_add(u8* dst, const u8* src, u8 c, size_t n);
/* dst[i] = c * dst[i] for n bytes. */
void vorl_gf256_scale(u8* dst, u8 c, size_t n);

/* ---- the Reed-Solomon codec's forms of the same field ----
 *
 * Built once from the tables above by vrs_gf_init() (safe from any thread), read-only
 * afterwards; every user calls vrs_gf_init() before it reads them. alpha^i is
 * vorl_gf256_exp[i]. The multiply-accumulate kernels come as a plain table loop and as
 * split-nibble shuffles (SSSE3, AVX2) where the CPU has them; all give identical bytes.
 */

/* log_alpha(v) for v >= 1; vrs_gf_log[0] = 255. */
extern s32 vrs_gf_log[256];
/* Multiplicative inverse; vrs_inverse[0] = 0. */
extern u8 vrs_inverse[256];
/* gf_mul_table[a][b] = a * b. */
extern u8 gf_mul_table[256][256];
/* Set once the tables above are complete. */
extern bool rs_initialized;

/* Builds the tables on the first call; later calls return at once. */
void vrs_gf_init(void);

/* x mod 255 for x >= 0, the exponent arithmetic of the field. */
inline s32 vrs_modnn(s32 x) {
    while (x >= 255) {
        x -= 255;
        x = (x >> 8) + (x & 255);
    }
    return x;
}

inline u8 vrs_gf_mul(u8 a, u8 b) { return gf_mul_table[a][b]; }

typedef enum vrs_gf_kernel {
    VRS_GF_KERNEL_TABLE = 0, /* one product-table lookup per byte */
    VRS_GF_KERNEL_SSSE3 = 1, /* 16 bytes per step through two 16-entry nibble tables */
    VRS_GF_KERNEL_AVX2 = 2,  /* 32 bytes per step, the same tables */
} vrs_gf_kernel;

/* Whether the CPU runs the kernel. */
bool vrs_gf_kernel_available(vrs_gf_kernel kernel);
/* The kernel vrs_gf_addmul uses: the widest one available. */
vrs_gf_kernel vrs_gf_best_kernel(void);

/* For each output o: dsts[o][i] ^= sum over j of coefs[o * stride + j] * srcs[j][i] for
 * i < dst_lens[o], where source j counts as zero from src_lens[j] on (count <= 255). Each
 * source is read once per few outputs; the outputs must not overlap the sources. */
void vrs_gf_dot_many(u8* const* dsts, const size_t* dst_lens, s32 outputs, const u8* const* srcs, const s32* src_lens,
                     const u8* coefs, s32 stride, s32 count);
void vrs_gf_dot_many_with(vrs_gf_kernel kernel, u8* const* dsts, const size_t* dst_lens, s32 outputs,
                          const u8* const* srcs, const s32* src_lens, const u8* coefs, s32 stride, s32 count);

/* dst[i] ^= c * src[i] for i < n with the best kernel; nothing for c = 0. */
void vrs_gf_addmul(u8* dst, const u8* src, u8 c, size_t n);
/* The same with a given kernel (it must be available). */
void vrs_gf_addmul_with(vrs_gf_kernel kernel, u8* dst, const u8* src, u8 c, size_t n);

#endif /* SOURCE_COMMON_VORL_GF256_H */
