/*
 * Holds copies of RTCP packets in a FIFO list guarded by one critical section, with an atomic
 * count kept beside it for lock-free emptiness checks. Queue copies and appends, emptying the
 * whole list first once kRtcpQueueMaxPackets are held. A media sender enters the lock, reads the
 * list, deletes the front packet itself, calls RemovePacketFromRtcpListQuor to unlink it, then
 * leaves.
 */
#include "webrtc/modules/rtp_rtcp/source/rtcp_packet_queue.h"

#include <string.h>

#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {

// Copies the bytes, so the caller's buffer is not referenced after the call; the destructor frees
// the copy.
RtcpPacket::RtcpPacket(const uint8_t* bytes, uint16_t length) : data(new uint8_t[length]), len(length) {
    memcpy(data, bytes, length);
}

RtcpPacket::~RtcpPacket() { delete[] data; }

RtcpPacketQueue::RtcpPacketQueue()
    : rtcp_critsect_quor_(CriticalSectionWrapper::CreateCriticalSection()), rtcp_num_(0) {}

RtcpPacketQueue::~RtcpPacketQueue() {
    FreeAll();
    delete rtcp_critsect_quor_;
}

// Returns len on success. The copy is made before the lock is taken, so allocation does not hold
// up a media sender.
int32_t RtcpPacketQueue::Queue(const uint8_t* data, uint16_t len) {
    if (data == nullptr || len == 0 || len > kRtcpExtMaxLength) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "RTCP packet of %u bytes cannot travel in RTP, dropped", len);
        return -1;
    }
    RtcpPacket* packet = new RtcpPacket(data, len);
    CriticalSectionScoped lock(rtcp_critsect_quor_);
    // A stalled media stream drops the old reports at once rather than growing.
    if (rtcp_num_ >= kRtcpQueueMaxPackets) FreeAll();
    rtcp_list_.push_back(packet);
    // A relaxed load and store are enough because every writer holds the lock; MaybeQueued only
    // needs a recent value.
    rtcp_num_.store(rtcp_num_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return len;
}

RtcpPacketList* RtcpPacketQueue::GetRtcpPacketListQuor() { return &rtcp_list_; }

void RtcpPacketQueue::RemovePacketFromRtcpListQuor() {
    CriticalSectionScoped lock(rtcp_critsect_quor_);
    if (rtcp_list_.empty()) return;
    rtcp_list_.pop_front();
    rtcp_num_.store(rtcp_num_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

void RtcpPacketQueue::EnterCritsectionRtcpListQuor() { rtcp_critsect_quor_->Enter(); }

void RtcpPacketQueue::LeaveCritsectionRtcpListQuor() { rtcp_critsect_quor_->Leave(); }

uint32_t RtcpPacketQueue::Size() const {
    CriticalSectionScoped lock(rtcp_critsect_quor_);
    return rtcp_num_.load(std::memory_order_relaxed);
}

void RtcpPacketQueue::FreeAll() {
    CriticalSectionScoped lock(rtcp_critsect_quor_);
    for (RtcpPacket* packet : rtcp_list_) delete packet;
    rtcp_list_.clear();
    rtcp_num_.store(0, std::memory_order_relaxed);
}

}  // namespace webrtc
