// Modular products, differences and powers, and the Montgomery form: the exported
// functions and the pieces the primality tests share.
#include "cipher/bignum_internal.h"
#include "cipher/zavencrypt.h"

using namespace zavencrypt::bn;

namespace zavencrypt::bn {
namespace {

struct MontState {
    // False until MontStart succeeds; MontReset clears it.
    bool ready = false;
    Big n;
    size_t k = 0;      // R = 2^(30k)
    Digit winv = 0;    // -n^-1 mod 2^30
    Big r;             // R mod n
};

// One process-wide state that MontStart sets and MontMul and ToMont read.
MontState& Mont() {
    static MontState state;
    return state;
}

// -n0^-1 mod 2^30 for odd n0, by Newton's iteration (each step doubles the good bits).
Digit NegInverseWord(Digit n0) {
    // For odd n0, n0 is its own inverse modulo 8 (3 good bits); five steps give 6, 12, 24, 48
    // bits, past the 32 kept by the mask.
    uint64_t x = n0;
    for (int i = 0; i < 5; ++i) x = (x * (2 - n0 * x)) & 0xffffffffu;
    // An inverse modulo 2^32 is one modulo 2^30 as well; negating and masking gives -n0^-1 mod
    // 2^30.
    return static_cast<Digit>((0 - x) & kDigitMask);
}

// a^-1 mod n into *out, n of either sign (the result in n's range); false with the gcd
// when there is none.
bool InvertMod(const Big& a, const Big& n, Big* out) {
    Big modulus = n;
    modulus.neg = false;
    if (!Inverse(a, modulus, out)) return false;
    // The inverse in 1..|n|-1 is moved to n+1..-1 by adding the negative n.
    if (n.neg && !out->IsZero()) *out = Add(*out, n);
    return true;
}

// a^e mod n with a sign on e (n non-null, non-zero); false when e < 0 and a^|e| has no
// inverse, with *out = gcd(a^|e| mod n, n).
bool ExpCore(const Big& a, const Big& e, const Big& n, Big* out) {
    // Mod reduces the base by n's sign, as PowMod expects.
    const Big power = PowMod(Mod(a, n), e.mag, n);
    if (!e.neg) {
        *out = power;
        return true;
    }
    return InvertMod(power, n, out);
}

}  // namespace

Big PowMod(const Big& base, const Mag& exponent, const Big& n) {
    // Starts from 1 reduced by n, so n = 1 gives 0.
    Big result = Mod(FromLong(1), n);
    // Square-and-multiply from the top bit; exponent 5 (binary 101) gives base, base^2, base^4,
    // base^5.
    for (uint64_t bit = BitLength(exponent); bit-- > 0;) {
        result = Mod(Mul(result, result), n);
        if (TestBit(exponent, bit)) result = Mod(Mul(result, base), n);
    }
    return result;
}

Big Pow2Mod(const Mag& exponent, const Big& n) {
    Big result = Mod(FromLong(1), n);
    for (uint64_t bit = BitLength(exponent); bit-- > 0;) {
        result = Mod(Mul(result, result), n);
        if (TestBit(exponent, bit)) {
            // Multiplying by 2 is a shift; the result was below n, so one subtraction brings it
            // back under n.
            result.mag = ShiftLeftMag(result.mag, 1);
            if (Compare(result, n) >= 0) result = Sub(result, n);
        }
    }
    return result;
}

bool MontStart(const Big& n) {
    // n must be positive, odd and above 1.
    if (n.neg || !n.IsOdd() || n.IsOne()) {
        Say("encrypt even or negative modulus in zmstart");
        return false;
    }
    MontState& m = Mont();
    // The same modulus keeps the state already computed.
    if (m.ready && Compare(m.n, n) == 0) return true;
    m.n = n;
    // k is n's digit count, plus one when n's top digit has bit 29 set; a one-digit n of 2^29 + 1
    // gives k = 2.
    m.k = n.mag.size() + (n.mag.back() >= (Digit{1} << (kDigitBits - 1)) ? 1 : 0);
    m.winv = NegInverseWord(n.mag[0]);
    // R mod n, for ToMont's counterpart and callers.
    m.r = Mod(Big{false, ShiftLeftMag(Mag{1}, uint64_t{kDigitBits} * m.k)}, n);
    m.ready = true;
    return true;
}

bool MontReady() { return Mont().ready; }

const Big& MontModulus() { return Mont().n; }

Big MontMul(const Big& a, const Big& b) {
    const MontState& m = Mont();
    const Mag& n = m.n.mag;
    Mag t = MulMag(a.mag, b.mag);
    // Pads t so the k rounds have room for the carries they push upward.
    t.resize(std::max(t.size(), 2 * m.k) + n.size() + 2, 0);
    // Add the multiple of n that clears each of the k low digits.
    for (size_t i = 0; i < m.k; ++i) {
        // Chosen so that t[i] + q n[0] is a multiple of 2^30, which clears digit i.
        const uint64_t q = (uint64_t{t[i]} * m.winv) & kDigitMask;
        uint64_t carry = 0;
        size_t j = 0;
        for (; j < n.size(); ++j) {
            const uint64_t s = t[i + j] + q * n[j] + carry;
            t[i + j] = static_cast<Digit>(s & kDigitMask);
            carry = s >> kDigitBits;
        }
        // Ripples the carry past the top of n's digits.
        for (size_t at = i + j; carry; ++at) {
            const uint64_t s = t[at] + carry;
            t[at] = static_cast<Digit>(s & kDigitMask);
            carry = s >> kDigitBits;
        }
    }
    Trim(&t);
    // The k cleared low digits are dropped: out is a b R^-1 mod n, give or take multiples of n.
    Big out{false, ShiftRightMag(t, uint64_t{kDigitBits} * m.k)};
    if (Compare(out, m.n) >= 0) out = Sub(out, m.n);
    if (Compare(out, m.n) >= 0) out = Mod(out, m.n);  // only for operands not below n
    // The product used magnitudes; a negative result is folded to n - out.
    if (a.neg != b.neg && !out.IsZero()) out = Sub(m.n, out);
    return out;
}

Big ToMont(const Big& a) {
    const MontState& m = Mont();
    // a R mod n, by shifting a left 30k bits.
    return Mod(Shift(a, static_cast<long>(kDigitBits * m.k), true), m.n);
}

// MontStart must run again before ztom, zmontmul or zmontsq.
void MontReset() { Mont() = MontState{}; }

}  // namespace zavencrypt::bn

