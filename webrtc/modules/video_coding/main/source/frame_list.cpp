/*
 * Holds the jitter buffer's frame slots keyed by RTP timestamp and returns dropped slots to the
 * pool. Lookups and pops go by timestamp or by the first entry. Every recycle path erases the
 * entry first and then calls RecycleFrame, which frees the slot unless it is being decoded. The
 * Recycle methods drop frames from the front up to a key frame, up to the last key frame, or all
 * of them, while CleanUpOldOrEmptyFrames drops empty frames that continue the decoding state.
 */
#include "webrtc/modules/video_coding/main/source/frame_list.h"

#include <iterator>

#include "webrtc/modules/video_coding/main/source/decoding_state.h"
#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/modules/video_coding/main/source/trace_id.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/system_wrappers/interface/trace_event.h"

namespace webrtc {
namespace {

bool IsKeyFrame(const VCMFrameBuffer* frame) { return frame->FrameType() == kVideoFrameKey; }

}  // namespace

FrameList::FrameList(int vcm_id, int receiver_id) : vcm_id_(vcm_id), receiver_id_(receiver_id) {}

void FrameList::InsertFrame(VCMFrameBuffer* frame) { insert(value_type(frame->TimeStamp(), frame)); }

VCMFrameBuffer* FrameList::FindFrame(uint32_t timestamp) const {
    const_iterator it = find(timestamp);
    return it == end() ? nullptr : it->second;
}

VCMFrameBuffer* FrameList::PopFrame(uint32_t timestamp) {
    iterator it = find(timestamp);
    if (it == end()) return nullptr;
    VCMFrameBuffer* frame = it->second;
    erase(it);
    return frame;
}

VCMFrameBuffer* FrameList::PopFront() {
    if (empty()) return nullptr;
    VCMFrameBuffer* frame = begin()->second;
    erase(begin());
    return frame;
}

// Front and Back must only be called on a non-empty list.
VCMFrameBuffer* FrameList::Front() const { return begin()->second; }

VCMFrameBuffer* FrameList::Back() const { return rbegin()->second; }

void FrameList::RecycleFrame(VCMFrameBuffer* frame) {
    // A slot in kStateDecoding keeps its state and contents; a slot in any other state goes to
    // kStateFree, which resets it.
    if (frame->GetState() != kStateDecoding) frame->SetState(kStateFree);
}

void FrameList::TraceFrame(const char* what, const VCMFrameBuffer* frame) const {
    Trace::Add(kTraceWarning, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
               "JB Recycle: %stype=%s, ts=%lu, low seqnum=%u, have first=%u, state=%u, latest=%lld", what,
               IsKeyFrame(frame) ? "key" : "delta", static_cast<unsigned long>(frame->TimeStamp()),
               static_cast<unsigned>(static_cast<uint16_t>(frame->GetLowSeqNum())),
               static_cast<unsigned>(frame->HaveFirstPacket()), static_cast<unsigned>(frame->GetState()),
               static_cast<long long>(frame->LatestPacketTimeMs()));
}

int FrameList::RecycleFramesUntilKeyFrame(iterator* key_frame_it) {
    int dropped = 0;
    *key_frame_it = end();
    while (!empty()) {
        VCMFrameBuffer* frame = begin()->second;
        Trace::Add(kTraceWarning, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
                   "JB Recycle: type=%s, ts=%lu, low seqnum=%u, state=%u, latest=%lld",
                   IsKeyFrame(frame) ? "key" : "delta", static_cast<unsigned long>(frame->TimeStamp()),
                   static_cast<unsigned>(static_cast<uint16_t>(frame->GetLowSeqNum())),
                   static_cast<unsigned>(frame->GetState()), static_cast<long long>(frame->LatestPacketTimeMs()));
        // The front frame is always dropped, even when it is a key frame, before the next front is
        // checked. Example: D1 D2 K3 D4 drops D1 and D2, returns 2 and leaves key_frame_it at K3.
        // With no later key frame the whole list goes, and key_frame_it stays at end().
        erase(begin());
        RecycleFrame(frame);
        ++dropped;
        if (!empty() && IsKeyFrame(begin()->second)) {
            *key_frame_it = begin();
            break;
        }
    }
    return dropped;
}

bool FrameList::RecycleFramesUntilLastKeyFrame() {
    reverse_iterator key = rbegin();
    while (key != rend() && !IsKeyFrame(key->second)) ++key;
    bool recycled = false;
    if (key == rend()) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_), "JB Recycle: No key frame found");
    } else {
        TraceFrame("Found last key frame ", key->second);
        // The frame before a key frame without its first packet may hold that packet's
        // neighbours, so it stays too.
        iterator start = std::prev(key.base());
        if (!start->second->HaveFirstPacket()) start = start == begin() ? end() : std::prev(start);
        const iterator stop = start;
        // Example: with D1 K2 D3 K4 D5, the frames D1, K2 and D3 are recycled, and if K4 lacks its
        // first packet, D3 stays as well. The result is true whenever a key frame was found, even
        // if nothing was dropped.
        while (!empty() && begin() != stop) {
            VCMFrameBuffer* frame = begin()->second;
            TraceFrame("Recycle frame ", frame);
            erase(begin());
            RecycleFrame(frame);
        }
        recycled = true;
    }
    for (const value_type& entry : *this) TraceFrame("After recycle ", entry.second);
    return recycled;
}

int FrameList::RecycleFramesAll() {
    int dropped = 0;
    while (!empty()) {
        VCMFrameBuffer* frame = begin()->second;
        TraceFrame("Recycle frame ", frame);
        erase(begin());
        RecycleFrame(frame);
        ++dropped;
    }
    return dropped;
}

int FrameList::CleanUpOldOrEmptyFrames(VCMDecodingState* decoding_state) {
    int dropped = 0;
    // At least one frame is always kept. The state check comes first, so UpdateEmptyFrame, which
    // advances the decoding state, runs only for empty slots. Example: with a last delivered
    // sequence number of 100, followed by empty frames 101 and 102 and then a frame with media,
    // both empty frames go and the state ends at 102.
    while (size() > 1) {
        VCMFrameBuffer* frame = begin()->second;
        if (frame->GetState() != kStateEmpty || !decoding_state->UpdateEmptyFrame(frame)) break;
        TRACE_EVENT_INSTANT1("webrtc", "JB::OldOrEmptyFrameDropped", "timestamp", frame->TimeStamp());
        Trace::Add(kTraceWarning, kTraceVideoCoding, VCMId(vcm_id_, receiver_id_),
                   "JB Recycle: OldOrEmptyFrameDropped ts=%lu, state=%d, isempty=%d, decoding=%lu",
                   static_cast<unsigned long>(frame->TimeStamp()), static_cast<int>(frame->GetState()), 1,
                   static_cast<unsigned long>(decoding_state->time_stamp()));
        erase(begin());
        RecycleFrame(frame);
        ++dropped;
    }
    // The loop stops at one frame, so this event fires only when the list was already empty on
    // entry.
    if (empty()) TRACE_EVENT_INSTANT1("webrtc", "JB::FrameListEmptied", "type", "CleanUpOldOrEmptyFrames");
    return dropped;
}

}  // namespace webrtc
