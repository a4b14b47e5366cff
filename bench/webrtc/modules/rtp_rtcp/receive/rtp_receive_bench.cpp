// Cost per packet of the receive path for H.264 FU-A packets of 1200 payload bytes: a
// video module takes each packet (header already parsed, or parsed here too), checks it,
// keeps the statistics and hands the fragment to a data callback through the payload
// parser; beside memcpy of the same 1200 bytes.  Frames of 100 fragments, sequence
// numbers and timestamps running on as in a real stream.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "webrtc/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/random.h"

namespace {

const uint16_t kPayloadBytes = 1200;
const uint16_t kHeaderBytes = 12;
const int kFragmentsPerFrame = 100;
const uint8_t kH264 = 96;

// Reads each fragment's first and last byte, as a jitter buffer's copy would start.
class TouchingData : public webrtc::RtpData {
public:
    int32_t OnReceivedPayloadData(const uint8_t* data, const uint16_t size, const webrtc::WebRtcRTPHeader*,
                                  uint64_t) override {
        if (data != nullptr && size > 0) sum += data[0] + data[size - 1];
        ++calls;
        return 0;
    }
    uint64_t sum = 0;
    int64_t calls = 0;
};

// One FU-A packet whose numbers are rewritten for each step of the stream.
class FuAStream {
public:
    FuAStream() : packet_(kHeaderBytes + kPayloadBytes) {
        std::unique_ptr<webrtc::RandomSource> random(webrtc::RandomSource::CreateSeeded(7));
        for (uint8_t& b : packet_) b = static_cast<uint8_t>(random->Rand32());
        const uint8_t fixed[kHeaderBytes] = {0x80, kH264, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
        memcpy(packet_.data(), fixed, kHeaderBytes);
        packet_[kHeaderBytes] = 0x7C;  // FU indicator, NRI 3
    }
    // Moves to the next fragment; true when it starts a frame.
    void Next() {
        const int position = static_cast<int>(index_ % kFragmentsPerFrame);
        const uint32_t timestamp = static_cast<uint32_t>(index_ / kFragmentsPerFrame) * 3000;
        const uint16_t seq = static_cast<uint16_t>(index_);
        const bool last = position == kFragmentsPerFrame - 1;
        packet_[1] = static_cast<uint8_t>((last ? 0x80 : 0) | kH264);
        packet_[2] = static_cast<uint8_t>(seq >> 8);
        packet_[3] = static_cast<uint8_t>(seq);
        for (int i = 0; i < 4; ++i) packet_[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        packet_[kHeaderBytes + 1] = static_cast<uint8_t>((position == 0 ? 0x80 : 0) | (last ? 0x40 : 0) | 0x05);
        header_.sequenceNumber = seq;
        header_.timestamp = timestamp;
        header_.markerBit = last;
        ++index_;
    }
    const uint8_t* data() const { return packet_.data(); }
    uint16_t size() const { return static_cast<uint16_t>(packet_.size()); }
    webrtc::RTPHeader& header() { return header_; }

private:
    std::vector<uint8_t> packet_;
    webrtc::RTPHeader header_;
    uint64_t index_ = 0;
};

struct Receiver {
    Receiver() : clock(1000000000) {
        webrtc::RtpRtcp::Configuration config;
        config.clock = &clock;
        config.incoming_data = &data;
        module.reset(new webrtc::ModuleRtpRtcpImpl(config));
        webrtc::VideoCodec codec;
        memset(&codec, 0, sizeof(codec));
        strcpy(codec.plName, "H264");
        codec.plType = kH264;
        module->RegisterReceivePayload(codec);
    }
    webrtc::SimulatedClock clock;
    TouchingData data;
    std::unique_ptr<webrtc::ModuleRtpRtcpImpl> module;
};

void Finish(benchmark::State& state, const Receiver& receiver) {
    if (receiver.data.calls != static_cast<int64_t>(state.iterations())) state.SkipWithError("packets were refused");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayloadBytes);
    benchmark::DoNotOptimize(receiver.data.sum);
}

// The module's receive path with the header the channel parsed.
void BM_ReceiveFuA(benchmark::State& state) {
    Receiver receiver;
    FuAStream stream;
    stream.Next();
    webrtc::ModuleRTPUtility::RTPHeaderParser(stream.data(), stream.size()).Parse(stream.header());
    stream.Next();
    receiver.module->IncomingRtpPacket(stream.data(), stream.size(), stream.header(), 0, 0);
    receiver.data.calls = 0;
    for (auto _ : state) {
        stream.Next();
        benchmark::DoNotOptimize(
            receiver.module->IncomingRtpPacket(stream.data(), stream.size(), stream.header(), 0, 0));
    }
    Finish(state, receiver);
}
BENCHMARK(BM_ReceiveFuA);

// The same with the header parse (the elements a channel registers) in each step.
void BM_ParseAndReceiveFuA(benchmark::State& state) {
    Receiver receiver;
    FuAStream stream;
    std::unique_ptr<webrtc::RtpHeaderParser> parser(webrtc::RtpHeaderParser::Create(-1));
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionRed, webrtc::kRedExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionRtx, webrtc::kRtxExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionRtcp, webrtc::kRtcpExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionCsum, webrtc::kCsumExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionKeyframe, webrtc::kKeyframeExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionAudioLevel, webrtc::kAudioLevelExtId);
    for (auto _ : state) {
        stream.Next();
        webrtc::RTPHeader header;
        parser->Parse(stream.data(), stream.size(), &header);
        benchmark::DoNotOptimize(receiver.module->IncomingRtpPacket(stream.data(), stream.size(), header, 0, 0));
    }
    Finish(state, receiver);
}
BENCHMARK(BM_ParseAndReceiveFuA);

// Baseline: copying the payload once.
void BM_Memcpy1200(benchmark::State& state) {
    FuAStream stream;
    std::vector<uint8_t> target(kPayloadBytes);
    for (auto _ : state) {
        stream.Next();
        memcpy(target.data(), stream.data() + kHeaderBytes, kPayloadBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayloadBytes);
}
BENCHMARK(BM_Memcpy1200);

}  // namespace

BENCHMARK_MAIN();
