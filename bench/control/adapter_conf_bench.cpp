// The adapter's conference queries and one request over a session that holds 64
// conferences of 192 terminals (and more under a lower MCU), beside memcpy of the bytes
// each call copies: the table query copies the 64 numbers and names, the description and
// the request one conference with its terminals.  BM_MemcpyWholeTable gives what a copy
// of every conference with its terminals would move at memcpy speed.  The adapter log is
// switched off, so the figures are the copies, the look-ups and the post.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "control/adapter/dclog.h"
#include "tests/support/adapter_conf_fixture.h"

namespace {

using namespace testsupport::adpconf;

const bool g_bound = [] {
    BindConnectHandler(22003, LoginAck);
    return true;
}();

constexpr int kConfs = 64;

Library* Lib() {
    static Library* lib = [] {
        auto* l = new Library();
        char achDir[] = "/tmp/adapter_conf_bench.XXXXXX";
        if (mkdtemp(achDir) == nullptr || !l->Start(achDir)) return static_cast<Library*>(nullptr);
        DCLogSwitch(0, 0, 0, nullptr);
        AddCopiesOfA(l->Session(), kConfs);
        return l;
    }();
    return lib;
}

// Bytes a conference copy moves: its record and the records of its terminal tree.
size_t ConfBytes() { return sizeof(CConf) + (192 + 2 + 1) * sizeof(CMt); }

void BM_GetConfTablebyMCS(benchmark::State& state) {
    Library* lib = Lib();
    if (lib == nullptr) return state.SkipWithError("no session");
    DCTConfTable table{};
    for (auto _ : state) {
        if (GetConfTablebyMCS(table, lib->index()) != 0) return state.SkipWithError("refused");
        benchmark::DoNotOptimize(table);
    }
    if (table.m_dwConfNum != kConfs) state.SkipWithError("not 64 conferences");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sizeof(DCTConfE164Info) * kConfs));
}

void BM_GetConfInfobyMCS(benchmark::State& state) {
    Library* lib = Lib();
    if (lib == nullptr) return state.SkipWithError("no session");
    auto info = std::make_unique<DCTConfInfoInConfTable>();
    for (auto _ : state) {
        if (GetConfInfobyMCS("20000033", *info, lib->index()) != 0) return state.SkipWithError("refused");
        benchmark::DoNotOptimize(*info);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (ConfBytes() + sizeof *info)));
}

void BM_CancelSpeaker(benchmark::State& state) {
    Library* lib = Lib();
    if (lib == nullptr) return state.SkipWithError("no session");
    CMcuSession& s = lib->Session();
    for (auto _ : state) {
        // Each request would wait for its answer: the wait is cleared for the next one.
        s.SetTimerState(0);
        if (CancelSpeaker("20000033", lib->index()) != 0) return state.SkipWithError("refused");
    }
    s.SetTimerState(0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ConfBytes()));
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
void BM_MemcpyTable(benchmark::State& state) { Memcpy(state, sizeof(DCTConfE164Info) * kConfs); }
void BM_MemcpyWholeTable(benchmark::State& state) { Memcpy(state, ConfBytes() * kConfs); }
void BM_MemcpyConfInfo(benchmark::State& state) { Memcpy(state, ConfBytes() + sizeof(DCTConfInfoInConfTable)); }
void BM_MemcpyConf(benchmark::State& state) { Memcpy(state, ConfBytes()); }

BENCHMARK(BM_GetConfTablebyMCS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyWholeTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetConfInfobyMCS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyConfInfo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CancelSpeaker)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyConf)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
