/*
 * Builds the ULPFEC packet masks from per-row rules instead of stored bytes. PacketMaskTable fixes
 * the random or bursty rule, Row computes one row as a 64-bit column set, GeneratePacketMaskRows
 * splits the rows between the important packets and the whole batch, and GeneratePacketMasks turns
 * each row into mask bytes through WriteMaskRow. Nothing is cached, so every call recomputes its
 * rows.
 */
#include "webrtc/modules/rtp_rtcp/source/forward_error_correction_internal.h"

#include <assert.h>

namespace webrtc {
namespace internal {
namespace {

// The two interleaved rows of the random table for two FEC packets, per 12 packets;
// the top bit is packet 0 of the period.
const int kPeriod = 12;
const uint16_t kTwoRowPattern[2] = {0xECC, 0x93B};

uint64_t AllColumns(int num_columns) {
    // Shifting 1ULL by 64 is undefined, so 64 or more columns take all ones; m = 3 gives 0x7.
    return num_columns >= 64 ? ~0ULL : (1ULL << num_columns) - 1;
}

uint64_t RandomRow(int m, int k, int r) {
    if (k == 1) return AllColumns(m);
    uint64_t row = 0;
    if (k == 2) {
        // Three packets under two rows: each row takes packet 0 and one of the others.
        if (m == 3) return r == 0 ? 0x3 : 0x5;
        for (int i = 0; i < m; ++i) {
            // Packet i reads bit 11 - (i mod 12) of the pattern, so packets 0 and 12 both read its
            // top bit.
            if ((kTwoRowPattern[r] >> (kPeriod - 1 - i % kPeriod)) & 1) row |= 1ULL << i;
        }
        return row;
    }
    for (int i = 0; i < m; ++i) {
        // Later blocks are rotated so that two losses in one residue class still differ.
        if (i % k == r || (i >= k && (i + i / k) % k == r)) row |= 1ULL << i;
    }
    return row;
}

uint64_t BurstyRow(int m, int k, int r) {
    uint64_t row = 0;
    for (int i = r; i < m; i += k) row |= 1ULL << i;
    // Each later row also reaches back one packet, so a burst of two is covered.
    if (r >= 1) row |= 1ULL << (r - 1);
    return row;
}

}  // namespace

int PacketMaskSize(int num_packets) { return num_packets <= 16 ? 2 : 6; }

PacketMaskTable::PacketMaskTable(FecMaskType fec_mask_type, int num_media_packets)
    : fec_mask_type_(fec_mask_type == kFecMaskBursty && num_media_packets <= kMaxBurstyMediaPackets
                         ? kFecMaskBursty
                         : kFecMaskRandom) {
    // Checked only in debug builds; Row asserts the same bound again.
    assert(num_media_packets <= kMaxMaskMediaPackets);
}

uint64_t PacketMaskTable::Row(int num_media_packets, int num_fec_packets, int row) const {
    assert(num_media_packets >= 1 && num_media_packets <= kMaxMaskMediaPackets);
    assert(num_fec_packets >= 1 && num_fec_packets <= num_media_packets);
    assert(row >= 0 && row < num_fec_packets);
    return fec_mask_type_ == kFecMaskBursty ? BurstyRow(num_media_packets, num_fec_packets, row)
                                            : RandomRow(num_media_packets, num_fec_packets, row);
}

void GeneratePacketMaskRows(int num_media_packets, int num_fec_packets, int num_imp_packets,
                            bool use_unequal_protection, const PacketMaskTable& mask_table, uint64_t* rows) {
    assert(num_media_packets >= 1 && num_fec_packets >= 1 && num_fec_packets <= num_media_packets);
    assert(num_imp_packets >= 0 && num_imp_packets <= num_media_packets);
    int num_fec_imp = 0;
    if (use_unequal_protection && num_imp_packets > 0) {
        const int half = static_cast<int>(num_fec_packets * 0.5);
        // With one FEC packet half is 0, so both branches give 0 and no row is reserved. Example k
        // = 4, 3 important of 10: half = 2, so rows 0 and 1 come from entry (3, 2) and rows 2 and
        // 3 from entry (10, 2).
        num_fec_imp = (num_fec_packets == 1 && 2 * num_imp_packets < num_media_packets)
                          ? 0
                          : (num_imp_packets < half ? num_imp_packets : half);
    }
    for (int r = 0; r < num_fec_imp; ++r) rows[r] = mask_table.Row(num_imp_packets, num_fec_imp, r);
    const int rest = num_fec_packets - num_fec_imp;
    for (int r = 0; r < rest; ++r) rows[num_fec_imp + r] = mask_table.Row(num_media_packets, rest, r);
}

void GeneratePacketMasks(int num_media_packets, int num_fec_packets, int num_imp_packets,
                         bool use_unequal_protection, const PacketMaskTable& mask_table, uint8_t* packet_mask) {
    // num_fec_packets <= num_media_packets <= 48, so 48 slots always suffice.
    uint64_t rows[kMaxMaskMediaPackets];
    GeneratePacketMaskRows(num_media_packets, num_fec_packets, num_imp_packets, use_unequal_protection, mask_table,
                           rows);
    const int width = PacketMaskSize(num_media_packets);
    // packet_mask must hold num_fec_packets * width bytes, one row after another.
    for (int r = 0; r < num_fec_packets; ++r) WriteMaskRow(rows[r], width, packet_mask + r * width);
}

void WriteMaskRow(uint64_t columns, int bytes, uint8_t* out) {
    for (int b = 0; b < bytes; ++b) {
        uint8_t value = 0;
        for (int bit = 0; bit < 8; ++bit) {
            // Column 9 goes to byte 1 as 0x40; columns past 8 * bytes are dropped.
            if ((columns >> (8 * b + bit)) & 1) value = static_cast<uint8_t>(value | (0x80 >> bit));
        }
        out[b] = value;
    }
}

}  // namespace internal
}  // namespace webrtc
