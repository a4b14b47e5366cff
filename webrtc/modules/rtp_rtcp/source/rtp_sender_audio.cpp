/*
 * Turns audio frames into RTP packets and hands them to the RTPSenderInterface, interleaving
 * queued telephone events and carrying earlier frames as redundancy. SendAudio either packs a
 * RED-typed frame into one RFC 2198 payload or passes the frame to SendAudioQuor. SendAudioQuor
 * first lets HandleTelephoneEvent take the frame while an event is on or queued. Otherwise it
 * builds the header, the element block (redundant blocks, moved RTCP, audio level, checksum) and
 * the payload in one stack buffer under _sendAudioCritsect. That lock guards configuration and
 * event and marker state, and _audioFeedbackCritsect guards only the callback; the RED type and
 * the event flag are atomics read without a lock.
 */
#include "webrtc/modules/rtp_rtcp/source/rtp_sender_audio.h"

#include <string.h>

#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_csum_ext_hdr.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_element_block.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_payload_registry.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/system_wrappers/interface/trace_event.h"

namespace webrtc {
namespace {

// Largest audio packet, header and payload, before elements are added.
const uint16_t kAudioMaxPacketLength = 1272;
// Sampling rate until SetAudioFrequency or a non-CN, non-RED payload registration replaces it; it
// converts an event's milliseconds into timestamp samples.
const uint32_t kDefaultFrequency = 32000;
// Default spacing, in timestamp samples, between event packets sent on empty frames.
const uint16_t kDefaultPacketSizeSamples = 160;
// An event that ended less than this long ago still counts as active, and the next one
// waits as long before it starts.
const int64_t kDtmfPauseMs = 100;
// Largest value of the 16-bit duration field of an event packet; a longer duration is split into
// segments.
const uint32_t kDtmfMaxDuration = 0xFFFF;
// The final packet of an event goes out this many times, each with a freshly built header.
const int kDtmfEndPacketCopies = 3;
// Event payload after the fixed header: key byte, end flag with volume, then a 16-bit duration.
const uint8_t kDtmfPayloadLength = 4;
// Event packets are cut to this header size by clearing the extension bit and CSRC count.
const uint8_t kFixedHeaderLength = 12;
// Id byte and length byte that open each element.
const uint8_t kElementHeaderLength = 2;
// Element 99 carries a 14-bit time difference, a 10-bit length and a 13-bit offset.
const uint32_t kRedMaxTimeDiff = 16383;
const uint32_t kRedMaxBlockLength = 1023;
const uint16_t kRedMaxSeqOffset = 8191;
// Data bytes per continuation element, the most its one-byte length field can hold.
const uint8_t kRedElementDataMax = 255;
const uint8_t kAudioLevelElementLength = 4;  // id, length, level, one zero byte
// Bytes reserved for the checksum element, which RTPCsumExtHdr fills.
const uint8_t kCsumElementLength = 7;
const uint8_t kHeaderOriginLength = 72;  // 12 + 4 x 15 CSRCs
// RFC 2198 block headers: 4 bytes for a redundant block, 1 for the primary.
const uint32_t kRfc2198BlockHeaderLength = 4;
const uint32_t kRfc2198PrimaryHeaderLength = 1;

// The payload of a standard redundancy (RFC 2198) packet: block 0 of the fragmentation is
// the primary, blocks 1.. are earlier frames.  The redundant blocks go first, oldest first,
// and each one that cannot be carried (too old for 14 bits, longer than 10 bits, outside
// the frame or beyond the budget) is left out; the primary always goes.  The payload
// length, or -1 when the primary itself does not fit.
int32_t BuildRfc2198Payload(const uint8_t* data, uint32_t size, const RTPFragmentationHeader& fragmentation,
                            uint32_t budget, uint8_t* out) {
    const uint16_t n = fragmentation.fragmentationVectorSize;
    const uint32_t primary_offset = fragmentation.fragmentationOffset[0];
    const uint32_t primary_length = fragmentation.fragmentationLength[0];
    // Offset is checked first so that size - offset cannot wrap, where offset + length could.
    if (primary_offset > size || primary_length > size - primary_offset) {
        Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Build RED payload fail: primary outside the frame");
        return -1;
    }
    // Counted in 64 bits so that adding block lengths cannot wrap; for example, a 40-byte primary
    // gives 41.
    uint64_t used = static_cast<uint64_t>(kRfc2198PrimaryHeaderLength) + primary_length;
    if (used > budget) {
        Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Too large payload");
        return -1;
    }
    // Newest first, so that a tight budget drops the oldest.
    uint16_t kept[kRtpMaxPacketLength / kRfc2198BlockHeaderLength];
    uint16_t kept_count = 0;
    for (uint16_t i = 1; i < n; ++i) {
        const uint32_t offset = fragmentation.fragmentationOffset[i];
        const uint32_t length = fragmentation.fragmentationLength[i];
        // Each redundant block costs its 4-byte header plus its data; for example, blocks of 20
        // and 30 after a 40-byte primary take used from 41 to 65 to 99.
        const uint64_t need = static_cast<uint64_t>(kRfc2198BlockHeaderLength) + length;
        // A left-out block does not stop the loop, so a later, smaller block may still fit the
        // budget.
        if (fragmentation.fragmentationTimeDiff[i] > kRedMaxTimeDiff || length > kRedMaxBlockLength ||
            offset > size || length > size - offset || used + need > budget) {
            Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "RED block %u left out (length %u time difference %u)", i,
                       length, fragmentation.fragmentationTimeDiff[i]);
            continue;
        }
        used += need;
        kept[kept_count++] = i;
    }
    uint8_t* at = out;
    // Walks kept from its last entry back to its first; data must be written in this same order,
    // because a receiver pairs headers and data by position.
    for (uint16_t k = kept_count; k-- > 0;) {
        const uint16_t i = kept[k];
        // The 0x80 bit says another block header follows; the low seven bits hold the block's
        // payload type.
        at[0] = static_cast<uint8_t>(0x80 | (fragmentation.fragmentationPlType[i] & 0x7F));
        // 24 bits: the 14-bit time difference above the 10-bit length; for example, time
        // difference 160 and length 20 give 160 << 10 | 20 = 163860.
        ModuleRTPUtility::AssignUWord24ToBuffer(
            at + 1, static_cast<uint32_t>(fragmentation.fragmentationTimeDiff[i]) << 10 |
                        fragmentation.fragmentationLength[i]);
        at += kRfc2198BlockHeaderLength;
    }
    *at++ = static_cast<uint8_t>(fragmentation.fragmentationPlType[0] & 0x7F);
    for (uint16_t k = kept_count; k-- > 0;) {
        const uint16_t i = kept[k];
        memcpy(at, data + fragmentation.fragmentationOffset[i], fragmentation.fragmentationLength[i]);
        at += fragmentation.fragmentationLength[i];
    }
    memcpy(at, data + primary_offset, primary_length);
    at += primary_length;
    // With the example above: 4 + 4 + 1 + 20 + 30 + 40 = 99, the same as used.
    return static_cast<int32_t>(at - out);
}

}  // namespace

