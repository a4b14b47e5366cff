// Helpers of the video send tests: a video RTP sender on a simulated clock whose own
// video sender the test can reach, Annex B frames from NAL units, a walk over the
// two-byte elements of a packet, and reference depacketizers (RFC 6184, RFC 7798) that
// turn our packets back into NAL units.
#ifndef TESTS_WEBRTC_MODULES_RTP_RTCP_VIDEO_SEND_VIDEO_SEND_TEST_SUPPORT_H_
#define TESTS_WEBRTC_MODULES_RTP_RTCP_VIDEO_SEND_VIDEO_SEND_TEST_SUPPORT_H_

#include <stdint.h>
#include <string.h>

#include <map>
#include <span>
#include <vector>

#include "tests/webrtc/modules/rtp_rtcp/sender/sender_test_support.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_csum_ext_hdr.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender_video.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace videotest {

using sendertest::Bytes;

const int8_t kH264Pt = 96;
const int8_t kH265Pt = 97;
const int8_t kVp8Pt = 98;
const int8_t kGenericPt = 99;
const int8_t kRedPt = 127;
const int8_t kUlpfecPt = 126;
// With a 12-byte header: 1244 - 12 - 32 leaves 1200 bytes of media payload per packet.
const uint16_t kMaxPayloadLength = 1244;
const uint16_t kMaxData = 1200;

// The video sender the RTP sender builds, kept where a test can reach it.
inline webrtc::RTPSenderVideo*& BuiltVideoSender() {
    static webrtc::RTPSenderVideo* video = nullptr;
    return video;
}

inline webrtc::RTPSenderVideoInterface* BuildAndKeep(int32_t id, webrtc::Clock* clock,
                                                     webrtc::RTPSenderInterface* sender) {
    BuiltVideoSender() = new webrtc::RTPSenderVideo(id, clock, sender);
    return BuiltVideoSender();
}

// A video RTP sender with H.264, H.265, VP8 and a generic payload type registered,
// media on, packets stored, 1200 bytes of payload per packet.
struct VideoRig {
    explicit VideoRig(uint64_t seed = 11) : scope(), rig(false, nullptr, nullptr, seed), video(*BuiltVideoSender()) {
        rig.sender.SetMaxPayloadLength(kMaxPayloadLength, 28);
        rig.sender.RegisterPayload("H264", kH264Pt, 90000, 0, 0);
        rig.sender.RegisterPayload("H265", kH265Pt, 90000, 0, 0);
        rig.sender.RegisterPayload("VP8", kVp8Pt, 90000, 0, 0);
        rig.sender.RegisterPayload("I420", kGenericPt, 90000, 0, 0);
        rig.sender.SetStorePacketsStatus(true, 600, 600);
        rig.sender.SetSendingMediaStatus(true);
    }

    int32_t Send(webrtc::FrameType type, int8_t pt, uint32_t ts, const Bytes& frame,
                 const uint16_t* csum = nullptr, const webrtc::RTPVideoTypeHeader* type_header = nullptr) {
        return rig.sender.SendOutgoingData(type, pt, ts, rig.clock.TimeInMilliseconds(), frame.data(),
                                           static_cast<uint32_t>(frame.size()), csum, nullptr, nullptr,
                                           type_header);
    }
    std::vector<Bytes>& packets() { return rig.transport.packets; }
    void QueueRtcp(size_t length, uint8_t seed = 0x80) {
        const Bytes rtcp = sendertest::Pattern(length, seed);
        rig.sender.SendRTCPByRtpQuor(rtcp.data(), static_cast<int>(length));
    }
    size_t Queued() {
        rig.sender.EnterCritsectionRtcpListQuor();
        const size_t n = rig.sender.GetRtcpPacketListQuor()->size();
        rig.sender.LeaveCritsectionRtcpListQuor();
        return n;
    }

    struct Scope {
        Scope() { webrtc::SetRTPSenderVideoFactory(&BuildAndKeep); }
        ~Scope() {
            webrtc::SetRTPSenderVideoFactory(nullptr);
            BuiltVideoSender() = nullptr;
        }
    } scope;
    sendertest::SenderRig rig;
    webrtc::RTPSenderVideo& video;
};

// Payload bytes without 00 00 0x runs, so they never look like a start code.
inline Bytes Body(size_t length, uint8_t seed) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(1 + (seed + i * 13) % 255);
    return bytes;
}

// A NAL unit: its header byte(s), then body bytes up to size.
inline Bytes Nal(std::initializer_list<uint8_t> header, size_t size, uint8_t seed = 1) {
    Bytes nal(header);
    const Bytes body = Body(size - nal.size(), seed);
    nal.insert(nal.end(), body.begin(), body.end());
    return nal;
}

