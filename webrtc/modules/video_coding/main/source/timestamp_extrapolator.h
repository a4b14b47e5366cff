// Learns the linear relation between 90 kHz RTP timestamps and local arrival time (a
// recursive least-squares fit with a change detector) and maps a frame's timestamp to
// the local time at which it would have arrived on average.  It has its own lock since
// a master timing and a second timing may share it.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_TIMESTAMP_EXTRAPOLATOR_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_TIMESTAMP_EXTRAPOLATOR_H_

#include <stdint.h>

namespace webrtc {

class Clock;
class RWLockWrapper;

class VCMTimestampExtrapolator {
public:
    // clock: read at every reset as the model's time origin; not owned.
    VCMTimestampExtrapolator(Clock* clock, int32_t vcmId = 0, int32_t id = 0);
    ~VCMTimestampExtrapolator();

    VCMTimestampExtrapolator(const VCMTimestampExtrapolator&) = delete;
    VCMTimestampExtrapolator& operator=(const VCMTimestampExtrapolator&) = delete;

    void Reset();
    // One arrival: frame timestamp ts90khz arrived at tMs.  trace enables the per-sample
    // traces.
    void Update(int64_t tMs, uint32_t ts90khz, bool trace = true);
    // Local time in ms at which a frame of this timestamp arrives on average.
    int64_t ExtrapolateLocalTime(uint32_t timestamp90khz, int64_t now_ms);

private:
    void ResetLocked();
    // Counts a 32-bit wrap against the previous timestamp seen.
    void CheckForWrapArounds(uint32_t ts90khz);
    int64_t Unwrap(uint32_t ts90khz);
    // Change detector on the residual; true on an alarm.
    bool DelayChangeDetection(double error, bool trace);

    RWLockWrapper* _rwLock;
    int32_t _vcmId;
    int32_t _id;
    Clock* _clock;
    double _w[2];
    double _P[2][2];
    int64_t _startMs;
    int64_t _prevMs;
    uint32_t _firstTimestamp;
    int32_t _wrapArounds;
    int64_t _prevUnwrappedTimestamp;
    int64_t _prevWrapTimestamp;
    const double _lambda;
    bool _firstAfterReset;
    uint32_t _packetCount;
    const uint32_t _startUpFilterDelayInPackets;
    bool _firstExtrapolateAfterReset;
    int64_t _firstExtrapolateMs;
    double _detectorAccumulatorPos;
    double _detectorAccumulatorNeg;
    const double _alarmThreshold;
    const double _accDrift;
    const double _accMaxError;
    const double _P11;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_TIMESTAMP_EXTRAPOLATOR_H_
