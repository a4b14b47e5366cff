/*
 * Splits encoded video frames into RTP packets and sends them through the shared RTP sender.
 * SendVideo picks the key or delta FEC settings for the frame, hands them to producer_fec_ and
 * dispatches by codec: generic and VP8 packets are built here, while H264 and H265 go to per-frame
 * packetizers that reuse a scan record kept on this object. Every built packet passes through
 * SendVideoPacket, which either sends it as it is or wraps it in RED, feeds it to the FEC producer
 * and sends any FEC packets that come out. _sendVideoCritsect guards the settings and the two
 * bitrate meters, and _fecEnabled is read without it on every packet. Plain sends made while
 * SendVideo's SendTally is open are summed and reach the video meter in one locked update at the
 * end of the frame.
 */
#include "webrtc/modules/rtp_rtcp/source/rtp_sender_video.h"

#include <string.h>

#include <memory>

#include "webrtc/modules/rtp_rtcp/source/rtcp_packet_queue.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_element_block.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_format_h264.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_format_h265.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_payload_registry.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "webrtc/modules/rtp_rtcp/source/send_tally.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/system_wrappers/interface/trace_event.h"

namespace webrtc {
namespace {

// Generic format header byte: first packet of a frame, key frame.
const uint8_t kGenericFirstPacketBit = 0x02;
const uint8_t kGenericKeyBit = 0x01;
// One byte, the generic format header, sits between the RTP header and each slice of a generic
// frame.
const uint16_t kGenericHeaderLength = 1;
// Room a VP8 packet keeps for one queued RTCP packet: block and element header, 255
// bytes, padding.
const int32_t kVp8RtcpReserve = 266;
// An RTCP FIR is 8 bytes: a 4-byte common header followed by the sender's SSRC.
const uint8_t kFirLength = 8;
const uint8_t kRtcpFirPacketType = 192;

// The starting FEC settings; SetGenericFECStatus restores both the key and the delta sets to
// these, and they hold until SetFecParameters replaces them.
const FecProtectionParams kDefaultFecParams = {0, false, 1, kFecMaskRandom};

// The scan record a codec keeps between frames: made on the first frame, reset before
// every later one.
template <class Information>
Information& FrameRecord(Information*& record) {
    // On the first frame of a codec the record is allocated and owned by the sender, which deletes
    // it in the destructor; later frames reuse it after Reset so no state carries over from the
    // previous frame.
    if (record == nullptr) {
        record = new Information(false);
    } else {
        record->Reset();
    }
    return *record;
}

}  // namespace

// rtpSender is dereferenced and held as a reference, so it must be non-null and outlive this
// object. The H264 and H265 records stay null until the first frame of that codec.
RTPSenderVideo::RTPSenderVideo(int32_t id, Clock* clock, RTPSenderInterface* rtpSender)
    : _id(id), _rtpSender(*rtpSender), _sendVideoCritsect(CriticalSectionWrapper::CreateCriticalSection()),
      _videoType(kRtpGenericVideo), _videoCodecInformation(nullptr), _maxBitrate(0),
      _retransmissionSettings(kRetransmitBaseLayer), _fec(id), _fecEnabled(false), _payloadTypeRED(-1),
      _payloadTypeFEC(-1), _numberFirstPartition(0), delta_fec_params_(kDefaultFecParams),
      key_fec_params_(kDefaultFecParams), producer_fec_(&_fec), _fecOverheadRate(clock), _videoBitrate(clock),
      _h264Info(nullptr), _h265Info(nullptr) {}

// The records may still be null if that codec never sent a frame; deleting null does nothing.
RTPSenderVideo::~RTPSenderVideo() {
    delete _h265Info;
    delete _h264Info;
    delete _videoCodecInformation;
    delete _sendVideoCritsect;
}

void RTPSenderVideo::SetVideoCodecType(RtpVideoCodecTypes type) {
    CriticalSectionScoped lock(_sendVideoCritsect);
    _videoType = type;
}

RtpVideoCodecTypes RTPSenderVideo::VideoCodecType() const {
    CriticalSectionScoped lock(_sendVideoCritsect);
    return _videoType;
}

// Only the leading 3 or 4 characters are compared, and any other name maps to generic video.
// payload_type is not used, and the call always returns 0.
int32_t RTPSenderVideo::RegisterVideoPayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                             uint32_t max_bit_rate, ModuleRTPUtility::Payload*& payload) {
    (void)payload_type;
    CriticalSectionScoped lock(_sendVideoCritsect);
    RtpVideoCodecTypes type = kRtpGenericVideo;
    if (ModuleRTPUtility::StringCompare(payload_name, "VP8", 3)) {
        type = kRtpVp8Video;
    } else if (ModuleRTPUtility::StringCompare(payload_name, "H264", 4)) {
        type = kRtpH264Video;
    } else if (ModuleRTPUtility::StringCompare(payload_name, "H265", 4)) {
        type = kRtpH265Video;
    }
    payload = NewPayload(payload_name, false);
    payload->typeSpecific.Video.videoCodecType = type;
    payload->typeSpecific.Video.maxRate = max_bit_rate;
    return 0;
}

