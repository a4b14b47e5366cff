/*
 * Decides when a frame should be rendered. The target delay is jitter + decode + render delay,
 * clamped to the playout limits, and current_delay_ms_ walks toward it: one jump for a much larger
 * target, otherwise a rate limited by elapsed frame timestamps. RenderTimeMs adds the clamped
 * current delay to the extrapolated arrival time. A timing built without a master owns its
 * extrapolator; one built with a master borrows the master's, which therefore must outlive it.
 * Public methods take crit_sect_, and TargetDelay, DecodeTimeMs, TraceStatus and TracedTargetDelay
 * expect it held.
 */
#include "webrtc/modules/video_coding/main/source/timing.h"

#include "webrtc/modules/video_coding/main/source/timestamp_extrapolator.h"
#include "webrtc/modules/video_coding/main/source/trace_id.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// Targets this far above the current delay are reached at once (at most kMaxJumpMs).
const int64_t kJumpThresholdMs = 300;
const int64_t kMaxJumpMs = 2000;
// Tolerance, in either direction, for CloseToTargetDelay.
const int64_t kCloseToTargetMs = 20;

}  // namespace

VCMTiming::VCMTiming(Clock* clock, int32_t vcm_id, int32_t timing_id, VCMTiming* master_timing)
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()), vcm_id_(vcm_id), timing_id_(timing_id), master_(master_timing == nullptr),
      ts_extrapolator_(master_timing == nullptr ? new VCMTimestampExtrapolator(clock, vcm_id, timing_id)
                                                : master_timing->ts_extrapolator_),
      render_delay_ms_(kDefaultRenderDelayMs), min_playout_delay_ms_(0), max_playout_delay_ms_(kMaxPlayoutDelayMs),
      max_playout_delay_softlimit_(kMaxPlayoutDelayMs), jitter_delay_ms_(0), current_delay_ms_(0),
      prev_frame_timestamp_(0) {}

// Only the master owns the extrapolator; a borrowing timing leaves it to the master.
VCMTiming::~VCMTiming() {
    if (master_) delete ts_extrapolator_;
    delete crit_sect_;
}

int32_t VCMTiming::TraceId() const { return VCMId(vcm_id_, timing_id_); }

void VCMTiming::Reset(bool reset_config) {
    CriticalSectionScoped cs(crit_sect_);
    // On a non-master this resets the master's shared extrapolator too.
    ts_extrapolator_->Reset();
    codec_timer_.Reset();
    render_delay_ms_ = kDefaultRenderDelayMs;
    min_playout_delay_ms_ = 0;
    jitter_delay_ms_ = 0;
    current_delay_ms_ = 0;
    prev_frame_timestamp_ = 0;
    // The minimum playout delay is always cleared; the maximum and soft limit return to default
    // only when asked.
    if (reset_config) {
        max_playout_delay_ms_ = kMaxPlayoutDelayMs;
        max_playout_delay_softlimit_ = kMaxPlayoutDelayMs;
    }
}

void VCMTiming::ResetDecodeTime() {
    CriticalSectionScoped cs(crit_sect_);
    codec_timer_.Reset();
}

void VCMTiming::ResetTsExtrapolator() {
    CriticalSectionScoped cs(crit_sect_);
    ts_extrapolator_->Reset();
}

void VCMTiming::set_min_playout_delay(uint32_t min_playout_delay_ms) {
    CriticalSectionScoped cs(crit_sect_);
    // The minimum is clamped once, against the smaller of the maximum and the soft limit at that
    // moment; lowering a limit later does not reclamp it. Example: max 1000, soft 500, request 800
    // → 500.
    uint32_t limit = max_playout_delay_ms_ < max_playout_delay_softlimit_ ? max_playout_delay_ms_
                                                                          : max_playout_delay_softlimit_;
    min_playout_delay_ms_ = min_playout_delay_ms < limit ? min_playout_delay_ms : limit;
}

void VCMTiming::set_max_playout_delay(uint32_t max_playout_delay_ms) {
    CriticalSectionScoped cs(crit_sect_);
    max_playout_delay_ms_ = max_playout_delay_ms < kMaxPlayoutDelayMs ? max_playout_delay_ms : kMaxPlayoutDelayMs;
}

void VCMTiming::set_max_playout_delay_softlimit(uint32_t max_playout_delay_softlimit) {
    CriticalSectionScoped cs(crit_sect_);
    max_playout_delay_softlimit_ =
        max_playout_delay_softlimit < kMaxPlayoutDelayMs ? max_playout_delay_softlimit : kMaxPlayoutDelayMs;
}

uint32_t VCMTiming::min_playout_delay() const {
    CriticalSectionScoped cs(crit_sect_);
    return min_playout_delay_ms_;
}

uint32_t VCMTiming::max_playout_delay() const {
    CriticalSectionScoped cs(crit_sect_);
    return max_playout_delay_ms_;
}

uint32_t VCMTiming::max_playout_delay_softlimit() const {
    CriticalSectionScoped cs(crit_sect_);
    return max_playout_delay_softlimit_;
}

