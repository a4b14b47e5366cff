// RTCP packets waiting to travel inside RTP header-extension element 101.  The channel
// queues them on the RTCP path; the media senders move them, front first, into outgoing
// media packets under the queue's lock.  A packet that cannot fit an element (its length
// byte) is refused when it is queued, so the media senders never meet one.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_QUEUE_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_QUEUE_H_

#include <stdint.h>

#include <atomic>

#include <list>

#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"  // kRtcpExtMaxLength

namespace webrtc {

class CriticalSectionWrapper;

// Packets queued at most; on overflow the queue is emptied first.
const uint32_t kRtcpQueueMaxPackets = 20;

// One queued packet; owns its bytes.
struct RtcpPacket {
    RtcpPacket(const uint8_t* bytes, uint16_t length);
    ~RtcpPacket();
    RtcpPacket(const RtcpPacket&) = delete;
    RtcpPacket& operator=(const RtcpPacket&) = delete;

    uint8_t* data;
    uint16_t len;
};

typedef std::list<RtcpPacket*> RtcpPacketList;

class RtcpPacketQueue {
public:
    RtcpPacketQueue();
    ~RtcpPacketQueue();

    // Queues a copy: len; -1 (nothing queued) for no data or more than 255 bytes.
    int32_t Queue(const uint8_t* data, uint16_t len);

    // The list itself, for a media sender holding the lock.
    RtcpPacketList* GetRtcpPacketListQuor();
    // Unlinks the front node; the caller has already deleted its packet.
    void RemovePacketFromRtcpListQuor();
    void EnterCritsectionRtcpListQuor();
    void LeaveCritsectionRtcpListQuor();
    uint32_t Size() const;
    // Read without the lock: false when nothing was queued as of a moment ago, so that a
    // media packet need not lock the queue to find it empty.
    bool MaybeQueued() const { return rtcp_num_.load(std::memory_order_relaxed) != 0; }

private:
    void FreeAll();

    CriticalSectionWrapper* rtcp_critsect_quor_;
    RtcpPacketList rtcp_list_;
    std::atomic<uint32_t> rtcp_num_;  // changed under the lock only
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_QUEUE_H_