// Stored and read without the lock, unlike the other settings.
void RTPSenderVideo::SetMaxConfiguredBitrateVideo(uint32_t max_bitrate) { _maxBitrate = max_bitrate; }

uint32_t RTPSenderVideo::MaxConfiguredBitrateVideo() const { return _maxBitrate; }

VideoCodecInformation* RTPSenderVideo::CodecInformationVideo() { return _videoCodecInformation; }

// Switching FEC on or off also discards any parameters set through SetFecParameters, so they must
// be set again after this call.
int32_t RTPSenderVideo::SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec) {
    CriticalSectionScoped lock(_sendVideoCritsect);
    _fecEnabled.store(enable);
    _payloadTypeRED = static_cast<int8_t>(payload_type_red);
    _payloadTypeFEC = static_cast<int8_t>(payload_type_fec);
    delta_fec_params_ = kDefaultFecParams;
    key_fec_params_ = kDefaultFecParams;
    return 0;
}

int32_t RTPSenderVideo::GenericFECStatus(bool& enable, uint8_t& payload_type_red, uint8_t& payload_type_fec) const {
    CriticalSectionScoped lock(_sendVideoCritsect);
    enable = _fecEnabled.load();
    payload_type_red = static_cast<uint8_t>(_payloadTypeRED);
    payload_type_fec = static_cast<uint8_t>(_payloadTypeFEC);
    return 0;
}

// Both sets are checked before either is stored, so a bad key set leaves the delta set unchanged
// too. They apply from the next SendVideo, which copies one of them per frame.
int32_t RTPSenderVideo::SetFecParameters(const FecProtectionParams* delta_params,
                                         const FecProtectionParams* key_params) {
    if (delta_params == nullptr || key_params == nullptr) return -1;
    // The producer's rate is one byte in 1/256.
    if (delta_params->fec_rate < 0 || delta_params->fec_rate > 255 || key_params->fec_rate < 0 ||
        key_params->fec_rate > 255) {
        return -1;
    }
    CriticalSectionScoped lock(_sendVideoCritsect);
    delta_fec_params_ = *delta_params;
    key_fec_params_ = *key_params;
    return 0;
}

// SendGeneric subtracts this from the payload room so a RED-wrapped packet with FEC still fits; it
// is 0 while FEC is off.
uint16_t RTPSenderVideo::FECPacketOverhead() const {
    return _fecEnabled.load() ? ForwardErrorCorrection::PacketOverhead() + kREDForFECHeaderLength : 0;
}

int32_t RTPSenderVideo::SetSelectiveRetransmissions(uint8_t settings) {
    CriticalSectionScoped lock(_sendVideoCritsect);
    _retransmissionSettings = settings;
    return 0;
}

int RTPSenderVideo::SelectiveRetransmissions() const {
    CriticalSectionScoped lock(_sendVideoCritsect);
    return _retransmissionSettings;
}

// A bit test against the selective-retransmission mask; when the layer's bit is clear the packet
// is stored as not retransmittable.
StorageType RTPSenderVideo::StorageFor(int retransmission_bit) const {
    return (SelectiveRetransmissions() & retransmission_bit) ? kAllowRetransmission : kDontRetransmit;
}

