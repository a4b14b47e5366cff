// Throughput of the video send path: a 1 MB H.264 key frame (SPS, PPS and one IDR slice)
// through SendOutgoingData into packets of 1200 payload bytes, handed to a transport that
// drops them; beside memcpy of the same bytes, once as one block and once cut into the
// packet buffer 1200 bytes at a time. The slice holds either no zero byte at all or, as
// an entropy coder writes it, every byte value with 03 after each 00 00 (Coded).  And the ULPFEC encoder over batches of media
// packets, in media bytes per second.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/webrtc/modules/rtp_rtcp/drop_transport.h"
#include "webrtc/modules/rtp_rtcp/source/forward_error_correction.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/random.h"

namespace {

const size_t kFrameBytes = 1 << 20;
const uint16_t kPacketPayload = 1200;
// 12-byte header and 32 bytes of element room around 1200 bytes of payload.
const uint16_t kMaxPayloadLength = 1244;

using benchsupport::DropTransport;

// An Annex B key frame of exactly kFrameBytes: SPS, PPS, then one IDR slice whose bytes
// never form a start code.
std::vector<uint8_t> KeyFrame() {
    std::vector<uint8_t> frame = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0x8C, 0x8D, 0x40,  // SPS
                                  0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,                    // PPS
                                  0, 0, 0, 1, 0x65};                                     // IDR
    frame.resize(kFrameBytes);
    std::unique_ptr<webrtc::RandomSource> random(webrtc::RandomSource::CreateSeeded(3));
    for (size_t i = 24; i < kFrameBytes; ++i) frame[i] = static_cast<uint8_t>(1 + random->RandBelow(255));
    return frame;
}

// The same frame with a slice as an entropy coder writes it: bytes of every value alike,
// and the emulation-prevention byte 03 after every 00 00.
std::vector<uint8_t> CodedKeyFrame() {
    std::vector<uint8_t> frame = KeyFrame();
    std::unique_ptr<webrtc::RandomSource> random(webrtc::RandomSource::CreateSeeded(4));
    for (size_t i = 24; i < kFrameBytes; ++i) {
        uint8_t b = static_cast<uint8_t>(random->RandBelow(256));
        if (frame[i - 1] == 0 && frame[i - 2] == 0 && b <= 3) b = 3;
        frame[i] = b;
    }
    frame.back() = 0x80;
    return frame;
}

void RunH264(benchmark::State& state, bool checksum, const std::vector<uint8_t>& frame) {
    webrtc::SimulatedClock clock(1000000000);
    std::unique_ptr<webrtc::RandomSource> random(webrtc::RandomSource::CreateSeeded(1));
    DropTransport transport;
    webrtc::RTPSender sender(0, false, &clock, &transport, nullptr, nullptr, random.get());
    sender.SetMaxPayloadLength(kMaxPayloadLength, 28);
    sender.RegisterPayload("H264", 96, 90000, 0, 0);
    sender.SetSendingMediaStatus(true);
    sender.SetCsumStatus(checksum);
    const uint16_t frame_csum = 0x1234;
    uint32_t timestamp = 0;
    for (auto _ : state) {
        const int32_t result = sender.SendOutgoingData(webrtc::kVideoFrameKey, 96, timestamp, timestamp / 90,
                                                       frame.data(), static_cast<uint32_t>(frame.size()),
                                                       checksum ? &frame_csum : nullptr, nullptr);
        benchmark::DoNotOptimize(result);
        timestamp += 3000;
    }
    if (transport.packets == 0) state.SkipWithError("nothing sent");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
    state.counters["packets_per_frame"] =
        static_cast<double>(transport.packets) / static_cast<double>(state.iterations());
}

void BM_H264KeyFramePacketize(benchmark::State& state) { RunH264(state, false, KeyFrame()); }
void BM_H264KeyFramePacketizeWithChecksum(benchmark::State& state) { RunH264(state, true, KeyFrame()); }
void BM_H264CodedKeyFramePacketize(benchmark::State& state) { RunH264(state, false, CodedKeyFrame()); }

void BM_MemcpyFrame(benchmark::State& state) {
    const std::vector<uint8_t> frame = KeyFrame();
    std::vector<uint8_t> copy(frame.size());
    for (auto _ : state) {
        memcpy(copy.data(), frame.data(), frame.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}

// The library copy, as the packetizer calls it (an inlined string move is slower at the
// odd offsets behind a header).
__attribute__((noinline)) void CopyChunk(uint8_t* to, const uint8_t* from, size_t bytes) { memcpy(to, from, bytes); }

void BM_MemcpyIntoPacketBuffer(benchmark::State& state) {
    const std::vector<uint8_t> frame = KeyFrame();
    uint8_t packet[webrtc::kRtpMaxPacketLength];
    for (auto _ : state) {
        for (size_t at = 0; at < frame.size(); at += kPacketPayload) {
            const size_t n = frame.size() - at < kPacketPayload ? frame.size() - at : kPacketPayload;
            CopyChunk(packet + 14, frame.data() + at, n);
            benchmark::DoNotOptimize(packet);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}

// One batch of state.range(0) media packets of 1200 bytes at protection factor
// state.range(1) (in 1/256).
void BM_UlpfecEncode(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const uint8_t factor = static_cast<uint8_t>(state.range(1));
    std::unique_ptr<webrtc::RandomSource> random(webrtc::RandomSource::CreateSeeded(5));
    std::vector<std::unique_ptr<webrtc::ForwardErrorCorrection::Packet>> media;
    webrtc::ForwardErrorCorrection::PacketList list;
    for (int i = 0; i < count; ++i) {
        media.emplace_back(new webrtc::ForwardErrorCorrection::Packet);
        webrtc::ForwardErrorCorrection::Packet& p = *media.back();
        p.length = 1200;
        for (int k = 0; k < p.length; ++k) p.data[k] = static_cast<uint8_t>(random->Rand32());
        p.data[0] = 0x80;
        p.data[2] = static_cast<uint8_t>(i >> 8);
        p.data[3] = static_cast<uint8_t>(i);
        list.push_back(&p);
    }
    webrtc::ForwardErrorCorrection fec(0);
    int64_t fec_packets = 0;
    for (auto _ : state) {
        webrtc::ForwardErrorCorrection::PacketList out;
        fec.GenerateFEC(list, factor, 0, false, webrtc::kFecMaskRandom, &out);
        fec_packets += static_cast<int64_t>(out.size());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count * 1200);
    state.counters["fec_packets"] = static_cast<double>(fec_packets) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_H264KeyFramePacketize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_H264KeyFramePacketizeWithChecksum)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_H264CodedKeyFramePacketize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyIntoPacketBuffer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UlpfecEncode)->Args({10, 64})->Args({10, 255})->Args({48, 128})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
