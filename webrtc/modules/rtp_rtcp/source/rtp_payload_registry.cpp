/*
 * Keeps one module's receive payload table, a map from payload type to an owned Payload entry, and
 * lets an audio or a video strategy decide how entries are made, when a repeat registration counts
 * as the same codec and whether a codec may appear under only one type. RegisterReceivePayload
 * refuses RTCP-like types and conflicting repeats. For audio it first evicts an older type of the
 * same codec, and it records red as a plain non-audio entry. Every successful new entry clears the
 * last-received payload types, so the receiver treats the next packet's type as a change. Lookups
 * go by type (PayloadTypeToPayload) or by name and parameters (ReceivePayloadType).
 */
#include "webrtc/modules/rtp_rtcp/source/rtp_payload_registry.h"

#include <stdlib.h>
#include <string.h>

#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

using ModuleRTPUtility::Payload;

// Payload types that would be mistaken for RTCP packet types (192, 200..207 less 128).
bool IsReservedPayloadType(int8_t payload_type) {
    return payload_type == 64 || (payload_type >= 72 && payload_type <= 79);
}

// Same length and equal ignoring case.
bool SameName(const char* stored, const char* name, size_t name_length) {
    // The length check matters because only name_length characters are compared: a stored "PCMU"
    // must not match a query of "PCM".
    return strlen(stored) == name_length && ModuleRTPUtility::StringCompare(stored, name, name_length);
}

// Only three characters are compared, so any name that begins with them, such as "redundant", also
// counts as red.
bool IsRedName(const char* name) { return ModuleRTPUtility::StringCompare(name, "red", 3); }

class RTPPayloadAudioStrategy : public RTPPayloadStrategy {
public:
    bool CodecsMustBeUnique() const override { return true; }

    // Frequency and channels must match exactly, while rate 0 on either side matches any rate. For
    // example, a stored 8000/1/0 accepts 8000/1/64000, and UpdatePayloadRate then stores 64000.
    bool PayloadIsCompatible(const Payload& payload, uint32_t frequency, uint8_t channels,
                             uint32_t rate) const override {
        const ModuleRTPUtility::AudioPayload& audio = payload.typeSpecific.Audio;
        return payload.audio && audio.frequency == frequency && audio.channels == channels &&
               (audio.rate == rate || audio.rate == 0 || rate == 0);
    }

    // Overwrites unconditionally, so re-registering with rate 0 clears a stored rate back to 0.
    void UpdatePayloadRate(Payload* payload, uint32_t rate) const override { payload->typeSpecific.Audio.rate = rate; }

    // The payload type is not part of an audio entry; the registry keys the map by it.
    Payload* CreatePayloadType(const char payload_name[kPayloadNameSize], int8_t, uint32_t frequency,
                               uint8_t channels, uint32_t rate) const override {
        Payload* payload = NewPayload(payload_name, true);
        payload->typeSpecific.Audio.frequency = frequency;
        payload->typeSpecific.Audio.channels = channels;
        payload->typeSpecific.Audio.rate = rate;
        return payload;
    }
};

// Video codec types by the start of the payload name, tried in this order.
struct VideoNamePrefix {
    const char* prefix;
    RtpVideoCodecTypes type;
};
// The first prefix that matches wins, and a name that matches none stays kRtpGenericVideo. For
// example, "H264-SVC" becomes kRtpH264Video.
const VideoNamePrefix kVideoNamePrefixes[] = {
    {"VP8", kRtpVp8Video},      {"H264", kRtpH264Video},     {"H265", kRtpH265Video},
    {"I420", kRtpGenericVideo}, {"ULPFEC", kRtpFecVideo},
};

class RTPPayloadVideoStrategy : public RTPPayloadStrategy {
public:
    // Video codecs may sit under several payload types, so registering one never evicts another.
    bool CodecsMustBeUnique() const override { return false; }

    // Every video entry is compatible whatever the frequency, channels or rate. A repeat with the
    // same name therefore always succeeds and only updates maxRate.
    bool PayloadIsCompatible(const Payload& payload, uint32_t, uint8_t, uint32_t) const override {
        return !payload.audio;
    }

