// A hostile network: one valid RTP stream of 2000 packets of 1200 bytes a second to a
// port while junk of 200 bytes from 1, 32 or 64 other source ports (Arg) arrives at 20000
// datagrams a second, for one second per iteration; each Arg on a port of its own. The receive task drains the port through the transport, the port
// multiplexer and a counting channel; junk finds no channel and is dropped and logged.
// Reported per run: the share of valid datagrams delivered (valid_delivery_pct, 100 =
// all) and the log lines about unknown sources per second (log_lines_per_s). The
// 32-source figure is the baseline the 64-source one is read against: a log limit that
// fails past its table shows as lost valid datagrams and a flood of lines.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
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

constexpr int kValidPerSecond = 2000;
constexpr int kJunkPerValid = 10;  // 20000 junk datagrams a second
constexpr size_t kJunk = 200;
constexpr u64 kRunNs = 1000000000ull;
constexpr size_t kDatagram = 1200;

u64 now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

// The instance of the valid stream's channel.
struct Instance {
    vorl_rwlock_t* lock = SDL_CreateRwlock();
    log_level_t log_level = VORL_ENTRY_LOG_LEVEL_DEFAULT;
    std::atomic<int> ref{1};
    vorl_pkt_pool_t pool{};
};

Instance g_owner;
std::atomic<int> g_delivered{0};
vorl_pkt_pool_t g_global_pool;

vorl_entry_t* get_entry(vorl_nadp_t*) {
    g_owner.ref.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<vorl_entry_t*>(&g_owner);
}
void put_entry(vorl_entry_t*) { g_owner.ref.fetch_sub(1, std::memory_order_relaxed); }
vorl_rwlock_t* entry_rwlock(vorl_entry_t*) { return g_owner.lock; }
const log_level_t* entry_log_level(vorl_entry_t*) { return &g_owner.log_level; }
VORL_HANDLE entry_handle(vorl_entry_t*) { return 1; }
vorl_pkt_t* alloc_entry(vorl_entry_t*, s32 size) { return vorl_alloc_pkt(&g_owner.pool, size); }
vorl_pkt_t* alloc_global(s32 size) { return vorl_alloc_pkt(&g_global_pool, size); }
s32 count_recv(vorl_nadp_t*, vorl_pkt_t*, s32) {
    g_delivered.fetch_add(1, std::memory_order_relaxed);
    return VORL_OK;
}

using benchnet::pin_to;

struct Setup {
    // First, so that it is removed last.
    benchnet::LogDir log_dir{"vorl_flood_bench"};

    Setup() {
        cpu_set_t allowed;
        sched_getaffinity(0, sizeof(allowed), &allowed);
        int found = 0;
        for (int cpu = 0; cpu < 64 && found < 2; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) (found++ == 0 ? send_cpu : recv_cpu) = cpu;
        }
        setenv("VORL_RECV_TASK_NUM", "1", 1);
        setenv("VORL_CPU_MASK", std::to_string(1u << recv_cpu).c_str(), 1);
        vorl_log_init();
        vorl_init_transport();
        pkt_init_pool(&g_global_pool, 4200);
        pkt_init_pool(&g_owner.pool, 64);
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

