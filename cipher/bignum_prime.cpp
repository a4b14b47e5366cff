// Primes: the small-prime generator (a sieve in windows of 32768 numbers), trial
// division, strong probable-prime rounds, the probable-prime test and random primes.
#include <limits.h>

#include <algorithm>

#include "cipher/bignum_internal.h"
#include "cipher/zavencrypt.h"

using namespace zavencrypt::bn;

namespace zavencrypt::bn {
namespace {

constexpr long kWindow = 32768;                        // numbers per window
constexpr int kFlags = kWindow / 2;                    // odd numbers per window
constexpr long kLowTop = 2 * kFlags + 1;               // the low sieve covers 3..32769
constexpr long kLastOffset = (1L << 30) + (1L << 15);  // the generator wraps beyond this
constexpr long kMaxNextBound = 1073807240;             // zpnextb finds a prime up to here
constexpr long kTrialPerDigit = 150;
constexpr long kProbPrimeRounds = 5;

using Flags = std::vector<uint16_t>;

// Flags of the odd numbers 3..32769, true for primes; built on first use.
Flags& LowSieve() {
    static Flags sieve;
    if (sieve.empty()) {
        sieve.assign(kFlags, 1);
        for (long p = 3; p * p <= kLowTop; p += 2) {
            if (!sieve[(p - 3) / 2]) continue;
            for (long m = p * p; m <= kLowTop; m += 2 * p) sieve[(m - 3) / 2] = 0;
        }
    }
    return sieve;
}

bool SmallIsPrime(long v) {
    if (v < 2) return false;
    if (v == 2) return true;
    if (v % 2 == 0) return false;
    if (v <= kLowTop) return LowSieve()[(v - 3) / 2] != 0;
    for (long p = 3; p * p <= v; p += 2) {
        if (LowSieve()[(p - 3) / 2] && v % p == 0) return false;
    }
    return true;
}

// One walk through the primes in increasing order.  Window `offset` holds the odd
// numbers offset + 3 .. offset + 32769; window 0 is the low sieve itself.
class PrimeWalker {
public:
    bool started() const { return offset_ >= 0; }
    long last() const { return last_; }

    void Restart(bool at_two) {
        at_two_ = at_two;
        offset_ = 0;
        index_ = 0;
        last_ = 0;
    }

    long Next() {
        if (!started()) Restart(true);
        if (at_two_) {
            at_two_ = false;
            return last_ = 2;
        }
        for (;;) {
            const Flags& flags = offset_ == 0 ? LowSieve() : window_;
            while (index_ < kFlags) {
                const int i = index_++;
                if (flags[i]) return last_ = offset_ + 2 * i + 3;
            }
            if (offset_ + kWindow > kLastOffset) {
                Restart(false);
                return last_ = 2;
            }
            Enter(offset_ + kWindow);
        }
    }

    // The smallest prime of at least b (b <= kMaxNextBound).
    long NextAtLeast(long b) {
        Restart(b <= 2);
        if (b > kWindow - 1) Enter(((b - 3) / kWindow) * kWindow);
        long p = Next();
        while (p < b) p = Next();
        return p;
    }

private:
    void Enter(long offset) {
        offset_ = offset;
        index_ = 0;
        if (offset == 0) return;
        window_.assign(kFlags, 1);
        const long top = offset + kLowTop;
        const Flags& low = LowSieve();
        for (int i = 0; i < kFlags; ++i) {
            if (!low[i]) continue;
            const long p = 2 * i + 3;
            if (p * p > top) break;
            long m = std::max(p * p, ((offset + 3 + p - 1) / p) * p);
            if (m % 2 == 0) m += p;
            for (; m <= top; m += 2 * p) window_[(m - offset - 3) / 2] = 0;
        }
    }

