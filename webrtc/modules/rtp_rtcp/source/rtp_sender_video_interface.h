// What the RTP sender of a video module asks of its video sender, and the factory through
// which a test puts a stand-in in its place; without a factory the RTP sender builds its
// own RTPSenderVideo.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_INTERFACE_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_INTERFACE_H_

#include <stdint.h>

#include "webrtc/common/common_types.h"
#include "webrtc/common/module_common_types.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_payload_headers.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace webrtc {

class Clock;
class RTPSenderInterface;
class VideoCodecInformation;
struct FecProtectionParams;

class RTPSenderVideoInterface {
public:
    virtual ~RTPSenderVideoInterface() {}

    // A new payload record for the RTP sender's table, or -1.
    virtual int32_t RegisterVideoPayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                         uint32_t max_bit_rate, ModuleRTPUtility::Payload*& payload) = 0;
    virtual void SetVideoCodecType(RtpVideoCodecTypes type) = 0;
    virtual RtpVideoCodecTypes VideoCodecType() const = 0;
    virtual void SetMaxConfiguredBitrateVideo(uint32_t max_bitrate) = 0;
    virtual uint32_t MaxConfiguredBitrateVideo() const = 0;
    virtual VideoCodecInformation* CodecInformationVideo() = 0;

    virtual int32_t SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec) = 0;
    virtual int32_t GenericFECStatus(bool& enable, uint8_t& payload_type_red, uint8_t& payload_type_fec) const = 0;
    virtual int32_t SetFecParameters(const FecProtectionParams* delta_params,
                                     const FecProtectionParams* key_params) = 0;
    // Bytes of each media packet that FEC takes; 0 with FEC off.
    virtual uint16_t FECPacketOverhead() const = 0;
    virtual int32_t SetSelectiveRetransmissions(uint8_t settings) = 0;
    virtual int SelectiveRetransmissions() const = 0;

    virtual int32_t SendVideo(RtpVideoCodecTypes video_type, FrameType frame_type, int8_t payload_type,
                              uint32_t capture_timestamp, int64_t capture_time_ms, const uint8_t* payload_data,
                              uint32_t payload_size, const uint16_t* payload_csum,
                              const RTPFragmentationHeader* fragmentation, VideoCodecInformation* codec_info,
                              const RTPVideoTypeHeader* rtp_type_hdr) = 0;
    virtual int32_t SendRTPIntraRequest() = 0;

    // Closes the meters' interval; the RTP sender calls it once a second.
    virtual void ProcessBitrate() = 0;
    virtual uint32_t VideoBitrateSent() const = 0;
    virtual uint32_t FecOverheadRate() const = 0;
    virtual uint32_t VideoBitrateSentLastSample() const = 0;
    virtual uint32_t FecOverheadRateLastSample() const = 0;
};

// Builds the video sender of a video module's RTP sender; owned by that sender.
typedef RTPSenderVideoInterface* (*RTPSenderVideoFactory)(int32_t id, Clock* clock, RTPSenderInterface* rtp_sender);

// One factory per process; null removes it.  Senders built before keep what they got.
void SetRTPSenderVideoFactory(RTPSenderVideoFactory factory);

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_INTERFACE_H_
