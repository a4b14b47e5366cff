// Random source of the engine.  SSRCs, start sequence numbers, report intervals and
// padding come from one generator per process, seeded once; classes that draw take a
// RandomSource* so that tests pass a seeded (or scripted) one and replay exact values.
// Not C rand(): its one hidden state is shared with the host process and not safe
// across threads, and its low bits are weak for SSRCs and sequence numbers.
#ifndef WEBRTC_SYSTEM_WRAPPERS_INTERFACE_RANDOM_H_
#define WEBRTC_SYSTEM_WRAPPERS_INTERFACE_RANDOM_H_

#include <stdint.h>

namespace webrtc {

class RandomSource {
public:
    virtual ~RandomSource() {}

    // 32 uniformly distributed bits.  Safe to call from several threads.
    virtual uint32_t Rand32() = 0;

    // Uniform in 0 .. n - 1 (no modulo bias); 0 when n is 0.
    uint32_t RandBelow(uint32_t n);

    // The process-wide generator, seeded once from the time of day and the process id at
    // its first use; never deleted.
    static RandomSource* GetProcessRandom();

    // A new generator whose sequence depends only on seed; owned by the caller.
    static RandomSource* CreateSeeded(uint64_t seed);
};

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_INTERFACE_RANDOM_H_
