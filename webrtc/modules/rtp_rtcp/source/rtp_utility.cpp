/*
 * Holds the RTP helpers: the payload pointer and length from a parsed header, case-insensitive
 * name comparison, NTP-to-RTP and NTP-to-millisecond conversion, and the header parser. Parse
 * checks the fixed header, CSRC list, extension block and padding against the buffer length before
 * it trusts any length field. It then hands the extension area to the one-byte or two-byte element
 * walker, chosen by the block's profile word. The two-byte walker dispatches each element by the
 * type the extension map gives its id. One RedBlockParse is carried across that loop, so a RED
 * block split over several elements is put back together, and it is withdrawn at the end if its
 * pieces do not add up.
 */
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

#include <string.h>
#include <strings.h>

#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace ModuleRTPUtility {

const uint8_t* GetPayloadData(const RTPHeader& rtp_header, const uint8_t* packet) {
    return packet + rtp_header.headerLength;
}

uint16_t GetPayloadDataLength(const RTPHeader& rtp_header, const uint16_t packet_length) {
    // Computed in int so that padding plus header larger than the packet comes out negative and is
    // clamped to 0 instead of wrapping: a packet of 20 bytes with a 16-byte header and 8 bytes of
    // padding gives -4, so 0.
    const int length = packet_length - rtp_header.paddingLength - rtp_header.headerLength;
    return length > 0 ? static_cast<uint16_t>(length) : 0;
}

bool StringCompare(const char* str1, const char* str2, const uint32_t length) {
    return strncasecmp(str1, str2, length) == 0;
}

// Masking keeps the shift below the type's width, which would otherwise be undefined behaviour;
// pow2(33) gives 2.
uint32_t pow2(uint8_t exp) { return 1u << (exp & 31); }

uint32_t ConvertNTPTimeToRTP(uint32_t NTPsec, uint32_t NTPfrac, uint32_t freq) {
    // The fraction field divided by kMagicNtpFractionalUnit is the fractional second; a float
    // keeps only 24 bits of mantissa, so the fraction is coarse.
    const float ftemp = static_cast<float>(NTPfrac) / static_cast<float>(kMagicNtpFractionalUnit);
    const uint32_t tmp = static_cast<uint32_t>(ftemp * static_cast<float>(freq));
    // NTPsec * freq wraps modulo 2^32, just as RTP timestamps do.
    return NTPsec * freq + tmp;
}

uint32_t ConvertNTPTimeToMS(uint32_t NTPsec, uint32_t NTPfrac) {
    const float ftemp = static_cast<float>(NTPfrac) / static_cast<float>(kMagicNtpFractionalUnit);
    const uint32_t ms = static_cast<uint32_t>(ftemp * 1000.0f);
    return NTPsec * 1000 + ms;
}

uint32_t GetCurrentRTP(Clock* clock, uint32_t freq) {
    // A null clock falls back to the process's real-time clock.
    Clock* const source = clock ? clock : Clock::GetRealTimeClock();
    uint32_t secs = 0;
    uint32_t frac = 0;
    source->CurrentNtp(secs, frac);
    return ConvertNTPTimeToRTP(secs, frac, freq);
}

bool RTPHeaderFits(const uint8_t* packet, size_t length) {
    if (packet == nullptr || length < 12 || (packet[0] >> 6) != 2) return false;
    // 12 fixed bytes plus 4 per CSRC; the 4-bit count allows at most 15 CSRCs, so at most 72
    // bytes.
    size_t header = 12 + 4 * static_cast<size_t>(packet[0] & 0x0F);
    if (length < header) return false;
    if (packet[0] & 0x10) {
        // The extension block opens with 4 bytes: a profile word and a length counted in 32-bit
        // words; a length field of 2 adds 12 bytes.
        if (length - header < 4) return false;
        header += 4 + 4 * static_cast<size_t>(BufferToUWord16(packet + header + 2));
        // The 0xFFFF cap matches Parse, whose headerLength is 16 bits.
        if (length < header || header > 0xFFFF) return false;
    }
    // With the P bit set, the last byte is the padding count, and it may not reach into the
    // header: 30 bytes after a 20-byte header allow at most 10.
    return !(packet[0] & 0x20) || packet[length - 1] <= length - header;
}

