/*
 * Audio media strategy for the RTP receiver: it learns the payload types of telephone events and
 * of comfort noise at 8, 16, 32 and 48 kHz as they are registered, sorts each incoming payload
 * into speech, comfort noise or telephone event, and hands it to the data callback. ParseRtpPacket
 * is the per-packet path; plain speech passes without the lock, while comfort noise and telephone
 * events take it because they update the current comfort-noise type, the set of active events and
 * the forwarding switch. CNGPayloadType serves both CheckPayloadChanged and ParseRtpPacket, and it
 * also records whether the newest non-comfort-noise payload had the G722 type, which
 * AudioFrequency and the wideband comfort-noise slot read. Fields read per packet are atomics
 * loaded relaxed, so lock-free readers see whole values but no ordering between them.
 */
#include "webrtc/modules/rtp_rtcp/source/rtp_receiver_audio.h"

#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

const uint32_t kDefaultFrequency = 8000;
// Each telephone event block is four bytes: the event code in byte 0 and the end bit in byte 1;
// blocks past the tenth in a packet are ignored.
const uint16_t kTelephoneEventLength = 4;
const uint16_t kMaxTelephoneEventsPerPacket = 10;
const uint8_t kTelephoneEventEndBit = 0x80;
const uint8_t kLastDtmfEvent = 15;
const uint8_t kRedSingleBlockFlag = 0x80;
// A payload shorter than this is taken as silence rather than a dead stream.
const uint16_t kMinSpeechPayloadLength = 10;

}  // namespace

RTPReceiverAudio::RTPReceiverAudio(int32_t id, RtpData* data_callback,
                                   RtpAudioFeedback* incoming_messages_callback)
    : RTPReceiverStrategy(data_callback), id_(id),
      critical_section_rtp_receiver_audio_(CriticalSectionWrapper::CreateCriticalSection()),
      last_received_frequency_(kDefaultFrequency), telephone_event_forward_to_decoder_(false),
      telephone_event_payload_type_(-1), cng_nb_payload_type_(-1), cng_wb_payload_type_(-1),
      cng_swb_payload_type_(-1), cng_fb_payload_type_(-1), cng_payload_type_(-1), g722_payload_type_(-1),
      last_received_g722_(false), cb_audio_feedback_(incoming_messages_callback) {
    // Mono until a payload's own channel count is known.
    last_payload_.Audio.channels = 1;
}

RTPReceiverAudio::~RTPReceiverAudio() { delete critical_section_rtp_receiver_audio_; }

uint32_t RTPReceiverAudio::AudioFrequency() const {
    // While the newest payload had the G722 type, 8000 is reported whatever frequency was stored
    // last.
    return last_received_g722_.load(std::memory_order_relaxed) ? kDefaultFrequency
                                                               : last_received_frequency_.load(std::memory_order_relaxed);
}

int32_t RTPReceiverAudio::GetFrequencyHz() const { return static_cast<int32_t>(AudioFrequency()); }

RTPAliveType RTPReceiverAudio::ProcessDeadOrAlive(uint16_t last_payload_length) const {
    // A short last payload, e.g. 6 bytes, reads as kRtpNoRtp; 10 bytes or more reads as kRtpDead.
    return last_payload_length < kMinSpeechPayloadLength ? kRtpNoRtp : kRtpDead;
}

bool RTPReceiverAudio::ShouldReportCsrcChanges(uint8_t payload_type) const {
    // CSRC changes carried on telephone event packets are not reported.
    return !TelephoneEventPayloadType(static_cast<int8_t>(payload_type));
}

int32_t RTPReceiverAudio::OnNewPayloadTypeCreated(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                                  uint32_t frequency) {
    CriticalSectionScoped lock(critical_section_rtp_receiver_audio_);
    if (ModuleRTPUtility::StringCompare(payload_name, "telephone-event", 15)) {
        telephone_event_payload_type_.store(payload_type, std::memory_order_relaxed);
    }
    // A second "cn" registration at the same rate overwrites that slot; the function returns 0 in
    // every case.
    if (ModuleRTPUtility::StringCompare(payload_name, "cn", 2)) {
        // Another rate has no comfort-noise slot and is left alone.
        switch (frequency) {
        case 8000: cng_nb_payload_type_.store(payload_type, std::memory_order_relaxed); break;
        case 16000: cng_wb_payload_type_.store(payload_type, std::memory_order_relaxed); break;
        case 32000: cng_swb_payload_type_.store(payload_type, std::memory_order_relaxed); break;
        case 48000: cng_fb_payload_type_.store(payload_type, std::memory_order_relaxed); break;
        default: break;
        }
    }
    return 0;
}

