// The packet masks of the ULPFEC encoder.  Two tables, one for random and one for bursty
// loss: entry (m, k) holds the k mask rows for k FEC packets over m media packets.  Bit i
// of a row (from the top bit of its first byte) set means media packet i is covered.
// Rows are 2 bytes wide for m <= 16 and 6 bytes for m >= 17.
//
// The tables follow fixed rules rather than stored bytes, so every entry is cheap and
// every row covers at least one media packet:
//   random, k = 1       every packet
//   random, k = 2       two interleaved rows with a 12-packet period (rows 0xECC and
//                       0x93B of each 12 packets), which together cover every packet and
//                       packets 0 and 8 of each period twice; for m = 3 the rows
//                       {0, 1} and {0, 2}
//   random, k >= 3      row r covers packets i with i mod k = r, and from the second
//                       block of k on also those with (i + i div k) mod k = r
//   bursty              row r covers packets i with i mod k = r, and packet r - 1
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_FORWARD_ERROR_CORRECTION_INTERNAL_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_FORWARD_ERROR_CORRECTION_INTERNAL_H_

#include <stdint.h>

#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {
namespace internal {

// Media packets the bursty table covers; beyond it the random table is used.
const int kMaxBurstyMediaPackets = 12;
const int kMaxMaskMediaPackets = 48;

// Bytes of one mask row for num_packets columns: 2 up to 16, else 6.
int PacketMaskSize(int num_packets);

class PacketMaskTable {
public:
    // Bursty loss picks the bursty table for at most 12 media packets.
    PacketMaskTable(FecMaskType fec_mask_type, int num_media_packets);

    FecMaskType fec_mask_type() const { return fec_mask_type_; }
    // Row `row` of entry (num_media_packets, num_fec_packets) as a column set: bit i set
    // when media packet i is covered.  Requires 0 <= row < num_fec <= num_media <= 48.
    uint64_t Row(int num_media_packets, int num_fec_packets, int row) const;

private:
    FecMaskType fec_mask_type_;
};

// The rows of GeneratePacketMasks as column sets, one per FEC packet.
void GeneratePacketMaskRows(int num_media_packets, int num_fec_packets, int num_imp_packets,
                            bool use_unequal_protection, const PacketMaskTable& mask_table, uint64_t* rows);

// Writes num_fec_packets mask rows of PacketMaskSize(num_media_packets) bytes.  With
// unequal protection the first rows protect only the num_imp_packets important packets.
// Requires num_media >= 1, 1 <= num_fec <= num_media, 0 <= num_imp <= num_media.
void GeneratePacketMasks(int num_media_packets, int num_fec_packets, int num_imp_packets,
                         bool use_unequal_protection, const PacketMaskTable& mask_table, uint8_t* packet_mask);

// Writes a column set as a mask row of `bytes` bytes (bit 0 is the top bit of byte 0).
void WriteMaskRow(uint64_t columns, int bytes, uint8_t* out);

}  // namespace internal
}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_FORWARD_ERROR_CORRECTION_INTERNAL_H_
