// Timestamp repair for senders whose RTP timestamps do not reflect time: steps far below
// one frame, or a fixed 3600-tick step at a few frames per second.  Frames handed out then
// carry timestamps on a regular grid; the lists keep the received ones.
#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/modules/video_coding/main/interface/jitter_buffer.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// One frame at 25 frames per second on the 90 kHz clock.
const uint32_t kTicksPerFrame25Fps = 3600;
// One frame at 6 frames per second.
const uint32_t kTicksPerFrame6Fps = 15000;
// A step between the first two frames below this is no real frame interval.
const uint32_t kSmallStepTicks = 1000;
// Length of one frame-counting window in the low-rate detector.
const int64_t kLowFpsSampleMs = 1000;
// At most this many frames per one-second sample count as a low rate.
const uint16_t kLowFpsMaxFrames = 6;
// Low-rate samples needed before repair starts.
const uint16_t kLowFpsSamples = 3;

}  // namespace

// Nothing happens if the setting is unchanged. Disabling clears all repair state, so a later
// enable starts detection anew; enabling keeps whatever state is there.
void VCMJitterBuffer::FixErrorTs(bool enable) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (enable == fixts_enable_) return;
    fixts_enable_ = enable;
    Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "JB FixTS: enable %u", enable ? 1u : 0u);
    if (!enable) FixErrorTsReset();
}

// The two low-rate flags start true, meaning not yet ruled out. A zero fixts_lowfps_sample_ms_
// makes the next CheckFrameTsLowfps open a new window.
void VCMJitterBuffer::FixErrorTsReset() {
    fixts_num_extracted_frames_ = 0;
    fixts_smallts_ = false;
    fixts_smallts_start_ts_ = 0;
    fixts_lowfps_ = false;
    fixts_lowfps_is_3600ts_ = true;
    fixts_lowfps_is_lowfps_ = true;
    fixts_lowfps_sample_ms_ = 0;
    fixts_lowfps_prev_ts_ = 0;
    fixts_lowfps_framecnt_ = 0;
    fixts_lowfps_samplecnt_ = 0;
    fixts_lowfps_ts_pace_ = 0;
    fixts_lowfps_start_frame_ = 0;
    fixts_lowfps_start_ts_ = 0;
    fixts_lowfps_prev_distance_ = 0;
    fixts_lowfps_prev_fixtedts_ = 0;
}

// Both detectors see every frame; FixHeadFrameTs gives small-step repair precedence.
void VCMJitterBuffer::CheckFrameTs(const VCMFrameBuffer* frame, bool is_continuous_frame) {
    CheckFrameTsSmallts(frame, is_continuous_frame);
    CheckFrameTsLowfps(frame, is_continuous_frame);
}

// Judged only while fewer than two frames are counted as extracted. With none counted, the start
// timestamp is stored; with one counted, the step to this frame is tested. After a gap the step is
// halved, since IncrementExtractedFrame counts one lost frame. Example from 1000: a continuous
// 1500 gives 500, and a frame after a gap at 1800 gives 400; both are below kSmallStepTicks.
void VCMJitterBuffer::CheckFrameTsSmallts(const VCMFrameBuffer* frame, bool is_continuous_frame) {
    if (fixts_num_extracted_frames_ >= 2) return;
    if (fixts_num_extracted_frames_ == 0) {
        fixts_smallts_start_ts_ = frame->TimeStamp();
        return;
    }
    uint32_t ts_step = frame->TimeStamp() - fixts_smallts_start_ts_;
    if (!is_continuous_frame) ts_step /= 2;
    if (ts_step >= kSmallStepTicks) return;
    fixts_smallts_ = true;
    Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(),
               "JB FixTS: SmallTS: inter-frame TS step is too small %lu. Fix TS as 25fps. First frame TS %lu",
               static_cast<unsigned long>(ts_step), static_cast<unsigned long>(fixts_smallts_start_ts_));
}

