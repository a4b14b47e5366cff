/*
 * Measures how far each frame's arrival strays from the spacing of its RTP timestamp.
 * CalculateDelay unwraps the timestamp by counting 32-bit wraps since the previous accepted frame,
 * converts the tick distance to ms at 90 ticks per ms, and subtracts that from the wall-clock
 * distance. Reset, which the constructor calls, drops the reference frame, so the next frame only
 * becomes the reference. A rejected frame leaves the reference in place, and
 * CurrentTimeStampDiffMs reports the last accepted distance.
 */
#include "webrtc/modules/video_coding/main/source/inter_frame_delay.h"

#include "webrtc/modules/remote_bitrate_estimator/include/rtp_to_ntp.h"
#include "webrtc/modules/video_coding/main/source/trace_id.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// Frame delays from this on are worth a warning in the trace.
const int64_t kWarnDelayMs = 1501;

}  // namespace

VCMInterFrameDelay::VCMInterFrameDelay(int vcm_id, int receiver_id, int64_t currentWallClock)
    : _vcm_id(vcm_id), _receiver_id(receiver_id) {
    Reset(currentWallClock);
}

void VCMInterFrameDelay::Reset(int64_t currentWallClock) {
    _zeroWallClock = currentWallClock;
    _wrapArounds = 0;
    _prevWallClock = 0;
    _prevTimestamp = 0;
    _dTS = 0;
}

void VCMInterFrameDelay::CheckForWrapArounds(uint32_t timestamp) {
    _wrapArounds += synchronization::CheckForWrapArounds(timestamp, _prevTimestamp);
}

bool VCMInterFrameDelay::CalculateDelay(uint32_t timestamp, int64_t* delay, int64_t currentWallClock) {
    // A zero wall clock means no frame is held yet, so this frame becomes the reference with a
    // delay of 0.
    if (_prevWallClock == 0) {
        _prevWallClock = currentWallClock;
        _prevTimestamp = timestamp;
        *delay = 0;
        return true;
    }
    const int32_t prevWrapArounds = _wrapArounds;
    CheckForWrapArounds(timestamp);
    const int32_t wrapAroundsSincePrev = _wrapArounds - prevWrapArounds;
    // A backward wrap, or a smaller timestamp within the same wrap, means the frame is older than
    // the reference.
    if (wrapAroundsSincePrev < 0 || (wrapAroundsSincePrev == 0 && timestamp < _prevTimestamp)) {
        // Reordered: the previous frame stays the reference.
        *delay = 0;
        return false;
    }

    // Example: a previous timestamp of 4294964296, a timestamp of 3000 and one wrap give 3000 +
    // 2^32 - 4294964296 = 6000 ticks, so _dTS is 67 ms; arriving 80 ms after the previous frame
    // makes the delay 13.
    const int64_t distance = static_cast<int64_t>(timestamp) + (static_cast<int64_t>(wrapAroundsSincePrev) << 32) -
                             static_cast<int64_t>(_prevTimestamp);
    _dTS = static_cast<int64_t>(distance / 90.0 + 0.5);
    *delay = currentWallClock - _prevWallClock - _dTS;

    Trace::Add(*delay >= kWarnDelayMs ? kTraceWarning : kTraceDebug, kTraceVideoCoding,
               VCMId(_vcm_id, _receiver_id),
               "IFD: TS %lu prevTS %lu wrap %ld prevWrap %ld wrapSincePrev %ld dTS %lld Ms %lld prevMs %lld delay %lld",
               static_cast<unsigned long>(timestamp), static_cast<unsigned long>(_prevTimestamp),
               static_cast<long>(_wrapArounds), static_cast<long>(prevWrapArounds),
               static_cast<long>(wrapAroundsSincePrev), static_cast<long long>(_dTS),
               static_cast<long long>(currentWallClock), static_cast<long long>(_prevWallClock),
               static_cast<long long>(*delay));

    _prevTimestamp = timestamp;
    _prevWallClock = currentWallClock;
    return true;
}

uint32_t VCMInterFrameDelay::CurrentTimeStampDiffMs() const { return _dTS < 0 ? 0 : static_cast<uint32_t>(_dTS); }

}  // namespace webrtc
