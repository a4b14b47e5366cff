// What the receive side learns about a packet's payload beside its RTP header, and what
// the senders get with each frame: the audio or video header joined to the RTP header.
#ifndef WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_PAYLOAD_HEADERS_H_
#define WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_PAYLOAD_HEADERS_H_

#include <stdint.h>

#include "webrtc/common/common_types.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"

namespace webrtc {

// Codec of an RTPVideoHeader.
enum RTPVideoCodecTypes {
    kRTPVideoGeneric = 0,
    kRTPVideoVP8 = 8,
    kRTPVideoNoVideo = 10,
    kRTPVideoFEC = 11,
    kRTPVideoI420 = 12,
    kRTPVideoH264 = 13,
    kRTPVideoH264SVC = 14,
    kRTPVideoH265 = 15
};

// Packetisation of an H.264 / H.265 packet.
enum NaluTypes { kNaluTypeSingle = 23, kNaluTypeStapA = 24, kNaluTypeFUA = 28, kNaluTypePACSI = 30 };

struct RTPAudioHeader {
    uint8_t numEnergy;                  // the packet's CSRC count
    uint8_t arrOfEnergy[kRtpCsrcSize];  // energy values
    bool isCNG;                         // comfort-noise payload type
    uint8_t channel;                    // channel count of the payload type
};

// -1 in an index field means absent.
struct RTPVideoHeaderVP8 {
    bool nonReference;
    int16_t pictureId;
    int16_t tl0PicIdx;
    int8_t temporalIdx;
    bool layerSync;
    int32_t keyIdx;
    int32_t partitionId;
    bool beginningOfPartition;
};

// Used for H.264 and H.265.
struct RTPVideoHeaderH264 {
    bool relayE;
    NaluTypes modeOfNalu;
    bool beginingOfNalu;
    bool endOfNalu;
    bool beinningOfStapA;
    bool endOfStapA;
};

union RTPVideoTypeHeader {
    RTPVideoHeaderVP8 VP8;
    RTPVideoHeaderH264 H264;
};

struct RTPVideoHeader {
    uint16_t width;  // 0 when the payload does not carry it
    uint16_t height;
    bool isFirstPacket;
    uint8_t simulcastIdx;
    RTPVideoCodecTypes codec;
    RTPVideoTypeHeader codecHeader;
};

// Which member is valid follows from the module kind (voice or video).
union RTPTypeHeader {
    RTPAudioHeader Audio;
    RTPVideoHeader Video;
};

struct WebRtcRTPHeader {
    WebRtcRTPHeader() : frameType(kFrameEmpty), type() {}

    RTPHeader header;
    FrameType frameType;
    RTPTypeHeader type;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_PAYLOAD_HEADERS_H_
