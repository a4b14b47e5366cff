// ZavDES in its four modes and the weak-key test: the published FIPS 81 examples in any
// order of calls, chaining through the caller's IV, partial blocks, parity bits, a
// read-only key, concurrent callers, and random cases against OpenSSL.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "cipher/zavencrypt.h"
#include "tests/cipher/cipher_test_util.h"

using namespace ciphertest;

namespace {

// The FIPS 81 key, IV and three-block plaintext as hex; each of the key and IV is 16 hex digits,
// one 8-byte DES block.
const char kKey[] = "0123456789abcdef";
const char kIv[] = "1234567890abcdef";
const char kPlain[] = "4e6f77206973207468652074696d6520666f7220616c6c20";  // "Now is the time for all "

// One mode's expected ciphertext for kPlain under kKey and kIv, with a name for the failure trace.
struct Example {
    const char* name;
    QFDES_mode mode;
    const char* cipher;
};

// Indexed 0 to 3 by the order test. The CFB64 and OFB64 rows share their first block because both
// modes encrypt the IV and XOR the result with the first plaintext block.
const Example kExamples[] = {
    {"ECB", QFDES_ecb, "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
    {"CBC", QFDES_cbc, "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
    {"CFB64", QFDES_cfb, "f3096249c7f46e51a69e839b1a92f78403467133898ea622"},
    {"OFB64", QFDES_ofb, "f3096249c7f46e5135f24a242eeb3d3f3d6d5be3255af8c3"},
};

// Runs ZavDES over a copy of `in` with a copy of the IV; returns the output.
Bytes Des(const std::string& key_hex, const Bytes& in, QFDES_what what, QFDES_mode mode, const char* iv_hex,
          Bytes* iv_after = nullptr) {
    // Everything is copied, so the caller's buffers stay as they were; only the copy of the IV is
    // handed to ZavDES and may be overwritten.
    Bytes key = FromHex(key_hex);
    Bytes data = in;
    // FromHex("") is empty, so an empty IV string becomes a null IV pointer in the call below; the
    // null-IV and weak-key tests rely on this.
    Bytes iv = FromHex(iv_hex);
    ZavDES(key.data(), data.data(), static_cast<unsigned int>(data.size()), what, mode, iv.empty() ? nullptr : iv.data());
    // Reports whatever ZavDES left in the IV buffer, which is the chaining state a following call
    // would continue from.
    if (iv_after) *iv_after = iv;
    return data;
}

TEST(ZavDes, Fips81ExamplesInAnyOrderOfCalls) {
    // Every operation, then the same list in several other orders: a call must not
    // depend on the direction or mode of the call before it.
    std::vector<std::pair<int, QFDES_what>> ops;
    // Eight operations: each example once in each direction.
    for (int e = 0; e < 4; ++e) {
        ops.push_back({e, QFDES_encrypt});
        ops.push_back({e, QFDES_decrypt});
    }
    std::mt19937_64 rng(81);
    for (int order = 0; order < 6; ++order) {
        // Order 0 is the list as built; the fixed seed 81 makes the five shuffled orders the same
        // on every run.
        if (order > 0) std::shuffle(ops.begin(), ops.end(), rng);
        for (const auto& [index, what] : ops) {
            const Example& ex = kExamples[index];
            SCOPED_TRACE(testing::Message() << "order " << order << " " << ex.name << (what ? " decrypt" : " encrypt"));
            // Encryption starts from the shared plaintext, decryption from the example's
            // ciphertext.
            const Bytes in = FromHex(what == QFDES_encrypt ? kPlain : ex.cipher);
            Bytes iv_after;
            const Bytes out = Des(kKey, in, what, ex.mode, kIv, &iv_after);
            EXPECT_EQ(ToHex(out), what == QFDES_encrypt ? ex.cipher : kPlain);
            if (ex.mode == QFDES_ecb) {
                EXPECT_EQ(ToHex(iv_after), kIv);  // ECB leaves the IV alone
            }
        }
    }
}

TEST(ZavDes, FinalFeedbackBlockIsWrittenBack) {
    const Bytes plain = FromHex(kPlain);
    for (const Example& ex : kExamples) {
        if (ex.mode == QFDES_ecb) continue;
        SCOPED_TRACE(ex.name);
        Bytes iv_after;
        Des(kKey, plain, QFDES_encrypt, ex.mode, kIv, &iv_after);
        // OFB feeds back keystream, not ciphertext, so the expected block comes from XORing the
        // third ciphertext and plaintext blocks (bytes 16 to 23).
        if (ex.mode == QFDES_ofb) {
            // The last keystream block: last ciphertext XOR last plaintext.
            const Bytes c = FromHex(ex.cipher);
            Bytes ks(8);
            for (int i = 0; i < 8; ++i) ks[i] = c[16 + i] ^ plain[16 + i];
            EXPECT_EQ(iv_after, ks);
        } else {
            // CBC and CFB feed back the last ciphertext block; substr(32) skips 32 hex digits,
            // which is 16 bytes, leaving the third block.
            EXPECT_EQ(ToHex(iv_after), std::string(ex.cipher).substr(32));
        }
        Bytes iv_dec;
        // Decryption must leave the same feedback block as encryption, so either direction can be
        // continued by a later call.
        Des(kKey, FromHex(ex.cipher), QFDES_decrypt, ex.mode, kIv, &iv_dec);
        EXPECT_EQ(iv_dec, iv_after);
    }
}

// 56 bytes are seven blocks, split 24 + 32 on a block boundary; the second call gets the IV buffer
// the first call updated, and the result must equal one 56-byte call.
TEST(ZavDes, TwoCallsWithOneIvBufferContinueOneChain) {
    std::mt19937_64 rng(2);
    for (QFDES_mode mode : {QFDES_cbc, QFDES_cfb, QFDES_ofb}) {
        for (QFDES_what what : {QFDES_encrypt, QFDES_decrypt}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " what " << what);
            Bytes key = RandomBytes(rng, 8);
            const Bytes iv0 = RandomBytes(rng, 8);
            const Bytes msg = RandomBytes(rng, 56);
            Bytes whole = msg;
            Bytes iv_whole = iv0;
            ZavDES(key.data(), whole.data(), 56, what, mode, iv_whole.data());
            Bytes split = msg;
            Bytes iv_split = iv0;
            ZavDES(key.data(), split.data(), 24, what, mode, iv_split.data());
            ZavDES(key.data(), split.data() + 24, 32, what, mode, iv_split.data());
            EXPECT_EQ(split, whole);
            EXPECT_EQ(iv_split, iv_whole);
        }
    }
}

TEST(ZavDes, PartialBlocksAreLeftAlone) {
    const Bytes msg = FromHex(kPlain);  // 24 bytes
    for (const Example& ex : kExamples) {
        SCOPED_TRACE(ex.name);
        Bytes iv_after;
        // 20 bytes are two whole blocks plus a 4-byte tail.
        Bytes in(msg.begin(), msg.begin() + 20);
        const Bytes out = Des(kKey, in, QFDES_encrypt, ex.mode, kIv, &iv_after);
        // The first 16 bytes must match the first 32 hex digits of the example.
        EXPECT_EQ(ToHex(out.data(), 16), std::string(ex.cipher).substr(0, 32));
        // The 4 tail bytes must come back untouched.
        EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(in.begin() + 16, in.end()));
        // Seven bytes and zero bytes are both shorter than a block, so nothing is encrypted.
        for (size_t size : {7u, 0u}) {
            Bytes small(msg.begin(), msg.begin() + size);
            EXPECT_EQ(Des(kKey, small, QFDES_encrypt, ex.mode, kIv, &iv_after), small);
            EXPECT_EQ(ToHex(iv_after), kIv);  // written back unchanged
        }
    }
}

TEST(ZavDes, NullIvActsAsZerosAndUnknownModesRunAsEcb) {
    const Bytes msg = FromHex(kPlain);
    // An empty IV string gives a null IV pointer, which is meant to act as eight zero bytes.
    const Bytes ecb = Des(kKey, msg, QFDES_encrypt, QFDES_ecb, "");
    const Bytes cbc = Des(kKey, msg, QFDES_encrypt, QFDES_cbc, "");
    // With an all-zero IV, the first CBC block is the plaintext XOR zero, encrypted once, so it
    // must equal the first ECB block.
    EXPECT_EQ(Bytes(cbc.begin(), cbc.begin() + 8), Bytes(ecb.begin(), ecb.begin() + 8));
    // An explicit all-zero IV must give the same output as a null IV.
    EXPECT_EQ(Des(kKey, msg, QFDES_encrypt, QFDES_cbc, "0000000000000000"), cbc);
    // Values outside the four named modes, including a negative one.
    for (int mode : {4, 7, -1}) {
        Bytes iv_after;
        EXPECT_EQ(Des(kKey, msg, QFDES_encrypt, static_cast<QFDES_mode>(mode), kIv, &iv_after), ecb) << mode;
        EXPECT_EQ(ToHex(iv_after), kIv);
        // Direction value 5 must decrypt the ECB output back to the message.
        EXPECT_EQ(Des(kKey, ecb, static_cast<QFDES_what>(5), static_cast<QFDES_mode>(mode), kIv), msg) << mode;
    }
}

TEST(ZavDes, ParityBitsAreIgnored) {
    const Bytes msg = FromHex(kPlain);
    Bytes flipped = FromHex(kKey);
    // The low bit of each key byte is its DES parity bit; flipping all eight must not change any
    // example's ciphertext.
    for (auto& b : flipped) b ^= 0x01;
    for (const Example& ex : kExamples) {
        EXPECT_EQ(ToHex(Des(ToHex(flipped), msg, QFDES_encrypt, ex.mode, kIv)), ex.cipher) << ex.name;
    }
}

// The key is only read: a key on a read-only page works in every mode and direction.
TEST(ZavDes, KeyInReadOnlyMemory) {
    // One anonymous page holds the key.
    const long page = sysconf(_SC_PAGESIZE);
    void* mem = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto* key = static_cast<unsigned char*>(mem);
    const Bytes k = FromHex(kKey);
    std::copy(k.begin(), k.end(), key);
    // The page is made read-only only after the key is copied in; any write to the key inside
    // ZavDES would fault and end the test run.
    ASSERT_EQ(mprotect(mem, static_cast<size_t>(page), PROT_READ), 0);
    for (const Example& ex : kExamples) {
        for (QFDES_what what : {QFDES_encrypt, QFDES_decrypt}) {
            Bytes data = FromHex(what == QFDES_encrypt ? kPlain : ex.cipher);
            Bytes iv = FromHex(kIv);
            ZavDES(key, data.data(), static_cast<unsigned int>(data.size()), what, ex.mode, iv.data());
            EXPECT_EQ(ToHex(data), what == QFDES_encrypt ? ex.cipher : kPlain) << ex.name;
        }
    }
    munmap(mem, static_cast<size_t>(page));
}

// Reference implementation built on OpenSSL's DES; `in` must be a whole number of 8-byte blocks.
Bytes OpenSslDes(const Bytes& key, const Bytes& iv, const Bytes& in, QFDES_mode mode, bool encrypt) {
    DES_cblock kb;
    std::copy(key.begin(), key.end(), kb);
    DES_key_schedule ks;
    // The unchecked variant accepts the random keys with wrong parity or weak values that the
    // random test produces.
    DES_set_key_unchecked(&kb, &ks);
    DES_cblock ivb;
    std::copy(iv.begin(), iv.end(), ivb);
    Bytes out(in.size());
    const int enc = encrypt ? DES_ENCRYPT : DES_DECRYPT;
    // Byte offset into the 64-bit feedback block for CFB64 and OFB64; starting at 0 fits messages
    // that begin on a block boundary.
    int num = 0;
    switch (mode) {
        case QFDES_ecb:
            // ECB is done one block per call, stepping 8 bytes each time.
            for (size_t i = 0; i < in.size(); i += 8) {
                DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(const_cast<uint8_t*>(in.data()) + i),
                                reinterpret_cast<DES_cblock*>(out.data() + i), &ks, enc);
            }
            break;
        case QFDES_cbc:
            DES_ncbc_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &ks, &ivb, enc);
            break;
        case QFDES_cfb:
            DES_cfb64_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &ks, &ivb, &num, enc);
            break;
        case QFDES_ofb:
            DES_ofb64_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &ks, &ivb, &num);
            break;
    }
    return out;
}

