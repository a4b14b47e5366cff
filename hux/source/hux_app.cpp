// Applications of the platform stand-in: one thread and one queue per application, the
// instances' one-shot timers, local and synchronous posts.
#include <errno.h>
#include <limits.h>
#include <linux/futex.h>
#include <pthread.h>
#include <stdlib.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hux/include/hux.h"
#include "hux/source/hux_msg_internal.h"
#include "hux/source/hux_uring.h"

namespace {

using Clock = std::chrono::steady_clock;

// The poster of a synchronous message waits on this until the instance answers.
struct SyncWaiter {
    std::mutex lock;
    std::condition_variable cv;
    bool answered = false;
    bool abandoned = false;  // the application quit before answering
    std::vector<uint8_t> ack;
};

struct Item {
    CMessage head{};
    std::vector<uint8_t> content;
    bool counted = false;  // counts against the queue limit
    std::shared_ptr<SyncWaiter> sync;
};

uint64_t timer_key(uint16_t ins, uint32_t timer) { return (uint64_t{ins} << 32) | timer; }

// The application thread sleeps on a futex word of its own rather than a condition
// variable: a wake is then one system call and the thread wakes into no lock of the
// waker's.  Waits until the word differs from `seen`, a wake, or `until` (steady clock).
void futex_wait(std::atomic<uint32_t>* word, uint32_t seen, const Clock::time_point* until) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word");
    timespec abs{};
    if (until != nullptr) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until->time_since_epoch()).count();
        if (ns < 0) ns = 0;
        abs.tv_sec = static_cast<time_t>(ns / 1000000000);
        abs.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    // The steady clock is CLOCK_MONOTONIC, which FUTEX_WAIT_BITSET's absolute time uses.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen,
            until != nullptr ? &abs : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void futex_wake(std::atomic<uint32_t>* word, int count) {
    word->fetch_add(1);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, 0);
}

// How the application thread sleeps: on its futex word, or (with nodes lent to it) in a
// poll of their sockets and its event descriptor.
enum class Sleep : uint8_t { kAwake, kFutex, kPoll };

struct App {
    ~App() {
        if (event_fd >= 0) close(event_fd);
    }
    uint16_t id = 0;
    uint16_t instances = 0;
    uint32_t limit = 1;
    HuxAppEntry entry = nullptr;
    void* context = nullptr;
    std::string name;
    pthread_t thread{};

    std::mutex lock;
    std::atomic<uint32_t> wake_word{0};  // the application thread waits for work on it
    int event_fd = -1;                   // the same while it polls lent nodes
    std::condition_variable room;        // local posters wait for room in the queue
    Sleep sleeping = Sleep::kAwake;      // how the thread waits, until somebody wakes it
    int room_waiters = 0;  // local posters waiting for room
    bool quit = false;
    std::deque<Item> queue;
    uint32_t counted = 0;
    std::set<uint16_t> overflowed;  // instances owed one 259 once there is room
    std::map<uint64_t, Clock::time_point> timers;
    std::set<std::pair<Clock::time_point, uint64_t>> due;

    bool has_instance(uint16_t ins) const { return ins <= instances; }

    // Caller holds the lock.  Not kAwake when the thread sleeps and this caller is the one
    // to wake it, after releasing the lock (later callers need not).
    Sleep push(Item&& item) {
        if (item.counted) ++counted;
        queue.push_back(std::move(item));
        return claim_wake();
    }
    Sleep claim_wake() {
        Sleep was = sleeping;
        sleeping = Sleep::kAwake;
        return was;
    }
    void wake(Sleep how) {
        if (how == Sleep::kFutex) futex_wake(&wake_word, 1);
        if (how == Sleep::kPoll) poke();
    }
    void poke() {
        uint64_t one = 1;
        if (write(event_fd, &one, sizeof one) < 0) {
            // The counter is full only if nobody reads it: the thread is awake anyway.
        }
    }
    void cancel_timer(uint64_t key) {
        auto it = timers.find(key);
        if (it == timers.end()) return;
        due.erase({it->second, key});
        timers.erase(it);
    }
};