int32_t RTPReceiverAudio::InvokeOnInitializeDecoder(RtpFeedback* callback, int32_t id, int8_t payload_type,
                                                    const char payload_name[kPayloadNameSize],
                                                    const ModuleRTPUtility::PayloadUnion& specific_payload) const {
    const ModuleRTPUtility::AudioPayload& audio = specific_payload.Audio;
    // The stored audio frequency, channels and rate go to the callback; a -1 from it is passed
    // back as -1.
    if (callback->OnInitializeDecoder(id, payload_type, payload_name, static_cast<int>(audio.frequency),
                                      audio.channels, audio.rate) == -1) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "Failed to create video decoder for payload type:%d",
                   payload_type);
        return -1;
    }
    return 0;
}

void RTPReceiverAudio::CheckPayloadChanged(int8_t payload_type, ModuleRTPUtility::PayloadUnion* specific_payload,
                                           bool* should_reset_statistics, bool* should_discard_changes) {
    *should_reset_statistics = false;
    *should_discard_changes = false;
    // Telephone events never change the payload state or reset statistics.
    if (TelephoneEventPayloadType(payload_type)) {
        *should_discard_changes = true;
        return;
    }
    bool cng_payload_type_has_changed = false;
    // Besides classifying, this writes the slot frequency into the payload only for comfort noise
    // and otherwise refreshes the G722 marker.
    const bool is_cng = CNGPayloadType(payload_type, &specific_payload->Audio.frequency, &cng_payload_type_has_changed);
    *should_reset_statistics = cng_payload_type_has_changed;
    if (is_cng) *should_discard_changes = true;
}

// Finds the first registered comfort-noise slot that matches, gives its frequency, and remembers
// the type as the current one.
bool RTPReceiverAudio::CNGPayloadType(int8_t payload_type, uint32_t* frequency, bool* cng_payload_type_has_changed) {
    CriticalSectionScoped lock(critical_section_rtp_receiver_audio_);
    *cng_payload_type_has_changed = false;
    const struct {
        int8_t payload_type;
        uint32_t frequency;
    } slots[] = {
        {cng_nb_payload_type_.load(std::memory_order_relaxed), 8000},
        {cng_wb_payload_type_.load(std::memory_order_relaxed),
         last_received_g722_.load(std::memory_order_relaxed) ? 8000u : 16000u},
        {cng_swb_payload_type_.load(std::memory_order_relaxed), 32000},
        {cng_fb_payload_type_.load(std::memory_order_relaxed), 48000},
    };
    for (const auto& slot : slots) {
        if (slot.payload_type == -1 || slot.payload_type != payload_type) continue;
        *frequency = slot.frequency;
        // Example: slots 13 at 8 kHz and 98 at 16 kHz; a packet of type 13 then one of type 98
        // sets the change flag on the second call, and frequency becomes 16000. The first
        // comfort-noise packet ever never sets it.
        if (cng_payload_type_ != -1 && cng_payload_type_ != payload_type) *cng_payload_type_has_changed = true;
        cng_payload_type_ = payload_type;
        return true;
    }
    // Only a payload that is not comfort noise updates the G722 marker.
    last_received_g722_.store(g722_payload_type_ == payload_type, std::memory_order_relaxed);
    return false;
}

// Unlike CNGPayloadType this takes no lock and changes nothing, so the fast path can use it.
bool RTPReceiverAudio::IsCngPayloadType(int8_t payload_type) const {
    // -1 marks an empty slot and is never a packet's type.
    return payload_type == cng_nb_payload_type_.load(std::memory_order_relaxed) ||
           payload_type == cng_wb_payload_type_.load(std::memory_order_relaxed) ||
           payload_type == cng_swb_payload_type_.load(std::memory_order_relaxed) ||
           payload_type == cng_fb_payload_type_.load(std::memory_order_relaxed);
}

bool RTPReceiverAudio::TelephoneEventPayloadType(int8_t payload_type) const {
    const int8_t telephone_event = telephone_event_payload_type_.load(std::memory_order_relaxed);
    // -1 means no telephone-event type is registered, so no packet matches.
    return telephone_event != -1 && telephone_event == payload_type;
}

int32_t RTPReceiverAudio::SetTelephoneEventForwardToDecoder(bool forward_to_decoder) {
    CriticalSectionScoped lock(critical_section_rtp_receiver_audio_);
    telephone_event_forward_to_decoder_ = forward_to_decoder;
    return 0;
}

