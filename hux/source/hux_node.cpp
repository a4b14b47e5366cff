// TCP nodes of the platform stand-in: connect and listen, one reader thread per node that
// checks and delivers frames and runs the link checks, whole-frame posts on the caller's
// thread, and the disconnect notice when a node is lost.
//
// A node whose frames go to one application is lent to that application's thread: once
// the reader has queued a frame for it, the application's thread reads the socket itself
// whenever it is idle (it waits on the socket and its own queue together), so that a
// reply reaches the application without passing through a second thread.  The reader
// meanwhile only runs the link checks and takes the socket back when the application
// hands it back (end of stream, error, malformed frame, the application ends) or leaves
// data unread for a watch period while it is busy, so that the node's other
// destinations never wait long on one busy application.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hux/include/hux.h"
#include "hux/source/hux_frame.h"
#include "hux/source/hux_msg_internal.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A frame once started is finished within this time (or the node is closed), whatever
// the post's own time-out, so that the stream never carries half a frame.
constexpr milliseconds kFrameCompletion{5000};

// While a node is lent, the reader looks this often whether the application still reads
// it, and less often (up to kLendWatchIdle) while the node carries nothing.
constexpr milliseconds kLendWatch{20};
constexpr milliseconds kLendWatchIdle{160};
constexpr size_t kReadBuffer = 64 * 1024;

struct Node {
    // The descriptor is closed only with the last holder of the node, so that its number
    // is never reused while a borrowing application may still wait on it or arm a read.
    ~Node() {
        if (read_fd >= 0) close(read_fd);
    }
    uint32_t id = 0;
    uint16_t period = 0;
    uint8_t count = 0;
    std::atomic<bool> closing{false};
    std::mutex send_lock;  // one frame at a time; the reader shuts fd down only while holding it
    std::mutex fd_lock;    // held to shut down fd or mark it gone
    int fd = -1;           // -1 once the node is lost
    int read_fd = -1;  // fd, fixed before the reader starts, open while the node lives
    // Whoever reads the socket holds read_lock: the reader thread while lent_to is 0, else
    // the thread of application lent_to, which only reads while lent_to names it.
    std::mutex read_lock;
    std::vector<uint8_t> buffer;  // under read_lock: bytes received, not yet a whole frame
    size_t have = 0;
    std::atomic<uint16_t> lent_to{0};
    bool armed = false;  // under read_lock: a read of the borrower's io_uring owns the free buffer
    std::atomic<uint32_t> reads_while_lent{0};
    std::atomic<uint32_t> park_word{0};  // the reader waits on it while the node is lent
    std::atomic<bool> link_answered{false};
    // Under the registry lock.
    bool registered = false;
    uint16_t reg_app = 0;
    uint16_t reg_ins = 0;
};

struct Listener {
    uint32_t id = 0;
    int fd = -1;
    uint16_t period = 0;
    uint8_t count = 0;
    std::atomic<bool> closing{false};
    std::thread thread;
};

struct Registry {
    std::mutex lock;
    std::condition_variable threads_done;
    int live_threads = 0;  // node readers and listener threads
    std::map<uint32_t, std::shared_ptr<Node>> nodes;
    uint32_t next_node = 1;  // ids are never reused; below it and not open = gone
    std::map<uint32_t, std::shared_ptr<Listener>> listeners;
    uint32_t next_listener = 1;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: reader threads may outlive main
    return *r;
}

std::atomic<uint32_t> g_link_unit_ms{1000};

hux_msg::Stats& stats() { return hux_msg::stats(); }

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

// Writes the iovecs whole.  Returns the bytes written; stops early on an error or when
// `first_ms` pass before the first byte or `finish_ms` (from the start) after it.  The
// clock is read only once the socket is full.
size_t write_frame(int fd, iovec* iov, int count, size_t total, milliseconds first_ms, milliseconds finish_ms) {
    size_t done = 0;
    bool timed = false;
    Clock::time_point first_deadline, finish_deadline;
    while (done < total) {
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            size_t skip = static_cast<size_t>(n);
            while (count > 0 && skip >= iov->iov_len) {
                skip -= iov->iov_len;
                ++iov;
                --count;
            }
            if (count > 0) {
                iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + skip;
                iov->iov_len -= skip;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (!timed) {
            auto start = Clock::now();
            first_deadline = start + first_ms;
            finish_deadline = start + finish_ms;
            timed = true;
        }
        int wait = remaining_ms(done == 0 ? first_deadline : finish_deadline);
        if (wait == 0) break;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, wait) < 0 && errno != EINTR) break;
    }
    return done;
}

