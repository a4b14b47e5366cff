// The prime generator, trial division, the probable-prime tests and random primes.
#include <gtest/gtest.h>
#include <limits.h>
#include <openssl/bn.h>

#include "cipher/zavencrypt.h"
#include "tests/cipher/cipher_test_util.h"

using namespace ciphertest;

namespace {

// 2^bits + add as a number.
std::string PowerOfTwoHex(int bits, int add) {
    Num one(1);
    Num p;
    // 1 shifted left by bits, then add is added: bits 31 and add -1 give 2^31 - 1.
    zlshift(one.get(), bits, p.var());
    zsadd(p.get(), add, p.var());
    return p.hex();
}

bool OpenSslPrime(const std::string& hex) {
    Bn b(hex);
    BN_CTX* ctx = BN_CTX_new();
    // BN_check_prime returns 1 for a probable prime, 0 for a composite and -1 on error, so only 1
    // counts as prime.
    const int rc = BN_check_prime(b.b, ctx, nullptr);
    BN_CTX_free(ctx);
    return rc == 1;
}

TEST(PrimeGenerator, StartsAtTwoOrThree) {
    std::vector<long> got;
    for (int i = 0; i < 5; ++i) got.push_back(zpnext());  // before any start: from 2
    EXPECT_EQ(got, (std::vector<long>{2, 3, 5, 7, 11}));
    // zp returns the prime that zpnext handed out last.
    EXPECT_EQ(zp(), 11);
    // zpstart starts again at 3 and zp reads 0 until the next zpnext; zpstart2 starts again at 2.
    zpstart();
    EXPECT_EQ(zp(), 0);
    got.clear();
    for (int i = 0; i < 3; ++i) got.push_back(zpnext());
    EXPECT_EQ(got, (std::vector<long>{3, 5, 7}));
    zpstart2();
    EXPECT_EQ(zp(), 0);
    got.clear();
    for (int i = 0; i < 5; ++i) got.push_back(zpnext());
    EXPECT_EQ(got, (std::vector<long>{2, 3, 5, 7, 11}));
}

// Every prime up to 200000 from zpnext must match a sieve of Eratosthenes over the same range,
// including where the generator moves on to a new window.
TEST(PrimeGenerator, WalksAcrossWindowsLikeASieve) {
    constexpr long kTop = 200000;
    std::vector<bool> composite(kTop + 1, false);
    std::vector<long> expected;
    for (long i = 2; i <= kTop; ++i) {
        if (composite[i]) continue;
        expected.push_back(i);
        // Marking begins at i*i because smaller multiples of i were already marked by smaller
        // primes.
        for (long j = i * i; j <= kTop; j += i) composite[j] = true;
    }
    zpstart2();
    std::vector<long> got;
    // The loop ends on the first prime above kTop; that prime is taken from the generator but not
    // stored.
    for (long p = zpnext(); p <= kTop; p = zpnext()) got.push_back(p);
    EXPECT_EQ(got, expected);
}

TEST(PrimeGenerator, JumpsToABound) {
    // zpnextb returns the smallest prime not below the bound and moves the generator there: 32768
    // is even, so 32771, and zpnext then continues with 32779.
    EXPECT_EQ(zpnextb(32768), 32771);
    EXPECT_EQ(zpnext(), 32779);
    EXPECT_EQ(zp(), 32779);
    const struct {
        long bound, prime;
    } cases[] = {{-5, 2}, {0, 2}, {2, 2}, {3, 3}, {4, 5}, {32767, 32771}, {65537, 65537}, {1000000, 1000003}};
    for (const auto& c : cases) EXPECT_EQ(zpnextb(c.bound), c.prime) << c.bound;
    EXPECT_EQ(zpnextb(1073807240), 1073807281);
    // One step past 1073807240 the generator has nothing left and returns 0, as for LONG_MAX.
    EXPECT_EQ(zpnextb(1073807241), 0);
    EXPECT_EQ(zpnextb(LONG_MAX), 0);
}

// Past the last window the generator answers 2 and starts again as after zpstart.
TEST(PrimeGenerator, WrapsAfterTheLastWindow) {
    EXPECT_EQ(zpnextb(1073807240), 1073807281);
    long p = 0;
    int steps = 0;
    // At most 20 steps, so a generator that never returns to 2 ends the loop with p not 2 and
    // fails below instead of hanging.
    for (p = zpnext(); p != 2 && steps < 20; p = zpnext()) {
        EXPECT_GT(p, 1073807281);
        ++steps;
    }
    EXPECT_EQ(p, 2);
    EXPECT_EQ(zpnext(), 3);
    EXPECT_EQ(zpnext(), 5);
}

// ztridiv(n, q, low, high) returns the first prime in [low, high] that divides n and writes n
// divided by it to q. When no prime in the range divides n it returns the next prime past high and
// leaves q: 97 over 3..9 gives 11, and 77 over 3..3 gives 5. A negative n gives a negative
// quotient, and low 0 starts the search at 2.
TEST(TrialDivision, FirstDividingPrimeInRange) {
    const struct {
        long n, low, high, prime, quotient;  // quotient -99: not written
    } cases[] = {
        {91, 3, 10, 7, 13},       {97, 3, 9, 11, -99},       {91, 8, 20, 13, 7},    {-91, 3, 10, 7, -13},
        {2 * 3 * 5, 0, 10, 2, 15}, {1000003L * 1000033, 3, 1000010, 1000003, 1000033},
        {77, 3, 3, 5, -99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " in " << c.low << ".." << c.high);
        Num n(c.n);
        Num q(-99);
        EXPECT_EQ(ztridiv(n.get(), q.var(), c.low, c.high), c.prime);
        EXPECT_EQ(q.value(), c.quotient);
    }
    Num n(91);
    Num q;
    // A negative low, a low above high or a high of 2^30 gives 0.
    EXPECT_EQ(ztridiv(n.get(), q.var(), -1, 10), 0);
    EXPECT_EQ(ztridiv(n.get(), q.var(), 10, 9), 0);
    EXPECT_EQ(ztridiv(n.get(), q.var(), 3, 1L << 30), 0);
}

// Trial division runs through the prime generator, yet afterwards zpnext carries on from where it
// was: 3 was handed out, so the next prime is 5.
TEST(TrialDivision, LeavesTheGeneratorWhereItWas) {
    zpstart();
    EXPECT_EQ(zpnext(), 3);
    Num n(1000003L * 1000033);
    Num q;
    EXPECT_EQ(ztridiv(n.get(), q.var(), 3, 2000000), 1000003);
    EXPECT_EQ(zpnext(), 5);
    EXPECT_EQ(zp(), 5);
}

// name labels failures, hex is the number as text and probably_prime is the answer expected from
// zprobprime.
struct Candidate {
    const char* name;
    std::string hex;
    long probably_prime;
};

std::vector<Candidate> Candidates() {
    return {
        {"2", "2", 1},
        {"3", "3", 1},
        {"5", "5", 1},
        {"7", "7", 1},
        {"11", "B", 1},
        {"13", "D", 1},
        {"65537", "10001", 1},
        {"2^31-1", PowerOfTwoHex(31, -1), 1},
        {"2^61-1", PowerOfTwoHex(61, -1), 1},
        {"2^89-1", PowerOfTwoHex(89, -1), 1},
        {"2^127-1", PowerOfTwoHex(127, -1), 1},
        {"2^521-1", PowerOfTwoHex(521, -1), 1},
        {"0", "0", 0},
        {"1", "1", 0},
        {"9", "9", 0},
        {"15", "F", 0},
        {"561", "231", 0},
        {"2047 = 2^11-1", "7FF", 0},
        {"2^61+1", PowerOfTwoHex(61, 1), 0},
        {"2^67-1", PowerOfTwoHex(67, -1), 0},
        {"2^64", PowerOfTwoHex(64, 0), 0},
        // Carmichael numbers (6k+1)(12k+1)(18k+1) with factors beyond the trial division.
        {"601*1201*1801", "4D7BDED1", 0},
        {"1171*2341*3511", "23DADEC09", 0},
        // A square of a prime beyond the trial division.
        {"1000003^2", "E8D5009D89", 0},
        {"-7", "-7", 0},
    };
}

TEST(ProbablePrime, KnownPrimesAndComposites) {
    // The seed fixes the random bases of the five rounds, so any failure repeats.
    zrstarts(5);
    for (const auto& c : Candidates()) {
        Num n(c.hex);
        EXPECT_EQ(zprobprime(n.get(), 5), c.probably_prime) << c.name;
    }
    // A null number is not a probable prime.
    EXPECT_EQ(zprobprime(nullptr, 5), 0);
}

TEST(ProbablePrime, CompositeRoundsAgree) {
    zrstarts(6);
    for (const auto& c : Candidates()) {
        Num n(c.hex);
        // Negative numbers are only put to zmcomposite, which always calls them composite.
        if (zscompare(n.get(), 0) < 0) {
            EXPECT_EQ(zmcomposite(n.get(), 5), 1) << c.name;
            continue;
        }
        const long composite = c.probably_prime ? 0 : 1;
        EXPECT_EQ(zmcomposite(n.get(), 5), composite) << c.name;
        // zcomposite takes the address of a number, so it gets a copy; the check after the three
        // calls shows that with positive rounds the number is left as it was.
        long* copy = nullptr;
        zcopy(n.get(), &copy);
        EXPECT_EQ(zcomposite(&copy, 5, 2), composite) << c.name;
        EXPECT_EQ(zcomposite(&copy, 5, 0), composite) << c.name;
        EXPECT_EQ(zcomposite(&copy, 5, 3), composite) << c.name;
        EXPECT_EQ(zcompare(copy, n.get()), 0);
        zfree(&copy);
    }
    // A null address and an address holding null both count as composite.
    EXPECT_EQ(zcomposite(nullptr, 5, 2), 1);
    long* none = nullptr;
    EXPECT_EQ(zcomposite(&none, 5, 2), 1);
    EXPECT_EQ(zmcomposite(nullptr, 5), 1);
    // No rounds: an odd number beyond trial division passes.
    Num carmichael("4D7BDED1");
    EXPECT_EQ(zcomposite(carmichael.var(), 0, 2), 0);
    EXPECT_EQ(zmcomposite(carmichael.get(), 0), 0);
}

// With t < 0 a failed round looks for a factor; Carmichael numbers give one up.
TEST(ProbablePrime, NegativeRoundsFindAFactorOfACarmichaelNumber) {
    zrstarts(77);
    for (const char* hex : {"4D7BDED1", "23DADEC09"}) {
        Num original(hex);
        Num n(hex);
        // A return of -1 means a factor was found and written over n; it must lie strictly between
        // 1 and the original and divide it with remainder zero.
        ASSERT_EQ(zcomposite(n.var(), -30, 0), -1) << hex;
        EXPECT_GT(zscompare(n.get(), 1), 0);
        EXPECT_LT(zcompare(n.get(), original.get()), 0);
        Num q;
        Num r;
        zdiv(original.get(), n.get(), q.var(), r.var());
        EXPECT_EQ(zscompare(r.get(), 0), 0) << hex << " by " << n.hex();
    }
}

// ZavRandomPrime(bits, p) writes a prime of exactly |bits| bits, which OpenSSL must also call
// prime; a negative size also asks for a prime that is 3 mod 4.
TEST(RandomPrime, SizesAndForms) {
    zrstarts(2024);
    for (long bits : {64L, -64L, 31L, -31L, 3L, -3L, 130L, -200L}) {
        SCOPED_TRACE(bits);
        Num p;
        ASSERT_EQ(ZavRandomPrime(bits, p.var()), 1);
        const long size = bits < 0 ? -bits : bits;
        Num lo(1);
        zlshift(lo.get(), size - 1, lo.var());
        Num hi;
        z2mul(lo.get(), hi.var());
        EXPECT_GE(zcompare(p.get(), lo.get()), 0);
        EXPECT_LT(zcompare(p.get(), hi.get()), 0);
        EXPECT_TRUE(OpenSslPrime(p.hex())) << p.hex();
        if (bits < 0) {
            // zsdiv returns the remainder; the quotient is not needed, so null is passed for it.
            EXPECT_EQ(zsdiv(p.get(), 4, nullptr), 3);
        }
    }
    // Sizes 1, 0, -1 and LONG_MIN are refused with 0, and p keeps -99.
    for (long bits : {1L, 0L, -1L, LONG_MIN}) {
        Num p(-99);
        EXPECT_EQ(ZavRandomPrime(bits, p.var()), 0) << bits;
        EXPECT_EQ(p.value(), -99);
    }
    std::vector<int> seen(4, 0);
    // The only 2-bit primes are 2 and 3: both must turn up in 40 unsigned draws, and the 3-mod-4
    // form can only give 3.
    for (int i = 0; i < 40; ++i) {
        Num p;
        ASSERT_EQ(ZavRandomPrime(2, p.var()), 1);
        ASSERT_TRUE(p.value() == 2 || p.value() == 3) << p.value();
        // seen is indexed by the prime itself, so it needs four entries to reach index 3.
        ++seen[static_cast<size_t>(p.value())];
        ASSERT_EQ(ZavRandomPrime(-2, p.var()), 1);
        EXPECT_EQ(p.value(), 3);
    }
    EXPECT_GT(seen[2], 0);
    EXPECT_GT(seen[3], 0);
}

// The last test of a prime above 30 bits leaves the Montgomery modulus at the prime.
TEST(RandomPrime, LeavesTheMontgomeryModulusAtTheResult) {
    Num p;
    ASSERT_EQ(ZavRandomPrime(64, p.var()), 1);
    Num one(1);
    Num r;
    // ztom of 1 gives R mod the Montgomery modulus, so matching R mod p shows that the modulus in
    // force is p.
    ztom(one.get(), r.var());
    Num big_r(1);
    zlshift(big_r.get(), 90, big_r.var());  // R = 2^(30 x 3) for a 64-bit modulus
    Num expected;
    zmod(big_r.get(), p.get(), expected.var());
    EXPECT_EQ(r.hex(), expected.hex());
}

TEST(RandomPrime, RandomOddNumbersAgreeWithOpenSsl) {
    zrstarts(31337);
    std::mt19937_64 rng(3);
    int primes = 0;
    for (int i = 0; i < 300; ++i) {
        // Two of every three candidates are odd values below 2^62.
        Num n(static_cast<long>((rng() >> 2) | 1));
        if (i % 3 == 0) {
            Num big;
            zrandoml(100 + static_cast<long>(rng() % 60), big.var(), zrandomb);
            // The remainder by 2 is 1 for odd numbers, so 1 is added only when big is even; n
            // becomes odd and 100..159 bits long.
            zsadd(big.get(), zsdiv(big.get(), 2, nullptr) ? 0 : 1, n.var());
        }
        const bool ours = zprobprime(n.get(), 5) == 1;
        EXPECT_EQ(ours, OpenSslPrime(n.hex())) << n.hex();
        primes += ours;
    }
    // At least one prime must be found, so the comparison is not made only on composites.
    EXPECT_GT(primes, 0);
}

}  // namespace
