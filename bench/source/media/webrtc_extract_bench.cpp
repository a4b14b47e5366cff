// Pace-task CPU per stream-second of the real-time receive stage: one 30 frame/s H.264
// stream and one 50 packet/s Opus stream, each fetched through media_app_recv under
// extraction versions 10 and 11, beside the bare FrameForDecoding / GetAudio calls on a
// channel of the same engine fed the same way. Each iteration is one second of media:
// the frames or packets of that second enter the channel (not timed) and one fetch
// follows each of them; only the thread CPU time of the fetches counts (version 10's
// sleeps under the lock cost no CPU). The engine runs on a simulated clock that the
// benchmark moves by the media time.
#include <benchmark/benchmark.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <mutex>
#include <vector>

#include "source/common/vorl_media_types.h"
#include "source/common/vorl_webrtc.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_system.h"
#include "source/media/vorl_media.h"
#include "source/os/vorl_clock.h"
#include "webrtc/modules/audio_coding/neteq4/packet.h"
#include "webrtc/modules/video_coding/main/source/encoded_frame.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/vorl_engine/vorl_vic.h"
#include "webrtc/vorl_engine/vorl_vie.h"
#include "webrtc/vorl_engine/vorl_voc.h"
#include "webrtc/vorl_engine/vorl_voe.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kVideoFps = 30;
constexpr int kAudioPps = 50;
constexpr u32 kVideoStep = 3000;  // 90 kHz ticks per frame
constexpr u32 kAudioStep = 960;   // 48 kHz ticks per 20 ms

webrtc::SimulatedClock g_clock(1000000000);
webrtc::VorlVie* MakeVie(s32 id) { return new webrtc::VorlVie(id, &g_clock); }
webrtc::VorlVoe* MakeVoe(s32 id) { return new webrtc::VorlVoe(id, &g_clock); }

double ThreadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Keeps what a channel sends until it is handed to the other channel.
class Wire : public webrtc::UdpTransport {
public:
    int SendPacket(int, const void* d, int n) override { return Keep(d, n); }
    int SendRTCPPacket(int, const void*, int n) override { return n; }
    int SendRTCPPacket(int, const void*, int n, uint32_t) override { return n; }
    int32_t StartReceiving(uint32_t) override { return 0; }
    int32_t StopReceiving() override { return 0; }
    void Pump(webrtc::test::UdpTransportData* to) {
        std::vector<Bytes> batch;
        {
            std::lock_guard<std::mutex> hold(lock_);
            batch.swap(queue_);
        }
        for (const Bytes& b : batch)
            to->IncomingRTPPacket(reinterpret_cast<const int8_t*>(b.data()), static_cast<int32_t>(b.size()), "127.0.0.1", 0,
                                  0, 0, nullptr);
    }

private:
    int Keep(const void* d, int n) {
        const uint8_t* p = static_cast<const uint8_t*>(d);
        std::lock_guard<std::mutex> hold(lock_);
        queue_.emplace_back(p, p + n);
        return n;
    }
    std::mutex lock_;
    std::vector<Bytes> queue_;
};

Bytes Nal(uint8_t header, size_t size, uint8_t seed) {
    Bytes out = {0, 0, 0, 1, header};
    for (size_t i = 1; i < size; ++i) out.push_back(static_cast<uint8_t>(seed + i * 7));
    return out;
}

// A key frame every 60 frames, 4 KB delta frames in between.
Bytes VideoFrame(int n, bool* key) {
    *key = n % 60 == 0;
    if (!*key) return Nal(0x41, 4000, static_cast<uint8_t>(n));
    Bytes f = Nal(0x67, 12, 1);
    Bytes pps = Nal(0x68, 5, 2);
    Bytes idr = Nal(0x65, 20000, static_cast<uint8_t>(n));
    f.insert(f.end(), pps.begin(), pps.end());
    f.insert(f.end(), idr.begin(), idr.end());
    return f;
}

// One receive channel of the holder with a sender of its own feeding it; with `stage`,
// a real-time media stage of an instance record fetches from it.
struct Stream {
    bool audio;
    s32 handle;
    Wire wire;
    std::unique_ptr<webrtc::VorlVic> vsender;
    std::unique_ptr<webrtc::VorlVoc> asender;
    webrtc::VorlVic* vrx = nullptr;
    webrtc::VorlVoc* arx = nullptr;
    vorl_entry_t entry{};
    vorl_frame_pool_t frames{};
    vorl_media_t* stage = nullptr;
    u32 ts = 90000;
    int n = 0;

