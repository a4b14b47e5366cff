// Modular products and powers, the Montgomery form, and the random generator.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "cipher/zavencrypt.h"
#include "tests/cipher/cipher_test_util.h"

using namespace ciphertest;

namespace {

// Each table row runs ZavExpMod on small longs and checks both the return code and b. Together the
// rows fix the rules: a negative exponent takes an inverse (3^-1 mod 7 = 5, since 3*5 = 15 = 1 mod
// 7); a missing inverse (2 mod 4) returns 0 and leaves b alone; a negative base still lands in
// 0..n-1 (-64 mod 7 = 6); a negative modulus gives a result of its sign (125 mod -7 = -1); and n =
// 1 gives 0.
TEST(ZavExpMod, ResultsAndRefusals) {
    const struct {
        long a, e, n;
        // 1 when a result was written, 0 when the call was refused.
        int rc;
        long b;  // -99: left as it was
    } cases[] = {
        {4, 13, 497, 1, 445}, {3, -1, 7, 1, 5},  {2, -1, 4, 0, -99}, {9, 0, 7, 1, 1},
        {-4, 3, 7, 1, 6},     {5, 3, -7, 1, -1}, {2, 10, 1, 1, 0},   {123456789, 987654321, 1000000007, 1, 652541198},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "^" << c.e << " mod " << c.n);
        Num a(c.a);
        Num e(c.e);
        Num n(c.n);
        // b starts at -99 so a row that must leave b unwritten can be told apart from one that
        // writes.
        Num b(-99);
        EXPECT_EQ(ZavExpMod(a.get(), e.get(), n.get(), b.var()), c.rc);
        EXPECT_EQ(b.value(), c.b);
    }
    // These inputs and b are shared by every refusal row, so each expected b follows from the rows
    // before: the null-base row writes 0 and the zero-modulus row is then checked against that 0.
    Num a(3);
    Num e(5);
    Num zero(0L);
    Num b(-99);
    const struct {
        long* a;
        long* e;
        long* n;
        int rc;
        // The exact text the refusal must print to stdout, newline included.
        const char* said;
        long b;
    } refusals[] = {
        {a.get(), e.get(), nullptr, 0, "encrypt assert(n&&e)\n", -99},
        {a.get(), nullptr, e.get(), 0, "encrypt assert(n&&e)\n", -99},
        {nullptr, e.get(), e.get(), 0, "encrypt assert(a)\n", 0},
        {a.get(), e.get(), zero.get(), 0, "encrypt assert(0)\n", 0},
    };
    for (const auto& r : refusals) {
        // A fresh capture per row, so each row's message is checked on its own.
        StdoutCapture capture;
        EXPECT_EQ(ZavExpMod(r.a, r.e, r.n, b.var()), r.rc);
        EXPECT_EQ(capture.text(), r.said);
        EXPECT_EQ(b.value(), r.b);
    }
}

// zexpmod returns nothing, so only b and the printed text can be checked; a null exponent acts as
// zero and a null base as the number zero.
TEST(ZexpMod, EdgeRulesAndMessages) {
    Num a(3);
    Num e(4);
    Num n(7);
    Num zero(0L);
    Num b(-99);
    zexpmod(a.get(), e.get(), n.get(), b.var());
    EXPECT_EQ(b.value(), 4);  // 81 mod 7
    // A null exponent gives a^0 = 1.
    zexpmod(a.get(), nullptr, n.get(), b.var());
    EXPECT_EQ(b.value(), 1);
    // A null base gives 0^4 = 0.
    zexpmod(nullptr, e.get(), n.get(), b.var());
    EXPECT_EQ(b.value(), 0);
    zexpmod(a.get(), zero.get(), n.get(), b.var());
    EXPECT_EQ(b.value(), 1);
    // zsexpmod takes its exponent as a long: 3^-1 mod 7 = 5 because 3*5 = 15 = 1 mod 7.
    zsexpmod(a.get(), -1, n.get(), b.var());
    EXPECT_EQ(b.value(), 5);
    {
        StdoutCapture capture;
        // b is reset to -99 so the null-modulus call can be seen to leave it unwritten.
        zintoz(-99, b.var());
        zexpmod(a.get(), e.get(), nullptr, b.var());
        EXPECT_EQ(capture.text(), "encrypt assert(n)\n");
        EXPECT_EQ(b.value(), -99);
    }
    {
        // 6^-1 mod 9 does not exist: b holds gcd(6^1 mod 9, 9) = 3.
        StdoutCapture capture;
        Num six(6);
        Num nine(9);
        Num minus_one(-1);
        zexpmod(six.get(), minus_one.get(), nine.get(), b.var());
        EXPECT_EQ(capture.text(), "encrypt assert(0)\n");
        EXPECT_EQ(b.value(), 3);
    }
}

