// The jitter estimate fed by the frames handed out, and the adjustment learnt from late
// packets of frames that went out incomplete: the target delay that would have let such
// a frame complete becomes a floor for the jitter delay.
#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/modules/video_coding/main/interface/jitter_buffer.h"
#include "webrtc/modules/video_coding/main/source/packet.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// Frame delays above this from a peer that tags nothing come from unusable timestamps.
const int64_t kMaxTrustedFrameDelayMs = 3000;
// An adjustment not confirmed by an incomplete frame for this long is dropped.
const uint64_t kAdjustTimeoutMs = 600000;
// A sample without a late packet for this long after its playout time is dropped.
const uint64_t kSampleTimeoutMs = 5000;
// Adjustments above this are worth a warning.
const uint32_t kLargeAdjustMs = 1500;
// A frame more than this ahead of its playout time was not handed out because it was due.
const uint64_t kDueMarginMs = 20;

}  // namespace

// Returns the estimator's jitter in ms, with anything at or below zero reported as 0. When adjust
// is set, the result is raised to the larger of the learnt floor jitter_adjust_ and the minimum
// floor jitter_adjust_min_. With adjust false, callers get the plain estimate that the floors are
// compared against.
uint32_t VCMJitterBuffer::EstimatedJitterMs(TraceLevel traceLevel, bool adjust) {
    CriticalSectionScoped lock(crit_sect_.get());
    // The RTT multiplier is 1 when no low threshold is set (negative) or the last RTT is below it,
    // and 0 otherwise. For example, a threshold of 30 and an RTT of 50 give 0, so the estimator
    // then leaves the round trip out.
    const double rtt_mult =
        low_rtt_nack_threshold_ms_ < 0 || rtt_ms_ < static_cast<uint32_t>(low_rtt_nack_threshold_ms_) ? 1.0 : 0.0;
    const int estimate =
        jitter_estimate_.GetJitterEstimate(rtt_mult, RtxRetryCount(), RtxRetryWaitRTT(), false, traceLevel);
    // A zero or negative estimate becomes 0, so the later comparisons and the unsigned result
    // cannot wrap.
    uint32_t jitter = estimate > 0 ? static_cast<uint32_t>(estimate) : 0;
    Trace::Add(traceLevel, kTraceVideoCoding, TraceId(), "Video JB status: adjust=%u adjust_min=%u", jitter_adjust_,
               jitter_adjust_min_);
    bool use_adjusted = false;
    // The two floors are applied one after the other, so the result is the largest of the three
    // values. For example, an estimate of 40, adjust 120 and adjust_min 80 give 120, with
    // adjusted=1 in the trace.
    if (adjust) {
        if (jitter < jitter_adjust_) {
            jitter = jitter_adjust_;
            use_adjusted = true;
        }
        if (jitter < jitter_adjust_min_) {
            jitter = jitter_adjust_min_;
            use_adjusted = true;
        }
    }
    Trace::Add(traceLevel, kTraceVideoCoding, TraceId(), "Video JB status: target jitter=%u adjusted=%u", jitter,
               use_adjusted ? 1u : 0u);
    return jitter;
}

// The RTT is kept here for the threshold checks in EstimatedJitterMs and WaitForRetransmissions,
// and is also passed to the estimator for its own averaging.
void VCMJitterBuffer::UpdateRtt(uint32_t rtt_ms) {
    CriticalSectionScoped lock(crit_sect_.get());
    rtt_ms_ = rtt_ms;
    jitter_estimate_.UpdateRtt(rtt_ms);
}

uint32_t VCMJitterBuffer::RttMsAverage() const {
    CriticalSectionScoped lock(crit_sect_.get());
    return jitter_estimate_.RttMsAverage();
}

// Waits only when NACK is on and either no high threshold is set (negative) or the last RTT is
// below it. For example, a threshold of 200 with an RTT of 250 gives false.
bool VCMJitterBuffer::WaitForRetransmissions() const {
    CriticalSectionScoped lock(crit_sect_.get());
    if (nack_mode_ == kNoNack) return false;
    return high_rtt_nack_threshold_ms_ < 0 || rtt_ms_ < static_cast<uint32_t>(high_rtt_nack_threshold_ms_);
}

void VCMJitterBuffer::SetMaxJitterEstimate(bool enable) {
    CriticalSectionScoped lock(crit_sect_.get());
    jitter_estimate_.SetMaxJitterEstimate(enable);
}

