/*
 * Gives the transport tests a core-services table whose callbacks turn the opaque instance and
 * adapter pointers handed to the core back into TestEntry and TestAdapter objects. Live TestEntry
 * objects sit in a registry keyed by the address of their log level, which is how the real-adapter
 * services find a layer's instance. NetEnv must be constructed before any packet helper runs,
 * because it sets up the pools and registers the table, and its destructor undoes this in reverse
 * order. The rest is fixtures: packets in a chosen layer window, loopback address records, channel
 * requests, UDP sender and listener sockets, adapter attach and detach, and a timer root.
 */
#include "tests/source/transport/net_test_env.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>

#include "source/adapter/vorl_nadp.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_mem_pool.h"
#include "source/core/vorl_send_chain.h"
#include "source/os/vorl_clock.h"

namespace nettest {

namespace {

// Set by the NetEnv constructor and cleared by its destructor; while no environment is alive,
// alloc_global answers nullptr instead of allocating.
vorl_pkt_pool_t* g_global_pool = nullptr;

// Every live TestEntry, so that a layer's instance is found from its log level.
std::mutex g_entries_lock;
// Guarded by g_entries_lock; constructors append and destructors erase, so a lookup never returns
// an entry whose destructor has already run.
std::vector<TestEntry*> g_entries;

// These casts hold only because every opaque pointer the tests hand to the core began as a
// TestEntry (get_entry) or a TestAdapter (as_adapter).
TestEntry* entry_of(vorl_entry_t* entry) { return reinterpret_cast<TestEntry*>(entry); }
TestAdapter* adapter_of(vorl_nadp_t* adapter) { return reinterpret_cast<TestAdapter*>(adapter); }

vorl_pkt_t* alloc_global(s32 size) { return g_global_pool ? vorl_alloc_pkt(g_global_pool, size) : nullptr; }

// Takes a reference that put_entry gives back; an adapter with no owner yields nullptr and changes
// no count.
vorl_entry_t* get_entry(vorl_nadp_t* adapter) {
    TestEntry* owner = adapter_of(adapter)->owner;
    if (!owner) return nullptr;
    owner->ref.fetch_add(1);
    return reinterpret_cast<vorl_entry_t*>(owner);
}

void put_entry(vorl_entry_t* entry) { entry_of(entry)->ref.fetch_sub(1); }
vorl_rwlock_t* entry_rwlock(vorl_entry_t* entry) { return entry_of(entry)->lock; }
const log_level_t* entry_log_level(vorl_entry_t* entry) { return &entry_of(entry)->log_level; }
VORL_HANDLE entry_handle(vorl_entry_t* entry) { return entry_of(entry)->handle; }
vorl_pkt_t* alloc_entry(vorl_entry_t* entry, s32 size) { return vorl_alloc_pkt(&entry_of(entry)->pool, size); }
// Post-receive hook: while drop_by_hook is set every packet is dropped, otherwise each one passes.
s32 hook(vorl_entry_t* entry, vorl_pkt_t*) { return entry_of(entry)->drop_by_hook ? VORL_HK_DROP : VORL_OK; }

// Runs on the receive task. on_packet sees the packet first; the payload copy and packet pointer
// are stored under the lock before received is incremented, so once count() reaches n the n-th
// payload is already readable (when keep_payloads is set). The returned value is what the receive
// path gets back, and the third argument is ignored.
s32 adapter_recv(vorl_nadp_t* adapter, vorl_pkt_t* packet, s32) {
    TestAdapter* a = adapter_of(adapter);
    if (a->on_packet) a->on_packet(packet);
    if (a->keep_payloads) {
        std::lock_guard<std::mutex> guard(a->lock);
        a->seen.emplace_back(reinterpret_cast<const char*>(packet->trans.d), static_cast<size_t>(packet->trans.len));
        a->packets.push_back(packet);
    }
    a->received.fetch_add(1);
    return a->answer;
}

// ---- the services of real adapters ----

vorl_entry_t* get_entry_of_level(vorl_nadp_t* adapter) {
    // The match is by address, which lines up with AttachAdapter setting adapter->log_level to
    // &entry->log_level.
    TestEntry* owner = EntryOfLevel(adapter->log_level);
    if (!owner) return nullptr;
    owner->ref.fetch_add(1);
    return reinterpret_cast<vorl_entry_t*>(owner);
}

void hold_entry(vorl_entry_t* entry) { entry_of(entry)->ref.fetch_add(1); }

vorl_netchannel_t* entry_netchannel(vorl_entry_t* entry, s32 id) {
    // Ids outside SEND_DATA_CHANNEL..RECV_FB_CHANNEL give nullptr instead of indexing past the
    // four-element channels array.
    return id >= SEND_DATA_CHANNEL && id <= RECV_FB_CHANNEL ? entry_of(entry)->channel(static_cast<u16>(id)) : nullptr;
}

vorl_pkt_pool_t* entry_send_pool(vorl_entry_t* entry) { return &entry_of(entry)->pool; }

// Levels that belong to no live entry pass every packet. The counter and on_presend run before the
// drop decision, so a dropped packet is still counted and observed.
s32 hook_presend(const log_level_t* level, vorl_pkt_t* packet) {
    TestEntry* owner = EntryOfLevel(level);
    if (!owner) return VORL_OK;
    owner->presend_hooks.fetch_add(1);
    if (owner->on_presend) owner->on_presend(packet);
    return owner->drop_presend ? VORL_HK_DROP : VORL_OK;
}

// Unlike hook point 5, this one keeps no count and runs no callback.
s32 hook_presend_buf(const log_level_t* level, vorl_pkt_t*) {
    TestEntry* owner = EntryOfLevel(level);
    return owner && owner->drop_presend_buf ? VORL_HK_DROP : VORL_OK;
}

}  // namespace

// Each channel is labelled with its own id so that channel(id)->net_cfg.channel_id == id.
// Registration comes last, so EntryOfLevel only ever sees a fully built entry.
TestEntry::TestEntry() : lock(SDL_CreateRwlock()) {
    EXPECT_EQ(pkt_init_pool(&pool, 32), VORL_OK);
    for (u16 id = SEND_DATA_CHANNEL; id <= RECV_FB_CHANNEL; ++id) channel(id)->net_cfg.channel_id = id;
    std::lock_guard<std::mutex> guard(g_entries_lock);
    g_entries.push_back(this);
}

// The entry leaves the registry before its lock and pool are torn down, so a concurrent hook
// lookup cannot reach them.
TestEntry::~TestEntry() {
    {
        std::lock_guard<std::mutex> guard(g_entries_lock);
        g_entries.erase(std::remove(g_entries.begin(), g_entries.end(), this), g_entries.end());
    }
    SDL_DestroyRwlock(lock);
    EXPECT_EQ(vorl_destroy_mem_pool(&pool), VORL_OK) << "a copy was not returned";
}

// Linear scan under the registry mutex; nullptr when no live entry owns that level.
TestEntry* EntryOfLevel(const log_level_t* level) {
    std::lock_guard<std::mutex> guard(g_entries_lock);
    for (TestEntry* e : g_entries) {
        if (&e->log_level == level) return e;
    }
    return nullptr;
}

// Returns a copy taken under the lock, so the caller can read it while the receive task keeps
// appending.
std::vector<std::string> TestAdapter::payloads() const {
    std::lock_guard<std::mutex> guard(lock);
    return seen;
}

// Zero-initialized apart from id and UDP type; a null adapter leaves the channel with none, which
// is how the mux tests build their channels.
vorl_netchannel_t MakeChannel(u16 id, TestAdapter* adapter) {
    vorl_netchannel_t channel{};
    channel.adapter = adapter ? adapter->as_adapter() : nullptr;
    channel.net_cfg.channel_id = id;
    channel.net_cfg.transport_type = VORL_UDP_TRANSPORT;
    return channel;
}

// Any family other than AF_INET6 yields IPv4. addr_len is the matching sockaddr size, and the mux
// tests use it as the key length. Port 0 lets bind choose a port.
vorl_netaddr_t Loopback(int family, uint16_t port) {
    vorl_netaddr_t addr{};
    if (family == AF_INET6) {
        addr.type = VORL_IPV6_ADDR;
        addr.addr_len = sizeof(sockaddr_in6);
        addr.addr.v6addr.sin6_family = AF_INET6;
        addr.addr.v6addr.sin6_port = htons(port);
        addr.addr.v6addr.sin6_addr = in6addr_loopback;
    } else {
        addr.type = VORL_IPV4_ADDR;
        addr.addr_len = sizeof(sockaddr_in);
        addr.addr.v4addr.sin_family = AF_INET;
        addr.addr.v4addr.sin_port = htons(port);
        addr.addr.v4addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    return addr;
}

// The pointer goes into the caller's record, so it is valid only while that record lives.
const void* KeyOf(const vorl_netaddr_t& addr) { return &addr.addr; }

trans_create_option_t ChannelRequest(const vorl_netaddr_t& local, u16 channel_id) {
    trans_create_option_t opt{};
    opt.net_cfg.transport_type = VORL_UDP_TRANSPORT;
    opt.net_cfg.channel_id = channel_id;
    opt.net_cfg.local = local;
    opt.send_retry_times = 3;
    opt.recv_retry_times = 3;
    opt.nonblock = TRUE;
    opt.send_buffer_size = 0x200000;
    opt.recv_buffer_size = 0x200000;
    opt.tos = 0xB8;
    return opt;
}

namespace {

// A UDP socket on a loopback port the system hands out, with a 4 MiB buffer `option`.
int BoundSocket(int family, int option, vorl_netaddr_t* addr) {
    // Binding to port 0 and then reading getsockname writes the port the system chose back into
    // *addr, so addr() reports the real port.
    int fd = socket(family, SOCK_DGRAM, 0);
    *addr = Loopback(family, 0);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr->addr), addr->addr_len), 0);
    socklen_t len = addr->addr_len;
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr->addr), &len), 0);
    // 4 << 20 = 4194304 bytes, applied to whichever buffer option the caller names.
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, option, &size, sizeof(size));
    return fd;
}

}  // namespace

