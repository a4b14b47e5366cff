// Audio/video synchronisation: turns the sender reports of an audio and a video stream
// into their relative delay, and that into extra playout delay for whichever stream is
// ahead, in small smoothed steps.
#ifndef WEBRTC_VIDEO_ENGINE_STREAM_SYNCHRONIZATION_H_
#define WEBRTC_VIDEO_ENGINE_STREAM_SYNCHRONIZATION_H_

#include <stdint.h>

#include "webrtc/modules/remote_bitrate_estimator/include/rtp_to_ntp.h"

namespace webrtc {

class RtpRtcp;

struct ViESyncDelay {
    int extra_video_delay_ms = 0;
    int last_video_delay_ms = 0;
    int extra_audio_delay_ms = 0;
    int last_audio_delay_ms = 0;
    int network_delay = 120;
};

class StreamSynchronization {
public:
    struct Measurements {
        synchronization::RtcpList rtcp;  // newest first, at most two
        int64_t latest_receive_time_ms = 0;
        uint32_t latest_timestamp = 0;
    };

    StreamSynchronization(int audio_channel_id, int video_channel_id);
    ~StreamSynchronization();
    StreamSynchronization(const StreamSynchronization&) = delete;
    StreamSynchronization& operator=(const StreamSynchronization&) = delete;

    // How much later the newest video packet arrived than audio captured at the same
    // time (positive: video lags).  Stored in every case where both capture times are
    // known; true only within +-10000 ms.
    bool ComputeRelativeDelay(const Measurements& audio_measurement, const Measurements& video_measurement,
                              int* relative_delay_ms);
    // *total_video_delay_target_ms holds the current video delay on entry.  True, with
    // both targets written, when the smoothed difference was large enough to act on.
    bool ComputeDelays(int relative_delay_ms, int current_audio_delay_ms, int* total_audio_delay_target_ms,
                       int* total_video_delay_target_ms);
    void ResetDelays();
    // A buffering target both streams carry already; the delays move with it.
    void SetTargetBufferingDelay(int target_delay_ms);

private:
    ViESyncDelay* channel_delay_;
    int audio_channel_id_;
    int video_channel_id_;
    int base_target_delay_ms_;
    int avg_diff_ms_;
};

// Reads the newest remote timestamp and sender report of rtp_rtcp into stream, keeping
// the two newest distinct reports.  0; -1 when no sender report has arrived.
int UpdateMeasurements(StreamSynchronization::Measurements* stream, const RtpRtcp* rtp_rtcp, int channel_id);

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_STREAM_SYNCHRONIZATION_H_
