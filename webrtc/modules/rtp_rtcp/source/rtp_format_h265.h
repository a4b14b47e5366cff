// H.265 over RTP (RFC 7798), sending side: each NAL unit of an Annex B frame goes whole
// in one packet or in fragmentation units (type 49) whose payload header is 0x62 0x01
// (layer 0, temporal id 1).  No aggregation and no key-frame element; in the legacy form
// packets carry the checksum (102) and queued RTCP packets (101) as in H.264.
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

struct H265Info {
    uint16_t capacity;
    uint16_t numNALUs;
    uint8_t numLayers;  // always 0
    std::vector<uint8_t> startCodeSize;
    std::vector<uint32_t> payloadSize;  // NAL unit with its two-byte header
    std::vector<uint8_t> type;          // (first header byte >> 1) AND 0x3F
};

class H265Information : public NalUnitInformation {
public:
    explicit H265Information(bool svc);
    ~H265Information() override;

    void Reset() override;
    RtpVideoCodecTypes Type() override;
    // null data or fewer than 4 bytes: -1; a frame the scan refuses (also a NAL type
    // above 40): Reset and -1.
    virtual int32_t GetInfo(const uint8_t* ptrEncodedBuffer, uint32_t length, const H265Info*& ptrInfo);

    static constexpr uint16_t kInitialCapacity = 16;

protected:
    bool Record(uint32_t index, uint8_t start_code_size, const uint8_t* nal, uint32_t size) override;
    uint32_t Capacity() const override;
    void Grow(uint32_t count) override;
    void SetCount(uint32_t count) override;

private:
    H265Info _info;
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

private:
    NaluPacketizer _packetizer;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H265_H_
