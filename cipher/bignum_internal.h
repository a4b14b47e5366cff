/*
 * bignum_internal.h - the arithmetic behind the exported big-number functions (hidden).
 *
 * Exported numbers are read into a Big (sign and magnitude, digits of 30 bits, least
 * significant first, no leading zero digits), computed on, and stored back into the
 * caller's variable only at the end: inputs are never changed, an output may be the same
 * variable as an input, and a failed allocation leaves the output as it was.
 *
 * Every exported function runs under one recursive package lock (PackageCall), which
 * also guards the package state: the multiplication scratch, the Montgomery modulus, the
 * random generator and the prime generator.
 */
#ifndef CIPHER_BIGNUM_INTERNAL_H
#define CIPHER_BIGNUM_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <mutex>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace zavencrypt::bn {

using Digit = uint32_t;
constexpr int kDigitBits = 30;
constexpr Digit kDigitMask = (Digit{1} << kDigitBits) - 1;
constexpr uint64_t kRadix = uint64_t{1} << kDigitBits;
// Below this many digits in the shorter operand the schoolbook product is faster.
constexpr size_t kKaratsubaMin = 30;
// A new number has room for at least this many digits.
constexpr long kMinCapacity = 20;
// No number grows beyond this many digits (eight billion bits): asking for more is
// treated as a failed allocation instead of exhausting the process.
constexpr size_t kMaxDigits = size_t{1} << 28;

using Mag = std::vector<Digit>;  // magnitude; empty is zero

struct Big {
    bool neg = false;
    Mag mag;

    bool IsZero() const { return mag.empty(); }
    bool IsOne() const { return !neg && mag.size() == 1 && mag[0] == 1; }
    bool IsOdd() const { return !mag.empty() && (mag[0] & 1); }
};

// ----------------------------------------------------------- magnitudes ----

void Trim(Mag* m);
int CompareMag(const Mag& a, const Mag& b);
Mag AddMag(const Mag& a, const Mag& b);
Mag SubMag(const Mag& a, const Mag& b);  // a >= b
Mag MulMag(const Mag& a, const Mag& b);
// The two products MulMag chooses between, exposed so that they can be compared.
Mag MulSchoolbook(const Mag& a, const Mag& b);
Mag MulKaratsuba(const Mag& a, const Mag& b);  // splits at least once
// Quotient and remainder of magnitudes; b must not be zero.
void DivModMag(const Mag& a, const Mag& b, Mag* q, Mag* r);
Mag ShiftLeftMag(const Mag& a, uint64_t bits);
Mag ShiftRightMag(const Mag& a, uint64_t bits);
uint64_t BitLength(const Mag& a);
bool TestBit(const Mag& a, uint64_t bit);
// Releases the scratch digits kept between multiplications.
void FreeScratch();

// ------------------------------------------------------- signed numbers ----

Big FromLong(long v);
Big FromUnsigned(uint64_t v);
Big Negated(Big a);
Big Add(const Big& a, const Big& b);
Big Sub(const Big& a, const Big& b);
Big Mul(const Big& a, const Big& b);
int Compare(const Big& a, const Big& b);
// Division with the quotient rounded towards minus infinity and the remainder taking
// the divisor's sign; false (nothing written) when b is zero.
bool DivFloor(const Big& a, const Big& b, Big* q, Big* r);
// a mod n by the same rule; n must not be zero.
Big Mod(const Big& a, const Big& n);
Big Gcd(const Big& a, const Big& b);
// Inverse of a modulo n > 0: true with *inv in 0..n-1, or false with *inv = gcd(a, n).
bool Inverse(const Big& a, const Big& n, Big* inv);
// Magnitude shifted by bits (left when positive), the sign kept.
Big Shift(const Big& a, long bits, bool left);
// The value reduced to 64 bits, two's complement.
long ToLongWrapped(const Big& a);
bool FitsLong(const Big& a, long* v);

// ----------------------------------------------------- exported numbers ----

// Reads an exported number; null is zero.
Big Load(const long* number);
// Writes x into the variable, creating or growing the number; false (with the message
// of a failed allocation, the number unchanged) when no room can be had.
bool Store(long** variable, const Big& x);
// Creates the number or grows its room to `digits`; false on a failed allocation.
bool Reserve(long** variable, long digits);
void FreeNumber(long** variable);

// An exported number owned by the package for the length of a call (for example one
// handed to a caller's generator function).
class OwnedNumber {
public:
    OwnedNumber() = default;
    ~OwnedNumber() { FreeNumber(&number_); }
    OwnedNumber(const OwnedNumber&) = delete;
    OwnedNumber& operator=(const OwnedNumber&) = delete;
    long* get() const { return number_; }
    long** variable() { return &number_; }

private:
    long* number_ = nullptr;
};

// -------------------------------------------------------- package state ----

std::recursive_mutex& PackageMutex();

// One line on standard output, the package's only way of reporting misuse.
inline void Say(const char* text) { puts(text); }

// Runs one exported call under the package lock.  A number that cannot be grown ends
// the call with the allocation message and a zero result, outputs as they were.
template <class Body>
auto PackageCall(Body&& body) -> decltype(body()) {
    using Result = decltype(body());
    std::lock_guard<std::recursive_mutex> guard(PackageMutex());
    try {
        return body();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    Say("encrypt assert(x)");
    if constexpr (!std::is_void_v<Result>) return Result{};
}

// Modular pieces shared by the exponentiation, random and prime files.
Big PowMod(const Big& base, const Mag& exponent, const Big& n);  // n non-zero, base reduced
Big Pow2Mod(const Mag& exponent, const Big& n);                  // n > 0, by doubling

// Montgomery state (process-wide).
bool MontStart(const Big& n);  // n odd and > 1, else the message and false
bool MontReady();
const Big& MontModulus();
Big MontMul(const Big& a, const Big& b);
Big ToMont(const Big& a);
void MontReset();

// Random generator (process-wide).
long RandomBelow(long bound);
Big RandomBelowBig(const Big& bound);
// A random number of exactly `bits` bits (1 for one bit, 0 for none).
Big RandomExactBits(uint64_t bits);
void RandomReset();

// Prime generator (process-wide).
void PrimeReset();

}  // namespace zavencrypt::bn

#endif /* CIPHER_BIGNUM_INTERNAL_H */
