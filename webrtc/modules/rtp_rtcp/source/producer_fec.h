// Decides, packet by packet, when the video sender has gathered enough media packets to
// produce ULPFEC packets, and wraps media and FEC packets into RED (RFC 2198) packets
// with a one-byte RED header (F bit 0 and the block's payload type).
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_PRODUCER_FEC_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_PRODUCER_FEC_H_

#include <stddef.h>
#include <stdint.h>

#include <list>

#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "webrtc/modules/rtp_rtcp/source/forward_error_correction.h"

namespace webrtc {

// FEC settings of one kind of frame (key or delta), passed by value.
struct FecProtectionParams {
    int fec_rate;  // FEC packets per media packet x 256, 0..255
    bool use_uep_protection;
    int max_fec_frames;  // frames protected together at most
    FecMaskType fec_mask_type;
};

const int kREDForFECHeaderLength = 1;

// The buffer of one RED packet: RTP header, RED header byte, then the block.
class RedPacket {
public:
    explicit RedPacket(int length);
    ~RedPacket();
    RedPacket(const RedPacket&) = delete;
    RedPacket& operator=(const RedPacket&) = delete;

    // Copies the RTP header (header_length < the buffer), puts red_pl_type in place of
    // its payload type keeping the marker bit, and writes pl_type as the RED header.
    void CreateHeader(const uint8_t* rtp_header, int header_length, int red_pl_type, int pl_type);
    void SetSeqNum(int seq_num);
    void AssignPayload(const uint8_t* payload, int length);
    void ClearMarkerBit();
    uint8_t* data() const;
    int length() const;

private:
    uint8_t* data_;
    int length_;
    int header_length_;
};

class ProducerFec {
public:
    explicit ProducerFec(ForwardErrorCorrection* fec);
    ~ProducerFec();
    ProducerFec(const ProducerFec&) = delete;
    ProducerFec& operator=(const ProducerFec&) = delete;

    // Parameters for the next batch; fec_rate must be 0..255.
    void SetFecParameters(const FecProtectionParams* params, int num_first_partition);

    // The media packet wrapped in RED; owned by the caller.
    RedPacket* BuildRedPacket(const uint8_t* data_buffer, uint16_t payload_length, uint16_t rtp_header_length,
                              int red_pl_type);

    // Gathers a copy of the media packet and produces FEC when the batch is complete;
    // 0, or the encoder's result.  No FEC packet may be waiting.
    int AddRtpPacketAndGenerateFec(const uint8_t* data_buffer, uint16_t payload_length,
                                   uint16_t rtp_header_length);
    bool FecAvailable() const;
    // The next waiting FEC packet in RED behind the last media packet's header with
    // seq_num and no marker; owned by the caller; null when none waits.
    RedPacket* GetFecPacket(int red_pl_type, int fec_pl_type, uint16_t seq_num, uint16_t rtp_header_length);
    // FEC packets per media packet of the current batch, in 1/256.
    int Overhead() const;
    void DeletePackets();

    // Media packets gathered for the current batch (for tests and statistics).
    size_t NumMediaPackets() const { return media_packets_fec_.size(); }
    int MinimumMediaPackets() const { return minimum_media_packets_fec_; }
    int NumFirstPartition() const { return num_first_partition_; }

private:
    bool ExcessOverheadBelowMax() const;
    bool MinimumMediaPacketsReached() const;

    ForwardErrorCorrection* fec_;
    std::list<ForwardErrorCorrection::Packet*> media_packets_fec_;
    std::list<ForwardErrorCorrection::Packet*> fec_packets_;
    int num_frames_;
    bool incomplete_frame_;
    int num_first_partition_;
    int minimum_media_packets_fec_;
    FecProtectionParams params_;
    FecProtectionParams new_params_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_PRODUCER_FEC_H_
