// Which frames may be handed out in order, first and last packets inferred from the
// neighbouring frames, and the ways frames are thrown away to get back to a decodable
// state.
#include <vector>

#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/modules/video_coding/main/interface/jitter_buffer.h"
#include "webrtc/modules/video_coding/main/source/packet.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/event_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/system_wrappers/interface/trace_event.h"

namespace webrtc {
namespace {

// True when the packet carries the start of a NAL unit: a whole unit, a kNaluStart fragment or a
// kNaluStartStapA aggregate. Only such packets can open a frame in UpdateFrameHasFirstByMarkerBit.
bool StartsNalu(const VCMPacket& packet) {
    return packet.completeNALU == kNaluComplete || packet.completeNALU == kNaluStartStapA ||
           packet.completeNALU == kNaluStart;
}

// n follows m: n - m = 1 in 16-bit arithmetic.
bool Follows(int n, int m) { return m >= 0 && n >= 0 && static_cast<uint16_t>(n - m) == 1; }

bool IsKeyFrame(const VCMFrameBuffer* frame) { return frame->FrameType() == kVideoFrameKey; }

}  // namespace

// A frame counts for continuity only when it is complete, or decodable while decode_with_errors_
// is on. Empty and incomplete frames never count.
bool VCMJitterBuffer::IsUsable(const VCMFrameBuffer* frame) const {
    const VCMFrameBufferStateEnum state = frame->GetState();
    return state == kStateComplete || (state == kStateDecodable && decode_with_errors_);
}

// The decoding state is a parameter so callers can test against a trial state built from a
// decodable frame instead of last_decoded_state_.
bool VCMJitterBuffer::IsContinuousInState(const VCMFrameBuffer* frame, const VCMDecodingState& decoding_state) const {
    return IsUsable(frame) && decoding_state.ContinuousFrame(frame);
}

// Decides whether a frame may join decodable_frames_ now. With nothing decodable, it must continue
// the last decoded state; while that state is initial, any frame passes, even one IsUsable would
// reject. Otherwise it must be newer than the newest decodable frame and continue a state set from
// that frame. With the newest decodable frame at TS 3000, a frame at TS 6000 is checked against
// it, and one at TS 3000 or older is refused.
bool VCMJitterBuffer::IsContinuous(const VCMFrameBuffer* frame) const {
    // Frames leave in timestamp order, so none can overtake an older incomplete frame.
    if (!incomplete_frames_.empty() && incomplete_frames_.Front() != frame &&
        IsNewerTimestamp(frame->TimeStamp(), incomplete_frames_.Front()->TimeStamp())) {
        return false;
    }
    if (decodable_frames_.empty()) {
        return last_decoded_state_.in_initial_state() || IsContinuousInState(frame, last_decoded_state_);
    }
    if (!IsNewerTimestamp(frame->TimeStamp(), decodable_frames_.Back()->TimeStamp())) return false;
    VCMDecodingState decoding_state;
    decoding_state.SetState(decodable_frames_.Back());
    return IsContinuousInState(frame, decoding_state);
}

// Setting frame_event_ wakes a NextCompleteTimestamp call that waits with the lock released. With
// find_following, the incomplete frames that now continue this one follow it.
void VCMJitterBuffer::MoveToDecodable(VCMFrameBuffer* frame, bool find_following) {
    decodable_frames_.InsertFrame(frame);
    frame_event_->Set();
    if (find_following) FindAndInsertContinuousFrames(frame);
}

// Walks the incomplete frames in timestamp order with a trial state that starts at new_frame.
// Older frames, and non-continuous frames above temporal layer 0, are set aside in passed. A
// continuous frame releases every passed frame, counting each in drop_count_, and then moves
// itself. Example: new_frame at TS 100, incomplete TS 90, 200 (continuous), 300 (layer 2, not
// continuous) and 400 (continuous): 90 and 300 are dropped, 200 and 400 move.
void VCMJitterBuffer::FindAndInsertContinuousFrames(const VCMFrameBuffer* new_frame) {
    VCMDecodingState decoding_state;
    decoding_state.CopyFrom(last_decoded_state_);
    decoding_state.SetState(new_frame);
    // Frames passed over stay behind a frame that moves on only as long as it waits too;
    // once one moves past them they could never be handed out in order.
    std::vector<VCMFrameBuffer*> passed;
    FrameList::iterator it = incomplete_frames_.begin();
    while (it != incomplete_frames_.end()) {
        VCMFrameBuffer* frame = it->second;
        if (IsNewerTimestamp(new_frame->TimeStamp(), frame->TimeStamp())) {
            passed.push_back(frame);
            ++it;
            continue;
        }
        if (IsContinuousInState(frame, decoding_state)) {
            for (VCMFrameBuffer* old : passed) {
                incomplete_frames_.PopFrame(old->TimeStamp());
                ReleaseFrameIfNotDecoding(old);
                ++drop_count_;
            }
            passed.clear();
            // erase returns the next entry; the trial state advances so the next frame is tested
            // against the one just moved.
            it = incomplete_frames_.erase(it);
            decodable_frames_.InsertFrame(frame);
            decoding_state.SetState(frame);
            continue;
        }
        // A non-continuous frame with TemporalId 0 or below ends the walk; frames passed before it
        // stay in the list.
        if (frame->TemporalId() <= 0) break;
        passed.push_back(frame);
        ++it;
    }
}

// Only the oldest incomplete frame is tried, and it must be fully complete; a merely decodable
// frame stays even with decode_with_errors_.
void VCMJitterBuffer::TryMoveIncompleteFrameList() {
    if (incomplete_frames_.empty()) return;
    VCMFrameBuffer* frame = incomplete_frames_.Front();
    if (frame->GetState() != kStateComplete || !IsContinuous(frame)) return;
    incomplete_frames_.PopFront();
    MoveToDecodable(frame, true);
}

// When the oldest decodable frame no longer continues the last decoded state, that state is reset.
// An empty list or an already initial state is left alone.
void VCMJitterBuffer::TryUpdateLastDecodestate() {
    if (decodable_frames_.empty() || last_decoded_state_.in_initial_state()) return;
    if (IsContinuousInState(decodable_frames_.Front(), last_decoded_state_)) return;
    last_decoded_state_.Reset();
}

// The reset comes first so the continuity test in TryMoveIncompleteFrameList sees the revised
// state.
void VCMJitterBuffer::TryUpdateJitterBufferState() {
    TryUpdateLastDecodestate();
    TryMoveIncompleteFrameList();
}

// The next frame to go out: the oldest decodable one, else the oldest incomplete one, else null.
VCMFrameBuffer* VCMJitterBuffer::NextFrame() const {
    if (!decodable_frames_.empty()) return decodable_frames_.Front();
    if (!incomplete_frames_.empty()) return incomplete_frames_.Front();
    return nullptr;
}

// Without its first packet the frame may begin one number lower, so one is taken off in 16-bit
// arithmetic; a low number of 0 gives 65535.
uint16_t VCMJitterBuffer::EstimatedLowSequenceNumber(const VCMFrameBuffer* frame) const {
    const uint16_t low = static_cast<uint16_t>(frame->GetLowSeqNum());
    return frame->HaveFirstPacket() ? low : static_cast<uint16_t>(low - 1);
}

// Looks at the newest incomplete frame (Back), not the oldest, and takes the lock itself.
bool VCMJitterBuffer::FirstKeyFrameOnProcess() const {
    CriticalSectionScoped lock(crit_sect_.get());
    return decodable_frames_.empty() && !incomplete_frames_.empty() && IsKeyFrame(incomplete_frames_.Back());
}

// Looks for an earlier frame whose last sequence number comes right before the packet's, in this
// order: the last decoded state, the newest decodable frame, then incomplete frames older than the
// packet. The found number goes to pre_mark_seq. Because Follows works in 16 bits, a packet
// numbered 0 follows a frame ending at 65535.
bool VCMJitterBuffer::FindPreviousFrameMarkSeq(const VCMPacket& packet, uint16_t* pre_mark_seq) const {
    if (!last_decoded_state_.in_initial_state() && Follows(packet.seqNum, last_decoded_state_.sequence_num())) {
        *pre_mark_seq = last_decoded_state_.sequence_num();
        return true;
    }
    if (!decodable_frames_.empty() && Follows(packet.seqNum, decodable_frames_.Back()->GetHighSeqNum())) {
        *pre_mark_seq = static_cast<uint16_t>(decodable_frames_.Back()->GetHighSeqNum());
        return true;
    }
    for (const FrameList::value_type& entry : incomplete_frames_) {
        const VCMFrameBuffer* frame = entry.second;
        // The list is in timestamp order, so the first frame not older than the packet ends the
        // search.
        if (!IsNewerTimestamp(packet.timestamp, frame->TimeStamp())) break;
        if (Follows(packet.seqNum, frame->GetHighSeqNum())) {
            *pre_mark_seq = static_cast<uint16_t>(frame->GetHighSeqNum());
            return true;
        }
    }
    return false;
}

// Marks the frame as having its first packet only when all of these hold: the packet starts a NAL
// unit, is not flagged first already, is the lowest number the frame holds, and directly follows
// the last packet of an earlier frame. The found number itself is not used further.
void VCMJitterBuffer::UpdateFrameHasFirstByMarkerBit(const VCMPacket& packet, VCMFrameBuffer* frame,
                                                     VCMFrameBufferEnum* buffer_return) {
    uint16_t pre_mark_seq = 0;
    if (!StartsNalu(packet) || packet.isFirstPacket || frame->GetLowSeqNum() != packet.seqNum ||
        !FindPreviousFrameMarkSeq(packet, &pre_mark_seq)) {
        return;
    }
    frame->UpdateSessionStatus(true, false, *buffer_return);
}

// After a packet with the marker bit, the oldest incomplete frame newer than the packet gets its
// first-packet flag when its lowest number directly follows. If that completes it, its state is
// updated and, when continuous, it moves along with its followers.
void VCMJitterBuffer::UpdateNextFrameHasFirstByMarkerBit(const VCMPacket& packet, bool first_packet_of_frame) {
    if (!packet.markerBit) return;
    VCMFrameBuffer* next_frame = nullptr;
    for (const FrameList::value_type& entry : incomplete_frames_) {
        if (IsNewerTimestamp(entry.second->TimeStamp(), packet.timestamp)) {
            next_frame = entry.second;
            break;
        }
    }
    if (next_frame == nullptr || !Follows(next_frame->GetLowSeqNum(), packet.seqNum)) return;
    VCMFrameBufferEnum session_return = kNoError;
    next_frame->UpdateSessionStatus(true, false, session_return);
    if (session_return != kCompleteSession) return;
    UpdateFrameState(next_frame);
    // The packet's own frame is new, so the next one cannot be continuous yet.
    if (first_packet_of_frame && packet.timestamp != last_decoded_state_.time_stamp()) return;
    if (!IsContinuous(next_frame)) return;
    incomplete_frames_.PopFrame(next_frame->TimeStamp());
    MoveToDecodable(next_frame, true);
}

// Infers frame edges from sequence numbers. A packet of the last decoded frame that is not older
// than that frame's last number is a late tail. It only lets the oldest incomplete frame gain its
// first packet, and only when nothing is decodable and that frame's lowest number follows the
// packet. Otherwise the packet's frame gains a first packet when the packet follows the newest
// older incomplete frame, which then gains its last packet. With no older frame, it gains one when
// it continues the decoded state. It gains a last packet when the next newer frame starts right
// after the packet.
void VCMJitterBuffer::UpdateFrameHasLastByTimeAndSeq(const VCMPacket& packet, VCMFrameBuffer* frame,
                                                     VCMFrameBufferEnum* buffer_return) {
    // The late last packet of the decoded frame: the frame after it has its first packet.
    if (!incomplete_frames_.empty() && !last_decoded_state_.in_initial_state() &&
        last_decoded_state_.time_stamp() == packet.timestamp &&
        !IsNewerSequenceNumber(last_decoded_state_.sequence_num(), packet.seqNum)) {
        VCMFrameBuffer* oldest = incomplete_frames_.Front();
        if (decodable_frames_.empty() && oldest->TimeStamp() != last_decoded_state_.time_stamp() &&
            Follows(oldest->GetLowSeqNum(), packet.seqNum)) {
            VCMFrameBufferEnum session_return = kNoError;
            oldest->UpdateSessionStatus(true, false, session_return);
            if (session_return == kCompleteSession) {
                UpdateFrameState(oldest);
                incomplete_frames_.PopFront();
                MoveToDecodable(oldest, true);
            }
        }
        return;
    }
    const int low = frame->GetLowSeqNum();
    const int high = frame->GetHighSeqNum();
    // A packet strictly between the frame's lowest and highest numbers lies inside the frame and
    // says nothing of its edges. -1 marks a frame with no packets and skips this test.
    if (low >= 0 && high >= 0 && IsNewerSequenceNumber(packet.seqNum, static_cast<uint16_t>(low)) &&
        IsNewerSequenceNumber(static_cast<uint16_t>(high), packet.seqNum)) {
        return;
    }
    VCMFrameBuffer* pre_frame = nullptr;
    VCMFrameBuffer* newer_frame = nullptr;
    // Frames with the packet's own timestamp are passed over, leaving pre_frame as the newest
    // older frame and newer_frame as the oldest newer one. Example: incomplete TS 100, 200 and 400
    // with a packet at TS 300 give pre_frame 200 and newer_frame 400.
    for (const FrameList::value_type& entry : incomplete_frames_) {
        if (IsNewerTimestamp(packet.timestamp, entry.second->TimeStamp())) {
            pre_frame = entry.second;
        } else if (entry.second->TimeStamp() != packet.timestamp) {
            newer_frame = entry.second;
            break;
        }
    }
    // Example: pre_frame ends at 100 and the packet is 101, so the packet's frame has its first
    // packet and pre_frame its last. A pre_frame that is then complete and continuous moves
    // without pulling in its followers.
    if (pre_frame != nullptr && Follows(packet.seqNum, pre_frame->GetHighSeqNum())) {
        frame->UpdateSessionStatus(true, false, *buffer_return);
        VCMFrameBufferEnum session_return = kNoError;
        pre_frame->UpdateSessionStatus(false, true, session_return);
        if (session_return == kCompleteSession) {
            UpdateFrameState(pre_frame);
            if (IsContinuous(pre_frame)) {
                incomplete_frames_.PopFrame(pre_frame->TimeStamp());
                MoveToDecodable(pre_frame, false);
            }
        }
    } else if (pre_frame == nullptr && !last_decoded_state_.in_initial_state() &&
               last_decoded_state_.ContinuousFrame(frame)) {
        frame->UpdateSessionStatus(true, false, *buffer_return);
    }
    if (newer_frame != nullptr && Follows(newer_frame->GetLowSeqNum(), packet.seqNum)) {
        frame->UpdateSessionStatus(false, true, *buffer_return);
        VCMFrameBufferEnum session_return = kNoError;
        newer_frame->UpdateSessionStatus(true, false, session_return);
        if (session_return == kCompleteSession) UpdateFrameState(newer_frame);
    }
}

// Forces the first-packet flag on the next frame to go out when it is a key frame that lacks a
// first packet and MightHaveFirstPacket still allows one. The packet itself is not used.
void VCMJitterBuffer::UpdateFirstKeyFrameHasFirst(const VCMPacket& packet, VCMFrameBuffer* frame,
                                                  VCMFrameBufferEnum* buffer_return) {
    (void)packet;
    if (frame != NextFrame() || !IsKeyFrame(frame) || frame->HaveFirstPacket() || !frame->MightHaveFirstPacket()) {
        return;
    }
    Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "JB: First incomplete keyframe TS=%lu might have first packet",
               static_cast<unsigned long>(frame->TimeStamp()));
    frame->UpdateSessionStatus(true, false, *buffer_return);
}

