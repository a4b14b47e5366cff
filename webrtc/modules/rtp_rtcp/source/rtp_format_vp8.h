// Cuts one encoded VP8 frame into RTP payloads, each starting with the VP8 payload
// descriptor:
//   byte 0   X, reserved 0, N (non-reference), S (starts a partition), PartID
//   X byte   I (picture id), L (TL0PICIDX), T (TID), K (KEYIDX), reserved 0
//   I        picture id: one byte (M 0) up to 127, else two bytes (M 1, 15 bits)
//   L        TL0PICIDX
//   T or K   TID (2 bits), Y (layer sync), KEYIDX (5 bits)
// Partitions (from a fragmentation header) can be kept intact, aggregated, or split into
// fragments of balanced size.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP8_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP8_H_

#include <stdint.h>

#include <queue>
#include <vector>

#include "webrtc/common/module_common_types.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_payload_headers.h"

namespace webrtc {

enum VP8PacketizerMode { kStrict = 0, kAggregate = 1, kEqualSize = 2, kNumModes = 3 };

// -1 in a field of RTPVideoHeaderVP8: not present.
const int16_t kNoPictureId = -1;
const int16_t kNoTl0PicIdx = -1;
const int8_t kNoTemporalIdx = -1;
const int32_t kNoKeyIdx = -1;

class RtpFormatVp8 {
public:
    enum AggregationMode { kAggrNone = 0, kAggrPartitions = 1, kAggrFragments = 2 };

    // Partitions from fragmentation; aggregation, balance and separate-first from mode.
    RtpFormatVp8(const uint8_t* payload_data, uint32_t payload_size, const RTPVideoHeaderVP8& hdr_info,
                 int max_payload_len, const RTPFragmentationHeader& fragmentation, VP8PacketizerMode mode);
    // The whole frame as one partition, cut into fragments of equal size.
    RtpFormatVp8(const uint8_t* payload_data, uint32_t payload_size, const RTPVideoHeaderVP8& hdr_info,
                 int max_payload_len);
    RtpFormatVp8(const RtpFormatVp8&) = delete;
    RtpFormatVp8& operator=(const RtpFormatVp8&) = delete;

    // Writes the next packet into buffer (max_payload_len bytes); the index of its first
    // partition, or -1 when none is left or the frame cannot be cut.
    int NextPacket(uint8_t* buffer, int* bytes_to_send, bool* last_packet);

private:
    struct InfoStruct {
        int payload_start_pos;
        int size;
        bool first_fragment;
        uint8_t first_partition_ix;
    };

    static const AggregationMode aggr_modes_[kNumModes];
    static const bool balance_modes_[kNumModes];
    static const bool separate_first_modes_[kNumModes];

    int CalcNextSize(int max_payload_len, int remaining_bytes, bool split_payload) const;
    int GeneratePackets();
    int GeneratePacketsBalancedAggregates();
    void AggregateSmallPartitions(std::vector<int>* partition_vec, int* min_size, int* max_size);
    void QueuePacket(int start_pos, int packet_size, int first_partition_in_packet, bool start_on_new_fragment);
    // False for a fragmentation that does not tile the frame with non-empty partitions,
    // or header fields out of range.
    bool ValidInput() const;
    // The descriptor and payload of one packet; its length, or -1.
    int WriteHeaderAndPayload(const InfoStruct& packet_info, uint8_t* buffer, int buffer_length) const;
    int WriteExtensionFields(uint8_t* buffer, int buffer_length) const;
    int PayloadDescriptorExtraLength() const;
    int PictureIdLength() const;
    bool XFieldPresent() const;
    bool TIDFieldPresent() const;
    bool KeyIdxFieldPresent() const;
    bool TL0PicIdxFieldPresent() const;
    bool PictureIdPresent() const;

    const uint8_t* payload_data_;
    const int payload_size_;
    RTPFragmentationHeader part_info_;
    const int vp8_fixed_payload_descriptor_bytes_;
    const AggregationMode aggr_mode_;
    const bool balance_;
    const bool separate_first_;
    const RTPVideoHeaderVP8 hdr_info_;
    size_t num_partitions_;
    const int max_payload_len_;
    std::queue<InfoStruct> packets_;
    bool packets_calculated_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP8_H_
