// A test stand-in for the core services the network layers use (instances with their
// lock, log level, reference count and packet pool; adapters that record what they
// receive), plus loopback addresses, UDP senders and transport requests.
#ifndef TESTS_SOURCE_TRANSPORT_NET_TEST_ENV_H
#define TESTS_SOURCE_TRANSPORT_NET_TEST_ENV_H

#include <stdint.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "source/common/vorl_core_services.h"
#include "source/common/vorl_pkt.h"
#include "source/common/vorl_timer.h"
#include "source/core/vorl_recv_task.h"
#include "source/transport/vorl_transport.h"
#include "tests/support/fake_core_services.h"
#include "tests/support/test_support.h"

namespace nettest {

// An instance as the network layers see it. Its four channels (ids 1..4) carry real
// adapters in the adapter and send tests; the remote lists they point at live here.
struct TestEntry {
    TestEntry();
    ~TestEntry();
    vorl_netchannel_t* channel(u16 id) { return &channels[id - 1]; }
    vorl_rwlock_t* lock;
    log_level_t log_level = 0x133;
    std::atomic<int> ref{1};
    VORL_HANDLE handle = 7;
    vorl_pkt_pool_t pool{};
    bool drop_by_hook = false;
    vorl_netchannel_t channels[4]{};
    std::vector<vorl_netaddr_t> send_remotes[4];
    std::vector<vorl_netaddr_t> keepalive_remotes[4];
    std::atomic<bool> drop_presend{false};     // hook point 5 drops every packet
    std::atomic<bool> drop_presend_buf{false}; // hook point 6 drops every packet
    std::atomic<int> presend_hooks{0};         // packets that met hook point 5
    std::function<void(vorl_pkt_t*)> on_presend; // runs in hook point 5, on the sending thread
};

// The instance whose log level is `level`, as the core finds a layer's instance.
TestEntry* EntryOfLevel(const log_level_t* level);

// A network adapter that records every packet it is handed.
struct TestAdapter {
    explicit TestAdapter(TestEntry* owner_entry) : owner(owner_entry) {}
    vorl_nadp_t* as_adapter() { return reinterpret_cast<vorl_nadp_t*>(this); }
    std::vector<std::string> payloads() const;
    size_t count() const { return received.load(); }

    TestEntry* owner;
    s32 answer = VORL_OK;                       // what the receive path returns
    std::function<void(vorl_pkt_t*)> on_packet; // runs on the receive task
    mutable std::mutex lock;
    std::vector<std::string> seen;
    std::vector<const vorl_pkt_t*> packets;     // the copies handed over
    std::atomic<size_t> received{0};
    bool keep_payloads = true;
};

// A channel of `id` whose adapter is `adapter`.
vorl_netchannel_t MakeChannel(u16 id, TestAdapter* adapter);

// Loopback address records.
vorl_netaddr_t Loopback(int family, uint16_t port);
// The socket address bytes a datagram from `addr` carries, as a channel key.
const void* KeyOf(const vorl_netaddr_t& addr);

// What a channel asks of its transport: retry 3, non-blocking, 2 MiB buffers, TOS 0xB8.
trans_create_option_t ChannelRequest(const vorl_netaddr_t& local, u16 channel_id = RECV_DATA_CHANNEL);

// A UDP socket on the loopback address that sends datagrams.
class Sender {
public:
    explicit Sender(int family = AF_INET);
    ~Sender();
    const vorl_netaddr_t& addr() const { return addr_; }
    // Sends `payload` to `to`; true when the whole datagram left.
    bool Send(const vorl_netaddr_t& to, const std::string& payload) const;
    int fd() const { return fd_; }

private:
    vorl_netaddr_t addr_{}; // set by the socket's creation, so declared first
    int fd_;
};

// Logging in a directory of its own, the transport module, receive tasks and the test
// core services registered; everything undone at the end.
class NetEnv {
public:
    NetEnv();
    ~NetEnv();
    recv_task_pool* pool() { return &pool_; }
    vorl_pkt_pool_t* global_pool() { return &global_pool_; }
    const vorl_core_services_t& services() const { return services_; }
    // Installs a different table (restored at the end).
    void Install(const vorl_core_services_t& services);
    // Switches to real network adapters: an adapter's instance is found from its log
    // level, received packets go to nadp_recv, and the send-side services (references,
    // channels, the send pool, hook points 5 and 6) come from TestEntry.
    void UseRealAdapters();

private:
    testsupport::TempDir dir_;
    recv_task_pool pool_{};
    vorl_pkt_pool_t global_pool_{};
    vorl_core_services_t services_{};
};

// A packet of the global pool of the current environment holding `payload`.
vorl_pkt_t* PacketWith(vorl_pkt_pool_t* pool, const std::string& payload);
// The same with the payload in the packetizer window (time stamp now), as a packetizer
// hands it to the adapter, and `flags` set.
vorl_pkt_t* PacketFromPacketizer(vorl_pkt_pool_t* pool, const std::string& payload, u32 flags);
// Drops one reference, returning the packet to its pool at zero.
void DropPacket(vorl_pkt_t* packet);

// A "netadapter_v1" adapter on the entry's channel `id`, owned as the instance
// construction sets it up: log level, the channel's configuration (UDP), one reference,
// and the transport-send callback with the channel as context.
vorl_nadp_t* AttachAdapter(TestEntry* entry, u16 id, u32 features);
// The owner's side of the end: no send callback, its reference dropped.
void DetachAdapter(TestEntry* entry, u16 id);
// Replaces a channel's send (or keepalive) remotes.
void SetRemotes(TestEntry* entry, u16 id, const std::vector<vorl_netaddr_t>& remotes, bool keepalive = false);

// The process timer manager with its own thread, installed as the root while it lives.
class TimerRoot {
public:
    TimerRoot();
    ~TimerRoot();

private:
    vorl_timer_manager_t* root_ = nullptr;
};

// A UDP socket on the loopback address whose thread stamps every datagram it receives.
class Listener {
public:
    struct Datagram {
        std::string payload;
        u64 at_us; // the library's clock when it was read
    };
    explicit Listener(int family = AF_INET);
    ~Listener();
    const vorl_netaddr_t& addr() const { return addr_; }
    size_t count() const;
    std::vector<Datagram> received() const;
    // Waits until `n` datagrams arrived (bounded).
    bool WaitFor(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

private:
    vorl_netaddr_t addr_{}; // set by the socket's creation, so declared first
    int fd_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::vector<Datagram> got_;
    std::thread reader_;
};

}  // namespace nettest

#endif
