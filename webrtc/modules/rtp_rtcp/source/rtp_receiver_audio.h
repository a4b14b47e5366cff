// The receive strategy of a voice module: follows telephone events, recognises
// comfort-noise payload types, takes a single-block RED packet apart, fills the audio
// part of the header and hands the payload to the voice channel.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_AUDIO_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_AUDIO_H_

#include <stdint.h>

#include <atomic>
#include <set>

#include "webrtc/modules/rtp_rtcp/source/rtp_receiver_strategy.h"

namespace webrtc {

class CriticalSectionWrapper;

class RTPReceiverAudio : public RTPReceiverStrategy {
public:
    // The callbacks are not owned.
    RTPReceiverAudio(int32_t id, RtpData* data_callback, RtpAudioFeedback* incoming_messages_callback);
    ~RTPReceiverAudio() override;
    RTPReceiverAudio(const RTPReceiverAudio&) = delete;
    RTPReceiverAudio& operator=(const RTPReceiverAudio&) = delete;

    int32_t ParseRtpPacket(WebRtcRTPHeader* rtp_header, const ModuleRTPUtility::PayloadUnion& specific_payload,
                           bool is_red, const uint8_t* packet, uint16_t packet_length, int64_t timestamp_ms,
                           bool is_first_packet) override;
    bool UsesFirstPacketFlag() const override { return false; }
    int32_t GetFrequencyHz() const override;
    RTPAliveType ProcessDeadOrAlive(uint16_t last_payload_length) const override;
    bool ShouldReportCsrcChanges(uint8_t payload_type) const override;
    int32_t OnNewPayloadTypeCreated(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                    uint32_t frequency) override;
    int32_t InvokeOnInitializeDecoder(RtpFeedback* callback, int32_t id, int8_t payload_type,
                                      const char payload_name[kPayloadNameSize],
                                      const ModuleRTPUtility::PayloadUnion& specific_payload) const override;
    void CheckPayloadChanged(int8_t payload_type, ModuleRTPUtility::PayloadUnion* specific_payload,
                             bool* should_reset_statistics, bool* should_discard_changes) override;

    uint32_t AudioFrequency() const;
    // True for a comfort-noise payload type: frequency gets its clock rate and the flag
    // tells whether it differs from the comfort-noise type seen before.
    bool CNGPayloadType(int8_t payload_type, uint32_t* frequency, bool* cng_payload_type_has_changed);
    bool TelephoneEventPayloadType(int8_t payload_type) const;
    // Whether telephone-event packets go to the data callback too.  0.
    int32_t SetTelephoneEventForwardToDecoder(bool forward_to_decoder);
    bool TelephoneEventForwardToDecoder() const;

private:
    // Follows the start and end of the events in a telephone-event payload; -1 for a
    // payload that is not whole events.
    int32_t TrackTelephoneEvents(const uint8_t* payload, uint16_t length);
    bool IsCngPayloadType(int8_t payload_type) const;

    const int32_t id_;
    CriticalSectionWrapper* const critical_section_rtp_receiver_audio_;
    // Written under the lock, read without it: every packet asks for them, on the
    // receive path and its statistics, and a lock round each is most of their cost.
    std::atomic<uint32_t> last_received_frequency_;
    bool telephone_event_forward_to_decoder_;
    std::atomic<int8_t> telephone_event_payload_type_;
    std::set<uint8_t> telephone_event_reported_;
    // Set under the lock; read without it to tell plain speech, which needs no lock.
    std::atomic<int8_t> cng_nb_payload_type_;
    std::atomic<int8_t> cng_wb_payload_type_;
    std::atomic<int8_t> cng_swb_payload_type_;
    std::atomic<int8_t> cng_fb_payload_type_;
    int8_t cng_payload_type_;
    int8_t g722_payload_type_;
    std::atomic<bool> last_received_g722_;
    // Kept for the channel; telephone events are not played from here.
    [[maybe_unused]] RtpAudioFeedback* const cb_audio_feedback_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_AUDIO_H_
