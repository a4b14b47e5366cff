// Packet insertion: finding the packet's frame, late packets, the retransmission
// classification, storing, and moving the frame between the lists.
#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/modules/video_coding/main/interface/jitter_buffer.h"
#include "webrtc/modules/video_coding/main/source/packet.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/event_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/system_wrappers/interface/trace_event.h"

namespace webrtc {
namespace {

// A frame that waited for completion is forgotten after this long without a packet.
const int64_t kWaitingForCompletionMs = 2000;

}  // namespace

// Inserts under the lock, then updates the lists. A VerifyFrameBuffer failure afterwards overrides
// the result with kFlushIndicator.
VCMFrameBufferEnum VCMJitterBuffer::InsertPacket(const VCMPacket& packet, bool* retransmitted,
                                                 int64_t* latest_not_retransmitted_packet_ms) {
    CriticalSectionScoped lock(crit_sect_.get());
    VerifyFrameBuffer(false);
    const VCMFrameBufferEnum ret = InsertPacketLocked(packet, retransmitted, latest_not_retransmitted_packet_ms);
    TryUpdateJitterBufferState();
    // A repair flush means the caller has to start over from a key frame.
    if (!VerifyFrameBuffer(false)) return kFlushIndicator;
    return ret;
}

VCMFrameBufferEnum VCMJitterBuffer::InsertPacketLocked(const VCMPacket& packet, bool* retransmitted,
                                                       int64_t* latest_not_retransmitted_packet_ms) {
    // Uses the packet's own receive time when set, else the buffer's clock.
    const int64_t now_ms = packet.receiveMs != 0 ? packet.receiveMs : clock_->TimeInMilliseconds();
    if (packet.isKeyframe && !keyframe_packet_tagged_) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "JB Peer: Keyframe packet is tagged");
        keyframe_packet_tagged_ = true;
    }

    VCMFrameBuffer* frame = nullptr;
    // GetFrame has already flushed when it fails.
    if (GetFrame(packet, &frame) == kGeneralError) return kGeneralError;
    // The first packet after a reset restarts the inter-frame delay at its time.
    if (first_packet_since_reset_) inter_frame_delay_.Reset(now_ms);
    // Late packets leave here, before the consecutive-old counters are reset.
    if (IsOldPacket(packet)) return InsertLatePacket(packet, frame);
    num_consecutive_old_packets_ = 0;
    num_consecutive_old_frames_ = 0;

    // Media packets for the frame that went out incomplete extend that sample's size and time. A
    // sample that gets no such packet for 2000 ms is cleared: with its latest packet at 5000 ms, a
    // packet of another frame at 7000 ms clears it.
    if (packet.frameType != kFrameEmpty) {
        if (packet.timestamp == waiting_for_completion_.timestamp) {
            waiting_for_completion_.latest_packet_time = now_ms;
            waiting_for_completion_.frame_size += packet.sizeBytes;
        } else if (waiting_for_completion_.latest_packet_time >= 0 &&
                   now_ms >= waiting_for_completion_.latest_packet_time + kWaitingForCompletionMs) {
            waiting_for_completion_ = VCMJitterSample();
        }
    }

    const VCMFrameBufferStateEnum previous_state = frame->GetState();
    // -1 means no packet is stored yet, as in a slot fresh from GetEmptyFrame; such a slot sits in
    // no list until the switch below inserts it.
    const bool first = frame->GetHighSeqNum() == -1;
    // Classified before storing, against latest_received_sequence_number_ as it was before this
    // packet.
    const bool rtx_bits = IsPacketRetransmitted(packet);
    RtxRetryUpdateWaitReordered(packet.seqNum, rtx_bits, now_ms);

    const VCMFrameBufferEnum ret = frame->InsertPacket(packet, now_ms, decode_with_errors_, rtt_ms_, rtx_bits);
    // Negative results are refusals; the slot is freed only when this packet was to be its first.
    if (ret < 0) {
        ++num_discarded_packets_;
        // A refused first packet leaves nothing worth a slot.
        if (first) ReleaseFrameIfNotDecoding(frame);
        return ret;
    }
    VCMFrameBufferEnum buffer_return = ret;
    // A packet into a decodable frame can change its numbers; frames behind it that no longer
    // continue go back to incomplete_frames_.
    if (decodable_frames_.FindFrame(frame->TimeStamp()) == frame) {
        // A packet outside a decodable frame's numbers can break the chain behind it.
        ReviseDecodableFrames();
        TryUpdateLastDecodestate();
    }
    // A duplicate still feeds the retry samples for its number.
    if (ret == kDuplicatePacket) {
        RtxRetryIncCompleteSample(packet.seqNum);
        RtxRetryUpdateIncompleteSample(packet.seqNum);
    }

    // Counters are kept in bits: a 1200-byte packet adds 9600.
    const uint32_t bits = 8 * packet.sizeBytes;
    incoming_bit_count_ += bits;
    if (rtx_bits) incoming_rtx_bit_count_ += bits;
    if (ret == kDuplicatePacket) incoming_duplicate_bit_count_ += bits;
    // Runs after storing, so the frame's lowest and highest numbers include this packet; it may
    // also move other frames.
    RunBoundaryInference(packet, frame, first, &buffer_return);

    // The first packet after a reset seeds both sequence numbers and skips the NACK update.
    if (first_packet_since_reset_) {
        first_sequence_number_ = packet.seqNum;
        latest_received_sequence_number_ = packet.seqNum;
        first_packet_since_reset_ = false;
    } else {
        if (first_frame_since_reset_) {
            // For a tagged key frame packet, keyframeLowSeqNum is used as the first number instead
            // of the packet's own.
            UpdateFirstSeqNum(packet.isKeyframe ? packet.keyframeLowSeqNum : packet.seqNum);
            if (!keyframe_packet_tagged_) UpdateFirstKeyFrameHasFirst(packet, frame, &buffer_return);
        }
        // A failed NACK update turns the result into kFlushIndicator.
        if (!UpdateNackList(packet.seqNum, now_ms, packet.isFecRecovered)) buffer_return = kFlushIndicator;
        if (IsNewerSequenceNumber(packet.seqNum, latest_received_sequence_number_)) {
            latest_received_sequence_number_ = packet.seqNum;
        }
    }
    // Recycling for the NACK list may have dropped the frame this packet went into, or
    // moved a newer key frame ahead of the frame it started.
    if (first && frame->GetState() != kStateFree && IsOldPacket(packet)) ReleaseFrameIfNotDecoding(frame);
    // The frame was freed along the way, so only a flush is still reported.
    if (frame->GetState() == kStateFree) return buffer_return == kFlushIndicator ? kFlushIndicator : kNoError;

    // buffer_return may differ from ret after the boundary inference; the switch goes by
    // buffer_return.
    switch (buffer_return) {
        case kIncomplete:
        case kDecodableSession:
            // An empty frame that the decoded state absorbs is released, after leaving the list if
            // it was in one.
            if (SkipEmptyFrame(frame)) {
                if (!first) incomplete_frames_.PopFrame(frame->TimeStamp());
                ReleaseFrameIfNotDecoding(frame);
                return kNoError;
            }
            // A new frame enters incomplete_frames_ and packet_event_ is set.
            if (first) {
                incomplete_frames_.InsertFrame(frame);
                packet_event_->Set();
                return kFirstPacket;
            }
            // An already listed frame returns the frame's own insert result.
            return ret;
        // The outputs report NACKs and the latest not-retransmitted packet time. The frame moves
        // to decodable only when it just became complete, is not there already and is continuous.
        // Otherwise a new frame goes into incomplete_frames_, and a listed one stays where it is.
        case kCompleteSession: {
            UpdateFrameState(frame);
            if (retransmitted != nullptr) *retransmitted = frame->GetNackCount() > 0;
            if (latest_not_retransmitted_packet_ms != nullptr) {
                *latest_not_retransmitted_packet_ms = frame->LatestNotRetransmittedPacketTimeMs();
            }
            const bool listed_decodable = decodable_frames_.FindFrame(frame->TimeStamp()) == frame;
            if (!listed_decodable && previous_state != kStateComplete && IsContinuous(frame)) {
                if (!first) incomplete_frames_.PopFrame(frame->TimeStamp());
                MoveToDecodable(frame, true);
            } else if (first) {
                incomplete_frames_.InsertFrame(frame);
            }
            packet_event_->Set();
            return kCompleteSession;
        }
        case kFlushIndicator:
            // The caller drops the packet; a frame it started would sit in no list.
            if (first) ReleaseFrameIfNotDecoding(frame);
            return kFlushIndicator;
        default:
            return ret;
    }
}

