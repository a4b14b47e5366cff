// Files with writers serialised across threads and processes.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "props/telk.h"
#include "tests/props/props_test_util.h"
#include "tests/support/test_support.h"

namespace {

using propstest::FileExists;
using testsupport::WriteFile;
using testsupport::ReadFile;
using testsupport::TempDir;

// Rewinds first, then reads in 256-byte chunks of one-byte items until ZFileRead returns 0,
// leaving the position at the end.
std::string ReadAll(ZFile* f) {
    std::string out;
    char buf[256];
    ZFileSeek(f, 0, SEEK_SET);
    uint32_t n;
    while ((n = ZFileRead(f, buf, 1, sizeof buf)) > 0) out.append(buf, n);
    return out;
}

// "rb+" counts as a writing open, so a missing file is created rather than refused as a plain "rb"
// open is.
TEST(ZFileTest, WritingOpenCreatesAMissingFileThatCanBeReadAndWritten) {
    TempDir dir;
    std::string path = dir.file("new.ini");
    ZFile* f = nullptr;
    ASSERT_EQ(ZFileInit(&f, path.c_str(), "rb+", 1000000), 0);
    EXPECT_TRUE(FileExists(path));
    char buf[8];
    // The new file is empty, so the first read returns 0 and sets the end-of-file flag.
    EXPECT_EQ(ZFileRead(f, buf, 1, sizeof buf), 0u);
    EXPECT_NE(ZFileIsEof(f), 0);
    ZFileSeek(f, 0, SEEK_SET);
    EXPECT_EQ(ZFileWrite(f, "hello\n", 1, 6), 6u);
    EXPECT_EQ(ReadFile(path), "hello\n") << "written data is in the file when the call returns";
    EXPECT_EQ(ZFileWriteString(f, "world"), 5);
    // The position is the sum of both writes: 6 bytes plus 5.
    EXPECT_EQ(ZFileTell(f), 11);
    EXPECT_EQ(ReadAll(f), "hello\nworld");
    struct stat st;
    EXPECT_EQ(ZFileStat(f, &st), 0);
    EXPECT_EQ(st.st_size, 11);
    // Truncating to 5 drops the newline and "world", leaving "hello" on disk.
    EXPECT_EQ(ZFileTruncate(f, 5), 0);
    EXPECT_EQ(ReadFile(path), "hello");
    char name[600];
    EXPECT_EQ(ZFileGetPath(f, name, sizeof name), 0);
    EXPECT_EQ(path, name);
    char small[4];
    // A buffer too small for the path still gives 0 and holds the path's first 3 characters plus
    // the terminator.
    EXPECT_EQ(ZFileGetPath(f, small, sizeof small), 0);
    EXPECT_STREQ(small, path.substr(0, 3).c_str());
    ZFileDestroy(&f);
    EXPECT_EQ(f, nullptr);
}

// Opens that cannot succeed give ZFILE_INIT_OPEN and leave f null whatever the reason (missing
// file for reading, missing parent directory, unknown mode), while each null argument gets its own
// code.
TEST(ZFileTest, OpenFailures) {
    TempDir dir;
    std::string missing = dir.file("missing.ini");
    ZFile* f = nullptr;
    EXPECT_EQ(ZFileInit(&f, missing.c_str(), "rb", 1000), ZFILE_INIT_OPEN) << "reading opens do not create";
    EXPECT_FALSE(FileExists(missing));
    EXPECT_EQ(ZFileInit(&f, dir.file("no/such/dir.ini").c_str(), "rb+", 1000), ZFILE_INIT_OPEN);
    EXPECT_EQ(ZFileInit(&f, missing.c_str(), "q", 1000), ZFILE_INIT_OPEN);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(ZFileInit(nullptr, missing.c_str(), "rb", 0), ZFILE_INIT_NO_OUT);
    EXPECT_EQ(ZFileInit(&f, nullptr, "rb", 0), ZFILE_INIT_NO_PATH);
    EXPECT_EQ(ZFileInit(&f, missing.c_str(), nullptr, 0), ZFILE_INIT_NO_MODE);
    // A failed writing open leaves the path's lock free for the next one.
    ASSERT_EQ(ZFileInit(&f, missing.c_str(), "rb+", 1000), 0);
    ZFileDestroy(&f);
}

TEST(ZFileTest, PathsOverTheLimitAreRefusedNotCut) {
    TempDir dir;
    // Build a path of exactly 511 characters from directories of legal name length.
    std::string path = dir.path();
    // Each step adds a slash and 199 characters while one more step stays under the limit; from a
    // 20-character temp path the length goes 220, 420, then 621 is not below 511, so the file name
    // gets 511 - 420 - 1 = 90 characters.
    while (path.size() + 1 + 200 < ZFILE_MAX_PATH) {
        path += "/" + std::string(200 - 1, 'd');
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    path += '/' + std::string(ZFILE_MAX_PATH - path.size() - 1, 'f');
    ASSERT_EQ(path.size(), static_cast<size_t>(ZFILE_MAX_PATH));
    ZFile* f = nullptr;
    ASSERT_EQ(ZFileInit(&f, path.c_str(), "rb+", 1000), 0);
    ZFileDestroy(&f);
    std::string longer = path + "x";
    // One character over is refused outright with ZFILE_INIT_PATH_TOO_LONG, and nothing is created
    // at the longer path.
    EXPECT_EQ(ZFileInit(&f, longer.c_str(), "rb+", 1000), ZFILE_INIT_PATH_TOO_LONG);
    EXPECT_FALSE(FileExists(longer));
    EXPECT_EQ(f, nullptr);
}

// A buffer of 8 holds 7 characters and the terminator: "abc\r\n" comes back without CR and LF, the
// empty line keeps its "\n" because a line end as first byte does not end the line, the long line
// splits at 7 characters, and the last line needs no line end.
TEST(ZFileTest, ReadLineCutsAtTheFirstLineEndAfterItsFirstByte) {
    TempDir dir;
    std::string path = dir.file("lines.txt");
    WriteFile(path, "abc\r\nde\n\nxyz-long-line\nend");
    ZFile* f = nullptr;
    ASSERT_EQ(ZFileInit(&f, path.c_str(), "rb", 0), 0);
    char buf[8];
    const char* expected[] = {"abc", "de", "\n", "xyz-lon", "g-line", "end"};
    for (const char* e : expected) {
        ASSERT_NE(ZFileReadLine(f, buf, sizeof buf), nullptr) << e;
        EXPECT_STREQ(buf, e);
    }
    // At end of file, and for a null file, ReadLine returns nullptr.
    EXPECT_EQ(ZFileReadLine(f, buf, sizeof buf), nullptr);
    EXPECT_EQ(ZFileReadLine(nullptr, buf, sizeof buf), nullptr);
    ZFileDestroy(&f);
}

// A null file gives -1 from Seek, Tell and WriteString and 0 from Read and IsEof; an empty or null
// string and a zero size or count write nothing; the first Destroy nulls f, so the second sees
// only a null handle.
TEST(ZFileTest, AbsentArgumentsGiveTheirOwnCodes) {
    TempDir dir;
    std::string path = dir.file("a.ini");
    ZFile* f = nullptr;
    ASSERT_EQ(ZFileInit(&f, path.c_str(), "rb+", 0), 0);
    struct stat st;
    char buf[8];
    struct Case {
        long got;
        long expected;
    } cases[] = {
        {ZFileStat(nullptr, &st), 611},
        {ZFileStat(f, nullptr), 612},
        {ZFileGetPath(nullptr, buf, 8), 622},
        {ZFileGetPath(f, nullptr, 8), 623},
        {ZFileGetPath(f, buf, 0), 624},
        {ZFileGetPath(f, buf, -1), 625},
        {ZFileTruncate(nullptr, 0), 638},
        {ZFileSeek(nullptr, 0, SEEK_SET), -1},
        {ZFileTell(nullptr), -1},
        {ZFileWriteString(nullptr, "x"), -1},
        {ZFileWriteString(f, ""), 0},
        {ZFileWriteString(f, nullptr), 0},
        {static_cast<long>(ZFileWrite(f, "x", 0, 1)), 0},
        {static_cast<long>(ZFileWrite(f, "x", 1, 0)), 0},
        {static_cast<long>(ZFileRead(nullptr, buf, 1, 1)), 0},
        {ZFileIsEof(nullptr), 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "row " << i;
    ZFileDestroy(&f);
    ZFileDestroy(&f);
    ZFileDestroy(nullptr);
}

// The writer lock on a path also holds against other threads of this process, so a second thread's
// writing open times out with ZFILE_INIT_PATH_LOCK while a reading open still succeeds.
TEST(ZFileTest, ASecondWriterThreadTimesOutOnThePathLock) {
    TempDir dir;
    std::string path = dir.file("shared.ini");
    ZFile* first = nullptr;
    ASSERT_EQ(ZFileInit(&first, path.c_str(), "rb+", 1000000), 0);
    int second_result = -1;
    int reader_result = -1;
    // Results go into locals captured by reference; join() orders those writes before the checks
    // read them.
    std::thread other([&] {
        ZFile* f = nullptr;
        second_result = ZFileInit(&f, path.c_str(), "rb+", 20000);
        ZFileDestroy(&f);
        reader_result = ZFileInit(&f, path.c_str(), "rb", 20000);
        ZFileDestroy(&f);
    });
    other.join();
    EXPECT_EQ(second_result, ZFILE_INIT_PATH_LOCK);
    EXPECT_EQ(reader_result, 0) << "readers take no lock";
    ZFileDestroy(&first);
    // Once the first writer is destroyed, the path lock is free for another thread.
    std::thread after([&] {
        ZFile* f = nullptr;
        second_result = ZFileInit(&f, path.c_str(), "rb+", 20000);
        ZFileDestroy(&f);
    });
    after.join();
    EXPECT_EQ(second_result, 0);
}

TEST(ZFileTest, ARecordLockOfAnotherProcessMakesAWriterTimeOut) {
    TempDir dir;
    std::string path = dir.file("locked.ini");
    WriteFile(path, "[s]\nk=v\n");
    propstest::LockHolder holder(path);
    ASSERT_TRUE(holder.locked());
    ZFile* f = nullptr;
    // Standard error is captured from here to Finish so the lock failure message can be checked.
    testsupport::FdCapture err(2);
    int result = ZFileInit(&f, path.c_str(), "rb+", 20000);
    // A "wb" open must wait for the same locks and time out the same way.
    int truncating = ZFileInit(&f, path.c_str(), "wb", 20000);
    std::string messages = err.Finish();
    EXPECT_EQ(result, ZFILE_INIT_RECORD_LOCK_TIMEOUT);
    EXPECT_EQ(truncating, ZFILE_INIT_RECORD_LOCK_TIMEOUT);
    EXPECT_NE(messages.find("[telk] error: try lock file failed, errno: "), std::string::npos) << messages;
    EXPECT_EQ(ReadFile(path), "[s]\nk=v\n") << "a \"wb\" open cuts the file only once it holds the locks";
    EXPECT_EQ(holder.Release(), 0);
    // Once the holder lets go, "wb" gets the locks and only then empties the file.
    ASSERT_EQ(ZFileInit(&f, path.c_str(), "wb", 20000), 0);
    EXPECT_EQ(ReadFile(path), "");
    ZFileDestroy(&f);
}

// A writer's lock belongs to its open file: another thread opening and closing the same
// file (as any reader does) leaves it in place, so another process still finds it taken.
TEST(ZFileTest, AnotherThreadClosingTheFileKeepsTheWritersLock) {
    TempDir dir;
    std::string path = dir.file("held.ini");
    WriteFile(path, "[s]\nk=v\n");
    ZFile* writer = nullptr;
    ASSERT_EQ(ZFileInit(&writer, path.c_str(), "rb+", 1000000), 0);
    // The reader opens and closes the same file within this process; with POSIX record locks,
    // closing any descriptor of a file drops all of the process's locks on it, and the writer's
    // lock has to survive that.
    std::thread reader([&] {
        ZFile* f = nullptr;
        ASSERT_EQ(ZFileInit(&f, path.c_str(), "rb", 20000), 0);
        char line[32];
        EXPECT_NE(ZFileReadLine(f, line, sizeof line), nullptr);
        ZFileDestroy(&f);
    });
    reader.join();
    // 0 when the other process finds the file locked.
    pid_t probe = propstest::StartChild([&] {
        int fd = open(path.c_str(), O_RDWR);
        // A zeroed flock with SEEK_SET covers the whole file (start 0, length 0 meaning to the
        // end); F_SETLK does not wait, and POSIX allows a conflict to be reported as either EAGAIN
        // or EACCES.
        struct flock region = {};
        region.l_type = F_WRLCK;
        region.l_whence = SEEK_SET;
        int result = fcntl(fd, F_SETLK, &region);
        return fd >= 0 && result != 0 && (errno == EAGAIN || errno == EACCES) ? 0 : 1;
    });
    EXPECT_EQ(testsupport::WaitProcess(probe, std::chrono::seconds(10)), 0) << "the lock was dropped";
    ZFileDestroy(&writer);
    // After the writer is destroyed, the same whole-file request from a new child succeeds.
    pid_t after = propstest::StartChild([&] {
        int fd = open(path.c_str(), O_RDWR);
        struct flock region = {};
        region.l_type = F_WRLCK;
        region.l_whence = SEEK_SET;
        return fd >= 0 && fcntl(fd, F_SETLK, &region) == 0 ? 0 : 1;
    });
    EXPECT_EQ(testsupport::WaitProcess(after, std::chrono::seconds(10)), 0) << "released with the writer";
}

// Needs a process that has not opened a file for writing yet (each case runs alone).
TEST(ZFileTest, DetectPosixLockLeavesNothingBehind) {
    TempDir dir;
    testsupport::FdCapture err(2);
    // The probe cannot make its temporary file in a missing directory, so it returns 0 and logs
    // that failure.
    EXPECT_EQ(DetectPosixLock(dir.file("no/such/dir/x.ini").c_str()), 0);
    std::string messages = err.Finish();
    EXPECT_NE(messages.find("[telk] error: Creates temporary file '"), std::string::npos) << messages;
    // A failed probe is not remembered; a working one is.
    EXPECT_EQ(DetectPosixLock(dir.file("x.ini").c_str()), 1);
    // The working probe removes its temporary file, leaving the directory empty.
    EXPECT_TRUE(propstest::ListDir(dir.path()).empty());
    // This path would fail a fresh probe, so the 1 here can only be the remembered result.
    EXPECT_EQ(DetectPosixLock(dir.file("no/such/dir/x.ini").c_str()), 1);
}

// A writer waiting for the record lock while another replaces the file must end up
// with the new file, not the one that was unlinked under it.
TEST(ZFileTest, AWaitingWriterOpensTheFileThatReplacedTheOneItWaitedFor) {
    TempDir dir;
    std::string path = dir.file("replaced.ini");
    WriteFile(path, "[s]\nold=1\n");
    // locked tells the parent that the first child holds the file for writing, and go tells that
    // child to carry on; each read() blocks until the other end writes its byte.
    int locked[2], go[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t first = propstest::StartChild([&] {
        ZFile* f = nullptr;
        // Exit codes 2 to 5 tell which step of a child failed.
        if (ZFileInit(&f, path.c_str(), "rb+", 0) != 0) return 2;
        char byte = 1;
        if (write(locked[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) return 3;
        Telks* store = nullptr;
        TelksInit(&store, -1);
        TelksLoadFile(store, f);
        TelksSetString(store, "s", "first", "2");
        int saved = TelksSaveFile(store, f);
        TelksDestroy(&store);
        ZFileDestroy(&f);
        return saved == 0 ? 0 : 4;
    });
    char byte = 0;
    ASSERT_EQ(read(locked[0], &byte, 1), 1);
    // This child starts only after the first one holds the file, and with a time-out of 0 its open
    // waits until the first writer is done.
    pid_t second = propstest::StartChild([&] {
        ZFile* f = nullptr;
        if (ZFileInit(&f, path.c_str(), "rb+", 0) != 0) return 2;
        Telks* store = nullptr;
        TelksInit(&store, -1);
        TelksLoadFile(store, f);
        char value[8] = "";
        // This child exits 0 only if the lookup of the first writer's key gives 0 and its own save
        // succeeds.
        int seen = TelksGetString(store, "s", "first", "", value, sizeof value);
        TelksSetString(store, "s", "second", "3");
        int saved = TelksSaveFile(store, f);
        TelksDestroy(&store);
        ZFileDestroy(&f);
        return seen == 0 && saved == 0 ? 0 : 5;
    });
    // The first writer is released only once the second child is seen blocked on the lock, so the
    // run covers the waiting case rather than depending on timing.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return propstest::WaitsForLock(second); }, std::chrono::seconds(10)));
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    EXPECT_EQ(testsupport::WaitProcess(first), 0);
    EXPECT_EQ(testsupport::WaitProcess(second), 0) << "the second writer did not see the first one's update";
    // Both new keys follow the old one, in the order the writers saved them.
    EXPECT_EQ(ReadFile(path), "[s]\nold=1\nfirst=2\nsecond=3\n");
    for (int fd : {locked[0], locked[1], go[0], go[1]}) close(fd);
}

}  // namespace
