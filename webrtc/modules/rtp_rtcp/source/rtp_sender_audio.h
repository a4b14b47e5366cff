// Turns encoded audio frames into RTP packets for an audio module: the plain audio packet
// with its marker bit, redundancy packets that repeat earlier frames in element 99,
// queued RTCP packets in element 101, the audio level (element 104), the packet checksum
// (element 102), and RFC 4733 telephone events from the DTMF queue.  Every element is
// written in the two-byte form behind the fixed header.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_

#include <stdint.h>

#include <atomic>

#include "webrtc/common/common_types.h"
#include "webrtc/common/module_common_types.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "webrtc/modules/rtp_rtcp/source/dtmf_queue.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace webrtc {

class Clock;
class CriticalSectionWrapper;
class RTPSenderInterface;

class RTPSenderAudio : public DTMFqueue {
public:
    RTPSenderAudio(int32_t id, Clock* clock, RTPSenderInterface* rtp_sender);
    ~RTPSenderAudio() override;
    RTPSenderAudio(const RTPSenderAudio&) = delete;
    RTPSenderAudio& operator=(const RTPSenderAudio&) = delete;

    int32_t RegisterAudioCallback(RtpAudioFeedback* messages_callback);

    void SetAudioFrequency(uint32_t f);
    int AudioFrequency() const;
    int32_t SetAudioPacketSize(uint16_t packet_size_samples);

    // A payload record for the RTP sender's table (none for telephone events); -1 for a
    // comfort-noise rate other than 8, 16, 32 or 48 kHz.
    int32_t RegisterAudioPayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                 uint32_t frequency, uint8_t channels, uint32_t rate,
                                 ModuleRTPUtility::Payload*& payload);

    int32_t SetRED(int8_t payload_type);
    int32_t RED(int8_t& payload_type) const;
    int32_t SetAudioLevelIndicationStatus(bool enable, uint8_t id);
    int32_t AudioLevelIndicationStatus(bool& enable, uint8_t& id) const;
    // -dBov, 0..127.
    int32_t SetAudioLevel(uint8_t level_dbov);

    // Queues a telephone event; -1 without a telephone-event payload type or when the
    // queue is full.
    int32_t SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level);
    // The key of the event being sent, or of one that ended less than 100 ms ago.
    bool SendTelephoneEventActive(int8_t& telephone_event) const;

    // A frame with fragmentation is a redundancy packet: block 0 is its payload, the
    // other blocks are earlier frames carried in element 99.  With the legacy-compatible
    // switch cleared, a frame of the RED payload type with fragmentation is standard
    // redundancy (RFC 2198) instead: block 0 is the primary, the other blocks the earlier
    // frames, all in the payload of one packet.
    int32_t SendAudio(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                      int64_t capture_time_ms, const uint8_t* payload_data, uint32_t data_size,
                      const RTPFragmentationHeader* fragmentation);

private:
    // Where the elements of one packet go; see SendAudio.
    struct ElementWriter;

    int32_t SendAudioQuor(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                          int64_t capture_time_ms, const uint8_t* payload_data, uint32_t data_size,
                          const RTPFragmentationHeader* fragmentation);
    // Telephone-event handling at the start of each frame.  True when the frame is
    // consumed (an event is on), with its result in *result.
    bool HandleTelephoneEvent(FrameType frame_type, uint32_t capture_timestamp, int64_t capture_time_ms,
                              int32_t* result);
    int32_t SendTelephoneEventPacket(bool ended, uint32_t dtmf_timestamp, uint16_t duration, bool marker_bit);
    bool MarkerBit(FrameType frame_type, int8_t payload_type);
    bool WriteRedElements(ElementWriter& writer, uint32_t capture_timestamp, const uint8_t* payload_data,
                          uint32_t data_size, const RTPFragmentationHeader& fragmentation);

    const int32_t _id;
    Clock* const _clock;
    RTPSenderInterface* const _rtpSender;
    CriticalSectionWrapper* const _audioFeedbackCritsect;
    RtpAudioFeedback* _audioFeedback;
    CriticalSectionWrapper* const _sendAudioCritsect;

    uint32_t _frequency;
    uint16_t _packetSizeSamples;

    // Changed under the lock; a frame reads it without one to see that no event needs it.
    std::atomic<bool> _dtmfEventIsOn;
    bool _dtmfEventFirstPacketSent;
    int8_t _dtmfPayloadType;
    uint32_t _dtmfTimestamp;
    uint8_t _dtmfKey;
    uint32_t _dtmfLengthSamples;
    uint8_t _dtmfLevel;
    int64_t _dtmfTimeLastSent;
    uint32_t _dtmfTimestampLastSent;

    // Set under the lock, read without it: the sender asks for it with every frame.
    std::atomic<int8_t> _REDPayloadType;
    bool _inbandVADactive;
    int8_t _cngNBPayloadType;
    int8_t _cngWBPayloadType;
    int8_t _cngSWBPayloadType;
    int8_t _cngFBPayloadType;
    int8_t _lastPayloadType;

    bool _includeAudioLevelIndication;
    uint8_t _audioLevelIndicationID;
    uint8_t _audioLevel_dBov;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_AUDIO_H_
