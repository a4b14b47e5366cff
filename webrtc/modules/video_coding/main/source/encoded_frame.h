// An encoded frame: a growable byte buffer that it owns, with the frame's metadata.
// The jitter buffer's frame slots derive from it and hand it to the video channel.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_ENCODED_FRAME_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_ENCODED_FRAME_H_

#include <stdint.h>

#include "webrtc/common/common_types.h"
#include "webrtc/common/module_common_types.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_payload_headers.h"
#include "webrtc/modules/video_coding/main/interface/encoded_image.h"

namespace webrtc {

class VCMEncodedFrame : protected EncodedImage {
public:
    VCMEncodedFrame();
    ~VCMEncodedFrame();

    VCMEncodedFrame(const VCMEncodedFrame&) = delete;
    VCMEncodedFrame& operator=(const VCMEncodedFrame&) = delete;

    // Clears the metadata (not the checksum state) and keeps the buffer for reuse unless
    // it is larger than kBufferThreshholdSizeByes.
    void Reset();

    // Grows the buffer to at least minimumSize bytes, keeping its content.  0.
    int32_t VerifyAndAllocate(uint32_t minimumSize);
    // Gives back more than 40000 spare bytes: the buffer shrinks to _length.  0.
    int32_t VerifyAndReallocate();

    // The corrected timestamp when there is one, else the received one.
    uint32_t TimeStamp() const { return _isTimeStampFixed ? _timeStampFixed : _timeStamp; }
    uint32_t TimeStampRaw() const { return _timeStamp; }
    void FixTimeStamp(uint32_t timeStamp) {
        _isTimeStampFixed = true;
        _timeStampFixed = timeStamp;
    }

    bool HasCsum() const { return _hasCsum; }
    bool CsumValid() const { return _csumValid; }
    uint16_t Csum() const { return _csum; }
    const uint8_t* Buffer() const { return _buffer; }
    uint32_t Length() const { return _length; }
    uint32_t Size() const { return _size; }
    bool Complete() const { return _completeFrame; }
    bool MissingFrame() const { return _missingFrame; }
    uint32_t EncodedWidth() const { return _encodedWidth; }
    uint32_t EncodedHeight() const { return _encodedHeight; }
    webrtc::FrameType FrameType() const { return ConvertFrameType(_frameType); }
    int64_t RenderTimeMs() const { return _renderTimeMs; }
    void SetRenderTime(int64_t renderTimeMs) { _renderTimeMs = renderTimeMs; }
    int64_t CaptureTimeMs() const { return capture_time_ms_; }
    void SetCaptureTimeMs(int64_t captureTimeMs) { capture_time_ms_ = captureTimeMs; }
    uint8_t PayloadType() const { return _payloadType; }
    uint32_t SSRC() const { return _ssrc; }
    void SetSSRC(uint32_t ssrc) { _ssrc = ssrc; }
    VideoCodecType Codec() const { return _codec; }
    const CodecSpecificInfo* CodecSpecific() const { return &_codecSpecificInfo; }
    const RTPFragmentationHeader* FragmentationHeader() const { return &_fragmentation; }
    const EncodedImage& EncodedImageRecord() const { return *this; }

    // Fills the VP8 part of _codecSpecificInfo from a VP8 header; other codecs mark the
    // info unknown.  Nothing for null.
    void CopyCodecSpecific(const RTPVideoHeader* header);

    // Audio frame types have no video counterpart and give kDeltaFrame.
    static VideoFrameType ConvertFrameType(webrtc::FrameType frame_type);
    // Values above kSkipFrame give kVideoFrameDelta.
    static webrtc::FrameType ConvertFrameType(VideoFrameType frameType);

protected:
    int64_t _renderTimeMs;
    uint8_t _payloadType;
    uint32_t _ssrc;
    bool _missingFrame;  // a frame before this one was lost
    CodecSpecificInfo _codecSpecificInfo;
    VideoCodecType _codec;
    RTPFragmentationHeader _fragmentation;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_ENCODED_FRAME_H_