// Sends a link check or its answer; false when the node should be dropped.
bool send_control(Node& node, uint8_t type) {
    uint8_t header[hux_frame::kHeaderSize];
    hux_frame::Encode(header, 0, 0, 0, 0, type);
    iovec iov{header, sizeof header};
    std::lock_guard<std::mutex> guard(node.send_lock);
    if (node.fd < 0) return false;
    return write_frame(node.fd, &iov, 1, sizeof header, kFrameCompletion, kFrameCompletion) == sizeof header;
}

void set_socket_options(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void thread_ended() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    --r.live_threads;
    r.threads_done.notify_all();
}

// The node is gone: close it, forget it and tell its registered instance.
void node_lost(const std::shared_ptr<Node>& node) {
    {
        std::lock_guard<std::mutex> sending(node->send_lock);
        std::lock_guard<std::mutex> guard(node->fd_lock);
        // The peer sees the close now, and a borrower's wait or armed read on the socket
        // ends; the descriptor itself closes with the node's last holder.
        if (node->fd >= 0) shutdown(node->fd, SHUT_RDWR);
        node->fd = -1;
    }
    bool registered;
    uint16_t app, ins;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.nodes.erase(node->id);
        registered = node->registered;
        app = node->reg_app;
        ins = node->reg_ins;
    }
    stats().nodes_lost.fetch_add(1, std::memory_order_relaxed);
    if (registered) {
        uint32_t id = node->id;
        hux_msg::DeliverNotice(id, app, ins, HUX_DISCONNECT, &id, sizeof id);
    }
}

void futex_wait_for(std::atomic<uint32_t>* word, uint32_t seen, milliseconds wait) {
    timespec rel{static_cast<time_t>(wait.count() / 1000), static_cast<long>(wait.count() % 1000) * 1000000};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT | FUTEX_PRIVATE_FLAG, seen, &rel, nullptr, 0);
}

void wake_reader(Node& node) {
    node.park_word.fetch_add(1);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&node.park_word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr,
            nullptr, 0);
}

// Handles one whole, checked frame.  False when the node should be dropped.  `queued_app`
// receives the application a data frame was queued for.
bool handle_frame(Node& node, const hux_frame::Header& h, const uint8_t* content, uint16_t* queued_app) {
    switch (h.type) {
        case hux_frame::kTypeLinkCheck:
            stats().link_checks_answered.fetch_add(1, std::memory_order_relaxed);
            return send_control(node, hux_frame::kTypeLinkAnswer);
        case hux_frame::kTypeLinkAnswer:
            node.link_answered.store(true);
            return true;
        default:
            break;
    }
    stats().frames_received.fetch_add(1, std::memory_order_relaxed);
    std::vector<uint8_t> body(content, content + h.content_length);
    switch (hux_msg::DeliverFromNode(node.id, h.dst_id, h.src_id, h.event, std::move(body))) {
        case hux_msg::Deliver::kUnknown:
            stats().unknown_dest_drops.fetch_add(1, std::memory_order_relaxed);
            break;
        case hux_msg::Deliver::kFull:
            stats().overflow_drops.fetch_add(1, std::memory_order_relaxed);
            break;
        case hux_msg::Deliver::kQueued:
            *queued_app = HUX_GETAPP(h.dst_id);
            break;
    }
    return true;
}

enum class Parsed { kOk, kDrop, kMalformed };

// Handles the whole frames in the node's buffer and keeps the rest.  The caller reads
// the socket (holds read_lock or is the reader while the node is not lent).  A malformed
// frame stays in the buffer.
Parsed parse_frames(Node& node, uint16_t* queued_app) {
    size_t used = 0;
    Parsed result = Parsed::kOk;
    while (node.have - used >= hux_frame::kHeaderSize) {
        hux_frame::Header h;
        if (!hux_frame::Decode(node.buffer.data() + used, &h)) {
            result = Parsed::kMalformed;
            break;
        }
        if (node.have - used < h.frame_length) break;
        if (!handle_frame(node, h, node.buffer.data() + used + hux_frame::kHeaderSize, queued_app)) {
            result = Parsed::kDrop;
            break;
        }
        used += h.frame_length;
    }
    if (used > 0) {
        memmove(node.buffer.data(), node.buffer.data() + used, node.have - used);
        node.have -= used;
    }
    return result;
}

// True when the socket has something to read (data, end of stream or an error).
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

