#include "webrtc/modules/video_coding/main/source/session_info.h"

#include <stdlib.h>
#include <string.h>

#include <iterator>

#include "webrtc/modules/video_coding/main/source/jitter_buffer_common.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// Arrival delays up to this are ordinary spread, not a retransmission.
const uint16_t kRtxDelayFloorMs = 10;

bool HoldsBytes(const VCMPacket& packet) { return packet.dataPtr != nullptr && packet.sizeBytes > 0; }

// A whole NAL unit: a single unit or one unit of an aggregation packet.
bool IsCompleteUnit(VCMNaluCompleteness kind) { return kind == kNaluComplete || IsStapAUnit(kind); }

bool StartsNalu(VCMNaluCompleteness kind) { return IsCompleteUnit(kind) || kind == kNaluStart; }

bool InSequence(const VCMPacket& packet, const VCMPacket& previous) {
    return packet.seqNum == static_cast<uint16_t>(previous.seqNum + 1);
}

// The payload of a held packet (its bytes after the start code) equals the new one's.
bool SamePayload(const VCMPacket& held, const VCMPacket& packet) {
    const uint32_t start_code = StartCodeBytes(held);
    if (held.sizeBytes < start_code || held.sizeBytes - start_code != packet.sizeBytes) return false;
    return memcmp(held.dataPtr + start_code, packet.dataPtr, packet.sizeBytes) == 0;
}

// Whether an aggregation unit repeats one held under its sequence number.  The middle
// units of one aggregation packet share a kind, so they are told apart by their bytes.
bool SameUnit(const VCMPacket& held, const VCMPacket& packet) {
    if (!HoldsBytes(held) || !HoldsBytes(packet) || held.completeNALU != packet.completeNALU) return false;
    return packet.completeNALU != kNaluCompleteStapA || SamePayload(held, packet);
}

}  // namespace

VCMSessionInfo::VCMSessionInfo(int receiver_id) : receiver_id_(receiver_id) { Reset(); }

void VCMSessionInfo::Reset() {
    session_nack_ = false;
    complete_ = false;
    decodable_ = false;
    frame_type_ = kVideoFrameDelta;
    previous_frame_loss_ = false;
    packets_.clear();
    empty_seq_num_low_ = -1;
    empty_seq_num_high_ = -1;
    packets_not_decodable_ = 0;
}

int VCMSessionInfo::InsertPacket(const VCMPacket& packet, uint8_t* frame_buffer, bool, int) {
    // Behind the last packet that is not newer than this one.
    PacketList::reverse_iterator rit = packets_.rbegin();
    while (rit != packets_.rend() && IsNewerSequenceNumber(rit->seqNum, packet.seqNum)) ++rit;
    const PacketIterator insert_at = rit.base();

    if (IsDuplicate(insert_at, packet)) {
        Trace::Add(kTraceStream, kTraceVideoCoding, receiver_id_, "FB insert packet fail: duplicate packet. SN %u",
                   packet.seqNum);
        return kDuplicate;
    }
    if (packets_.size() >= kMaxPackets) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, receiver_id_, "FB insert packet fail: too many packets. SN %u",
                   packet.seqNum);
        return kFull;
    }

    if (packet.isFirstPacket) {
        frame_type_ = packet.frameType;
    } else if (frame_type_ == kFrameEmpty && packet.frameType != kFrameEmpty) {
        frame_type_ = packet.frameType;
    }
    if (packet.frameType == kVideoFrameKey) frame_type_ = kVideoFrameKey;

    if (packet.frameType == kFrameEmpty) {
        if (empty_seq_num_high_ == -1 ||
            IsNewerSequenceNumber(packet.seqNum, static_cast<uint16_t>(empty_seq_num_high_))) {
            empty_seq_num_high_ = packet.seqNum;
        }
        if (empty_seq_num_low_ == -1 ||
            IsNewerSequenceNumber(static_cast<uint16_t>(empty_seq_num_low_), packet.seqNum)) {
            empty_seq_num_low_ = packet.seqNum;
        }
    }

    const PacketIterator packet_it = packets_.insert(insert_at, packet);
    const uint32_t written = InsertBuffer(frame_buffer, packet_it, packet);
    UpdateCompleteSession();
    return static_cast<int>(written);
}

