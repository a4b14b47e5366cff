// End to end on loopback: N concurrent H.264 streams of 2 Mbit/s at 30 fps, each a send
// and a receive instance of the real-time stack in this process (default task counts),
// for a few seconds of real time; CPU seconds per stream-second give streams per core,
// and frames lost or a saturated CPU end the stepping of N. Beside it, in the same
// program, raw loops send and receive the same datagrams at the same rates over loopback
// socket pairs, with one call per datagram and with batched calls (sendmmsg/recvmmsg):
// the ratio of our CPU per stream to theirs is what the library's work costs.
//
// Counters: streams, cpu_per_stream_s (CPU seconds per stream-second), streams_per_core,
// cpu_busy (cores in use), frames_lost (the jitter buffers keep a stream's last frame or
// two back), kib_per_stream (resident memory added per stream, streaming; the first N run
// in a process also pays for the pools, which later ones find grown).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/source/bench_loopback.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFps = 30;
constexpr int kBitrate = 2000000;
constexpr int kGop = 60;
constexpr size_t kMtuPayload = 1200;

int Seconds() {
    const char* s = getenv("E2E_BENCH_SECONDS");
    return s ? std::max(1, atoi(s)) : 4;
}

// The frames of one GOP: a key frame of 4 average frames, the rest sized so that the
// GOP averages 2 Mbit/s. Annex B, one slice each.
std::vector<std::vector<uint8_t>> Gop() {
    const size_t average = kBitrate / 8 / kFps;
    const size_t key = average * 4, delta = (average * kGop - key) / (kGop - 1);
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < kGop; ++i) {
        std::vector<uint8_t> f = {0, 0, 0, 1, uint8_t(i == 0 ? 0x65 : 0x41)};
        f.resize(i == 0 ? key : delta);
        for (size_t k = 5; k < f.size(); ++k) f[k] = uint8_t((k * 7 + i) | 0x10);
        out.push_back(std::move(f));
    }
    return out;
}

long RssKib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    return 0;
}

