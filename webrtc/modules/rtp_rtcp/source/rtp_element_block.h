// The two-byte-form block of header-extension elements (profile 0x1000) behind the
// header of a video packet being built, and the move of queued RTCP packets into it as
// elements 101.
//
//   RtpElementBlock block(packet, rtp_header_length);
//   uint8_t* at = block.Reserve(4);            // id, length, data
//   ...
//   const uint16_t header_length = block.Finish();   // payload goes here
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_ELEMENT_BLOCK_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_ELEMENT_BLOCK_H_

#include <stdint.h>

namespace webrtc {

class RTPSenderInterface;

class RtpElementBlock {
public:
    static constexpr uint16_t kBlockHeaderLength = 4;
    static constexpr uint16_t kElementHeaderLength = 2;

    RtpElementBlock(uint8_t* packet, uint16_t rtp_header_length)
        : packet_(packet), rtp_header_length_(rtp_header_length), end_(rtp_header_length), any_(false) {}

    // Space for one element of size bytes (its id and length included); the block
    // header is reserved before the first one.
    // Inline: every video packet reserves its elements.
    uint8_t* Reserve(uint16_t size) {
        if (!any_) {
            end_ = static_cast<uint16_t>(end_ + kBlockHeaderLength);
            any_ = true;
        }
        uint8_t* at = packet_ + end_;
        end_ = static_cast<uint16_t>(end_ + size);
        return at;
    }
    // Offset from the packet start of the next element.
    uint16_t NextOffset() const { return static_cast<uint16_t>(any_ ? end_ : end_ + kBlockHeaderLength); }
    // Bytes the block takes so far, its header included, unpadded; 0 without elements.
    uint16_t Length() const { return static_cast<uint16_t>(end_ - rtp_header_length_); }
    bool Empty() const { return !any_; }
    // Pads the elements to whole words, writes the block header and sets the X bit;
    // the header length with the block (unchanged without elements).
    uint16_t Finish();

private:
    uint8_t* const packet_;
    const uint16_t rtp_header_length_;
    uint16_t end_;
    bool any_;
};

// Moves queued RTCP packets, front first, into elements 101 while the block stays within
// budget bytes (header and padding included) and at most max_packets are taken; a
// packet that does not fit waits in the queue for a later media packet.
void MoveRtcpIntoElements(RTPSenderInterface& sender, RtpElementBlock& block, int32_t budget, int max_packets);

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_ELEMENT_BLOCK_H_
