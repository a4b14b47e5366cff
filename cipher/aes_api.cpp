// The block and padded AES interface over caller-owned key and cipher records: ECB, CBC
// and CFB1.  Every block is read before its output is written, so input and output may
// be the same buffer.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "cipher/aes_internal.h"
#include "cipher/zavencrypt.h"

namespace {

// Block size in bytes, used for the register, chain and padding arithmetic; the bit-length entry
// points convert with 128 bits per block.
constexpr int kBlock = ZAV_AES_BLOCK_BYTES;

// A key record that makeKey rejected before its schedule was built, or never set up, fails here,
// because only a completed schedule leaves Nr at 10, 12 or 14.
bool ValidRounds(const keyInstance* key) { return key->Nr == 10 || key->Nr == 12 || key->Nr == 14; }

void Xor16(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
    for (int i = 0; i < kBlock; ++i) dst[i] = a[i] ^ b[i];
}

// Adapts the table cipher to AesBlockFn for AesCfb1, always with the encryption schedule ek, so
// CFB1 needs no decryption schedule.
void TableEncrypt(const void* ctx, const uint8_t in[16], uint8_t out[16]) {
    const auto* key = static_cast<const keyInstance*>(ctx);
    rijndaelEncrypt(key->ek, key->Nr, in, out);
}

// ECB or CBC encryption of n blocks; `chain` is the CBC register and ends as the last
// ciphertext block.
void EncryptBlocks(uint8_t mode, const keyInstance* key, uint8_t chain[16], const uint8_t* in, uint8_t* out,
                   int n) {
    // Whitening into a scratch block lets `in` and `out` be the same buffer; in CBC, chain then
    // receives the fresh ciphertext that feeds the next block.
    uint8_t block[kBlock];
    for (int i = 0; i < n; ++i, in += kBlock, out += kBlock) {
        if (mode == ZAV_AES_MODE_CBC) {
            Xor16(block, in, chain);
            rijndaelEncrypt(key->rk, key->Nr, block, out);
            memcpy(chain, out, kBlock);
        } else {
            rijndaelEncrypt(key->rk, key->Nr, in, out);
        }
    }
}

// ECB or CBC decryption of n blocks; `chain` ends as the last ciphertext block.
void DecryptBlocks(uint8_t mode, const keyInstance* key, uint8_t chain[16], const uint8_t* in, uint8_t* out,
                   int n) {
    uint8_t cipher_block[kBlock];
    uint8_t plain[kBlock];
    for (int i = 0; i < n; ++i, in += kBlock, out += kBlock) {
        // The ciphertext is saved before `out` is written: with in == out the CBC chain would
        // otherwise pick up the plaintext just stored.
        memcpy(cipher_block, in, kBlock);
        rijndaelDecrypt(key->rk, key->Nr, cipher_block, plain);
        if (mode == ZAV_AES_MODE_CBC) {
            Xor16(out, plain, chain);
            memcpy(chain, cipher_block, kBlock);
        } else {
            memcpy(out, plain, kBlock);
        }
    }
}

// Checks shared by the encrypting functions: records present, made for encryption.
bool EncryptReady(const cipherInstance* cipher, const keyInstance* key) {
    // A decryption-only record fails here because its rk holds the inverse schedule, which
    // rijndaelEncrypt cannot use.
    return cipher && key && key->direction == ZAV_AES_ENCRYPT && ValidRounds(key);
}

bool DecryptReady(const cipherInstance* cipher, const keyInstance* key, bool any_direction) {
    // Direction must be ZAV_AES_ENCRYPT or ZAV_AES_DECRYPT; any_direction then waives the
    // decryption-only rule for CFB1, which runs only the encryption schedule.
    if (!cipher || !key || !ValidRounds(key) || key->direction > ZAV_AES_DECRYPT) return false;
    return any_direction || key->direction == ZAV_AES_DECRYPT;
}

}  // namespace