void read_node(std::shared_ptr<Node> node) {
    const int fd = node->read_fd;
    auto unit = [] { return milliseconds(g_link_unit_ms.load()); };
    auto next_check = Clock::now() + unit() * node->period;
    int missed = 0;
    bool awaiting = false;
    bool reparse = false;  // the buffer came back from a lending and may hold whole frames
    uint32_t reads_seen = 0;
    milliseconds watch = kLendWatch;
    while (!node->closing.load()) {
        if (node->link_answered.exchange(false)) {
            awaiting = false;
            missed = 0;
        }
        if (node->period != 0 && Clock::now() >= next_check) {
            if (awaiting && ++missed >= node->count && node->count != 0) break;
            if (!send_control(*node, hux_frame::kTypeLinkCheck)) break;
            stats().link_checks_sent.fetch_add(1, std::memory_order_relaxed);
            awaiting = true;
            next_check = Clock::now() + unit() * node->period;
        }
        if (node->lent_to.load() != 0) {
            const uint32_t seen = node->park_word.load();
            milliseconds wait = watch;
            if (node->period != 0) wait = std::clamp(milliseconds(remaining_ms(next_check)), milliseconds(1), watch);
            if (node->lent_to.load() != 0) futex_wait_for(&node->park_word, seen, wait);
            if (node->lent_to.load() == 0) {
                reparse = true;
                continue;
            }
            // Take the socket back from an application that leaves it unread while busy.
            const uint32_t reads = node->reads_while_lent.load();
            if (reads != reads_seen) {
                watch = kLendWatch;
            } else if (!readable(fd)) {
                watch = std::min(watch * 2, kLendWatchIdle);
            } else {
                std::lock_guard<std::mutex> guard(node->read_lock);
                // An armed read takes what arrives at once: the application is not idle.
                if (!node->armed) {
                    node->lent_to.store(0);
                    reparse = true;
                }
                watch = kLendWatch;
            }
            reads_seen = reads;
            continue;
        }
        if (!reparse) {
            if (node->period != 0) {
                // Only link checks need a time-out; without them the read below blocks (a
                // shutdown of the socket ends it), one call per wake instead of two.
                pollfd p{fd, POLLIN, 0};
                int rc = poll(&p, 1, std::max(1, remaining_ms(next_check)));
                if (rc < 0 && errno != EINTR) break;
                if (rc <= 0) continue;
            }
            ssize_t n = recv(fd, node->buffer.data() + node->have, node->buffer.size() - node->have, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            node->have += static_cast<size_t>(n);
        }
        reparse = false;
        uint16_t queued_app = 0;
        Parsed parsed = parse_frames(*node, &queued_app);
        if (parsed == Parsed::kMalformed) stats().malformed_frames.fetch_add(1, std::memory_order_relaxed);
        if (parsed != Parsed::kOk) break;
        if (queued_app != 0 && hux_msg::LendNode(queued_app, [&] {
                std::lock_guard<std::mutex> guard(node->read_lock);
                reads_seen = node->reads_while_lent.load();
                node->lent_to.store(queued_app);
            })) {
            // The application may read and hand the node back before this thread parks:
            // whatever it left in the buffer is then parsed before the socket is read.
            reparse = true;
            continue;
        }
    }
    {
        // Whoever borrowed the socket stops reading it before it is closed.
        std::lock_guard<std::mutex> guard(node->read_lock);
        node->lent_to.store(0);
    }
    node_lost(node);
    node.reset();
    thread_ended();
}

// Makes a node of a connected socket and starts its reader.  Returns its id.
uint32_t open_node(int fd, uint16_t period, uint8_t count) {
    set_socket_options(fd);
    auto node = std::make_shared<Node>();
    node->fd = fd;
    node->read_fd = fd;
    node->buffer.resize(kReadBuffer);
    node->period = period;
    node->count = count;
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        node->id = r.next_node++;
        r.nodes[node->id] = node;
        ++r.live_threads;
    }
    stats().nodes_opened.fetch_add(1, std::memory_order_relaxed);
    uint32_t id = node->id;
    try {
        std::thread(read_node, std::move(node)).detach();
    } catch (...) {
        // No thread: the node is lost at once.
        std::shared_ptr<Node> held;
        {
            std::lock_guard<std::mutex> guard(r.lock);
            held = r.nodes[id];
            --r.live_threads;
        }
        if (held) node_lost(held);
    }
    return id;
}

void accept_loop(std::shared_ptr<Listener> listener) {
    while (!listener->closing.load()) {
        pollfd p{listener->fd, POLLIN, 0};
        int rc = poll(&p, 1, 200);
        if (rc <= 0) continue;
        int fd = accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (listener->closing.load()) {
            close(fd);
            break;
        }
        open_node(fd, listener->period, listener->count);
    }
    close(listener->fd);
    listener->fd = -1;
    thread_ended();
}

