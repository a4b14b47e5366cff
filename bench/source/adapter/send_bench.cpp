// Send path cost: one 1200-byte packet per iteration from the network adapter through
// the send chain into the transport and onto the loopback wire, beside a raw sendto
// loop on the same socket to the same remote; the send task's drain of a shaper queue of
// 64 packets (batched with sendmmsg, and with single calls) beside raw sendto and raw
// sendmmsg loops of 64 datagrams over the same socket; and the shaper's enqueue +
// dequeue per packet, on a clock moved by hand so that every batch finds a fresh
// period's budget.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "bench/source/bench_loopback.h"
#include "source/adapter/vorl_nadp.h"
#include "source/aqos/vorl_aqos.h"
#include "source/common/vorl_core_services.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_mem_pool.h"
#include "source/core/vorl_recv_task.h"
#include "source/core/vorl_send_chain.h"
#include "source/os/vorl_clock.h"
#include "source/transport/vorl_transport.h"
#include "tests/support/fake_core_services.h"

namespace {

constexpr size_t kDatagram = 1200;

vorl_pkt_pool_t g_pool;
vorl_pkt_t* alloc_global(s32 size) { return vorl_alloc_pkt(&g_pool, size); }

// A send data channel of one remote over a real transport. Nobody reads the remote's
// socket: loopback drops what does not fit, after the send has been done in full.
struct Setup {
    // First, so that it is removed last.
    benchnet::LogDir log_dir{"vorl_send_bench"};

    Setup() {
        setenv("VORL_RECV_TASK_NUM", "1", 1);
        vorl_log_init();
        vorl_init_transport();
        vorl_init_nadp();
        pkt_init_pool(&g_pool, 4200);
        vorl_init_recv_tasks(&tasks);
        services = testsupport::FakeCoreServices(&tasks);
        services.alloc_global_pkt = alloc_global;
        vorl_core_services_register(&services);

        sink = benchnet::bound_socket(&sink_addr);
        vorl_netaddr_t local{};
        close(benchnet::bound_socket(&local));  // a free port: the transport binds it itself
        trans_create_option_t opt{};
        opt.net_cfg.transport_type = VORL_UDP_TRANSPORT;
        opt.net_cfg.channel_id = SEND_DATA_CHANNEL;
        opt.net_cfg.local = local;
        opt.send_retry_times = opt.recv_retry_times = 3;
        opt.nonblock = TRUE;
        opt.send_buffer_size = opt.recv_buffer_size = 0x200000;
        vorl_transport_t* t = transport_create_instance(&opt);
        if (VORL_IS_ERR_OR_NULL(t)) return;
        vorl_nadp_create_cfg_t request{VORL_NADP_SEND_DATA_FEATURES};
        vorl_nadp_t* adapter = nadp_create_instance(&request);
        if (!adapter) return;
        channel.adapter = adapter;
        channel.transport = t;
        channel.net_cfg.transport_type = VORL_UDP_TRANSPORT;
        channel.net_cfg.channel_id = SEND_DATA_CHANNEL;
        channel.net_cfg.local = local;
        channel.net_cfg.remote.dm_remotes.send_num = 1;
        channel.net_cfg.remote.dm_remotes.send_avail_num = 1;
        channel.net_cfg.remote.dm_remotes.send_remotes = &sink_addr;
        adapter->option.net_cfg = &channel.net_cfg;
        nadp_get(adapter);
        nadp_set_sendto_cb(adapter, vorl_transport_send, &channel);
        packet = vorl_alloc_pkt(&g_pool, VORL_PKT_MAX_DATA);
        memset(packet->data, 'm', kDatagram);
        packet->data[0] = static_cast<u8>(0x80);
        packet->data[1] = 0x60;
        packet->pkt.d = packet->data;
        packet->pkt.len = kDatagram;
        packet->flags = PKT_RTX_DATA;  // sent at once, on the calling thread
        vorl_atomic_set(&packet->ref, 1);
        ok = true;
    }

