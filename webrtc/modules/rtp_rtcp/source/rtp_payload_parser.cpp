/*
 * Splits a received video RTP payload, by codec, into what the depacketizer needs: VP8 descriptor
 * fields, single, aggregated or fragmented H.264 NAL units, and single or fragmented H.265 units.
 * Parse first resets the codec's info through SetType and then fills it with pointers into the
 * caller's buffer rather than copies. A start fragment is rebuilt in place, with the overwritten
 * prefix saved in backupData. RewritesPayload tells beforehand whether that will happen, and
 * RestoreData, called after the units are used, writes the prefix back. Any other codec is
 * refused.
 */
#include "webrtc/modules/rtp_rtcp/source/rtp_payload_parser.h"

#include <string.h>

#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace ModuleRTPUtility {
namespace {

// The forbidden-zero bit that leads every H.264 and H.265 NAL header; a set bit makes the payload
// unusable.
const uint8_t kForbiddenBit = 0x80;
// Start and end flags of a fragmentation-unit header.
const uint8_t kStartBit = 0x80;
const uint8_t kEndBit = 0x40;

const uint8_t kH264NalTypeMask = 0x1F;
const uint8_t kH264IdrSlice = 5;
// NAL types up to this value are taken as single units.
const uint8_t kH264LastSingleType = 23;
const uint8_t kH264StapA = 24;
const uint8_t kH264FuA = 28;
// Type 30 is also taken as a single unit.
const uint8_t kH264Reserved30 = 30;
// Each STAP-A unit is preceded by a big-endian 16-bit size.
const uint16_t kStapASizeLength = 2;

const uint8_t kH265Aggregation = 48;
const uint8_t kH265Fragmentation = 49;
const uint8_t kH265LastSingleType = 50;
// H.265 FU header types above this value are refused.
const uint8_t kH265LastFuType = 40;
const uint8_t kH265IdrWithLeading = 19;
const uint8_t kH265IdrNoLeading = 20;

// VP8 PartID values above 8 are refused.
const int32_t kVp8MaxPartitionId = 8;
// A key frame begins with a 3-byte frame tag and a 3-byte start code, followed by the 16-bit width
// and height fields.
const uint16_t kVp8KeyFrameHeaderLength = 10;

FrameTypes KeyOrDelta(bool key) { return key ? kIFrame : kPFrame; }

bool IsH265Key(uint8_t type) { return type == kH265IdrWithLeading || type == kH265IdrNoLeading; }

template <typename Units>
void ResetUnits(Units& units) {
    units.beginningOfPartition = false;
    units.endOfPartition = false;
    // -1 marks fields that the H.264 and H.265 parsers leave unset.
    units.partitionID = -1;
    units.frameWidth = 0;
    units.frameHeight = 0;
    units.sliceNum = -1;
    units.backupDataLen = 0;
}

// The whole payload is one NAL unit.
template <typename Units, typename Mode>
void SetSingleUnit(Units& units, Mode mode, uint8_t* data, uint16_t length, bool key) {
    units.modeOfNalu = mode;
    units.sliceNum = 1;
    units.beginningOfPartition = true;
    units.endOfPartition = true;
    // Only unit 0 is filled, and sliceNum reports one unit.
    units.frameType[0] = KeyOrDelta(key);
    units.data[0] = data;
    units.dataLength[0] = length;
}

// A fragment behind prefix bytes (indicator and FU header).  A start fragment gets the
// rebuilt NAL header in the prefix's last bytes and begins at data + 1.
template <typename Units, typename Rebuild>
void SetFragment(Units& units, uint8_t* data, uint16_t length, uint16_t prefix, bool key, Rebuild rebuild) {
    units.modeOfNalu = static_cast<decltype(units.modeOfNalu)>(kH264FuA);
    units.sliceNum = 1;
    units.frameType[0] = KeyOrDelta(key);
    // The FU header is the last byte of the prefix: byte 1 for H.264, byte 2 for H.265.
    const uint8_t fu_header = data[prefix - 1];
    if (fu_header & kStartBit) {
        units.beginningOfPartition = true;
        // The prefix is saved before rebuild overwrites it, so RestoreData can put the payload
        // back as it was received.
        memcpy(units.backupData, data, prefix);
        units.backupDataLen = static_cast<uint8_t>(prefix);
        rebuild(data);
        units.data[0] = data + 1;
        // Example: a 100-byte H.264 start fragment (indicator, FU header, 98 bytes) yields 99
        // bytes from data + 1: the rebuilt NAL header followed by the 98 bytes.
        units.dataLength[0] = static_cast<uint16_t>(length - 1);
        return;
    }
    // This relies on ResetUnits having cleared both flags: a middle fragment sets neither, and an
    // end fragment sets endOfPartition.
    units.endOfPartition = (fu_header & kEndBit) != 0;
    units.data[0] = data + prefix;
    units.dataLength[0] = static_cast<uint16_t>(length - prefix);
}

// What every H.264 and H.265 payload needs before its NAL header is read; codec names
// the payload in the traces.
bool NalPayloadUsable(int32_t id, const uint8_t* data, uint16_t length, const char* codec) {
    // Checked before the null test and before the first byte is read.
    if (length == 0) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id, "Error parsing %s payload: payload too short %d", codec, length);
        return false;
    }
    if (data == nullptr) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id, "Error parsing %s payload: payload is null", codec);
        return false;
    }
    if (data[0] & kForbiddenBit) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id, "Error parsing %s payload: FZB is set", codec);
        return false;
    }
    return true;
}

}  // namespace

