// Lifecycle, the frame pool, flushing and the invariants of the frame lists.  The other
// operations live in jitter_buffer_*.cpp beside this file.
#include "webrtc/modules/video_coding/main/interface/jitter_buffer.h"

#include <assert.h>

#include <new>

#include "webrtc/modules/video_coding/main/source/event_factory.h"
#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/modules/video_coding/main/source/trace_id.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/event_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/system_wrappers/interface/trace_event.h"

namespace webrtc {
namespace {

// The estimators keep constant members, so a copy replaces the object.
template <typename T>
void CopyByConstruction(T& to, const T& from) {
    // The old object is destroyed first and the copy is constructed in its storage, so the member
    // keeps its place inside the jitter buffer.
    to.~T();
    new (&to) T(from);
}

}  // namespace

// The buffer starts stopped, with kStartNumberOfFrames slots and both frame lists empty; the
// inter-frame delay is reset with the clock's current time.
VCMJitterBuffer::VCMJitterBuffer(Clock* clock, EventFactory* event_factory, int vcm_id, int receiver_id,
                                 bool master)
    : vcm_id_(vcm_id), receiver_id_(receiver_id), clock_(clock), running_(false),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()), master_(master),
      frame_event_(event_factory->CreateEvent()), packet_event_(event_factory->CreateEvent()),
      max_number_of_frames_(kStartNumberOfFrames), frame_buffers_(), decodable_frames_(vcm_id, receiver_id),
      incomplete_frames_(vcm_id, receiver_id), last_decoded_state_(), first_packet_since_reset_(true),
      num_not_decodable_packets_(0), receive_statistics_(), incoming_frame_rate_(0), incoming_frame_count_(0),
      time_last_incoming_frame_count_(0), incoming_bit_count_(0), incoming_bit_rate_(0), incoming_rtx_bit_count_(0),
      incoming_rtx_bit_rate_(0), incoming_duplicate_bit_count_(0), incoming_duplicate_bit_rate_(0),
      incoming_old_bit_count_(0), incoming_old_bit_rate_(0), drop_count_(0), num_consecutive_old_frames_(0),
      num_consecutive_old_packets_(0), num_discarded_packets_(0), jitter_estimate_(clock, vcm_id, receiver_id),
      inter_frame_delay_(vcm_id, receiver_id, clock->TimeInMilliseconds()), waiting_for_completion_(),
      rtt_ms_(kDefaultRtt), nack_mode_(kNoNack), low_rtt_nack_threshold_ms_(-1), high_rtt_nack_threshold_ms_(-1),
      missing_sequence_numbers_(), latest_received_sequence_number_(0), max_nack_list_size_(0),
      max_packet_age_to_nack_(0), max_incomplete_time_ms_(0), rtx_packet_tagged_(false),
      first_frame_since_reset_(true), first_sequence_number_(0), keyframe_packet_tagged_(false),
      decode_with_errors_(false), fixts_enable_(false), nack_congest_state_(kNackCongestOff),
      nack_congest_probe_sn_(0), nack_congest_probe_timer_(0), nack_congest_suppress_timer_(0), ssrc_(0),
      dejitter_fill_prebuf_(false), flush_pending_(false), invariant_violations_(0),
      full_check_period_(kFullCheckPeriod), checks_since_walk_(0) {
    // The remaining entries of frame_buffers_ stay null, since its initializer above
    // value-initializes them, until GetEmptyFrame grows the pool.
    for (int i = 0; i < kStartNumberOfFrames; ++i) frame_buffers_[i] = new VCMFrameBuffer(TraceId());
    // Sets the per-stream state that Start and FlushLocked also reset later.
    ResetStreamState();
}

VCMJitterBuffer::~VCMJitterBuffer() {
    // Stop clears the lists, releases the slots and sets both events before the slots are deleted;
    // delete does nothing for the null entries past the pool's size.
    Stop();
    for (VCMFrameBuffer*& frame : frame_buffers_) {
        delete frame;
        frame = nullptr;
    }
}

// This id also tags every frame buffer this class creates.
int32_t VCMJitterBuffer::TraceId() const { return VCMId(vcm_id_, receiver_id_); }

