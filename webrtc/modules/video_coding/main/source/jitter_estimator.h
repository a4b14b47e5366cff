// Keeps the largest recent frame delay and turns it, with the round-trip time and the
// jitter buffer's retransmission state, into the jitter delay the playout timing aims
// at.  Called under the jitter buffer's lock.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_JITTER_ESTIMATOR_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_JITTER_ESTIMATOR_H_

#include <stdint.h>

#include "webrtc/common/common_types.h"
#include "webrtc/modules/video_coding/main/source/rtt_filter.h"

namespace webrtc {

class Clock;

enum VCMJitterEstimateMode {
    kMaxEstimate = 0,  // never hand out less than before
    kLastEstimate = 1  // hand out the current estimate
};

class VCMJitterEstimator {
public:
    // clock: the time source of the maximum's 120 s period; not owned.
    VCMJitterEstimator(Clock* clock, int32_t vcmId = 0, int32_t receiverId = 0);

    // Forgets the frame delays and the RTT; the mode and the largest estimate stay.
    void Reset();

    // One frame delay in ms (callers pass no negative delay).  A frame size of 0 is
    // ignored; incompleteFrame is not used.
    void UpdateEstimate(int64_t frameDelayMS, uint32_t frameSizeBytes, bool incompleteFrame = false);

    // The jitter delay in ms, with room for rtxRetryCount retransmission rounds.
    int GetJitterEstimate(double rttMultiplier, uint8_t rtxRetryCount, bool rtxRetryWaitRTT,
                          bool rtxRetryWaitReordered, TraceLevel traceLevel);

    uint32_t FilterJitterEstimate() const { return _maxjitterMs; }
    void UpdateRtt(uint32_t rttMs);
    uint32_t RttMsAverage() const { return _rttFilter.RttMsAverage(); }
    void SetMaxJitterEstimate(bool enable);

    // Counters up to 3; the estimate does not depend on them.
    void FrameNacked();
    void NackListNotEmpty();
    void ResetNackCount();

private:
    void TraceUpdateState(TraceLevel level, int64_t frameDelayMS, int newMax) const;

    int32_t _vcmId;
    int32_t _receiverId;
    const uint32_t _nackLimit;
    double _filterJitterEstimate;  // only traced
    uint32_t _nackCount;
    uint32_t _nackListCount;
    VCMRttFilter _rttFilter;
    VCMJitterEstimateMode _jitterEstimateMode;
    int _maxJitterEstimateMs;  // largest estimate handed out in kMaxEstimate mode
    Clock* _clock;
    int64_t _startTimeMs;  // when the current maximum was set or last confirmed
    uint32_t _maxjitterMs;
    double _avgjitterMs;
    uint32_t _newMaxCount;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_JITTER_ESTIMATOR_H_
