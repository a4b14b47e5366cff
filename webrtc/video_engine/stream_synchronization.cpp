/*
 * Computes audio/video sync from sender reports: UpdateMeasurements keeps the two newest distinct
 * reports per stream, and ComputeRelativeDelay maps each stream's newest RTP timestamp to capture
 * time and compares it with arrival time. ComputeDelays smooths the resulting difference and
 * shifts extra delay onto the leading stream in capped steps. ViESyncDelay holds the extra and
 * last targets, which ResetDelays clears and SetTargetBufferingDelay moves with the base target.
 */
#include "webrtc/video_engine/stream_synchronization.h"

#include <algorithm>

#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {

namespace {

// kMaxAudioDelayMs is the ceiling for extra audio delay in ComputeDelays.
enum { kMaxAudioDelayMs = 300, kMaxAudioDelayWarnMs = 1500 };

const int kSmoothingWeight = 3;     // of 4: the old average's share
const int kMinDeltaMs = 30;         // smaller averages are left alone
const int kMaxChangeMs = 80;        // largest step of one adjustment
const int kMaxDeltaDelayMs = 10000;  // larger relative delays are not trusted

}  // namespace

StreamSynchronization::StreamSynchronization(int audio_channel_id, int video_channel_id)
    : channel_delay_(new ViESyncDelay), audio_channel_id_(audio_channel_id), video_channel_id_(video_channel_id),
      base_target_delay_ms_(0), avg_diff_ms_(0) {}

StreamSynchronization::~StreamSynchronization() { delete channel_delay_; }

bool StreamSynchronization::ComputeRelativeDelay(const Measurements& audio_measurement,
                                                 const Measurements& video_measurement, int* relative_delay_ms) {
    // Without two sender reports per stream, no mapping to capture time is attempted.
    if (audio_measurement.rtcp.size() < 2 || video_measurement.rtcp.size() < 2) return false;
    int64_t audio_last_capture_time_ms = 0;
    if (!synchronization::RtpToNtpMs(audio_measurement.latest_timestamp, audio_measurement.rtcp,
                                     &audio_last_capture_time_ms, -1)) {
        return false;
    }
    int64_t video_last_capture_time_ms = 0;
    if (!synchronization::RtpToNtpMs(video_measurement.latest_timestamp, video_measurement.rtcp,
                                     &video_last_capture_time_ms, -1)) {
        return false;
    }
    // A negative video capture time is rejected; otherwise the relative delay is the arrival gap
    // minus the capture gap: video received at 2100 and audio at 2000, captured at 1000 and 980,
    // gives (2100-2000)-(1000-980) = 80, so video is 80 ms late.
    if (video_last_capture_time_ms < 0) return false;
    *relative_delay_ms = static_cast<int>(
        (video_measurement.latest_receive_time_ms - audio_measurement.latest_receive_time_ms) -
        (video_last_capture_time_ms - audio_last_capture_time_ms));
    Trace::Add(kTraceStateInfo, kTraceVideo, video_channel_id_,
               "AVS: Relative last_receive(v=%llu a=%llu) last_capture(v=%llu a=%llu) rel=%ld",
               static_cast<unsigned long long>(video_measurement.latest_receive_time_ms),
               static_cast<unsigned long long>(audio_measurement.latest_receive_time_ms),
               static_cast<unsigned long long>(video_last_capture_time_ms),
               static_cast<unsigned long long>(audio_last_capture_time_ms), static_cast<long>(*relative_delay_ms));
    // The value is written even when it is out of range, so callers must check the result.
    return *relative_delay_ms <= kMaxDeltaDelayMs && *relative_delay_ms >= -kMaxDeltaDelayMs;
}

