// Frame extraction: the questions whether a frame is ready, handing the oldest frame
// out, and the paced way out that buffers by round-trip time.
#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/modules/video_coding/main/interface/jitter_buffer.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/event_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/system_wrappers/interface/trace_event.h"

namespace webrtc {
namespace {

// Frames buffered beyond the round-trip share before frames leave at double pace.
const uint32_t kDejitterExtraFrames = 5;
// The round-trip share of the paced buffer: one frame per this many ms.
const uint32_t kDejitterMsPerFrame = 40;

}  // namespace

// Continuity with the frame handed out last; true before any frame was decoded. Used both for the
// reported timestamp and for the timestamp fix.
bool VCMJitterBuffer::ContinuesDecodedFrame(const VCMFrameBuffer* frame) const {
    return last_decoded_state_.in_initial_state() || last_decoded_state_.ContinuousFrame(frame);
}

// With fixts_enable_ off, the frame's own timestamp is reported. Otherwise CheckFrameTs runs on
// every query too, and when NeedFixTs holds, the timestamp from FixHeadFrameTs is reported.
uint32_t VCMJitterBuffer::ReportedTimestamp(const VCMFrameBuffer* frame, bool is_continuous_frame) {
    if (!fixts_enable_) return frame->TimeStamp();
    CheckFrameTs(frame, is_continuous_frame);
    return NeedFixTs() ? FixHeadFrameTs(is_continuous_frame) : frame->TimeStamp();
}

// Enter and Leave are called by hand because the lock must be released during the wait. With a
// decodable frame present, the answer comes at once; with none and max_wait_time_ms 0, it is
// false. Otherwise it waits unlocked. After a signal it checks running_ again, since Stop may have
// run meanwhile, and cleans up once more. After a timeout the lists are still looked at.
bool VCMJitterBuffer::NextCompleteTimestamp(uint32_t max_wait_time_ms, uint32_t* timestamp) {
    TRACE_EVENT0("webrtc", "JB::NextCompleteTimestamp");
    crit_sect_->Enter();
    if (!running_) {
        crit_sect_->Leave();
        return false;
    }
    VerifyFrameBuffer(false);
    CleanUpOldOrEmptyFrames();
    if (!decodable_frames_.empty()) {
        // The event is reset because a frame is ready now; a later wait then wakes only for frames
        // moved after this call.
        frame_event_->Reset();
    } else {
        if (max_wait_time_ms == 0) {
            crit_sect_->Leave();
            return false;
        }
        crit_sect_->Leave();
        // Waiting unlocked lets InsertPacket run and reach MoveToDecodable, which sets
        // frame_event_.
        const EventTypeWrapper waited = frame_event_->Wait(max_wait_time_ms);
        crit_sect_->Enter();
        if (waited == kEventSignaled) {
            if (!running_) {
                crit_sect_->Leave();
                return false;
            }
            CleanUpOldOrEmptyFrames();
        }
    }
    bool found = false;
    if (!decodable_frames_.empty()) {
        const VCMFrameBuffer* frame = decodable_frames_.Front();
        *timestamp = ReportedTimestamp(frame, ContinuesDecodedFrame(frame));
        found = true;
    }
    VerifyFrameBuffer(false);
    crit_sect_->Leave();
    return found;
}

// Works only with decode_with_errors_ on. Prefers the oldest decodable frame. Otherwise the oldest
// incomplete frame is given out, unless it is the only one and still in kStateIncomplete. Example:
// one incomplete frame waiting for packets gives false; two give the older one.
bool VCMJitterBuffer::NextMaybeIncompleteTimestamp(uint32_t* timestamp) {
    TRACE_EVENT0("webrtc", "JB::NextMaybeIncompleteTimestamp");
    CriticalSectionScoped lock(crit_sect_.get());
    if (!running_ || !decode_with_errors_) return false;
    VerifyFrameBuffer(false);
    CleanUpOldOrEmptyFrames();
    const VCMFrameBuffer* frame = nullptr;
    if (!decodable_frames_.empty()) {
        frame = decodable_frames_.Front();
    } else if (!incomplete_frames_.empty() &&
               (incomplete_frames_.size() > 1 || incomplete_frames_.Front()->GetState() != kStateIncomplete)) {
        // A lone frame still waiting for packets is not given out.
        frame = incomplete_frames_.Front();
    }
    if (frame != nullptr) *timestamp = ReportedTimestamp(frame, ContinuesDecodedFrame(frame));
    VerifyFrameBuffer(false);
    return frame != nullptr;
}

// timestamp 0 means the oldest frame, decodable first; any other value must match a frame exactly.
// complete is false when the frame comes from incomplete_frames_.
VCMFrameBuffer* VCMJitterBuffer::PickFrame(uint32_t timestamp, bool* complete) {
    *complete = true;
    if (timestamp == 0) {
        if (!decodable_frames_.empty()) return decodable_frames_.PopFront();
        *complete = false;
        return incomplete_frames_.PopFront();
    }
    VCMFrameBuffer* frame = decodable_frames_.PopFrame(timestamp);
    if (frame != nullptr) return frame;
    *complete = false;
    return incomplete_frames_.PopFrame(timestamp);
}

// Pops both lists from the front while the frame is not newer than the last decoded timestamp,
// equal timestamps included. Each popped frame is released and counted in drop_count_.
void VCMJitterBuffer::DropFramesNotNewerThanDecoded() {
    const uint32_t decoded = last_decoded_state_.time_stamp();
    for (FrameList* list : {&decodable_frames_, &incomplete_frames_}) {
        while (!list->empty() && !IsNewerTimestamp(list->Front()->TimeStamp(), decoded)) {
            ReleaseFrameIfNotDecoding(list->PopFront());
            ++drop_count_;
        }
    }
}

// Hands out one frame and updates the buffer around it. The jitter estimate, the
// waiting_for_completion_ sample, the adjustment and the retry stats are all updated before the
// frame's state changes; InsertPacketLocked later extends that sample with packets for this
// timestamp. The frame goes to kStateDecoding, which ReleaseFrame needs in order to free it.
// last_decoded_state_ moves to the frame before older frames are dropped and the NACK list is
// trimmed.
VCMEncodedFrame* VCMJitterBuffer::ExtractAndSetDecode(uint32_t timestamp, bool close_to_target_delay,
                                                      uint32_t render_delay, int64_t render_ms, uint64_t now_ms) {
    TRACE_EVENT0("webrtc", "JB::ExtractAndSetDecode");
    CriticalSectionScoped lock(crit_sect_.get());
    VerifyFrameBuffer(false);
    if (!running_) return nullptr;
    // A caller without a clock of its own (the older extraction path) passes 0: the
    // buffer's clock stands in, so the retry policy and the jitter adjustment never see time 0.
    if (now_ms == 0) now_ms = static_cast<uint64_t>(clock_->TimeInMilliseconds());
    bool complete = false;
    VCMFrameBuffer* frame = PickFrame(timestamp, &complete);
    if (frame == nullptr) return nullptr;

    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Extract: TS=%lu complete=%u type=%u first=%u pktJitter=%llu",
               static_cast<unsigned long>(frame->TimeStamp()), complete ? 1u : 0u,
               static_cast<unsigned>(frame->FrameType()), frame->HaveFirstPacket() ? 1u : 0u,
               static_cast<unsigned long long>(frame->LatestPacketTimeMs() - frame->EarliestPacketTimeMs()));
    if (decodable_frames_.empty() && incomplete_frames_.empty()) {
        TRACE_EVENT_INSTANT1("webrtc", "JB::FrameListEmptied", "type", "ExtractAndSetDecode");
    }
    if (frame->GetNackCount() > 0) jitter_estimate_.FrameNacked();
    const bool frame_complete = frame->GetState() == kStateComplete;
    // A frame without data feeds neither the jitter estimate nor the completion sample.
    if (frame->Length() > 0) {
        UpdateJitterEstimate(*frame, !frame_complete);
        if (!frame_complete) {
            waiting_for_completion_.timestamp = frame->TimeStamp();
            waiting_for_completion_.frame_size = frame->Length();
            waiting_for_completion_.latest_packet_time = frame->LatestPacketTimeMs();
        }
    }
    CheckJitterAdjustment(frame, !frame_complete, close_to_target_delay, render_delay, render_ms, now_ms);
    // !complete tells the retry stats that the frame came from incomplete_frames_.
    RtxRetryUpdate(!complete, frame, static_cast<int64_t>(now_ms));