namespace zavencrypt {

void AesCfb1(uint8_t reg[16], const uint8_t* in, uint8_t* out, int blocks, bool decrypt, AesBlockFn encrypt,
             const void* ctx) {
    uint8_t keystream[kBlock];
    for (int b = 0; b < blocks; ++b, in += kBlock, out += kBlock) {
        // Input is copied first and each bit is flipped in `out`, so the same buffer may be both.
        if (out != in) memcpy(out, in, kBlock);
        for (int bit = 0; bit < 8 * kBlock; ++bit) {
            // A full block encryption per bit: 128 encryptions per 16-byte block.
            encrypt(ctx, reg, keystream);
            // Bits go most significant first: bit 9 gives byte 1, mask 0x40.
            const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit & 7));
            uint8_t& byte = out[bit >> 3];
            const uint8_t in_bit = (byte & mask) ? 1 : 0;
            // Only the top bit of the keystream block is used.
            byte ^= keystream[0] & 0x80 ? mask : 0;
            // The feedback bit is always the ciphertext bit: for decryption the bit read before
            // the XOR, for encryption the bit after it.
            const uint8_t cipher_bit = decrypt ? in_bit : ((byte & mask) ? 1 : 0);
            // Shifts the 128-bit register left by one, carrying each byte's top bit in from its
            // neighbour, then appends the ciphertext bit at the bottom.
            for (int i = 0; i < kBlock - 1; ++i) reg[i] = static_cast<uint8_t>((reg[i] << 1) | (reg[i + 1] >> 7));
            reg[kBlock - 1] = static_cast<uint8_t>((reg[kBlock - 1] << 1) | cipher_bit);
        }
    }
}

}  // namespace zavencrypt

int makeKey(keyInstance* key, uint8_t direction, int keyLen, char* keyMaterial) {
    if (!key) return ZAV_AES_BAD_KEY_INSTANCE;
    if (direction > ZAV_AES_DECRYPT) return ZAV_AES_BAD_KEY_DIR;
    // Direction is stored even when the key length is then rejected.
    key->direction = direction;
    if (keyLen != 128 && keyLen != 192 && keyLen != 256) return ZAV_AES_BAD_KEY_MAT;
    if (!keyMaterial) {
        // A missing key used to mean the all-zero key; that silently encrypts with a
        // known key, so it is refused.
        puts("makeKey keyMaterial is NULL");
        return ZAV_AES_BAD_KEY_MAT;
    }
    key->keyLen = keyLen;
    // keyLen is in bits, so 256 copies 32 bytes.
    memcpy(key->keyMaterial, keyMaterial, keyLen / 8);
    const auto* bytes = reinterpret_cast<const uint8_t*>(keyMaterial);
    key->Nr = rijndaelKeySetupEnc(key->ek, bytes, keyLen);
    if (direction == ZAV_AES_ENCRYPT) {
        // For encryption rk is a copy of ek; for decryption it is the equivalent-inverse schedule.
        // Either way ek keeps the encryption schedule for CFB1.
        memcpy(key->rk, key->ek, sizeof key->rk);
    } else {
        zavencrypt::AesDecryptSchedule(key->ek, key->Nr, key->rk);
    }
    return ZAV_AES_OK;
}

int cipherInit(cipherInstance* cipher, uint8_t mode, char* IV) {
    // The mode is checked before the record pointer, so a bad mode reports ZAV_AES_BAD_CIPHER_MODE
    // even with a null record.
    if (mode < ZAV_AES_MODE_ECB || mode > ZAV_AES_MODE_CFB1) return ZAV_AES_BAD_CIPHER_MODE;
    if (!cipher) return ZAV_AES_BAD_CIPHER_STATE;
    cipher->mode = mode;
    // With no IV the register is all zero bytes.
    memset(cipher->IV, 0, kBlock);
    if (IV) memcpy(cipher->IV, IV, kBlock);
    return ZAV_AES_OK;
}

int blockEncrypt(cipherInstance* cipher, keyInstance* key, uint8_t* input, int inputLen, uint8_t* outBuffer) {
    if (!EncryptReady(cipher, key)) return ZAV_AES_BAD_CIPHER_STATE;
    if (!input || inputLen <= 0) return 0;
    // inputLen is in bits and only whole blocks are processed: 300 gives n = 2 and a result of
    // 256, and the last 44 bits are neither read nor written.
    const int n = inputLen / 128;
    switch (cipher->mode) {
        case ZAV_AES_MODE_ECB:
        case ZAV_AES_MODE_CBC: {
            uint8_t chain[kBlock];  // encryption leaves the record's IV as it was
            memcpy(chain, cipher->IV, kBlock);
            EncryptBlocks(cipher->mode, key, chain, input, outBuffer, n);
            break;
        }
        case ZAV_AES_MODE_CFB1:
            // CFB1 advances the record's IV, so a later call continues the stream; ECB and CBC
            // encryption do not.
            zavencrypt::AesCfb1(cipher->IV, input, outBuffer, n, false, TableEncrypt, key);
            break;
        default:
            return ZAV_AES_BAD_CIPHER_STATE;
    }
    return 128 * n;
}

