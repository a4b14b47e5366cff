/*
 * Turns Annex B H.264 frames into RTP packets. H264Information scans a frame into per-NAL-unit
 * records: type, NRI and, for an SVC scanner, the layer header, the PACSI flags and the bytes up
 * to each layer. RTPSenderH264 reads those records to send the units through a shared
 * NaluPacketizer as single NAL units, FU-A fragments or STAP-A aggregates. SVC access units are
 * filtered against a highest-layer limit and sent as PACSI-led STAP-A packets. A scan must fill
 * the records before any send reads them, and unit index i in every send path must match record i.
 * The relay fields keep state across calls, tracking the access unit being relayed.
 */
#include "webrtc/modules/rtp_rtcp/source/rtp_format_h264.h"

#include <string.h>

#include <algorithm>

#include "webrtc/common/wrap_compare.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_csum_ext_hdr.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender_video.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// The NRI bits and the five type bits of the one-byte NAL unit header; the type values are the
// H.264 NAL unit types this code treats specially.
const uint8_t kNriMask = 0x60;
const uint8_t kTypeMask = 0x1F;
const uint8_t kTypeSlice = 1;
const uint8_t kTypeIdr = 5;
const uint8_t kTypeSps = 7;
const uint8_t kTypePps = 8;
const uint8_t kTypeFiller = 12;
const uint8_t kTypePrefix = 14;
const uint8_t kTypeSliceExtension = 20;
// Each unit in an aggregation packet, and each SEI unit inside a PACSI, is preceded by a length
// field of this many bytes.
const uint8_t kStapALengthField = 2;
// The SVC extension that follows the header byte of types 14 and 20.
const uint8_t kSvcExtensionLength = 3;
// The limit that lets every layer through: DID 7, DQId 7 * 16 + 15.
const uint8_t kAllDependencyLayers = 7;
const uint8_t kAllDependencyQualityIDs = 127;
const uint8_t kAllTemporalLayers = 7;
// PACSI: NAL header, extension and flags; TL0PICIDX and IDRPICID; SEI NAL units.
const uint32_t kPacsiFixedLength = 4 + 1;
// One byte of TL0PICIDX and two of IDRPICID, written only when Y is set.
const uint32_t kPacsiPictureFieldsLength = 3;
const uint32_t kPacsiMaxSeiUnits = 2;
// Receivers of this system take at most ten units from one aggregation packet.
const size_t kMaxStapAUnits = 10;

// One counter shared by every H264Information, since each one is constructed with kTraces.
std::atomic<uint32_t> g_peak_nalu_num{0};

const NalUnitInformation::Traces kTraces = {"NALU peak - %u\n", "NALU overflow - numNALUs:%u len:%u\n",
                                            &g_peak_nalu_num};

// Builds the two FU-A bytes from the original header: the indicator keeps the NRI under the FU-A
// type, and the FU header ORs the caller's flags onto the original type, so an IDR header 0x65
// gives a second byte of flags | 5.
void WriteFuAPrefix(const uint8_t* nal, uint8_t flags, uint8_t* out) {
    out[0] = static_cast<uint8_t>((nal[0] & kNriMask) | kNaluTypeFUA);
    out[1] = static_cast<uint8_t>(flags | (nal[0] & kTypeMask));
}

// The forbidden-zero bit always leaves as 0.
void WriteWhole(const uint8_t* nal, uint32_t size, uint8_t* out) {
    // size must be at least 1, since the header byte is rebuilt and the remaining size - 1 bytes
    // are copied unchanged.
    out[0] = static_cast<uint8_t>((nal[0] & kTypeMask) | (nal[0] & kNriMask));
    memcpy(out + 1, nal + 1, size - 1);
}

// Filler units are sent with NRI 0 and type 12.
const uint8_t kFillerHeader[1] = {kTypeFiller};

// Gives the shared packetizer the H.264 header sizes, the prefix writers and the trace texts it
// uses when a send fails.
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
    kFillerHeader,
};

// Only coded slice data counts here; the prefix unit (14) carries a layer but no slice, which
// Layered adds.
bool IsVcl(uint8_t type) { return type == kTypeSlice || type == kTypeIdr || type == kTypeSliceExtension; }

