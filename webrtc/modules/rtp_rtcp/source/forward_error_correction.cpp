/*
 * Builds and consumes XOR parity packets for RTP media. GenerateFEC takes mask rows from the mask
 * table, maps each media packet to a column by its sequence-number offset, and XORs the chosen
 * packets' header fields and payloads into packets kept in a reusable array. DecodeFEC consumes
 * each received packet: media go into the caller's recovered list and fill the matching entries of
 * every waiting FEC packet, while FEC packets are parsed into lists of protected numbers.
 * AttemptRecover then rebuilds any packet that is the only one missing from an FEC packet, and
 * RefHandle shares packets between these lists.
 */
#include "webrtc/modules/rtp_rtcp/source/forward_error_correction.h"

#include <string.h>

#include <new>

#include "webrtc/modules/rtp_rtcp/source/forward_error_correction_internal.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {

// Filled by UpdateCoveringFECPackets or InsertFECPacket once a media packet with this number is
// held, so an empty handle counts as missing in AttemptRecover.
class ForwardErrorCorrection::ProtectedPacket : public ForwardErrorCorrection::SortablePacket {
public:
    RefHandle<Packet> pkt;  // empty while the packet is missing
};

class ForwardErrorCorrection::FecPacket : public ForwardErrorCorrection::SortablePacket {
public:
    // Owns the entries of its protection list.
    ~FecPacket() {
        for (ProtectedPacket* packet : protected_pkt_list) delete packet;
    }
    ProtectedPacketList protected_pkt_list;
    // Written into a packet rebuilt from this FEC packet, since the SSRC bytes are not protected.
    uint32_t ssrc = 0;
    RefHandle<Packet> pkt;
};

namespace {

// Set in the first FEC header byte when the long packet mask follows.
const uint8_t kLBitMask = 0x40;

// XORs n bytes of src into dst, a word at a time.
void XorBytes(uint8_t* dst, const uint8_t* src, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a;
        uint64_t b;
        memcpy(&a, dst + i, 8);
        memcpy(&b, src + i, 8);
        a ^= b;
        memcpy(dst + i, &a, 8);
    }
    for (; i < n; ++i) dst[i] ^= src[i];
}

// XORs the recovery fields of one media packet (bytes 0..1, 4..7 and its length less
// the RTP header) into an FEC header or a packet being rebuilt.
void XorHeaderFields(uint8_t* dst, uint8_t* length_field, const ForwardErrorCorrection::Packet& media) {
    dst[0] ^= media.data[0];
    dst[1] ^= media.data[1];
    XorBytes(dst + 4, media.data + 4, 4);
    const uint16_t payload = static_cast<uint16_t>(media.length - ForwardErrorCorrection::kRtpHeaderSize);
    length_field[0] ^= static_cast<uint8_t>(payload >> 8);
    length_field[1] ^= static_cast<uint8_t>(payload);
}

uint16_t UlpHeaderSize(bool l_bit) {
    return l_bit ? ForwardErrorCorrection::kUlpHeaderSizeLBitSet : ForwardErrorCorrection::kUlpHeaderSizeLBitClear;
}

// Adapter for std::list::sort.
bool SortByNumber(const ForwardErrorCorrection::SortablePacket* a, const ForwardErrorCorrection::SortablePacket* b) {
    return ForwardErrorCorrection::SortablePacket::LessThan(a, b);
}

template <class List>
bool Contains(const List& list, uint16_t seq_num) {
    // A linear scan over a bounded list.
    for (const auto* packet : list) {
        if (packet->seq_num == seq_num) return true;
    }
    return false;
}

}  // namespace

bool ForwardErrorCorrection::SortablePacket::LessThan(const SortablePacket* first, const SortablePacket* second) {
    // Wrap-aware: first comes before second when second - first, read as a signed 16-bit value, is
    // positive. 65535 is before 2 since the difference is 3; equal numbers are never less, which
    // keeps the ordering strict.
    return first->seq_num != second->seq_num &&
           static_cast<int16_t>(static_cast<uint16_t>(second->seq_num - first->seq_num)) >= 0;
}