// Order matters: the second step may move frames to decodable_frames_, and the third step's list
// lookups then see that move.
void VCMJitterBuffer::RunBoundaryInference(const VCMPacket& packet, VCMFrameBuffer* frame, bool first_packet_of_frame,
                                           VCMFrameBufferEnum* buffer_return) {
    UpdateFrameHasFirstByMarkerBit(packet, frame, buffer_return);
    UpdateNextFrameHasFirstByMarkerBit(packet, first_packet_of_frame);
    UpdateFrameHasLastByTimeAndSeq(packet, frame, buffer_return);
}

// Drops incomplete frames up to a key frame; only when none were dropped are decodable frames
// recycled instead. Returns whether a key frame remains. The NACK list is trimmed from that key
// frame, or cleared when no key frame is left and nothing is decodable. The paced-extraction
// baseline is reset as well.
bool VCMJitterBuffer::RecycleFramesUntilKeyFrame() {
    VerifyFrameBuffer(true);
    FrameList::iterator key_frame_it;
    bool key_frame_found = false;
    int dropped_frames = incomplete_frames_.RecycleFramesUntilKeyFrame(&key_frame_it);
    if (dropped_frames > 0) {
        // The iterator belongs to the list that filled it, so it is compared with that list's end.
        key_frame_found = key_frame_it != incomplete_frames_.end();
    } else {
        dropped_frames = decodable_frames_.RecycleFramesUntilKeyFrame(&key_frame_it);
        key_frame_found = key_frame_it != decodable_frames_.end();
        if (!key_frame_found) TRACE_EVENT_INSTANT1("webrtc", "JB::FrameListEmptied", "type", "RecycleFramesUntilKeyFrame");
    }
    drop_count_ += dropped_frames;
    Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "Jitter buffer drop count: cur=%ld total=%ld kf_found=%d",
               static_cast<long>(dropped_frames), static_cast<long>(drop_count_), key_frame_found ? 1 : 0);
    TRACE_EVENT_INSTANT0("webrtc", "JB::RecycleFramesUntilKeyFrame");
    if (key_frame_found) {
        DropPacketsFromNackList(EstimatedLowSequenceNumber(key_frame_it->second));
    } else if (decodable_frames_.empty()) {
        missing_sequence_numbers_.clear();
    }
    if (ratecontrol_first_ts_ != 0) ResetRateControl();
    TryUpdateJitterBufferState();
    VerifyFrameBuffer(true);
    return key_frame_found;
}