// Bytes of the PACSI NAL unit that AddH264PACSINALU writes for pacsi.
uint32_t PacsiLength(const H264_PACSI_NALU& pacsi) {
    // Example: Y set and one SEI unit of 10 bytes gives 5 + 3 + 2 + 10 = 20. The loop stops at two
    // SEI units, so the two-entry arrays are never read past their end.
    uint32_t length = kPacsiFixedLength + (pacsi.Y ? kPacsiPictureFieldsLength : 0);
    for (uint32_t k = 0; k < pacsi.numSEINALUs && k < kPacsiMaxSeiUnits; ++k) {
        length += kStapALengthField + pacsi.seiMessageLength[k];
    }
    return length;
}

}  // namespace

// ---- H264Information ----

void H264Info::Grow(uint32_t count) {
    // Each per-unit vector follows the base capacity, and new entries take default values.
    NaluInfo::Grow(count);
    NRI.resize(count, 0);
    SVCheader.resize(count);
    PACSI.resize(count);
    accLayerSize.resize(count, 0);
}

// Only the NRI is zeroed here; the layer records are reset by ClearLayers, which Reset calls only
// for an SVC scanner.
void H264Info::Clear() {
    NaluInfo::Clear();
    std::fill(NRI.begin(), NRI.end(), 0);
}

void H264Info::ClearLayers() {
    std::fill(SVCheader.begin(), SVCheader.end(), H264_SVC_NALUHeader());
    std::fill(PACSI.begin(), PACSI.end(), H264_PACSI_NALU());
    std::fill(accLayerSize.begin(), accLayerSize.end(), 0);
}

// svc decides whether Record parses SVC extensions and GetInfo derives the layer records.
H264Information::H264Information(bool svc) : NalUnitRecords<H264Info>(svc, kTraces) {}

RtpVideoCodecTypes H264Information::Type() { return _SVC ? kRtpH264SVCVideo : kRtpH264Video; }

void H264Information::Reset() {
    NalUnitRecords<H264Info>::Reset();
    // Only an SVC scanner writes them.
    if (_SVC) _info.ClearLayers();
}

// Used by the layer filter, so a prefix unit is dropped or kept together with the slice whose
// header it carries.
bool H264Information::Layered(uint8_t type) { return IsVcl(type) || type == kTypePrefix; }

int32_t H264Information::GetInfo(const uint8_t* ptrEncodedBuffer, uint32_t length, const H264Info*& ptrInfo) {
    // S/E bits and layer sizes depend on the whole access unit, so they are derived only after the
    // base scan succeeds.
    const int32_t result = NalUnitRecords<H264Info>::GetInfo(ptrEncodedBuffer, length, ptrInfo);
    if (result == 0 && _SVC) {
        SetLayerSEBit();
        SetLayerLengths();
    }
    return result;
}

bool H264Information::Record(uint32_t index, uint8_t start_code_size, const uint8_t* nal, uint32_t size) {
    const uint8_t type = nal[0] & kTypeMask;
    // Type 0 is unspecified in H.264, so such a unit refuses the frame.
    if (type == 0) return false;
    // The SVC check comes before the capacity check, so an invalid extension refuses the frame
    // even on a unit that will not be stored.
    if (_SVC && !ParseSVCNALUHeader(index, nal, size)) return false;
    if (index < _info.capacity) {
        _info.Set(index, start_code_size, size, type);
        _info.NRI[index] = nal[0] & kNriMask;
    }
    return true;
}

