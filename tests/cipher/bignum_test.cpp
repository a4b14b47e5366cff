// The big-number package: storage form, signs, arithmetic and division rules, roots,
// gcd and inverses, hexadecimal text, the two products, thread safety, and random
// cases against OpenSSL's BIGNUM.
#include <gtest/gtest.h>
#include <limits.h>
#include <openssl/bn.h>

#include "cipher/bignum_internal.h"
#include "cipher/zavencrypt.h"
#include "tests/cipher/cipher_test_util.h"

using namespace ciphertest;

namespace {

// A random number of `digits` hexadecimal characters, maybe negative.
std::string RandomHex(std::mt19937_64& rng, size_t digits, bool allow_negative = true) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    if (allow_negative && rng() % 2) s += '-';
    // The leading digit is never 0, so the text has exactly `digits` digits and no leading zero,
    // the form the package writes back.
    s += kHex[1 + rng() % 15];
    for (size_t i = 1; i < digits; ++i) s += kHex[rng() % 16];
    return s;
}

std::string Int128Hex(__int128 v) {
    const bool negative = v < 0;
    // Negating after the cast to unsigned keeps the most negative 128-bit value well defined.
    unsigned __int128 m = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string s;
    // A do-while, so zero still gives "0".
    do {
        s.insert(s.begin(), "0123456789ABCDEF"[static_cast<int>(m & 15)]);
        m >>= 4;
    } while (m);
    return (negative ? "-" : "") + s;
}

// A number is a pointer p: p[-1] holds the room in digits, p[0] the digit count carrying the
// number's sign, and p[1] onwards 30-bit digits, lowest first. Zero has length 1 and digit 0. 2^40
// + 3 is 3 + 2^10 * 2^30, hence digits {3, 1024} and length -2 for the negative. The 63 bits of
// LONG_MAX need three digits, the top one 7.
TEST(BigNumberStorage, LayoutOfSmallValues) {
    const struct {
        long v;
        long length;
        std::vector<long> digits;
    } cases[] = {
        {-5, -1, {5}},
        {0, 1, {0}},
        {1L << 30, 2, {0, 1}},
        {-(1L << 40) - 3, -2, {3, 1L << 10}},
        {LONG_MAX, 3, {(1L << 30) - 1, (1L << 30) - 1, 7}},
        {LONG_MIN, -3, {0, 0, 8}},
    };
    for (const auto& c : cases) {
        Num n(c.v);
        ASSERT_NE(n.get(), nullptr);
        EXPECT_EQ(n.get()[-1], 20) << c.v;  // a new number has room for 20 digits
        EXPECT_EQ(n.get()[0], c.length) << c.v;
        for (size_t i = 0; i < c.digits.size(); ++i) EXPECT_EQ(n.get()[i + 1], c.digits[i]) << c.v;
        EXPECT_EQ(n.value(), c.v);
    }
}

// A new number gets room for at least 20 digits, starts as zero and grows to exactly the room
// asked for, but never shrinks.
TEST(BigNumberStorage, SetLengthGrowsToExactlyTheRoomAskedAndFreeClears) {
    long* x = nullptr;
    EXPECT_EQ(zsetlength(&x, 5), 1);
    EXPECT_EQ(x[-1], 20);
    EXPECT_EQ(zsetlength(&x, 57), 1);
    EXPECT_EQ(x[-1], 57);
    EXPECT_EQ(x[0], 1);
    EXPECT_EQ(x[1], 0);
    EXPECT_EQ(zsetlength(&x, 10), 1);  // never shrinks
    EXPECT_EQ(x[-1], 57);
    // -4 on a number that already exists returns 1; -1 on a null number below is refused with a
    // printed line.
    EXPECT_EQ(zsetlength(&x, -4), 1);
    zfree(&x);
    EXPECT_EQ(x, nullptr);
    // zfree accepts a pointer that is already null.
    zfree(&x);
    {
        StdoutCapture capture;
        EXPECT_EQ(zsetlength(&x, -1), 0);
        EXPECT_EQ(x, nullptr);
        EXPECT_EQ(capture.text(), "encrypt assert(0)\n");
    }
    {
        StdoutCapture capture;
        // A request too large to allocate prints and leaves x null.
        EXPECT_EQ(zsetlength(&x, LONG_MAX), 0);
        EXPECT_EQ(x, nullptr);
        EXPECT_EQ(capture.text(), "encrypt assert(x)\n");
    }
    zone(&x);
    EXPECT_EQ(ztoint(x), 1);
    zzero(&x);
    EXPECT_EQ(ztoint(x), 0);
    vlFree(&x);
    EXPECT_EQ(x, nullptr);
    // ztoint treats null as zero.
    EXPECT_EQ(ztoint(nullptr), 0);
}

