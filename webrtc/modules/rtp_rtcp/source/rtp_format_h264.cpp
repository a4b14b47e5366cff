#include "webrtc/modules/rtp_rtcp/source/rtp_format_h264.h"

#include <string.h>

#include <algorithm>

#include "webrtc/modules/rtp_rtcp/source/rtp_csum_ext_hdr.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

const uint8_t kNriMask = 0x60;
const uint8_t kTypeMask = 0x1F;
const uint8_t kTypeSps = 7;
const uint8_t kTypePps = 8;
const uint8_t kStapALengthField = 2;
// Receivers of this system take at most ten units from one aggregation packet.
const size_t kMaxStapAUnits = 10;

std::atomic<uint32_t> g_peak_nalu_num{0};

const NalUnitInformation::Traces kTraces = {"NALU peak - %u\n", "NALU overflow - numNALUs:%u len:%u\n",
                                            &g_peak_nalu_num};

void WriteFuAPrefix(const uint8_t* nal, uint8_t flags, uint8_t* out) {
    out[0] = static_cast<uint8_t>((nal[0] & kNriMask) | kNaluTypeFUA);
    out[1] = static_cast<uint8_t>(flags | (nal[0] & kTypeMask));
}

// The forbidden-zero bit always leaves as 0.
void WriteWhole(const uint8_t* nal, uint32_t size, uint8_t* out) {
    out[0] = static_cast<uint8_t>((nal[0] & kTypeMask) | (nal[0] & kNriMask));
    memcpy(out + 1, nal + 1, size - 1);
}

const NaluFormat kH264Format = {
    "SendH264",
    1,      // NAL header
    2,      // FU indicator, FU header
    true,   // key-frame element
    false,  // whole NAL units are not offered to FEC
    &WriteFuAPrefix,
    &WriteWhole,
    "SendH264_FU_AQuor failed to send packet sn %d ts %u ssrc %d payloadLength %d",
    "SendH264_FU_A failed to send packet sn %d ts %u ssrc %d payloadLength %d",
};

}  // namespace

// ---- H264Information ----

void H264Info::Grow(uint32_t count) {
    NaluInfo::Grow(count);
    NRI.resize(count, 0);
}

void H264Info::Clear() {
    NaluInfo::Clear();
    std::fill(NRI.begin(), NRI.end(), 0);
}

H264Information::H264Information(bool svc) : NalUnitRecords<H264Info>(svc, kTraces) {}

RtpVideoCodecTypes H264Information::Type() { return _SVC ? kRtpH264SVCVideo : kRtpH264Video; }

bool H264Information::Record(uint32_t index, uint8_t start_code_size, const uint8_t* nal, uint32_t size) {
    const uint8_t type = nal[0] & kTypeMask;
    if (type == 0) return false;
    if (index < _info.capacity) {
        _info.Set(index, start_code_size, size, type);
        _info.NRI[index] = nal[0] & kNriMask;
    }
    return true;
}

// ---- RTPSenderH264 ----

RTPSenderH264::RTPSenderH264(RTPSenderInterface* rtpSender, RTPSenderVideo* rtpSenderVideo)
    : _rtpSender(*rtpSender), _packetizer(*rtpSender, *rtpSenderVideo, kH264Format), _h264Mode(H264_SINGLE_FUA_MODE),
      _h264SendPPS_SPS(true), _useHighestSendLayer(false), _highestDependencyLayer(0), _highestTemporalLayer(0) {}

RTPSenderH264::~RTPSenderH264() {}

int32_t RTPSenderH264::Init() {
    _h264Mode = H264_SINGLE_FUA_MODE;
    _h264SendPPS_SPS = true;
    return 0;
}

int32_t RTPSenderH264::SetH264PacketizationMode(H264PacketizationMode mode) {
    _h264Mode = mode;
    return 0;
}

int32_t RTPSenderH264::SetH264SendModeNALU_PPS_SPS(bool dontSend) {
    _h264SendPPS_SPS = !dontSend;
    return 0;
}

int32_t RTPSenderH264::SetHighestSendLayer(uint8_t dependencyQualityLayer, uint8_t temporalLayer) {
    _useHighestSendLayer = true;
    _highestDependencyLayer = dependencyQualityLayer;
    _highestTemporalLayer = temporalLayer;
    return 0;
}

int32_t RTPSenderH264::HighestSendLayer(uint8_t& dependencyQualityLayer, uint8_t& temporalLayer) {
    if (!_useHighestSendLayer) return -1;
    dependencyQualityLayer = _highestDependencyLayer;
    temporalLayer = _highestTemporalLayer;
    return 0;
}