// Frames without a recorded packet time (-1) give no sample.
void VCMJitterBuffer::UpdateJitterEstimate(const VCMFrameBuffer& frame, bool incomplete_frame) {
    if (frame.LatestPacketTimeMs() == -1) return;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
               incomplete_frame ? "Received incomplete frame timestamp %u frame type %d frame size %u at time %u, "
                                  "jitter estimate was %u"
                                : "Received complete frame timestamp %u frame type %d frame size %u at time %u, "
                                  "jitter estimate was %u",
               frame.TimeStamp(), static_cast<int>(frame.FrameType()), frame.Length(),
               static_cast<uint32_t>(frame.LatestPacketTimeMs()), EstimatedJitterMs(kTraceDebug, false));
    // A retransmission says more about the round trip than about jitter.
    const int64_t sample_ms =
        frame.GetNackCount() > 0 ? frame.LatestNotRetransmittedPacketTimeMs() : frame.LatestPacketTimeMs();
    // A negative time means there is no usable arrival time for the frame, so nothing is fed to
    // the estimator.
    if (sample_ms < 0) return;
    UpdateJitterEstimate(sample_ms, frame.TimeStamp(), frame.Length(), incomplete_frame);
}

// Turns the arrival time and the RTP timestamp into an inter-frame delay through
// inter_frame_delay_, then feeds that delay and the frame size to the estimator.
void VCMJitterBuffer::UpdateJitterEstimate(int64_t latest_packet_time_ms, uint32_t timestamp, uint32_t frame_size,
                                           bool incomplete_frame) {
    if (latest_packet_time_ms == -1) return;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
               "Packet received and sent to jitter estimate with: timestamp=%u wall_clock=%u", timestamp,
               static_cast<uint32_t>(latest_packet_time_ms));
    int64_t frame_delay = 0;
    // Nothing is fed when the delay cannot be computed or comes out negative.
    if (!inter_frame_delay_.CalculateDelay(timestamp, &frame_delay, latest_packet_time_ms) || frame_delay < 0) return;
    // A delay above 3000 ms is dropped only when IsTsMightBuggy holds. Otherwise even a 5000 ms
    // delay reaches the estimator.
    if (frame_delay > kMaxTrustedFrameDelayMs && IsTsMightBuggy()) {
        Trace::Add(kTraceError, kTraceVideoCoding, TraceId(), "TS might buggy: IFD=%lld",
                   static_cast<long long>(frame_delay));
        return;
    }
    jitter_estimate_.UpdateEstimate(frame_delay, frame_size, incomplete_frame);
}

void VCMJitterBuffer::UpdateJitterEstimate(const VCMJitterSample& sample, bool incomplete_frame) {
    (void)sample;
    (void)incomplete_frame;
}

// Clears the learnt floor, the time it was last confirmed and the minimum floor, then any pending
// sample.
void VCMJitterBuffer::ResetJitterAdjustment() {
    jitter_adjust_ = 0;
    jitter_adjust_ms_ = 0;
    jitter_adjust_min_ = 0;
    ResetJitterAdjustmentSample();
}

// A jitter_adjust_sample_ of 0 means no sample is pending. CheckJitterAdjustment and
// UpdateJitterAdjustment both test it before touching the rest.
void VCMJitterBuffer::ResetJitterAdjustmentSample() {
    jitter_adjust_timestamp_ = 0;
    jitter_adjust_delay_ = 0;
    jitter_adjust_sample_ = 0;
    jitter_adjust_earliest_ = 0;
    jitter_adjust_latest_ = 0;
    jitter_adjust_received_.clear();
}