struct Registry {
    std::mutex lock;
    std::map<uint16_t, std::shared_ptr<App>> apps;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: application threads may outlive main
    return *r;
}

std::shared_ptr<App> find_app(uint16_t id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.apps.find(id);
    return it == r.apps.end() ? nullptr : it->second;
}

thread_local SyncWaiter* t_sync = nullptr;  // the synchronous message being delivered here

std::atomic<uint32_t> g_fail_posts{0};

// True when a post should fail because of HuxFailNextPosts.
bool consume_forced_failure() {
    uint32_t n = g_fail_posts.load();
    while (n > 0) {
        if (g_fail_posts.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

int refuse() {
    hux_msg::stats().refused_posts.fetch_add(1, std::memory_order_relaxed);
    return -1;
}

void deliver(App* app, Item& item) {
    item.head.length = static_cast<uint16_t>(item.content.size());
    item.head.content = item.content.empty() ? nullptr : item.content.data();
    t_sync = item.sync.get();
    app->entry(app->context, &item.head);
    t_sync = nullptr;
}

// Clears the wakes written to an application's event descriptor.
void clear_wakes(int event_fd) {
    uint64_t count;
    if (read(event_fd, &count, sizeof count) < 0) {
        // Already read: nothing to clear.
    }
}

// Waits in a poll of the lent nodes' sockets and the application's event descriptor until
// one is ready or `until`.  False when none is.
bool poll_lent(App* app, std::vector<pollfd>& fds, const Clock::time_point* until) {
    fds.push_back({app->event_fd, POLLIN, 0});
    timespec rel{};
    if (until != nullptr) {
        const int64_t ns = hux_uring::NanosecondsUntil(*until);
        rel.tv_sec = static_cast<time_t>(ns / 1000000000);
        rel.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    int rc = ppoll(fds.data(), fds.size(), until != nullptr ? &rel : nullptr, nullptr);
    if (rc <= 0) return false;
    if (fds.back().revents != 0) clear_wakes(app->event_fd);
    return true;
}

// The io_uring form of poll_lent: a read armed on each lent node's socket and a poll of
// the event descriptor, so that a frame comes with the wake itself.  Reads still armed
// once the thread wakes are cancelled before it delivers anything, so that a node is
// never held by a busy thread.
class UringWait {
public:
    ~UringWait() { Close(); }

    // At most this many lent nodes are waited on in the ring (their reads and cancels fit
    // its 64 entries); a thread with more polls them.
    static constexpr size_t kMaxNodes = 32;

    // False when io_uring is unavailable (or HUX_IO_URING=0): poll_lent serves instead.
    // Opened as the thread starts, so that its descriptor is the thread's for its whole life.
    bool Open(uint16_t app, int event_fd) {
        app_ = app;
        event_fd_ = event_fd;
        const char* env = getenv("HUX_IO_URING");
        if (env != nullptr && strcmp(env, "0") == 0) return false;
        return ring_.Open(64);
    }

    // Waits until a lent node has read something, a wake or `until`.
    void Wait(const std::vector<std::shared_ptr<void>>& nodes, const Clock::time_point* until) {
        for (const auto& node : nodes) {
            int fd;
            void* buf;
            size_t room;
            if (!hux_msg::ArmLentRead(node, app_, &fd, &buf, &room)) continue;
            io_uring_sqe* sqe = ring_.Next();
            if (sqe == nullptr) {
                hux_msg::FinishLentRead(node, app_, -ECANCELED);  // no room: the reader takes it back
                break;
            }
            sqe->opcode = IORING_OP_RECV;
            sqe->fd = fd;
            sqe->addr = reinterpret_cast<uint64_t>(buf);
            sqe->len = static_cast<uint32_t>(room);
            sqe->user_data = reinterpret_cast<uint64_t>(node.get());
            armed_.emplace_back(sqe->user_data, node);
        }
        if (!event_armed_) {
            if (io_uring_sqe* sqe = ring_.Next()) {
                sqe->opcode = IORING_OP_POLL_ADD;
                sqe->fd = event_fd_;
                sqe->poll32_events = POLLIN;
                sqe->user_data = kEventTag;
                event_armed_ = true;
            }
        }
        ring_.Enter(1, until);
    }

    // Takes what completed, then cancels and takes the reads still armed.
    void Finish() {
        Reap();
        if (armed_.empty()) return;
        for (const auto& [tag, node] : armed_) {
            io_uring_sqe* sqe = ring_.Next();
            if (sqe == nullptr) {
                ring_.Enter(0, nullptr);
                sqe = ring_.Next();
                if (sqe == nullptr) continue;
            }
            sqe->opcode = IORING_OP_ASYNC_CANCEL;
            sqe->addr = tag;
            sqe->user_data = kCancelTag;
        }
        // A cancelled read completes at once (with what it read, if it raced the cancel).
        while (!armed_.empty()) {
            ring_.Enter(1, nullptr);
            Reap();
        }
    }

    void Close() {
        if (ring_.is_open()) Finish();
    }

private:
    static constexpr uint64_t kEventTag = 1;
    static constexpr uint64_t kCancelTag = 2;

    void Reap() {
        uint64_t tag;
        int32_t result;
        while (ring_.Pop(&tag, &result)) {
            if (tag == kEventTag) {
                event_armed_ = false;
                clear_wakes(event_fd_);
                continue;
            }
            auto it = std::find_if(armed_.begin(), armed_.end(), [tag](const auto& a) { return a.first == tag; });
            if (it == armed_.end()) continue;  // a cancel's own completion
            std::shared_ptr<void> node = std::move(it->second);
            armed_.erase(it);
            hux_msg::FinishLentRead(node, app_, result);
        }
    }

    hux_uring::Ring ring_;
    uint16_t app_ = 0;
    int event_fd_ = -1;
    bool event_armed_ = false;
    // The nodes whose buffers a read holds, by the read's tag: kept alive until it ends.
    std::vector<std::pair<uint64_t, std::shared_ptr<void>>> armed_;
};

void run_app(const std::shared_ptr<App>& app) {
    std::vector<pollfd> lent_fds;
    std::vector<std::shared_ptr<void>> lent_nodes;
    UringWait uring;
    const bool ring = uring.Open(app->id, app->event_fd);
    std::unique_lock<std::mutex> guard(app->lock);
    while (!app->quit) {
        if (!app->due.empty() && app->due.begin()->first <= Clock::now()) {
            uint64_t key = app->due.begin()->second;
            app->due.erase(app->due.begin());
            app->timers.erase(key);
            CMessage expiry{};
            expiry.dstid = HUX_MAKEIID(app->id, static_cast<uint16_t>(key >> 32));
            expiry.event = static_cast<uint16_t>(key);
            guard.unlock();
            app->entry(app->context, &expiry);
            guard.lock();
            continue;
        }
        if (!app->queue.empty()) {
            Item item = std::move(app->queue.front());
            app->queue.pop_front();
            if (item.counted) {
                --app->counted;
                if (app->room_waiters > 0) app->room.notify_one();
                for (uint16_t ins : app->overflowed) {
                    Item notice;
                    notice.head.dstid = HUX_MAKEIID(app->id, ins);
                    notice.head.event = HUX_OVERFLOW;
                    app->queue.push_back(std::move(notice));
                }
                app->overflowed.clear();
            }
            guard.unlock();
            deliver(app.get(), item);
            item = Item{};  // release the content before taking the lock again
            guard.lock();
            continue;
        }
        guard.unlock();
        hux_msg::LentNodes(app->id, &lent_fds, &lent_nodes);
        guard.lock();
        if (app->quit || !app->queue.empty() || (!app->due.empty() && app->due.begin()->first <= Clock::now())) {
            continue;
        }
        app->sleeping = lent_fds.empty() ? Sleep::kFutex : Sleep::kPoll;
        const uint32_t seen = app->wake_word.load();
        const bool timed = !app->due.empty();
        const Clock::time_point when = timed ? app->due.begin()->first : Clock::time_point{};
        guard.unlock();
        if (lent_fds.empty()) {
            futex_wait(&app->wake_word, seen, timed ? &when : nullptr);
            guard.lock();
            app->sleeping = Sleep::kAwake;
            continue;
        }
        if (ring && lent_nodes.size() <= UringWait::kMaxNodes) {
            uring.Wait(lent_nodes, timed ? &when : nullptr);
            guard.lock();
            app->sleeping = Sleep::kAwake;  // frames read below need not wake this thread
            guard.unlock();
            uring.Finish();
            lent_nodes.clear();  // a lost node's descriptor closes with its last holder
            guard.lock();
            continue;
        }
        const bool ready = poll_lent(app.get(), lent_fds, timed ? &when : nullptr);
        guard.lock();
        app->sleeping = Sleep::kAwake;  // frames read below need not wake this thread
        if (!ready) continue;
        guard.unlock();
        for (size_t i = 0; i < lent_nodes.size(); ++i) {
            if (lent_fds[i].revents != 0) hux_msg::ReadLentNode(lent_nodes[i], app->id);
        }
        lent_nodes.clear();
        guard.lock();
    }
    guard.unlock();
    uring.Close();
    lent_nodes.clear();
    hux_msg::ReturnLentNodes(app->id);
}

void* app_thread(void* arg) {
    auto* holder = static_cast<std::shared_ptr<App>*>(arg);
    std::shared_ptr<App> app = std::move(*holder);
    delete holder;
    pthread_setname_np(pthread_self(), app->name.substr(0, 15).c_str());
    run_app(app);
    return nullptr;
}

size_t stack_bytes(uint32_t requested) {
    size_t bytes = requested < 256 * 1024 ? 256 * 1024 : requested;
#if defined(__SANITIZE_ADDRESS__)
    bytes *= 4;  // instrumented frames are much larger
#endif
    if (bytes < static_cast<size_t>(PTHREAD_STACK_MIN)) bytes = PTHREAD_STACK_MIN;
    return bytes;
}

// Queues a local message; waits up to timeout_ms for room.  0 when queued.
int post_local(uint32_t dst_id, uint16_t event, const void* content, uint32_t length, uint32_t src_id,
               uint32_t timeout_ms, const std::shared_ptr<SyncWaiter>& sync) {
    std::shared_ptr<App> app = find_app(HUX_GETAPP(dst_id));
    if (!app || !app->has_instance(HUX_GETINS(dst_id))) return refuse();
    Item item;
    item.head.dstid = dst_id;
    item.head.srcid = src_id;
    item.head.event = event;
    item.counted = true;
    item.sync = sync;
    if (length > 0) item.content.assign(static_cast<const uint8_t*>(content), static_cast<const uint8_t*>(content) + length);
    std::unique_lock<std::mutex> guard(app->lock);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!app->quit && app->counted >= app->limit) {
        ++app->room_waiters;
        bool timed_out = app->room.wait_until(guard, deadline) == std::cv_status::timeout;
        --app->room_waiters;
        if (timed_out) break;
    }
    if (app->quit || app->counted >= app->limit) {
        guard.unlock();
        return refuse();
    }
    Sleep wake = app->push(std::move(item));
    guard.unlock();
    app->wake(wake);
    hux_msg::stats().local_posts.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

}  // namespace

namespace hux_msg {

Stats& stats() {
    static Stats* s = new Stats;
    return *s;
}

Deliver DeliverFromNode(uint32_t src_node, uint32_t dst_id, uint32_t src_id, uint16_t event,
                        std::vector<uint8_t>&& content) {
    std::shared_ptr<App> app = find_app(HUX_GETAPP(dst_id));
    uint16_t ins = HUX_GETINS(dst_id);
    if (!app || !app->has_instance(ins)) return Deliver::kUnknown;
    Item item;
    item.head.srcnode = src_node;
    item.head.dstid = dst_id;
    item.head.srcid = src_id;
    item.head.event = event;
    item.content = std::move(content);
    item.counted = true;
    std::unique_lock<std::mutex> guard(app->lock);
    if (app->quit) return Deliver::kUnknown;
    if (app->counted >= app->limit) {
        app->overflowed.insert(ins);
        return Deliver::kFull;
    }
    Sleep wake = app->push(std::move(item));
    guard.unlock();
    app->wake(wake);
    return Deliver::kQueued;
}

bool DeliverNotice(uint32_t src_node, uint16_t app_id, uint16_t ins, uint16_t event, const void* content,
                   uint16_t length) {
    std::shared_ptr<App> app = find_app(app_id);
    if (!app || !app->has_instance(ins)) return false;
    Item item;
    item.head.srcnode = src_node;
    item.head.dstid = HUX_MAKEIID(app_id, ins);
    item.head.event = event;
    if (length > 0) item.content.assign(static_cast<const uint8_t*>(content), static_cast<const uint8_t*>(content) + length);
    std::unique_lock<std::mutex> guard(app->lock);
    if (app->quit) return false;
    Sleep wake = app->push(std::move(item));
    guard.unlock();
    app->wake(wake);
    return true;
}

bool LendNode(uint16_t app_id, const std::function<void()>& lend) {
    std::shared_ptr<App> app = find_app(app_id);
    if (!app) return false;
    std::unique_lock<std::mutex> guard(app->lock);
    if (app->quit) return false;
    lend();
    // A thread already asleep without this node would leave it unread: wake it to look again.
    Sleep wake = app->claim_wake();
    guard.unlock();
    app->wake(wake);
    return true;
}

}  // namespace hux_msg

extern "C" {

int HuxAppCreate(const char* szName, uint16_t wAppId, uint8_t /*byPriority*/, uint32_t dwQueueLen,
                 uint32_t dwStackSize, uint16_t wInstances, HuxAppEntry pfEntry, void* pvContext) {
    if (wAppId == 0 || pfEntry == nullptr) return -1;
    auto app = std::make_shared<App>();
    app->id = wAppId;
    app->instances = wInstances;
    app->limit = dwQueueLen == 0 ? 1 : dwQueueLen;
    app->entry = pfEntry;
    app->context = pvContext;
    app->name = szName ? szName : "app";
    app->event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (app->event_fd < 0) return -3;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.apps.count(wAppId) != 0) return -2;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes(dwStackSize));
    auto* holder = new std::shared_ptr<App>(app);
    int rc = pthread_create(&app->thread, &attr, app_thread, holder);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete holder;
        return -3;
    }
    r.apps[wAppId] = app;
    return 0;
}

int HuxAppQuit(uint16_t wAppId) {
    std::shared_ptr<App> app;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.apps.find(wAppId);
        if (it == r.apps.end()) return -1;
        app = it->second;
        r.apps.erase(it);
    }
    std::deque<Item> dropped;
    {
        std::lock_guard<std::mutex> guard(app->lock);
        app->quit = true;
        dropped.swap(app->queue);
        app->counted = 0;
        app->overflowed.clear();
        app->timers.clear();
        app->due.clear();
        app->room.notify_all();
    }
    futex_wake(&app->wake_word, INT_MAX);
    app->poke();
    for (Item& item : dropped) {
        if (!item.sync) continue;
        std::lock_guard<std::mutex> guard(item.sync->lock);
        item.sync->abandoned = true;
        item.sync->cv.notify_all();
    }
    if (pthread_equal(pthread_self(), app->thread)) {
        pthread_detach(app->thread);  // the loop ends after the current message
    } else {
        pthread_join(app->thread, nullptr);
    }
    return 0;
}

