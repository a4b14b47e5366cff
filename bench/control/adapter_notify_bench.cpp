// Session notifications through McsNotify to a handler that returns at once, over a
// session of 64 conferences of 192 terminals: a status notification of 64 terminals (one
// copy of the conference and one terminal list serve every entry) and the
// conference-information notification (the table, then the description of one
// conference).  Beside them memcpy of the bytes the same calls copy, and of the 65
// conference copies the status notification once made.  The adapter log is switched off.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "control/adapter/dclog.h"
#include "control/adapter/notify_records.h"
#include "tests/support/adapter_conf_fixture.h"

namespace {

using namespace testsupport::adpconf;

const bool g_bound = [] {
    BindConnectHandler(22003, LoginAck);
    return true;
}();

constexpr int kConfs = 64;
constexpr int kStatusMts = 64;

class ReturnAtOnce final : public CMcsCBHandler {
public:
    u32 CBHandle(u32, unsigned long, u32 dwLen, u32) override {
        bytes_ += dwLen;
        return 0;
    }
    u64 bytes_ = 0;
};

ReturnAtOnce g_handler;

Library* Lib() {
    static Library* lib = [] {
        auto* l = new Library();
        char achDir[] = "/tmp/adapter_notify_bench.XXXXXX";
        if (mkdtemp(achDir) == nullptr || !l->Start(achDir)) return static_cast<Library*>(nullptr);
        DCLogSwitch(0, 0, 0, nullptr);
        AddCopiesOfA(l->Session(), kConfs);
        CMcsAdp::m_cMcsAdp->m_pcCBHandler.store(&g_handler);
        return l;
    }();
    return lib;
}

size_t ConfBytes() { return sizeof(CConf) + (192 + 2 + 1) * sizeof(CMt); }

struct Staged {
    std::vector<u8> data;
    tagMcsParam param;
    explicit Staged(std::vector<u8> d) : data(std::move(d)) {
        param.m_pbyMsgBody = data.data();
        param.m_dwBodyLen = static_cast<u32>(data.size());
    }
};

void BM_StatusOf64Terminals(benchmark::State& state) {
    Library* lib = Lib();
    if (lib == nullptr) return state.SkipWithError("no session");
    std::vector<u8> d(kIdA.m_abyConfId, kIdA.m_abyConfId + 16);
    for (int i = 0; i < kStatusMts; ++i) {
        std::vector<u8> e(65, 0);
        const TMt t = Mt(LOCAL_MCUIDX, static_cast<u8>(100 + i), TYPE_MT, 0, 1);
        memcpy(e.data(), &t, 6);
        d.insert(d.end(), e.begin(), e.end());
    }
    Staged s(d);
    const u64 before = g_handler.bytes_;
    for (auto _ : state) {
        CMcsAdp::McsNotify(static_cast<u32>(lib->index()), 1307, reinterpret_cast<unsigned long>(&s.param), 0);
    }
    if (g_handler.bytes_ - before != state.iterations() * kStatusMts * sizeof(DCTMtStatus)) {
        state.SkipWithError("not 64 statuses");
    }
}

void BM_ConfInfoOf192Terminals(benchmark::State& state) {
    Library* lib = Lib();
    if (lib == nullptr) return state.SkipWithError("no session");
    Staged s(std::vector<u8>(kIdA.m_abyConfId, kIdA.m_abyConfId + 16));
    const u64 before = g_handler.bytes_;
    for (auto _ : state) {
        CMcsAdp::McsNotify(static_cast<u32>(lib->index()), 1206, reinterpret_cast<unsigned long>(&s.param), 0);
    }
    if (g_handler.bytes_ - before != state.iterations() * (sizeof(DCTConfTable) + sizeof(DCTConfInfoInConfTable))) {
        state.SkipWithError("not the table and the description");
    }
}

void Memcpy(benchmark::State& state, size_t bytes) {
    std::vector<char> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
// The status copies the conference and its local terminal list once per notification.
void BM_MemcpyConfAndList(benchmark::State& state) { Memcpy(state, ConfBytes() + 192 * sizeof(CMt)); }
// What it copied when every entry read the conference again (the former baseline).
void BM_Memcpy65Confs(benchmark::State& state) { Memcpy(state, ConfBytes() * (kStatusMts + 1)); }
// The description copies one conference and writes its record.
void BM_MemcpyConfInfo(benchmark::State& state) {
    Memcpy(state, ConfBytes() + sizeof(DCTConfInfoInConfTable) + sizeof(DCTConfTable));
}

BENCHMARK(BM_StatusOf64Terminals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyConfAndList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy65Confs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfInfoOf192Terminals)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyConfInfo)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
