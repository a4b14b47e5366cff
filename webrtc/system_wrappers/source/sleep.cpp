/*
 * Sleeps the given number of milliseconds, resuming with the remaining time after signal
 * interruptions; zero or negative returns at once.
 */
#include "webrtc/system_wrappers/interface/sleep.h"

#include <errno.h>
#include <time.h>

namespace webrtc {

void SleepMs(int msecs) {
    if (msecs <= 0) return;
    timespec left;
    left.tv_sec = msecs / 1000;
    left.tv_nsec = (msecs % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace webrtc