    frame->MakeSessionDecodable();
    // A non-key frame that does not continue the last decoded frame is flagged for previous loss.
    // A key frame, or the first frame while the state is initial, never is.
    if (frame->FrameType() != kVideoFrameKey && !last_decoded_state_.in_initial_state() &&
        !last_decoded_state_.ContinuousFrame(frame)) {
        frame->SetPreviousFrameLoss();
    }
    frame->SetState(kStateDecoding);
    frame->SetSSRC(ssrc_);
    num_not_decodable_packets_ += frame->NotDecodablePackets();

    // Taken before SetState below; otherwise the frame would be compared with a state already set
    // to itself.
    const bool is_continuous_frame = ContinuesDecodedFrame(frame);
    last_decoded_state_.SetState(frame);
    // Frames passed over by a pick by timestamp can never be handed out in order.
    if (timestamp != 0) DropFramesNotNewerThanDecoded();
    VerifyFrameBuffer(true);
    DropPacketsFromNackList(last_decoded_state_.sequence_num());
    // A frame taken from the incomplete list may make incomplete frames behind it continuous.
    if (!complete) FindAndInsertContinuousFrames(frame);
    frame->VerifyAndSaveCsum();

    // The timestamp fix uses the continuity taken before the state moved; IncrementExtractedFrame
    // counts the frame either way.
    if (fixts_enable_) {
        CheckFrameTs(frame, is_continuous_frame);
        if (NeedFixTs()) frame->FixTimeStamp(FixHeadFrameTs(is_continuous_frame));
        IncrementExtractedFrame(is_continuous_frame);
    }
    // InsertPacketLocked reads this flag and keeps updating the first sequence number and the key
    // frame's first flag until one frame has gone out.
    first_frame_since_reset_ = false;
    TryUpdateJitterBufferState();
    VerifyFrameBuffer(false);
    return frame;
}

