// Builds received video packets the way the video channel does (from a parsed RTP header
// with its video part), and the Annex B bytes a frame of them must hold.
#ifndef TESTS_WEBRTC_MODULES_VIDEO_CODING_VIDEO_PACKETS_H_
#define TESTS_WEBRTC_MODULES_VIDEO_CODING_VIDEO_PACKETS_H_

#include <stdint.h>

#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "webrtc/modules/rtp_rtcp/include/rtp_payload_headers.h"
#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/modules/video_coding/main/source/packet.h"

namespace vcmtest {

typedef std::vector<uint8_t> Bytes;

// How the receive side delivered an H.264 unit.
enum Unit { kSingle, kFuStart, kFuMiddle, kFuEnd, kStapStart, kStapMiddle, kStapEnd, kNoPayload };

struct Spec {
    uint16_t seq;
    Unit unit;
    Bytes payload;
    bool first = false;
    bool marker = false;
    webrtc::FrameType type = webrtc::kVideoFrameDelta;
    uint8_t startCode = 0;  // stated start-code length, 0 for none
    bool hasCsum = false;
    uint16_t csum = 0;
    int64_t receiveMs = 0;
    webrtc::RTPVideoCodecTypes codec = webrtc::kRTPVideoH264;
};

inline webrtc::WebRtcRTPHeader H264Header(uint16_t seq, uint32_t ts, Unit unit, bool first, bool marker,
                                          webrtc::FrameType type,
                                          webrtc::RTPVideoCodecTypes codec = webrtc::kRTPVideoH264) {
    webrtc::WebRtcRTPHeader header;
    header.header.sequenceNumber = seq;
    header.header.timestamp = ts;
    header.header.markerBit = marker;
    header.header.payloadType = 96;
    header.header.ssrc = 0x11223344;
    header.frameType = unit == kNoPayload ? webrtc::kFrameEmpty : type;
    webrtc::RTPVideoHeader& video = header.type.Video;
    video.codec = codec;
    video.isFirstPacket = first;
    webrtc::RTPVideoHeaderH264& h264 = video.codecHeader.H264;
    h264.modeOfNalu = webrtc::kNaluTypeSingle;
    switch (unit) {
        case kSingle:
            h264.beginingOfNalu = h264.endOfNalu = true;
            break;
        case kFuStart:
            h264.modeOfNalu = webrtc::kNaluTypeFUA;
            h264.beginingOfNalu = true;
            break;
        case kFuMiddle:
            h264.modeOfNalu = webrtc::kNaluTypeFUA;
            break;
        case kFuEnd:
            h264.modeOfNalu = webrtc::kNaluTypeFUA;
            h264.endOfNalu = true;
            break;
        case kStapStart:
        case kStapMiddle:
        case kStapEnd:
            h264.modeOfNalu = webrtc::kNaluTypeStapA;
            h264.beginingOfNalu = h264.endOfNalu = true;
            h264.beinningOfStapA = unit == kStapStart;
            h264.endOfStapA = unit == kStapEnd;
            break;
        case kNoPayload:
            break;
    }
    return header;
}

// The packet points at payload, which must live until it is inserted.
inline webrtc::VCMPacket H264Packet(const Bytes& payload, uint16_t seq, uint32_t ts, Unit unit, bool first = false,
                                    bool marker = false, webrtc::FrameType type = webrtc::kVideoFrameDelta,
                                    int64_t receiveMs = 0) {
    const webrtc::WebRtcRTPHeader header = H264Header(seq, ts, unit, first, marker, type);
    if (unit == kNoPayload) return webrtc::VCMPacket(nullptr, 0, header, receiveMs);
    return webrtc::VCMPacket(payload.data(), static_cast<uint32_t>(payload.size()), header, receiveMs);
}

inline webrtc::VCMPacket FromSpec(const Spec& spec, uint32_t ts) {
    webrtc::WebRtcRTPHeader header = H264Header(spec.seq, ts, spec.unit, spec.first, spec.marker, spec.type, spec.codec);
    webrtc::RTPCsumExtension& csum = header.header.extension.csum;
    csum.hasStartCode = spec.startCode != 0;
    csum.startCodeLength = spec.startCode;
    csum.hasCsum = spec.hasCsum;
    csum.csum = spec.csum;
    if (spec.unit == kNoPayload) return webrtc::VCMPacket(nullptr, 0, header, spec.receiveMs);
    return webrtc::VCMPacket(spec.payload.data(), static_cast<uint32_t>(spec.payload.size()), header, spec.receiveMs);
}

// A frame slot taken for a timestamp, as the jitter buffer hands it over.
inline void Take(webrtc::VCMFrameBuffer& frame) { frame.SetState(webrtc::kStateEmpty); }

inline Bytes Content(const webrtc::VCMFrameBuffer& frame) {
    if (frame.Length() == 0) return Bytes();
    return Bytes(frame.Buffer(), frame.Buffer() + frame.Length());
}

// The stored packets lie back to back from the start of the frame's buffer and fill its
// length exactly; packets without bytes point nowhere.
inline void ExpectContiguous(const webrtc::VCMFrameBuffer& frame) {
    const uint8_t* at = frame.Buffer();
    uint32_t total = 0;
    for (const webrtc::VCMPacket& packet : frame.SessionInfo().packets()) {
        if (packet.sizeBytes == 0) {
            EXPECT_EQ(nullptr, packet.dataPtr) << "SN " << packet.seqNum;
            continue;
        }
        EXPECT_EQ(at, packet.dataPtr) << "SN " << packet.seqNum;
        at += packet.sizeBytes;
        total += packet.sizeBytes;
    }
    EXPECT_EQ(frame.Length(), total);
    EXPECT_LE(frame.Length(), frame.Size());
}

// Pieces of expected frame bytes: a start code of n bytes (00 .. 00 01) or raw bytes.
inline Bytes StartCode(int n = 4) {
    Bytes code(n, 0);
    code[n - 1] = 1;
    return code;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// n bytes counting up from start, so that moved or lost bytes show.
inline Bytes Pattern(size_t n, uint8_t start) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(start + i);
    return bytes;
}

}  // namespace vcmtest

#endif  // TESTS_WEBRTC_MODULES_VIDEO_CODING_VIDEO_PACKETS_H_