RTPHeaderParser::RTPHeaderParser(const uint8_t* rtpData, const size_t rtpDataLength, int32_t id)
    : _ptrRTPDataBegin(rtpData), _ptrRTPDataEnd(rtpData ? rtpData + rtpDataLength : 0), _id(id) {}

bool RTPHeaderParser::RTCP() const {
    // Four bytes cover the version bits and the packet-type byte tested below.
    if (!_ptrRTPDataBegin || _ptrRTPDataEnd - _ptrRTPDataBegin < 4) return false;
    if ((_ptrRTPDataBegin[0] >> 6) != 2) return false;
    const uint8_t payload_type = _ptrRTPDataBegin[1];
    return payload_type == 192 || payload_type == 195 || (payload_type >= 200 && payload_type <= 207);
}

bool RTPHeaderParser::Parse(RTPHeader& parsedPacket, const RtpHeaderExtensionMap* ptrExtensionMap) const {
    if (!_ptrRTPDataBegin) return false;
    const uint8_t* const data = _ptrRTPDataBegin;
    const size_t length = static_cast<size_t>(_ptrRTPDataEnd - _ptrRTPDataBegin);
    // Every RTP packet needs the 12-byte fixed header with version 2 in its top two bits.
    if (length < 12 || (data[0] >> 6) != 2) return false;

    const bool P = (data[0] & 0x20) != 0;
    const bool X = (data[0] & 0x10) != 0;
    const uint8_t CC = data[0] & 0x0F;
    const size_t csrc_end = 12 + 4 * static_cast<size_t>(CC);
    if (length < csrc_end) return false;

    parsedPacket.markerBit = (data[1] & kRtpMarkerBitMask) != 0;
    parsedPacket.payloadType = data[1] & 0x7F;
    parsedPacket.sequenceNumber = BufferToUWord16(data + 2);
    parsedPacket.timestamp = BufferToUWord32(data + 4);
    parsedPacket.ssrc = BufferToUWord32(data + 8);
    parsedPacket.numCSRCs = CC;
    // Taken from the last byte and checked against the header length below, once the extension
    // block is known.
    parsedPacket.paddingLength = P ? data[length - 1] : 0;
    for (uint8_t i = 0; i < CC; ++i) parsedPacket.arrOfCSRCs[i] = BufferToUWord32(data + 12 + 4 * i);
    // Only these two extension values are reset, so a packet without those elements reports 0 for
    // them.
    parsedPacket.extension.transmissionTimeOffset = 0;
    parsedPacket.extension.absoluteSendTime = 0;
    // The header length without an extension; the X branch below widens it.
    parsedPacket.headerLength = static_cast<uint16_t>(csrc_end);

    uint16_t profile = 0;
    size_t block_bytes = 0;
    if (X) {
        // The profile and length words must both lie inside the packet.
        if (length - csrc_end < 4) return false;
        profile = BufferToUWord16(data + csrc_end);
        // Counted in full width: a length field claiming more than the packet holds is
        // invalid, never folded into a short block.
        block_bytes = 4 * static_cast<size_t>(BufferToUWord16(data + csrc_end + 2));
        if (length - csrc_end - 4 < block_bytes) return false;
        if (csrc_end + 4 + block_bytes > 0xFFFF) return false;  // headerLength is 16 bits
        parsedPacket.headerLength = static_cast<uint16_t>(csrc_end + 4 + block_bytes);
    }
    // Padding that reaches into the header would make the payload length wrap.
    if (parsedPacket.paddingLength > length - parsedPacket.headerLength) return false;

    if (X) {
        const uint8_t* const area = data + csrc_end + 4;
        // Any other profile leaves the elements unread, but the packet still parses as valid.
        if (profile == kRtpOneByteHeaderExtensionId) {
            ParseOneByteExtensionHeader(parsedPacket, ptrExtensionMap, area + block_bytes, area);
        } else if (profile == kRtpTwoByteHeaderExtensionId) {
            ParseTwoByteExtensionHeader(parsedPacket, ptrExtensionMap, area + block_bytes, area);
        }
    }
    return true;
}

