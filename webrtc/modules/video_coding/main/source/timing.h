// Decides when a received video frame is due.  It keeps the target delay (jitter delay
// plus decode time and render delay, clamped to the playout limits), a current delay
// that moves toward the target in limited steps, and a timestamp extrapolator that maps
// RTP timestamps to local time.  Every public operation holds the timing's lock.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_TIMING_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_TIMING_H_

#include <stdint.h>

#include "webrtc/common/common_types.h"
#include "webrtc/modules/video_coding/main/source/codec_timer.h"

namespace webrtc {

class Clock;
class CriticalSectionWrapper;
class VCMTimestampExtrapolator;

class VCMTiming {
public:
    static constexpr uint32_t kDefaultRenderDelayMs = 10;
    static constexpr uint32_t kMaxPlayoutDelayMs = 800;
    // Fall of the current delay per second of frame timestamps.
    static constexpr uint32_t kDelayMaxChangeMsPerS = 100;

    // With master_timing, the extrapolator is borrowed from it (it must outlive this
    // timing) and the per-frame traces stay quiet; otherwise this timing owns one.
    VCMTiming(Clock* clock, int32_t vcm_id = 0, int32_t timing_id = 0, VCMTiming* master_timing = nullptr);
    ~VCMTiming();

    VCMTiming(const VCMTiming&) = delete;
    VCMTiming& operator=(const VCMTiming&) = delete;

    // Delays back to their start values; with reset_config also the playout limits.
    void Reset(bool reset_config = true);
    void ResetDecodeTime();
    void ResetTsExtrapolator();

    // The minimum never exceeds the maximum or the soft limit in force.
    void set_min_playout_delay(uint32_t min_playout_delay_ms);
    // Both at most kMaxPlayoutDelayMs.
    void set_max_playout_delay(uint32_t max_playout_delay_ms);
    void set_max_playout_delay_softlimit(uint32_t max_playout_delay_softlimit);
    void set_render_delay(uint32_t render_delay_ms);
    uint32_t min_playout_delay() const;
    uint32_t max_playout_delay() const;
    uint32_t max_playout_delay_softlimit() const;

    // The jitter delay to aim at; also the current delay while that is not set.
    void SetJitterDelay(uint32_t jitter_delay_ms);
    // Sets jitter delay and current delay at once.
    void ResetJitterDelay(uint32_t jitter_delay_ms);
    // Moves the current delay toward the target for the frame of this timestamp.
    void UpdateCurrentDelay(uint32_t frame_timestamp);

    // One frame's arrival, for the extrapolator.
    void IncomingTimestamp(uint32_t time_stamp, int64_t now_ms);
    // Local time at which the frame is to be rendered.
    int64_t RenderTimeMs(uint32_t frame_timestamp, int64_t now_ms, bool is_complete) const;
    // Time left before the frame must go to the decoder, 0 when none.
    uint32_t MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const;
    // The target delay, with softLimited not above the soft limit.
    uint32_t TargetVideoDelay(TraceLevel traceLevel = kTraceDebug, bool softLimited = false) const;
    // The current delay lies within 20 ms of the target.
    bool CloseToTargetDelay() const;

private:
    // Filtered decode time; a negative one counts as -1.
    uint32_t DecodeTimeMs() const;
    // Jitter delay plus decode time and render delay within the playout limits;
    // *overlimit 1 at the maximum, -1 at the minimum, else 0.
    uint32_t TargetDelay(int* overlimit) const;
    void TraceStatus(TraceLevel traceLevel, int overlimit, uint32_t render) const;
    // The target, with the status trace at kTraceDebug.
    uint32_t TracedTargetDelay() const;
    int32_t TraceId() const;

    CriticalSectionWrapper* crit_sect_;
    int32_t vcm_id_;
    int32_t timing_id_;
    bool master_;
    VCMTimestampExtrapolator* ts_extrapolator_;
    VCMCodecTimer codec_timer_;
    uint32_t render_delay_ms_;
    uint32_t min_playout_delay_ms_;
    uint32_t max_playout_delay_ms_;
    uint32_t max_playout_delay_softlimit_;
    uint32_t jitter_delay_ms_;
    uint32_t current_delay_ms_;  // 0: not set yet
    uint32_t prev_frame_timestamp_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_TIMING_H_