bool RTPSenderH264::Skipped(const NaluUnit& unit) const {
    const uint8_t type = unit.nal[0] & kTypeMask;
    return !_h264SendPPS_SPS && (type == kTypeSps || type == kTypePps);
}

int32_t RTPSenderH264::SendH264(FrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                                uint64_t captureTimeMs, const uint8_t* payloadData, uint32_t payloadSize,
                                const uint16_t* payloadCsum, H264Information& h264Information) {
    if (_h264Mode == H264_INTERLEAVED_MODE) {
        Trace::Add(kTraceError, kTraceRtpRtcp, -1, "SendH264 interleaved packetization is not supported");
        return -1;
    }
    const NaluFrame frame = _packetizer.StartFrame(frameType, payloadType, captureTimeStamp,
                                                   static_cast<int64_t>(captureTimeMs), payloadCsum);
    std::vector<NaluUnit> units;
    if (!_packetizer.ScanFrame(h264Information, payloadData, payloadSize, payloadCsum != nullptr, &units)) return -1;
    // Parameter sets left out; a frame that ends with one sends no marker.
    std::vector<NaluUnit> sent;
    for (const NaluUnit& unit : units) {
        if (!Skipped(unit)) sent.push_back(unit);
    }
    switch (_h264Mode) {
        case H264_SINGLE_NAL_MODE: return SendSingleNal(frame, sent);
        case H264_NON_INTERLEAVED_MODE: return SendStapA(frame, sent);
        default: return SendSingleFua(frame, sent);
    }
}

int32_t RTPSenderH264::SendSingleFua(const NaluFrame& frame, const std::vector<NaluUnit>& units) {
    return _packetizer.SendUnits(frame, units);
}

int32_t RTPSenderH264::SendSingleNal(const NaluFrame& frame, const std::vector<NaluUnit>& units) {
    // Neither frame checksum nor key-frame element in this mode.
    NaluFrame plain = frame;
    plain.payload_csum = nullptr;
    plain.key_element = false;
    for (NaluUnit unit : units) {
        unit.first = false;
        if (unit.size > _packetizer.MaxWholeSize(plain, false) || _packetizer.SendWhole(plain, unit) != 0) return -1;
    }
    return 0;
}

int32_t RTPSenderH264::SendStapA(const NaluFrame& frame, const std::vector<NaluUnit>& units) {
    NaluFrame plain = frame;
    plain.elements = false;
    const uint32_t max = _rtpSender.MaxDataPayloadLength();
    int32_t result = 0;
    size_t i = 0;
    while (i < units.size()) {
        // Units join while indicator, length fields and units fit one packet.
        uint32_t total = 1;
        size_t end = i;
        while (end < units.size() && end - i < kMaxStapAUnits && total + kStapALengthField + units[end].size <= max) {
            total += kStapALengthField + units[end].size;
            ++end;
        }
        int32_t sent = 0;
        if (end - i >= 2) {
            sent = SendStapAPacket(plain, units, i, end);
        } else {
            NaluUnit unit = units[i];
            unit.first = false;
            sent = unit.size > max ? _packetizer.SendFragmented(plain, unit) : _packetizer.SendWhole(plain, unit);
            end = i + 1;
        }
        if (sent != 0) result = -1;
        i = end;
    }
    return result;
}

int32_t RTPSenderH264::SendStapAPacket(const NaluFrame& frame, const std::vector<NaluUnit>& units, size_t first,
                                       size_t last) {
    uint8_t buffer[kNaluPacketBufferLength];
    RTPCsumExtHdr csum;
    bool with_csum = false;
    const int32_t header_length =
        _packetizer.BuildPacket(buffer, frame, units[last - 1].last, false, 0, -1, &csum, &with_csum);
    if (header_length < 0) return -1;
    uint8_t nri = 0;
    uint32_t at = static_cast<uint32_t>(header_length) + 1;
    for (size_t i = first; i < last; ++i) {
        const NaluUnit& unit = units[i];
        if ((unit.nal[0] & kNriMask) > nri) nri = unit.nal[0] & kNriMask;
        ModuleRTPUtility::AssignUWord16ToBuffer(buffer + at, static_cast<uint16_t>(unit.size));
        memcpy(buffer + at + kStapALengthField, unit.nal, unit.size);
        at += kStapALengthField + unit.size;
    }
    buffer[header_length] = static_cast<uint8_t>(nri | kNaluTypeStapA);
    return _packetizer.Send(buffer, static_cast<uint16_t>(at - header_length), static_cast<uint16_t>(header_length),
                            frame, &csum, with_csum, false) == 0
               ? 0
               : -1;
}

}  // namespace webrtc