    long offset_ = -1;  // -1 before the first use
    int index_ = 0;
    bool at_two_ = false;
    long last_ = 0;
    Flags window_;
};

PrimeWalker& Generator() {
    static PrimeWalker walker;
    return walker;
}

// The first prime from the smallest prime of at least low up to high that divides n,
// with *q = n / p; the first prime above high when none does.
long TrialDivide(const Big& n, Big* q, long low, long high) {
    PrimeWalker walker;
    for (long p = walker.NextAtLeast(low); ; p = walker.Next()) {
        if (p > high) return p;
        Big quotient;
        Big rem;
        DivFloor(n, FromLong(p), &quotient, &rem);
        if (rem.IsZero()) {
            if (q) *q = quotient;
            return p;
        }
    }
}

// Random bases of the rounds: 3 .. bound + 2.
long RandomBase(const Big& n) {
    const long low = n.mag[0];
    const long bound = low - 3 > kWindow - 3 ? low - 3 : (1L << kDigitBits) - 4;
    return 3 + RandomBelow(bound);
}

// n - 1 = 2^s d with d odd.
struct OddSplit {
    Big d;
    uint64_t s = 0;
};

OddSplit Split(const Big& n) {
    OddSplit split;
    const Big m = Sub(n, FromLong(1));
    while (!TestBit(m.mag, split.s)) ++split.s;
    split.d = Shift(m, static_cast<long>(split.s), false);
    return split;
}

enum class Round { kPass, kComposite };

// The squarings of a strong round, from x = base^d on: up to s - 1 of them may reach
// n - 1.  `root` gets a square root of 1 other than +-1 when one turns up.
template <class Square>
Round Squarings(Big x, const Big& one, const Big& minus_one, uint64_t s, Square square, Big* root) {
    if (Compare(x, one) == 0 || Compare(x, minus_one) == 0) return Round::kPass;
    for (uint64_t i = 1; i < s; ++i) {
        Big next = square(x);
        if (Compare(next, minus_one) == 0) return Round::kPass;
        if (Compare(next, one) == 0) {
            if (root) *root = x;
            return Round::kComposite;
        }
        x = std::move(next);
    }
    // Ran out: when one more squaring gives 1, x is such a root (base^(n-1) = 1 but the
    // chain never passed through n - 1).
    if (root && s > 0 && Compare(square(x), one) == 0) *root = x;
    return Round::kComposite;
}

// Small numbers (one digit, up to 32768) are decided by trial division, even ones are
// composite; otherwise -1 and the rounds decide.
long SmallOrEven(const Big& n) {
    long v = 0;
    if (n.mag.size() <= 1 && FitsLong(n, &v) && v <= kWindow) return SmallIsPrime(v) ? 0 : 1;
    return n.IsOdd() ? -1 : 1;
}

long Composite(Big* n, long t, long base) {
    if (n->neg) return 1;
    const long small = SmallOrEven(*n);
    if (small >= 0) return small;
    const uint64_t rounds = t < 0 ? 0 - static_cast<uint64_t>(t) : static_cast<uint64_t>(t);
    const OddSplit split = Split(*n);
    const Big one = FromLong(1);
    const Big minus_one = Sub(*n, one);
    const auto square = [&](const Big& x) { return Mod(Mul(x, x), *n); };
    bool failed = false;
    for (uint64_t round = 0; round < rounds; ++round) {
        Big x;
        if (round == 0 && base == 2) {
            x = Pow2Mod(split.d.mag, *n);
        } else {
            const long b = (round == 0 && base > 0) ? base : RandomBase(*n);
            const Big reduced = Mod(FromLong(b), *n);
            if (reduced.IsZero()) continue;  // a base divisible by n tells nothing
            x = PowMod(reduced, split.d.mag, *n);
        }
        Big root;
        if (Squarings(x, one, minus_one, split.s, square, &root) == Round::kPass) continue;
        if (t > 0) return 1;
        failed = true;
        // A square root of 1 other than +-1 splits n.
        if (!root.IsZero()) {
            const Big g = Gcd(Sub(root, one), *n);
            if (Compare(g, one) > 0 && Compare(g, *n) < 0) {
                *n = g;
                return -1;
            }
        }
    }
    return failed ? 1 : 0;
}

long MontComposite(const Big& n, long t) {
    if (n.neg) return 1;
    const long small = SmallOrEven(n);
    if (small >= 0) return small;
    if (!MontStart(n)) return 1;
    const uint64_t rounds = t < 0 ? 0 - static_cast<uint64_t>(t) : static_cast<uint64_t>(t);
    const OddSplit split = Split(n);
    const Big one = ToMont(FromLong(1));
    const Big minus_one = Sub(n, one);  // the Montgomery form of n - 1
    const auto square = [](const Big& x) { return MontMul(x, x); };
    for (uint64_t round = 0; round < rounds; ++round) {
        const Big base = ToMont(FromLong(RandomBase(n)));
        Big x = one;
        for (uint64_t bit = BitLength(split.d.mag); bit-- > 0;) {
            x = MontMul(x, x);
            if (TestBit(split.d.mag, bit)) x = MontMul(x, base);
        }
        if (Squarings(x, one, minus_one, split.s, square, nullptr) == Round::kComposite) return 1;
    }
    return 0;
}

long ProbPrime(const Big& n, long t) {
    if (n.neg || n.IsZero()) return 0;
    long v = 0;
    if (n.mag.size() == 1 && FitsLong(n, &v)) return SmallIsPrime(v) ? 1 : 0;
    if (!n.IsOdd()) return 0;
    const long high = kTrialPerDigit * static_cast<long>(n.mag.size());
    if (TrialDivide(n, nullptr, 3, high) <= high) return 0;
    Big copy = n;
    if (Composite(&copy, 1, 2) != 0) return 0;
    return MontComposite(n, t) == 0 ? 1 : 0;
}

}  // namespace

void PrimeReset() {
    Generator() = PrimeWalker{};
    Flags().swap(LowSieve());
}

}  // namespace zavencrypt::bn

