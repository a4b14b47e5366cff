// The error text: a format and up to five arguments kept per thread, formatted when
// read. Each thread has its own record and its own read buffer, so one thread's error
// never overwrites or tears another's.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "source/os/vorl_os.h"

namespace {

constexpr int kMaxArgs = 5;
constexpr int kTextLen = 128;

enum ArgKind { kInt, kLong, kDouble, kPointer, kString };

struct ErrorArg {
    ArgKind kind;
    union {
        int value_i;
        long long value_l;
        double value_f;
        void* value_ptr;
        char buf[kTextLen];
    };
};

struct SDL_error {
    int error;           // 1 = an error is set
    char key[kTextLen];  // the format
    int argc;
    ErrorArg args[kMaxArgs];
};

thread_local SDL_error t_error;
thread_local char t_message[1024];

// One conversion of a format: where it starts and ends, its length modifier and letter.
struct Conversion {
    const char* begin;  // the '%'
    const char* end;    // one past the conversion letter
    int longs;          // number of 'l' (or 1 for 'z'/'j'/'t')
    char letter;
};

// Reads the conversion that starts at `p` (a '%'): flags, width and precision digits,
// '.', length modifiers, then the letter ('\0' when the format ends first).
Conversion parse_conversion(const char* p) {
    Conversion c{p, p + 1, 0, '\0'};
    const char* q = p + 1;
    while (*q && strchr("-+ #0", *q)) ++q;
    while (*q && (strchr("0123456789.", *q))) ++q;
    while (*q && strchr("hlLqjzt", *q)) {
        if (*q == 'l' || *q == 'q' || *q == 'j' || *q == 'z' || *q == 't') ++c.longs;
        ++q;
    }
    c.letter = *q;
    c.end = *q ? q + 1 : q;
    return c;
}

bool stores_argument(char letter) { return letter && strchr("diuoxXcfFeEgGaApsn", letter) && letter != 'n'; }

}  // namespace

extern "C" {

void SDL_SetError(const char* fmt, ...) {
    SDL_error& e = t_error;
    SDL_strlcpy(e.key, fmt ? fmt : "", sizeof e.key);
    e.argc = 0;
    va_list ap;
    va_start(ap, fmt);
    for (const char* p = e.key; *p && e.argc < kMaxArgs;) {
        if (*p != '%') {
            ++p;
            continue;
        }
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        Conversion c = parse_conversion(p);
        p = c.end;
        if (!stores_argument(c.letter)) continue;
        ErrorArg& arg = e.args[e.argc++];
        switch (c.letter) {
            case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
                arg.kind = kDouble;
                arg.value_f = va_arg(ap, double);
                break;
            case 'p':
                arg.kind = kPointer;
                arg.value_ptr = va_arg(ap, void*);
                break;
            case 's': {
                arg.kind = kString;
                const char* s = va_arg(ap, const char*);
                SDL_strlcpy(arg.buf, s ? s : "(null)", sizeof arg.buf);
                break;
            }
            default:
                if (c.longs > 0) {
                    arg.kind = kLong;
                    arg.value_l = c.longs > 1 ? va_arg(ap, long long) : va_arg(ap, long);
                } else {
                    arg.kind = kInt;
                    arg.value_i = va_arg(ap, int);
                }
                break;
        }
    }
    va_end(ap);
    e.error = 1;
}

char* SDL_GetErrorMsg(char* errstr, int maxlen) {
    if (!errstr || maxlen <= 0) return errstr;
    errstr[0] = '\0';
    const SDL_error& e = t_error;
    if (!e.error) return errstr;
    size_t left = static_cast<size_t>(maxlen) - 1;
    char* out = errstr;
    int next = 0;
    auto put = [&](const char* text, size_t n) {
        if (n > left) n = left;
        memcpy(out, text, n);
        out += n;
        left -= n;
        *out = '\0';
    };
    for (const char* p = e.key; *p && left > 0;) {
        if (*p != '%') {
            put(p++, 1);
            continue;
        }
        if (p[1] == '%') {
            put("%", 1);
            p += 2;
            continue;
        }
        Conversion c = parse_conversion(p);
        p = c.end;
        if (!stores_argument(c.letter) || next >= e.argc) continue;
        // Reprint with the caller's flags, width and precision.
        char conversion[32];
        size_t conversion_len = static_cast<size_t>(c.end - c.begin);
        if (conversion_len >= sizeof conversion) continue;
        memcpy(conversion, c.begin, conversion_len);
        conversion[conversion_len] = '\0';
        char piece[256];
        const ErrorArg& arg = e.args[next++];
        int n = 0;
        switch (arg.kind) {
            case kInt: n = snprintf(piece, sizeof piece, conversion, arg.value_i); break;
            case kLong: n = snprintf(piece, sizeof piece, conversion, arg.value_l); break;
            case kDouble: n = snprintf(piece, sizeof piece, conversion, arg.value_f); break;
            case kPointer: n = snprintf(piece, sizeof piece, conversion, arg.value_ptr); break;
            case kString: n = snprintf(piece, sizeof piece, conversion, arg.buf); break;
        }
        if (n > 0) put(piece, strnlen(piece, sizeof piece));
    }
    return errstr;
}

const char* SDL_GetError(void) { return SDL_GetErrorMsg(t_message, sizeof t_message); }

void SDL_ClearError(void) { t_error.error = 0; }

void SDL_Error(int code) {
    static const char* const kTexts[] = {"Out of memory", "Error reading from datastream",
                                         "Error writing to datastream", "Error seeking in datastream"};
    if (code >= 0 && code < 4) {
        SDL_SetError("%s", kTexts[code]);
    } else {
        SDL_SetError("Unknown SDL error");
    }
}

}  // extern "C"