bool VCMSessionInfo::IsDuplicate(PacketIterator insert_at, const VCMPacket& packet) const {
    // Packets of one sequence number sit together right before the insertion point.
    PacketList::const_reverse_iterator it(insert_at);
    if (it == packets_.rend() || it->seqNum != packet.seqNum) return false;
    // Behind a packet that occupies no bytes (an empty unit, or data removed) it goes in.
    if (!HoldsBytes(*it)) return false;
    // Only the units of one aggregation packet share a number with a packet that holds
    // bytes: its first and last unit once each, its middle units any number of times.
    if (!IsStapAUnit(it->completeNALU) || !IsStapAUnit(packet.completeNALU)) return true;
    if (it->completeNALU == packet.completeNALU && packet.completeNALU != kNaluCompleteStapA) return true;
    for (; it != packets_.rend() && it->seqNum == packet.seqNum; ++it) {
        if (SameUnit(*it, packet)) return true;
    }
    return false;
}

uint32_t VCMSessionInfo::InsertBuffer(uint8_t* frame_buffer, PacketIterator packet_it, const VCMPacket& packet) {
    packet_it->dataPtr = nullptr;
    packet_it->sizeBytes = 0;
    if (!HoldsBytes(packet)) return 0;

    // The bytes lie back to back in list order: they start where the nearest earlier
    // packet that holds bytes ends, which for packets in order is the one before.
    uint32_t offset = 0;
    for (PacketList::reverse_iterator it(packet_it); it != packets_.rend(); ++it) {
        if (it->sizeBytes == 0) continue;
        offset = static_cast<uint32_t>(it->dataPtr - frame_buffer) + it->sizeBytes;
        break;
    }
    const uint32_t start_code = StartCodeBytes(packet);
    const uint32_t space = start_code + packet.sizeBytes;
    ShiftSubsequentPackets(std::next(packet_it), space);

    uint8_t* at = frame_buffer + offset;
    if (start_code > 0) {
        // 00 00 01 or 00 00 00 01; a longer stated start code stands for leading zeros.
        memset(at, 0, start_code - 1);
        at[start_code - 1] = 1;
    }
    memcpy(at + start_code, packet.dataPtr, packet.sizeBytes);
    packet_it->dataPtr = at;
    packet_it->sizeBytes = space;
    return space;
}

void VCMSessionInfo::ShiftSubsequentPackets(PacketIterator it, int64_t delta) {
    // The bytes belong to the frame buffer this list writes into.
    uint8_t* first = nullptr;
    size_t bytes = 0;
    for (; it != packets_.end(); ++it) {
        if (it->sizeBytes == 0) continue;
        if (first == nullptr) first = const_cast<uint8_t*>(it->dataPtr);
        bytes += it->sizeBytes;
        it->dataPtr += delta;
    }
    if (bytes > 0) memmove(first + delta, first, bytes);
}

void VCMSessionInfo::UpdateDataPointers(const uint8_t* old_base_ptr, const uint8_t* new_base_ptr) {
    for (VCMPacket& packet : packets_) {
        if (packet.dataPtr == nullptr) continue;
        // Bytes held while either buffer is missing: the caller lost the frame's data.
        if (old_base_ptr == nullptr || new_base_ptr == nullptr) abort();
        packet.dataPtr = new_base_ptr + (packet.dataPtr - old_base_ptr);
    }
}

uint32_t VCMSessionInfo::SessionLength() const {
    uint32_t length = 0;
    for (const VCMPacket& packet : packets_) length += packet.sizeBytes;
    return length;
}

int VCMSessionInfo::LowSequenceNumber() const {
    if (packets_.empty()) return empty_seq_num_low_;
    return packets_.front().seqNum;
}

int VCMSessionInfo::HighSequenceNumber() const {
    if (packets_.empty()) return empty_seq_num_high_;
    const uint16_t last = packets_.back().seqNum;
    if (empty_seq_num_high_ != -1 && IsNewerSequenceNumber(static_cast<uint16_t>(empty_seq_num_high_), last)) {
        return empty_seq_num_high_;
    }
    return last;
}

