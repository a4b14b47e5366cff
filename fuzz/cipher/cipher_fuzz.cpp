// Outside data through the cipher library: padded AES decryption of arbitrary bytes
// (bad padding must be refused without reading or writing past the buffers) and
// hexadecimal text read into a number and written back.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cipher/zavencrypt.h"

namespace {

void PadDecrypt(const uint8_t* data, size_t size) {
    if (size < 1) return;
    static char key[32] = "fuzzing key of thirty-two bytes";
    keyInstance k;
    cipherInstance c;
    makeKey(&k, ZAV_AES_DECRYPT, 128 + 64 * (data[0] % 3), key);
    cipherInit(&c, static_cast<uint8_t>(1 + data[0] % 2), nullptr);
    std::vector<uint8_t> in(data + 1, data + size);
    std::vector<uint8_t> out(in.size());
    const int rc = padDecrypt(&c, &k, in.data(), static_cast<int>(in.size()), out.data());
    if (rc > static_cast<int>(in.size())) abort();
}

void TextRoundTrip(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    long* n = nullptr;
    if (StrToNumber(text.data(), &n) == 1) {
        std::string hex(8 * (n[0] < 0 ? -n[0] : n[0]) + 2, '\0');
        if (NumberToStr(hex.data(), n) != 1) abort();
        long* back = nullptr;
        if (StrToNumber(hex.data(), &back) != 1) abort();
        zabs(&n);
        if (zcompare(n, back) != 0) abort();
        zfree(&back);
    }
    zfree(&n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PadDecrypt(data, size);
    TextRoundTrip(data, size);
    return 0;
}
