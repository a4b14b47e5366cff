// Helpers of the cipher tests: hexadecimal text, random bytes from a fixed seed, big
// numbers owned by the test, and capture of standard output.
#ifndef TESTS_CIPHER_CIPHER_TEST_UTIL_H
#define TESTS_CIPHER_CIPHER_TEST_UTIL_H

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cipher/zavencrypt.h"

namespace ciphertest {

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

inline Bytes RandomBytes(std::mt19937_64& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

inline char* Chars(Bytes& b) { return reinterpret_cast<char*>(b.data()); }

// Runs body(t) for t = 0 .. threads - 1, all at once on their own threads; returns the
// error count each reported.
inline std::vector<int> RunOnThreads(int threads, const std::function<int(int)>& body) {
    std::vector<int> errors(static_cast<size_t>(threads), 0);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) running.emplace_back([t, &body, &errors] { errors[static_cast<size_t>(t)] = body(t); });
    for (auto& th : running) th.join();
    return errors;
}

// A big number variable freed at the end of the test.
class Num {
public:
    Num() = default;
    explicit Num(long v) { zintoz(v, &p_); }
    explicit Num(const std::string& hex) {
        std::string text = hex;
        EXPECT_EQ(StrToNumber(text.data(), &p_), 1) << hex;
    }
    ~Num() { zfree(&p_); }
    Num(const Num&) = delete;
    Num& operator=(const Num&) = delete;

    long* get() const { return p_; }
    long** var() { return &p_; }
    // Signed upper-case hexadecimal, "-" in front of a negative number.
    std::string hex() const {
        if (!p_) return "(null)";
        std::string s(8 * (p_[0] < 0 ? -p_[0] : p_[0]) + 2, '\0');
        NumberToStr(s.data(), p_);
        s.resize(strlen(s.c_str()));
        return (p_[0] < 0 ? "-" : "") + s;
    }
    long value() const { return ztoint(p_); }

private:
    long* p_ = nullptr;
};

// Hexadecimal as NumberToStr writes it, with the sign in front and without the
// leading zero OpenSSL writes to fill a byte.
inline std::string BnHex(const BIGNUM* b) {
    char* s = BN_bn2hex(b);
    std::string out = s;
    OPENSSL_free(s);
    const size_t sign = out[0] == '-' ? 1 : 0;
    while (out.size() > sign + 1 && out[sign] == '0') out.erase(sign, 1);
    return out;
}

// OpenSSL's view of a number written as signed hexadecimal.
struct Bn {
    BIGNUM* b = nullptr;
    explicit Bn(const std::string& hex) { EXPECT_GT(BN_hex2bn(&b, hex.c_str()), 0) << hex; }
    Bn() : b(BN_new()) {}
    ~Bn() { BN_free(b); }
    std::string hex() const { return BnHex(b); }
    Bn(const Bn&) = delete;
    Bn& operator=(const Bn&) = delete;
};

// Collects what the code under test writes to standard output with puts.
class StdoutCapture {
public:
    StdoutCapture() { testing::internal::CaptureStdout(); }
    ~StdoutCapture() {
        if (!taken_) testing::internal::GetCapturedStdout();
    }
    std::string text() {
        taken_ = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};

}  // namespace ciphertest

#endif
