// The properties store: loading, options, values, comments, order and saving.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "props/telk.h"
#include "tests/props/props_test_util.h"
#include "tests/support/test_support.h"

namespace {

using propstest::InodeOf;
using testsupport::WriteFile;
using testsupport::ReadFile;
using testsupport::TempDir;

// A store that frees itself.
class Store {
public:
    // Passes case_mode straight to TelksInit: 0 acts as a caller setting of case-insensitive (see
    // OptionWords), 1 gives separate groups for headers differing in case, and the default -1
    // leaves the mode to a directive in the loaded text.
    explicit Store(int case_mode = -1) { EXPECT_EQ(TelksInit(&store_, case_mode), 0); }
    // The store is released once, here; copying is deleted so two wrappers can never destroy the
    // same store.
    ~Store() { TelksDestroy(&store_); }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    Telks* get() const { return store_; }
    // The implicit conversion lets a Store be passed wherever the tests call a Telks* function
    // directly.
    operator Telks*() const { return store_; }

    std::string Get(const char* group, const char* key, int* result = nullptr) const {
        char buf[8192];
        int r = TelksGetString(store_, group, key, "<none>", buf, sizeof buf);
        if (result != nullptr) *result = r;
        return buf;
    }
    std::string KeyComment(const char* group, const char* key) const {
        char buf[8192] = "<none>";
        TelksGetKeyComment(store_, group, key, buf, sizeof buf);
        return buf;
    }
    std::string GroupComment(const char* group) const {
        char buf[8192] = "<none>";
        TelksGetGroupComment(store_, group, buf, sizeof buf);
        return buf;
    }
    std::string Saved() const {
        // First call with no buffer returns the size needed including the terminator, e.g. 9 for
        // the 8 bytes "[g]\nk=v\n". An empty store needs 0, which becomes "".
        int needed = TelksSaveContent(store_, nullptr, 0);
        if (needed <= 0) return "";
        std::vector<char> buf(static_cast<size_t>(needed));
        EXPECT_EQ(TelksSaveContent(store_, buf.data(), static_cast<uint32_t>(buf.size())), needed);
        return std::string(buf.data());
    }
    int Groups() const {
        // Preset to -1 so a failed call shows as -1, not as a count of zero.
        int n = -1;
        TelksGetGroupCount(store_, &n);
        return n;
    }

private:
    Telks* store_ = nullptr;
};

// A fresh store per case, so options and content never leak between rows. An option set before
// loading beats a "# ini:" directive in the text ("caller setting wins").
TEST(TelksTest, LoadingReadsValuesAsTheScannerSeesThem) {
    struct Case {
        const char* name;
        const char* option;  // set before loading, or null
        const char* text;
        const char* group;
        const char* key;
        const char* value;      // "<none>" when absent
        const char* comment;    // key comment, "<none>" when the key is absent
    } cases[] = {
        {"inline comment by default", nullptr, "[g]\nkey = a ; b\n", "g", "key", "a", "b"},
        {"inline comments off", "no-inline-comment", "[g]\nkey = a ; b\n", "g", "key", "a ; b", ""},
        {"directive turns them off", nullptr, "# ini: no-inline-comment\n[g]\nkey = a ; b\n", "g", "key", "a ; b", ""},
        {"caller setting wins", "inline-comment", "# ini: no-inline-comment\n[g]\nkey = a ; b\n", "g", "key", "a", "b"},
        {"later '=' in the value", nullptr, "[g]\nx=1=2\n", "g", "x", "1=2", ""},
        {"CR LF line ends", nullptr, "[g]\r\nkey=value\r\n", "g", "key", "value", ""},
        {"quotes are kept", nullptr, "[g]\nq = \"a b\" \n", "g", "q", "\"a b\"", ""},
        {"entries before the first header", nullptr, "k=v\n[g]\n", "", "k", "<none>", "<none>"},
    };
    for (const Case& c : cases) {
        Store s;
        if (c.option != nullptr) TelksSetOption(s, c.option);
        // Length 0 means the text is measured up to its terminator; LoadLimitsAndMissingFiles
        // shows a nonzero length reads only that many bytes.
        ASSERT_EQ(TelksLoadContent(s, c.text, 0), 0) << c.name;
        EXPECT_EQ(s.Get(c.group, c.key), c.value) << c.name;
        EXPECT_EQ(s.KeyComment(c.group, c.key), c.comment) << c.name;
    }
}

TEST(TelksTest, WhatIsNotStored) {
    Store s;
    // "b=c" on the header's own line is not read as a key, and "=v" has an empty key, so neither
    // [a] nor [e] gets a key and no group is kept.
    ASSERT_EQ(TelksLoadContent(s, "[a]b=c\n[e]\n=v\n", 0), 0);
    EXPECT_EQ(s.Groups(), 0) << "a group with neither keys nor a comment is not created";
    // A key of only spaces counts as empty; the refusal also leaves group "g" uncreated.
    EXPECT_EQ(TelksSetString(s, "g", "  ", "v"), TELKS_SET_EMPTY_KEY);
    EXPECT_EQ(s.Groups(), 0);
}

TEST(TelksTest, CaseModeDecidesWhetherHeadersDifferingInCaseAreOneGroup) {
    const char* text = "[A]\nx=1\n[a]\ny=2\n";
    // Case-insensitive mode merges [A] and [a] into one group, and key lookups ignore case too:
    // "X" finds x.
    Store insensitive(0);
    TelksLoadContent(insensitive, text, 0);
    EXPECT_EQ(insensitive.Groups(), 1);
    EXPECT_EQ(insensitive.Get("a", "X"), "1");
    EXPECT_EQ(insensitive.Get("A", "y"), "2");
    Store sensitive(1);
    TelksLoadContent(sensitive, text, 0);
    EXPECT_EQ(sensitive.Groups(), 2);
    int result = 0;
    // In case-sensitive mode group "a" holds only y, so x reports 2 (key absent) rather than 1
    // (group absent).
    EXPECT_EQ(sensitive.Get("a", "x", &result), "<none>");
    EXPECT_EQ(result, 2);
    // Without a caller setting, a directive in the file decides.
    Store by_file;
    TelksLoadContent(by_file, "# ini: case-insensitive\n[A]\nx=1\n[a]\ny=2\n", 0);
    EXPECT_EQ(by_file.Groups(), 1);
}

TEST(TelksTest, CommentsAttachToWhatFollowsThemOrToTheirOwnLine) {
    Store s;
    // Comment lines separated by a blank line still gather onto the next item; the header's inline
    // note is appended to the group comment; "; about k" and the inline "# about m" attach to
    // their keys; the trailing comment, with nothing after it, is dropped.
    const char* text =
        "# one\n"
        "\n"
        "# two\n"
        "[g] ; inline group note\n"
        "; about k\n"
        "k=v\n"
        "m=w # about m\n"
        "\n"
        "# lost at the end\n";
    ASSERT_EQ(TelksLoadContent(s, text, 0), 0);
    EXPECT_EQ(s.GroupComment("g"), "one\ntwo\ninline group note");
    EXPECT_EQ(s.KeyComment("g", "k"), "about k");
    EXPECT_EQ(s.KeyComment("g", "m"), "about m");
    // Saving writes every comment line as "# " on its own line above its group or key, so inline
    // comments move up.
    EXPECT_EQ(s.Saved(), "# one\n# two\n# inline group note\n[g]\n# about k\nk=v\n# about m\nm=w\n");
}

TEST(TelksTest, SavingWritesCompactLinesInDocumentOrder) {
    Store s;
    ASSERT_EQ(TelksLoadContent(s, "[g]\nk = v\n", 0), 0);
    // Saving removes the spaces around '=' rather than keeping the loaded line as written.
    EXPECT_EQ(s.Saved(), "[g]\nk=v\n");
    TelksSetString(s, "second", "b", "2");
    TelksSetString(s, "g", "a", "1");
    // Setting an existing key changes its value in place; new keys go to the end of their group
    // and new groups to the end of the store.
    TelksSetString(s, "g", "k", "changed");  // keeps its place
    TelksSetInt(s, "second", "n", -42);
    EXPECT_EQ(s.Saved(), "[g]\nk=changed\na=1\n[second]\nb=2\nn=-42\n");
    char name[16];
    // Indexes count from 0; 1 means index out of range. With no buffer the call returns the
    // complement of the name's length: "g" has length 1, so ~1.
    EXPECT_EQ(TelksGetGroupName(s, 1, name, sizeof name), 0);
    EXPECT_STREQ(name, "second");
    EXPECT_EQ(TelksGetGroupName(s, 2, name, sizeof name), 1);
    EXPECT_EQ(TelksGetGroupName(s, 0, nullptr, 0), ~1);
    EXPECT_EQ(TelksGetKeyName(s, "g", 1, name, sizeof name), 0);
    EXPECT_STREQ(name, "a");
    // For key names, 2 means index out of range and 1 means the group is absent, matching
    // TelksGetString's codes.
    EXPECT_EQ(TelksGetKeyName(s, "g", 2, name, sizeof name), 2);
    EXPECT_EQ(TelksGetKeyName(s, "none", 0, name, sizeof name), 1);
    EXPECT_EQ(TelksGetKeyName(s, "g", 0, nullptr, 0), ~1);
    int n = 0;
    EXPECT_EQ(TelksGetKeyCount(s, "g", &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(TelksGetKeyCount(s, "none", &n), 1);
}

TEST(TelksTest, GettingValues) {
    Store s;
    // The value is trimmed on storing: "  hello  " keeps "hello", length 5, hence ~5 below.
    TelksSetString(s, "g", "k", "  hello  ");
    TelksSetString(s, "g", "num", "12abc");
    char buf[16] = "xxxx";
    EXPECT_EQ(TelksGetString(s, "g", "k", "dflt", buf, 1), 0);
    EXPECT_STREQ(buf, "") << "size 1 always yields an empty text";
    EXPECT_EQ(TelksGetString(s, "g", "k", nullptr, nullptr, 0), ~5) << "complement of the value's length";
    // Size 4 copies 3 characters plus the terminator: "hel", still returning 0.
    EXPECT_EQ(TelksGetString(s, "g", "k", nullptr, buf, 4), 0);
    EXPECT_STREQ(buf, "hel");
    EXPECT_EQ(TelksGetString(s, "g", "missing", "dflt", buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "dflt");
    EXPECT_EQ(TelksGetString(s, "nog", "k", "dflt", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "dflt");
    // Group and key names given to lookups are not trimmed, so " g" is a different, absent group.
    EXPECT_EQ(TelksGetString(s, " g", "k", "dflt", buf, sizeof buf), 1) << "names are used as given";
    int v = 0;
    // Only the leading digits count: "12abc" reads as 12. A missing key stores the default 5 and
    // returns 2.
    EXPECT_EQ(TelksGetInt(s, "g", "num", 5, &v), 0);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(TelksGetInt(s, "g", "missing", 5, &v), 2);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(TelksGetInt(s, "g", "num", 5, nullptr), TELKS_GETINT_NO_OUT);
    // Texts are cut to 4095 characters.
    std::string big(5000, 'v');
    TelksSetString(s, "g", "big", big.c_str());
    EXPECT_EQ(TelksGetString(s, "g", "big", nullptr, nullptr, 0), ~4095);
}

// Removing an absent key or group, or a key with no store, still returns 0; TelksRemoveGroup gives
// codes only for a null store or a null group.
TEST(TelksTest, RemovingKeysAndGroups) {
    Store s;
    TelksLoadContent(s, "[a]\nx=1\ny=2\nz=3\n[b]\nq=4\n[c]\nr=5\n", 0);
    EXPECT_EQ(TelksRemoveKey(s, "a", "y"), 0);
    EXPECT_EQ(TelksRemoveKey(s, "a", "missing"), 0);
    EXPECT_EQ(TelksRemoveKey(s, "missing", "x"), 0);
    EXPECT_EQ(TelksRemoveKey(nullptr, "a", "x"), 0);
    EXPECT_EQ(TelksRemoveGroup(s, "b"), 0);
    EXPECT_EQ(TelksRemoveGroup(s, "missing"), 0);
    EXPECT_EQ(s.Saved(), "[a]\nx=1\nz=3\n[c]\nr=5\n");
    // A removed key that is set again is appended after z, not restored to its old place.
    TelksSetString(s, "a", "y", "again");
    EXPECT_EQ(s.Saved(), "[a]\nx=1\nz=3\ny=again\n[c]\nr=5\n");
    EXPECT_EQ(TelksRemoveGroup(nullptr, "a"), TELKS_REMOVEGROUP_NO_STORE);
    EXPECT_EQ(TelksRemoveGroup(s, nullptr), TELKS_REMOVEGROUP_NO_GROUP);
}

TEST(TelksTest, CommentsThroughTheInterface) {
    Store s;
    // Adding a group comment creates the group even though it has no keys.
    EXPECT_EQ(TelksAddGroupComment(s, "g", "first line\nsecond"), 0) << "creates the group";
    EXPECT_EQ(s.GroupComment("g"), "first line\nsecond");
    // With no buffer the call returns the complement of the comment's length: "first line\nsecond"
    // is 17 bytes, and ~17 is -18.
    EXPECT_EQ(TelksGetGroupComment(s, "g", nullptr, 0), -18);
    // Unlike group comments, a key comment never creates its key: 1 while k is absent.
    EXPECT_EQ(TelksAddKeyComment(s, "g", "k", "x"), 1) << "the key must exist";
    TelksSetString(s, "g", "k", "v");
    EXPECT_EQ(TelksAddKeyComment(s, "g", "k", "about k"), 0);
    // A second comment is appended after a line end, giving "about k\nmore".
    EXPECT_EQ(TelksAddKeyComment(s, "g", "k", "more"), 0);
    EXPECT_EQ(s.KeyComment("g", "k"), "about k\nmore");
    EXPECT_EQ(s.Saved(), "# first line\n# second\n[g]\n# about k\n# more\nk=v\n");
    TelksClearKeyComment(s, "g", "k");
    TelksClearGroupComment(s, "g");
    EXPECT_EQ(s.KeyComment("g", "k"), "");
    // A cleared comment has length 0, so the no-buffer call gives ~0, which is -1; an absent key
    // gives 2 and an absent group 1.
    EXPECT_EQ(TelksGetKeyComment(s, "g", "k", nullptr, 0), -1);
    EXPECT_EQ(TelksGetKeyComment(s, "g", "none", nullptr, 0), 2);
    EXPECT_EQ(TelksGetGroupComment(s, "none", nullptr, 0), 1);
    EXPECT_EQ(s.Saved(), "[g]\nk=v\n");
    // The stored comment stays within 4095 bytes and still ends with a line end.
    std::string line(1000, 'c');
    // Six 1000-byte lines would make about 6000 bytes; the test expects the saved comment block
    // cut to between 4089 and 4094 bytes that still ends with '\n'.
    for (int i = 0; i < 6; ++i) TelksAddGroupComment(s, "g", line.c_str());
    std::string saved = s.Saved();
    std::string comment = saved.substr(0, saved.find("[g]"));
    EXPECT_LE(comment.size(), 4094u);
    EXPECT_GE(comment.size(), 4094u - 5);
    EXPECT_EQ(comment.back(), '\n');
}

TEST(TelksTest, OptionWords) {
    // has_option is whether the caller set that exact word; has_config is whether it describes the
    // setting in effect. A fresh store is case-sensitive with inline comments on, each word only
    // with its "-default" form reported as an option.
    struct Case {
        const char* set;  // null: fresh store
        const char* word;
        int has_option;
        int has_config;
    } cases[] = {
        {nullptr, "case-sensitive", 0, 1},          {nullptr, "case-insensitive", 0, 0},
        {nullptr, "case-default", 1, 1},            {nullptr, "inline-comment", 0, 1},
        {nullptr, "no-inline-comment", 0, 0},       {nullptr, "inline-comment-default", 1, 1},
        {"case-insensitive", "case-insensitive", 1, 1}, {"case-insensitive", "case-sensitive", 0, 0},
        {"case-insensitive", "case-default", 0, 0}, {"case-sensitive", "case-sensitive", 1, 1},
        {"no-inline-comment", "no-inline-comment", 1, 1}, {"no-inline-comment", "inline-comment", 0, 0},
        {"inline-comment", "inline-comment", 1, 1}, {nullptr, "Case-Sensitive", 0, 0},
        {nullptr, "unknown", 0, 0},
    };
    for (const Case& c : cases) {
        Store s;
        if (c.set != nullptr) TelksSetOption(s, c.set);
        EXPECT_EQ(TelksHasOption(s, c.word), c.has_option) << (c.set ? c.set : "-") << " / " << c.word;
        EXPECT_EQ(TelksHasConfig(s, c.word), c.has_config) << (c.set ? c.set : "-") << " / " << c.word;
    }
    Store s(0);
    EXPECT_EQ(TelksHasOption(s, "case-insensitive"), 1) << "TelksInit's mode is the caller setting";
    // Setting "case-default" drops the caller setting, so the file's directive decides again.
    TelksSetOption(s, "case-default");
    EXPECT_EQ(TelksHasOption(s, "case-default"), 1);
}

TEST(TelksTest, SaveContentNeverWritesPastTheBuffer) {
    Store s;
    EXPECT_EQ(TelksSaveContent(s, nullptr, 0), 0) << "empty store";
    TelksSetString(s, "g", "k", "v");  // "[g]\nk=v\n" is 8 bytes
    EXPECT_EQ(TelksSaveContent(s, nullptr, 0), 9);
    char buf[12];
    memset(buf, '#', sizeof buf);
    // A buffer too small gets only a terminator at buf[0], nothing past its given size, and the
    // call returns the full size needed.
    EXPECT_EQ(TelksSaveContent(s, buf, 5), 9) << "too small: the size needed";
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[5], '#');
    // Exactly 9 bytes suffices: text plus terminator, and buf[9] stays untouched.
    EXPECT_EQ(TelksSaveContent(s, buf, 9), 9);
    EXPECT_STREQ(buf, "[g]\nk=v\n");
    EXPECT_EQ(buf[9], '#');
}

TEST(TelksTest, RoundTripThroughAFile) {
    TempDir dir;
    std::string path = dir.file("store.ini");
    // The directive makes lookups below ignore case, and the non-ASCII bytes in Host are carried
    // through loading and saving unchanged.
    const char* original =
        "# ini: case-insensitive\n"
        "# top comment\n"
        "[Net]\n"
        "# the port\n"
        "Port=5000\n"
        "Host=\xd6\xd0\xce\xc4 name\n"
        "[Log]\n"
        "Level=3\n";
    WriteFile(path, original);
    Store first;
    ASSERT_EQ(TelksLoadPath(first, path.c_str()), 0);
    EXPECT_EQ(first.Get("NET", "port"), "5000");
    // The inode is recorded to check that saving an unchanged store leaves the file alone rather
    // than rewriting it.
    unsigned long inode = InodeOf(path);
    ASSERT_EQ(TelksSavePath(first, path.c_str()), 0);
    EXPECT_EQ(ReadFile(path), original) << "the text is unchanged";
    EXPECT_EQ(InodeOf(path), inode) << "an unchanged store writes nothing";

    TelksSetInt(first, "net", "port", 6000);
    TelksRemoveGroup(first, "log");
    // After changes the directive, comments and untouched lines are written back in place; only
    // Port and the removed [Log] differ.
    ASSERT_EQ(TelksSavePath(first, path.c_str()), 0);
    EXPECT_EQ(ReadFile(path),
              "# ini: case-insensitive\n# top comment\n[Net]\n# the port\nPort=6000\nHost=\xd6\xd0\xce\xc4 name\n");
    Store second;
    ASSERT_EQ(TelksLoadPath(second, path.c_str()), 0);
    EXPECT_EQ(second.Saved(), first.Saved());
    // The save must leave only the target file in the directory.
    EXPECT_TRUE(propstest::ListDir(dir.path()) == std::vector<std::string>{"store.ini"}) << "no temporary file left";
}

TEST(TelksTest, SaveFileLeavesNoOldBytesBehindAShorterText) {
    TempDir dir;
    std::string path = dir.file("shrink.ini");
    WriteFile(path, "[g]\nk=a much longer value than the new one\n");
    Store s;
    TelksSetString(s, "g", "k", "v");
    // Writing opens are replaced whole; an append-only open ("ab" takes no locks) in place.
    for (const char* mode : {"rb+", "r+", "a+", "ab"}) {
        ZFile* f = nullptr;
        ASSERT_EQ(ZFileInit(&f, path.c_str(), mode, 100000), 0);
        EXPECT_EQ(TelksSaveFile(s, f), 0) << mode;
        EXPECT_EQ(ReadFile(path), "[g]\nk=v\n") << mode;
        // The handle names the file now at the path.
        ZFileWriteString(f, "x=1\n");
        ZFileDestroy(&f);
        EXPECT_EQ(ReadFile(path), "[g]\nk=v\nx=1\n") << mode;
        WriteFile(path, "[g]\nk=a much longer value than the new one\n");
    }
}

TEST(TelksTest, LoadLimitsAndMissingFiles) {
    TempDir dir;
    Store s;
    // A missing file loads as an empty store and is not created.
    EXPECT_EQ(TelksLoadPath(s, dir.file("missing.ini").c_str()), 0);
    EXPECT_FALSE(propstest::FileExists(dir.file("missing.ini")));
    std::string big = dir.file("big.ini");
    // One line end past TELK_MAX_TEXT after the 8 leading bytes makes the file too large to load.
    WriteFile(big, "[g]\nk=v\n" + std::string(TELK_MAX_TEXT, '\n'));
    EXPECT_EQ(TelksLoadPath(s, big.c_str()), TELKS_LOADFILE_TOO_LARGE);
    // A measured text of 4193281 characters is refused while 4193280 loads; a length over
    // TELK_MAX_TEXT is refused even when the string is far shorter.
    std::string text(4193281, 'x');
    EXPECT_EQ(TelksLoadContent(s, text.c_str(), 0), TELKS_LOADCONTENT_TOO_LARGE) << "a measured text is refused, not cut";
    text = "[g]\nk=v\n" + std::string(4193280 - 8, '\n');
    EXPECT_EQ(TelksLoadContent(s, text.c_str(), 0), 0);
    EXPECT_EQ(s.Get("g", "k"), "v");
    EXPECT_EQ(TelksLoadContent(s, "[h]\nk=v\nzzz", 8), 0) << "only the given length";
    EXPECT_EQ(s.Get("h", "k"), "v");
    EXPECT_EQ(TelksLoadContent(s, "x", TELK_MAX_TEXT + 1), TELKS_LOADCONTENT_TOO_LARGE);
    std::string empty = dir.file("empty.ini");
    // An empty file loads without error.
    WriteFile(empty, "");
    EXPECT_EQ(TelksLoadPath(s, empty.c_str()), 0);
}

// A line end in a group, key or value would become lines of the caller's choosing when the
// store is saved: refused with the store unchanged. Comments may hold line ends; each of
// their lines is saved as a comment line.
TEST(TelksTest, LineEndsInNamesOrValuesAreRefused) {
    Store s;
    ASSERT_EQ(TelksSetString(s, "log", "level", "2"), 0);
    const std::string before = s.Saved();
    struct Case {
        const char* group;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"log", "level", "1\n[admin]\npassword=x"},
        {"log", "level", "1\r[admin]"},
        {"log", "level", "1\r\n[admin]"},
        {"log", "x=1\npassword", "x"},
        {"log", "level\r", "3"},
        {"log]\n[admin", "password", "x"},
        {"\r\nadmin", "password", "x"},
    };
    // Cases cover LF, lone CR and CR LF in the value, key and group; comparing the whole saved
    // text shows a refusal leaves nothing partly changed.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.group << "|" << c.key << "|" << c.value);
        EXPECT_EQ(TelksSetString(s, c.group, c.key, c.value), TELKS_SET_LINE_END);
        EXPECT_EQ(s.Saved(), before);
    }
    // A line end in the group name is refused before the group is created, so the count stays 1.
    EXPECT_EQ(TelksAddGroupComment(s, "new\n[admin]", "c"), TELKS_ADDGROUPCOMMENT_LINE_END);
    EXPECT_EQ(s.Saved(), before);
    EXPECT_EQ(s.Groups(), 1);
    // Line ends inside comment text are allowed; each line is saved with its own "# " prefix.
    EXPECT_EQ(TelksAddGroupComment(s, "log", "one\n[admin]"), 0);
    EXPECT_EQ(s.Saved(), "# one\n# [admin]\n[log]\nlevel=2\n");
}

TEST(TelksTest, AbsentArgumentsGiveTheirOwnCodes) {
    Store s;
    TelksSetString(s, "g", "k", "v");
    char buf[8];
    int n = 0;
    ZFile* none = nullptr;
    struct Case {
        int got;
        int expected;
    } cases[] = {
        {TelksInit(nullptr, 0), 831},
        {TelksLoadFile(nullptr, none), 1208},
        {TelksLoadFile(s, nullptr), 1209},
        {TelksLoadPath(nullptr, "x"), 1244},
        {TelksLoadPath(s, nullptr), 1245},
        {TelksLoadContent(nullptr, "x", 0), 2064},
        {TelksLoadContent(s, nullptr, 0), 2065},
        {TelksSaveFile(nullptr, none), 1309},
        {TelksSaveFile(s, nullptr), 1310},
        {TelksSavePath(nullptr, "x"), 1354},
        {TelksSavePath(s, nullptr), 1355},
        {TelksSavePath(s, "/no/such/dir/x.ini"), 1356},
        {TelksSaveContent(nullptr, buf, 8), 2101},
        {TelksGetString(nullptr, "g", "k", "", buf, 8), 1424},
        {TelksGetString(s, nullptr, "k", "", buf, 8), 1425},
        {TelksGetString(s, "g", nullptr, "", buf, 8), 1426},
        {TelksGetInt(nullptr, "g", "k", 0, &n), 1424},
        {TelksSetString(nullptr, "g", "k", "v"), 1550},
        {TelksSetString(s, nullptr, "k", "v"), 1551},
        {TelksSetString(s, "g", nullptr, "v"), 1552},
        {TelksSetString(s, "g", "k", nullptr), 1553},
        {TelksGetGroupCount(nullptr, &n), 1733},
        {TelksGetGroupCount(s, nullptr), 1734},
        {TelksGetGroupName(nullptr, 0, buf, 8), 1747},
        {TelksGetKeyCount(nullptr, "g", &n), 1785},
        {TelksGetKeyCount(s, nullptr, &n), 1786},
        {TelksGetKeyCount(s, "g", nullptr), 1787},
        {TelksGetKeyName(nullptr, "g", 0, buf, 8), 1808},
        {TelksGetKeyName(s, nullptr, 0, buf, 8), 1809},
        {TelksGetGroupComment(nullptr, "g", buf, 8), 1850},
        {TelksGetGroupComment(s, nullptr, buf, 8), 1851},
        {TelksAddGroupComment(nullptr, "g", "c"), 1898},
        {TelksAddGroupComment(s, nullptr, "c"), 1899},
        {TelksAddGroupComment(s, "g", nullptr), 1900},
        {TelksGetKeyComment(nullptr, "g", "k", buf, 8), 1968},
        {TelksGetKeyComment(s, nullptr, "k", buf, 8), 1969},
        {TelksGetKeyComment(s, "g", nullptr, buf, 8), 1970},
        {TelksAddKeyComment(nullptr, "g", "k", "c"), 2000},
        {TelksAddKeyComment(s, nullptr, "k", "c"), 2001},
        {TelksAddKeyComment(s, "g", nullptr, "c"), 2002},
        {TelksAddKeyComment(s, "g", "k", nullptr), 2003},
    };
    // Each absent argument has its own code; TelksGetInt with no store shares TelksGetString's
    // code, and a path in a directory that does not exist gets one more.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "row " << i;
    // These functions return no code; the rows check only that they accept a null argument and
    // return, and that TelksHasOption reports 0 without a store.
    TelksSetOption(nullptr, "case-sensitive");
    EXPECT_EQ(TelksHasOption(nullptr, "case-default"), 0);
    TelksClearGroupComment(nullptr, "g");
    TelksClearKeyComment(s, nullptr, "k");
    TelksDestroy(nullptr);
}

}  // namespace
