// String hash and random numbers.
#include "source/os/vorl_util.h"

#include <atomic>

#include "source/os/vorl_clock.h"

extern "C" u32 vorl_bkdr_hash(const char* str) {
    u32 hash = 0;
    if (!str) return 0;
    for (const char* p = str; *p; ++p) {
        // Bytes 0x80..0xFF add negative amounts; the arithmetic wraps at 32 bits.
        hash = hash * 131u + static_cast<u32>(static_cast<s32>(static_cast<s8>(*p)));
    }
    return hash & 0x7FFFFFFFu;
}

namespace {

u64 mix(u64 z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

s32 vorl_rand(void) {
    constexpr u64 kGamma = 0x9E3779B97F4A7C15ull;
    // splitmix64, seeded once on first use; one atomic add per number, so concurrent
    // callers each get a value of their own.
    static std::atomic<u64> state{mix(vorl_current_ts_us())};
    u64 z = state.fetch_add(kGamma, std::memory_order_relaxed) + kGamma;
    return static_cast<s32>(mix(z) >> 33);
}
