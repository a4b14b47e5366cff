/*
 * Backs the Clock interface with the POSIX clocks and supplies the NTP conversions that every
 * Clock shares. RealTimeClock reads CLOCK_MONOTONIC for its millisecond and microsecond time and
 * CLOCK_REALTIME for the time of day. CurrentNtp turns that time of day into NTP seconds and
 * fraction, CurrentNtpInMilliseconds builds on it, and SimulatedClock only reads and moves its one
 * atomic counter.
 */
#include "webrtc/system_wrappers/interface/clock.h"

#include <time.h>

namespace webrtc {
namespace {

int64_t ReadMicroseconds(clockid_t id) {
    timespec ts;
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

class RealTimeClock : public Clock {
public:
    int64_t TimeInMilliseconds() override { return TimeInMicroseconds() / 1000; }
    int64_t TimeInMicroseconds() override { return ReadMicroseconds(CLOCK_MONOTONIC); }
    int64_t WallTimeInMicroseconds() override { return ReadMicroseconds(CLOCK_REALTIME); }
};

}  // namespace

void Clock::CurrentNtp(uint32_t& seconds, uint32_t& fractions) {
    const int64_t now_us = WallTimeInMicroseconds();
    const int64_t secs = now_us / 1000000;
    const int64_t us = now_us % 1000000;
    // The cast keeps the seconds modulo 2^32. Example for the fraction: 0.5 s past the second
    // gives us 500000, and ((500000 << 32) + 999999) / 1000000 is 2147483648, that is 2^31.
    seconds = static_cast<uint32_t>(secs + kNtpJan1970);
    // Rounded up so that converting the fraction back to microseconds gives us again.
    fractions = static_cast<uint32_t>(((static_cast<uint64_t>(us) << 32) + 999999) / 1000000);
}

int64_t Clock::CurrentNtpInMilliseconds() {
    uint32_t seconds;
    uint32_t fractions;
    CurrentNtp(seconds, fractions);
    // Floors the fraction to whole milliseconds: 2147483648 * 1000 >> 32 is 500.
    return static_cast<int64_t>(seconds) * 1000 + ((static_cast<uint64_t>(fractions) * 1000) >> 32);
}

Clock* Clock::GetRealTimeClock() {
    static Clock* const clock = new RealTimeClock();
    return clock;
}

int64_t SimulatedClock::TimeInMilliseconds() { return time_us_ / 1000; }

int64_t SimulatedClock::TimeInMicroseconds() { return time_us_; }

int64_t SimulatedClock::WallTimeInMicroseconds() { return time_us_; }

void SimulatedClock::AdvanceTimeMilliseconds(int64_t milliseconds) { time_us_ += milliseconds * 1000; }

void SimulatedClock::AdvanceTimeMicroseconds(int64_t microseconds) { time_us_ += microseconds; }

}  // namespace webrtc
