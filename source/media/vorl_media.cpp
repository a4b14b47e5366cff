// The media registry and the generic front of every media stage.
#include "source/media/vorl_media.h"

#include "source/common/vorl_layer.h"
#include "source/common/vorl_media_types.h"
#include "source/common/vorl_core_services.h"
#include "source/os/vorl_clock.h"

namespace {

constexpr u32 kNoMediaType = 255;
constexpr u8 kMaxDelayPolicy = 1;
constexpr u32 kRedPtype = 127;
constexpr u32 kRedCount = 2;
constexpr u16 kMtu = 1300;

vorl_layer_registry<vorl_media_t, vorl_media_impl_t, media_create_cfg_t> g_registry;

BOOL32 audio_type(u32 type) {
    u32 low = type & 0xFFFFu;
    return low <= VORL_MEDIA_MAX_PTYPE && vorl_is_audio_type(static_cast<u8>(low));
}

// The options of a new stage: from the request, and the defaults.
void prepare(vorl_media_t* m, const media_create_cfg_t* cfg) {
    m->options.id = cfg->id;
    m->options.send = cfg->send;
    m->options.media_type = cfg->type;
    m->options.last_media_type = kNoMediaType;
    m->options.max_delay_policy = kMaxDelayPolicy;
    m->options.red_ptype = kRedPtype;
    m->options.red_count = kRedCount;
    m->options.mtu = kMtu;
    m->options.is_audio = audio_type(cfg->type);
}

// A direction's operation under the writer lock: for a stage of the other direction the
// answer is `other`; without the operation VORL_OK. `after` runs on success.
template <typename After>
s32 direction_op(vorl_media_t* m, BOOL32 sending, s32 other, s32 (*vorl_media_ops_t::*op)(vorl_media_t*), After after) {
    return vorl_layer_locked(m, true, [&]() -> s32 {
        if (m->options.send != sending) return other;
        s32 ret = m->ops.*op ? (m->ops.*op)(m) : VORL_OK;
        if (ret == VORL_OK) after();
        return ret;
    });
}

s32 direction_op(vorl_media_t* m, BOOL32 sending, s32 other, s32 (*vorl_media_ops_t::*op)(vorl_media_t*)) {
    return direction_op(m, sending, other, op, [] {});
}

// The send counters start again (a reset, or a new payload type).
void clear_send_statis(vorl_media_t* m) {
    m->statis.send_frames = netmodules_statis_t{};
    m->statis.sync_send_frames = netmodules_statis_t{};
    m->statis.send_pkts = netmodules_statis_t{};
}

void count_frame(netmodules_statis_t* st, const vorl_frame_t* frame, u64 now) {
    if (st->last_ts_us && now > st->last_ts_us && now - st->last_ts_us > st->max_interval)
        st->max_interval = static_cast<u32>(now - st->last_ts_us);
    st->packets++;
    st->bytes += frame->data_size;
    st->last_ts_us = now;
    st->last_timestamp = frame->capture_ts;
}

}  // namespace

s32 vorl_init_media(void) { return g_registry.init(); }
s32 media_register_impl(vorl_media_impl_t* impl) { return g_registry.add(impl); }
s32 media_unregister_impl(vorl_media_impl_t* impl) { return g_registry.del(impl); }

vorl_media_t* media_create_instance(const media_create_cfg_t* cfg) { return g_registry.create(cfg, prepare); }

s32 media_destroy_instance(vorl_media_t* m) {
    if (!m) return VORL_EPARAM;
    if (vorl_atomic_read(&m->instance.ref) != 0) return VORL_EBUSY;
    // A receive stage must be out of its pace task before it goes; one that no longer
    // belongs to an instance was taken out by the instance's end.
    const vorl_core_services_t* core = vorl_core_services();
    if (!m->options.send && __atomic_load_n(&m->log_level, __ATOMIC_ACQUIRE) && core) core->media_leave_pace(m);
    return vorl_layer_destroy(m);
}

void media_get(vorl_media_t* m) { vorl_layer_get(m); }
void media_put(vorl_media_t* m) { vorl_layer_put(m, media_destroy_instance); }

s32 media_set_sendto_cb(vorl_media_t* m, data_flow_cb callback, void* context) {
    return vorl_layer_set_link(m, TRUE, callback, context);
}

s32 media_set_recvto_cb(vorl_media_t* m, data_flow_cb callback, void* context) {
    return vorl_layer_set_link(m, FALSE, callback, context);
}

s32 media_start_send(vorl_media_t* m) { return direction_op(m, TRUE, VORL_OK, &vorl_media_ops_t::start_send); }
s32 media_stop_send(vorl_media_t* m) { return direction_op(m, TRUE, VORL_OK, &vorl_media_ops_t::stop_send); }
s32 media_start_recv(vorl_media_t* m) { return direction_op(m, FALSE, VORL_ENOTSUPP, &vorl_media_ops_t::start_recv); }
s32 media_stop_recv(vorl_media_t* m) { return direction_op(m, FALSE, VORL_ENOTSUPP, &vorl_media_ops_t::stop_recv); }

s32 media_reset_send(vorl_media_t* m) {
    return vorl_layer_locked(m, true, [&]() -> s32 {
        s32 ret = m->ops.reset_send ? m->ops.reset_send(m) : VORL_OK;
        clear_send_statis(m);
        vorl_media_options_t* o = &m->options;
        o->freq = 0;
        o->pacms = 0;
        o->pacts = 0;
        o->ts_mode = 0;
        o->max_frame_size = 0;
        o->max_frame_rate = 0;
        o->max_bitrate = 0;
        o->start_ts = 0;
        o->video_extra_time = 0;
        o->keyframe_send_cnt = 0;
        return ret;
    });
}

