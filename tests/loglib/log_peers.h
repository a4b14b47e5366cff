// Test stand-ins for the log library's peers: a log server on a loopback UDP port, a
// syslog daemon on a local datagram socket, and capture of standard output.  They use
// nothing of the library, so that a test of the shared library can use them too.
#ifndef TESTS_LOGLIB_LOG_PEERS_H
#define TESTS_LOGLIB_LOG_PEERS_H

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace zlt {

using std::chrono::milliseconds;

constexpr uint16_t kServerPort = 5678;

// One datagram of the log protocol as the server sees it.
struct Datagram {
    std::vector<uint8_t> raw;
    uint16_t id = 0;
    uint32_t src = 0;
    uint16_t length = 0;
    uint16_t error = 0;
    std::vector<uint8_t> content;
    sockaddr_in from{};
};

// A print record as it travels (in a 1006 or a pack).
struct Record {
    uint8_t dst = 0;
    uint8_t reserved = 0;
    uint8_t length = 0;
    uint32_t time = 0;
    uint16_t client = 0;
    uint16_t module = 0;
    uint8_t level = 0;
    std::string text;  // with the "[pid]:" prefix
};

Record ParseRecord(const uint8_t* data, size_t size);
// The records of a 1009 pack; fails the test when the pack is inconsistent.
std::vector<Record> ParsePack(const std::vector<uint8_t>& content);

// The log server: the server port on a loopback address of its own, so that tests
// running side by side each have one.
class LogServer {
public:
    LogServer();
    ~LogServer();
    LogServer(const LogServer&) = delete;
    LogServer& operator=(const LogServer&) = delete;

    const std::string& ip() const { return ip_; }
    uint32_t ip_network() const { return addr_.sin_addr.s_addr; }

    // The next datagram, within the limit.
    std::optional<Datagram> Receive(milliseconds limit = milliseconds(5000));
    // The next datagram with this id; the ones skipped stay in skipped().
    std::optional<Datagram> WaitFor(uint16_t id, milliseconds limit = milliseconds(5000));
    const std::vector<Datagram>& skipped() const { return skipped_; }
    void ClearSkipped() { skipped_.clear(); }

    // Sends to the client last heard from.
    void Send(uint16_t id, const std::vector<uint8_t>& content = {}, uint16_t error = 0);
    void SendRaw(const std::vector<uint8_t>& bytes);
    // An acknowledgement carrying the index in the server's own byte order.
    void Ack(uint16_t index);
    // Sends a spy probe and waits for the answer: everything sent before has been handled.
    bool Barrier();
    const sockaddr_in& client() const { return client_; }

private:
    int fd_ = -1;
    std::string ip_;
    sockaddr_in addr_{};
    sockaddr_in client_{};
    std::vector<Datagram> skipped_;
};

std::vector<uint8_t> Message(uint16_t id, const std::vector<uint8_t>& content, uint16_t error = 0);

// A syslog daemon stand-in on a local datagram socket.  Like a daemon it reads all the
// time, so that a client never waits for room in the socket's queue.
class SyslogSink {
public:
    explicit SyslogSink(const std::string& path);
    ~SyslogSink();
    SyslogSink(const SyslogSink&) = delete;
    SyslogSink& operator=(const SyslogSink&) = delete;
    // The next datagram in arrival order, within the limit.
    std::optional<std::string> Next(milliseconds limit = milliseconds(5000));
    const std::string& path() const { return path_; }

private:
    void ReadLoop();

    int fd_ = -1;
    std::string path_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<std::string> lines_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// Priority, identity part and text of one syslog datagram.
struct SyslogLine {
    int priority = -1;
    std::string tag;   // "name[pid]"
    std::string text;  // after ": "
};
SyslogLine ParseSyslog(const std::string& datagram);

// The program path this process registers under (its command line up to the first zero).
std::string ProgramPath();

}  // namespace zlt

#endif
