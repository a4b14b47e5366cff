/*
 * Keeps the last delivered frame's position so that the jitter buffer can judge later packets and
 * frames against it. SetState records a delivered frame and tracks in full_sync_ whether layer
 * continuity has held. UpdateOldPacket and UpdateEmptyFrame only advance the sequence number and
 * timestamp. Until the first SetState, nothing counts as old and no frame counts as continuous.
 */
#include "webrtc/modules/video_coding/main/source/decoding_state.h"

#include <stdlib.h>

#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/modules/video_coding/main/source/jitter_buffer_common.h"
#include "webrtc/modules/video_coding/main/source/packet.h"

namespace webrtc {

VCMDecodingState::VCMDecodingState() { Reset(); }

void VCMDecodingState::Reset() {
    sequence_num_ = 0;
    time_stamp_ = 0;
    picture_id_ = -1;
    temporal_id_ = -1;
    tl0_pic_id_ = -1;
    full_sync_ = true;
    in_initial_state_ = true;
}

void VCMDecodingState::CopyFrom(const VCMDecodingState& state) { *this = state; }

bool VCMDecodingState::IsOldTimestamp(uint32_t timestamp) const {
    if (in_initial_state_) return false;
    return !IsNewerTimestamp(timestamp, time_stamp_);
}

bool VCMDecodingState::IsOldFrame(const VCMFrameBuffer* frame) const { return IsOldTimestamp(frame->TimeStamp()); }

bool VCMDecodingState::IsOldPacket(const VCMPacket* packet) const { return IsOldTimestamp(packet->timestamp); }

bool VCMDecodingState::ContinuousSeqNum(int seq_num) const {
    // The comparison wraps at 16 bits, so after 65535 only 0 continues; a low sequence number of
    // -1 never matches.
    return seq_num == static_cast<uint16_t>(sequence_num_ + 1);
}

bool VCMDecodingState::ContinuousPictureId(int picture_id) const {
    // Picture ids are 7 bits until they pass 127, then 15 bits.
    const int modulo = picture_id_ < 128 ? 128 : 32768;
    // Example: a last id of 127 expects 0, a last id of 200 expects 201, and 32767 expects 0.
    return picture_id == (picture_id_ + 1) % modulo;
}

bool VCMDecodingState::ContinuousFrame(const VCMFrameBuffer* frame) const {
    if (in_initial_state_) return false;
    return ContinuousSeqNum(frame->GetLowSeqNum());
}

void VCMDecodingState::SetState(const VCMFrameBuffer* frame) {
    // A delivered frame without a sequence number is a programming error of the caller.
    if (frame->GetHighSeqNum() < 0) abort();
    if (!in_initial_state_) {
        // A frame without temporal layer info, or a key or layer-sync frame, restores full sync.
        // Once lost, full sync only returns through such a frame. While it holds, the picture id
        // must follow on when both ids are known, and otherwise the sequence number must.
        if (frame->TemporalId() == -1 || frame->Tl0PicId() == -1 || frame->FrameType() == kVideoFrameKey ||
            frame->LayerSync()) {
            full_sync_ = true;
        } else if (full_sync_) {
            full_sync_ = picture_id_ != -1 && frame->PictureId() != -1 ? ContinuousPictureId(frame->PictureId())
                                                                        : ContinuousSeqNum(frame->GetLowSeqNum());
        }
    }
    sequence_num_ = static_cast<uint16_t>(frame->GetHighSeqNum());
    time_stamp_ = frame->TimeStamp();
    picture_id_ = frame->PictureId();
    temporal_id_ = frame->TemporalId();
    tl0_pic_id_ = frame->Tl0PicId();
    in_initial_state_ = false;
}

void VCMDecodingState::UpdateOldPacket(const VCMPacket* packet) {
    if (packet->timestamp != time_stamp_) return;
    // This is a wrap-aware comparison: with sequence_num_ at 65534, packet 1 gives a difference of
    // 3 and is taken, while packet 65530 gives -4 and is ignored.
    if (static_cast<int16_t>(static_cast<uint16_t>(packet->seqNum - sequence_num_)) >= 0) {
        sequence_num_ = packet->seqNum;
    }
}

bool VCMDecodingState::UpdateEmptyFrame(const VCMFrameBuffer* frame) {
    if (!ContinuousFrame(frame)) return false;
    // A frame of one empty packet has equal lowest and highest numbers and is skipped the
    // same way.
    sequence_num_ = static_cast<uint16_t>(frame->GetHighSeqNum());
    time_stamp_ = frame->TimeStamp();
    return true;
}

}  // namespace webrtc