Sender::Sender(int family) : fd_(BoundSocket(family, SO_SNDBUF, &addr_)) {}

Sender::~Sender() { close(fd_); }

// Both a short write and a -1 error give false.
bool Sender::Send(const vorl_netaddr_t& to, const std::string& payload) const {
    ssize_t n = sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to.addr), to.addr_len);
    return n == static_cast<ssize_t>(payload.size());
}

// Order matters: the log directory is set before vorl_log_init, and g_global_pool is set before
// the table is registered so alloc_global works from the start. The table begins as
// FakeCoreServices and is then overwritten with this file's callbacks. services_ is registered by
// address, which is why the destructor unregisters it.
NetEnv::NetEnv() {
    setenv("VORL_LOG_DIR", dir_.path().c_str(), 1);
    EXPECT_EQ(vorl_log_init(), VORL_OK);
    EXPECT_EQ(vorl_init_transport(), VORL_OK);
    EXPECT_EQ(pkt_init_pool(&global_pool_, 4200), VORL_OK);
    g_global_pool = &global_pool_;
    EXPECT_EQ(vorl_init_recv_tasks(&pool_), VORL_OK);
    services_ = testsupport::FakeCoreServices(&pool_);
    services_.alloc_global_pkt = alloc_global;
    services_.get_entry_by_adapter = get_entry;
    services_.put_entry = put_entry;
    services_.entry_rwlock = entry_rwlock;
    services_.entry_log_level = entry_log_level;
    services_.entry_handle = entry_handle;
    services_.alloc_entry_pkt = alloc_entry;
    services_.hook_postrecv = hook;
    services_.nadp_recv = adapter_recv;
    vorl_core_services_register(&services_);
}

