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
    const auto& te = kAesTables.te;
    uint32_t s0 = Load32(pt) ^ rk[0];
    uint32_t s1 = Load32(pt + 4) ^ rk[1];
    uint32_t s2 = Load32(pt + 8) ^ rk[2];
    uint32_t s3 = Load32(pt + 12) ^ rk[3];
    for (int r = 1; r < Nr; ++r) {
        const uint32_t* k = rk + 4 * r;
        const uint32_t t0 = te[0][Byte(s0, 0)] ^ te[1][Byte(s1, 1)] ^ te[2][Byte(s2, 2)] ^ te[3][Byte(s3, 3)] ^ k[0];
        const uint32_t t1 = te[0][Byte(s1, 0)] ^ te[1][Byte(s2, 1)] ^ te[2][Byte(s3, 2)] ^ te[3][Byte(s0, 3)] ^ k[1];
        const uint32_t t2 = te[0][Byte(s2, 0)] ^ te[1][Byte(s3, 1)] ^ te[2][Byte(s0, 2)] ^ te[3][Byte(s1, 3)] ^ k[2];
        const uint32_t t3 = te[0][Byte(s3, 0)] ^ te[1][Byte(s0, 1)] ^ te[2][Byte(s1, 2)] ^ te[3][Byte(s2, 3)] ^ k[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    const auto& s = kAesTables.te4;
    const uint32_t* k = rk + 4 * Nr;
    const uint32_t state[4] = {s0, s1, s2, s3};
    for (int c = 0; c < 4; ++c) {
        const uint32_t out = (s[Byte(state[c], 0)] & 0xff000000) ^ (s[Byte(state[(c + 1) & 3], 1)] & 0x00ff0000) ^
                             (s[Byte(state[(c + 2) & 3], 2)] & 0x0000ff00) ^
                             (s[Byte(state[(c + 3) & 3], 3)] & 0x000000ff) ^ k[c];
        Store32(ct + 4 * c, out);
    }
}

void rijndaelDecrypt(const uint32_t rk[], int Nr, const uint8_t ct[16], uint8_t pt[16]) {
    const auto& td = kAesTables.td;
    uint32_t s0 = Load32(ct) ^ rk[0];
    uint32_t s1 = Load32(ct + 4) ^ rk[1];
    uint32_t s2 = Load32(ct + 8) ^ rk[2];
    uint32_t s3 = Load32(ct + 12) ^ rk[3];
    for (int r = 1; r < Nr; ++r) {
        const uint32_t* k = rk + 4 * r;
        const uint32_t t0 = td[0][Byte(s0, 0)] ^ td[1][Byte(s3, 1)] ^ td[2][Byte(s2, 2)] ^ td[3][Byte(s1, 3)] ^ k[0];
        const uint32_t t1 = td[0][Byte(s1, 0)] ^ td[1][Byte(s0, 1)] ^ td[2][Byte(s3, 2)] ^ td[3][Byte(s2, 3)] ^ k[1];
        const uint32_t t2 = td[0][Byte(s2, 0)] ^ td[1][Byte(s1, 1)] ^ td[2][Byte(s0, 2)] ^ td[3][Byte(s3, 3)] ^ k[2];
        const uint32_t t3 = td[0][Byte(s3, 0)] ^ td[1][Byte(s2, 1)] ^ td[2][Byte(s1, 2)] ^ td[3][Byte(s0, 3)] ^ k[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    const auto& s = kAesTables.td4;
    const uint32_t* k = rk + 4 * Nr;
    const uint32_t state[4] = {s0, s1, s2, s3};
    for (int c = 0; c < 4; ++c) {
        const uint32_t out = (s[Byte(state[c], 0)] & 0xff000000) ^ (s[Byte(state[(c + 3) & 3], 1)] & 0x00ff0000) ^
                             (s[Byte(state[(c + 2) & 3], 2)] & 0x0000ff00) ^
                             (s[Byte(state[(c + 1) & 3], 3)] & 0x000000ff) ^ k[c];
        Store32(pt + 4 * c, out);
    }
}
