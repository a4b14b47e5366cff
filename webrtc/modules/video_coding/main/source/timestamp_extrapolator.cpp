/*
 * Fits a line between local arrival time and unwrapped 90 kHz RTP timestamps by recursive least
 * squares: unwrapped - _firstTimestamp ≈ _w[0] * t + _w[1], with t in ms since _startMs. Update
 * feeds one arrival at a time, and ExtrapolateLocalTime solves the line for t to turn a timestamp
 * into its average arrival time. A two-sided accumulator on the residual detects delay changes and
 * reopens the offset's variance. Both public paths take the write lock because unwrapping moves
 * the shared wrap count.
 */
#include "webrtc/modules/video_coding/main/source/timestamp_extrapolator.h"

#include <stdlib.h>

#include "webrtc/modules/remote_bitrate_estimator/include/rtp_to_ntp.h"
#include "webrtc/modules/video_coding/main/source/trace_id.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/rw_lock_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// An arrival gap longer than this starts the model afresh.
const int64_t kMaxArrivalGapMs = 10000;
// One wrap adds 2^32 - 1, the convention the model was fitted with.
const int64_t kWrapStep = 0xFFFFFFFFLL;
// Below this slope, extrapolation returns _startMs rather than divide by a near-zero _w[0].
const double kMinSlope = 1e-3;

}  // namespace

// _lambda of 1 means old samples are never forgotten. _P11 is the large starting variance of the
// offset. _accMaxError clamps each residual, _accDrift is taken off each step of the detector, and
// _alarmThreshold is its trip level.
VCMTimestampExtrapolator::VCMTimestampExtrapolator(Clock* clock, int32_t vcmId, int32_t id)
    : _rwLock(RWLockWrapper::CreateRWLock()), _vcmId(vcmId), _id(id), _clock(clock), _lambda(1),
      _startUpFilterDelayInPackets(2), _alarmThreshold(60e3), _accDrift(6600), _accMaxError(7000), _P11(1e10) {
    // Without its lock the extrapolator cannot work at all.
    if (_rwLock == nullptr) abort();
    Reset();
}

VCMTimestampExtrapolator::~VCMTimestampExtrapolator() { delete _rwLock; }

void VCMTimestampExtrapolator::Reset() {
    WriteLockScoped hold(*_rwLock);
    ResetLocked();
}

// The caller holds the write lock; Update calls this directly because it already holds that lock.
// It restarts the slope at 90 ticks per ms with zero offset and a tight slope variance.
void VCMTimestampExtrapolator::ResetLocked() {
    Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(_vcmId, _id), "VCMTsExtrapolator: Reset");
    _startMs = _clock->TimeInMilliseconds();
    _prevMs = _startMs;
    _firstTimestamp = 0;
    _w[0] = 90.0;
    _w[1] = 0;
    _P[0][0] = 1;
    _P[0][1] = 0;
    _P[1][0] = 0;
    _P[1][1] = _P11;
    _firstAfterReset = true;
    _prevUnwrappedTimestamp = -1;
    _prevWrapTimestamp = -1;
    _wrapArounds = 0;
    _packetCount = 0;
    _firstExtrapolateAfterReset = true;
    _firstExtrapolateMs = 0;
    _detectorAccumulatorPos = 0;
    _detectorAccumulatorNeg = 0;
}

void VCMTimestampExtrapolator::CheckForWrapArounds(uint32_t ts90khz) {
    // -1 means no timestamp has been seen since reset, so the first one never counts a wrap.
    if (_prevWrapTimestamp != -1) {
        _wrapArounds += synchronization::CheckForWrapArounds(ts90khz, static_cast<uint32_t>(_prevWrapTimestamp));
    }
    _prevWrapTimestamp = ts90khz;
}

int64_t VCMTimestampExtrapolator::Unwrap(uint32_t ts90khz) {
    CheckForWrapArounds(ts90khz);
    return static_cast<int64_t>(ts90khz) + _wrapArounds * kWrapStep;
}