struct Pair {
    VORL_HANDLE tx = VORL_INVALID_HANDLE, rx = VORL_INVALID_HANDLE;
    std::atomic<uint64_t> delivered{0};
    static s32 OnFrame(vorl_frame_t*, void* ctx) {
        static_cast<Pair*>(ctx)->delivered.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
};

uint16_t FreePort() {
    vorl_netaddr_t a;
    const int fd = benchnet::bound_socket(&a);
    const uint16_t port = ntohs(a.addr.v4addr.sin_port);
    close(fd);
    return port;
}

bool Connect(Pair* p) {
    p->tx = vorl_create_rt_instance(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    p->rx = vorl_create_rt_instance(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    if (p->tx == VORL_INVALID_HANDLE || p->rx == VORL_INVALID_HANDLE) return false;
    vorl_bw_cfg_t bw{u32(kBitrate), u32(kBitrate * 2), u32(kBitrate * 3)};
    vorl_set_send_bandwidth(p->tx, &bw);
    vorl_set_send_nack(p->tx, TRUE);
    vorl_set_recv_nack(p->rx, TRUE);
    vorl_netaddr_t tx_data = benchnet::loopback(FreePort()), tx_fb = benchnet::loopback(FreePort());
    vorl_netaddr_t rx_data = benchnet::loopback(FreePort()), rx_fb = benchnet::loopback(FreePort());
    vorl_netaddr_t any = benchnet::loopback(0), any2 = benchnet::loopback(0), any3 = benchnet::loopback(0);
    for (vorl_netaddr_t* a : {&any, &any2, &any3}) a->addr.v4addr.sin_addr.s_addr = 0;
    bool ok = vorl_set_netparam(p->tx, SEND_DATA_CHANNEL, VORL_UDP_TRANSPORT) == VORL_OK &&
              vorl_set_entry_addr(p->tx, SEND_DATA_CHANNEL, &tx_data, &rx_data, nullptr, 1, 0) == VORL_OK &&
              vorl_set_netparam(p->tx, SEND_FB_CHANNEL, VORL_UDP_TRANSPORT) == VORL_OK &&
              vorl_set_entry_addr(p->tx, SEND_FB_CHANNEL, &tx_fb, &rx_fb, &any, 1, 1) == VORL_OK &&
              vorl_set_netparam(p->rx, RECV_DATA_CHANNEL, VORL_UDP_TRANSPORT) == VORL_OK &&
              vorl_set_entry_addr(p->rx, RECV_DATA_CHANNEL, &rx_data, nullptr, &any2, 0, 1) == VORL_OK &&
              vorl_set_netparam(p->rx, RECV_FB_CHANNEL, VORL_UDP_TRANSPORT) == VORL_OK &&
              vorl_set_entry_addr(p->rx, RECV_FB_CHANNEL, &rx_fb, &tx_fb, &any3, 1, 1) == VORL_OK &&
              vorl_set_recv_frame_cb(p->rx, &Pair::OnFrame, p) == VORL_OK && vorl_start_recv(p->rx) == VORL_OK &&
              vorl_start_send(p->tx) == VORL_OK;
    return ok;
}

void Report(benchmark::State& state, int n, double cpu_s, double seconds, uint64_t sent, uint64_t got, long kib) {
    const double per = cpu_s / (double(n) * seconds);
    state.counters["streams"] = n;
    state.counters["cpu_per_stream_s"] = per;
    state.counters["streams_per_core"] = per > 0 ? 1.0 / per : 0;
    state.counters["cpu_busy"] = cpu_s / seconds;
    state.counters["frames_lost"] = double(sent > got ? sent - got : 0);
    state.counters["kib_per_stream"] = double(kib) / n;
}

// Ours: N send/receive pairs streaming for the configured seconds.
void BM_H264Streams(benchmark::State& state) {
    benchnet::LogDir log_dir("vorl_e2e_bench");
    const int n = int(state.range(0));
    const auto gop = Gop();
    const long rss0 = RssKib();
    std::vector<std::unique_ptr<Pair>> pairs;
    for (int i = 0; i < n; ++i) {
        pairs.push_back(std::make_unique<Pair>());
        if (!Connect(pairs.back().get())) {
            state.SkipWithError("cannot build a stream pair");
            break;
        }
    }
    const int seconds = Seconds();
    uint64_t sent = 0, got = 0;
    double cpu_s = 0;
    for (auto _ : state) {
        if (pairs.size() != size_t(n)) break;
        const double cpu0 = benchnet::process_cpu_us();
        const auto start = Clock::now();
        const int frames = seconds * kFps;
        for (int f = 0; f < frames; ++f) {
            const auto& bytes = gop[size_t(f) % gop.size()];
            for (auto& p : pairs) {
                vorl_frame_t frame{};
                frame.media_type = VORL_MEDIA_H264;
                frame.data = const_cast<u8*>(bytes.data());
                frame.data_size = u32(bytes.size());
                frame.ext_mem = TRUE;
                frame.capture_ms = u64(f) * 1000 / kFps + 1;
                frame.param.video.key_frame = f % kGop == 0;
                frame.param.video.width = 1280;
                frame.param.video.height = 720;
                vorl_send_frame(p->tx, &frame);
                ++sent;
            }
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(f + 1) * 1000000 / kFps));
        }
        // What is on its way arrives; the jitter buffers keep their last frames back.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        cpu_s = (benchnet::process_cpu_us() - cpu0) / 1e6;
        for (auto& p : pairs) got += p->delivered.load();
        state.SetIterationTime(elapsed);
        // Grown pools stay with the process: run one N per process for a clean figure.
        Report(state, n, cpu_s, elapsed, sent, got, RssKib() - rss0);
    }
    for (auto& p : pairs) {
        if (p->rx != VORL_INVALID_HANDLE) {
            vorl_set_recv_frame_cb(p->rx, nullptr, nullptr);
            vorl_destroy_instance(p->rx);
        }
        if (p->tx != VORL_INVALID_HANDLE) vorl_destroy_instance(p->tx);
    }
}

// The raw loops: the same datagrams (each frame cut into 1200-byte payloads) at the same
// rates over N socket pairs, read back by one thread in epoll.
void RawLoop(benchmark::State& state, bool batched) {
    const int n = int(state.range(0));
    const auto gop = Gop();
    struct Sock {
        int tx, rx;
        sockaddr_in to;
    };
    std::vector<Sock> socks;
    const int ep = epoll_create1(0);
    for (int i = 0; i < n; ++i) {
        vorl_netaddr_t a, b;
        Sock s{benchnet::bound_socket(&a), benchnet::bound_socket(&b), b.addr.v4addr};
        const int size = 1 << 20;
        setsockopt(s.rx, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = s.rx;
        epoll_ctl(ep, EPOLL_CTL_ADD, s.rx, &ev);
        socks.push_back(s);
    }
    const int seconds = Seconds();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> received{0};
    uint64_t sent = 0;
    for (auto _ : state) {
        const double cpu0 = benchnet::process_cpu_us();
        const auto start = Clock::now();
        std::thread reader([&] {
            std::vector<uint8_t> buf(64 * 1500);
            mmsghdr msgs[64];
            iovec iov[64];
            epoll_event evs[64];
            while (!stop.load(std::memory_order_relaxed)) {
                const int k = epoll_wait(ep, evs, 64, 20);
                for (int e = 0; e < k; ++e) {
                    for (;;) {
                        if (batched) {
                            for (int m = 0; m < 64; ++m) {
                                iov[m] = {buf.data() + m * 1500, 1500};
                                msgs[m] = {};
                                msgs[m].msg_hdr.msg_iov = &iov[m];
                                msgs[m].msg_hdr.msg_iovlen = 1;
                            }
                            const int got = recvmmsg(evs[e].data.fd, msgs, 64, MSG_DONTWAIT, nullptr);
                            if (got <= 0) break;
                            received += uint64_t(got);
                        } else {
                            if (recv(evs[e].data.fd, buf.data(), 1500, MSG_DONTWAIT) <= 0) break;
                            ++received;
                        }
                    }
                }
            }
        });
        const int frames = seconds * kFps;
        std::vector<uint8_t> datagram(12 + kMtuPayload);
        for (int f = 0; f < frames; ++f) {
            const auto& bytes = gop[size_t(f) % gop.size()];
            const size_t count = (bytes.size() + kMtuPayload - 1) / kMtuPayload;
            for (Sock& s : socks) {
                if (batched) {
                    mmsghdr msgs[64];
                    iovec iov[64];
                    size_t m = 0;
                    for (; m < count && m < 64; ++m) {
                        const size_t off = m * kMtuPayload, len = std::min(kMtuPayload, bytes.size() - off);
                        iov[m] = {const_cast<uint8_t*>(bytes.data() + off), len};
                        msgs[m] = {};
                        msgs[m].msg_hdr.msg_name = &s.to;
                        msgs[m].msg_hdr.msg_namelen = sizeof s.to;
                        msgs[m].msg_hdr.msg_iov = &iov[m];
                        msgs[m].msg_hdr.msg_iovlen = 1;
                    }
                    sendmmsg(s.tx, msgs, unsigned(m), 0);
                    sent += m;
                } else {
                    for (size_t m = 0; m < count; ++m) {
                        const size_t off = m * kMtuPayload, len = std::min(kMtuPayload, bytes.size() - off);
                        memcpy(datagram.data() + 12, bytes.data() + off, len);
                        sendto(s.tx, datagram.data(), 12 + len, 0, reinterpret_cast<sockaddr*>(&s.to), sizeof s.to);
                        ++sent;
                    }
                }
            }
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(f + 1) * 1000000 / kFps));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
        reader.join();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu_s = (benchnet::process_cpu_us() - cpu0) / 1e6;
        state.SetIterationTime(elapsed);
        Report(state, n, cpu_s, elapsed, 0, 0, 0);
        state.counters["datagrams_lost"] = double(sent - std::min<uint64_t>(sent, received));
        state.counters.erase("frames_lost");
        state.counters.erase("kib_per_stream");
    }
    for (Sock& s : socks) {
        close(s.tx);
        close(s.rx);
    }
    close(ep);
}

void BM_RawLoopPlain(benchmark::State& state) { RawLoop(state, false); }
void BM_RawLoopBatched(benchmark::State& state) { RawLoop(state, true); }

void Streams(benchmark::internal::Benchmark* b) {
    for (int n : {16, 64, 128, 256, 512}) b->Arg(n);
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

BENCHMARK(BM_H264Streams)->Apply(Streams);
BENCHMARK(BM_RawLoopPlain)->Apply(Streams);
BENCHMARK(BM_RawLoopBatched)->Apply(Streams);

}  // namespace

BENCHMARK_MAIN();