// Starting clears the statistics, the receive counts and the stream state and restores the default
// RTT, but leaves listed frames and the jitter estimate as they are.
void VCMJitterBuffer::Start() {
    CriticalSectionScoped lock(crit_sect_.get());
    running_ = true;
    ResetStatistics();
    for (uint32_t& count : receive_statistics_) count = 0;
    num_discarded_packets_ = 0;
    rtt_ms_ = kDefaultRtt;
    ResetStreamState();
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB: start");
}

// Resets per-stream state only: the frame lists, the pool, the estimators and the NACK list are
// untouched, so FlushLocked resets those itself before calling this. Both events are left
// unsignalled.
void VCMJitterBuffer::ResetStreamState() {
    num_consecutive_old_frames_ = 0;
    num_consecutive_old_packets_ = 0;
    frame_event_->Reset();
    packet_event_->Reset();
    first_sequence_number_ = 0;
    waiting_for_completion_ = VCMJitterSample();
    first_packet_since_reset_ = true;
    first_frame_since_reset_ = true;
    ResetJitterAdjustment();
    num_not_decodable_packets_ = 0;
    last_decoded_state_.Reset();
    FixErrorTsReset();
    ResetNackCongestion();
    ResetRtxRetry();
    ResetRtxRtt();
    dejitter_fill_prebuf_ = false;
    ResetRateControl();
}

void VCMJitterBuffer::ResetStatistics() {
    incoming_frame_rate_ = 0;
    incoming_frame_count_ = 0;
    // Rates are then measured from this moment rather than from construction.
    time_last_incoming_frame_count_ = clock_->TimeInMilliseconds();
    incoming_bit_count_ = 0;
    incoming_bit_rate_ = 0;
    incoming_rtx_bit_count_ = 0;
    incoming_rtx_bit_rate_ = 0;
    incoming_duplicate_bit_count_ = 0;
    incoming_duplicate_bit_rate_ = 0;
    incoming_old_bit_count_ = 0;
    incoming_old_bit_rate_ = 0;
}

void VCMJitterBuffer::Stop() {
    {
        CriticalSectionScoped lock(crit_sect_.get());
        // This is a strict check: broken lists are flushed here and the violation is counted, even
        // though the lists are cleared next anyway.
        VerifyFrameBuffer(false);
        running_ = false;
        last_decoded_state_.Reset();
        decodable_frames_.clear();
        incomplete_frames_.clear();
        TRACE_EVENT_INSTANT1("webrtc", "JB::FrameListEmptied", "type", "Stop");
        // A frame the caller still holds stays valid until ReleaseFrame.
        for (int i = 0; i < max_number_of_frames_; ++i) ReleaseFrameIfNotDecoding(frame_buffers_[i]);
        VerifyFrameBuffer(false);
    }
    // Both events are set after the lock is released, which wakes any thread waiting on either of
    // them.
    frame_event_->Set();
    packet_event_->Set();
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB: stop");
}

bool VCMJitterBuffer::Running() const {
    CriticalSectionScoped lock(crit_sect_.get());
    return running_;
}

void VCMJitterBuffer::Flush() {
    CriticalSectionScoped lock(crit_sect_.get());
    // A strict check on broken lists flushes them itself; the flush below then runs again on empty
    // lists.
    VerifyFrameBuffer(false);
    FlushLocked();
    VerifyFrameBuffer(false);
}

// The caller holds crit_sect_. Clears both lists, frees every slot not in kStateDecoding, restarts
// both estimators and the NACK list, then the stream state; flush_pending_ is cleared last because
// the lists now hold nothing that could be broken.
void VCMJitterBuffer::FlushLocked() {
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB: Flush");
    decodable_frames_.clear();
    incomplete_frames_.clear();
    TRACE_EVENT_INSTANT2("webrtc", "JB::FrameListEmptied", "type", "Flush", "frames", max_number_of_frames_);
    for (int i = 0; i < max_number_of_frames_; ++i) ReleaseFrameIfNotDecoding(frame_buffers_[i]);
    jitter_estimate_.Reset();
    inter_frame_delay_.Reset(clock_->TimeInMilliseconds());
    missing_sequence_numbers_.clear();
    ResetStreamState();
    flush_pending_ = false;
}

// Keeps frames, estimators and statistics; only the retry and jitter adjustment state start over.
void VCMJitterBuffer::SoftReset() {
    CriticalSectionScoped lock(crit_sect_.get());
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB: SoftReset");
    ResetRtxRetry();
    ResetJitterAdjustment();
}

