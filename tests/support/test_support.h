// Helpers shared by the test suites: free loopback ports, temporary directories,
// bounded waits, capture of the platform console and of a descriptor, child processes.
#ifndef TESTS_SUPPORT_TEST_SUPPORT_H
#define TESTS_SUPPORT_TEST_SUPPORT_H

#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// A UDP (or TCP) port on the loopback address that nothing is bound to right now.
// Even ports are returned when `even` is set, so that port and port + 1 form a pair.
uint16_t FreePort(int family = AF_INET, int type = SOCK_DGRAM, bool even = false);

// Moves this process into a network of its own whose loopback is up, so that the fixed
// ports a suite binds meet no socket of another process.  The media sockets allow address
// reuse, and on a shared machine the socket bound last to a port takes every datagram sent
// to it: two runs of a suite on the same ports swap their streams.  A network belongs to a
// thread and the threads started later inherit it, so this runs before the process starts
// one (from a static initializer).  "" when done, else why not (the suite then stays on the
// shared loopback).
std::string EnterOwnNetwork();
// A socket in the network the process started in (what another process on the machine
// sees), after EnterOwnNetwork; -1 when there is none or it cannot be reached.
int SocketInOuterNetwork(int family, int type);

// Polls `done` every millisecond until it holds or `limit` has passed.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

// A directory under the build tree (or /tmp) removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Collects everything printed on the platform console while it lives.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    std::string text() const;
    void clear();

private:
    static void hook(const char* text, void* self);
    mutable std::mutex lock_;
    std::string text_;
};

// Collects what this process writes to one descriptor (1 or 2) from construction until
// Finish() or destruction, which give the descriptor back.
class FdCapture {
public:
    explicit FdCapture(int fd);
    ~FdCapture();
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;
    // What was written so far; the capture goes on.
    std::string text();
    // Restores the descriptor and returns what was written.
    std::string Finish();

private:
    void FlushStream() const;
    int fd_;
    int saved_;
    TempDir dir_;
    std::string path_;
    bool finished_ = false;
    std::string text_;
};

// Runs one test of this executable (usually a DISABLED_ one that checks an environment
// variable) in a fresh process, by fork and exec: the child inherits no lock that another
// thread of this process held.  `env` entries ("NAME=value") are added to the child's
// environment.  Returns the child's pid, or -1.
pid_t SpawnTestProcess(const std::string& test_name, const std::vector<std::string>& env = {});

// Waits for a child; kills it after `limit`.  Returns its exit code, or -1 when it was
// killed, crashed or could not be waited for.
int WaitProcess(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30));
// Starts a program (looked up on PATH) with stdout and stderr into `log` and stdin from
// /dev/null; its pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log);
// Runs a program to its end (at most 60 s): its exit status, or -1.
int RunTool(const std::vector<std::string>& args, const std::string& log);

// Reads a whole file; empty when it cannot be opened.
std::string ReadFile(const std::string& path);
// Makes `text` the whole content of the file.
void WriteFile(const std::string& path, const std::string& text);
// How often `what` stands in `text` (overlapping matches count).
size_t CountOf(const std::string& text, const std::string& what);

// GBK text (the console's and the MCU's) decoded to UTF-8, so tests can compare it with
// readable literals; "<no iconv>" or "<bad GBK>" when it cannot be decoded.
std::string FromGbk(const std::string& gbk);

}  // namespace testsupport

#endif
