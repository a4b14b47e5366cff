// The exported big-number functions: storage, signs, arithmetic, division, roots, gcd
// and inverses, and hexadecimal text.  Each runs under the package lock and stores its
// outputs only after reading its inputs.
#include <ctype.h>
#include <string.h>

#include <algorithm>

#include "cipher/bignum_internal.h"
#include "cipher/zavencrypt.h"

using namespace zavencrypt::bn;

namespace {

// The longest token StrToNumber reads; longer ones are refused.
constexpr size_t kMaxToken = 2047;

// One hexadecimal character per four bits.
constexpr double kHexPerDigit = 7.5;

// Integer square root of a magnitude by Newton's method from above.
Mag SqrtMag(const Mag& a) {
    // The root of zero is zero, an empty magnitude.
    if (a.empty()) return {};
    // Starts at 2^ceil(bits/2), which is at least the root. Example a = 10: x = 4, then y = (4 +
    // 2)/2 = 3; from 3, y = (3 + 3)/2 = 3 is not smaller, so 3 is returned.
    Mag x = ShiftLeftMag(Mag{1}, (BitLength(a) + 1) / 2);
    for (;;) {
        Mag q;
        DivModMag(a, x, &q, nullptr);
        Mag y = ShiftRightMag(AddMag(x, q), 1);
        // Stops at the first step that does not decrease x; from above, that x is floor(sqrt(a)).
        if (CompareMag(y, x) >= 0) return x;
        x = std::move(y);
    }
}

// Runs the division of zdiv and zmod: a null dividend and a null or zero divisor are
// refused with their messages.
int DivideInto(long* a, long* b, long** q, long** r) {
    if (!a) {
        // Outputs are cleared to zero even though the call then fails.
        if (q) Store(q, Big{});
        if (r) Store(r, Big{});
        Say("encrypt assert(in_a)");
        return 0;
    }
    Big quotient;
    Big rem;
    // A false result from DivFloor is reported as failure and nothing is stored.
    if (!DivFloor(Load(a), Load(b), &quotient, &rem)) {
        Say("encrypt assert(0)");
        return 0;
    }
    // The quotient is stored before the remainder, so a failed remainder store leaves the quotient
    // written.
    if (q && !Store(q, quotient)) return 0;
    if (r && !Store(r, rem)) return 0;
    return 1;
}

}  // namespace

int zsetlength(long** x, long digits) {
    return PackageCall([&] {
        if (!x) return 0;
        // A negative length is refused only when no number exists yet; otherwise Reserve decides.
        if (!*x && digits < 0) {
            Say("encrypt assert(0)");
            return 0;
        }
        if (!Reserve(x, digits)) {
            Say("encrypt assert(x)");
            return 0;
        }
        return 1;
    });
}

void zfree(long** x) {
    PackageCall([&] { FreeNumber(x); });
}

void vlFree(long** x) { zfree(x); }

void zzero(long** x) {
    PackageCall([&] { Store(x, Big{}); });
}

void zone(long** x) {
    PackageCall([&] { Store(x, FromLong(1)); });
}

void zintoz(long d, long** x) {
    PackageCall([&] { Store(x, FromLong(d)); });
}

long ztoint(long* a) {
    return PackageCall([&] { return ToLongWrapped(Load(a)); });
}

void zcopy(long* a, long** b) {
    PackageCall([&] {
        // Copying a number onto itself is skipped.
        if (b && *b == a && a) return;
        Store(b, Load(a));
    });
}

void znegate(long** x) {
    PackageCall([&] {
        // A null variable is left null rather than being created.
        if (x && *x) Store(x, Negated(Load(*x)));
    });
}

void zabs(long** x) {
    PackageCall([&] {
        if (!x) return;
        Big v = Load(*x);
        v.neg = false;
        Store(x, v);
    });
}

long zcompare(long* a, long* b) {
    return PackageCall([&] { return static_cast<long>(Compare(Load(a), Load(b))); });
}

long zscompare(long* a, long d) {
    return PackageCall([&] { return static_cast<long>(Compare(Load(a), FromLong(d))); });
}

void zadd(long* a, long* b, long** c) {
    PackageCall([&] { Store(c, Add(Load(a), Load(b))); });
}

