/*
 * Receives video RTP packets. ParseRtpPacket takes the lock and hands plain packets to
 * ParseVideoCodecSpecific, which picks a handler by codec; each handler releases that lock before
 * it calls the data callback. RED packets go to the FEC receiver instead. Its media and rebuilt
 * packets re-enter through ReceiveRecoveredPacketCallback, which takes the lock and joins the same
 * codec path. The FEC receiver only exists after a ULPFEC payload type is registered through
 * OnNewPayloadTypeCreated, and the lock also guards that pointer.
 */
#include "webrtc/modules/rtp_rtcp/source/rtp_receiver_video.h"

#include <string.h>

#include <memory>

#include "webrtc/modules/rtp_rtcp/source/receiver_fec.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_payload_registry.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

using ModuleRTPUtility::RTPPayload;
using ModuleRTPUtility::RTPPayloadParser;

// RTP clock for every video payload type; GetFrequencyHz reports it and the decoder is initialised
// with it, whatever the registered frequency.
const int32_t kVideoFrequencyHz = 90000;
// Fragment starts up to this size are copied on the stack, longer ones to the heap.
const uint16_t kStackPayloadSize = 1500;

// One row of the table that maps the registry's codec enum to the enum written into the header.
struct CodecTypeEntry {
    RtpVideoCodecTypes registry_type;
    RTPVideoCodecTypes header_type;
};
const CodecTypeEntry kCodecTypes[] = {
    {kRtpGenericVideo, kRTPVideoGeneric}, {kRtpFecVideo, kRTPVideoFEC},       {kRtpVp8Video, kRTPVideoVP8},
    {kRtpH264Video, kRTPVideoH264},       {kRtpH264SVCVideo, kRTPVideoH264SVC}, {kRtpH265Video, kRTPVideoH265},
};

// Linear search of kCodecTypes; any value not in the table falls back to generic, e.g.
// kRtpVp8Video gives kRTPVideoVP8.
RTPVideoCodecTypes HeaderCodecType(RtpVideoCodecTypes type) {
    for (const CodecTypeEntry& entry : kCodecTypes) {
        if (entry.registry_type == type) return entry.header_type;
    }
    return kRTPVideoGeneric;
}

// The payload as the parser gets it: a fragment start, which the parser rewrites, in a
// copy so that the caller's packet stays untouched; any other payload as it is (only read).
class ParserPayload {
public:
    // When the parser will not write into the payload, data_ points straight at the caller's
    // bytes. Otherwise the bytes are copied: 1400 bytes go into stack_, while 2000 bytes exceed
    // kStackPayloadSize and go to a heap buffer.
    ParserPayload(RtpVideoCodecTypes type, const uint8_t* payload, uint16_t length) : data_(nullptr) {
        if (!RTPPayloadParser::RewritesPayload(type, payload, length)) {
            data_ = const_cast<uint8_t*>(payload);
            return;
        }
        data_ = stack_;
        if (length > kStackPayloadSize) {
            heap_.reset(new uint8_t[length]);
            data_ = heap_.get();
        }
        memcpy(data_, payload, length);
    }
    uint8_t* data() { return data_; }

private:
    // Always part of the object, so each ParserPayload is at least 1500 bytes on its owner's
    // stack.
    uint8_t stack_[kStackPayloadSize];
    std::unique_ptr<uint8_t[]> heap_;
    uint8_t* data_;
};

}  // namespace

// receive_fec_ stays null until a ULPFEC payload type is registered. The critical section is
// owned; the registry and the callback are not.
RTPReceiverVideo::RTPReceiverVideo(int32_t id, RTPPayloadRegistry* rtp_payload_registry, RtpData* data_callback)
    : RTPReceiverStrategy(data_callback), id_(id), rtp_rtp_payload_registry_(rtp_payload_registry),
      critical_section_receiver_video_(CriticalSectionWrapper::CreateCriticalSection()),
      current_fec_frame_decoded_(false), receive_fec_(nullptr) {}

RTPReceiverVideo::~RTPReceiverVideo() {
    delete critical_section_receiver_video_;
    delete receive_fec_;
}

int32_t RTPReceiverVideo::GetFrequencyHz() const { return kVideoFrequencyHz; }

// Video never reports itself alive from the last payload length, whatever that length is.
RTPAliveType RTPReceiverVideo::ProcessDeadOrAlive(uint16_t) const { return kRtpDead; }

bool RTPReceiverVideo::ShouldReportCsrcChanges(uint8_t) const { return true; }

