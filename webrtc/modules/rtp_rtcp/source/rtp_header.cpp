#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"

#include <string.h>

namespace webrtc {
namespace {

uint8_t* CopyBytes(const uint8_t* data, uint32_t length) {
    uint8_t* copy = new uint8_t[length];
    memcpy(copy, data, length);
    return copy;
}

}  // namespace

RTPRedExtension::RTPRedExtension(const RTPRedExtension& other) : RTPRedExtension() { *this = other; }

RTPRedExtension& RTPRedExtension::operator=(const RTPRedExtension& other) {
    if (this == &other) return *this;
    Clear();
    isRed = other.isRed;
    blockPT = other.blockPT;
    timestampOffset = other.timestampOffset;
    markerBit = other.markerBit;
    seqnumberOffset = other.seqnumberOffset;
    if (other.isRed && other.blockLength != 0 && other.payload) {
        blockLength = other.blockLength;
        payload = CopyBytes(other.payload, other.blockLength);
    }
    return *this;
}

void RTPRedExtension::Clear() {
    delete[] payload;
    payload = 0;
    isRed = false;
    blockPT = 0;
    timestampOffset = 0;
    blockLength = 0;
    markerBit = false;
    seqnumberOffset = 0;
}

RTPRtcpExtension::RTPRtcpExtension(const RTPRtcpExtension& other) : RTPRtcpExtension() { *this = other; }

RTPRtcpExtension& RTPRtcpExtension::operator=(const RTPRtcpExtension& other) {
    if (this == &other) return *this;
    Clear();
    if (other.hasRtcp && other.data) {
        hasRtcp = true;
        length = other.length;
        data = CopyBytes(other.data, other.length);
    }
    return *this;
}

void RTPRtcpExtension::Clear() {
    delete[] data;
    hasRtcp = false;
    data = 0;
    length = 0;
}

}  // namespace webrtc
