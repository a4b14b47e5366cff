// Monitor frames on their way to the application.  The adapter's path: the receiver
// wrapper's FrameCBProc (the frame record, g_lock, the slot's callback) and
// CMcsAdp::CallBackProcFrame (the console switch, the application's record, the
// adapter's monitor slot) to the application's callback.  Beside it the baseline: the
// application's callback called straight with the media library's frame header, as the
// binding's receiver calls its own frame callback.  The same video frame header in both;
// 1 thread (one receiver) and 16 threads (16 receivers, each on its own slot, all through
// the one g_lock) - the 16-thread figure against the baseline's shows the lock's
// contention.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "binding/ombrix_compatible/zavvorlane.h"
#include "control/adapter/dclog.h"
#include "control/adapter/pelmodllapi.h"
#include "control/adapter/pelmodlladp.h"
#include "control/adapter/rtprcv.h"
#include "hux/include/hux.h"

namespace {

constexpr int kReceivers = 16;
constexpr int kFirstSlot = 100;  // the wrappers' slots in g_aCbInfo

u8 g_abyFrame[4096];

// The application's frame callback: reads what an application reads first.
void AppFrame(DCTFrameInfo* f, unsigned long ctx) {
    u32 size = f->m_dwDataSize;
    benchmark::DoNotOptimize(size);
    benchmark::DoNotOptimize(ctx);
}
// The same callback given the media library's frame header (the baseline).
void AppFrameHdr(PFRAMEHDR f, uintptr_t ctx) {
    u32 size = f->m_dwDataSize;
    benchmark::DoNotOptimize(size);
    benchmark::DoNotOptimize(ctx);
}
// Called through a pointer the compiler cannot see through, as the library calls it.
void (*volatile g_pfDirect)(PFRAMEHDR, uintptr_t) = &AppFrameHdr;

// The library started once; the 16 wrappers' slots and the adapter's monitor slots of
// session index 0, channels 0..15, filled as StartMonitorReq and CVorlaneRcv::Create fill
// them.
bool Ready() {
    static const bool ok = [] {
        char achDir[] = "/tmp/adapter_frame_bench.XXXXXX";
        if (mkdtemp(achDir) == nullptr) return false;
        TPelmodllInitParam p{};
        strncpy(p.m_achLogPath, achDir, sizeof p.m_achLogPath - 1);
        p.m_byLogNum = 1;
        p.m_dwLogSize = 1u << 20;
        if (!HuxInit(0, 0, nullptr, 512, 1024)) return false;
        const u16 wRet = PelmodllInit(&p, 20000);
        if (wRet != 0 || CMcsAdp::m_cMcsAdp == nullptr) {
            fprintf(stderr, "PelmodllInit: %u\n", wRet);
            return false;
        }
        DCLogSwitch(0, 0, 0, nullptr);
        std::lock_guard<std::mutex> guard(g_lock);
        for (int c = 0; c < kReceivers; ++c) {
            g_aCbInfo[kFirstSlot + c] =
                TCbInfo{static_cast<u64>(c), reinterpret_cast<void*>(&CMcsAdp::CallBackProcFrame)};
            CMcsAdp::m_cMcsAdp->m_atMonitorCb[0][c] =
                TCbInfo{static_cast<u64>(0xC0 + c), reinterpret_cast<void*>(&AppFrame)};
        }
        return true;
    }();
    return ok;
}

FRAMEHDR VideoFrame() {
    FRAMEHDR f;
    memset(&f, 0, sizeof f);
    f.m_byMediaType = 106;
    f.m_pData = g_abyFrame;
    f.m_dwDataSize = sizeof g_abyFrame;
    f.m_byFrameRate = 30;
    f.m_dwFrameID = 7;
    f.m_dwTimeStamp = 90000;
    f.m_dwSSRC = 0x1234;
    f.m_tVideoParam.m_bKeyFrame = 1;
    f.m_tVideoParam.m_wVideoWidth = 1280;
    f.m_tVideoParam.m_wVideoHeight = 720;
    return f;
}

void BM_BindingCallback(benchmark::State& state) {
    FRAMEHDR f = VideoFrame();
    const uintptr_t ctx = static_cast<uintptr_t>(0xC0 + state.thread_index() % kReceivers);
    for (auto _ : state) {
        f.m_dwFrameID++;
        g_pfDirect(&f, ctx);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BindingCallback)->Threads(1)->Threads(kReceivers)->UseRealTime();

void BM_AdapterFramePath(benchmark::State& state) {
    if (!Ready()) {
        state.SkipWithError("the library did not start");
        return;
    }
    FRAMEHDR f = VideoFrame();
    const uintptr_t slot = static_cast<uintptr_t>(kFirstSlot + state.thread_index() % kReceivers);
    for (auto _ : state) {
        f.m_dwFrameID++;
        CVorlaneRcv::FrameCBProc(&f, slot);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdapterFramePath)->Threads(1)->Threads(kReceivers)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
