/*
 * zav_platform.h - the platform services of the legacy stack: ticks, binary semaphores
 * used as plain locks, tasks and console lines, all taken from the platform library
 * by name at the first call. A missing platform function degrades: no tick (0), no
 * semaphore (creation fails), no task, no console line.
 *
 * Every tick the legacy stack reads goes through ZavTickGet, so tests can drive the tick
 * rules with ZavSetTickSource instead of sleeping.
 */
#ifndef SOURCE_MEDIA_ZAV_IMPL_ZAV_PLATFORM_H
#define SOURCE_MEDIA_ZAV_IMPL_ZAV_PLATFORM_H

#include <chrono>
#include <mutex>

#include "hux/include/hux.h"
#include "source/os/vorl_types.h"

namespace zav {

typedef u32 (*ZavTickSource)(void);

/* Platform tick counter and ticks per second (the replacement's while one is set). */
u32 ZavTickGet(void);
u32 ZavClkRateGet(void);
/* Replaces the tick counter and its rate; a null source restores the platform's. */
void ZavSetTickSource(ZavTickSource source, u32 rate);

BOOL32 ZavSemBCreate(SEMHANDLE* phSem);
BOOL32 ZavSemTake(SEMHANDLE hSem);
BOOL32 ZavSemTakeByTime(SEMHANDLE hSem, u32 dwLimit);
BOOL32 ZavSemGive(SEMHANDLE hSem);
BOOL32 ZavSemDelete(SEMHANDLE hSem);

TASKHANDLE ZavTaskCreate(HuxTaskEntry pfEntry, const char* szName, u8 byPriority, u32 dwStackSize, void* pvParam,
                         u16 wFlags);
void ZavTaskDelay(u32 dwMs);
u32 ZavTaskSelfID(void);
BOOL32 ZavRegTaskInfo(u32 dwTaskID, const char* szName);

/* One console line (screen only, as every legacy diagnostic). */
void ZavPrintf(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));

/* Holds a semaphore for a scope; `taken()` is false when there was none to take. */
class ZavSemGuard {
public:
    explicit ZavSemGuard(SEMHANDLE hSem) : m_hSem(hSem), m_bTaken(hSem && ZavSemTake(hSem)) {}
    ~ZavSemGuard() {
        if (m_bTaken) ZavSemGive(m_hSem);
    }
    ZavSemGuard(const ZavSemGuard&) = delete;
    ZavSemGuard& operator=(const ZavSemGuard&) = delete;
    bool taken() const { return m_bTaken; }

private:
    SEMHANDLE m_hSem;
    bool m_bTaken;
};

/* The lock of a legacy session: a plain, non-recursive lock with the scope of the
 * platform's binary semaphore, and a timed take. An uncontended take reads no clock,
 * which keeps the per-packet send path cheap. */
class ZavLock {
public:
    void Take() { m_lock.lock(); }
    /* FALSE when the lock was not taken within dwTicks platform ticks. */
    BOOL32 TakeByTime(u32 dwTicks) {
        if (m_lock.try_lock()) return TRUE;
        const u32 rate = ZavClkRateGet() ? ZavClkRateGet() : 1000;
        return m_lock.try_lock_for(std::chrono::milliseconds(static_cast<u64>(dwTicks) * 1000 / rate)) ? TRUE : FALSE;
    }
    void Give() { m_lock.unlock(); }

private:
    std::timed_mutex m_lock;
};

class ZavLockGuard {
public:
    explicit ZavLockGuard(ZavLock& lock) : m_lock(lock) { m_lock.Take(); }
    ~ZavLockGuard() { m_lock.Give(); }
    ZavLockGuard(const ZavLockGuard&) = delete;
    ZavLockGuard& operator=(const ZavLockGuard&) = delete;

private:
    ZavLock& m_lock;
};

}  // namespace zav

#endif /* SOURCE_MEDIA_ZAV_IMPL_ZAV_PLATFORM_H */