namespace {

// (a x b) mod n for zmulmod and zsqmod, which differ only in the message for a missing
// operand.
int MulModInto(long* a, long* b, long* n, long** c, const char* missing_operand) {
    // A null modulus is reported and c is left as it was.
    if (!n) {
        Say("encrypt assert(n)");
        return 0;
    }
    if (!a || !b) {
        // A missing operand stores zero in c before the message.
        Store(c, Big{});
        Say(missing_operand);
        return 0;
    }
    const Big modulus = Load(n);
    if (modulus.IsZero()) {
        Say("encrypt assert(0)");
        return 0;
    }
    // Mod takes the modulus's sign; 1 only when the store succeeds.
    return Store(c, Mod(Mul(Load(a), Load(b)), modulus)) ? 1 : 0;
}

}  // namespace

int zmulmod(long* a, long* b, long* n, long** c) {
    return PackageCall([&] { return MulModInto(a, b, n, c, "encrypt assert(a&&n)"); });
}

int zsqmod(long* a, long* n, long** c) {
    // The same number serves as both factors.
    return PackageCall([&] { return MulModInto(a, a, n, c, "encrypt assert(a)"); });
}

void zsubmod(long* a, long* b, long* n, long** c) {
    PackageCall([&] {
        if (!n) {
            Say("encrypt modulus zero in zsubmod");
            return;
        }
        Big d = Sub(Load(a), Load(b));
        // A null a or b loads as zero; one n is added when the difference is negative, e.g. a = 2,
        // b = 5, n = 7 gives -3, then 4.
        if (d.neg) d = Add(d, Load(n));
        Store(c, d);
    });
}