// Runs three stages in order. First it ages or drops the current floor. Next it turns a pending
// sample into a new floor. Last it may start a sample from this frame. The order matters: a floor
// set in the second stage sets new_adjust, which stops the third stage from sampling in the same
// call.
void VCMJitterBuffer::CheckJitterAdjustment(const VCMFrameBuffer* frame, bool incomplete, bool close_to_target_delay,
                                            uint32_t render_delay, int64_t render_ms, uint64_t now_ms) {
    // Uses the raw estimate without floors, so comparing it with jitter_adjust_ does not measure
    // the floor against itself.
    const uint32_t jitter_base = EstimatedJitterMs(kTraceDebug, false);
    if (jitter_adjust_ != 0) {
        if (jitter_base > jitter_adjust_) {
            // The estimate has caught up.
            Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Adjust: Reset (Base change. base=%lu adjust=%lu)",
                       static_cast<unsigned long>(jitter_base), static_cast<unsigned long>(jitter_adjust_));
            ResetJitterAdjustment();
        } else if (incomplete) {
            // An incomplete frame confirms the floor. Only a run of complete frames lets the
            // timeout expire: a floor confirmed at 1000 ms is dropped once now passes 601000 ms.
            jitter_adjust_ms_ = now_ms;
        } else if (now_ms > jitter_adjust_ms_ + kAdjustTimeoutMs) {
            Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "JB Adjust: Reset (State timeout)");
            ResetJitterAdjustment();
        }
    }

    bool new_adjust = false;
    if (jitter_adjust_sample_ != 0) {
        // A latest of 0 means no late packet of the sampled frame has arrived. The sample is
        // abandoned 5000 ms after its playout time.
        if (jitter_adjust_latest_ == 0) {
            if (now_ms >= jitter_adjust_sample_ + kSampleTimeoutMs) {
                Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Adjust: Sample (Check. No sample received)");
                ResetJitterAdjustmentSample();
            }
        } else if (jitter_adjust_latest_ < jitter_adjust_sample_) {
            Trace::Add(kTraceError, kTraceVideoCoding, TraceId(), "JB Adjust: Error (Check. adjust=%lu sample=%llu latest=%llu)",
                       static_cast<unsigned long>(jitter_adjust_), static_cast<unsigned long long>(jitter_adjust_sample_),
                       static_cast<unsigned long long>(jitter_adjust_latest_));
            ResetJitterAdjustmentSample();
        } else {
            // The new floor is how long after playout the last late packet came, plus the render
            // delay in force then. For example, playout at 10000, latest at 10180 and a delay of
            // 100 give 280.
            const uint32_t diff = static_cast<uint32_t>(jitter_adjust_latest_ - jitter_adjust_sample_);
            const uint32_t value = diff + jitter_adjust_delay_;
            Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
                       "JB Adjust: Sample (Check. adjust=%lu sample=%llu latest=%llu diff=%lu render=%lu new=%lu)",
                       static_cast<unsigned long>(jitter_adjust_), static_cast<unsigned long long>(jitter_adjust_sample_),
                       static_cast<unsigned long long>(jitter_adjust_latest_), static_cast<unsigned long>(diff),
                       static_cast<unsigned long>(jitter_adjust_delay_), static_cast<unsigned long>(value));
            if (value > kLargeAdjustMs) {
                Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(),
                           "JB Adjust: Sample (Check. adjust=%u sample=%llu latest=%llu diff=%u render=%u new=%u)",
                           jitter_adjust_, static_cast<unsigned long long>(jitter_adjust_sample_),
                           static_cast<unsigned long long>(jitter_adjust_latest_), diff, jitter_adjust_delay_, value);
            }
            // The floor is replaced, not maxed, so a smaller sample lowers it.
            jitter_adjust_ = value;
            jitter_adjust_ms_ = now_ms;
            new_adjust = true;
            ResetJitterAdjustmentSample();
        }
    }

    // Only an incomplete frame starts a sample, and only while no other sample is pending.
    if (!incomplete || jitter_adjust_sample_ != 0) return;
    // Without a render time, the frame is taken to play out now.
    const uint64_t playout_ms = render_ms > 0 ? static_cast<uint64_t>(render_ms) : now_ms;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
               "JB Adjust: Sample (Add. Info TS=%lu render=%lu base=%lu adjust=%lu new=%u close=%u render_ms=%llu now=%llu)",
               static_cast<unsigned long>(frame->TimeStamp()), static_cast<unsigned long>(render_delay),
               static_cast<unsigned long>(jitter_base), static_cast<unsigned long>(jitter_adjust_), new_adjust ? 1u : 0u,
               close_to_target_delay ? 1u : 0u, static_cast<unsigned long long>(playout_ms),
               static_cast<unsigned long long>(now_ms));
    // No sample is taken right after a new floor, when the caller was not close to its target
    // delay, or when the frame went out more than 20 ms before playout. For example, now 1000 and
    // playout 1030 is skipped.
    if (new_adjust || !close_to_target_delay || now_ms + kDueMarginMs < playout_ms) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Adjust: Sample (Add. Ignore,suppress)");
    } else if (jitter_base > render_delay) {
        if (jitter_adjust_ != 0) ResetJitterAdjustment();
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Adjust: Sample (Add. Ignore,disable)");
    } else if (render_delay < jitter_adjust_) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Adjust: Sample (Add. Ignore,stop)");
    } else {
        // Records the frame's timestamp, its playout time, the render delay and its earliest
        // packet time. It also records the sequence numbers the frame already holds, so that only
        // packets arriving later can move latest.
        jitter_adjust_timestamp_ = frame->TimeStamp();
        jitter_adjust_sample_ = playout_ms;
        jitter_adjust_latest_ = 0;
        jitter_adjust_delay_ = render_delay;
        jitter_adjust_earliest_ = static_cast<uint64_t>(frame->EarliestPacketTimeMs());
        frame->GetSeqNum(jitter_adjust_received_);
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Adjust: Sample (Add. New)");
    }
}

// Only a packet of the sampled frame's timestamp whose sequence number is new to the set counts.
// Duplicates fail the insert and are ignored. The receive time falls back to the clock when the
// packet carries 0.
void VCMJitterBuffer::UpdateJitterAdjustment(const VCMPacket& packet) {
    if (jitter_adjust_sample_ == 0 || packet.timestamp != jitter_adjust_timestamp_ ||
        !jitter_adjust_received_.insert(packet.seqNum).second) {
        return;
    }
    jitter_adjust_latest_ =
        static_cast<uint64_t>(packet.receiveMs != 0 ? packet.receiveMs : clock_->TimeInMilliseconds());
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Adjust: Sample (Update. sn=%u latest=%llu)", packet.seqNum,
               static_cast<unsigned long long>(jitter_adjust_latest_));
}

}  // namespace webrtc