// Example: extension bytes 0x80 0x12 0x20 give R 1, I 0, PRID 0, N 0, DID 1, QID 2 and TID 1, so
// DQId is 18.
bool H264Information::ParseSVCNALUHeader(uint32_t index, const uint8_t* nal, uint32_t size) {
    const uint8_t type = nal[0] & kTypeMask;
    H264_SVC_NALUHeader svc;
    if (type == kTypePrefix || type == kTypeSliceExtension) {
        // One header byte plus three extension bytes are needed before nal[1..3] is read.
        if (size < 1u + kSvcExtensionLength) {
            Trace::Add(kTraceError, kTraceRtpRtcp, -1, "SVC NALU type %u of %u bytes has no room for its extension",
                       type, size);
            return false;
        }
        // Without the SVC flag the extension is another kind (multiview).
        if ((nal[1] & 0x80) == 0) {
            Trace::Add(kTraceError, kTraceRtpRtcp, -1, "NALU type %u carries no SVC extension", type);
            return false;
        }
        svc.r = 1;
        svc.idr = (nal[1] >> 6) & 0x01;
        svc.priorityID = nal[1] & 0x3F;
        svc.interLayerPred = (nal[2] >> 7) & 0x01;
        svc.dependencyID = (nal[2] >> 4) & 0x07;
        svc.qualityID = nal[2] & 0x0F;
        svc.temporalID = (nal[3] >> 5) & 0x07;
        svc.useRefBasePic = (nal[3] >> 4) & 0x01;
        svc.discardable = (nal[3] >> 3) & 0x01;
        svc.output = (nal[3] >> 2) & 0x01;
        svc.rr = nal[3] & 0x03;
        svc.length = kSvcExtensionLength;
    } else if (type == kTypeSlice || type == kTypeIdr) {
        // The base layer: the prefix NAL unit just before the slice tells its layer.
        if (index > 0 && index - 1 < _info.capacity && _info.type[index - 1] == kTypePrefix) {
            svc = _info.SVCheader[index - 1];
        } else {
            svc.idr = type == kTypeIdr;
        }
        // The slice itself carries no extension bytes, even when it inherits the prefix's header.
        svc.length = 0;
    } else {
        // Other units (parameter sets, SEI and the rest) keep the default header and are never
        // filtered by layer, since Layered is false for them.
        svc.length = 0;
    }
    // A unit past capacity has been checked but nothing about it is stored.
    if (index >= _info.capacity) return true;
    _info.SVCheader[index] = svc;
    H264_PACSI_NALU pacsi;
    // Only VCL units get X, with A and C taken from I; a prefix unit keeps an all-zero PACSI.
    if (IsVcl(type)) {
        // An IDR layer representation is an anchor and intra coded.
        pacsi.X = 1;
        pacsi.A = svc.idr;
        pacsi.C = svc.idr;
    }
    _info.PACSI[index] = pacsi;
    return true;
}

// Two passes, since a unit's S and E depend on every VCL unit of its DQId. DID has three bits and
// QID four, so DQId is at most 127 and 128 slots cover it. Example: VCL units 2, 3 and 5 with
// DQIds 0, 16 and 0 give unit 2 S only, unit 3 S and E, and unit 5 E only.
void H264Information::SetLayerSEBit() {
    // First and last VCL NAL unit of each DQId.
    int64_t first[kAllDependencyQualityIDs + 1];
    int64_t last[kAllDependencyQualityIDs + 1];
    std::fill(std::begin(first), std::end(first), -1);
    std::fill(std::begin(last), std::end(last), -1);
    for (uint32_t i = 0; i < _info.numNALUs; ++i) {
        if (!IsVcl(_info.type[i])) continue;
        const uint8_t dq = _info.SVCheader[i].DQId();
        if (first[dq] < 0) first[dq] = i;
        last[dq] = i;
    }
    for (uint32_t i = 0; i < _info.numNALUs; ++i) {
        if (!IsVcl(_info.type[i])) continue;
        const uint8_t dq = _info.SVCheader[i].DQId();
        _info.PACSI[i].S = first[dq] == i;
        _info.PACSI[i].E = last[dq] == i;
    }
}

// Entry k sums every unit without a layer plus each layered unit whose DQId is at or below the
// k-th distinct DQId. Example: an SPS of 10 bytes, a DQId 0 slice of 100 and a DQId 16 slice of 50
// give layers {0, 16} and entries 110 and 160.
void H264Information::SetLayerLengths() {
    std::vector<uint8_t> layers;
    for (uint32_t i = 0; i < _info.numNALUs; ++i) {
        if (Layered(_info.type[i])) layers.push_back(_info.SVCheader[i].DQId());
    }
    std::sort(layers.begin(), layers.end());
    layers.erase(std::unique(layers.begin(), layers.end()), layers.end());
    _info.numLayers = static_cast<uint8_t>(layers.size());
    for (size_t k = 0; k < layers.size(); ++k) {
        int64_t bytes = 0;
        for (uint32_t i = 0; i < _info.numNALUs; ++i) {
            if (!Layered(_info.type[i]) || _info.SVCheader[i].DQId() <= layers[k]) bytes += _info.payloadSize[i];
        }
        // The sum is kept in 64 bits and clamped so the int32 entry cannot wrap.
        _info.accLayerSize[k] = static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
    }
}

// ---- RTPSenderH264 ----

RTPSenderH264::RTPSenderH264(RTPSenderInterface* rtpSender, RTPSenderVideo* rtpSenderVideo)
    : _rtpSender(*rtpSender), _packetizer(*rtpSender, *rtpSenderVideo, kH264Format),
      _rtpSenderVideo(*rtpSenderVideo), _h264Mode(H264_SINGLE_FUA_MODE), _h264SendPPS_SPS(true),
      _h264SVCPayloadType(-1), _h264SVCRelaySequenceNumber(0), _h264SVCRelayTimeStamp(0),
      _h264SVCRelayLayerComplete(false), _h264SVCRelayStarted(false), _useHighestSendLayer(false),
      _highestDependencyLayerOld(kAllDependencyLayers), _highestDependencyQualityIDOld(kAllDependencyQualityIDs),
      _highestDependencyLayer(0), _highestDependencyQualityID(0), _highestTemporalLayer(0) {}