ForwardErrorCorrection::ForwardErrorCorrection(int32_t id)
    : id_(id), generated_fec_packets_(nullptr), fec_packet_received_(false),
      malformed_fec_packets_(0) {}

ForwardErrorCorrection::~ForwardErrorCorrection() {
    for (FecPacket* packet : fec_packet_list_) delete packet;
    delete[] generated_fec_packets_;
}

// protection_factor counts 256ths of the media packets, rounded to nearest: 10 packets at 51 give
// (510 + 128) >> 8 = 2. Any nonzero factor yields at least one packet, and never more than
// num_media.
int ForwardErrorCorrection::GetNumberOfFecPackets(int num_media_packets, int protection_factor) {
    int num_fec = (num_media_packets * protection_factor + (1 << 7)) >> 8;
    if (protection_factor > 0 && num_fec == 0) num_fec = 1;
    return num_fec > num_media_packets ? num_media_packets : num_fec;
}

// The largest header pair, with the long mask, so callers size for the worst case.
uint16_t ForwardErrorCorrection::PacketOverhead() { return kFecHeaderSize + kUlpHeaderSizeLBitSet; }

// ---- Encoder ----

int32_t ForwardErrorCorrection::GenerateFEC(const PacketList& media_packet_list, uint8_t protection_factor,
                                            int num_important_packets, bool use_unequal_protection,
                                            FecMaskType fec_mask_type, PacketList* fec_packet_list) {
    static const char kName[] = "GenerateFEC";
    const int num_media = static_cast<int>(media_packet_list.size());
    if (num_media == 0) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s media packet list is empty", kName);
        return -1;
    }
    // The list must be empty because each generated packet is placed at the slot given by the list
    // size.
    if (fec_packet_list == nullptr || !fec_packet_list->empty()) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s FEC packet list is not empty", kName);
        return -1;
    }
    if (num_media > kMaxMediaPackets) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s can only protect %d media packets per frame; %d requested",
                   kName, kMaxMediaPackets, num_media);
        return -1;
    }
    if (num_important_packets > num_media) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_,
                   "Number of important packets (%d) greater than number of media packets (%d)",
                   num_important_packets, num_media);
        return -1;
    }
    if (num_important_packets < 0) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "Number of important packets (%d) less than zero",
                   num_important_packets);
        return -1;
    }
    for (const Packet* media : media_packet_list) {
        if (media->length < kRtpHeaderSize) {
            Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s media packet (%d bytes) is smaller than RTP header",
                       kName, media->length);
            return -1;
        }
        // An FEC payload is as long as the longest protected payload, so every media packet must
        // fit together with the FEC headers in one IP packet.
        if (media->length + PacketOverhead() + kTransportOverhead > kIpPacketSize) {
            Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s media packet (%d bytes) with overhead is larger than MTU(%d)",
                       kName, media->length, kIpPacketSize);
            return -1;
        }
    }
    const int num_fec = GetNumberOfFecPackets(num_media, protection_factor);
    // A zero protection factor succeeds with no FEC packets.
    if (num_fec == 0) return 0;
    // Made at the first use: a receiving channel and a sender without FEC never need them.
    if (!generated_fec_packets_) {
        generated_fec_packets_ = new (std::nothrow) Packet[kMaxMediaPackets];
        if (!generated_fec_packets_) {
            Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s no memory for FEC packets", kName);
            return -1;
        }
    }

    // rows[r] is the mask of FEC packet r, with bit i meaning the i-th packet in list order.
    uint64_t rows[kMaxMediaPackets];
    const internal::PacketMaskTable mask_table(fec_mask_type, num_media);
    internal::GeneratePacketMaskRows(num_media, num_fec, num_important_packets, use_unequal_protection, mask_table,
                                     rows);

    // Columns by sequence number: with gaps, bit i of a row stands for first + i, and
    // packets beyond 48 numbers (or repeating a number) lose their coverage.
    const Packet* media[kMaxMediaPackets];
    int column[kMaxMediaPackets];
    const uint16_t first_seq = ModuleRTPUtility::BufferToUWord16(media_packet_list.front()->data + 2);
    int used_columns = 0;
    uint64_t taken = 0;
    bool gaps = false;
    int n = 0;
    for (const Packet* packet : media_packet_list) {
        // Offsets wrap modulo 65536: a first number of 65534 and a packet numbered 1 give offset
        // 3.
        const uint16_t diff = static_cast<uint16_t>(ModuleRTPUtility::BufferToUWord16(packet->data + 2) - first_seq);
        media[n] = packet;
        column[n] = -1;
        if (diff != n) gaps = true;
        // A packet gets a column only when its offset is in range and not already taken by an
        // earlier packet.
        if (diff < kMaxMediaPackets && !((taken >> diff) & 1)) {
            column[n] = diff;
            taken |= 1ULL << diff;
            if (diff + 1 > used_columns) used_columns = diff + 1;
        }
        ++n;
    }
    // Without gaps every packet's column equals its list position.
    if (!gaps) used_columns = num_media;
    // More than 16 columns need the long mask: 20 consecutive packets, or five at offsets 0 to 4
    // plus one at 20 (21 columns), both set the L bit.
    const bool l_bit = used_columns > 16;
    const uint16_t ulp_size = UlpHeaderSize(l_bit);
    const int mask_size = l_bit ? kMaskSizeLBitSet : kMaskSizeLBitClear;
    const uint16_t payload_offset = kFecHeaderSize + ulp_size;

    for (int r = 0; r < num_fec; ++r) {
        uint64_t columns = 0;
        for (int i = 0; i < num_media; ++i) {
            // Translates the row from list positions to sequence-number columns.
            if (column[i] >= 0 && ((rows[r] >> i) & 1)) columns |= 1ULL << column[i];
        }
        // A row whose packets all lost their coverage would protect nothing.
        if (columns == 0) continue;
        // Indexing by the list size keeps the used slots contiguous when rows are skipped; the
        // next call reuses and overwrites the same slots.
        Packet& fec = generated_fec_packets_[fec_packet_list->size()];
        // XOR accumulation starts from zero, so shorter payloads act as zero-padded.
        memset(fec.data, 0, sizeof(fec.data));
        uint16_t fec_length = 0;
        for (int i = 0; i < num_media; ++i) {
            if (column[i] < 0 || !((columns >> column[i]) & 1)) continue;
            // Header fields go to the start of the FEC header, with the length recovery at bytes
            // 8..9.
            XorHeaderFields(fec.data, fec.data + 8, *media[i]);
            const uint16_t payload = static_cast<uint16_t>(media[i]->length - kRtpHeaderSize);
            XorBytes(fec.data + payload_offset, media[i]->data + kRtpHeaderSize, payload);
            // The FEC length tracks the longest payload plus the headers.
            if (payload_offset + payload > fec_length) fec_length = static_cast<uint16_t>(payload_offset + payload);
        }
        fec.length = fec_length;
        // Clears the two top bits of the XORed first byte and sets the L bit for a long mask.
        fec.data[0] = static_cast<uint8_t>((fec.data[0] & 0x3F) | (l_bit ? kLBitMask : 0));
        // Sequence base: column 0 stands for this number.
        ModuleRTPUtility::AssignUWord16ToBuffer(fec.data + 2, first_seq);
        // Protection length: the bytes of XORed payload that follow the headers.
        ModuleRTPUtility::AssignUWord16ToBuffer(fec.data + 10, static_cast<uint16_t>(fec_length - payload_offset));
        internal::WriteMaskRow(columns, mask_size, fec.data + kFecHeaderSize + 2);
        // The list holds pointers into generated_fec_packets_, which stay owned by this object.
        // Generated packets start with the FEC header, while received ones carry it after an RTP
        // header.
        fec_packet_list->push_back(&fec);
    }
    return 0;
}

