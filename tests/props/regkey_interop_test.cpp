// Files written here read back identically with Python's configparser, and files that
// configparser writes read here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "props/telk.h"
#include "tests/props/props_test_util.h"
#include "tests/support/test_support.h"

namespace {

using propstest::RunProcess;
using testsupport::TempDir;

// Prints "section<TAB>key<TAB>value" per entry in file order.
const char kDumpScript[] = R"(
import configparser, sys
cp = configparser.RawConfigParser(delimiters=('=',), comment_prefixes=('#', ';'), strict=True)
cp.optionxform = str
with open(sys.argv[1], encoding='utf-8') as f:
    cp.read_file(f)
for s in cp.sections():
    for k, v in cp.items(s):
        sys.stdout.write(s + '\t' + k + '\t' + v + '\n')
)";

// Writes the entries given as section key value triples on the command line.
const char kWriteScript[] = R"(
import configparser, sys
cp = configparser.RawConfigParser(delimiters=('=',))
cp.optionxform = str
args = sys.argv[2:]
for i in range(0, len(args), 3):
    s, k, v = args[i:i + 3]
    if not cp.has_section(s):
        cp.add_section(s)
    cp.set(s, k, v)
with open(sys.argv[1], 'w', encoding='utf-8') as f:
    cp.write(f)
)";

// One INI entry; operator== lets whole lists be compared with EXPECT_EQ, so order matters as much
// as content.
struct Entry {
    std::string section, key, value;
    bool operator==(const Entry& o) const { return section == o.section && key == o.key && value == o.value; }
};

// Lets gtest print an Entry in failure messages, e.g. "Net/Port=5000".
std::ostream& operator<<(std::ostream& os, const Entry& e) { return os << e.section << "/" << e.key << "=" << e.value; }

class InteropTest : public ::testing::Test {
protected:
    void SetUp() override {
        python_ = propstest::FindPython();
        // Skipping in SetUp skips the test body too, so every test here runs only where python3 is
        // found.
        if (python_.empty()) GTEST_SKIP() << "python3 is not on PATH";
    }

    // Splits each output line at its first two tabs, so it relies on no section or key holding a
    // tab and no value holding a line end; kEntries has none.
    std::vector<Entry> PythonRead(const std::string& path) {
        propstest::ProcessResult r = RunProcess({python_, "-c", kDumpScript, path});
        // EXPECT rather than ASSERT, because ASSERT works only in functions returning void.
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<Entry> entries;
        size_t pos = 0;
        while (pos < r.out.size()) {
            size_t end = r.out.find('\n', pos);
            std::string line = r.out.substr(pos, end - pos);
            // Output ending in a line end leaves pos at the size, so no empty entry is added; a
            // last line without one is still taken.
            pos = end == std::string::npos ? r.out.size() : end + 1;
            size_t t1 = line.find('\t');
            size_t t2 = line.find('\t', t1 + 1);
            entries.push_back({line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)});
        }
        return entries;
    }

    void PythonWrite(const std::string& path, const std::vector<Entry>& entries) {
        std::vector<std::string> argv = {python_, "-c", kWriteScript, path};
        for (const Entry& e : entries) {
            argv.push_back(e.section);
            argv.push_back(e.key);
            argv.push_back(e.value);
        }
        propstest::ProcessResult r = RunProcess(argv);
        // An ASSERT here returns only from this helper; the calling test keeps running and fails
        // on its own checks.
        ASSERT_EQ(r.status, 0) << r.out;
    }

    std::string python_;
};

// Values that both sides must carry unchanged.
const std::vector<Entry> kEntries = {
    {"Net", "Port", "5000"},
    {"Net", "Host", "media.example"},
    {"Net", "Note", "a ; b # c"},
    {"Net", "Url", "rtp://h:1/x=y"},
    {"Log", "Path", "/var/log/app dir"},
    {"Log", "Empty", ""},
    {"Log", "Name", "gr\xc3\xbc\xc3\x9f" "e"},
    {"Log", "Quoted", "\"x y\""},
};

TEST_F(InteropTest, FilesWrittenByKeyAccessReadBackInPython) {
    TempDir dir;
    std::string path = dir.file("ours.ini");
    for (const Entry& e : kEntries) {
        // Key access returns 1 on success, while the store's calls return 0.
        ASSERT_EQ(SetRegKeyString(path.c_str(), e.section.c_str(), e.key.c_str(), e.value.c_str()), 1);
    }
    // Port is rewritten in place and Gone added then deleted, so the expected list differs only in
    // its first value and keeps file order; the dump script's strict mode would reject a section
    // or key written twice.
    ASSERT_EQ(SetRegKeyString(path.c_str(), "Net", "Port", "6000"), 1);
    ASSERT_EQ(SetRegKeyString(path.c_str(), "Log", "Gone", "x"), 1);
    ASSERT_EQ(DeleteRegKey(path.c_str(), "Log", "Gone"), 1);
    std::vector<Entry> expected = kEntries;
    expected[0].value = "6000";
    EXPECT_EQ(PythonRead(path), expected);
}

TEST_F(InteropTest, FilesWrittenByTheStoreReadBackInPython) {
    TempDir dir;
    std::string path = dir.file("store.ini");
    Telks* store = nullptr;
    ASSERT_EQ(TelksInit(&store, -1), 0);
    for (const Entry& e : kEntries) TelksSetString(store, e.section.c_str(), e.key.c_str(), e.value.c_str());
    // Both comments must come out as lines the dump script skips, since the entries read back must
    // equal kEntries exactly.
    TelksAddGroupComment(store, "Net", "network settings");
    TelksAddKeyComment(store, "Log", "Path", "where logs go");
    ASSERT_EQ(TelksSavePath(store, path.c_str()), 0);
    TelksDestroy(&store);
    EXPECT_EQ(PythonRead(path), kEntries);
}

TEST_F(InteropTest, FilesWrittenByPythonReadHere) {
    TempDir dir;
    std::string path = dir.file("theirs.ini");
    PythonWrite(path, kEntries);
    for (const Entry& e : kEntries) {
        char buf[128];
        // 128 bytes hold every value in kEntries.
        EXPECT_EQ(GetRegKeyString(path.c_str(), e.section.c_str(), e.key.c_str(), "<none>", buf, sizeof buf), 1) << e;
        EXPECT_EQ(e.value, buf) << e;
    }
    Telks* store = nullptr;
    ASSERT_EQ(TelksInit(&store, -1), 0);
    // Keeps Note's value, with its ';' and '#', whole as Python wrote it.
    TelksSetOption(store, "no-inline-comment");  // configparser's default
    ASSERT_EQ(TelksLoadPath(store, path.c_str()), 0);
    for (const Entry& e : kEntries) {
        char buf[128];
        EXPECT_EQ(TelksGetString(store, e.section.c_str(), e.key.c_str(), "<none>", buf, sizeof buf), 0) << e;
        EXPECT_EQ(e.value, buf) << e;
    }
    TelksDestroy(&store);

    // Changing one key here leaves everything else as Python wrote it.
    ASSERT_EQ(SetRegKeyString(path.c_str(), "Log", "Path", "/tmp/new"), 1);
    std::vector<Entry> expected = kEntries;
    // Index 4 is Log/Path, the only key changed.
    expected[4].value = "/tmp/new";
    EXPECT_EQ(PythonRead(path), expected);
}

}  // namespace
