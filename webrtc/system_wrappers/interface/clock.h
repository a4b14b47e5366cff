// Time source of the engine.  Every class that measures time takes a Clock* so that
// tests drive it with a SimulatedClock; production code passes GetRealTimeClock().
#ifndef WEBRTC_SYSTEM_WRAPPERS_INTERFACE_CLOCK_H_
#define WEBRTC_SYSTEM_WRAPPERS_INTERFACE_CLOCK_H_

#include <stdint.h>

#include <atomic>

namespace webrtc {

// Seconds from 1900-01-01 (NTP era 0) to 1970-01-01.
const uint32_t kNtpJan1970 = 2208988800UL;
// One NTP fraction unit is 2^-32 seconds.
const double kMagicNtpFractionalUnit = 4.294967296E+9;

class Clock {
public:
    virtual ~Clock() {}

    // Monotonic time: never steps back, unrelated to the time of day.
    virtual int64_t TimeInMilliseconds() = 0;
    virtual int64_t TimeInMicroseconds() = 0;

    // Time of day: microseconds since 1970-01-01 00:00:00 UTC.
    virtual int64_t WallTimeInMicroseconds() = 0;

    // Time of day in NTP form (seconds since 1900 and 2^-32 fractions of a second).
    void CurrentNtp(uint32_t& seconds, uint32_t& fractions);
    // Time of day in NTP form as milliseconds since 1900.
    int64_t CurrentNtpInMilliseconds();

    // The process's clock on the system time; never deleted.
    static Clock* GetRealTimeClock();
};

// A clock that moves only when told to.  Monotonic and wall time are one counter, so a
// test that starts it at a known date sees that date in every time of day it produces.
// Reading it from other threads while a test advances it is safe.
class SimulatedClock : public Clock {
public:
    explicit SimulatedClock(int64_t initial_time_us) : time_us_(initial_time_us) {}

    int64_t TimeInMilliseconds() override;
    int64_t TimeInMicroseconds() override;
    int64_t WallTimeInMicroseconds() override;

    void AdvanceTimeMilliseconds(int64_t milliseconds);
    void AdvanceTimeMicroseconds(int64_t microseconds);

private:
    std::atomic<int64_t> time_us_;
};

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_INTERFACE_CLOCK_H_
