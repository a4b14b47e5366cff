// Runs a script of packet insertions, decodability passes and completions against one
// frame slot and checks after every step that the stored packets lie back to back in the
// frame's buffer, each holding its start code and exactly the payload it came with, in
// sequence-number order, without a packet held twice.  The script is plain bytes, so a
// seeded random source and a fuzzer can both write it.
#ifndef TESTS_WEBRTC_MODULES_VIDEO_CODING_ASSEMBLY_SCRIPT_H_
#define TESTS_WEBRTC_MODULES_VIDEO_CODING_ASSEMBLY_SCRIPT_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <iterator>
#include <string>
#include <vector>

#include "webrtc/modules/rtp_rtcp/include/rtp_payload_headers.h"
#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/modules/video_coding/main/source/jitter_buffer_common.h"
#include "webrtc/modules/video_coding/main/source/packet.h"

namespace vcmtest {

// Payload byte i of a packet whose first byte is variant.
inline uint8_t ScriptByte(uint16_t seq, uint8_t variant, size_t i) {
    return static_cast<uint8_t>(seq * 31 + variant * 7 + i * 13);
}

inline webrtc::VCMPacket ScriptPacket(const uint8_t op[4], uint32_t ts, std::vector<uint8_t>& payload) {
    using namespace webrtc;
    const uint16_t seq = static_cast<uint16_t>(65530 + op[1] % 16);  // crosses the wrap
    const int unit = op[2] % 8;
    const uint8_t variant = op[3] & 0x03;
    // Now and then a large payload, so that buffers grow and shrink.
    const size_t length = 1 + (op[3] >> 2) % 40 + ((op[1] & 0x30) == 0x30 && (op[2] & 0x0F) < 2 ? 45000 : 0);
    WebRtcRTPHeader header;
    header.header.sequenceNumber = seq;
    header.header.timestamp = (op[1] & 0x80) ? ts + 3000 : ts;
    header.header.markerBit = (op[2] & 0x20) != 0;
    header.frameType = (op[2] & 0x80) ? kVideoFrameKey : kVideoFrameDelta;
    header.header.extension.csum.hasStartCode = (op[2] & 0x40) != 0;
    header.header.extension.csum.startCodeLength = static_cast<uint8_t>(op[3] % 7);
    RTPVideoHeader& video = header.type.Video;
    video.codec = (op[1] & 0x40) ? kRTPVideoH265 : kRTPVideoH264;
    video.isFirstPacket = (op[2] & 0x10) != 0;
    RTPVideoHeaderH264& h264 = video.codecHeader.H264;
    // single, FU start, FU middle, FU end, STAP start, middle, end, no payload
    static const struct {
        NaluTypes mode;
        bool begin, end, beginStap, endStap;
    } kUnits[8] = {{kNaluTypeSingle, true, true, false, false}, {kNaluTypeFUA, true, false, false, false},
                   {kNaluTypeFUA, false, false, false, false},  {kNaluTypeFUA, false, true, false, false},
                   {kNaluTypeStapA, true, true, true, false},   {kNaluTypeStapA, true, true, false, false},
                   {kNaluTypeStapA, true, true, false, true},   {kNaluTypeSingle, false, false, false, false}};
    h264.modeOfNalu = kUnits[unit].mode;
    h264.beginingOfNalu = kUnits[unit].begin;
    h264.endOfNalu = kUnits[unit].end;
    h264.beinningOfStapA = kUnits[unit].beginStap;
    h264.endOfStapA = kUnits[unit].endStap;
    if (unit == 7) {
        header.frameType = kFrameEmpty;
        return VCMPacket(nullptr, 0, header, 0);
    }
    payload.resize(length);
    payload[0] = variant;
    for (size_t i = 1; i < length; ++i) payload[i] = ScriptByte(seq, variant, i);
    return VCMPacket(payload.data(), static_cast<uint32_t>(length), header, 0);
}

// Empty when every stored packet is where and what it should be.
inline std::string CheckFrame(const webrtc::VCMFrameBuffer& frame) {
    using namespace webrtc;
    const uint8_t* at = frame.Buffer();
    uint32_t total = 0;
    const VCMPacket* previous = nullptr;
    const VCMSessionInfo::PacketList& packets = frame.SessionInfo().packets();
    if (packets.size() > VCMSessionInfo::kMaxPackets) return "too many packets";
    for (const VCMPacket& packet : packets) {
        if (previous != nullptr && IsNewerSequenceNumber(previous->seqNum, packet.seqNum)) return "out of order";
        previous = &packet;
        if (packet.sizeBytes == 0) {
            if (packet.dataPtr != nullptr) return "pointer without bytes";
            continue;
        }
        if (packet.dataPtr != at) return "not back to back";
        const uint32_t code = StartCodeBytes(packet);
        if (packet.sizeBytes <= code) return "no payload behind the start code";
        for (uint32_t i = 0; i + 1 < code; ++i) {
            if (packet.dataPtr[i] != 0) return "start code";
        }
        if (code > 0 && packet.dataPtr[code - 1] != 1) return "start code";
        // Both ends of the payload: a misplaced payload shows there, and the layout check
        // covers what lies between.
        const uint8_t* payload = packet.dataPtr + code;
        const uint32_t length = packet.sizeBytes - code;
        for (uint32_t i = 1; i < length; i = (i == 16 && length > 32) ? length - 16 : i + 1) {
            if (payload[i] != ScriptByte(packet.seqNum, payload[0], i)) return "payload bytes";
        }
        at += packet.sizeBytes;
        total += packet.sizeBytes;
    }
    if (total != frame.Length()) return "length";
    if (frame.Length() > frame.Size()) return "length beyond size";
    // No packet that holds bytes held twice: the same number, kind and bytes.  Packets
    // without bytes may repeat.
    for (auto a = packets.begin(); a != packets.end(); ++a) {
        for (auto b = std::next(a); b != packets.end() && b->seqNum == a->seqNum; ++b) {
            if (a->sizeBytes == 0 || b->sizeBytes == 0) continue;
            // One number carries one packet, or the several units of one aggregation packet.
            if (!IsStapAUnit(a->completeNALU) || !IsStapAUnit(b->completeNALU)) return "two packets of one number";
            if (a->completeNALU != b->completeNALU) continue;
            if (a->completeNALU != kNaluCompleteStapA) return "aggregation start or end twice";
            if (a->sizeBytes == b->sizeBytes && memcmp(a->dataPtr, b->dataPtr, a->sizeBytes) == 0) {
                return "aggregated unit twice";
            }
        }
    }
    return std::string();
}

// Four bytes per step: op, then three arguments.
inline std::string RunAssemblyScript(const uint8_t* data, size_t size) {
    using namespace webrtc;
    const uint32_t ts = 90000;
    VCMFrameBuffer frame;
    frame.SetState(kStateEmpty);
    std::vector<uint8_t> payload;
    for (size_t at = 0; at + 4 <= size; at += 4) {
        const uint8_t* op = data + at;
        switch (op[0] % 8) {
            case 6:
                frame.MakeSessionDecodable();
                break;
            case 7:
                if (frame.GetState() == kStateEmpty || frame.GetState() == kStateIncomplete) {
                    frame.SetState(kStateComplete);
                }
                break;
            default: {
                const VCMPacket packet = ScriptPacket(op, ts, payload);
                const VCMFrameBufferEnum answer = frame.InsertPacket(packet, 0, false, 0, false);
                if (answer != kIncomplete && answer != kCompleteSession && answer != kDuplicatePacket &&
                    answer != kTimeStampError && answer != kSizeError) {
                    return "answer " + std::to_string(answer);
                }
                break;
            }
        }
        const std::string broken = CheckFrame(frame);
        if (!broken.empty()) return broken + " after step " + std::to_string(at / 4);
    }
    return std::string();
}

}  // namespace vcmtest

#endif  // TESTS_WEBRTC_MODULES_VIDEO_CODING_ASSEMBLY_SCRIPT_H_
