// A periodic timer the video channel schedules its own periodic work with.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_PROCESS_TIMER_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_PROCESS_TIMER_H_

#include <stdint.h>

namespace webrtc {

class Clock;

class VCMProcessTimer {
public:
    // clock: not owned.  The period starts now.
    VCMProcessTimer(Clock* clock, uint32_t periodMs);

    uint32_t Period() const { return _periodMs; }
    // Milliseconds until the work is due, 0 when it is.
    uint32_t TimeUntilProcess() const;
    // The work was done now.
    void Processed();

private:
    Clock* _clock;
    uint32_t _periodMs;
    int64_t _latestMs;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_PROCESS_TIMER_H_
