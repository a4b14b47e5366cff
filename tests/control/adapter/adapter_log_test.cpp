// The adapter log: the three outputs, the 511-character cut, rotation by size with a
// stepped clock, the clean-up of old rotated files, DCLogSwitch, and whole lines from
// several threads.  Also Sdk_Printf, which prints its text as it stands.
#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/adapter/dclog.h"
#include "control/adapter/pelmodllapi.h"
#include "tests/support/test_support.h"

namespace {

// The log's clock: 2026-12-14 10:11:12 plus one second per reading while stepping.
std::atomic<int> g_seconds{0};
std::atomic<bool> g_step{false};
BOOL32 SteppedClock(THuxTimeInfo* t) {
    // fetch_add hands back the count before adding, so the first stepped reading uses s = 0 and
    // the next s = 1; with stepping off every reading repeats the current second.
    const int s = g_step.load() ? g_seconds.fetch_add(1) : g_seconds.load();
    t->m_wYear = 2026, t->m_wMonth = 12, t->m_wDay = 14;
    // Seconds carry into the minute from a base of 11:12. For example s = 50 gives minute 11 + 62
    // / 60 = 12 and second 62 % 60 = 2; the date and hour never change.
    t->m_wHour = 10, t->m_wMinute = static_cast<u16>(11 + (12 + s) / 60), t->m_wSecond = static_cast<u16>((12 + s) % 60);
    return TRUE;
}

// Sorting makes comparisons with expected vectors independent of readdir order. A directory that
// cannot be opened yields an empty list.
std::vector<std::string> List(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// getline drops the empty piece after a final newline, so "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class AdapterLog : public ::testing::Test {
protected:
    void SetUp() override {
        g_seconds.store(0);
        g_step.store(false);
        // The clock is installed before the switch, so every timestamp, including any the library
        // writes on switching, comes from SteppedClock.
        DCLogSetClock(SteppedClock);
        // Only the file output is on, so tests that capture nothing print nothing to stdout or the
        // console.
        ASSERT_EQ(DCLogSwitch(0, 0, 1, dir_.path().c_str()), 0);
        // Keeps three files with a limit of 1 MiB, far above what ordinary tests write, so they
        // never rotate.
        DCLogSetFile(dir_.path().c_str(), "pelmosdk.txt", 3, 1 << 20);
    }
    void TearDown() override {
        // Restores the library's own clock and all three outputs with an empty directory, so no
        // later test writes into this test's removed directory.
        DCLogSetClock(nullptr);
        DCLogSwitch(1, 1, 1, "");
    }
    std::string Current() const { return testsupport::ReadFile(dir_.file("pelmosdk.txt")); }

    testsupport::TempDir dir_;
};

TEST_F(AdapterLog, ThreeOutputsWithTheirPrefixes) {
    ASSERT_EQ(DCLogSwitch(1, 1, 1, dir_.path().c_str()), 0);
    testsupport::ConsoleCapture console;
    testsupport::FdCapture out(1);
    // A per cent sign in the text is printed, never read as a format.
    DCLog("[%s]value %d, text %s", "CMcsAdp::Probe", 7, "50%s%n");
    // Stdout gets the PELMODLL tag without a timestamp, the console gets both, and the file gets
    // the timestamp without the tag.
    EXPECT_EQ(out.Finish(), "[PELMODLL][CMcsAdp::Probe]value 7, text 50%s%n\n");
    EXPECT_EQ(console.text(), "[20261214 10:11:12][PELMODLL][CMcsAdp::Probe]value 7, text 50%s%n\n");
    EXPECT_EQ(Current(), "[20261214 10:11:12][CMcsAdp::Probe]value 7, text 50%s%n\n");

    // Each output on its own; an empty text writes nothing.
    ASSERT_EQ(DCLogSwitch(0, 1, 0, nullptr), 0);
    console.clear();
    // Neither an empty text nor a null format produces a line on any output.
    DCLog("%s", "");
    DCLog(nullptr);
    DCLog("console only");
    EXPECT_EQ(console.text(), "[20261214 10:11:12][PELMODLL]console only\n");
    // The file still holds only the first test line, because file output is off.
    EXPECT_EQ(Current(), "[20261214 10:11:12][CMcsAdp::Probe]value 7, text 50%s%n\n");
}

TEST_F(AdapterLog, LongLinesAreCutAt511) {
    // The 600-character text is cut to 511, while exactly 511 passes whole, so the limit is
    // inclusive.
    DCLog("%s", std::string(600, 'a').c_str());
    DCLog("%s", std::string(511, 'b').c_str());
    EXPECT_EQ(Current(), "[20261214 10:11:12]" + std::string(511, 'a') + "\n[20261214 10:11:12]" + std::string(511, 'b') +
                             "\n");
}

TEST_F(AdapterLog, SizeZeroRotatesEveryLineAndCountsKeepTheNewest) {
    // Files the clean-up must never touch.
    testsupport::WriteFile(dir_.file("notes.txt"), "n");
    testsupport::WriteFile(dir_.file("20200101-000000other.txt"), "o");
    testsupport::WriteFile(dir_.file("2020010x-000000pelmosdk.txt"), "x");
    ASSERT_EQ(mkdir(dir_.file("20200101-000001pelmosdk.txt").c_str(), 0755), 0);
    const std::vector<std::string> foreign = {"20200101-000000other.txt", "20200101-000001pelmosdk.txt",
                                              "2020010x-000000pelmosdk.txt", "notes.txt"};
    struct Row {
        u8 count;
        // Count zero keeps every rotated file; otherwise a count of n leaves the newest n − 1, as
        // the rows show.
        std::vector<int> kept;  // seconds after 10:11:12 of the rotated files left
    } rows[] = {
        {0, {0, 1, 2, 3, 4}},
        {1, {}},
        {2, {4}},
        {3, {3, 4}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.count));
        for (const std::string& name : List(dir_.path())) {
            // Clears the previous row's rotated files while leaving the decoys in place.
            if (std::find(foreign.begin(), foreign.end(), name) == foreign.end()) unlink(dir_.file(name).c_str());
        }
        // A limit of zero rotates after every line.
        DCLogSetFile(dir_.path().c_str(), "pelmosdk.txt", r.count, 0);
        // Restarting the clock makes every row name its files from second 12 again.
        g_seconds.store(0);
        for (int i = 0; i < 5; ++i) {
            g_step.store(true);
            // Each line reads the clock once, so line i carries second 12 + i and rotates into the
            // file named after that second.
            DCLog("line %d", i);
        }
        std::vector<std::string> expect = foreign;
        for (int s : r.kept) {
            char name[64];
            // For example s = 3 gives a name whose stamp ends 101115.
            snprintf(name, sizeof name, "20261214-1011%02dpelmosdk.txt", 12 + s);
            expect.push_back(name);
            EXPECT_EQ(testsupport::ReadFile(dir_.file(name)), "[20261214 10:11:" + std::to_string(12 + s) +
                                                                  "]line " + std::to_string(s) + "\n");
        }
        std::sort(expect.begin(), expect.end());
        EXPECT_EQ(List(dir_.path()), expect);  // the current file itself was rotated away
    }
}

