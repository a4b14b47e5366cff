// The block and padded AES interface over caller-owned records, the key schedules, and
// the library's version text.
#include <gtest/gtest.h>
#include <string.h>

#include <regex>

#include "cipher/zavencrypt.h"
#include "tests/cipher/cipher_test_util.h"

using namespace ciphertest;

namespace {

// SP 800-38A key, IV and four-block plaintext, with its CBC and ECB ciphertexts under that key.
const char kIfKey128[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kIfIv[] = "000102030405060708090a0b0c0d0e0f";
const char kIfPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kCbc128[] =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
const char kEcb128[] =
    "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
    "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4";

// Key and cipher records made from hexadecimal text.
struct Records {
    // Value-initialized so that fields makeKey and cipherInit leave alone are zero rather than
    // indeterminate.
    keyInstance key{};
    cipherInstance cipher{};
    // The key length passed is in bits, 8 × decoded bytes, e.g. 32 hex digits → 16 bytes → 128. An
    // empty iv_hex decodes to no bytes and is passed as null, which cipherInit treats as an
    // all-zero IV.
    Records(const char* key_hex, uint8_t dir, uint8_t mode, const char* iv_hex = "") {
        Bytes k = FromHex(key_hex);
        Bytes iv = FromHex(iv_hex);
        EXPECT_EQ(makeKey(&key, dir, static_cast<int>(8 * k.size()), Chars(k)), ZAV_AES_OK);
        EXPECT_EQ(cipherInit(&cipher, mode, iv.empty() ? nullptr : Chars(iv)), ZAV_AES_OK);
    }
};

TEST(AesInterface, PublishedVectorsThroughBlockFunctions) {
    const struct {
        uint8_t mode;
        const char* iv;
        const char* cipher;
    } cases[] = {{ZAV_AES_MODE_ECB, "", kEcb128}, {ZAV_AES_MODE_CBC, kIfIv, kCbc128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Bytes plain = FromHex(kIfPlain);
        Bytes out(plain.size());
        Records enc(kIfKey128, ZAV_AES_ENCRYPT, c.mode, c.iv);
        // Lengths are given in bits: 64 bytes = 512 bits, and the return value counts the bits
        // processed.
        ASSERT_EQ(blockEncrypt(&enc.cipher, &enc.key, plain.data(), 512, out.data()), 512);
        EXPECT_EQ(ToHex(out), c.cipher);
        // Decryption needs its own records, because blockDecrypt refuses a key made for encryption
        // and CBC has moved on nothing else: each direction starts from the published IV.
        Records dec(kIfKey128, ZAV_AES_DECRYPT, c.mode, c.iv);
        Bytes cipher = FromHex(c.cipher);
        ASSERT_EQ(blockDecrypt(&dec.cipher, &dec.key, cipher.data(), 512, out.data()), 512);
        EXPECT_EQ(ToHex(out), kIfPlain);
    }
}

TEST(AesInterface, KeySchedulesOfBothDirections) {
    Bytes key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    for (int bits : {128, 192, 256}) {
        SCOPED_TRACE(bits);
        uint32_t enc[ZAV_AES_SCHEDULE_WORDS] = {};
        uint32_t dec[ZAV_AES_SCHEDULE_WORDS] = {};
        // The round count returned is 6 + bits/32: 10, 12 and 14 for 128, 192 and 256 bits. Only
        // the first bits/8 bytes of the 32-byte key are used.
        const int nr = rijndaelKeySetupEnc(enc, key.data(), bits);
        EXPECT_EQ(nr, 6 + bits / 32);
        EXPECT_EQ(rijndaelKeySetupDec(dec, key.data(), bits), nr);
        // The first and last round keys of the inverse schedule are the last and first
        // of the forward one.
        EXPECT_EQ(memcmp(dec, enc + 4 * nr, 16), 0);
        EXPECT_EQ(memcmp(dec + 4 * nr, enc, 16), 0);
        keyInstance ki{};
        ASSERT_EQ(makeKey(&ki, ZAV_AES_DECRYPT, bits, Chars(key)), ZAV_AES_OK);
        EXPECT_EQ(ki.Nr, nr);
        EXPECT_EQ(ki.keyLen, bits);
        // A key made for decryption holds the inverse schedule in rk and the forward schedule in
        // ek; nr + 1 round keys are compared, e.g. 11 × 16 bytes for 128 bits.
        EXPECT_EQ(memcmp(ki.rk, dec, sizeof(uint32_t) * 4 * (nr + 1)), 0);
        EXPECT_EQ(memcmp(ki.ek, enc, sizeof(uint32_t) * 4 * (nr + 1)), 0);
        EXPECT_EQ(memcmp(ki.keyMaterial, key.data(), bits / 8), 0);
        // One block through the raw functions.
        uint8_t block[16] = {1, 2, 3};
        uint8_t out[16];
        uint8_t back[16];
        rijndaelEncrypt(enc, nr, block, out);
        rijndaelDecrypt(dec, nr, out, back);
        EXPECT_EQ(memcmp(block, back, 16), 0);
    }
    uint32_t rk[ZAV_AES_SCHEDULE_WORDS];
    // Lengths other than 128, 192 and 256 bits give 0 rounds instead of a schedule.
    EXPECT_EQ(rijndaelKeySetupEnc(rk, key.data(), 100), 0);
    EXPECT_EQ(rijndaelKeySetupDec(rk, key.data(), 64), 0);
}

TEST(AesInterface, MakeKeyChecksInOrder) {
    Bytes key(32, 7);
    keyInstance ki;
    // Filling the record with 0xEE shows which fields a refused call still writes.
    memset(&ki, 0xEE, sizeof ki);
    EXPECT_EQ(makeKey(nullptr, ZAV_AES_ENCRYPT, 128, Chars(key)), ZAV_AES_BAD_KEY_INSTANCE);
    // Direction 2 is refused before anything is stored, so the direction byte is still 0xEE.
    EXPECT_EQ(makeKey(&ki, 2, 128, Chars(key)), ZAV_AES_BAD_KEY_DIR);
    EXPECT_EQ(ki.direction, 0xEE);
    // The direction is stored before the length is checked.
    EXPECT_EQ(makeKey(&ki, ZAV_AES_DECRYPT, 129, Chars(key)), ZAV_AES_BAD_KEY_MAT);
    EXPECT_EQ(ki.direction, ZAV_AES_DECRYPT);
    // The null-key refusal also prints a line on standard output, which is captured and compared.
    StdoutCapture capture;
    EXPECT_EQ(makeKey(&ki, ZAV_AES_ENCRYPT, 128, nullptr), ZAV_AES_BAD_KEY_MAT);
    EXPECT_EQ(capture.text(), "makeKey keyMaterial is NULL\n");
}

TEST(AesInterface, CipherInitModesAndIv) {
    cipherInstance ci;
    memset(&ci, 0xEE, sizeof ci);
    // A refused mode is not stored; the mode byte keeps its 0xEE filling.
    for (uint8_t bad : {0, 4, 255}) {
        EXPECT_EQ(cipherInit(&ci, bad, nullptr), ZAV_AES_BAD_CIPHER_MODE);
        EXPECT_EQ(ci.mode, 0xEE);
    }
    EXPECT_EQ(cipherInit(nullptr, ZAV_AES_MODE_CBC, nullptr), ZAV_AES_BAD_CIPHER_STATE);
    EXPECT_EQ(cipherInit(&ci, ZAV_AES_MODE_CFB1, nullptr), ZAV_AES_OK);
    EXPECT_EQ(ci.mode, ZAV_AES_MODE_CFB1);
    // A null IV leaves 16 zero bytes in the record.
    EXPECT_EQ(Bytes(ci.IV, ci.IV + 16), Bytes(16, 0));
    Bytes iv = FromHex(kIfIv);
    EXPECT_EQ(cipherInit(&ci, ZAV_AES_MODE_CBC, Chars(iv)), ZAV_AES_OK);
    EXPECT_EQ(ToHex(ci.IV, 16), kIfIv);
}

TEST(AesInterface, RecordsOfTheWrongDirectionOrState) {
    Bytes in = FromHex(kIfPlain);
    Bytes out(in.size(), 0xAA);
    Records enc(kIfKey128, ZAV_AES_ENCRYPT, ZAV_AES_MODE_CBC, kIfIv);
    Records dec(kIfKey128, ZAV_AES_DECRYPT, ZAV_AES_MODE_CBC, kIfIv);
    // Each function checks the key's direction against its own, for the block and the padded forms
    // alike, and refuses with BAD_CIPHER_STATE.
    EXPECT_EQ(blockEncrypt(&dec.cipher, &dec.key, in.data(), 128, out.data()), ZAV_AES_BAD_CIPHER_STATE);
    EXPECT_EQ(blockDecrypt(&enc.cipher, &enc.key, in.data(), 128, out.data()), ZAV_AES_BAD_CIPHER_STATE);
    EXPECT_EQ(padEncrypt(&dec.cipher, &dec.key, in.data(), 16, out.data()), ZAV_AES_BAD_CIPHER_STATE);
    EXPECT_EQ(padDecrypt(&enc.cipher, &enc.key, in.data(), 16, out.data()), ZAV_AES_BAD_CIPHER_STATE);
    EXPECT_EQ(blockEncrypt(nullptr, &enc.key, in.data(), 128, out.data()), ZAV_AES_BAD_CIPHER_STATE);
    EXPECT_EQ(blockEncrypt(&enc.cipher, nullptr, in.data(), 128, out.data()), ZAV_AES_BAD_CIPHER_STATE);
    EXPECT_EQ(blockDecrypt(nullptr, &dec.key, in.data(), 128, out.data()), ZAV_AES_BAD_CIPHER_STATE);
    // A record never made (rounds not 10, 12 or 14) is not run.
    keyInstance blank{};
    // A value-initialized key record has Nr 0, which marks it as never made.
    EXPECT_EQ(blockEncrypt(&enc.cipher, &blank, in.data(), 128, out.data()), ZAV_AES_BAD_CIPHER_STATE);
    // Unknown modes in a record.
    enc.cipher.mode = 9;
    dec.cipher.mode = 9;
    EXPECT_EQ(blockEncrypt(&enc.cipher, &enc.key, in.data(), 128, out.data()), ZAV_AES_BAD_CIPHER_STATE);
    EXPECT_EQ(blockDecrypt(&dec.cipher, &dec.key, in.data(), 128, out.data()), ZAV_AES_BAD_CIPHER_STATE);
    // No input is not an error.
    enc.cipher.mode = ZAV_AES_MODE_CBC;
    EXPECT_EQ(blockEncrypt(&enc.cipher, &enc.key, nullptr, 128, out.data()), 0);
    EXPECT_EQ(blockEncrypt(&enc.cipher, &enc.key, in.data(), 0, out.data()), 0);
    // A negative byte count makes padEncrypt return 0, the same as no input.
    EXPECT_EQ(padEncrypt(&enc.cipher, &enc.key, in.data(), -3, out.data()), 0);
    // No call in this test wrote any output byte, refusals included.
    EXPECT_EQ(out, Bytes(in.size(), 0xAA));
}

TEST(AesInterface, LeftoverBitsAreIgnored) {
    Bytes in = FromHex(kIfPlain);
    Bytes out(in.size(), 0xAA);
    Records enc(kIfKey128, ZAV_AES_ENCRYPT, ZAV_AES_MODE_ECB);
    // 255 bits round down to one whole 128-bit block: the result is 128 and only the first 16
    // bytes are written.
    EXPECT_EQ(blockEncrypt(&enc.cipher, &enc.key, in.data(), 255, out.data()), 128);
    EXPECT_EQ(ToHex(out.data(), 16), std::string(kEcb128).substr(0, 32));
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(in.size() - 16, 0xAA));
    // 127 bits are less than one block, so nothing is processed and 0 is returned.
    EXPECT_EQ(blockEncrypt(&enc.cipher, &enc.key, in.data(), 127, out.data()), 0);
}

TEST(AesInterface, ChainingRegisterAfterEachMode) {
    Bytes plain = FromHex(kIfPlain);
    Bytes cipher = FromHex(kCbc128);
    Bytes out(plain.size());
    // CBC encryption leaves the IV; CBC decryption ends on the last ciphertext block, so
    // two calls continue one chain.
    Records enc(kIfKey128, ZAV_AES_ENCRYPT, ZAV_AES_MODE_CBC, kIfIv);
    ASSERT_EQ(blockEncrypt(&enc.cipher, &enc.key, plain.data(), 512, out.data()), 512);
    // After four encrypted blocks the encryption record still holds the starting IV.
    EXPECT_EQ(ToHex(enc.cipher.IV, 16), kIfIv);
    Records dec(kIfKey128, ZAV_AES_DECRYPT, ZAV_AES_MODE_CBC, kIfIv);
    ASSERT_EQ(blockDecrypt(&dec.cipher, &dec.key, cipher.data(), 256, out.data()), 256);
    // After two blocks (256 bits) the IV is ciphertext block two, hex digits 32 to 63 of the
    // vector.
    EXPECT_EQ(ToHex(dec.cipher.IV, 16), std::string(kCbc128).substr(32, 32));
    // The second call starts at byte 32 with that IV, so the two halves join into the one-call
    // plaintext.
    ASSERT_EQ(blockDecrypt(&dec.cipher, &dec.key, cipher.data() + 32, 256, out.data() + 32), 256);
    EXPECT_EQ(ToHex(out), kIfPlain);
    // CFB1 ends holding the last 128 ciphertext bits, so it too continues across calls.
    Records cfb_one(kIfKey128, ZAV_AES_ENCRYPT, ZAV_AES_MODE_CFB1, kIfIv);
    Bytes whole(plain.size());
    ASSERT_EQ(blockEncrypt(&cfb_one.cipher, &cfb_one.key, plain.data(), 512, whole.data()), 512);
    // The record's IV equals the last 16 bytes of the 64-byte ciphertext, which start at offset
    // 48.
    EXPECT_EQ(ToHex(cfb_one.cipher.IV, 16), ToHex(whole.data() + 48, 16));
    Records cfb_two(kIfKey128, ZAV_AES_ENCRYPT, ZAV_AES_MODE_CFB1, kIfIv);
    Bytes parts(plain.size());
    // Splitting the 512 bits into 128 and 384 gives the same ciphertext as one call.
    ASSERT_EQ(blockEncrypt(&cfb_two.cipher, &cfb_two.key, plain.data(), 128, parts.data()), 128);
    ASSERT_EQ(blockEncrypt(&cfb_two.cipher, &cfb_two.key, plain.data() + 16, 384, parts.data() + 16), 384);
    EXPECT_EQ(parts, whole);
}

TEST(AesInterface, Cfb1DecryptsWithAKeyRecordOfEitherDirection) {
    Bytes plain = FromHex(kIfPlain);
    Bytes cipher(plain.size());
    Records enc(kIfKey128, ZAV_AES_ENCRYPT, ZAV_AES_MODE_CFB1, kIfIv);
    ASSERT_EQ(blockEncrypt(&enc.cipher, &enc.key, plain.data(), 512, cipher.data()), 512);
    // The first 16 bits match the published CFB1 segments for this key and IV.
    EXPECT_EQ(ToHex(cipher).substr(0, 4), "68b3");
    // CFB runs only the forward cipher in both directions, and blockDecrypt accepts a key record
    // of either direction for it.
    for (uint8_t dir : {ZAV_AES_ENCRYPT, ZAV_AES_DECRYPT}) {
        Records dec(kIfKey128, dir, ZAV_AES_MODE_CFB1, kIfIv);
        Bytes back(plain.size());
        ASSERT_EQ(blockDecrypt(&dec.cipher, &dec.key, cipher.data(), 512, back.data()), 512) << int(dir);
        EXPECT_EQ(back, plain);
    }
}

TEST(AesInterface, PaddingRoundTripsInEcbAndCbc) {
    // A fixed seed keeps the random plaintexts the same on every run.
    std::mt19937_64 rng(3);
    for (uint8_t mode : {ZAV_AES_MODE_ECB, ZAV_AES_MODE_CBC}) {
        for (int len = 1; len <= 50; ++len) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " length " << len);
            const Bytes plain = RandomBytes(rng, static_cast<size_t>(len));
            // Padding always adds at least one byte, so the length rounds up to the next whole
            // block, a full extra block when len is a multiple of 16: len 5 → 16, len 16 → 32, len
            // 50 → 64.
            const int padded = 16 * (len / 16 + 1);
            // Sixteen spare 0xAA bytes past the padded length catch any write beyond it.
            Bytes buf(static_cast<size_t>(padded) + 16, 0xAA);
            std::copy(plain.begin(), plain.end(), buf.begin());
            Records enc(kIfKey128, ZAV_AES_ENCRYPT, mode, kIfIv);
            // In place: the output is one block longer than the whole blocks of the input.
            ASSERT_EQ(padEncrypt(&enc.cipher, &enc.key, buf.data(), len, buf.data()), padded);
            EXPECT_EQ(buf[static_cast<size_t>(padded)], 0xAA);
            // The padding is visible after a raw decryption: p bytes of value p.
            Records raw(kIfKey128, ZAV_AES_DECRYPT, mode, kIfIv);
            Bytes opened(static_cast<size_t>(padded));
            // blockDecrypt takes bits, 8 × padded, and removes no padding, so the pad bytes can be
            // inspected.
            ASSERT_EQ(blockDecrypt(&raw.cipher, &raw.key, buf.data(), 8 * padded, opened.data()), 8 * padded);
            // e.g. len 5: padded 16, p 11, and the last 11 bytes all hold 0x0b.
            const int p = padded - len;
            EXPECT_EQ(Bytes(opened.begin() + len, opened.end()), Bytes(static_cast<size_t>(p), static_cast<uint8_t>(p)));
            Records dec(kIfKey128, ZAV_AES_DECRYPT, mode, kIfIv);
            // padDecrypt, in place, returns the byte count with the padding removed.
            ASSERT_EQ(padDecrypt(&dec.cipher, &dec.key, buf.data(), padded, buf.data()), len);
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), plain);
        }
    }
}

