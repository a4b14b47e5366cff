// One-pass INI scanner over writable text, with the "ini:" option directives read from
// comments.  Special characters directly after a byte of 0x80 or more are the second
// byte of a double-byte character and count as ordinary.
#include <string.h>

#include "props/telk.h"
#include "props/telk_private.h"

namespace {

// Comment text is kept up to 4095 bytes plus its terminator; later bytes are dropped, and a
// directive whose word then runs to the cut is not applied.
const size_t kCommentSize = 4096;
const size_t kWordLimit = 128;

// A value of -1 marks a word that makes the setting absent; ApplyDirective skips those, so a file
// directive can only make a setting present.
const ZIniWord kWords[] = {
    {"case-sensitive", ZINI_SETTING_CASE, 1},
    {"case-insensitive", ZINI_SETTING_CASE, 0},
    {"case-default", ZINI_SETTING_CASE, -1},
    {"inline-comment", ZINI_SETTING_INLINE, 1},
    {"no-inline-comment", ZINI_SETTING_INLINE, 0},
    {"inline-comment-default", ZINI_SETTING_INLINE, -1},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Per-line state of one scan.
struct ScanState {
    ZIniScanner* rec;
    uint32_t line;
    char* lineStart;
    // True until the line shows a byte above 0x20; only then may '[' open a header or '#' and ';'
    // open a comment with inline comments off.
    bool blank;
    bool entryPossible;
    bool headerOpen;
    char* headerName;
    uint32_t headerLine;
    // Set once the key and value start are known; the value ends at the line end or at an inline
    // comment.
    bool pending;
    char* key;
    char* value;
    uint32_t entryLine;
    bool commentOpen;
    size_t commentLength;
    uint32_t commentLine;
    char comment[kCommentSize];
};

bool Stopped(const ScanState& s) { return s.rec->byStop != 0; }

void AppendComment(ScanState& s, char c) {
    if (s.commentLength < kCommentSize - 1) s.comment[s.commentLength++] = c;
}

void DeliverEntry(ScanState& s) {
    // An entry with an empty key, as in "=x", is dropped, as is any entry after a stop; pending is
    // cleared either way, so no entry is delivered twice.
    if (s.pending && s.key[0] != 0 && !Stopped(s) && s.rec->pfOnEntry != nullptr) {
        s.rec->pfOnEntry(s.entryLine, s.key, ZStrTrim(s.value), s.rec);
    }
    s.pending = false;
}

// The pending entry is delivered before the line's comment. A CR calls this only on an already
// blank line, and the end-of-text call is the last, so only a LF needs to reset blank.
void EndLine(ScanState& s, char* next, bool atLineFeed) {
    DeliverEntry(s);
    if (s.commentOpen) {
        s.comment[s.commentLength] = 0;
        if (!Stopped(s) && s.rec->pfOnComment != nullptr) s.rec->pfOnComment(s.commentLine, s.comment, s.rec);
    }
    if (atLineFeed) s.blank = true;
    s.entryPossible = true;
    s.headerOpen = false;
    s.commentOpen = false;
    s.commentLength = 0;
    s.lineStart = next;
}

void ApplyDirective(ZIniOptions* options, const char* word, size_t length) {
    const ZIniWord* w = ZIniFindWord(word, length);
    if (w == nullptr || w->nValue < 0) return;  // the "-default" words are for callers only
    if (w->eSetting == ZINI_SETTING_CASE) {
        options->byFileCaseSet = 1;
        options->dwFileCase = static_cast<uint32_t>(w->nValue);
    } else {
        options->byFileInlineSet = 1;
        options->dwFileInline = static_cast<uint32_t>(w->nValue);
    }
}

// "# ini: <word>" lines of a comment that ended at a LF.
void RunDirectives(ZIniOptions* options, const char* text, size_t n) {
    // Directives change the options at once, so later lines of the same scan see a new
    // inline-comment setting.
    if (options == nullptr) return;
    size_t i = 0;
    while (i < n) {
        while (i < n && (IsBlank(text[i]) || IsLineEnd(text[i]))) ++i;
        if (i >= n || (text[i] != '#' && text[i] != ';')) return;
        ++i;
        while (i < n && IsBlank(text[i])) ++i;
        if (n - i >= 4 && memcmp(text + i, "ini:", 4) == 0) {
            i += 4;
            while (i < n && IsBlank(text[i])) ++i;
            size_t word = i;
            while (i < n && !IsBlank(text[i]) && !IsLineEnd(text[i])) ++i;
            // The word must end at a blank or line end inside the comment; the LF the scanner
            // appends ends the last one.
            if (i < n) ApplyDirective(options, text + word, i - word);
        }
        while (i < n && text[i] != '\n') ++i;
        if (i < n) ++i;
    }
}

// A byte with no role at this place: part of an open comment, or of the line's text.
void Ordinary(ScanState& s, char* p, unsigned char c) {
    if (s.commentOpen) {
        AppendComment(s, static_cast<char>(c));
        *p = 0;
    } else if (s.blank) {
        if (c <= 0x20) {
            s.lineStart = p + 1;
        } else {
            s.blank = false;
        }
    }
}

void CommentCharacter(ScanState& s, char* p, unsigned char c) {
    // An inline comment ends the pending value here and delivers the entry before the comment.
    if (!s.commentOpen && s.pending) {
        *p = 0;  // the value ends where the inline comment starts
        DeliverEntry(s);
    }
    AppendComment(s, static_cast<char>(c));
    s.commentOpen = true;
    s.commentLine = s.line;
    *p = 0;
    // With blank cleared, a CR on a comment line does not end it early; the comment is reported
    // when the line ends.
    s.blank = false;
}

}  // namespace

extern "C" {

uint32_t ZIniCaseSensitive(const ZIniOptions* o) {
    // The caller's setting wins over the file's: a file setting of 0 alone gives 0, but a caller
    // setting of 1 then gives 1; with neither, 1.
    if (o != nullptr && o->byCallerCaseSet) return o->dwCallerCase;
    if (o != nullptr && o->byFileCaseSet) return o->dwFileCase;
    return 1;
}

uint32_t ZIniInlineComment(const ZIniOptions* o) {
    if (o != nullptr && o->byCallerInlineSet) return o->dwCallerInline;
    if (o != nullptr && o->byFileInlineSet) return o->dwFileInline;
    return 1;
}

const ZIniWord* ZIniFindWord(const char* word, size_t length) {
    if (word == nullptr) return nullptr;
    // The match is exact over the capped length up to any 0 byte, so "case" or "case-sensitive2"
    // match nothing.
    if (length > kWordLimit) length = kWordLimit;
    length = strnlen(word, length);
    for (const ZIniWord& w : kWords) {
        if (strlen(w.pszWord) == length && memcmp(w.pszWord, word, length) == 0) return &w;
    }
    return nullptr;
}

void ZIniScan(char* text, uint32_t length, ZIniScanner* scanner) {
    if (text == nullptr || scanner == nullptr) return;
    // The comment buffer lives on the stack, so the scan cannot fail for want of it.
    ScanState s;
    // The comment buffer is left uncleared; it is read only after a terminator is written at
    // commentLength.
    memset(&s, 0, offsetof(ScanState, comment));
    s.rec = scanner;
    s.lineStart = text;
    s.blank = true;
    s.entryPossible = true;
    char* end = text + length;
    unsigned char prev = 0;
    for (char* p = text; p < end && *p != 0 && !Stopped(s); ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool ended = false;
        bool trail = prev >= 0x80;
        switch (c) {
            case '\n':
                if (s.commentOpen) AppendComment(s, '\n');
                ++s.line;
                *p = 0;
                // Directives are read only from comments ended by a LF, after the line count rose;
                // entries and comments keep the line numbers recorded when they began.
                if (s.commentOpen && s.commentLength > 0) RunDirectives(scanner->ptOptions, s.comment, s.commentLength);
                EndLine(s, p + 1, true);
                ended = true;
                break;
            case '\r':
                if (s.commentOpen) AppendComment(s, '\r');
                *p = 0;
                // On a line with text a CR only clears its byte, ending the value, and the LF
                // closes the line; on a blank line the CR closes it, so an empty CR LF line closes
                // twice with nothing to deliver.
                if (s.blank) {
                    EndLine(s, p + 1, false);
                    ended = true;
                }
                break;
            case '#':
            case ';':
                // A comment starts at a line's first non-blank byte, or anywhere with inline
                // comments on; with them off "k=a#b" gives the value "a#b".
                if (!trail && (s.blank || ZIniInlineComment(scanner->ptOptions))) {
                    CommentCharacter(s, p, c);
                } else {
                    Ordinary(s, p, c);
                }
                break;
            case '[':
                // Opening a header also stops '=' from starting an entry, so "[a=b]" is reported
                // as a group named "a=b".
                if (!s.commentOpen && s.blank && !trail) {
                    *p = 0;
                    s.headerOpen = true;
                    s.headerName = p + 1;
                    s.headerLine = s.line;
                    s.entryPossible = false;
                    s.blank = false;
                } else {
                    Ordinary(s, p, c);
                }
                break;
            case ']':
                if (!s.commentOpen && s.headerOpen && !trail) {
                    *p = 0;
                    s.headerOpen = false;
                    // The group is reported at once; text after ']' gives no entry, and a '['
                    // without ']' gives no group.
                    if (scanner->pfOnGroup != nullptr) scanner->pfOnGroup(s.headerLine, ZStrTrim(s.headerName), scanner);
                } else {
                    Ordinary(s, p, c);
                }
                break;
            case '=':
                // Only the line's first '=' outside a comment splits key from value; later ones
                // stay in the value.
                if (!s.commentOpen && s.entryPossible && !trail) {
                    *p = 0;
                    s.key = ZStrTrim(s.lineStart);
                    s.value = p + 1;
                    s.entryLine = s.line;
                    s.pending = true;
                    s.entryPossible = false;
                    s.blank = false;
                } else {
                    Ordinary(s, p, c);
                }
                break;
            default:
                Ordinary(s, p, c);
        }
        prev = c;
        // If the next byte is the end or a 0 byte, the line closes here, so a last line without a
        // LF still delivers its entry and comment; end is tested before p[1] is read.
        if (!ended && (p + 1 >= end || p[1] == 0)) EndLine(s, p + 1, false);
    }
}

}  // extern "C"
