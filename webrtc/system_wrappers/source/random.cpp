// One generator design for the process source and for seeded test sources: a SplitMix64
// sequence (a 64-bit counter stepped by the golden-ratio constant and mixed), which
// passes the usual statistical batteries and depends only on its seed.
#include "webrtc/system_wrappers/interface/random.h"

#include <sys/time.h>
#include <unistd.h>

#include <mutex>

namespace webrtc {
namespace {

class SplitMixRandom : public RandomSource {
public:
    explicit SplitMixRandom(uint64_t seed) : state_(seed) {}

    uint32_t Rand32() override {
        std::lock_guard<std::mutex> hold(lock_);
        state_ += 0x9E3779B97F4A7C15ULL;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        return static_cast<uint32_t>(z >> 32);
    }

private:
    std::mutex lock_;
    uint64_t state_;
};

}  // namespace

uint32_t RandomSource::RandBelow(uint32_t n) {
    if (n == 0) return 0;
    // Values at or above the last whole multiple of n would favour small results.
    const uint64_t range = 0x100000000ULL;
    const uint64_t limit = range - range % n;
    uint32_t value;
    do {
        value = Rand32();
    } while (value >= limit);
    return value % n;
}

RandomSource* RandomSource::GetProcessRandom() {
    static RandomSource* const process_random = [] {
        timeval now;
        gettimeofday(&now, 0);
        const uint64_t seed = (static_cast<uint64_t>(now.tv_sec) * 1000000 + now.tv_usec) ^
                              (static_cast<uint64_t>(getpid()) << 40);
        return new SplitMixRandom(seed);
    }();
    return process_random;
}

RandomSource* RandomSource::CreateSeeded(uint64_t seed) { return new SplitMixRandom(seed); }

}  // namespace webrtc