TEST(BigNumberStorage, FailedGrowthLeavesTheOutputAsItWas) {
    Num a(12345);
    Num out(99);
    StdoutCapture capture;
    // A shift by LONG_MAX/2 bits needs more room than can be had; the refusal must leave out's old
    // value in place.
    zlshift(a.get(), LONG_MAX / 2, out.var());
    EXPECT_EQ(capture.text(), "encrypt assert(x)\n");
    EXPECT_EQ(out.value(), 99);
}

TEST(BigNumberCompare, NullCountsAsZero) {
    Num m5(-5);
    Num p5(5);
    Num zero(0L);
    // A null number compares as zero; results are -1, 0 or 1.
    EXPECT_EQ(zcompare(nullptr, m5.get()), 1);
    EXPECT_EQ(zcompare(nullptr, p5.get()), -1);
    EXPECT_EQ(zcompare(nullptr, zero.get()), 0);
    EXPECT_EQ(zcompare(m5.get(), p5.get()), -1);
    EXPECT_EQ(zscompare(m5.get(), -5), 0);
    EXPECT_EQ(zscompare(m5.get(), -6), 1);
    EXPECT_EQ(zscompare(nullptr, 1), -1);
}

// Every pair of the values runs through each operation and is checked against native arithmetic;
// the sums stay within a long.
TEST(BigNumberArithmetic, SignedSumsDifferencesAndProductsMatchNativeArithmetic) {
    const long values[] = {0, 1, -1, 7, -7, 1L << 30, -(1L << 30), (1L << 30) - 1, 123456789012345L, -98765432109876L};
    for (long a : values) {
        for (long b : values) {
            SCOPED_TRACE(testing::Message() << a << " , " << b);
            Num na(a);
            Num nb(b);
            Num r;
            zadd(na.get(), nb.get(), r.var());
            EXPECT_EQ(r.value(), a + b);
            zsub(na.get(), nb.get(), r.var());
            EXPECT_EQ(r.value(), a - b);
            zsadd(na.get(), b, r.var());
            EXPECT_EQ(r.value(), a + b);
            if (r.value() == 0) {
                EXPECT_EQ(r.get()[0], 1);  // zero is never negative
            }
            // Products such as 123456789012345 squared overflow a long, so the expectation is
            // formed in 128 bits and compared as text.
            const std::string product = Int128Hex(static_cast<__int128>(a) * b);
            zmul(na.get(), nb.get(), r.var());
            EXPECT_EQ(r.hex(), product);
            zsmul(na.get(), b, r.var());
            EXPECT_EQ(r.hex(), product) << "small product";
            // The inputs are untouched and an output may be an input.
            EXPECT_EQ(na.value(), a);
            EXPECT_EQ(nb.value(), b);
            Num acc(a);
            // acc is both input and output of zadd.
            zadd(acc.get(), nb.get(), acc.var());
            EXPECT_EQ(acc.value(), a + b);
            Num in_place(b);
            // zmulin multiplies its second argument in place by the first.
            zmulin(na.get(), in_place.var());
            EXPECT_EQ(in_place.hex(), product);
            // zsubpos is only called with 0 <= b <= a, so the difference is never negative.
            if (b >= 0 && b <= a) {
                zsubpos(na.get(), nb.get(), r.var());
                EXPECT_EQ(r.value(), a - b);
            }
        }
    }
}