// Without FEC the packet goes out as built; with FEC it goes out wrapped in RED, may be added to
// the FEC batch, and any FEC packets the batch yields are sent right after it.
int32_t RTPSenderVideo::SendVideoPacket(uint8_t* data_buffer, uint16_t payload_length, uint16_t rtp_header_length,
                                        uint32_t capture_timestamp, int64_t capture_time_ms, StorageType storage,
                                        bool protect) {
    // Read without the lock on every packet; the payload types go with it under the lock.
    if (!_fecEnabled.load(std::memory_order_relaxed)) {
        const int32_t result = _rtpSender.SendToNetwork(data_buffer, payload_length, rtp_header_length,
                                                        capture_time_ms, storage, PacedSender::kNormalPriority);
        // Only a successful send is metered. Inside SendVideo the bytes go to the frame's tally;
        // any other caller updates the meter directly under the lock.
        if (result == 0) {
            if (SendTally* tally = SendTally::Open(this)) {
                tally->Add(payload_length + rtp_header_length, payload_length);
            } else {
                CriticalSectionScoped lock(_sendVideoCritsect);
                _videoBitrate.Update(payload_length + rtp_header_length);
            }
        }
        // Bytes 2 and 3 of the RTP header hold the sequence number.
        TRACE_EVENT_INSTANT2("webrtc_rtp", "Video::PacketNormal", "timestamp", capture_timestamp, "seqnum",
                             ModuleRTPUtility::BufferToUWord16(data_buffer + 2));
        return result;
    }

    int8_t payload_type_red;
    int8_t payload_type_fec;
    {
        // Copied under the lock so every packet of the RED and FEC path uses one consistent pair
        // of payload types.
        CriticalSectionScoped lock(_sendVideoCritsect);
        payload_type_red = _payloadTypeRED;
        payload_type_fec = _payloadTypeFEC;
    }
    int32_t video_sent = 0;
    int32_t fec_overhead_sent = 0;
    std::unique_ptr<RedPacket> red_packet(
        producer_fec_.BuildRedPacket(data_buffer, payload_length, rtp_header_length, payload_type_red));
    TRACE_EVENT_INSTANT2("webrtc_rtp", "Video::PacketRed", "timestamp", capture_timestamp, "seqnum",
                         ModuleRTPUtility::BufferToUWord16(data_buffer + 2));
    // A failed RED send still lets the packet into the FEC batch.
    int32_t result = _rtpSender.SendToNetwork(red_packet->data(), red_packet->length() - rtp_header_length,
                                              rtp_header_length, capture_time_ms, storage,
                                              PacedSender::kNormalPriority);
    // The whole RED packet length, header included, counts as video bytes.
    if (result == 0) video_sent += red_packet->length();
    // protect is false for VP8 higher temporal layers, which are sent as RED but never enter the
    // FEC batch. A failing add returns its code at once, before the FEC loop and the meter update.
    if (protect) {
        const int fec_result = producer_fec_.AddRtpPacketAndGenerateFec(data_buffer, payload_length, rtp_header_length);
        if (fec_result != 0) return fec_result;
    }
    const StorageType fec_storage = StorageFor(kRetransmitFECPackets);
    while (producer_fec_.FecAvailable()) {
        // Each FEC packet takes a new sequence number from the shared sender, so it sits in the
        // same sequence space as the media packets.
        const uint16_t seq = _rtpSender.IncrementSequenceNumber();
        std::unique_ptr<RedPacket> fec_packet(
            producer_fec_.GetFecPacket(payload_type_red, payload_type_fec, seq, rtp_header_length));
        TRACE_EVENT_INSTANT2("webrtc_rtp", "Video::PacketFec", "timestamp", capture_timestamp, "seqnum", seq);
        const int32_t sent = _rtpSender.SendToNetwork(fec_packet->data(), fec_packet->length() - rtp_header_length,
                                                      rtp_header_length, capture_time_ms, fec_storage,
                                                      PacedSender::kNormalPriority);
        // OR-ing keeps result nonzero once any send has failed; successful sends leave it
        // unchanged.
        result |= sent;
        if (sent == 0) fec_overhead_sent += fec_packet->length();
    }
    CriticalSectionScoped lock(_sendVideoCritsect);
    _videoBitrate.Update(video_sent);
    _fecOverheadRate.Update(fec_overhead_sent);
    return result;
}

