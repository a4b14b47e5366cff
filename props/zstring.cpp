// Allocator interface and string helpers.  Bytes of 0x80 and more open a double-byte
// character, so the byte after one is never taken as a blank or a letter to convert.
#include <stdlib.h>
#include <string.h>

#include "props/telk.h"
#include "props/telk_private.h"

namespace {

void* ZStrDefAlloc(uint32_t size, const ZAlloc*) { return malloc(size); }

void ZStrDefFree(void* p, const ZAlloc*) {
    if (p != nullptr) free(p);
}

// Allocator used by ZSAlloc and ZSFree whenever they are given a null allocator.
const ZAlloc g_tAlloc = {ZStrDefAlloc, ZStrDefFree};

// ZStrHashCase reads at most this many bytes, so longer strings that share this prefix hash equal.
const size_t kHashCaseLimit = 4095;

bool IsLeadByte(unsigned char c) { return c >= 0x80; }

// One pass for both directions: `from`..`from + 25` become `to`.. unless after a lead byte.
char* ZStrConvertCase(char* text, char from, char to) {
    if (text == nullptr) return nullptr;
    unsigned char prev = 0;
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p != 0; ++p) {
        unsigned char c = *p;
        // The byte after a lead byte is the second half of a double-byte character and is left as
        // it is: in "\x81a" the 'a' is not converted.
        if (!IsLeadByte(prev) && c >= static_cast<unsigned char>(from) && c <= static_cast<unsigned char>(from + 25)) {
            *p = static_cast<unsigned char>(c - from + to);
        }
        // prev keeps the unconverted byte; converted letters are below 0x80 anyway.
        prev = c;
    }
    return text;
}

}  // namespace

extern "C" {

const ZAlloc* ZStrDefaultAlloc(void) { return &g_tAlloc; }

void* ZSAlloc(uint32_t size, const ZAlloc* alloc) {
    // A zero size returns null without calling the allocator.
    if (size == 0) return nullptr;
    if (alloc == nullptr) alloc = &g_tAlloc;
    return alloc->pfAlloc(size, alloc);
}

void ZSFree(void* p, const ZAlloc* alloc) {
    if (p == nullptr) return;
    if (alloc == nullptr) alloc = &g_tAlloc;
    alloc->pfFree(p, alloc);
}

char* ZStrDup(const char* text, const ZAlloc* alloc) {
    if (text == nullptr) return nullptr;
    size_t len = strlen(text);
    if (len + 2 > UINT32_MAX) return nullptr;
    char* copy = static_cast<char*>(ZSAlloc(static_cast<uint32_t>(len + 2), alloc));
    if (copy == nullptr) return nullptr;
    memcpy(copy, text, len + 1);
    // The copy ends with two zero bytes: "ab" becomes a, b, 0, 0 in four bytes.
    copy[len + 1] = 0;
    return copy;
}

char* ZStrNDup(const char* text, uint32_t n, const ZAlloc* alloc) {
    if (text == nullptr) return nullptr;
    // strnlen stops at n, so an unterminated input is read for at most n bytes, and the copy is
    // always terminated.
    size_t len = strnlen(text, n);
    if (len + 1 > UINT32_MAX) return nullptr;
    char* copy = static_cast<char*>(ZSAlloc(static_cast<uint32_t>(len + 1), alloc));
    if (copy == nullptr) return nullptr;
    memcpy(copy, text, len);
    copy[len] = 0;
    return copy;
}

uint32_t ZStrHash(const char* text) {
    if (text == nullptr) return 0;
    uint32_t h = 0;
    for (const char* p = text; *p != 0; ++p) {
        // Bytes are sign-extended, so 0x80 adds 0xFFFFFF80; "ab" hashes to 97 * 31 + 98 = 3105.
        h = 31u * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    }
    return h;
}

uint32_t ZStrHashCase(const char* text) {
    if (text == nullptr) return 0;
    uint32_t h = 0;
    unsigned char prev = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < kHashCaseLimit && p[i] != 0; ++i) {
        unsigned char c = p[i];
        // Lower-case ASCII folds to upper case, so "ab" and "AB" both hash to 65 * 31 + 66 = 2081.
        unsigned char folded = (!IsLeadByte(prev) && c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
        h = 31u * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(folded)));
        prev = c;
    }
    return h;
}