// Counts the frames implied by 3600-tick steps over one-second windows. A step of zero is ignored.
// A continuous frame must step exactly 3600, and a frame after a gap a multiple of it; otherwise
// this detector stops for good. A window with more than kLowFpsMaxFrames also stops it. A low
// window opens the next one, and the kLowFpsSamples-th low window starts repair from this frame at
// a pace of 15000 ticks. Five 3600-tick frames a second for three seconds start repair.
void VCMJitterBuffer::CheckFrameTsLowfps(const VCMFrameBuffer* frame, bool is_continuous_frame) {
    const int64_t now = clock_->TimeInMilliseconds();
    if (fixts_lowfps_sample_ms_ == 0) {
        fixts_lowfps_is_3600ts_ = true;
        fixts_lowfps_is_lowfps_ = true;
        fixts_lowfps_sample_ms_ = now;
        fixts_lowfps_prev_ts_ = frame->TimeStamp();
        fixts_lowfps_framecnt_ = 1;
        fixts_lowfps_samplecnt_ = 0;
        fixts_lowfps_ = false;
        fixts_lowfps_ts_pace_ = 0;
        fixts_lowfps_start_frame_ = 0;
        fixts_lowfps_start_ts_ = 0;
        fixts_lowfps_prev_distance_ = 0;
        fixts_lowfps_prev_fixtedts_ = 0;
        return;
    }
    if (fixts_lowfps_samplecnt_ >= kLowFpsSamples || !fixts_lowfps_is_3600ts_ || !fixts_lowfps_is_lowfps_) return;
    const uint32_t ts_step = frame->TimeStamp() - fixts_lowfps_prev_ts_;
    if (ts_step == 0) return;
    // A frame after a gap may step by several frames.
    if (is_continuous_frame ? ts_step != kTicksPerFrame25Fps : ts_step % kTicksPerFrame25Fps != 0) {
        fixts_lowfps_is_3600ts_ = false;
        Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "JB FixTS: LowFPS: Not 3600 TS endpoint. TS step %lu",
                   static_cast<unsigned long>(ts_step));
        return;
    }
    // A step of n times 3600 counts as n frames, covering frames lost in a gap.
    fixts_lowfps_framecnt_ = static_cast<uint16_t>(fixts_lowfps_framecnt_ + ts_step / kTicksPerFrame25Fps);
    fixts_lowfps_prev_ts_ = frame->TimeStamp();
    if (now - fixts_lowfps_sample_ms_ < kLowFpsSampleMs) return;
    ++fixts_lowfps_samplecnt_;
    if (fixts_lowfps_framecnt_ > kLowFpsMaxFrames) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "JB FixTS: LowFPS: High FPS %u", fixts_lowfps_framecnt_);
        fixts_lowfps_is_lowfps_ = false;
    } else if (fixts_lowfps_samplecnt_ >= kLowFpsSamples) {
        fixts_lowfps_ = true;
        fixts_lowfps_start_ts_ = frame->TimeStamp();
        fixts_lowfps_ts_pace_ = kTicksPerFrame6Fps;
        // Repair applies from the next frame to be counted as extracted.
        fixts_lowfps_start_frame_ = static_cast<uint32_t>(fixts_num_extracted_frames_ + 1);
        Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(),
                   "JB FixTS: LowFPS: Low FPS with 3600 TS. FPS %u startFrame %lu startTS %lu TSpace %lu",
                   fixts_lowfps_framecnt_, static_cast<unsigned long>(fixts_lowfps_start_frame_),
                   static_cast<unsigned long>(fixts_lowfps_start_ts_), static_cast<unsigned long>(fixts_lowfps_ts_pace_));
    } else {
        fixts_lowfps_sample_ms_ = now;
        fixts_lowfps_framecnt_ = 0;
    }
}

// Zero means no repair applies.
uint32_t VCMJitterBuffer::FixHeadFrameTs(bool is_continuous_frame) {
    if (fixts_smallts_) return FixHeadFrameTsSmallts(is_continuous_frame);
    if (fixts_lowfps_) return FixHeadFrameTsLowfps(is_continuous_frame);
    return 0;
}

// The frame's place is the extracted count, plus one after a gap, times 3600 from the first frame.
// With a start of 90000 and three frames extracted, a continuous frame gets 100800 and one after a
// gap gets 104400.
uint32_t VCMJitterBuffer::FixHeadFrameTsSmallts(bool is_continuous_frame) {
    const uint64_t extracted = fixts_num_extracted_frames_;
    const uint64_t distance = extracted + (extracted > 0 && !is_continuous_frame ? 1 : 0);
    const uint32_t fixed = fixts_smallts_start_ts_ + static_cast<uint32_t>(kTicksPerFrame25Fps * distance);
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
               "JB Extract: FixTS: SmallTS: extractframe %llu distance %llu startts %lu fixtedts %lu",
               static_cast<unsigned long long>(extracted), static_cast<unsigned long long>(distance),
               static_cast<unsigned long>(fixts_smallts_start_ts_), static_cast<unsigned long>(fixed));
    return fixed;
}

// Places frames on a 15000-tick grid counted from the frame where repair started. With start frame
// 5, six extracted and a continuous frame, the distance is 2, giving start plus 30000. After a gap
// it is 3, except at the start frame itself, which stays at distance 0.
uint32_t VCMJitterBuffer::FixHeadFrameTsLowfps(bool is_continuous_frame) {
    const uint64_t extracted = fixts_num_extracted_frames_;
    uint64_t distance = extracted + 1 - fixts_lowfps_start_frame_;
    if (!is_continuous_frame && extracted + 1 != fixts_lowfps_start_frame_) ++distance;
    // The same frame asked twice (reported, then handed out).
    if (distance == fixts_lowfps_prev_distance_ && fixts_lowfps_prev_fixtedts_ != 0) return fixts_lowfps_prev_fixtedts_;
    const uint32_t fixed = fixts_lowfps_start_ts_ + static_cast<uint32_t>(fixts_lowfps_ts_pace_ * distance);
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
               "JB Extract: FixTS: LowFPS: extractframe %llu startframe %lu distance %llu pace %lu startts %lu fixtedts %lu",
               static_cast<unsigned long long>(extracted), static_cast<unsigned long>(fixts_lowfps_start_frame_),
               static_cast<unsigned long long>(distance), static_cast<unsigned long>(fixts_lowfps_ts_pace_),
               static_cast<unsigned long>(fixts_lowfps_start_ts_), static_cast<unsigned long>(fixed));
    fixts_lowfps_prev_distance_ = distance;
    fixts_lowfps_prev_fixtedts_ = fixed;
    return fixed;
}

// Counts only while repair is enabled. The first frame counts as one whatever preceded it; after
// that, a frame following a gap counts two, one of them for the frame assumed lost.
void VCMJitterBuffer::IncrementExtractedFrame(bool is_continuous_frame) {
    if (!fixts_enable_) return;
    if (fixts_num_extracted_frames_ == 0) {
        fixts_num_extracted_frames_ = 1;
    } else {
        fixts_num_extracted_frames_ += is_continuous_frame ? 1 : 2;
    }
}

}  // namespace webrtc
