/*
 * Smooths round-trip-time samples into an average, variance and maximum that the jitter estimator
 * reads. Update clamps each sample and folds it in with weight 1/n, where n grows to 35. It then
 * runs JumpDetection, which undoes the update while a jump builds up, and DriftDetection, which
 * watches the maximum pulling away from the average. When either detector sees five outlying
 * samples in a row, ShortRttFilter rebuilds the average and maximum from those samples and
 * shortens the filter's memory.
 */
#include "webrtc/modules/video_coding/main/source/rtt_filter.h"

#include <math.h>
#include <stdlib.h>

#include "webrtc/modules/video_coding/main/source/trace_id.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

const uint32_t kMaxRttMs = 3000;

}  // namespace

VCMRttFilter::VCMRttFilter(int32_t vcmId, int32_t receiverId)
    : _vcmId(vcmId), _receiverId(receiverId), _filtFactMax(35), _jumpStdDevs(2.5), _driftStdDevs(3.5),
      _detectThreshold(kMaxDriftJumpCount), _jumpBuf(), _driftBuf() {
    Reset();
}

void VCMRttFilter::Reset() {
    Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(_vcmId, _receiverId), "RttFilter: Reset");
    _gotNonZeroUpdate = false;
    _avgRtt = 0;
    _varRtt = 0;
    _maxRtt = 0;
    _filtFactCount = 1;
    _jumpCount = 0;
    _driftCount = 0;
}

void VCMRttFilter::Update(uint32_t rttMs) {
    if (!_gotNonZeroUpdate) {
        // Zeros are dropped only until the first non-zero sample; after that they count.
        if (rttMs == 0) return;
        _gotNonZeroUpdate = true;
    }
    if (rttMs > kMaxRttMs) rttMs = kMaxRttMs;

    double filtFactor = 0;
    // The first sample gets full weight (factor 0) and the n-th gets 1/n: at count 4 the old
    // average keeps 3/4. The count stops at 35, so later samples each weigh 1/35.
    if (_filtFactCount > 1) filtFactor = static_cast<double>(_filtFactCount - 1) / _filtFactCount;
    if (_filtFactCount < _filtFactMax) ++_filtFactCount;

    const double oldAvg = _avgRtt;
    const double oldVar = _varRtt;
    _avgRtt = filtFactor * _avgRtt + (1 - filtFactor) * rttMs;
    // The variance is taken around the already updated average.
    _varRtt = filtFactor * _varRtt + (1 - filtFactor) * (rttMs - _avgRtt) * (rttMs - _avgRtt);
    // Only ShortRttFilter and Reset lower the maximum.
    if (rttMs > _maxRtt) _maxRtt = rttMs;
    Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(_vcmId, _receiverId),
               "RttFilter: Update (rtt=%u avg=%f var=%f max=%lu)", rttMs, _avgRtt, _varRtt,
               static_cast<unsigned long>(_maxRtt));

    if (!JumpDetection(rttMs)) {
        // A jump is building up: keep the filter as it was until it is confirmed.
        _avgRtt = oldAvg;
        _varRtt = oldVar;
        return;
    }
    DriftDetection(rttMs);
}

bool VCMRttFilter::JumpDetection(uint32_t rttMs) {
    const double diffFromAvg = _avgRtt - rttMs;
    // Within 2.5 standard deviations of the average there is no jump, and the run of outliers
    // restarts. At variance 0, any sample that differs from the average counts as outside.
    if (fabs(diffFromAvg) <= _jumpStdDevs * sqrt(_varRtt)) {
        _jumpCount = 0;
        return true;
    }
    Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(_vcmId, _receiverId),
               "RttFilter: Jump (sample. rtt=%lu diff=%f factor=%f var=%f)", static_cast<unsigned long>(rttMs),
               diffFromAvg, _jumpStdDevs, _varRtt);
    // The count runs positive for samples below the average and negative for samples above it; a
    // change of direction restarts the run.
    const int diffSign = diffFromAvg >= 0 ? 1 : -1;
    const int jumpCountSign = _jumpCount >= 0 ? 1 : -1;
    if (diffSign != jumpCountSign) _jumpCount = 0;
    // At most five samples of one run are stored, so indexes stay within 0..4.
    if (abs(_jumpCount) < kMaxDriftJumpCount) {
        _jumpBuf[abs(_jumpCount)] = rttMs;
        _jumpCount += diffSign;
    }
    // Under five outliers in a row, false makes Update restore the old average and variance.
    if (abs(_jumpCount) < _detectThreshold) return false;
    ShortRttFilter(_jumpBuf, static_cast<uint32_t>(abs(_jumpCount)), "Jump");
    _jumpCount = 0;
    return true;
}

void VCMRttFilter::DriftDetection(uint32_t rttMs) {
    // Drift means the maximum exceeds the average by more than 3.5 standard deviations; unlike a
    // jump, the update is kept.
    const double driftFromAvg = _maxRtt - _avgRtt;
    if (driftFromAvg <= _driftStdDevs * sqrt(_varRtt)) {
        _driftCount = 0;
        return;
    }
    Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(_vcmId, _receiverId),
               "RttFilter: Drift (sample. rtt=%lu diff=%f factor=%f var=%f)", static_cast<unsigned long>(rttMs),
               driftFromAvg, _driftStdDevs, _varRtt);
    if (_driftCount < kMaxDriftJumpCount) _driftBuf[_driftCount++] = rttMs;
    if (_driftCount < _detectThreshold) return;
    ShortRttFilter(_driftBuf, static_cast<uint32_t>(_driftCount), "Drift");
    _driftCount = 0;
}

void VCMRttFilter::ShortRttFilter(const uint32_t* buf, uint32_t length, const char* kind) {
    double sum = 0;
    _maxRtt = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (buf[i] > _maxRtt) _maxRtt = buf[i];
        sum += buf[i];
    }
    // Both detectors call this only once their count reaches 5, so length is 5 and the division
    // never sees zero.
    _avgRtt = sum / length;
    Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(_vcmId, _receiverId),
               "RttFilter: %s (Detect. count=%ld threshold=%ld avg=%f max=%lu)", kind, static_cast<long>(length),
               static_cast<long>(_detectThreshold), _avgRtt, static_cast<unsigned long>(_maxRtt));
    // The long filter restarts with a short memory.
    _filtFactCount = _detectThreshold + 1;
}

// Adding 0.5 before truncation rounds to the nearest ms.
uint32_t VCMRttFilter::RttMsAverage() const { return static_cast<uint32_t>(_avgRtt + 0.5); }

uint32_t VCMRttFilter::RttMsMax() const { return static_cast<uint32_t>(_maxRtt + 0.5); }

}  // namespace webrtc
