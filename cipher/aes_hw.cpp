// AES with the processor's AES instructions, for ZavAES.  The instructions are used only
// after a CPUID check, from functions compiled for them alone, so the library still runs
// on processors without them.  Results equal those of the table code: the same round
// keys (the equivalent inverse cipher's schedule is what AESDEC expects) and the same
// mode rules.
#include <string.h>

#include <atomic>

#include "cipher/aes_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Defined only on x86 targets; without it the hardware functions compile to stubs and
// AesHardwareActive reports false.
#define ZAV_AES_HW 1
// Lets single functions use AES-NI and SSE4.1 intrinsics while the rest of the file is built for
// the base instruction set.
#define ZAV_AES_HW_TARGET __attribute__((target("aes,sse4.1")))
#endif

namespace zavencrypt {
namespace {

// Starts true, so the instructions are used wherever the CPU has them until AesUseHardware(false)
// is called; relaxed ordering suffices as it guards no other data.
std::atomic<bool> g_hw_allowed{true};

#ifdef ZAV_AES_HW

bool CpuHasAes() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // CPUID leaf 1 reports both features in ECX; a processor lacking that leaf counts as having
    // neither.
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & bit_AES) && (c & bit_SSE4_1);
}

// Round keys as the instructions take them: each word's first byte first in memory.
struct HwSchedule {
    // Room for the largest round count, Nr + 1 keys; only the first nr + 1 entries are filled.
    __m128i k[ZAV_AES_MAX_ROUNDS + 1];
    int nr;
};

void LoadSchedule(const uint32_t* words, int nr, HwSchedule* out) {
    out->nr = nr;
    for (int r = 0; r <= nr; ++r) {
        uint8_t bytes[16];
        for (int c = 0; c < 4; ++c) {
            const uint32_t w = words[4 * r + c];
            // The top byte of each word goes first, turning the big-endian words of the table
            // schedule into the byte order the instructions load.
            bytes[4 * c] = static_cast<uint8_t>(w >> 24);
            bytes[4 * c + 1] = static_cast<uint8_t>(w >> 16);
            bytes[4 * c + 2] = static_cast<uint8_t>(w >> 8);
            bytes[4 * c + 3] = static_cast<uint8_t>(w);
        }
        memcpy(&out->k[r], bytes, 16);
    }
}

ZAV_AES_HW_TARGET inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
ZAV_AES_HW_TARGET inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

ZAV_AES_HW_TARGET inline __m128i Encrypt1(const HwSchedule& s, __m128i b) {
    b = _mm_xor_si128(b, s.k[0]);
    // Nr - 1 full rounds after the initial whitening, then the last round without MixColumns, as
    // in the table cipher.
    for (int r = 1; r < s.nr; ++r) b = _mm_aesenc_si128(b, s.k[r]);
    return _mm_aesenclast_si128(b, s.k[s.nr]);
}

ZAV_AES_HW_TARGET inline __m128i Decrypt1(const HwSchedule& s, __m128i b) {
    b = _mm_xor_si128(b, s.k[0]);
    // The inverse rounds use the equivalent-inverse schedule in rk; they match the instructions
    // only when makeKey built the record for decryption.
    for (int r = 1; r < s.nr; ++r) b = _mm_aesdec_si128(b, s.k[r]);
    return _mm_aesdeclast_si128(b, s.k[s.nr]);
}

// Four independent blocks at once keep the AES unit busy (ECB and CBC decryption).
ZAV_AES_HW_TARGET inline void Run4(const HwSchedule& s, bool decrypt, __m128i b[4]) {
    // Each round is applied to all four blocks before the next, so the four AES operations overlap
    // rather than waiting on one another.
    for (int i = 0; i < 4; ++i) b[i] = _mm_xor_si128(b[i], s.k[0]);
    for (int r = 1; r < s.nr; ++r) {
        for (int i = 0; i < 4; ++i) b[i] = decrypt ? _mm_aesdec_si128(b[i], s.k[r]) : _mm_aesenc_si128(b[i], s.k[r]);
    }
    for (int i = 0; i < 4; ++i) {
        b[i] = decrypt ? _mm_aesdeclast_si128(b[i], s.k[s.nr]) : _mm_aesenclast_si128(b[i], s.k[s.nr]);
    }
}

