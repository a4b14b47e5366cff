// Requests answered per second through MCU sessions (the request helper, the scripted
// MCU's acknowledgement, an acknowledgement handler with serial check, timer stop,
// wait-state clear and report), beside bare HuxPost round trips of the same 48-byte
// request between an application of the same process and the same MCU, one connection
// per benchmark thread in both.  Items are answered requests.
//
// Each side is pinned (benchnet::two_cpus: one CPU unless BENCH_CPUS names two): the
// library's side (benchmark threads, the library's and the baseline's applications, the
// node readers) and the scripted MCU.  cpu_us is the process's CPU time (every thread,
// the MCU's too) per answered request, which a busy machine disturbs far less than the
// rate.  Several repetitions give medians; --benchmark_enable_random_interleaving=true
// spreads the machine's load over both programs alike.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "bench/source/bench_loopback.h"
#include "control/session/mcu_session.h"
#include "control/session/session_dispatch.h"
#include "hux/include/hux.h"
#include "hux/include/hux_app.h"
#include "tests/support/test_mcu.h"
#include "tests/support/session_login_road.h"

namespace {

constexpr u16 kReq = 22026;  // MCS_MCU_CREATECONF_REQ
constexpr u16 kAck = 22027;  // MCU_MCS_CREATECONF_ACK
constexpr u16 kRawApp = 52;
constexpr int kMaxThreads = 16;
constexpr int kBatch = 50;  // requests per timed iteration and thread

std::atomic<u32> g_answered[kMaxThreads];
std::atomic<u32> g_raw_answered[kMaxThreads];
std::atomic<u32> g_logged_in{0};
int g_client_cpu = 0;
int g_mcu_cpu = 0;

// Items, and the process's CPU time per item over this thread's run (averaged over the
// threads, which run side by side).
void Report(benchmark::State& state, double cpu_before) {
    const double items = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<int64_t>(items));
    const double all = items * state.threads();
    state.counters["cpu_us"] = benchmark::Counter(all > 0 ? (benchnet::process_cpu_us() - cpu_before) / all : 0,
                                                  benchmark::Counter::kAvgThreads);
}

u32 OnReport(u32 session, u32 event, uintptr_t, u32) {
    if (session >= kMaxThreads) return 0;
    if (event == kAck) {
        g_answered[session].fetch_add(1);
        g_answered[session].notify_one();
    } else if (event == 1153) {
        g_logged_in.fetch_add(1);
        g_logged_in.notify_all();
    }
    return 0;
}

// The login road as far as the benchmark needs it.
void ConnectAck(CMcuSession* s, CMsgHandler* ins, const CMessage* m) {
    testsupport::PlayLoginAck(s, ins, m, false);
}
void SetTimer(CMcuSession*, CMsgHandler* ins, const CMessage* m) {
    u32 ms = 0;
    if (m->length >= 4) memcpy(&ms, m->content, 4);
    ins->PelmoSetTimer(TIMER_WAIT_REPLY, static_cast<int>(ms));
}
void Ack(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& msg) {
    if (!s->IsSerialNoTrue(&msg)) return;
    ins->PelmoKillTimer(TIMER_WAIT_REPLY);
    s->SetTimerState(0);
    p.m_bOwnRequest = msg.GetInstance() == s->m_dwMcuSrcId;
    s->NotifUI(msg.GetEventId(), p);
}

// The baseline's receiving instances.
class RawInstance : public CInstance {
    void InstanceEntry(CMessage* const m) override {
        const u16 ins = GetInsID();
        if (m->event != kAck || ins == 0 || ins > kMaxThreads) return;
        g_raw_answered[ins - 1].fetch_add(1);
        g_raw_answered[ins - 1].notify_one();
    }
};

struct World {
    testsupport::TestMcu mcu;
    zTemplate<RawInstance, kMaxThreads> raw;
    u32 raw_nodes[kMaxThreads] = {};
    std::vector<u8> raw_request;
    bool ok = false;
};
World* g_world = nullptr;