RTPSenderH264::~RTPSenderH264() {}

// Only mode and SPS/PPS sending are reset; the layer limit and relay state stay as they were.
int32_t RTPSenderH264::Init() {
    _h264Mode = H264_SINGLE_FUA_MODE;
    _h264SendPPS_SPS = true;
    return 0;
}

int32_t RTPSenderH264::SetH264PacketizationMode(H264PacketizationMode mode) {
    _h264Mode = mode;
    return 0;
}

// The flag is inverted: true makes Skipped drop every SPS and PPS.
int32_t RTPSenderH264::SetH264SendModeNALU_PPS_SPS(bool dontSend) {
    _h264SendPPS_SPS = !dontSend;
    return 0;
}

// The DID is the upper bits of the DQId, so 0x21 gives DID 2 with the whole DQId 33 kept. The
// dependency limit waits for SendH264SVCLayer's switch rule; the temporal one holds from the next
// access unit.
int32_t RTPSenderH264::SetHighestSendLayer(uint8_t dependencyQualityLayer, uint8_t temporalLayer) {
    _useHighestSendLayer = true;
    _highestDependencyLayer = static_cast<uint8_t>((dependencyQualityLayer >> 4) & kAllDependencyLayers);
    _highestDependencyQualityID = dependencyQualityLayer;
    _highestTemporalLayer = temporalLayer;
    return 0;
}

// Returns the limit as set, which may not yet be the one in force.
int32_t RTPSenderH264::HighestSendLayer(uint8_t& dependencyQualityLayer, uint8_t& temporalLayer) {
    if (!_useHighestSendLayer) return -1;
    dependencyQualityLayer = _highestDependencyQualityID;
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
    // An SVC scanner bypasses the mode, and payloadCsum is not passed on.
    if (h264Information.Type() == kRtpH264SVCVideo) {
        return SendH264SVC(frameType, payloadType, captureTimeStamp, captureTimeMs, payloadData, payloadSize,
                           h264Information);
    }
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
        // H264_SINGLE_FUA_MODE and any other mode value take this path.
        default: return SendSingleFua(frame, sent);
    }
}

int32_t RTPSenderH264::SendSingleFua(const NaluFrame& frame, const std::vector<NaluUnit>& units) {
    // The frame goes to the packetizer with its checksum and elements unchanged.
    return _packetizer.SendUnits(frame, units);
}

int32_t RTPSenderH264::SendSingleNal(const NaluFrame& frame, const std::vector<NaluUnit>& units) {
    // Neither frame checksum nor key-frame element in this mode.
    NaluFrame plain = frame;
    plain.payload_csum = nullptr;
    plain.key_element = false;
    for (NaluUnit unit : units) {
        unit.first = false;
        // The first unit too big for one packet, or the first failed send, ends the frame with -1;
        // units before it have already gone.
        if (unit.size > _packetizer.MaxWholeSize(plain, false) || _packetizer.SendWhole(plain, unit) != 0) return -1;
    }
    return 0;
}

int32_t RTPSenderH264::SendStapA(const NaluFrame& frame, const std::vector<NaluUnit>& units) {
    NaluFrame plain = frame;
    // Aggregated and single packets here go without this system's elements.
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
        // A group of one, or a unit too big to start a group, goes alone: whole if it fits,
        // otherwise fragmented.
        if (end - i >= 2) {
            sent = SendStapAPacket(plain, units, i, end);
        } else {
            NaluUnit unit = units[i];
            unit.first = false;
            sent = unit.size > max ? _packetizer.SendFragmented(plain, unit) : _packetizer.SendWhole(plain, unit);
            end = i + 1;
        }
        // A failure is remembered, but the remaining units still go.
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
    // The indicator takes the highest NRI among the aggregated units. Its byte at header_length is
    // reserved now and written by SendStapABuffer.
    uint8_t nri = 0;
    uint32_t at = static_cast<uint32_t>(header_length) + 1;
    for (size_t i = first; i < last; ++i) {
        const NaluUnit& unit = units[i];
        if ((unit.nal[0] & kNriMask) > nri) nri = unit.nal[0] & kNriMask;
        AppendStapAUnit(buffer, &at, unit);
    }
    return SendStapABuffer(buffer, header_length, at, nri, frame, csum, with_csum);
}

