// RTP header parsing and the small byte-order, NTP and payload helpers of the stack.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_UTILITY_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_UTILITY_H_

#include <stddef.h>
#include <stdint.h>

#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_header_extension.h"

namespace webrtc {

class Clock;

namespace ModuleRTPUtility {

// Codec parameters of one payload type, sent or received.
struct AudioPayload {
    uint32_t frequency;  // Hz
    uint8_t channels;
    uint32_t rate;  // bit/s, 0 = any
};

struct VideoPayload {
    RtpVideoCodecTypes videoCodecType;
    uint32_t maxRate;
};

union PayloadUnion {
    AudioPayload Audio;
    VideoPayload Video;
};

// One payload type: its name (at most 31 characters, terminated) and parameters.
struct Payload {
    char name[kPayloadNameSize];
    bool audio;
    PayloadUnion typeSpecific;
};

// Big-endian writes of 2, 3, 4 and 8 bytes; inline, they run several times per packet.
inline void AssignUWord16ToBuffer(uint8_t* dataBuffer, uint16_t value) {
    dataBuffer[0] = static_cast<uint8_t>(value >> 8);
    dataBuffer[1] = static_cast<uint8_t>(value);
}

inline void AssignUWord24ToBuffer(uint8_t* dataBuffer, uint32_t value) {
    dataBuffer[0] = static_cast<uint8_t>(value >> 16);
    dataBuffer[1] = static_cast<uint8_t>(value >> 8);
    dataBuffer[2] = static_cast<uint8_t>(value);
}

inline void AssignUWord32ToBuffer(uint8_t* dataBuffer, uint32_t value) {
    AssignUWord16ToBuffer(dataBuffer, static_cast<uint16_t>(value >> 16));
    AssignUWord16ToBuffer(dataBuffer + 2, static_cast<uint16_t>(value));
}

inline void AssignUWord64ToBuffer(uint8_t* dataBuffer, uint64_t value) {
    AssignUWord32ToBuffer(dataBuffer, static_cast<uint32_t>(value >> 32));
    AssignUWord32ToBuffer(dataBuffer + 4, static_cast<uint32_t>(value));
}

// Big-endian reads of 2, 3, 4 and 8 bytes.
inline uint16_t BufferToUWord16(const uint8_t* dataBuffer) {
    return static_cast<uint16_t>((dataBuffer[0] << 8) | dataBuffer[1]);
}

inline uint32_t BufferToUWord24(const uint8_t* dataBuffer) {
    return (static_cast<uint32_t>(dataBuffer[0]) << 16) | (static_cast<uint32_t>(dataBuffer[1]) << 8) | dataBuffer[2];
}

inline uint32_t BufferToUWord32(const uint8_t* dataBuffer) {
    return (static_cast<uint32_t>(BufferToUWord16(dataBuffer)) << 16) | BufferToUWord16(dataBuffer + 2);
}

inline uint64_t BufferToUWord64(const uint8_t* dataBuffer) {
    return (static_cast<uint64_t>(BufferToUWord32(dataBuffer)) << 32) | BufferToUWord32(dataBuffer + 4);
}

// packet + headerLength.
const uint8_t* GetPayloadData(const RTPHeader& rtp_header, const uint8_t* packet);
// Payload bytes: packet length less padding and header (0 when they exceed it).
uint16_t GetPayloadDataLength(const RTPHeader& rtp_header, const uint16_t packet_length);

// True when the first n characters are equal ignoring case.
bool StringCompare(const char* str1, const char* str2, const uint32_t length);

// 1 << (exp mod 32).
uint32_t pow2(uint8_t exp);

// NTP time to RTP units of freq Hz; the fraction product in single precision.
uint32_t ConvertNTPTimeToRTP(uint32_t NTPsec, uint32_t NTPfrac, uint32_t freq);
// NTP time to milliseconds (modulo 2^32).
uint32_t ConvertNTPTimeToMS(uint32_t NTPsec, uint32_t NTPfrac);
// The clock's NTP time (the real-time clock when clock is null) in RTP units.
uint32_t GetCurrentRTP(Clock* clock, uint32_t freq);

// True when the packet's header, as its own fields give it (version 2, CSRCs, extension
// block, padding), fits within length bytes: the checks of RTPHeaderParser::Parse
// without reading any field out.
bool RTPHeaderFits(const uint8_t* packet, size_t length);

// A view of one received packet; owns nothing.
class RTPHeaderParser {
public:
    RTPHeaderParser(const uint8_t* rtpData, const size_t rtpDataLength, int32_t id = -1);

    // Version 2 and an RTCP packet type (192, 195, 200..207) in at least 4 bytes.
    bool RTCP() const;
    // Fills header from the fixed header, the CSRCs and the extension block; elements
    // are looked up in ptrExtensionMap (none parsed without a map).  False for a packet
    // that is not valid RTP; a bad element never makes the packet invalid.
    bool Parse(RTPHeader& parsedPacket, const RtpHeaderExtensionMap* ptrExtensionMap = 0) const;
    // A RED block that lies whole in its first element is pointed at in the packet
    // instead of copied (RTPRedExtension::payloadInPacket): for a header that does not
    // outlive the packet's bytes.
    void PointRedBlockIntoPacket() { _redBlockInPacket = true; }

private:
    void ParseOneByteExtensionHeader(RTPHeader& parsedPacket, const RtpHeaderExtensionMap* ptrExtensionMap,
                                     const uint8_t* ptrRTPDataExtensionEnd, const uint8_t* ptr) const;
    void ParseTwoByteExtensionHeader(RTPHeader& parsedPacket, const RtpHeaderExtensionMap* ptrExtensionMap,
                                     const uint8_t* ptrRTPDataExtensionEnd, const uint8_t* ptr) const;
    void ParseCsumElement(RTPHeader& parsedPacket, const uint8_t* data, uint8_t length) const;
    // The redundant block may span several RED elements; this runs across them.
    struct RedBlockParse {
        bool found = false;
        bool error = false;
        bool complete = true;
        uint16_t remaining = 0;
        uint16_t pos = 0;
    };
    // One RED element of length `length`: the first opens the block in ext.red, later ones
    // fill it; a length that does not fit ends the block's parse.
    void ParseRedElement(RTPHeaderExtension& ext, RedBlockParse* red, const uint8_t* data, uint8_t length) const;
    // True when length is as expected; traces the complaint otherwise.
    bool LengthIs(uint8_t length, uint8_t expected, const char* complaint) const;

    const uint8_t* const _ptrRTPDataBegin;
    const uint8_t* const _ptrRTPDataEnd;
    const int32_t _id;
    bool _redBlockInPacket = false;
};

}  // namespace ModuleRTPUtility
}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_UTILITY_H_
