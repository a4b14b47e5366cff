// Per-packet cost of the real-time send path: 12 kB H.264 frames packetized by a video
// channel, whose RTP packets go through the real-time packetizer into a counting adapter,
// with the add-ons off and with FEC and AES on, beside the same channel writing to a bare
// counting transport (the baseline) in the same program. Read the time per media packet
// (items) side by side: the ratio is the packetizer's cost. ClockReads is what stamping every
// packet with its own clock reading would cost (the packets of a frame share one), PoolCopy
// the pool packet and the copy each packet needs when the network side keeps the packet.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/os/vorl_clock.h"
#include "source/packetizer/rtpv2/webrtc_rtp_ins.h"
#include "tests/support/fake_core_services.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/vorl_engine/vorl_vic.h"

namespace {

constexpr int kPayload = 1200;

vorl_pkt_pool_t g_pool;
u64 g_sent = 0;   // every packet handed on
u64 g_media = 0;  // media packets among them
alignas(8) char g_entry[64];

vorl_entry_t* entry_of(const log_level_t* level) { return level ? reinterpret_cast<vorl_entry_t*>(g_entry) : nullptr; }
vorl_pkt_t* alloc_entry(vorl_entry_t*, s32 size) { return vorl_alloc_pkt(&g_pool, size); }
vorl_pkt_pool_t* pool_of(vorl_entry_t*) { return &g_pool; }
s32 counting_adapter(void*, vorl_pkt_t* packet, u32) {
    ++g_sent;
    g_media += !(packet->flags & PKT_FEC_DATA);
    return VORL_OK;
}
// A network side that queues: each packet is held until 32 later ones have come.
constexpr int kHeld = 32;
vorl_pkt_t* g_held[kHeld] = {};
u32 g_held_next = 0;
s32 holding_adapter(void* context, vorl_pkt_t* packet, u32 flag) {
    vorl_atomic_inc(&packet->ref);
    vorl_pkt_t*& slot = g_held[g_held_next++ % kHeld];
    vorl_pkt_put(slot);
    slot = packet;
    return counting_adapter(context, packet, flag);
}
void release_held() {
    for (vorl_pkt_t*& slot : g_held) {
        vorl_pkt_put(slot);
        slot = nullptr;
    }
}

class CountingTransport : public webrtc::UdpTransport {
public:
    int SendPacket(int, const void*, int len) override {
        ++g_sent;
        ++g_media;
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    int32_t StartReceiving(uint32_t) override { return 0; }
    int32_t StopReceiving() override { return 0; }
};

webrtc::VideoCodec H264() {
    webrtc::VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    strcpy(codec.plName, "H264");
    codec.codecType = webrtc::kVideoCodecH264;
    codec.plType = 106;
    codec.maxBitrate = 2000;
    return codec;
}

// A 12 kB Annex B delta frame: one slice that the channel cuts into about 10 packets.
std::vector<u8> Frame() {
    std::vector<u8> f = {0, 0, 0, 1, 0x41};
    for (int i = 0; i < 12000; ++i) f.push_back(static_cast<u8>((i * 7) | 0x10));
    return f;
}

struct Setup {
    vorl_core_services_t services{};
    log_level_t level = 0x133;
    Setup() {
        vorl_log_init();
        vorl_init_media_type_sets();
        pkt_init_pool(&g_pool, 4200);
        vorl_init_packetizer();
        services = testsupport::FakeCoreServices(nullptr);
        services.entry_of_level = entry_of;
        services.alloc_entry_pkt = alloc_entry;
        services.entry_send_pool = pool_of;
        services.entry_recv_pool = pool_of;
        vorl_core_services_register(&services);
    }
};

Setup& Once() {
    static Setup setup;
    return setup;
}

// The library's clock at 30 frames a second, for the case that measures FEC at the block
// sizes of a real call: frames sent back to back fill every block to its largest size.
u64 g_paced_us = 1000000;
u64 paced_clock() { return g_paced_us; }

void Run(benchmark::State& state, webrtc::UdpTransport* transport, webrtc::VorlVic& channel, bool paced = false) {
    channel.Open(true);
    webrtc::VideoCodec codec = H264();
    channel.SetSendPtype(codec);
    channel.SetTransport(transport);
    channel.Start();
    std::vector<u8> frame = Frame();
    g_sent = g_media = 0;
    u32 ts = 0;
    u64 ms = 1000;
    vorl_ts_func_t real_clock = vorl_current_ts_us;
    if (paced) vorl_current_ts_us = paced_clock;
    for (auto _ : state) {
        ts += 3000;
        ms += 33;
        g_paced_us += 33333;
        if (channel.SendOutgoingData(ts, ms, frame.data(), static_cast<u32>(frame.size()), nullptr,
                                     webrtc::kVideoFrameDelta) != 0) {
            state.SkipWithError("not sent");
            break;
        }
    }
    vorl_current_ts_us = real_clock;
    state.SetItemsProcessed(static_cast<int64_t>(g_media));
    state.counters["packets_per_frame"] = static_cast<double>(g_media) / static_cast<double>(state.iterations());
    state.counters["out_per_media_packet"] = static_cast<double>(g_sent) / static_cast<double>(g_media ? g_media : 1);
    channel.Stop();
    channel.ClearTransport(transport);
    channel.Close();
}

void BareTransport(benchmark::State& state) {
    Once();
    CountingTransport transport;
    webrtc::VorlVic channel(1, 5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            webrtc::Clock::GetRealTimeClock());
    Run(state, &transport, channel);
}
BENCHMARK(BareTransport);

// Ten clock reads per iteration, like a reading for each of the ten packets of a frame. On a
// guest whose clock source is read through the hypervisor this alone is a large part of the
// bare channel's cost, hence one reading for the packets of a frame.
void ClockReads(benchmark::State& state) {
    Once();
    u64 sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) sum += vorl_current_ts_us();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10);
}
BENCHMARK(ClockReads);

