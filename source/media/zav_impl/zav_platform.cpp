// Platform services of the legacy stack, bound by name at the first call.
#include "source/media/zav_impl/zav_platform.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>

#include "hux/include/hux_bind.h"

namespace zav {

namespace {
// Replacement tick counter. While it is non-null it overrides the platform's counter, and
// g_tickRate holds its ticks per second.
std::atomic<ZavTickSource> g_tickSource{nullptr};
// Rate of the replacement source. ZavSetTickSource stores 0 here whenever it clears the source.
std::atomic<u32> g_tickRate{0};
}  // namespace

u32 ZavTickGet(void) {
    // This acquire load pairs with the release store in ZavSetTickSource, so a caller that sees a
    // source also sees the rate stored before it.
    if (ZavTickSource source = g_tickSource.load(std::memory_order_acquire)) return source();
    // When the platform function cannot be bound, the result is 0 instead of a call through a null
    // pointer.
    auto fn = HUX_BOUND(HuxTickGet);
    return fn ? fn() : 0;
}

u32 ZavClkRateGet(void) {
    // Relaxed is enough for the rate: the acquire load of the source already orders it after the
    // rate's store.
    if (g_tickSource.load(std::memory_order_acquire)) return g_tickRate.load(std::memory_order_relaxed);
    auto fn = HUX_BOUND(HuxClkRateGet);
    return fn ? fn() : 0;
}

void ZavSetTickSource(ZavTickSource source, u32 rate) {
    // The rate is written before the source, so no reader can pair a new source with the old rate.
    g_tickRate.store(source ? rate : 0, std::memory_order_relaxed);
    g_tickSource.store(source, std::memory_order_release);
}

BOOL32 ZavSemBCreate(SEMHANDLE* phSem) {
    auto fn = HUX_BOUND(HuxSemBCreate);
    // Creation fails without touching the platform when the function is unbound or the out pointer
    // is null.
    if (!fn || !phSem) return FALSE;
    return fn(phSem);
}

BOOL32 ZavSemTake(SEMHANDLE hSem) {
    auto fn = HUX_BOUND(HuxSemTake);
    // A null handle is refused here rather than passed to the platform. The same pattern is used
    // by take-by-time, give and delete.
    return fn && hSem ? fn(hSem) : FALSE;
}

BOOL32 ZavSemTakeByTime(SEMHANDLE hSem, u32 dwLimit) {
    auto fn = HUX_BOUND(HuxSemTakeByTime);
    return fn && hSem ? fn(hSem, dwLimit) : FALSE;
}

BOOL32 ZavSemGive(SEMHANDLE hSem) {
    auto fn = HUX_BOUND(HuxSemGive);
    return fn && hSem ? fn(hSem) : FALSE;
}

BOOL32 ZavSemDelete(SEMHANDLE hSem) {
    auto fn = HUX_BOUND(HuxSemDelete);
    return fn && hSem ? fn(hSem) : FALSE;
}

TASKHANDLE ZavTaskCreate(HuxTaskEntry pfEntry, const char* szName, u8 byPriority, u32 dwStackSize, void* pvParam,
                         u16 wFlags) {
    auto fn = HUX_BOUND(HuxTaskCreate);
    // When the platform function is unbound the result is handle 0, so callers must treat 0 as no
    // task.
    return fn ? fn(pfEntry, szName, byPriority, dwStackSize, pvParam, wFlags, nullptr) : 0;
}

void ZavTaskDelay(u32 dwMs) {
    if (auto fn = HUX_BOUND(HuxTaskDelay)) fn(dwMs);
}

u32 ZavTaskSelfID(void) {
    auto fn = HUX_BOUND(HuxTaskSelfID);
    return fn ? fn() : 0;
}

BOOL32 ZavRegTaskInfo(u32 dwTaskID, const char* szName) {
    auto fn = HUX_BOUND(HuxRegTaskInfo);
    return fn ? fn(dwTaskID, szName) : FALSE;
}

void ZavPrintf(const char* szFormat, ...) {
    auto fn = HUX_BOUND(HuxPrintf);
    if (!fn) return;
    // Output longer than 1023 characters is cut by vsnprintf, which always leaves the buffer
    // terminated.
    char line[1024];
    va_list args;
    va_start(args, szFormat);
    vsnprintf(line, sizeof(line), szFormat, args);
    va_end(args);
    // The finished line is passed as a "%s" argument, so any percent sign in it is not read as a
    // format a second time.
    fn(TRUE, FALSE, "%s", line);
}

}  // namespace zav