TEST_F(AdapterLog, RotationAtTheLimitAndTwoRotationsInOneSecond) {
    // Lines are 19 + 6 + 1 = 26 bytes: the file rotates at its second line.
    DCLogSetFile(dir_.path().c_str(), "pelmosdk.txt", 0, 40);
    DCLog("first");
    EXPECT_EQ(List(dir_.path()), std::vector<std::string>{"pelmosdk.txt"});
    DCLog("second");
    // The second line was written before the file was moved, so only the rotated name remains.
    EXPECT_EQ(List(dir_.path()), std::vector<std::string>{"20261214-101112pelmosdk.txt"});
    // Same second again: the earlier rotated lines are kept, the new ones follow them.
    DCLog("third");
    DCLog("fourth");
    EXPECT_EQ(List(dir_.path()), std::vector<std::string>{"20261214-101112pelmosdk.txt"});
    EXPECT_EQ(Lines(testsupport::ReadFile(dir_.file("20261214-101112pelmosdk.txt"))),
              (std::vector<std::string>{"[20261214 10:11:12]first", "[20261214 10:11:12]second",
                                        "[20261214 10:11:12]third", "[20261214 10:11:12]fourth"}));
}

// The directory, the current file and the rotated ones, made under either umask.
TEST_F(AdapterLog, MissingDirectoryAndFilesGetTheirModesWhateverTheUmask) {
    for (mode_t mask : {mode_t(0), mode_t(077)}) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
        const mode_t saved = umask(mask);
        // A fresh subdirectory per mask makes the library create the directory itself.
        const std::string sub = dir_.file("logs" + std::to_string(mask));
        DCLogSetFile(sub.c_str(), "pelmosdk.txt", 0, 40);
        // Lines one and two rotate, three and four rotate into the same name, and the fifth stays
        // current.
        for (const char* line : {"first", "second", "third", "fourth", "fifth"}) DCLog("%s", line);
        umask(saved);
        EXPECT_EQ(List(sub), (std::vector<std::string>{"20261214-101112pelmosdk.txt", "pelmosdk.txt"}));
        EXPECT_EQ(testsupport::ReadFile(sub + "/pelmosdk.txt"), "[20261214 10:11:12]fifth\n");
        for (const auto& [name, mode] : {std::pair<std::string, mode_t>{"", 0755}, {"/pelmosdk.txt", 0644},
                                         {"/20261214-101112pelmosdk.txt", 0644}}) {
            struct stat st {};
            ASSERT_EQ(stat((sub + name).c_str(), &st), 0) << name;
            // Under umask 077 a plain create would lose the group and other bits, so these modes
            // must be set regardless of the mask.
            EXPECT_EQ(st.st_mode & 07777, mode) << name;
        }
    }
}