// Only sets frame_event_; running_ and the frames are unchanged.
void VCMJitterBuffer::Abort() {
    CriticalSectionScoped lock(crit_sect_.get());
    frame_event_->Set();
}

// TransactionBegin and TransactionEnd must be paired; between them the caller holds the same lock
// that the public methods take.
void VCMJitterBuffer::TransactionBegin() { crit_sect_->Enter(); }

void VCMJitterBuffer::TransactionEnd() { crit_sect_->Leave(); }

void VCMJitterBuffer::ResetNackCongestion() {
    nack_congest_state_ = kNackCongestOff;
    nack_congest_probe_sn_ = 0;
    nack_congest_probe_timer_ = 0;
    nack_congest_suppress_timer_ = 0;
}

// Hands out the free slot with the lowest index and marks it empty, so the next call skips it.
// When no slot is free, the pool grows by one slot up to kMaxNumberOfFrames, and at that cap the
// caller gets nullptr. Example: six slots all in use and a higher cap give a new slot at index 6
// and a pool of seven.
VCMFrameBuffer* VCMJitterBuffer::GetEmptyFrame() {
    for (int i = 0; i < max_number_of_frames_; ++i) {
        if (frame_buffers_[i]->GetState() != kStateFree) continue;
        frame_buffers_[i]->SetState(kStateEmpty);
        return frame_buffers_[i];
    }
    if (max_number_of_frames_ >= kMaxNumberOfFrames) {
        Trace::Add(kTraceError, kTraceVideoCoding, TraceId(), "JB: Reached max size %ld, cannot increase",
                   static_cast<long>(kMaxNumberOfFrames));
        return nullptr;
    }
    VCMFrameBuffer* frame = new VCMFrameBuffer(TraceId());
    frame->SetState(kStateEmpty);
    frame_buffers_[max_number_of_frames_++] = frame;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB: Increased to %d frames", max_number_of_frames_);
    TRACE_COUNTER1("webrtc", "JBMaxFrames", max_number_of_frames_);
    return frame;
}

// Every other state returns the slot to the pool. Listings in a FrameList are not touched here, so
// callers clear the lists first.
void VCMJitterBuffer::ReleaseFrameIfNotDecoding(VCMFrameBuffer* frame) {
    if (frame->GetState() != kStateDecoding) frame->SetState(kStateFree);
}

// True when the frame is in neither list; a linear scan of both that compares pointers.
bool VCMJitterBuffer::CheckEmptyFrame(const VCMFrameBuffer* frame) const {
    for (const FrameList* list : {&decodable_frames_, &incomplete_frames_}) {
        for (const FrameList::value_type& entry : *list) {
            if (entry.second == frame) return false;
        }
    }
    return true;
}

// Always walks both lists and, unlike VerifyFrameBuffer, neither counts a violation nor flushes.
bool VCMJitterBuffer::CheckFrameBuffer(bool loose) const {
    CriticalSectionScoped lock(crit_sect_.get());
    return CheckFrameBufferVerbose(loose);
}

int VCMJitterBuffer::InvariantViolations() const {
    CriticalSectionScoped lock(crit_sect_.get());
    return invariant_violations_;
}

bool VCMJitterBuffer::CheckFrameBufferVerbose(bool loose) const { return Report(BrokenInvariant(loose, true)); }

// A null rule means nothing is broken; otherwise the rule and both list sizes go to the trace.
bool VCMJitterBuffer::Report(const char* broken) const {
    if (broken == nullptr) return true;
    Trace::Add(kTraceError, kTraceVideoCoding, TraceId(), "JB Check: %s (decodable %u, incomplete %u)", broken,
               static_cast<unsigned>(decodable_frames_.size()), static_cast<unsigned>(incomplete_frames_.size()));
    return false;
}

// Checks one list entry. previous is the entry before it, or null to skip the order check. Returns
// the broken rule, or null when none is broken.
const char* VCMJitterBuffer::BrokenListEntry(const FrameList::value_type& entry,
                                             const VCMFrameBuffer* previous) const {
    const VCMFrameBuffer* frame = entry.second;
    const VCMFrameBufferStateEnum state = frame->GetState();
    // A free slot, or one handed out to the caller, must never stay listed.
    if (state == kStateFree || state == kStateDecoding) return "listed frame is free or handed out";
    // IsNewerTimestamp is strict, so two entries with equal timestamps also count as out of order.
    if (previous != nullptr && !IsNewerTimestamp(frame->TimeStamp(), previous->TimeStamp())) {
        return "keys out of order";
    }
    if (entry.first != frame->TimeStamp()) return "key differs from the frame's timestamp";
    return nullptr;
}