TEST(ZavDes, RandomCasesMatchOpenSsl) {
    std::mt19937_64 rng(46);
    for (QFDES_mode mode : {QFDES_ecb, QFDES_cbc, QFDES_cfb, QFDES_ofb}) {
        for (int round = 0; round < 40; ++round) {
            Bytes key = RandomBytes(rng, 8);
            const Bytes iv = RandomBytes(rng, 8);
            // Random lengths of 8 to 96 bytes, always whole blocks.
            const Bytes plain = RandomBytes(rng, 8 * (1 + rng() % 12));
            SCOPED_TRACE(testing::Message() << "mode " << mode << " key " << ToHex(key));
            Bytes data = plain;
            Bytes iv_buf = iv;
            ZavDES(key.data(), data.data(), static_cast<unsigned int>(data.size()), QFDES_encrypt, mode, iv_buf.data());
            EXPECT_EQ(data, OpenSslDes(key, iv, plain, mode, true));
            // Reset, because the encryption call replaced iv_buf with its final feedback block.
            iv_buf = iv;
            ZavDES(key.data(), data.data(), static_cast<unsigned int>(data.size()), QFDES_decrypt, mode, iv_buf.data());
            EXPECT_EQ(data, plain);
        }
    }
}

TEST(ZavDes, ConcurrentCallersWithOwnKeysAndBuffers) {
    constexpr int kThreads = 6;
    const auto errors = RunOnThreads(kThreads, [](int t) {
        std::mt19937_64 rng(500 + t);
        // t % 4 gives mode values 0 to 3, so with six threads two of the modes run on two threads
        // each.
        const QFDES_mode mode = static_cast<QFDES_mode>(t % 4);
        Bytes key = RandomBytes(rng, 8);
        const Bytes iv = RandomBytes(rng, 8);
        const Bytes plain = RandomBytes(rng, 64);
        // Computed once per thread; each of the 400 rounds must reproduce it.
        const Bytes expected = OpenSslDes(key, iv, plain, mode, true);
        int mismatches = 0;
        for (int i = 0; i < 400; ++i) {
            Bytes data = plain;
            Bytes iv_buf = iv;
            ZavDES(key.data(), data.data(), 64, QFDES_encrypt, mode, iv_buf.data());
            // The comparison adds 1 for each round whose output differs.
            mismatches += data != expected;
            iv_buf = iv;
            ZavDES(key.data(), data.data(), 64, QFDES_decrypt, mode, iv_buf.data());
            mismatches += data != plain;
        }
        return mismatches;
    });
    // Every thread must report zero mismatches.
    EXPECT_EQ(errors, std::vector<int>(kThreads, 0));
}

