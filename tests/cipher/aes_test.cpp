// ZavAES, the one-call AES entry, on both of its paths: the table code and the
// processor's AES instructions.  Published vectors, the argument checks, the block
// rules, and random cases against OpenSSL.
#include <gtest/gtest.h>
#include <limits.h>
#include <openssl/evp.h>

#include "cipher/aes_internal.h"
#include "cipher/zavencrypt.h"
#include "tests/cipher/cipher_test_util.h"

using namespace ciphertest;

namespace {

enum class Path { kTable, kHardware };

class ZavAesTest : public testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        // AesUseHardware returns whether the instruction path is active after the request; a
        // processor without the instructions cannot turn it on.
        const bool active = zavencrypt::AesUseHardware(GetParam() == Path::kHardware);
        if (GetParam() == Path::kHardware && !active) GTEST_SKIP() << "no AES instructions on this processor";
        // Requesting the table path must report it inactive.
        ASSERT_EQ(active, GetParam() == Path::kHardware);
    }
    // The switch is kept outside any key or cipher record, so without switching it back the table
    // setting would carry into later tests.
    void TearDown() override { zavencrypt::AesUseHardware(true); }

    // Runs ZavAES into a copy of `out`; returns the result code.
    static int Run(Bytes key, uint8_t mode, uint8_t dir, Bytes iv, Bytes in, Bytes* out) {
        // An empty key or IV is passed as null, and the key length is the vector's size in bytes;
        // the result is written straight into *out.
        return ZavAES(key.empty() ? nullptr : Chars(key), static_cast<int>(key.size()), mode, dir,
                      iv.empty() ? nullptr : Chars(iv), in.data(), static_cast<int>(in.size()), out->data());
    }
};

// The name generator labels the instances Table and Hardware.
INSTANTIATE_TEST_SUITE_P(Paths, ZavAesTest, testing::Values(Path::kTable, Path::kHardware),
                         [](const auto& info) { return info.param == Path::kTable ? "Table" : "Hardware"; });

struct Vector {
    const char* name;
    uint8_t mode;
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
};

