// The packet list of one video frame: keeps the frame's packets in sequence-number
// order, writes their payloads back to back into the frame slot's buffer as Annex B
// bytes, judges completeness and removes undecodable NAL units before an incomplete
// frame is delivered.  Called only by its frame slot, under the jitter buffer's lock.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_SESSION_INFO_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_SESSION_INFO_H_

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <set>

#include "webrtc/common/common_types.h"
#include "webrtc/modules/video_coding/main/source/jitter_buffer_common.h"
#include "webrtc/modules/video_coding/main/source/packet.h"

namespace webrtc {

class VCMSessionInfo {
public:
    typedef std::list<VCMPacket> PacketList;

    // A frame's packet records may take as much memory as its bytes: packets that hold
    // few bytes or none cannot grow a frame without bound.
    static constexpr size_t kMaxPackets = kMaxJBFrameSizeBytes / sizeof(VCMPacket);

    // Answers of InsertPacket besides the bytes written.
    static constexpr int kFull = -1;       // the frame holds kMaxPackets packets
    static constexpr int kDuplicate = -2;  // a packet of this sequence number and kind is held

    explicit VCMSessionInfo(int receiver_id = -1);

    void Reset();

    // Stores a copy of packet and writes its start code and payload into frame_buffer at
    // its place, moving later payloads up.  The caller guarantees room for the bytes
    // written (StartCodeBytes + sizeBytes) beyond SessionLength().  Bytes written, or
    // kFull / kDuplicate with nothing changed.  The last two arguments are not used.
    int InsertPacket(const VCMPacket& packet, uint8_t* frame_buffer, bool enable_decodable_state, int rtt_ms);

    // After the frame's bytes moved from old_base_ptr to new_base_ptr.  Either base may
    // be null only while no packet holds bytes.
    void UpdateDataPointers(const uint8_t* old_base_ptr, const uint8_t* new_base_ptr);

    // Sequence numbers; -1 when there is none.
    int LowSequenceNumber() const;
    int HighSequenceNumber() const;
    void SequenceNumber(std::set<uint16_t>& sequence_number) const;
    int SequenceNumberCount() const;

    // VP8 picture and layer details of the first packet; -1 / false for other codecs.
    int PictureId() const;
    int TemporalId() const;
    int Tl0PicId() const;
    bool LayerSync() const;
    bool NonReference() const;

    bool HaveFirstPacket() const;
    bool HaveLastPacket() const;
    // Flag the first (last) packet as the frame's first (marker) packet.
    void SetFirstPacket();
    void SetLastPacket();

    bool complete() const { return complete_; }
    bool decodable() const { return decodable_; }
    bool session_nack() const { return session_nack_; }
    int packets_not_decodable() const { return packets_not_decodable_; }
    webrtc::FrameType FrameType() const { return frame_type_; }
    void SetPreviousFrameLoss() { previous_frame_loss_ = true; }
    bool PreviousFrameLoss() const { return previous_frame_loss_; }
    // Bytes the packets occupy in the frame buffer.
    uint32_t SessionLength() const;

    // Whether the list may start with the frame's first packet when no packet says so.
    bool H264MightHaveFirstPacket() const;
    bool H265MightHaveFirstPacket() const;

    // Removes NAL units whose start is missing or that lie behind a gap.  Bytes removed.
    int MakeDecodable();

    // Arrival spread of the frame's late packets.  False with fewer than 2 packets.
    bool CalcRtxRtt(uint16_t& min, uint16_t& max) const;

    // The frame checksum, and whether it came in the frame's first packet only.
    void VerifyAndReturnCsum(bool& csumValid, bool& hasCsum, uint16_t& csum) const;

    const PacketList& packets() const { return packets_; }

private:
    typedef PacketList::iterator PacketIterator;

    bool IsDuplicate(PacketIterator insert_at, const VCMPacket& packet) const;
    uint32_t InsertBuffer(uint8_t* frame_buffer, PacketIterator packet_it, const VCMPacket& packet);
    // Moves the bytes of every packet from it on by delta; their pointers follow.
    void ShiftSubsequentPackets(PacketIterator it, int64_t delta);
    void UpdateCompleteSession();
    PacketIterator FindNaluEnd(PacketIterator packet_it);
    // Drops the bytes of start..end (inclusive) and closes the gap.  Bytes removed.
    uint32_t DeletePackets(PacketIterator start, PacketIterator end);

    int receiver_id_;
    bool session_nack_;
    bool complete_;
    bool decodable_;
    webrtc::FrameType frame_type_;
    bool previous_frame_loss_;
    PacketList packets_;
    int empty_seq_num_low_;
    int empty_seq_num_high_;
    int packets_not_decodable_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_SESSION_INFO_H_