// Each rule that fails overwrites broken, so only the last failure found is returned; null means
// every rule holds. loose skips rule 5, and walk chooses whole lists over their ends.
const char* VCMJitterBuffer::BrokenInvariant(bool loose, bool walk) const {
    const char* broken = nullptr;
    // 1: keys are the frames' timestamps in strictly increasing order; each listed frame
    // is a slot in use.  With 3 this also lists every frame once.  Without the walk only
    // the ends of each list are looked at.
    for (const FrameList* list : {&decodable_frames_, &incomplete_frames_}) {
        if (list->empty()) continue;
        if (walk) {
            const VCMFrameBuffer* previous = nullptr;
            for (const FrameList::value_type& entry : *list) {
                if (const char* why = BrokenListEntry(entry, previous)) broken = why;
                previous = entry.second;
            }
        } else {
            if (const char* why = BrokenListEntry(*list->begin(), nullptr)) broken = why;
            // The newest entry is ordered against Front() only; a list of one has its single entry
            // checked twice without an order check.
            if (const char* why = BrokenListEntry(*list->rbegin(), list->size() > 1 ? list->Front() : nullptr)) {
                broken = why;
            }
        }
    }
    // 2: the decodable frames continue the decoding state and each other (without the
    // walk: the oldest one continues the decoding state).
    if (!decodable_frames_.empty()) {
        // A copy, so the walk can advance the state frame by frame without changing
        // last_decoded_state_.
        VCMDecodingState state;
        state.CopyFrom(last_decoded_state_);
        bool first = true;
        for (const FrameList::value_type& entry : decodable_frames_) {
            // Before anything is decoded there is nothing to continue, so the oldest frame is
            // exempt then; later frames never are.
            if (!(first && state.in_initial_state()) && !state.ContinuousFrame(entry.second)) {
                broken = "decodable frame not continuous";
            }
            if (!walk) break;
            state.SetState(entry.second);
            first = false;
        }
    }
    // 3: incomplete frames are newer than decodable ones.
    if (!decodable_frames_.empty() && !incomplete_frames_.empty() &&
        !IsNewerTimestamp(incomplete_frames_.Front()->TimeStamp(), decodable_frames_.Back()->TimeStamp())) {
        broken = "incomplete frame older than a decodable one";
    }
    // 4: no frame is old for the decoding state.
    const VCMFrameBuffer* oldest = NextFrame();
    // The frame NextFrame returns, when there is one, must be newer than the last decoded
    // timestamp; an initial decoding state skips the rule.
    if (!last_decoded_state_.in_initial_state() && oldest != nullptr &&
        !IsNewerTimestamp(oldest->TimeStamp(), last_decoded_state_.time_stamp())) {
        broken = "frame older than the last decoded one";
    }
    // 5: the oldest incomplete frame could not have been moved on.  A frame of empty
    // packets only may wait there too.
    if (!loose && !incomplete_frames_.empty()) {
        const VCMFrameBuffer* front = incomplete_frames_.Front();
        const VCMFrameBufferStateEnum state = front->GetState();
        // A front frame in any other state that IsContinuous accepts breaks the rule, since it
        // belongs in the decodable list.
        if (state != kStateEmpty && state != kStateIncomplete && IsContinuous(front)) {
            broken = "oldest incomplete frame is continuous";
        }
    }
    return broken;
}

