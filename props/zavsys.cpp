// Registry-style access to single keys of an INI file named by its path.  Every call
// opens the file (which takes the path's locks), does its work and closes it.  Reading
// scans the whole text; writing edits it line by line in memory and replaces the file
// whole before the locks are dropped, so concurrent writers never lose an update.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "props/telk.h"
#include "props/telk_private.h"

namespace {

const uint32_t kOpenTimeoutUs = 1000000;
const size_t kLineMax = 1023;         // the writer sees longer lines as several
const int kIntValueSize = 256;
const size_t kSectionContentMax = 2000;
const size_t kNoLimit = SIZE_MAX;

// ------------------------------------------------------------------ reading ----

struct ZavSysScanRecord {
    ZIniScanner tScanner;
    uint8_t byInSection;
    uint8_t byFound;
    const char* pszSection;
    const char* pszKey;
    char* pchBuffer;
    uint32_t dwSize;
};

void ZavSysScanner_OnComment(uint32_t, const char*, ZIniScanner*) {}

void ZavSysScanner_OnGroup(uint32_t, const char* name, ZIniScanner* scanner) {
    ZavSysScanRecord* r = reinterpret_cast<ZavSysScanRecord*>(scanner);
    r->byInSection = strcasecmp(r->pszSection, name) == 0 ? 1 : 0;
}

void ZavSysScanner_OnEntry(uint32_t, const char* key, const char* value, ZIniScanner* scanner) {
    ZavSysScanRecord* r = reinterpret_cast<ZavSysScanRecord*>(scanner);
    if (!r->byInSection || strcasecmp(key, r->pszKey) != 0) return;
    if (!r->byFound) {
        ZStrCopyOut(r->pchBuffer, r->dwSize, value, kNoLimit);
        r->byFound = 1;
    }
    scanner->byStop = 1;  // the first occurrence counts
}

// Scans `text` (length bytes, terminated; the scan writes into it) for the key.
bool ScanForKey(char* text, size_t length, const char* section, const char* key, char* buffer, int size) {
    // Inline comments are off unless the file itself switches them on.
    ZIniOptions options;
    memset(&options, 0, sizeof options);
    options.byFileInlineSet = 1;
    options.dwFileInline = 0;
    ZavSysScanRecord r;
    memset(&r, 0, sizeof r);
    r.tScanner.pfOnComment = ZavSysScanner_OnComment;
    r.tScanner.pfOnGroup = ZavSysScanner_OnGroup;
    r.tScanner.pfOnEntry = ZavSysScanner_OnEntry;
    r.tScanner.ptOptions = &options;
    r.pszSection = section;
    r.pszKey = key;
    r.pchBuffer = buffer;
    r.dwSize = static_cast<uint32_t>(size);
    ZIniScan(text, static_cast<uint32_t>(length + 1), &r.tScanner);
    return r.byFound != 0;
}

// Reads the open file whole; null (and nothing to scan) when it is empty, larger than
// the reader's limit or unreadable.
char* ReadForScan(ZFile* file, size_t* length) {
    char* text = nullptr;
    if (ZFileReadAll(file, TELK_MAX_TEXT, &text, length) != 0) return nullptr;
    return text;
}

bool GetRegStringFromFile(ZFile* file, const char* section, const char* key, char* buffer, int size) {
    size_t length = 0;
    char* text = ReadForScan(file, &length);
    if (text == nullptr) return false;
    bool found = ScanForKey(text, length, section, key, buffer, size);
    ZSFree(text, nullptr);
    return found;
}

// ------------------------------------------------------------------ writing ----

// A line as the writer reads it: at most 1023 bytes, with its line end.
struct Line {
    char text[kLineMax + 2];
};

// The chunk that starts at `pos`: its end (after the LF, or 1023 bytes on).
bool NextLine(const ZTextBuffer& doc, size_t pos, size_t* end, Line* line) {
    if (pos >= doc.dwLength) return false;
    size_t limit = doc.dwLength - pos < kLineMax ? doc.dwLength - pos : kLineMax;
    const char* start = doc.pText + pos;
    const char* lf = static_cast<const char*>(memchr(start, '\n', limit));
    size_t n = lf == nullptr ? limit : static_cast<size_t>(lf - start) + 1;
    memcpy(line->text, start, n);
    line->text[n] = 0;
    *end = pos + n;
    return true;
}

// Removes the first CR LF, or else the first LF.
void StripLineEnd(char* text) {
    char* end = strstr(text, "\r\n");
    if (end == nullptr) end = strchr(text, '\n');
    if (end != nullptr) *end = 0;
}

// The trimmed text of a line without its line end.
char* LineText(Line* line) {
    StripLineEnd(line->text);
    return ZStrTrim(line->text);
}

bool IsHeaderText(const char* text) {
    size_t n = strlen(text);
    return n >= 3 && text[0] == '[' && text[n - 1] == ']';
}

bool IsCommentText(const char* text) {
    return text[0] == ';' || text[0] == '#' || strncmp(text, "//", 2) == 0 || strncmp(text, "--", 2) == 0;
}

// A name as the writer compares it: trimmed, upper-cased.  Names are compared whole,
// so a name longer than any buffer can neither overflow one nor match another name.
char* ComparableName(char* text) { return ZStrUpper(ZStrTrim(text)); }

char* ComparableCopy(const char* name) {
    char* copy = ZStrDup(name, nullptr);
    if (copy == nullptr) return nullptr;
    Trim(copy);
    return ZStrUpper(copy);
}

// The key part of a trimmed line with '=' (the line is cut there), or null.
char* KeyPart(char* text) {
    char* eq = strchr(text, '=');
    if (eq == nullptr) return nullptr;
    *eq = 0;
    return ComparableName(text);
}

// Position after the section's header line; a missing section is appended.  -1 on error.
long MoveToSection(ZTextBuffer& doc, const char* section) {
    char* wanted = ComparableCopy(section);
    if (wanted == nullptr) return -1;
    Line line;
    size_t pos = 0;
    size_t end = 0;
    long found = -1;
    while (found < 0 && NextLine(doc, pos, &end, &line)) {
        char* text = LineText(&line);
        if (IsHeaderText(text)) {
            text[strlen(text) - 1] = 0;
            if (strcmp(ComparableName(text + 1), wanted) == 0) found = static_cast<long>(end);
        }
        pos = end;
    }
    ZSFree(wanted, nullptr);
    if (found >= 0) return found;
    doc.Append("\n[");
    doc.Append(section);
    doc.Append("]\n");
    return doc.bFailed ? -1 : static_cast<long>(doc.dwLength);
}

// Finds the key's line in the section: [from, to) to replace, or an empty range where a
// new line goes.  -1 on error.
int ReadWriteKeyValueString(const ZTextBuffer& doc, const char* key, size_t sectionPos, size_t* from, size_t* to) {
    char* wanted = ComparableCopy(key);
    if (wanted == nullptr) return -1;
    Line line;
    size_t pos = sectionPos;
    size_t end = 0;
    *from = *to = doc.dwLength;
    while (NextLine(doc, pos, &end, &line)) {
        char* text = LineText(&line);
        if (text[0] == '[') {  // the next section: a new key goes first in this one
            *from = *to = sectionPos;
            break;
        }
        char* part = text[0] == 0 || IsCommentText(text) ? nullptr : KeyPart(text);
        if (part != nullptr && strcmp(part, wanted) == 0) {
            *from = pos;
            *to = end;
            break;
        }
        pos = end;
    }
    ZSFree(wanted, nullptr);
    return 0;
}

// The new text: [0, from), the line "key=value" (none for a delete), [to, end).
char* WriteKeyValueString(const ZTextBuffer& doc, size_t from, size_t to, const char* key, const char* value,
                          size_t* length) {
    ZTextBuffer out;
    out.Append(doc.pText, from);
    if (value != nullptr) {
        // A new line after a last line without line end must not join it.
        if (from == to && from > 0 && doc.pText[from - 1] != '\n') out.Append("\n");
        out.Append(key);
        out.Append("=");
        out.Append(value);
        out.Append("\n");
    }
    out.Append(doc.pText + to, doc.dwLength - to);
    *length = out.dwLength;
    return out.Release();
}

// Replaces the section's text from `start` to the next header by the content, the key's
// row and a LF.
char* WriteSectionValue(const ZTextBuffer& doc, const char* content, size_t sectionPos, size_t start, const char* key,
                        size_t* length) {
    char* wanted = key == nullptr ? nullptr : ComparableCopy(key);
    if (key != nullptr && wanted == nullptr) return nullptr;
    char keyRow[kLineMax + 2] = "";
    Line line;
    size_t pos = sectionPos;
    size_t end = 0;
    size_t sectionEnd = doc.dwLength;
    while (NextLine(doc, pos, &end, &line)) {
        if (wanted != nullptr) {
            if (IsCommentText(line.text)) {
                pos = end;
                continue;
            }
            Line part = line;
            char* name = KeyPart(part.text);
            if (name != nullptr && strcmp(name, wanted) == 0) {
                memcpy(keyRow, line.text, sizeof keyRow);
                StripLineEnd(keyRow);
            }
        }
        if (IsHeaderText(LineText(&line))) {
            sectionEnd = pos;
            break;
        }
        pos = end;
    }
    ZSFree(wanted, nullptr);
    if (start > sectionEnd) start = sectionEnd;  // the offset stays inside the section
    ZTextBuffer out;
    out.Append(doc.pText, start);
    if (content != nullptr) {
        size_t n = strnlen(content, kSectionContentMax);
        if (n == 0) {
            printf("[WriteKeyValueSection]failed to write memory for lpszSectionContentValue\n");
            out.Free();
            return nullptr;
        }
        out.Append(content, n);
    }
    if (keyRow[0] == 0) {
        printf("[WriteKeyValueSection]failed to write memory for achKeyRow\n");
        out.Free();
        return nullptr;
    }
    out.Append(keyRow);
    out.Append("\n");
    out.Append(doc.pText + sectionEnd, doc.dwLength - sectionEnd);
    if (out.bFailed) {
        printf("[WriteKeyValueSection]failed to write memory for lpszRemain\n");
        out.Free();
        return nullptr;
    }
    *length = out.dwLength;
    return out.Release();
}

// What a write does to the text once the section is found: returns the new text.
typedef char* (*SectionEdit)(const ZTextBuffer& doc, size_t sectionPos, const void* args, size_t* length);

struct KeyEdit {
    const char* key;
    const char* value;
};

char* EditKey(const ZTextBuffer& doc, size_t sectionPos, const void* args, size_t* length) {
    const KeyEdit* edit = static_cast<const KeyEdit*>(args);
    size_t from = 0;
    size_t to = 0;
    if (ReadWriteKeyValueString(doc, edit->key, sectionPos, &from, &to) != 0) return nullptr;
    return WriteKeyValueString(doc, from, to, edit->key, edit->value, length);
}

struct ContentEdit {
    const char* content;
    uint16_t offset;
    const char* key;
};

char* EditSection(const ZTextBuffer& doc, size_t sectionPos, const void* args, size_t* length) {
    const ContentEdit* edit = static_cast<const ContentEdit*>(args);
    return WriteSectionValue(doc, edit->content, sectionPos, sectionPos + edit->offset, edit->key, length);
}

// Opens the file with its locks, finds (or appends) the section, applies the edit and
// replaces the file with the result before the locks are released.
int WriteFile(const char* path, const char* section, SectionEdit edit, const void* args) {
    ZFile* file = nullptr;
    if (ZFileInit(&file, path, "rb+", kOpenTimeoutUs) != 0) return 0;
    int result = 0;
    char* text = nullptr;
    size_t length = 0;
    char* updated = nullptr;
    size_t updatedLength = 0;
    ZTextBuffer doc;
    long sectionPos = -1;
    if (ZFileReadAll(file, kNoLimit, &text, &length) != 0) goto out_file;
    doc.Append(text, length);
    ZSFree(text, nullptr);
    if (doc.bFailed) goto out_file;
    sectionPos = MoveToSection(doc, section);
    if (sectionPos < 0) goto out_file;
    updated = edit(doc, static_cast<size_t>(sectionPos), args, &updatedLength);
    if (updated == nullptr) goto out_file;
    result = ZFileReplaceContent(file, updated, updatedLength) == 0 ? 1 : 0;
    ZSFree(updated, nullptr);
out_file:
    doc.Free();
    ZFileDestroy(&file);
    return result;
}

// A section or key the writer can write and find again: no CR or LF (which would start
// lines of the caller's choosing) and not empty after trimming (a C string ends at its
// NUL, and an empty name gives a header or key line that no later write finds again).
bool WritableName(const char* name) { return !ZStrHasLineEnd(name) && !ZStrIsBlank(name); }

int DaysInMonth(uint16_t year, uint8_t month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

extern "C" {

int GetRegKeyString(const char* path, const char* section, const char* key, const char* defaultText, char* buffer,
                    int size) {
    if (path == nullptr || buffer == nullptr || size < 1) return 0;
    if (section == nullptr || key == nullptr) {
        ZStrCopyOut(buffer, size, defaultText, kNoLimit);
        return 0;
    }
    ZFile* file = nullptr;
    if (ZFileInit(&file, path, "rb+", kOpenTimeoutUs) != 0) return 0;
    bool found = GetRegStringFromFile(file, section, key, buffer, size);
    if (!found) ZStrCopyOut(buffer, size, defaultText, kNoLimit);
    ZFileDestroy(&file);
    return found ? 1 : 0;
}

int GetRegKeyInt(const char* path, const char* section, const char* key, int defaultValue, int* value) {
    if (value == nullptr) return 0;
    *value = defaultValue;
    char text[kIntValueSize];
    int found = GetRegKeyString(path, section, key, nullptr, text, kIntValueSize);
    if (found) *value = static_cast<int>(strtol(text, nullptr, 10));
    return found;
}

int GetRegKeyStringTable(const char* path, const char* section, const char* defaultText, char* table, uint32_t* count,
                         int width) {
    if (path == nullptr || section == nullptr || count == nullptr || width < 1) return 0;
    if (table == nullptr && *count > 0) return 0;
    const size_t stride = static_cast<size_t>(width);
    if (defaultText != nullptr) {
        for (uint32_t i = 0; i < *count; ++i) {
            char* slot = table + i * stride;
            memset(slot, 0, stride);
            strncpy(slot, defaultText, stride - 1);
        }
    }
    int entries = 1;
    if (!GetRegKeyInt(path, section, "EntryNum", 1, &entries)) return 0;
    ZFile* file = nullptr;
    if (ZFileInit(&file, path, "rb", kOpenTimeoutUs) != 0) return 0;
    uint32_t limit = static_cast<uint32_t>(entries) < *count ? static_cast<uint32_t>(entries) : *count;
    // One snapshot of the file, scanned once per entry (each scan writes into its copy).
    size_t length = 0;
    char* text = ReadForScan(file, &length);
    char* scratch = text == nullptr ? nullptr : static_cast<char*>(ZSAlloc(static_cast<uint32_t>(length + 1), nullptr));
    uint32_t found = 0;
    for (uint32_t i = 0; i < limit; ++i) {
        char key[32];
        snprintf(key, sizeof key, "%s%u", "Entry", i);
        char* slot = table + found * stride;
        bool present = false;
        if (scratch != nullptr) {
            memcpy(scratch, text, length + 1);
            present = ScanForKey(scratch, length, section, key, slot, width);
        }
        if (present) {
            ++found;
        } else {
            slot[0] = 0;  // the next key reuses this buffer
        }
    }
    ZSFree(scratch, nullptr);
    ZSFree(text, nullptr);
    *count = found;
    ZFileDestroy(&file);
    return 1;
}

int GetRegKeyString2(void) { return 0; }

int SetRegKeyString(const char* path, const char* section, const char* key, const char* value) {
    if (path == nullptr || section == nullptr || key == nullptr || value == nullptr) return 0;
    if (!WritableName(section) || !WritableName(key) || ZStrHasLineEnd(value)) return 0;
    KeyEdit edit = {key, value};
    return WriteFile(path, section, EditKey, &edit);
}

int SetRegKeyInt(const char* path, const char* section, const char* key, int value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return SetRegKeyString(path, section, key, text);
}

int DeleteRegKey(const char* path, const char* section, const char* key) {
    if (path == nullptr || section == nullptr || key == nullptr) return 0;
    if (!WritableName(section) || !WritableName(key)) return 0;
    KeyEdit edit = {key, nullptr};
    return WriteFile(path, section, EditKey, &edit);
}

int SetRegKeySection(const char* path, const char* section, const char* content, uint16_t offset, const char* key) {
    if (path == nullptr || section == nullptr) return 0;
    // The content is lines of the section by design; only the names are checked.
    if (!WritableName(section) || (key != nullptr && ZStrHasLineEnd(key))) return 0;
    ContentEdit edit = {content, offset, key};
    return WriteFile(path, section, EditSection, &edit);
}

void Trim(char* text) {
    if (text == nullptr || text[0] == 0) return;
    char* start = ZStrTrim(text);
    if (start != text) memmove(text, start, strlen(start) + 1);
}

char* StrUpper(char* text) { return ZStrUpper(text); }

char* StrLower(char* text) { return ZStrLower(text); }

int IsValidTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) {
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return 0;
    return day >= 1 && day <= DaysInMonth(year, month) ? 1 : 0;
}

}  // extern "C"