// The element block of one packet under construction and the bytes it may take: what
// the sender leaves beside the payload; a payload that fills the packet leaves nothing.
struct RTPSenderAudio::ElementWriter {
    // The block begins after the rtp_header_length bytes already built. Budget is max_data less
    // the payload and can be negative, in which case Room reports 0.
    ElementWriter(uint8_t* packet, uint16_t rtp_header_length, int32_t max_data, uint32_t payload_length)
        : buffer(packet), block(packet, rtp_header_length),
          budget(max_data - static_cast<int32_t>(payload_length)) {}

    // Budget minus what the elements already hold, clamped at zero; for example, a budget of 200
    // with 30 bytes of elements leaves 170.
    int32_t Room() const {
        const int32_t room = budget - block.Length();
        return room < 0 ? 0 : room;
    }
    // Callers apply a larger space threshold while the block is still empty.
    bool any() const { return !block.Empty(); }
    uint8_t* Reserve(uint16_t size) { return block.Reserve(size); }

    // Start of the packet, so that the header's sequence number and marker can be read back.
    uint8_t* buffer;
    RtpElementBlock block;
    const int32_t budget;
};

// A payload type of -1 means unregistered or off. _lastPayloadType at -1 means no packet has been
// sent yet, which MarkerBit treats as the start of the stream.
RTPSenderAudio::RTPSenderAudio(int32_t id, Clock* clock, RTPSenderInterface* rtp_sender)
    : _id(id), _clock(clock), _rtpSender(rtp_sender),
      _audioFeedbackCritsect(CriticalSectionWrapper::CreateCriticalSection()), _audioFeedback(nullptr),
      _sendAudioCritsect(CriticalSectionWrapper::CreateCriticalSection()), _frequency(kDefaultFrequency),
      _packetSizeSamples(kDefaultPacketSizeSamples), _dtmfEventIsOn(false), _dtmfEventFirstPacketSent(false),
      _dtmfPayloadType(-1), _dtmfTimestamp(0), _dtmfKey(0), _dtmfLengthSamples(0), _dtmfLevel(0),
      _dtmfTimeLastSent(0), _dtmfTimestampLastSent(0), _REDPayloadType(-1), _inbandVADactive(false),
      _cngNBPayloadType(-1), _cngWBPayloadType(-1), _cngSWBPayloadType(-1), _cngFBPayloadType(-1),
      _lastPayloadType(-1), _includeAudioLevelIndication(false), _audioLevelIndicationID(0),
      _audioLevel_dBov(0) {}

