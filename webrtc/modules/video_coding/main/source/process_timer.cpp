/*
 * Periodic timer: TimeUntilProcess counts down from the last Processed call, or from construction,
 * and stays at 0 when overdue. For example, a period of 1000 ms with 1200 ms elapsed gives 0.
 */
#include "webrtc/modules/video_coding/main/source/process_timer.h"

#include "webrtc/system_wrappers/interface/clock.h"

namespace webrtc {

VCMProcessTimer::VCMProcessTimer(Clock* clock, uint32_t periodMs)
    : _clock(clock), _periodMs(periodMs), _latestMs(clock->TimeInMilliseconds()) {}

uint32_t VCMProcessTimer::TimeUntilProcess() const {
    const int64_t left = static_cast<int64_t>(_periodMs) - (_clock->TimeInMilliseconds() - _latestMs);
    return left < 0 ? 0 : static_cast<uint32_t>(left);
}

void VCMProcessTimer::Processed() { _latestMs = _clock->TimeInMilliseconds(); }

}  // namespace webrtc
