// The receive strategy of a video module: RED packets go to the FEC receiver, H.264,
// H.265, VP8 and generic payloads are split by the payload parser into NAL units or
// partitions, the video part of the header is filled in and each unit is handed to the
// video channel.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_VIDEO_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_VIDEO_H_

#include <stdint.h>

#include "webrtc/modules/rtp_rtcp/source/rtp_payload_parser.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_receiver_strategy.h"

namespace webrtc {

class CriticalSectionWrapper;
class RTPPayloadRegistry;
class ReceiverFEC;

class RTPReceiverVideo : public RTPReceiverStrategy {
public:
    // The registry and the callback are not owned.
    RTPReceiverVideo(int32_t id, RTPPayloadRegistry* rtp_payload_registry, RtpData* data_callback);
    ~RTPReceiverVideo() override;
    RTPReceiverVideo(const RTPReceiverVideo&) = delete;
    RTPReceiverVideo& operator=(const RTPReceiverVideo&) = delete;

    int32_t ParseRtpPacket(WebRtcRTPHeader* rtp_header, const ModuleRTPUtility::PayloadUnion& specific_payload,
                           bool is_red, const uint8_t* packet, uint16_t packet_length, int64_t timestamp_ms,
                           bool is_first_packet) override;
    int32_t GetFrequencyHz() const override;
    RTPAliveType ProcessDeadOrAlive(uint16_t last_payload_length) const override;
    bool ShouldReportCsrcChanges(uint8_t payload_type) const override;
    int32_t OnNewPayloadTypeCreated(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                    uint32_t frequency) override;
    int32_t InvokeOnInitializeDecoder(RtpFeedback* callback, int32_t id, int8_t payload_type,
                                      const char payload_name[kPayloadNameSize],
                                      const ModuleRTPUtility::PayloadUnion& specific_payload) const override;

    // A media packet taken out of RED or rebuilt by FEC; called by the FEC receiver.
    virtual int32_t ReceiveRecoveredPacketCallback(WebRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                                                   uint16_t payload_data_length);

    // The FEC receiver once a ULPFEC payload type is registered, else null.
    const ReceiverFEC* FecReceiver() const { return receive_fec_; }

private:
    // Entered with the lock held; every path releases it before the data callback.
    int32_t ParseVideoCodecSpecific(WebRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                                    uint16_t payload_data_length, RtpVideoCodecTypes video_type, int64_t now_ms,
                                    bool is_first_packet);
    int32_t ReceiveGenericCodec(WebRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                                uint16_t payload_data_length, int64_t now_ms);
    int32_t ReceiveVp8Codec(WebRtcRTPHeader* rtp_header, const uint8_t* payload_data, uint16_t payload_data_length,
                            int64_t now_ms);
    // H.264 (h264 set) or H.265.
    int32_t ReceiveNaluCodec(WebRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                             uint16_t payload_data_length, int64_t now_ms, bool h264);
    template <typename Units>
    int32_t DeliverNalUnits(WebRtcRTPHeader* rtp_header, const Units& units, int64_t now_ms, bool h264);
    int32_t Deliver(const uint8_t* data, uint16_t length, const WebRtcRTPHeader* rtp_header, int64_t now_ms);

    const int32_t id_;
    RTPPayloadRegistry* const rtp_rtp_payload_registry_;
    CriticalSectionWrapper* const critical_section_receiver_video_;
    bool current_fec_frame_decoded_;
    ReceiverFEC* receive_fec_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_VIDEO_H_
