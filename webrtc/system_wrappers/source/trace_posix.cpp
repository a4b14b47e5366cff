/*
 * Supplies the platform parts of trace lines: the timestamp with milliseconds since the previous
 * line, and the header's date and build lines. Every time reading comes from a clock that
 * SetTimeSource can replace, falling back to the real-time clock. AddTime keeps separate previous
 * values for API-call lines and for the rest, guarded by its own lock.
 */
#include "webrtc/system_wrappers/source/trace_posix.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/source/trace_texts.h"

namespace webrtc {

namespace trace_texts {
// Compile date and time of this file, shown in the header's build line.
const char kBuildInfo[] = __DATE__ " " __TIME__;
}  // namespace trace_texts

namespace {

std::atomic<Clock*> time_source(0);

Clock* TimeSource() {
    Clock* clock = time_source.load();
    return clock ? clock : Clock::GetRealTimeClock();
}

// Local calendar time and the millisecond within the second, from the time source.
bool LocalNow(tm* local, uint32_t* ms) {
    const int64_t now_us = TimeSource()->WallTimeInMicroseconds();
    const time_t secs = static_cast<time_t>(now_us / 1000000);
    // Milliseconds within the second: 1,234,567 µs gives 1 s and 234 ms.
    if (ms) *ms = static_cast<uint32_t>((now_us % 1000000) / 1000);
    return localtime_r(&secs, local) != 0;
}

}  // namespace

void Trace::SetTimeSource(Clock* clock) { time_source = clock; }

TracePosix::TracePosix() : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()) {
    const uint32_t now_seconds = static_cast<uint32_t>(TimeSource()->WallTimeInMicroseconds() / 1000000);
    // Both start at the whole-second count; with a real clock that far exceeds any millisecond
    // value, so the first line of each kind wraps to a delta of 0.
    prev_api_tick_count_ = now_seconds;
    prev_tick_count_ = now_seconds;
}

TracePosix::~TracePosix() {
    // The writer calls this object's header texts: stop it while they still exist.
    Shutdown();
    delete crit_sect_;
}

int32_t TracePosix::AddTime(char* trace_message, TraceLevel level) {
    tm local;
    uint32_t ms;
    if (!LocalNow(&local, &ms)) return -1;

    uint32_t prev;
    {
        CriticalSectionScoped lock(crit_sect_);
        uint32_t& slot = (level == kTraceApiCall) ? prev_api_tick_count_ : prev_tick_count_;
        prev = slot;
        slot = ms;
    }
    // Both values are milliseconds within a second: 200 then 450 gives 250, while 900 then 100
    // wraps around and the check below makes it 0.
    uint32_t delta = ms - prev;
    if (prev == 0 || delta > 0x0FFFFFFF) delta = 0;  // no previous line, or it was later
    if (delta > 99999) delta = 99999;

    return sprintf(trace_message, trace_texts::kTimeFormat, static_cast<unsigned>(local.tm_mon + 1),
                   static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                   static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec), ms,
                   static_cast<unsigned long>(delta));
}

int32_t TracePosix::AddBuildInfo(char* trace_message) const {
    return sprintf(trace_message, trace_texts::kBuildLineFormat, trace_texts::kBuildInfo);
}

int32_t TracePosix::AddDateTimeInfo(char* trace_message) const {
    const time_t secs = static_cast<time_t>(TimeSource()->WallTimeInMicroseconds() / 1000000);
    char text[64];
    // ctime_r needs at least 26 bytes; its fixed form puts the newline at index 24.
    if (!ctime_r(&secs, text)) return -1;
    text[24] = '\0';  // the 24-character form, without ctime's newline
    return sprintf(trace_message, trace_texts::kDateLineFormat, text);
}

}  // namespace webrtc