// Counts the late packet, adding its bytes only when it carries data. Every late packet raises
// num_consecutive_old_frames_, and the 61st in a row, above kMaxConsecutiveOldFrames, flushes
// everything.
VCMFrameBufferEnum VCMJitterBuffer::InsertLatePacket(const VCMPacket& packet, VCMFrameBuffer* frame) {
    if (packet.sizeBytes != 0) {
        ++num_discarded_packets_;
        ++num_consecutive_old_packets_;
        incoming_old_bit_count_ += 8 * packet.sizeBytes;
    }
    ++drop_count_;
    if (++num_consecutive_old_frames_ > kMaxConsecutiveOldFrames) {
        Trace::Add(kTraceError, kTraceVideoCoding, TraceId(),
                   "JB flush: receive old packet before last decoded statepacket %lu, last_decoded_state %lu",
                   static_cast<unsigned long>(packet.timestamp),
                   static_cast<unsigned long>(last_decoded_state_.time_stamp()));
        FlushLocked();
        return kFlushIndicator;
    }
    // The decoded state takes note of the old packet, and the oldest decodable frame is then
    // checked against it.
    if (!last_decoded_state_.in_initial_state()) {
        last_decoded_state_.UpdateOldPacket(&packet);
        TryUpdateLastDecodestate();
    }
    RtxRetryIncCompleteSample(packet.seqNum);
    RtxRetryUpdateIncompleteSample(packet.seqNum);
    // A late last packet of the decoded frame can still tell the next frame that it has
    // its first packet.
    VCMFrameBufferEnum ignored = kNoError;
    RunBoundaryInference(packet, frame, false, &ignored);
    if (!last_decoded_state_.in_initial_state()) DropPacketsFromNackList(last_decoded_state_.sequence_num());
    // The jitter adjustment sees late packets too.
    UpdateJitterAdjustment(packet);
    // A late packet never matches a listed frame: the slot is a fresh one.
    if (CheckEmptyFrame(frame)) ReleaseFrameIfNotDecoding(frame);
    TRACE_EVENT_INSTANT1("webrtc", "JB::DropLateFrame", "timestamp", packet.timestamp);
    return kNoError;
}

