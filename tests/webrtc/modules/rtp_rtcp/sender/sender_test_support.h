// Helpers of the RTP send tests: a transport that keeps what it is given, a parser that
// knows the elements a voice channel registers, a stand-in video sender and pacer, and a
// sender on a simulated clock with seeded start values.
#ifndef TESTS_WEBRTC_MODULES_RTP_RTCP_SENDER_SENDER_TEST_SUPPORT_H_
#define TESTS_WEBRTC_MODULES_RTP_RTCP_SENDER_SENDER_TEST_SUPPORT_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "webrtc/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "webrtc/modules/rtp_rtcp/source/ssrc_database.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/random.h"

namespace sendertest {

typedef std::vector<uint8_t> Bytes;

const int64_t kStartUs = 1000000000;  // 1000 s
const uint32_t kSsrc = 0x11223344;
const uint16_t kSeq = 1000;

// Keeps every RTP packet; fail_when decides which sends fail.
class CapturingTransport : public webrtc::Transport {
public:
    using webrtc::Transport::SendRTCPPacket;

    int SendPacket(int channel, const void* data, int len) override {
        std::lock_guard<std::mutex> hold(lock_);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        ++calls;
        last_channel = channel;
        const Bytes packet(p, p + len);
        if (fail_when && fail_when(packet)) return -1;
        packets.push_back(packet);
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }

    size_t Count() {
        std::lock_guard<std::mutex> hold(lock_);
        return packets.size();
    }

    std::vector<Bytes> packets;
    int calls = 0;
    int last_channel = -2;
    std::function<bool(const Bytes&)> fail_when;

private:
    std::mutex lock_;
};

inline bool FailAll(const Bytes&) { return true; }

inline uint16_t Seq(const Bytes& p) { return static_cast<uint16_t>(p[2] << 8 | p[3]); }
inline uint32_t Ts(const Bytes& p) {
    return static_cast<uint32_t>(p[4]) << 24 | static_cast<uint32_t>(p[5]) << 16 | static_cast<uint32_t>(p[6]) << 8 |
           p[7];
}
inline bool Marker(const Bytes& p) { return (p[1] & 0x80) != 0; }

// Parses with the elements a voice channel registers: 99 RED, 100 RTX, 101 RTCP,
// 102 checksum, 104 audio level.
inline bool ParseVoice(const Bytes& packet, webrtc::RTPHeader* header) {
    std::unique_ptr<webrtc::RtpHeaderParser> parser(webrtc::RtpHeaderParser::Create(-1));
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionRed, webrtc::kRedExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionRtx, webrtc::kRtxExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionRtcp, webrtc::kRtcpExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionCsum, webrtc::kCsumExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionAudioLevel, webrtc::kAudioLevelExtId);
    return parser->Parse(packet.data(), packet.size(), header);
}

inline Bytes Pattern(size_t length, uint8_t seed) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// An RTP packet of header_length (12 + 4 x csrcs) and payload_length bytes.
inline Bytes MediaPacket(uint16_t seq, uint32_t ts, size_t payload_length, uint8_t pt = 96, uint8_t csrcs = 0) {
    Bytes p = {static_cast<uint8_t>(0x80 | csrcs), pt, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
               static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16), static_cast<uint8_t>(ts >> 8),
               static_cast<uint8_t>(ts), 0x11, 0x22, 0x33, 0x44};
    for (uint8_t i = 0; i < csrcs; ++i) p.insert(p.end(), {0x0C, 0, 0, static_cast<uint8_t>(i + 1)});
    const Bytes payload = Pattern(payload_length, static_cast<uint8_t>(seq));
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// Draws SSRCs from a seeded generator while it lives.
class SeededSsrcs {
public:
    explicit SeededSsrcs(uint64_t seed)
        : random_(webrtc::RandomSource::CreateSeeded(seed)), db_(webrtc::SSRCDatabase::GetSSRCDatabase()) {
        db_->SetRandomSource(random_.get());
    }
    ~SeededSsrcs() {
        db_->SetRandomSource(nullptr);
        webrtc::SSRCDatabase::ReturnSSRCDatabase();
    }

private:
    std::unique_ptr<webrtc::RandomSource> random_;
    webrtc::SSRCDatabase* db_;
};

// One sender with everything it needs; members are built in this order.
struct SenderRig {
    explicit SenderRig(bool audio, webrtc::Transport* transport_override = nullptr,
                       webrtc::PacedSender* pacer = nullptr, uint64_t seed = 7)
        : ssrcs(seed), clock(kStartUs), random(webrtc::RandomSource::CreateSeeded(seed)),
          sender(3, audio, &clock, transport_override ? transport_override : &transport, nullptr, pacer,
                 random.get()) {
        sender.SetSSRC(kSsrc);
        sender.SetSequenceNumber(kSeq);
        sender.SetStartTimestamp(0, true);
    }

    SeededSsrcs ssrcs;
    webrtc::SimulatedClock clock;
    std::unique_ptr<webrtc::RandomSource> random;
    CapturingTransport transport;
    webrtc::RTPSender sender;
};

// A pacer that keeps every packet it is offered while keep is set.
class KeepingPacer : public webrtc::PacedSender {
public:
    struct Offer {
        Priority priority;
        uint32_t ssrc;
        uint16_t sequence_number;
        int64_t capture_time_ms;
        int bytes;
    };
    bool Enabled() const override { return true; }
    bool SendPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                    int bytes) override {
        offers.push_back(Offer{priority, ssrc, sequence_number, capture_time_ms, bytes});
        return !keep;
    }
    bool keep = true;
    std::vector<Offer> offers;
};

}  // namespace sendertest

#endif  // TESTS_WEBRTC_MODULES_RTP_RTCP_SENDER_SENDER_TEST_SUPPORT_H_