    bool ok = false;
    recv_task_pool tasks{};
    vorl_core_services_t services{};
    vorl_netaddr_t sink_addr{};
    int sink = -1;
    vorl_netchannel_t channel{};
    vorl_pkt_t* packet = nullptr;
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_AdapterSendPath(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("channel could not be set up");
        return;
    }
    for (auto _ : state) {
        if (nadp_app_send(s.channel.adapter, s.packet, 0) != VORL_OK) {
            state.SkipWithError("send failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdapterSendPath);

void BM_RawSendto(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("channel could not be set up");
        return;
    }
    int fd = s.channel.transport->socket;
    const sockaddr* to = reinterpret_cast<const sockaddr*>(&s.sink_addr.addr);
    for (auto _ : state) {
        if (sendto(fd, s.packet->data, kDatagram, 0, to, s.sink_addr.addr_len) != static_cast<ssize_t>(kDatagram)) {
            state.SkipWithError("sendto failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSendto);

u64 g_now = 1000000;
u64 bench_clock() { return g_now; }

u64 now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

constexpr int kDrain = 64;

// The send task's pass over one adapter whose shaper holds kDrain packets; only the
// drain (nadp_send) is timed. Arg: datagrams per system call (1: single calls).
void BM_ShapedDrain(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("channel could not be set up");
        return;
    }
    vorl_nadp_t* adapter = s.channel.adapter;
    vorl_aqos_cfg_t bw{1000000000, 1000000000, 1000000000};
    if (nadp_set_aqos(adapter, &bw) != VORL_OK) {
        state.SkipWithError("shaper could not be set up");
        return;
    }
    transport_set_io_batch(static_cast<s32>(state.range(0)));
    vorl_ts_func_t saved = vorl_current_ts_us;
    vorl_current_ts_us = bench_clock;
    vorl_pkt_t* packet = s.packet;
    packet->flags = PKT_HIGH_PRI_DATA;  // waits in the shaper
    u64 before = s.channel.transport->statistic.send_packets;
    for (auto _ : state) {
        for (int i = 0; i < kDrain; ++i) nadp_app_send(adapter, packet, 0);
        g_now += 16000;
        u64 start = now_ns();
        nadp_send(adapter, nullptr, 0);
        state.SetIterationTime(static_cast<double>(now_ns() - start) / 1e9);
    }
    u64 sent = s.channel.transport->statistic.send_packets - before;
    if (sent != static_cast<u64>(state.iterations()) * kDrain) state.SkipWithError("not every packet was sent");
    packet->flags = PKT_RTX_DATA;
    vorl_current_ts_us = saved;
    transport_set_io_batch(VORL_TRANS_IO_BATCH_DEFAULT);
    bw = {0, 0, 0};
    nadp_set_aqos(adapter, &bw);
    state.SetItemsProcessed(state.iterations() * kDrain);
}
BENCHMARK(BM_ShapedDrain)->Arg(VORL_TRANS_IO_BATCH_DEFAULT)->Arg(1)->UseManualTime();

void BM_RawSendtoLoop(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("channel could not be set up");
        return;
    }
    int fd = s.channel.transport->socket;
    const sockaddr* to = reinterpret_cast<const sockaddr*>(&s.sink_addr.addr);
    for (auto _ : state) {
        u64 start = now_ns();
        for (int i = 0; i < kDrain; ++i) {
            if (sendto(fd, s.packet->data, kDatagram, 0, to, s.sink_addr.addr_len) != static_cast<ssize_t>(kDatagram)) {
                state.SkipWithError("sendto failed");
                return;
            }
        }
        state.SetIterationTime(static_cast<double>(now_ns() - start) / 1e9);
    }
    state.SetItemsProcessed(state.iterations() * kDrain);
}
BENCHMARK(BM_RawSendtoLoop)->UseManualTime();

void BM_RawSendmmsg(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("channel could not be set up");
        return;
    }
    int fd = s.channel.transport->socket;
    constexpr int kBatch = VORL_TRANS_IO_BATCH_DEFAULT;
    static iovec iov[kBatch];
    static mmsghdr msgs[kBatch];
    for (auto _ : state) {
        u64 start = now_ns();
        for (int done = 0; done < kDrain;) {
            int n = kDrain - done < kBatch ? kDrain - done : kBatch;
            for (int i = 0; i < n; ++i) {
                iov[i] = {s.packet->data, kDatagram};
                msgs[i] = {};
                msgs[i].msg_hdr.msg_name = &s.sink_addr.addr;
                msgs[i].msg_hdr.msg_namelen = s.sink_addr.addr_len;
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
            int got = sendmmsg(fd, msgs, static_cast<unsigned>(n), 0);
            if (got <= 0) {
                state.SkipWithError("sendmmsg failed");
                return;
            }
            done += got;
        }
        state.SetIterationTime(static_cast<double>(now_ns() - start) / 1e9);
    }
    state.SetItemsProcessed(state.iterations() * kDrain);
}
BENCHMARK(BM_RawSendmmsg)->UseManualTime();

// Each iteration queues a batch and takes it out again, 16 ms later on the shaper's
// clock, within that period's budget: the costs of both sides and of the period renewal.
void BM_ShaperEnqueueDequeue(benchmark::State& state) {
    setup();
    const int batch = static_cast<int>(state.range(0));
    vorl_aqos_create_cfg_t create{1, &g_pool};
    vorl_aqos_t* aqos = aqos_create_instance(aqos_default_impl(), &create);
    vorl_aqos_cfg_t bw{100000000, 100000000, 100000000};  // 187500 bytes per period
    if (!aqos || aqos_set_bw(aqos, &bw) != VORL_OK || aqos_enable(aqos) != VORL_OK) {
        state.SkipWithError("shaper could not be set up");
        return;
    }
    std::vector<vorl_pkt_t*> packets(static_cast<size_t>(batch));
    for (vorl_pkt_t*& p : packets) {
        p = vorl_alloc_pkt(&g_pool, VORL_PKT_MAX_DATA);
        p->adapter.d = p->data;
        p->adapter.len = kDatagram;
        p->flags = PKT_HIGH_PRI_DATA;
        vorl_atomic_set(&p->ref, 1);
    }
    vorl_ts_func_t saved = vorl_current_ts_us;
    vorl_current_ts_us = bench_clock;
    for (auto _ : state) {
        for (vorl_pkt_t* p : packets) {
            p->adapter.ts = g_now;
            aqos_enqueue(aqos, p);
        }
        g_now += 16000;
        vorl_pkt_t* out = nullptr;
        int got = 0;
        while (aqos_dequeue(aqos, &out) == VORL_OK) ++got;
        if (got != batch) {
            state.SkipWithError("the batch did not come back whole");
            break;
        }
    }
    vorl_current_ts_us = saved;
    state.SetItemsProcessed(state.iterations() * batch);
    aqos_destroy_instance(aqos);
    for (vorl_pkt_t* p : packets) vorl_free_pkt(p);
}
BENCHMARK(BM_ShaperEnqueueDequeue)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
