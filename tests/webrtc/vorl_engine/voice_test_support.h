// Voice channels on a simulated clock joined by an in-memory transport the test pumps,
// and RTP packets crafted with the elements this system writes.
#ifndef TESTS_WEBRTC_VORL_ENGINE_VOICE_TEST_SUPPORT_H_
#define TESTS_WEBRTC_VORL_ENGINE_VOICE_TEST_SUPPORT_H_

#include <stdint.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "tests/webrtc/modules/rtp_rtcp/rtp_packet_builder.h"
#include "tests/webrtc/support/rtp_link.h"
#include "webrtc/modules/audio_coding/neteq4/packet_buffer.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/vorl_engine/vorl_voc.h"

namespace voicetest {

using rtptest::Bytes;

const int64_t kStartUs = 1000000000;
const uint8_t kOpusPt = 120;

inline webrtc::CodecInst Opus(int pacms = 20) {
    webrtc::CodecInst c = {kOpusPt, "opus", 48000, 48 * pacms, 1, 64000, pacms};
    return c;
}

// What a channel sent, kept until pumped.
class Wire : public webrtc::UdpTransport {
public:
    struct Sent {
        bool rtcp;
        Bytes data;
        int64_t flags;  // -1: the RTCP form without flags (and every RTP packet)
    };
    int SendPacket(int, const void* data, int len) override { return Keep(false, data, len); }
    int SendRTCPPacket(int, const void* data, int len) override { return Keep(true, data, len); }
    int SendRTCPPacket(int, const void* data, int len, uint32_t flags) override {
        flags_ = flags;
        const int sent = Keep(true, data, len);
        flags_ = -1;
        return sent;
    }
    int32_t StartReceiving(uint32_t) override { return 0; }
    int32_t StopReceiving() override { return 0; }

    std::deque<Sent> queue;
    std::vector<Sent> log;
    std::function<bool(const Bytes&)> lose_rtp;  // true: the RTP packet is lost on the way

private:
    int64_t flags_ = -1;
    int Keep(bool rtcp, const void* data, int len) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        Sent sent{rtcp, Bytes(p, p + len), flags_};
        log.push_back(sent);
        if (rtcp || !lose_rtp || !lose_rtp(sent.data)) queue.push_back(sent);
        return len;
    }
};

// Hands what a wire holds to a channel (voice or video), RTP at the clock's time.
inline void Deliver(Wire& wire, webrtc::test::UdpTransportData& to, webrtc::Clock& clock) {
    for (int guard = 0; guard < 100000 && !wire.queue.empty(); ++guard) {
        const Wire::Sent sent = wire.queue.front();
        wire.queue.pop_front();
        const int8_t* data = reinterpret_cast<const int8_t*>(sent.data.data());
        const uint64_t ms = static_cast<uint64_t>(clock.TimeInMilliseconds());
        if (sent.rtcp) {
            to.IncomingRTCPPacket(data, static_cast<int32_t>(sent.data.size()), "127.0.0.1", 0, ms, 0);
        } else {
            to.IncomingRTPPacket(data, static_cast<int32_t>(sent.data.size()), "127.0.0.1", 0, ms, 0, nullptr);
        }
    }
}

// A sending and a receiving channel of Opus, each with its wire.
struct VoicePair {
    VoicePair() : clock(kStartUs) {
        sender.reset(new webrtc::VorlVoc(0, 1, nullptr, &clock));
        receiver.reset(new webrtc::VorlVoc(1, 1, nullptr, &clock));
        webrtc::CodecInst opus = Opus();
        sender->Open(true);
        sender->SetSendPtype(opus);
        sender->SetTransport(&to_receiver);
        receiver->Open(false);
        receiver->SetRecvPtype(opus);
        receiver->SetTransport(&to_sender);
        // The packetizer switches RTCP on when it builds its stack.
        sender->rtp_rtcp()->SetRTCPStatus(webrtc::kRtcpCompound);
        receiver->rtp_rtcp()->SetRTCPStatus(webrtc::kRtcpCompound);
        sender->Start();
        receiver->Start();
    }
    ~VoicePair() {
        sender->Stop();
        receiver->Stop();
    }
    void Pump() {
        for (int round = 0; round < 100 && (!to_receiver.queue.empty() || !to_sender.queue.empty()); ++round) {
            Deliver(to_receiver, *receiver, clock);
            Deliver(to_sender, *sender, clock);
        }
    }

