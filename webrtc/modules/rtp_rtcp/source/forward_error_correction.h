// Generic forward error correction for RTP with the ULP header of RFC 5109 (level 0
// only).  The encoder turns a list of media packets into XOR parity packets under a
// packet mask; the decoder collects media and FEC packets and rebuilds a media packet
// whenever exactly one of the packets an FEC packet covers is missing.
//
// An FEC packet as the encoder builds it (the RTP payload of a ULPFEC packet):
//   0      E (0), L (6-byte mask), then the XOR of bits 5..0 of byte 0 of the media
//   1      XOR of byte 1 (marker and payload type)
//   2..3   SN base: sequence number of the first media packet of the batch
//   4..7   XOR of the timestamps
//   8..9   XOR of (length - 12)
//   10..11 protection length
//   12..   mask (2 or 6 bytes), then the XOR of the media bytes from offset 12 on
// The decoder reads the same behind a 12-byte RTP header.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_FORWARD_ERROR_CORRECTION_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_FORWARD_ERROR_CORRECTION_H_

#include <stdint.h>

#include <list>

#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

// A counted reference to an object with AddRef/Release; the last Release deletes it.
template <class T>
class RefHandle {
public:
    RefHandle() : ptr_(nullptr) {}
    RefHandle(T* p) : ptr_(p) {  // NOLINT: a handle is made from a fresh object
        if (ptr_) ptr_->AddRef();
    }
    RefHandle(const RefHandle& other) : ptr_(other.ptr_) {
        if (ptr_) ptr_->AddRef();
    }
    ~RefHandle() {
        if (ptr_) ptr_->Release();
    }
    RefHandle& operator=(const RefHandle& other) {
        if (other.ptr_) other.ptr_->AddRef();
        if (ptr_) ptr_->Release();
        ptr_ = other.ptr_;
        return *this;
    }
    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    T* ptr_;
};

class ForwardErrorCorrection {
public:
    static constexpr uint16_t kRtpHeaderSize = 12;
    static constexpr uint16_t kFecHeaderSize = 10;
    static constexpr uint16_t kMaskSizeLBitClear = 2;
    static constexpr uint16_t kMaskSizeLBitSet = 6;
    static constexpr uint16_t kUlpHeaderSizeLBitClear = 2 + kMaskSizeLBitClear;
    static constexpr uint16_t kUlpHeaderSizeLBitSet = 2 + kMaskSizeLBitSet;
    static constexpr int kMaxMediaPackets = 48;
    static constexpr int kMaxFecPackets = 48;
    static constexpr uint16_t kTransportOverhead = 28;
    // The largest packet either side handles.
    static constexpr uint16_t kIpPacketSize = 1300;

    // One packet's bytes, shared through RefHandle.
    class Packet {
    public:
        Packet() : length(0), data(), ref_count_(0) {}
        virtual ~Packet() {}
        virtual int32_t AddRef() { return ++ref_count_; }
        virtual int32_t Release() {
            const int32_t count = --ref_count_;
            if (count == 0) delete this;
            return count;
        }

        uint16_t length;
        uint8_t data[kIpPacketSize];

    private:
        int32_t ref_count_;
    };

    class SortablePacket {
    public:
        // True when second is newer than first in 16-bit wrap-around order.
        static bool LessThan(const SortablePacket* first, const SortablePacket* second);
        uint16_t seq_num = 0;
    };

    class ReceivedPacket : public SortablePacket {
    public:
        uint32_t ssrc = 0;
        bool is_fec = false;
        RefHandle<Packet> pkt;
    };

    class RecoveredPacket : public SortablePacket {
    public:
        bool was_recovered = false;  // rebuilt by FEC
        bool returned = false;       // already handed to the receiver
        uint8_t length_recovery[2] = {0, 0};
        RefHandle<Packet> pkt;
    };

    typedef std::list<Packet*> PacketList;
    typedef std::list<ReceivedPacket*> ReceivedPacketList;
    typedef std::list<RecoveredPacket*> RecoveredPacketList;

    explicit ForwardErrorCorrection(int32_t id);
    virtual ~ForwardErrorCorrection();
    ForwardErrorCorrection(const ForwardErrorCorrection&) = delete;
    ForwardErrorCorrection& operator=(const ForwardErrorCorrection&) = delete;

    // Appends the FEC packets for media_packet_list to fec_packet_list, which must be
    // empty.  They point into this encoder's buffers and stay valid until the next call.
    // 0, or -1 with nothing appended.
    int32_t GenerateFEC(const PacketList& media_packet_list, uint8_t protection_factor, int num_important_packets,
                        bool use_unequal_protection, FecMaskType fec_mask_type, PacketList* fec_packet_list);

    // Takes (and deletes) every received packet, then rebuilds what it can into
    // recovered_packet_list, which the caller keeps between calls.  Always 0.
    int32_t DecodeFEC(ReceivedPacketList* received_packet_list, RecoveredPacketList* recovered_packet_list);

    static int GetNumberOfFecPackets(int num_media_packets, int protection_factor);
    static uint16_t PacketOverhead();

    // Frees the recovered list and every stored FEC packet.
    void ResetState(RecoveredPacketList* recovered_packet_list);

    // Received FEC packets dropped because their lengths do not hold.
    uint32_t MalformedFecPackets() const { return malformed_fec_packets_; }

private:
    class ProtectedPacket;
    class FecPacket;
    typedef std::list<ProtectedPacket*> ProtectedPacketList;
    typedef std::list<FecPacket*> FecPacketList;

    void InsertMediaPacket(ReceivedPacket* rx_packet, RecoveredPacketList* recovered_packet_list);
    void InsertFECPacket(ReceivedPacket* rx_packet, const RecoveredPacketList* recovered_packet_list);
    void AttemptRecover(RecoveredPacketList* recovered_packet_list);
    // Gives the stored FEC packets that cover packet's number a reference to it.
    void UpdateCoveringFECPackets(RecoveredPacket* packet);
    // Rebuilds the one missing packet of fec_packet; null when its lengths do not hold.
    RecoveredPacket* RecoverPacket(const FecPacket& fec_packet);
    void DiscardFECPacket(FecPacketList::iterator it);
    static void DiscardOldPackets(RecoveredPacketList* recovered_packet_list);

    const int32_t id_;
    Packet* generated_fec_packets_;  // kMaxMediaPackets buffers once FEC is first generated, else null
    FecPacketList fec_packet_list_;
    bool fec_packet_received_;
    uint32_t malformed_fec_packets_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_FORWARD_ERROR_CORRECTION_H_
