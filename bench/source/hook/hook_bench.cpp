// Per-packet cost of a debug hook on the receive path. The baseline is the per-packet
// work the receive chain does before its first hook point (a packet from the pool, the
// 1200-byte copy of the datagram, the layer set-up, the RTP header read, the packet
// given back); the other two add a rate hook or a capture hook to it, as point 1 runs
// them. The ratio to the baseline is an upper bound of what the hook adds to the whole
// chain, which does more per packet than this baseline.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "source/common/vorl_core_services.h"
#include "source/common/vorl_pkt.h"
#include "source/hook/vorl_hooks.h"
#include "tests/support/fake_core_services.h"

namespace {

constexpr int kBytes = 1200;

struct Setup {
    vorl_pkt_pool_t pool{};
    vorl_core_services_t services{};
    u8 datagram[kBytes];
    u64 now = 1000000;
    Setup() {
        pkt_init_pool(&pool, 64);
        services = testsupport::FakeCoreServices(nullptr);
        vorl_core_services_register(&services);
        for (int i = 0; i < kBytes; ++i) datagram[i] = static_cast<u8>(i * 7);
        datagram[0] = 0x80;
        datagram[1] = 0x60;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// One received datagram up to point 1; the hook, when there is one, runs on it.
inline u32 receive_one(Setup& s, hook_ext* ext, vorl_hook_cb hook) {
    vorl_pkt_t* packet = vorl_alloc_pkt(&s.pool, kBytes);
    memcpy(packet->data, s.datagram, kBytes);
    packet->trans.d = packet->data;
    packet->trans.len = kBytes;
    s.now += 1000;  // 1000 packets per second
    packet->trans.ts = s.now;
    u32 ssrc = static_cast<u32>(packet->data[8]) << 24 | packet->data[9] << 16 | packet->data[10] << 8 | packet->data[11];
    if (hook) hook(nullptr, packet, ext);
    vorl_free_pkt(packet);
    return ssrc;
}

void run(benchmark::State& state, hook_ext* ext, vorl_hook_cb hook) {
    Setup& s = setup();
    for (auto _ : state) benchmark::DoNotOptimize(receive_one(s, ext, hook));
    state.SetItemsProcessed(state.iterations());
}

void BM_ReceiveNoHook(benchmark::State& state) { run(state, nullptr, nullptr); }

void BM_ReceiveRateHook(benchmark::State& state) {
    hook_ext* ext = hook_ext_new(HK_POSTRECV);
    ext->period = 3600u * 1000000u;  // counting only: the line is not the cost looked at
    run(state, ext, hook_show_rate);
    hook_ext_free(ext);
}

void BM_ReceiveCaptureHook(benchmark::State& state) {
    char path[] = "/tmp/vorl_hook_bench_XXXXXX";
    int fd = mkstemp(path);
    hook_ext* ext = hook_ext_new(HK_POSTRECV);
    ext->fp = fdopen(fd, "wb");
    run(state, ext, hook_save_packet);
    hook_ext_free(ext);  // closes the file
    unlink(path);
}

BENCHMARK(BM_ReceiveNoHook);
BENCHMARK(BM_ReceiveRateHook);
BENCHMARK(BM_ReceiveCaptureHook);

}  // namespace

BENCHMARK_MAIN();