std::shared_ptr<Node> find_node(uint32_t id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.nodes.find(id);
    return it == r.nodes.end() ? nullptr : it->second;
}

// Wakes the reader, which closes the node; also ends a post blocked on a full socket.
void begin_close(Node& node) {
    node.closing.store(true);
    {
        std::lock_guard<std::mutex> guard(node.fd_lock);
        if (node.fd >= 0) shutdown(node.fd, SHUT_RDWR);
    }
    wake_reader(node);
}

void close_listener(const std::shared_ptr<Listener>& listener) {
    listener->closing.store(true);
    if (listener->thread.joinable()) listener->thread.join();
}

}  // namespace

namespace hux_msg {

int PostToNode(uint32_t node_id, uint32_t dst_id, uint16_t event, const void* content, uint16_t length,
               uint32_t src_id, uint32_t timeout_ms) {
    std::shared_ptr<Node> node = find_node(node_id);
    if (!node || node->closing.load()) return -1;
    uint8_t header[hux_frame::kHeaderSize];
    hux_frame::Encode(header, dst_id, src_id, event, length, hux_frame::kTypeData);
    iovec iov[2] = {{header, sizeof header}, {const_cast<void*>(content), length}};
    size_t total = sizeof header + length;
    std::lock_guard<std::mutex> guard(node->send_lock);
    if (node->fd < 0) return -1;
    milliseconds first(timeout_ms);
    size_t written = write_frame(node->fd, iov, length > 0 ? 2 : 1, total, first, std::max(first, kFrameCompletion));
    if (written == total) {
        stats().frames_sent.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    if (written > 0) {
        // Half a frame on the stream: the node cannot carry another one.
        {
            std::lock_guard<std::mutex> fd_guard(node->fd_lock);
            node->closing.store(true);
            shutdown(node->fd, SHUT_RDWR);
        }
        wake_reader(*node);
    }
    return -1;
}

void LentNodes(uint16_t app, std::vector<pollfd>* fds, std::vector<std::shared_ptr<void>>* nodes) {
    fds->clear();
    nodes->clear();
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto& [id, n] : r.nodes) {
        if (n->lent_to.load() != app || n->closing.load()) continue;
        fds->push_back({n->read_fd, POLLIN, 0});
        nodes->push_back(n);
    }
}

namespace {

// Takes `n` bytes a borrowing application read into the free buffer (or its error or end
// of stream) and queues the whole frames; hands the node back to its reader on end of
// stream, error or a malformed frame (left for the reader to count).
void take_lent_bytes(Node& node, std::unique_lock<std::mutex>& guard, ssize_t n) {
    bool give_back = n <= 0;  // end of stream or an error: the reader closes the node
    if (n > 0) {
        node.have += static_cast<size_t>(n);
        uint16_t queued_app = 0;
        Parsed parsed = parse_frames(node, &queued_app);
        if (parsed == Parsed::kDrop) begin_close(node);
        give_back = parsed != Parsed::kOk;
    }
    if (give_back) {
        node.lent_to.store(0);
        guard.unlock();
        wake_reader(node);
    }
}

}  // namespace

void ReadLentNode(const std::shared_ptr<void>& handle, uint16_t app) {
    Node& node = *static_cast<Node*>(handle.get());
    std::unique_lock<std::mutex> guard(node.read_lock, std::try_to_lock);
    if (!guard.owns_lock() || node.lent_to.load() != app) return;  // the reader has it back
    node.reads_while_lent.fetch_add(1, std::memory_order_relaxed);
    ssize_t n = recv(node.read_fd, node.buffer.data() + node.have, node.buffer.size() - node.have, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    take_lent_bytes(node, guard, n);
}

bool ArmLentRead(const std::shared_ptr<void>& handle, uint16_t app, int* fd, void** buf, size_t* room) {
    Node& node = *static_cast<Node*>(handle.get());
    std::lock_guard<std::mutex> guard(node.read_lock);
    if (node.armed || node.lent_to.load() != app || node.closing.load()) return false;
    node.armed = true;
    *fd = node.read_fd;
    *buf = node.buffer.data() + node.have;
    *room = node.buffer.size() - node.have;
    return true;
}

void FinishLentRead(const std::shared_ptr<void>& handle, uint16_t app, int result) {
    Node& node = *static_cast<Node*>(handle.get());
    std::unique_lock<std::mutex> guard(node.read_lock);
    node.armed = false;
    if (node.lent_to.load() != app) return;  // the node was lost meanwhile
    node.reads_while_lent.fetch_add(1, std::memory_order_relaxed);
    if (result == -EINTR || result == -EAGAIN || result == -EWOULDBLOCK || result == -ECANCELED) return;
    take_lent_bytes(node, guard, result);
}

void ReturnLentNodes(uint16_t app) {
    std::vector<std::shared_ptr<Node>> lent;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        for (auto& [id, n] : r.nodes) {
            if (n->lent_to.load() == app) lent.push_back(n);
        }
    }
    for (auto& n : lent) {
        {
            std::lock_guard<std::mutex> guard(n->read_lock);
            if (n->lent_to.load() != app) continue;
            n->lent_to.store(0);
        }
        wake_reader(*n);
    }
}

void CloseAllNodes() {
    Registry& r = registry();
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        for (auto& [id, l] : r.listeners) listeners.push_back(l);
        r.listeners.clear();
    }
    for (auto& l : listeners) close_listener(l);
    std::vector<std::shared_ptr<Node>> nodes;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        for (auto& [id, n] : r.nodes) nodes.push_back(n);
    }
    for (auto& n : nodes) begin_close(*n);
    std::unique_lock<std::mutex> guard(r.lock);
    r.threads_done.wait_for(guard, std::chrono::seconds(5), [&r] { return r.live_threads == 0; });
}

}  // namespace hux_msg