    Stream(bool is_audio, s32 h, u32 version, bool with_stage) : audio(is_audio), handle(h) {
        const u32 type = audio ? VORL_MEDIA_OPUS : VORL_MEDIA_H264;
        if (audio) {
            vorl_create_audio_channel(h, FALSE);
            arx = vorl_get_audio_channel(h);
            webrtc_set_audio_ptype(h, type, FALSE);
            asender.reset(new webrtc::VorlVoc(900 + h, 7, nullptr, &g_clock));
            webrtc::CodecInst opus = {static_cast<int>(type), "opus", 48000, 960, 1, 64000, 20};
            asender->Open(true);
            asender->SetSendPtype(opus);
            asender->SetTransport(&wire);
            asender->Start();
        } else {
            vorl_create_video_channel(h, FALSE);
            vrx = vorl_get_video_channel(h);
            webrtc_set_video_ptype(h, type, FALSE);
            vsender.reset(new webrtc::VorlVic(900 + h, 7, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              &g_clock));
            webrtc::VideoCodec codec;
            memset(&codec, 0, sizeof(codec));
            strcpy(codec.plName, "H264");
            codec.plType = static_cast<unsigned char>(type);
            vsender->Open(true);
            vsender->SetSendPtype(codec);
            vsender->SetTransport(&wire);
            vsender->Start();
        }
        if (!with_stage) return;
        frame_init_entry_pool(&frames);
        entry.handle = h;
        entry.log_level = 0;
        vorl_atomic_set(&entry.ref, 1);
        entry.recv.frame_pool = &frames;
        entry.recv.ptype = type;
        media_create_cfg_t cfg{type, h, FALSE};
        stage = media_create_instance(&cfg);
        stage->log_level = &entry.log_level;
        media_set_antijit_ver(stage, version);
        media_start_recv(stage);
    }

    // The next frame or packet of the stream into the channel, and the media time on.
    void Feed() {
        if (audio) {
            uint8_t payload[40];
            memset(payload, n & 0xff, sizeof(payload));
            payload[0] = 0xf8;
            asender->SendOutgoingData(ts += kAudioStep, 0, payload, sizeof(payload), webrtc::kActiveNormalEncoded,
                                      webrtc::kAudioFrameSpeech);
            wire.Pump(arx);
            g_clock.AdvanceTimeMilliseconds(20);
        } else {
            bool key = false;
            Bytes f = VideoFrame(n, &key);
            vsender->SendOutgoingData(ts += kVideoStep, 0, f.data(), static_cast<u32>(f.size()), nullptr,
                                      key ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta);
            wire.Pump(vrx);
            g_clock.AdvanceTimeMilliseconds(33);
        }
        ++n;
    }
    // One fetch as the pace task makes it; true when a frame came out.
    bool FetchStage() {
        vorl_frame_t* f = nullptr;
        if (media_app_recv(stage, &f, 0) != VORL_OK || !f) return false;
        vorl_put_frame(f);
        return true;
    }
    bool FetchBare() {
        if (audio) {
            webrtc::PacketList list;
            int32_t timeout = 0;
            const bool got = arx->GetAudio(&list, &timeout) == 0 && !list.empty();
            for (webrtc::Packet* p : list) delete p;
            return got;
        }
        int64_t render = 0;
        webrtc::VCMEncodedFrame* f = vrx->FrameForDecoding(0, render, false);
        if (!f) return false;
        vrx->ReleaseFrame(f);
        return true;
    }
};

void StartEngine() {
    static bool started = [] {
        vorl_init_media_type_sets();
        frame_init_pool(&vorl_system.frame_pool);
        vorl_init_media();
        vorl_webrtc_set_engine_makers(MakeVie, MakeVoe);
        return true;
    }();
    (void)started;
}

// state.range(0): 1 audio, 0 video; range(1): version (10, 11), or 0 for the bare calls.
void BM_PaceCpuPerStreamSecond(benchmark::State& state) {
    StartEngine();
    const bool audio = state.range(0) == 1;
    const u32 version = static_cast<u32>(state.range(1));
    static s32 next_handle = 100;
    Stream stream(audio, next_handle++, version ? version : 11, version != 0);
    const int per_second = audio ? kAudioPps : kVideoFps;
    // One second of warm-up: first key frame, version 10's buffer filled.
    for (int i = 0; i < per_second; ++i) {
        stream.Feed();
        version ? stream.FetchStage() : stream.FetchBare();
    }
    int64_t delivered = 0;
    for (auto _ : state) {
        double cpu = 0;
        for (int i = 0; i < per_second; ++i) {
            stream.Feed();
            const double t0 = ThreadCpuSeconds();
            const bool got = version ? stream.FetchStage() : stream.FetchBare();
            cpu += ThreadCpuSeconds() - t0;
            delivered += got ? 1 : 0;
        }
        state.SetIterationTime(cpu);
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(delivered) / static_cast<double>(state.iterations()));
}

// What version 10's sleep under the lock alone costs in thread CPU per stream-second
// (30 sleeps of 20 ms for video, 50 of 10 ms for audio): on a virtual machine a sleep is
// not free, and this share is the specified pause, not extraction work.
void BM_Version10SleepCpuPerStreamSecond(benchmark::State& state) {
    const bool audio = state.range(0) == 1;
    const int count = audio ? kAudioPps : kVideoFps;
    const u32 ms = audio ? 10 : 20;
    for (auto _ : state) {
        double cpu = 0;
        for (int i = 0; i < count; ++i) {
            const double t0 = ThreadCpuSeconds();
            vorl_sleep_ms(ms);
            cpu += ThreadCpuSeconds() - t0;
        }
        state.SetIterationTime(cpu);
    }
}
BENCHMARK(BM_Version10SleepCpuPerStreamSecond)
    ->ArgNames({"audio"})
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10);

BENCHMARK(BM_PaceCpuPerStreamSecond)
    ->ArgNames({"audio", "version"})
    ->Args({0, 0})
    ->Args({0, 11})
    ->Args({0, 10})
    ->Args({1, 0})
    ->Args({1, 11})
    ->Args({1, 10})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