bool VCMJitterBuffer::VerifyFrameBuffer(bool loose) {
    // Every full_check_period_-th check walks both lists; the others look at what an
    // operation can change at their ends.
    bool walk = true;
    // Example with full_check_period_ 4: the first three calls check the list ends only, and the
    // fourth walks both lists and sets checks_since_walk_ back to 0. A period of 1 or less walks
    // on every call.
    if (full_check_period_ > 1) {
        walk = ++checks_since_walk_ >= full_check_period_;
        if (walk) checks_since_walk_ = 0;
    }
    const bool ok = Report(BrokenInvariant(loose, walk));
    if (!ok) {
        ++invariant_violations_;
        // Debug builds stop here; with NDEBUG the violation is only counted and then handled
        // below.
        assert(false && "jitter buffer frame lists broken");
    }
    // A loose check never flushes: a failure only sets flush_pending_, so the next strict check
    // flushes even if it passes.
    if (loose) {
        if (!ok) flush_pending_ = true;
        return ok;
    }
    // A strict check returns false and flushes when the lists are broken now or an earlier loose
    // check found them broken.
    if (ok && !flush_pending_) return true;
    Trace::Add(kTraceError, kTraceVideoCoding, TraceId(), "JB Check: broken frame lists, flushing");
    FlushLocked();
    return false;
}

// Marks a frame complete only once: a frame that is already complete returns at once, so it is
// neither counted nor traced twice.
void VCMJitterBuffer::UpdateFrameState(VCMFrameBuffer* frame) {
    if (frame->GetState() == kStateComplete) return;
    if (master_) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
                   "JB: Complete frame added to jitter buffer, ts %lu size %d type %d",
                   static_cast<unsigned long>(frame->TimeStamp()), static_cast<int>(frame->Length()),
                   static_cast<int>(frame->FrameType()));
    }
    // counted survives retransmissions that fill the same frame, so incoming_frame_count_ rises
    // once per frame; the trace reports a frame that was already counted as a retransmit.
    const bool counted = frame->GetCountedFrame();
    if (!counted) {
        ++incoming_frame_count_;
        frame->SetCountedFrame(true);
    }
    frame->SetState(kStateComplete);
    if (frame->FrameType() == kVideoFrameKey) {
        TRACE_EVENT_INSTANT2("webrtc", "JB::AddKeyFrame", "timestamp", frame->TimeStamp(), "retransmit", counted);
    } else {
        TRACE_EVENT_INSTANT2("webrtc", "JB::AddFrame", "timestamp", frame->TimeStamp(), "retransmit", counted);
    }
    // The frame stays complete either way, but receive_statistics_ counts only frames whose
    // session is complete, by type: key, delta, golden, alt-ref and empty at indices 0 to 4.
    if (!frame->IsSessionComplete()) return;
    switch (frame->FrameType()) {
        case kVideoFrameKey:
            ++receive_statistics_[0];
            break;
        case kVideoFrameDelta:
            ++receive_statistics_[1];
            break;
        case kVideoFrameGolden:
            ++receive_statistics_[2];
            break;
        case kVideoFrameAltRef:
            ++receive_statistics_[3];
            break;
        case kFrameEmpty:
            ++receive_statistics_[4];
            break;
        default:
            break;
    }
}

// Erases each sequence number from the front of missing_sequence_numbers_ that is not newer than
// the last decoded one, stopping at the first newer one. Example: with 98, 99 and 101 listed in
// that order and 100 decoded, 98 and 99 go and 101 stays. The jitter estimate is told only when
// the list was not empty on entry.
void VCMJitterBuffer::DropPacketsFromNackList(uint16_t last_decoded_sequence_number) {
    TRACE_EVENT_INSTANT1("webrtc", "JB::DropPacketsFromNackList", "seqnum", last_decoded_sequence_number);
    if (missing_sequence_numbers_.empty()) return;
    jitter_estimate_.NackListNotEmpty();
    while (!missing_sequence_numbers_.empty() &&
           !IsNewerSequenceNumber(missing_sequence_numbers_.begin()->first, last_decoded_sequence_number)) {
        missing_sequence_numbers_.erase(missing_sequence_numbers_.begin());
    }
}