// ---- Decoder ----

int32_t ForwardErrorCorrection::DecodeFEC(ReceivedPacketList* received_packet_list,
                                          RecoveredPacketList* recovered_packet_list) {
    if (received_packet_list == nullptr || recovered_packet_list == nullptr) return 0;
    // Only a full recovered list is checked; its last entry is the newest after sorting.
    if (recovered_packet_list->size() == static_cast<size_t>(kMaxMediaPackets) && !received_packet_list->empty()) {
        // A jump far from what was recovered: the stream restarted.
        const int first_received = received_packet_list->front()->seq_num;
        const int last_recovered = recovered_packet_list->back()->seq_num;
        const int distance = first_received > last_recovered ? first_received - last_recovered
                                                             : last_recovered - first_received;
        // Example: a last recovered number of 1000 and a first received number of 5000 are 4000
        // apart, so both lists are cleared.
        if (distance > kMaxMediaPackets) ResetState(recovered_packet_list);
    }
    // Every received entry is deleted here, used or not; entries without a packet are simply
    // dropped.
    while (!received_packet_list->empty()) {
        ReceivedPacket* received = received_packet_list->front();
        if (received->pkt) {
            if (received->is_fec) {
                InsertFECPacket(received, recovered_packet_list);
            } else {
                InsertMediaPacket(received, recovered_packet_list);
            }
        }
        delete received;
        received_packet_list->pop_front();
    }
    // Trims the recovered list before recovery so the bound holds while FEC packets look for their
    // media.
    DiscardOldPackets(recovered_packet_list);
    AttemptRecover(recovered_packet_list);
    return 0;
}