        valid_fd = benchnet::bound_socket(&valid_addr);
        payload.assign(kDatagram, 'j');
        payload[0] = static_cast<char>(0x80);
        payload[1] = 0x60;
        channel.net_cfg.channel_id = RECV_DATA_CHANNEL;
        channel.adapter = reinterpret_cast<vorl_nadp_t*>(&g_owner);
    }

    // A fresh port with the valid stream's channel, served by the receive task: its
    // table of logged sources starts empty.
    vorl_transport_t* Open(vorl_netaddr_t* target) {
        trans_create_option_t opt{};
        opt.net_cfg.transport_type = VORL_UDP_TRANSPORT;
        opt.net_cfg.channel_id = RECV_DATA_CHANNEL;
        close(benchnet::bound_socket(&opt.net_cfg.local));  // a free port; the transport binds it
        opt.send_retry_times = opt.recv_retry_times = 3;
        opt.nonblock = TRUE;
        opt.recv_buffer_size = 0x200000;
        vorl_transport_t* trans = transport_create_instance(&opt);
        if (VORL_IS_ERR_OR_NULL(trans)) return nullptr;
        *target = opt.net_cfg.local;
        transport_set_recvto_cb(trans, vorl_netadapter_recv, trans);
        transport_add_channel(trans, &channel, &valid_addr.addr, valid_addr.addr_len);
        vorl_recv_add_entry(&pool, trans);
        return trans;
    }
    void Close(vorl_transport_t* trans) {
        vorl_recv_del_entry(&pool, trans);
        transport_del_channel(trans, &channel, &valid_addr.addr, valid_addr.addr_len);
        transport_destroy_instance(trans);
    }

    // Lines about unknown sources in the log files so far.
    size_t LogLines() const {
        size_t lines = 0;
        const std::string dir = std::string(getenv("VORL_LOG_DIR")) + "/log";
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) return 0;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind("vorl", 0) != 0 || name.find(".log") == std::string::npos || name[0] == '.') continue;
            std::ifstream in(dir + "/" + name);
            for (std::string line; std::getline(in, line);) lines += line.find("Rcv undefine") != std::string::npos;
        }
        closedir(d);
        return lines;
    }

    recv_task_pool pool{};
    vorl_core_services_t services{};
    vorl_netchannel_t channel{};
    vorl_netaddr_t valid_addr{};
    int valid_fd = -1;
    std::string payload;
    int send_cpu = 0;
    int recv_cpu = 0;
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_ValidStreamBesideJunkSources(benchmark::State& state) {
    Setup& s = setup();
    vorl_netaddr_t target{};
    vorl_transport_t* trans = s.Open(&target);
    if (trans == nullptr) {
        state.SkipWithError("transport could not be created");
        return;
    }
    const int sources = static_cast<int>(state.range(0));
    std::vector<vorl_netaddr_t> junk_addr(static_cast<size_t>(sources));
    std::vector<int> junk_fd;
    for (vorl_netaddr_t& a : junk_addr) junk_fd.push_back(benchnet::bound_socket(&a));
    const sockaddr* to = reinterpret_cast<const sockaddr*>(&target.addr);
    double delivery = 0;
    double lines_per_s = 0;
    for (auto _ : state) {
        const size_t lines_before = s.LogLines();
        g_delivered = 0;
        int valid_sent = 0;
        std::thread sender([&] {
            pin_to(s.send_cpu);
            const u64 start = now_ns();
            const u64 step = 1000000000ull / kValidPerSecond;
            size_t next_junk = 0;
            for (u64 slot = start; slot < start + kRunNs; slot += step) {
                while (now_ns() < slot) {
                }
                if (sendto(s.valid_fd, s.payload.data(), s.payload.size(), 0, to, target.addr_len) > 0) ++valid_sent;
                for (int k = 0; k < kJunkPerValid; ++k) {
                    sendto(junk_fd[next_junk], s.payload.data(), kJunk, MSG_DONTWAIT, to, target.addr_len);
                    next_junk = (next_junk + 1) % junk_fd.size();
                }
            }
        });
        sender.join();
        // Drained once the count stands still for 50 ms (at most 2 s).
        const u64 limit = now_ns() + 2000000000ull;
        for (int last = -1; g_delivered.load() != last && now_ns() < limit;) {
            last = g_delivered.load();
            usleep(50000);
        }
        delivery = valid_sent ? 100.0 * g_delivered.load() / valid_sent : 0;
        lines_per_s = static_cast<double>(s.LogLines() - lines_before) * 1e9 / static_cast<double>(kRunNs);
    }
    for (int fd : junk_fd) close(fd);
    s.Close(trans);
    state.counters["valid_delivery_pct"] = delivery;
    state.counters["log_lines_per_s"] = lines_per_s;
}

BENCHMARK(BM_ValidStreamBesideJunkSources)->Arg(1)->Arg(32)->Arg(64)->Iterations(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
