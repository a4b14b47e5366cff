// Ticks, time of day and memory of the platform stand-in.
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include "hux/include/hux.h"

namespace {

// Milliseconds from a clock that changes to the wall clock do not move: whole seconds times 1000
// plus the nanoseconds cut to whole milliseconds, e.g. 5 s and 250,000,000 ns give 5250.
uint64_t monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

extern "C" {

// Keeps only the low 32 bits of the millisecond count, so the value wraps to 0 after 2^32 ms,
// about 49.7 days.
uint32_t HuxTickGet(void) { return static_cast<uint32_t>(monotonic_ms()); }

uint64_t HuxTickGet64(void) { return monotonic_ms(); }

// 1000 ticks per second, since each tick above is one millisecond.
uint32_t HuxClkRateGet(void) { return 1000; }

// FALSE on a null output or when time or localtime_r fails; tm counts months from 0 and years from
// 1900, hence the added 1 and 1900.
BOOL32 HuxGetTimeInfo(THuxTimeInfo* ptTimeInfo) {
    if (ptTimeInfo == nullptr) return FALSE;
    time_t now = time(nullptr);
    struct tm local;
    if (now == static_cast<time_t>(-1) || localtime_r(&now, &local) == nullptr) return FALSE;
    ptTimeInfo->m_wYear = static_cast<uint16_t>(local.tm_year + 1900);
    ptTimeInfo->m_wMonth = static_cast<uint16_t>(local.tm_mon + 1);
    ptTimeInfo->m_wDay = static_cast<uint16_t>(local.tm_mday);
    ptTimeInfo->m_wHour = static_cast<uint16_t>(local.tm_hour);
    ptTimeInfo->m_wMinute = static_cast<uint16_t>(local.tm_min);
    ptTimeInfo->m_wSecond = static_cast<uint16_t>(local.tm_sec);
    return TRUE;
}

void* HuxMalloc(size_t size) { return malloc(size); }

void HuxFree(void* p) { free(p); }

}  // extern "C"