bool StreamSynchronization::ComputeDelays(int relative_delay_ms, int current_audio_delay_ms,
                                          int* total_audio_delay_target_ms, int* total_video_delay_target_ms) {
    ViESyncDelay& d = *channel_delay_;
    // On entry the video target holds the current video delay; it is overwritten only when the
    // call returns true.
    const int current_video_delay_ms = *total_video_delay_target_ms;
    Trace::Add(kTraceStateInfo, kTraceVideo, video_channel_id_, "AVS: Delay current(v=%ld a=%ld) rel=%ld",
               static_cast<long>(current_video_delay_ms), static_cast<long>(current_audio_delay_ms),
               static_cast<long>(relative_delay_ms));

    // A positive difference means video lags: current video 100, audio 40 and relative 20 give 80.
    const int current_diff_ms = current_video_delay_ms - current_audio_delay_ms + relative_delay_ms;
    // Exponential average weighting the old value 3/4, with integer division: old 0 and new 80
    // give 20; another 80 then gives (60+80)/4 = 35.
    avg_diff_ms_ = (kSmoothingWeight * avg_diff_ms_ + current_diff_ms) / 4;
    Trace::Add(kTraceStateInfo, kTraceVideo, video_channel_id_, "AVS: Delay total=%d average=%d min=%d",
               current_diff_ms, avg_diff_ms_, kMinDeltaMs);
    // While the average stays within 29 ms either way, nothing changes and the average keeps
    // building.
    if (avg_diff_ms_ > -kMinDeltaMs && avg_diff_ms_ < kMinDeltaMs) return false;

    int diff_ms = avg_diff_ms_;
    // Acting resets the average, so the next step needs fresh measurements.
    avg_diff_ms_ = 0;
    // Each step is clamped to 80 ms either way: an average of 120 becomes 80.
    diff_ms = std::min(std::max(diff_ms, -kMaxChangeMs), kMaxChangeMs);
    Trace::Add(kTraceStateInfo, kTraceVideo, video_channel_id_,
               "AVS: Delay max=%d limited=%ld base=%ld extra(v=%ld a=%ld)", kMaxChangeMs, static_cast<long>(diff_ms),
               static_cast<long>(base_target_delay_ms_), static_cast<long>(d.extra_video_delay_ms),
               static_cast<long>(d.extra_audio_delay_ms));

    const int base = base_target_delay_ms_;
    // Video late: first remove extra video delay above base, else add audio delay; the other
    // stream goes back to base.
    if (diff_ms > 0) {
        Trace::Add(kTraceStateInfo, kTraceVideo, video_channel_id_, "AVS: Video is late");
        if (d.extra_video_delay_ms > base) {
            Trace::Add(kTraceStateInfo, kTraceVideo, video_channel_id_, "AVS: Decrease video extra delay");
            d.extra_video_delay_ms -= diff_ms;
            d.extra_audio_delay_ms = base;
        } else {
            Trace::Add(kTraceStateInfo, kTraceVideo, video_channel_id_, "AVS: Increase audio extra delay");
            d.extra_audio_delay_ms += diff_ms;
            d.extra_video_delay_ms = base;
        }
    } else {
        // diff_ms is negative here, so += lowers extra audio and -= raises extra video: a diff of
        // -50 turns extra video 0 into 50.
        Trace::Add(kTraceStateInfo, kTraceVideo, video_channel_id_, "AVS: Audio is late");
        if (d.extra_audio_delay_ms > base) {
            Trace::Add(kTraceStateInfo, kTraceVideo, video_channel_id_, "AVS: Decrease audio extra delay");
            d.extra_audio_delay_ms += diff_ms;
            d.extra_video_delay_ms = base;
        } else {
            Trace::Add(kTraceStateInfo, kTraceVideo, video_channel_id_, "AVS: Increase video extra delay");
            d.extra_video_delay_ms -= diff_ms;
            d.extra_audio_delay_ms = base;
        }
    }
    // Extra audio is capped at 300 ms, and extra video is then floored at base.
    if (d.extra_audio_delay_ms > kMaxAudioDelayMs) {
        Trace::Add(kTraceStateInfo, kTraceVoice, audio_channel_id_, "AVS: audio extra hit limit(max=%lu extra=%ld)",
                   static_cast<unsigned long>(kMaxAudioDelayMs), static_cast<long>(d.extra_audio_delay_ms));
        d.extra_audio_delay_ms = kMaxAudioDelayMs;
    }
    d.extra_video_delay_ms = std::max(d.extra_video_delay_ms, base);

    // While extra delay sits at base, the target falls back to the last value; it is never below
    // the extra delay and never above base plus 10000 ms.
    int new_video_delay_ms = d.extra_video_delay_ms > base ? d.extra_video_delay_ms : d.last_video_delay_ms;
    new_video_delay_ms = std::max(new_video_delay_ms, d.extra_video_delay_ms);
    new_video_delay_ms = std::min(new_video_delay_ms, base + kMaxDeltaDelayMs);
    // Stored so that a later step with extra at base keeps this target.
    d.last_video_delay_ms = new_video_delay_ms;

    int new_audio_delay_ms = d.extra_audio_delay_ms > base ? d.extra_audio_delay_ms : d.last_audio_delay_ms;
    new_audio_delay_ms = std::max(new_audio_delay_ms, d.extra_audio_delay_ms);
    new_audio_delay_ms = std::min(new_audio_delay_ms, base + kMaxDeltaDelayMs);
    d.last_audio_delay_ms = new_audio_delay_ms;

    Trace::Add(kTraceStateInfo, kTraceVideo, video_channel_id_, "AVS: Delay target(v=%ld a=%ld)",
               static_cast<long>(new_video_delay_ms), static_cast<long>(new_audio_delay_ms));
    *total_video_delay_target_ms = new_video_delay_ms;
    *total_audio_delay_target_ms = new_audio_delay_ms;
    return true;
}

