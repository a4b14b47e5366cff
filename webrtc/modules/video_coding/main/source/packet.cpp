/*
 * Builds VCMPacket records from raw payloads or parsed RTP headers, and decides per codec where
 * each packet sits in its NAL unit and whether a start code is written ahead of it. Both
 * constructors begin with Reset, so every field they do not set holds its cleared value. The
 * header constructor copies header and extension fields first and calls CopyCodecSpecifics last,
 * because the VP8 rule reads isFirstPacket and markerBit. IsStapAUnit and StartCodeBytes are free
 * helpers for placing packets in a frame.
 */
#include "webrtc/modules/video_coding/main/source/packet.h"

#include "webrtc/modules/video_coding/main/source/jitter_buffer_common.h"

namespace webrtc {

VCMPacket::VCMPacket() { Reset(); }

VCMPacket::VCMPacket(const uint8_t* ptr, uint32_t size, uint16_t seq, uint32_t ts, bool mBit) {
    // Fields not set below, such as codec and payloadType and the extension flags, keep their
    // cleared values.
    Reset();
    seqNum = seq;
    timestamp = ts;
    dataPtr = ptr;
    sizeBytes = size;
    markerBit = mBit;
    frameType = kVideoFrameDelta;
    // Without a video header the packet counts as one whole unit.
    completeNALU = kNaluComplete;
}

VCMPacket::VCMPacket(const uint8_t* ptr, uint32_t size, const WebRtcRTPHeader& rtpHeader, int64_t rcvMs) {
    Reset();
    const RTPHeader& header = rtpHeader.header;
    const RTPVideoHeader& video = rtpHeader.type.Video;
    payloadType = header.payloadType;
    timestamp = header.timestamp;
    ssrc = header.ssrc;
    seqNum = header.sequenceNumber;
    dataPtr = ptr;
    sizeBytes = size;
    markerBit = header.markerBit;
    frameType = rtpHeader.frameType;
    isFirstPacket = video.isFirstPacket;
    completeNALU = kNaluComplete;
    insertStartCode = false;
    width = video.width;
    height = video.height;
    codecSpecificHeader = video;
    receiveMs = rcvMs;

    const RTPHeaderExtension& ext = header.extension;
    hasCsum = ext.csum.hasCsum;
    csum = ext.csum.csum;
    hasStartCode = ext.csum.hasStartCode;
    startCodeLength = ext.csum.startCodeLength;
    isRtx = ext.rtx.isRtx;
    isFecRecovered = ext.fec.isFecRecovered;
    isKeyframe = ext.keyframe.isKeyframe;
    keyframeLowSeqNum = ext.keyframe.lowSeqNum;

    // Overwrites completeNALU from above for VP8, H.264 and H.265; I420 and unknown codecs keep
    // kNaluComplete.
    CopyCodecSpecifics(video);
}

void VCMPacket::Reset() {
    payloadType = 0;
    timestamp = 0;
    ssrc = 0;
    seqNum = 0;
    dataPtr = nullptr;
    sizeBytes = 0;
    markerBit = false;
    frameType = kFrameEmpty;
    codec = kVideoCodecUnknown;
    isFirstPacket = false;
    completeNALU = kNaluUnset;
    insertStartCode = false;
    width = 0;
    height = 0;
    // A default-constructed header, so no codec-specific data from an earlier use remains.
    codecSpecificHeader = RTPVideoHeader();
    receiveMs = 0;
    hasCsum = false;
    csum = 0;
    isRtx = false;
    isFecRecovered = false;
    isKeyframe = false;
    keyframeLowSeqNum = 0;
    hasStartCode = false;
    startCodeLength = 0;
}

namespace {

// Place in the NAL unit from its begin and end flags: both, begin only, end only, none.
VCMNaluCompleteness FromFlags(bool begin, bool end) {
    if (begin) return end ? kNaluComplete : kNaluStart;
    return end ? kNaluEnd : kNaluIncomplete;
}

}  // namespace

void VCMPacket::CopyCodecSpecifics(const RTPVideoHeader& videoHeader) {
    switch (videoHeader.codec) {
        case kRTPVideoVP8:
            codec = kVideoCodecVP8;
            // The frame's first packet opens the unit and the marker bit closes it, so a
            // one-packet frame is complete and a middle packet is incomplete.
            completeNALU = FromFlags(isFirstPacket, markerBit);
            break;
        case kRTPVideoI420:
            codec = kVideoCodecI420;
            break;
        case kRTPVideoH264:
        case kRTPVideoH264SVC: {
            const RTPVideoHeaderH264& h264 = videoHeader.codecHeader.H264;
            codec = kVideoCodecH264;
            // Only the packet that begins a NAL unit gets a start code in front of it.
            insertStartCode = h264.beginingOfNalu;
            completeNALU = FromFlags(h264.beginingOfNalu, h264.endOfNalu);
            // A whole unit carried in a STAP-A is classed by its place in the aggregation. The
            // begin flag wins when both flags are set, and a unit that is neither first nor last
            // is a middle unit.
            if (completeNALU == kNaluComplete && h264.modeOfNalu == kNaluTypeStapA) {
                completeNALU = h264.beinningOfStapA ? kNaluStartStapA
                               : h264.endOfStapA    ? kNaluEndStapA
                                                    : kNaluCompleteStapA;
            }
            break;
        }
        case kRTPVideoH265: {
            // H.265 reads the same header layout as H.264 but has no aggregation rule.
            const RTPVideoHeaderH264& h265 = videoHeader.codecHeader.H264;
            codec = kVideoCodecH265;
            insertStartCode = h265.beginingOfNalu;
            completeNALU = FromFlags(h265.beginingOfNalu, h265.endOfNalu);
            break;
        }
        default:
            codec = kVideoCodecUnknown;
            break;
    }
}

bool IsStapAUnit(VCMNaluCompleteness kind) {
    return kind == kNaluStartStapA || kind == kNaluCompleteStapA || kind == kNaluEndStapA;
}

uint32_t StartCodeBytes(const VCMPacket& packet) {
    if (!packet.insertStartCode) return 0;
    // A stated 4 gives 4; a stated 2, or no stated length, gives kH264StartCodeLengthBytes.
    if (packet.hasStartCode && packet.startCodeLength >= 3) return packet.startCodeLength;
    return kH264StartCodeLengthBytes;
}

}  // namespace webrtc
