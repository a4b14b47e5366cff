// The INI scanner: what it reports for each kind of line, and its option directives.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "props/telk.h"

namespace {

// scanner must stay the first member, because the callbacks receive only the ZIniScanner pointer
// and cast it back to the Recorder.
struct Recorder {
    ZIniScanner scanner;
    std::vector<std::string>* events;
    int stop_after_entries;
    int entries;
};

// Escapes CR and LF so that comment events, which keep their line end, stay on one line.
std::string Escape(const char* text) {
    std::string out;
    for (const char* p = text; *p != 0; ++p) {
        if (*p == '\n') {
            out += "\\n";
        } else if (*p == '\r') {
            out += "\\r";
        } else {
            out += *p;
        }
    }
    return out;
}

void OnComment(uint32_t line, const char* text, ZIniScanner* s) {
    reinterpret_cast<Recorder*>(s)->events->push_back('C' + std::to_string(line) + ":" + Escape(text));
}
void OnGroup(uint32_t line, const char* name, ZIniScanner* s) {
    reinterpret_cast<Recorder*>(s)->events->push_back('G' + std::to_string(line) + ":" + name);
}
void OnEntry(uint32_t line, const char* key, const char* value, ZIniScanner* s) {
    Recorder* r = reinterpret_cast<Recorder*>(s);
    r->events->push_back('E' + std::to_string(line) + ":" + key + "|" + value);
    // Setting byStop ends the scan after this entry. With stop_after_entries 0, the count, which
    // starts at 1, never matches.
    if (++r->entries == r->stop_after_entries) s->byStop = 1;
}

// Default options: nothing set, so inline comments are on and names case-sensitive.
ZIniOptions NoOptions() {
    ZIniOptions o;
    memset(&o, 0, sizeof o);
    return o;
}

// What key access starts with: inline comments off unless the file switches them on.
ZIniOptions FileInlineOff() {
    ZIniOptions o = NoOptions();
    o.byFileInlineSet = 1;
    o.dwFileInline = 0;
    return o;
}

// The text is copied with a trailing zero, and the default length includes that zero, so
// "[s]\nk=v\n" is scanned as 9 bytes.
std::vector<std::string> Scan(std::string text, ZIniOptions* options, uint32_t length = UINT32_MAX,
                              int stop_after_entries = 0) {
    std::vector<std::string> events;
    Recorder r;
    memset(&r, 0, sizeof r);
    // The options are shared with the caller, and directives found in comments are written back
    // into them.
    r.scanner = {OnComment, OnGroup, OnEntry, options, 0};
    r.events = &events;
    r.stop_after_entries = stop_after_entries;
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    ZIniScan(buffer.data(), length == UINT32_MAX ? static_cast<uint32_t>(buffer.size()) : length, &r.scanner);
    return events;
}

using Events = std::vector<std::string>;

// Lines count from 0, blank lines included. The byte after a lead byte 0x81 belongs to the same
// character, so it never acts as ';', '=', ']' or a blank.
TEST(ZIniScanTest, ReportsGroupsEntriesAndCommentsWithTheirLines) {
    struct Case {
        const char* name;
        const char* text;
        bool inline_off;
        Events expected;
    } cases[] = {
        {"plain", "[a]\nk=v\n", false, {"G0:a", "E1:k|v"}},
        {"trimmed names and values", "  [ log ]  \n  key  =  some value \t\n", false, {"G0:log", "E1:key|some value"}},
        {"first '=' separates", "[s]\nx=1=2\n", false, {"G0:s", "E1:x|1=2"}},
        {"empty key gives nothing", "[s]\n=v\n", false, {"G0:s"}},
        {"empty value is an entry", "[s]\nk=\n", false, {"G0:s", "E1:k|"}},
        {"text after the header", "[a]b=c\n", false, {"G0:a"}},
        {"header without ']'", "[abc\nk=v\n", false, {"E1:k|v"}},
        {"entries before any header", "k=v\n[s]\n", false, {"E0:k|v", "G1:s"}},
        {"line without '='", "[s]\njust words\nk=v", false, {"G0:s", "E2:k|v"}},
        {"no final line end", "[s]\nk=v", false, {"G0:s", "E1:k|v"}},
        {"CR LF", "[s]\r\nk=value\r\n# c\r\n", false, {"G0:s", "E1:k|value", "C2:# c\\r\\n"}},
        {"blank CR lines", "\r\n\r\n[s]\r\nk=v\r\n", false, {"G2:s", "E3:k|v"}},
        {"full-line comments", "# one\n  ; two\n[s]\n", true, {"C0:# one\\n", "C1:; two\\n", "G2:s"}},
        {"inline comment on", "[s]\nkey = a ; b\n", false, {"G0:s", "E1:key|a", "C1:; b\\n"}},
        {"inline comment off", "[s]\nkey = a ; b\n", true, {"G0:s", "E1:key|a ; b"}},
        {"comment on a header line", "[s] # note\n", false, {"G0:s", "C0:# note\\n"}},
        {"comment characters inside a header", "[a#b]\n", true, {"G0:a#b"}},
        {"double-byte: ';' after a lead byte", "[s]\nk=\x81;x\n", false, {"G0:s", "E1:k|\x81;x"}},
        {"double-byte: '=' after a lead byte", "[s]\n\x81=a\n", false, {"G0:s"}},
        {"double-byte: ']' after a lead byte", "[\x81]x]\n", false, {"G0:\x81]x"}},
        {"double-byte: blank after a lead byte", "[s]\nk=v\x81 \n", false, {"G0:s", "E1:k|v\x81 "}},
    };
    for (const Case& c : cases) {
        ZIniOptions options = c.inline_off ? FileInlineOff() : NoOptions();
        EXPECT_EQ(Scan(c.text, &options), c.expected) << c.name;
    }
}

// A directive is "ini:" in lower case after the comment sign and optional blanks, followed by a
// whole known word. It affects only the lines after its comment.
TEST(ZIniScanTest, DirectivesInCommentsSetTheFileOptionsForTheRestOfTheScan) {
    struct Case {
        const char* name;
        const char* text;
        Events expected;
    } cases[] = {
        {"switches inline comments on", "# ini: inline-comment\n[s]\nkey = a ; b\n",
         {"C0:# ini: inline-comment\\n", "G1:s", "E2:key|a", "C2:; b\\n"}},
        {"no blanks, ';' as comment", ";ini:inline-comment\n[s]\nk=a;b\n", {"C0:;ini:inline-comment\\n", "G1:s", "E2:k|a", "C2:;b\\n"}},
        {"only from that comment on", "[s]\nk=a;b\n# ini: inline-comment\nm=c;d\n",
         {"G0:s", "E1:k|a;b", "C2:# ini: inline-comment\\n", "E3:m|c", "C3:;d\\n"}},
        {"upper-case keyword", "# INI: inline-comment\n[s]\nk=a;b\n", {"C0:# INI: inline-comment\\n", "G1:s", "E2:k|a;b"}},
        {"word followed by other text", "# ini: inline-comments\n[s]\nk=a;b\n",
         {"C0:# ini: inline-comments\\n", "G1:s", "E2:k|a;b"}},
        {"text before the keyword", "# see ini: inline-comment\n[s]\nk=a;b\n",
         {"C0:# see ini: inline-comment\\n", "G1:s", "E2:k|a;b"}},
        {"comment at the end without a line end", "[s]\nk=a;b\n# ini: inline-comment", {"G0:s", "E1:k|a;b", "C2:# ini: inline-comment"}},
    };
    for (const Case& c : cases) {
        // Starting with inline comments off makes a directive that switches them on visible in the
        // events.
        ZIniOptions options = FileInlineOff();
        EXPECT_EQ(Scan(c.text, &options), c.expected) << c.name;
    }
}

// The caller's setting keeps "a;b" whole, yet the directive is still recorded in the file fields.
TEST(ZIniScanTest, CallerSettingsWinOverDirectives) {
    ZIniOptions options = NoOptions();
    options.byCallerInlineSet = 1;
    options.dwCallerInline = 0;
    EXPECT_EQ(Scan("# ini: inline-comment\n[s]\nk=a;b\n", &options),
              (Events{"C0:# ini: inline-comment\\n", "G1:s", "E2:k|a;b"}));
    EXPECT_EQ(options.byFileInlineSet, 1);
    EXPECT_EQ(options.dwFileInline, 1u);

    ZIniOptions cases = NoOptions();
    Scan("# ini: case-insensitive\n", &cases);
    EXPECT_EQ(cases.byFileCaseSet, 1);
    EXPECT_EQ(cases.dwFileCase, 0u);
    Scan("; ini:\tcase-sensitive\r\n", &cases);
    EXPECT_EQ(cases.dwFileCase, 1u);
    Scan("# ini: no-inline-comment\n", &cases);
    EXPECT_EQ(cases.byFileInlineSet, 1);
    EXPECT_EQ(cases.dwFileInline, 0u);
    Scan("# ini: case-default\n", &cases);
    // One options struct is reused, so each directive changes the state the previous scan left.
    EXPECT_EQ(cases.dwFileCase, 1u) << "the -default words are not directives";
}

TEST(ZIniScanTest, StopsAtTheGivenLengthAtAZeroByteOrWhenACallbackSaysSo) {
    ZIniOptions options = NoOptions();
    // Length 8 covers "[s]\nk=v\n" exactly, a zero byte ends the scan early, stopping after two
    // entries drops the third, and an empty text gives no events.
    EXPECT_EQ(Scan("[s]\nk=v\nx=y\n", &options, 8), (Events{"G0:s", "E1:k|v"}));
    EXPECT_EQ(Scan(std::string("[s]\nk=v\n\0x=y\n", 13), &options), (Events{"G0:s", "E1:k|v"}));
    EXPECT_EQ(Scan("[s]\na=1\nb=2\nc=3\n", &options, UINT32_MAX, 2), (Events{"G0:s", "E1:a|1", "E2:b|2"}));
    EXPECT_EQ(Scan("", &options), Events{});
}

TEST(ZIniScanTest, CommentsAreCutAt4095Bytes) {
    ZIniOptions options = NoOptions();
    // The 5001-byte comment is reported as its first 4095 bytes without the line end, and the
    // header on the next line is still found.
    std::string text = '#' + std::string(5000, 'c') + "\n[s]\n";
    Events events = Scan(text, &options);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], std::string("C0:#").append(4094, 'c'));
    EXPECT_EQ(events[1], "G1:s");
    // A null buffer and scanner with a nonzero length must return without crashing for the test to
    // finish.
    ZIniScan(nullptr, 5, nullptr);
}

}  // namespace