// z2expmod computes 2^e mod n; it is checked against zexpmod and ZavExpMod with base 2 on the same
// inputs.
TEST(ZexpMod, BaseTwoAgreesWithDoubling) {
    std::mt19937_64 rng(2);
    Num two(2);
    for (int i = 0; i < 40; ++i) {
        // Exponents in 0..99999, so e = 0 can occur.
        Num e(static_cast<long>(rng() % 100000));
        // The +2 keeps n at 2 or more, so no modulus is zero or one.
        Num n(static_cast<long>(rng() % 1000000007 + 2));
        Num by_doubling;
        Num by_squaring;
        Num entry;
        z2expmod(e.get(), n.get(), by_doubling.var());
        zexpmod(two.get(), e.get(), n.get(), by_squaring.var());
        // ASSERT stops the loop at the first refusal instead of comparing an unwritten result.
        ASSERT_EQ(ZavExpMod(two.get(), e.get(), n.get(), entry.var()), 1);
        EXPECT_EQ(by_doubling.hex(), by_squaring.hex());
        EXPECT_EQ(entry.hex(), by_squaring.hex());
    }
    // Both numbers are read from hexadecimal text and are too large for a long.
    Num big_e("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF1234");
    Num big_n("C90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD");
    Num d;
    Num s;
    z2expmod(big_e.get(), big_n.get(), d.var());
    zexpmod(two.get(), big_e.get(), big_n.get(), s.var());
    EXPECT_EQ(d.hex(), s.hex());
    // A negative exponent asks z2expmod for the inverse of 2 modulo 9.
    Num m1(-1);
    Num nine(9);
    z2expmod(m1.get(), nine.get(), d.var());
    EXPECT_EQ(d.value(), 5);  // 2 * 5 = 10 = 1 mod 9
    Num zero(0L);
    Num keep(-99);
    // Three refusals in a row: a zero and a null modulus print the same message, and 2^-1 mod 4
    // has no inverse because 2 divides 4; keep must stay at -99 after all three.
    StdoutCapture capture;
    z2expmod(big_e.get(), zero.get(), keep.var());
    z2expmod(big_e.get(), nullptr, keep.var());
    Num four(4);
    z2expmod(m1.get(), four.get(), keep.var());
    EXPECT_EQ(capture.text(),
              "encrypt modulus zero in z2expmod\nencrypt modulus zero in z2expmod\n"
              "encrypt undefined quotient in z2expmod\n");
    EXPECT_EQ(keep.value(), -99);
    // A null exponent acts as zero: 2^0 mod 4 = 1.
    z2expmod(nullptr, four.get(), keep.var());
    EXPECT_EQ(keep.value(), 1);
}

