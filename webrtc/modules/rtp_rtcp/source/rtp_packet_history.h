// Copies of the RTP packets a sender has sent, kept in a ring of slots so that lost
// packets can be sent again on a NACK and an earlier packet's header can be found by its
// RTP timestamp.  Each slot also keeps the packet's sequence number, length, a time
// value of the caller's choosing (capture time in ms for video, the RTP timestamp for
// audio), the time of its last resend and how it was stored.
//
//   RTPPacketHistory history(id, clock);
//   history.SetStorePacketsStatus(true, 400, 1500);
//   history.PutRTPPacket(packet, length, 1272, capture_time_ms, kAllowRetransmission);
//   history.GetRTPPacket(seq, rtt_ms, buffer, &length, &stored_time_ms, &type);
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_

#include <stdint.h>

#include <atomic>
#include <vector>

#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

class Clock;
class CriticalSectionWrapper;

class RTPPacketHistory {
public:
    RTPPacketHistory(int32_t id, Clock* clock);
    ~RTPPacketHistory();
    RTPPacketHistory(const RTPPacketHistory&) = delete;
    RTPPacketHistory& operator=(const RTPPacketHistory&) = delete;

    // Each enable adds a use and makes sure of number_to_store slots; the ring may grow
    // up to max_store_number on a NACK for a packet it no longer holds.  The last
    // disable releases every slot.
    void SetStorePacketsStatus(bool enable, uint16_t number_to_store, uint16_t max_store_number);
    bool StorePackets() const;

    // Stores a copy; max_packet_length widens every slot when larger than before.  0 when
    // stored or not to be stored, -1 for a packet that does not fit.
    int32_t PutRTPPacket(const uint8_t* packet, uint16_t packet_length, uint16_t max_packet_length,
                         int64_t capture_time_ms, StorageType type);
    // Overwrites the stored packet's first rtp_header_length bytes.
    int32_t ReplaceRTPHeader(const uint8_t* packet, uint16_t sequence_number, uint16_t rtp_header_length);
    // Copies a stored packet out; packet_length is the capacity on entry.  A packet
    // resent less than min_elapsed_time_ms ago is still returned (the case is traced).
    bool GetRTPPacket(uint16_t sequence_number, uint32_t min_elapsed_time_ms, uint8_t* packet,
                      uint16_t* packet_length, int64_t* stored_time_ms, StorageType* type);
    // Copies the fixed header and CSRC list of the newest packet stored with this time
    // value; packet_header_length is the capacity on entry.
    bool GetRTPPacketHeaderByTimestamp(uint32_t timestamp, uint8_t* packet_header, uint8_t* packet_header_length);
    bool HasRTPPacket(uint16_t sequence_number) const;
    void UpdateResendTime(uint16_t sequence_number);

    // Slots in the ring (for tests and the status dump).
    uint16_t StoreSize() const;

private:
    // Resizes the ring to number_to_store slots, keeping the stored packets in order.
    void Allocate(uint16_t number_to_store);
    void Free();
    uint16_t NewestIndex() const;
    uint16_t FilledSlots() const;
    bool FindSeqNum(uint16_t sequence_number, uint16_t* index) const;
    bool FindTimestamp(uint32_t timestamp, uint16_t* index) const;

    const int32_t id_;
    Clock* const clock_;
    CriticalSectionWrapper* const critsect_;
    // Uses of the history; changed under the lock, read without it on the send path
    // so that a sender that stores nothing takes no lock per packet.
    std::atomic<uint8_t> store_;
    uint16_t store_size_;
    uint16_t max_store_size_;
    uint32_t prev_index_;
    bool store_full_;
    uint16_t max_packet_length_;

    std::vector<std::vector<uint8_t> > stored_packets_;
    std::vector<uint16_t> stored_seq_nums_;
    std::vector<uint16_t> stored_lengths_;
    std::vector<int64_t> stored_times_;
    std::vector<int64_t> stored_resend_times_;
    std::vector<StorageType> stored_types_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_PACKET_HISTORY_H_