void RTPSenderH264::AppendStapAUnit(uint8_t* buffer, uint32_t* at, const NaluUnit& unit) {
    // No bounds check here: callers have made sure the length field and the unit fit.
    ModuleRTPUtility::AssignUWord16ToBuffer(buffer + *at, static_cast<uint16_t>(unit.size));
    memcpy(buffer + *at + kStapALengthField, unit.nal, unit.size);
    *at += kStapALengthField + unit.size;
}

int32_t RTPSenderH264::SendStapABuffer(uint8_t* buffer, int32_t header_length, uint32_t at, uint8_t nri,
                                       const NaluFrame& frame, RTPCsumExtHdr& csum, bool with_csum) {
    // The payload length passed on includes this indicator byte.
    buffer[header_length] = static_cast<uint8_t>(nri | kNaluTypeStapA);
    return _packetizer.Send(buffer, static_cast<uint16_t>(at - header_length), static_cast<uint16_t>(header_length),
                            frame, &csum, with_csum, false) == 0
               ? 0
               : -1;
}

// ---- SVC ----

namespace {

// The PACSI of the NAL units at sent[first..last): the lowest DID, QID and TID (QID and
// TID among the units of the lowest DID), the lowest PRID, I, U, O and the flags when
// any unit has them, N and D when all have them; the NRI is the highest. Picture
// fields and SEI NAL units are the first unit's.
void SummarizeLayers(const H264Info& info, const std::vector<uint32_t>& sent, size_t first, size_t last,
                     H264_SVC_NALUHeader* svc, H264_PACSI_NALU* pacsi, uint8_t* nri) {
    *svc = info.SVCheader[sent[first]];
    *pacsi = info.PACSI[sent[first]];
    *nri = info.NRI[sent[first]];
    // Called only with at least one unit. A unit with a lower DID replaces QID and TID, since
    // these are compared only within the lowest DID. Example: (DID, QID, TID) of (1,0,0), (0,2,1)
    // and (0,1,2) give (0,1,1).
    for (size_t k = first + 1; k < last; ++k) {
        const H264_SVC_NALUHeader& h = info.SVCheader[sent[k]];
        const H264_PACSI_NALU& p = info.PACSI[sent[k]];
        *nri = std::max(*nri, info.NRI[sent[k]]);
        svc->idr |= h.idr;
        svc->priorityID = std::min(svc->priorityID, h.priorityID);
        svc->interLayerPred &= h.interLayerPred;
        if (h.dependencyID < svc->dependencyID) {
            svc->dependencyID = h.dependencyID;
            svc->qualityID = h.qualityID;
            svc->temporalID = h.temporalID;
        } else if (h.dependencyID == svc->dependencyID) {
            svc->qualityID = std::min(svc->qualityID, h.qualityID);
            svc->temporalID = std::min(svc->temporalID, h.temporalID);
        }
        svc->useRefBasePic |= h.useRefBasePic;
        svc->discardable &= h.discardable;
        svc->output |= h.output;
        pacsi->X |= p.X;
        pacsi->A |= p.A;
        pacsi->P |= p.P;
        pacsi->C |= p.C;
        pacsi->S |= p.S;
        pacsi->E |= p.E;
    }
    // R and RR are fixed whatever the first unit held.
    svc->r = 1;
    svc->rr = 3;
    // Only Y and the SEI units change the length, and both come from the first unit, so this
    // equals that unit's PacsiLength.
    pacsi->NALlength = PacsiLength(*pacsi);
}

}  // namespace

int32_t RTPSenderH264::AddH264SVCNALUHeader(const H264_SVC_NALUHeader& svc, uint8_t* buffer, uint32_t room) {
    if (buffer == nullptr || room < kSvcExtensionLength) return -1;
    // Each field is masked to its width, so an out-of-range value cannot spill into its
    // neighbours; the byte layout matches the one ParseSVCNALUHeader reads.
    buffer[0] = static_cast<uint8_t>((svc.r & 0x01) << 7 | (svc.idr & 0x01) << 6 | (svc.priorityID & 0x3F));
    buffer[1] = static_cast<uint8_t>((svc.interLayerPred & 0x01) << 7 | (svc.dependencyID & 0x07) << 4 |
                                     (svc.qualityID & 0x0F));
    buffer[2] = static_cast<uint8_t>((svc.temporalID & 0x07) << 5 | (svc.useRefBasePic & 0x01) << 4 |
                                     (svc.discardable & 0x01) << 3 | (svc.output & 0x01) << 2 | (svc.rr & 0x03));
    return kSvcExtensionLength;
}

