// Helpers of the receive-path tests: a data callback and a feedback callback that keep
// what they are told, a header parse that knows every element this system writes, a
// receiver with its registry and strategy on a simulated clock, and two modules joined
// by an in-memory network that the test pumps.
#ifndef TESTS_WEBRTC_MODULES_RTP_RTCP_RECEIVE_RECEIVE_TEST_SUPPORT_H_
#define TESTS_WEBRTC_MODULES_RTP_RTCP_RECEIVE_RECEIVE_TEST_SUPPORT_H_

#include <stdint.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/webrtc/modules/rtp_rtcp/rtp_packet_builder.h"
#include "tests/webrtc/modules/rtp_rtcp/sender/sender_test_support.h"
#include "tests/webrtc/support/rtp_link.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_payload_registry.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_receiver.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_receiver_audio.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_receiver_video.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/random.h"

namespace receivetest {

using rtptest::Bytes;
using rtplink::Deliver;
using rtplink::Link;
using rtplink::ParseHeader;

const int64_t kStartUs = 1000000000;  // 1000 s

inline Bytes Body(size_t length, uint8_t seed) {
    Bytes b(length);
    for (size_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>(seed + i * 5);
    return b;
}

inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An H.264 STAP-A payload: the indicator, then each unit behind its 16-bit size.
inline Bytes StapA(const std::vector<Bytes>& units) {
    Bytes p = {0x78};
    for (const Bytes& u : units) {
        p.push_back(static_cast<uint8_t>(u.size() >> 8));
        p.push_back(static_cast<uint8_t>(u.size()));
        p.insert(p.end(), u.begin(), u.end());
    }
    return p;
}

// One call of the data callback.
struct Delivery {
    bool null_data;
    Bytes data;
    uint16_t length;
    webrtc::WebRtcRTPHeader header;
    uint64_t ms;
};

class CapturingData : public webrtc::RtpData {
public:
    int32_t OnReceivedPayloadData(const uint8_t* payload, const uint16_t size, const webrtc::WebRtcRTPHeader* header,
                                  uint64_t ms) override {
        Delivery d;
        d.null_data = payload == nullptr;
        if (payload) d.data.assign(payload, payload + size);
        d.length = size;
        d.header = *header;
        d.ms = ms;
        deliveries.push_back(d);
        return static_cast<int>(deliveries.size()) - 1 == refuse_index ? -1 : 0;
    }
    std::vector<Delivery> deliveries;
    int refuse_index = -1;  // the delivery with this index is refused
};

class RecordingFeedback : public webrtc::RtpFeedback {
public:
    struct Init {
        int8_t payload_type;
        std::string name;
        int frequency;
        uint8_t channels;
        uint32_t rate;
    };
    struct Csrc {
        uint32_t csrc;
        bool added;
        bool operator==(const Csrc& o) const { return csrc == o.csrc && added == o.added; }
    };
    int32_t OnInitializeDecoder(const int32_t, const int8_t payload_type, const char name[webrtc::kPayloadNameSize],
                                const int frequency, const uint8_t channels, const uint32_t rate) override {
        inits.push_back(Init{payload_type, name, frequency, channels, rate});
        return init_result;
    }
    void OnPacketTimeout(const int32_t) override { ++timeouts; }
    void OnReceivedPacket(const int32_t, const webrtc::RtpRtcpPacketType type) override { received.push_back(type); }
    void OnPeriodicDeadOrAlive(const int32_t, const webrtc::RTPAliveType alive) override { alives.push_back(alive); }
    void OnIncomingSSRCChanged(const int32_t, const uint32_t ssrc) override { ssrcs.push_back(ssrc); }
    void OnIncomingCSRCChanged(const int32_t, const uint32_t csrc, const bool added) override {
        csrcs.push_back(Csrc{csrc, added});
    }
    std::vector<Init> inits;
    int32_t init_result = 0;
    int timeouts = 0;
    std::vector<webrtc::RtpRtcpPacketType> received;
    std::vector<webrtc::RTPAliveType> alives;
    std::vector<uint32_t> ssrcs;
    std::vector<Csrc> csrcs;
};

// The NAL units of H.264 or H.265 deliveries in the order given: whole units as they
// are, fragments joined from the unit's start to its end.
inline std::vector<Bytes> NalUnitsOf(const std::vector<Delivery>& deliveries) {
    std::vector<Bytes> nals;
    Bytes fragmented;
    for (const Delivery& d : deliveries) {
        if (d.null_data) continue;
        const webrtc::RTPVideoHeaderH264& h = d.header.type.Video.codecHeader.H264;
        if (h.beginingOfNalu && h.endOfNalu) {
            nals.push_back(d.data);
        } else if (h.beginingOfNalu) {
            fragmented = d.data;
        } else {
            fragmented.insert(fragmented.end(), d.data.begin(), d.data.end());
            if (h.endOfNalu) nals.push_back(fragmented);
        }
    }
    return nals;
}

// An RTP packet of payload type pt with the given payload.
inline Bytes Rtp(uint8_t pt, uint16_t seq, uint32_t ts, const Bytes& payload, bool marker = false,
                 uint32_t ssrc = 0xA1B2C3D4, uint8_t csrc_count = 0) {
    rtptest::Fixed f;
    f.pt = pt;
    f.seq = seq;
    f.ts = ts;
    f.marker = marker;
    f.ssrc = ssrc;
    f.cc = csrc_count;
    return rtptest::Packet(f, Bytes(), payload);
}

// A receiver with its registry and media strategy, as a module builds them.
struct ReceiverRig {
    explicit ReceiverRig(bool audio)
        : clock(kStartUs), registry(0, webrtc::RTPPayloadStrategy::CreateStrategy(audio)) {
        if (audio) {
            audio_strategy = new webrtc::RTPReceiverAudio(0, &data, webrtc::GetNullRtpAudioFeedback());
            strategy = audio_strategy;
        } else {
            video_strategy = new webrtc::RTPReceiverVideo(0, &registry, &data);
            strategy = video_strategy;
        }
        receiver.reset(new webrtc::RTPReceiver(0, &clock, nullptr, webrtc::GetNullRtpAudioFeedback(), &data, &feedback,
                                               strategy, &registry));
    }

    int32_t Receive(const Bytes& packet, uint64_t ms = 0, uint32_t flag = 0) {
        webrtc::RTPHeader header;
        if (!ParseHeader(packet, &header)) return -100;
        return receiver->IncomingRTPPacket(&header, packet.data(), static_cast<uint16_t>(packet.size()), ms, flag);
    }
    // Report-block statistics with a new interval.
    int32_t Report(uint8_t* fraction, uint32_t* cumulative, uint32_t* ext_max, int32_t* missing = nullptr) {
        int32_t unused = 0;
        uint32_t jitter = 0;
        uint32_t max_jitter = 0;
        uint32_t offset_jitter = 0;
        return receiver->Statistics(fraction, cumulative, ext_max, &jitter, &max_jitter, &offset_jitter,
                                    missing ? missing : &unused, true);
    }
    // Packets the receiver has counted.
    uint32_t Packets() {
        uint32_t packets = 0;
        receiver->DataCounters(nullptr, &packets);
        return packets;
    }

    webrtc::SimulatedClock clock;
    CapturingData data;
    RecordingFeedback feedback;
    webrtc::RTPPayloadRegistry registry;
    webrtc::RTPReceiverStrategy* strategy = nullptr;
    webrtc::RTPReceiverAudio* audio_strategy = nullptr;
    webrtc::RTPReceiverVideo* video_strategy = nullptr;
    std::unique_ptr<webrtc::RTPReceiver> receiver;
};

// Two modules of one kind, a sending and b receiving, each with its own link.
struct ModulePair {
    explicit ModulePair(bool audio, uint64_t seed = 5)
        : ssrcs(seed), clock(kStartUs), random_a(webrtc::RandomSource::CreateSeeded(seed + 1)),
          random_b(webrtc::RandomSource::CreateSeeded(seed + 2)) {
        a.reset(new webrtc::ModuleRtpRtcpImpl(Config(audio, 1, &a_to_b, &data_a, &feedback_a), random_a.get()));
        b.reset(new webrtc::ModuleRtpRtcpImpl(Config(audio, 2, &b_to_a, &data_b, &feedback_b), random_b.get()));
    }

    webrtc::RtpRtcp::Configuration Config(bool audio, int32_t id, Link* link, CapturingData* data,
                                          RecordingFeedback* feedback) {
        webrtc::RtpRtcp::Configuration config;
        config.id = id;
        config.audio = audio;
        config.clock = &clock;
        config.outgoing_transport = link;
        config.incoming_data = data;
        config.incoming_messages = feedback;
        return config;
    }

    // Delivers both ways until nothing is left in flight.
    void Pump() {
        for (int round = 0; round < 100 && (!a_to_b.queue.empty() || !b_to_a.queue.empty()); ++round) {
            Deliver(a_to_b, *b);
            Deliver(b_to_a, *a);
        }
    }

    sendertest::SeededSsrcs ssrcs;
    webrtc::SimulatedClock clock;
    std::unique_ptr<webrtc::RandomSource> random_a;
    std::unique_ptr<webrtc::RandomSource> random_b;
    Link a_to_b;
    Link b_to_a;
    CapturingData data_a;
    CapturingData data_b;
    RecordingFeedback feedback_a;
    RecordingFeedback feedback_b;
    std::unique_ptr<webrtc::ModuleRtpRtcpImpl> a;
    std::unique_ptr<webrtc::ModuleRtpRtcpImpl> b;
};

}  // namespace receivetest

#endif  // TESTS_WEBRTC_MODULES_RTP_RTCP_RECEIVE_RECEIVE_TEST_SUPPORT_H_