// A null frame is ignored, and only a slot in kStateDecoding is freed.
void VCMJitterBuffer::ReleaseFrame(VCMEncodedFrame* frame) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (frame == nullptr) return;
    VCMFrameBuffer* slot = static_cast<VCMFrameBuffer*>(frame);
    // Only a frame that was handed out comes back; anything else stays where it is.
    if (slot->GetState() == kStateDecoding) slot->SetState(kStateFree);
}

// retransmitted is set when any packet of the frame was NACKed; the result is the latest packet's
// time.
int64_t VCMJitterBuffer::LastPacketTime(const VCMEncodedFrame* frame, bool* retransmitted) const {
    CriticalSectionScoped lock(crit_sect_.get());
    const VCMFrameBuffer* slot = static_cast<const VCMFrameBuffer*>(frame);
    *retransmitted = slot->GetNackCount() > 0;
    return slot->LatestPacketTimeMs();
}

// Paced extraction. The target is rtx_rtt_ / 40 + 1 frames plus 5 more, counted over both lists.
// Example: an rtt of 200 ms gives 6 and 11. At 6 frames or fewer it buffers and resets the pace;
// above 11 it extracts fast. From 7 to 11 it extracts at normal pace, unless it is refilling, when
// it waits for exactly 11.
VCMEncodedFrame* VCMJitterBuffer::ExtractAndSetDecodeWithDejitter(uint32_t* timestamp) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (timestamp == nullptr || !running_) return nullptr;
    VCMFrameBuffer* frame = NextFrame();
    if (frame == nullptr) return nullptr;
    const uint32_t jb_size = static_cast<uint32_t>(decodable_frames_.size() + incomplete_frames_.size());
    const uint32_t jb_dejitter_size = rtx_rtt_ / kDejitterMsPerFrame + 1;
    const uint32_t jb_dejitter_size2 = kDejitterExtraFrames;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
               "JB Extract: Dejitter: current size %lu, dejitter size1 %lu, dejitter size2 %lu, rtt %u",
               static_cast<unsigned long>(jb_size), static_cast<unsigned long>(jb_dejitter_size),
               static_cast<unsigned long>(jb_dejitter_size2), static_cast<unsigned>(rtx_rtt_));
    // Refilling starts here: dejitter_fill_prebuf_ holds extraction back until the buffer reaches
    // both shares.
    if (jb_size <= jb_dejitter_size) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Extract: Dejitter: Buffering1");
        dejitter_fill_prebuf_ = true;
        ExtractRateControlReset();
        return nullptr;
    }
    bool is_fast_extract = false;
    if (jb_size > jb_dejitter_size + jb_dejitter_size2) {
        dejitter_fill_prebuf_ = false;
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
                   frame->IsSessionComplete() ? "JB Extract: Dejitter: Fast extract"
                                              : "JB Extract: Dejitter: Fast force extract");
        is_fast_extract = true;
    } else {
        if (dejitter_fill_prebuf_) {
            // While refilling, only the exact size releases frames; a size between the two shares
            // keeps buffering.
            if (jb_size != jb_dejitter_size + jb_dejitter_size2) {
                Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Extract: Dejitter: Buffering2");
                return nullptr;
            }
            dejitter_fill_prebuf_ = false;
        }
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
                   frame->IsSessionComplete() ? "JB Extract: Dejitter: Normal extract"
                                              : "JB Extract: Dejitter: Normal force extract");
    }
    // Returns null with *timestamp unchanged when the pacing says the frame is not due yet.
    VCMEncodedFrame* extracted = ExtractAndSetDecodeWithRateControl(frame, is_fast_extract);
    if (extracted == nullptr) return nullptr;
    *timestamp = extracted->TimeStamp();
    return extracted;
}