s32 media_reset_recv(vorl_media_t* m) {
    return direction_op(m, FALSE, VORL_ENOTSUPP, &vorl_media_ops_t::reset_recv, [m] {
        m->statis.recv_frames = netmodules_statis_t{};
        m->statis.recv_pkts = netmodules_statis_t{};
        m->statis.recv_keyframes = 0;
        m->last_app_recv_us = 0;
    });
}

s32 media_app_send(vorl_media_t* m, vorl_frame_t* frame, u32 flags) {
    if (!m || !frame) return VORL_EPARAM;
    return vorl_layer_locked(m, false, [&]() -> s32 {
        if (!m->options.send || !m->ops.send) return VORL_ENOTSUPP;
        if (!(flags & VORL_MEDIA_FLAG_INJECTED)) {
            const vorl_core_services_t* core = vorl_core_services();
            if (core && core->media_hook_preframe(m, frame) == VORL_HK_DROP) return VORL_HK_DROP;
        }
        return m->ops.send(m, frame, flags & ~VORL_MEDIA_FLAG_INJECTED);
    });
}

s32 media_recv(vorl_media_t* m, vorl_pkt_t* packet, u32 flags) {
    if (!m || !packet) return VORL_EPARAM;
    packet->media.d = packet->pkt.d;
    packet->media.len = packet->pkt.len;
    packet->media.ts = 0;
    return vorl_layer_locked(m, false, [&]() -> s32 { return m->ops.recv ? m->ops.recv(m, packet, flags) : VORL_ENOTSUPP; });
}

s32 media_app_recv(vorl_media_t* m, vorl_frame_t** frame, u32 flags) {
    if (!m || !frame) return VORL_EPARAM;
    if (!m->ops.app_recv) return VORL_ENOTSUPP;
    return vorl_layer_locked(m, false, [&]() -> s32 {
        *frame = nullptr;
        s32 ret = m->ops.app_recv(m, frame, flags);
        if (ret != VORL_OK || !*frame) return ret;
        u64 now = vorl_current_ts_us();
        (*frame)->media_info_offset[0] = m->last_app_recv_us ? static_cast<s32>((now - m->last_app_recv_us) / 1000) : 0;
        m->last_app_recv_us = now;
        count_frame(&m->statis.recv_frames, *frame, now);
        if (!m->options.is_audio && (*frame)->param.video.key_frame) m->statis.recv_keyframes++;
        return ret;
    });
}

s32 media_set_nack(vorl_media_t* m, BOOL32 enable) {
    return vorl_layer_locked(m, true, [&]() -> s32 {
        if (!m->ops.set_nack) return VORL_ENOTSUPP;
        if (m->options.is_resend == enable) return VORL_OK;
        s32 ret = m->ops.set_nack(m, enable);
        if (ret == VORL_OK) m->options.is_resend = enable;
        return ret;
    });
}

s32 media_set_send_ptype(vorl_media_t* m, u32 ptype, u32 nc_ptype, s32 pacms) {
    return vorl_layer_locked(m, true, [&]() -> s32 {
        vorl_media_options_t* o = &m->options;
        if (ptype == o->last_media_type && (pacms == o->pacms || (pacms == 0 && o->pacms != 0))) return VORL_OK;
        clear_send_statis(m);
        if (pacms != 0) o->pacms = pacms;
        s32 ret = m->ops.set_send_ptype ? m->ops.set_send_ptype(m, ptype, nc_ptype, pacms) : VORL_OK;
        o->media_type = ptype;
        o->last_media_type = ptype;
        return ret;
    });
}

s32 media_set_red(vorl_media_t* m, BOOL32 enable, media_red_cfg_t* cfg) {
    if (!cfg) return VORL_EPARAM;
    return vorl_layer_locked(m, true, [&]() -> s32 {
        if (!m->ops.set_red) return VORL_ENOTSUPP;
        if (m->options.is_red == enable) return VORL_OK;
        s32 ret = m->ops.set_red(m, enable, cfg);
        if (ret != VORL_OK) return ret;
        m->options.is_red = enable;
        if (enable) m->options.red_ptype = cfg->red_ptype;
        return ret;
    });
}

s32 media_set_red_count(vorl_media_t* m, u32 red_count) {
    return vorl_layer_locked(m, true, [&]() -> s32 {
        return m->ops.set_red_count ? m->ops.set_red_count(m, red_count) : VORL_ENOTSUPP;
    });
}

s32 media_set_send_mtu(vorl_media_t* m, u16 mtu) {
    return vorl_layer_locked(m, true, [&]() -> s32 { return m->ops.set_send_mtu ? m->ops.set_send_mtu(m, mtu) : VORL_OK; });
}

s32 media_get_recv_frame(vorl_media_t* m, BOOL32* has_complete_keyframe) {
    if (!has_complete_keyframe) return VORL_EPARAM;
    return vorl_layer_locked(m, true, [&]() -> s32 {
        *has_complete_keyframe = FALSE;
        return m->ops.get_recv_frame ? m->ops.get_recv_frame(m, has_complete_keyframe) : VORL_ENOTSUPP;
    });
}

u32 media_get_media_type(vorl_media_t* m) {
    u32 type = VORL_UNKNOW_MEDIA;
    vorl_layer_locked(m, false, [&]() -> s32 {
        type = m->options.media_type;
        return VORL_OK;
    });
    return type;
}
