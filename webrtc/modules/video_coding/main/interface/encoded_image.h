// What a received encoded video frame carries to the media layer: the frame type, the
// picture size, the timestamps, the bytes and the frame checksum state, and the codec
// details the receive side learnt from the packets.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_INTERFACE_ENCODED_IMAGE_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_INTERFACE_ENCODED_IMAGE_H_

#include <stdint.h>

#include "webrtc/common/common_types.h"

namespace webrtc {

enum VideoFrameType { kKeyFrame = 0, kDeltaFrame = 1, kGoldenFrame = 2, kAltRefFrame = 3, kSkipFrame = 4 };

// A plain record: whoever fills _buffer says who owns it (an encoded frame owns its own).
struct EncodedImage {
    uint32_t _encodedWidth = 0;
    uint32_t _encodedHeight = 0;
    uint32_t _timeStamp = 0;  // RTP timestamp as received
    // A corrected timestamp from the jitter buffer's timestamp repair; when set it
    // replaces _timeStamp everywhere.
    bool _isTimeStampFixed = false;
    uint32_t _timeStampFixed = 0;
    int64_t capture_time_ms_ = 0;  // NTP time in ms, set by audio/video synchronisation
    VideoFrameType _frameType = kDeltaFrame;
    uint8_t* _buffer = nullptr;
    uint32_t _length = 0;  // bytes used
    uint32_t _size = 0;    // bytes allocated
    bool _completeFrame = false;
    // Frame checksum as the sender stated it, and whether the packets carried it where
    // it belongs.
    bool _csumValid = true;
    bool _hasCsum = false;
    uint16_t _csum = 0;
};

// -1 (or 0xFF for the unsigned index) in an index field means absent.
struct CodecSpecificInfoVP8 {
    bool hasReceivedSLI;
    uint8_t pictureIdSLI;
    bool hasReceivedRPSI;
    uint64_t pictureIdRPSI;
    int16_t pictureId;
    bool nonReference;
    uint8_t simulcastIdx;
    uint8_t temporalIdx;
    bool layerSync;
    int tl0PicIdx;
    int8_t keyIdx;
};

union CodecSpecificInfoUnion {
    CodecSpecificInfoVP8 VP8;
};

struct CodecSpecificInfo {
    VideoCodecType codecType;
    CodecSpecificInfoUnion codecSpecific;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_INTERFACE_ENCODED_IMAGE_H_
