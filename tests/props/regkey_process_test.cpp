// Key access between processes and threads: no writer's update is lost, readers never
// see a half-written file, and a process holding the file's record lock keeps writers
// out for the time-out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "props/telk.h"
#include "tests/props/props_test_util.h"
#include "tests/support/test_support.h"

namespace {

using propstest::StartChild;
using testsupport::WaitProcess;
using testsupport::WriteFile;
using testsupport::ReadFile;
using testsupport::TempDir;

// Kept below 1000 so writer * 1000 + i gives every key of every writer a distinct value.
const int kKeysPerWriter = 40;

// Writer 3, key 7 gives "w3_k7", so no two writers share a key.
std::string KeyName(int writer, int i) { return "w" + std::to_string(writer) + "_k" + std::to_string(i); }

// Writes its own keys; the number of failed calls.
int WriteKeys(const std::string& path, int writer) {
    int failures = 0;
    for (int i = 0; i < kKeysPerWriter; ++i) {
        // Key 5 of writer 2 gets 2005; any result other than 1 counts as a failure.
        if (SetRegKeyInt(path.c_str(), "shared", KeyName(writer, i).c_str(), writer * 1000 + i) != 1) ++failures;
    }
    return failures;
}

TEST(RegKeyProcessTest, ConcurrentWritersOfDifferentKeysLoseNoUpdate) {
    TempDir dir;
    std::string path = dir.file("shared.ini");
    // The comment line and the second section must survive every rewrite.
    WriteFile(path, "# shared by several writers\n[shared]\nbase=1\n[other]\nx=y\n");
    // Two processes with two threads each, all writing at once.
    const int kProcesses = 2;
    const int kThreads = 2;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // p is copied because the loop variable moves on; path is taken by reference, which the
        // forked child reads from its own copy of memory.
        children.push_back(StartChild([&, p] {
            int failures[kThreads] = {};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                // Writer numbers run 0 to 3, one per thread across both processes.
                threads.emplace_back([&, t] { failures[t] = WriteKeys(path, p * kThreads + t); });
            }
            for (auto& t : threads) t.join();
            int total = 0;
            for (int f : failures) total += f;
            // The total becomes the exit status, which keeps 8 bits; a process can fail at most 2
            // × 40 = 80 calls, so it is never cut.
            return total;
        }));
    }
    for (pid_t child : children) EXPECT_EQ(WaitProcess(child, std::chrono::seconds(60)), 0) << "every write succeeded";
    for (int w = 0; w < kProcesses * kThreads; ++w) {
        for (int i = 0; i < kKeysPerWriter; ++i) {
            int value = -1;
            EXPECT_EQ(GetRegKeyInt(path.c_str(), "shared", KeyName(w, i).c_str(), -1, &value), 1) << KeyName(w, i);
            EXPECT_EQ(value, w * 1000 + i);
        }
    }
    char buf[8];
    EXPECT_EQ(GetRegKeyString(path.c_str(), "other", "x", "", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "y");
    // Only the file remains: no rewrite leaves a temporary file behind.
    EXPECT_EQ(propstest::ListDir(dir.path()), std::vector<std::string>{"shared.ini"});
}

// Threads of one process are kept apart by the file's own lock, not only by the lock of
// the path's spelling: each thread names the file differently (a link among them).
TEST(RegKeyProcessTest, ThreadsWritingOneFileByDifferentPathsLoseNoUpdate) {
    TempDir dir;
    std::string path = dir.file("shared.ini");
    WriteFile(path, "[shared]\nbase=1\n");
    ASSERT_EQ(symlink(path.c_str(), dir.file("link.ini").c_str()), 0);
    // Eight spellings for eight threads; thread t writes only through spellings[t].
    const std::string spellings[] = {path,
                                     dir.path() + "/./shared.ini",
                                     dir.path() + "//shared.ini",
                                     dir.file("link.ini"),
                                     dir.path() + "/././shared.ini",
                                     dir.path() + "/.//shared.ini",
                                     dir.path() + "///shared.ini",
                                     dir.path() + "/./././shared.ini"};
    const int kThreads = 8;
    const int kKeys = 200;
    const int kTries = 50;  // a call that waited out its 1 s for the lock is repeated
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kKeys; ++i) {
                int tries = 0;
                // Repeats until a call returns 1 or kTries calls fail; tries reaches kTries only
                // when all 50 failed, while success on the third call leaves it at 2.
                while (SetRegKeyInt(spellings[t].c_str(), "shared", KeyName(t, i).c_str(), t * 1000 + i) != 1 &&
                       ++tries < kTries) {
                }
                if (tries == kTries) ++failures[t];
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    // One read of the whole file: every key there with its value.
    Telks* store = nullptr;
    ASSERT_EQ(TelksInit(&store, 0), 0);
    ASSERT_EQ(TelksLoadPath(store, path.c_str()), 0);
    int count = 0;
    EXPECT_EQ(TelksGetKeyCount(store, "shared", &count), 0);
    // 8 × 200 written keys plus base gives 1601; a lost update shows as a smaller count.
    EXPECT_EQ(count, kThreads * kKeys + 1);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kKeys; ++i) {
            int value = -1;
            EXPECT_EQ(TelksGetInt(store, "shared", KeyName(t, i).c_str(), -1, &value), 0) << KeyName(t, i);
            EXPECT_EQ(value, t * 1000 + i);
        }
    }
    TelksDestroy(&store);
}

