// Receive path throughput: 8 loopback streams of 1200-byte datagrams drained by the
// receive tasks into a counting channel (transport, port multiplexer, per-channel copy
// from the instance's pool, adapter), batched with recvmmsg (Arg 32, 64) and with single
// recvfrom calls (Arg 1), beside a raw non-blocking recvfrom loop and a raw recvmmsg
// loop over the same sockets. Each iteration queues 1000 datagrams per socket
// first and times only the draining, so the three figures compare per-packet cost.
//
// One receive task serves all sockets (as one thread runs each raw loop), on the same
// processor as the raw loops (VORL_CPU_MASK); a thread on another processor fills the
// sockets, as a remote sender's datagrams arrive elsewhere. The task is held on a gate
// datagram while the sockets fill, so that its next wake-up finds every socket ready;
// its time runs from the first to the last delivery of the streams.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "bench/source/bench_loopback.h"
#include "source/common/vorl_core_services.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_mem_pool.h"
#include "source/core/vorl_recv_chain.h"
#include "source/core/vorl_recv_task.h"
#include "source/transport/vorl_transport.h"
#include "tests/support/fake_core_services.h"

namespace {

constexpr int kStreams = 8;
constexpr int kPerStream = 1000;
constexpr int kTotal = kStreams * kPerStream;
constexpr size_t kDatagram = 1200;

u64 now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

// The instance the channels belong to.
struct Instance {
    vorl_rwlock_t* lock = SDL_CreateRwlock();
    log_level_t log_level = VORL_ENTRY_LOG_LEVEL_DEFAULT;
    std::atomic<int> ref{1};
    vorl_pkt_pool_t pool{};
};

// A channel's adapter that counts what reaches it.
struct CountingAdapter {
    Instance* owner;
    bool timed; /* the streams note when the first and the last datagram arrive */
};

alignas(64) std::atomic<int> g_delivered{0};
alignas(64) std::atomic<u64> g_first_ns{0};
alignas(64) std::atomic<u64> g_last_ns{0};
vorl_pkt_pool_t g_global_pool;

Instance* owner_of(vorl_entry_t* e) { return reinterpret_cast<Instance*>(e); }

vorl_entry_t* get_entry(vorl_nadp_t* a) {
    Instance* owner = reinterpret_cast<CountingAdapter*>(a)->owner;
    owner->ref.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<vorl_entry_t*>(owner);
}
void put_entry(vorl_entry_t* e) { owner_of(e)->ref.fetch_sub(1, std::memory_order_relaxed); }
vorl_rwlock_t* entry_rwlock(vorl_entry_t* e) { return owner_of(e)->lock; }
const log_level_t* entry_log_level(vorl_entry_t* e) { return &owner_of(e)->log_level; }
VORL_HANDLE entry_handle(vorl_entry_t*) { return 1; }
vorl_pkt_t* alloc_entry(vorl_entry_t* e, s32 size) { return vorl_alloc_pkt(&owner_of(e)->pool, size); }
vorl_pkt_t* alloc_global(s32 size) { return vorl_alloc_pkt(&g_global_pool, size); }

s32 count_recv(vorl_nadp_t* a, vorl_pkt_t* packet, s32) {
    benchmark::DoNotOptimize(packet->trans.d[packet->trans.len - 1]);
    if (!reinterpret_cast<CountingAdapter*>(a)->timed) return VORL_OK;
    int n = g_delivered.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n == 1) g_first_ns.store(now_ns(), std::memory_order_relaxed);
    if (n == kTotal) g_last_ns.store(now_ns(), std::memory_order_release);
    return VORL_OK;
}

using benchnet::loopback;

// A sending socket on the loopback address.
struct Sender {
    Sender() : fd(benchnet::bound_socket(&addr)) {}
    vorl_netaddr_t addr{};
    int fd;
};

using benchnet::pin_to;

// Transports and streams shared by the three benchmarks.
struct Setup {
    // First, so that it is removed last.
    benchnet::LogDir log_dir{"vorl_recv_bench"};

