/*
 * Writes the checksum header-extension element and fills in its packet checksum. Reset points at
 * the packet and the element's offset. Build writes the element and records where the
 * packet-checksum value lies. Calc, run once every other byte of the packet is in place, computes
 * the CRC with that value taken as 0 and stores it there. A receiver points at the value with
 * setCsumOffset instead of Build.
 */
#include "webrtc/modules/rtp_rtcp/source/rtp_csum_ext_hdr.h"

#include "source/common/vorl_crc16.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace webrtc {
namespace {

// Checksum kind 1 and its items.
const uint8_t kCsumKind = 1;
const uint8_t kItemFrameCsum = 1;
const uint8_t kItemStartCode = 2;
const uint8_t kItemPacketCsum = 3;

}  // namespace

int RTPCsumExtHdr::Reset(uint8_t* startPos, uint16_t startPosOffset) {
    startPos_ = startPos;
    startPosOffset_ = startPosOffset;
    extensionLength_ = 0;
    csumOffset_ = 0;
    return 1;
}

int RTPCsumExtHdr::setCsumOffset(uint16_t csumOffset) {
    csumOffset_ = csumOffset;
    return 1;
}

uint16_t RTPCsumExtHdr::Build(uint16_t payloadCsum, uint8_t startCodeLength, uint16_t pktCsum) {
    if (!startPos_) return extensionLength_;
    const uint16_t start = static_cast<uint16_t>(startPosOffset_ + extensionLength_);
    uint8_t* p = startPos_ + start;
    // Kind byte 1 plus three items of 4 bytes each. With payloadCsum 0 and startCodeLength 3 the
    // length is 9, and 11 bytes are written with the id and length.
    uint8_t length = 13;
    if (payloadCsum == 0) length -= 4;
    if (startCodeLength == 0) length -= 4;

    *p++ = kCsumExtId;
    *p++ = length;
    *p++ = kCsumKind;
    if (payloadCsum != 0) {
        *p++ = kItemFrameCsum;
        *p++ = 2;
        ModuleRTPUtility::AssignUWord16ToBuffer(p, payloadCsum);
        p += 2;
    }
    if (startCodeLength != 0) {
        *p++ = kItemStartCode;
        *p++ = 1;
        *p++ = startCodeLength;
        *p++ = 0;
    }
    *p++ = kItemPacketCsum;
    *p++ = 2;
    // Measured from the packet start, not from the element, so Calc over the whole packet finds
    // the value.
    csumOffset_ = static_cast<uint16_t>(p - startPos_);
    ModuleRTPUtility::AssignUWord16ToBuffer(p, pktCsum);

    // The 2 counts the id and length bytes that the length field leaves out.
    extensionLength_ = static_cast<uint16_t>(extensionLength_ + 2 + length);
    return extensionLength_;
}

int32_t RTPCsumExtHdr::Calc(uint8_t* buff, int32_t len) {
    if (!buff || len < 0) return -1;
    // The value is cleared and stored only where it lies within the len bytes given.
    const bool inside = len >= 2 && csumOffset_ <= len - 2;
    // Zeroing first makes the sender's CRC and a receiver's recomputation cover the same bytes.
    if (inside) ModuleRTPUtility::AssignUWord16ToBuffer(buff + csumOffset_, 0);
    const uint16_t crc = CsumCrc16(0xFFFF, buff, len);
    if (inside) ModuleRTPUtility::AssignUWord16ToBuffer(buff + csumOffset_, crc);
    return crc;
}

// The same CRC-16/MODBUS as the frame check value of the media library.
uint16_t RTPCsumExtHdr::Crc16Byte(uint16_t crc, uint8_t data) { return vorl_crc16_update(crc, &data, 1); }

uint16_t RTPCsumExtHdr::CsumCrc16(uint16_t crc, const uint8_t* buffer, int32_t len) {
    return len > 0 ? vorl_crc16_update(crc, buffer, static_cast<size_t>(len)) : crc;
}

}  // namespace webrtc