// The published weak keys (odd parity) and semi-weak pairs.
const char* const kWeak[] = {"0101010101010101", "fefefefefefefefe", "e0e0e0e0f1f1f1f1", "1f1f1f1f0e0e0e0e"};
// Each pair lists key A and then key B; the behaviour test encrypts with A and then with B.
const char* const kSemiWeakPairs[][2] = {
    {"011f011f010e010e", "1f011f010e010e01"}, {"01e001e001f101f1", "e001e001f101f101"},
    {"01fe01fe01fe01fe", "fe01fe01fe01fe01"}, {"1fe01fe00ef10ef1", "e01fe01ff10ef10e"},
    {"1ffe1ffe0efe0efe", "fe1ffe1ffe0efe0e"}, {"e0fee0fef1fef1fe", "fee0fee0fef1fef1"},
};

TEST(IsWeakDesKey, TableEntriesAndNothingElse) {
    // Two further keys that the test expects the table to hold besides the published ones.
    std::vector<std::string> listed = {"0000000000000000", "1111111111111111"};
    for (const char* k : kWeak) listed.push_back(k);
    for (const auto& pair : kSemiWeakPairs) {
        listed.push_back(pair[0]);
        listed.push_back(pair[1]);
    }
    // 2 extra + 4 weak + 6 pairs × 2 = 18.
    ASSERT_EQ(listed.size(), 18u);
    for (const auto& hex : listed) {
        Bytes key = FromHex(hex);
        EXPECT_EQ(IsWeakDesKey(key.data()), 1) << hex;
        // The same key with one parity bit changed is not in the table.
        for (int byte = 0; byte < 8; ++byte) {
            Bytes other = key;
            other[byte] ^= 0x01;
            // A variant that is itself in the list is skipped, since it is expected to count as
            // weak.
            if (std::find(listed.begin(), listed.end(), ToHex(other)) != listed.end()) continue;
            EXPECT_EQ(IsWeakDesKey(other.data()), 0) << ToHex(other);
        }
    }
    // An ordinary key must not be reported as weak.
    Bytes ordinary = FromHex(kKey);
    EXPECT_EQ(IsWeakDesKey(ordinary.data()), 0);
}