void VCMTiming::set_render_delay(uint32_t render_delay_ms) {
    CriticalSectionScoped cs(crit_sect_);
    render_delay_ms_ = render_delay_ms;
}

void VCMTiming::SetJitterDelay(uint32_t jitter_delay_ms) {
    CriticalSectionScoped cs(crit_sect_);
    // An unchanged value returns early. A new target moves current_delay_ms_ only while it is
    // still 0, so the first target takes effect at once.
    if (jitter_delay_ms == jitter_delay_ms_) return;
    if (master_) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "VCMTiming: Set (target=%lu)",
                   static_cast<unsigned long>(jitter_delay_ms));
    }
    jitter_delay_ms_ = jitter_delay_ms;
    if (current_delay_ms_ == 0) current_delay_ms_ = jitter_delay_ms_;
}

// Unlike SetJitterDelay, the current delay jumps to the new value immediately.
void VCMTiming::ResetJitterDelay(uint32_t jitter_delay_ms) {
    CriticalSectionScoped cs(crit_sect_);
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "VCMTiming: Reset (target=%lu cur=%lu)",
               static_cast<unsigned long>(jitter_delay_ms), static_cast<unsigned long>(jitter_delay_ms));
    jitter_delay_ms_ = jitter_delay_ms;
    current_delay_ms_ = jitter_delay_ms;
}

uint32_t VCMTiming::DecodeTimeMs() const {
    int32_t decode = codec_timer_.RequiredDecodeTimeMs(kVideoFrameDelta);
    if (decode < 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, TraceId(), "VCMTiming: Negative maximum decode time %d", decode);
        decode = -1;
    }
    return static_cast<uint32_t>(decode);
}

// The minimum is applied before the maximum. overlimit is 1 when the result equals the maximum, -1
// when it equals the minimum, and 0 otherwise. Example: 100 + 20 + 10 = 130 with min 200 → 200,
// overlimit -1.
uint32_t VCMTiming::TargetDelay(int* overlimit) const {
    uint32_t target = jitter_delay_ms_ + DecodeTimeMs() + render_delay_ms_;
    if (target < min_playout_delay_ms_) target = min_playout_delay_ms_;
    if (target > max_playout_delay_ms_) target = max_playout_delay_ms_;
    *overlimit = target == max_playout_delay_ms_ ? 1 : target == min_playout_delay_ms_ ? -1 : 0;
    return target;
}

void VCMTiming::TraceStatus(TraceLevel traceLevel, int overlimit, uint32_t render) const {
    Trace::Add(traceLevel, kTraceVideoCoding, TraceId(),
               "Video JB status: decode=%u render_delay=%u min=%u max=%u softlimit=%u target=%u(overlimit=%d) "
               "render=%u cur=%u",
               DecodeTimeMs(), render_delay_ms_, min_playout_delay_ms_, max_playout_delay_ms_,
               max_playout_delay_softlimit_, jitter_delay_ms_, overlimit, render, current_delay_ms_);
}

uint32_t VCMTiming::TracedTargetDelay() const {
    int overlimit = 0;
    const uint32_t target = TargetDelay(&overlimit);
    TraceStatus(kTraceDebug, overlimit, target);
    return target;
}

void VCMTiming::UpdateCurrentDelay(uint32_t frame_timestamp) {
    CriticalSectionScoped cs(crit_sect_);
    const uint32_t target = TracedTargetDelay();
    // The first update takes the target outright and starts the timestamp reference.
    if (current_delay_ms_ == 0) {
        current_delay_ms_ = target;
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "VCMTiming: Update (render=%lu cur=%lu)",
                   static_cast<unsigned long>(target), static_cast<unsigned long>(target));
        prev_frame_timestamp_ = frame_timestamp;
        return;
    }
    if (current_delay_ms_ == target) return;

    const int64_t diff = static_cast<int64_t>(target) - current_delay_ms_;
    // Only increases jump. Example: current 100, target 2600 → diff 2500, capped to 2000 → 2100.
    // Decreases always go through the rate limit below.
    if (diff > kJumpThresholdMs) {
        // A much larger target is reached at once: frames would otherwise be late.
        const int64_t jump = diff < kMaxJumpMs ? diff : kMaxJumpMs;
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "VCMTiming: Jump (render=%lu cur=%lu diff=%lld)",
                   static_cast<unsigned long>(target), static_cast<unsigned long>(current_delay_ms_),
                   static_cast<long long>(jump));
        current_delay_ms_ += static_cast<uint32_t>(jump);
        prev_frame_timestamp_ = frame_timestamp;
        return;
    }

    // Otherwise the delay moves by at most 100 ms per second of frame timestamps.
    const uint32_t elapsed = frame_timestamp - prev_frame_timestamp_;
    // Unsigned subtraction already gives the forward distance across a wrap; the wrapped case only
    // uses a different form of the same ratio. Example: 3000 ticks (1/30 s) allows 3 ms.
    const bool wrapped = frame_timestamp < 0x0000FFFF && prev_frame_timestamp_ > 0xFFFF0000;
    const int64_t maxChange = wrapped ? elapsed / 900 : (elapsed * kDelayMaxChangeMsPerS) / 90000;
    // The reference timestamp is kept, so small gaps build up until a later frame allows a change.
    if (maxChange == 0) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "VCMTiming: Ignore (TS=%lu prevTS=%lu)",
                   static_cast<unsigned long>(frame_timestamp), static_cast<unsigned long>(prev_frame_timestamp_));
        return;
    }
    // Clamps diff to ±maxChange.
    const int64_t change = diff > maxChange ? maxChange : diff < -maxChange ? -maxChange : diff;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
               "VCMTiming: Step (render=%lu cur=%lu TS=%lu prevTS=%lu max=%lld diff=%lld)",
               static_cast<unsigned long>(target), static_cast<unsigned long>(current_delay_ms_),
               static_cast<unsigned long>(frame_timestamp), static_cast<unsigned long>(prev_frame_timestamp_),
               static_cast<long long>(maxChange), static_cast<long long>(change));
    current_delay_ms_ = static_cast<uint32_t>(current_delay_ms_ + change);
    prev_frame_timestamp_ = frame_timestamp;
}

