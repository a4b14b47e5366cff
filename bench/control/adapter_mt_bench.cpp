// The adapter's terminal queries over a session that holds 64 conferences of 192
// terminals, beside memcpy of the bytes each call copies.  A terminal status copies the
// conference twice (the terminal, then the composition membership) and its terminal list;
// the joined list copies the conference and its terminal list once.  The adapter log is
// switched off, so the figures are the copies and the look-ups.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "control/adapter/dclog.h"
#include "tests/support/adapter_mt_fixture.h"

namespace {

using namespace testsupport::adpmt;

const bool g_bound = [] {
    BindConnectHandler(22003, LoginAck);
    return true;
}();

constexpr int kConfs = 64;

Library* Lib() {
    static Library* lib = [] {
        auto* l = new Library();
        char achDir[] = "/tmp/adapter_mt_bench.XXXXXX";
        if (mkdtemp(achDir) == nullptr || !l->Start(achDir)) return static_cast<Library*>(nullptr);
        DCLogSwitch(0, 0, 0, nullptr);
        BuildTerminalScene(l->Session());
        AddCopiesOfA(l->Session(), kConfs);
        return l;
    }();
    return lib;
}

// Bytes a conference copy moves: its record and the records of its terminal tree.
size_t ConfBytes() { return sizeof(CConf) + (192 + 2 + 1) * sizeof(CMt); }
// A terminal list of one MCU.
size_t ListBytes() { return 192 * sizeof(CMt); }

void BM_GetMtStatus(benchmark::State& state) {
    Library* lib = Lib();
    if (lib == nullptr) return state.SkipWithError("no session");
    DCTMtInfo mt = MtInfo("65");
    DCTMtStatus status{};
    for (auto _ : state) {
        if (GetMtStatus(kConfA, &mt, status, lib->index()) != 0) return state.SkipWithError("refused");
        benchmark::DoNotOptimize(status);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (2 * ConfBytes() + ListBytes())));
}

void BM_GetJoinedMtbyMCS(benchmark::State& state) {
    Library* lib = Lib();
    if (lib == nullptr) return state.SkipWithError("no session");
    auto table = std::make_unique<DCTJoinedMtTable>();
    for (auto _ : state) {
        if (GetJoinedMtbyMCS(kConfA, *table, lib->index(), nullptr) != 0) return state.SkipWithError("refused");
        benchmark::DoNotOptimize(*table);
    }
    if (table->dwMtNum != 70) state.SkipWithError("not 70 joined");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (ConfBytes() + ListBytes())));
}

// The baselines: the same bytes moved by memcpy.
void Memcpy(benchmark::State& state, size_t bytes) {
    std::vector<char> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
void BM_MemcpyStatus(benchmark::State& state) { Memcpy(state, 2 * ConfBytes() + ListBytes()); }
void BM_MemcpyJoined(benchmark::State& state) { Memcpy(state, ConfBytes() + ListBytes()); }

BENCHMARK(BM_GetMtStatus)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyStatus)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetJoinedMtbyMCS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyJoined)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
