#include "webrtc/modules/rtp_rtcp/source/rtp_element_block.h"

#include <string.h>

#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_packet_queue.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace webrtc {
namespace {

// The most zero bytes that padding to a whole word can add.
const int32_t kMaxPadding = 3;

}  // namespace

uint16_t RtpElementBlock::Finish() {
    if (!any_) return rtp_header_length_;
    const uint16_t element_bytes = static_cast<uint16_t>(end_ - rtp_header_length_ - kBlockHeaderLength);
    const uint16_t words = static_cast<uint16_t>((element_bytes + 3) / 4);
    const uint16_t padded_end = static_cast<uint16_t>(rtp_header_length_ + kBlockHeaderLength + 4 * words);
    // At most three bytes: a call to memset costs more than the stores.
    while (end_ < padded_end) packet_[end_++] = 0;
    packet_[0] |= 0x10;
    ModuleRTPUtility::AssignUWord16ToBuffer(packet_ + rtp_header_length_, kRtpTwoByteHeaderExtensionId);
    ModuleRTPUtility::AssignUWord16ToBuffer(packet_ + rtp_header_length_ + 2, words);
    return end_;
}

void MoveRtcpIntoElements(RTPSenderInterface& sender, RtpElementBlock& block, int32_t budget, int max_packets) {
    // Most media packets find nothing queued; one queued meanwhile rides in the next.
    if (!sender.RtcpQueuedQuor()) return;
    sender.EnterCritsectionRtcpListQuor();
    RtcpPacketList* list = sender.GetRtcpPacketListQuor();
    int taken = 0;
    while (!list->empty() && taken < max_packets) {
        RtcpPacket* packet = list->front();
        // The queue refuses what an element cannot carry; never let one block it.
        if (packet->len > kRtcpExtMaxLength) {
            delete packet;
            sender.RemovePacketFromRtcpListQuor();
            continue;
        }
        const int32_t need = block.Length() + (block.Empty() ? RtpElementBlock::kBlockHeaderLength : 0) +
                             RtpElementBlock::kElementHeaderLength + packet->len + kMaxPadding;
        if (need > budget) break;
        uint8_t* at = block.Reserve(static_cast<uint16_t>(RtpElementBlock::kElementHeaderLength + packet->len));
        at[0] = kRtcpExtId;
        at[1] = static_cast<uint8_t>(packet->len);
        memcpy(at + RtpElementBlock::kElementHeaderLength, packet->data, packet->len);
        delete packet;
        sender.RemovePacketFromRtcpListQuor();
        ++taken;
    }
    sender.LeaveCritsectionRtcpListQuor();
}

}  // namespace webrtc
