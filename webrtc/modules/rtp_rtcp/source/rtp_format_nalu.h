// What the H.264 and H.265 senders share: the scan of an Annex B frame into its NAL
// units, and the packets of one NAL unit, whole or in fragmentation units, with this
// system's header-extension elements (checksum 102, key frame 103, queued RTCP 101).
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_NALU_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_NALU_H_

#include <stdint.h>

#include <atomic>
#include <vector>

#include "webrtc/common/common_types.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "webrtc/modules/rtp_rtcp/source/video_codec_information.h"

namespace webrtc {

class RTPCsumExtHdr;
struct RTPHeader;
class RTPSenderInterface;
class RTPSenderVideo;

// The records a NAL unit scan fills, with the grow-and-rescan rule: a frame with more
// NAL units than the records hold is counted, the records grow to the count, and the
// frame is scanned again.
class NalUnitInformation : public VideoCodecInformation {
public:
    // Scan traces of one format and the highest count any scanner of it has seen.
    struct Traces {
        const char* peak;      // "%u": the new highest count
        const char* overflow;  // "%u" count, "%u" frame length
        std::atomic<uint32_t>* peak_count;
    };

    NalUnitInformation(bool svc, const Traces& traces);

protected:
    // Checks one NAL unit (its header in nal[0..size)) and records it at index when
    // index < Capacity(); false refuses the frame.
    virtual bool Record(uint32_t index, uint8_t start_code_size, const uint8_t* nal, uint32_t size) = 0;
    virtual uint32_t Capacity() const = 0;
    // Grows every record to count entries, the new ones at their start values.
    virtual void Grow(uint32_t count) = 0;
    virtual void SetCount(uint32_t count) = 0;

    // Scans the frame: 0, or -1 (no start code, a NAL unit the format refuses, an empty
    // last NAL unit, more than 65535 NAL units).
    int32_t FindInfo(const uint8_t* data, uint32_t length);
    void ResetScan();

    const bool _SVC;
    const uint8_t* _ptrData;
    uint32_t _length;
    uint32_t _parsedLength;
    uint32_t _remLength;

private:
    // The NAL units of the frame through Record; their count, or -1.
    int64_t Scan(const uint8_t* data, uint32_t length);
    // Index of the 01 of the first start code that begins at or after from, or -1.
    int64_t NextStartCode(uint32_t from) const;

    const Traces traces_;
    std::vector<uint32_t> codes_;  // the 01 of every start code of the frame, ascending
};

// The scan result both formats share; every vector holds capacity entries, one per NAL
// unit.
struct NaluInfo {
    uint16_t capacity;
    uint16_t numNALUs;
    uint8_t numLayers;
    std::vector<uint8_t> startCodeSize;  // every byte up to the 01, leading zeros included
    std::vector<uint32_t> payloadSize;   // NAL unit with its header, without start code
    std::vector<uint8_t> type;

    // Entries up to count, the new ones 0.
    void Grow(uint32_t count);
    // No NAL units; every entry back to 0.
    void Clear();
    void Set(uint32_t index, uint8_t start_code_size, uint32_t size, uint8_t nal_type);
};

// A scanner with its records (Info derives from NaluInfo).
template <class Info>
class NalUnitRecords : public NalUnitInformation {
public:
    static constexpr uint16_t kInitialCapacity = 16;

    void Reset() override {
        ResetScan();
        _info.Clear();
    }
    // null data or fewer than 4 bytes: -1; a frame the scan refuses: Reset and -1.
    virtual int32_t GetInfo(const uint8_t* ptrEncodedBuffer, uint32_t length, const Info*& ptrInfo) {
        if (ptrEncodedBuffer == nullptr || length < 4) return -1;
        if (FindInfo(ptrEncodedBuffer, length) != 0) {
            Reset();
            return -1;
        }
        ptrInfo = &_info;
        return 0;
    }

protected:
    NalUnitRecords(bool svc, const Traces& traces) : NalUnitInformation(svc, traces), _info() {
        _info.Grow(kInitialCapacity);
    }
    uint32_t Capacity() const override { return _info.capacity; }
    void Grow(uint32_t count) override { _info.Grow(count); }
    void SetCount(uint32_t count) override { _info.numNALUs = static_cast<uint16_t>(count); }

