// Key access on real files: the reader's and the writer's rules, the table reader and
// section content.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "props/telk.h"
#include "tests/props/props_test_util.h"
#include "tests/support/test_support.h"

namespace {

using propstest::FileExists;
using testsupport::WriteFile;
using testsupport::ReadFile;
using testsupport::TempDir;

// One reader case: file text, the lookup, the expected 1 or 0 and the text expected in the buffer.
struct ReadCase {
    const char* name;
    const char* content;
    const char* section;
    const char* key;
    int found;
    const char* value;  // the default "dflt" when not found
};

TEST(GetRegKeyStringTest, ReaderRules) {
    std::string long_value(300, 'v');
    std::string long_line = "[s]\nk=" + long_value + "\n";
    // The cases expect lookups to ignore letter case and blanks around names, the first match to
    // win even across repeated headers of one section, a later repeated header to supply a key the
    // first lacks, and ';' or '#' inside a value to stay text unless the "# ini: inline-comment"
    // line is in the file; after the byte \x81 a trailing blank or a ';' stays in the value.
    ReadCase cases[] = {
        {"plain", "[s]\nk=v\n", "s", "k", 1, "v"},
        {"blanks trimmed", "[s]\n\t k \t=  a b  \n", "s", "k", 1, "a b"},
        {"section and key ignore case", "[Log]\nLevel=3\n", "LOG", "level", 1, "3"},
        {"header with blanks", "[ log ]\nk=1\n", "LOG", "k", 1, "1"},
        {"header with a comment after it", "[log] ; note\nk=1\n", "log", "k", 1, "1"},
        {"first of two in a section", "[s]\nk=1\nk=2\n", "s", "k", 1, "1"},
        {"first over repeated headers", "[s]\nk=1\n[t]\nk=3\n[s]\nk=2\n", "s", "k", 1, "1"},
        {"key only in a repeated header", "[s]\na=1\n[t]\nk=3\n[S]\nk=2\n", "s", "k", 1, "2"},
        {"other section", "[t]\nk=1\n", "s", "k", 0, "dflt"},
        {"before any header", "k=1\n[s]\n", "s", "k", 0, "dflt"},
        {"comment lines", "[s]\n# k=1\n ; k=2\nk=3\n", "s", "k", 1, "3"},
        {"';' in a value is text", "[s]\nkey = a ; b\n", "s", "key", 1, "a ; b"},
        {"'#' in a value is text", "[s]\nkey=#1\n", "s", "key", 1, "#1"},
        {"directive turns inline comments on", "# ini: inline-comment\n[s]\nkey = a ; b\n", "s", "key", 1, "a"},
        {"quotes kept", "[s]\nq=\"x y\"\n", "s", "q", 1, "\"x y\""},
        {"later '='", "[s]\nurl=a=b\n", "s", "url", 1, "a=b"},
        {"empty value", "[s]\nk=\n", "s", "k", 1, ""},
        {"CR LF", "[s]\r\nk=value\r\n", "s", "k", 1, "value"},
        {"double-byte value", "[s]\nname=\xd6\xd0\xce\xc4\n", "s", "name", 1, "\xd6\xd0\xce\xc4"},
        {"double-byte blank kept", "[s]\nname=a\x81 \n", "s", "name", 1, "a\x81 "},
        {"double-byte ';' kept", "# ini: inline-comment\n[s]\nname=\x81;x\n", "s", "name", 1, "\x81;x"},
        {"no final line end", "[s]\nk=last", "s", "k", 1, "last"},
        {"empty file", "", "s", "k", 0, "dflt"},
    };
    TempDir dir;
    for (const ReadCase& c : cases) {
        std::string path = dir.file("read.ini");
        WriteFile(path, c.content);
        // Starts as "untouched", so a case expecting "dflt" shows the default was copied in.
        char buf[64] = "untouched";
        EXPECT_EQ(GetRegKeyString(path.c_str(), c.section, c.key, "dflt", buf, sizeof buf), c.found) << c.name;
        EXPECT_STREQ(buf, c.value) << c.name;
        // Every lookup must leave the file byte for byte as it was.
        EXPECT_EQ(ReadFile(path), c.content) << c.name << ": reading changes nothing";
    }
}

TEST(GetRegKeyStringTest, BuffersDefaultsAndMissingFiles) {
    TempDir dir;
    std::string path = dir.file("r.ini");
    WriteFile(path, "[s]\nk=abcdef\n");
    char buf[4];
    // A 4-byte buffer turns "abcdef" into "abc": 3 characters and the NUL.
    EXPECT_EQ(GetRegKeyString(path.c_str(), "s", "k", "dflt", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "abc") << "cut to buffer size - 1";
    EXPECT_EQ(GetRegKeyString(path.c_str(), "s", "none", nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "") << "an absent default gives an empty text";
    // Defaults are cut the same way, "long default" to "lon", and the call still returns 0.
    EXPECT_EQ(GetRegKeyString(path.c_str(), "s", "none", "long default", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "lon");

    std::string created = dir.file("created.ini");
    // The missing file is created empty and the default is returned.
    EXPECT_EQ(GetRegKeyString(created.c_str(), "s", "k", "d", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "d");
    EXPECT_TRUE(FileExists(created)) << "a missing file is created empty";
    EXPECT_EQ(ReadFile(created), "");

    char kept[8] = "kept";
    // A file under a missing directory cannot be opened, so nothing is written to the buffer.
    EXPECT_EQ(GetRegKeyString(dir.file("no/dir/x.ini").c_str(), "s", "k", "d", kept, sizeof kept), 0);
    EXPECT_STREQ(kept, "kept") << "the buffer is untouched when the file cannot be opened";
    // A zero-size buffer and a null path both return 0 without writing.
    EXPECT_EQ(GetRegKeyString(path.c_str(), "s", "k", "d", kept, 0), 0);
    EXPECT_EQ(GetRegKeyString(nullptr, "s", "k", "d", kept, sizeof kept), 0);
    EXPECT_STREQ(kept, "kept");
}

TEST(GetRegKeyStringTest, FilesUpToFourMebibytesAreScanned) {
    TempDir dir;
    std::string path = dir.file("big.ini");
    std::string head = "[s]\nk=found\n";
    // Filling with line ends makes the file exactly TELK_MAX_TEXT bytes, the largest size still
    // scanned.
    std::string text = head + std::string(TELK_MAX_TEXT - head.size(), '\n');
    WriteFile(path, text);
    char buf[16];
    EXPECT_EQ(GetRegKeyString(path.c_str(), "s", "k", "dflt", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "found");
    // One byte past the limit and the key is no longer found; the default comes back.
    WriteFile(path, text + "\n");
    EXPECT_EQ(GetRegKeyString(path.c_str(), "s", "k", "dflt", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "dflt");
}

TEST(GetRegKeyIntTest, ConvertsLikeStrtol) {
    // The cases expect strtol-like parsing: "12abc" gives 12, "abc" gives 0 yet counts as found,
    // and 4294967297, which is 2^32 + 1, gives 1, its low 32 bits.
    struct Case {
        const char* value;  // null: key absent
        int found;
        int number;
    } cases[] = {
        {"12", 1, 12}, {"12abc", 1, 12}, {"abc", 1, 0}, {"  -7", 1, -7}, {"+5", 1, 5},
        {"4294967297", 1, 1}, {nullptr, 0, 99},
    };
    TempDir dir;
    std::string path = dir.file("int.ini");
    for (const Case& c : cases) {
        // For the absent case only the header is written, so n gets the default 99 and the call
        // returns 0.
        WriteFile(path, c.value ? std::string("[s]\nn=") + c.value + "\n" : "[s]\n");
        int n = -1;
        EXPECT_EQ(GetRegKeyInt(path.c_str(), "s", "n", 99, &n), c.found) << (c.value ? c.value : "absent");
        EXPECT_EQ(n, c.number) << (c.value ? c.value : "absent");
    }
    // A null output pointer returns 0.
    EXPECT_EQ(GetRegKeyInt(path.c_str(), "s", "n", 99, nullptr), 0);
    // Only 255 characters of a value are read.
    WriteFile(path, "[s]\nn=" + std::string(255, ' ') + "42\n");
    int n = -1;
    // 255 blanks then "42": trimming leaves "42", so the length limit does not cut it.
    EXPECT_EQ(GetRegKeyInt(path.c_str(), "s", "n", 99, &n), 1);
    EXPECT_EQ(n, 42) << "the value is trimmed first";
    // 254 zeros and "42" make 256 characters; the first 255 end in "4", so 4 comes back.
    WriteFile(path, "[s]\nn=" + std::string(254, '0') + "42\n");
    EXPECT_EQ(GetRegKeyInt(path.c_str(), "s", "n", 99, &n), 1);
    EXPECT_EQ(n, 4);
}

// One writer case: the file before, the key and value, and the exact text after.
struct WriteCase {
    const char* name;
    const char* before;  // null: no file yet
    const char* section;
    const char* key;
    const char* value;  // null: delete
    const char* after;
};

TEST(SetRegKeyStringTest, WriterRules) {
    // The 1023 'x' fill exactly one read piece, so "k=old" arrives as a piece of its own and is
    // rewritten as key k, though in the file it shares a line with the x's.
    std::string chunked = std::string(1023, 'x') + "k=old\n";
    std::string chunked_after = std::string(1023, 'x') + "k=new\n";
    // The two keys differ only in their 70th character, so a comparison of fewer characters would
    // change the wrong one.
    std::string long_key(70, 'K');
    std::string long_key_twin = std::string(69, 'K') + "L";
    std::string long_before = "[s]\n" + long_key + "=1\n" + long_key_twin + "=2\n";
    std::string long_after = "[s]\n" + long_key + "=9\n" + long_key_twin + "=2\n";
    std::string chunked_before = "[s]\n" + chunked;
    std::string chunked_expected = "[s]\n" + chunked_after;
    // The cases expect a missing file or section to be appended after a blank line, a new key to
    // go first in its section unless that section is last, a written line to end in LF even in a
    // CR LF file, "[log] ; note" to count as no header for the writer though the reader accepts
    // it, and a delete in a missing section to append an empty header.
    WriteCase cases[] = {
        {"missing file", nullptr, "section", "key", "value", "\n[section]\nkey=value\n"},
        {"replace", "[s]\nk=1\nm=2\n", "s", "k", "9", "[s]\nk=9\nm=2\n"},
        {"replace keeps the caller's spelling", "[LOG]\nLevel = 1\n", "log", "LEVEL", "2", "[LOG]\nLEVEL=2\n"},
        {"first of duplicates replaced", "[s]\nk=1\nk=2\n", "s", "k", "9", "[s]\nk=9\nk=2\n"},
        {"new key goes first in a section followed by another", "[s]\na=1\n[t]\nb=2\n", "s", "k", "v",
         "[s]\nk=v\na=1\n[t]\nb=2\n"},
        {"new key in the last section goes to the end", "[s]\na=1\n[t]\nb=2\n", "t", "k", "v",
         "[s]\na=1\n[t]\nb=2\nk=v\n"},
        {"missing section appended", "[s]\na=1\n", "t", "k", "v", "[s]\na=1\n\n[t]\nk=v\n"},
        {"last line without line end", "[s]\na=1", "s", "k", "v", "[s]\na=1\nk=v\n"},
        {"header is the last line without line end", "[s]", "s", "k", "v", "[s]\nk=v\n"},
        {"header ending in CR only", "[s]\r", "s", "k", "v", "[s]\r\nk=v\n"},
        {"header with blanks matches", "[ s ]\nk=1\n", "S", "k", "2", "[ s ]\nk=2\n"},
        {"header with a comment is not a header here", "[log] ; note\nk=1\n", "log", "k", "2",
         "[log] ; note\nk=1\n\n[log]\nk=2\n"},
        {"comment lines skipped", "[s]\n#k=1\n;k=2\n//k=3\n--k=4\nk=5\n", "s", "k", "9",
         "[s]\n#k=1\n;k=2\n//k=3\n--k=4\nk=9\n"},
        {"CR LF file", "[s]\r\nk=1\r\nm=2\r\n", "s", "k", "3", "[s]\r\nk=3\nm=2\r\n"},
        {"empty lines skipped", "[s]\n\n\nk=1\n", "s", "k", "2", "[s]\n\n\nk=2\n"},
        {"long lines are read in pieces of 1023", chunked_before.c_str(), "s", "k", "new", chunked_expected.c_str()},
        {"long keys compare whole", long_before.c_str(), "s", long_key.c_str(), "9", long_after.c_str()},
        {"delete", "[s]\nk=1\nm=2\n", "s", "k", nullptr, "[s]\nm=2\n"},
        {"delete of the first of duplicates", "[s]\nk=1\nk=2\n", "s", "K", nullptr, "[s]\nk=2\n"},
        {"delete of a missing key", "[s]\nm=2\n", "s", "k", nullptr, "[s]\nm=2\n"},
        {"delete in a missing section", "[s]\nm=2\n", "t", "k", nullptr, "[s]\nm=2\n\n[t]\n"},
    };
    TempDir dir;
    for (const WriteCase& c : cases) {
        std::string path = dir.file("write.ini");
        // Removes the previous case's file, so a null before starts with none.
        unlink(path.c_str());
        if (c.before != nullptr) WriteFile(path, c.before);
        // Deleting an absent key also returns 1.
        int result = c.value != nullptr ? SetRegKeyString(path.c_str(), c.section, c.key, c.value)
                                        : DeleteRegKey(path.c_str(), c.section, c.key);
        EXPECT_EQ(result, 1) << c.name;
        EXPECT_EQ(ReadFile(path), c.after) << c.name;
    }
    // Each rewrite leaves only the file itself in the directory.
    EXPECT_EQ(propstest::ListDir(dir.path()), std::vector<std::string>{"write.ini"}) << "no temporary file left";
}

TEST(SetRegKeyStringTest, WhatIsWrittenReadsBack) {
    TempDir dir;
    std::string path = dir.file("rw.ini");
    WriteFile(path, "; settings\n[Net]\nport = 1\n[Log]\n");
    struct Step {
        const char* section;
        const char* key;
        const char* value;
    } steps[] = {
        {"Net", "port", "5000"}, {"net", "host", "localhost"}, {"Log", "level", "3"},
        {"New", "a", "x y z"},   {"Net", "PORT", "6000"},      {"Log", "path", "/var/log/a=b"},
    };
    // Trace: host goes first in Net; Log is the last section when level comes, so level goes to
    // its end; New is then appended after a blank line, so path later goes first in Log; PORT
    // replaces port under the caller's spelling.
    for (const Step& s : steps) ASSERT_EQ(SetRegKeyString(path.c_str(), s.section, s.key, s.value), 1);
    struct Expect {
        const char* section;
        const char* key;
        const char* value;
    } expected[] = {
        {"net", "port", "6000"}, {"NET", "HOST", "localhost"}, {"log", "level", "3"},
        {"new", "A", "x y z"},   {"Log", "path", "/var/log/a=b"},
    };
    // Reads back under other letter cases; each must match.
    for (const Expect& e : expected) {
        char buf[64];
        EXPECT_EQ(GetRegKeyString(path.c_str(), e.section, e.key, "", buf, sizeof buf), 1) << e.key;
        EXPECT_STREQ(buf, e.value);
    }
    ASSERT_EQ(SetRegKeyInt(path.c_str(), "Log", "level", -12), 1);
    int n = 0;
    EXPECT_EQ(GetRegKeyInt(path.c_str(), "Log", "level", 0, &n), 1);
    EXPECT_EQ(n, -12);
    EXPECT_EQ(ReadFile(path),
              "; settings\n[Net]\nhost=localhost\nPORT=6000\n[Log]\npath=/var/log/a=b\nlevel=-12\n\n[New]\na=x y z\n");
}

TEST(SetRegKeyStringTest, TheRewrittenFileKeepsItsModeAndSymbolicLinksStay) {
    TempDir dir;
    std::string target = dir.file("real.ini");
    std::string link = dir.file("link.ini");
    WriteFile(target, "[s]\nk=1\n");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    // The link's target is relative and resolves against the link's directory.
    ASSERT_EQ(symlink("real.ini", link.c_str()), 0);
    // Writing through the link must rewrite its target and keep the link itself.
    ASSERT_EQ(SetRegKeyString(link.c_str(), "s", "k", "2"), 1);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is not replaced by a file";
    EXPECT_EQ(ReadFile(target), "[s]\nk=2\n");
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // Masks off the file-type bits to compare only the permissions with 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(SetRegKeyStringTest, RefusalsChangeNothing) {
    TempDir dir;
    std::string path = dir.file("x.ini");
    WriteFile(path, "[s]\nk=1\n");
    // Each refusal returns 0: a null path, section, key or value, a null key for delete, or a file
    // in a missing directory; the file stays as it was.
    EXPECT_EQ(SetRegKeyString(nullptr, "s", "k", "v"), 0);
    EXPECT_EQ(SetRegKeyString(path.c_str(), nullptr, "k", "v"), 0);
    EXPECT_EQ(SetRegKeyString(path.c_str(), "s", nullptr, "v"), 0);
    EXPECT_EQ(SetRegKeyString(path.c_str(), "s", "k", nullptr), 0);
    EXPECT_EQ(DeleteRegKey(path.c_str(), "s", nullptr), 0);
    EXPECT_EQ(SetRegKeyString(dir.file("no/dir/x.ini").c_str(), "s", "k", "v"), 0);
    EXPECT_EQ(ReadFile(path), "[s]\nk=1\n");
}

// Line ends in a name or value would write lines of the caller's choosing (a whole new
// section); such writes are refused and leave the file byte for byte as it was. A C string
// ends at its NUL, so nothing after one reaches the file; a name that is only a NUL (empty)
// is refused, since its header or key line is one no later write finds again.
TEST(SetRegKeyStringTest, LineEndsInNamesOrValuesAreRefusedAndWriteNothing) {
    TempDir dir;
    std::string path = dir.file("x.ini");
    const std::string original = "[log]\nlevel=2\n[net]\nport=5000\n";
    // Written raw, this value would add an [admin] section with a password key.
    const std::string injected = "1\n[admin]\npassword=x";
    struct Case {
        const char* name;
        // std::string fields keep a leading NUL, so c_str() hands the library an empty name.
        std::string section, key, value;
    };
    const Case cases[] = {
        {"LF in value", "log", "level", injected},
        {"CR in value", "log", "level", "1\r[admin]"},
        {"CRLF in value", "log", "level", "1\r\n[admin]\r\npassword=x"},
        {"trailing LF in value", "log", "level", "1\n"},
        {"LF in key", "log", "x=1\n[admin]\npassword", "x"},
        {"CR in key", "log", "level\r", "3"},
        {"CRLF in key", "log", "a\r\nb", "3"},
        {"LF in section", "log]\n[admin", "password", "x"},
        {"CR in section", "log\r", "level", "3"},
        {"CRLF in section", "\r\nadmin", "password", "x"},
        {"NUL for a key", "log", std::string("\0level", 6), "3"},
        {"NUL for a section", std::string("\0log", 4), "level", "3"},
        {"blank section", "  ", "level", "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, original);
        EXPECT_EQ(SetRegKeyString(path.c_str(), c.section.c_str(), c.key.c_str(), c.value.c_str()), 0);
        EXPECT_EQ(ReadFile(path), original);
        // Only cases whose value is harmless can blame the names, so only they also check delete
        // and section writes.
        if (c.value == "3" || c.value == "x") {  // the names alone are at fault: deletes are refused too
            EXPECT_EQ(DeleteRegKey(path.c_str(), c.section.c_str(), c.key.c_str()), 0);
            // The section write is refused for its key name alone, though its content is valid.
            EXPECT_EQ(SetRegKeySection(path.c_str(), c.section.c_str(), "a=1\n", 0, c.key.c_str()), 0);
            EXPECT_EQ(ReadFile(path), original);
        }
        std::string missing = dir.file("missing.ini");
        // A refused write to a missing file must not create it.
        EXPECT_EQ(SetRegKeyString(missing.c_str(), c.section.c_str(), c.key.c_str(), c.value.c_str()), 0);
        EXPECT_FALSE(FileExists(missing)) << "a refused write creates no file";
    }
    EXPECT_EQ(SetRegKeySection(path.c_str(), "log", "a=1\n", 0, "lev\nel"), 0);
    EXPECT_EQ(ReadFile(path), original);
    // Text after a NUL never reaches the file; the part before it is an ordinary value.
    std::string cut("1\0\n[admin]\npassword=x", 22);
    // c_str() stops at the first NUL, so only "1" is written.
    EXPECT_EQ(SetRegKeyString(path.c_str(), "log", "level", cut.c_str()), 1);
    EXPECT_EQ(ReadFile(path), "[log]\nlevel=1\n[net]\nport=5000\n");
    // Other control characters and an empty value stay writable.
    EXPECT_EQ(SetRegKeyString(path.c_str(), "log", "level", "a\tb"), 1);
    EXPECT_EQ(SetRegKeyString(path.c_str(), "net", "port", ""), 1);
    // Both lines are replaced in place; headers and order stay as they were.
    EXPECT_EQ(ReadFile(path), "[log]\nlevel=a\tb\n[net]\nport=\n");
}

TEST(GetRegKeyStringTableTest, ValuesLandPackedAtTheFront) {
    // count goes in as the number of buffers and comes back as the number of values found; with no
    // EntryNum the call returns 0 and count stays as it was.
    struct Case {
        const char* name;
        const char* content;
        uint32_t count;
        int result;
        uint32_t count_after;
        std::vector<std::string> buffers;
    } cases[] = {
        {"gaps are packed", "[s]\nEntryNum=3\nEntry0=a\nEntry2=c\n", 5, 1, 2, {"a", "c", "dflt", "dflt", "dflt"}},
        {"a missing entry leaves an empty buffer", "[s]\nEntryNum=3\nEntry0=a\nEntry1=b\n", 5, 1, 2,
         {"a", "b", "", "dflt", "dflt"}},
        {"count limits", "[s]\nEntryNum=3\nEntry0=a\nEntry1=b\nEntry2=c\n", 2, 1, 2, {"a", "b", "dflt", "dflt", "dflt"}},
        {"negative EntryNum reads up to the count", "[s]\nEntryNum=-1\nEntry0=a\nEntry1=b\n", 3, 1, 2,
         {"a", "b", "", "dflt", "dflt"}},
        {"no EntryNum", "[s]\nEntry0=a\n", 5, 0, 5, {"dflt", "dflt", "dflt", "dflt", "dflt"}},
    };
    TempDir dir;
    std::string path = dir.file("table.ini");
    for (const Case& c : cases) {
        WriteFile(path, c.content);
        const int width = 8;
        // Five 8-byte buffers filled with '#', so a buffer left unwritten shows.
        std::vector<char> table(5 * width, '#');
        uint32_t count = c.count;
        EXPECT_EQ(GetRegKeyStringTable(path.c_str(), "s", "dflt", table.data(), &count, width), c.result) << c.name;
        EXPECT_EQ(count, c.count_after) << c.name;
        for (size_t i = 0; i < c.buffers.size(); ++i) {
            // Buffers at or past the count passed in must stay '#'; their listed values are not
            // compared, as in "count limits", where buffers 2 to 4 lie beyond count 2.
            if (i >= c.count) {
                EXPECT_EQ(table[i * width], '#') << c.name << ": buffer " << i << " is beyond the count";
                continue;
            }
            EXPECT_STREQ(&table[i * width], c.buffers[i].c_str()) << c.name << ": buffer " << i;
        }
    }
    // A value longer than a buffer is cut to width - 1.
    WriteFile(path, "[s]\nEntryNum=1\nEntry0=abcdefghij\n");
    char narrow[4];
    uint32_t count = 1;
    // With a null default and 4-byte buffers, "abcdefghij" is cut to "abc".
    EXPECT_EQ(GetRegKeyStringTable(path.c_str(), "s", nullptr, narrow, &count, sizeof narrow), 1);
    EXPECT_STREQ(narrow, "abc");
}

TEST(SetRegKeySectionTest, ReplacesTheSectionBodyUpToTheNextHeader) {
    // The 2500 'c' are cut to 2000 and followed directly by "b=2", with no line end between.
    std::string long_content(2500, 'c');
    std::string long_expected = "[s]\n" + std::string(2000, 'c') + "b=2\n[t]\nc=3\n";
    struct Case {
        const char* name;
        const char* content;
        uint16_t offset;
        const char* key;
        int result;
        const char* after;
    } cases[] = {
        {"from the start", "x=1\n", 0, "b", 1, "[s]\nx=1\nb=2\n[t]\nc=3\n"},
        {"keeps the first offset bytes", "x=1\n", 4, "b", 1, "[s]\na=1\nx=1\nb=2\n[t]\nc=3\n"},
        {"no content", nullptr, 0, "B", 1, "[s]\nb=2\n[t]\nc=3\n"},
        {"offset beyond the section stays inside it", "x=1\n", 500, "b", 1, "[s]\na=1\nb=2\n; c\nx=1\nb=2\n[t]\nc=3\n"},
        {"content cut to 2000", long_content.c_str(), 0, "b", 1, long_expected.c_str()},
        {"no key", "x=1\n", 0, nullptr, 0, nullptr},
        {"key not in the section", "x=1\n", 0, "c", 0, nullptr},
        {"empty content", "", 0, "b", 0, nullptr},
    };
    // The expected texts keep the body's first offset bytes (all of it when the offset passes the
    // section's end), then the content, then the key's own line, then the next header: for offset
    // 4 that is "a=1\n", "x=1\n", "b=2\n"; key "B" matches the line "b=2", which is kept as the
    // file spells it.
    const char* before = "[s]\na=1\nb=2\n; c\n[t]\nc=3\n";
    TempDir dir;
    std::string path = dir.file("section.ini");
    for (const Case& c : cases) {
        WriteFile(path, before);
        // Captures standard output, where a refused call prints its message.
        testsupport::FdCapture out(1);
        int result = SetRegKeySection(path.c_str(), "s", c.content, c.offset, c.key);
        std::string printed = out.Finish();
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(ReadFile(path), c.after != nullptr ? c.after : before) << c.name;
        // A missing key, a key absent from the section and empty content each return 0, print the
        // message and leave the file as it was, while null content succeeds.
        if (c.result == 0) {
            EXPECT_NE(printed.find("[WriteKeyValueSection]failed to write memory for "), std::string::npos) << c.name;
        }
    }
    // A null path returns 0.
    EXPECT_EQ(SetRegKeySection(nullptr, "s", "x", 0, "b"), 0);
}

}  // namespace