// Builds a fixed RTCP FIR: 0x80 puts version 2 in the top two bits with no padding and a count of
// 0, and the length field of 1 means (1 + 1) * 4 = 8 bytes, matching kFirLength.
int32_t RTPSenderVideo::SendRTPIntraRequest() {
    uint8_t data[kFirLength];
    data[0] = 0x80;
    data[1] = kRtcpFirPacketType;
    ModuleRTPUtility::AssignUWord16ToBuffer(data + 2, 1);
    ModuleRTPUtility::AssignUWord32ToBuffer(data + 4, _rtpSender.SSRC());
    TRACE_EVENT_INSTANT1("webrtc_rtp", "Video::IntraRequest", "seqnum", _rtpSender.SequenceNumber());
    // An RTCP packet: it goes out on the RTP transport as it is, never parsed as RTP.
    return _rtpSender.SendRawPacket(data, kFirLength);
}

// Empty or null frames are rejected before any state changes. The FEC settings and the
// first-partition count are read in one lock round, and the count is cleared so it applies to this
// frame only.
int32_t RTPSenderVideo::SendVideo(RtpVideoCodecTypes video_type, FrameType frame_type, int8_t payload_type,
                                  uint32_t capture_timestamp, int64_t capture_time_ms, const uint8_t* payload_data,
                                  uint32_t payload_size, const uint16_t* payload_csum,
                                  const RTPFragmentationHeader* fragmentation, VideoCodecInformation* codec_info,
                                  const RTPVideoTypeHeader* rtp_type_hdr) {
    (void)codec_info;
    if (payload_size == 0 || payload_data == nullptr) return -1;
    FecProtectionParams params;
    uint32_t first_partition;
    {
        CriticalSectionScoped lock(_sendVideoCritsect);
        params = frame_type == kVideoFrameKey ? key_fec_params_ : delta_fec_params_;
        first_partition = _numberFirstPartition;
        _numberFirstPartition = 0;
    }
    // The producer is reconfigured on every frame, so a key frame after delta frames is protected
    // with the key settings.
    producer_fec_.SetFecParameters(&params, static_cast<int>(first_partition));
    // Plain packets of the frame reach the bitrate meter in one lock round at its end.
    SendTally tally(this);
    int32_t result = 0;
    switch (video_type) {
        case kRtpH264Video:
            // The packetizer traces its own failures; the frame counts as handed on.
            SendH264(frame_type, payload_type, capture_timestamp, capture_time_ms, payload_data, payload_size,
                     payload_csum);
            break;
        case kRtpH265Video:
            SendH265(frame_type, payload_type, capture_timestamp, capture_time_ms, payload_data, payload_size,
                     payload_csum);
            break;
        case kRtpGenericVideo:
            result = SendGeneric(frame_type, payload_type, capture_timestamp, capture_time_ms, payload_data,
                                 payload_size);
            break;
        case kRtpVp8Video:
            result = SendVP8(frame_type, payload_type, capture_timestamp, capture_time_ms, payload_data, payload_size,
                             fragmentation, rtp_type_hdr);
            break;
        default:
            Trace::Add(kTraceError, kTraceRtpRtcp, _id, "SendVideo codec type %d has no packetizer", video_type);
            result = -1;
            break;
    }
    // One locked meter update per frame carries every plain packet summed by the tally; when
    // nothing was counted the lock is not taken.
    if (tally.updates > 0) {
        CriticalSectionScoped lock(_sendVideoCritsect);
        _videoBitrate.Update(tally.bytes, tally.updates);
    }
    return result;
}

int32_t RTPSenderVideo::SendH264(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                 int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                                 const uint16_t* payload_csum) {
    // A new packetizer per frame, always in single-NAL/FU-A mode; only the scan record persists
    // between frames.
    RTPSenderH264 h264(&_rtpSender, this);
    h264.SetH264PacketizationMode(H264_SINGLE_FUA_MODE);
    return h264.SendH264(frame_type, payload_type, capture_timestamp, static_cast<uint64_t>(capture_time_ms),
                         payload_data, payload_size, payload_csum, FrameRecord(_h264Info));
}