    void UpdatePayloadRate(Payload* payload, uint32_t rate) const override {
        payload->typeSpecific.Video.maxRate = rate;
    }

    Payload* CreatePayloadType(const char payload_name[kPayloadNameSize], int8_t, uint32_t, uint8_t,
                               uint32_t rate) const override {
        RtpVideoCodecTypes type = kRtpGenericVideo;
        for (const VideoNamePrefix& entry : kVideoNamePrefixes) {
            if (ModuleRTPUtility::StringCompare(payload_name, entry.prefix, static_cast<uint32_t>(strlen(entry.prefix)))) {
                type = entry.type;
                break;
            }
        }
        Payload* payload = NewPayload(payload_name, false);
        payload->typeSpecific.Video.videoCodecType = type;
        payload->typeSpecific.Video.maxRate = rate;
        return payload;
    }
};

}  // namespace

// strnlen stops at kPayloadNameSize - 1, so a longer or unterminated source is cut there and the
// terminator always fits.
void CopyPayloadName(char destination[kPayloadNameSize], const char* source) {
    const size_t length = strnlen(source, kPayloadNameSize - 1);
    memcpy(destination, source, length);
    destination[length] = '\0';
}

Payload* NewPayload(const char* name, bool audio) {
    Payload* payload = new Payload;
    // Zeroing leaves every field the caller does not set at 0. For example, a red entry has rate 0
    // and no codec parameters.
    memset(payload, 0, sizeof(*payload));
    CopyPayloadName(payload->name, name);
    payload->audio = audio;
    return payload;
}

RTPPayloadStrategy* RTPPayloadStrategy::CreateStrategy(bool handling_audio) {
    if (handling_audio) return new RTPPayloadAudioStrategy();
    return new RTPPayloadVideoStrategy();
}

RTPPayloadRegistry::RTPPayloadRegistry(int32_t id, RTPPayloadStrategy* rtp_payload_strategy)
    : id_(id), rtp_payload_strategy_(rtp_payload_strategy), red_payload_type_(-1), last_received_payload_type_(-1),
      last_received_media_payload_type_(-1) {}

RTPPayloadRegistry::~RTPPayloadRegistry() {}

int32_t RTPPayloadRegistry::RegisterReceivePayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                                   uint32_t frequency, uint8_t channels, uint32_t rate,
                                                   bool* created_new_payload) {
    // Callers check both; a violation is a programming error.
    if (payload_type < 0 || payload_name == nullptr || created_new_payload == nullptr) abort();
    *created_new_payload = false;
    // Checked before the map lookup, so a reserved type is refused even if it somehow sat in the
    // map.
    if (IsReservedPayloadType(payload_type)) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid payloadtype:%d", "RegisterReceivePayload",
                   payload_type);
        return -1;
    }
    const size_t name_length = strlen(payload_name);

    const auto it = payload_type_map_.find(payload_type);
    // An existing type succeeds only for the same name with compatible parameters. In that case
    // the rate is updated and created_new_payload stays false. To move a type to another codec,
    // the caller must deregister it first.
    if (it != payload_type_map_.end()) {
        Payload* payload = it->second.get();
        if (SameName(payload->name, payload_name, name_length) &&
            rtp_payload_strategy_->PayloadIsCompatible(*payload, frequency, channels, rate)) {
            rtp_payload_strategy_->UpdatePayloadRate(payload, rate);
            return 0;
        }
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument payload_type:%d already registered",
                   "RegisterReceivePayload", payload_type);
        return -1;
    }

    // Audio only. For example, if PCMU 8000/1 sits under type 110, registering it under 0 removes
    // 110 first. A new red type likewise replaces an older red type.
    if (rtp_payload_strategy_->CodecsMustBeUnique()) {
        DeregisterAudioCodecOrRedTypeRegardlessOfPayloadType(payload_name, name_length, frequency, channels, rate);
    }

    Payload* payload = nullptr;
    // Red bypasses the strategy, so created_new_payload stays false and the media receiver is not
    // told of it. The new type becomes red_payload_type_.
    if (IsRedName(payload_name)) {
        red_payload_type_ = payload_type;
        payload = NewPayload(payload_name, false);
    } else {
        payload = rtp_payload_strategy_->CreatePayloadType(payload_name, payload_type, frequency, channels, rate);
        *created_new_payload = true;
    }
    // The slot is new here, because an existing type has already returned above.
    payload_type_map_[payload_type].reset(payload);
    // The next packet of any type counts as a change.
    ResetLastReceivedPayloadTypes();
    return 0;
}

