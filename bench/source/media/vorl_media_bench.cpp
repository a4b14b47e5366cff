// The send stage: media_app_send of a 10,000-byte video frame into an implementation that
// copies it into a pool frame, beside a direct call of that implementation.
#include <benchmark/benchmark.h>
#include <string.h>

#include "source/common/vorl_media_types.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_entry_services.h"
#include "source/core/vorl_system.h"
#include "source/media/vorl_media.h"

namespace {

constexpr u32 kFrameSize = 10000;

// The implementation under the stage: takes a copy of the frame in a pool frame.
s32 CopySend(vorl_media_t*, vorl_frame_t* frame, u32) {
    vorl_frame_t* copy = vorl_get_frame(&vorl_system.frame_pool, static_cast<s32>(frame->data_size));
    if (!copy) return VORL_ENOMEMORY;
    memcpy(copy->data, frame->data, frame->data_size);
    copy->capture_ts = frame->capture_ts;
    benchmark::DoNotOptimize(copy->data);
    vorl_put_frame(copy);
    return VORL_OK;
}

s32 Create(vorl_media_t* m, const media_create_cfg_t*) { return m->options.media_type == VORL_MEDIA_H264 ? VORL_OK : VORL_ENOTSUPP; }
s32 Nothing(vorl_media_t*) { return VORL_OK; }

vorl_media_impl_t MakeImpl() {
    vorl_media_impl_t t{};
    t.instance.name = "bench_copy";
    vorl_atomic_set(&t.instance.ref, 1);
    t.ops.create = Create;
    t.ops.destroy = Nothing;
    t.ops.start_send = Nothing;
    t.ops.stop_send = Nothing;
    t.ops.send = CopySend;
    return t;
}

vorl_media_impl_t g_impl = MakeImpl();

// One stage of an instance record with no hooks, the way the core's send entry finds it.
struct Rig {
    vorl_entry_t entry{};
    vorl_media_t* stage = nullptr;
    vorl_frame_t* frame = nullptr;
    Rig() {
        vorl_init_media_type_sets();
        frame_init_pool(&vorl_system.frame_pool);
        vorl_init_media();
        media_register_impl(&g_impl);
        vorl_entry_services_register();
        vorl_atomic_set(&entry.ref, 1);
        entry.log_level = VORL_ENTRY_LOG_LEVEL_DEFAULT;
        for (vorl_list_t& h : entry.hooks) vorl_list_init(&h);
        media_create_cfg_t cfg{VORL_MEDIA_H264, 1, TRUE};
        stage = media_create_instance(&cfg);
        stage->log_level = &entry.log_level;
        media_set_send_ptype(stage, VORL_MEDIA_H264, VORL_UNKNOW_MEDIA, 0);
        frame = vorl_get_frame(&vorl_system.frame_pool, kFrameSize);
        memset(frame->data, 0x3c, kFrameSize);
        frame->media_type = VORL_MEDIA_H264;
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

void BM_MediaAppSend(benchmark::State& state) {
    Rig& rig = TheRig();
    u64 ms = 1000;
    for (auto _ : state) {
        rig.frame->capture_ms = (ms += 33);
        benchmark::DoNotOptimize(media_app_send(rig.stage, rig.frame, 0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameSize);
}
BENCHMARK(BM_MediaAppSend);

void BM_DirectImplementationSend(benchmark::State& state) {
    Rig& rig = TheRig();
    for (auto _ : state) benchmark::DoNotOptimize(CopySend(rig.stage, rig.frame, 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameSize);
}
BENCHMARK(BM_DirectImplementationSend);

}  // namespace

BENCHMARK_MAIN();
