/*
 * Exercises the error-text and string helpers declared in vorl_os.h. SDL_SetError is driven
 * through a table of formats, and each case is read back with SDL_GetError before the next
 * overwrites it; the cases pin down flags, widths, null strings, a five-argument limit and a
 * 127-character cut. Further tests cover a bounded copy into a caller buffer, clearing, fixed
 * texts for error codes and per-thread storage. The rest checks the strlcpy/strlcat return rules,
 * case changes, reversal, radix conversion and an overlapping reverse copy.
 */
#include <gtest/gtest.h>
#include <limits.h>

#include <functional>
#include <string>
#include <thread>

#include "source/os/vorl_os.h"

namespace {

TEST(SdlError, StoresFormatAndArgumentsAndFormatsOnRead) {
    // 200 characters is longer than the 127 kept, so both cut cases use it; the lambdas capture it
    // by reference, and the case array does not outlive it.
    const std::string long_text(200, 'x');
    struct Case {
        const char* name;
        std::function<void()> set;
        std::string expected;
    };
    // The sixth argument in "five arguments at most" is dropped along with its %d, and an unknown
    // conversion such as %y prints nothing, not even the letter.
    const Case cases[] = {
        {"int and string", [] { SDL_SetError("x=%d y=%s", 5, "abc"); }, "x=5 y=abc"},
        {"flags width precision", [] { SDL_SetError("[%5.2f|%-4d|%04x]", 3.14159, 7, 255); }, "[ 3.14|7   |00ff]"},
        {"null string", [] { SDL_SetError("%s!", static_cast<const char*>(nullptr)); }, "(null)!"},
        {"percent", [] { SDL_SetError("100%% of %d", 3); }, "100% of 3"},
        {"char and unsigned", [] { SDL_SetError("%c%u", 'Q', 4000000000u); }, "Q4000000000"},
        {"long", [] { SDL_SetError("%ld/%llu", -5000000000L, 18000000000000000000ULL); }, "-5000000000/18000000000000000000"},
        {"five arguments at most", [] { SDL_SetError("%d %d %d %d %d %d|", 1, 2, 3, 4, 5, 6); }, "1 2 3 4 5 |"},
        {"string argument cut to 127", [&] { SDL_SetError("%s", long_text.c_str()); }, std::string(127, 'x')},
        {"format cut to 127", [&] { SDL_SetError(long_text.c_str()); }, std::string(127, 'x')},
        {"unknown conversion prints nothing", [] { SDL_SetError("a%yb"); }, "ab"},
    };
    for (const auto& c : cases) {
        // Adds the case name to any failure reported in this iteration.
        SCOPED_TRACE(c.name);
        c.set();
        // Comparing as std::string checks the whole text, so a missing cut or stray characters
        // past 127 would fail.
        EXPECT_EQ(SDL_GetError(), c.expected);
    }
}

TEST(SdlError, MessageBufferLimitAndClear) {
    // The formatted text is "abcdefgh 12345"; a 6-byte buffer keeps five characters plus the
    // terminator, giving "abcde".
    SDL_SetError("abcdefgh %d", 12345);
    char buf[6];
    EXPECT_STREQ(SDL_GetErrorMsg(buf, sizeof buf), "abcde");
    // After clearing, both the pointer from SDL_GetError and a copy into a caller buffer read as
    // empty.
    SDL_ClearError();
    EXPECT_STREQ(SDL_GetError(), "");
    EXPECT_STREQ(SDL_GetErrorMsg(buf, sizeof buf), "");
}

TEST(SdlError, ErrorCodes) {
    const std::pair<int, const char*> cases[] = {{0, "Out of memory"},
                                                 {1, "Error reading from datastream"},
                                                 {2, "Error writing to datastream"},
                                                 {3, "Error seeking in datastream"},
                                                 {4, "Unknown SDL error"},
                                                 {-1, "Unknown SDL error"}};
    // Codes 0 to 3 map to fixed texts; 4 and -1 both give the unknown text.
    for (const auto& [code, text] : cases) {
        SDL_Error(code);
        EXPECT_STREQ(SDL_GetError(), text) << code;
    }
}

TEST(SdlError, EachThreadKeepsItsOwnTextAndBuffer) {
    // The main thread's text pointer is kept so it can be compared with the other thread's buffer
    // address.
    SDL_SetError("main %d", 1);
    const char* main_text = SDL_GetError();
    std::string seen;
    const char* other_buffer = nullptr;
    std::thread([&] {
        // A new thread starts with an empty text, not the main thread's "main 1".
        EXPECT_STREQ(SDL_GetError(), "");
        SDL_SetError("other %d", 2);
        other_buffer = SDL_GetError();
        seen = other_buffer;
    }).join();
    EXPECT_EQ(seen, "other 2");
    // Different addresses show that each thread has its own buffer, and the main text is
    // unaffected by the other thread's set.
    EXPECT_NE(other_buffer, main_text);
    EXPECT_STREQ(SDL_GetError(), "main 1");
}

TEST(SdlString, CopyAndAppend) {
    char buf[8];
    // As with strlcpy, the return is the source length, 10, not the count copied; 8 bytes hold
    // seven characters and the terminator.
    EXPECT_EQ(SDL_strlcpy(buf, "abcdefghij", sizeof buf), 10u);
    EXPECT_STREQ(buf, "abcdefg");
    buf[0] = 'z';
    // With size 0 nothing is written, not even a terminator, so the 'z' put there survives, yet
    // the source length 3 is still returned.
    EXPECT_EQ(SDL_strlcpy(buf, "abc", 0), 3u);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(SDL_strlcpy(buf, "ab", sizeof buf), 2u);
    // The return is the length it tried to build: 2 already present plus 6 appended gives 8, while
    // only "abcdefg" fits.
    EXPECT_EQ(SDL_strlcat(buf, "cdefgh", sizeof buf), 8u);
    EXPECT_STREQ(buf, "abcdefg");
    // buf holds 7 characters, more than the limit of 4, so the count is 4 plus the 3 of "xyz",
    // giving 7, and buf is left as it was.
    EXPECT_EQ(SDL_strlcat(buf, "xyz", 4), 7u);  // dst longer than maxlen: counted up to maxlen
    EXPECT_STREQ(buf, "abcdefg");
}

TEST(SdlString, CaseAndReverse) {
    char text[] = "Hello, World1";
    EXPECT_STREQ(SDL_strupr(text), "HELLO, WORLD1");
    EXPECT_STREQ(SDL_strlwr(text), "hello, world1");
    // Reversal works in place on the lowered text; a one-character and an empty string come back
    // unchanged.
    EXPECT_STREQ(SDL_strrev(text), "1dlrow ,olleh");
    char one[] = "a";
    EXPECT_STREQ(SDL_strrev(one), "a");
    char none[] = "";
    EXPECT_STREQ(SDL_strrev(none), "");
}

TEST(SdlString, NumbersInAnyRadix) {
    char buf[80];
    // Digits above 9 come out as capitals: -255 in base 16 is "-FF", and 35 in base 36 is "Z".
    EXPECT_STREQ(SDL_ltoa(-255, buf, 16), "-FF");
    EXPECT_STREQ(SDL_ltoa(0, buf, 10), "0");
    // LONG_MIN has no positive counterpart in a long, so this checks that its full magnitude is
    // still printed.
    EXPECT_STREQ(SDL_ltoa(LONG_MIN, buf, 10), "-9223372036854775808");
    EXPECT_STREQ(SDL_ultoa(255, buf, 2), "11111111");
    EXPECT_STREQ(SDL_ultoa(35, buf, 36), "Z");
    EXPECT_STREQ(SDL_lltoa(-1295, buf, 36), "-ZZ");
    EXPECT_STREQ(SDL_ulltoa(UINT64_MAX, buf, 16), "FFFFFFFFFFFFFFFF");
    // Radixes 1 and 37, outside 2 to 36, give an empty string.
    EXPECT_STREQ(SDL_ulltoa(7, buf, 1), "");
    EXPECT_STREQ(SDL_ulltoa(7, buf, 37), "");
}

TEST(SdlString, ReverseCopyHandlesOverlapUpwards) {
    char buf[] = "abcdef__";
    // The destination starts two bytes above the source in the same buffer; copying from the end
    // downwards reads each source byte before it is overwritten, turning "abcdef__" into
    // "ababcdef".
    SDL_revcpy(buf + 2, buf, 6);
    EXPECT_EQ(std::string(buf, 8), "ababcdef");
}

}  // namespace