void RTPHeaderParser::ParseOneByteExtensionHeader(RTPHeader& parsedPacket,
                                                  const RtpHeaderExtensionMap* ptrExtensionMap,
                                                  const uint8_t* ptrRTPDataExtensionEnd, const uint8_t* ptr) const {
    // Without a map no id can be resolved, so nothing is read.
    if (!ptrExtensionMap) return;
    while (ptr < ptrRTPDataExtensionEnd) {
        if (*ptr == 0) {  // padding
            ++ptr;
            continue;
        }
        const uint8_t id = *ptr >> 4;
        // The 4-bit field holds the data length minus one, so an element carries 1 to 16 bytes.
        const uint8_t len = *ptr & 0x0F;  // data length - 1
        ++ptr;
        // Id 15 ends the walk: later elements are not read.
        if (id == 15) {
            Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "Ext id: 15 encountered, parsing terminated.");
            return;
        }
        RTPExtensionType type;
        // Unlike the two-byte walker, an id missing from the map ends the walk here instead of
        // being skipped.
        if (ptrExtensionMap->GetType(id, &type) != 0) {
            Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "Failed to find extension id: %d", id);
            return;
        }
        // The element's len + 1 data bytes must lie inside the block.
        if (len + 1 > ptrRTPDataExtensionEnd - ptr) {
            Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Extension element %d of length %d runs past the block", id,
                       len + 1);
            return;
        }
        switch (type) {
        case kRtpExtensionTransmissionTimeOffset: {
            // A len field of 2 means 3 data bytes, the size of a 24-bit value.
            if (len != 2) {
                Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Incorrect transmission time offset len: %d", len);
                return;
            }
            uint32_t value = BufferToUWord24(ptr);
            // Sign-extends the 24-bit value: 0xFFFFFE becomes -2.
            if (value & 0x800000) value |= 0xFF000000;  // 24-bit signed
            parsedPacket.extension.transmissionTimeOffset = static_cast<int32_t>(value);
            break;
        }
        case kRtpExtensionAbsoluteSendTime:
            if (len != 2) {
                Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Incorrect absolute send time len: %d", len);
                return;
            }
            parsedPacket.extension.absoluteSendTime = BufferToUWord24(ptr);
            break;
        case kRtpExtensionAudioLevel:
            break;  // known, but this form's level is not used
        default:
            Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "Extension type not implemented.");
            return;
        }
        // Steps past the data to the next element's id/length byte.
        ptr += len + 1;
    }
}

bool RTPHeaderParser::LengthIs(uint8_t length, uint8_t expected, const char* complaint) const {
    if (length == expected) return true;
    Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s", complaint);
    return false;
}

void RTPHeaderParser::ParseCsumElement(RTPHeader& parsedPacket, const uint8_t* data, uint8_t length) const {
    RTPCsumExtension& csum = parsedPacket.extension.csum;
    // The element's first byte must be 1; type-length-value items follow.
    if (length < 1 || data[0] != 1) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Incorrect CSUM type");
        return;
    }
    size_t pos = 1;
    while (pos < length) {
        if (data[pos] == 0) {  // padding between items
            ++pos;
            continue;
        }
        // Each item needs at least a type byte and a length byte.
        if (length - pos < 2) break;
        const uint8_t item = data[pos];
        const uint8_t item_length = data[pos + 1];
        const uint8_t* const value = data + pos + 2;
        // An item running past the element ends the scan; the items before it stay recorded.
        if (item_length > length - pos - 2) {
            Trace::Add(kTraceError, kTraceRtpRtcp, _id, "CSUM item %d runs past the element", item);
            break;
        }
        switch (item) {
        case 1:
            if (LengthIs(item_length, 2, "Incorrect CSUM tlv length")) {
                csum.hasCsum = true;
                csum.csum = BufferToUWord16(value);
            }
            break;
        case 2:
            if (LengthIs(item_length, 1, "Incorrect startcode tlv length")) {
                csum.hasStartCode = true;
                csum.startCodeLength = value[0];
            }
            break;
        case 3:
            if (LengthIs(item_length, 2, "incorrect pktcsum tlv length")) {
                csum.hasPktCsum = true;
                // Stores where the checksum bytes sit, counted from the start of the packet, so
                // the reader can find them inside the packet later.
                csum.pktCsumOffset = static_cast<uint16_t>(value - _ptrRTPDataBegin);
                csum.pktCsum = BufferToUWord16(value);
            }
            break;
        default:
            Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "Extension type not implemented.");
            break;
        }
        pos += 2 + item_length;
    }
}

