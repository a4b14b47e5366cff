// Helpers shared by the test suites: free loopback ports, temporary directories,
// bounded waits and capture of the platform console.
#ifndef TESTS_SUPPORT_TEST_SUPPORT_H
#define TESTS_SUPPORT_TEST_SUPPORT_H

#include <stdint.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace testsupport {

// A UDP (or TCP) port on the loopback address that nothing is bound to right now.
// Even ports are returned when `even` is set, so that port and port + 1 form a pair.
uint16_t FreePort(int family = AF_INET, int type = SOCK_DGRAM, bool even = false);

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

// Reads a whole file; empty when it cannot be opened.
std::string ReadFile(const std::string& path);

}  // namespace testsupport

#endif