int HuxSetTimer(uint16_t wAppId, uint16_t wInsId, uint32_t dwTimer, uint32_t dwMilliseconds) {
    std::shared_ptr<App> app = find_app(wAppId);
    if (!app || !app->has_instance(wInsId)) return -1;
    std::unique_lock<std::mutex> guard(app->lock);
    if (app->quit) return -1;
    uint64_t key = timer_key(wInsId, dwTimer);
    app->cancel_timer(key);
    auto when = Clock::now() + std::chrono::milliseconds(dwMilliseconds);
    app->timers[key] = when;
    bool earliest = app->due.empty() || when < app->due.begin()->first;
    app->due.insert({when, key});
    Sleep wake = earliest ? app->claim_wake() : Sleep::kAwake;
    guard.unlock();
    app->wake(wake);
    return 0;
}

int HuxKillTimer(uint16_t wAppId, uint16_t wInsId, uint32_t dwTimer) {
    std::shared_ptr<App> app = find_app(wAppId);
    if (!app) return -1;
    std::lock_guard<std::mutex> guard(app->lock);
    app->cancel_timer(timer_key(wInsId, dwTimer));
    return 0;
}

int HuxPost(uint32_t dwDstId, uint16_t wEvent, const void* pvContent, uint32_t dwLength, uint32_t dwDstNode,
            uint32_t dwSrcId, uint32_t /*dwSrcNode*/, uint32_t dwTimeoutMs) {
    if (consume_forced_failure()) return refuse();
    if (dwLength > HUX_MAX_MSG_LEN || (dwLength > 0 && pvContent == nullptr)) return refuse();
    if (dwDstNode != HUX_LOCAL_NODE) {
        int rc = hux_msg::PostToNode(dwDstNode, dwDstId, wEvent, pvContent, static_cast<uint16_t>(dwLength),
                                     dwSrcId, dwTimeoutMs);
        return rc == 0 ? 0 : refuse();
    }
    return post_local(dwDstId, wEvent, pvContent, dwLength, dwSrcId, dwTimeoutMs, nullptr);
}