int32_t RTPReceiverVideo::OnNewPayloadTypeCreated(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                                  uint32_t) {
    // Names other than ULPFEC are accepted with nothing to do. Registering ULPFEC again reuses the
    // existing FEC receiver and only changes its payload type.
    if (!ModuleRTPUtility::StringCompare(payload_name, "ULPFEC", 6)) return 0;
    // ParseRtpPacket reads receive_fec_ under this lock, so creating it here must hold the lock
    // too.
    CriticalSectionScoped lock(critical_section_receiver_video_);
    if (receive_fec_ == nullptr) receive_fec_ = new ReceiverFEC(id_, this);
    receive_fec_->SetPayloadTypeFEC(payload_type);
    return 0;
}

int32_t RTPReceiverVideo::InvokeOnInitializeDecoder(RtpFeedback* callback, int32_t id, int8_t payload_type,
                                                    const char payload_name[kPayloadNameSize],
                                                    const ModuleRTPUtility::PayloadUnion&) const {
    // Video decoders are always opened with the 90 kHz clock, 1 channel and rate 0.
    if (callback->OnInitializeDecoder(id, payload_type, payload_name, kVideoFrequencyHz, 1, 0) == -1) {
        Trace::Add(kTraceError, kTraceRtpRtcp, id_, "Failed to create video decoder for payload type:%d",
                   payload_type);
        return -1;
    }
    return 0;
}

int32_t RTPReceiverVideo::ParseRtpPacket(WebRtcRTPHeader* rtp_header,
                                         const ModuleRTPUtility::PayloadUnion& specific_payload, bool is_red,
                                         const uint8_t* packet, uint16_t packet_length, int64_t timestamp_ms,
                                         bool is_first_packet) {
    const uint8_t* payload = ModuleRTPUtility::GetPayloadData(rtp_header->header, packet);
    const uint16_t payload_length = ModuleRTPUtility::GetPayloadDataLength(rtp_header->header, packet_length);
    const RtpVideoCodecTypes video_type = specific_payload.Video.videoCodecType;

    // On the non-RED path the lock is not left here: ParseVideoCodecSpecific and its handlers
    // leave it. Any new early return added before that call must call Leave itself.
    critical_section_receiver_video_->Enter();
    if (!is_red) {
        return ParseVideoCodecSpecific(rtp_header, payload, payload_length, video_type, timestamp_ms,
                                       is_first_packet);
    }
    // A RED packet is rejected when no ULPFEC payload type has been registered.
    if (receive_fec_ == nullptr) {
        critical_section_receiver_video_->Leave();
        return -1;
    }
    bool is_fec = false;
    // AddReceivedFECPacket sets is_fec through its reference parameter.
    if (receive_fec_->AddReceivedFECPacket(rtp_header, packet, payload_length, is_fec) == -1) {
        critical_section_receiver_video_->Leave();
        return -1;
    }
    // Media out of RED and rebuilt packets come back through ReceiveRecoveredPacketCallback.
    const int32_t result = receive_fec_->ProcessReceivedFEC();
    critical_section_receiver_video_->Leave();
    // A failure from ProcessReceivedFEC is passed on as it stands, after the lock is released.
    if (result != 0) return result;
    if (is_fec) {
        // The FEC packet still holds its sequence number in the frame.
        rtp_header->frameType = kFrameEmpty;
        // ParseVideoCodecSpecific never ran for this packet, so the codec is filled in here.
        rtp_header->type.Video.codec = HeaderCodecType(video_type);
        data_callback_->OnReceivedPayloadData(nullptr, payload_length, rtp_header,
                                              static_cast<uint64_t>(timestamp_ms));
    }
    return 0;
}

// Runs for each media packet the FEC receiver hands back. A payload type missing from the registry
// gives -1 after the lock is released. Otherwise the codec comes from the registry, and the
// callback gets time 0 and is_first_packet false.
int32_t RTPReceiverVideo::ReceiveRecoveredPacketCallback(WebRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                                                         uint16_t payload_data_length) {
    critical_section_receiver_video_->Enter();
    current_fec_frame_decoded_ = true;
    ModuleRTPUtility::Payload* payload = nullptr;
    if (rtp_rtp_payload_registry_->PayloadTypeToPayload(rtp_header->header.payloadType, payload) != 0) {
        critical_section_receiver_video_->Leave();
        return -1;
    }
    return ParseVideoCodecSpecific(rtp_header, payload_data, payload_data_length,
                                   payload->typeSpecific.Video.videoCodecType, 0, false);
}

