// Helpers of the properties library tests: files, child processes with bounded waits,
// and python3 as an outside reader and writer of INI files.
#ifndef TESTS_PROPS_PROPS_TEST_UTIL_H
#define TESTS_PROPS_PROPS_TEST_UTIL_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace propstest {

bool FileExists(const std::string& path);
// Inode of the file at the path (0 when missing): a replaced file gets a new one.
unsigned long InodeOf(const std::string& path);
// Names in a directory, without "." and "..".
std::vector<std::string> ListDir(const std::string& dir);

// Runs `body` in a forked child; its result is the child's exit status (wait for it
// with testsupport::WaitProcess).
pid_t StartChild(const std::function<int()>& body);

// Full path of python3 on PATH, empty when there is none.
std::string FindPython();

struct ProcessResult {
    int status = -1;  // exit status, -1 when it did not end in time
    std::string out;
};
// Runs a program with arguments, feeding nothing, collecting standard output.
ProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Another process holding a POSIX write lock on the whole file, as any program using
// lockf or fcntl would, until Release() or destruction.
class LockHolder {
public:
    explicit LockHolder(const std::string& path);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool locked() const { return locked_; }
    // Lets the process drop the lock and end; its exit status (0 when all went well).
    int Release();

private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
    bool locked_ = false;
    int status_ = -1;
};

// Whether the process waits for a POSIX or open-file-description lock.
bool WaitsForLock(pid_t pid);

}  // namespace propstest

#endif
