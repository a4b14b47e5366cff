// The receive side of RED with ULPFEC for one video receive strategy: splits each RED
// packet into a media packet and/or an FEC packet, feeds them to its decoder and hands
// the media packets, the received ones first and then the rebuilt ones, back to the
// strategy.  Called under the strategy's lock.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RECEIVER_FEC_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RECEIVER_FEC_H_

#include <stdint.h>

#include "webrtc/modules/rtp_rtcp/include/rtp_payload_headers.h"
#include "webrtc/modules/rtp_rtcp/source/forward_error_correction.h"

namespace webrtc {

class RTPReceiverVideo;

class ReceiverFEC {
public:
    // owner is not owned; it receives every media packet.
    ReceiverFEC(int32_t id, RTPReceiverVideo* owner);
    virtual ~ReceiverFEC();
    ReceiverFEC(const ReceiverFEC&) = delete;
    ReceiverFEC& operator=(const ReceiverFEC&) = delete;

    void SetPayloadTypeFEC(int8_t payload_type);

    // Splits one RED packet (payload_data_length bytes of RTP payload behind the header
    // of rtp_header) and queues its parts; FECpacket tells whether its block is an FEC
    // packet.  0, or -1 for a packet that was refused with nothing queued.
    int32_t AddReceivedFECPacket(const WebRtcRTPHeader* rtp_header, const uint8_t* incoming_rtp_packet,
                                 uint16_t payload_data_length, bool& FECpacket);
    // Hands the queued media packet up, decodes, then hands up every rebuilt packet not
    // yet handed up.  -1 when a hand-up failed; what was not handed up waits.
    int32_t ProcessReceivedFEC();

    // RED packets refused because their lengths do not hold.
    uint32_t MalformedPackets() const { return malformed_packets_; }

private:
    int32_t ParseAndReceivePacket(const ForwardErrorCorrection::Packet* packet);
    // Queues a packet of header_length bytes from header and data_length from data.
    int32_t Queue(const uint8_t* header, uint16_t header_length, const uint8_t* data, uint16_t data_length,
                  uint16_t seq_num, uint32_t ssrc, bool is_fec);
    int32_t Refuse(const char* reason);

    const int32_t id_;
    RTPReceiverVideo* const owner_;
    ForwardErrorCorrection* const fec_;
    ForwardErrorCorrection::ReceivedPacketList received_packet_list_;
    ForwardErrorCorrection::RecoveredPacketList recovered_packet_list_;
    int8_t payload_type_fec_;
    uint32_t malformed_packets_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RECEIVER_FEC_H_