int32_t RTPSenderH264::AddH264PACSINALU(const H264_PACSI_NALU& pacsi, const H264_SVC_NALUHeader& svc, uint8_t nri,
                                        uint8_t* buffer, uint32_t room) {
    // The checks run before anything is written, so a refused PACSI leaves buffer untouched.
    if (pacsi.numSEINALUs > kPacsiMaxSeiUnits) return -1;
    for (uint32_t k = 0; k < pacsi.numSEINALUs; ++k) {
        if (pacsi.seiMessageLength[k] == 0 || pacsi.seiMessageLength[k] > 0xFFFF ||
            pacsi.seiMessageLength[k] != pacsi.seiMessageData[k].size()) {
            return -1;
        }
    }
    const uint32_t length = PacsiLength(pacsi);
    if (buffer == nullptr || room < length) return -1;
    buffer[0] = static_cast<uint8_t>((nri & kNriMask) | kNaluTypePACSI);
    // The length check above guarantees the five fixed bytes, so the return value needs no check.
    AddH264SVCNALUHeader(svc, buffer + 1, kSvcExtensionLength);
    // T stays 0: no DONC in the non-interleaved form.
    buffer[4] = static_cast<uint8_t>((pacsi.X & 0x01) << 7 | (pacsi.Y & 0x01) << 6 | (pacsi.A & 0x01) << 4 |
                                     (pacsi.P & 0x01) << 3 | (pacsi.C & 0x01) << 2 | (pacsi.S & 0x01) << 1 |
                                     (pacsi.E & 0x01));
    uint32_t at = kPacsiFixedLength;
    // Example with Y and one SEI unit of 10 bytes: TL0PICIDX at 5, IDRPICID at 6-7, the length
    // field at 8-9 and the data at 10-19, for 20 bytes in all.
    if (pacsi.Y) {
        buffer[at] = pacsi.TL0picIDx;
        ModuleRTPUtility::AssignUWord16ToBuffer(buffer + at + 1, pacsi.IDRpicID);
        at += kPacsiPictureFieldsLength;
    }
    for (uint32_t k = 0; k < pacsi.numSEINALUs; ++k) {
        ModuleRTPUtility::AssignUWord16ToBuffer(buffer + at, static_cast<uint16_t>(pacsi.seiMessageLength[k]));
        memcpy(buffer + at + kStapALengthField, pacsi.seiMessageData[k].data(), pacsi.seiMessageLength[k]);
        at += kStapALengthField + pacsi.seiMessageLength[k];
    }
    return static_cast<int32_t>(length);
}

int32_t RTPSenderH264::SendH264SVC(FrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                                   uint64_t captureTimeMs, const uint8_t* payloadData, uint32_t payloadSize,
                                   H264Information& h264Information) {
    if (h264Information.Type() != kRtpH264SVCVideo) {
        Trace::Add(kTraceError, kTraceRtpRtcp, -1, "SendH264SVC needs an SVC scanner");
        return -1;
    }
    // Peers of scalable streams read the standard format only: no elements of ours.
    const NaluFrame frame = _packetizer.StartPlainFrame(frameType, payloadType, captureTimeStamp,
                                                        static_cast<int64_t>(captureTimeMs));
    const H264Info* info = nullptr;
    if (h264Information.GetInfo(payloadData, payloadSize, info) != 0) {
        Trace::Add(kTraceError, kTraceRtpRtcp, -1, "SendH264SVC frame of %u bytes is refused", payloadSize);
        return -1;
    }
    std::vector<NaluUnit> units;
    // Unit views are rebuilt from the records in scan order, so units[i] matches record i in
    // SendH264SVCLayer.
    NaluPacketizer::ListUnits(payloadData, info->numNALUs, info->startCodeSize, info->payloadSize, false, &units);
    // Remembered so relayed packets go out under the payload type of the latest SVC access unit.
    _h264SVCPayloadType = payloadType;
    return SendH264SVCLayer(frame, *info, units);
}

