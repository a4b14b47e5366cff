/*
 * Plans, on the first NextPacket call, how one encoded VP8 frame and its partition table are cut
 * into packets, queues the plan as InfoStruct entries, and then writes one packet per call as the
 * payload descriptor followed by its slice of the frame. The mode picks the plan: kStrict never
 * puts two partitions in one packet, kAggregate packs small partitions through
 * Vp8PartitionAggregator and splits large ones evenly, and kEqualSize lets packets run across
 * partition borders. hdr_info_ does not change between packets, so the descriptor length counted
 * while planning is the one written for every packet.
 */
#include "webrtc/modules/rtp_rtcp/source/rtp_format_vp8.h"

#include <string.h>

#include <algorithm>

#include "webrtc/modules/rtp_rtcp/source/vp8_partition_aggregator.h"

namespace webrtc {
namespace {

// Byte 0 bits; kIBit to kKBit are bits of the X byte and kYBit a bit of the T/K byte, so equal
// values in different groups do not clash.
const uint8_t kXBit = 0x80;
const uint8_t kNBit = 0x20;
const uint8_t kSBit = 0x10;
const uint8_t kPartIdMask = 0x0F;
const uint8_t kIBit = 0x80;
const uint8_t kLBit = 0x40;
const uint8_t kTBit = 0x20;
const uint8_t kKBit = 0x10;
const uint8_t kYBit = 0x20;
// Largest picture id that fits the one-byte form, with the M bit clear.
const int16_t kMaxOneBytePictureId = 0x7F;
// PartID has four bits.
const size_t kMaxPartitions = 16;

}  // namespace

// Indexed by VP8PacketizerMode: kStrict, kAggregate, kEqualSize.
const RtpFormatVp8::AggregationMode RtpFormatVp8::aggr_modes_[kNumModes] = {kAggrNone, kAggrPartitions,
                                                                             kAggrFragments};
const bool RtpFormatVp8::balance_modes_[kNumModes] = {true, true, true};
// Only kStrict asks for the first partition to go in a packet of its own.
const bool RtpFormatVp8::separate_first_modes_[kNumModes] = {true, false, false};

RtpFormatVp8::RtpFormatVp8(const uint8_t* payload_data, uint32_t payload_size, const RTPVideoHeaderVP8& hdr_info,
                           int max_payload_len, const RTPFragmentationHeader& fragmentation, VP8PacketizerMode mode)
    : payload_data_(payload_data), payload_size_(static_cast<int>(payload_size)), part_info_(),
      vp8_fixed_payload_descriptor_bytes_(1), aggr_mode_(aggr_modes_[mode]), balance_(balance_modes_[mode]),
      separate_first_(separate_first_modes_[mode]), hdr_info_(hdr_info),
      num_partitions_(fragmentation.fragmentationVectorSize), max_payload_len_(max_payload_len),
      packets_calculated_(false) {
    // Only the pointer to payload_data is kept, so the frame bytes must stay valid until the last
    // NextPacket call.
    part_info_.CopyFrom(fragmentation);
}

RtpFormatVp8::RtpFormatVp8(const uint8_t* payload_data, uint32_t payload_size, const RTPVideoHeaderVP8& hdr_info,
                           int max_payload_len)
    : payload_data_(payload_data), payload_size_(static_cast<int>(payload_size)), part_info_(),
      vp8_fixed_payload_descriptor_bytes_(1), aggr_mode_(kAggrFragments), balance_(true), separate_first_(false),
      hdr_info_(hdr_info), num_partitions_(1), max_payload_len_(max_payload_len), packets_calculated_(false) {
    // A single partition spanning the frame, which passes the tiling check in ValidInput whenever
    // payload_size is positive.
    part_info_.VerifyAndAllocateFragmentationHeader(1);
    part_info_.fragmentationLength[0] = payload_size;
    part_info_.fragmentationOffset[0] = 0;
}

int RtpFormatVp8::NextPacket(uint8_t* buffer, int* bytes_to_send, bool* last_packet) {
    if (buffer == nullptr || bytes_to_send == nullptr || last_packet == nullptr) return -1;
    // packets_calculated_ is set only after a plan succeeds.
    if (!packets_calculated_) {
        if (!ValidInput()) return -1;
        // Only kAggregate (partition aggregation with balance) takes the aggregator path; kStrict,
        // kEqualSize and the single-partition constructor use GeneratePackets.
        const int result = aggr_mode_ == kAggrPartitions && balance_ ? GeneratePacketsBalancedAggregates()
                                                                     : GeneratePackets();
        if (result < 0) return result;
        packets_calculated_ = true;
    }
    // Once the queue is drained, further calls return -1.
    if (packets_.empty()) return -1;
    const InfoStruct packet_info = packets_.front();
    packets_.pop();
    const int bytes = WriteHeaderAndPayload(packet_info, buffer, max_payload_len_);
    if (bytes < 0) return -1;
    *bytes_to_send = bytes;
    *last_packet = packets_.empty();
    // Returns the partition index of the packet's first byte (0 to 15), not a byte count.
    return packet_info.first_partition_ix;
}

bool RtpFormatVp8::ValidInput() const {
    // PartID has four bits, so more than 16 partitions cannot be labeled.
    if (payload_data_ == nullptr || payload_size_ <= 0 || num_partitions_ == 0 || num_partitions_ > kMaxPartitions) {
        return false;
    }
    // Partitions must tile the frame in order: each offset equals the sum of the lengths before
    // it. Example: lengths 100 and 50 need offsets 0 and 100 and a payload_size of 150.
    int64_t at = 0;
    for (size_t i = 0; i < num_partitions_; ++i) {
        if (part_info_.fragmentationOffset[i] != at || part_info_.fragmentationLength[i] == 0) return false;
        at += part_info_.fragmentationLength[i];
    }
    if (at != payload_size_) return false;
    // Layer sync needs a temporal index, which has two bits.
    if (hdr_info_.layerSync && hdr_info_.temporalIdx == kNoTemporalIdx) return false;
    // TID has two bits, so temporalIdx must be 0 to 3 when present.
    return hdr_info_.temporalIdx == kNoTemporalIdx || (hdr_info_.temporalIdx >= 0 && hdr_info_.temporalIdx <= 3);
}

// Size of the next chunk taken from a partition with remaining_bytes left, given max_payload_len
// bytes of room. Unsplit: all of it or nothing. Balanced example: 2500 left with room 1000 gives
// 2500 / 3 + 0.5, so 833; the next packet takes 1667 / 2, so 834, and then 833. With 600 left it
// returns 600.
int RtpFormatVp8::CalcNextSize(int max_payload_len, int remaining_bytes, bool split_payload) const {
    if (max_payload_len <= 0 || remaining_bytes <= 0) return 0;
    if (!split_payload) return remaining_bytes <= max_payload_len ? remaining_bytes : 0;
    if (balance_) {
        // Spreads the rest evenly over the fewest packets that hold it.
        return static_cast<int>(static_cast<double>(remaining_bytes) / (remaining_bytes / max_payload_len + 1) +
                                0.5);
    }
    return std::min(max_payload_len, remaining_bytes);
}

int RtpFormatVp8::GeneratePackets() {
    // Every packet carries this many descriptor bytes; at least one payload byte must fit beside
    // them.
    const int descriptor = vp8_fixed_payload_descriptor_bytes_ + PayloadDescriptorExtraLength();
    if (max_payload_len_ < descriptor + 1) return -1;
    int total_bytes_processed = 0;
    bool start_on_new_fragment = true;
    bool beginning = true;
    size_t part_ix = 0;
    int remaining_in_partition = static_cast<int>(part_info_.fragmentationLength[0]);
    // Each pass builds one packet that starts at total_bytes_processed.
    while (total_bytes_processed < payload_size_) {
        int packet_bytes = 0;
        bool split_payload = true;
        const size_t first_partition_in_packet = part_ix;
        for (;;) {
            const int next = CalcNextSize(max_payload_len_ - descriptor - packet_bytes, remaining_in_partition,
                                          split_payload);
            if (next == 0) break;
            packet_bytes += next;
            remaining_in_partition -= next;
            // When the partition is not finished, balanced mode ends the packet so that the rest
            // spreads over later packets. Unbalanced mode retries with the room that is left,
            // which then yields 0 and ends the packet.
            if (remaining_in_partition > 0) {
                if (balance_) break;
                continue;
            }
            // A finished partition may be followed in the same packet only when the first packet
            // need not stand alone, a next partition exists, and the mode is fragments, or
            // partitions with this packet having begun at a partition start.
            const bool may_continue =
                !(beginning && separate_first_) && part_ix + 1 < num_partitions_ &&
                (aggr_mode_ == kAggrFragments || (aggr_mode_ == kAggrPartitions && start_on_new_fragment));
            if (!may_continue) break;
            ++part_ix;
            remaining_in_partition = static_cast<int>(part_info_.fragmentationLength[part_ix]);
            // In partitions mode the next partition joins only whole; in fragments mode it may be
            // split.
            split_payload = aggr_mode_ == kAggrFragments;
        }
        // Guards the outer loop, since a pass that places no byte would repeat forever.
        if (packet_bytes <= 0) return -1;
        QueuePacket(total_bytes_processed, packet_bytes, static_cast<int>(first_partition_in_packet),
                    start_on_new_fragment);
        total_bytes_processed += packet_bytes;
        // The next packet starts a partition when this one used its last partition up,
        // or moved on to the next without taking any of it.
        if (remaining_in_partition == 0) {
            ++part_ix;
            remaining_in_partition =
                part_ix < num_partitions_ ? static_cast<int>(part_info_.fragmentationLength[part_ix]) : 0;
            start_on_new_fragment = true;
        } else {
            start_on_new_fragment =
                remaining_in_partition == static_cast<int>(part_info_.fragmentationLength[part_ix]);
        }
        beginning = false;
    }
    // The packets must cover the frame exactly.
    return total_bytes_processed == payload_size_ ? 0 : -1;
}

int RtpFormatVp8::GeneratePacketsBalancedAggregates() {
    const int descriptor = vp8_fixed_payload_descriptor_bytes_ + PayloadDescriptorExtraLength();
    if (max_payload_len_ < descriptor + 1) return -1;
    const int room = max_payload_len_ - descriptor;
    // partition_vec[i] is -1 for a partition of at least room bytes, otherwise the number of the
    // aggregate packet it joins.
    std::vector<int> partition_vec(num_partitions_, -1);
    int min_size = -1;
    int max_size = -1;
    AggregateSmallPartitions(&partition_vec, &min_size, &max_size);
    int total_bytes_processed = 0;
    size_t part_ix = 0;
    while (part_ix < num_partitions_) {
        if (partition_vec[part_ix] == -1) {
            // Too large to aggregate: equal fragments sized to match the other packets.
            int remaining = static_cast<int>(part_info_.fragmentationLength[part_ix]);
            const int fragments =
                Vp8PartitionAggregator::CalcNumberOfFragments(remaining, room, descriptor, min_size, max_size);
            // Ceiling division. Example: 2500 bytes in 3 fragments gives 834, 834 and 832.
            const int fragment_size = (remaining + fragments - 1) / fragments;
            for (int n = 0; n < fragments && remaining > 0; ++n) {
                const int this_size = std::min(fragment_size, remaining);
                // Only the first fragment of the partition carries S.
                QueuePacket(total_bytes_processed, this_size, static_cast<int>(part_ix), n == 0);
                total_bytes_processed += this_size;
                remaining -= this_size;
                // Fragment sizes update min_size and max_size, which later CalcNumberOfFragments
                // calls read.
                min_size = min_size < 0 ? this_size : std::min(min_size, this_size);
                max_size = std::max(max_size, this_size);
            }
            // The fragments must use up the partition.
            if (remaining != 0) return -1;
            ++part_ix;
        } else {
            const size_t first = part_ix;
            // Consecutive partitions with the same mark form one packet; it starts at a partition
            // border, so S is set.
            const int mark = partition_vec[part_ix];
            int this_size = 0;
            while (part_ix < num_partitions_ && partition_vec[part_ix] == mark) {
                this_size += static_cast<int>(part_info_.fragmentationLength[part_ix]);
                ++part_ix;
            }
            QueuePacket(total_bytes_processed, this_size, static_cast<int>(first), true);
            total_bytes_processed += this_size;
        }
    }
    return total_bytes_processed == payload_size_ ? 0 : -1;
}

void RtpFormatVp8::AggregateSmallPartitions(std::vector<int>* partition_vec, int* min_size, int* max_size) {
    const int room = max_payload_len_ - vp8_fixed_payload_descriptor_bytes_ - PayloadDescriptorExtraLength();
    // The descriptor size, passed to the aggregator as the cost of each extra packet.
    const int penalty = vp8_fixed_payload_descriptor_bytes_ + PayloadDescriptorExtraLength();
    partition_vec->assign(num_partitions_, -1);
    *min_size = -1;
    *max_size = -1;
    int num_aggregate_packets = 0;
    size_t first = 0;
    while (first < num_partitions_) {
        // A partition of room bytes or more stays at -1 and is fragmented by the caller.
        if (static_cast<int>(part_info_.fragmentationLength[first]) >= room) {
            ++first;
            continue;
        }
        // Extends the run to the longest stretch of consecutive partitions that are each under
        // room.
        size_t last = first;
        while (last + 1 < num_partitions_ && static_cast<int>(part_info_.fragmentationLength[last + 1]) < room) {
            ++last;
        }
        Vp8PartitionAggregator aggregator(part_info_, static_cast<int>(first), static_cast<int>(last));
        // Sizes from earlier runs are handed on; -1 means none yet.
        if (*min_size >= 0 && *max_size >= 0) aggregator.SetPriorMinMax(*min_size, *max_size);
        const Vp8PartitionAggregator::ConfigVec config = aggregator.FindOptimalConfiguration(room, penalty);
        aggregator.CalcMinMax(config, min_size, max_size);
        // config holds packet numbers relative to the run; offsetting them by the packets used by
        // earlier runs keeps every aggregate packet number distinct.
        for (size_t i = first; i <= last; ++i) (*partition_vec)[i] = config[i - first] + num_aggregate_packets;
        num_aggregate_packets += config.back() + 1;
        first = last + 1;
    }
}

void RtpFormatVp8::QueuePacket(int start_pos, int packet_size, int first_partition_in_packet,
                               bool start_on_new_fragment) {
    InfoStruct packet_info;
    packet_info.payload_start_pos = start_pos;
    packet_info.size = packet_size;
    // Truncated to 8 bits; ValidInput keeps partition indices below 16.
    packet_info.first_partition_ix = static_cast<uint8_t>(first_partition_in_packet);
    packet_info.first_fragment = start_on_new_fragment;
    packets_.push(packet_info);
}

int RtpFormatVp8::WriteHeaderAndPayload(const InfoStruct& packet_info, uint8_t* buffer, int buffer_length) const {
    if (packet_info.size <= 0 || buffer_length < vp8_fixed_payload_descriptor_bytes_) return -1;
    // PartID takes the low four bits of byte 0.
    buffer[0] = static_cast<uint8_t>(packet_info.first_partition_ix & kPartIdMask);
    if (XFieldPresent()) buffer[0] |= kXBit;
    if (hdr_info_.nonReference) buffer[0] |= kNBit;
    if (packet_info.first_fragment) buffer[0] |= kSBit;
    // Extension fields go from byte 1 on, and the payload follows them.
    const int extension_length = WriteExtensionFields(buffer, buffer_length);
    if (extension_length < 0) return -1;
    const int header_length = vp8_fixed_payload_descriptor_bytes_ + extension_length;
    // Fails rather than writing past buffer_length.
    if (header_length + packet_info.size > buffer_length) return -1;
    memcpy(buffer + header_length, payload_data_ + packet_info.payload_start_pos, packet_info.size);
    return header_length + packet_info.size;
}

int RtpFormatVp8::WriteExtensionFields(uint8_t* buffer, int buffer_length) const {
    if (!XFieldPresent()) return 0;
    if (vp8_fixed_payload_descriptor_bytes_ + PayloadDescriptorExtraLength() > buffer_length) return -1;
    uint8_t* x_field = buffer + vp8_fixed_payload_descriptor_bytes_;
    *x_field = 0;
    int at = vp8_fixed_payload_descriptor_bytes_ + 1;
    if (PictureIdPresent()) {
        *x_field |= kIBit;
        // Two-byte example: 300 (0x12C) becomes 0x81 0x2C, which is the M bit with the high 7
        // bits, then the low byte.
        if (PictureIdLength() == 1) {
            buffer[at++] = static_cast<uint8_t>(hdr_info_.pictureId);
        } else {
            buffer[at++] = static_cast<uint8_t>(0x80 | ((hdr_info_.pictureId >> 8) & 0x7F));
            buffer[at++] = static_cast<uint8_t>(hdr_info_.pictureId & 0xFF);
        }
    }
    if (TL0PicIdxFieldPresent()) {
        *x_field |= kLBit;
        buffer[at++] = static_cast<uint8_t>(hdr_info_.tl0PicIdx);
    }
    if (TIDFieldPresent() || KeyIdxFieldPresent()) {
        uint8_t value = 0;
        if (TIDFieldPresent()) {
            *x_field |= kTBit;
            // Example: temporalIdx 2, layer sync and keyIdx 5 give 0x80 | 0x20 | 0x05 = 0xA5. With
            // only K present, the TID bits stay 0.
            value = static_cast<uint8_t>((hdr_info_.temporalIdx & 0x03) << 6);
            if (hdr_info_.layerSync) value |= kYBit;
        }
        if (KeyIdxFieldPresent()) {
            *x_field |= kKBit;
            value = static_cast<uint8_t>(value | (hdr_info_.keyIdx & 0x1F));
        }
        buffer[at++] = value;
    }
    // Counts the X byte and the fields after it, which is what PayloadDescriptorExtraLength
    // returns.
    return at - vp8_fixed_payload_descriptor_bytes_;
}

int RtpFormatVp8::PayloadDescriptorExtraLength() const {
    if (!XFieldPresent()) return 0;
    // Must list the same fields as WriteExtensionFields, because packets are sized with it before
    // any byte is written.
    return 1 + PictureIdLength() + (TL0PicIdxFieldPresent() ? 1 : 0) +
           (TIDFieldPresent() || KeyIdxFieldPresent() ? 1 : 0);
}

int RtpFormatVp8::PictureIdLength() const {
    if (!PictureIdPresent()) return 0;
    return hdr_info_.pictureId <= kMaxOneBytePictureId ? 1 : 2;
}

bool RtpFormatVp8::XFieldPresent() const {
    return TIDFieldPresent() || TL0PicIdxFieldPresent() || PictureIdPresent() || KeyIdxFieldPresent();
}

// layerSync alone also sets T; ValidInput refuses that case.
bool RtpFormatVp8::TIDFieldPresent() const { return hdr_info_.temporalIdx != kNoTemporalIdx || hdr_info_.layerSync; }

bool RtpFormatVp8::KeyIdxFieldPresent() const { return hdr_info_.keyIdx >= 0; }

bool RtpFormatVp8::TL0PicIdxFieldPresent() const { return hdr_info_.tl0PicIdx >= 0; }

bool RtpFormatVp8::PictureIdPresent() const { return hdr_info_.pictureId >= 0; }

}  // namespace webrtc
