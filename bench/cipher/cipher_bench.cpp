// AES-128-CBC over 1200-byte payloads (one media packet): ZavAES on its instruction and
// table paths beside OpenSSL's EVP interface, keyed per packet as ZavAES is and with a
// key schedule reused across packets.  Read the MB/s columns side by side.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "cipher/aes_internal.h"
#include "cipher/zavencrypt.h"

namespace {

constexpr int kPayload = 1200;

// Seed 1 gives every benchmark the same key, IV and data. 1200 bytes is 75 AES blocks, so CBC
// needs no padding.
struct Inputs {
    std::vector<unsigned char> key, iv, data, out;
    Inputs() : key(16), iv(16), data(kPayload), out(kPayload) {
        std::mt19937 rng(1);
        for (auto* v : {&key, &iv, &data}) {
            for (auto& b : *v) b = static_cast<unsigned char>(rng());
        }
    }
};

void ZavAesCbc(benchmark::State& state, bool hardware, unsigned char direction) {
    // AesUseHardware returns the path actually in effect; asking for instructions and getting
    // false means the processor lacks them.
    if (zavencrypt::AesUseHardware(hardware) != hardware) {
        state.SkipWithError("no AES instructions on this processor");
        return;
    }
    Inputs in;
    for (auto _ : state) {
        // Key and IV go in on every call, so the timed cost includes setting up the key for each
        // packet.
        const int rc = ZavAES(reinterpret_cast<char*>(in.key.data()), 16, ZAV_AES_MODE_CBC, direction,
                              reinterpret_cast<char*>(in.iv.data()), in.data.data(), kPayload, in.out.data());
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPayload);
    // Restores the instruction path so a table run does not leave the next benchmark on tables.
    zavencrypt::AesUseHardware(true);
}

void EvpCbc(benchmark::State& state, bool key_per_packet, int encrypt) {
    Inputs in;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, in.key.data(), in.iv.data(), encrypt);
    // Padding off: CipherUpdate of 75 whole blocks yields all 1200 bytes, and no Final call is
    // needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        if (key_per_packet) {
            // Full re-init with cipher and key each packet, matching ZavAES's per-call keying.
            EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, in.key.data(), in.iv.data(), encrypt);
            EVP_CIPHER_CTX_set_padding(ctx, 0);
        } else {
            EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, in.iv.data(), encrypt);  // new IV only
        }
        int n = 0;
        EVP_CipherUpdate(ctx, in.out.data(), &n, in.data.data(), kPayload);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPayload);
    EVP_CIPHER_CTX_free(ctx);
}

// Encrypt and decrypt runs are listed in the same order, so ZavAES and EVP rows for each direction
// sit side by side.
BENCHMARK_CAPTURE(ZavAesCbc, Encrypt_AesInstructions, true, ZAV_AES_ENCRYPT);
BENCHMARK_CAPTURE(EvpCbc, Encrypt_OpenSsl_KeyPerPacket, true, 1);
BENCHMARK_CAPTURE(EvpCbc, Encrypt_OpenSsl_KeyReused, false, 1);
BENCHMARK_CAPTURE(ZavAesCbc, Encrypt_Tables, false, ZAV_AES_ENCRYPT);
BENCHMARK_CAPTURE(ZavAesCbc, Decrypt_AesInstructions, true, ZAV_AES_DECRYPT);
BENCHMARK_CAPTURE(EvpCbc, Decrypt_OpenSsl_KeyPerPacket, true, 0);
BENCHMARK_CAPTURE(EvpCbc, Decrypt_OpenSsl_KeyReused, false, 0);
BENCHMARK_CAPTURE(ZavAesCbc, Decrypt_Tables, false, ZAV_AES_DECRYPT);

}  // namespace

BENCHMARK_MAIN();