// Looks for the packet's frame by timestamp in the incomplete frames, then the decodable ones;
// otherwise it takes a free slot. With none free, frames are recycled up to a key frame and a slot
// is sought once more. If that fails too, the buffer is flushed and kGeneralError returned.
VCMFrameBufferEnum VCMJitterBuffer::GetFrame(const VCMPacket& packet, VCMFrameBuffer** frame) {
    *frame = incomplete_frames_.FindFrame(packet.timestamp);
    if (*frame == nullptr) *frame = decodable_frames_.FindFrame(packet.timestamp);
    if (*frame != nullptr) return kNoError;
    *frame = GetEmptyFrame();
    if (*frame != nullptr) return kNoError;
    Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "JB Recycle: Unable to get empty frame");
    RecycleFramesUntilKeyFrame();
    *frame = GetEmptyFrame();
    if (*frame != nullptr) return kNoError;
    Trace::Add(kTraceError, kTraceVideoCoding, TraceId(), "JB get frame failed: no empty frame");
    FlushLocked();
    return kGeneralError;
}

// Three rules. A timestamp in no decodable frame but older than the newest one is old: a newest
// decodable frame at TS 9000 makes a new packet at TS 6000 old. With no decoded state yet,
// anything older than the oldest decodable frame is old. Otherwise the last decoded state decides.
bool VCMJitterBuffer::IsOldPacket(const VCMPacket& packet) const {
    if (!decodable_frames_.empty() && decodable_frames_.FindFrame(packet.timestamp) == nullptr &&
        IsNewerTimestamp(decodable_frames_.Back()->TimeStamp(), packet.timestamp)) {
        // A new frame older than a decodable one could never be handed out in order.
        return true;
    }
    if (last_decoded_state_.in_initial_state() && !decodable_frames_.empty()) {
        return IsNewerTimestamp(decodable_frames_.Front()->TimeStamp(), packet.timestamp);
    }
    return last_decoded_state_.IsOldPacket(&packet);
}

