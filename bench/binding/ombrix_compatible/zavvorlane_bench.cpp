// The sender's frame Send beside vorl_send_frame of the same 1200-byte video frame, on
// one real instance each. The layers under the media stage are the lightest that take a
// frame (they look at its first byte and return), so the ratio shows what the binding
// adds to the core's own per-frame work, not to a network send.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/source/bench_loopback.h"
#include "binding/ombrix_compatible/zavvorlaneimpl.h"
#include "source/common/vorl_media_types.h"
#include "source/common/vorl_log.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_system.h"
#include "source/media/vorl_media.h"
#include "source/os/vorl_clock.h"
#include "source/packetizer/vorl_packetizer.h"

namespace {

constexpr u32 kFrameSize = 1200;

// Stub for the media ops that take only the instance: it does nothing and returns VORL_OK, so
// every start, stop, reset and destroy the core makes on this stage succeeds at no cost.
s32 Ok(vorl_media_t*) { return VORL_OK; }
s32 MediaCreate(vorl_media_t*, const media_create_cfg_t*) { return VORL_OK; }
// The one media op that touches the frame: DoNotOptimize on the first data byte keeps the compiler
// from dropping the read, and nothing is copied or sent, so the timing stops at the core's
// hand-off to this stage.
s32 MediaSend(vorl_media_t*, vorl_frame_t* frame, u32) {
    benchmark::DoNotOptimize(frame->data[0]);
    return VORL_OK;
}
s32 MediaPtype(vorl_media_t*, u32, u32, s32) { return VORL_OK; }

// Builds a media implementation whose ops all return VORL_OK and whose instance.ref is set to 1;
// any op not set here stays null from the value-initialised t{}.
vorl_media_impl_t MakeMedia() {
    vorl_media_impl_t t{};
    t.instance.name = "bench_frame_sink";
    vorl_atomic_set(&t.instance.ref, 1);
    t.ops.create = MediaCreate;
    t.ops.destroy = Ok;
    t.ops.start_send = Ok;
    t.ops.stop_send = Ok;
    t.ops.reset_send = Ok;
    t.ops.send = MediaSend;
    t.ops.set_send_ptype = MediaPtype;
    return t;
}

s32 POk(vorl_packetizer_t*) { return VORL_OK; }
s32 PCreate(vorl_packetizer_t*, const vorl_packetizer_cfg_t*) { return VORL_OK; }
s32 PSourceid(vorl_packetizer_t*, char*, s32) { return VORL_OK; }
s32 PPtype(vorl_packetizer_t*, u32, u32) { return VORL_OK; }
s32 PRtx(vorl_packetizer_t*, vorl_pkt_rtx_cfg_t*) { return VORL_OK; }

// Same pattern for the packetizer, with instance.id 1; it sets no send op, so its unset ops stay
// null from t{}.
vorl_packetizer_impl_t MakePacketizer() {
    vorl_packetizer_impl_t t{};
    t.instance.name = "bench_packet_sink";
    t.instance.id = 1;
    t.ops.create = PCreate;
    t.ops.destroy = POk;
    t.ops.start_send = POk;
    t.ops.stop_send = POk;
    t.ops.reset_send = POk;
    t.ops.set_sourceid = PSourceid;
    t.ops.set_send_ptype = PPtype;
    t.ops.set_rtx = PRtx;
    return t;
}

// Passed by address to the register calls in Setup; as namespace-scope objects they last for the
// whole program.
vorl_media_impl_t g_media = MakeMedia();
vorl_packetizer_impl_t g_packetizer = MakePacketizer();

struct Setup {
    benchnet::LogDir dir{"zavvorlane_bench"};
    bool ok = false;
    // Order matters: the media and packetizer modules are initialised and these implementations
    // registered before vorl_init, and ok records only whether vorl_init returned VORL_OK.
    // Terminal logging is on only when ZAV_BENCH_LOG is set.
    Setup() {
        vorl_init_media();
        vorl_init_packetizer();
        media_register_impl(&g_media);
        packetizer_register_impl(&g_packetizer);
        ok = vorl_init() == VORL_OK;
        log_to_term = getenv("ZAV_BENCH_LOG") != nullptr;
    }
};

Setup& setup() {
    // Function-local static, so the library starts once on the first benchmark's call and both
    // benchmarks share it.
    static Setup s;
    return s;
}

std::vector<u8> Payload() {
    // Byte i is i*13 modulo 256, for example i = 20 gives 260, stored as 4, so both benchmarks
    // send the same deterministic bytes.
    std::vector<u8> bytes(kFrameSize);
    for (u32 i = 0; i < kFrameSize; ++i) bytes[i] = static_cast<u8>(i * 13);
    return bytes;
}

// The baseline: the application fills a frame head of its own and calls the core.
void BM_VorlSendFrame(benchmark::State& state) {
    if (!setup().ok) return state.SkipWithError("library start failed");
    VORL_HANDLE h = vorl_create_rt_instance(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    if (h == VORL_INVALID_HANDLE) return state.SkipWithError("no instance");
    std::vector<u8> bytes = Payload();
    vorl_frame_t frame{};
    for (auto _ : state) {
        // The frame head is refilled inside the timed loop, including a clock read (microseconds
        // divided by 1000), because the application pays for this on every frame.
        frame.media_type = VORL_MEDIA_H264;
        frame.data = bytes.data();
        frame.data_size = kFrameSize;
        frame.ext_mem = TRUE;
        frame.capture_ms = vorl_current_ts_us() / 1000;
        frame.param.video.key_frame = TRUE;
        if (vorl_send_frame(h, &frame) != VORL_OK) return state.SkipWithError("send failed");
    }
    state.SetItemsProcessed(state.iterations());
    vorl_destroy_instance(h);
}

void BM_ZavSend(benchmark::State& state) {
    if (!setup().ok) return state.SkipWithError("library start failed");
    CZavMediaSndImpl sender;
    // A nonzero return code is put into the skip message.
    if (u16 code = sender.Create(kFrameSize, 0, 25, VORL_MEDIA_H264); code != 0)
        return state.SkipWithError(("no sender: " + std::to_string(code)).c_str());
    std::vector<u8> bytes = Payload();
    // The header is filled once before the loop, so each timed iteration is the Send call alone.
    FRAMEHDR hdr{};
    hdr.m_byMediaType = VORL_MEDIA_H264;
    hdr.m_pData = bytes.data();
    hdr.m_dwDataSize = kFrameSize;
    hdr.m_tVideoParam.m_bKeyFrame = TRUE;
    for (auto _ : state) {
        if (sender.Send(&hdr) != 0) return state.SkipWithError("send failed");
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_VorlSendFrame);
BENCHMARK(BM_ZavSend);
BENCHMARK_MAIN();