void zpstart() {
    PackageCall([] {
        LowSieve();
        Generator().Restart(false);
    });
}

void zpstart2() {
    PackageCall([] { Generator().Restart(true); });
}

long zpnext() {
    return PackageCall([] { return Generator().Next(); });
}

long zpnextb(long bound) {
    return PackageCall([&] { return bound > kMaxNextBound ? 0L : Generator().NextAtLeast(bound); });
}

long zp() {
    return PackageCall([] { return Generator().last(); });
}

long ztridiv(long* n, long** q, long low, long high) {
    return PackageCall([&] {
        if (low < 0 || high < low || high >= (1L << kDigitBits)) return 0L;
        Big quotient;
        const long p = TrialDivide(Load(n), &quotient, low, high);
        if (p <= high) Store(q, quotient);
        return p;
    });
}

long zcomposite(long** n, long t, long base) {
    return PackageCall([&] {
        if (!n || !*n) return 1L;
        Big value = Load(*n);
        const long result = Composite(&value, t, base);
        if (result < 0) Store(n, value);  // the factor found replaces n
        return result;
    });
}

long zmcomposite(long* n, long t) {
    return PackageCall([&] { return n ? MontComposite(Load(n), t) : 1L; });
}

long zprobprime(long* n, long t) {
    return PackageCall([&] { return n ? ProbPrime(Load(n), t) : 0L; });
}

int ZavRandomPrime(long bits, long** p) {
    return PackageCall([&] {
        if (!p || bits == LONG_MIN) return 0;
        const bool three_mod_four = bits < 0;
        const long size = three_mod_four ? -bits : bits;
        if (size <= 1) return 0;
        if (size == 2) return Store(p, FromLong(three_mod_four ? 3 : 2 + RandomBelow(2))) ? 1 : 0;
        // Candidates 2r + 1 (or 4r + 3) below 2^size, r drawn with exactly the bits that
        // put the candidate's top bit at size - 1.
        const long step = three_mod_four ? 4 : 2;
        const Big limit{false, ShiftLeftMag(Mag{1}, static_cast<uint64_t>(size))};
        const Big step_big = FromLong(step);
        for (;;) {
            const Big r = RandomExactBits(static_cast<uint64_t>(three_mod_four ? size - 2 : size - 1));
            for (Big c = Add(Mul(r, step_big), FromLong(step - 1)); Compare(c, limit) < 0; c = Add(c, step_big)) {
                if (ProbPrime(c, kProbPrimeRounds)) return Store(p, c) ? 1 : 0;
            }
        }
    });
}

int ZavVerylongNumFree() {
    return PackageCall([] {
        PrimeReset();
        MontReset();
        RandomReset();
        return 1;
    });
}
