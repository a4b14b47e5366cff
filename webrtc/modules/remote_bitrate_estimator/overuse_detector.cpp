/*
 * Splits one stream's packets into frames by RTP timestamp, or by sender ms time once one is
 * given. For each completed frame it feeds the arrival delta minus the timestamp delta, with the
 * frame-size difference, to a two-state Kalman filter of slope and offset. Update drives
 * everything: when a new frame begins and the two frames before it are complete with timestamps
 * moving forward, it runs UpdateKalman, which ends in Detect turning the scaled offset into the
 * hypothesis. Detect's threshold is set from outside through SetRateControlRegion, and the noise
 * statistics adapt only while the offset stays small against it.
 */
#include "webrtc/modules/remote_bitrate_estimator/overuse_detector.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "webrtc/common/wrap_compare.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

const uint16_t kMaxNumDeltas = 1000;
const uint16_t kDetectorDeltas = 60;
const size_t kMinFramePeriodHistoryLength = 60;
const double kFramePeriod30FpsMs = 1000.0 / 30.0;
const double kRtpTicksPerMs = 90.0;
const uint16_t kFastNoiseDeltas = 300;
const double kMinVarNoise = 1e-7;
const double kOverUsingTimeThresholdMs = 100.0;

long long Ll(int64_t value) { return static_cast<long long>(value); }

}  // namespace

#define OUD_TRACE(...) Trace::Add(kTraceStream, kTraceRtpRtcp, TraceId(), __VA_ARGS__)

OveruseDetector::OveruseDetector(int engine_id, int group_id, const OverUseDetectorOptions& options)
    : engine_id_(engine_id), group_id_(group_id), options_(options), num_of_deltas_(0), slope_(0), offset_(0),
      E_(), process_noise_(), avg_noise_(options.initial_avg_noise), var_noise_(options.initial_var_noise),
      threshold_(options.initial_threshold), prev_offset_(0.0), time_over_using_(-1), over_use_counter_(0),
      hypothesis_(kBwNormal), time_of_last_received_packet_(-1) {
    ResetFilter();
    prev_offset_ = 0.0;
    memcpy(process_noise_, options_.initial_process_noise, sizeof(process_noise_));
}

// Leaves the noise estimates, threshold, delta history and hypothesis untouched, so a reset after
// a lost covariance keeps the noise model.
void OveruseDetector::ResetFilter() {
    slope_ = options_.initial_slope;
    offset_ = options_.initial_offset;
    prev_offset_ = offset_;
    memcpy(E_, options_.initial_e, sizeof(E_));
}

// With the default options the threshold is 25, halved to 12.5 once a maximum is known, so a
// smaller offset already counts.
void OveruseDetector::SetRateControlRegion(RateControlRegion region) {
    switch (region) {
        case kRcMaxUnknown: threshold_ = options_.initial_threshold; break;
        case kRcAboveMax:
        case kRcNearMax: threshold_ = options_.initial_threshold / 2; break;
    }
}

bool OveruseDetector::PacketInOrder(const FrameSample& frame, uint32_t rtp_timestamp, int64_t timestamp_ms) {
    // With a sender ms time the packet is in order when the frame has no positive ms time yet, or
    // an earlier one.
    if (timestamp_ms >= 0) return frame.timestamp_ms <= 0 || frame.timestamp_ms < timestamp_ms;
    // Equal, or less than half the timestamp range ahead.
    const uint32_t frame_timestamp = static_cast<uint32_t>(frame.timestamp);
    return rtp_timestamp == frame_timestamp || IsNewerTimestamp(rtp_timestamp, frame_timestamp);
}

// Both frames become empty with no arrival time, so no delta is taken until two frames on the new
// time base have completed.
void OveruseDetector::SwitchTimeBase() {
    current_frame_.size = 0;
    current_frame_.complete_time_ms = -1;
    current_frame_.timestamp = -1;
    prev_frame_ = current_frame_;
}

double OveruseDetector::TimestampDelta() const {
    if (current_frame_.timestamp_ms >= 0) {
        return static_cast<double>(current_frame_.timestamp_ms - prev_frame_.timestamp_ms);
    }
    // Unsigned subtraction survives a wrap: 100 minus 4294964296 gives 3100 ticks, about 34.4 ms.
    const uint32_t ticks = static_cast<uint32_t>(current_frame_.timestamp) - static_cast<uint32_t>(prev_frame_.timestamp);
    return ticks / kRtpTicksPerMs;
}

