// Trace id of the receive-side video classes: the video coding module's id in the high
// half, the receiver's (or timing's) id in the low half.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_TRACE_ID_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_TRACE_ID_H_

#include <stdint.h>

namespace webrtc {

inline int32_t VCMId(int32_t vcmId, int32_t receiverId = 0) { return (vcmId << 16) + receiverId; }

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_TRACE_ID_H_
