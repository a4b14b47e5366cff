// The library's microsecond clock.
#include "source/os/vorl_clock.h"

#include <errno.h>
#include <stdio.h>

// Set at load, so any read through the pointer before vorl_init_time already uses the monotonic
// clock.
vorl_ts_func_t vorl_current_ts_us = GetCurrentTs2;

u64 GetCurrentTs2(void) {
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    // Seconds scaled to microseconds plus nanoseconds divided down: 3 s and 250000000 ns give
    // 3250000.
    return static_cast<u64>(now.tv_sec) * 1000000u + static_cast<u64>(now.tv_nsec) / 1000u;
}

BOOL32 SetTsFunc(void) {
    timespec resolution;
    if (clock_getres(CLOCK_MONOTONIC, &resolution) == 0) {
        printf("Monotonic clock resolution = %luns\n",
               static_cast<unsigned long>(resolution.tv_sec) * 1000000000ul + static_cast<unsigned long>(resolution.tv_nsec));
    }
    // Zero is GetCurrentTs2's failure value, so a zero reading leaves the pointer as it was.
    if (GetCurrentTs2() != 0) {
        vorl_current_ts_us = GetCurrentTs2;
        printf("Use monotonic clock\n");
        return TRUE;
    }
    printf("System not support monotonic clock\n");
    return FALSE;
}

s32 vorl_init_time(void) {
    SetTsFunc();
    return VORL_OK;
}

timespec vorl_deadline_after_ms(u32 ms) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // One carry suffices since both nanosecond parts are below a second: now at 900000000 ns plus
    // 1500 ms adds one second, then 1400000000 ns carries another and leaves 400000000.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

void vorl_sleep_ms(u32 ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the remaining time back into left, so an interrupted sleep resumes with the
    // remainder.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
