// Allocator, string helpers, the exported text helpers and the version text.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "props/telk.h"

namespace {

TEST(ZStrTest, TrimCutsBlanksButKeepsTheSecondByteOfADoubleByteCharacter) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\nvalue\x01\x20", "value"},
        {"   ", ""},
        {"", ""},
        {"x", "x"},
        {"\x81 ", "\x81 "},          // the blank completes the character
        {"\x81  \t", "\x81 "},       // the cut falls on the next blank of the run
        {"ab\xb0 \x82", "ab\xb0 \x82"},
        {"  \x90\xa0  ", "\x90\xa0 "},  // bytes of 0x80 and more are never blanks
    };
    for (const Case& c : cases) {
        // Copied into a std::string so the trim works on writable memory; ZStrTrim cuts the end in
        // place and returns a pointer into that buffer at the first kept byte.
        std::string buf = c.in;
        char* start = ZStrTrim(buf.data());
        EXPECT_STREQ(start, c.out) << "input '" << c.in << "'";
    }
    EXPECT_EQ(ZStrTrim(nullptr), nullptr);
}

TEST(ZStrTest, UpperAndLowerLeaveTheByteAfterALeadByteAlone) {
    // The literal is split in two so the hex escape ends after its two digits instead of also
    // taking c and d, which are hex digits too.
    char text[] = "ab\x81" "cd";
    EXPECT_EQ(ZStrUpper(text), text);
    // Only the byte right after the lead byte is left as it was, so c stays lower case while d is
    // raised.
    EXPECT_STREQ(text, "AB\x81" "cD");
    char mixed[] = "Key\x90Q-Z";
    ZStrLower(mixed);
    // Likewise Q after the lead byte stays upper case, and '-' is not a letter.
    EXPECT_STREQ(mixed, "key\x90Q-z");
    EXPECT_EQ(ZStrUpper(nullptr), nullptr);
    EXPECT_EQ(ZStrLower(nullptr), nullptr);
}

TEST(ZStrTest, HashIsThirtyOneTimesOverSignedBytes) {
    EXPECT_EQ(ZStrHash(nullptr), 0u);
    EXPECT_EQ(ZStrHash(""), 0u);
    // Each step is h = 31 * h + byte, so "ab" gives 31 * 97 + 98 = 3105.
    EXPECT_EQ(ZStrHash("a"), 97u);
    EXPECT_EQ(ZStrHash("ab"), 31u * 97u + 98u);
    // A byte of 0x80 and more counts negative.
    EXPECT_EQ(ZStrHash("\xff"), static_cast<uint32_t>(-1));
    // 31 * 97 - 128 = 2879.
    EXPECT_EQ(ZStrHash("a\x80"), 31u * 97u - 128u);
    // Wraps over 32 bits without trouble.
    std::string longer(100, 'z');
    uint32_t h = 0;
    // Unsigned arithmetic wraps modulo 2^32, so the expected value is well defined however long
    // the text is.
    for (char c : longer) h = 31u * h + static_cast<uint32_t>(c);
    EXPECT_EQ(ZStrHash(longer.c_str()), h);
}

// The counters are globals because the allocator hooks are plain functions; the ZAlloc pointer
// they receive goes unused.
int g_allocs = 0;
int g_frees = 0;
void* CountingAlloc(uint32_t size, const ZAlloc*) {
    ++g_allocs;
    return malloc(size);
}
void CountingFree(void* p, const ZAlloc*) {
    ++g_frees;
    free(p);
}

TEST(ZStrTest, AllocatorAndCopies) {
    EXPECT_EQ(ZSAlloc(0, nullptr), nullptr);
    const ZAlloc* def = ZStrDefaultAlloc();
    ASSERT_NE(def, nullptr);
    void* p = ZSAlloc(10, def);
    ASSERT_NE(p, nullptr);
    ZSFree(p, def);
    ZSFree(nullptr, def);

    ZAlloc counting = {CountingAlloc, CountingFree};
    char* dup = ZStrDup("hello", &counting);
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, "hello");
    char* part = ZStrNDup("hello", 3, &counting);
    EXPECT_STREQ(part, "hel");
    // A length past the end copies only up to the terminator.
    char* whole = ZStrNDup("hi", 10, &counting);
    EXPECT_STREQ(whole, "hi");
    ZSFree(dup, &counting);
    ZSFree(part, &counting);
    ZSFree(whole, &counting);
    // One allocation per copy and one free per ZSFree: three of each.
    EXPECT_EQ(g_allocs, 3);
    EXPECT_EQ(g_frees, 3);
    EXPECT_EQ(ZStrDup(nullptr, nullptr), nullptr);
    EXPECT_EQ(ZStrNDup(nullptr, 3, nullptr), nullptr);
}

TEST(TelkHelpersTest, TrimMovesTheTextToTheStart) {
    char text[] = "  \tvalue x \r\n";
    // Unlike ZStrTrim, Trim returns nothing and moves the kept text to the start of the same
    // buffer.
    Trim(text);
    EXPECT_STREQ(text, "value x");
    char blank[] = "   ";
    Trim(blank);
    EXPECT_STREQ(blank, "");
    Trim(nullptr);
    char up[] = "abc";
    EXPECT_STREQ(StrUpper(up), "ABC");
    EXPECT_STREQ(StrLower(up), "abc");
    EXPECT_EQ(GetRegKeyString2(), 0);
    EXPECT_STREQ(TELK_SRC_VER, "telk_v2.0.2.r5656");
}

// Rows check each field's range, the 30-day months and leap years: 2024 and 2000 allow 29
// February, 2023 and 1900 do not, since a century year must divide by 400.
TEST(TelkHelpersTest, IsValidTimeChecksEveryFieldAndLeapYears) {
    struct Case {
        uint16_t year;
        uint8_t month, day, hour, minute, second;
        int valid;
    } cases[] = {
        {2024, 1, 31, 23, 59, 59, 1}, {2024, 4, 31, 0, 0, 0, 0}, {2024, 4, 30, 0, 0, 0, 1},
        {2024, 2, 29, 0, 0, 0, 1},    {2023, 2, 29, 0, 0, 0, 0}, {1900, 2, 29, 0, 0, 0, 0},
        {2000, 2, 29, 0, 0, 0, 1},    {2024, 0, 1, 0, 0, 0, 0},  {2024, 13, 1, 0, 0, 0, 0},
        {2024, 6, 0, 0, 0, 0, 0},     {2024, 6, 1, 24, 0, 0, 0}, {2024, 6, 1, 0, 60, 0, 0},
        {2024, 6, 1, 0, 0, 60, 0},    {2024, 12, 31, 0, 0, 0, 1}, {2024, 11, 31, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The uint8_t fields are printed through int, since streaming them directly would print
        // characters instead of numbers.
        EXPECT_EQ(IsValidTime(c.year, c.month, c.day, c.hour, c.minute, c.second), c.valid)
            << c.year << "-" << int(c.month) << "-" << int(c.day) << " " << int(c.hour) << ":" << int(c.minute)
            << ":" << int(c.second);
    }
}

}  // namespace