void ForwardErrorCorrection::InsertMediaPacket(ReceivedPacket* rx_packet, RecoveredPacketList* recovered_packet_list) {
    // Too short to hold an RTP header: ignored.
    if (rx_packet->pkt->length < kRtpHeaderSize) return;
    if (Contains(*recovered_packet_list, rx_packet->seq_num)) return;  // a duplicate
    RecoveredPacket* packet = new RecoveredPacket;
    packet->was_recovered = false;
    packet->returned = true;  // the receiver delivers media packets itself
    packet->seq_num = rx_packet->seq_num;
    packet->pkt = rx_packet->pkt;
    recovered_packet_list->push_back(packet);
    // Keeps the oldest number at the front, which DiscardOldPackets removes first.
    recovered_packet_list->sort(SortByNumber);
    // Fills this number in every waiting FEC packet, which may leave one of them a single packet
    // short.
    UpdateCoveringFECPackets(packet);
}

void ForwardErrorCorrection::UpdateCoveringFECPackets(RecoveredPacket* packet) {
    for (FecPacket* fec : fec_packet_list_) {
        for (ProtectedPacket* protected_packet : fec->protected_pkt_list) {
            // Shares the packet handle; the recovered entry keeps its own.
            if (protected_packet->seq_num == packet->seq_num) protected_packet->pkt = packet->pkt;
        }
    }
}

