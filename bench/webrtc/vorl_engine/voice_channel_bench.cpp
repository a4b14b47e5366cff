// CPU per stream-second (50 frames of 20 ms Opus) of a voice channel pair on a simulated
// clock: send with redundancy, receive, GetAudio; beside the baseline of the same
// packets through a bare RTP/RTCP module's SendOutgoingData and a packet buffer's insert
// and GetNextPacket in the same program.  The argument picks the parts: bit 0 redundancy
// on, bit 1 a receiver attached (3 is the whole path).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "webrtc/modules/audio_coding/neteq4/packet_buffer.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/vorl_engine/vorl_voc.h"

namespace {

using namespace webrtc;

const int kFramesPerSecond = 50;
const CodecInst kOpus = {120, "opus", 48000, 960, 1, 64000, 20};

// A typical 20 ms Opus frame at 64 kbit/s: 160 bytes behind a fullband CELT TOC byte.
std::vector<uint8_t> OpusFrame(uint32_t n) {
    std::vector<uint8_t> f(160, static_cast<uint8_t>(n));
    f[0] = 0xF8;
    return f;
}

// With VOICE_BENCH_DUMP set, the wire bytes and what GetAudio gives out are written to
// that file, so that two builds can be compared byte for byte.  The random SSRC and first
// sequence number are written as 0 and as offsets from the first packet's.
uint16_t first_sequence_number = 0;
uint32_t stream_ssrc = 0;

FILE* DumpFile() {
    static FILE* file = getenv("VOICE_BENCH_DUMP") ? fopen(getenv("VOICE_BENCH_DUMP"), "wb") : nullptr;
    return file;
}

void DumpBytes(char tag, const void* data, size_t len) {
    FILE* file = DumpFile();
    if (!file) return;
    const uint32_t n = static_cast<uint32_t>(len);
    fputc(tag, file);
    fwrite(&n, sizeof(n), 1, file);
    fwrite(data, 1, len, file);
}

void DumpPlayed(const PacketList& packets) {
    if (!DumpFile()) return;
    for (const Packet* p : packets) {
        const RTPHeader& h = p->header;
        const uint32_t fields[] = {static_cast<uint16_t>(h.sequenceNumber - first_sequence_number), h.timestamp,
                                   h.ssrc == stream_ssrc ? 0u : h.ssrc, h.payloadType, h.markerBit,
                                   p->primary, static_cast<uint32_t>(p->capture_ms)};
        DumpBytes('h', fields, sizeof(fields));
        DumpBytes('p', p->payload, static_cast<size_t>(p->payload_length));
    }
}

void DumpSent(const void* data, int len) {
    if (!DumpFile() || len < 12) return;
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
    const uint16_t seq = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
    if (stream_ssrc == 0) {
        stream_ssrc = static_cast<uint32_t>(bytes[8]) << 24 | static_cast<uint32_t>(bytes[9]) << 16 |
                      static_cast<uint32_t>(bytes[10]) << 8 | bytes[11];
        first_sequence_number = seq;
    }
    const uint16_t offset = static_cast<uint16_t>(seq - first_sequence_number);
    bytes[2] = static_cast<uint8_t>(offset >> 8);
    bytes[3] = static_cast<uint8_t>(offset);
    memset(&bytes[8], 0, 4);
    DumpBytes('s', bytes.data(), bytes.size());
}

// Hands what the sender emits straight to the receiver.
class Direct : public UdpTransport {
public:
    int SendPacket(int, const void* data, int len) override {
        DumpSent(data, len);
        if (receiver) receiver->IncomingRTPPacket(static_cast<const int8_t*>(data), len, "127.0.0.1", 0, 0, 0, nullptr);
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    int SendRTCPPacket(int, const void*, int len, uint32_t) override { return len; }
    int32_t StartReceiving(uint32_t) override { return 0; }
    int32_t StopReceiving() override { return 0; }
    VorlVoc* receiver = nullptr;
};

// VOICE_BENCH_ITERATIONS=n runs each benchmark exactly n times (for instruction counts
// under callgrind, where the time-driven count would vary).
void FixedIterations(benchmark::internal::Benchmark* b) {
    const char* n = getenv("VOICE_BENCH_ITERATIONS");
    if (n && atoi(n) > 0) b->Iterations(atoi(n));
}

void Quiet() { Trace::SetLevelFilter(kTraceWarning | kTraceError | kTraceCritical); }

void BM_VoiceChannelPair(benchmark::State& state) {
    Quiet();
    SimulatedClock clock(1000000000);
    VorlVoc sender(0, 0, nullptr, &clock);
    VorlVoc receiver(1, 0, nullptr, &clock);
    CodecInst opus = kOpus;
    sender.Open(true);
    sender.SetSendPtype(opus);
    if (state.range(0) & 1) sender.SetFECStatus(true, 127);
    receiver.Open(false);
    receiver.SetRecvPtype(opus);
    Direct direct;
    if (state.range(0) & 2) direct.receiver = &receiver;
    sender.SetTransport(&direct);
    sender.Start();
    uint32_t n = 0;
    size_t played = 0;
    stream_ssrc = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFramesPerSecond; ++i, ++n) {
            const std::vector<uint8_t> frame = OpusFrame(n);
            sender.SendOutgoingData(960 * n, static_cast<uint64_t>(clock.TimeInMilliseconds()), frame.data(),
                                    static_cast<uint32_t>(frame.size()), kActiveNormalEncoded, kAudioFrameSpeech);
            PacketList packets;
            int32_t budget = 0;
            receiver.GetAudio(&packets, &budget);
            played += packets.size();
            DumpPlayed(packets);
            PacketBuffer::DeleteAllPackets(&packets);
            clock.AdvanceTimeMilliseconds(20);
        }
    }
    sender.Stop();
    state.counters["frames_played_per_s"] =
        static_cast<double>(played) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VoiceChannelPair)->Arg(3)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Apply(FixedIterations);

