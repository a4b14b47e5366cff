// Splits the payload of one received video packet: H.264 and H.265 into NAL units
// (single units, STAP-A aggregates, fragmentation units), VP8 into its descriptor and
// frame data.  For the first fragment of a fragmented unit the parser writes the unit's
// own NAL header over the last bytes of the fragmentation header, in the payload
// buffer, so that the fragment can be handed on as the start of an ordinary NAL unit;
// RestoreData puts the overwritten bytes back.
//
//   RTPPayload parsed;  (all zero)
//   RTPPayloadParser parser(kRtpH264Video, payload, length, id);
//   if (parser.Parse(parsed)) { ...use parsed.info.H264... }
//   parser.RestoreData(parsed);   // always, also after a failed parse
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PAYLOAD_PARSER_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PAYLOAD_PARSER_H_

#include <stdint.h>

#include "webrtc/modules/rtp_rtcp/include/rtp_payload_headers.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {
namespace ModuleRTPUtility {

enum FrameTypes { kIFrame = 0, kPFrame = 1 };

// NAL units described per packet at most.
const int kMaxNalUnitsPerPacket = 10;
// NAL header bytes a fragment start overwrites at most (H.265).
const int kMaxBackupDataLength = 3;

struct RTPPayloadVP8 {
    bool nonReferenceFrame;
    bool beginningOfPartition;
    int32_t partitionID;
    bool hasPictureID;
    bool hasTl0PicIdx;
    bool hasTID;
    bool hasKeyIdx;
    int32_t pictureID;
    int32_t tl0PicIdx;
    int32_t tID;
    bool layerSync;
    int32_t keyIdx;
    int32_t frameWidth;
    int32_t frameHeight;
    const uint8_t* data;
    uint16_t dataLength;
};

// The NAL units of one H.264 or H.265 packet; Mode is how the packet carried them.
template <typename Mode>
struct RTPPayloadNalUnits {
    bool beginningOfPartition;  // the packet starts a NAL unit
    bool endOfPartition;        // the packet ends a NAL unit
    int32_t partitionID;
    int32_t keyIdx;
    Mode modeOfNalu;
    int32_t frameWidth;
    int32_t frameHeight;
    int32_t sliceNum;  // units found
    FrameTypes frameType[kMaxNalUnitsPerPacket];
    uint8_t* data[kMaxNalUnitsPerPacket];
    uint16_t dataLength[kMaxNalUnitsPerPacket];
    uint8_t backupData[kMaxBackupDataLength];
    uint8_t backupDataLen;  // payload bytes the header rebuild overwrote
};

typedef RTPPayloadNalUnits<NaluTypes> RTPPayloadH264;
typedef RTPPayloadNalUnits<int> RTPPayloadH265;

// A single H.265 NAL unit packet.
const int kH265NaluTypeSingle = 47;

union RTPPayloadUnion {
    RTPPayloadVP8 VP8;
    RTPPayloadH264 H264;
    RTPPayloadH265 H265;
};

struct RTPPayload {
    // Sets type and resets the codec part.
    void SetType(RtpVideoCodecTypes videoType);

    RtpVideoCodecTypes type;
    FrameTypes frameType;  // VP8
    RTPPayloadUnion info;
};

class RTPPayloadParser {
public:
    // payloadData stays the caller's; a fragment start is rewritten in it.
    RTPPayloadParser(RtpVideoCodecTypes videoType, uint8_t* payloadData, uint16_t payloadDataLength, int32_t id);

    // False for a payload the parser cannot describe; every failure is traced.
    bool Parse(RTPPayload& parsedPacket) const;
    // Writes back what a fragment start overwrote.
    void RestoreData(const RTPPayload& parsedPacket) const;

    // True when Parse would write into this payload (the start of a fragmented unit);
    // any other payload is only read.
    static bool RewritesPayload(RtpVideoCodecTypes videoType, const uint8_t* payloadData, uint16_t payloadDataLength);

private:
    bool ParseGeneric(RTPPayload& parsedPacket) const;
    bool ParseVP8(RTPPayload& parsedPacket) const;
    bool ParseH264(RTPPayload& parsedPacket) const;
    bool ParseH265(RTPPayload& parsedPacket) const;
    bool ParseH264StapA(RTPPayloadH264& h264) const;

    const int32_t _id;
    uint8_t* const _dataPtr;
    const uint16_t _dataLength;
    const RtpVideoCodecTypes _videoType;
};

}  // namespace ModuleRTPUtility
}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PAYLOAD_PARSER_H_