// Deletes both critical sections created in the constructor.
RTPSenderAudio::~RTPSenderAudio() {
    delete _sendAudioCritsect;
    delete _audioFeedbackCritsect;
}

// Set under the same lock that HandleTelephoneEvent takes to report an event start; null stops
// those reports.
int32_t RTPSenderAudio::RegisterAudioCallback(RtpAudioFeedback* messages_callback) {
    CriticalSectionScoped lock(_audioFeedbackCritsect);
    _audioFeedback = messages_callback;
    return 0;
}

// Read when an event starts to size it in samples, so a change leaves an event that is already
// running unchanged.
void RTPSenderAudio::SetAudioFrequency(uint32_t f) {
    CriticalSectionScoped lock(_sendAudioCritsect);
    _frequency = f;
}

int RTPSenderAudio::AudioFrequency() const {
    CriticalSectionScoped lock(_sendAudioCritsect);
    return static_cast<int>(_frequency);
}

// Sets the pacing of event packets on empty frames; with 0, every empty frame passes the pacing
// check.
int32_t RTPSenderAudio::SetAudioPacketSize(uint16_t packet_size_samples) {
    CriticalSectionScoped lock(_sendAudioCritsect);
    _packetSizeSamples = packet_size_samples;
    return 0;
}

// Comfort noise at a rate outside the four listed returns -1 before anything is created.
// telephone-event only records its type and returns 0, leaving payload untouched. Every other name
// gets a new payload filled with frequency, channels and rate.
int32_t RTPSenderAudio::RegisterAudioPayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                             uint32_t frequency, uint8_t channels, uint32_t rate,
                                             ModuleRTPUtility::Payload*& payload) {
    CriticalSectionScoped lock(_sendAudioCritsect);
    const bool cn = ModuleRTPUtility::StringCompare(payload_name, "cn", 2);
    if (cn) {
        // One comfort-noise type per sampling rate.
        switch (frequency) {
            case 8000: _cngNBPayloadType = payload_type; break;
            case 16000: _cngWBPayloadType = payload_type; break;
            case 32000: _cngSWBPayloadType = payload_type; break;
            case 48000: _cngFBPayloadType = payload_type; break;
            default: return -1;
        }
    }
    if (ModuleRTPUtility::StringCompare(payload_name, "telephone-event", 15)) {
        _dtmfPayloadType = payload_type;
        return 0;
    }
    payload = NewPayload(payload_name, true);
    payload->typeSpecific.Audio.frequency = frequency;
    payload->typeSpecific.Audio.channels = channels;
    payload->typeSpecific.Audio.rate = rate;
    // CN and RED registrations leave _frequency alone, so their rates do not change event timing.
    if (!cn && !ModuleRTPUtility::StringCompare(payload_name, "red", 3)) _frequency = frequency;
    return 0;
}

// -1 turns redundancy off and lower values are rejected. The atomic store lets SendAudio and
// MarkerBit read the type without the lock.
int32_t RTPSenderAudio::SetRED(int8_t payload_type) {
    if (payload_type < -1) return -1;
    CriticalSectionScoped lock(_sendAudioCritsect);
    _REDPayloadType.store(payload_type, std::memory_order_relaxed);
    return 0;
}

// A lock-free read; when redundancy is off it returns -1 and leaves payload_type untouched.
int32_t RTPSenderAudio::RED(int8_t& payload_type) const {
    const int8_t red = _REDPayloadType.load(std::memory_order_relaxed);
    if (red == -1) return -1;
    payload_type = red;
    return 0;
}

