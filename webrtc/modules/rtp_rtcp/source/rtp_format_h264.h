// H.264 over RTP (RFC 6184), sending side.  H264Information scans an Annex B frame into
// its NAL units; RTPSenderH264 sends each NAL unit whole (single NAL unit packet) or in
// FU-A fragments, or gathers small ones into STAP-A packets, and hands every packet to
// the video sender.  In the legacy form every packet carries this system's elements:
// the checksum (102) when the checksum is on, the key-frame element (103) on key
// frames, and queued RTCP packets (101) in the first packet of a NAL unit.
//
// Scalable streams (RFC 6190) go through SendH264SVC with an SVC scanner: every packet
// is a STAP-A led by a PACSI NAL unit (type 30) that tells the layers of what it
// carries, or a PACSI alone in a STAP-A ahead of a NAL unit too big to share a packet,
// which then goes whole or in FU-A fragments; only the layers up to the highest-layer
// limit are sent.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H264_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H264_H_

#include <stdint.h>

#include <vector>

#include "webrtc/common/common_types.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_format_nalu.h"
#include "webrtc/modules/rtp_rtcp/source/video_codec_information.h"

namespace webrtc {

class RTPSenderInterface;
class RTPSenderVideo;

// The SVC extension of a NAL unit header (types 14 and 20), one field per syntax
// element: byte 1 R I PRID(6), byte 2 N DID(3) QID(4), byte 3 TID(3) U D O RR(2).
struct H264_SVC_NALUHeader {
    uint8_t r = 1;               // svc_extension_flag
    uint8_t idr = 0;             // I
    uint8_t priorityID = 0;      // PRID
    uint8_t interLayerPred = 0;  // N: no_inter_layer_pred_flag as sent
    uint8_t dependencyID = 0;    // DID
    uint8_t qualityID = 0;       // QID
    uint8_t temporalID = 0;      // TID
    uint8_t useRefBasePic = 0;   // U
    uint8_t discardable = 0;     // D
    uint8_t output = 0;          // O
    uint8_t rr = 3;
    uint8_t length = 3;  // bytes of the extension in the NAL unit itself

    // DQId: dependency and quality layer in one number, DID * 16 + QID.
    uint8_t DQId() const { return static_cast<uint8_t>(dependencyID << 4 | qualityID); }
};

// What a PACSI NAL unit says of the NAL units it describes. Only the non-interleaved
// form is sent, so DONC stays out of the packet (T is 0).
struct H264_PACSI_NALU {
    uint32_t NALlength = 5;  // header, extension and flags; more with Y and SEI units
    uint8_t type = 30;
    uint8_t X = 0;  // A, P, C, S and E are given
    uint8_t Y = 0;  // TL0PICIDX and IDRPICID are present
    uint8_t A = 0;  // anchor layer representation
    uint8_t P = 0;  // redundant slices
    uint8_t C = 0;  // intra slices
    uint8_t S = 0;  // first VCL NAL unit of its layer representation
    uint8_t E = 0;  // last VCL NAL unit of its layer representation
    uint8_t TL0picIDx = 0;
    uint16_t IDRpicID = 0;
    uint16_t DONC = 0;
    uint32_t numSEINALUs = 0;  // at most 2
    uint32_t seiMessageLength[2] = {0, 0};
    std::vector<uint8_t> seiMessageData[2];  // each SEI NAL unit, header byte first
};

// The scan result, with the NRI of each NAL unit and, for an SVC scanner, the layer of
// each NAL unit and the bytes up to each layer.
struct H264Info : NaluInfo {
    std::vector<uint8_t> NRI;  // header byte AND 0x60
    std::vector<H264_SVC_NALUHeader> SVCheader;
    std::vector<H264_PACSI_NALU> PACSI;
    // Entry k: NAL bytes of the access unit up to its k-th lowest layer (DQId), the NAL
    // units without a layer (parameter sets, SEI) in every one; numLayers entries.
    std::vector<int32_t> accLayerSize;

