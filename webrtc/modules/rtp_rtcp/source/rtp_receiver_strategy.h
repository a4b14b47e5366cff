// What an RTP receiver asks of its media: how a payload is parsed and handed on, the
// RTP clock rate, what a silent stream means, which payload types count as changes.
// The video and audio strategies implement it; the receiver owns one.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_STRATEGY_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_STRATEGY_H_

#include <stdint.h>

#include "webrtc/modules/rtp_rtcp/include/rtp_payload_headers.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace webrtc {

class RTPReceiverStrategy {
public:
    virtual ~RTPReceiverStrategy() {}

    // Parses the payload of packet (packet_length bytes with header and padding) and
    // hands it to the data callback.  0, or -1 for a payload that was not delivered.
    virtual int32_t ParseRtpPacket(WebRtcRTPHeader* rtp_header,
                                   const ModuleRTPUtility::PayloadUnion& specific_payload, bool is_red,
                                   const uint8_t* packet, uint16_t packet_length, int64_t timestamp_ms,
                                   bool is_first_packet) = 0;
    // Whether ParseRtpPacket reads is_first_packet; when not, the receiver skips the
    // lock round that works it out.
    virtual bool UsesFirstPacketFlag() const { return true; }
    // The RTP clock rate of the current payload.
    virtual int32_t GetFrequencyHz() const = 0;
    virtual RTPAliveType ProcessDeadOrAlive(uint16_t last_payload_length) const = 0;
    virtual bool ShouldReportCsrcChanges(uint8_t payload_type) const = 0;
    // A payload type was registered; 0 when accepted.
    virtual int32_t OnNewPayloadTypeCreated(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                            uint32_t frequency) = 0;
    // Tells callback of the payload type; -1 when it refused.
    virtual int32_t InvokeOnInitializeDecoder(RtpFeedback* callback, int32_t id, int8_t payload_type,
                                              const char payload_name[kPayloadNameSize],
                                              const ModuleRTPUtility::PayloadUnion& specific_payload) const = 0;
    // A payload type other than the last one arrived: whether the statistics restart and
    // whether the change is ignored (the last payload type stays).
    virtual void CheckPayloadChanged(int8_t payload_type, ModuleRTPUtility::PayloadUnion* specific_payload,
                                     bool* should_reset_statistics, bool* should_discard_changes);

    void GetLastMediaSpecificPayload(ModuleRTPUtility::PayloadUnion* payload) const;
    void SetLastMediaSpecificPayload(const ModuleRTPUtility::PayloadUnion& payload);

protected:
    // data_callback is not owned.
    explicit RTPReceiverStrategy(RtpData* data_callback);

    ModuleRTPUtility::PayloadUnion last_payload_;
    RtpData* data_callback_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_STRATEGY_H_
