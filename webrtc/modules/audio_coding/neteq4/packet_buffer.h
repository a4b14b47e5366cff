// The audio jitter buffer of a voice channel: received payloads in playout order,
// bounded by a packet count and a payload byte count, with duplicate rejection,
// flushing on payload-type changes and per-interval arrival statistics.  No lock: the
// voice channel serialises every call.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_PACKET_BUFFER_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_PACKET_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include "webrtc/modules/audio_coding/neteq4/packet.h"

namespace webrtc {

class DecoderDatabase;

class PacketBuffer {
public:
    enum BufferReturnCodes {
        kOK = 0,
        kFlushed = 1,
        kNotFound = 2,
        kBufferEmpty = 3,
        kInvalidPacket = 4,
        kInvalidPointer = 5,
        kDuplicatePacket = 6,
        kOversizePacket = 7
    };

    PacketBuffer(size_t max_number_of_packets, size_t max_memory_bytes, int id);
    virtual ~PacketBuffer();

    // Deletes every packet and restarts the arrival statistics.
    virtual void Flush();
    virtual bool Empty() const;
    // Takes ownership of the packet whatever the result.
    virtual int InsertPacket(Packet* packet);
    // Inserts every packet of the list, front first, and leaves the list empty.  A
    // speech or comfort-noise payload type other than the current one flushes first.
    virtual int InsertPacketList(PacketList* packet_list, const DecoderDatabase& decoder_database,
                                 uint8_t* current_rtp_payload_type, uint8_t* current_cng_rtp_payload_type);
    virtual int NextTimestamp(uint32_t* next_timestamp) const;
    // First timestamp in list order that is >= timestamp, compared without wrap-around.
    virtual int NextHigherTimestamp(uint32_t timestamp, uint32_t* next_timestamp) const;
    // Header of the next packet to play, or null; it stays the buffer's.
    virtual const RTPHeader* NextRtpHeader() const;
    // The next packet (the caller owns it), or null.  Packets right behind it with the
    // same timestamp are discarded and counted in *discard_count.
    virtual Packet* GetNextPacket(int* discard_count);
    // GetNextPacket that appends the packet to *packets, moving its list node along.
    Packet* MoveNextPacket(PacketList* packets, int* discard_count);
    virtual int DiscardNextPacket();
    // Discards packets from the front while they are older than timestamp_limit.
    virtual int DiscardOldPackets(uint32_t timestamp_limit);
    virtual int NumPacketsInBuffer() const;
    // Timestamp distance from the first to the last packet.
    virtual int TsDistanceInBuffer() const;
    // Sum of the packets' durations as their decoders report them; last_decoded_length
    // stands in for a packet whose duration is unknown.
    virtual int NumSamplesInBuffer(DecoderDatabase* decoder_database, int last_decoded_length) const;
    virtual void IncrementWaitingTimes(int inc);
    virtual int current_memory_bytes() const;

    // About once a second: packet rate and payload byte rate of the arrivals since the
    // last report, each averaged with the report before.  now in milliseconds.
    void IncomingRateStatistics(uint32_t* framerate, uint32_t* bitrate, int64_t now);

    // Deletes the first packet of a list; false when the list is empty.
    static bool DeleteFirstPacket(PacketList* packet_list);
    static void DeleteAllPackets(PacketList* packet_list);

private:
    PacketBuffer(const PacketBuffer&) = delete;
    PacketBuffer& operator=(const PacketBuffer&) = delete;

    bool IsFull(const Packet& packet) const;
    // Where a packet goes: the list position to insert before, or buffer_.end() with
    // *duplicate set when an equal packet is buffered.
    PacketList::iterator PlaceBySequenceNumber(const Packet& packet, bool* duplicate);
    PacketList::iterator PlaceByTimestamp(const Packet& packet, bool* duplicate);
    // The checks of an insertion: kOK or kFlushed with *position where the packet goes;
    // any other result has deleted the packet.  Inlined: both insertions are per packet.
    [[gnu::always_inline]] inline int PlacePacket(Packet* packet, PacketList::iterator* position);
    [[gnu::always_inline]] inline void CountInserted(const Packet& packet);
    // Unlinks the first packet and takes it off the counters.
    Packet* UnlinkFirstPacket();

    const int32_t id_;
    const size_t max_number_of_packets_;
    const size_t max_memory_bytes_;
    int current_number_of_packets_;
    int current_memory_bytes_;
    PacketList buffer_;
    uint32_t incoming_frame_count_;
    uint32_t incoming_frame_rate_;
    uint32_t incoming_bit_count_;  // bytes
    uint32_t incoming_bit_rate_;
    uint32_t incoming_red_bit_count_;
    uint32_t incoming_red_bit_rate_;
    uint32_t incoming_duplicate_bit_count_;
    uint32_t incoming_duplicate_bit_rate_;
    int64_t incoming_last_time_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_PACKET_BUFFER_H_