// Enabling needs a nonzero id; disabling accepts any id and stores it.
int32_t RTPSenderAudio::SetAudioLevelIndicationStatus(bool enable, uint8_t id) {
    if (enable && id == 0) return -1;
    CriticalSectionScoped lock(_sendAudioCritsect);
    _includeAudioLevelIndication = enable;
    _audioLevelIndicationID = id;
    return 0;
}

int32_t RTPSenderAudio::AudioLevelIndicationStatus(bool& enable, uint8_t& id) const {
    CriticalSectionScoped lock(_sendAudioCritsect);
    enable = _includeAudioLevelIndication;
    id = _audioLevelIndicationID;
    return 0;
}

// 0 to 127 fits in seven bits; bit 7 is added at send time for speech frames.
int32_t RTPSenderAudio::SetAudioLevel(uint8_t level_dbov) {
    if (level_dbov > 127) return -1;
    CriticalSectionScoped lock(_sendAudioCritsect);
    _audioLevel_dBov = level_dbov;
    return 0;
}

// Only checks that telephone-event is registered, then releases the lock before AddDTMF; the event
// itself starts later, on a frame, in HandleTelephoneEvent.
int32_t RTPSenderAudio::SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level) {
    {
        CriticalSectionScoped lock(_sendAudioCritsect);
        if (_dtmfPayloadType < 0) return -1;
    }
    return AddDTMF(key, time_ms, level);
}

// Reports the key while an event runs or less than kDtmfPauseMs after one ended, and -1 otherwise.
bool RTPSenderAudio::SendTelephoneEventActive(int8_t& telephone_event) const {
    CriticalSectionScoped lock(_sendAudioCritsect);
    if (_dtmfEventIsOn || _clock->TimeInMilliseconds() - _dtmfTimeLastSent < kDtmfPauseMs) {
        telephone_event = static_cast<int8_t>(_dtmfKey);
        return true;
    }
    telephone_event = -1;
    return false;
}

// Runs from SendAudioQuor with _sendAudioCritsect already held, so its own lock round nests inside
// the caller's. It never updates _lastPayloadType; SendAudioQuor does that after the packet is
// built. Example: speech in type 0, a CN frame in type 0, then speech in type 0. The second frame
// sets _inbandVADactive, and the third returns true and clears it.
bool RTPSenderAudio::MarkerBit(FrameType frame_type, int8_t payload_type) {
    CriticalSectionScoped lock(_sendAudioCritsect);
    bool marker = false;
    if (payload_type != _lastPayloadType) {
        // Switching to a CN type never marks and leaves _inbandVADactive as it was.
        if (payload_type == _cngNBPayloadType || payload_type == _cngWBPayloadType ||
            payload_type == _cngSWBPayloadType || payload_type == _cngFBPayloadType) {
            return false;
        }
        if (_lastPayloadType == -1) {
            // The first packet of the stream starts a talk spurt unless it is noise.
            if (frame_type == kAudioFrameCN) {
                _inbandVADactive = true;
                return false;
            }
            return true;
        }
        // Switching to or from redundancy is not a new talk spurt.
        const int8_t red = _REDPayloadType.load(std::memory_order_relaxed);
        if (red != -1 && (payload_type == red || _lastPayloadType == red)) {
            return false;
        }
        // A switch between two ordinary types marks, but still goes through the in-band check
        // below, so a CN frame here also sets _inbandVADactive.
        marker = true;
    }
    // Comfort noise carried in the speech payload: speech after it starts a talk spurt.
    if (frame_type == kAudioFrameCN) {
        _inbandVADactive = true;
    } else if (_inbandVADactive) {
        _inbandVADactive = false;
        return true;
    }
    return marker;
}

