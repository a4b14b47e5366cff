// Finds recurring delay peaks in the packet inter-arrival times: a peak is an arrival
// far above the histogram's target, and two or more peaks recorded at periods up to
// 10 s make the delay manager hold the buffer at the peak height while they recur.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DELAY_PEAK_DETECTOR_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DELAY_PEAK_DETECTOR_H_

#include <stdint.h>

#include <list>

namespace webrtc {

class DelayPeakDetector {
public:
    static constexpr int kMaxNumPeaks = 8;
    static constexpr int kMinPeaksToTrigger = 2;
    static constexpr int kPeakHeightMs = 78;
    static constexpr int kMaxPeakPeriodMs = 10000;

    explicit DelayPeakDetector(int id);
    virtual ~DelayPeakDetector() {}

    virtual void Reset();
    // Peak threshold = kPeakHeightMs worth of packets; ignored unless positive.
    virtual void SetPacketAudioLength(int length_ms);
    virtual bool peak_found() const { return peak_found_; }
    // Over the recorded peaks; -1 when none is recorded.
    virtual int MaxPeakHeight() const;
    virtual int AveragePeakHeight() const;
    virtual int MaxPeakPeriod() const;
    // One inter-arrival time (packets) against the current target level (packets).
    virtual bool Update(int inter_arrival_time, int target_level);
    // Time passes for the running period counter.
    virtual void IncrementCounter(int inc_ms);

private:
    struct Peak {
        int period_ms;
        int peak_height_packets;
    };

    DelayPeakDetector(const DelayPeakDetector&) = delete;
    DelayPeakDetector& operator=(const DelayPeakDetector&) = delete;

    const int32_t id_;
    std::list<Peak> peak_history_;
    bool peak_found_;
    int peak_detection_threshold_;
    int peak_period_counter_ms_;  // -1: not running
};

// Adds elapsed milliseconds to a counter, stopping at the largest int instead of
// overflowing on a stream that runs for weeks.
int AddSaturated(int counter, int elapsed_ms);

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DELAY_PEAK_DETECTOR_H_