void OveruseDetector::Update(uint16_t packet_size, int64_t timestamp_ms, uint32_t rtp_timestamp,
                             int64_t arrival_time_ms) {
    // Set before the order check, so even a dropped packet keeps the stream from timing out in the
    // estimator.
    time_of_last_received_packet_ = arrival_time_ms;
    bool new_frame = false;
    if (timestamp_ms < 0) {
        // Any different RTP timestamp, older ones included, counts as new; PacketInOrder then
        // drops the older ones.
        new_frame = static_cast<int64_t>(rtp_timestamp) != current_frame_.timestamp;
    } else {
        // The first sender ms time on a stream that had none restarts frame collection.
        if (current_frame_.timestamp_ms < 0 && prev_frame_.timestamp_ms < 0) SwitchTimeBase();
        new_frame = timestamp_ms != current_frame_.timestamp_ms;
    }
    // No frame yet: this packet opens the first one without taking a delta.
    if (current_frame_.timestamp == -1) {
        current_frame_.timestamp = rtp_timestamp;
        current_frame_.timestamp_ms = timestamp_ms;
    } else if (!PacketInOrder(current_frame_, rtp_timestamp, timestamp_ms)) {
        return;
    } else if (new_frame) {
        OUD_TRACE("BWE: recv filter(TS=%lld local=%lld size=%lu)", Ll(current_frame_.timestamp),
                  Ll(current_frame_.complete_time_ms), static_cast<unsigned long>(current_frame_.size));
        // With frames A, B, C, the first packet of B only moves A to prev_frame_; the first packet
        // of C measures B against A.
        if (prev_frame_.complete_time_ms >= 0) {
            // Counted, up to 1000, even when the delta is then dropped.
            if (num_of_deltas_ < kMaxNumDeltas) ++num_of_deltas_;
            const double ts_delta = TimestampDelta();
            const int64_t t_delta = current_frame_.complete_time_ms - prev_frame_.complete_time_ms;
            if (ts_delta > 0) {
                UpdateKalman(t_delta, ts_delta, current_frame_.size, prev_frame_.size);
            } else {
                // Frames that do not move forward in time say nothing about the path.
                Trace::Add(kTraceWarning, kTraceRtpRtcp, TraceId(), "BWE: recv filter(dTS=%f dropped)", ts_delta);
            }
        }
        prev_frame_ = current_frame_;
        current_frame_ = FrameSample();
        current_frame_.timestamp = rtp_timestamp;
        current_frame_.timestamp_ms = timestamp_ms;
    }
    // A frame's size and completion time are final only when the next frame begins.
    current_frame_.size += packet_size;
    current_frame_.complete_time_ms = arrival_time_ms;
}