bool RTPReceiverAudio::TelephoneEventForwardToDecoder() const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_audio_);
    return telephone_event_forward_to_decoder_;
}

int32_t RTPReceiverAudio::TrackTelephoneEvents(const uint8_t* payload, uint16_t length) {
    // A length that is not a multiple of four, e.g. 6, fails; 8 gives two blocks.
    if (length % kTelephoneEventLength != 0) return -1;
    uint16_t count = length / kTelephoneEventLength;
    if (count > kMaxTelephoneEventsPerPacket) count = kMaxTelephoneEventsPerPacket;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t event = payload[i * kTelephoneEventLength];
        const bool end = (payload[i * kTelephoneEventLength + 1] & kTelephoneEventEndBit) != 0;
        // The set holds events that started but have not ended: a first block without the end bit
        // adds the event, a block with it removes it, and repeats of either change nothing.
        const auto it = telephone_event_reported_.find(event);
        if (it != telephone_event_reported_.end()) {
            if (end) telephone_event_reported_.erase(it);
        } else if (!end) {
            telephone_event_reported_.insert(event);
        }
    }
    return 0;
}

int32_t RTPReceiverAudio::ParseRtpPacket(WebRtcRTPHeader* rtp_header,
                                         const ModuleRTPUtility::PayloadUnion& specific_payload, bool is_red,
                                         const uint8_t* packet, uint16_t packet_length, int64_t timestamp_ms,
                                         bool /*is_first_packet*/) {
    RTPAudioHeader& audio = rtp_header->type.Audio;
    // One energy level per CSRC in the header.
    audio.numEnergy = rtp_header->header.numCSRCs;
    const uint8_t* payload = ModuleRTPUtility::GetPayloadData(rtp_header->header, packet);
    const uint16_t length = ModuleRTPUtility::GetPayloadDataLength(rtp_header->header, packet_length);
    // An empty payload stops here with 0 and never reaches the callback.
    if (length == 0) return 0;

    const int8_t payload_type = static_cast<int8_t>(rtp_header->header.payloadType);
    const bool telephone_event = TelephoneEventPayloadType(payload_type);
    if (!telephone_event && !IsCngPayloadType(payload_type)) {
        // Plain speech, the common packet: what the locked branch does for it, without
        // the lock round; it touches only fields that are read without the lock.
        last_received_frequency_.store(specific_payload.Audio.frequency, std::memory_order_relaxed);
        // G722 marker as CNGPayloadType would set it for a payload that is not comfort noise.
        last_received_g722_.store(g722_payload_type_ == payload_type, std::memory_order_relaxed);
        rtp_header->frameType = kAudioFrameSpeech;
        audio.isCNG = false;
    } else {
        CriticalSectionScoped lock(critical_section_rtp_receiver_audio_);
        // A malformed event payload fails the whole packet with -1.
        if (telephone_event && TrackTelephoneEvents(payload, length) != 0) return -1;
        // Comfort noise stores its registered frequency here; CNGPayloadType below may then pick
        // the slot frequency for classification only.
        if (!telephone_event) last_received_frequency_.store(specific_payload.Audio.frequency, std::memory_order_relaxed);

        uint32_t cng_frequency = 0;
        bool cng_changed = false;
        if (CNGPayloadType(static_cast<int8_t>(rtp_header->header.payloadType), &cng_frequency, &cng_changed)) {
            rtp_header->frameType = kAudioFrameCN;
            audio.isCNG = true;
        } else {
            rtp_header->frameType = kAudioFrameSpeech;
            audio.isCNG = false;
        }

        if (telephone_event) {
            // Returning 0 drops the event payload without an error.
            if (!telephone_event_forward_to_decoder_) return 0;
            // Only DTMF digits go to the decoder.
            if (!telephone_event_reported_.empty() && *telephone_event_reported_.begin() > kLastDtmfEvent) return 0;
        }
    }

    // With the top bit of the first RED byte clear, that byte is taken as the real payload type
    // and the data after it is delivered; in this branch the channel count is not set.
    if (is_red && !(payload[0] & kRedSingleBlockFlag)) {
        rtp_header->header.payloadType = payload[0];
        return data_callback_->OnReceivedPayloadData(payload + 1, static_cast<uint16_t>(length - 1), rtp_header,
                                                     static_cast<uint64_t>(timestamp_ms));
    }
    audio.channel = specific_payload.Audio.channels;
    // Every other payload, including RED with the top bit set, is delivered whole.
    return data_callback_->OnReceivedPayloadData(payload, length, rtp_header, static_cast<uint64_t>(timestamp_ms));
}

}  // namespace webrtc