int32_t RTPSenderAudio::SendAudio(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                  int64_t capture_time_ms, const uint8_t* payload_data, uint32_t data_size,
                                  const RTPFragmentationHeader* fragmentation) {
    const int8_t red = _REDPayloadType.load(std::memory_order_relaxed);
    // When RtpAdaptorQuor() returns true, or the type is not RED, a fragmentation goes on to
    // SendAudioQuor, which carries the earlier blocks as elements instead.
    if (fragmentation != nullptr && red != -1 && payload_type == red && !RtpAdaptorQuor()) {
        // Standard redundancy: the blocks travel in the payload of one packet of the RED
        // type, which is then sent, marked and stored like any audio packet.
        if (fragmentation->fragmentationVectorSize == 0 || payload_data == nullptr) {
            Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Build RED payload fail: no block");
            return -1;
        }
        uint8_t red_payload[kRtpMaxPacketLength];
        const uint32_t header_length = _rtpSender->RTPHeaderLength();
        // Payload room left after the header; for example, a 12-byte header leaves 1260. A header
        // of 1272 bytes or more leaves 0, so the build fails.
        const uint32_t budget = header_length < kAudioMaxPacketLength ? kAudioMaxPacketLength - header_length : 0;
        const int32_t length = BuildRfc2198Payload(payload_data, data_size, *fragmentation, budget, red_payload);
        if (length < 0) return -1;
        // Passing no fragmentation makes SendAudioQuor treat the built payload as plain audio: the
        // marker is computed, level and checksum elements can be added, and the packet is stored
        // for retransmission.
        return SendAudioQuor(frame_type, payload_type, capture_timestamp, capture_time_ms, red_payload,
                             static_cast<uint32_t>(length), nullptr);
    }
    return SendAudioQuor(frame_type, payload_type, capture_timestamp, capture_time_ms, payload_data, data_size,
                         fragmentation);
}

// True means event handling took the frame and *result holds the send result; false means the
// frame goes out as audio. The work runs in two lock rounds with the callback between them, so the
// callback runs without _sendAudioCritsect held.
bool RTPSenderAudio::HandleTelephoneEvent(FrameType frame_type, uint32_t capture_timestamp, int64_t capture_time_ms,
                                          int32_t* result) {
    uint8_t key = 0;
    uint16_t length_ms = 0;
    uint8_t level = 0;
    bool started = false;
    {
        CriticalSectionScoped lock(_sendAudioCritsect);
        // A new event starts only once more than kDtmfPauseMs of capture time has passed since the
        // previous one ended.
        if (!_dtmfEventIsOn && PendingDTMF() && capture_time_ms - _dtmfTimeLastSent > kDtmfPauseMs) {
            _dtmfTimestamp = capture_timestamp;
            if (NextDTMF(&key, &length_ms, &level) >= 0) {
                _dtmfLevel = level;
                _dtmfEventFirstPacketSent = false;
                _dtmfKey = key;
                // For example, 16000 Hz and 160 ms give 16 * 160 = 2560 samples; the division
                // drops a fractional kHz, so 22050 Hz counts as 22 per millisecond.
                _dtmfLengthSamples = (_frequency / 1000) * length_ms;
                _dtmfEventIsOn.store(true, std::memory_order_relaxed);
                started = true;
            }
        }
        // Only this function turns an event on: with none on or starting, the frame is
        // plain audio and needs no second lock round.
        if (!_dtmfEventIsOn) return false;
    }
    if (started) {
        CriticalSectionScoped lock(_audioFeedbackCritsect);
        // Reports the values copied out during the first round.
        if (_audioFeedback) _audioFeedback->OnPlayTelephoneEvent(_id, key, length_ms, level);
    }

    uint32_t duration = 0;
    uint32_t event_timestamp = 0;
    bool ended = false;
    {
        CriticalSectionScoped lock(_sendAudioCritsect);
        // Checked again because the lock was released for the callback.
        if (!_dtmfEventIsOn) return false;
        *result = 0;
        // During silence the engine calls with empty frames; send at the packet pace.
        if (frame_type == kFrameEmpty && capture_timestamp - _dtmfTimestampLastSent < _packetSizeSamples) return true;
        // Unsigned subtraction keeps pacing right across timestamp wrap. With 160 samples and the
        // last packet at 1000, an empty frame at 1080 is skipped and one at 1160 is sent.
        _dtmfTimestampLastSent = capture_timestamp;
        duration = capture_timestamp - _dtmfTimestamp;
        // Reaching the length ends the event: its capture time starts the pause, and ended makes
        // the packet go out kDtmfEndPacketCopies times.
        if (duration >= _dtmfLengthSamples) {
            _dtmfTimeLastSent = capture_time_ms;
            _dtmfEventIsOn.store(false, std::memory_order_relaxed);
            ended = true;
        } else if (duration == 0) {
            // On the frame where the event starts, the duration is 0 and nothing is sent, so the
            // first packet goes with the next frame.
            return true;
        }
        event_timestamp = _dtmfTimestamp;
    }
    // For example, a duration of 70000 sends 65535 at the old timestamp, then 4465 at
    // capture_timestamp. That becomes the event's timestamp, and the remaining length shrinks by
    // 65535. Only the second packet's result is returned.
    if (duration > kDtmfMaxDuration) {
        // A long event goes on in a new segment with its own timestamp.
        SendTelephoneEventPacket(ended, event_timestamp, kDtmfMaxDuration, false);
        {
            CriticalSectionScoped lock(_sendAudioCritsect);
            _dtmfLengthSamples -= kDtmfMaxDuration;
            _dtmfTimestamp = capture_timestamp;
        }
        *result = SendTelephoneEventPacket(ended, capture_timestamp,
                                           static_cast<uint16_t>(duration - kDtmfMaxDuration), false);
        return true;
    }
    {
        CriticalSectionScoped lock(_sendAudioCritsect);
        _dtmfEventFirstPacketSent = true;
    }
    *result = SendTelephoneEventPacket(ended, event_timestamp, static_cast<uint16_t>(duration), false);
    return true;
}