TEST(BigNumberArithmetic, SignsAndAbsoluteValues) {
    Num a(-12);
    znegate(a.var());
    EXPECT_EQ(a.value(), 12);
    zabs(a.var());
    EXPECT_EQ(a.value(), 12);
    znegate(a.var());
    zabs(a.var());
    EXPECT_EQ(a.value(), 12);
    Num zero(0L);
    znegate(zero.var());
    // Negating zero keeps its length at +1.
    EXPECT_EQ(zero.get()[0], 1);
    Num copy;
    zcopy(a.get(), copy.var());
    EXPECT_EQ(copy.value(), 12);
    // Copying null gives zero.
    zcopy(nullptr, copy.var());
    EXPECT_EQ(copy.value(), 0);
    zcopy(a.get(), a.var());
    EXPECT_EQ(a.value(), 12);
    Num sq;
    Num m(-(1L << 31));
    // (-2^31)^2 = 2^62, in hexadecimal 4 followed by fifteen zeros.
    zsq(m.get(), sq.var());
    EXPECT_EQ(sq.hex(), "4000000000000000");
    z2mul(m.get(), sq.var());
    EXPECT_EQ(sq.value(), -(1L << 32));
}

// Quotients are rounded down and remainders take the divisor's sign: -7 / 2 gives q = -4 and r =
// 1, since -4*2 + 1 = -7, while 7 / -2 gives -4 and -1.
TEST(BigNumberDivision, QuotientRoundsDownAndRemainderTakesTheDivisorsSign) {
    const struct {
        long a, b, q, r;
    } cases[] = {
        {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1}, {7, 2, 3, 1},     {-8, 2, -4, 0},
        {8, -2, -4, 0}, {0, -3, 0, 0},   {5, 7, 0, 5},    {-5, 7, -1, 2},   {5, -7, -1, -2},
        {-(1L << 50) - 1, 1L << 35, -(1L << 15) - 1, (1L << 35) - 1},
        {LONG_MIN, -1, 0, 0},  // the quotient 2^63 does not fit a long; checked by text below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        Num a(c.a);
        Num b(c.b);
        Num q;
        Num r;
        ASSERT_EQ(zdiv(a.get(), b.get(), q.var(), r.var()), 1);
        if (c.a == LONG_MIN) {
            EXPECT_EQ(q.hex(), "8000000000000000");
        } else {
            EXPECT_EQ(q.value(), c.q);
        }
        EXPECT_EQ(r.value(), c.r);
        Num m;
        ASSERT_EQ(zmod(a.get(), b.get(), m.var()), 1);
        EXPECT_EQ(m.value(), c.r);
        Num sq;
        // zsdiv takes the divisor as a long, returns the remainder and writes the same quotient as
        // zdiv.
        EXPECT_EQ(zsdiv(a.get(), c.b, sq.var()), c.r);
        EXPECT_EQ(sq.hex(), q.hex());
    }
}

TEST(BigNumberDivision, RefusedDivisions) {
    Num a(10);
    Num zero(0L);
    Num q(77);
    Num r(88);
    {
        StdoutCapture capture;
        // A zero or null divisor prints and leaves both q and r as they were.
        EXPECT_EQ(zdiv(a.get(), zero.get(), q.var(), r.var()), 0);
        EXPECT_EQ(zdiv(a.get(), nullptr, q.var(), r.var()), 0);
        EXPECT_EQ(zmod(a.get(), nullptr, r.var()), 0);
        EXPECT_EQ(capture.text(), "encrypt assert(0)\nencrypt assert(0)\nencrypt assert(0)\n");
        EXPECT_EQ(q.value(), 77);
        EXPECT_EQ(r.value(), 88);
    }
    {
        StdoutCapture capture;
        // A null dividend prints a different line and sets both q and r to 0.
        EXPECT_EQ(zdiv(nullptr, a.get(), q.var(), r.var()), 0);
        EXPECT_EQ(capture.text(), "encrypt assert(in_a)\n");
        EXPECT_EQ(q.value(), 0);
        EXPECT_EQ(r.value(), 0);
    }
    Num keep(5);
    // A long divisor of 0 returns 0 and leaves the output alone.
    EXPECT_EQ(zsdiv(a.get(), 0, keep.var()), 0);
    EXPECT_EQ(keep.value(), 5);
}

