// Watches one incoming RTP stream and decides from the arrival times and sizes of its
// frames whether the path is over-used, under-used or normal.  Packets are grouped into
// frames by timestamp; a two-state Kalman filter splits each frame's delay variation into
// a part proportional to the size difference (slope) and an offset (queuing trend).  A
// sustained positive offset above an adaptive threshold signals over-use, a negative one
// under-use.  Times in ms, RTP timestamps on the 90 kHz clock, sizes in bytes.
#ifndef WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_DETECTOR_H_
#define WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_DETECTOR_H_

#include <stdint.h>

#include <deque>

#include "webrtc/modules/remote_bitrate_estimator/include/bwe_defines.h"

namespace webrtc {

class OveruseDetector {
public:
    OveruseDetector(int engine_id, int group_id, const OverUseDetectorOptions& options);

    // One packet.  timestamp_ms is the sender's millisecond time, or negative for none.
    void Update(uint16_t packet_size, int64_t timestamp_ms, uint32_t rtp_timestamp, int64_t arrival_time_ms);
    BandwidthUsage State() const { return hypothesis_; }
    double NoiseVar() const { return var_noise_; }
    void SetRateControlRegion(RateControlRegion region);
    int64_t time_of_last_received_packet() const { return time_of_last_received_packet_; }

    // The filter's state, for diagnostics.
    double Slope() const { return slope_; }
    double Offset() const { return offset_; }
    double Threshold() const { return threshold_; }
    uint16_t NumOfDeltas() const { return num_of_deltas_; }

private:
    struct FrameSample {
        FrameSample() : size(0), complete_time_ms(-1), timestamp(-1), timestamp_ms(-1) {}

        uint32_t size;
        int64_t complete_time_ms;
        int64_t timestamp;
        int64_t timestamp_ms;
    };

    int32_t TraceId() const { return engine_id_ * 65536 + group_id_; }
    static bool PacketInOrder(const FrameSample& frame, uint32_t rtp_timestamp, int64_t timestamp_ms);
    void SwitchTimeBase();
    // The completed frame's timestamp delta to the previous one, in ms.
    double TimestampDelta() const;
    void UpdateKalman(int64_t t_delta, double ts_delta, uint32_t frame_size, uint32_t prev_frame_size);
    // Puts the filter back to its initial state.
    void ResetFilter();
    double CurrentDrift() const { return 1.0; }
    BandwidthUsage Detect(double ts_delta);

    int engine_id_;
    int group_id_;
    OverUseDetectorOptions options_;
    FrameSample current_frame_;
    FrameSample prev_frame_;
    uint16_t num_of_deltas_;
    double slope_;
    double offset_;
    double E_[2][2];
    double process_noise_[2];
    double avg_noise_;
    double var_noise_;
    double threshold_;
    std::deque<double> ts_delta_hist_;
    double prev_offset_;
    double time_over_using_;
    uint16_t over_use_counter_;
    BandwidthUsage hypothesis_;
    int64_t time_of_last_received_packet_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_OVERUSE_DETECTOR_H_