void VCMSessionInfo::SequenceNumber(std::set<uint16_t>& sequence_number) const {
    sequence_number.clear();
    for (const VCMPacket& packet : packets_) sequence_number.insert(packet.seqNum);
}

int VCMSessionInfo::SequenceNumberCount() const { return static_cast<int>(packets_.size()); }

namespace {

const RTPVideoHeaderVP8* Vp8HeaderOf(const VCMSessionInfo::PacketList& packets) {
    if (packets.empty() || packets.front().codecSpecificHeader.codec != kRTPVideoVP8) return nullptr;
    return &packets.front().codecSpecificHeader.codecHeader.VP8;
}

}  // namespace

int VCMSessionInfo::PictureId() const {
    const RTPVideoHeaderVP8* vp8 = Vp8HeaderOf(packets_);
    return vp8 == nullptr ? -1 : vp8->pictureId;
}

int VCMSessionInfo::TemporalId() const {
    const RTPVideoHeaderVP8* vp8 = Vp8HeaderOf(packets_);
    return vp8 == nullptr ? -1 : vp8->temporalIdx;
}

int VCMSessionInfo::Tl0PicId() const {
    const RTPVideoHeaderVP8* vp8 = Vp8HeaderOf(packets_);
    return vp8 == nullptr ? -1 : vp8->tl0PicIdx;
}

bool VCMSessionInfo::LayerSync() const {
    const RTPVideoHeaderVP8* vp8 = Vp8HeaderOf(packets_);
    return vp8 != nullptr && vp8->layerSync;
}

bool VCMSessionInfo::NonReference() const {
    const RTPVideoHeaderVP8* vp8 = Vp8HeaderOf(packets_);
    return vp8 != nullptr && vp8->nonReference;
}

bool VCMSessionInfo::HaveFirstPacket() const { return !packets_.empty() && packets_.front().isFirstPacket; }

bool VCMSessionInfo::HaveLastPacket() const { return !packets_.empty() && packets_.back().markerBit; }

void VCMSessionInfo::SetFirstPacket() {
    if (packets_.empty()) return;
    packets_.front().isFirstPacket = true;
    UpdateCompleteSession();
}

void VCMSessionInfo::SetLastPacket() {
    if (packets_.empty()) return;
    packets_.back().markerBit = true;
    UpdateCompleteSession();
}

void VCMSessionInfo::UpdateCompleteSession() {
    if (!HaveFirstPacket() || !HaveLastPacket()) return;
    PacketList::const_iterator previous = packets_.begin();
    for (PacketList::const_iterator it = std::next(previous); it != packets_.end(); previous = it++) {
        // One number holds the units of one aggregation packet, or packets of which all but
        // one hold no bytes: nothing is missing between them.
        const bool same_number = it->seqNum == previous->seqNum &&
                                 ((IsStapAUnit(it->completeNALU) && IsStapAUnit(previous->completeNALU)) ||
                                  !HoldsBytes(*it) || !HoldsBytes(*previous));
        if (!InSequence(*it, *previous) && !same_number) {
            complete_ = false;
            return;
        }
    }
    complete_ = true;
}

namespace {

// kinds[i] lists the kinds allowed for the i-th packet of a key frame that starts with
// its first packet although no packet says so.
bool LeadingKindsMatch(const VCMSessionInfo::PacketList& packets, webrtc::FrameType frame_type,
                       bool (*const kinds[])(VCMNaluCompleteness), size_t count) {
    if (packets.empty()) return false;
    if (packets.front().isFirstPacket) return true;
    if (frame_type != kVideoFrameKey || packets.size() < count) return false;
    VCMSessionInfo::PacketList::const_iterator it = packets.begin();
    for (size_t i = 0; i < count; ++i, ++it) {
        if (!kinds[i](it->completeNALU)) return false;
    }
    return true;
}

bool IsSingleUnit(VCMNaluCompleteness kind) { return kind == kNaluComplete; }
bool IsSingleOrStart(VCMNaluCompleteness kind) { return kind == kNaluComplete || kind == kNaluStart; }

}  // namespace

bool VCMSessionInfo::H264MightHaveFirstPacket() const {
    static bool (*const kKinds[])(VCMNaluCompleteness) = {IsCompleteUnit, IsCompleteUnit, StartsNalu};
    return LeadingKindsMatch(packets_, frame_type_, kKinds, 3);
}

