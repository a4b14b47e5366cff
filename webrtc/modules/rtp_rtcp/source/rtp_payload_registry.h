// The payload types one module can receive (payload type -> codec name and parameters),
// with the rules that differ between audio and video modules: how entries are made,
// when a new registration is compatible with an existing one and whether a codec may
// sit under several payload types.  The registry also remembers the RED payload type
// and the payload types that arrived last.  It has no lock: the receiver calls it
// under its own.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PAYLOAD_REGISTRY_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PAYLOAD_REGISTRY_H_

#include <stdint.h>

#include <map>
#include <memory>

#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace webrtc {

// Copies a payload name: at most 31 characters, always terminated.
void CopyPayloadName(char destination[kPayloadNameSize], const char* source);
// A zeroed entry with its name and kind; owned by the caller.  Send and receive tables
// make their entries here.
ModuleRTPUtility::Payload* NewPayload(const char* name, bool audio);

class RTPPayloadStrategy {
public:
    virtual ~RTPPayloadStrategy() {}

    virtual bool CodecsMustBeUnique() const = 0;
    virtual bool PayloadIsCompatible(const ModuleRTPUtility::Payload& payload, uint32_t frequency, uint8_t channels,
                                     uint32_t rate) const = 0;
    virtual void UpdatePayloadRate(ModuleRTPUtility::Payload* payload, uint32_t rate) const = 0;
    // A new entry owned by the caller.
    virtual ModuleRTPUtility::Payload* CreatePayloadType(const char payload_name[kPayloadNameSize],
                                                         int8_t payload_type, uint32_t frequency, uint8_t channels,
                                                         uint32_t rate) const = 0;

    // The audio or the video rules; owned by the caller.
    static RTPPayloadStrategy* CreateStrategy(bool handling_audio);
};

class RTPPayloadRegistry {
public:
    // Takes ownership of strategy.
    RTPPayloadRegistry(int32_t id, RTPPayloadStrategy* rtp_payload_strategy);
    ~RTPPayloadRegistry();
    RTPPayloadRegistry(const RTPPayloadRegistry&) = delete;
    RTPPayloadRegistry& operator=(const RTPPayloadRegistry&) = delete;

    // 0 when the type now holds this codec (created_new_payload tells whether a new
    // entry was made that the receive strategy must hear of), -1 when refused.
    int32_t RegisterReceivePayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                   uint32_t frequency, uint8_t channels, uint32_t rate, bool* created_new_payload);
    int32_t DeRegisterReceivePayload(int8_t payload_type);
    // The lowest payload type registered with this codec; rate 0 matches any rate.
    int32_t ReceivePayloadType(const char payload_name[kPayloadNameSize], uint32_t frequency, uint8_t channels,
                               uint32_t rate, int8_t* payload_type) const;
    // 0 and the registry's own entry, or -1.
    int32_t PayloadTypeToPayload(uint8_t payload_type, ModuleRTPUtility::Payload*& payload) const;

    // True when media_payload_type is the last reported one; otherwise remembers it.
    bool ReportMediaPayloadType(uint8_t media_payload_type);

    int8_t red_payload_type() const { return red_payload_type_; }
    int8_t last_received_payload_type() const { return last_received_payload_type_; }
    void set_last_received_payload_type(int8_t last_received_payload_type) {
        last_received_payload_type_ = last_received_payload_type;
    }
    int8_t last_received_media_payload_type() const { return last_received_media_payload_type_; }
    void ResetLastReceivedPayloadTypes();

private:
    typedef std::map<int8_t, std::unique_ptr<ModuleRTPUtility::Payload>> PayloadTypeMap;

    // Removes the first other entry of this audio codec, or of red; at most one.
    void DeregisterAudioCodecOrRedTypeRegardlessOfPayloadType(const char payload_name[kPayloadNameSize],
                                                              size_t payload_name_length, uint32_t frequency,
                                                              uint8_t channels, uint32_t rate);

    PayloadTypeMap payload_type_map_;
    const int32_t id_;
    std::unique_ptr<RTPPayloadStrategy> rtp_payload_strategy_;
    int8_t red_payload_type_;
    int8_t last_received_payload_type_;
    int8_t last_received_media_payload_type_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PAYLOAD_REGISTRY_H_