extern "C" {

uint32_t HuxConnectTcpNode(uint32_t dwIp, uint16_t wPort, uint16_t wPeriod, uint8_t byCount,
                           uint32_t dwConnectTimeoutMs, uint32_t* pdwLocalIp, uint32_t /*dwReserved*/) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(wPort);
    addr.sin_addr.s_addr = dwIp;
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EINPROGRESS) {
        auto deadline = Clock::now() + milliseconds(dwConnectTimeoutMs);
        pollfd p{fd, POLLOUT, 0};
        do {
            rc = poll(&p, 1, remaining_ms(deadline));
        } while (rc < 0 && errno == EINTR);
        int error = 0;
        socklen_t len = sizeof error;
        if (rc == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) {
            rc = 0;
        } else {
            rc = -1;
        }
    }
    if (rc != 0) {
        close(fd);
        return 0;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (pdwLocalIp != nullptr) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        *pdwLocalIp = getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 ? local.sin_addr.s_addr : 0;
    }
    return open_node(fd, wPeriod, byCount);
}

BOOL32 HuxDisconnectTcpNode(uint32_t dwNode) {
    std::shared_ptr<Node> node = find_node(dwNode);
    if (!node) return FALSE;
    begin_close(*node);
    return TRUE;
}

int HuxNodeDiscCBRegQ(uint32_t dwNode, uint16_t wAppId, uint16_t wInsId) {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        if (dwNode == 0 || dwNode >= r.next_node) return -1;
        auto it = r.nodes.find(dwNode);
        if (it != r.nodes.end()) {
            it->second->registered = true;
            it->second->reg_app = wAppId;
            it->second->reg_ins = wInsId;
            return 0;
        }
    }
    // Already gone: its loss was reported before this registration, so report it now.
    hux_msg::DeliverNotice(dwNode, wAppId, wInsId, HUX_DISCONNECT, &dwNode, sizeof dwNode);
    return 0;
}

uint32_t HuxListenTcpNode(uint32_t dwIp, uint16_t wPort, uint16_t* pwBoundPort, uint16_t wPeriod, uint8_t byCount) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(wPort);
    addr.sin_addr.s_addr = dwIp;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return 0;
    }
    if (pwBoundPort != nullptr) *pwBoundPort = ntohs(addr.sin_port);
    auto listener = std::make_shared<Listener>();
    listener->fd = fd;
    listener->period = wPeriod;
    listener->count = byCount;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    listener->id = r.next_listener++;
    ++r.live_threads;
    try {
        listener->thread = std::thread(accept_loop, listener);
    } catch (...) {
        --r.live_threads;
        close(fd);
        return 0;
    }
    r.listeners[listener->id] = listener;
    return listener->id;
}

BOOL32 HuxCloseTcpListener(uint32_t dwListener) {
    std::shared_ptr<Listener> listener;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.listeners.find(dwListener);
        if (it == r.listeners.end()) return FALSE;
        listener = it->second;
        r.listeners.erase(it);
    }
    close_listener(listener);
    return TRUE;
}

void HuxSetLinkCheckUnit(uint32_t dwMilliseconds) { g_link_unit_ms.store(dwMilliseconds == 0 ? 1000 : dwMilliseconds); }

}  // extern "C"