TEST(RegKeyProcessTest, ReadersWithoutLocksNeverSeeAHalfWrittenFile) {
    TempDir dir;
    std::string path = dir.file("watched.ini");
    std::string text = "[s]\nsentinel=present\n";
    // 200 filler lines of 49 to 51 bytes make the file about 10 000 bytes long.
    for (int i = 0; i < 200; ++i) text += "filler" + std::to_string(i) + "=" + std::string(40, 'f') + "\n";
    WriteFile(path, text);
    const int kRounds = 150;
    pid_t writer = StartChild([&] {
        int failures = 0;
        for (int i = 0; i < kRounds; ++i) failures += SetRegKeyInt(path.c_str(), "s", "counter", i) == 1 ? 0 : 1;
        return failures;
    });
    pid_t reader = StartChild([&] {
        int misses = 0;
        // 300 loads, twice the writer's rounds, so reads fall between and during its rewrites.
        for (int i = 0; i < kRounds * 2; ++i) {
            Telks* store = nullptr;
            TelksInit(&store, 0);
            TelksLoadPath(store, path.c_str());  // opens without locks
            char value[16] = "";
            if (TelksGetString(store, "s", "sentinel", "", value, sizeof value) != 0) ++misses;
            TelksDestroy(&store);
        }
        // Up to 300 misses are possible, capped at 250 so the count fits an exit status.
        return misses > 250 ? 250 : misses;
    });
    EXPECT_EQ(WaitProcess(writer, std::chrono::seconds(60)), 0);
    EXPECT_EQ(WaitProcess(reader, std::chrono::seconds(60)), 0) << "reads that found the file incomplete";
    int counter = -1;
    EXPECT_EQ(GetRegKeyInt(path.c_str(), "s", "counter", -1, &counter), 1);
    // Only 149 is right: the last of the 150 rounds must be the one on disk.
    EXPECT_EQ(counter, kRounds - 1);
}

TEST(RegKeyProcessTest, AProcessHoldingTheRecordLockMakesCallsFail) {
    TempDir dir;
    std::string path = dir.file("held.ini");
    WriteFile(path, "[s]\nk=1\n");
    {
        propstest::LockHolder holder(path);
        ASSERT_TRUE(holder.locked());
        // Captures standard error, where the library reports the failed lock.
        testsupport::FdCapture err(2);
        int set = SetRegKeyString(path.c_str(), "s", "k", "2");
        char buf[8] = "kept";
        // buf must still hold "kept": a failed lock writes nothing to it, unlike a missing key,
        // which copies the default.
        int get = GetRegKeyString(path.c_str(), "s", "k", "d", buf, sizeof buf);
        std::string messages = err.Finish();
        EXPECT_EQ(set, 0);
        EXPECT_EQ(get, 0);
        EXPECT_STREQ(buf, "kept");
        EXPECT_NE(messages.find("[telk] error: try lock file failed, errno: "), std::string::npos);
        EXPECT_EQ(ReadFile(path), "[s]\nk=1\n");
        // 0 means the child held the lock, got the release byte and ended normally.
        EXPECT_EQ(holder.Release(), 0);
    }
    // With the holder gone, the same write goes through.
    EXPECT_EQ(SetRegKeyString(path.c_str(), "s", "k", "2"), 1);
    EXPECT_EQ(ReadFile(path), "[s]\nk=2\n");
}

}  // namespace