void zsub(long* a, long* b, long** c) {
    PackageCall([&] { Store(c, Sub(Load(a), Load(b))); });
}

void zsadd(long* a, long d, long** c) {
    PackageCall([&] { Store(c, Add(Load(a), FromLong(d))); });
}

void zsubpos(long* a, long* b, long** c) {
    // Meant for 0 <= b <= a; the signed difference is as good and never wraps.
    PackageCall([&] { Store(c, Sub(Load(a), Load(b))); });
}

void zmul(long* a, long* b, long** c) {
    PackageCall([&] { Store(c, Mul(Load(a), Load(b))); });
}

void zmulin(long* a, long** b) {
    PackageCall([&] {
        if (b) Store(b, Mul(Load(a), Load(*b)));
    });
}

void zsmul(long* a, long d, long** c) {
    PackageCall([&] { Store(c, Mul(Load(a), FromLong(d))); });
}

void zsq(long* a, long** c) {
    PackageCall([&] {
        const Big v = Load(a);
        Store(c, Mul(v, v));
    });
}

void z2mul(long* a, long** b) {
    PackageCall([&] { Store(b, Shift(Load(a), 1, true)); });
}

int z2div(long* a, long** b) {
    return PackageCall([&] {
        const Big v = Load(a);
        Store(b, Shift(v, 1, false));
        // The returned bit is the parity of the input, read before the store, so a and b may be
        // the same variable.
        return v.IsOdd() ? 1 : 0;
    });
}

void zlshift(long* a, long k, long** b) {
    PackageCall([&] { Store(b, Shift(Load(a), k, true)); });
}

void zrshift(long* a, long k, long** b) {
    PackageCall([&] { Store(b, Shift(Load(a), k, false)); });
}

long zmakeodd(long** x) {
    return PackageCall([&] {
        // Zero and a null variable return -1 and are left unchanged.
        if (!x || !*x) return -1L;
        const Big v = Load(*x);
        if (v.IsZero()) return -1L;
        long zeros = 0;
        while (!TestBit(v.mag, static_cast<uint64_t>(zeros))) ++zeros;
        Store(x, Shift(v, zeros, false));
        return zeros;
    });
}

long zsdiv(long* a, long d, long** q) {
    return PackageCall([&] {
        // Division by zero returns 0 and leaves q untouched.
        if (d == 0) return 0L;
        Big quotient;
        Big rem;
        DivFloor(Load(a), FromLong(d), &quotient, &rem);
        if (q) Store(q, quotient);
        // Example a = 7, d = 2: q becomes 3 and 1 is returned.
        return ToLongWrapped(rem);  // |rem| < |d| always fits
    });
}

int zdiv(long* a, long* b, long** q, long** r) {
    return PackageCall([&] { return DivideInto(a, b, q, r); });
}

int zmod(long* a, long* b, long** r) {
    return PackageCall([&] { return DivideInto(a, b, nullptr, r); });
}

int zsqrt(long* a, long** s, long** r) {
    return PackageCall([&] {
        const Big v = Load(a);
        if (v.neg) {
            Say("encrypt assert(0)");
            return 0;
        }
        const Big root{false, SqrtMag(v.mag)};
        // r receives a - s*s: for a = 10, s = 3 and r = 1, and 0 is returned because 10 is not a
        // perfect square.
        const Big rest = Sub(v, Mul(root, root));
        Store(s, root);
        Store(r, rest);
        return rest.IsZero() ? 1 : 0;
    });
}

long zsqrts(long a) {
    return PackageCall([&] {
        // Non-positive arguments give 0.
        if (a <= 0) return 0L;
        long root = 0;
        // If FitsLong rejects the value, root keeps its starting 0.
        FitsLong(Big{false, SqrtMag(FromLong(a).mag)}, &root);
        return root;
    });
}

void zgcd(long* a, long* b, long** g) {
    PackageCall([&] { Store(g, Gcd(Load(a), Load(b))); });
}