    void Grow(uint32_t count);
    void Clear();
    // The layer records back to their start values.
    void ClearLayers();
};

class H264Information : public NalUnitRecords<H264Info> {
public:
    explicit H264Information(bool svc);

    void Reset() override;
    RtpVideoCodecTypes Type() override;
    // An SVC scanner also fills the layer records (SVCheader, PACSI, accLayerSize,
    // numLayers); a type 14 or 20 NAL unit too short for its extension, or one that is
    // not SVC, refuses the frame.
    int32_t GetInfo(const uint8_t* ptrEncodedBuffer, uint32_t length, const H264Info*& ptrInfo) override;

    // NAL units that carry a layer: prefix (14), coded slices (1, 5) and coded slice
    // extensions (20).
    static bool Layered(uint8_t type);

protected:
    bool Record(uint32_t index, uint8_t start_code_size, const uint8_t* nal, uint32_t size) override;

private:
    // The SVC extension of a type 14 or 20 NAL unit; a base-layer slice takes that of the
    // prefix NAL unit just before it. False when the extension is cut short or not SVC.
    bool ParseSVCNALUHeader(uint32_t index, const uint8_t* nal, uint32_t size);
    // S on the first and E on the last VCL NAL unit of each layer representation.
    void SetLayerSEBit();
    // numLayers and accLayerSize.
    void SetLayerLengths();
};

class RTPSenderH264 {
public:
    RTPSenderH264(RTPSenderInterface* rtpSender, RTPSenderVideo* rtpSenderVideo);
    virtual ~RTPSenderH264();
    RTPSenderH264(const RTPSenderH264&) = delete;
    RTPSenderH264& operator=(const RTPSenderH264&) = delete;

    // Packetization mode 3 and SPS/PPS sending; 0.
    int32_t Init();
    int32_t SetH264PacketizationMode(H264PacketizationMode mode);
    int32_t SetH264SendModeNALU_PPS_SPS(bool dontSend);
    // dependencyQualityLayer: the highest DQId (DID * 16 + QID) sent; temporalLayer: the
    // highest TID.
    int32_t SetHighestSendLayer(uint8_t dependencyQualityLayer, uint8_t temporalLayer);
    // -1 until a limit was set.
    int32_t HighestSendLayer(uint8_t& dependencyQualityLayer, uint8_t& temporalLayer);

    // 0, or -1 when the scan refused the frame or building or sending any packet failed.
    // payloadCsum: the frame checksum the caller computed, null when there is none.
    // An SVC scanner sends the frame through SendH264SVC.
    int32_t SendH264(FrameType frameType, int8_t payloadType, uint32_t captureTimeStamp, uint64_t captureTimeMs,
                     const uint8_t* payloadData, uint32_t payloadSize, const uint16_t* payloadCsum,
                     H264Information& h264Information);

    // One SVC access unit; 0, or -1 when the scanner is not an SVC one, the scan refused
    // the frame or any packet failed (the others still go).
    int32_t SendH264SVC(FrameType frameType, int8_t payloadType, uint32_t captureTimeStamp, uint64_t captureTimeMs,
                        const uint8_t* payloadData, uint32_t payloadSize, H264Information& h264Information);

    // Relays one RTP packet of the SVC stream whose SSRC is ssrc under this sender's
    // SSRC and sequence numbers, with timeStamp. highestLayer: the packet ends the
    // highest layer relayed, so it takes the marker and the rest of its access unit is
    // left out. 0 (also when left out: late, duplicate or above that layer), or -1 for a
    // malformed packet, another SSRC, a payload too big for one packet or a failed send.
    int32_t SendH264SVCRelayPacket(uint32_t timeStamp, const uint8_t* incomingRTPPacket,
                                   uint16_t incomingRTPPacketSize, uint32_t ssrc, bool highestLayer);

