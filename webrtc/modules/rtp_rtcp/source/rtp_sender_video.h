// Turns encoded video frames into RTP packets for a video module: H.264 and H.265 through
// their packetizers, VP8, and a generic format with a one-byte header.  Every packet goes
// through SendVideoPacket, which sends it through the RTP sender and, while generic FEC
// is on, wraps it in RED and adds the ULPFEC packets of the FEC producer.  Keeps the
// video and FEC-overhead bitrates and the FEC parameters of key and delta frames.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_H_

#include <stdint.h>

#include <atomic>

#include "webrtc/common/common_types.h"
#include "webrtc/common/module_common_types.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_payload_headers.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "webrtc/modules/rtp_rtcp/source/bitrate.h"
#include "webrtc/modules/rtp_rtcp/source/forward_error_correction.h"
#include "webrtc/modules/rtp_rtcp/source/producer_fec.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender_video_interface.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace webrtc {

class Clock;
class CriticalSectionWrapper;
class H264Information;
class H265Information;
class RTPSenderInterface;
class VideoCodecInformation;

// Bits of the selective-retransmission setting: which packets may be resent.
enum RetransmissionMode {
    kRetransmitOff = 0,
    kRetransmitFECPackets = 1,
    kRetransmitBaseLayer = 2,
    kRetransmitHigherLayers = 4,
    kRetransmitAllPackets = 0xFF
};

class RTPSenderVideo : public RTPSenderVideoInterface {
public:
    RTPSenderVideo(int32_t id, Clock* clock, RTPSenderInterface* rtpSender);
    ~RTPSenderVideo() override;
    RTPSenderVideo(const RTPSenderVideo&) = delete;
    RTPSenderVideo& operator=(const RTPSenderVideo&) = delete;

    RtpVideoCodecTypes VideoCodecType() const override;

    // Sends one finished media packet (and, with FEC on, its RED form and any FEC
    // packets that are due); 0, or -1.
    virtual int32_t SendVideoPacket(uint8_t* data_buffer, uint16_t payload_length, uint16_t rtp_header_length,
                                    uint32_t capture_timestamp, int64_t capture_time_ms, StorageType storage,
                                    bool protect);

    // RTPSenderVideoInterface.
    int32_t RegisterVideoPayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                 uint32_t max_bit_rate, ModuleRTPUtility::Payload*& payload) override;
    void SetVideoCodecType(RtpVideoCodecTypes type) override;
    void SetMaxConfiguredBitrateVideo(uint32_t max_bitrate) override;
    uint32_t MaxConfiguredBitrateVideo() const override;
    VideoCodecInformation* CodecInformationVideo() override;
    int32_t SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec) override;
    int32_t GenericFECStatus(bool& enable, uint8_t& payload_type_red, uint8_t& payload_type_fec) const override;
    int32_t SetFecParameters(const FecProtectionParams* delta_params, const FecProtectionParams* key_params) override;
    uint16_t FECPacketOverhead() const override;
    int32_t SetSelectiveRetransmissions(uint8_t settings) override;
    int SelectiveRetransmissions() const override;
    int32_t SendVideo(RtpVideoCodecTypes video_type, FrameType frame_type, int8_t payload_type,
                      uint32_t capture_timestamp, int64_t capture_time_ms, const uint8_t* payload_data,
                      uint32_t payload_size, const uint16_t* payload_csum, const RTPFragmentationHeader* fragmentation,
                      VideoCodecInformation* codec_info, const RTPVideoTypeHeader* rtp_type_hdr) override;
    // An RTCP FIR (RFC 2032) on the RTP path: 0x80, 192, length 1, the sender's SSRC.
    int32_t SendRTPIntraRequest() override;
    void ProcessBitrate() override;
    uint32_t VideoBitrateSent() const override;
    uint32_t FecOverheadRate() const override;
    uint32_t VideoBitrateSentLastSample() const override;
    uint32_t FecOverheadRateLastSample() const override;

    // The H.264 and H.265 branches of SendVideo; their packetizer's result.
    int32_t SendH264(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp, int64_t capture_time_ms,
                     const uint8_t* payload_data, uint32_t payload_size, const uint16_t* payload_csum);
    int32_t SendH265(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp, int64_t capture_time_ms,
                     const uint8_t* payload_data, uint32_t payload_size, const uint16_t* payload_csum);

    // The scan record kept between H.264 frames; null before the first.
    const H264Information* H264InformationRecord() const { return _h264Info; }

private:
    int32_t SendGeneric(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                        int64_t capture_time_ms, const uint8_t* payload, uint32_t size);
    int32_t SendVP8(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp, int64_t capture_time_ms,
                    const uint8_t* payload_data, uint32_t payload_size, const RTPFragmentationHeader* fragmentation,
                    const RTPVideoTypeHeader* rtp_type_hdr);
    int32_t SendVP8Quor(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                        int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                        const RTPVideoTypeHeader* rtp_type_hdr);
    // Storage of a packet by the retransmission bit it belongs to.
    StorageType StorageFor(int retransmission_bit) const;

    const int32_t _id;
    RTPSenderInterface& _rtpSender;
    CriticalSectionWrapper* _sendVideoCritsect;
    RtpVideoCodecTypes _videoType;
    VideoCodecInformation* _videoCodecInformation;
    uint32_t _maxBitrate;
    int _retransmissionSettings;

    ForwardErrorCorrection _fec;
    std::atomic<bool> _fecEnabled;
    int8_t _payloadTypeRED;
    int8_t _payloadTypeFEC;
    uint32_t _numberFirstPartition;
    FecProtectionParams delta_fec_params_;
    FecProtectionParams key_fec_params_;
    ProducerFec producer_fec_;

    Bitrate _fecOverheadRate;
    Bitrate _videoBitrate;

    H264Information* _h264Info;
    H265Information* _h265Info;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_H_