int blockDecrypt(cipherInstance* cipher, keyInstance* key, uint8_t* input, int inputLen, uint8_t* outBuffer) {
    // CFB1 only encrypts its register, so a key record of either direction serves it.
    if (!DecryptReady(cipher, key, cipher && cipher->mode == ZAV_AES_MODE_CFB1)) return ZAV_AES_BAD_CIPHER_STATE;
    if (!input || inputLen <= 0) return 0;
    const int n = inputLen / 128;
    switch (cipher->mode) {
        case ZAV_AES_MODE_ECB:
        case ZAV_AES_MODE_CBC:
            // Decryption works on the record's IV directly, so in CBC the next call continues from
            // the last ciphertext block.
            DecryptBlocks(cipher->mode, key, cipher->IV, input, outBuffer, n);
            break;
        case ZAV_AES_MODE_CFB1:
            zavencrypt::AesCfb1(cipher->IV, input, outBuffer, n, true, TableEncrypt, key);
            break;
        default:
            return ZAV_AES_BAD_CIPHER_STATE;
    }
    return 128 * n;
}

int padEncrypt(cipherInstance* cipher, keyInstance* key, uint8_t* input, int inputOctets, uint8_t* outBuffer) {
    if (!EncryptReady(cipher, key)) return ZAV_AES_BAD_CIPHER_STATE;
    if (!input || inputOctets <= 0) return 0;
    if (cipher->mode != ZAV_AES_MODE_ECB && cipher->mode != ZAV_AES_MODE_CBC) return ZAV_AES_BAD_CIPHER_STATE;
    if (inputOctets > INT_MAX - kBlock) return ZAV_AES_BAD_BLOCK_LENGTH;  // the result would not fit
    // Padding always adds 1 to 16 bytes: 20 octets give n = 1 and rest = 4, and the last block is
    // 4 data bytes plus twelve bytes of 12, result 32; 16 octets give a whole block of 16s, also
    // 32.
    const int n = inputOctets / kBlock;
    const int rest = inputOctets % kBlock;
    uint8_t chain[kBlock];
    memcpy(chain, cipher->IV, kBlock);
    // chain carries the last full block's ciphertext into the padded block, and the record's IV is
    // left unchanged.
    EncryptBlocks(cipher->mode, key, chain, input, outBuffer, n);
    uint8_t last[kBlock];
    memcpy(last, input + kBlock * n, rest);
    memset(last + rest, kBlock - rest, kBlock - rest);
    EncryptBlocks(cipher->mode, key, chain, last, outBuffer + kBlock * n, 1);
    return kBlock * (n + 1);
}

int padDecrypt(cipherInstance* cipher, keyInstance* key, uint8_t* input, int inputOctets, uint8_t* outBuffer) {
    if (!DecryptReady(cipher, key, false)) return ZAV_AES_BAD_CIPHER_STATE;
    if (!input || inputOctets <= 0) return 0;
    // Ciphertext must be whole blocks; this check precedes the mode check.
    if (inputOctets % kBlock != 0) return ZAV_AES_BAD_DATA;
    if (cipher->mode != ZAV_AES_MODE_ECB && cipher->mode != ZAV_AES_MODE_CBC) return ZAV_AES_BAD_CIPHER_STATE;
    const int n = inputOctets / kBlock;
    // The first n - 1 blocks go straight to outBuffer and advance the IV, so on a bad pad they are
    // already written.
    DecryptBlocks(cipher->mode, key, cipher->IV, input, outBuffer, n - 1);
    // The last block goes through a scratch register so that the record's IV keeps the
    // next-to-last ciphertext block.
    uint8_t chain[kBlock];
    memcpy(chain, cipher->IV, kBlock);
    uint8_t last[kBlock];
    DecryptBlocks(cipher->mode, key, chain, input + kBlock * (n - 1), last, 1);
    // The last byte names the pad length and every pad byte must equal it: 32 octets whose block
    // ends in twelve 0x0C bytes yield 20.
    const int pad = last[kBlock - 1];
    if (pad < 1 || pad > kBlock) return ZAV_AES_BAD_DATA;
    for (int i = kBlock - pad; i < kBlock; ++i) {
        if (last[i] != pad) return ZAV_AES_BAD_DATA;
    }
    memcpy(outBuffer + kBlock * (n - 1), last, kBlock - pad);
    return kBlock * n - pad;
}
