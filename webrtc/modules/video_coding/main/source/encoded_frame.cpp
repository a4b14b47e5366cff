/*
 * Manages an encoded frame's owned byte buffer and its metadata. VerifyAndAllocate grows the
 * buffer and keeps its bytes, VerifyAndReallocate trims large spare space, and Reset clears
 * metadata so the slot can be reused. Any reallocation leaves pointers into the old buffer stale,
 * so callers must move them along. CopyCodecSpecific merges VP8 header fields packet by packet,
 * and the kFrameTypes table converts frame types in both directions.
 */
#include "webrtc/modules/video_coding/main/source/encoded_frame.h"

#include <string.h>

#include "webrtc/modules/video_coding/main/source/jitter_buffer_common.h"

namespace webrtc {
namespace {

// Spare bytes above which a finished frame gives its buffer back.
const uint32_t kMaxSpareBytes = 40000;

struct FrameTypePair {
    webrtc::FrameType rtp;
    VideoFrameType video;
};

// Both ConvertFrameType overloads scan this table, and the first match wins.
const FrameTypePair kFrameTypes[] = {
    {kFrameEmpty, kSkipFrame},          {kVideoFrameKey, kKeyFrame},       {kVideoFrameDelta, kDeltaFrame},
    {kVideoFrameGolden, kGoldenFrame}, {kVideoFrameAltRef, kAltRefFrame},
};

}  // namespace

VCMEncodedFrame::VCMEncodedFrame()
    : _renderTimeMs(-1), _payloadType(0), _ssrc(0), _missingFrame(false), _codecSpecificInfo(),
      _codec(kVideoCodecUnknown) {
    _codecSpecificInfo.codecType = kVideoCodecUnknown;
}

VCMEncodedFrame::~VCMEncodedFrame() { delete[] _buffer; }

void VCMEncodedFrame::Reset() {
    _renderTimeMs = -1;
    _timeStamp = 0;
    _isTimeStampFixed = false;
    _timeStampFixed = 0;
    _payloadType = 0;
    _frameType = kDeltaFrame;
    _encodedWidth = 0;
    _encodedHeight = 0;
    _completeFrame = false;
    _missingFrame = false;
    _length = 0;
    _codecSpecificInfo.codecType = kVideoCodecUnknown;
    _codec = kVideoCodecUnknown;
    if (_size > kBufferThreshholdSizeByes) {
        delete[] _buffer;
        _buffer = nullptr;
        _size = 0;
    }
}

int32_t VCMEncodedFrame::VerifyAndAllocate(uint32_t minimumSize) {
    if (_size >= minimumSize) return 0;
    uint8_t* grown = new uint8_t[minimumSize];
    // Only _length bytes are copied, so _length must not exceed the old size; the frame slot's
    // CopyFrom zeroes _length first to skip this copy.
    if (_buffer != nullptr) memcpy(grown, _buffer, _length);
    delete[] _buffer;
    _buffer = grown;
    _size = minimumSize;
    return 0;
}

int32_t VCMEncodedFrame::VerifyAndReallocate() {
    // Example: a size of 100000 with a length of 30000 leaves 70000 spare and shrinks to 30000,
    // while a length of 70000 leaves 30000 spare and is kept. An empty frame is never shrunk to
    // zero bytes.
    if (_size == 0 || _length == 0 || _size - _length <= kMaxSpareBytes) return 0;
    uint8_t* shrunk = new uint8_t[_length];
    memcpy(shrunk, _buffer, _length);
    delete[] _buffer;
    _buffer = shrunk;
    _size = _length;
    return 0;
}

void VCMEncodedFrame::CopyCodecSpecific(const RTPVideoHeader* header) {
    if (header == nullptr) return;
    if (header->codec != kRTPVideoVP8) {
        _codecSpecificInfo.codecType = kVideoCodecUnknown;
        return;
    }
    CodecSpecificInfoVP8& vp8 = _codecSpecificInfo.codecSpecific.VP8;
    const RTPVideoHeaderVP8& from = header->codecHeader.VP8;
    if (_codecSpecificInfo.codecType != kVideoCodecVP8) {
        // First VP8 packet of the frame: start from "nothing known".
        vp8.pictureId = -1;
        vp8.temporalIdx = 0;
        vp8.layerSync = false;
        vp8.keyIdx = -1;
        _codecSpecificInfo.codecType = kVideoCodecVP8;
    }
    vp8.nonReference = from.nonReference;
    // A field of -1 means the packet does not carry it, so an earlier packet's value stays.
    // layerSync is taken only together with temporalIdx, and nonReference always follows the
    // latest packet.
    if (from.pictureId != -1) vp8.pictureId = from.pictureId;
    if (from.temporalIdx != -1) {
        vp8.temporalIdx = static_cast<uint8_t>(from.temporalIdx);
        vp8.layerSync = from.layerSync;
    }
    if (from.keyIdx != -1) vp8.keyIdx = static_cast<int8_t>(from.keyIdx);
}

VideoFrameType VCMEncodedFrame::ConvertFrameType(webrtc::FrameType frame_type) {
    for (const FrameTypePair& pair : kFrameTypes) {
        if (pair.rtp == frame_type) return pair.video;
    }
    return kDeltaFrame;
}

webrtc::FrameType VCMEncodedFrame::ConvertFrameType(VideoFrameType frameType) {
    for (const FrameTypePair& pair : kFrameTypes) {
        if (pair.video == frameType) return pair.rtp;
    }
    return kVideoFrameDelta;
}

}  // namespace webrtc
