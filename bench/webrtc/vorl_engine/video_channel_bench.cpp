// CPU per frame of a 2 Mbit/s, 30 fps H.264 stream (a 32.5 kB key frame every 30 frames,
// 7.5 kB delta frames between) through a sending video channel's SendOutgoingData into a
// counting transport and, with a receiver attached (argument 1), through the receiving
// channel's IncomingRTPPacket to FrameForDecoding; beside the baseline of the same
// frames through bare RTP/RTCP modules (send, and receive with depacketizing) and a bare
// jitter buffer's insert and extract in the same program.  frames_out counts the frames
// extracted per frame sent.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "webrtc/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "webrtc/modules/video_coding/main/interface/jitter_buffer.h"
#include "webrtc/modules/video_coding/main/source/encoded_frame.h"
#include "webrtc/modules/video_coding/main/source/event_factory.h"
#include "webrtc/modules/video_coding/main/source/packet.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/vorl_engine/vorl_vic.h"

namespace {

using namespace webrtc;

// Frame n is a key frame when n % 30 == 0, and the RTP timestamp steps 3000 per frame, which is
// one thirtieth of a 90 kHz second.
const int kFramesPerSecond = 30;
// The same payload type is registered for sending and receiving and passed to the bare module's
// SendOutgoingData, so packets match on both sides.
const uint8_t kPt = 106;

VideoCodec H264() {
    // Zeroing first leaves every field that is not set here at 0.
    VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    strcpy(codec.plName, "H264");
    codec.codecType = kVideoCodecH264;
    codec.plType = kPt;
    codec.maxBitrate = 2000;
    return codec;
}

// Annex B access units: SPS, PPS and an IDR slice, or one non-IDR slice.
std::vector<uint8_t> Frame(bool key, uint32_t n) {
    std::vector<uint8_t> f;
    // Writes a 4-byte start code, the header byte, then size - 1 filler bytes, so each NAL unit is
    // size bytes after its start code. A key frame is 3 * 4 + 12 + 5 + 32500 = 32529 bytes; a
    // delta frame is 4 + 7500 = 7504.
    auto nal = [&f, n](uint8_t header, size_t size) {
        for (uint8_t b : {0, 0, 0, 1}) f.push_back(b);
        f.push_back(header);
        // OR with 0x10 keeps every filler byte nonzero, so no start code or 00 00 run can appear
        // inside a slice. The cast wraps, e.g. i = 40, n = 1 gives 281, then 25, then 25 | 0x10 =
        // 25.
        for (size_t i = 1; i < size; ++i) f.push_back(static_cast<uint8_t>((i * 7 + n) | 0x10));
    };
    if (key) {
        // The low five bits of the header byte give the NAL type: 0x67 is 7, 0x68 is 8, 0x65 is 5,
        // and 0x41 below is 1.
        nal(0x67, 12);
        nal(0x68, 5);
        nal(0x65, 32500);
    } else {
        nal(0x41, 7500);
    }
    return f;
}

struct Frames {
    // Both frames are built once, before timing. Get returns references that stay valid only while
    // this object lives.
    Frames() : key(Frame(true, 1)), delta(Frame(false, 2)) {}
    const std::vector<uint8_t>& Get(uint32_t n) const { return n % kFramesPerSecond == 0 ? key : delta; }
    std::vector<uint8_t> key, delta;
};

void Quiet() { Trace::SetLevelFilter(kTraceWarning | kTraceError | kTraceCritical); }

// Counts what the sender emits and hands it straight to the receiver, if any.
class Counting : public UdpTransport {
public:
    // Counting comes before delivery. Delivery is synchronous, so with a receiver attached, the
    // receive cost falls inside the sender's SendOutgoingData call.
    int SendPacket(int, const void* data, int len) override {
        ++packets;
        bytes += static_cast<uint64_t>(len);
        if (receiver) receiver->IncomingRTPPacket(static_cast<const int8_t*>(data), len, "127.0.0.1", 0, 0, 0, nullptr);
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    int SendRTCPPacket(int, const void*, int len, uint32_t) override { return len; }
    int32_t StartReceiving(uint32_t) override { return 0; }
    int32_t StopReceiving() override { return 0; }
    // Left null for argument 0, where packets are only counted.
    VorlVic* receiver = nullptr;
    uint64_t packets = 0;
    uint64_t bytes = 0;
};

void BM_VideoChannelPair(benchmark::State& state) {
    Quiet();
    const Frames frames;
    SimulatedClock clock(1000000000);
    VorlVic sender(0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &clock);
    VorlVic receiver(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &clock);
    VideoCodec codec = H264();
    Counting transport;
    sender.Open(true);
    sender.SetSendPtype(codec);
    sender.SetTransport(&transport);
    receiver.Open(false);
    receiver.SetRecvPtype(codec);
    receiver.SetTransport(&transport);
    // Bit 0 of the argument attaches the receiver: argument 1 is the whole path, argument 0 is
    // send only.
    if (state.range(0) & 1) transport.receiver = &receiver;
    sender.Start();
    receiver.Start();
    uint32_t n = 0;
    uint64_t out = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& frame = frames.Get(n);
        // The capture time comes from the simulated clock, which advances 33 ms per frame. Over 30
        // frames that is 990 ms of clock against 90000 timestamp ticks, or 1000 ms, so the two
        // drift apart by about 10 ms per second.
        sender.SendOutgoingData(3000 * n, static_cast<uint64_t>(clock.TimeInMilliseconds()), frame.data(),
                                static_cast<uint32_t>(frame.size()), nullptr,
                                n % kFramesPerSecond == 0 ? kVideoFrameKey : kVideoFrameDelta);
        if (transport.receiver) {
            int64_t render = 0;
            // At most 4 frames are taken per sent frame, which bounds the loop. A null frame ends
            // it early.
            for (int guard = 0; guard < 4; ++guard) {
                VCMEncodedFrame* f = receiver.FrameForDecoding(0, render, true);
                if (!f) break;
                ++out;
                // Each frame that is returned is handed back before the next request.
                receiver.ReleaseFrame(f);
            }
        }
        clock.AdvanceTimeMilliseconds(33);
        ++n;
    }
    sender.Stop();
    receiver.Stop();
    // frames_out and packets are both per sent frame, because one iteration sends one frame.
    state.counters["frames_out"] = static_cast<double>(out) / static_cast<double>(state.iterations());
    state.counters["packets"] = static_cast<double>(transport.packets) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VideoChannelPair)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The bare parts: the receive module's payloads go straight into a jitter buffer.
class Bare : public Transport, public RtpData {
public:
    Bare(Clock* clock, bool receive) : clock_(clock), parser_(RtpHeaderParser::Create(-1)) {
        RtpRtcp::Configuration config;
        config.audio = false;
        config.clock = clock;
        config.outgoing_transport = this;
        sender_.reset(RtpRtcp::CreateRtpRtcp(config));
        VideoCodec codec = H264();
        sender_->RegisterSendPayload(codec);
        sender_->SetSendingStatus(true);
        sender_->SetSendingMediaStatus(true);
        // A send-only instance stops here. With receiver_ and jitter_buffer_ null, SendPacket only
        // counts, and the benchmark never calls Extract.
        if (!receive) return;
        RtpRtcp::Configuration rconfig;
        rconfig.audio = false;
        rconfig.clock = clock;
        rconfig.incoming_data = this;
        // Anything the receive module sends comes back through this object's Send methods.
        // SendRTCPPacket discards it.
        rconfig.outgoing_transport = this;
        receiver_.reset(RtpRtcp::CreateRtpRtcp(rconfig));
        receiver_->RegisterReceivePayload(codec);
        jitter_buffer_.reset(new VCMJitterBuffer(clock, &events_, 0, 1, true));
        jitter_buffer_->Start();
        jitter_buffer_->DecodeWithErrors(true);
    }
    ~Bare() override {
        if (jitter_buffer_) jitter_buffer_->Stop();
    }
    int SendPacket(int, const void* data, int len) override {
        ++packets;
        // In send-only mode a packet is counted and reported as fully sent.
        if (!receiver_) return len;
        RTPHeader header;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        // A packet that fails to parse is still counted but never reaches the receive module. The
        // arrival time is the simulated clock's current value.
        if (parser_->Parse(p, len, &header)) {
            receiver_->IncomingRtpPacket(p, static_cast<uint16_t>(len), header, clock_->TimeInMilliseconds(), 0);
        }
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    int SendRTCPPacket(int, const void*, int len, uint32_t) override { return len; }
    int32_t OnReceivedPayloadData(const uint8_t* payload, const uint16_t size, const WebRtcRTPHeader* header,
                                  uint64_t ms) override {
        // A null payload becomes an empty packet. InsertPacket's result and its two outputs are
        // ignored.
        const VCMPacket packet(payload, payload ? size : 0, *header, static_cast<int64_t>(ms));
        bool retransmitted = false;
        int64_t latest = -1;
        jitter_buffer_->InsertPacket(packet, &retransmitted, &latest);
        return 0;
    }
    uint64_t Extract() {
        uint64_t out = 0;
        uint32_t ts = 0;
        // Extraction continues while the buffer reports a complete timestamp, capped at 4 frames
        // per call. Each frame is released before the next is taken.
        for (int guard = 0; guard < 4 && jitter_buffer_->NextCompleteTimestamp(0, &ts); ++guard) {
            VCMEncodedFrame* f =
                jitter_buffer_->ExtractAndSetDecode(0, true, 0, clock_->TimeInMilliseconds(),
                                                    static_cast<uint64_t>(clock_->TimeInMilliseconds()));
            if (!f) break;
            ++out;
            jitter_buffer_->ReleaseFrame(f);
        }
        return out;
    }

    Clock* clock_;
    std::unique_ptr<RtpHeaderParser> parser_;
    std::unique_ptr<RtpRtcp> sender_;
    std::unique_ptr<RtpRtcp> receiver_;
    // events_ is declared before jitter_buffer_, so it is destroyed after the buffer that was
    // given its address.
    EventFactoryImpl events_;
    std::unique_ptr<VCMJitterBuffer> jitter_buffer_;
    // Counts every packet the sender emits, including any that fail to parse.
    uint64_t packets = 0;
};

void BM_ModuleSendAndJitterBuffer(benchmark::State& state) {
    Quiet();
    const Frames frames;
    SimulatedClock clock(1000000000);
    // Bit 0 of the argument adds the receive module and jitter buffer, matching the channel
    // benchmark's argument.
    Bare bare(&clock, state.range(0) & 1);
    uint32_t n = 0;
    uint64_t out = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& frame = frames.Get(n);
        bare.sender_->SendOutgoingData(n % kFramesPerSecond == 0 ? kVideoFrameKey : kVideoFrameDelta, kPt, 3000 * n,
                                       clock.TimeInMilliseconds(), frame.data(), static_cast<uint32_t>(frame.size()),
                                       nullptr, nullptr, nullptr);
        // Without a jitter buffer, frames_out stays 0.
        if (bare.jitter_buffer_) out += bare.Extract();
        clock.AdvanceTimeMilliseconds(33);
        ++n;
    }
    state.counters["frames_out"] = static_cast<double>(out) / static_cast<double>(state.iterations());
    state.counters["packets"] = static_cast<double>(bare.packets) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ModuleSendAndJitterBuffer)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