    Setup() {
        cpu_set_t allowed;
        sched_getaffinity(0, sizeof(allowed), &allowed);
        all_cpus = allowed;
        int found = 0;
        for (int cpu = 0; cpu < 32 && found < 2; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed)) continue;
            (found++ == 0 ? fill_cpu : recv_cpu) = cpu;
        }
        setenv("VORL_RECV_TASK_NUM", "1", 1);
        setenv("VORL_CPU_MASK", std::to_string(1u << recv_cpu).c_str(), 1);
        vorl_log_init();
        vorl_init_transport();
        pkt_init_pool(&g_global_pool, 4200);
        pkt_init_pool(&streams_owner.pool, 4);  // a receive half's own pool
        pkt_init_pool(&gate_owner.pool, 4);
        vorl_init_recv_tasks(&pool);
        services = testsupport::FakeCoreServices(&pool);
        services.alloc_global_pkt = alloc_global;
        services.get_entry_by_adapter = get_entry;
        services.put_entry = put_entry;
        services.entry_rwlock = entry_rwlock;
        services.entry_log_level = entry_log_level;
        services.entry_handle = entry_handle;
        services.alloc_entry_pkt = alloc_entry;
        services.nadp_recv = count_recv;
        vorl_core_services_register(&services);
        for (int i = 0; i <= kStreams; ++i) {
            trans_create_option_t opt{};
            opt.net_cfg.transport_type = VORL_UDP_TRANSPORT;
            opt.net_cfg.channel_id = RECV_DATA_CHANNEL;
            opt.net_cfg.local = loopback(0);
            // Port 0 cannot be shared; take one the system hands out.
            int probe = socket(AF_INET, SOCK_DGRAM, 0);
            bind(probe, reinterpret_cast<sockaddr*>(&opt.net_cfg.local.addr), opt.net_cfg.local.addr_len);
            socklen_t len = opt.net_cfg.local.addr_len;
            getsockname(probe, reinterpret_cast<sockaddr*>(&opt.net_cfg.local.addr), &len);
            close(probe);
            opt.send_retry_times = opt.recv_retry_times = 3;
            opt.nonblock = TRUE;
            opt.send_buffer_size = opt.recv_buffer_size = 0x200000;
            opt.tos = 0xB8;
            vorl_transport_t* t = transport_create_instance(&opt);
            if (VORL_IS_ERR_OR_NULL(t)) {
                ok = false;
                return;
            }
            transport_set_recvto_cb(t, vorl_netadapter_recv, t);
            channels[i] = vorl_netchannel_t{};
            channels[i].net_cfg.channel_id = RECV_DATA_CHANNEL;
            adapters[i] = {i == kStreams ? &gate_owner : &streams_owner, i != kStreams};
            channels[i].adapter = reinterpret_cast<vorl_nadp_t*>(&adapters[i]);
            transport_add_channel(t, &channels[i], &senders[i].addr.addr, senders[i].addr.addr_len);
            trans.push_back(t);
            targets.push_back(opt.net_cfg.local);
        }
        payload.assign(kDatagram, 'm');
        payload[0] = static_cast<char>(0x80);
        payload[1] = 0x60;
    }

    void SetRegistered(bool on) {
        if (on == registered) return;
        for (vorl_transport_t* t : trans) on ? vorl_recv_add_entry(&pool, t) : vorl_recv_del_entry(&pool, t);
        registered = on;
    }

    // Queues kPerStream datagrams on every stream socket, from the filling processor.
    bool Fill() {
        bool sent = true;
        std::thread filler([&] {
            pin_to(fill_cpu);
            for (int i = 0; i < kStreams && sent; ++i) {
                for (int k = 0; k < kPerStream; ++k) {
                    ssize_t n = sendto(senders[i].fd, payload.data(), payload.size(), 0,
                                       reinterpret_cast<const sockaddr*>(&targets[i].addr), targets[i].addr_len);
                    if (n != static_cast<ssize_t>(payload.size())) sent = false;
                }
            }
        });
        filler.join();
        return sent;
    }

    bool ok = true;
    recv_task_pool pool{};
    vorl_core_services_t services{};
    Instance streams_owner, gate_owner;
    Sender senders[kStreams + 1];
    vorl_netchannel_t channels[kStreams + 1];
    CountingAdapter adapters[kStreams + 1];
    std::vector<vorl_transport_t*> trans;  // the streams, then the gate
    std::vector<vorl_netaddr_t> targets;
    std::string payload;
    bool registered = true;
    int fill_cpu = 0;
    int recv_cpu = 0;
    cpu_set_t all_cpus;
};

Setup& setup() {
    static Setup s;
    return s;
}

