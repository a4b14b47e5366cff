// The package's random numbers: a multiplicative generator modulo the prime 2^107 - 1,
// seeded from the operating system's entropy unless a caller seeds it.
#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "cipher/bignum_internal.h"
#include "cipher/zavencrypt.h"

using namespace zavencrypt::bn;

namespace zavencrypt::bn {
namespace {

// What zrstart gives a generator that was never seeded, before it takes the caller's seed.
constexpr long kDefaultSeed = 7157;
constexpr long kModulusBits = 107;
constexpr long kMultiplierExponent = 121;

struct RandomState {
    bool seeded = false;
    Big value;
    Big modulus;     // 2^107 - 1
    Big multiplier;  // 3^121 mod 2^107 - 1
};

RandomState& Random() {
    static RandomState state;
    return state;
}

void Seed(const Big& seed) {
    RandomState& r = Random();
    if (r.modulus.IsZero()) {
        r.modulus = Sub(Big{false, ShiftLeftMag(Mag{1}, kModulusBits)}, FromLong(1));
        r.multiplier = PowMod(FromLong(3), FromLong(kMultiplierExponent).mag, r.modulus);
    }
    r.value = Mod(seed, r.modulus);
    r.seeded = true;
}

bool ReadEntropy(uint8_t* buf, size_t len) {
    if (getrandom(buf, len, 0) == static_cast<ssize_t>(len)) return true;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = read(fd, buf, len) == static_cast<ssize_t>(len);
    close(fd);
    return ok;
}

// A seed nobody can guess from the time of day.
void SeedFromSystem() {
    uint8_t bytes[16];
    if (!ReadEntropy(bytes, sizeof bytes)) {
        // No entropy source at all: the clock in nanoseconds and the process id still
        // differ between runs.
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        const uint64_t mix = (static_cast<uint64_t>(ts.tv_sec) * 1000000007u) ^ static_cast<uint64_t>(ts.tv_nsec) ^
                             (static_cast<uint64_t>(getpid()) << 40);
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(mix >> (8 * (i % 8)));
    }
    Big seed;
    for (uint8_t b : bytes) seed.mag = AddMag(ShiftLeftMag(seed.mag, 8), b ? Mag{b} : Mag{});
    Seed(seed);
    if (Random().value.IsZero()) Random().value = FromLong(1);  // zero would stay zero forever
}

}  // namespace

long RandomBelow(long bound) {
    if (bound <= 0) return 0;
    RandomState& r = Random();
    if (!r.seeded) SeedFromSystem();
    // Values at or above the largest multiple of the bound are skipped, so that every
    // result is equally likely.
    const Big b = FromLong(bound);
    const Big limit = Sub(r.modulus, Mod(r.modulus, b));
    do {
        r.value = Mod(Mul(r.value, r.multiplier), r.modulus);
    } while (Compare(r.value, limit) >= 0);
    return ToLongWrapped(Mod(r.value, b));
}

Big RandomBelowBig(const Big& bound) {
    if (bound.neg || bound.IsZero() || bound.IsOne()) return Big{};
    Big x;
    x.mag.resize(bound.mag.size() + 1);
    for (Digit& d : x.mag) d = static_cast<Digit>(RandomBelow(long{1} << kDigitBits));
    Trim(&x.mag);
    return Mod(x, bound);
}

Big RandomExactBits(uint64_t bits) {
    if (bits == 0) return Big{};
    const Big top{false, ShiftLeftMag(Mag{1}, bits - 1)};
    return bits == 1 ? top : Add(top, RandomBelowBig(top));
}

void RandomReset() { Random() = RandomState{}; }

}  // namespace zavencrypt::bn

void zrstarts(long seed) {
    PackageCall([&] { Seed(FromLong(seed)); });
}

int zrstart(long* seed) {
    return PackageCall([&] {
        if (!Random().seeded) Seed(FromLong(kDefaultSeed));
        if (!seed) {
            Random().value = Big{};
            Say("encrypt assert(in_a)");
            return 0;
        }
        Seed(Load(seed));
        return 1;
    });
}

long zrandom(long bound) {
    return PackageCall([&] { return RandomBelow(bound); });
}

void zrandomb(long* bound, long** r) {
    PackageCall([&] { Store(r, RandomBelowBig(Load(bound))); });
}

void zrandoml(long bits, long** r, void (*generator)(long*, long**)) {
    PackageCall([&] {
        const uint64_t size = bits < 0 ? 0 - static_cast<uint64_t>(bits) : static_cast<uint64_t>(bits);
        Big value;
        if (size > 1 && generator) {
            // The caller's generator draws the part below the top bit.
            const Big top{false, ShiftLeftMag(Mag{1}, size - 1)};
            OwnedNumber bound;
            OwnedNumber drawn;
            if (!Store(bound.variable(), top)) return;
            generator(bound.get(), drawn.variable());
            value = Add(top, Load(drawn.get()));
        } else {
            value = RandomExactBits(size);
        }
        Store(r, bits < 0 ? Negated(value) : value);
    });
}
