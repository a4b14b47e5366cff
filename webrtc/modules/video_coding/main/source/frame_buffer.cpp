/*
 * Implements a jitter-buffer frame slot. InsertPacket checks each packet against the slot state,
 * the timestamp and the size limit, grows the buffer, and lets the session info place the bytes
 * before it updates the frame's metadata and arrival times. SetState moves the slot through the
 * kTransitions table and does the work tied to each target state: Reset on free, trimming on
 * complete, and copying the session's frame type and loss flags on decoding. Whenever the buffer
 * is reallocated, RebaseAfter moves the session's packet pointers onto the new one.
 */
#include "webrtc/modules/video_coding/main/source/frame_buffer.h"

#include <stdlib.h>
#include <string.h>

#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// Every state value must be below 32 so that it fits in the mask.
uint32_t Bit(VCMFrameBufferStateEnum state) { return 1u << state; }

struct Transition {
    VCMFrameBufferStateEnum to;
    uint32_t from;  // bit set of the states it may be entered from
};

// Example: Decodable may become Complete, since Complete lists it, but Complete may not become
// Decodable. Free is reachable from every listed state, and Empty only from Free.
const Transition kTransitions[] = {
    {kStateFree, Bit(kStateFree) | Bit(kStateEmpty) | Bit(kStateIncomplete) | Bit(kStateComplete) |
                     Bit(kStateDecoding) | Bit(kStateDecodable)},
    {kStateEmpty, Bit(kStateFree)},
    {kStateIncomplete, Bit(kStateEmpty) | Bit(kStateDecoding)},
    {kStateComplete, Bit(kStateEmpty) | Bit(kStateIncomplete) | Bit(kStateDecodable)},
    {kStateDecoding, Bit(kStateEmpty) | Bit(kStateIncomplete) | Bit(kStateComplete) | Bit(kStateDecodable)},
    {kStateDecodable, Bit(kStateEmpty) | Bit(kStateIncomplete)},
};

bool TransitionAllowed(VCMFrameBufferStateEnum from, VCMFrameBufferStateEnum to) {
    for (const Transition& transition : kTransitions) {
        // A state without its own row in the table can never be entered.
        if (transition.to == to) return (transition.from & Bit(from)) != 0;
    }
    return false;
}

}  // namespace

VCMFrameBuffer::VCMFrameBuffer(int receiver_id)
    : _receiver_id(receiver_id), _state(kStateFree), _frameCounted(false), _sessionInfo(receiver_id), _nackCount(0),
      _earliestPacketTimeMs(-1), _latestPacketTimeMs(-1), _latestNotRetransmittedPacketTimeMs(-1) {}

VCMFrameBuffer::~VCMFrameBuffer() {}

void VCMFrameBuffer::Reset() {
    _length = 0;
    _timeStamp = 0;
    _sessionInfo.Reset();
    _frameCounted = false;
    _payloadType = 0;
    _nackCount = 0;
    _state = kStateFree;
    _earliestPacketTimeMs = -1;
    _latestPacketTimeMs = -1;
    _latestNotRetransmittedPacketTimeMs = -1;
    VCMEncodedFrame::Reset();
}

