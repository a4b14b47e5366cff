// Applications for the messaging tests: every instance records what it receives, and a
// test may hook in (block, answer, echo) before the record is made.
#ifndef TESTS_HUX_HUX_MSG_TEST_UTIL_H
#define TESTS_HUX_HUX_MSG_TEST_UTIL_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hux/include/hux.h"
#include "hux/include/hux_app.h"

namespace huxtest {

// A copy of one delivered message. thread records which thread delivered it, so tests can check
// that an application uses a single thread.
struct Received {
    uint32_t srcnode;
    uint32_t dstid;
    uint32_t srcid;
    uint16_t event;
    std::vector<uint8_t> content;
    std::thread::id thread;
};

// What the instances of one application received, in delivery order.
class Recorder {
public:
    // Runs on the application thread before the message is recorded.
    std::function<void(CInstance*, CMessage*)> hook;

    // Copies the header fields and, when length is above 0, the content bytes, so the record keeps
    // its own copy. notify_all under the lock wakes every WaitCount and WaitFor caller to recheck.
    void Add(const CMessage* m) {
        Received r{m->srcnode, m->dstid, m->srcid, m->event, {}, std::this_thread::get_id()};
        if (m->length > 0) r.content.assign(m->content, m->content + m->length);
        std::lock_guard<std::mutex> guard(lock_);
        list_.push_back(std::move(r));
        cv_.notify_all();
    }
    // Returns a snapshot copy, so callers can read it without holding the lock while delivery goes
    // on.
    std::vector<Received> List() const {
        std::lock_guard<std::mutex> guard(lock_);
        return list_;
    }
    std::vector<Received> Events(uint16_t event) const {
        std::vector<Received> out;
        for (auto& r : List()) {
            if (r.event == event) out.push_back(r);
        }
        return out;
    }
    // True once at least n records exist, counting every record so far, not only new ones. False
    // when the limit passes first.
    bool WaitCount(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        std::unique_lock<std::mutex> guard(lock_);
        return cv_.wait_for(guard, limit, [&] { return list_.size() >= n; });
    }
    // The match is rerun over the whole list after each new record, so a message recorded before
    // the call also satisfies it.
    bool WaitFor(const std::function<bool(const Received&)>& match,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        std::unique_lock<std::mutex> guard(lock_);
        return cv_.wait_for(guard, limit, [&] {
            for (auto& r : list_) {
                if (match(r)) return true;
            }
            return false;
        });
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable cv_;
    std::vector<Received> list_;
};

// There is one recorder per application id, created on first use. The map is allocated and never
// freed, so it stays usable during static destruction. References stay valid because each Recorder
// lives behind its own unique_ptr. The lock guards only the lookup.
inline Recorder& RecorderFor(uint16_t app) {
    static std::map<uint16_t, std::unique_ptr<Recorder>>* all = new std::map<uint16_t, std::unique_ptr<Recorder>>;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    auto& r = (*all)[app];
    if (!r) r = std::make_unique<Recorder>();
    return *r;
}

class RecordingInstance : public CInstance {
public:
    void InstanceEntry(CMessage* const m) override { Handle(m); }
    void DaemonInstanceEntry(CMessage* const m, CApp* app) override {
        daemon_app = app;
        Handle(m);
    }
    CApp* daemon_app = nullptr;

private:
    // The hook runs before Add. A hook that blocks at a Gate therefore delays both this record and
    // every later message of the application.
    void Handle(CMessage* m) {
        Recorder& r = RecorderFor(GetAppID());
        if (r.hook) r.hook(this, m);
        r.Add(m);
    }
};

using TestApp = zTemplate<RecordingInstance, 8>;

// A gate an instance waits at until the test opens it (bounded).
class Gate {
public:
    // Marks the gate as entered for WaitEntered, then waits for Open. The wait is capped at 10 s
    // so a failed test cannot hold the application thread forever.
    void Wait() {
        std::unique_lock<std::mutex> guard(lock_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait_for(guard, std::chrono::seconds(10), [this] { return open_; });
    }
    // Lets the test know an application thread is now held. False if none arrives within the
    // limit.
    bool WaitEntered(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> guard(lock_);
        return cv_.wait_for(guard, limit, [this] { return entered_; });
    }
    void Open() {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool open_ = false;
};

// The loopback address in network byte order, as the node calls take it.
inline uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

// A plain listening socket on 127.0.0.1 (the peer side of node tests).
struct RawListener {
    int fd = -1;
    uint16_t port = 0;
    // Binds port 0 so the system chooses a free port, then reads that port back with getsockname.
    // port stays 0 if bind, listen or getsockname fails.
    explicit RawListener(int backlog = 16) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, backlog) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port = ntohs(a.sin_port);
        }
    }
    ~RawListener() {
        if (fd >= 0) close(fd);
    }
    // Accepts one connection from the node side and returns its descriptor, or -1 on failure.
    int Accept() const { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

}  // namespace huxtest

#endif