// Paces extraction by frame timestamps; the first frame since a reset sets the baseline and goes
// out at once. At normal pace a frame is due at the baseline time plus its timestamp distance from
// the baseline divided by 90. At fast pace it is due its distance from the last frame divided by
// 180 after the last extraction. Example: baseline ts 90000 at 1000 ms makes a frame at ts 99000
// due at 1100 ms. Fast with last ts 96000, it is due 3000 / 180 = 16 ms after the last one.
VCMEncodedFrame* VCMJitterBuffer::ExtractAndSetDecodeWithRateControl(VCMFrameBuffer* frame, bool is_fast_extract) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (frame == nullptr) return nullptr;
    const uint32_t ts = frame->TimeStamp();
    const uint64_t now = static_cast<uint64_t>(clock_->TimeInMilliseconds());
    // A working copy: on an early return the stored counters stay untouched, and the same wrap is
    // counted again on the next try.
    uint64_t wrap_cnt = ratecontrol_wrap_cnt_;
    if (ratecontrol_first_ts_ == 0) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Extract: Rate: First frame");
        ratecontrol_first_ts_ = ts;
        ratecontrol_first_time_ = now;
        wrap_cnt = 0;
    } else {
        // Any timestamp below the last one counts as a wrap, and each wrap adds 2^32 to the
        // distance computed below.
        if (ts < ratecontrol_last_ts_) {
            ++wrap_cnt;
            Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Extract: Rate: TS wrapped %llu",
                       static_cast<unsigned long long>(wrap_cnt));
        }
        if (is_fast_extract) {
            // Twice real time.
            const uint32_t ticks = ts - ratecontrol_last_ts_;
            if (ratecontrol_last_time_ != 0 && now < ratecontrol_last_time_ + ticks / 180) return nullptr;
        } else {
            const int64_t ticks = static_cast<int64_t>(wrap_cnt << 32) + static_cast<int64_t>(ts) -
                                  static_cast<int64_t>(ratecontrol_first_ts_);
            const uint64_t due = ratecontrol_first_time_ + static_cast<uint64_t>(ticks > 0 ? ticks / 90 : 0);
            if (now < due) return nullptr;
        }
    }
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
               "JB Extract: Rate: Fast %u, TS %lu, Time %llu, lastTS %lu, lastTime %llu, firstTS %lu, firstTime %llu, "
               "TSwrapCnt %llu",
               is_fast_extract ? 1u : 0u, static_cast<unsigned long>(ts), static_cast<unsigned long long>(now),
               static_cast<unsigned long>(ratecontrol_last_ts_), static_cast<unsigned long long>(ratecontrol_last_time_),
               static_cast<unsigned long>(ratecontrol_first_ts_),
               static_cast<unsigned long long>(ratecontrol_first_time_), static_cast<unsigned long long>(wrap_cnt));
    ratecontrol_wrap_cnt_ = wrap_cnt;
    // After a fast extraction the baseline moves to this frame, so normal pacing continues from
    // here.
    if (is_fast_extract) {
        ratecontrol_first_ts_ = ts;
        ratecontrol_first_time_ = now;
        ratecontrol_wrap_cnt_ = 0;
    }
    ratecontrol_last_ts_ = ts;
    ratecontrol_last_time_ = now;
    // Timestamp 0 picks the oldest frame, the same one NextFrame gave the caller.
    return ExtractAndSetDecode(0, true, 0, 0, 0);
}