char* ZStrTrim(char* text) {
    if (text == nullptr) return nullptr;
    unsigned char* start = reinterpret_cast<unsigned char*>(text);
    while (*start != 0 && *start <= 0x20) ++start;
    // An all-blank string yields a pointer to its own terminator, not a new string.
    if (*start == 0) return reinterpret_cast<char*>(start);
    unsigned char* end = start + strlen(reinterpret_cast<char*>(start));
    unsigned char* cut = end;
    while (cut > start && cut[-1] <= 0x20) --cut;
    // For "\x81 " the cut moves back past the blank, stops at 0x81, and is then moved forward
    // again, so nothing is cut.
    if (cut < end && IsLeadByte(cut[-1])) ++cut;  // the blank completes a double-byte character
    // The terminator is written into the caller's buffer, and the result may point inside it.
    if (cut < end) *cut = 0;
    return reinterpret_cast<char*>(start);
}

char* ZStrUpper(char* text) { return ZStrConvertCase(text, 'a', 'A'); }

char* ZStrLower(char* text) { return ZStrConvertCase(text, 'A', 'a'); }

bool ZStrHasLineEnd(const char* text) { return text != nullptr && strpbrk(text, "\r\n") != nullptr; }

bool ZStrIsBlank(const char* text) {
    if (text == nullptr) return true;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p > 0x20) return false;
    }
    return true;
}

size_t ZStrCopyOut(char* buffer, long size, const char* text, size_t limit) {
    if (buffer == nullptr || size < 1) return 0;
    size_t room = static_cast<size_t>(size) - 1;
    // Size 10, limit 4 and "abcdef" give room 4, a copy of "abcd" and a return of 4.
    if (room > limit) room = limit;
    size_t len = text == nullptr ? 0 : strnlen(text, room);
    if (len > 0) memcpy(buffer, text, len);
    buffer[len] = 0;
    return len;
}

}  // extern "C"

void ZTextBuffer::Append(const char* data, size_t length) {
    // Once an allocation has failed, every later append is ignored, and Release returns null.
    if (bFailed || length == 0) return;
    if (dwLength + length + 1 > dwCapacity) {
        // Capacity starts at 256 and doubles: an empty buffer appending 300 bytes grows 256 to
        // 512.
        size_t wanted = dwCapacity == 0 ? 256 : dwCapacity;
        while (wanted < dwLength + length + 1) wanted *= 2;
        // ZSAlloc takes a 32-bit size, so a larger capacity counts as a failure.
        char* grown = wanted > UINT32_MAX ? nullptr : static_cast<char*>(ZSAlloc(static_cast<uint32_t>(wanted), nullptr));
        if (grown == nullptr) {
            bFailed = true;
            return;
        }
        if (dwLength > 0) memcpy(grown, pText, dwLength);
        ZSFree(pText, nullptr);
        pText = grown;
        dwCapacity = wanted;
    }
    memcpy(pText + dwLength, data, length);
    dwLength += length;
    // The +1 in the size check keeps room for this terminator.
    pText[dwLength] = 0;
}

void ZTextBuffer::Append(const char* text) {
    if (text != nullptr) Append(text, strlen(text));
}

void ZTextBuffer::Free() {
    ZSFree(pText, nullptr);
    pText = nullptr;
    dwLength = dwCapacity = 0;
}

char* ZTextBuffer::Release() {
    if (bFailed) {
        Free();
        return nullptr;
    }
    if (pText == nullptr) {
        // An empty buffer still releases an allocated empty string; if that allocation fails, null
        // is returned.
        pText = static_cast<char*>(ZSAlloc(1, nullptr));
        if (pText == nullptr) return nullptr;
        pText[0] = 0;
    }
    char* text = pText;
    // The caller now owns the text and frees it with ZSFree; the next Append starts a fresh
    // allocation.
    pText = nullptr;
    dwLength = dwCapacity = 0;
    return text;
}