// Takes this buffer's lock and then rhs's; a copy onto itself returns first. Scalars are copied
// field by field, the estimators are replaced by copy construction, and rhs's listed frames are
// copied into fresh slots.
void VCMJitterBuffer::CopyFrom(const VCMJitterBuffer& rhs) {
    if (this == &rhs) return;
    CriticalSectionScoped lock(crit_sect_.get());
    CriticalSectionScoped rhs_lock(rhs.crit_sect_.get());
    vcm_id_ = rhs.vcm_id_;
    receiver_id_ = rhs.receiver_id_;
    running_ = rhs.running_;
    master_ = !rhs.master_;
    first_packet_since_reset_ = rhs.first_packet_since_reset_;
    num_not_decodable_packets_ = rhs.num_not_decodable_packets_;
    // These are the five counters that UpdateFrameState fills.
    for (int i = 0; i < 5; ++i) receive_statistics_[i] = rhs.receive_statistics_[i];
    incoming_frame_rate_ = rhs.incoming_frame_rate_;
    incoming_frame_count_ = rhs.incoming_frame_count_;
    time_last_incoming_frame_count_ = rhs.time_last_incoming_frame_count_;
    incoming_bit_count_ = rhs.incoming_bit_count_;
    incoming_bit_rate_ = rhs.incoming_bit_rate_;
    incoming_rtx_bit_count_ = rhs.incoming_rtx_bit_count_;
    incoming_rtx_bit_rate_ = rhs.incoming_rtx_bit_rate_;
    incoming_duplicate_bit_count_ = rhs.incoming_duplicate_bit_count_;
    incoming_duplicate_bit_rate_ = rhs.incoming_duplicate_bit_rate_;
    incoming_old_bit_count_ = rhs.incoming_old_bit_count_;
    incoming_old_bit_rate_ = rhs.incoming_old_bit_rate_;
    drop_count_ = rhs.drop_count_;
    num_consecutive_old_frames_ = rhs.num_consecutive_old_frames_;
    num_consecutive_old_packets_ = rhs.num_consecutive_old_packets_;
    num_discarded_packets_ = rhs.num_discarded_packets_;
    CopyByConstruction(jitter_estimate_, rhs.jitter_estimate_);
    CopyByConstruction(inter_frame_delay_, rhs.inter_frame_delay_);
    waiting_for_completion_ = rhs.waiting_for_completion_;
    rtt_ms_ = rhs.rtt_ms_;
    last_decoded_state_.CopyFrom(rhs.last_decoded_state_);
    missing_sequence_numbers_ = rhs.missing_sequence_numbers_;
    latest_received_sequence_number_ = rhs.latest_received_sequence_number_;
    // Read through load(), as these two members are atomics.
    rtx_packet_tagged_ = rhs.rtx_packet_tagged_.load();
    keyframe_packet_tagged_ = rhs.keyframe_packet_tagged_;
    first_frame_since_reset_ = rhs.first_frame_since_reset_;
    first_sequence_number_ = rhs.first_sequence_number_;
    decode_with_errors_ = rhs.decode_with_errors_.load();

    rtx_retry_count_ = rhs.rtx_retry_count_;
    rtx_retry_ms_ = rhs.rtx_retry_ms_;
    rtx_retry_lastmode_ = rhs.rtx_retry_lastmode_;
    rtx_retry_complete_check_ = rhs.rtx_retry_complete_check_;
    rtx_retry_complete_samples_ = rhs.rtx_retry_complete_samples_;
    rtx_retry_incomplete_ms_ = rhs.rtx_retry_incomplete_ms_;
    rtx_retry_incomplete_sample_ = rhs.rtx_retry_incomplete_sample_;
    rtx_retry_reordered_ = rhs.rtx_retry_reordered_;
    rtx_retry_reordered_ms_ = rhs.rtx_retry_reordered_ms_;
    rtx_retry_waitrtt_ = rhs.rtx_retry_waitrtt_;
    rtx_retry_directnack_ = rhs.rtx_retry_directnack_;
    rtx_rtt_ = rhs.rtx_rtt_;
    rtx_rtt_ratelimit_ = rhs.rtx_rtt_ratelimit_;
    rtx_rtt_update_ms_ = rhs.rtx_rtt_update_ms_;
    rtx_rtt_max_ = rhs.rtx_rtt_max_;
    rtx_rtt_smooth_ = rhs.rtx_rtt_smooth_;
    rtx_rtt_smooth_jumpdir_ = rhs.rtx_rtt_smooth_jumpdir_;
    rtx_rtt_smooth_jumpcnt_ = rhs.rtx_rtt_smooth_jumpcnt_;
    rtx_rtt_smooth_jumpavg_ = rhs.rtx_rtt_smooth_jumpavg_;
    nack_congest_state_ = rhs.nack_congest_state_;
    nack_congest_probe_sn_ = rhs.nack_congest_probe_sn_;
    nack_congest_probe_timer_ = rhs.nack_congest_probe_timer_;
    nack_congest_suppress_timer_ = rhs.nack_congest_suppress_timer_;

    fixts_enable_ = rhs.fixts_enable_;
    fixts_num_extracted_frames_ = rhs.fixts_num_extracted_frames_;
    fixts_smallts_ = rhs.fixts_smallts_;
    fixts_smallts_start_ts_ = rhs.fixts_smallts_start_ts_;
    fixts_lowfps_ = rhs.fixts_lowfps_;
    fixts_lowfps_is_3600ts_ = rhs.fixts_lowfps_is_3600ts_;
    fixts_lowfps_is_lowfps_ = rhs.fixts_lowfps_is_lowfps_;
    fixts_lowfps_sample_ms_ = rhs.fixts_lowfps_sample_ms_;
    fixts_lowfps_prev_ts_ = rhs.fixts_lowfps_prev_ts_;
    fixts_lowfps_framecnt_ = rhs.fixts_lowfps_framecnt_;
    fixts_lowfps_samplecnt_ = rhs.fixts_lowfps_samplecnt_;
    fixts_lowfps_ts_pace_ = rhs.fixts_lowfps_ts_pace_;
    fixts_lowfps_start_frame_ = rhs.fixts_lowfps_start_frame_;
    fixts_lowfps_start_ts_ = rhs.fixts_lowfps_start_ts_;
    fixts_lowfps_prev_distance_ = rhs.fixts_lowfps_prev_distance_;
    fixts_lowfps_prev_fixtedts_ = rhs.fixts_lowfps_prev_fixtedts_;

    jitter_adjust_ = rhs.jitter_adjust_;
    jitter_adjust_ms_ = rhs.jitter_adjust_ms_;
    jitter_adjust_min_ = rhs.jitter_adjust_min_;
    jitter_adjust_timestamp_ = rhs.jitter_adjust_timestamp_;
    jitter_adjust_delay_ = rhs.jitter_adjust_delay_;
    jitter_adjust_sample_ = rhs.jitter_adjust_sample_;
    jitter_adjust_earliest_ = rhs.jitter_adjust_earliest_;
    jitter_adjust_latest_ = rhs.jitter_adjust_latest_;
    jitter_adjust_received_ = rhs.jitter_adjust_received_;

    dejitter_fill_prebuf_ = rhs.dejitter_fill_prebuf_;
    ratecontrol_first_ts_ = rhs.ratecontrol_first_ts_;
    ratecontrol_first_time_ = rhs.ratecontrol_first_time_;
    ratecontrol_wrap_cnt_ = rhs.ratecontrol_wrap_cnt_;
    ratecontrol_last_ts_ = rhs.ratecontrol_last_ts_;
    ratecontrol_last_time_ = rhs.ratecontrol_last_time_;

    // Fresh slots holding copies of rhs's listed frames, decodable ones first; the slot
    // count is rhs's, the remaining slots free.
    decodable_frames_.clear();
    // Own frames are gone before any copy is made. Frames that rhs holds in kStateDecoding are not
    // listed there, so they are not copied.
    incomplete_frames_.clear();
    for (VCMFrameBuffer*& frame : frame_buffers_) {
        delete frame;
        frame = nullptr;
    }
    max_number_of_frames_ = rhs.max_number_of_frames_;
    int slot = 0;
    // Example: rhs with 8 slots, 2 decodable frames and 1 incomplete frame gives copies in slots 0
    // and 1 listed as decodable, slot 2 listed as incomplete, and new slots 3 to 7.
    for (const FrameList* list : {&rhs.decodable_frames_, &rhs.incomplete_frames_}) {
        FrameList& own = list == &rhs.decodable_frames_ ? decodable_frames_ : incomplete_frames_;
        for (const FrameList::value_type& entry : *list) {
            VCMFrameBuffer* frame = new VCMFrameBuffer(TraceId());
            frame->CopyFrom(*entry.second);
            frame_buffers_[slot++] = frame;
            // Keyed by the copy's timestamp, so the copies keep rhs's order.
            own.InsertFrame(frame);
        }
    }
    for (; slot < max_number_of_frames_; ++slot) frame_buffers_[slot] = new VCMFrameBuffer(TraceId());
    // A flush owed by this buffer's old lists no longer applies to the copied ones.
    flush_pending_ = false;
}

}  // namespace webrtc
