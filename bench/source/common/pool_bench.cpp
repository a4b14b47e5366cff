// Packet and frame pools beside malloc/free of the same sizes, on one and on four
// threads sharing one pool.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "source/common/vorl_frame.h"
#include "source/common/vorl_pkt.h"

namespace {

vorl_pkt_pool_t* packet_pool() {
    static vorl_pkt_pool_t pool{};
    static std::once_flag once;
    std::call_once(once, [] { pkt_init_pool(&pool, 4200); });
    return &pool;
}

vorl_frame_pool_t* frame_pool() {
    static vorl_frame_pool_t pool{};
    static std::once_flag once;
    std::call_once(once, [] { frame_init_pool(&pool); });
    return &pool;
}

// Each iteration takes one packet of the largest data size and gives it straight back, so the
// figure is one pool round trip; in the four-thread run all threads work on the same shared pool.
void BM_PacketPool(benchmark::State& state) {
    vorl_pkt_pool_t* pool = packet_pool();
    for (auto _ : state) {
        vorl_pkt_t* pkt = vorl_alloc_pkt(pool, VORL_PKT_MAX_DATA);
        benchmark::DoNotOptimize(pkt);
        vorl_free_pkt(pkt);
    }
    state.SetItemsProcessed(state.iterations());
}

// The malloc baseline pays for a block of the pool's size plus the clear of its fixed part, so
// both sides do the same work per packet.
void BM_PacketMalloc(benchmark::State& state) {
    for (auto _ : state) {
        void* pkt = malloc(VORL_PKT_BLOCK_SIZE);
        benchmark::DoNotOptimize(pkt);
        memset(pkt, 0, VORL_PKT_FIXED_SIZE);  // what the pool does to every packet
        benchmark::ClobberMemory();          // the clear must not be dropped as dead
        free(pkt);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FramePool(benchmark::State& state) {
    vorl_frame_pool_t* pool = frame_pool();
    // The record size is subtracted so that the whole block matches range(0), the size
    // BM_FrameMalloc mallocs, e.g. Arg(2048) asks the pool for 2048 minus VORL_FRAME_RECORD_SIZE
    // data bytes.
    s32 frame_size = static_cast<s32>(state.range(0)) - VORL_FRAME_RECORD_SIZE;
    for (auto _ : state) {
        vorl_frame_t* frame = vorl_get_frame(pool, frame_size);
        benchmark::DoNotOptimize(frame);
        vorl_put_frame(frame);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FrameMalloc(benchmark::State& state) {
    size_t total = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* frame = malloc(total);
        benchmark::DoNotOptimize(frame);
        // Only the record part is cleared, as the packet baseline clears only the fixed part.
        memset(frame, 0, VORL_FRAME_RECORD_SIZE);
        benchmark::ClobberMemory();
        free(frame);
    }
    state.SetItemsProcessed(state.iterations());
}

// Bursts of 64 packets held at once, as the packets of one frame are.
void BM_PacketPoolBurst(benchmark::State& state) {
    vorl_pkt_pool_t* pool = packet_pool();
    // All 64 packets are live before any is freed, so the pool must hand out 64 distinct blocks
    // instead of reusing one.
    vorl_pkt_t* held[64];
    for (auto _ : state) {
        for (auto& p : held) p = vorl_alloc_pkt(pool, VORL_PKT_MAX_DATA);
        for (auto& p : held) vorl_free_pkt(p);
    }
    // Items are counted per packet, 64 per iteration, so the rate compares directly with the
    // single-packet benchmarks.
    state.SetItemsProcessed(state.iterations() * 64);
}

void BM_PacketMallocBurst(benchmark::State& state) {
    void* held[64];
    for (auto _ : state) {
        for (auto& p : held) {
            p = malloc(VORL_PKT_BLOCK_SIZE);
            memset(p, 0, VORL_PKT_FIXED_SIZE);
        }
        // One barrier after the 64 clears is enough to keep them all.
        benchmark::ClobberMemory();
        for (auto& p : held) free(p);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

// Each benchmark runs once on one thread and once on four; wall-clock time is reported, so waits
// on the shared pool show in the four-thread figure.
BENCHMARK(BM_PacketPool)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PacketMalloc)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_FramePool)->Arg(200)->Arg(2048)->Arg(10240)->Arg(20480)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_FrameMalloc)->Arg(200)->Arg(2048)->Arg(10240)->Arg(20480)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PacketPoolBurst)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PacketMallocBurst)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