void RTPPayloadRegistry::DeregisterAudioCodecOrRedTypeRegardlessOfPayloadType(
    const char payload_name[kPayloadNameSize], size_t payload_name_length, uint32_t frequency, uint8_t channels,
    uint32_t rate) {
    // Returns right after the erase, which invalidates the iterator, so at most one entry is
    // removed. A non-audio entry with a matching name goes only when the name is red, so a video
    // entry is never evicted.
    for (auto it = payload_type_map_.begin(); it != payload_type_map_.end(); ++it) {
        const Payload& payload = *it->second;
        if (!SameName(payload.name, payload_name, payload_name_length)) continue;
        const bool same_codec = payload.audio
                                    ? rtp_payload_strategy_->PayloadIsCompatible(payload, frequency, channels, rate)
                                    : IsRedName(payload_name);
        if (same_codec) {
            payload_type_map_.erase(it);
            return;
        }
    }
}

// Only the map entry goes; red_payload_type_ and the last-received types are left as they are.
int32_t RTPPayloadRegistry::DeRegisterReceivePayload(int8_t payload_type) {
    const auto it = payload_type_map_.find(payload_type);
    if (it == payload_type_map_.end()) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s failed to find payload_type:%d", "DeRegisterReceivePayload",
                   payload_type);
        return -1;
    }
    payload_type_map_.erase(it);
    return 0;
}

int32_t RTPPayloadRegistry::ReceivePayloadType(const char payload_name[kPayloadNameSize], uint32_t frequency,
                                               uint8_t channels, uint32_t rate, int8_t* payload_type) const {
    if (payload_type == nullptr || payload_name == nullptr) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "ReceivePayloadType");
        return -1;
    }
    const size_t name_length = strlen(payload_name);
    // The map is ordered, so the lowest matching type wins. Video entries match on name alone. For
    // audio, a query rate of 0 matches any stored rate, but a stored rate of 0 does not match a
    // nonzero query, unlike PayloadIsCompatible.
    for (const auto& entry : payload_type_map_) {
        const Payload& payload = *entry.second;
        if (!SameName(payload.name, payload_name, name_length)) continue;
        if (payload.audio) {
            const ModuleRTPUtility::AudioPayload& audio = payload.typeSpecific.Audio;
            if (audio.frequency != frequency || audio.channels != channels) continue;
            if (rate != 0 && audio.rate != rate) continue;
        }
        *payload_type = entry.first;
        return 0;
    }
    return -1;
}

int32_t RTPPayloadRegistry::PayloadTypeToPayload(uint8_t payload_type, ModuleRTPUtility::Payload*& payload) const {
    // Types above 127 become negative, and registration never stores those, so they always return
    // -1.
    const auto it = payload_type_map_.find(static_cast<int8_t>(payload_type));
    if (it == payload_type_map_.end()) return -1;
    payload = it->second.get();
    return 0;
}

// For example, reporting 96 twice returns false and then true. -1, the reset value, never equals a
// reported type here.
bool RTPPayloadRegistry::ReportMediaPayloadType(uint8_t media_payload_type) {
    if (last_received_media_payload_type_ == static_cast<int8_t>(media_payload_type)) return true;
    last_received_media_payload_type_ = static_cast<int8_t>(media_payload_type);
    return false;
}

// -1 means none, so both the fast path and CheckPayloadChanged see the next packet as a new source
// or payload.
void RTPPayloadRegistry::ResetLastReceivedPayloadTypes() {
    last_received_payload_type_ = -1;
    last_received_media_payload_type_ = -1;
}

}  // namespace webrtc