// kRtpFecVideo is in kCodecTypes but reaches the default branch, so a media payload of that type
// is rejected after the lock is released.
int32_t RTPReceiverVideo::ParseVideoCodecSpecific(WebRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                                                  uint16_t payload_data_length, RtpVideoCodecTypes video_type,
                                                  int64_t now_ms, bool /*is_first_packet*/) {
    rtp_header->type.Video.codec = HeaderCodecType(video_type);
    switch (video_type) {
    case kRtpGenericVideo: return ReceiveGenericCodec(rtp_header, payload_data, payload_data_length, now_ms);
    case kRtpVp8Video: return ReceiveVp8Codec(rtp_header, payload_data, payload_data_length, now_ms);
    case kRtpH264Video:
    case kRtpH264SVCVideo: return ReceiveNaluCodec(rtp_header, payload_data, payload_data_length, now_ms, true);
    case kRtpH265Video: return ReceiveNaluCodec(rtp_header, payload_data, payload_data_length, now_ms, false);
    default:
        critical_section_receiver_video_->Leave();
        return -1;
    }
}

// Any nonzero callback result becomes -1.
int32_t RTPReceiverVideo::Deliver(const uint8_t* data, uint16_t length, const WebRtcRTPHeader* rtp_header,
                                  int64_t now_ms) {
    return data_callback_->OnReceivedPayloadData(data, length, rtp_header, static_cast<uint64_t>(now_ms)) == 0 ? 0
                                                                                                              : -1;
}

// The generic codec needs no parser, so the lock is released first. Descriptor byte: bit 0 marks a
// key frame and bit 1 the first packet. For example, 0x03 gives key and first, and 0x00 gives
// delta and not first. The byte is stripped, so a 1-byte payload delivers length 0.
int32_t RTPReceiverVideo::ReceiveGenericCodec(WebRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                                              uint16_t payload_data_length, int64_t now_ms) {
    critical_section_receiver_video_->Leave();
    // No descriptor byte: delivered as an empty packet.
    if (payload_data_length == 0) {
        rtp_header->frameType = kFrameEmpty;
        return Deliver(nullptr, 0, rtp_header, now_ms);
    }
    rtp_header->frameType = (payload_data[0] & 0x01) ? kVideoFrameKey : kVideoFrameDelta;
    rtp_header->type.Video.isFirstPacket = (payload_data[0] & 0x02) != 0;
    return Deliver(payload_data + 1, static_cast<uint16_t>(payload_data_length - 1), rtp_header, now_ms);
}

int32_t RTPReceiverVideo::ReceiveVp8Codec(WebRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                                          uint16_t payload_data_length, int64_t now_ms) {
    // Zeroed so that any field the parser leaves unset reads as 0 or false.
    RTPPayload parsed;
    memset(&parsed, 0, sizeof(parsed));
    // The VP8 parse only reads the payload.
    RTPPayloadParser parser(kRtpVp8Video, const_cast<uint8_t*>(payload_data), payload_data_length, id_);
    const bool ok = parser.Parse(parsed);
    // The lock covers the parse and is dropped before any delivery.
    critical_section_receiver_video_->Leave();
    if (!ok) return -1;

    const ModuleRTPUtility::RTPPayloadVP8& vp8 = parsed.info.VP8;
    if (vp8.dataLength == 0) {
        rtp_header->frameType = kFrameEmpty;
        return Deliver(nullptr, 0, rtp_header, now_ms);
    }
    RTPVideoHeader& video = rtp_header->type.Video;
    RTPVideoHeaderVP8& header = video.codecHeader.VP8;
    // Every frame type other than a P-frame counts as key.
    rtp_header->frameType = parsed.frameType == ModuleRTPUtility::kPFrame ? kVideoFrameDelta : kVideoFrameKey;
    video.isFirstPacket = vp8.beginningOfPartition && vp8.partitionID == 0;
    header.nonReference = vp8.nonReferenceFrame;
    // Absent optional fields become -1; for example, no picture ID gives pictureId -1. layerSync
    // is false without a TID.
    header.pictureId = static_cast<int16_t>(vp8.hasPictureID ? vp8.pictureID : -1);
    header.tl0PicIdx = static_cast<int16_t>(vp8.hasTl0PicIdx ? vp8.tl0PicIdx : -1);
    header.temporalIdx = static_cast<int8_t>(vp8.hasTID ? vp8.tID : -1);
    header.layerSync = vp8.hasTID ? vp8.layerSync : false;
    header.keyIdx = vp8.hasKeyIdx ? vp8.keyIdx : -1;
    header.beginningOfPartition = vp8.beginningOfPartition;
    header.partitionId = vp8.partitionID;
    // Width and height are narrowed to 16 bits.
    video.width = static_cast<uint16_t>(vp8.frameWidth);
    video.height = static_cast<uint16_t>(vp8.frameHeight);
    return Deliver(vp8.data, vp8.dataLength, rtp_header, now_ms);
}

