// An MSB-first bit writer for building test bitstreams.
#ifndef TESTS_SOURCE_MEDIA_ZAV_IMPL_ZAV_BITS_H
#define TESTS_SOURCE_MEDIA_ZAV_IMPL_ZAV_BITS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace zavtest {

class BitWriter {
public:
    BitWriter& Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) PutBit((value >> i) & 1);
        return *this;
    }
    // A string of '0' and '1' characters; anything else is skipped.
    BitWriter& Bits(const std::string& text) {
        for (char c : text)
            if (c == '0' || c == '1') PutBit(c == '1');
        return *this;
    }
    BitWriter& Zeros(size_t n) {
        for (size_t i = 0; i < n; ++i) PutBit(0);
        return *this;
    }
    // The bytes, the last one padded with zero bits.
    std::vector<uint8_t> Bytes() const { return bytes_; }
    size_t bit_count() const { return bits_; }

private:
    void PutBit(int bit) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
        bits_++;
    }
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

}  // namespace zavtest

#endif