int32_t RTPSenderH264::SendH264SVCLayer(const NaluFrame& frame, const H264Info& info,
                                        const std::vector<NaluUnit>& units) {
    uint8_t limit_dq = kAllDependencyQualityIDs;
    uint8_t limit_tid = kAllTemporalLayers;
    if (_useHighestSendLayer) {
        // Down at once; up to a higher dependency layer only where one between starts
        // afresh (IDR), since before that it cannot be decoded.
        bool now = _highestDependencyLayer <= _highestDependencyLayerOld;
        for (size_t i = 0; i < units.size() && !now; ++i) {
            const H264_SVC_NALUHeader& h = info.SVCheader[i];
            now = H264Information::Layered(info.type[i]) && h.idr && h.dependencyID > _highestDependencyLayerOld &&
                  h.dependencyID <= _highestDependencyLayer;
        }
        if (now) {
            if (_highestDependencyQualityID != _highestDependencyQualityIDOld) {
                Trace::Add(kTraceStateInfo, kTraceRtpRtcp, -1, "SendH264SVCLayer highest DQId %u -> %u",
                           _highestDependencyQualityIDOld, _highestDependencyQualityID);
            }
            _highestDependencyLayerOld = _highestDependencyLayer;
            _highestDependencyQualityIDOld = _highestDependencyQualityID;
        }
        limit_dq = _highestDependencyQualityIDOld;
        limit_tid = _highestTemporalLayer;
    }
    std::vector<uint32_t> sent;
    for (uint32_t i = 0; i < units.size(); ++i) {
        if (Skipped(units[i])) continue;
        const H264_SVC_NALUHeader& h = info.SVCheader[i];
        // Units without a layer (parameter sets, SEI) always pass this filter; a layered one is
        // dropped when its DQId or TID is above the limit.
        if (H264Information::Layered(info.type[i]) && (h.DQId() > limit_dq || h.temporalID > limit_tid)) continue;
        sent.push_back(i);
    }

    const uint32_t max = _rtpSender.MaxDataPayloadLength();
    int32_t result = 0;
    size_t i = 0;
    while (i < sent.size()) {
        // Units join the STAP-A behind the PACSI while all fit; the PACSI counts as a unit.
        uint32_t total = 1 + kStapALengthField + PacsiLength(info.PACSI[sent[i]]);
        size_t end = i;
        // Counting the PACSI and the unit being added, a STAP-A holds at most nine NAL units.
        while (end < sent.size() && end - i + 2 <= kMaxStapAUnits &&
               total + kStapALengthField + units[sent[end]].size <= max) {
            total += kStapALengthField + units[sent[end]].size;
            ++end;
        }
        if (end > i) {
            // Only the group that reaches the last sent unit carries the marker.
            if (SendSVCStapA(frame, info, units, sent, i, end, end, end == sent.size()) != 0) result = -1;
            i = end;
            continue;
        }
        // Too big to share a packet: its PACSI goes ahead alone.
        if (SendSVCStapA(frame, info, units, sent, i, i, i + 1, false) != 0) result = -1;
        NaluUnit unit = units[sent[i]];
        unit.first = false;
        unit.last = i + 1 == sent.size();
        const int32_t sent_unit =
            unit.size > max ? _packetizer.SendFragmented(frame, unit) : _packetizer.SendWhole(frame, unit);
        if (sent_unit != 0) result = -1;
        ++i;
    }
    return result;
}

int32_t RTPSenderH264::SendSVCStapA(const NaluFrame& frame, const H264Info& info, const std::vector<NaluUnit>& units,
                                    const std::vector<uint32_t>& sent, size_t first, size_t last, size_t described,
                                    bool marker) {
    uint8_t buffer[kNaluPacketBufferLength];
    RTPCsumExtHdr csum;
    bool with_csum = false;
    const int32_t header_length = _packetizer.BuildPacket(buffer, frame, marker, false, 0, -1, &csum, &with_csum);
    if (header_length < 0) return -1;
    // Writing is bounded both by the buffer and by the largest payload the sender allows.
    const uint32_t end = std::min<uint32_t>(kNaluPacketBufferLength, header_length + _rtpSender.MaxDataPayloadLength());
    H264_SVC_NALUHeader svc;
    H264_PACSI_NALU pacsi;
    uint8_t nri = 0;
    SummarizeLayers(info, sent, first, described, &svc, &pacsi, &nri);
    uint32_t at = static_cast<uint32_t>(header_length) + 1;
    // Any overflow returns -1 before sending, so a partial packet never goes out.
    if (at + kStapALengthField > end) return -1;
    const int32_t pacsi_length =
        AddH264PACSINALU(pacsi, svc, nri, buffer + at + kStapALengthField, end - at - kStapALengthField);
    if (pacsi_length < 0) {
        Trace::Add(kTraceError, kTraceRtpRtcp, -1, "SendH264SVC PACSI does not fit a packet");
        return -1;
    }
    // The PACSI is the first aggregated unit and gets its own length field.
    ModuleRTPUtility::AssignUWord16ToBuffer(buffer + at, static_cast<uint16_t>(pacsi_length));
    at += kStapALengthField + pacsi_length;
    for (size_t k = first; k < last; ++k) {
        const NaluUnit& unit = units[sent[k]];
        if (at + kStapALengthField + unit.size > end) return -1;
        AppendStapAUnit(buffer, &at, unit);
    }
    return SendStapABuffer(buffer, header_length, at, nri, frame, csum, with_csum);
}