namespace {

// zexpmod with the exponent already read.
void ExpModInto(long* a, const Big* e, long* n, long** b) {
    // Order: null n reports only; null e gives 1 and null a gives 0, both before the modulus is
    // checked; a zero exponent also gives 1.
    if (!n) {
        Say("encrypt assert(n)");
        return;
    }
    if (!e) {
        Store(b, FromLong(1));
        return;
    }
    if (!a) {
        Store(b, Big{});
        return;
    }
    if (e->IsZero()) {
        Store(b, FromLong(1));
        return;
    }
    const Big modulus = Load(n);
    if (modulus.IsZero()) {
        Say("encrypt assert(0)");
        return;
    }
    Big result;
    // On failure the message is shown but the gcd is still stored in b.
    if (!ExpCore(Load(a), *e, modulus, &result)) Say("encrypt assert(0)");  // result holds the gcd
    Store(b, result);
}

}  // namespace

void zexpmod(long* a, long* e, long* n, long** b) {
    PackageCall([&] {
        const Big exponent = Load(e);
        // A null e is passed on as null so ExpModInto can tell it from a zero exponent.
        ExpModInto(a, e ? &exponent : nullptr, n, b);
    });
}

void zsexpmod(long* a, long e, long* n, long** b) {
    PackageCall([&] {
        const Big exponent = FromLong(e);
        ExpModInto(a, &exponent, n, b);
    });
}

void z2expmod(long* e, long* n, long** b) {
    PackageCall([&] {
        // A null n loads as zero and is reported.
        const Big modulus = Load(n);
        if (modulus.IsZero()) {
            Say("encrypt modulus zero in z2expmod");
            return;
        }
        const Big exponent = Load(e);
        if (exponent.IsZero()) {
            Store(b, FromLong(1));
            return;
        }
        Big magnitude = modulus;
        magnitude.neg = false;
        // Pow2Mod needs a positive modulus; for a negative n the result is moved into n's range
        // afterwards.
        Big result = Pow2Mod(exponent.mag, magnitude);
        if (modulus.neg && !result.IsZero()) result = Add(result, modulus);
        // A negative exponent inverts the power; with no inverse b is left as it was.
        if (exponent.neg && !InvertMod(result, modulus, &result)) {
            Say("encrypt undefined quotient in z2expmod");
            return;
        }
        Store(b, result);
    });
}

int ZavExpMod(long* a, long* e, long* n, long** b) {
    return PackageCall([&] {
        if (!n || !e) {
            Say("encrypt assert(n&&e)");
            return 0;
        }
        if (!a) {
            Store(b, Big{});
            Say("encrypt assert(a)");
            return 0;
        }
        const Big exponent = Load(e);
        // A zero exponent gives 1 before the modulus is read.
        if (exponent.IsZero()) return Store(b, FromLong(1)) ? 1 : 0;
        const Big modulus = Load(n);
        if (modulus.IsZero()) {
            Say("encrypt assert(0)");
            return 0;
        }
        Big result;
        // Unlike zexpmod, no message and no stored gcd when the inverse is missing.
        if (!ExpCore(Load(a), exponent, modulus, &result)) return 0;  // no inverse: b untouched
        return Store(b, result) ? 1 : 0;
    });
}

void ztom(long* a, long** b) {
    PackageCall([&] {
        if (!MontReady()) {
            Say("undefined Montgomery modulus in ztom");
            return;
        }
        // A null a loads as zero, giving zero.
        Store(b, ToMont(Load(a)));
    });
}

void zmontmul(long* a, long* b, long** c) {
    PackageCall([&] {
        if (!MontReady()) {
            Say("encrypt undefined Montgomery modulus in zmontmul");
            return;
        }
        // A missing operand stores zero.
        Store(c, (a && b) ? MontMul(Load(a), Load(b)) : Big{});
    });
}

void zmontsq(long* a, long** c) {
    PackageCall([&] {
        if (!MontReady()) {
            Say("undefined Montgomery modulus in zmontsq");
            return;
        }
        const Big v = Load(a);
        // A null a stores zero rather than squaring.
        Store(c, a ? MontMul(v, v) : Big{});
    });
}