// An Annex B frame: each NAL unit behind a start code of start_code bytes (00 .. 00 01).
inline Bytes AnnexB(const std::vector<Bytes>& nals, size_t start_code = 4) {
    Bytes frame;
    for (const Bytes& nal : nals) {
        frame.insert(frame.end(), start_code - 1, 0);
        frame.push_back(1);
        frame.insert(frame.end(), nal.begin(), nal.end());
    }
    return frame;
}

inline uint16_t HeaderLength(const Bytes& packet) {
    webrtc::RTPHeader header;
    if (!webrtc::ModuleRTPUtility::RTPHeaderParser(packet.data(), packet.size()).Parse(header)) return 0;
    return header.headerLength;
}

inline Bytes PayloadOf(const Bytes& packet) {
    const uint16_t at = HeaderLength(packet);
    return Bytes(packet.begin() + at, packet.end());
}

struct Element {
    uint8_t id;
    Bytes data;
    size_t offset;  // of data in the packet
};

// The elements of a two-byte-form block (profile 0x1000) behind fixed header and CSRCs.
inline std::vector<Element> Elements(const Bytes& packet) {
    std::vector<Element> out;
    if (packet.size() < 12 || !(packet[0] & 0x10)) return out;
    const size_t block = 12 + 4 * (packet[0] & 0x0F);
    if (packet.size() < block + 4 || packet[block] != 0x10 || packet[block + 1] != 0x00) return out;
    const size_t end = block + 4 + 4 * static_cast<size_t>(packet[block + 2] << 8 | packet[block + 3]);
    size_t at = block + 4;
    while (at + 2 <= end && end <= packet.size()) {
        if (packet[at] == 0) {  // padding
            ++at;
            continue;
        }
        const uint8_t length = packet[at + 1];
        out.push_back(Element{packet[at], Bytes(packet.begin() + at + 2, packet.begin() + at + 2 + length), at + 2});
        at += 2 + length;
    }
    return out;
}

inline const Element* Find(const std::vector<Element>& elements, uint8_t id) {
    for (const Element& e : elements) {
        if (e.id == id) return &e;
    }
    return nullptr;
}

// The packet checksum of element 102 (its last two bytes) holds over the whole packet.
inline bool ChecksumHolds(const Bytes& packet) {
    const std::vector<Element> elements = Elements(packet);
    const Element* csum = Find(elements, webrtc::kCsumExtId);
    if (csum == nullptr || csum->data.size() < 5) return false;
    const size_t at = csum->offset + csum->data.size() - 2;
    Bytes copy = packet;
    webrtc::RTPCsumExtHdr calc;
    calc.setCsumOffset(static_cast<uint16_t>(at));
    const uint16_t expected = static_cast<uint16_t>(packet[at] << 8 | packet[at + 1]);
    return static_cast<uint16_t>(calc.Calc(copy.data(), static_cast<int32_t>(copy.size()))) == expected;
}

// Reference depacketizer: the NAL units of a stream of H.264 (h265 false) or H.265
// packets in order.
inline std::vector<Bytes> Depacketize(const std::vector<Bytes>& packets, bool h265) {
    std::vector<Bytes> nals;
    Bytes fu;
    for (const Bytes& packet : packets) {
        // The payload read in place, as PayloadOf gives it.
        const size_t header = HeaderLength(packet);
        const std::span<const uint8_t> p(packet.data() + header, packet.size() - header);
        if (p.empty()) continue;
        const uint8_t type = h265 ? (p[0] >> 1) & 0x3F : p[0] & 0x1F;
        const uint8_t fu_type = h265 ? 49 : 28;
        const size_t prefix = h265 ? 3 : 2;
        if (type == fu_type && p.size() > prefix) {
            const uint8_t fu_header = p[prefix - 1];
            if (fu_header & 0x80) {
                fu.clear();
                if (h265) {
                    fu.push_back(static_cast<uint8_t>((p[0] & 0x81) | ((fu_header & 0x3F) << 1)));
                    fu.push_back(p[1]);
                } else {
                    fu.push_back(static_cast<uint8_t>((p[0] & 0xE0) | (fu_header & 0x1F)));
                }
            }
            fu.insert(fu.end(), p.begin() + prefix, p.end());
            if (fu_header & 0x40) nals.push_back(fu);
        } else if (!h265 && type == 24) {
            for (size_t at = 1; at + 2 <= p.size();) {
                const size_t length = static_cast<size_t>(p[at] << 8 | p[at + 1]);
                if (at + 2 + length > p.size()) break;  // a unit past the payload: left out, and so missed
                nals.push_back(Bytes(p.begin() + at + 2, p.begin() + at + 2 + length));
                at += 2 + length;
            }
        } else {
            nals.emplace_back(p.begin(), p.end());
        }
    }
    return nals;
}

}  // namespace videotest

#endif  // TESTS_WEBRTC_MODULES_RTP_RTCP_VIDEO_SEND_VIDEO_SEND_TEST_SUPPORT_H_