TEST(AesInterface, PadDecryptRefusesBadPaddingAndLengths) {
    // Last plaintext blocks whose padding is wrong.
    const char* bad_last_blocks[] = {
        "00000000000000000000000000000000",  // p = 0
        "11111111111111111111111111111111",  // p = 17
        "00000000000000000000000000ff0303",  // p = 3, one of the three bytes differs
        "00000000000000000000000000000302",  // p = 2, the other byte 3
    };
    for (uint8_t mode : {ZAV_AES_MODE_ECB, ZAV_AES_MODE_CBC}) {
        for (const char* last : bad_last_blocks) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " " << last);
            // Plaintext is the first published block followed by the bad block, encrypted with
            // blockEncrypt so no padding of its own is added.
            Bytes plain = FromHex(std::string(kIfPlain).substr(0, 32) + last);
            Bytes cipher(32);
            Records enc(kIfKey128, ZAV_AES_ENCRYPT, mode, kIfIv);
            ASSERT_EQ(blockEncrypt(&enc.cipher, &enc.key, plain.data(), 256, cipher.data()), 256);
            Records dec(kIfKey128, ZAV_AES_DECRYPT, mode, kIfIv);
            Bytes out(32, 0xAA);
            // The padding check runs after the earlier blocks are decrypted into out.
            EXPECT_EQ(padDecrypt(&dec.cipher, &dec.key, cipher.data(), 32, out.data()), ZAV_AES_BAD_DATA);
            // All blocks but the last are already written.
            EXPECT_EQ(ToHex(out.data(), 16), std::string(kIfPlain).substr(0, 32));
            EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(16, 0xAA));
        }
    }
    Records dec(kIfKey128, ZAV_AES_DECRYPT, ZAV_AES_MODE_CBC, kIfIv);
    Bytes in(48, 1);
    Bytes out(48);
    // 47 bytes is not a whole number of blocks and is refused; zero bytes returns 0.
    EXPECT_EQ(padDecrypt(&dec.cipher, &dec.key, in.data(), 47, out.data()), ZAV_AES_BAD_DATA);
    EXPECT_EQ(padDecrypt(&dec.cipher, &dec.key, in.data(), 0, out.data()), 0);
    Records cfb(kIfKey128, ZAV_AES_DECRYPT, ZAV_AES_MODE_CFB1, kIfIv);
    // The padded functions accept only ECB and CBC; a CFB1 record is refused in both directions.
    EXPECT_EQ(padDecrypt(&cfb.cipher, &cfb.key, in.data(), 32, out.data()), ZAV_AES_BAD_CIPHER_STATE);
    Records cfb_enc(kIfKey128, ZAV_AES_ENCRYPT, ZAV_AES_MODE_CFB1, kIfIv);
    EXPECT_EQ(padEncrypt(&cfb_enc.cipher, &cfb_enc.key, in.data(), 32, out.data()), ZAV_AES_BAD_CIPHER_STATE);
}