// Copying into the member keeps the registered pointer valid after the caller's table goes away.
void NetEnv::Install(const vorl_core_services_t& services) {
    services_ = services;
    vorl_core_services_register(&services_);
}

// vorl_init_nadp runs before the switch so that real adapters exist by the time the table routes
// to them; every other callback is kept from the current table.
void NetEnv::UseRealAdapters() {
    EXPECT_EQ(vorl_init_nadp(), VORL_OK);
    vorl_core_services_t table = services_;
    table.get_entry_by_adapter = get_entry_of_level;
    table.nadp_recv = nadp_recv;
    table.hold_entry = hold_entry;
    table.entry_netchannel = entry_netchannel;
    table.entry_send_pool = entry_send_pool;
    table.hook_presend = hook_presend;
    table.hook_presend_buf = hook_presend_buf;
    Install(table);
}

// Receive tasks stop before the table is unregistered, and g_global_pool is cleared before the
// pool it points at is destroyed.
NetEnv::~NetEnv() {
    vorl_destory_recv_tasks(&pool_);
    vorl_core_services_register(nullptr);
    g_global_pool = nullptr;
    EXPECT_EQ(vorl_destroy_mem_pool(&global_pool_), VORL_OK) << "a transport or packet was left";
}

// The payload must fit in VORL_PKT_MAX_DATA bytes. One reference is set, so a single DropPacket
// returns the packet to its pool.
vorl_pkt_t* PacketWith(vorl_pkt_pool_t* pool, const std::string& payload) {
    vorl_pkt_t* pkt = vorl_alloc_pkt(pool, VORL_PKT_MAX_DATA);
    if (!pkt) return nullptr;
    memcpy(pkt->data, payload.data(), payload.size());
    pkt->adapter.d = pkt->data;
    pkt->adapter.len = static_cast<s32>(payload.size());
    vorl_atomic_set(&pkt->ref, 1);
    return pkt;
}