int32_t RTPSenderVideo::SendH265(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                 int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                                 const uint16_t* payload_csum) {
    RTPSenderH265 h265(&_rtpSender, this);
    return h265.SendH265(frame_type, payload_type, capture_timestamp, static_cast<uint64_t>(capture_time_ms),
                         payload_data, payload_size, payload_csum, FrameRecord(_h265Info));
}

// Only key and delta frames are accepted. Each packet carries the generic header byte, which has
// the first-packet bit on the first packet only and the key bit on every packet of a key frame.
int32_t RTPSenderVideo::SendGeneric(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                    int64_t capture_time_ms, const uint8_t* payload, uint32_t size) {
    if (frame_type != kVideoFrameKey && frame_type != kVideoFrameDelta) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "SendGeneric frame type %d is neither key nor delta", frame_type);
        return -1;
    }
    const uint16_t header_length = _rtpSender.RTPHeaderLength();
    // For example, with a MaxPayloadLength of 1200, a 12-byte header and FEC off, each packet
    // carries 1200 - 12 - 0 - 1 = 1187 bytes at most.
    const int32_t max_length = static_cast<int32_t>(_rtpSender.MaxPayloadLength()) - header_length -
                               FECPacketOverhead() - kGenericHeaderLength;
    if (max_length <= 0) return -1;
    // The fewest packets, with the frame spread evenly over them.
    const uint32_t packets = (size + max_length - 1) / max_length;
    const uint32_t per_packet = (size + packets - 1) / packets;
    uint8_t generic_header = kGenericFirstPacketBit | (frame_type == kVideoFrameKey ? kGenericKeyBit : 0);
    uint32_t remaining = size;
    while (remaining > 0) {
        const uint32_t slice = remaining < per_packet ? remaining : per_packet;
        uint8_t buffer[kRtpMaxPacketLength];
        // The marker is set on the last slice. A header of any other length than the one the limit
        // was computed with aborts the frame.
        if (_rtpSender.BuildRTPheader(buffer, payload_type, slice == remaining, capture_timestamp, capture_time_ms,
                                      true, true) != header_length) {
            return -1;
        }
        buffer[header_length] = generic_header;
        memcpy(buffer + header_length + kGenericHeaderLength, payload, slice);
        if (SendVideoPacket(buffer, static_cast<uint16_t>(slice + kGenericHeaderLength), header_length,
                            capture_timestamp, capture_time_ms, kAllowRetransmission, true) != 0) {
            return -1;
        }
        // Only the first packet of a frame keeps the first-packet bit.
        generic_header &= static_cast<uint8_t>(~kGenericFirstPacketBit);
        payload += slice;
        remaining -= slice;
    }
    return 0;
}

int32_t RTPSenderVideo::SendVP8(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                                const RTPFragmentationHeader* fragmentation, const RTPVideoTypeHeader* rtp_type_hdr) {
    (void)fragmentation;  // the whole frame is one partition
    return SendVP8Quor(frame_type, payload_type, capture_timestamp, capture_time_ms, payload_data, payload_size,
                       rtp_type_hdr);
}