TEST(AesInterface, PadDecryptLeavesTheNextToLastCiphertextBlockInTheIv) {
    Bytes plain = FromHex(kIfPlain);
    Bytes cipher(80);
    Records enc(kIfKey128, ZAV_AES_ENCRYPT, ZAV_AES_MODE_CBC, kIfIv);
    // 64 bytes is already whole blocks, yet a full pad block is still added: 80 bytes.
    ASSERT_EQ(padEncrypt(&enc.cipher, &enc.key, plain.data(), 64, cipher.data()), 80);
    EXPECT_EQ(ToHex(cipher.data(), 64), kCbc128);  // whole blocks encrypt as without padding
    Records dec(kIfKey128, ZAV_AES_DECRYPT, ZAV_AES_MODE_CBC, kIfIv);
    Bytes out(80);
    ASSERT_EQ(padDecrypt(&dec.cipher, &dec.key, cipher.data(), 80, out.data()), 64);
    // After five blocks the IV is ciphertext block four (offset 48), not the final pad block at
    // offset 64.
    EXPECT_EQ(ToHex(dec.cipher.IV, 16), ToHex(cipher.data() + 48, 16));
    Records single(kIfKey128, ZAV_AES_DECRYPT, ZAV_AES_MODE_CBC, kIfIv);
    Bytes one(16);
    Records enc1(kIfKey128, ZAV_AES_ENCRYPT, ZAV_AES_MODE_CBC, kIfIv);
    // Three bytes pad to a single 16-byte block.
    ASSERT_EQ(padEncrypt(&enc1.cipher, &enc1.key, plain.data(), 3, one.data()), 16);
    ASSERT_EQ(padDecrypt(&single.cipher, &single.key, one.data(), 16, out.data()), 3);
    // With a single block there is no earlier ciphertext block, and the IV keeps its starting
    // value.
    EXPECT_EQ(ToHex(single.cipher.IV, 16), kIfIv);
}