int HuxSendSync(uint32_t dwDstId, uint16_t wEvent, const void* pvContent, uint32_t dwLength, uint32_t dwSrcId,
                void* pvAck, uint16_t wAckSize, uint16_t* pwAckLen, uint32_t dwTimeoutMs) {
    if (pwAckLen) *pwAckLen = 0;
    if (consume_forced_failure()) return refuse();
    if (dwLength > HUX_MAX_MSG_LEN || (dwLength > 0 && pvContent == nullptr)) return refuse();
    auto waiter = std::make_shared<SyncWaiter>();
    auto deadline = Clock::now() + std::chrono::milliseconds(dwTimeoutMs);
    if (int rc = post_local(dwDstId, wEvent, pvContent, dwLength, dwSrcId, dwTimeoutMs, waiter)) return rc;
    std::unique_lock<std::mutex> guard(waiter->lock);
    waiter->cv.wait_until(guard, deadline, [&] { return waiter->answered || waiter->abandoned; });
    if (!waiter->answered) return -1;
    size_t n = waiter->ack.size() < wAckSize ? waiter->ack.size() : wAckSize;
    if (n > 0 && pvAck != nullptr) memcpy(pvAck, waiter->ack.data(), n);
    if (pwAckLen) *pwAckLen = static_cast<uint16_t>(waiter->ack.size());
    return 0;
}

