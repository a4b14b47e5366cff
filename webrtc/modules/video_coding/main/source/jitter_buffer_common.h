// Sizes, limits, slot states and insertion results shared by the video jitter buffer,
// its frame slots and their packet lists.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_JITTER_BUFFER_COMMON_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_JITTER_BUFFER_COMMON_H_

#include <stdint.h>

#include "webrtc/common/wrap_compare.h"  // IsNewerSequenceNumber, IsNewerTimestamp

namespace webrtc {

enum VCMJitterBufferEnum {
    kMaxConsecutiveOldFrames = 60,
    kMaxConsecutiveOldPackets = 300,
    kMaxPacketsInSession = 800,       // not used: the size limit bounds a frame
    kBufferIncStepSizeBytes = 60000,  // not used by the frame slots
    kBufferInitSizeBytes = 20000,     // first allocation of a frame slot
    kBufferThreshholdSizeByes = 40000,  // a slot larger than this gives memory back
    kMaxJBFrameSizeBytes = 4000000    // largest frame, and largest allocation of a frame slot
};

// Results of inserting a packet into a frame slot (and into the jitter buffer).
enum VCMFrameBufferEnum {
    kNotInitialized = -6,
    kOldPacket = -5,
    kGeneralError = -4,
    kFlushIndicator = -3,
    kTimeStampError = -2,
    kSizeError = -1,
    kNoError = 0,
    kIncomplete = 1,
    kFirstPacket = 2,
    kCompleteSession = 3,
    kDecodableSession = 4,
    kDuplicatePacket = 5
};

enum VCMFrameBufferStateEnum {
    kStateFree = 0,        // slot free
    kStateEmpty = 1,       // taken for a timestamp, no media yet
    kStateIncomplete = 2,
    kStateComplete = 3,
    kStateDecoding = 4,    // handed out for delivery
    kStateDecodable = 5
};

// Bytes of the Annex B start code written in front of a NAL unit when the sender did
// not state its length.
const uint32_t kH264StartCodeLengthBytes = 4;

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_JITTER_BUFFER_COMMON_H_