TEST(EncryptVersion, VersionLineAndSourceText) {
    // rfind starting at position 0 can only match at the start, so this tests a prefix.
    EXPECT_EQ(std::string(ZAVENCRYPT_SRC_VER).rfind("zavencrypt_v2.2.1.r5797, URL=", 0), 0u);
    // Filling with 'x' makes a missing terminator or a short write visible in the line read back.
    memset(g_achEncryptVersion, 'x', sizeof g_achEncryptVersion);
    // A null argument still fills the global buffer and returns the line's length.
    const int n = ZavGetEncryptVer(nullptr);
    const std::string line = g_achEncryptVersion;
    EXPECT_EQ(n, static_cast<int>(line.size()));
    // The line holds the source version, a name, the build time and a date of three-letter month,
    // space-padded day and four-digit year, ending in a newline.
    EXPECT_TRUE(std::regex_match(line, std::regex("encrypt version [^ :]+: zavencrypt_v2\\.2\\.1\\.r5797, URL=[^ ,]+, "
                                                  "time:\\d\\d:\\d\\d:\\d\\d, date:[A-Z][a-z]{2} [ 0-9]\\d \\d{4}\n")))
        << line;
    char* where = nullptr;
    // A non-null argument receives the address of the global buffer, with the same length
    // returned.
    EXPECT_EQ(ZavGetEncryptVer(&where), n);
    EXPECT_EQ(where, g_achEncryptVersion);
    // Called only to show it runs; what it prints is not checked.
    zavencryptver();
}

}  // namespace
