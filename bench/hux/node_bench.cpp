// Ping-pong of two applications over a loopback node, beside a raw blocking TCP
// ping-pong of the same frames between two threads.  Items are round trips.
//
// Each side is pinned (benchnet::two_cpus: one CPU unless BENCH_CPUS names two): the
// pinging application and the reader of its node, and the answering application and the
// reader of the accepted node; the raw client and its echo thread the same.
// BENCH_CPUS=any pins nothing: every thread runs where the scheduler puts it, as in a
// host process.  Besides
// the rate, cpu_us is the CPU time of the whole process (every thread) per round trip,
// which a busy machine disturbs far less than the rate.  Several repetitions give
// medians; --benchmark_enable_random_interleaving=true spreads the machine's load over
// both programs alike.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "bench/source/bench_loopback.h"
#include "hux/include/hux.h"
#include "hux/include/hux_app.h"

namespace {

constexpr uint16_t kPingApp = 60;
constexpr uint16_t kPongApp = 61;
constexpr int kBatch = 200;  // round trips per timed iteration

struct Rally {
    std::vector<uint8_t> content;
    uint32_t node = 0;
    std::atomic<int> left{0};
    std::atomic<bool> done{false};
};
Rally* g_rally = nullptr;

bool Unpinned() {
    const char* env = getenv("BENCH_CPUS");
    return env != nullptr && strcmp(env, "any") == 0;
}

// Pins the calling thread to `cpu` while it lives, unless BENCH_CPUS=any.
class MaybePinned {
public:
    explicit MaybePinned(int cpu) {
        if (!Unpinned()) scope_.emplace(cpu);
    }

private:
    std::optional<benchnet::PinnedScope> scope_;
};

void Report(benchmark::State& state, double cpu_before) {
    const double trips = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<int64_t>(trips));
    state.counters["cpu_us"] = trips > 0 ? (benchnet::process_cpu_us() - cpu_before) / trips : 0;
}

int PostPing() {
    return HuxPost(HUX_MAKEIID(kPongApp, 1), 1, g_rally->content.data(), static_cast<uint32_t>(g_rally->content.size()),
                   g_rally->node, HUX_MAKEIID(kPingApp, 1), 0, 2000);
}

class PingInstance : public CInstance {
    void InstanceEntry(CMessage* const) override {
        if (g_rally->left.fetch_sub(1) > 1) {
            PostPing();
        } else {
            g_rally->done = true;
            g_rally->done.notify_one();
        }
    }
};

class PongInstance : public CInstance {
    void InstanceEntry(CMessage* const m) override {
        HuxPost(m->srcid, 2, m->content, m->length, m->srcnode, HUX_MAKEIID(kPongApp, GetInsID()), 0, 2000);
    }
};

void BM_HuxNodePingPong(benchmark::State& state) {
    Rally rally;
    rally.content.assign(static_cast<size_t>(state.range(0)), 0x5A);
    g_rally = &rally;
    int ping_cpu, pong_cpu;
    benchnet::two_cpus(&ping_cpu, &pong_cpu);
    zTemplate<PingInstance, 1> ping;
    zTemplate<PongInstance, 1> pong;
    // Threads inherit the CPU of the thread that starts them: the listener's thread
    // starts the accepted node's reader.
    uint16_t port = 0;
    uint32_t listener = 0;
    {
        MaybePinned pinned(pong_cpu);
        listener = HuxListenTcpNode(htonl(INADDR_LOOPBACK), 0, &port, 0, 0);
        if (pong.CreateApp("Pong", kPongApp, 80, 1000) != 0) {
            state.SkipWithError("applications");
            return;
        }
    }
    {
        MaybePinned pinned(ping_cpu);
        if (ping.CreateApp("Ping", kPingApp, 80, 1000) != 0) {
            state.SkipWithError("applications");
            return;
        }
        rally.node = HuxConnectTcpNode(htonl(INADDR_LOOPBACK), port, 0, 0, 2000, nullptr, 0);
    }
    if (listener == 0 || rally.node == 0) {
        state.SkipWithError("node");
        return;
    }
    const double cpu_before = benchnet::process_cpu_us();
    for (auto _ : state) {
        rally.done = false;
        rally.left = kBatch;
        PostPing();
        rally.done.wait(false);
    }
    Report(state, cpu_before);
    HuxDisconnectTcpNode(rally.node);
    HuxCloseTcpListener(listener);
    ping.QuitApp();
    pong.QuitApp();
    HuxQuit();
}

bool ReadAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t got = recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Reads one frame (20-byte header, then its content) into `buf`; returns its size.
size_t ReadFrame(int fd, std::vector<uint8_t>& buf) {
    if (!ReadAll(fd, buf.data(), 20)) return 0;
    size_t content = (size_t{buf[14]} << 8) | buf[15];
    if (!ReadAll(fd, buf.data() + 20, content)) return 0;
    return 20 + content;
}

void BM_RawTcpPingPong(benchmark::State& state) {
    size_t size = static_cast<size_t>(state.range(0));
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(lfd, 1);
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    int cfd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(cfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("connect");
        return;
    }
    int sfd = accept(lfd, nullptr, nullptr);
    int one = 1;
    setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(sfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int client_cpu, echo_cpu;
    benchnet::two_cpus(&client_cpu, &echo_cpu);
    MaybePinned pinned(client_cpu);
    std::thread echo([sfd, echo_cpu] {
        if (!Unpinned()) benchnet::pin_to(echo_cpu);
        std::vector<uint8_t> buf(20 + HUX_MAX_MSG_LEN);
        while (size_t n = ReadFrame(sfd, buf)) {
            if (send(sfd, buf.data(), n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
        }
    });
    std::vector<uint8_t> frame(20 + size, 0x5A);
    memset(frame.data(), 0, 20);
    frame[2] = uint8_t((20 + size) >> 8), frame[3] = uint8_t(20 + size);
    frame[14] = uint8_t(size >> 8), frame[15] = uint8_t(size);
    std::vector<uint8_t> back(20 + HUX_MAX_MSG_LEN);
    const double cpu_before = benchnet::process_cpu_us();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            send(cfd, frame.data(), frame.size(), MSG_NOSIGNAL);
            benchmark::DoNotOptimize(ReadFrame(cfd, back));
        }
    }
    Report(state, cpu_before);
    shutdown(cfd, SHUT_RDWR);
    echo.join();
    close(cfd);
    close(sfd);
    close(lfd);
}

BENCHMARK(BM_HuxNodePingPong)->Arg(0)->Arg(1024)->Arg(28672)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_RawTcpPingPong)->Arg(0)->Arg(1024)->Arg(28672)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
