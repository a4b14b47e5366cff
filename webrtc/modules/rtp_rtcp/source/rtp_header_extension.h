// The map from element ids to extension types that a sender writes by and a receiver
// parses by.  Iteration is always in ascending id.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSION_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSION_H_

#include <stdint.h>

#include <map>

#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"

namespace webrtc {

// One registered extension: its type and the bytes it counts with in the map.
struct HeaderExtension {
    explicit HeaderExtension(RTPExtensionType extension_type);

    const RTPExtensionType type;
    uint8_t length;
};

class RtpHeaderExtensionMap {
public:
    RtpHeaderExtensionMap() {}

    // 0 when id now holds type (also when it already did); -1 for id 0 or an id that
    // holds another type.
    int32_t Register(const RTPExtensionType type, const uint8_t id);
    // Removes the lowest-id entry of type; always 0.
    int32_t Deregister(const RTPExtensionType type);
    int32_t GetType(const uint8_t id, RTPExtensionType* type) const;
    // The lowest id registered for type.
    int32_t GetId(const RTPExtensionType type, uint8_t* id) const;
    // Sum of the entries' lengths, plus the block header when that sum is not 0.
    uint16_t GetTotalLengthInBytes() const;
    // Block header plus the lengths of the entries before the first entry of type; -1
    // when type is not registered.
    int32_t GetLengthUntilBlockStartInBytes(const RTPExtensionType type) const;
    int32_t Size() const;
    RTPExtensionType First() const;
    RTPExtensionType Next(RTPExtensionType type) const;
    // Adds every entry to map unless map already holds its id.
    void GetCopy(RtpHeaderExtensionMap* map) const;
    void Erase();

private:
    std::map<uint8_t, HeaderExtension> extensionMap_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSION_H_