void VCMTimestampExtrapolator::Update(int64_t tMs, uint32_t ts90khz, bool trace) {
    WriteLockScoped hold(*_rwLock);
    // After a long silence the model restarts from the clock's current time rather than from tMs.
    // Otherwise _prevMs tracks the arrival, even for a sample later discarded as going backwards.
    if (tMs - _prevMs > kMaxArrivalGapMs) {
        ResetLocked();
    } else {
        _prevMs = tMs;
    }

    const double t = static_cast<double>(tMs - _startMs);
    // Unwrapping comes before the backwards check, so the wrap count also follows samples that are
    // then discarded.
    const int64_t unwrapped = Unwrap(ts90khz);
    // Timestamps that go backwards are reordered frames; they teach nothing.
    if (_prevUnwrappedTimestamp >= 0 && unwrapped < _prevUnwrappedTimestamp) return;

    // The first sample fixes the origin: with _w[1] = -_w[0] * t and _firstTimestamp = unwrapped,
    // its residual works out to exactly 0.
    if (_firstAfterReset) {
        _w[1] = -_w[0] * t;
        _firstTimestamp = static_cast<uint32_t>(unwrapped);
        _firstAfterReset = false;
    }
    const double residual = static_cast<double>(unwrapped) - _firstTimestamp - t * _w[0] - _w[1];
    // The detector always runs and moves its accumulators. Its alarm resets the offset variance
    // only once the startup count is reached.
    if (DelayChangeDetection(residual, trace) && _packetCount >= _startUpFilterDelayInPackets) {
        // The network delay changed: let the offset adapt quickly again.
        _P[1][1] = _P11;
    }

    // Recursive least squares with T = [t, 1].
    double K[2];
    // K = P·T and TPT = λ + Tᵀ·P·T, since t * K[0] + K[1] expands to Tᵀ·P·T.
    K[0] = _P[0][0] * t + _P[0][1];
    K[1] = _P[1][0] * t + _P[1][1];
    const double TPT = _lambda + t * K[0] + K[1];
    K[0] /= TPT;
    K[1] /= TPT;
    _w[0] += K[0] * residual;
    _w[1] += K[1] * residual;
    // P = (P - K·Tᵀ·P) / λ, computed into temporaries because every entry needs the old P.
    const double p00 = (_P[0][0] - (K[0] * t * _P[0][0] + K[0] * _P[1][0])) / _lambda;
    const double p01 = (_P[0][1] - (K[0] * t * _P[0][1] + K[0] * _P[1][1])) / _lambda;
    const double p10 = (_P[1][0] - (K[1] * t * _P[0][0] + K[1] * _P[1][0])) / _lambda;
    const double p11 = (_P[1][1] - (K[1] * t * _P[0][1] + K[1] * _P[1][1])) / _lambda;
    _P[0][0] = p00;
    _P[0][1] = p01;
    _P[1][0] = p10;
    _P[1][1] = p11;

    _prevUnwrappedTimestamp = unwrapped;
    // The count stops at _startUpFilterDelayInPackets, so it only tells "none", "fewer than the
    // startup count" or "enough".
    if (_packetCount < _startUpFilterDelayInPackets) ++_packetCount;
    if (trace) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(_vcmId, _id),
                   "VCMTsExtrapolator: Update (curTS=%lu curMs=%lu w[0]=%f w[1]=%f)",
                   static_cast<unsigned long>(ts90khz), static_cast<unsigned long>(_prevMs), _w[0], _w[1]);
    }
}

