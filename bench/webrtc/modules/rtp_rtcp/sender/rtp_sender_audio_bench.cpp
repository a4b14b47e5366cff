// Cost per packet of the audio send path: a 20 ms G.711 frame (160 bytes) through
// SendOutgoingData with the audio level and checksum elements, stored for
// retransmission and handed to a transport that drops it; beside the same path without
// elements, beside the packet checksum alone, and beside the floor of any sender: a fixed
// header written and the payload copied behind it.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/webrtc/modules/rtp_rtcp/drop_transport.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_csum_ext_hdr.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/random.h"

namespace {

const uint32_t kFrameBytes = 160;
const uint32_t kFrameSamples = 160;

using benchsupport::DropTransport;

void RunAudioPath(benchmark::State& state, bool elements) {
    webrtc::SimulatedClock clock(1000000000);
    std::unique_ptr<webrtc::RandomSource> random(webrtc::RandomSource::CreateSeeded(1));
    DropTransport transport;
    webrtc::RTPSender sender(0, true, &clock, &transport, nullptr, nullptr, random.get());
    sender.RegisterPayload("PCMU", 0, 8000, 1, 64000);
    sender.SetStorePacketsStatus(true, 250, 250);
    sender.SetSendingMediaStatus(true);
    if (elements) {
        sender.SetAudioLevelIndicationStatus(true, 1);
        sender.SetAudioLevel(30);
        sender.SetCsumStatus(true);
    }
    std::vector<uint8_t> frame(kFrameBytes, 0x55);
    uint32_t timestamp = 0;
    for (auto _ : state) {
        const int32_t result = sender.SendOutgoingData(webrtc::kAudioFrameSpeech, 0, timestamp, timestamp / 8,
                                                       frame.data(), kFrameBytes, nullptr, nullptr);
        benchmark::DoNotOptimize(result);
        timestamp += kFrameSamples;
    }
    if (transport.bytes == 0) state.SkipWithError("nothing sent");
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_packet"] = static_cast<double>(transport.bytes) / static_cast<double>(state.iterations());
}

void BM_AudioSendLevelAndChecksum(benchmark::State& state) { RunAudioPath(state, true); }
void BM_AudioSendNoElements(benchmark::State& state) { RunAudioPath(state, false); }

// The floor: a fixed header and a payload copy into a packet buffer, then the transport.
void BM_BaselineHeaderAndCopy(benchmark::State& state) {
    DropTransport transport;
    std::vector<uint8_t> frame(kFrameBytes, 0x55);
    uint8_t packet[webrtc::kRtpMaxPacketLength];
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    for (auto _ : state) {
        packet[0] = 0x80;
        packet[1] = 0;
        webrtc::ModuleRTPUtility::AssignUWord16ToBuffer(packet + 2, seq++);
        webrtc::ModuleRTPUtility::AssignUWord32ToBuffer(packet + 4, timestamp);
        webrtc::ModuleRTPUtility::AssignUWord32ToBuffer(packet + 8, 0x11223344);
        memcpy(packet + 12, frame.data(), kFrameBytes);
        transport.SendPacket(0, packet, 12 + kFrameBytes);
        timestamp += kFrameSamples;
    }
    state.SetItemsProcessed(state.iterations());
}

// The CRC over one packet of the first benchmark (188 bytes), which dominates its cost.
void BM_PacketChecksumOnly(benchmark::State& state) {
    std::vector<uint8_t> packet(188, 0x55);
    for (auto _ : state) {
        benchmark::DoNotOptimize(webrtc::RTPCsumExtHdr::CsumCrc16(0xFFFF, packet.data(), 188));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_AudioSendLevelAndChecksum);
BENCHMARK(BM_PacketChecksumOnly);
BENCHMARK(BM_AudioSendNoElements);
BENCHMARK(BM_BaselineHeaderAndCopy);

}  // namespace

BENCHMARK_MAIN();