int pending_bytes(int fd) {
    int n = 0;
    ioctl(fd, FIONREAD, &n);
    return n;
}

void BM_ReceiveTasks(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("transports could not be created");
        return;
    }
    s.SetRegistered(true);
    transport_set_io_batch(static_cast<s32>(state.range(0)));
    vorl_transport_t* gate = s.trans[kStreams];
    for (auto _ : state) {
        g_delivered = 0;
        g_first_ns = 0;
        g_last_ns = 0;
        // Hold the task on the gate datagram while the stream sockets fill.
        SDL_RwlockWrlock(s.gate_owner.lock);
        sendto(s.senders[kStreams].fd, s.payload.data(), 16, 0, reinterpret_cast<const sockaddr*>(&s.targets[kStreams].addr),
               s.targets[kStreams].addr_len);
        u64 limit = now_ns() + 5000000000ull;
        while (pending_bytes(gate->socket) > 0 && now_ns() < limit) {
        }
        bool filled = s.Fill();
        SDL_RwlockUnlock(s.gate_owner.lock);
        limit = now_ns() + 10000000000ull;
        // The task stamps its own times; waiting here must not take its processor.
        while (g_last_ns.load(std::memory_order_acquire) == 0 && now_ns() < limit) usleep(200);
        if (!filled || g_last_ns == 0) {
            state.SkipWithError("not every datagram was delivered");
            return;
        }
        state.SetIterationTime(static_cast<double>(g_last_ns - g_first_ns) / 1e9);
    }
    state.SetItemsProcessed(state.iterations() * kTotal);
}

// Drains every stream socket with `drain_one` (which reads what one socket holds and
// returns the datagrams it got); the time of the draining alone.
template <typename DrainOne>
void RawLoop(benchmark::State& state, DrainOne drain_one) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("transports could not be created");
        return;
    }
    s.SetRegistered(false);
    // The loop runs on the receive task's processor, and only there.
    struct Pinned {
        explicit Pinned(Setup& setup) : s(setup) { pin_to(s.recv_cpu); }
        ~Pinned() { pthread_setaffinity_np(pthread_self(), sizeof(s.all_cpus), &s.all_cpus); }
        Setup& s;
    } pinned(s);
    for (auto _ : state) {
        if (!s.Fill()) {
            state.SkipWithError("sending failed");
            return;
        }
        u64 start = now_ns();
        int got = 0;
        for (int idle = 0; got < kTotal && idle < 2;) {
            int pass = 0;
            for (int i = 0; i < kStreams; ++i) pass += drain_one(s.trans[i]->socket);
            got += pass;
            idle = pass == 0 ? idle + 1 : 0;
        }
        u64 stop = now_ns();
        if (got != kTotal) {
            state.SkipWithError("not every datagram arrived");
            return;
        }
        state.SetIterationTime(static_cast<double>(stop - start) / 1e9);
    }
    state.SetItemsProcessed(state.iterations() * kTotal);
}

void BM_RawRecvfrom(benchmark::State& state) {
    static char buf[1500];
    RawLoop(state, [](int fd) {
        int got = 0;
        sockaddr_storage from;
        socklen_t len = sizeof(from);
        while (recvfrom(fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len) > 0) {
            benchmark::DoNotOptimize(buf[kDatagram - 1]);
            ++got;
            len = sizeof(from);
        }
        return got;
    });
}

void BM_RawRecvmmsg(benchmark::State& state) {
    constexpr unsigned kBatch = 64;
    static char bufs[kBatch][1500];
    static sockaddr_storage from[kBatch];
    static iovec iov[kBatch];
    static mmsghdr msgs[kBatch];
    RawLoop(state, [](int fd) {
        int got = 0;
        for (;;) {
            for (unsigned i = 0; i < kBatch; ++i) {
                iov[i] = {bufs[i], sizeof(bufs[i])};
                msgs[i] = {};
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
                msgs[i].msg_hdr.msg_name = &from[i];
                msgs[i].msg_hdr.msg_namelen = sizeof(from[i]);
            }
            int n = recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
            if (n <= 0) return got;
            benchmark::DoNotOptimize(bufs[n - 1][kDatagram - 1]);
            got += n;
        }
    });
}

BENCHMARK(BM_ReceiveTasks)->Arg(32)->Arg(VORL_TRANS_IO_BATCH_DEFAULT)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawRecvfrom)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawRecvmmsg)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