int32_t RTPSenderH264::SendH264SVCRelayPacket(uint32_t timeStamp, const uint8_t* incomingRTPPacket,
                                              uint16_t incomingRTPPacketSize, uint32_t ssrc, bool highestLayer) {
    RTPHeader header;
    if (incomingRTPPacket == nullptr ||
        !ModuleRTPUtility::RTPHeaderParser(incomingRTPPacket, incomingRTPPacketSize).Parse(header) ||
        header.headerLength + header.paddingLength >= incomingRTPPacketSize) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "SendH264SVCRelayPacket malformed packet of %u bytes",
                   incomingRTPPacketSize);
        return -1;
    }
    if (header.ssrc != ssrc) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "SendH264SVCRelayPacket ssrc %u is not the relayed %u",
                   header.ssrc, ssrc);
        return -1;
    }
    // Padding is left out, so the relayed packet carries only the payload.
    const uint32_t payload_length = incomingRTPPacketSize - header.headerLength - header.paddingLength;
    if (payload_length > _rtpSender.MaxDataPayloadLength()) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "SendH264SVCRelayPacket payload of %u bytes does not fit",
                   payload_length);
        return -1;
    }
    // Example: for an access unit at timestamp 1000 with sequence numbers 10 and 11, highestLayer
    // on 11, a later packet at 1000 is dropped, while one at 4000 starts a new access unit.
    if (_h264SVCRelayStarted && header.timestamp == _h264SVCRelayTimeStamp) {
        // Above the highest relayed layer, a duplicate or late within the access unit.
        if (_h264SVCRelayLayerComplete ||
            !IsNewerSequenceNumber(header.sequenceNumber, _h264SVCRelaySequenceNumber)) {
            return 0;
        }
    } else if (_h264SVCRelayStarted && !IsNewerTimestamp(header.timestamp, _h264SVCRelayTimeStamp)) {
        return 0;  // late: its access unit has been left behind
    } else {
        _h264SVCRelayStarted = true;
        _h264SVCRelayTimeStamp = header.timestamp;
        _h264SVCRelayLayerComplete = false;
    }
    // The sequence number is tracked only for accepted packets.
    _h264SVCRelaySequenceNumber = header.sequenceNumber;
    // The access unit as relayed ends with its highest relayed layer, or where it ends.
    const bool marker = highestLayer || header.markerBit;
    // The incoming marker also completes the access unit, so later packets with the same timestamp
    // are dropped.
    _h264SVCRelayLayerComplete = marker;
    const int8_t payload_type = _h264SVCPayloadType >= 0 ? _h264SVCPayloadType : static_cast<int8_t>(header.payloadType);
    uint8_t buffer[kNaluPacketBufferLength];
    const int32_t header_length = _rtpSender.BuildRTPheader(buffer, payload_type, marker, timeStamp, 0);
    // The built header and the payload must fit the local buffer together.
    if (header_length < 0 || header_length + payload_length > kNaluPacketBufferLength) return -1;
    memcpy(buffer + header_length, incomingRTPPacket + header.headerLength, payload_length);
    return _rtpSenderVideo.SendVideoPacket(buffer, static_cast<uint16_t>(payload_length),
                                           static_cast<uint16_t>(header_length), timeStamp, 0, kAllowRetransmission,
                                           false) == 0
               ? 0
               : -1;
}

// ---- Filler data ----

int32_t RTPSenderH264::SendH264FillerData(uint32_t captureTimestamp, int8_t payloadType, uint32_t bytesToSend) {
    // Filler goes as a delta frame with capture time 0 and none of this system's elements.
    return _packetizer.SendFiller(_packetizer.StartPlainFrame(kVideoFrameDelta, payloadType, captureTimestamp, 0),
                                  bytesToSend);
}

int32_t RTPSenderH264::SendH264FillerData(const WebRtcRTPHeader* rtpHeader, uint16_t bytesToSend, uint32_t ssrc) {
    // The payload type, sequence number and timestamp come from rtpHeader->header.
    if (rtpHeader == nullptr) return -1;
    return _packetizer.SendFillerPacket(rtpHeader->header, bytesToSend, ssrc);
}

}  // namespace webrtc