void RTPPayload::SetType(RtpVideoCodecTypes videoType) {
    type = videoType;
    switch (videoType) {
    case kRtpVp8Video:
        memset(&info.VP8, 0, sizeof(info.VP8));
        // After the memset, -1 marks descriptor fields absent from the packet; ParseVP8 overwrites
        // each one only when it is present.
        info.VP8.partitionID = 0;
        info.VP8.pictureID = -1;
        info.VP8.tl0PicIdx = -1;
        info.VP8.tID = -1;
        info.VP8.keyIdx = -1;
        break;
    case kRtpH264Video:
    case kRtpH264SVCVideo:
        ResetUnits(info.H264);
        break;
    case kRtpH265Video:
        ResetUnits(info.H265);
        break;
    default:
        break;
    }
}

RTPPayloadParser::RTPPayloadParser(RtpVideoCodecTypes videoType, uint8_t* payloadData, uint16_t payloadDataLength,
                                   int32_t id)
    : _id(id), _dataPtr(payloadData), _dataLength(payloadDataLength), _videoType(videoType) {}

bool RTPPayloadParser::Parse(RTPPayload& parsedPacket) const {
    // SetType runs on every parse, so no field from an earlier packet survives into this one.
    parsedPacket.SetType(_videoType);
    switch (_videoType) {
    case kRtpVp8Video: return ParseVP8(parsedPacket);
    case kRtpH264Video:
    case kRtpH264SVCVideo: return ParseH264(parsedPacket);
    case kRtpH265Video: return ParseH265(parsedPacket);
    // Other codecs reach ParseGeneric, which refuses them.
    default: return ParseGeneric(parsedPacket);
    }
}

void RTPPayloadParser::RestoreData(const RTPPayload& parsedPacket) const {
    const uint8_t* backup = nullptr;
    uint8_t length = 0;
    switch (parsedPacket.type) {
    case kRtpH264Video:
    case kRtpH264SVCVideo:
        backup = parsedPacket.info.H264.backupData;
        length = parsedPacket.info.H264.backupDataLen;
        break;
    case kRtpH265Video:
        backup = parsedPacket.info.H265.backupData;
        length = parsedPacket.info.H265.backupDataLen;
        break;
    default:
        return;
    }
    // Writes into this parser's own buffer. A saved length too large for the backup array or the
    // buffer, or a null buffer, copies nothing.
    if (length > kMaxBackupDataLength || length > _dataLength || _dataPtr == nullptr) return;
    memcpy(_dataPtr, backup, length);
}

bool RTPPayloadParser::RewritesPayload(RtpVideoCodecTypes videoType, const uint8_t* payloadData,
                                       uint16_t payloadDataLength) {
    if (payloadData == nullptr) return false;
    switch (videoType) {
    case kRtpH264Video:
    case kRtpH264SVCVideo:
        // Checks the FU type and start bit that send Parse down its rewriting path. Parse's other
        // checks, such as the forbidden bit, are not repeated here.
        return payloadDataLength >= 2 && (payloadData[0] & kH264NalTypeMask) == kH264FuA &&
               (payloadData[1] & kStartBit);
    case kRtpH265Video:
        return payloadDataLength >= 3 && ((payloadData[0] >> 1) & 0x3F) == kH265Fragmentation &&
               (payloadData[2] & kStartBit);
    default:
        return false;
    }
}

bool RTPPayloadParser::ParseGeneric(RTPPayload&) const { return false; }

