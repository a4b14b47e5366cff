// Rijndael in its 32-bit table form: key expansion for both directions and one-block
// encryption and decryption.  Round-key words hold their first byte in the top bits.
#include "cipher/aes_internal.h"
#include "cipher/aes_tables.h"
#include "cipher/zavencrypt.h"

namespace {

using zavencrypt::kAesTables;

inline uint32_t Load32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void Store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint32_t Byte(uint32_t w, int i) { return (w >> (24 - 8 * i)) & 0xff; }

// SubWord(RotWord(w)) of the key expansion.
inline uint32_t SubRot(uint32_t w) {
    const auto& s = kAesTables.te4;
    return (s[Byte(w, 1)] & 0xff000000) ^ (s[Byte(w, 2)] & 0x00ff0000) ^ (s[Byte(w, 3)] & 0x0000ff00) ^
           (s[Byte(w, 0)] & 0x000000ff);
}

inline uint32_t Sub(uint32_t w) {
    const auto& s = kAesTables.te4;
    return (s[Byte(w, 0)] & 0xff000000) ^ (s[Byte(w, 1)] & 0x00ff0000) ^ (s[Byte(w, 2)] & 0x0000ff00) ^
           (s[Byte(w, 3)] & 0x000000ff);
}

// InvMixColumns of one word: Td of the S-box image undoes the inverse S-box inside Td.
inline uint32_t InvMix(uint32_t w) {
    const auto& d = kAesTables.td;
    const auto& s = kAesTables.sbox;
    return d[0][s[Byte(w, 0)]] ^ d[1][s[Byte(w, 1)]] ^ d[2][s[Byte(w, 2)]] ^ d[3][s[Byte(w, 3)]];
}

using RoundTables = std::array<std::array<uint32_t, 256>, 4>;
using LastTable = std::array<uint32_t, 256>;

// All rounds of one block.  Byte i of output column c comes from column c + i x kShift:
// ShiftRows for encryption (1), InvShiftRows for decryption (3).
template <int kShift>
void Cipher(const RoundTables& t, const LastTable& last, const uint32_t* rk, int nr, const uint8_t* in,
            uint8_t* out) {
    uint32_t s[4];
    uint32_t next[4];
    for (int c = 0; c < 4; ++c) s[c] = Load32(in + 4 * c) ^ rk[c];
    for (int r = 1; r < nr; ++r) {
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
            next[c] = t[0][Byte(s[c], 0)] ^ t[1][Byte(s[(c + kShift) & 3], 1)] ^ t[2][Byte(s[(c + 2 * kShift) & 3], 2)] ^
                      t[3][Byte(s[(c + 3 * kShift) & 3], 3)] ^ rk[4 * r + c];
        }
        for (int c = 0; c < 4; ++c) s[c] = next[c];
    }
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        const uint32_t w = (last[Byte(s[c], 0)] & 0xff000000) ^ (last[Byte(s[(c + kShift) & 3], 1)] & 0x00ff0000) ^
                           (last[Byte(s[(c + 2 * kShift) & 3], 2)] & 0x0000ff00) ^
                           (last[Byte(s[(c + 3 * kShift) & 3], 3)] & 0x000000ff) ^ rk[4 * nr + c];
        Store32(out + 4 * c, w);
    }
}

int Rounds(int key_bits) {
    switch (key_bits) {
        case 128: return 10;
        case 192: return 12;
        case 256: return 14;
        default: return 0;
    }
}

}  // namespace

int rijndaelKeySetupEnc(uint32_t rk[], const uint8_t cipherKey[], int keyBits) {
    const int nr = Rounds(keyBits);
    if (nr == 0) return 0;
    const int nk = keyBits / 32;
    const int words = 4 * (nr + 1);
    for (int i = 0; i < nk; ++i) rk[i] = Load32(cipherKey + 4 * i);
    for (int i = nk; i < words; ++i) {
        uint32_t temp = rk[i - 1];
        if (i % nk == 0) {
            temp = SubRot(temp) ^ kAesTables.rcon[i / nk - 1];
        } else if (nk > 6 && i % nk == 4) {
            temp = Sub(temp);
        }
        rk[i] = rk[i - nk] ^ temp;
    }
    return nr;
}

int rijndaelKeySetupDec(uint32_t rk[], const uint8_t cipherKey[], int keyBits) {
    uint32_t ek[ZAV_AES_SCHEDULE_WORDS];
    const int nr = rijndaelKeySetupEnc(ek, cipherKey, keyBits);
    if (nr != 0) zavencrypt::AesDecryptSchedule(ek, nr, rk);
    return nr;
}

namespace zavencrypt {

void AesDecryptSchedule(const uint32_t* ek, int nr, uint32_t* dk) {
    // Equivalent inverse cipher: the round keys in reverse order, with InvMixColumns on
    // all but the first and the last.
    for (int r = 0; r <= nr; ++r) {
        for (int c = 0; c < 4; ++c) {
            const uint32_t w = ek[4 * (nr - r) + c];
            dk[4 * r + c] = (r == 0 || r == nr) ? w : InvMix(w);
        }
    }
}

}  // namespace zavencrypt

void rijndaelEncrypt(const uint32_t rk[], int Nr, const uint8_t pt[16], uint8_t ct[16]) {
    Cipher<1>(kAesTables.te, kAesTables.te4, rk, Nr, pt, ct);
}

void rijndaelDecrypt(const uint32_t rk[], int Nr, const uint8_t ct[16], uint8_t pt[16]) {
    Cipher<3>(kAesTables.td, kAesTables.td4, rk, Nr, ct, pt);
}