void ForwardErrorCorrection::InsertFECPacket(ReceivedPacket* rx_packet,
                                             const RecoveredPacketList* recovered_packet_list) {
    // Set even when the packet turns out to be a duplicate or malformed.
    fec_packet_received_ = true;
    if (Contains(fec_packet_list_, rx_packet->seq_num)) return;  // a duplicate
    // The header, the ULP header and the protected bytes must all lie in the packet.
    const Packet& packet = *rx_packet->pkt;
    const uint8_t* header = packet.data + kRtpHeaderSize;
    const uint16_t minimum = kRtpHeaderSize + kFecHeaderSize + kUlpHeaderSizeLBitClear;
    // The L bit is read only once the short minimum is known to be present.
    const uint16_t ulp_size = packet.length >= minimum ? UlpHeaderSize((header[0] & kLBitMask) != 0) : 0;
    // Three checks: the short minimum, the size with the actual ULP header, and a protection
    // length that fits in the bytes after both headers; any failure counts the packet as
    // malformed.
    if (packet.length < minimum || packet.length < kRtpHeaderSize + kFecHeaderSize + ulp_size ||
        ModuleRTPUtility::BufferToUWord16(header + 10) > packet.length - kRtpHeaderSize - kFecHeaderSize - ulp_size) {
        ++malformed_fec_packets_;
        Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "FEC packet %u dropped: length %u does not hold its header",
                   rx_packet->seq_num, packet.length);
        return;
    }
    FecPacket* fec = new FecPacket;
    fec->seq_num = rx_packet->seq_num;
    fec->ssrc = rx_packet->ssrc;
    fec->pkt = rx_packet->pkt;
    const uint16_t seq_base = ModuleRTPUtility::BufferToUWord16(header + 2);
    // The ULP header is two length bytes followed by the mask.
    const int mask_size = ulp_size - 2;
    for (int b = 0; b < mask_size; ++b) {
        const uint8_t mask = header[kFecHeaderSize + 2 + b];
        for (int bit = 0; bit < 8; ++bit) {
            // Most significant bit first: with base 100, mask byte 1 set to 0x20 protects 100 + 8
            // + 2 = 110.
            if (!(mask & (0x80 >> bit))) continue;
            ProtectedPacket* protected_packet = new ProtectedPacket;
            // Wraps modulo 65536 past the end of the number space.
            protected_packet->seq_num = static_cast<uint16_t>(seq_base + 8 * b + bit);
            fec->protected_pkt_list.push_back(protected_packet);
        }
    }
    if (fec->protected_pkt_list.empty()) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "FEC packet %u has an all-zero packet mask.", fec->seq_num);
        delete fec;
        return;
    }
    // Links packets already held, so a late FEC packet can recover at once.
    for (ProtectedPacket* protected_packet : fec->protected_pkt_list) {
        for (const RecoveredPacket* recovered : *recovered_packet_list) {
            if (recovered->seq_num == protected_packet->seq_num) protected_packet->pkt = recovered->pkt;
        }
    }
    fec_packet_list_.push_back(fec);
    fec_packet_list_.sort(SortByNumber);
    // After sorting, the front is the oldest FEC packet.
    if (fec_packet_list_.size() > static_cast<size_t>(kMaxFecPackets)) DiscardFECPacket(fec_packet_list_.begin());
}

void ForwardErrorCorrection::AttemptRecover(RecoveredPacketList* recovered_packet_list) {
    auto it = fec_packet_list_.begin();
    while (it != fec_packet_list_.end()) {
        int missing = 0;
        for (const ProtectedPacket* protected_packet : (*it)->protected_pkt_list) {
            if (!protected_packet->pkt) ++missing;
        }
        // Nothing missing: the FEC packet has nothing left to give.
        if (missing == 0) {
            auto next = std::next(it);
            DiscardFECPacket(it);
            it = next;
            continue;
        }
        // Two or more missing cannot be solved by XOR; the packet waits for more media.
        if (missing > 1) {
            ++it;
            continue;
        }
        // Exactly one missing: rebuilt, and the FEC packet is used up whether the rebuild succeeds
        // or not.
        RecoveredPacket* recovered = RecoverPacket(**it);
        DiscardFECPacket(it);
        if (recovered != nullptr && Contains(*recovered_packet_list, recovered->seq_num)) {
            // The number is already there; the packet in the list stands.
            delete recovered;
        } else if (recovered != nullptr) {
            recovered_packet_list->push_back(recovered);
            recovered_packet_list->sort(SortByNumber);
            UpdateCoveringFECPackets(recovered);
            DiscardOldPackets(recovered_packet_list);
        }
        // A rebuilt packet may complete FEC packets that were already passed.
        it = fec_packet_list_.begin();
    }
}