// Each copy is built and sent on its own. The header is built under the lock because it reads the
// event's type, key and level. A failing send stops the remaining copies, and its result is
// returned.
int32_t RTPSenderAudio::SendTelephoneEventPacket(bool ended, uint32_t dtmf_timestamp, uint16_t duration,
                                                 bool marker_bit) {
    const int copies = ended ? kDtmfEndPacketCopies : 1;
    int32_t result = 0;
    for (int i = 0; i < copies; ++i) {
        uint8_t buffer[kRtpMaxPacketLength];
        {
            CriticalSectionScoped lock(_sendAudioCritsect);
            if (_rtpSender->BuildRTPheader(buffer, _dtmfPayloadType, marker_bit, dtmf_timestamp,
                                           _clock->TimeInMilliseconds(), true, true) < 0) {
                return -1;
            }
            // The event payload follows the fixed header directly.
            buffer[0] &= 0xE0;
            buffer[12] = _dtmfKey;
            // The end flag is 0x80, and the volume takes the low six bits.
            buffer[13] = static_cast<uint8_t>((ended ? 0x80 : 0) | (_dtmfLevel & 0x3F));
            ModuleRTPUtility::AssignUWord16ToBuffer(buffer + 14, duration);
        }
        TRACE_EVENT_INSTANT2("webrtc_rtp", "Audio::SendTelephoneEvent", "timestamp", dtmf_timestamp, "seqnum",
                             ModuleRTPUtility::BufferToUWord16(buffer + 2));
        result = _rtpSender->SendToNetwork(buffer, kDtmfPayloadLength, kFixedHeaderLength, -1, kAllowRetransmission,
                                           PacedSender::kHighPriority);
        if (result < 0) break;
    }
    return result;
}

