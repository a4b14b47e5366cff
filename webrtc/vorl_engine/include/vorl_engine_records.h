// Plain records through which the real-time engine hands out its bandwidth-estimation
// results and takes the receive delay policy of a video channel.
#ifndef WEBRTC_VORL_ENGINE_INCLUDE_VORL_ENGINE_RECORDS_H_
#define WEBRTC_VORL_ENGINE_INCLUDE_VORL_ENGINE_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

namespace webrtc {

// Bitrate-changed notice of a video sender; same order and widths as the packetizer's
// own notice record, which it is copied into.
struct VorlBweInfo {
    int32_t setted;           // 0 from the engine; the receiver's own pending mark
    uint32_t ssrc;            // remote receiver whose estimate changed
    uint32_t target_bitrate;  // bps
    uint64_t now;             // ms
};
static_assert(sizeof(VorlBweInfo) == 24, "VorlBweInfo layout");
static_assert(offsetof(VorlBweInfo, now) == 16, "VorlBweInfo layout");

// Bandwidth-probe notice; with enable 0 every other field is 0.
struct VorlBweTryInfo {
    int32_t enable;
    uint32_t delta_bitrate;
    uint32_t current_bitrate;
    uint32_t codec_bitrate;
    uint32_t min_bitrate;
    uint32_t max_bitrate;
    uint32_t start_bitrate;
};
static_assert(sizeof(VorlBweTryInfo) == 28, "VorlBweTryInfo layout");

// Longest CNAME kept, with its terminating byte.
const size_t kVorlCnameSize = 256;

// What bandwidth estimation knows of one remote receiver of a video sender.
struct VorlVicBweReceiver {
    uint32_t ssrc;
    uint64_t id;       // endpoint id from the receiver's "epid" APP packet; 0 when none
    bool enabled;      // true in every entry the engine makes
    uint32_t bitrate;  // available bandwidth for the SSRC in bps; 0 when unknown
    uint32_t group;    // 0: not grouped; receivers sharing a CNAME share a number
    char cname[kVorlCnameSize];  // at most 255 characters, terminated; empty when none
};
static_assert(offsetof(VorlVicBweReceiver, id) == 8, "VorlVicBweReceiver layout");
static_assert(offsetof(VorlVicBweReceiver, cname) == 28, "VorlVicBweReceiver layout");
static_assert(sizeof(VorlVicBweReceiver) == 288, "VorlVicBweReceiver layout");

// Receive end-to-end delay policy of a video channel.
enum VorlMaxDelayPolicy {
    kMaxDelayUnknown = 0,
    kMaxDelayQuality = 1,
    kMaxDelayQualityDisableAvs = 2,
    kMaxDelaySpeed = 3,
    kMaxDelayBalance = 4
};

}  // namespace webrtc

#endif  // WEBRTC_VORL_ENGINE_INCLUDE_VORL_ENGINE_RECORDS_H_