bool SetUpWorld() {
    benchnet::two_cpus(&g_client_cpu, &g_mcu_cpu);
    BindConnectHandler(22003, ConnectAck);
    BindConnectHandler(EV_SET_TIMER, SetTimer);
    BindServHandler(kAck, Ack);
    {
        benchnet::PinnedScope pinned(g_client_cpu);  // the library's application thread
        if (McsInit(0, 0) != 0) return false;
    }
    SetPelmodllCallBack(OnReport);
    g_world = new World();
    World& w = *g_world;
    {
        benchnet::PinnedScope pinned(g_mcu_cpu);  // its thread inherits the CPU
        if (!w.mcu.StartOnFreeAddress()) return false;
    }
    // The applications' threads and the node readers started below inherit it.
    benchnet::PinnedScope pinned(g_client_cpu);
    testsupport::McuReply ack;
    ack.event = kAck;
    w.mcu.SetFixture(kReq, {ack});
    if (w.raw.CreateApp("BenchRaw", kRawApp, 80, 5000) != 0) return false;
    w.raw_request = testsupport::MakeMcuMessage(1, 0, kReq, 0, {}, {});
    for (int i = 0; i < kMaxThreads; ++i) {
        CMcuSession& s = g_ptCtrlData->m_acMcuSession[i];
        int index = i;
        u32 reserved = 0;
        if (s.Create(static_cast<u16>(7000 + i), index, 75) != 0) return false;
        const char* address = w.mcu.address().c_str();
        if (s.ConnectMcuReq(address, w.mcu.port(), "admin", "admin", "admin", reserved) != 0) return false;
        w.raw_nodes[i] = HuxConnectTcpNode(w.mcu.address_net(), w.mcu.port(), 0, 0, 2000, nullptr, 0);
        if (w.raw_nodes[i] == 0) return false;
    }
    for (u32 seen = g_logged_in.load(); seen < kMaxThreads; seen = g_logged_in.load()) g_logged_in.wait(seen);
    w.ok = true;
    return true;
}

void TearDownWorld() {
    if (g_world == nullptr) return;
    for (int i = 0; i < kMaxThreads; ++i) {
        if (g_world->raw_nodes[i] != 0) HuxDisconnectTcpNode(g_world->raw_nodes[i]);
    }
    g_world->raw.QuitApp();
    SetPelmodllCallBack(nullptr);
    McsQuit();
    delete g_world;
    g_world = nullptr;
}

void BM_SessionRequests(benchmark::State& state) {
    const int t = state.thread_index();
    if (g_world == nullptr || !g_world->ok) {
        state.SkipWithError("set-up");
        return;
    }
    benchnet::PinnedScope pinned(g_client_cpu);
    CMcuSession& s = g_ptCtrlData->m_acMcuSession[t];
    TReqOptions opt;
    opt.m_nWaitState = 33;  // emTimerWaitCreateConf
    const double cpu_before = benchnet::process_cpu_us();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            const u32 before = g_answered[t].load();
            CMsgHeadInfo head(kReq, 6, 0, nullptr);
            if (s.PostRequest(head, opt) != 0) {
                state.SkipWithError("request refused");
                return;
            }
            g_answered[t].wait(before);
        }
    }
    Report(state, cpu_before);
    if (t == 0) g_world->mcu.ClearPosts();
}

void BM_BareHuxRoundTrips(benchmark::State& state) {
    const int t = state.thread_index();
    if (g_world == nullptr || !g_world->ok) {
        state.SkipWithError("set-up");
        return;
    }
    World& w = *g_world;
    benchnet::PinnedScope pinned(g_client_cpu);
    const double cpu_before = benchnet::process_cpu_us();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            const u32 before = g_raw_answered[t].load();
            if (HuxPost(HUX_MAKEIID(75, 0), kReq, w.raw_request.data(), static_cast<u32>(w.raw_request.size()),
                        w.raw_nodes[t], HUX_MAKEIID(kRawApp, t + 1), 0, 2000) != 0) {
                state.SkipWithError("post refused");
                return;
            }
            g_raw_answered[t].wait(before);
        }
    }
    Report(state, cpu_before);
    if (t == 0) w.mcu.ClearPosts();
}

BENCHMARK(BM_BareHuxRoundTrips)->Threads(1)->Threads(16)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_SessionRequests)->Threads(1)->Threads(16)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!SetUpWorld()) fprintf(stderr, "set-up failed\n");
    benchmark::RunSpecifiedBenchmarks();
    TearDownWorld();
    benchmark::Shutdown();
    return 0;
}
