// Smooths round-trip-time samples: a running average and variance whose memory grows to
// 35 samples, with jump and drift detectors that restart it on a short memory when five
// samples in a row lie outside the band.  Called under the jitter buffer's lock.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_RTT_FILTER_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_RTT_FILTER_H_

#include <stdint.h>

namespace webrtc {

class VCMRttFilter {
public:
    VCMRttFilter(int32_t vcmId = 0, int32_t receiverId = 0);

    void Reset();
    // One sample in ms; zeros before the first non-zero sample are ignored, samples above
    // 3000 ms count as 3000.
    void Update(uint32_t rttMs);
    // Rounded average and maximum in ms.
    uint32_t RttMsAverage() const;
    uint32_t RttMsMax() const;

private:
    static const int32_t kMaxDriftJumpCount = 5;

    // False while a jump is building up (the update is then undone).
    bool JumpDetection(uint32_t rttMs);
    void DriftDetection(uint32_t rttMs);
    // Restarts the filter on the stored samples of a detected jump or drift.
    void ShortRttFilter(const uint32_t* buf, uint32_t length, const char* kind);

    int32_t _vcmId;
    int32_t _receiverId;
    bool _gotNonZeroUpdate;
    double _avgRtt;
    double _varRtt;
    uint32_t _maxRtt;
    uint32_t _filtFactCount;
    const uint32_t _filtFactMax;
    const double _jumpStdDevs;
    const double _driftStdDevs;
    int32_t _jumpCount;  // its sign is the direction of the jump
    int32_t _driftCount;
    const int32_t _detectThreshold;
    uint32_t _jumpBuf[kMaxDriftJumpCount];
    uint32_t _driftBuf[kMaxDriftJumpCount];
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_RTT_FILTER_H_