// What makes the table's keys weak: encrypting twice with a weak key, or with one key of
// a semi-weak pair and then the other, gives the plaintext back.
TEST(IsWeakDesKey, ListedKeysBehaveAsWeakKeys) {
    const Bytes msg = FromHex(kPlain);
    for (const char* k : kWeak) {
        // Empty IV string: ECB with a null IV.
        const Bytes once = Des(k, msg, QFDES_encrypt, QFDES_ecb, "");
        // One encryption must change the message, or the double-encryption check below would pass
        // trivially.
        EXPECT_NE(once, msg) << k;
        EXPECT_EQ(Des(k, once, QFDES_encrypt, QFDES_ecb, ""), msg) << k;
    }
    for (const auto& pair : kSemiWeakPairs) {
        const Bytes once = Des(pair[0], msg, QFDES_encrypt, QFDES_ecb, "");
        EXPECT_EQ(Des(pair[1], once, QFDES_encrypt, QFDES_ecb, ""), msg) << pair[0];
    }
    // For contrast, an ordinary key encrypted twice must not give the plaintext back.
    EXPECT_NE(Des(kKey, Des(kKey, msg, QFDES_encrypt, QFDES_ecb, ""), QFDES_encrypt, QFDES_ecb, ""), msg);
}

}  // namespace