bool RTPPayloadParser::ParseH264(RTPPayload& parsedPacket) const {
    RTPPayloadH264& h264 = parsedPacket.info.H264;
    // Cleared before any early return, so RestoreData never restores an earlier prefix after a
    // failed parse.
    h264.backupDataLen = 0;
    if (!NalPayloadUsable(_id, _dataPtr, _dataLength, "H264")) return false;
    const uint8_t type = _dataPtr[0] & kH264NalTypeMask;
    // Example: a first byte of 0x65 has type 5, an IDR slice, so it becomes one key unit.
    if (type <= kH264LastSingleType || type == kH264Reserved30) {
        SetSingleUnit(h264, kNaluTypeSingle, _dataPtr, _dataLength, type == kH264IdrSlice);
        return true;
    }
    if (type == kH264StapA) return ParseH264StapA(h264);
    if (type == kH264FuA) {
        if (_dataLength < 2) {
            Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Error parsing H264 payload: FU too short %d", _dataLength);
            return false;
        }
        const uint8_t fu_type = _dataPtr[1] & kH264NalTypeMask;
        if (fu_type > kH264LastSingleType) {
            Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Error parsing H264 payload: FU wrong NALU type %d", fu_type);
            return false;
        }
        SetFragment(h264, _dataPtr, _dataLength, 2, fu_type == kH264IdrSlice,
                    [fu_type](uint8_t* data) { data[1] = static_cast<uint8_t>((data[0] & 0xE0) | fu_type); });
        return true;
    }
    Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Error parsing H264 payload: Single wrong NALU type %d", type);
    return false;
}

bool RTPPayloadParser::ParseH264StapA(RTPPayloadH264& h264) const {
    h264.modeOfNalu = kNaluTypeStapA;
    h264.beginningOfPartition = true;
    h264.endOfPartition = true;
    h264.sliceNum = 0;
    // Offset 1 skips the STAP-A header byte.
    uint32_t offset = 1;
    // A size field needs two bytes; one trailing byte ends the packet.
    while (offset + 1 < _dataLength) {
        // Example: 10 bytes made of the header, size 3, three bytes, size 2 and two bytes give
        // units at offsets 3 and 8 with sliceNum 2, and the loop ends at offset 10.
        const uint16_t size = static_cast<uint16_t>(_dataPtr[offset] << 8 | _dataPtr[offset + 1]);
        offset += kStapASizeLength;
        // A zero size stops the parse without a trace; units found so far stay in h264.
        if (size == 0) return false;
        const uint32_t remain = _dataLength - offset;
        if (size > remain) {
            Trace::Add(kTraceError, kTraceRtpRtcp, _id,
                       "Error parsing H264 payload: STAPA too long sliceIndex:%d sliceLength:%d dataLength:%d "
                       "offset:%d remainLength:%d",
                       h264.sliceNum, size, _dataLength, offset, remain);
            return false;
        }
        // A packet whose units cannot all be described is refused, not cut short.
        if (h264.sliceNum == kMaxNalUnitsPerPacket) {
            Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Error parsing H264 payload: STAPA more than %d NAL units",
                       kMaxNalUnitsPerPacket);
            return false;
        }
        const int i = h264.sliceNum;
        // Each unit is marked key or delta by its own NAL type.
        h264.frameType[i] = KeyOrDelta((_dataPtr[offset] & kH264NalTypeMask) == kH264IdrSlice);
        h264.data[i] = _dataPtr + offset;
        h264.dataLength[i] = size;
        ++h264.sliceNum;
        offset += size;
    }
    return true;
}

bool RTPPayloadParser::ParseH265(RTPPayload& parsedPacket) const {
    RTPPayloadH265& h265 = parsedPacket.info.H265;
    h265.backupDataLen = 0;
    if (!NalPayloadUsable(_id, _dataPtr, _dataLength, "H265")) return false;
    // The H.265 type is bits 1 to 6 of the two-byte header's first byte.
    const uint8_t type = (_dataPtr[0] >> 1) & 0x3F;
    if (type == kH265Aggregation) {
        Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Not support stap-a yet.");
        return false;
    }
    if (type == kH265Fragmentation) {
        if (_dataLength < 3) {
            Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Error parsing H265 payload: FU too short %d", _dataLength);
            return false;
        }
        // The FU type is the low six bits of the FU header, which is the third byte.
        const uint8_t fu_type = _dataPtr[2] & 0x3F;
        if (fu_type > kH265LastFuType) {
            Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Error parsing H265 payload: FU wrong NALU type %d", fu_type);
            return false;
        }
        SetFragment(h265, _dataPtr, _dataLength, 3, IsH265Key(fu_type), [fu_type](uint8_t* data) {
            // The two-byte H.265 header is rebuilt over bytes 1 and 2. The layer and temporal-id
            // byte moves to byte 2 first, then byte 1 takes the FU type and the layer id's high
            // bit from byte 0.
            data[2] = data[1];
            data[1] = static_cast<uint8_t>((fu_type << 1) | (data[0] & 1));
        });
        return true;
    }
    // Types up to this value, other than aggregation and fragmentation handled above, are single
    // units.
    if (type <= kH265LastSingleType) {
        SetSingleUnit(h265, kH265NaluTypeSingle, _dataPtr, _dataLength, IsH265Key(type));
        return true;
    }
    Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Error parsing H265 payload: Single wrong NALU type %d", type);
    return false;
}

