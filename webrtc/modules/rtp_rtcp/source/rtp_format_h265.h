// H.265 over RTP (RFC 7798), sending side: each NAL unit of an Annex B frame goes whole
// in one packet or in fragmentation units (type 49) whose payload header is 0x62 0x01
// (layer 0, temporal id 1).  No aggregation and no key-frame element; in the legacy form
// packets carry the checksum (102) and queued RTCP packets (101) as in H.264.  Filler
// data goes as NAL units of type 38.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H265_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H265_H_

#include <stdint.h>

#include <vector>

#include "webrtc/common/common_types.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_format_nalu.h"
#include "webrtc/modules/rtp_rtcp/source/video_codec_information.h"

namespace webrtc {

class RTPSenderInterface;
class RTPSenderVideo;

// The scan result; type is (first header byte >> 1) AND 0x3F, numLayers always 0.
struct H265Info : NaluInfo {};

class H265Information : public NalUnitRecords<H265Info> {
public:
    // A NAL type above 40 refuses the frame.
    explicit H265Information(bool svc);

    RtpVideoCodecTypes Type() override;

protected:
    bool Record(uint32_t index, uint8_t start_code_size, const uint8_t* nal, uint32_t size) override;
};

class RTPSenderH265 {
public:
    RTPSenderH265(RTPSenderInterface* rtpSender, RTPSenderVideo* rtpSenderVideo);
    virtual ~RTPSenderH265();
    RTPSenderH265(const RTPSenderH265&) = delete;
    RTPSenderH265& operator=(const RTPSenderH265&) = delete;

    int32_t Init();
    // 0, or -1 when the scan refused the frame or building or sending any packet failed.
    int32_t SendH265(FrameType frameType, int8_t payloadType, uint32_t captureTimeStamp, uint64_t captureTimeMs,
                     const uint8_t* payloadData, uint32_t payloadSize, const uint16_t* payloadCsum,
                     H265Information& h265Information);

    // Filler NAL units (type 38, 0xFF behind the two-byte header), as
    // RTPSenderH264::SendH264FillerData.
    int32_t SendH265FillerData(uint32_t captureTimestamp, int8_t payloadType, uint32_t bytesToSend);
    int32_t SendH265FillerData(const WebRtcRTPHeader* rtpHeader, uint16_t bytesToSend, uint32_t ssrc);

private:
    NaluPacketizer _packetizer;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H265_H_