// Returns the baseline timestamp from before the reset, or 0 when pacing had not started.
uint32_t VCMJitterBuffer::ExtractRateControlReset() {
    CriticalSectionScoped lock(crit_sect_.get());
    const uint32_t first_ts = ratecontrol_first_ts_;
    if (first_ts != 0) ResetRateControl();
    return first_ts;
}

void VCMJitterBuffer::ResetRateControl() {
    ratecontrol_first_ts_ = 0;
    ratecontrol_first_time_ = 0;
    ratecontrol_wrap_cnt_ = 0;
    ratecontrol_last_ts_ = 0;
    ratecontrol_last_time_ = 0;
}

// Frees a handed-out slot. When it went out incomplete and the next frame is not a key frame,
// frames are dropped up to a key frame; with no next frame, nothing is dropped.
void VCMJitterBuffer::ReleaseFrameWithDejitter(VCMEncodedFrame* frame) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (frame == nullptr) return;
    VCMFrameBuffer* slot = static_cast<VCMFrameBuffer*>(frame);
    if (slot->GetState() != kStateDecoding) return;
    const bool was_complete = slot->Complete();
    slot->SetState(kStateFree);
    const VCMFrameBuffer* next = NextFrame();
    if (!was_complete && next != nullptr && next->FrameType() != kVideoFrameKey) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "JB Recycle: Release incomplete frame");
        RecycleFramesUntilKeyFrame();
        VerifyFrameBuffer(false);
    }
}

// True when a decodable frame exists or fewer than two frames are incomplete.
bool VCMJitterBuffer::CompleteSequenceWithNextFrame() {
    CriticalSectionScoped lock(crit_sect_.get());
    CleanUpOldOrEmptyFrames();
    VerifyFrameBuffer(false);
    return !decodable_frames_.empty() || incomplete_frames_.size() < 2;
}

// Timestamps of the oldest and newest decodable frames; both are 0 when none is decodable.
void VCMJitterBuffer::RenderBufferSize(uint32_t* timestamp_start, uint32_t* timestamp_end) {
    CriticalSectionScoped lock(crit_sect_.get());
    CleanUpOldOrEmptyFrames();
    VerifyFrameBuffer(false);
    *timestamp_start = 0;
    *timestamp_end = 0;
    if (decodable_frames_.empty()) return;
    *timestamp_start = decodable_frames_.Front()->TimeStamp();
    *timestamp_end = decodable_frames_.Back()->TimeStamp();
}

}  // namespace webrtc
