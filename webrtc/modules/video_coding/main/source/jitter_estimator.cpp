/*
 * Tracks the largest recent frame delay with a slowly decaying hold and turns it into a playout
 * jitter delay. UpdateEstimate feeds each frame delay into a running average and the held maximum,
 * and restarts the 120 s hold whenever the maximum is raised or confirmed. GetJitterEstimate adds
 * a fixed margin, an allowance for retransmission rounds built from the RTT filter's average, and
 * a 2% safety factor; in kMaxEstimate mode it never returns less than it did before. UpdateRtt
 * forwards samples to that filter, and the NACK counters are kept without entering the estimate.
 */
#include "webrtc/modules/video_coding/main/source/jitter_estimator.h"

#include <math.h>

#include "webrtc/modules/video_coding/main/source/trace_id.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// Without a new or confirmed maximum for this long, the maximum decays by a quarter.
const int64_t kMaxHoldMs = 120000;
// A delay within this of the maximum confirms it.
const int64_t kConfirmMarginMs = 50;
// Weight of the old average in the exponential average of frame delays, so each new delay adds 5%.
const double kAvgFilterFactor = 0.95;
// Added to the held maximum before any other term.
const double kBaseMarginMs = 10.0;
// Added once per retransmission round.
const double kRetryMarginMs = 20.0;
// Final multiplier: an estimate of 100 ms becomes 102 ms.
const double kSafetyFactor = 1.02;

}  // namespace

VCMJitterEstimator::VCMJitterEstimator(Clock* clock, int32_t vcmId, int32_t receiverId)
    : _vcmId(vcmId), _receiverId(receiverId), _nackLimit(3), _filterJitterEstimate(0), _nackCount(0),
      _nackListCount(0), _rttFilter(vcmId, receiverId), _jitterEstimateMode(kLastEstimate), _maxJitterEstimateMs(0),
      _clock(clock) {
    // Reset leaves _nackListCount, the mode and _maxJitterEstimateMs alone, so those start from
    // the initializer list.
    Reset();
}

void VCMJitterEstimator::Reset() {
    _maxjitterMs = 0;
    _avgjitterMs = 0;
    _startTimeMs = 0;
    _newMaxCount = 0;
    _nackCount = 0;
    _filterJitterEstimate = 0;
    _rttFilter.Reset();
}

void VCMJitterEstimator::UpdateEstimate(int64_t frameDelayMS, uint32_t frameSizeBytes, bool) {
    const int32_t id = VCMId(_vcmId, _receiverId);
    Trace::Add(kTraceDebug, kTraceVideoCoding, id, "Jitter estimate updated with: frameSize=%d frameDelayMS=%d",
               static_cast<int>(frameSizeBytes), static_cast<int>(frameDelayMS));
    // A zero-size frame leaves the average, the maximum and the hold untouched.
    if (frameSizeBytes == 0) return;

    // The first delay seeds the average, and later ones blend in: avg 40 and delay 60 give 0.95*40
    // + 0.05*60 = 41.
    _avgjitterMs = _avgjitterMs == 0 ? frameDelayMS
                                     : kAvgFilterFactor * _avgjitterMs + (1 - kAvgFilterFactor) * frameDelayMS;
    const int64_t now = _clock->TimeInMilliseconds();
    const uint32_t delay = static_cast<uint32_t>(frameDelayMS);
    int newMax = 0;
    // A maximum of 0 means none is held yet: the first delay becomes the maximum and starts the
    // hold period.
    if (_maxjitterMs == 0) {
        _maxjitterMs = delay;
        _startTimeMs = now;
    } else {
        // After more than 120 s without a raise or confirmation, the maximum drops to three
        // quarters but not below the rounded average: max 200 and avg 170 give max(150, 170) =
        // 170.
        if (now - _startTimeMs > kMaxHoldMs) {
            const uint32_t decayed = (_maxjitterMs * 3) / 4;
            const uint32_t average = static_cast<uint32_t>(floor(_avgjitterMs + 0.5));
            Trace::Add(kTraceDebug, kTraceVideoCoding, id, "Jitter estimate max timeout: max=(%d,%d) avg=%f",
                       static_cast<int>(_maxjitterMs), static_cast<int>(decayed), _avgjitterMs);
            _maxjitterMs = decayed > average ? decayed : average;
            _startTimeMs = now;
        }
        // A larger delay becomes the new maximum, restarts the hold and is also traced at warning
        // level.
        if (delay > _maxjitterMs) {
            _maxjitterMs = delay;
            _startTimeMs = now;
            ++_newMaxCount;
            newMax = 1;
            TraceUpdateState(kTraceWarning, frameDelayMS, newMax);
        } else if (frameDelayMS + kConfirmMarginMs > static_cast<int64_t>(_maxjitterMs)) {
            _startTimeMs = now;
        }
    }
    TraceUpdateState(kTraceDebug, frameDelayMS, newMax);
}

