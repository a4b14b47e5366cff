// How the libraries open the files they keep for themselves: no final link followed (not
// even to create), only a regular file of one name taken for writing, exact modes whatever
// the umask, truncation only after the checks. Also the telk files made by a writing open.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "props/telk.h"
#include "props/zsafe_file.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Sets the process umask for the scope.
class Umask {
public:
    // umask() returns the previous mask, which the destructor puts back so later cases see the
    // process's own mask.
    explicit Umask(mode_t mask) : saved_(umask(mask)) {}
    ~Umask() { umask(saved_); }

private:
    mode_t saved_;
};

// lstat reports a link itself rather than its target, and the mask keeps permission and special
// bits while dropping the file type; 07777 on failure matches no expected mode, so a missing file
// fails the check.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

// lstat succeeds on a link pointing nowhere, so a dangling link counts as existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

TEST(ZSafeFile, NewFilesAndDirectoriesGetExactlyTheirModeWhateverTheUmask) {
    // A umask of 0777 would clear every permission bit of a plain open or mkdir, so it is the
    // sharpest check that modes come out exact.
    for (mode_t mask : {mode_t(0), mode_t(077), mode_t(022), mode_t(0777)}) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
        Umask hold(mask);
        TempDir dir;
        for (mode_t mode : {mode_t(0644), mode_t(0600)}) {
            const std::string path = dir.file("f" + std::to_string(mode));
            const int fd = ZSafeOpen(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, mode);
            ASSERT_GE(fd, 0) << strerror(errno);
            close(fd);
            EXPECT_EQ(ModeOf(path), mode);
        }
        FILE* fp = ZSafeFopen(dir.file("stream").c_str(), "a+e", 0644);
        ASSERT_NE(fp, nullptr);
        fclose(fp);
        EXPECT_EQ(ModeOf(dir.file("stream")), 0644u);
        for (mode_t mode : {mode_t(0755), mode_t(0775)}) {
            const std::string path = dir.file("d" + std::to_string(mode));
            ASSERT_EQ(ZSafeMkdir(path.c_str(), mode), 0);
            EXPECT_EQ(ModeOf(path), mode);
        }
    }
}

TEST(ZSafeFile, ExistingFilesAndDirectoriesKeepTheirMode) {
    TempDir dir;
    const std::string file = dir.file("old"), sub = dir.file("sub");
    WriteFile(file, "kept");
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    // The mode argument applies only to a new file; an existing 0640 file is appended to and keeps
    // its mode.
    FILE* fp = ZSafeFopen(file.c_str(), "a", 0644);
    ASSERT_NE(fp, nullptr);
    fputs("+more", fp);
    fclose(fp);
    EXPECT_EQ(ReadFile(file), "kept+more");
    EXPECT_EQ(ModeOf(file), 0640u);
    // An existing directory is accepted with 0 and keeps its mode, while an existing file at the
    // name gives -1 with ENOTDIR.
    EXPECT_EQ(ZSafeMkdir(sub.c_str(), 0755), 0);
    EXPECT_EQ(ModeOf(sub), 0700u);
    // errno is cleared so the check sees only what this call set.
    errno = 0;
    EXPECT_EQ(ZSafeMkdir(file.c_str(), 0755), -1);
    EXPECT_EQ(errno, ENOTDIR);
}