    // Filler NAL units (type 12, 0xFF behind the header), bytesToSend payload bytes in
    // packets of at most MaxDataPayloadLength() with this sender's sequence numbers; 0,
    // or -1 when a packet failed.
    int32_t SendH264FillerData(uint32_t captureTimestamp, int8_t payloadType, uint32_t bytesToSend);
    // One filler packet of bytesToSend payload bytes whose payload type, sequence number
    // and timestamp are rtpHeader's, with ssrc; -1 when it does not fit one packet or
    // sending failed.
    int32_t SendH264FillerData(const WebRtcRTPHeader* rtpHeader, uint16_t bytesToSend, uint32_t ssrc);

    // The three bytes of an SVC extension at buffer; 3, or -1 when room is short.
    static int32_t AddH264SVCNALUHeader(const H264_SVC_NALUHeader& svc, uint8_t* buffer, uint32_t room);
    // A PACSI NAL unit with NRI nri, the extension svc and the flags, picture fields and
    // SEI NAL units of pacsi; its length, or -1 when room is short or pacsi is
    // inconsistent (more than two SEI NAL units, lengths that differ from the data).
    static int32_t AddH264PACSINALU(const H264_PACSI_NALU& pacsi, const H264_SVC_NALUHeader& svc, uint8_t nri,
                                    uint8_t* buffer, uint32_t room);

private:
    // The NAL units of the access unit (units, whose records are info's) within the
    // highest-layer limit, which first moves to the limit set where the access unit
    // allows it; 0, or -1 when a packet failed.
    int32_t SendH264SVCLayer(const NaluFrame& frame, const H264Info& info, const std::vector<NaluUnit>& units);
    // The units at sent[first..last) in one STAP-A behind a PACSI describing
    // sent[first..described); 0, or -1.
    int32_t SendSVCStapA(const NaluFrame& frame, const H264Info& info, const std::vector<NaluUnit>& units,
                         const std::vector<uint32_t>& sent, size_t first, size_t last, size_t described,
                         bool marker);

    int32_t SendSingleFua(const NaluFrame& frame, const std::vector<NaluUnit>& units);
    int32_t SendSingleNal(const NaluFrame& frame, const std::vector<NaluUnit>& units);
    int32_t SendStapA(const NaluFrame& frame, const std::vector<NaluUnit>& units);
    // Units first..last - 1 in one aggregation packet.
    int32_t SendStapAPacket(const NaluFrame& frame, const std::vector<NaluUnit>& units, size_t first, size_t last);
    // One aggregated unit (length field, then the unit) written at *at, which moves past it.
    static void AppendStapAUnit(uint8_t* buffer, uint32_t* at, const NaluUnit& unit);
    // Sends the STAP-A whose units end at `at`, its indicator carrying `nri`.
    int32_t SendStapABuffer(uint8_t* buffer, int32_t header_length, uint32_t at, uint8_t nri, const NaluFrame& frame,
                            RTPCsumExtHdr& csum, bool with_csum);
    bool Skipped(const NaluUnit& unit) const;

    RTPSenderInterface& _rtpSender;
    NaluPacketizer _packetizer;
    RTPSenderVideo& _rtpSenderVideo;
    H264PacketizationMode _h264Mode;
    bool _h264SendPPS_SPS;
    int8_t _h264SVCPayloadType;  // of the last SVC access unit; relayed packets take it
    uint16_t _h264SVCRelaySequenceNumber;  // last relayed, as received
    uint32_t _h264SVCRelayTimeStamp;       // of the access unit being relayed, as received
    bool _h264SVCRelayLayerComplete;       // its highest relayed layer has gone out
    bool _h264SVCRelayStarted;
    bool _useHighestSendLayer;
    // The limit in force (DID, DQId) and the one set, which replaces it at an access unit
    // that allows the switch; the temporal limit holds at once.
    uint8_t _highestDependencyLayerOld;
    uint8_t _highestDependencyQualityIDOld;
    uint8_t _highestDependencyLayer;
    uint8_t _highestDependencyQualityID;
    uint8_t _highestTemporalLayer;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H264_H_