// The adapter-layer window built by PacketWith moves into the pkt layer and the adapter layer is
// zeroed, so only the packetizer window describes the payload.
vorl_pkt_t* PacketFromPacketizer(vorl_pkt_pool_t* pool, const std::string& payload, u32 flags) {
    vorl_pkt_t* pkt = PacketWith(pool, payload);
    if (!pkt) return nullptr;
    pkt->pkt = pkt->adapter;
    pkt->pkt.ts = vorl_current_ts_us();
    pkt->adapter = vorl_pkt_layer_info_t{};
    pkt->flags = flags;
    return pkt;
}

// Null is allowed; the packet is freed only when this decrement brings the count to zero.
void DropPacket(vorl_pkt_t* packet) {
    if (packet && vorl_atomic_dec(&packet->ref) == 0) vorl_free_pkt(packet);
}

// The nadp_get reference belongs to the channel and is dropped by DetachAdapter's nadp_put. The
// send callback is installed last, once the log level and configuration are wired, with the
// channel as its context.
vorl_nadp_t* AttachAdapter(TestEntry* entry, u16 id, u32 features) {
    vorl_nadp_create_cfg_t request{features};
    vorl_nadp_t* adapter = nadp_create_instance(&request);
    if (!adapter) return nullptr;
    vorl_netchannel_t* channel = entry->channel(id);
    channel->net_cfg.transport_type = VORL_UDP_TRANSPORT;
    channel->adapter = adapter;
    adapter->log_level = &entry->log_level;
    adapter->option.net_cfg = &channel->net_cfg;
    nadp_get(adapter);
    EXPECT_EQ(nadp_set_sendto_cb(adapter, vorl_transport_send, channel), VORL_OK);
    return adapter;
}

