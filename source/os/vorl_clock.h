/*
 * vorl_clock.h - the microsecond clock every time stamp of the library comes from,
 * and deadlines on the same (monotonic) clock for timed waits.
 */
#ifndef SOURCE_OS_VORL_CLOCK_H
#define SOURCE_OS_VORL_CLOCK_H

#include <time.h>

#include "source/os/vorl_types.h"

typedef u64 (*vorl_ts_func_t)(void);

/* The library's clock in microseconds. It points at GetCurrentTs2 from load on, so
 * it can be read before the start-up; vorl_init_time confirms the choice. */
extern vorl_ts_func_t vorl_current_ts_us;

/* Chooses the clock and reports it on standard output; always VORL_OK. */
s32 vorl_init_time(void);
/* The same choice; TRUE when the monotonic clock is installed. */
BOOL32 SetTsFunc(void);
/* Monotonic clock in microseconds; 0 when it cannot be read. */
u64 GetCurrentTs2(void);

/* The monotonic time `ms` milliseconds from now, nanoseconds kept below one second. */
struct timespec vorl_deadline_after_ms(u32 ms);

/* Sleeps `ms` milliseconds; a signal does not cut the pause short. */
void vorl_sleep_ms(u32 ms);

#endif /* SOURCE_OS_VORL_CLOCK_H */
