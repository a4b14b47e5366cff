// 10,000 timers inserted and fired: through the timer queue (its owner fires them, on a
// clock set past them all), beside a std::priority_queue of the same expiries; and
// through the v1 manager with its own timer thread in real time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <queue>
#include <random>
#include <thread>
#include <vector>

#include "source/common/vorl_timer.h"
#include "source/timerqueue/tm_queue.h"

namespace {

constexpr int kTimers = 10000;

// Simulated time in microseconds: the benchmark loop sets it, and the queue reads it through
// bench_clock.
std::atomic<long long> g_now_us{0};
void bench_clock(timeval* now) {
    long long us = g_now_us.load(std::memory_order_relaxed);
    // The value is split into seconds and microseconds, e.g. 62000000 gives {62, 0}.
    now->tv_sec = us / 1000000;
    now->tv_usec = us % 1000000;
}

// The fixed seed gives every run and both queue benchmarks the same 10,000 delays, each from 1 to
// 60000 ms.
std::vector<long> delays_ms() {
    std::mt19937 rng(2024);
    std::vector<long> delays(kTimers);
    for (auto& d : delays) d = 1 + static_cast<long>(rng() % 60000);
    return delays;
}

// The callback does nothing, so the measured cost is the queue's own insert and extraction.
void noop(tm_timer_t*, void*, timeval) {}

void BM_TimerQueueInsertAndFire(benchmark::State& state) {
    std::vector<long> delays = delays_ms();
    // With no queue thread, nothing fires on its own; the loop below pulls each due timer and
    // calls it.
    tm_queue_t* queue = tm_queue_create("bench", TM_QUEUE_NOTHREAD | TM_QUEUE_BLOCK);
    tm_queue_set_clock(queue, bench_clock);
    std::vector<tm_timer_t*> timers(kTimers);
    // The timers are created once outside the timed loop and re-armed by tm_timer_add on every
    // iteration.
    for (auto& t : timers) t = tm_timer_create(queue);
    for (auto _ : state) {
        // The clock is reset to 1 s before the inserts, so the expiries fall between 1.001 s and
        // 61 s.
        g_now_us = 1000000;
        for (int i = 0; i < kTimers; ++i) {
            // Milliseconds become a timeval, e.g. 12345 ms gives {12, 345000}.
            timeval when{delays[i] / 1000, (delays[i] % 1000) * 1000};
            tm_timer_add(timers[i], &when, noop, nullptr, 0, nullptr);
        }
        // 62 s lies past the latest possible expiry of 61 s, so every timer is due.
        g_now_us = 1000000 + 61000000LL;
        tm_timer_t* due;
        int fired = 0;
        while (tm_queue_wait_nexttout(queue, &due, nullptr) == TM_OK) {
            due->ti_func(due, due->ti_arg, timeval{0, 0});
            ++fired;
        }
        if (fired != kTimers) state.SkipWithError("not every timer fired");
    }
    for (auto* t : timers) tm_timer_destroy(t);
    tm_queue_destroy(queue);
    state.SetItemsProcessed(state.iterations() * kTimers);
}

void BM_StdPriorityQueueInsertAndPop(benchmark::State& state) {
    std::vector<long> delays = delays_ms();
    for (auto _ : state) {
        std::priority_queue<long long, std::vector<long long>, std::greater<long long>> heap;
        // These are the same absolute expiries in microseconds; std::greater turns the heap into a
        // min-heap, so pops come in expiry order.
        for (int i = 0; i < kTimers; ++i) heap.push(1000000 + delays[i] * 1000);
        while (!heap.empty()) {
            benchmark::DoNotOptimize(heap.top());
            heap.pop();
        }
    }
    state.SetItemsProcessed(state.iterations() * kTimers);
}

std::atomic<int> g_fired{0};
// This runs on the manager's timer thread; the benchmark thread polls the count.
s32 count_fired(void*, u64) {
    g_fired.fetch_add(1, std::memory_order_relaxed);
    return VORL_OK;
}

void BM_TimerManagerInsertAndFire(benchmark::State& state) {
    vorl_timer_init();
    vorl_timer_cfg_t cfg{10000, WITH_MANAGER_TASK};
    vorl_timer_manager_t* manager = vorl_create_timer_manager(&cfg);
    vorl_atomic_inc(&manager->instance.ref);
    std::vector<vorl_timer_t*> timers(kTimers);
    for (auto _ : state) {
        g_fired = 0;
        // Creation is timed; the loop then sleeps in 100 µs steps until all 10,000 callbacks have
        // counted.
        for (auto& t : timers) t = vorl_create_timer_by_tm(manager, FALSE, 1, count_fired, nullptr);
        while (g_fired.load() < kTimers) std::this_thread::sleep_for(std::chrono::microseconds(100));
        // Destroying the timers is left out of the timing.
        state.PauseTiming();
        for (auto* t : timers) vorl_destroy_timer(t);
        state.ResumeTiming();
    }
    vorl_atomic_dec(&manager->instance.ref);
    vorl_destroy_timer_manger(manager);
    state.SetItemsProcessed(state.iterations() * kTimers);
}

BENCHMARK(BM_TimerQueueInsertAndFire)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdPriorityQueueInsertAndPop)->Unit(benchmark::kMillisecond);
// Real time is used because the firing happens on the manager's thread while the benchmark thread
// mostly sleeps.
BENCHMARK(BM_TimerManagerInsertAndFire)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