// isRtx settles it. Without it, a packet counts as retransmitted only when no RTX tag was ever
// seen, NACK is on and this is not the first packet, and only if its number is not newer than the
// latest received. With latest 500, packets 498 and 500 count as retransmitted and 501 does not.
bool VCMJitterBuffer::IsPacketRetransmitted(const VCMPacket& packet) const {
    if (packet.isRtx) return true;
    if (rtx_packet_tagged_ || nack_mode_ == kNoNack || first_packet_since_reset_) return false;
    return !IsNewerSequenceNumber(packet.seqNum, latest_received_sequence_number_);
}

// A non-retransmitted packet older than the latest received marks reordering, with its time. The
// mark clears at a later packet once more than 60000 ms have passed since then.
void VCMJitterBuffer::RtxRetryUpdateWaitReordered(uint16_t sn, bool is_retransmitted, int64_t now) {
    if (!first_packet_since_reset_ && IsNewerSequenceNumber(latest_received_sequence_number_, sn) &&
        !is_retransmitted) {
        rtx_retry_reordered_ = true;
        rtx_retry_reordered_ms_ = now;
    } else if (rtx_retry_reordered_ && now - rtx_retry_reordered_ms_ > 60000) {
        rtx_retry_reordered_ = false;
        rtx_retry_reordered_ms_ = 0;
    }
}

// exchange sets the flag and returns its earlier value, so only the first RTX packet is traced.
// Once the flag is set, IsPacketRetransmitted stops inferring from sequence numbers.
void VCMJitterBuffer::UpdateRtxTag(bool is_rtx) {
    if (!is_rtx || rtx_packet_tagged_.exchange(true)) return;
    Trace::Add(kTraceError, kTraceVideoCoding, TraceId(), "JB Peer: RTX packet is tagged");
}

// Only an empty frame may be skipped, and only with nothing decodable and no older incomplete
// frame ahead of it; then the last decoded state's UpdateEmptyFrame decides.
bool VCMJitterBuffer::SkipEmptyFrame(VCMFrameBuffer* frame) {
    if (frame->GetState() != kStateEmpty || !decodable_frames_.empty()) return false;
    if (!incomplete_frames_.empty() && incomplete_frames_.Front() != frame &&
        IsNewerTimestamp(frame->TimeStamp(), incomplete_frames_.Front()->TimeStamp())) {
        return false;
    }
    return last_decoded_state_.UpdateEmptyFrame(frame);
}

// Keeps the run of decodable frames continuous from the oldest; the first break and everything
// after it go back to incomplete_frames_. Example: with TS 100, 200 and 300, where 200 no longer
// continues 100, only 100 is left.
void VCMJitterBuffer::ReviseDecodableFrames() {
    if (decodable_frames_.size() < 2) return;
    VCMDecodingState state;
    FrameList::iterator it = decodable_frames_.begin();
    state.SetState(it->second);
    for (++it; it != decodable_frames_.end(); ++it) {
        if (!state.ContinuousFrame(it->second)) break;
        state.SetState(it->second);
    }
    while (it != decodable_frames_.end()) {
        incomplete_frames_.InsertFrame(it->second);
        it = decodable_frames_.erase(it);
    }
}

}  // namespace webrtc