// Shifts act on the magnitude and keep the sign, so -1 shifted right by 1 gives 0, not -1; a
// negative count shifts the other way.
TEST(BigNumberShifts, MagnitudeShiftsKeepTheSign) {
    const struct {
        long a, k, right, left;
    } cases[] = {
        {-1000, 3, -125, -8000}, {-1, 1, 0, -2}, {1000, -3, 8000, 125}, {5, 0, 5, 5}, {-(1L << 40), 40, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " by " << c.k);
        Num a(c.a);
        Num out;
        zrshift(a.get(), c.k, out.var());
        EXPECT_EQ(out.value(), c.right);
        // left = 0 marks a row whose left shift does not fit a long: -(2^40) shifted left by 40 is
        // -(2^80).
        if (c.left != 0) {
            zlshift(a.get(), c.k, out.var());
            EXPECT_EQ(out.value(), c.left);
        }
    }
    Num m7(-7);
    Num half;
    // z2div halves the magnitude and returns the bit it dropped: -7 gives -3 and 1, 8 gives 4 and
    // 0, null gives 0 and 0.
    EXPECT_EQ(z2div(m7.get(), half.var()), 1);
    EXPECT_EQ(half.value(), -3);
    Num eight(8);
    EXPECT_EQ(z2div(eight.get(), half.var()), 0);
    EXPECT_EQ(half.value(), 4);
    EXPECT_EQ(z2div(nullptr, half.var()), 0);
    EXPECT_EQ(half.value(), 0);
    Num big(1);
    // 2^200 goes beyond a long and is shifted back down to 2.
    zlshift(big.get(), 200, big.var());
    zrshift(big.get(), 199, big.var());
    EXPECT_EQ(big.value(), 2);
}

TEST(BigNumberShifts, MakeOdd) {
    Num n(48);
    // zmakeodd strips factors of two and returns their count: 48 = 2^4 * 3.
    EXPECT_EQ(zmakeodd(n.var()), 4);
    EXPECT_EQ(n.value(), 3);
    Num neg(-(3L << 33));
    EXPECT_EQ(zmakeodd(neg.var()), 33);
    EXPECT_EQ(neg.value(), -3);
    Num zero(0L);
    // Zero and null have no odd part and return -1.
    EXPECT_EQ(zmakeodd(zero.var()), -1);
    long* none = nullptr;
    EXPECT_EQ(zmakeodd(&none), -1);
}

TEST(BigNumberRoots, SquareRoots) {
    Num s;
    Num r;
    // zsqrt writes s = floor of the square root and r = a - s^2, and returns 1 when r is 0; null
    // counts as zero, which is a square.
    EXPECT_EQ(zsqrt(nullptr, s.var(), r.var()), 1);
    EXPECT_EQ(s.value(), 0);
    EXPECT_EQ(r.value(), 0);
    Num ten(10);
    EXPECT_EQ(zsqrt(ten.get(), s.var(), r.var()), 0);
    EXPECT_EQ(s.value(), 3);
    EXPECT_EQ(r.value(), 1);
    Num square(1L << 62);
    EXPECT_EQ(zsqrt(square.get(), s.var(), r.var()), 1);
    EXPECT_EQ(s.value(), 1L << 31);
    Num neg(-4);
    StdoutCapture capture;
    // A negative number prints and returns 0.
    EXPECT_EQ(zsqrt(neg.get(), s.var(), r.var()), 0);
    EXPECT_EQ(capture.text(), "encrypt assert(0)\n");
    const struct {
        long a, root;
    } words[] = {{0, 0}, {-9, 0}, {1, 1}, {3, 1}, {4, 2}, {99, 9}, {LONG_MAX, 3037000499L}};
    for (const auto& w : words) EXPECT_EQ(zsqrts(w.a), w.root) << w.a;
}

TEST(BigNumberRoots, RandomLargeSquareRootsBracketTheNumber) {
    std::mt19937_64 rng(31);
    for (int i = 0; i < 30; ++i) {
        // Random nonnegative numbers of up to 120 hexadecimal digits; roots are checked by a = s^2
        // + r and (s + 1)^2 > a.
        Num a(RandomHex(rng, 1 + rng() % 120, false));
        Num s;
        Num r;
        zsqrt(a.get(), s.var(), r.var());
        Num sq;
        zsq(s.get(), sq.var());
        Num sum;
        zadd(sq.get(), r.get(), sum.var());
        EXPECT_EQ(sum.hex(), a.hex());  // a = s^2 + r
        Num next;
        zsadd(s.get(), 1, next.var());
        Num next_sq;
        zsq(next.get(), next_sq.var());
        EXPECT_EQ(zcompare(next_sq.get(), a.get()), 1);  // (s + 1)^2 > a
        EXPECT_GE(zscompare(r.get(), 0), 0);
    }
}

