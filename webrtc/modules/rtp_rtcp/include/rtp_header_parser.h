// Standalone RTP header parser with its own extension map, owned by the engine channels
// and the engine packetizer.
#ifndef WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_PARSER_H_
#define WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_PARSER_H_

#include <stddef.h>
#include <stdint.h>

#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"

namespace webrtc {

class RtpHeaderParser {
public:
    // A parser tracing with id, with an empty extension map; owned by the caller.
    static RtpHeaderParser* Create(int32_t id);
    // True for an RTCP packet (version 2, RTCP packet type).
    static bool IsRtcp(const uint8_t* packet, size_t length);

    virtual ~RtpHeaderParser() {}

    // Clears header and parses packet into it; false for a packet that is not valid RTP.
    virtual bool Parse(const uint8_t* packet, size_t length, RTPHeader* header) const = 0;
    virtual bool RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) = 0;
    virtual bool DeregisterRtpHeaderExtension(RTPExtensionType type) = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_PARSER_H_
