// One 1200-byte RTP payload protected and unprotected in place through the security
// object (ZavAES bound by name, IV from the header, padding) beside OpenSSL's EVP
// AES-128-CBC encrypting and decrypting the same bytes with the same IV. Read the
// bytes/s columns side by side: the ratio is the cost of our path.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <string.h>

#include <random>
#include <vector>

#include "source/common/vorl_pkt.h"
#include "source/packetizer/security/vorl_sec.h"

namespace {

constexpr int kPayload = 1200;
constexpr int kHeader = 12;

struct Inputs {
    std::vector<u8> key = std::vector<u8>(16);
    std::vector<u8> packet = std::vector<u8>(kHeader + kPayload);
    u8 iv[16];
    Inputs() {
        std::mt19937 rng(34);
        for (u8& b : key) b = static_cast<u8>(rng());
        for (u8& b : packet) b = static_cast<u8>(rng());
        packet[0] = 0x80;
        for (int i = 0; i < 16; ++i) iv[i] = packet[2 + i % 6];
    }
};

void OursProtectUnprotect(benchmark::State& state) {
    Inputs in;
    vorl_pkt_pool_t pool{};
    if (pkt_init_pool(&pool, 4) != VORL_OK || vorl_init_sec() != VORL_OK) {
        state.SkipWithError("set-up failed");
        return;
    }
    vorl_crypt_cfg_t cfg{};
    cfg.crypt_rtp.pkt_cfg.pkt_type = VORL_CRYPT_PKT_H235;
    cfg.crypt_rtp.key_cfg = {VORL_CRYPT_KEY_STATIC, 16, in.key.data(), 1, {}};
    cfg.crypt_rtp.cipher_algo_cfg.algo_type = VORL_CRYPT_ALGORITHM_AES_CBC;
    vorl_sec_t* sec = sec_create_instance(&cfg);
    vorl_pkt_t* p = vorl_alloc_pkt(&pool, VORL_PKT_MAX_DATA);
    if (!sec || !p) {
        state.SkipWithError("no security object");
        return;
    }
    p->pkt.d = p->data;
    memcpy(p->data, in.packet.data(), in.packet.size());
    for (auto _ : state) {
        p->pkt.len = static_cast<s32>(in.packet.size());
        if (sec_protect(sec, p) != VORL_OK || sec_unprotect(sec, p) != VORL_OK) {
            state.SkipWithError("protect failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    if (memcmp(p->data, in.packet.data(), in.packet.size()) != 0) state.SkipWithError("round trip differs");
    state.SetBytesProcessed(state.iterations() * kPayload);
    vorl_free_pkt(p);
    sec_destroy_instance(sec);
    vorl_destroy_mem_pool(&pool);
}

// The same work with OpenSSL: a copy out, encrypt, decrypt back, keyed per packet. The
// cipher is chosen once; each packet only re-keys the context (a null cipher keeps it).
void EvpEncryptDecrypt(benchmark::State& state) {
    Inputs in;
    std::vector<u8> work(kPayload), out(kPayload);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, nullptr, nullptr, 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int n = 0;
        memcpy(work.data(), in.packet.data() + kHeader, kPayload);
        EVP_CipherInit_ex(ctx, nullptr, nullptr, in.key.data(), in.iv, 1);
        EVP_CipherUpdate(ctx, out.data(), &n, work.data(), kPayload);
        memcpy(work.data(), out.data(), kPayload);
        EVP_CipherInit_ex(ctx, nullptr, nullptr, in.key.data(), in.iv, 0);
        EVP_CipherUpdate(ctx, out.data(), &n, work.data(), kPayload);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (memcmp(out.data(), in.packet.data() + kHeader, kPayload) != 0) state.SkipWithError("round trip differs");
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * kPayload);
}

BENCHMARK(OursProtectUnprotect);
BENCHMARK(EvpEncryptDecrypt);

}  // namespace

BENCHMARK_MAIN();
