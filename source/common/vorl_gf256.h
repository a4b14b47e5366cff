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
/* dst[i] ^= c * src[i] for n bytes. */
void vorl_gf256_mul_add(u8* dst, const u8* src, u8 c, size_t n);
/* dst[i] = c * dst[i] for n bytes. */
void vorl_gf256_scale(u8* dst, u8 c, size_t n);

#endif /* SOURCE_COMMON_VORL_GF256_H */
