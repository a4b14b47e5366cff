// Two RTP/RTCP modules joined by an in-memory network that the test pumps: each Link
// keeps what one module sends, Deliver hands it to the other module.
#ifndef TESTS_WEBRTC_SUPPORT_RTP_LINK_H_
#define TESTS_WEBRTC_SUPPORT_RTP_LINK_H_

#include <stdint.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "webrtc/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace rtplink {

typedef std::vector<uint8_t> Bytes;

// Parses with every element id this system uses (99..105).
inline bool ParseHeader(const Bytes& packet, webrtc::RTPHeader* header) {
    static const struct {
        webrtc::RTPExtensionType type;
        uint8_t id;
    } kElements[] = {
        {webrtc::kRtpExtensionRed, webrtc::kRedExtId},          {webrtc::kRtpExtensionRtx, webrtc::kRtxExtId},
        {webrtc::kRtpExtensionRtcp, webrtc::kRtcpExtId},        {webrtc::kRtpExtensionCsum, webrtc::kCsumExtId},
        {webrtc::kRtpExtensionKeyframe, webrtc::kKeyframeExtId}, {webrtc::kRtpExtensionAudioLevel, webrtc::kAudioLevelExtId},
        {webrtc::kRtpExtensionFec, webrtc::kFecExtId},
    };
    std::unique_ptr<webrtc::RtpHeaderParser> parser(webrtc::RtpHeaderParser::Create(-1));
    for (const auto& e : kElements) parser->RegisterRtpHeaderExtension(e.type, e.id);
    return parser->Parse(packet.data(), packet.size(), header);
}

// One direction of the in-memory network: keeps what a module sends until pumped.
class Link : public webrtc::Transport {
public:
    struct Sent {
        bool rtcp;
        bool with_flags;
        uint32_t flags;
        Bytes data;
    };
    int SendPacket(int, const void* data, int len) override { return Keep(false, false, 0, data, len); }
    int SendRTCPPacket(int, const void* data, int len) override { return Keep(true, false, 0, data, len); }
    int SendRTCPPacket(int, const void* data, int len, uint32_t flags) override {
        return Keep(true, true, flags, data, len);
    }

    std::deque<Sent> queue;
    std::vector<Sent> log;                         // everything ever sent
    std::function<bool(const Bytes&)> lose_rtp;  // true: the RTP packet is lost on the way

private:
    int Keep(bool rtcp, bool with_flags, uint32_t flags, const void* data, int len) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        Sent sent{rtcp, with_flags, flags, Bytes(p, p + len)};
        log.push_back(sent);
        const bool lost = !rtcp && lose_rtp && lose_rtp(sent.data);
        if (!lost) queue.push_back(sent);
        return len;
    }
};

// Hands every queued packet of link to module; the results of the RTP deliveries.
inline std::vector<int32_t> Deliver(Link& link, webrtc::RtpRtcp& module) {
    std::vector<int32_t> results;
    for (int guard = 0; guard < 100000 && !link.queue.empty(); ++guard) {
        const Link::Sent sent = link.queue.front();
        link.queue.pop_front();
        if (sent.rtcp) {
            module.IncomingRtcpPacket(sent.data.data(), static_cast<uint16_t>(sent.data.size()), 0);
            continue;
        }
        webrtc::RTPHeader header;
        results.push_back(ParseHeader(sent.data, &header)
                              ? module.IncomingRtpPacket(sent.data.data(), static_cast<uint16_t>(sent.data.size()),
                                                         header, 0, 0)
                              : -100);
    }
    return results;
}

// Two modules of one kind on one simulated clock, a sending to b and b to a.
struct LinkedModules {
    explicit LinkedModules(bool audio, int64_t start_us = 1000000000) : clock(start_us) {
        a.reset(webrtc::RtpRtcp::CreateRtpRtcp(Config(audio, 1, &a_to_b)));
        b.reset(webrtc::RtpRtcp::CreateRtpRtcp(Config(audio, 2, &b_to_a)));
    }

    webrtc::RtpRtcp::Configuration Config(bool audio, int32_t id, Link* link) {
        webrtc::RtpRtcp::Configuration config;
        config.id = id;
        config.audio = audio;
        config.clock = &clock;
        config.outgoing_transport = link;
        return config;
    }

    // Delivers both ways until nothing is left in flight.
    void Pump() {
        for (int round = 0; round < 100 && (!a_to_b.queue.empty() || !b_to_a.queue.empty()); ++round) {
            Deliver(a_to_b, *b);
            Deliver(b_to_a, *a);
        }
    }

    webrtc::SimulatedClock clock;
    Link a_to_b;
    Link b_to_a;
    std::unique_ptr<webrtc::RtpRtcp> a;
    std::unique_ptr<webrtc::RtpRtcp> b;
};

}  // namespace rtplink

#endif  // TESTS_WEBRTC_SUPPORT_RTP_LINK_H_