// Links planted at the current name and at the next rotated name: nothing is written
// through them, the lines are dropped or the file stays put, the targets keep their bytes.
TEST_F(AdapterLog, PlantedLinksAreNotWrittenThrough) {
    const std::string target = dir_.file("precious");
    testsupport::WriteFile(target, "host data\n");
    // The current name is a link to the host's file; the line written next must be dropped rather
    // than go through it.
    ASSERT_EQ(symlink(target.c_str(), dir_.file("pelmosdk.txt").c_str()), 0);
    DCLog("dropped");
    EXPECT_EQ(testsupport::ReadFile(target), "host data\n");

    ASSERT_EQ(unlink(dir_.file("pelmosdk.txt").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), dir_.file("20261214-101112pelmosdk.txt").c_str()), 0);
    // With a limit of zero the first line must rotate, but its target name is a planted link for
    // this very second.
    DCLogSetFile(dir_.path().c_str(), "pelmosdk.txt", 0, 0);
    DCLog("kept");
    EXPECT_EQ(testsupport::ReadFile(target), "host data\n");
    // Rotation was skipped, so the line stays in a freshly made current file.
    EXPECT_EQ(testsupport::ReadFile(dir_.file("pelmosdk.txt")), "[20261214 10:11:12]kept\n");
}