TEST(BigNumberGcd, GcdAndInverses) {
    const struct {
        long a, b, g;
    } gcds[] = {{12, 18, 6}, {-12, 18, 6}, {12, -18, 6}, {0, -7, 7}, {0, 0, 0}, {17, 5, 1}};
    for (const auto& c : gcds) {
        Num a(c.a);
        Num b(c.b);
        Num g;
        zgcd(a.get(), b.get(), g.var());
        EXPECT_EQ(g.value(), c.g) << c.a << " " << c.b;
    }
    const struct {
        long a, n;
        int rc;
        long c;
    } inverses[] = {{3, 7, 0, 5}, {4, 6, 1, 2}, {10, 7, 0, 5}, {1, 1, 0, 0}, {0, 9, 1, 9}};
    for (const auto& c : inverses) {
        Num a(c.a);
        Num n(c.n);
        Num out;
        EXPECT_EQ(zinv(a.get(), n.get(), out.var()), c.rc) << c.a << " mod " << c.n;
        EXPECT_EQ(out.value(), c.c);
    }
    // Questions without an answer are refused, the output untouched.
    Num seven(7);
    Num minus(-3);
    Num zero(0L);
    Num out(42);
    // A null or negative a and a negative or zero n are refused with -1 before out is written.
    EXPECT_EQ(zinv(nullptr, seven.get(), out.var()), -1);
    EXPECT_EQ(zinv(minus.get(), seven.get(), out.var()), -1);
    EXPECT_EQ(zinv(seven.get(), minus.get(), out.var()), -1);
    EXPECT_EQ(zinv(seven.get(), zero.get(), out.var()), -1);
    EXPECT_EQ(out.value(), 42);
    EXPECT_EQ(zinvs(3, 7), 5);
    // zinvs accepts a negative a: -3 * 2 = -6 = 1 mod 7.
    EXPECT_EQ(zinvs(-3, 7), 2);
    EXPECT_EQ(zinvs(123456789, 1000000007), 18633540);
}

TEST(BigNumberText, ReadingTokens) {
    const struct {
        const char* text;
        int rc;
        const char* hex;  // signed result
    } cases[] = {
        {"1aF", 1, "1AF"},     {"-1aF", 1, "-1AF"}, {"_1aF", 1, "-1AF"}, {"00ff zz", 1, "FF"},
        {"-", 1, "0"},         {"0x1F", 1, "1F"},   {"xyz9", 1, "9"},    {"  \t 12\n34", 1, "12"},
        {"-0", 1, "0"},        {"", 0, nullptr},    {"   ", 0, nullptr},
        {"123456789abcdef0123456789ABCDEF", 1, "123456789ABCDEF0123456789ABCDEF"},
    };
    // Each row reads into a number holding 5, so a refused read must leave the text "5".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Num n(5);
        // StrToNumber takes a modifiable char*, so the text is copied into a std::string first.
        std::string text = c.text;
        EXPECT_EQ(StrToNumber(text.data(), n.var()), c.rc);
        // The rows fix the reader's rules: a '-' or '_' makes the number negative, non-digits
        // before the digits are skipped, whitespace or another non-digit ends the token ("12\n34"
        // reads 12), "-0" gives plain 0, and empty or blank text returns 0.
        EXPECT_EQ(n.hex(), c.hex ? c.hex : "5");
    }
    Num n(431);
    EXPECT_EQ(n.value(), 431);
    std::string t = "1aF";
    EXPECT_EQ(StrToNumber(t.data(), n.var()), 1);
    // 0x1AF = 256 + 160 + 15 = 431, so the value seen before and after reading is the same.
    EXPECT_EQ(n.value(), 431);
    EXPECT_EQ(StrToNumber(nullptr, n.var()), 0);
}

