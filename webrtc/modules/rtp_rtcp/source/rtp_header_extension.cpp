/*
 * Maps one-byte extension ids to extension types in a std::map, so every lookup and every walk
 * runs in ascending id. Register and Deregister change the map, while GetType, GetId, First and
 * Next read it. The two length queries add up the byte counts that each entry takes from the table
 * below when it is built.
 */
#include "webrtc/modules/rtp_rtcp/source/rtp_header_extension.h"

#include <stdlib.h>

namespace webrtc {
namespace {

// Pairs a type with the bytes it counts with; only LengthOf reads these pairs.
struct ExtensionLength {
    RTPExtensionType type;
    uint8_t length;
};

// Bytes each type counts with in the map; types not listed count 0.
constexpr ExtensionLength kExtensionLengths[] = {
    {kRtpExtensionTransmissionTimeOffset, kTransmissionTimeOffsetLength},
    {kRtpExtensionAbsoluteSendTime, kAbsoluteSendTimeLength},
    {kRtpExtensionCsum, kCsumExtLength},
    {kRtpExtensionKeyframe, kKeyframeExtLength},
    {kRtpExtensionFec, kFecExtLength},
};

// A linear scan of the small table; a type not listed yields 0, so it adds nothing to either
// length query.
uint8_t LengthOf(RTPExtensionType type) {
    for (const ExtensionLength& entry : kExtensionLengths) {
        if (entry.type == type) return entry.length;
    }
    return 0;
}

}  // namespace

// The length is fixed here from the type. Register refuses kRtpExtensionNone before building an
// entry, so the abort is reached only through other constructions.
HeaderExtension::HeaderExtension(RTPExtensionType extension_type) : type(extension_type), length(LengthOf(extension_type)) {
    // An entry without a type is a programming error in the caller.
    if (extension_type == kRtpExtensionNone) abort();
}

int32_t RtpHeaderExtensionMap::Register(const RTPExtensionType type, const uint8_t id) {
    // Id 0 and the none type are refused before any lookup.
    if (id == 0 || type == kRtpExtensionNone) return -1;
    const auto it = extensionMap_.find(id);
    // Registering the same pair again succeeds and changes nothing. An id already holding another
    // type fails and leaves the map unchanged.
    if (it != extensionMap_.end()) return it->second.type == type ? 0 : -1;
    extensionMap_.emplace(id, HeaderExtension(type));
    return 0;
}

int32_t RtpHeaderExtensionMap::Deregister(const RTPExtensionType type) {
    uint8_t id;
    // An unregistered type leaves the map untouched and still returns 0. When the type sits under
    // several ids, only the lowest one is removed.
    if (GetId(type, &id) == 0) extensionMap_.erase(id);
    return 0;
}

int32_t RtpHeaderExtensionMap::GetType(const uint8_t id, RTPExtensionType* type) const {
    const auto it = extensionMap_.find(id);
    if (it == extensionMap_.end()) return -1;
    *type = it->second.type;
    return 0;
}

int32_t RtpHeaderExtensionMap::GetId(const RTPExtensionType type, uint8_t* id) const {
    // The map is ordered by id, so the first match is the lowest id; the search costs one step per
    // entry.
    for (const auto& entry : extensionMap_) {
        if (entry.second.type == type) {
            *id = entry.first;
            return 0;
        }
    }
    return -1;
}

uint16_t RtpHeaderExtensionMap::GetTotalLengthInBytes() const {
    uint16_t length = 0;
    for (const auto& entry : extensionMap_) length += entry.second.length;
    // Example: entries counting 3 and 4 bytes give 7 plus kRtpOneByteHeaderLength. A map holding
    // only zero-length types gives 0, so no empty block is counted.
    return length == 0 ? 0 : static_cast<uint16_t>(length + kRtpOneByteHeaderLength);
}

int32_t RtpHeaderExtensionMap::GetLengthUntilBlockStartInBytes(const RTPExtensionType type) const {
    uint8_t id;
    if (GetId(type, &id) != 0) return -1;
    int32_t length = kRtpOneByteHeaderLength;
    for (const auto& entry : extensionMap_) {
        // Lower ids come first in the map, so the sum covers exactly the entries placed before the
        // type.
        if (entry.first == id) break;
        length += entry.second.length;
    }
    return length;
}

int32_t RtpHeaderExtensionMap::Size() const { return static_cast<int32_t>(extensionMap_.size()); }

RTPExtensionType RtpHeaderExtensionMap::First() const {
    return extensionMap_.empty() ? kRtpExtensionNone : extensionMap_.begin()->second.type;
}

RTPExtensionType RtpHeaderExtensionMap::Next(RTPExtensionType type) const {
    uint8_t id;
    if (GetId(type, &id) != 0) return kRtpExtensionNone;
    // upper_bound yields the entry with the next higher id, so First followed by repeated Next
    // visits the map in id order and ends with kRtpExtensionNone.
    auto it = extensionMap_.upper_bound(id);
    return it == extensionMap_.end() ? kRtpExtensionNone : it->second.type;
}

void RtpHeaderExtensionMap::GetCopy(RtpHeaderExtensionMap* map) const {
    for (const auto& entry : extensionMap_) {
        if (entry.first == 0) continue;
        // emplace leaves any id the target already holds untouched; each copied entry recomputes
        // its length from its type.
        map->extensionMap_.emplace(entry.first, HeaderExtension(entry.second.type));
    }
}

void RtpHeaderExtensionMap::Erase() { extensionMap_.clear(); }

}  // namespace webrtc
