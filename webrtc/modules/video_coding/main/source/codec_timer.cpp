/*
 * Measures decode durations and keeps a filtered maximum that RequiredDecodeTimeMs returns.
 * StopTimer ignores the first report after Reset. Each later report goes to UpdateMaxHistory,
 * which raises a running maximum while less than a second has passed since the newest history
 * entry; otherwise it pushes an entry at index 0 of the 20-slot history. ProcessHistory then takes
 * the largest of the running value and the entries from the last 20 seconds.
 */
#include "webrtc/modules/video_coding/main/source/codec_timer.h"

namespace webrtc {
namespace {

const int64_t kShortMaxWindowMs = 1000;
const int64_t kHistoryWindowMs = 20000;

}  // namespace

VCMCodecTimer::VCMCodecTimer() { Reset(); }

void VCMCodecTimer::Reset() {
    _filteredMax = 0;
    _firstDecodeTime = true;
    _shortMax = 0;
    // A timeMs of -1 marks an empty slot, and ProcessHistory stops at the first one.
    for (VCMShortMaxSample& sample : _history) sample = {0, -1};
}

int32_t VCMCodecTimer::StopTimer(int64_t startTimeMs, int64_t nowMs) {
    const int32_t decodeTime = static_cast<int32_t>(nowMs - startTimeMs);
    if (_firstDecodeTime) {
        // The first decode after a reset includes start-up work.
        _firstDecodeTime = false;
        return decodeTime;
    }
    UpdateMaxHistory(decodeTime, nowMs);
    ProcessHistory(nowMs);
    return decodeTime;
}

void VCMCodecTimer::UpdateMaxHistory(int32_t decodeTime, int64_t nowMs) {
    if (_history[0].timeMs >= 0 && nowMs - _history[0].timeMs < kShortMaxWindowMs) {
        if (decodeTime > _shortMax) _shortMax = decodeTime;
        return;
    }
    // A new one-second window: the newest entry goes first, the oldest falls out.
    if (_history[0].timeMs != -1) {
        for (int i = kMaxHistory - 1; i > 0; --i) _history[i] = _history[i - 1];
    }
    if (_shortMax == 0) _shortMax = decodeTime;
    _history[0] = {_shortMax, nowMs};
    _shortMax = 0;
}

void VCMCodecTimer::ProcessHistory(int64_t nowMs) {
    _filteredMax = _shortMax;
    for (const VCMShortMaxSample& sample : _history) {
        if (sample.timeMs == -1 || nowMs - sample.timeMs > kHistoryWindowMs) break;
        if (sample.shortMax > _filteredMax) _filteredMax = sample.shortMax;
    }
}

int32_t VCMCodecTimer::RequiredDecodeTimeMs(webrtc::FrameType) const { return _filteredMax; }

}  // namespace webrtc