TEST_F(AdapterLog, SwitchStoresFirstThenChecksThePath) {
    const std::string ok_path(255, 'p');
    const std::string long_path(256, 'p');
    struct Row {
        const char* what;
        int std_out, hux_out, file_out;
        const char* path;
        u16 code;
        std::string dir_after;
    } rows[] = {
        {"no path", 1, 0, 1, nullptr, 101, dir_.path()},
        {"256 characters", 0, 1, 1, long_path.c_str(), 107, dir_.path()},
        {"255 characters", 0, 0, 1, ok_path.c_str(), 0, ok_path},
        {"file off clears", 1, 1, 0, "ignored", 0, ""},
        {"not exactly 1", 2, -1, 0, nullptr, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each call stores the three switches even when it returns an error code.
        EXPECT_EQ(DCLogSwitch(r.std_out, r.hux_out, r.file_out, r.path), r.code);
        EXPECT_EQ(s_bStdOutOn.load(), r.std_out);
        EXPECT_EQ(s_bHuxOutOn.load(), r.hux_out);
        EXPECT_EQ(s_bFileOutOn.load(), r.file_out);
        // On an error the directory is unchanged, a 255-character path is taken, and turning file
        // output off clears it.
        EXPECT_EQ(std::string(g_cLogFileInfo.GetFilePath()), r.dir_after);
    }
    // Switches other than exactly 1 print nothing.
    testsupport::ConsoleCapture console;
    testsupport::FdCapture out(1);
    // The last row left values 2 and -1, and a switch that is not exactly 1 does not print.
    DCLog("silent");
    EXPECT_EQ(out.Finish(), "");
    EXPECT_EQ(console.text(), "");
    // Without a directory no file is written anywhere.
    const std::vector<std::string> before = List(dir_.path());
    const std::string current = Current();
    // An empty directory with file output on is accepted, but the write below must go nowhere.
    ASSERT_EQ(DCLogSwitch(0, 0, 1, ""), 0);
    DCLog("nowhere");
    EXPECT_EQ(List(dir_.path()), before);
    EXPECT_EQ(Current(), current);
    struct stat st {};
    // In particular nothing lands at the filesystem root, which an empty directory joined with the
    // name would give.
    EXPECT_NE(stat("/pelmosdk.txt", &st), 0);
}

TEST_F(AdapterLog, StartTakesAFull256CharacterDirectory) {
    std::string path = dir_.path() + "/";
    path += std::string(256 - path.size(), 'd');
    ASSERT_EQ(path.size(), 256u);
    TPelmodllInitParam p{};
    memcpy(p.m_achLogPath, path.data(), 256);
    // Filling the bytes after the 256 shows that the initialiser copies exactly 256 characters and
    // needs no terminator.
    memset(p.m_achLogPath + 256, 'x', 4);  // no terminator inside the field
    p.m_byLogNum = 2;
    p.m_dwLogSize = 4096;
    ASSERT_EQ(PelmodllInit(&p, 20000), 0);
    EXPECT_EQ(std::string(g_cLogFileInfo.GetFilePath()), path);
    // Start-up writes its own line with the file count and size into the new current file.
    EXPECT_NE(testsupport::ReadFile(path + "/pelmosdk.txt").find("lognum: 2, logsize:4096"), std::string::npos);
    EXPECT_EQ(PelmodllQuit(), 0);
}

TEST_F(AdapterLog, ThreadsWriteWholeLines) {
    const std::string tail(100, 'x');
    auto writer = [&](int id) {
        for (int i = 0; i < 1000; ++i) DCLog("T%d line %d %s", id, i, tail.c_str());
    };
    // Two writers of 1000 lines each share one file with no locking in the test itself.
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    const std::vector<std::string> lines = Lines(Current());
    ASSERT_EQ(lines.size(), 2000u);
    const std::regex whole(R"(\[20261214 10:11:12\]T([01]) line (\d+) x{100})");
    int next[2] = {0, 0};
    for (const std::string& line : lines) {
        std::smatch m;
        // Any interleaving inside a line would fail this match.
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        const int id = std::stoi(m[1]);
        // Lines from both threads may interleave, but each thread's numbers rise from 0 with no
        // gap.
        EXPECT_EQ(std::stoi(m[2]), next[id]++);  // each thread's lines in its own order
    }
}

TEST(SdkPrintf, PrintsTheTextAsItStandsUpTo10239) {
    testsupport::ConsoleCapture console;
    // Per cent signs that arrive through arguments are printed as they are.
    Sdk_Printf("%s|%d", "100%s%n", 5);
    EXPECT_EQ(console.text(), "100%s%n|5");
    console.clear();
    Sdk_Printf("%s", std::string(12000, 'z').c_str());
    // A 12000-character text comes out as its first 10239 characters.
    EXPECT_EQ(console.text(), std::string(10239, 'z'));
}

}  // namespace
