// H.264 over RTP (RFC 6184), sending side.  H264Information scans an Annex B frame into
// its NAL units; RTPSenderH264 sends each NAL unit whole (single NAL unit packet) or in
// FU-A fragments, or gathers small ones into STAP-A packets, and hands every packet to
// the video sender.  In the legacy form every packet carries this system's elements:
// the checksum (102) when the checksum is on, the key-frame element (103) on key
// frames, and queued RTCP packets (101) in the first packet of a NAL unit.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H264_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H264_H_

#include <stdint.h>

#include <vector>

#include "webrtc/common/common_types.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_format_nalu.h"
#include "webrtc/modules/rtp_rtcp/source/video_codec_information.h"

namespace webrtc {

class RTPSenderInterface;
class RTPSenderVideo;

// The scan result, with the NRI of each NAL unit.
struct H264Info : NaluInfo {
    std::vector<uint8_t> NRI;  // header byte AND 0x60

    void Grow(uint32_t count);
    void Clear();
};

class H264Information : public NalUnitRecords<H264Info> {
public:
    explicit H264Information(bool svc);

    RtpVideoCodecTypes Type() override;

protected:
    bool Record(uint32_t index, uint8_t start_code_size, const uint8_t* nal, uint32_t size) override;
};

class RTPSenderH264 {
public:
    RTPSenderH264(RTPSenderInterface* rtpSender, RTPSenderVideo* rtpSenderVideo);
    virtual ~RTPSenderH264();
    RTPSenderH264(const RTPSenderH264&) = delete;
    RTPSenderH264& operator=(const RTPSenderH264&) = delete;

    // Packetization mode 3 and SPS/PPS sending; 0.
    int32_t Init();
    int32_t SetH264PacketizationMode(H264PacketizationMode mode);
    int32_t SetH264SendModeNALU_PPS_SPS(bool dontSend);
    int32_t SetHighestSendLayer(uint8_t dependencyQualityLayer, uint8_t temporalLayer);
    // -1 until a limit was set.
    int32_t HighestSendLayer(uint8_t& dependencyQualityLayer, uint8_t& temporalLayer);

    // 0, or -1 when the scan refused the frame or building or sending any packet failed.
    // payloadCsum: the frame checksum the caller computed, null when there is none.
    int32_t SendH264(FrameType frameType, int8_t payloadType, uint32_t captureTimeStamp, uint64_t captureTimeMs,
                     const uint8_t* payloadData, uint32_t payloadSize, const uint16_t* payloadCsum,
                     H264Information& h264Information);

private:
    int32_t SendSingleFua(const NaluFrame& frame, const std::vector<NaluUnit>& units);
    int32_t SendSingleNal(const NaluFrame& frame, const std::vector<NaluUnit>& units);
    int32_t SendStapA(const NaluFrame& frame, const std::vector<NaluUnit>& units);
    // Units first..last - 1 in one aggregation packet.
    int32_t SendStapAPacket(const NaluFrame& frame, const std::vector<NaluUnit>& units, size_t first, size_t last);
    bool Skipped(const NaluUnit& unit) const;

    RTPSenderInterface& _rtpSender;
    NaluPacketizer _packetizer;
    H264PacketizationMode _h264Mode;
    bool _h264SendPPS_SPS;
    bool _useHighestSendLayer;
    uint8_t _highestDependencyLayer;
    uint8_t _highestTemporalLayer;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H264_H_