int64_t VCMTimestampExtrapolator::ExtrapolateLocalTime(uint32_t timestamp90khz, int64_t now_ms) {
    // Exclusive: unwrapping moves the shared wrap state.
    WriteLockScoped hold(*_rwLock);
    const int32_t id = VCMId(_vcmId, _id);
    const int64_t unwrapped = Unwrap(timestamp90khz);
    // With no accepted sample yet, every call until the next reset returns the now_ms of the first
    // such call.
    if (_packetCount == 0) {
        if (_firstExtrapolateAfterReset) {
            _firstExtrapolateAfterReset = false;
            _firstExtrapolateMs = now_ms;
        }
        Trace::Add(kTraceDebug, kTraceVideoCoding, id, "VCMTsExtrapolator: Extrapolate (count=0 firstTS=%f firstMs=%lu)",
                   static_cast<double>(unwrapped), static_cast<unsigned long>(_firstExtrapolateMs));
        return _firstExtrapolateMs;
    }
    // Early on, the fit is not trusted: the time is the previous arrival plus the tick difference
    // at 90 ticks per ms. Example: _prevMs 1000, 2700 ticks later → 1000 + 30 + 0.5 → 1030.
    if (_packetCount < _startUpFilterDelayInPackets) {
        const int64_t localTimeMs =
            static_cast<int64_t>(_prevMs + (unwrapped - _prevUnwrappedTimestamp) / 90.0 + 0.5);
        Trace::Add(kTraceDebug, kTraceVideoCoding, id,
                   "VCMTsExtrapolator: Extrapolate (count=%lu prevTS=%lld curTS=%f prevMs=%lu curMs=%lu)",
                   static_cast<unsigned long>(_packetCount), static_cast<long long>(_prevUnwrappedTimestamp),
                   static_cast<double>(unwrapped), static_cast<unsigned long>(_prevMs),
                   static_cast<unsigned long>(localTimeMs));
        return localTimeMs;
    }
    if (_w[0] < kMinSlope) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, id, "VCMTsExtrapolator: Extrapolate (w[0] too small)");
        return _startMs;
    }
    const double timestampDiff = static_cast<double>(unwrapped) - _firstTimestamp;
    // Inverts the line. Example: _w[0] 90, _w[1] 0, 9000 ticks past _firstTimestamp → _startMs +
    // 100.
    const int64_t localTimeMs = static_cast<int64_t>(_startMs + (timestampDiff - _w[1]) / _w[0] + 0.5);
    Trace::Add(kTraceDebug, kTraceVideoCoding, id,
               "VCMTsExtrapolator: Extrapolate (wrap=%ld curTS=(%lu,%f) firstTS=%lu w[1]=%f w[0]=%f startMs=%lu "
               "curMs=%lu)",
               static_cast<long>(_wrapArounds), static_cast<unsigned long>(timestamp90khz),
               static_cast<double>(unwrapped), static_cast<unsigned long>(_firstTimestamp), _w[1], _w[0],
               static_cast<unsigned long>(_startMs), static_cast<unsigned long>(localTimeMs));
    return localTimeMs;
}

// Two-sided accumulator on residuals in ticks. The positive side keeps error - drift floored at 0,
// and the negative side keeps error + drift capped at 0. Example: a steady residual of 7000 adds
// 400 per sample and alarms on the 151st sample (60400 > 60000).
bool VCMTimestampExtrapolator::DelayChangeDetection(double error, bool trace) {
    if (error > _accMaxError) error = _accMaxError;
    if (error < -_accMaxError) error = -_accMaxError;
    const double pos = _detectorAccumulatorPos + error - _accDrift;
    const double neg = _detectorAccumulatorNeg + error + _accDrift;
    _detectorAccumulatorPos = pos > 0 ? pos : 0;
    _detectorAccumulatorNeg = neg < 0 ? neg : 0;
    const bool alarm = _detectorAccumulatorPos > _alarmThreshold || _detectorAccumulatorNeg < -_alarmThreshold;
    if (trace) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(_vcmId, _id), "VCMTsExtrapolator: Delay (g1=%f g2=%f alarm=%d)",
                   _detectorAccumulatorPos, _detectorAccumulatorNeg, alarm ? 1 : 0);
    }
    if (alarm) {
        _detectorAccumulatorPos = 0;
        _detectorAccumulatorNeg = 0;
    }
    return alarm;
}

}  // namespace webrtc