// A channel without an adapter returns at once, so a second detach does nothing. The callback is
// cleared and the channel unlinked before the last reference is dropped.
void DetachAdapter(TestEntry* entry, u16 id) {
    vorl_netchannel_t* channel = entry->channel(id);
    vorl_nadp_t* adapter = channel->adapter;
    if (!adapter) return;
    nadp_set_sendto_cb(adapter, nullptr, nullptr);
    channel->adapter = nullptr;
    nadp_put(adapter);
}

// The vector lives in the entry, so the data pointer handed to the configuration stays valid while
// the entry lives. It is reassigned on every call because assigning the vector can move its
// storage. An empty list stores nullptr with zero counts, and id must be 1..4 because of the id -
// 1 index.
void SetRemotes(TestEntry* entry, u16 id, const std::vector<vorl_netaddr_t>& remotes, bool keepalive) {
    std::vector<vorl_netaddr_t>& store = keepalive ? entry->keepalive_remotes[id - 1] : entry->send_remotes[id - 1];
    store = remotes;
    vorl_net_cfg_t* cfg = &entry->channel(id)->net_cfg;
    vorl_datagram_remotes_t* list = keepalive ? &cfg->keepalive_remote.dm_remotes : &cfg->remote.dm_remotes;
    list->send_num = static_cast<s16>(store.size());
    list->send_avail_num = static_cast<s16>(store.size());
    list->send_remotes = store.empty() ? nullptr : store.data();
}

// When the manager cannot be created the constructor returns without installing a root, and the
// destructor then only clears the root.
TimerRoot::TimerRoot() {
    EXPECT_EQ(vorl_timer_init(), VORL_OK);
    vorl_timer_cfg_t cfg{10000, WITH_MANAGER_TASK};
    root_ = vorl_create_timer_manager(&cfg);
    EXPECT_NE(root_, nullptr);
    if (!root_) return;
    vorl_atomic_inc(&root_->instance.ref);  // the process keeps one reference
    vorl_timer_set_root(root_);
}

// The root is cleared before the extra reference is dropped and the manager is destroyed.
TimerRoot::~TimerRoot() {
    vorl_timer_set_root(nullptr);
    if (!root_) return;
    vorl_atomic_dec(&root_->instance.ref);
    EXPECT_EQ(vorl_destroy_timer_manger(root_), VORL_OK);
}

// The 10 ms poll timeout means stop_ is checked at least that often, so the destructor's join
// returns soon after stop_ is set. Datagrams longer than 2048 bytes come back cut to that length,
// read errors are skipped, and the time stamp is taken before the lock.
Listener::Listener(int family) : fd_(BoundSocket(family, SO_RCVBUF, &addr_)) {
    reader_ = std::thread([this] {
        char buf[2048];
        pollfd pfd{fd_, POLLIN, 0};
        while (!stop_.load()) {
            if (poll(&pfd, 1, 10) <= 0) continue;
            ssize_t n = recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
            if (n < 0) continue;
            u64 at = GetCurrentTs2();
            std::lock_guard<std::mutex> guard(lock_);
            got_.push_back({std::string(buf, static_cast<size_t>(n)), at});
        }
    });
}

// The join happens before close, so the reader never polls a closed descriptor.
Listener::~Listener() {
    stop_ = true;
    reader_.join();
    close(fd_);
}

size_t Listener::count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return got_.size();
}

std::vector<Listener::Datagram> Listener::received() const {
    std::lock_guard<std::mutex> guard(lock_);
    return got_;
}

// count() takes the lock on each check; the result is whatever WaitUntil reports when it stops.
bool Listener::WaitFor(size_t n, std::chrono::milliseconds limit) const {
    return testsupport::WaitUntil([&] { return count() >= n; }, limit);
}

}  // namespace nettest