void RTPHeaderParser::ParseRedElement(RTPHeaderExtension& ext, RedBlockParse* red, const uint8_t* data,
                                      uint8_t len) const {
    // The state starts complete and not found, so the first RED element in the packet takes this
    // branch.
    if (red->complete && !red->found) {
        ext.red.Clear();
        ext.red.isRed = true;
        red->found = true;
        // A zero-length element marks the packet as RED without carrying a block.
        if (len == 0) return;  // RED without a block
        // Byte 0 holds the payload type in its low 7 bits. The next 24 bits split as a 14-bit
        // timestamp offset over a 10-bit block length: 0x000C05 gives offset 3 and length 5. The
        // last word holds the marker in its top bit and a 13-bit sequence offset above the two low
        // bits.
        if (len >= kRedExtRedHeaderLength) {
            const uint32_t word = BufferToUWord24(data + 1);
            const uint16_t tail = BufferToUWord16(data + 4);
            ext.red.blockPT = data[0] & 0x7F;
            ext.red.timestampOffset = static_cast<uint16_t>(word >> 10);
            ext.red.blockLength = static_cast<uint16_t>(word & 0x3FF);
            ext.red.markerBit = (tail & 0x8000) != 0;
            ext.red.seqnumberOffset = static_cast<uint16_t>((tail >> 2) & 0x1FFF);
        }
        // The first element carries at most kRedExtRedDataLength bytes of the block; later
        // elements carry the rest.
        const uint16_t first = ext.red.blockLength < kRedExtRedDataLength ? ext.red.blockLength : kRedExtRedDataLength;
        // An element shorter than the header always fails here, since first plus the header length
        // exceeds it.
        if (len != first + kRedExtRedHeaderLength) {
            Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "Incorrect RED length (first element)");
            red->error = true;
            return;
        }
        // The block is pointed at in the packet only when PointRedBlockIntoPacket was called and
        // the whole block came in this element. Otherwise a buffer of the full block length is
        // allocated, and later elements fill it.
        if (ext.red.blockLength != 0 && _redBlockInPacket && first == ext.red.blockLength) {
            ext.red.payload = const_cast<uint8_t*>(data + kRedExtRedHeaderLength);
            ext.red.payloadInPacket = true;
        } else if (ext.red.blockLength != 0) {
            ext.red.payload = new uint8_t[ext.red.blockLength];
            memcpy(ext.red.payload, data + kRedExtRedHeaderLength, first);
        }
        red->pos = first;
        // Bytes still owed by later elements; the block is complete once none remain.
        red->remaining = static_cast<uint16_t>(ext.red.blockLength - first);
        red->complete = red->remaining == 0;
    } else if (red->complete) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Found multiple red packet, ignore subsequent ones");
    } else if (!red->error) {
        // Each continuation element must carry exactly min(remaining, kRedExtMaxLength) bytes.
        const uint16_t expected = red->remaining < kRedExtMaxLength ? red->remaining : kRedExtMaxLength;
        if (len != expected) {
            Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Incorrect RED length (subsequent element)");
            red->error = true;
            return;
        }
        // Reached only while bytes remain, which means the block did not fit the first element and
        // so was copied into the allocated buffer.
        memcpy(ext.red.payload + red->pos, data, len);
        red->pos = static_cast<uint16_t>(red->pos + len);
        red->remaining = static_cast<uint16_t>(red->remaining - len);
        red->complete = red->remaining == 0;
    }
}