// Drops incomplete frames up to the last key frame. When any went, the NACK list is trimmed from
// the new oldest incomplete frame, or cleared if none remain. drop_count_ is not changed here.
void VCMJitterBuffer::RecycleIncompleteFramesUntilLastKeyFrame() {
    VerifyFrameBuffer(true);
    if (incomplete_frames_.RecycleFramesUntilLastKeyFrame()) {
        if (!incomplete_frames_.empty()) {
            DropPacketsFromNackList(static_cast<uint16_t>(incomplete_frames_.Front()->GetLowSeqNum()));
        } else {
            missing_sequence_numbers_.clear();
        }
    }
    TryUpdateJitterBufferState();
    VerifyFrameBuffer(true);
}

// Every incomplete frame is released and counted; decodable frames stay, and the whole NACK list
// is cleared.
void VCMJitterBuffer::RecycleIncompleteFramesAll() {
    drop_count_ += incomplete_frames_.RecycleFramesAll();
    missing_sequence_numbers_.clear();
}

// Cleans the decodable list against last_decoded_state_ and adds the dropped count. The incomplete
// list is cleaned only when nothing is decodable, and if that dropped any frame, the oldest
// incomplete frame is tried for the move. The NACK list is then trimmed to the last decoded
// number.
void VCMJitterBuffer::CleanUpOldOrEmptyFrames() {
    drop_count_ += decodable_frames_.CleanUpOldOrEmptyFrames(&last_decoded_state_);
    // An empty frame continues the decoding state only when nothing lies in between.
    if (decodable_frames_.empty()) {
        const int dropped = incomplete_frames_.CleanUpOldOrEmptyFrames(&last_decoded_state_);
        drop_count_ += dropped;
        if (dropped > 0) TryMoveIncompleteFrameList();
    }
    TRACE_COUNTER1("webrtc", "JBDroppedLateFrames", drop_count_);
    if (!last_decoded_state_.in_initial_state()) DropPacketsFromNackList(last_decoded_state_.sequence_num());
}

}  // namespace webrtc