ZAV_AES_HW_TARGET void RunEcb(const HwSchedule& s, bool decrypt, const uint8_t* in, uint8_t* out, int blocks) {
    int i = 0;
    // Groups of four go through Run4; the remaining 0 to 3 blocks are done one at a time.
    for (; i + 4 <= blocks; i += 4) {
        __m128i b[4];
        for (int j = 0; j < 4; ++j) b[j] = Load(in + 16 * (i + j));
        Run4(s, decrypt, b);
        for (int j = 0; j < 4; ++j) Store(out + 16 * (i + j), b[j]);
    }
    for (; i < blocks; ++i) {
        const __m128i b = Load(in + 16 * i);
        Store(out + 16 * i, decrypt ? Decrypt1(s, b) : Encrypt1(s, b));
    }
}

ZAV_AES_HW_TARGET void CbcEncrypt(const HwSchedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, int blocks) {
    __m128i chain = Load(iv);
    for (int i = 0; i < blocks; ++i) {
        // Each block depends on the previous ciphertext, so CBC encryption cannot use the
        // four-block path.
        chain = Encrypt1(s, _mm_xor_si128(Load(in + 16 * i), chain));
        Store(out + 16 * i, chain);
    }
    // Writes the final chain back to `iv`; the caller passes a copy.
    Store(iv, chain);
}

ZAV_AES_HW_TARGET void CbcDecrypt(const HwSchedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, int blocks) {
    __m128i chain = Load(iv);
    int i = 0;
    for (; i + 4 <= blocks; i += 4) {
        __m128i c[4];
        __m128i p[4];
        // All four ciphertexts are loaded and kept before any output is stored, so in == out works
        // and c[j - 1] still holds the ciphertext needed for block j.
        for (int j = 0; j < 4; ++j) p[j] = c[j] = Load(in + 16 * (i + j));
        Run4(s, true, p);
        Store(out + 16 * i, _mm_xor_si128(p[0], chain));
        for (int j = 1; j < 4; ++j) Store(out + 16 * (i + j), _mm_xor_si128(p[j], c[j - 1]));
        // The last ciphertext of the group chains into the next group or the single-block tail.
        chain = c[3];
    }
    for (; i < blocks; ++i) {
        const __m128i c = Load(in + 16 * i);
        Store(out + 16 * i, _mm_xor_si128(Decrypt1(s, c), chain));
        chain = c;
    }
    Store(iv, chain);
}

ZAV_AES_HW_TARGET void EncryptOne(const void* ctx, const uint8_t in[16], uint8_t out[16]) {
    Store(out, Encrypt1(*static_cast<const HwSchedule*>(ctx), Load(in)));
}

#endif  // ZAV_AES_HW

}  // namespace

bool AesHardwareActive() {
#ifdef ZAV_AES_HW
    // CPUID runs once, on the first call; the function-local static's initialisation is
    // thread-safe in C++11.
    static const bool present = CpuHasAes();
    return present && g_hw_allowed.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

bool AesUseHardware(bool allow) {
    g_hw_allowed.store(allow, std::memory_order_relaxed);
    // Returns false on a processor without AES even when allow is true.
    return AesHardwareActive();
}

void AesHardwareRun(const keyInstance* key, cipherInstance* cipher, bool decrypt, const uint8_t* in, uint8_t* out,
                    int blocks) {
#ifdef ZAV_AES_HW
    HwSchedule s;
    if (cipher->mode == ZAV_AES_MODE_CFB1) {
        // CFB1 only encrypts its register, so it takes the encryption schedule ek whatever the
        // record's direction.
        LoadSchedule(key->ek, key->Nr, &s);
        AesCfb1(cipher->IV, in, out, blocks, decrypt, EncryptOne, &s);
        // Wipes the round keys from the stack before returning.
        explicit_bzero(&s, sizeof s);
        return;
    }
    LoadSchedule(key->rk, key->Nr, &s);
    if (cipher->mode == ZAV_AES_MODE_ECB) {
        RunEcb(s, decrypt, in, out, blocks);
    } else if (decrypt) {
        // CBC decryption updates the record's IV, as DecryptBlocks does in the table code.
        CbcDecrypt(s, cipher->IV, in, out, blocks);
    } else {
        uint8_t chain[16];  // CBC encryption leaves the record's IV as it was
        memcpy(chain, cipher->IV, 16);
        CbcEncrypt(s, chain, in, out, blocks);
    }
    explicit_bzero(&s, sizeof s);
#else
    (void)key, (void)cipher, (void)decrypt, (void)in, (void)out, (void)blocks;
#endif
}

}  // namespace zavencrypt