int zinv(long* a, long* n, long** c) {
    return PackageCall([&] {
        const Big va = Load(a);
        const Big vn = Load(n);
        // Not a question with an answer: say so instead of claiming an inverse.
        if (!a || !n || va.neg || vn.neg || vn.IsZero()) return -1;
        Big result;
        const bool found = Inverse(va, vn, &result);
        if (!Store(c, result)) return -1;
        // 0 means an inverse was found and stored, 1 that none exists; c is stored in both cases.
        return found ? 0 : 1;
    });
}

long zinvs(long a, long n) {
    return PackageCall([&] {
        // A non-positive modulus gives 0; 0 is also the result when FitsLong rejects the inverse,
        // since v starts at 0.
        if (n <= 0) return 0L;
        Big inv;
        Inverse(FromLong(a), FromLong(n), &inv);
        long v = 0;
        FitsLong(inv, &v);
        return v;
    });
}

int zstart() {
    // Quotient digits are exact integer estimates here, so there are no floating-point
    // margins to measure.
    return 1;
}

long value(char c) {
    // '0' and every non-hexadecimal character map to 0.
    if (c >= '1' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

int eulav(long d) {
    static const char kDigits[] = "0123456789ABCDEF";
    // Upper-case digits only; values outside 0 to 15 give 63.
    return (d >= 0 && d <= 15) ? kDigits[d] : 63;
}

int StrToNumber(char* in, long** number) {
    return PackageCall([&] {
        if (!in || !number) return 0;
        const char* p = in;
        while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
        size_t len = 0;
        while (p[len] && !isspace(static_cast<unsigned char>(p[len]))) ++len;
        // The length is checked before a sign is removed, so a bare "-" parses as zero.
        if (len == 0 || len > kMaxToken) return 0;
        bool negative = false;
        // Both '-' and '_' mark a negative number.
        if (*p == '-' || *p == '_') {
            negative = true;
            ++p;
            --len;
        }
        // Four bits per character, the last character lowest; anything that is not a
        // hexadecimal digit counts as 0.
        Big v;
        v.mag.assign(static_cast<size_t>(static_cast<double>(len) / kHexPerDigit) + 2, 0);
        for (size_t i = 0; i < len; ++i) {
            // Characters are read from the right, four bits each: "1aF" puts F at bits 0 to 3, a
            // at 4 to 7 and 1 at 8 to 11, giving 431.
            const auto d = static_cast<Digit>(value(p[len - 1 - i]));
            const size_t word = 4 * i / kDigitBits;
            const int at = static_cast<int>(4 * i % kDigitBits);
            v.mag[word] |= (d << at) & kDigitMask;
            // A digit straddling a word boundary puts its high bits at the bottom of the next
            // word, which the two spare words make room for.
            if (at > kDigitBits - 4) v.mag[word + 1] |= d >> (kDigitBits - at);
        }
        Trim(&v.mag);
        // "-0" becomes plain zero, so zero never carries a sign.
        v.neg = negative && !v.IsZero();
        // The variable's number is reused (or grown), never leaked.
        if (!Reserve(number, std::max<long>(1, static_cast<long>(v.mag.size())))) {
            Say("encrypt assert(zsetlength(&a, (long) (strlen(in) / log16rad)))");
            return 0;
        }
        return Store(number, v) ? 1 : 0;
    });
}

int NumberToStr(char* out, long* number) {
    return PackageCall([&] {
        if (!out) return 0;
        out[0] = '\0';
        if (!number) {
            Say("encrypt assert(vlNum)");
            return 0;
        }
        // Only the magnitude is written, in upper-case hexadecimal, at least one digit: 431 has 9
        // bits, so 3 digits, "1AF". The buffer must hold the digits plus the terminator.
        const Big v = Load(number);
        const uint64_t bits = BitLength(v.mag);
        const uint64_t nibbles = bits == 0 ? 1 : (bits + 3) / 4;
        for (uint64_t i = 0; i < nibbles; ++i) {
            const uint64_t low = 4 * (nibbles - 1 - i);
            int d = 0;
            // Builds each digit from its four bits, highest first.
            for (int k = 3; k >= 0; --k) d = (d << 1) | (TestBit(v.mag, low + k) ? 1 : 0);
            out[i] = static_cast<char>(eulav(d));
        }
        out[nibbles] = '\0';
        return 1;
    });
}

int ZavFreeKarMem() {
    return PackageCall([] {
        FreeScratch();
        return 1;
    });
}