TEST(ZexpMod, RandomPowersMatchOpenSsl) {
    std::mt19937_64 rng(1234);
    BN_CTX* ctx = BN_CTX_new();
    for (int i = 0; i < 12; ++i) {
        Bn a;
        Bn e;
        Bn n;
        Bn r;
        // Base 200..999 bits, exponent 10..609 bits and modulus 100..999 bits. BN_RAND_TOP_ONE
        // sets the modulus's top bit, so it is never zero and has exactly the bit count drawn. The
        // base may exceed the modulus, so the reduction of the base is exercised as well.
        BN_rand(a.b, 200 + static_cast<int>(rng() % 800), BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        BN_rand(e.b, 10 + static_cast<int>(rng() % 600), BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        BN_rand(n.b, 100 + static_cast<int>(rng() % 900), BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        BN_mod_exp(r.b, a.b, e.b, n.b, ctx);
        // Numbers pass between the two packages as hexadecimal text.
        Num za(a.hex());
        Num ze(e.hex());
        Num zn(n.hex());
        Num out;
        ASSERT_EQ(ZavExpMod(za.get(), ze.get(), zn.get(), out.var()), 1);
        EXPECT_EQ(out.hex(), r.hex());
        // out is overwritten by a second route to the same power.
        zexpmod(za.get(), ze.get(), zn.get(), out.var());
        EXPECT_EQ(out.hex(), r.hex());
    }
    BN_CTX_free(ctx);
}

TEST(ModularArithmetic, ProductsSquaresAndDifferences) {
    Num a(123456789);
    Num b(-987654321);
    Num n(1000003);
    Num c(-99);
    EXPECT_EQ(zmulmod(a.get(), b.get(), n.get(), c.var()), 1);
    // The product is formed in 128 bits because it does not fit 64. C++ % keeps the dividend's
    // sign, so n is added and the remainder taken again to land in 0..n-1, the range zmulmod
    // returns for a positive modulus.
    const long expected = static_cast<long>(((static_cast<__int128>(123456789) * -987654321) % 1000003 + 1000003) % 1000003);
    EXPECT_EQ(c.value(), expected);
    EXPECT_EQ(zsqmod(b.get(), n.get(), c.var()), 1);
    // The square is positive, so one % already lands in 0..n-1.
    EXPECT_EQ(c.value(), static_cast<long>((static_cast<__int128>(987654321) * 987654321) % 1000003));
    Num x(3);
    Num y(5);
    Num seven(7);
    // 3 - 5 = -2, which is 5 mod 7.
    zsubmod(x.get(), y.get(), seven.get(), c.var());
    EXPECT_EQ(c.value(), 5);
    zsubmod(y.get(), x.get(), seven.get(), c.var());
    EXPECT_EQ(c.value(), 2);
    // A null first operand acts as zero: 0 - 3 = -3, which is 4 mod 7.
    zsubmod(nullptr, x.get(), seven.get(), c.var());
    EXPECT_EQ(c.value(), 4);
    StdoutCapture capture;
    // The printed lines come in call order: a null modulus in zmulmod, a null base in zmulmod,
    // then the two zsqmod refusals, then zsubmod's.
    EXPECT_EQ(zmulmod(a.get(), b.get(), nullptr, c.var()), 0);
    EXPECT_EQ(zmulmod(nullptr, b.get(), n.get(), c.var()), 0);
    // The null-base refusals write 0 to c, unlike the null-modulus ones.
    EXPECT_EQ(c.value(), 0);
    // c is set back to -99 before each group so a refusal that writes can be told from one that
    // does not.
    zintoz(-99, c.var());
    EXPECT_EQ(zsqmod(a.get(), nullptr, c.var()), 0);
    EXPECT_EQ(zsqmod(nullptr, n.get(), c.var()), 0);
    EXPECT_EQ(c.value(), 0);
    zintoz(-99, c.var());
    zsubmod(x.get(), y.get(), nullptr, c.var());
    EXPECT_EQ(c.value(), -99);
    EXPECT_EQ(capture.text(),
              "encrypt assert(n)\nencrypt assert(a&&n)\nencrypt assert(n)\nencrypt assert(a)\n"
              "encrypt modulus zero in zsubmod\n");
}

// Before any Montgomery modulus is started, each of the three calls prints and leaves c unwritten.
// Per the expected text, only zmontmul's message starts with "encrypt".
TEST(Montgomery, UndefinedBeforeAnyStart) {
    Num a(5);
    Num c(-99);
    StdoutCapture capture;
    zmontmul(a.get(), a.get(), c.var());
    zmontsq(a.get(), c.var());
    ztom(a.get(), c.var());
    EXPECT_EQ(capture.text(),
              "encrypt undefined Montgomery modulus in zmontmul\nundefined Montgomery modulus in zmontsq\n"
              "undefined Montgomery modulus in ztom\n");
    EXPECT_EQ(c.value(), -99);
}

TEST(Montgomery, ProductsInMontgomeryFormAfterAStart) {
    // zmcomposite starts the Montgomery modulus at its (odd) number.
    Num n("F123456789ABCDEF0123456789ABCDEF1");  // 2^129-ish, odd
    // Zero rounds find no witness, so the number is not reported composite, and the Montgomery
    // modulus is left at n.
    EXPECT_EQ(zmcomposite(n.get(), 0), 0);
    std::mt19937_64 rng(8);
    for (int i = 0; i < 20; ++i) {
        // Shifting right by 2 keeps each value below 2^62, so it fits a positive long.
        Num a(static_cast<long>(rng() >> 2));
        Num b(static_cast<long>(rng() >> 2));
        Num am;
        Num bm;
        // ztom moves a number into Montgomery form for the modulus that was started; the loop
        // checks that the Montgomery product and square of the forms equal the forms of the plain
        // zmulmod and zsqmod results.
        ztom(a.get(), am.var());
        ztom(b.get(), bm.var());
        Num prod_m;
        zmontmul(am.get(), bm.get(), prod_m.var());
        Num prod;
        zmulmod(a.get(), b.get(), n.get(), prod.var());
        Num expect_m;
        ztom(prod.get(), expect_m.var());
        EXPECT_EQ(prod_m.hex(), expect_m.hex());
        Num sq_m;
        zmontsq(am.get(), sq_m.var());
        Num sq;
        zsqmod(a.get(), n.get(), sq.var());
        ztom(sq.get(), expect_m.var());
        EXPECT_EQ(sq_m.hex(), expect_m.hex());
    }
    Num c(-99);
    // A null first factor gives 0.
    zmontmul(nullptr, n.get(), c.var());
    EXPECT_EQ(c.value(), 0);
    // After the package state is freed the modulus is undefined again.
    EXPECT_EQ(ZavVerylongNumFree(), 1);
    StdoutCapture capture;
    // With the modulus cleared, zmontsq refuses again.
    zmontsq(n.get(), c.var());
    EXPECT_EQ(capture.text(), "undefined Montgomery modulus in zmontsq\n");
}

TEST(RandomNumbers, BoundsAndDegenerateBounds) {
    // A fixed seed keeps the draws repeatable from run to run.
    zrstarts(42);
    // A bound of zero or less gives 0 rather than a refusal.
    EXPECT_EQ(zrandom(0), 0);
    EXPECT_EQ(zrandom(-5), 0);
    // Below a bound of 1 the only value is 0.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(zrandom(1), 0);
    std::vector<int> seen(7, 0);
    // 700 draws below 7 must stay in 0..6, and each value must turn up at least once, about 100
    // times on average.
    for (int i = 0; i < 700; ++i) {
        const long v = zrandom(7);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 7);
        ++seen[static_cast<size_t>(v)];
    }
    for (int count : seen) EXPECT_GT(count, 0);
    Num one(1);
    Num r(-99);
    // zrandomb with a number bound of 1 can only give 0.
    zrandomb(one.get(), r.var());
    EXPECT_EQ(r.value(), 0);
    // This bound is read from hexadecimal text and is too large for a long.
    Num bound("10000000000000000000000000");
    for (int i = 0; i < 50; ++i) {
        zrandomb(bound.get(), r.var());
        // Each draw must lie in [0, bound).
        EXPECT_GE(zscompare(r.get(), 0), 0);
        EXPECT_LT(zcompare(r.get(), bound.get()), 0);
    }
}

TEST(RandomNumbers, ExplicitSeedsRepeatTheirSequence) {
    auto draw = [] {
        std::vector<long> v;
        // Each draw is eight values below 2^40.
        for (int i = 0; i < 8; ++i) v.push_back(zrandom(1L << 40));
        return v;
    };
    zrstarts(123);
    const auto first = draw();
    zrstarts(123);
    EXPECT_EQ(draw(), first);
    zrstarts(124);
    // Whole sequences are compared, so one differing value is enough for a different seed.
    EXPECT_NE(draw(), first);
    Num seed(123);
    // zrstart takes its seed as a number and returns 1; the number 123 repeats the sequence of
    // zrstarts(123).
    EXPECT_EQ(zrstart(seed.get()), 1);
    EXPECT_EQ(draw(), first);
    StdoutCapture capture;
    // A null seed is refused with 0 and a printed line.
    EXPECT_EQ(zrstart(nullptr), 0);
    EXPECT_EQ(capture.text(), "encrypt assert(in_a)\n");
}

// Without an explicit seed the generator takes one from the system's entropy: two
// fresh starts within the same second draw different sequences.
TEST(RandomNumbers, UnseededStartsDiffer) {
    std::vector<std::vector<long>> runs;
    for (int run = 0; run < 3; ++run) {
        // Freeing the package state drops the seed, so the first zrandom of each run must start
        // the generator again.
        ZavVerylongNumFree();
        std::vector<long> v;
        for (int i = 0; i < 4; ++i) v.push_back(zrandom(1L << 30));
        runs.push_back(v);
    }
    EXPECT_NE(runs[0], runs[1]);
    EXPECT_NE(runs[1], runs[2]);
}

// Same signature as zrandomb, so it can stand in as zrandoml's generator.
void CountingGenerator(long* bound, long** r);
// Reset before the counted call below, since other calls may have run it before.
int g_generator_calls = 0;

void CountingGenerator(long* bound, long** r) {
    ++g_generator_calls;
    zsadd(bound, -1, r);  // the largest value below the bound
}

// zrandoml(bits, r, generator) writes a number of exactly |bits| bits, negative when bits is
// negative.
TEST(RandomNumbers, ExactBitLengths) {
    zrstarts(9);
    const struct {
        long bits;
        int sign;
    } cases[] = {{2, 1}, {30, 1}, {31, 1}, {64, 1}, {200, 1}, {-64, -1}, {-2, -1}};
    for (const auto& c : cases) {
        Num r;
        zrandoml(c.bits, r.var(), zrandomb);
        Num lo(1);
        const long size = c.bits < 0 ? -c.bits : c.bits;
        // lo = 2^(size-1) and hi = 2^size bound the magnitude: for bits = -64, |r| must lie in
        // [2^63, 2^64).
        zlshift(lo.get(), size - 1, lo.var());
        Num mag;
        // The magnitude is compared on a copy so r's own sign can still be checked afterwards.
        zcopy(r.get(), mag.var());
        zabs(mag.var());
        EXPECT_GE(zcompare(mag.get(), lo.get()), 0) << c.bits;
        Num hi;
        z2mul(lo.get(), hi.var());
        EXPECT_LT(zcompare(mag.get(), hi.get()), 0) << c.bits;
        EXPECT_EQ(zscompare(r.get(), 0), c.sign) << c.bits;
    }
    Num r(5);
    // Sizes 0, 1 and -1 leave only one possible value each: 0, 1 and -1.
    zrandoml(0, r.var(), zrandomb);
    EXPECT_EQ(r.value(), 0);
    zrandoml(1, r.var(), zrandomb);
    EXPECT_EQ(r.value(), 1);
    zrandoml(-1, r.var(), zrandomb);
    EXPECT_EQ(r.value(), -1);
    g_generator_calls = 0;
    // CountingGenerator always gives its bound less one, and the 10-bit result is 1023 = 2^10 - 1
    // after one call: the generator's largest answer maps to the largest 10-bit value, and one
    // draw covers the whole range.
    zrandoml(10, r.var(), CountingGenerator);
    EXPECT_EQ(g_generator_calls, 1);
    EXPECT_EQ(r.value(), 1023);
}

}  // namespace