bool RTPPayloadParser::ParseVP8(RTPPayload& parsedPacket) const {
    RTPPayloadVP8& vp8 = parsedPacket.info.VP8;
    const uint8_t* data = _dataPtr;
    // A null buffer counts as empty, so the first length check fails.
    uint32_t remaining = _dataPtr ? _dataLength : 0;
    auto too_short = [this]() {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Error parsing VP8 payload descriptor; payload too short");
        return false;
    };
    if (remaining < 1) return too_short();

    // The first descriptor byte holds X (extension), N (non-reference), S (start of partition) and
    // the 4-bit PartID.
    const bool extension = (data[0] & 0x80) != 0;
    vp8.nonReferenceFrame = (data[0] & 0x20) != 0;
    vp8.beginningOfPartition = (data[0] & 0x10) != 0;
    vp8.partitionID = data[0] & 0x0F;
    // An out-of-range PartID fails without a trace.
    if (vp8.partitionID > kVp8MaxPartitionId) return false;
    ++data;
    --remaining;

    if (extension) {
        if (remaining < 1) return too_short();
        // The extension byte holds the I, L, T and K flags; each flag adds its own field below.
        vp8.hasPictureID = (data[0] & 0x80) != 0;
        vp8.hasTl0PicIdx = (data[0] & 0x40) != 0;
        vp8.hasTID = (data[0] & 0x20) != 0;
        vp8.hasKeyIdx = (data[0] & 0x10) != 0;
        ++data;
        --remaining;
        if (vp8.hasPictureID) {
            if (remaining < 1) return too_short();
            // The top bit selects a 15-bit id spread over two bytes; example: 0x81 0x23 gives
            // (0x01 << 8) | 0x23 = 291.
            if (data[0] & 0x80) {
                if (remaining < 2) return too_short();
                vp8.pictureID = (data[0] & 0x7F) << 8 | data[1];
                data += 2;
                remaining -= 2;
            } else {
                vp8.pictureID = data[0] & 0x7F;
                ++data;
                --remaining;
            }
        }
        if (vp8.hasTl0PicIdx) {
            if (remaining < 1) return too_short();
            vp8.tl0PicIdx = data[0];
            ++data;
            --remaining;
        }
        // TID and KEYIDX share one byte: TID in the top two bits, the layer-sync flag next, and
        // KEYIDX in the low five bits.
        if (vp8.hasTID || vp8.hasKeyIdx) {
            if (remaining < 1) return too_short();
            if (vp8.hasTID) {
                vp8.tID = data[0] >> 6;
                vp8.layerSync = (data[0] & 0x20) != 0;
            }
            if (vp8.hasKeyIdx) vp8.keyIdx = data[0] & 0x1F;
            ++data;
            --remaining;
        }
    }
    // The descriptor must be followed by at least one payload byte.
    if (remaining == 0) return too_short();

    parsedPacket.frameType = kPFrame;
    // Only the first packet of partition 0 carries the frame tag; every other packet is reported
    // as a delta frame.
    if (vp8.beginningOfPartition && vp8.partitionID == 0) {
        // Bit 0 of the frame tag is 0 for a key frame.
        parsedPacket.frameType = (data[0] & 1) ? kPFrame : kIFrame;
        if (parsedPacket.frameType == kIFrame) {
            if (remaining < kVp8KeyFrameHeaderLength) return too_short();
            // Width and height are little-endian, and the mask drops the two scaling bits.
            // Example: bytes 0x80, 0x02 give 640.
            vp8.frameWidth = (data[6] | data[7] << 8) & 0x3FFF;
            vp8.frameHeight = (data[8] | data[9] << 8) & 0x3FFF;
        }
    }
    // data now points past the descriptor into the caller's buffer.
    vp8.data = data;
    vp8.dataLength = static_cast<uint16_t>(remaining);
    return true;
}

}  // namespace ModuleRTPUtility
}  // namespace webrtc
