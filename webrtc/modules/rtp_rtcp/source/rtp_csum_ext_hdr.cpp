#include "webrtc/modules/rtp_rtcp/source/rtp_csum_ext_hdr.h"

#include <array>

#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace webrtc {
namespace {

// Checksum kind 1 and its items.
const uint8_t kCsumKind = 1;
const uint8_t kItemFrameCsum = 1;
const uint8_t kItemStartCode = 2;
const uint8_t kItemPacketCsum = 3;

// CRC-16/MODBUS: reflected polynomial 0xA001, start 0xFFFF, no final XOR.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (uint16_t i = 0; i < 256; ++i) {
        uint16_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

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
    csumOffset_ = static_cast<uint16_t>(p - startPos_);
    ModuleRTPUtility::AssignUWord16ToBuffer(p, pktCsum);

    extensionLength_ = static_cast<uint16_t>(extensionLength_ + 2 + length);
    return extensionLength_;
}

int32_t RTPCsumExtHdr::Calc(uint8_t* buff, int32_t len) {
    if (!buff || len < 0) return -1;
    // The value is cleared and stored only where it lies within the len bytes given.
    const bool inside = len >= 2 && csumOffset_ <= len - 2;
    if (inside) ModuleRTPUtility::AssignUWord16ToBuffer(buff + csumOffset_, 0);
    const uint16_t crc = CsumCrc16(0xFFFF, buff, len);
    if (inside) ModuleRTPUtility::AssignUWord16ToBuffer(buff + csumOffset_, crc);
    return crc;
}

uint16_t RTPCsumExtHdr::Crc16Byte(uint16_t crc, uint8_t data) {
    return static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data) & 0xFF]);
}

uint16_t RTPCsumExtHdr::CsumCrc16(uint16_t crc, const uint8_t* buffer, int32_t len) {
    for (int32_t i = 0; i < len; ++i) crc = Crc16Byte(crc, buffer[i]);
    return crc;
}

}  // namespace webrtc