void VCMJitterEstimator::TraceUpdateState(TraceLevel level, int64_t frameDelayMS, int newMax) const {
    Trace::Add(level, kTraceVideoCoding, VCMId(_vcmId, _receiverId),
               "Jitter estimate update state: cur=%d max=%d newMax=%d newMaxCount=%d avg=%f",
               static_cast<int>(frameDelayMS), static_cast<int>(_maxjitterMs), newMax, static_cast<int>(_newMaxCount),
               _avgjitterMs);
}

int VCMJitterEstimator::GetJitterEstimate(double rttMultiplier, uint8_t rtxRetryCount, bool rtxRetryWaitRTT,
                                          bool rtxRetryWaitReordered, TraceLevel traceLevel) {
    // Without retransmission rounds the estimate is just this base.
    const double base = _maxjitterMs + kBaseMarginMs;
    const uint32_t rtt = _rttFilter.RttMsAverage();
    double estimate = base;
    if (rtxRetryCount > 0) {
        // Example: max 40, rtt 100, multiplier 1, two rounds, both flags false gives 100 + 50 + 40
        // = 190. Reordering doubles the base, and waiting for the RTT adds one more rtt.
        estimate = rtt * rttMultiplier + (rtxRetryWaitReordered ? 2 * base : base) + kRetryMarginMs * rtxRetryCount;
        if (rtxRetryWaitRTT) estimate += rtt;
    }
    // 190 * 1.02 = 193.8, and adding 0.5 before truncation rounds it to 194.
    int result = static_cast<int>(estimate * kSafetyFactor + 0.5);
    Trace::Add(traceLevel, kTraceVideoCoding, VCMId(_vcmId, _receiverId),
               "Video JB status: base jitterCur=%f jitterFilter=%f rtt=%u rttMulti=%f rtxCount=%u rtxWaitRTT=%u "
               "rtxWaitReorder=%u estMode=%d estMax=%d estCur=%d",
               base, _filterJitterEstimate, rtt, rttMultiplier, static_cast<unsigned>(rtxRetryCount),
               static_cast<unsigned>(rtxRetryWaitRTT), static_cast<unsigned>(rtxRetryWaitReordered),
               static_cast<int>(_jitterEstimateMode), _maxJitterEstimateMs, result);
    // The result is raised to the largest one handed out so far and then recorded; in
    // kLastEstimate mode _maxJitterEstimateMs stays as it was.
    if (_jitterEstimateMode == kMaxEstimate) {
        if (result < _maxJitterEstimateMs) result = _maxJitterEstimateMs;
        _maxJitterEstimateMs = result;
    }
    return result;
}

void VCMJitterEstimator::UpdateRtt(uint32_t rttMs) { _rttFilter.Update(rttMs); }

void VCMJitterEstimator::SetMaxJitterEstimate(bool enable) {
    _jitterEstimateMode = enable ? kMaxEstimate : kLastEstimate;
}

void VCMJitterEstimator::FrameNacked() {
    // Saturates at _nackLimit, which is 3.
    if (_nackCount < _nackLimit) ++_nackCount;
}

void VCMJitterEstimator::NackListNotEmpty() {
    if (_nackListCount < _nackLimit) ++_nackListCount;
}

void VCMJitterEstimator::ResetNackCount() {
    _nackCount = 0;
    _nackListCount = 0;
}

}  // namespace webrtc