// Reading into a variable that holds a number reuses it (the leak check of the test run
// would report a lost block); an overlong token is refused.
TEST(BigNumberText, ReadingReusesTheVariableAndRefusesOverlongTokens) {
    long* n = nullptr;
    for (int i = 0; i < 5; ++i) {
        // Tokens of 40, 80, ... 200 digits, each longer than the last, are read into the same
        // variable.
        std::string text = std::string(static_cast<size_t>(40 * (i + 1)), 'f');
        ASSERT_EQ(StrToNumber(text.data(), &n), 1);
    }
    std::string longest(2047, 'A');
    ASSERT_EQ(StrToNumber(longest.data(), &n), 1);
    // 2100 zero bytes leave room for the 2047 digits and the terminator.
    std::string back(2100, '\0');
    ASSERT_EQ(NumberToStr(back.data(), n), 1);
    EXPECT_EQ(std::string(back.c_str()), longest);
    std::string too_long = "-" + std::string(2047, '1');
    // A sign and 2047 digits make 2048 characters, one more than the longest token accepted; the
    // refused reads must keep the last number.
    EXPECT_EQ(StrToNumber(too_long.data(), &n), 0);
    std::string way_too_long(5000, '7');
    EXPECT_EQ(StrToNumber(way_too_long.data(), &n), 0);
    ASSERT_EQ(NumberToStr(back.data(), n), 1);
    EXPECT_EQ(std::string(back.c_str()), longest);  // untouched
    zfree(&n);
}