    webrtc::SimulatedClock clock;
    Wire to_receiver;
    Wire to_sender;
    std::unique_ptr<webrtc::VorlVoc> sender;
    std::unique_ptr<webrtc::VorlVoc> receiver;
};

// Element 99 with one redundant block.
inline rtptest::Element RedElement(uint8_t pt, uint16_t ts_offset, uint16_t seq_offset, bool marker,
                                   const Bytes& block) {
    const uint32_t word = (static_cast<uint32_t>(ts_offset) << 10) | static_cast<uint32_t>(block.size());
    const uint16_t seq = static_cast<uint16_t>(seq_offset * 4 | (marker ? 0x8000 : 0));
    Bytes data = {pt, static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word),
                  static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
    data.reserve(data.size() + block.size());
    data.insert(data.end(), block.begin(), block.end());
    return rtptest::Element{webrtc::kRedExtId, data};
}

// An Opus packet of 20 bytes: a TOC byte of one 20 ms frame (fullband CELT, mono), then
// the sequence number's low byte.
inline Bytes OpusPacket(uint16_t seq, uint32_t ts, bool marker = false, const Bytes& block = Bytes(),
                        uint32_t ssrc = 0x5EED0001) {
    rtptest::Fixed f;
    f.pt = kOpusPt;
    f.seq = seq;
    f.ts = ts;
    f.marker = marker;
    f.ssrc = ssrc;
    Bytes payload(20, static_cast<uint8_t>(seq));
    payload[0] = 0xF8;
    return rtptest::Packet(f, block, payload);
}

inline int32_t Receive(webrtc::VorlVoc& channel, const Bytes& packet, uint64_t ms) {
    return channel.IncomingRTPPacket(reinterpret_cast<const int8_t*>(packet.data()),
                                     static_cast<int32_t>(packet.size()), "127.0.0.1", 0, ms, 0, nullptr);
}

// Clears the process-wide legacy-compatible switch for its lifetime: the channels then
// take their standard branches.
struct StandardMode {
    StandardMode() { webrtc::RtpAdaptorQuorEnable(false); }
    ~StandardMode() { webrtc::RtpAdaptorQuorEnable(true); }
    StandardMode(const StandardMode&) = delete;
    StandardMode& operator=(const StandardMode&) = delete;
};

// One block of an RFC 2198 payload as a receiver reads it.
struct RedBlock {
    bool primary;
    uint8_t pt;
    uint16_t ts_offset;  // 0 for the primary
    Bytes data;
};

// The blocks of an RFC 2198 payload in wire order (the primary last); empty when the
// headers do not match the payload.
inline std::vector<RedBlock> SplitRfc2198(const uint8_t* p, size_t n) {
    std::vector<RedBlock> blocks;
    size_t at = 0;
    while (true) {
        if (at >= n) return {};
        if ((p[at] & 0x80) == 0) {
            blocks.push_back(RedBlock{true, static_cast<uint8_t>(p[at] & 0x7F), 0, Bytes()});
            ++at;
            break;
        }
        if (at + 4 > n) return {};
        const uint32_t word =
            static_cast<uint32_t>(p[at + 1]) << 16 | static_cast<uint32_t>(p[at + 2]) << 8 | p[at + 3];
        blocks.push_back(RedBlock{false, static_cast<uint8_t>(p[at] & 0x7F), static_cast<uint16_t>(word >> 10),
                                  Bytes(word & 0x3FF)});
        at += 4;
    }
    for (RedBlock& b : blocks) {
        const size_t length = b.primary ? n - at : b.data.size();
        if (at + length > n) return {};
        b.data.assign(p + at, p + at + length);
        at += length;
    }
    return blocks;
}

// Sequence numbers of packets handed out, deleting them.
inline std::vector<uint16_t> Numbers(webrtc::PacketList* packets) {
    std::vector<uint16_t> sns;
    for (webrtc::Packet* p : *packets) sns.push_back(p->header.sequenceNumber);
    webrtc::PacketBuffer::DeleteAllPackets(packets);
    return sns;
}

}  // namespace voicetest

#endif  // TESTS_WEBRTC_VORL_ENGINE_VOICE_TEST_SUPPORT_H_
