// String helpers exported with the thread layer.
#include <ctype.h>
#include <string.h>

#include "source/os/vorl_os.h"

namespace {

const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Writes `magnitude` in `radix` (2..36), with a leading '-' when `negative`; an
// unusable radix gives an empty text.
char* format_number(u64 magnitude, bool negative, char* string, int radix) {
    if (!string) return string;
    // A radix of 0 would divide by zero and a radix of 1 would never bring magnitude to zero;
    // above 36 would index past kDigits.
    if (radix < 2 || radix > 36) {
        string[0] = '\0';
        return string;
    }
    char* p = string;
    if (negative) *p++ = '-';
    // Digits come out least significant first and are reversed from here, leaving the '-' in
    // front: 10 in radix 2 is produced as 0101 and reversed to 1010. The buffer needs room for a
    // sign, up to 64 digits in radix 2 and the terminator.
    char* digits = p;
    do {
        *p++ = kDigits[magnitude % static_cast<u64>(radix)];
        magnitude /= static_cast<u64>(radix);
    } while (magnitude);
    *p = '\0';
    SDL_strrev(digits);
    return string;
}

// |value| without overflow for the most negative number.
u64 magnitude_of(s64 value) { return value < 0 ? 0 - static_cast<u64>(value) : static_cast<u64>(value); }

}  // namespace

extern "C" {

size_t SDL_strlcpy(char* dst, const char* src, size_t maxlen) {
    // The full source length is returned, not the bytes copied, so a result >= maxlen shows
    // truncation: hello with maxlen 4 leaves hel and returns 5; maxlen 0 writes nothing.
    size_t srclen = strlen(src);
    if (maxlen > 0) {
        size_t n = srclen < maxlen - 1 ? srclen : maxlen - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return srclen;
}

size_t SDL_strlcat(char* dst, const char* src, size_t maxlen) {
    // strnlen keeps the search inside maxlen; if dst has no terminator there, nothing is appended
    // and the result is maxlen plus the source length.
    size_t dstlen = strnlen(dst, maxlen);
    size_t srclen = strlen(src);
    if (dstlen < maxlen) SDL_strlcpy(dst + dstlen, src, maxlen - dstlen);
    return dstlen + srclen;
}

char* SDL_strrev(char* string) {
    size_t len = strlen(string);
    // Swaps from both ends towards the middle; i + 1 < j leaves the middle character of an odd
    // length alone and does nothing for an empty string.
    for (size_t i = 0, j = len; i + 1 < j; ++i, --j) {
        char c = string[i];
        string[i] = string[j - 1];
        string[j - 1] = c;
    }
    return string;
}

char* SDL_strupr(char* string) {
    // The cast to unsigned char keeps bytes above 127 in the range toupper accepts.
    for (char* p = string; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return string;
}

char* SDL_strlwr(char* string) {
    for (char* p = string; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return string;
}

char* SDL_ltoa(long value, char* string, int radix) { return format_number(magnitude_of(value), value < 0, string, radix); }

char* SDL_ultoa(unsigned long value, char* string, int radix) { return format_number(value, false, string, radix); }

char* SDL_lltoa(s64 value, char* string, int radix) { return format_number(magnitude_of(value), value < 0, string, radix); }

char* SDL_ulltoa(u64 value, char* string, int radix) { return format_number(value, false, string, radix); }

void* SDL_revcpy(void* dst, const void* src, size_t len) {
    auto* d = static_cast<char*>(dst);
    auto* s = static_cast<const char*>(src);
    // From the last byte down, so an overlap with dst above src copies correctly.
    while (len--) d[len] = s[len];
    return dst;
}

}  // extern "C"
