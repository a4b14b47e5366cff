// Header-extension element 102 (checksum kind 1) and the packet checksum it carries,
// CRC-16/MODBUS over the whole packet with the checksum value taken as 0.
//
//   RTPCsumExtHdr csum;
//   csum.Reset(packet, block_start + 4);
//   csum.Build(frame_csum, start_code_length, 0);   // element only; caller writes the block header
//   ...                                              // every other byte of the packet
//   csum.Calc(packet, packet_length);                // fills the packet checksum
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_CSUM_EXT_HDR_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_CSUM_EXT_HDR_H_

#include <stdint.h>

namespace webrtc {

class RTPCsumExtHdr {
public:
    RTPCsumExtHdr() : startPos_(0), startPosOffset_(0), extensionLength_(0), csumOffset_(0) {}

    // Points at a packet buffer and the offset the element goes to; 1.
    int Reset(uint8_t* startPos, uint16_t startPosOffset);
    // Points at a packet-checksum value (the receiver's use); 1.
    int setCsumOffset(uint16_t csumOffset);
    // Writes element 102: item 1 unless payloadCsum is 0, item 2 unless startCodeLength
    // is 0, item 3 always.  Returns the bytes written since Reset.
    uint16_t Build(uint16_t payloadCsum, uint8_t startCodeLength, uint16_t pktCsum);
    // Checksum of len bytes of buff with the value at the checksum offset taken as 0;
    // stores it there.  An offset whose two bytes are not within the len bytes is
    // neither cleared nor written.  -1 for a null buffer or a negative length.
    int32_t Calc(uint8_t* buff, int32_t len);

    uint16_t csumOffset() const { return csumOffset_; }

    static uint16_t Crc16Byte(uint16_t crc, uint8_t data);
    static uint16_t CsumCrc16(uint16_t crc, const uint8_t* buffer, int32_t len);

private:
    uint8_t* startPos_;
    uint16_t startPosOffset_;
    uint16_t extensionLength_;
    uint16_t csumOffset_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_CSUM_EXT_HDR_H_