int32_t RTPSenderVideo::SendVP8Quor(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                    int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                                    const RTPVideoTypeHeader* rtp_type_hdr) {
    (void)frame_type;
    // Header used when none is given: no picture id, TL0 index, temporal index or key index.
    RTPVideoHeaderVP8 vp8 = {false, kNoPictureId, kNoTl0PicIdx, kNoTemporalIdx, false, kNoKeyIdx, -1, false};
    if (rtp_type_hdr != nullptr) vp8 = rtp_type_hdr->VP8;
    int32_t max_data = _rtpSender.MaxDataPayloadLength();
    bool reserve = false;
    _rtpSender.EnterCritsectionRtcpListQuor();
    // Checked once per frame under the RTCP list lock. When RTCP is waiting, every packet of the
    // frame gives up kVp8RtcpReserve bytes of payload room, even if the queue empties after the
    // first packet.
    reserve = !_rtpSender.GetRtcpPacketListQuor()->empty();
    _rtpSender.LeaveCritsectionRtcpListQuor();
    if (reserve) max_data -= kVp8RtcpReserve;
    if (max_data <= 0) return -1;

    StorageType storage = kAllowRetransmission;
    bool protect = true;
    // Base layer (index 0) follows the base-layer retransmission bit, and higher layers follow the
    // higher-layer bit without FEC protection. A negative index keeps retransmission allowed and
    // protection on.
    if (vp8.temporalIdx == 0) {
        storage = StorageFor(kRetransmitBaseLayer);
    } else if (vp8.temporalIdx > 0) {
        storage = StorageFor(kRetransmitHigherLayers);
        protect = false;
    }
    // The element room every packet keeps, and the reserve when RTCP was waiting.
    const int32_t element_budget = kRtpElementRoom + (reserve ? kVp8RtcpReserve : 0);
    const uint16_t rtp_header_length = _rtpSender.RTPHeaderLength();
    RtpFormatVp8 packetizer(payload_data, payload_size, vp8, max_data);
    int32_t result = 0;
    bool last = false;
    for (int packet_number = 0; !last; ++packet_number) {
        uint8_t payload[kRtpMaxPacketLength];
        int bytes = 0;
        if (packetizer.NextPacket(payload, &bytes, &last) < 0) return -1;
        uint8_t buffer[kRtpMaxPacketLength];
        const int32_t built = _rtpSender.BuildRTPheader(buffer, payload_type, last, capture_timestamp,
                                                        capture_time_ms, true, true);
        if (built < 0) return -1;
        RtpElementBlock block(buffer, rtp_header_length);
        // Queued RTCP is moved into elements that follow the fixed header. When nothing is moved,
        // the length returned by BuildRTPheader is kept; otherwise Finish gives the header length
        // with the element block included.
        MoveRtcpIntoElements(_rtpSender, block, element_budget, 1);
        const uint16_t header_length = block.Empty() ? static_cast<uint16_t>(built) : block.Finish();
        // Guards the stack buffer once elements have lengthened the header.
        if (header_length + bytes > kRtpMaxPacketLength) return -1;
        memcpy(buffer + header_length, payload, bytes);
        // Unlike SendGeneric, a failed send is traced and the remaining packets are still sent,
        // and the frame then returns -1.
        if (SendVideoPacket(buffer, static_cast<uint16_t>(bytes), header_length, capture_timestamp, capture_time_ms,
                            storage, protect) != 0) {
            Trace::Add(kTraceError, kTraceRtpRtcp, _id, "RTPSenderVideo::SendVP8 failed to send packet number %d",
                       packet_number);
            result = -1;
        }
    }
    return result;
}

// Closes the current interval of both meters under the lock and publishes their latest values as
// trace counters keyed by the SSRC.
void RTPSenderVideo::ProcessBitrate() {
    const uint32_t ssrc = _rtpSender.SSRC();
    CriticalSectionScoped lock(_sendVideoCritsect);
    _videoBitrate.Process();
    _fecOverheadRate.Process();
    TRACE_COUNTER_ID1("webrtc_rtp", "VideoSendBitrate", ssrc, _videoBitrate.BitrateLast());
    TRACE_COUNTER_ID1("webrtc_rtp", "VideoFecOverheadRate", ssrc, _fecOverheadRate.BitrateLast());
}

uint32_t RTPSenderVideo::VideoBitrateSent() const {
    CriticalSectionScoped lock(_sendVideoCritsect);
    return _videoBitrate.BitrateLast();
}

uint32_t RTPSenderVideo::FecOverheadRate() const {
    CriticalSectionScoped lock(_sendVideoCritsect);
    return _fecOverheadRate.BitrateLast();
}

// The latest single sample of the meter, as opposed to the value VideoBitrateSent returns.
uint32_t RTPSenderVideo::VideoBitrateSentLastSample() const {
    CriticalSectionScoped lock(_sendVideoCritsect);
    return _videoBitrate.BitrateLastSample();
}

uint32_t RTPSenderVideo::FecOverheadRateLastSample() const {
    CriticalSectionScoped lock(_sendVideoCritsect);
    return _fecOverheadRate.BitrateLastSample();
}

}  // namespace webrtc