int32_t RTPReceiverVideo::ReceiveNaluCodec(WebRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                                           uint16_t payload_data_length, int64_t now_ms, bool h264) {
    // H.264 SVC is parsed as plain H.264.
    const RtpVideoCodecTypes type = h264 ? kRtpH264Video : kRtpH265Video;
    // Copies the payload only when the parser rewrites it, so the caller's packet is left as it
    // came.
    ParserPayload payload(type, payload_data, payload_data_length);
    RTPPayload parsed;
    memset(&parsed, 0, sizeof(parsed));
    RTPPayloadParser parser(type, payload.data(), payload_data_length, id_);
    // An empty payload skips Parse and counts as success. parsed stays zeroed, so DeliverNalUnits
    // makes one pass with dataLength[0] 0 and delivers one empty frame.
    const bool ok = payload_data_length == 0 || parser.Parse(parsed);
    critical_section_receiver_video_->Leave();
    int32_t result = -1;
    if (!ok) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "rtpPayloadParser.Parse failed ~~ \n");
    } else if (h264) {
        result = DeliverNalUnits(rtp_header, parsed.info.H264, now_ms, true);
    } else {
        result = DeliverNalUnits(rtp_header, parsed.info.H265, now_ms, false);
    }
    // Runs after the deliveries and on the failure path alike, while the buffer in payload still
    // exists.
    parser.RestoreData(parsed);
    return result;
}

// Sets the header fields the units share once, then delivers each unit with the same header. The
// loop always runs at least once, even when sliceNum is 0, and never more than
// kMaxNalUnitsPerPacket times; with sliceNum 3, i runs 0 to 2 and last is true at 2.
template <typename Units>
int32_t RTPReceiverVideo::DeliverNalUnits(WebRtcRTPHeader* rtp_header, const Units& units, int64_t now_ms,
                                          bool h264) {
    const RTPHeaderExtension& extension = rtp_header->header.extension;
    // The key-frame element names the frame's first packet; H.265 packets do not use it.
    const bool key_element = h264 && extension.keyframe.isKeyframe;
    RTPVideoHeader& video = rtp_header->type.Video;
    RTPVideoHeaderH264& nalu = video.codecHeader.H264;
    // First packet when it starts partition 0, or when the H.264 key-frame element's lowSeqNum
    // equals this sequence number, e.g. lowSeqNum 1000 on packet 1000.
    video.isFirstPacket = (units.beginningOfPartition && units.partitionID == 0) ||
                          (key_element && extension.keyframe.lowSeqNum == rtp_header->header.sequenceNumber);
    nalu.beginingOfNalu = units.beginningOfPartition;
    nalu.endOfNalu = units.endOfPartition;
    if (h264) nalu.modeOfNalu = static_cast<NaluTypes>(units.modeOfNalu);
    video.width = static_cast<uint16_t>(units.frameWidth);
    video.height = static_cast<uint16_t>(units.frameHeight);

    const bool marker = rtp_header->header.markerBit;
    // For STAP-A, only the last unit keeps the packet's marker bit, e.g. marker set with 3 units
    // gives false, false, true. This leaves markerBit at its original value once the last unit is
    // reached.
    const bool aggregated = h264 && units.modeOfNalu == kNaluTypeStapA;
    for (int i = 0; i < ModuleRTPUtility::kMaxNalUnitsPerPacket && (i == 0 || i < units.sliceNum); ++i) {
        const bool last = i + 1 == units.sliceNum;
        // An empty unit goes out as an empty frame and the loop carries on; the next unit sets
        // frameType again.
        if (units.dataLength[i] == 0) {
            rtp_header->frameType = kFrameEmpty;
            if (Deliver(nullptr, 0, rtp_header, now_ms) != 0) return -1;
            continue;
        }
        // The key-frame element marks every unit of the packet as key, not just I-frame units.
        const bool key = units.frameType[i] == ModuleRTPUtility::kIFrame || key_element;
        rtp_header->frameType = key ? kVideoFrameKey : kVideoFrameDelta;
        if (aggregated) {
            rtp_header->header.markerBit = marker && last;
            nalu.beinningOfStapA = i == 0;
            nalu.endOfStapA = last;
        }
        // The first failed delivery stops the loop; the units before it have already been handed
        // on.
        if (Deliver(units.data[i], units.dataLength[i], rtp_header, now_ms) != 0) return -1;
    }
    return 0;
}

}  // namespace webrtc
