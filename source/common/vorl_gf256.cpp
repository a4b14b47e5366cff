// GF(2^8) tables (polynomial 0x11D), built at compile time.
#include "source/common/vorl_gf256.h"

#include <array>

namespace {

struct Tables {
    std::array<u8, 256> log{};
    std::array<u8, 510> exp{};
};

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

const u8 vorl_gf256_log[256] = {
#define L(i) kTables.log[i]
#define L8(i) L(i), L(i + 1), L(i + 2), L(i + 3), L(i + 4), L(i + 5), L(i + 6), L(i + 7)
#define L64(i) L8(i), L8(i + 8), L8(i + 16), L8(i + 24), L8(i + 32), L8(i + 40), L8(i + 48), L8(i + 56)
    L64(0), L64(64), L64(128), L64(192)};
const u8 vorl_gf256_exp[510] = {
#define E(i) kTables.exp[i]
#define E8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
#define E64(i) E8(i), E8(i + 8), E8(i + 16), E8(i + 24), E8(i + 32), E8(i + 40), E8(i + 48), E8(i + 56)
    E64(0), E64(64), E64(128), E64(192), E64(256), E64(320), E64(384), E8(448), E8(456), E8(464), E8(472), E8(480),
    E8(488), E8(496), E(504), E(505), E(506), E(507), E(508), E(509)};

void vorl_gf256_mul_add(u8* dst, const u8* src, u8 c, size_t n) {
    if (c == 0) return;
    if (c == 1) {
        for (size_t i = 0; i < n; ++i) dst[i] ^= src[i];
        return;
    }
    const unsigned lc = vorl_gf256_log[c];
    for (size_t i = 0; i < n; ++i)
        if (src[i]) dst[i] ^= vorl_gf256_exp[vorl_gf256_log[src[i]] + lc];
}

void vorl_gf256_scale(u8* dst, u8 c, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = vorl_gf256_mul(dst[i], c);
}