void VCMFrameBuffer::CopyFrom(const VCMFrameBuffer& rhs) {
    if (this == &rhs) return;
    // The slot keeps its own allocation because the EncodedImage assignment copies rhs's buffer
    // pointer and size, which would otherwise be deleted by both frames' destructors.
    uint8_t* const own_buffer = _buffer;
    const uint32_t own_size = _size;
    static_cast<EncodedImage&>(*this) = static_cast<const EncodedImage&>(rhs);
    _buffer = own_buffer;
    _size = own_size;
    const uint32_t length = _length;
    // _length is zeroed so that VerifyAndAllocate copies none of this slot's old bytes, because
    // the copied length may exceed the old allocation.
    _length = 0;
    VerifyAndAllocate(rhs._size);
    _length = length;
    if (length > 0) memcpy(_buffer, rhs._buffer, length);
    _renderTimeMs = rhs._renderTimeMs;
    _payloadType = rhs._payloadType;
    _ssrc = rhs._ssrc;
    _missingFrame = rhs._missingFrame;
    _codecSpecificInfo = rhs._codecSpecificInfo;
    _codec = rhs._codec;
    _fragmentation.CopyFrom(rhs._fragmentation);
    _state = rhs._state;
    _frameCounted = rhs._frameCounted;
    _sessionInfo = rhs._sessionInfo;
    // The copied packet list still points into rhs's buffer, and this call moves its pointers onto
    // this slot's copy.
    _sessionInfo.UpdateDataPointers(rhs._buffer, _buffer);
    _nackCount = rhs._nackCount;
    _earliestPacketTimeMs = rhs._earliestPacketTimeMs;
    _latestPacketTimeMs = rhs._latestPacketTimeMs;
    _latestNotRetransmittedPacketTimeMs = rhs._latestNotRetransmittedPacketTimeMs;
}

void VCMFrameBuffer::GrowFor(uint64_t needed) {
    if (needed < _size) return;
    // Example: a size of 1000 with 1500 needed gives 2000, and 5000 needed doubles 2000 to 4000
    // and then to 8000; needed equal to the size still grows.
    uint64_t size = _size == 0 ? static_cast<uint64_t>(kBufferInitSizeBytes) : 2 * static_cast<uint64_t>(_size);
    // One payload larger than the step still gets its room in this one allocation; the
    // last step stops at the frame size limit, which the caller checked needed against.
    while (size < needed) size *= 2;
    if (size > kMaxJBFrameSizeBytes) size = kMaxJBFrameSizeBytes;
    // When the buffer is already at the cap, nothing is reallocated.
    if (size == _size) return;
    const uint8_t* old_base = _buffer;
    VerifyAndAllocate(static_cast<uint32_t>(size));
    RebaseAfter(old_base);
}

void VCMFrameBuffer::RebaseAfter(const uint8_t* old_base) {
    if (_buffer != old_base) _sessionInfo.UpdateDataPointers(old_base, _buffer);
}

VCMFrameBufferEnum VCMFrameBuffer::InsertPacket(const VCMPacket& packet, int64_t timeInMs, bool enableDecodableState,
                                                uint32_t rttMS, bool isRetransmitted) {
    // A packet for a frame that is being decoded is dropped but reported as kNoError.
    if (_state == kStateDecoding) {
        Trace::Add(kTraceError, kTraceVideoCoding, _receiver_id, "FB insert packet fail: FB is decoding");
        return kNoError;
    }
    if (_state == kStateFree) {
        Trace::Add(kTraceError, kTraceVideoCoding, _receiver_id, "FB insert packet fail: FB is freed");
        return kGeneralError;
    }
    // A timestamp of 0 counts as not yet set, so a packet with any timestamp is accepted.
    if (TimeStamp() != 0 && TimeStamp() != packet.timestamp) {
        Trace::Add(kTraceError, kTraceVideoCoding, _receiver_id, "FB insert packet fail: TS is different");
        return kTimeStampError;
    }
    // The frame's bytes, not its allocation, are held to the size limit.
    const uint64_t needed = _length + static_cast<uint64_t>(packet.sizeBytes) + StartCodeBytes(packet);
    if (needed > kMaxJBFrameSizeBytes) {
        Trace::Add(kTraceError, kTraceVideoCoding, _receiver_id, "FB insert packet fail: frame is too large");
        return kSizeError;
    }
    if (packet.dataPtr == nullptr && packet.sizeBytes > 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, _receiver_id, "FB insert packet fail: empty frame has data");
        return kSizeError;
    }
    // Growth comes before the session insert because the session writes the packet straight into
    // _buffer.
    GrowFor(needed);

    // The packet list refuses before anything of the frame changes.
    const int written = _sessionInfo.InsertPacket(packet, _buffer, enableDecodableState, static_cast<int>(rttMS));
    // Any other negative result from the session, meaning a refused packet, is reported as
    // kSizeError.
    if (written == VCMSessionInfo::kDuplicate) return kDuplicatePacket;
    if (written < 0) return kSizeError;

    if (packet.dataPtr != nullptr) _payloadType = packet.payloadType;
    // Only a packet arriving while the slot is Empty sets the timestamp and codec. An empty-frame
    // packet leaves the slot Empty, so the next packet passes through here again, while the
    // earliest arrival time is set only once.
    if (_state == kStateEmpty) {
        _timeStamp = packet.timestamp;
        _codec = packet.codec;
        if (packet.frameType != kFrameEmpty) _state = kStateIncomplete;
        if (_earliestPacketTimeMs == -1) _earliestPacketTimeMs = timeInMs;
    }
    if (packet.width > 0 && packet.height > 0) {
        _encodedWidth = static_cast<uint32_t>(packet.width);
        _encodedHeight = static_cast<uint32_t>(packet.height);
    }
    CopyCodecSpecific(&packet.codecSpecificHeader);

    // The length advances by the session's count of written bytes, not by the packet size.
    _length += static_cast<uint32_t>(written);
    _latestPacketTimeMs = timeInMs;
    // A retransmitted packet adds to the NACK count, and only first transmissions move the
    // not-retransmitted arrival time.
    if (isRetransmitted) {
        ++_nackCount;
    } else {
        _latestNotRetransmittedPacketTimeMs = timeInMs;
    }

    if (_sessionInfo.complete()) return kCompleteSession;
    // A complete session returns without touching the state. Otherwise a slot marked Complete goes
    // back to Incomplete, set directly rather than through SetState's table.
    if (_state == kStateComplete) _state = kStateIncomplete;
    return kIncomplete;
}