// Returns false as soon as one block cannot be carried. Elements already reserved stay, but
// SendAudioQuor then drops the whole packet.
bool RTPSenderAudio::WriteRedElements(ElementWriter& writer, uint32_t capture_timestamp, const uint8_t* payload_data,
                                      uint32_t data_size, const RTPFragmentationHeader& fragmentation) {
    const uint16_t n = fragmentation.fragmentationVectorSize;
    if (n == 1) {
        // Redundancy on, but no earlier frame to carry: an empty element says so.
        if (writer.Room() <= 8) {
            Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Too large payload");
            return false;
        }
        uint8_t* at = writer.Reserve(kElementHeaderLength);
        at[0] = kRedExtId;
        at[1] = 0;
        return true;
    }
    // This packet's own sequence number and marker, read back from the header already in the
    // buffer, go into each element.
    const uint16_t own_seq = ModuleRTPUtility::BufferToUWord16(writer.buffer + 2);
    const bool own_marker = (writer.buffer[1] & kRtpMarkerBitMask) != 0;
    for (uint16_t i = 1; i < n; ++i) {
        const uint32_t time_diff = fragmentation.fragmentationTimeDiff[i];
        const uint32_t block_length = fragmentation.fragmentationLength[i];
        const uint32_t offset = fragmentation.fragmentationOffset[i];
        // A block that does not fit fails the whole packet, whereas BuildRfc2198Payload leaves
        // such a block out.
        if (time_diff > kRedMaxTimeDiff || block_length > kRedMaxBlockLength) {
            Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Build RED header fail: block does not fit the element");
            return false;
        }
        if (offset > data_size || block_length > data_size - offset) {
            Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Build RED header fail: block outside the frame");
            return false;
        }
        // The first element takes up to kRedExtRedDataLength bytes of the block, and the rest goes
        // into continuation elements of at most 255 bytes. For example, 300 bytes past that limit
        // need 2 continuations, of 255 and 45 bytes.
        const uint32_t first = block_length < kRedExtRedDataLength ? block_length : kRedExtRedDataLength;
        const uint32_t continuations =
            block_length > kRedExtRedDataLength
                ? (block_length - kRedExtRedDataLength + kRedElementDataMax - 1) / kRedElementDataMax
                : 0;
        // The space check runs before anything is reserved for this block, covering its data and
        // its element headers.
        const int32_t need = static_cast<int32_t>((writer.any() ? 8 : 12) + 2 * continuations + block_length + 3);
        if (writer.Room() < need) {
            Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Too large payload");
            return false;
        }
        uint8_t origin[kHeaderOriginLength];
        // Asks the sender for the header recorded for the earlier frame's timestamp,
        // capture_timestamp - time_diff; it fails if no header is returned.
        if (_rtpSender->BuildRTPheaderOrigin(origin, capture_timestamp - time_diff) <= 0) {
            Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Build RED header fail: get RED packet history fail");
            return false;
        }
        const uint16_t red_seq = ModuleRTPUtility::BufferToUWord16(origin + 2);
        if (red_seq == own_seq) {
            Trace::Add(kTraceError, kTraceRtpRtcp, -1,
                       "Build RED header fail: primary and RED sequence number is same");
            return false;
        }
        // Taken modulo 2^16: own number 5 and earlier number 65534 give 7. The result must fit in
        // 13 bits.
        const uint16_t seq_offset = static_cast<uint16_t>(own_seq - red_seq);
        if (seq_offset > kRedMaxSeqOffset) {
            Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Build RED header fail: sequence number offset is too large");
            return false;
        }
        const uint8_t* block = payload_data + offset;
        uint8_t* at = writer.Reserve(static_cast<uint16_t>(kElementHeaderLength + kRedExtRedHeaderLength + first));
        at[0] = kRedExtId;
        at[1] = static_cast<uint8_t>(first + kRedExtRedHeaderLength);
        // The 0x80 bit is set on every block but the last.
        at[2] = static_cast<uint8_t>((fragmentation.fragmentationPlType[i] & 0x7F) | (i < n - 1 ? 0x80 : 0));
        ModuleRTPUtility::AssignUWord24ToBuffer(at + 3, (time_diff << 10) + block_length);
        // The offset shifted left by two fills bits 2 to 14; 8191 * 4 = 32764 stays below the
        // marker bit 0x8000.
        ModuleRTPUtility::AssignUWord16ToBuffer(at + 6,
                                                static_cast<uint16_t>(seq_offset * 4 | (own_marker ? 0x8000 : 0)));
        // Block data begins after the 2-byte element header and the redundancy fields written just
        // before.
        memcpy(at + 8, block, first);
        for (uint32_t done = first; done < block_length;) {
            const uint32_t remaining = block_length - done;
            const uint32_t k = remaining < kRedElementDataMax ? remaining : kRedElementDataMax;
            uint8_t* more = writer.Reserve(static_cast<uint16_t>(kElementHeaderLength + k));
            more[0] = kRedExtId;
            more[1] = static_cast<uint8_t>(k);
            memcpy(more + 2, block + done, k);
            done += k;
        }
    }
    return true;
}