void StreamSynchronization::ResetDelays() {
    Trace::Add(kTraceStateInfo, kTraceVideo, video_channel_id_, "AVS: Reset delays");
    // Clears the average and all extra and last delays, and network_delay returns to 120; the base
    // target itself is left unchanged.
    avg_diff_ms_ = 0;
    channel_delay_->extra_video_delay_ms = 0;
    channel_delay_->last_video_delay_ms = 0;
    channel_delay_->extra_audio_delay_ms = 0;
    channel_delay_->last_audio_delay_ms = 0;
    channel_delay_->network_delay = 120;
}

void StreamSynchronization::SetTargetBufferingDelay(int target_delay_ms) {
    // All four delays move by the change in base, so their offsets from it persist: base 0 to 100
    // moves extra video 40 to 140.
    const int change = target_delay_ms - base_target_delay_ms_;
    channel_delay_->extra_video_delay_ms += change;
    channel_delay_->last_video_delay_ms += change;
    channel_delay_->extra_audio_delay_ms += change;
    channel_delay_->last_audio_delay_ms += change;
    base_target_delay_ms_ = target_delay_ms;
}

int UpdateMeasurements(StreamSynchronization::Measurements* stream, const RtpRtcp* rtp_rtcp, int channel_id) {
    // The timestamp and receive time are updated even when no sender report is available.
    stream->latest_timestamp = rtp_rtcp->RemoteTimestamp();
    stream->latest_receive_time_ms = rtp_rtcp->LocalTimeOfRemoteTimeStamp();
    synchronization::RtcpMeasurement measurement;
    if (rtp_rtcp->RemoteNTP(&measurement.ntp_secs, &measurement.ntp_frac, nullptr, nullptr,
                            &measurement.rtp_timestamp) != 0) {
        return -1;
    }
    // An all-zero NTP time counts as no report.
    if (measurement.ntp_secs == 0 && measurement.ntp_frac == 0) return -1;
    Trace::Add(kTraceStateInfo, kTraceVideo, channel_id, "AVS: RTCP(ntp_secs=%u ntp_frac=%u TS=%u) last(TS=%u ms=%llu)",
               measurement.ntp_secs, measurement.ntp_frac, measurement.rtp_timestamp, stream->latest_timestamp,
               static_cast<unsigned long long>(stream->latest_receive_time_ms));
    // A report already stored with the same NTP time is not added again, keeping the two entries
    // distinct.
    for (const synchronization::RtcpMeasurement& stored : stream->rtcp) {
        if (stored.ntp_secs == measurement.ntp_secs && stored.ntp_frac == measurement.ntp_frac) return 0;
    }
    // Newest first: with two entries held, the oldest is dropped before the new one goes in front.
    if (stream->rtcp.size() == 2) stream->rtcp.pop_back();
    stream->rtcp.push_front(measurement);
    return 0;
}

}  // namespace webrtc