int HuxSetSyncAck(const void* pvAck, uint16_t wLength) {
    SyncWaiter* waiter = t_sync;
    if (waiter == nullptr || (wLength > 0 && pvAck == nullptr)) return -1;
    std::lock_guard<std::mutex> guard(waiter->lock);
    waiter->ack.assign(static_cast<const uint8_t*>(pvAck), static_cast<const uint8_t*>(pvAck) + wLength);
    waiter->answered = true;
    waiter->cv.notify_all();
    return 0;
}

void HuxFailNextPosts(uint32_t dwCount) { g_fail_posts.store(dwCount); }

void HuxGetMsgStat(THuxMsgStat* ptStat) {
    if (ptStat == nullptr) return;
    hux_msg::Stats& s = hux_msg::stats();
    ptStat->m_qwLocalPosts = s.local_posts.load();
    ptStat->m_qwFramesSent = s.frames_sent.load();
    ptStat->m_qwFramesReceived = s.frames_received.load();
    ptStat->m_qwRefusedPosts = s.refused_posts.load();
    ptStat->m_qwOverflowDrops = s.overflow_drops.load();
    ptStat->m_qwUnknownDestDrops = s.unknown_dest_drops.load();
    ptStat->m_qwMalformedFrames = s.malformed_frames.load();
    ptStat->m_qwLinkChecksSent = s.link_checks_sent.load();
    ptStat->m_qwLinkChecksAnswered = s.link_checks_answered.load();
    ptStat->m_qwNodesOpened = s.nodes_opened.load();
    ptStat->m_qwNodesLost = s.nodes_lost.load();
}

}  // extern "C"
