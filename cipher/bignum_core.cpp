// Multi-precision arithmetic on 30-bit digits: magnitudes (schoolbook and Karatsuba
// products, long division), signed numbers with the floor division rule, and the
// exported storage form [capacity | length | digits...].
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "cipher/bignum_internal.h"

namespace zavencrypt::bn {
namespace {

// Karatsuba temporaries, kept between products (guarded by the package lock).
std::vector<Digit>& Scratch() {
    // A function-local static, built on first use; it keeps whatever size it has grown to until
    // FreeScratch swaps it with an empty vector.
    static std::vector<Digit> scratch;
    return scratch;
}

// Writes the full na + nb digit product into out, which must not overlap a or b; a zero digit of a
// skips its row, leaving the zeros from the fill.
void SchoolRaw(const Digit* a, size_t na, const Digit* b, size_t nb, Digit* out) {
    std::fill(out, out + na + nb, 0);
    for (size_t i = 0; i < na; ++i) {
        const uint64_t ai = a[i];
        if (ai == 0) continue;
        uint64_t carry = 0;
        for (size_t j = 0; j < nb; ++j) {
            // At most (2^30-1)^2 + 2 (2^30-1): the carry stays below 2^30.
            const uint64_t t = out[i + j] + ai * b[j] + carry;
            out[i + j] = static_cast<Digit>(t & kDigitMask);
            carry = t >> kDigitBits;
        }
        // Row i - 1 reached only out[i - 1 + nb], so this slot is still zero and the carry is
        // stored rather than added.
        out[i + nb] = static_cast<Digit>(carry);
    }
}

// x += y over nx >= ny digits; returns the carry out of the top.
Digit AddInto(Digit* x, size_t nx, const Digit* y, size_t ny) {
    Digit carry = 0;
    // Stops as soon as y is used up and no carry is left, so a short y costs only its own length
    // plus the ripple.
    for (size_t i = 0; i < nx && (i < ny || carry); ++i) {
        // At most 2 (2^30 - 1) + 1, below 2^31, so the 32-bit Digit cannot overflow.
        const Digit t = x[i] + (i < ny ? y[i] : 0) + carry;
        x[i] = t & kDigitMask;
        carry = t >> kDigitBits;
    }
    return carry;
}

// x -= y over nx >= ny digits; returns the borrow out of the top.
Digit SubInto(Digit* x, size_t nx, const Digit* y, size_t ny) {
    Digit borrow = 0;
    for (size_t i = 0; i < nx && (i < ny || borrow); ++i) {
        // The difference lies in -2^30..2^30-1; masking a negative value still gives the right
        // digit, e.g. 0 - 1 = -1 masks to 2^30 - 1 with a borrow of 1.
        const int64_t t = int64_t{x[i]} - (i < ny ? y[i] : 0) - borrow;
        x[i] = static_cast<Digit>(t & kDigitMask);
        borrow = t < 0 ? 1 : 0;
    }
    return borrow;
}

// Digits of scratch a product of operands up to n digits long may use.
size_t Workspace(size_t n) {
    size_t w = 16;
    // Follows the recursion: each level takes 4 (n + 2) digits and passes operands of about n / 2
    // + 2 digits down. For n = 64: 16 + 264 = 280, then n = 34 adds 144 for 424, then n = 19 ends
    // the loop.
    for (; n >= kKaratsubaMin; n = n / 2 + 2) w += 4 * (n + 2);
    return w;
}

// Declared ahead because KaratsubaRaw and MulRaw call each other.
void MulRaw(const Digit* a, size_t na, const Digit* b, size_t nb, Digit* out, Digit* ws);

// Splits the longer operand at h = ceil(na / 2); needs na >= nb >= 1.
void KaratsubaRaw(const Digit* a, size_t na, const Digit* b, size_t nb, Digit* out, Digit* ws) {
    // For na = 5, h = 3: a0 is the low 3 digits and a1 the top 2.
    const size_t h = (na + 1) / 2;
    const size_t n = na + nb;
    // b fits wholly in the low half, so the product is built from two partial products instead of
    // three.
    if (nb <= h) {
        // The shorter operand has no upper half: a0 b + (a1 b) B^h.
        MulRaw(a, h, b, nb, out, ws);
        // MulRaw wrote only the h + nb digits of a0 b; the digits above must be zero before a1 b
        // is added in.
        std::fill(out + h + nb, out + n, 0);
        const size_t nt = (na - h) + nb;
        // a1 b goes into the start of ws, and the nested product gets the scratch beyond its nt
        // digits.
        MulRaw(a + h, na - h, b, nb, ws, ws + nt);
        // The carry out is ignored because the whole product fits in n digits.
        AddInto(out + h, n - h, ws, nt);
        return;
    }
    MulRaw(a, h, b, h, out, ws);                             // z0 = a0 b0
    // z0 fills out[0, 2h) and z2 the remaining n - 2h digits, so the two never overlap.
    MulRaw(a + h, na - h, b + h, nb - h, out + 2 * h, ws);   // z2 = a1 b1
    // ws holds sa and sb (h + 1 digits each) and z1 (2h + 2 digits); nested products use the
    // scratch from 4h + 4 on.
    Digit* sa = ws;
    Digit* sb = ws + h + 1;
    Digit* z1 = ws + 2 * h + 2;
    std::copy(a, a + h, sa);
    // a1 has at most h digits, so a0 + a1 fits in h + 1 digits with the carry in this top slot;
    // the same holds for sb.
    sa[h] = 0;
    AddInto(sa, h + 1, a + h, na - h);
    std::copy(b, b + h, sb);
    sb[h] = 0;
    AddInto(sb, h + 1, b + h, nb - h);
    MulRaw(sa, h + 1, sb, h + 1, z1, ws + 4 * h + 4);  // (a0 + a1)(b0 + b1)
    // Subtracting z0 and z2 leaves a0 b1 + a1 b0, which is never negative, so the borrows are
    // ignored.
    SubInto(z1, 2 * h + 2, out, 2 * h);
    SubInto(z1, 2 * h + 2, out + 2 * h, n - 2 * h);
    // z1 = a0 b1 + a1 b0 fits below the top of the product, so its upper digits are zero.
    AddInto(out + h, n - h, z1, std::min(2 * h + 2, n - h));
}

void MulRaw(const Digit* a, size_t na, const Digit* b, size_t nb, Digit* out, Digit* ws) {
    // Karatsuba needs the first operand to be the longer, so the pair is swapped when it is not.
    if (na < nb) {
        std::swap(a, b);
        std::swap(na, nb);
    }
    // With nb zero, na + nb is na, so clearing na digits writes the whole (zero) product.
    if (nb == 0) {
        std::fill(out, out + na, 0);
    } else if (nb < kKaratsubaMin) {
        SchoolRaw(a, na, b, nb, out);
    } else {
        KaratsubaRaw(a, na, b, nb, out, ws);
    }
}

// The pointer is valid only until the next ScratchFor or FreeScratch, since the resize may move
// the vector.
Digit* ScratchFor(size_t digits) {
    auto& scratch = Scratch();
    const size_t need = Workspace(digits);
    if (scratch.size() < need) scratch.resize(need);
    return scratch.data();
}

// The divisor's top digit of a one-digit division; returns the remainder.
Digit DivSmall(const Mag& a, Digit d, Mag* q) {
    Mag quotient(a.size());
    uint64_t rem = 0;
    for (size_t i = a.size(); i-- > 0;) {
        const uint64_t cur = (rem << kDigitBits) | a[i];
        quotient[i] = static_cast<Digit>(cur / d);
        rem = cur % d;
    }
    Trim(&quotient);
    // q may be null; the remainder is returned regardless.
    if (q) *q = std::move(quotient);
    return static_cast<Digit>(rem);
}

// The count of significant bits, 0 for 0; 5 gives 3.
int TopBits(Digit d) {
    int bits = 0;
    for (; d; d >>= 1) ++bits;
    return bits;
}

long* NewBlock(long capacity) {
    if (capacity < 0 || static_cast<unsigned long>(capacity) > kMaxDigits) return nullptr;
    // Allocates capacity + 2 longs: the capacity, the length and the digits; the caller gets block
    // + 1, so the capacity sits one long before the pointer.
    auto* block = static_cast<long*>(malloc((static_cast<size_t>(capacity) + 2) * sizeof(long)));
    if (!block) return nullptr;
    block[0] = capacity;
    // A new number is zero, stored as length 1 with one zero digit.
    block[1] = 1;
    block[2] = 0;
    return block + 1;
}

}  // namespace

// ------------------------------------------------------------ magnitudes ----

void Trim(Mag* m) {
    while (!m->empty() && m->back() == 0) m->pop_back();
}

int CompareMag(const Mag& a, const Mag& b) {
    // Relies on trimmed inputs: a longer magnitude is always the larger one.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

Mag AddMag(const Mag& a, const Mag& b) {
    const Mag& longer = a.size() >= b.size() ? a : b;
    const Mag& shorter = a.size() >= b.size() ? b : a;
    // One digit beyond the longer operand holds the final carry; Trim drops it when unused.
    Mag sum(longer.size() + 1);
    std::copy(longer.begin(), longer.end(), sum.begin());
    AddInto(sum.data(), sum.size(), shorter.data(), shorter.size());
    Trim(&sum);
    return sum;
}

Mag SubMag(const Mag& a, const Mag& b) {
    Mag diff = a;
    // Needs a >= b, so the final borrow is zero and is ignored.
    SubInto(diff.data(), diff.size(), b.data(), b.size());
    Trim(&diff);
    return diff;
}

Mag MulSchoolbook(const Mag& a, const Mag& b) {
    if (a.empty() || b.empty()) return {};
    Mag out(a.size() + b.size());
    SchoolRaw(a.data(), a.size(), b.data(), b.size(), out.data());
    Trim(&out);
    return out;
}

Mag MulKaratsuba(const Mag& a, const Mag& b) {
    if (a.empty() || b.empty()) return {};
    const Mag& longer = a.size() >= b.size() ? a : b;
    const Mag& shorter = a.size() >= b.size() ? b : a;
    // Karatsuba needs at least two digits to split; one-digit operands go to the schoolbook
    // product.
    if (longer.size() < 2) return MulSchoolbook(a, b);
    Mag out(a.size() + b.size());
    KaratsubaRaw(longer.data(), longer.size(), shorter.data(), shorter.size(), out.data(),
                 ScratchFor(longer.size()));
    Trim(&out);
    return out;
}

Mag MulMag(const Mag& a, const Mag& b) {
    if (a.empty() || b.empty()) return {};
    Mag out(a.size() + b.size());
    // The scratch is sized from the longer operand, which MulRaw splits first.
    MulRaw(a.data(), a.size(), b.data(), b.size(), out.data(), ScratchFor(std::max(a.size(), b.size())));
    Trim(&out);
    return out;
}

void FreeScratch() {
    // Swapping with an empty vector releases the memory, which clear would keep.
    Mag().swap(Scratch());
}

void DivModMag(const Mag& a, const Mag& b, Mag* q, Mag* r) {
    // a < b: quotient zero, remainder a.
    if (CompareMag(a, b) < 0) {
        if (r) *r = a;
        if (q) q->clear();
        return;
    }
    // b is trimmed and non-zero, so one digit means a single-digit divisor.
    if (b.size() == 1) {
        const Digit rem = DivSmall(a, b[0], q);
        if (r) *r = rem ? Mag{rem} : Mag{};
        return;
    }
    // Long division with quotient digits estimated from the top two digits of the
    // normalised remainder (the divisor's top digit shifted up to 2^29 or more).
    const size_t n = b.size();
    // m cannot wrap: a >= b here, so a has at least n digits.
    const size_t m = a.size() - n;
    // Shifts b so its top digit has bit 29 set, e.g. a top digit of 5 (3 bits) gives a shift of
    // 27; the divisor keeps n digits.
    const int shift = kDigitBits - TopBits(b.back());
    const Mag v = ShiftLeftMag(b, shift);
    Mag u = ShiftLeftMag(a, shift);
    // ShiftLeftMag trims, so u is padded back to a.size() + 1 digits and u[j + n] exists for j =
    // m.
    u.resize(a.size() + 1, 0);
    Mag quotient(m + 1, 0);
    for (size_t j = m + 1; j-- > 0;) {
        const uint64_t top = (uint64_t{u[j + n]} << kDigitBits) | u[j + n - 1];
        // Estimates the quotient digit from u's top two digits over v's top digit.
        uint64_t qhat = top / v[n - 1];
        uint64_t rhat = top % v[n - 1];
        // Lowers qhat while it is a full radix or more, or while its product with v's second digit
        // exceeds the three-digit window; each step moves v[n - 1] into rhat, and the loop ends
        // once rhat reaches the radix.
        while (qhat >= kRadix || qhat * v[n - 2] > ((rhat << kDigitBits) | u[j + n - 2])) {
            --qhat;
            rhat += v[n - 1];
            if (rhat >= kRadix) break;
        }
        int64_t borrow = 0;
        uint64_t carry = 0;
        // Subtracts qhat v from u[j .. j + n]: carry carries the high parts of the products and
        // borrow, by an arithmetic shift, is 0 or -1.
        for (size_t i = 0; i < n; ++i) {
            const uint64_t p = qhat * v[i] + carry;
            carry = p >> kDigitBits;
            const int64_t t = int64_t{u[i + j]} - static_cast<int64_t>(p & kDigitMask) + borrow;
            u[i + j] = static_cast<Digit>(t & kDigitMask);
            borrow = t >> kDigitBits;
        }
        const int64_t t = int64_t{u[j + n]} - static_cast<int64_t>(carry) + borrow;
        u[j + n] = static_cast<Digit>(t & kDigitMask);
        // A negative top means qhat v exceeded the window, so the quotient digit is one too large.
        if (t < 0) {
            // The estimate was one too large: add the divisor back.
            --qhat;
            Digit c = 0;
            for (size_t i = 0; i < n; ++i) {
                const Digit s = u[i + j] + v[i] + c;
                u[i + j] = s & kDigitMask;
                c = s >> kDigitBits;
            }
            // The carry out of the top cancels the borrow taken before and is dropped.
            u[j + n] = (u[j + n] + c) & kDigitMask;
        }
        quotient[j] = static_cast<Digit>(qhat);
    }
    if (q) {
        Trim(&quotient);
        *q = std::move(quotient);
    }
    if (r) {
        // The remainder is the low n digits of u, still shifted by the normalisation; shifting
        // right undoes it.
        u.resize(n);
        Trim(&u);
        *r = ShiftRightMag(u, shift);
    }
}

Mag ShiftLeftMag(const Mag& a, uint64_t bits) {
    if (a.empty()) return {};
    // bits = 65 gives words = 2 and rest = 5.
    const size_t words = static_cast<size_t>(bits / kDigitBits);
    const int rest = static_cast<int>(bits % kDigitBits);
    // The length_error is caught by PackageCall, which reports it as a failed allocation.
    if (words >= kMaxDigits - a.size()) throw std::length_error("number too long");
    Mag out(a.size() + words + 1, 0);
    for (size_t i = 0; i < a.size(); ++i) {
        const uint64_t v = uint64_t{a[i]} << rest;
        // OR, not assign: the digit below already wrote its high part into this slot.
        out[i + words] |= static_cast<Digit>(v & kDigitMask);
        out[i + words + 1] = static_cast<Digit>(v >> kDigitBits);
    }
    Trim(&out);
    return out;
}

Mag ShiftRightMag(const Mag& a, uint64_t bits) {
    const uint64_t words = bits / kDigitBits;
    // Every digit shifted out: zero.
    if (words >= a.size()) return {};
    const int rest = static_cast<int>(bits % kDigitBits);
    Mag out(a.size() - words, 0);
    for (size_t i = 0; i < out.size(); ++i) {
        uint64_t v = a[i + words] >> rest;
        // Fills the top rest bits from the next digit; for rest = 5 that is bits 0..4 of it moved
        // to 25..29.
        if (rest && i + words + 1 < a.size()) v |= (uint64_t{a[i + words + 1]} << (kDigitBits - rest)) & kDigitMask;
        out[i] = static_cast<Digit>(v);
    }
    Trim(&out);
    return out;
}

uint64_t BitLength(const Mag& a) {
    if (a.empty()) return 0;
    // Two digits with a top digit of 1 give 30 + 1 = 31 bits.
    return uint64_t{kDigitBits} * (a.size() - 1) + TopBits(a.back());
}

bool TestBit(const Mag& a, uint64_t bit) {
    const uint64_t word = bit / kDigitBits;
    // Bits above the magnitude read as zero.
    return word < a.size() && ((a[word] >> (bit % kDigitBits)) & 1);
}

// -------------------------------------------------------- signed numbers ----

Big FromUnsigned(uint64_t v) {
    Big b;
    // A 64-bit value takes at most three digits; zero gives an empty magnitude.
    for (; v; v >>= kDigitBits) b.mag.push_back(static_cast<Digit>(v & kDigitMask));
    return b;
}

Big FromLong(long v) {
    // The magnitude through unsigned arithmetic, so that the most negative long works too.
    Big b = FromUnsigned(v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
    b.neg = v < 0;
    return b;
}

Big Negated(Big a) {
    // Zero stays non-negative.
    if (!a.IsZero()) a.neg = !a.neg;
    return a;
}

Big Add(const Big& a, const Big& b) {
    Big out;
    // Equal signs add magnitudes; otherwise the smaller magnitude is subtracted from the larger,
    // whose sign the result takes.
    if (a.neg == b.neg) {
        out.mag = AddMag(a.mag, b.mag);
        out.neg = a.neg;
    } else if (CompareMag(a.mag, b.mag) >= 0) {
        out.mag = SubMag(a.mag, b.mag);
        out.neg = a.neg;
    } else {
        out.mag = SubMag(b.mag, a.mag);
        out.neg = b.neg;
    }
    // Equal magnitudes of opposite sign cancel; this clears the sign of the zero.
    if (out.IsZero()) out.neg = false;
    return out;
}

Big Sub(const Big& a, const Big& b) { return Add(a, Negated(b)); }

Big Mul(const Big& a, const Big& b) {
    Big out;
    out.mag = MulMag(a.mag, b.mag);
    out.neg = !out.IsZero() && a.neg != b.neg;
    return out;
}

int Compare(const Big& a, const Big& b) {
    // Different signs decide at once; with both negative the larger magnitude is the smaller
    // number.
    if (a.neg != b.neg) return a.neg ? -1 : 1;
    const int c = CompareMag(a.mag, b.mag);
    return a.neg ? -c : c;
}

bool DivFloor(const Big& a, const Big& b, Big* q, Big* r) {
    // A zero divisor writes neither q nor r.
    if (b.IsZero()) return false;
    Big quotient;
    Big rem;
    DivModMag(a.mag, b.mag, &quotient.mag, &rem.mag);
    // E.g. -7 / 2: magnitudes give 3 and 1, adjusted to 4 and 2 - 1 = 1, so q = -4, r = 1. For 7 /
    // -2 the same steps give q = -4, r = -1.
    if (a.neg != b.neg && !rem.IsZero()) {
        // Different signs and a remainder: round the quotient down, move the remainder
        // over to the divisor's side.
        quotient.mag = AddMag(quotient.mag, Mag{1});
        rem.mag = SubMag(b.mag, rem.mag);
    }
    quotient.neg = !quotient.IsZero() && a.neg != b.neg;
    rem.neg = !rem.IsZero() && b.neg;
    if (q) *q = std::move(quotient);
    if (r) *r = std::move(rem);
    return true;
}

Big Mod(const Big& a, const Big& n) {
    Big r;
    // DivFloor's result is ignored: a zero n leaves r zero.
    DivFloor(a, n, nullptr, &r);
    return r;
}

Big Gcd(const Big& a, const Big& b) {
    // Signs are ignored and the result is non-negative; Gcd(a, 0) is |a| and Gcd(0, 0) is zero.
    Mag x = a.mag;
    Mag y = b.mag;
    while (!y.empty()) {
        Mag r;
        DivModMag(x, y, nullptr, &r);
        x = std::move(y);
        y = std::move(r);
    }
    return Big{false, std::move(x)};
}

// Extended Euclid keeping only a's coefficient: t_i a ≡ r_i (mod n) at each step. E.g. a = 3, n =
// 7: remainders 7, 3, 1, 0 with coefficients 0, 1, -2, 7, so r0 = 1 and the inverse is -2 mod 7 =
// 5.
bool Inverse(const Big& a, const Big& n, Big* inv) {
    Big r0 = n;
    Big r1 = Mod(a, n);
    Big t0;
    Big t1 = FromLong(1);
    while (!r1.IsZero()) {
        Big q;
        Big r;
        DivFloor(r0, r1, &q, &r);
        Big t = Sub(t0, Mul(q, t1));
        r0 = std::move(r1);
        r1 = std::move(r);
        t0 = std::move(t1);
        t1 = std::move(t);
    }
    // When a ≡ 0 mod n the loop does not run and r0 is n; for n = 1 that is one and the inverse is
    // 0.
    if (!r0.IsOne()) {
        *inv = std::move(r0);
        return false;
    }
    *inv = Mod(t0, n);
    return true;
}

Big Shift(const Big& a, long bits, bool left) {
    // A negative count reverses the direction.
    const uint64_t amount = bits < 0 ? 0 - static_cast<uint64_t>(bits) : static_cast<uint64_t>(bits);
    if (bits < 0) left = !left;
    Big out;
    out.mag = left ? ShiftLeftMag(a.mag, amount) : ShiftRightMag(a.mag, amount);
    // The sign is kept unless the shift leaves zero.
    out.neg = !out.IsZero() && a.neg;
    return out;
}

long ToLongWrapped(const Big& a) {
    uint64_t v = 0;
    // Digits are folded in from the top, so bits above 64 fall off; unsigned negation then gives
    // the two's complement value.
    for (size_t i = a.mag.size(); i-- > 0;) v = (v << kDigitBits) | a.mag[i];
    return static_cast<long>(a.neg ? 0 - v : v);
}

bool FitsLong(const Big& a, long* v) {
    // More than 64 bits cannot fit; the limit below admits 2^63 only for a negative value.
    if (BitLength(a.mag) > 64) return false;
    const uint64_t limit = a.neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t m = 0;
    for (size_t i = a.mag.size(); i-- > 0;) m = (m << kDigitBits) | a.mag[i];
    if (m > limit) return false;
    *v = ToLongWrapped(a);
    return true;
}

// ------------------------------------------------------ exported numbers ----

Big Load(const long* number) {
    Big b;
    if (!number) return b;
    // number[0] is the signed length: its sign is the number's and its magnitude the digit count.
    const long len = number[0];
    const size_t n = len < 0 ? static_cast<size_t>(0 - static_cast<unsigned long>(len)) : static_cast<size_t>(len);
    b.mag.resize(n);
    // Each stored long is masked to a 30-bit digit.
    for (size_t i = 0; i < n; ++i) b.mag[i] = static_cast<Digit>(number[i + 1] & kDigitMask);
    Trim(&b.mag);
    // A negative length with all-zero digits still loads as non-negative zero.
    b.neg = len < 0 && !b.IsZero();
    return b;
}

bool Reserve(long** variable, long digits) {
    if (!*variable) {
        // A new number gets at least kMinCapacity digits of room.
        long* fresh = NewBlock(std::max(digits, kMinCapacity));
        if (!fresh) return false;
        *variable = fresh;
        return true;
    }
    long* block = *variable - 1;
    // Enough room already: the block is left in place.
    if (block[0] >= digits) return true;
    if (static_cast<unsigned long>(digits) > kMaxDigits) return false;
    // Exactly the room asked for: a number may move when it grows, and never shrinks.
    auto* grown = static_cast<long*>(realloc(block, (static_cast<size_t>(digits) + 2) * sizeof(long)));
    // realloc leaves the old block intact on failure, so the variable still holds the unchanged
    // number.
    if (!grown) return false;
    grown[0] = digits;
    *variable = grown + 1;
    return true;
}

bool Store(long** variable, const Big& x) {
    if (!variable) return true;
    // Zero still needs one digit of room.
    const long digits = std::max<long>(1, static_cast<long>(x.mag.size()));
    if (!Reserve(variable, digits)) {
        Say("encrypt assert(x)");
        return false;
    }
    long* p = *variable;
    if (x.IsZero()) {
        // Zero is written as length 1 with one zero digit, the form a new number has.
        p[0] = 1;
        p[1] = 0;
        return true;
    }
    for (size_t i = 0; i < x.mag.size(); ++i) p[i + 1] = x.mag[i];
    // The length's sign records the number's sign.
    p[0] = x.neg ? -digits : digits;
    return true;
}

void FreeNumber(long** variable) {
    if (!variable || !*variable) return;
    // The block starts one long before the pointer, at the capacity.
    free(*variable - 1);
    *variable = nullptr;
}

std::recursive_mutex& PackageMutex() {
    // Recursive, so a thread already holding the lock can take it again.
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace zavencrypt::bn