    Info _info;
};

// One NAL unit format on the wire.
struct NaluFormat {
    const char* name;           // of the send operation, in traces
    uint8_t nal_header_length;  // 1 (H.264) or 2 (H.265)
    uint8_t fu_prefix_length;   // bytes in front of fragment data
    bool key_frame_element;     // element 103 on every packet of a key frame
    bool protect_whole;         // whole NAL unit packets are offered to FEC
    // The fragmentation-unit prefix for a fragment of the NAL unit whose header is nal;
    // flags is 0x80 (first), 0x40 (last) or 0.
    void (*write_fu_prefix)(const uint8_t* nal, uint8_t flags, uint8_t* out);
    // The payload of a packet that carries the whole NAL unit.
    void (*write_whole)(const uint8_t* nal, uint32_t size, uint8_t* out);
    const char* fu_failure_text;        // legacy form
    const char* fu_failure_text_plain;  // without elements
    const uint8_t* filler_header;       // NAL header of a filler unit, nal_header_length bytes
};

// What every packet of one frame shares.
struct NaluFrame {
    FrameType frame_type;
    int8_t payload_type;
    uint32_t capture_timestamp;
    int64_t capture_time_ms;
    const uint16_t* payload_csum;  // frame checksum, null when none
    uint16_t rtp_header_length;    // RTPHeaderLength() at the frame start
    bool elements;                 // legacy form: header-extension elements
    bool csum_on;
    bool key_element;              // element 103 with key_low_seq
    uint16_t key_low_seq;
    // The shared header fields, read at the first packet.
    mutable RtpFrameHeaders headers;
};

// One NAL unit of the frame.
struct NaluUnit {
    const uint8_t* nal;  // its header byte(s) first, no start code
    uint32_t size;
    uint8_t start_code_size;
    bool first;  // the frame's first NAL unit with a frame checksum given
    bool last;   // ends the frame
};

class NaluPacketizer {
public:
    NaluPacketizer(RTPSenderInterface& rtp_sender, RTPSenderVideo& rtp_sender_video, const NaluFormat& format);

    // The fields a frame's packets share, read from the sender at the frame start; the
    // key-frame element goes on key frames of formats that carry it.
    NaluFrame StartFrame(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                         int64_t capture_time_ms, const uint16_t* payload_csum) const;
    // The same for packets without this system's elements, whatever the legacy switch.
    NaluFrame StartPlainFrame(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                              int64_t capture_time_ms) const;
    // Scans the frame into its NAL units; false (traced) when the scan refuses it.
    template <class Info>
    bool ScanFrame(NalUnitRecords<Info>& information, const uint8_t* data, uint32_t size, bool frame_csum,
                   std::vector<NaluUnit>* units) const {
        const Info* info = nullptr;
        if (information.GetInfo(data, size, info) != 0) {
            TraceRefused(size);
            return false;
        }
        ListUnits(data, info->numNALUs, info->startCodeSize, info->payloadSize, frame_csum, units);
        return true;
    }
    // The NAL units of a scanned frame, in order.
    static void ListUnits(const uint8_t* data, uint16_t count, const std::vector<uint8_t>& start_code_size,
                          const std::vector<uint32_t>& payload_size, bool frame_csum, std::vector<NaluUnit>* units);
    // Each unit whole when it fits beside its elements, else fragmented; 0, or -1 when
    // any packet failed (the other units still go).
    int32_t SendUnits(const NaluFrame& frame, const std::vector<NaluUnit>& units);

    // The largest NAL unit that goes whole beside the elements it needs.
    uint32_t MaxWholeSize(const NaluFrame& frame, bool first) const;
    // One packet with the whole NAL unit: 0, -1 when building or sending failed, -3
    // when it does not fit (nothing sent).
    int32_t SendWhole(const NaluFrame& frame, const NaluUnit& unit);
    // Fragmentation units; 0, or -1 when any fragment failed (the rest still go).
    int32_t SendFragmented(const NaluFrame& frame, const NaluUnit& unit);

    // Filler NAL units (0xFF behind the format's filler header) of bytes payload bytes in
    // all, in packets of at most MaxDataPayloadLength() (a last one too short for the NAL
    // header and one filler byte grows to that); 0, or -1 when a packet failed (the rest
    // still go).
    int32_t SendFiller(const NaluFrame& frame, uint32_t bytes);
    // One filler packet of bytes payload bytes under a header the caller numbers: payload
    // type, sequence number and timestamp of header, SSRC ssrc; not stored, since its
    // number is not this sender's. -1 when it does not fit or holds no filler byte, or
    // sending failed.
    int32_t SendFillerPacket(const RTPHeader& header, uint16_t bytes, uint32_t ssrc);

    RTPSenderInterface& rtp_sender() const { return _rtpSender; }
    // Builds the header (marker as given) and the elements; the header length, or -1.
    // rtcp_reserved < 0: no RTCP elements in this packet.
    int32_t BuildPacket(uint8_t* buffer, const NaluFrame& frame, bool marker, bool frame_csum_item,
                        uint8_t start_code_size, int32_t rtcp_reserved, RTPCsumExtHdr* csum, bool* with_csum);
    // Checksum (when written), then SendVideoPacket; its result.
    int32_t Send(uint8_t* buffer, uint16_t payload_length, uint16_t header_length, const NaluFrame& frame,
                 RTPCsumExtHdr* csum, bool with_csum, bool protect);

private:
    void TraceRefused(uint32_t size) const;
    void WriteFiller(uint8_t* out, uint32_t size) const;
    // Bytes the block of a packet takes: 4 + its elements padded to words; 0 without.
    static int32_t BlockBytes(const NaluFrame& frame, bool frame_csum_item);

    RTPSenderInterface& _rtpSender;
    RTPSenderVideo& _rtpSenderVideo;
    const NaluFormat& format_;
};

// Bytes of the packet buffers of the NAL unit senders.
const uint16_t kNaluPacketBufferLength = 1300;

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_NALU_H_
