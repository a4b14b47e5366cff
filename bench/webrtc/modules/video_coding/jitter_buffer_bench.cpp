// CPU time per second of media of one 2 Mbit/s, 30 fps H.264 stream with 5 % loss
// through packet insertion, the NACK list every 20 ms (with the retransmissions it asks
// for) and frame extraction every 10 ms, on a simulated clock.  The baseline runs the same
// simulated network without a jitter buffer, so the difference is the buffer's share.
// cpu_per_stream_s is the CPU time per second of media.
#include <stdint.h>

#include <benchmark/benchmark.h>

#include "tests/webrtc/modules/video_coding/jitter_buffer/stream_sim.h"

namespace {

const int64_t kStreamMs = 10000;

void RunStream(benchmark::State& state, bool with_buffer) {
    uint64_t seed = 1;
    for (auto _ : state) {
        vcmtest::StreamConfig config;
        config.with_buffer = with_buffer;
        config.seed = seed++;
        vcmtest::StreamSim sim(config);
        benchmark::DoNotOptimize(sim.Run(kStreamMs));
    }
    // CPU time per second of media.
    state.counters["cpu_per_stream_s"] = benchmark::Counter(
        static_cast<double>(kStreamMs) / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_JitterBufferStream(benchmark::State& state) { RunStream(state, true); }
void BM_NetworkOnlyBaseline(benchmark::State& state) { RunStream(state, false); }

BENCHMARK(BM_JitterBufferStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetworkOnlyBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