bool VCMSessionInfo::H265MightHaveFirstPacket() const {
    static bool (*const kKinds[])(VCMNaluCompleteness) = {IsSingleUnit, IsSingleUnit, IsSingleUnit, IsSingleOrStart};
    return LeadingKindsMatch(packets_, frame_type_, kKinds, 4);
}

VCMSessionInfo::PacketIterator VCMSessionInfo::FindNaluEnd(PacketIterator packet_it) {
    if (packet_it->completeNALU == kNaluEnd || IsCompleteUnit(packet_it->completeNALU)) return packet_it;
    PacketIterator last = packet_it;
    for (PacketIterator it = std::next(packet_it); it != packets_.end(); last = it++) {
        const VCMNaluCompleteness kind = it->completeNALU;
        if ((kind == kNaluComplete && it->sizeBytes > 0) || kind == kNaluStart || IsStapAUnit(kind)) return last;
        if (kind == kNaluEnd) return it;
    }
    return last;
}

uint32_t VCMSessionInfo::DeletePackets(PacketIterator start, PacketIterator end) {
    uint32_t bytes = 0;
    const PacketIterator stop = std::next(end);
    for (PacketIterator it = start; it != stop; ++it) {
        bytes += it->sizeBytes;
        it->dataPtr = nullptr;
        it->sizeBytes = 0;
        ++packets_not_decodable_;
    }
    // Later packets start right behind the removed bytes: close the gap.
    if (bytes > 0) ShiftSubsequentPackets(stop, -static_cast<int64_t>(bytes));
    return bytes;
}

int VCMSessionInfo::MakeDecodable() {
    if (packets_.empty()) return 0;
    uint32_t removed = 0;
    PacketIterator it = packets_.begin();
    if (it->completeNALU == kNaluIncomplete || it->completeNALU == kNaluEnd) {
        // The start of the first NAL unit is missing.
        const PacketIterator end = FindNaluEnd(it);
        removed += DeletePackets(it, end);
        it = end;
    }
    PacketIterator previous = it;
    for (++it; it != packets_.end(); previous = it++) {
        if (StartsNalu(it->completeNALU) || InSequence(*it, *previous)) continue;
        // Behind a gap and not the start of a NAL unit: the unit's start was lost.
        const PacketIterator end = FindNaluEnd(it);
        removed += DeletePackets(it, end);
        it = end;
    }
    return static_cast<int>(removed);
}

bool VCMSessionInfo::CalcRtxRtt(uint16_t& min, uint16_t& max) const {
    if (packets_.size() < 2) return false;
    int64_t earliest = packets_.front().receiveMs;
    for (const VCMPacket& packet : packets_) {
        if (packet.receiveMs < earliest) earliest = packet.receiveMs;
    }
    min = 0xFFFF;
    max = 0;
    for (const VCMPacket& packet : packets_) {
        const uint16_t delay = static_cast<uint16_t>(packet.receiveMs - earliest);
        if (delay <= kRtxDelayFloorMs) continue;
        if (delay < min) min = delay;
        if (delay > max) max = delay;
    }
    if (min == 0xFFFF) min = kRtxDelayFloorMs;
    if (max == 0) max = kRtxDelayFloorMs;
    Trace::Add(kTraceDebug, kTraceVideoCoding, receiver_id_, "Current RTX RTT: min %u max %u", min, max);
    return true;
}

void VCMSessionInfo::VerifyAndReturnCsum(bool& csumValid, bool& hasCsum, uint16_t& csum) const {
    csumValid = true;
    hasCsum = false;
    csum = 0;
    bool first_in_list = true;
    for (const VCMPacket& packet : packets_) {
        if (packet.isFirstPacket) {
            if (!packet.hasCsum) {
                csumValid = false;
                return;
            }
            hasCsum = true;
            csum = packet.csum;
        } else if (packet.hasCsum) {
            hasCsum = true;
            csum = packet.csum;
            // Only the frame's first packet carries the frame checksum.
            if (!first_in_list) {
                csumValid = false;
                return;
            }
        }
        first_in_list = false;
    }
}

}  // namespace webrtc