const char kSp800Plain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kSp800Iv[] = "000102030405060708090a0b0c0d0e0f";
const char kKey128[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kKey192[] = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char kKey256[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

const Vector kVectors[] = {
    // FIPS-197 appendix C.
    {"Fips197_128", ZAV_AES_MODE_ECB, "000102030405060708090a0b0c0d0e0f", "", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"Fips197_192", ZAV_AES_MODE_ECB, "000102030405060708090a0b0c0d0e0f1011121314151617", "",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"Fips197_256", ZAV_AES_MODE_ECB, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    // NIST SP 800-38A F.1 and F.2.
    {"Ecb128", ZAV_AES_MODE_ECB, kKey128, "", kSp800Plain,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {"Ecb192", ZAV_AES_MODE_ECB, kKey192, "", kSp800Plain,
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {"Ecb256", ZAV_AES_MODE_ECB, kKey256, "", kSp800Plain,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"Cbc128", ZAV_AES_MODE_CBC, kKey128, kSp800Iv, kSp800Plain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"Cbc192", ZAV_AES_MODE_CBC, kKey192, kSp800Iv, kSp800Plain,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"Cbc256", ZAV_AES_MODE_CBC, kKey256, kSp800Iv, kSp800Plain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

TEST_P(ZavAesTest, PublishedVectorsInBothDirections) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.name);
        const Bytes plain = FromHex(v.plain);
        const Bytes cipher = FromHex(v.cipher);
        Bytes out(plain.size());
        // The result is in bits: 8 × bytes, e.g. 64 bytes → 512.
        ASSERT_EQ(Run(FromHex(v.key), v.mode, ZAV_AES_ENCRYPT, FromHex(v.iv), plain, &out),
                  static_cast<int>(8 * plain.size()));
        EXPECT_EQ(ToHex(out), v.cipher);
        ASSERT_EQ(Run(FromHex(v.key), v.mode, ZAV_AES_DECRYPT, FromHex(v.iv), cipher, &out),
                  static_cast<int>(8 * plain.size()));
        EXPECT_EQ(ToHex(out), v.plain);
    }
}

// SP 800-38A F.3.1, F.3.3, F.3.5 give the first 16 segments of CFB1: bits 6bc1 encrypt
// to the listed bits.  Later bits cannot change earlier ones, so one whole block checks them.
TEST_P(ZavAesTest, Cfb1FirstSegmentsMatchPublishedBits) {
    const struct {
        const char* key;
        const char* cipher_bits;
    } cases[] = {{kKey128, "68b3"}, {kKey192, "9359"}, {kKey256, "9029"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Bytes plain = FromHex(std::string(kSp800Plain).substr(0, 32));
        Bytes out(16);
        ASSERT_EQ(Run(FromHex(c.key), ZAV_AES_MODE_CFB1, ZAV_AES_ENCRYPT, FromHex(kSp800Iv), plain, &out), 128);
        // The first four hex digits are the first 16 ciphertext bits.
        EXPECT_EQ(ToHex(out).substr(0, 4), c.cipher_bits);
        Bytes back(16);
        ASSERT_EQ(Run(FromHex(c.key), ZAV_AES_MODE_CFB1, ZAV_AES_DECRYPT, FromHex(kSp800Iv), out, &back), 128);
        EXPECT_EQ(back, plain);
    }
}

const EVP_CIPHER* EvpCipher(uint8_t mode, size_t key_bytes) {
    // 16 bytes picks index 0, 24 picks 1, and any other length picks 2, the 32-byte ciphers.
    const int k = key_bytes == 16 ? 0 : key_bytes == 24 ? 1 : 2;
    const EVP_CIPHER* ecb[] = {EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb()};
    const EVP_CIPHER* cbc[] = {EVP_aes_128_cbc(), EVP_aes_192_cbc(), EVP_aes_256_cbc()};
    const EVP_CIPHER* cfb1[] = {EVP_aes_128_cfb1(), EVP_aes_192_cfb1(), EVP_aes_256_cfb1()};
    // Any mode that is neither ECB nor CBC selects CFB1.
    return mode == ZAV_AES_MODE_ECB ? ecb[k] : mode == ZAV_AES_MODE_CBC ? cbc[k] : cfb1[k];
}

Bytes Evp(uint8_t mode, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // One spare block of room; with padding off the written length n + tail equals the input
    // length.
    Bytes out(in.size() + 16);
    int n = 0;
    int tail = 0;
    // ECB gets no IV.
    EXPECT_EQ(EVP_CipherInit_ex(ctx, EvpCipher(mode, key.size()), nullptr, key.data(),
                                mode == ZAV_AES_MODE_ECB ? nullptr : iv.data(), encrypt ? 1 : 0),
              1);
    // With padding off OpenSSL adds nothing, so its output has the same length as ZavAES's for
    // whole blocks.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &tail), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

TEST_P(ZavAesTest, RandomCasesMatchOpenSsl) {
    // A fixed seed makes every run draw the same keys, IVs and data.
    std::mt19937_64 rng(20240611);
    for (uint8_t mode : {ZAV_AES_MODE_ECB, ZAV_AES_MODE_CBC, ZAV_AES_MODE_CFB1}) {
        for (size_t key_bytes : {16, 24, 32}) {
            // Block counts around the four-block stride of the instruction path.
            const int max_blocks = mode == ZAV_AES_MODE_CFB1 ? 6 : 80;
            for (int round = 0; round < 12; ++round) {
                // Rounds 0 to 8 take 1 to 9 blocks in order; rounds 9 to 11 draw 1 to max_blocks
                // at random, e.g. 1 to 6 for CFB1.
                const size_t blocks = round < 9 ? static_cast<size_t>(round) + 1 : 1 + rng() % max_blocks;
                const Bytes key = RandomBytes(rng, key_bytes);
                const Bytes iv = RandomBytes(rng, 16);
                const Bytes plain = RandomBytes(rng, 16 * blocks);
                SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " key " << key_bytes << " blocks " << blocks);
                Bytes cipher(plain.size());
                // Each whole block counts 128 bits.
                ASSERT_EQ(Run(key, mode, ZAV_AES_ENCRYPT, iv, plain, &cipher), static_cast<int>(128 * blocks));
                EXPECT_EQ(cipher, Evp(mode, true, key, iv, plain));
                Bytes back(plain.size());
                ASSERT_EQ(Run(key, mode, ZAV_AES_DECRYPT, iv, cipher, &back), static_cast<int>(128 * blocks));
                EXPECT_EQ(back, plain);
            }
        }
    }
}

TEST_P(ZavAesTest, KeyLengthsOtherThan16_24_32BytesAreRefused) {
    std::mt19937_64 rng(7);
    const Bytes in = RandomBytes(rng, 32);
    for (int len : {16, 24, 32}) {
        Bytes key = RandomBytes(rng, static_cast<size_t>(len));
        Bytes out(32);
        // With a valid length and no IV, 32 bytes give 256 bits.
        EXPECT_EQ(Run(key, ZAV_AES_MODE_CBC, ZAV_AES_ENCRYPT, {}, in, &out), 256) << len;
    }
    // The 64-byte buffer is never read at these lengths: each is refused before any output is
    // written, negative and extreme values included.
    for (int len : {0, 8, 15, 20, 33, -1, INT_MIN, INT_MAX}) {
        Bytes key = RandomBytes(rng, 64);
        Bytes out(32, 0xAA);
        // in is const, so its pointer is cast for ZavAES's non-const parameter.
        EXPECT_EQ(ZavAES(Chars(key), len, ZAV_AES_MODE_CBC, ZAV_AES_ENCRYPT, nullptr, const_cast<uint8_t*>(in.data()), 32,
                         out.data()),
                  ZAV_AES_BAD_KEY_MAT)
            << len;
        EXPECT_EQ(out, Bytes(32, 0xAA)) << len;
    }
}

TEST_P(ZavAesTest, BadDirectionModeAndMissingKeyLeaveOutputUntouched) {
    Bytes key(16, 1);
    Bytes in(32, 2);
    const struct {
        const char* name;
        char* key;
        uint8_t mode;
        uint8_t dir;
        int code;
    } cases[] = {
        {"direction 2", Chars(key), ZAV_AES_MODE_CBC, 2, ZAV_AES_BAD_KEY_DIR},
        {"direction 255", Chars(key), ZAV_AES_MODE_ECB, 255, ZAV_AES_BAD_KEY_DIR},
        {"mode 0", Chars(key), 0, ZAV_AES_ENCRYPT, ZAV_AES_BAD_CIPHER_MODE},
        {"mode 4", Chars(key), 4, ZAV_AES_DECRYPT, ZAV_AES_BAD_CIPHER_MODE},
        // A missing key is refused rather than taken as the all-zero key.
        {"null key", nullptr, ZAV_AES_MODE_CBC, ZAV_AES_ENCRYPT, ZAV_AES_BAD_KEY_MAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Standard output is captured for each case; only the null key prints anything.
        StdoutCapture capture;
        Bytes out(32, 0xAA);
        // Key length 16 and a null IV, so only the field under test is wrong.
        EXPECT_EQ(ZavAES(c.key, 16, c.mode, c.dir, nullptr, in.data(), 32, out.data()), c.code);
        EXPECT_EQ(out, Bytes(32, 0xAA));
        EXPECT_EQ(capture.text(), c.key ? "" : "makeKey keyMaterial is NULL\n");
    }
}

TEST_P(ZavAesTest, OnlyWholeBlocksAreProcessed) {
    std::mt19937_64 rng(11);
    Bytes key = RandomBytes(rng, 16);
    Bytes iv = RandomBytes(rng, 16);
    Bytes in = RandomBytes(rng, 40);
    for (uint8_t mode : {ZAV_AES_MODE_ECB, ZAV_AES_MODE_CBC, ZAV_AES_MODE_CFB1}) {
        Bytes out(40, 0xAA);
        // 40 bytes hold two whole blocks: 256 bits are processed and the last 8 bytes stay 0xAA.
        EXPECT_EQ(ZavAES(Chars(key), 16, mode, ZAV_AES_ENCRYPT, Chars(iv), in.data(), 40, out.data()), 256);
        EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(8, 0xAA)) << int(mode);
        Bytes whole(32);
        EXPECT_EQ(ZavAES(Chars(key), 16, mode, ZAV_AES_ENCRYPT, Chars(iv), in.data(), 32, whole.data()), 256);
        // The first 32 bytes equal encrypting exactly those 32 bytes, so the leftover bytes change
        // nothing.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), whole);
        Bytes short_out(16, 0xAA);
        // Fewer than 16 bytes, zero, negative lengths and a null input each return 0 and write
        // nothing.
        EXPECT_EQ(ZavAES(Chars(key), 16, mode, ZAV_AES_ENCRYPT, Chars(iv), in.data(), 15, short_out.data()), 0);
        EXPECT_EQ(ZavAES(Chars(key), 16, mode, ZAV_AES_ENCRYPT, Chars(iv), in.data(), 0, short_out.data()), 0);
        EXPECT_EQ(ZavAES(Chars(key), 16, mode, ZAV_AES_ENCRYPT, Chars(iv), in.data(), -16, short_out.data()), 0);
        EXPECT_EQ(ZavAES(Chars(key), 16, mode, ZAV_AES_ENCRYPT, Chars(iv), nullptr, 16, short_out.data()), 0);
        EXPECT_EQ(short_out, Bytes(16, 0xAA));
    }
}

TEST_P(ZavAesTest, InputTooLongForItsBitCountIsRefusedUnread) {
    Bytes key(16, 3);
    Bytes in(16, 0);
    Bytes out(16, 0xAA);
    // INT_MAX / 8 + 1 bytes is 268435456 when int is 32 bits, and 8 × that is 2147483648, beyond
    // INT_MAX; the length is refused before the short buffer is read.
    EXPECT_EQ(ZavAES(Chars(key), 16, ZAV_AES_MODE_CBC, ZAV_AES_ENCRYPT, nullptr, in.data(), INT_MAX / 8 + 1, out.data()),
              ZAV_AES_BAD_BLOCK_LENGTH);
    EXPECT_EQ(out, Bytes(16, 0xAA));
}

TEST_P(ZavAesTest, NullIvIsZerosAndOneCbcBlockThenEqualsEcb) {
    std::mt19937_64 rng(5);
    Bytes key = RandomBytes(rng, 32);
    Bytes in = RandomBytes(rng, 16);
    Bytes cbc(16);
    Bytes ecb(16);
    Bytes zero_iv(16, 0);
    Bytes with_zero_iv(16);
    ASSERT_EQ(ZavAES(Chars(key), 32, ZAV_AES_MODE_CBC, ZAV_AES_ENCRYPT, nullptr, in.data(), 16, cbc.data()), 128);
    ASSERT_EQ(ZavAES(Chars(key), 32, ZAV_AES_MODE_ECB, ZAV_AES_ENCRYPT, nullptr, in.data(), 16, ecb.data()), 128);
    ASSERT_EQ(ZavAES(Chars(key), 32, ZAV_AES_MODE_CBC, ZAV_AES_ENCRYPT, Chars(zero_iv), in.data(), 16,
                     with_zero_iv.data()),
              128);
    // A null IV acts as all zeros, and one CBC block XORed with zeros is plain ECB.
    EXPECT_EQ(cbc, ecb);
    EXPECT_EQ(cbc, with_zero_iv);
}

TEST_P(ZavAesTest, InPlaceEqualsSeparateBuffersAndIvIsNeverWritten) {
    std::mt19937_64 rng(9);
    for (uint8_t mode : {ZAV_AES_MODE_ECB, ZAV_AES_MODE_CBC, ZAV_AES_MODE_CFB1}) {
        for (uint8_t dir : {ZAV_AES_ENCRYPT, ZAV_AES_DECRYPT}) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " dir " << int(dir));
            Bytes key = RandomBytes(rng, 24);
            Bytes iv = RandomBytes(rng, 16);
            const Bytes iv_before = iv;
            // Nine blocks in place: each output block overwrites its input, so chaining must not
            // read input that was already replaced.
            const Bytes in = RandomBytes(rng, 16 * 9);
            Bytes separate(in.size());
            ASSERT_EQ(Run(key, mode, dir, iv, in, &separate), static_cast<int>(8 * in.size()));
            Bytes buf = in;
            ASSERT_EQ(ZavAES(Chars(key), 24, mode, dir, Chars(iv), buf.data(), static_cast<int>(buf.size()), buf.data()),
                      static_cast<int>(8 * in.size()));
            EXPECT_EQ(buf, separate);
            // ZavAES leaves the caller's IV buffer as it was, in every mode and direction.
            EXPECT_EQ(iv, iv_before);
        }
    }
}

// The media library encrypts on its send paths and decrypts on its receive tasks at once.
TEST_P(ZavAesTest, ConcurrentCallsWithDifferentKeysStayCorrect) {
    constexpr int kThreads = 6;
    // Each thread uses its own seed, 100 + t, and so its own key, IV and data; the per-thread
    // mismatch counts are compared against all zeros.
    const auto errors = RunOnThreads(kThreads, [](int t) {
        std::mt19937_64 rng(100 + t);
        Bytes key = RandomBytes(rng, 16);
        Bytes iv = RandomBytes(rng, 16);
        // 1200 bytes are exactly 75 blocks, so all of it is processed.
        const Bytes plain = RandomBytes(rng, 1200);
        // The reference ciphertext comes from OpenSSL once, before the loop.
        const Bytes expected = Evp(ZAV_AES_MODE_CBC, true, key, iv, plain);
        int mismatches = 0;
        for (int i = 0; i < 300; ++i) {
            Bytes buf = plain;
            ZavAES(Chars(key), 16, ZAV_AES_MODE_CBC, ZAV_AES_ENCRYPT, Chars(iv), buf.data(), 1200, buf.data());
            // The comparison adds 1 for each round whose output differs.
            mismatches += buf != expected;
            ZavAES(Chars(key), 16, ZAV_AES_MODE_CBC, ZAV_AES_DECRYPT, Chars(iv), buf.data(), 1200, buf.data());
            mismatches += buf != plain;
        }
        return mismatches;
    });
    EXPECT_EQ(errors, std::vector<int>(kThreads, 0));
}

TEST(ZavAesPaths, HardwareAndTableGiveIdenticalOutput) {
    // Skipped when the instructions are missing; otherwise the instruction path is switched on.
    if (!zavencrypt::AesUseHardware(true)) GTEST_SKIP() << "no AES instructions on this processor";
    std::mt19937_64 rng(77);
    for (int i = 0; i < 60; ++i) {
        // Mode cycles 1, 2, 3 and the key size 16, 24, 32 bytes with it; direction alternates
        // every three cases.
        const uint8_t mode = static_cast<uint8_t>(1 + i % 3);
        const uint8_t dir = static_cast<uint8_t>((i / 3) % 2);
        Bytes key = RandomBytes(rng, 16 + 8 * (i % 3));
        Bytes iv = RandomBytes(rng, 16);
        // Lengths up to 79 or 699 bytes are often not whole blocks, so both paths must also agree
        // on the result code and the untouched 0x55 tail, including 0 for under 16 bytes.
        Bytes in = RandomBytes(rng, static_cast<size_t>(rng() % (mode == ZAV_AES_MODE_CFB1 ? 80 : 700)));
        Bytes hw(in.size(), 0x55);
        Bytes table(in.size(), 0x55);
        zavencrypt::AesUseHardware(true);
        const int rc_hw = ZavAES(Chars(key), static_cast<int>(key.size()), mode, dir, Chars(iv), in.data(),
                                 static_cast<int>(in.size()), hw.data());
        zavencrypt::AesUseHardware(false);
        const int rc_table = ZavAES(Chars(key), static_cast<int>(key.size()), mode, dir, Chars(iv), in.data(),
                                    static_cast<int>(in.size()), table.data());
        EXPECT_EQ(rc_hw, rc_table);
        EXPECT_EQ(hw, table) << "case " << i;
    }
    // Leaves the instruction path on for the tests that follow.
    zavencrypt::AesUseHardware(true);
}

}  // namespace