void VCMFrameBuffer::SetState(VCMFrameBufferStateEnum state) {
    if (_state == state) return;
    // A transition outside the table is a programming error of the jitter buffer.
    if (!TransitionAllowed(_state, state)) abort();
    switch (state) {
        case kStateFree:
            // Reset also sets _state to kStateFree, which matches the assignment below.
            Reset();
            break;
        case kStateComplete: {
            const uint8_t* old_base = _buffer;
            // The finished frame may give back spare bytes, and its packet pointers follow the new
            // buffer.
            VerifyAndReallocate();
            RebaseAfter(old_base);
            break;
        }
        case kStateDecoding:
            // Delivery copies the session's view into the encoded-frame fields: frame type,
            // completeness and earlier loss.
            _frameType = ConvertFrameType(_sessionInfo.FrameType());
            _completeFrame = _sessionInfo.complete();
            _missingFrame = _sessionInfo.PreviousFrameLoss();
            break;
        default:
            break;
    }
    _state = state;
}

void VCMFrameBuffer::UpdateSessionStatus(bool HasFirst, bool HasMarkerBit, VCMFrameBufferEnum& bufferReturn) {
    if (HasFirst) _sessionInfo.SetFirstPacket();
    if (HasMarkerBit) _sessionInfo.SetLastPacket();
    if (_sessionInfo.complete()) bufferReturn = kCompleteSession;
}

bool VCMFrameBuffer::MightHaveFirstPacket() const {
    // Codecs other than H.264 and H.265 always answer false.
    if (_codec == kVideoCodecH264) return _sessionInfo.H264MightHaveFirstPacket();
    if (_codec == kVideoCodecH265) return _sessionInfo.H265MightHaveFirstPacket();
    return false;
}

void VCMFrameBuffer::MakeSessionDecodable() {
    const uint32_t removed = static_cast<uint32_t>(_sessionInfo.MakeDecodable());
    // The length is clamped so that removing more bytes than it holds leaves 0 rather than
    // wrapping.
    _length = removed < _length ? _length - removed : 0;
}

void VCMFrameBuffer::VerifyAndSaveCsum() { _sessionInfo.VerifyAndReturnCsum(_csumValid, _hasCsum, _csum); }

}  // namespace webrtc
