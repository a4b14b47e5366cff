/*
 * Supplies the file and process helpers the properties tests share: stat and readdir wrappers, a
 * fork wrapper that runs a callable in a child and exits with its result, a PATH search for
 * python3, a runner that execs a program and collects its standard output before a deadline, a
 * child that holds a record lock until told to let go, and a check that a process is blocked
 * waiting for a lock. LockHolder builds on StartChild and talks to its child over two pipes: one
 * says the lock is taken, and closing the other lets the child go. RunProcess forks by itself
 * because its child must rewire descriptors before execv. Both forking paths flush stdio first, so
 * text buffered before the fork is not printed twice.
 */
#include "tests/props/props_test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "tests/support/test_support.h"

namespace propstest {

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

unsigned long InodeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    // Names come in readdir's order, unsorted.
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
}

pid_t StartChild(const std::function<int()>& body) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int status = body();
        fflush(stdout);
        fflush(stderr);
        // _exit skips atexit handlers and static destructors copied from the parent, the test
        // framework's among them, which is why stdio is flushed by hand just before.
        _exit(status);
    }
    return pid;
}

std::string FindPython() {
    const char* path = getenv("PATH");
    if (path == nullptr) return "";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/python3";
        // The first executable match wins; a full path is returned because RunProcess uses execv,
        // which does no PATH search.
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

ProcessResult RunProcess(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    ProcessResult result;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return result;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        // Standard output goes into the pipe and standard input comes from /dev/null; standard
        // error stays shared with the test.
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        int null_in = open("/dev/null", O_RDONLY);
        if (null_in >= 0) dup2(null_in, 0);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // Closing the parent's write end lets read return 0 once the child's copy closes, which ends
    // the loop.
    close(pipe_fds[1]);
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p = {pipe_fds[0], POLLIN, 0};
        // Each wait gets only the time left: with a 30 s limit and 29.6 s spent, poll gets 400 ms.
        // A timeout, poll error, end of file or read error all stop collecting.
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready <= 0) break;
        ssize_t n = read(pipe_fds[0], buf, sizeof buf);
        if (n <= 0) break;
        result.out.append(buf, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The wait gets what is left of the deadline, but never less than 1 ms.
    result.status = testsupport::WaitProcess(pid, left.count() > 0 ? left : std::chrono::milliseconds(1));
    return result;
}

LockHolder::LockHolder(const std::string& path) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0) return;
    if (pipe(release) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    pid_ = StartChild([&] {
        close(ready[0]);
        // With the child's write end of release closed, the parent's close alone makes the read
        // below return 0.
        close(release[1]);
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
        // l_start and l_len stay 0, which covers the whole file however far it grows; F_SETLKW
        // blocks until the lock is granted.
        struct flock region = {};
        region.l_type = F_WRLCK;
        region.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_SETLKW, &region) != 0) return 2;
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1) return 3;
        // Ends when the parent releases it or goes away.
        ssize_t got = read(release[0], &byte, 1);
        (void)got;
        close(fd);
        return 0;
    });
    // If the child dies before signalling, this close lets poll see hang-up and read return 0, so
    // locked_ turns false at once instead of after 10 s.
    close(ready[1]);
    close(release[0]);
    release_fd_ = release[1];
    pollfd p = {ready[0], POLLIN, 0};
    char byte = 0;
    locked_ = poll(&p, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
}

int LockHolder::Release() {
    // release_fd_ at -1 marks a holder already released or never started, so a second Release or
    // the destructor only returns the stored status.
    if (release_fd_ >= 0) {
        char byte = 1;
        ssize_t sent = write(release_fd_, &byte, 1);
        (void)sent;
        close(release_fd_);
        release_fd_ = -1;
        status_ = testsupport::WaitProcess(pid_);
    }
    return status_;
}

LockHolder::~LockHolder() { Release(); }

bool WaitsForLock(pid_t pid) {
    std::string locks = testsupport::ReadFile("/proc/locks");
    std::stringstream lines(locks);
    std::string line;
    // Spaces on both sides keep pid 12 from matching 112 or 123.
    std::string needle = ' ' + std::to_string(pid) + " ";
    while (std::getline(lines, line)) {
        // Only lines with "->" list blocked waiters; a line where this pid holds a lock does not
        // count.
        if (line.find("->") != std::string::npos && line.find(needle) != std::string::npos) return true;
    }
    // Waiters for open-file-description locks show no pid there: the process is then
    // blocked in fcntl (syscall 72) with F_SETLKW (7) or F_OFD_SETLKW (38).
    std::stringstream call(testsupport::ReadFile("/proc/" + std::to_string(pid) + "/syscall"));
    std::string number, fd, command;
    call >> number >> fd >> command;
    return number == "72" && (command == "0x7" || command == "0x26");
}

}  // namespace propstest
