/*
 * aes_tables.h - the Rijndael lookup tables, computed by the compiler from the field
 * arithmetic of GF(2^8) rather than typed in: the S-box and its inverse, the four
 * encryption and four decryption round tables (S-box combined with MixColumns or
 * InvMixColumns, one per byte position), the replicated S-boxes of the last round and
 * the round constants.
 */
#ifndef CIPHER_AES_TABLES_H
#define CIPHER_AES_TABLES_H

#include <stdint.h>

#include <array>

namespace zavencrypt {

struct AesTables {
    std::array<uint8_t, 256> sbox;
    std::array<uint8_t, 256> inv_sbox;
    std::array<std::array<uint32_t, 256>, 4> te;  // encryption rounds
    std::array<std::array<uint32_t, 256>, 4> td;  // decryption rounds
    std::array<uint32_t, 256> te4;                // S-box in all four bytes
    std::array<uint32_t, 256> td4;                // inverse S-box in all four bytes
    std::array<uint32_t, 10> rcon;
};

namespace aes_gen {

constexpr uint8_t XTime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

constexpr uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    for (; b; b >>= 1, a = XTime(a)) {
        if (b & 1) r ^= a;
    }
    return r;
}

// x^254 is the multiplicative inverse of x (and maps 0 to 0).
constexpr uint8_t Inverse(uint8_t x) {
    uint8_t result = 1;
    uint8_t base = x;
    for (unsigned e = 254; e; e >>= 1, base = Mul(base, base)) {
        if (e & 1) result = Mul(result, base);
    }
    return result;
}

constexpr uint8_t Rotl8(uint8_t x, int k) { return static_cast<uint8_t>((x << k) | (x >> (8 - k))); }
constexpr uint32_t Ror32(uint32_t x, int k) { return k ? (x >> k) | (x << (32 - k)) : x; }

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | b3;
}

constexpr AesTables Make() {
    AesTables t{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t inv = Inverse(static_cast<uint8_t>(x));
        const uint8_t s = inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63;
        t.sbox[x] = s;
        t.inv_sbox[s] = static_cast<uint8_t>(x);
    }
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = t.sbox[x];
        const uint8_t si = t.inv_sbox[x];
        const uint32_t e = Word(Mul(s, 2), s, s, Mul(s, 3));
        const uint32_t d = Word(Mul(si, 14), Mul(si, 9), Mul(si, 13), Mul(si, 11));
        for (int k = 0; k < 4; ++k) {
            t.te[k][x] = Ror32(e, 8 * k);
            t.td[k][x] = Ror32(d, 8 * k);
        }
        t.te4[x] = Word(s, s, s, s);
        t.td4[x] = Word(si, si, si, si);
    }
    uint8_t rc = 1;
    for (int i = 0; i < 10; ++i, rc = XTime(rc)) t.rcon[i] = uint32_t{rc} << 24;
    return t;
}

}  // namespace aes_gen

alignas(64) inline constexpr AesTables kAesTables = aes_gen::Make();

static_assert(kAesTables.sbox[0x00] == 0x63 && kAesTables.sbox[0x53] == 0xed, "S-box");
static_assert(kAesTables.inv_sbox[0x63] == 0x00, "inverse S-box");
static_assert(kAesTables.te[0][0] == 0xc66363a5u && kAesTables.td[0][0] == 0x51f4a750u, "round tables");
static_assert(kAesTables.rcon[9] == 0x36000000u, "round constants");

}  // namespace zavencrypt

#endif /* CIPHER_AES_TABLES_H */
