// Order of RTP sequence numbers and timestamps with wrap-around: a is newer than b when
// they differ and a - b, read as a signed number of the field's width, is positive.
#ifndef WEBRTC_COMMON_WRAP_COMPARE_H_
#define WEBRTC_COMMON_WRAP_COMPARE_H_

#include <stdint.h>

namespace webrtc {

inline bool IsNewerSequenceNumber(uint16_t a, uint16_t b) {
    return a != b && static_cast<int16_t>(static_cast<uint16_t>(a - b)) > 0;
}

inline bool IsNewerTimestamp(uint32_t a, uint32_t b) {
    return a != b && static_cast<int32_t>(a - b) > 0;
}

// a is before b when b is newer (16-bit wrap-around order).  The order is consistent only
// while the numbers of one map lie within half the number space.
struct SequenceNumberLessThan {
    bool operator()(uint16_t a, uint16_t b) const { return IsNewerSequenceNumber(b, a); }
};

}  // namespace webrtc

#endif  // WEBRTC_COMMON_WRAP_COMPARE_H_
