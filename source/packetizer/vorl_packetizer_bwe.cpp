// The packetizer's send-side timers and the hand-over of bitrate changes found by send
// bandwidth estimation to the thread that sends frames.
#include "source/common/vorl_layer.h"
#include "source/packetizer/vorl_packetizer.h"
#include "source/packetizer/vorl_packetizer_trace.h"

s32 packetizer_process_send_timers(vorl_packetizer_t* p, u64 now_ms) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return vorl_layer_locked(p, false, [&]() -> s32 {
            return p->ops.process_send_timers ? p->ops.process_send_timers(p, now_ms) : VORL_OK;
        });
    }, VORL_ENOTINITED);
}

// No lock: the estimator posts from inside the packetizer's own calls (its timers run
// under the reader lock). The mark is set last, so a taker that sees it sees the values;
// a change posted while one is being taken is delivered once more, with the newest values.
void packetizer_post_bwe_change(vorl_packetizer_t* p, u32 target_bitrate, u32 ssrc) {
    if (!p) return;
    __atomic_store_n(&p->bwe_info.target_bitrate, target_bitrate, __ATOMIC_RELAXED);
    __atomic_store_n(&p->bwe_info.ssrc, ssrc, __ATOMIC_RELAXED);
    __atomic_store_n(&p->bwe_info.setted, TRUE, __ATOMIC_RELEASE);
}

BOOL32 packetizer_check_bwe_cb(vorl_packetizer_t* p, u64, vorl_pkt_bwe_cb_info_t* info) {
    if (!p || !info) return FALSE;
    BOOL32 taken = FALSE;
    vorl_layer_locked(p, false, [&]() -> s32 {
        const vorl_pkt_bwe_cfg_t& bwe = p->configs.bwe;
        if (!bwe.send || !bwe.enable) return VORL_OK;
        // One taker wins a pending change even when frames of two threads look at once.
        if (!__atomic_exchange_n(&p->bwe_info.setted, FALSE, __ATOMIC_ACQUIRE)) return VORL_OK;
        info->ctx = bwe.cfg.sender.ctx;
        info->cb = bwe.cfg.sender.cb;
        info->target_bitrate = __atomic_load_n(&p->bwe_info.target_bitrate, __ATOMIC_RELAXED);
        info->ssrc = __atomic_load_n(&p->bwe_info.ssrc, __ATOMIC_RELAXED);
        taken = TRUE;
        return VORL_OK;
    });
    return taken;
}

void packetizer_bitrate_change_cb(void* ext, vorl_pkt_bwe_change_info_t* info) {
    auto* p = static_cast<vorl_packetizer_t*>(ext);
    if (!p || !info) return;
    vorl_layer_locked(p, false, [&]() -> s32 {
        __atomic_store_n(&p->bwe_info.now, info->now, __ATOMIC_RELAXED);
        packetizer_post_bwe_change(p, info->target_bitrate, info->ssrc);
        return VORL_OK;
    });
}