// Expects exactly one missing entry, as AttemptRecover ensures; that entry's number becomes the
// rebuilt packet's.
ForwardErrorCorrection::RecoveredPacket* ForwardErrorCorrection::RecoverPacket(const FecPacket& fec_packet) {
    const Packet& fec = *fec_packet.pkt;
    const uint8_t* header = fec.data + kRtpHeaderSize;
    const uint16_t ulp_size = UlpHeaderSize((header[0] & kLBitMask) != 0);
    const uint16_t protection_length = ModuleRTPUtility::BufferToUWord16(header + 10);
    uint16_t missing_seq = 0;
    for (const ProtectedPacket* protected_packet : fec_packet.protected_pkt_list) {
        if (!protected_packet->pkt) missing_seq = protected_packet->seq_num;
    }

    RefHandle<Packet> rebuilt(new Packet);
    uint8_t* data = rebuilt->data;
    // Every recovered field starts from the FEC values; XORing each present media packet removes
    // its share, leaving only the missing packet's.
    uint8_t length_recovery[2] = {header[8], header[9]};
    data[0] = header[0];
    data[1] = header[1];
    memcpy(data + 4, header + 4, 4);
    // The SSRC is not protected, so it comes from the FEC packet's own.
    ModuleRTPUtility::AssignUWord32ToBuffer(data + 8, fec_packet.ssrc);
    // Checked on arrival: the protected bytes lie within the FEC packet.
    memcpy(data + kRtpHeaderSize, header + kFecHeaderSize + ulp_size, protection_length);
    for (const ProtectedPacket* protected_packet : fec_packet.protected_pkt_list) {
        if (!protected_packet->pkt) continue;
        const Packet& media = *protected_packet->pkt;
        XorHeaderFields(data, length_recovery, media);
        XorBytes(data + kRtpHeaderSize, media.data + kRtpHeaderSize, media.length - kRtpHeaderSize);
    }
    // The recovered payload length plus the RTP header.
    const uint32_t length = static_cast<uint32_t>(ModuleRTPUtility::BufferToUWord16(length_recovery)) + kRtpHeaderSize;
    // The rebuilt length comes from the wire: it must lie within what this FEC packet
    // protects and within a packet buffer.
    if (length > static_cast<uint32_t>(protection_length) + kRtpHeaderSize || length > kIpPacketSize) {
        ++malformed_fec_packets_;
        Trace::Add(kTraceWarning, kTraceRtpRtcp, id_,
                   "FEC packet %u dropped: recovered length %u exceeds its protection length %u", fec_packet.seq_num,
                   length, protection_length);
        return nullptr;
    }
    // The top bits of the first byte held FEC flags; this restores the RTP version 2 bits.
    data[0] = static_cast<uint8_t>((data[0] | 0x80) & ~0x40);
    // Sequence numbers are not protected, so the missing number is written in.
    ModuleRTPUtility::AssignUWord16ToBuffer(data + 2, missing_seq);
    rebuilt->length = static_cast<uint16_t>(length);

    RecoveredPacket* recovered = new RecoveredPacket;
    recovered->was_recovered = true;
    // Marks the rebuilt packet as not yet handed out, unlike received media.
    recovered->returned = false;
    recovered->seq_num = missing_seq;
    recovered->length_recovery[0] = length_recovery[0];
    recovered->length_recovery[1] = length_recovery[1];
    recovered->pkt = rebuilt;
    return recovered;
}

// Frees the entry and its protection list; the iterator is invalid afterwards, so AttemptRecover
// takes the next one first.
void ForwardErrorCorrection::DiscardFECPacket(FecPacketList::iterator it) {
    delete *it;
    fec_packet_list_.erase(it);
}

void ForwardErrorCorrection::DiscardOldPackets(RecoveredPacketList* recovered_packet_list) {
    // Drops the oldest numbers until at most kMaxMediaPackets remain.
    while (recovered_packet_list->size() > static_cast<size_t>(kMaxMediaPackets)) {
        delete recovered_packet_list->front();
        recovered_packet_list->pop_front();
    }
}

void ForwardErrorCorrection::ResetState(RecoveredPacketList* recovered_packet_list) {
    // A null list clears only the FEC state.
    if (recovered_packet_list != nullptr) {
        for (RecoveredPacket* packet : *recovered_packet_list) delete packet;
        recovered_packet_list->clear();
    }
    for (FecPacket* packet : fec_packet_list_) delete packet;
    fec_packet_list_.clear();
}

}  // namespace webrtc