void RTPHeaderParser::ParseTwoByteExtensionHeader(RTPHeader& parsedPacket,
                                                  const RtpHeaderExtensionMap* ptrExtensionMap,
                                                  const uint8_t* ptrRTPDataExtensionEnd, const uint8_t* ptr) const {
    // An empty area or a missing map leaves the header untouched.
    if (!ptrExtensionMap || ptr >= ptrRTPDataExtensionEnd) return;
    RTPHeaderExtension& ext = parsedPacket.extension;
    // RED state lives for one packet only.
    RedBlockParse red;

    while (ptr < ptrRTPDataExtensionEnd) {
        if (*ptr == 0) {  // padding
            ++ptr;
            continue;
        }
        // The element needs both its id byte and its length byte inside the block.
        if (ptrRTPDataExtensionEnd - ptr < 2) {
            Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Extension element %d runs past the block", *ptr);
            break;
        }
        const uint8_t id = ptr[0];
        const uint8_t len = ptr[1];
        const uint8_t* const data = ptr + 2;
        if (len > ptrRTPDataExtensionEnd - data) {
            Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Extension element %d of length %d runs past the block", id,
                       len);
            break;
        }
        // Advancing before the lookup lets an unknown id be skipped with continue, while the
        // elements after it are still read.
        ptr = data + len;

        RTPExtensionType type;
        if (ptrExtensionMap->GetType(id, &type) != 0) {
            Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "Failed to find extension id: %d", id);
            continue;
        }
        switch (type) {
        case kRtpExtensionAudioLevel:
            if (LengthIs(len, 1, "Incorrect AudioLevel length")) {
                ext.audiolevel.includeAudioLevel = true;
                // The top bit is the V flag and the low 7 bits are the level.
                ext.audiolevel.V = (data[0] & 0x80) != 0;
                ext.audiolevel.audioLevel = data[0] & 0x7F;
            }
            break;
        case kRtpExtensionRed:
            ParseRedElement(ext, &red, data, len);
            break;
        case kRtpExtensionRtx:
            if (LengthIs(len, kRtxHeaderSize, "Incorrect RTX length")) {
                ext.rtx.isRtx = true;
                ext.rtx.rtxSeqNum = BufferToUWord16(data);
            }
            break;
        case kRtpExtensionRtcp:
            if (len < 4) {
                Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Incorrect RTCP length");
                break;
            }
            // The bytes are copied into a new buffer of len bytes, so the header does not point
            // into the packet.
            ext.rtcp.Clear();
            ext.rtcp.hasRtcp = true;
            ext.rtcp.length = len;
            ext.rtcp.data = new uint8_t[len];
            memcpy(ext.rtcp.data, data, len);
            break;
        case kRtpExtensionCsum:
            ParseCsumElement(parsedPacket, data, len);
            break;
        case kRtpExtensionKeyframe:
            if (LengthIs(len, 2, "Incorrect KEYFRAME length")) {
                ext.keyframe.isKeyframe = true;
                ext.keyframe.lowSeqNum = BufferToUWord16(data);
            }
            break;
        default:
            Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "Extension type not implemented.");
            break;
        }
    }

    // Bytes still owed mean that continuation elements were missing.
    if (red.remaining != 0) Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Incorrect RED element (all element)");
    if (red.remaining != 0 || red.error) {
        // A block whose pieces do not add up is withdrawn whole.
        ext.red.isRed = false;
        // Only a copied block is freed; a block that points into the packet belongs to the
        // caller's buffer.
        if (!ext.red.payloadInPacket) delete[] ext.red.payload;
        ext.red.payload = 0;
        ext.red.payloadInPacket = false;
        ext.red.blockLength = 0;
    }
}

}  // namespace ModuleRTPUtility
}  // namespace webrtc