// The pool packet and the one copy every packet needs, ten per iteration like the ten
// packets of a frame, with nothing else around: taken and given back each time, as when the
// network side keeps every packet for a while.
void PoolCopy(benchmark::State& state) {
    Once();
    std::vector<u8> bytes(kPayload + 16, 0x5A);
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) {
            vorl_pkt_t* packet = vorl_alloc_pkt(&g_pool, 1500);
            vorl_atomic_set(&packet->ref, 1);
            size_t n = bytes.size();
            asm("" : "+r"(n));
            memcpy(packet->data, bytes.data(), n);
            benchmark::DoNotOptimize(packet->data[7]);
            vorl_pkt_put(packet);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10);
}
BENCHMARK(PoolCopy);

// argument 0: add-ons off; 1: FEC (started, defaults) and AES-128 H.235 encryption on;
// 2: the same with the library's clock stepping 33 ms a frame, so FEC blocks close as in a
// 30 fps call (a few frames) instead of at their size limit; 3: add-ons off into a network
// side that holds every packet for a while, as a queue does.
void Packetizer(benchmark::State& state) {
    Setup& s = Once();
    vorl_packetizer_cfg_t cfg{106, VORL_PKTZER_RTP, VORL_PKTZER_V2, 9, TRUE};
    vorl_packetizer_t* p = packetizer_create_instance(&cfg);
    if (!p) {
        state.SkipWithError("no packetizer");
        return;
    }
    p->log_level = &s.level;
    p->configs.send_remote_pt = 255;
    packetizer_set_sendto_cb(p, state.range(0) == 3 ? holding_adapter : counting_adapter, nullptr);
    u8 key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<u8>(0x30 + i);
    if (state.range(0) == 1 || state.range(0) == 2) {
        vorl_crypt_channel_cfg_t crypt{};
        vorl_crypt_netchannel_cfg_t* channels[] = {&crypt.crypt_rtp, &crypt.crypt_rtcp};
        for (vorl_crypt_netchannel_cfg_t* c : channels) {
            c->pkt_cfg.pkt_type = VORL_CRYPT_PKT_H235;
            c->key_cfg = {VORL_CRYPT_KEY_STATIC, 16, key, 9, {}};
            c->cipher_algo_cfg.algo_type = VORL_CRYPT_ALGORITHM_AES_CBC;
        }
        crypt.send = TRUE;
        if (packetizer_enable_send_crypt(p, TRUE, &crypt) != VORL_OK || packetizer_enable_send_fec(p, TRUE) != VORL_OK) {
            state.SkipWithError("add-ons refused");
            packetizer_destroy_instance(p);
            return;
        }
        webrtc_rtp_of(p)->fec_encoder->start();
    }
    {
        webrtc::VorlVic channel(2, 5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                webrtc::Clock::GetRealTimeClock());
        Run(state, webrtc_rtp_of(p), channel, state.range(0) == 2);
        release_held();
    }
    packetizer_destroy_instance(p);
}
BENCHMARK(Packetizer)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

}  // namespace

BENCHMARK_MAIN();