void OveruseDetector::UpdateKalman(int64_t t_delta, double ts_delta, uint32_t frame_size, uint32_t prev_frame_size) {
    // Shortest frame period over this delta and up to 59 before it.
    if (ts_delta_hist_.size() >= kMinFramePeriodHistoryLength) ts_delta_hist_.pop_front();
    double min_frame_period = ts_delta;
    for (double delta : ts_delta_hist_) min_frame_period = std::min(min_frame_period, delta);
    ts_delta_hist_.push_back(ts_delta);

    const double drift = CurrentDrift();
    // Drift is fixed at 1: frames 33.3 ms apart by timestamp that arrive 40 ms apart give 6.7 ms.
    const double t_ts_delta = t_delta - ts_delta / drift;
    const double fs_delta = static_cast<double>(frame_size) - static_cast<double>(prev_frame_size);
    OUD_TRACE("BWE: recv filter(dTS=%f dLocal=%lld dTime=%f dSize=%f)", ts_delta, Ll(t_delta), t_ts_delta, fs_delta);

    // Process noise scales with the frame period against 30 fps: at 15 fps, 66.7 ms, it is
    // doubled.
    const double scale_factor = min_frame_period / kFramePeriod30FpsMs;
    E_[0][0] += process_noise_[0] * scale_factor;
    E_[1][1] += process_noise_[1] * scale_factor;
    // A trend that turns against the hypothesis lets the offset move faster.
    if ((hypothesis_ == kBwOverusing && offset_ < prev_offset_) ||
        (hypothesis_ == kBwUnderusing && offset_ > prev_offset_)) {
        E_[1][1] += 10 * process_noise_[1] * scale_factor;
    }

    const double h[2] = {fs_delta, 1.0};
    const double Eh[2] = {E_[0][0] * h[0] + E_[0][1] * h[1], E_[1][0] * h[0] + E_[1][1] * h[1]};
    const double residual = t_ts_delta - slope_ * h[0] - offset_;

    const uint16_t deltas = std::min(num_of_deltas_, kDetectorDeltas);
    // With threshold 25 and 60 deltas, noise is learned only while the offset stays below about
    // 0.42 ms in size.
    const bool stable_state = threshold_ > fabsf(static_cast<float>(offset_)) * deltas;
    if (stable_state) {
        // Outliers are clipped so that one late frame does not inflate the noise.
        const double max_residual = 3.0 * sqrt(var_noise_);
        const double clipped = fabsf(static_cast<float>(residual)) < max_residual ? residual : max_residual;
        // Per 30 fps frame: at 33.3 ms the exponent is 1, so slower streams forget as much per
        // second.
        const double beta =
            pow(num_of_deltas_ > kFastNoiseDeltas ? 0.998 : 0.99, 30.0 * min_frame_period / 1000.0);
        avg_noise_ = beta * avg_noise_ + (1 - beta) * clipped;
        var_noise_ = beta * var_noise_ + (1 - beta) * (avg_noise_ - clipped) * (avg_noise_ - clipped);
        if (var_noise_ < kMinVarNoise) var_noise_ = kMinVarNoise;
    }

    const double denom = var_noise_ + h[0] * Eh[0] + h[1] * Eh[1];
    // The new covariance goes into temporaries so it can be checked before it replaces E_.
    const double K[2] = {Eh[0] / denom, Eh[1] / denom};
    const double IKh[2][2] = {{1.0 - K[0] * h[0], -K[0] * h[1]}, {-K[1] * h[0], 1.0 - K[1] * h[1]}};
    const double e00 = IKh[0][0] * E_[0][0] + IKh[0][1] * E_[1][0];
    const double e01 = IKh[0][0] * E_[0][1] + IKh[0][1] * E_[1][1];
    const double e10 = IKh[1][0] * E_[0][0] + IKh[1][1] * E_[1][0];
    const double e11 = IKh[1][0] * E_[0][1] + IKh[1][1] * E_[1][1];
    if (!(e00 + e11 >= 0 && e00 * e11 - e01 * e10 >= 0 && e00 >= 0)) {
        // A covariance that is no longer positive semi-definite would steer the filter
        // anywhere: start it again and drop this sample.
        Trace::Add(kTraceWarning, kTraceRtpRtcp, TraceId(), "BWE: recv filter(covariance lost, reset)");
        ResetFilter();
        return;
    }
    E_[0][0] = e00;
    E_[0][1] = e01;
    E_[1][0] = e10;
    E_[1][1] = e11;

    // Saved before the update, so Detect and the next sample compare the new offset with the one
    // before it.
    prev_offset_ = offset_;
    slope_ += K[0] * residual;
    offset_ += K[1] * residual;
    OUD_TRACE("BWE: recv filter(slope=%f offset=%f)", slope_, offset_);
    Detect(ts_delta);
}

BandwidthUsage OveruseDetector::Detect(double ts_delta) {
    // Returns normal but leaves hypothesis_ as it was.
    if (num_of_deltas_ < 2) return kBwNormal;
    // An offset of 0.5 ms after 60 deltas gives 30, above the default 25.
    const double T = std::min(num_of_deltas_, kDetectorDeltas) * offset_;
    OUD_TRACE("BWE: recv detector(offset=%f T=%f threshold=%f)", offset_, T, threshold_);
    if (fabsf(static_cast<float>(T)) > threshold_) {
        if (offset_ > 0) {
            // At 33.3 ms per frame this passes 100 ms on the fourth frame in a row (16.7, 50,
            // 83.3, 116.7), with the counter at 4.
            time_over_using_ = time_over_using_ == -1 ? ts_delta / 2 : time_over_using_ + ts_delta;
            ++over_use_counter_;
            OUD_TRACE("BWE: recv detector(ou_counter=%u ou_timer=%f signal=%d)", over_use_counter_, time_over_using_,
                      hypothesis_);
            // Also needs two detections and an offset that is not falling.
            if (time_over_using_ > kOverUsingTimeThresholdMs && over_use_counter_ > 1 && offset_ >= prev_offset_) {
                OUD_TRACE("BWE: recv detector(signal=kBwOverusing)");
                time_over_using_ = 0;
                over_use_counter_ = 0;
                hypothesis_ = kBwOverusing;
            }
        } else {
            // Under-use is signalled at once, with no time or count requirement.
            OUD_TRACE("BWE: recv detector(signal=kBwUnderusing)");
            over_use_counter_ = 0;
            time_over_using_ = -1;
            hypothesis_ = kBwUnderusing;
        }
    } else {
        OUD_TRACE("BWE: recv detector(signal=kBwNormal)");
        over_use_counter_ = 0;
        time_over_using_ = -1;
        hypothesis_ = kBwNormal;
    }
    return hypothesis_;
}

#undef OUD_TRACE

}  // namespace webrtc