// Keeps the last packet the module sent.
class Keep : public Transport {
public:
    int SendPacket(int, const void* data, int len) override {
        packet.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    int SendRTCPPacket(int, const void*, int len, uint32_t) override { return len; }
    std::vector<uint8_t> packet;
};

void BM_ModuleSendAndPacketBuffer(benchmark::State& state) {
    Quiet();
    SimulatedClock clock(1000000000);
    Keep keep;
    RtpRtcp::Configuration config;
    config.audio = true;
    config.clock = &clock;
    config.outgoing_transport = &keep;
    std::unique_ptr<RtpRtcp> module(RtpRtcp::CreateRtpRtcp(config));
    module->RegisterSendPayload(kOpus);
    module->SetSendingMediaStatus(true);
    std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create(-1));
    PacketBuffer buffer(640, 302080, -1);
    uint32_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFramesPerSecond; ++i, ++n) {
            const std::vector<uint8_t> frame = OpusFrame(n);
            module->SendOutgoingData(kAudioFrameSpeech, 120, 960 * n, clock.TimeInMilliseconds(), frame.data(),
                                     static_cast<uint32_t>(frame.size()), nullptr);
            Packet* packet = new Packet;
            parser->Parse(keep.packet.data(), static_cast<int>(keep.packet.size()), &packet->header);
            packet->payload_length = static_cast<int>(keep.packet.size()) - packet->header.headerLength;
            packet->payload = new uint8_t[packet->payload_length];
            memcpy(packet->payload, keep.packet.data() + packet->header.headerLength,
                   static_cast<size_t>(packet->payload_length));
            buffer.InsertPacket(packet);
            delete buffer.GetNextPacket(nullptr);
            clock.AdvanceTimeMilliseconds(20);
        }
    }
}
BENCHMARK(BM_ModuleSendAndPacketBuffer)->Unit(benchmark::kMicrosecond)->Apply(FixedIterations);

}  // namespace

BENCHMARK_MAIN();