TEST(BigNumberText, WritingAndRoundTrips) {
    const struct {
        long v;
        const char* text;
    } cases[] = {{255, "FF"}, {-255, "FF"}, {0, "0"}, {1L << 30, "40000000"}, {LONG_MIN, "8000000000000000"}};
    for (const auto& c : cases) {
        Num n(c.v);
        // NumberToStr writes only the magnitude: -255 gives "FF" and LONG_MIN gives
        // 8000000000000000.
        char out[32];
        EXPECT_EQ(NumberToStr(out, n.get()), 1);
        EXPECT_STREQ(out, c.text);
    }
    char out[8] = "junk";
    StdoutCapture capture;
    // A null number prints, returns 0 and leaves an empty string in the buffer.
    EXPECT_EQ(NumberToStr(out, nullptr), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(capture.text(), "encrypt assert(vlNum)\n");
    std::mt19937_64 rng(17);
    for (int i = 0; i < 50; ++i) {
        const std::string hex = RandomHex(rng, 1 + rng() % 300);
        // RandomHex writes no leading zeros, so text read and written again must come back
        // unchanged.
        EXPECT_EQ(Num(hex).hex(), hex);
    }
}

TEST(BigNumberText, DigitValuesAndCharacters) {
    // value maps a hexadecimal digit of either case to 0..15 and any other character to 0.
    EXPECT_EQ(value('0'), 0);
    EXPECT_EQ(value('7'), 7);
    EXPECT_EQ(value('a'), 10);
    EXPECT_EQ(value('F'), 15);
    EXPECT_EQ(value('g'), 0);
    EXPECT_EQ(value('-'), 0);
    // eulav writes uppercase digits and 63, which is '?', for anything outside 0..15.
    EXPECT_EQ(eulav(0), '0');
    EXPECT_EQ(eulav(11), 'B');
    EXPECT_EQ(eulav(16), 63);
    EXPECT_EQ(eulav(-1), 63);
}

namespace bn = zavencrypt::bn;

bn::Mag RandomMag(std::mt19937_64& rng, size_t digits) {
    bn::Mag m(digits);
    for (auto& d : m) d = static_cast<bn::Digit>(rng() & bn::kDigitMask);
    // Setting a bit in the last digit means it is never zero; an empty Mag is left empty.
    if (digits) m.back() |= 1;
    return m;
}

TEST(BigNumberProducts, KaratsubaEqualsSchoolbook) {
    std::mt19937_64 rng(40);
    // Equal, unequal, very small and odd sizes go through both MulKaratsuba and MulMag, each
    // checked against MulSchoolbook.
    const std::pair<size_t, size_t> sizes[] = {{40, 40}, {30, 30}, {29, 31}, {64, 64}, {100, 31}, {200, 7},
                                               {1, 50},  {2, 2},   {77, 150}, {301, 299}, {45, 23}};
    for (const auto& [na, nb] : sizes) {
        SCOPED_TRACE(testing::Message() << na << " x " << nb);
        const bn::Mag a = RandomMag(rng, na);
        const bn::Mag b = RandomMag(rng, nb);
        const bn::Mag school = bn::MulSchoolbook(a, b);
        EXPECT_EQ(bn::MulKaratsuba(a, b), school);
        EXPECT_EQ(bn::MulMag(a, b), school);
    }
    // All-ones digits make the largest carries.
    const bn::Mag ones(40, bn::kDigitMask);
    EXPECT_EQ(bn::MulKaratsuba(ones, ones), bn::MulSchoolbook(ones, ones));
    // Freeing the memory kept for Karatsuba products returns 1, and MulMag must still give the
    // same product afterwards.
    EXPECT_EQ(ZavFreeKarMem(), 1);
    EXPECT_EQ(bn::MulMag(ones, ones), bn::MulSchoolbook(ones, ones));
}

TEST(BigNumberProducts, ArithmeticMatchesOpenSsl) {
    std::mt19937_64 rng(99);
    BN_CTX* ctx = BN_CTX_new();
    for (int i = 0; i < 60; ++i) {
        const std::string ha = RandomHex(rng, 1 + rng() % 400);
        const std::string hb = RandomHex(rng, 1 + rng() % 250);
        SCOPED_TRACE(ha + " , " + hb);
        Num a(ha);
        Num b(hb);
        Bn ba(ha);
        Bn bb(hb);
        Num r;
        Bn expect;
        zmul(a.get(), b.get(), r.var());
        BN_mul(expect.b, ba.b, bb.b, ctx);
        EXPECT_EQ(r.hex(), expect.hex());
        zsq(a.get(), r.var());
        BN_sqr(expect.b, ba.b, ctx);
        EXPECT_EQ(r.hex(), expect.hex());
        zadd(a.get(), b.get(), r.var());
        BN_add(expect.b, ba.b, bb.b);
        EXPECT_EQ(r.hex(), expect.hex());
        zgcd(a.get(), b.get(), r.var());
        BN_gcd(expect.b, ba.b, bb.b, ctx);
        EXPECT_EQ(r.hex(), expect.hex());
        // OpenSSL truncates towards zero; move to the floor rule.
        Num q;
        Num rem;
        ASSERT_EQ(zdiv(a.get(), b.get(), q.var(), rem.var()), 1);
        Bn tq;
        Bn tr;
        BN_div(tq.b, tr.b, ba.b, bb.b, ctx);
        // Where the remainder is nonzero and the signs differ, the floor quotient is one below the
        // truncated one and the divisor is added to the remainder: -7 / 2 truncates to -3 and -1,
        // which become -4 and 1.
        if (!BN_is_zero(tr.b) && BN_is_negative(ba.b) != BN_is_negative(bb.b)) {
            BN_sub(tq.b, tq.b, BN_value_one());
            BN_add(tr.b, tr.b, bb.b);
        }
        EXPECT_EQ(q.hex(), tq.hex());
        EXPECT_EQ(rem.hex(), tr.hex());
    }
    BN_CTX_free(ctx);
}

// One package lock serialises all calls: threads computing on their own numbers (and
// reading one shared number) at once all get exact results.
TEST(BigNumberThreads, ConcurrentCallsStayExact) {
    constexpr int kThreads = 6;
    Num shared("123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
    // RunOnThreads returns each thread's count of wrong results, in thread order.
    const auto errors = RunOnThreads(kThreads, [&shared](int t) {
        std::mt19937_64 rng(700 + t);
        int wrong = 0;
        for (int i = 0; i < 150; ++i) {
            Num a(RandomHex(rng, 300));
            Num p;
            Num q;
            Num r;
            zmul(a.get(), shared.get(), p.var());
            // p = a * shared, so dividing by shared must give back a with remainder zero.
            zdiv(p.get(), shared.get(), q.var(), r.var());
            wrong += zcompare(q.get(), a.get()) != 0 || zscompare(r.get(), 0) != 0;
            // Each thread frees the product memory between iterations while the others may be
            // multiplying; exact results show that these calls are serialised too.
            ZavFreeKarMem();
        }
        return wrong;
    });
    EXPECT_EQ(errors, std::vector<int>(kThreads, 0));
}

}  // namespace