// With a fragmentation, block 0 is the payload, the header is the one recorded for
// capture_timestamp, and the earlier blocks become elements. Without one, a fresh header with a
// computed marker gets optional level and checksum elements. Returns the SendToNetwork result, 0
// for an empty frame without data, or -1.
int32_t RTPSenderAudio::SendAudioQuor(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                      int64_t capture_time_ms, const uint8_t* payload_data, uint32_t data_size,
                                      const RTPFragmentationHeader* fragmentation) {
    int32_t result = 0;
    // Only HandleTelephoneEvent turns an event on: with none on and none queued the frame
    // is plain audio without a lock round, and a key queued meanwhile starts with the next.
    if ((_dtmfEventIsOn.load(std::memory_order_relaxed) || PendingDTMF()) &&
        HandleTelephoneEvent(frame_type, capture_timestamp, capture_time_ms, &result)) {
        return result;
    }
    // An empty frame without data is a success that sends nothing; any other frame without data is
    // an error.
    if (static_cast<uint16_t>(data_size) == 0 || payload_data == nullptr) return frame_type == kFrameEmpty ? 0 : -1;

    const bool redundancy = fragmentation != nullptr;
    if (redundancy && fragmentation->fragmentationVectorSize == 0) {
        Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Build RED header fail: no block");
        return -1;
    }
    uint8_t buffer[kRtpMaxPacketLength];
    uint32_t payload_length = data_size;
    uint16_t header_length = 0;
    {
        // The marker, header and elements in one lock round (the marker's own is nested).
        CriticalSectionScoped lock(_sendAudioCritsect);
        int32_t h0 = 0;
        const uint8_t* payload = payload_data;
        if (!redundancy) {
            const bool marker = MarkerBit(frame_type, payload_type);
            h0 = _rtpSender->BuildRTPheader(buffer, payload_type, marker, capture_timestamp, capture_time_ms, true,
                                            true);
        } else {
            // A redundancy packet repeats the header of the packet that carried block 0.
            h0 = _rtpSender->BuildRTPheaderOrigin(buffer, capture_timestamp);
            const uint32_t offset = fragmentation->fragmentationOffset[0];
            payload_length = fragmentation->fragmentationLength[0];
            // Checked like the other blocks: the offset first, then the length against what
            // remains.
            if (offset > data_size || payload_length > data_size - offset) {
                Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Build RED header fail: block outside the frame");
                return -1;
            }
            payload = payload_data + offset;
        }
        if (h0 <= 0) {
            Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Build RTP header fail");
            return -1;
        }
        // For example, a 12-byte header plus a 1261-byte payload makes 1273, which is rejected.
        if (static_cast<uint64_t>(payload_length) + static_cast<uint64_t>(h0) > kAudioMaxPacketLength) {
            Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Too large payload");
            return -1;
        }

        RTPCsumExtHdr csum;
        bool with_csum = false;
        // Elements must fit in MaxDataPayloadLength less the payload length.
        ElementWriter writer(buffer, static_cast<uint16_t>(h0), _rtpSender->MaxDataPayloadLength(), payload_length);
        if (redundancy && !WriteRedElements(writer, capture_timestamp, payload_data, data_size, *fragmentation)) {
            return -1;
        }
        // What does not fit waits for the next media packet.
        MoveRtcpIntoElements(*_rtpSender, writer.block, writer.budget, INT32_MAX);
        if (!redundancy) {
            // The level element is added only when the room exceeds the threshold, which is larger
            // while the block is empty; otherwise it is left out without a message.
            if (_includeAudioLevelIndication && writer.Room() > (writer.any() ? 3 : 7)) {
                uint8_t* at = writer.Reserve(kAudioLevelElementLength);
                at[0] = kAudioLevelExtId;
                at[1] = 1;
                // The 0x80 bit marks a speech frame.
                at[2] = static_cast<uint8_t>(_audioLevel_dBov | (frame_type == kAudioFrameSpeech ? 0x80 : 0));
                at[3] = 0;
            }
            if (_rtpSender->GetCsumStatus()) {
                if (writer.Room() > (writer.any() ? 7 : 11)) {
                    uint8_t* at = writer.Reserve(kCsumElementLength);
                    // The checksum object learns where its element sits in the buffer. Build(0, 0,
                    // 0) runs now, and Calc runs over header and payload once the payload has been
                    // copied in.
                    csum.Reset(buffer, static_cast<uint16_t>(at - buffer));
                    csum.Build(0, 0, 0);
                    with_csum = true;
                } else {
                    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "audio csum no enough space");
                }
            }
        }
        // Finish closes the element block and returns the header length including elements, which
        // is where the payload starts.
        header_length = writer.block.Finish();
        memcpy(buffer + header_length, payload, payload_length);
        // Updated on both paths, after MarkerBit has compared against the previous value.
        _lastPayloadType = payload_type;
        if (with_csum) csum.Calc(buffer, static_cast<int32_t>(header_length + payload_length));
    }
    TRACE_EVENT_INSTANT2("webrtc_rtp", "Audio::Send", "timestamp", capture_timestamp, "seqnum",
                         ModuleRTPUtility::BufferToUWord16(buffer + 2));
    // The caller's timestamp is the time value, so later redundancy finds this packet.
    return _rtpSender->SendToNetwork(buffer, static_cast<int>(payload_length), header_length, capture_timestamp,
                                     redundancy ? kDontStore : kAllowRetransmission, PacedSender::kHighPriority);
}

}  // namespace webrtc