void VCMTiming::IncomingTimestamp(uint32_t time_stamp, int64_t now_ms) {
    CriticalSectionScoped cs(crit_sect_);
    // Only the master traces each sample.
    ts_extrapolator_->Update(now_ms, time_stamp, master_);
}

int64_t VCMTiming::RenderTimeMs(uint32_t frame_timestamp, int64_t now_ms, bool is_complete) const {
    CriticalSectionScoped cs(crit_sect_);
    // The extrapolator changes its own state here, through the pointer, even though this method is
    // const.
    const int64_t estimated = ts_extrapolator_->ExtrapolateLocalTime(frame_timestamp, now_ms);
    if (master_) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "VCMTiming: Render (TS=%lu complete=%lu now=%lu)",
                   static_cast<unsigned long>(frame_timestamp), static_cast<unsigned long>(static_cast<uint32_t>(estimated)),
                   static_cast<unsigned long>(static_cast<uint32_t>(now_ms)));
    }
    uint32_t playout = current_delay_ms_;
    if (playout < min_playout_delay_ms_) playout = min_playout_delay_ms_;
    if (playout > max_playout_delay_ms_) playout = max_playout_delay_ms_;
    int overlimit = 0;
    const uint32_t target = TargetDelay(&overlimit);
    // The soft limit applies only to complete frames, and only when both the target and the
    // clamped playout exceed it. Example: current 800, target 900, soft 500 → 500.
    if (is_complete && target > max_playout_delay_softlimit_ && playout > max_playout_delay_softlimit_) {
        // A complete frame is not held beyond the soft limit.
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "VCMTiming: Render (enforce softlimit)");
        playout = max_playout_delay_softlimit_;
    }
    if (master_) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
                   "VCMTiming: Render (TS=%u playout=%u now=%u render_delay=%u decode=%u target=%u cur=%lu min=%lu "
                   "max=%lu softlimit=%lu)",
                   frame_timestamp, playout, static_cast<uint32_t>(now_ms), render_delay_ms_, DecodeTimeMs(),
                   jitter_delay_ms_, static_cast<unsigned long>(current_delay_ms_),
                   static_cast<unsigned long>(min_playout_delay_ms_), static_cast<unsigned long>(max_playout_delay_ms_),
                   static_cast<unsigned long>(max_playout_delay_softlimit_));
    }
    return estimated + playout;
}

uint32_t VCMTiming::MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const {
    CriticalSectionScoped cs(crit_sect_);
    // Time left before decoding must start. Example: render 1100, now 1000, decode 20, render
    // delay 10 → 70; a negative result becomes 0.
    const int64_t wait = render_time_ms - now_ms - static_cast<int32_t>(DecodeTimeMs()) - render_delay_ms_;
    return wait < 0 ? 0 : static_cast<uint32_t>(wait);
}

uint32_t VCMTiming::TargetVideoDelay(TraceLevel traceLevel, bool softLimited) const {
    CriticalSectionScoped cs(crit_sect_);
    int overlimit = 0;
    uint32_t target = TargetDelay(&overlimit);
    // overlimit still describes the unlimited target.
    if (softLimited && target > max_playout_delay_softlimit_) target = max_playout_delay_softlimit_;
    TraceStatus(traceLevel, overlimit, target);
    return target;
}

bool VCMTiming::CloseToTargetDelay() const {
    CriticalSectionScoped cs(crit_sect_);
    // True when the target is within ±kCloseToTargetMs of the current delay, either side
    // inclusive.
    const int64_t diff = static_cast<int64_t>(TracedTargetDelay()) - current_delay_ms_;
    return diff <= kCloseToTargetMs && diff >= -kCloseToTargetMs;
}

}  // namespace webrtc