TEST(ZSafeFile, TruncationComesAfterTheChecksAndExclusiveTakesOnlyANewFile) {
    TempDir dir;
    const std::string path = dir.file("log");
    WriteFile(path, "old text");
    FILE* fp = ZSafeFopen(path.c_str(), "w", 0644);
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    EXPECT_EQ(ReadFile(path), "");
    WriteFile(path, "again");
    errno = 0;
    // "wx" and O_EXCL refuse the existing file with EEXIST and, as the check after them shows,
    // leave its contents.
    EXPECT_EQ(ZSafeFopen(path.c_str(), "wx", 0600), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ZSafeOpen(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600), -1);
    EXPECT_EQ(ReadFile(path), "again");
    const int fd = ZSafeOpen(dir.file("fresh").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // A new descriptor has close-on-exec set and O_NONBLOCK clear.
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
    // Mode strings with no r, w or a letter are refused, as is an empty path.
    for (const char* bad : {"", "q", "+"}) EXPECT_EQ(ZSafeFopen(path.c_str(), bad, 0644), nullptr) << bad;
    EXPECT_EQ(ZSafeOpen("", O_RDONLY, 0), -1);
    EXPECT_EQ(ZSafeMkdir("", 0755), -1);
}

// What a local user who can write the directory plants at the name, and each way of
// opening: nothing is written through it, nothing is made at a link's target.
TEST(ZSafeFile, LinksFifosAndSecondNamesAreRefusedAndTheirTargetsKept) {
    // Only reading through a second hard-link name is expected to open; every other pairing must
    // be refused.
    enum Planted { kLinkToFile, kDanglingLink, kFifo, kHardLink, kLinkToDirectory };
    struct Row {
        const char* what;
        Planted planted;
        const char* fmode;
        bool opens;
    };
    const Row rows[] = {
        {"link to a file, append", kLinkToFile, "a+", false},
        {"link to a file, truncate", kLinkToFile, "w", false},
        {"link to a file, read", kLinkToFile, "r", false},
        {"link to nowhere, append", kDanglingLink, "a", false},
        {"link to nowhere, new file", kDanglingLink, "wx", false},
        {"fifo, append", kFifo, "a", false},
        {"fifo, truncate", kFifo, "w", false},
        {"fifo, read", kFifo, "r", false},
        {"second name, append", kHardLink, "a", false},
        {"second name, truncate", kHardLink, "w+", false},
        {"second name, read", kHardLink, "r", true},
        {"link to a directory, append", kLinkToDirectory, "a", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh directory for each row keeps one plant from meeting the next.
        TempDir dir;
        const std::string name = dir.file("vorl0.log"), target = dir.file("precious");
        const std::string nowhere = dir.file("made-through-link");
        WriteFile(target, "host data");
        switch (r.planted) {
        case kLinkToFile: ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0); break;
        case kDanglingLink: ASSERT_EQ(symlink(nowhere.c_str(), name.c_str()), 0); break;
        case kFifo: ASSERT_EQ(mkfifo(name.c_str(), 0666), 0); break;
        case kHardLink: ASSERT_EQ(link(target.c_str(), name.c_str()), 0); break;
        // This link points at the temp directory itself.
        case kLinkToDirectory: ASSERT_EQ(symlink(dir.path().c_str(), name.c_str()), 0); break;
        }
        FILE* fp = ZSafeFopen(name.c_str(), r.fmode, 0644);
        EXPECT_EQ(fp != nullptr, r.opens);
        if (fp) {
            char buf[16] = {};
            // 9 is the length of "host data", read through the second name.
            EXPECT_EQ(fread(buf, 1, sizeof buf - 1, fp), 9u);
            fclose(fp);
        } else {
            EXPECT_NE(errno, 0);
        }
        EXPECT_EQ(ReadFile(target), "host data");
        EXPECT_FALSE(Exists(nowhere));
    }
}

// telk's own files: a writing open makes a missing file 0644 whatever the umask and does
// not make one through a link pointing nowhere; an existing file behind a link is still
// opened as the host named it.
TEST(ZFileCreate, AWritingOpenMakesAMissingFile0644AndNoneThroughADanglingLink) {
    // Under both umasks, a new telk file must come out 0644.
    for (mode_t mask : {mode_t(0), mode_t(077)}) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
        Umask hold(mask);
        TempDir dir;
        const std::string path = dir.file("new.ini");
        ZFile* f = nullptr;
        ASSERT_EQ(ZFileInit(&f, path.c_str(), "rb+", 1000000), 0);
        ZFileDestroy(&f);
        EXPECT_EQ(ModeOf(path), 0644u);

        const std::string link = dir.file("link.ini"), nowhere = dir.file("nowhere.ini");
        ASSERT_EQ(symlink(nowhere.c_str(), link.c_str()), 0);
        // A writing open through the dangling link fails with ZFILE_INIT_OPEN and makes nothing at
        // its target.
        EXPECT_EQ(ZFileInit(&f, link.c_str(), "rb+", 1000000), ZFILE_INIT_OPEN);
        EXPECT_FALSE(Exists(nowhere));
        // SetRegKeyString gives 0 here and still creates nothing.
        EXPECT_EQ(SetRegKeyString(link.c_str(), "s", "k", "v"), 0);
        EXPECT_FALSE(Exists(nowhere));

        WriteFile(nowhere, "[s]\n");
        // Once the target exists, the same call gives 1 and writes the key into the target.
        ASSERT_EQ(SetRegKeyString(link.c_str(), "s", "k", "v"), 1);
        EXPECT_NE(ReadFile(nowhere).find("k"), std::string::npos);
    }
}

}  // namespace
