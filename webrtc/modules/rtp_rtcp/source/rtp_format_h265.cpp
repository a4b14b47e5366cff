/*
 * Supplies the H.265 pieces of the shared NAL-unit packetizer: a record step that classifies each
 * NAL unit the scan finds, and a format table of header lengths, prefix writers, failure texts and
 * the filler header. RTPSenderH265 wraps one NaluPacketizer built on that table. SendH265 starts a
 * frame, scans the payload into units through the caller's H265Information, then sends each unit
 * whole or fragmented. The filler overloads either build fresh packets from the sender's own
 * headers or send one packet copying a given header's sequence number and timestamp.
 */
#include "webrtc/modules/rtp_rtcp/source/rtp_format_h265.h"

#include <string.h>


namespace webrtc {
namespace {

// Record refuses any NAL type above this, which fails the whole scan.
const uint8_t kHighestType = 40;
// Filler data (FD_NUT, type 38), layer 0, temporal id plus one = 1.
const uint8_t kFillerHeader[2] = {38 << 1, 0x01};
// Payload header of a fragmentation unit: type 49, layer 0, temporal id plus one = 1.
const uint8_t kFuPayloadHeader[2] = {49 << 1, 0x01};

// Shared by every H265Information; FindInfo raises it by compare-exchange and traces each new
// peak.
std::atomic<uint32_t> g_peak_nalu_num{0};

const NalUnitInformation::Traces kTraces = {"H265 NALU peak - %u\n", "H265 NALU overflow - numNALUs:%u len:%u\n",
                                            &g_peak_nalu_num};

// The six bits after the forbidden bit: a first byte of 0x40 gives (0x40 >> 1) & 0x3F = 32.
uint8_t NalType(const uint8_t* nal) { return (nal[0] >> 1) & 0x3F; }

void WriteFuPrefix(const uint8_t* nal, uint8_t flags, uint8_t* out) {
    out[0] = kFuPayloadHeader[0];
    out[1] = kFuPayloadHeader[1];
    // The flags from SendFragmented (0x80 first, 0x40 last) join the original type, so the first
    // fragment of a type 19 unit gets 0x93.
    out[2] = static_cast<uint8_t>(flags | NalType(nal));
}

void WriteWhole(const uint8_t* nal, uint32_t size, uint8_t* out) { memcpy(out, nal, size); }

const NaluFormat kH265Format = {
    "SendH265",
    2,      // NAL header
    3,      // payload header, FU header
    false,  // no key-frame element
    true,   // whole NAL units are offered to FEC, fragments are not
    &WriteFuPrefix,
    &WriteWhole,
    "SendH265_FU_AQuor failed to send packet sn %d ts %u ssrc %d payloadLength %d",
    "SendH265_FU_A failed to send packet sn %d ts %u ssrc %d payloadLength %d",
    kFillerHeader,
};

}  // namespace

// ---- H265Information ----

H265Information::H265Information(bool svc) : NalUnitRecords<H265Info>(svc, kTraces) {}

RtpVideoCodecTypes H265Information::Type() { return kRtpH265Video; }

bool H265Information::Record(uint32_t index, uint8_t start_code_size, const uint8_t* nal, uint32_t size) {
    const uint8_t type = NalType(nal);
    if (type > kHighestType) return false;
    // Past capacity the unit is still counted, so FindInfo can grow the records to the full count
    // and scan again.
    if (index < _info.capacity) _info.Set(index, start_code_size, size, type);
    return true;
}

// ---- RTPSenderH265 ----

RTPSenderH265::RTPSenderH265(RTPSenderInterface* rtpSender, RTPSenderVideo* rtpSenderVideo)
    : _packetizer(*rtpSender, *rtpSenderVideo, kH265Format) {}

RTPSenderH265::~RTPSenderH265() {}

int32_t RTPSenderH265::Init() { return 0; }

int32_t RTPSenderH265::SendH265(FrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                                uint64_t captureTimeMs, const uint8_t* payloadData, uint32_t payloadSize,
                                const uint16_t* payloadCsum, H265Information& h265Information) {
    const NaluFrame frame = _packetizer.StartFrame(frameType, payloadType, captureTimeStamp,
                                                   static_cast<int64_t>(captureTimeMs), payloadCsum);
    std::vector<NaluUnit> units;
    if (!_packetizer.ScanFrame(h265Information, payloadData, payloadSize, payloadCsum != nullptr, &units)) return -1;
    return _packetizer.SendUnits(frame, units);
}

int32_t RTPSenderH265::SendH265FillerData(uint32_t captureTimestamp, int8_t payloadType, uint32_t bytesToSend) {
    // StartPlainFrame clears the elements, so filler packets carry no checksum or RTCP block.
    return _packetizer.SendFiller(_packetizer.StartPlainFrame(kVideoFrameDelta, payloadType, captureTimestamp, 0),
                                  bytesToSend);
}

int32_t RTPSenderH265::SendH265FillerData(const WebRtcRTPHeader* rtpHeader, uint16_t bytesToSend, uint32_t ssrc) {
    // A null header sends nothing.
    if (rtpHeader == nullptr) return -1;
    return _packetizer.SendFillerPacket(rtpHeader->header, bytesToSend, ssrc);
}

}  // namespace webrtc
