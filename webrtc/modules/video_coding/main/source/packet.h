// One received video RTP packet as the jitter buffer sees it: the header fields it
// needs, the place of the payload in its NAL unit and the results of the extension
// elements.  A plain record; copies share the payload pointer, which it never owns.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_PACKET_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_PACKET_H_

#include <stdint.h>

#include "webrtc/common/common_types.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_payload_headers.h"

namespace webrtc {

// Place of a packet in its NAL unit.  The three STAP-A kinds mark the NAL units of one
// aggregation packet, each delivered as a packet of its own with the same sequence
// number.
enum VCMNaluCompleteness {
    kNaluUnset = 0,
    kNaluComplete = 1,
    kNaluStartStapA = 2,
    kNaluCompleteStapA = 3,
    kNaluEndStapA = 4,
    kNaluStart = 5,
    kNaluIncomplete = 6,
    kNaluEnd = 7
};

class VCMPacket {
public:
    // Every field cleared: no data, kFrameEmpty, kNaluUnset, codec unknown.
    VCMPacket();
    // A delta-frame media packet holding one complete unit, without a video header.
    VCMPacket(const uint8_t* ptr, uint32_t size, uint16_t seq, uint32_t ts, bool mBit);
    // Fields from the parsed header and its extension results, then the codec rules.
    VCMPacket(const uint8_t* ptr, uint32_t size, const WebRtcRTPHeader& rtpHeader, int64_t rcvMs);

    void Reset();

    uint8_t payloadType;
    uint32_t timestamp;
    uint32_t ssrc;
    uint16_t seqNum;
    // Not owned.  Before insertion it points into the caller's packet; inside a frame
    // at the bytes the packet occupies there (start code included).
    const uint8_t* dataPtr;
    uint32_t sizeBytes;
    bool markerBit;

    FrameType frameType;
    VideoCodecType codec;

    bool isFirstPacket;
    VCMNaluCompleteness completeNALU;
    bool insertStartCode;
    int width;
    int height;
    RTPVideoHeader codecSpecificHeader;
    int64_t receiveMs;

    bool hasCsum;
    uint16_t csum;
    bool isRtx;
    bool isFecRecovered;
    bool isKeyframe;
    uint16_t keyframeLowSeqNum;
    bool hasStartCode;
    uint8_t startCodeLength;

    // codec, completeNALU and insertStartCode from the video header.
    void CopyCodecSpecifics(const RTPVideoHeader& videoHeader);
};

// True for the three STAP-A kinds.
bool IsStapAUnit(VCMNaluCompleteness kind);

// Bytes of the start code written in front of the packet's payload: 0 without
// insertStartCode; the stated length when it is 3 or more (a longer one stands for zero
// bytes in front of the start code); else kH264StartCodeLengthBytes.
uint32_t StartCodeBytes(const VCMPacket& packet);

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_PACKET_H_
