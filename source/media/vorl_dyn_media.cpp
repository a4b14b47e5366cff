// "DYN_MEDIA": holds a stage whose payload type is not known yet. It keeps the started
// state and the settings, and moves the stage to the implementation of the first type
// that shows up: a frame's (send), the recorded receive type of a packet (legacy types)
// or of a frame fetch (real-time types).
#include <stdlib.h>

#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/media/vorl_media_impls.h"

namespace {

struct dyn_media_ins {
    vorl_media_t* base;
    BOOL32 send_enabled;
    BOOL32 recv_enabled;
};

dyn_media_ins* ins_of(vorl_media_t* m) { return m ? static_cast<dyn_media_ins*>(m->priv) : nullptr; }

s32 dyn_create(vorl_media_t* m, const media_create_cfg_t*) {
    if (!m || m->options.id < 0) return VORL_EPARAM;
    if (m->options.media_type != VORL_DYNAMIC_MEDIA) return VORL_ENOTSUPP;
    auto* ins = static_cast<dyn_media_ins*>(calloc(1, sizeof(dyn_media_ins)));
    if (!ins) return VORL_ENOMEMORY;
    ins->base = m;
    m->priv = ins;
    VORL_LOG_INFO(m->log_level, m->options.id, "create media instance: dynamic\n");
    return VORL_OK;
}

s32 dyn_destroy(vorl_media_t* m) {
    if (!m) return VORL_EPARAM;
    free(m->priv);
    m->priv = nullptr;
    return VORL_OK;
}

template <BOOL32 dyn_media_ins::*flag, BOOL32 value>
s32 dyn_set_flag(vorl_media_t* m) {
    dyn_media_ins* ins = ins_of(m);
    if (ins) ins->*flag = value;
    return VORL_OK;
}

s32 dyn_nothing(vorl_media_t*) { return VORL_OK; }
s32 dyn_switch_nothing(vorl_media_t*, BOOL32) { return VORL_OK; }

s32 dyn_set_red(vorl_media_t* m, BOOL32 enable, media_red_cfg_t* cfg) {
    if (!m || !cfg) return VORL_EPARAM;
    m->options.is_red = enable;
    m->options.red_ptype = cfg->red_ptype;
    return VORL_OK;
}

s32 dyn_set_red_count(vorl_media_t* m, u32 count) {
    if (!m) return VORL_EPARAM;
    m->options.red_count = count;
    return VORL_OK;
}

s32 dyn_get_recv_statis(vorl_media_t* m, netmodules_statis_t* out) {
    if (!m || !out) return VORL_EPARAM;
    *out = netmodules_statis_t{};
    return VORL_OK;
}

void dyn_dump(vorl_media_t* m) {
    if (!m) return;
    const vorl_media_options_t* o = &m->options;
    dyn_media_ins* ins = ins_of(m);
    vorl_print("media info --------------------------------\n");
    vorl_print("type=dynamic\n");
    vorl_print("id=%d send=%d media_type=%u bitrate=%u max_bitrate=%u max_frame_rate=%u max_frame_size=%u\n"
               "audio=%d rtx=%d red(enable=%d count=%lu) uep=%d mtu=%d postprocess=0x%x\n",
               o->id, o->send, o->media_type, o->media_bitrate, o->max_bitrate, o->max_frame_rate, o->max_frame_size,
               o->is_audio, o->is_resend, o->is_red, static_cast<unsigned long>(o->red_count), o->send_uep, o->mtu,
               o->postprocess_flag);
    vorl_print("send=%d recv=%d\n", ins ? ins->send_enabled : 0, ins ? ins->recv_enabled : 0);
}

// Moves the stage to the implementation of `type`; entered and left with the read lock
// the dispatch function holds, released meanwhile. On success this record is gone and
// the new implementation has the started state and NACK.
s32 switch_to(vorl_media_t* m, u32 type) {
    dyn_media_ins* ins = ins_of(m);
    m->options.media_type = type;
    SDL_RwlockUnlock(m->rwlock);
    m->options.is_audio = vorl_is_audio_type(static_cast<u8>(type));
    s32 ret = media_create_instance_impl(m);
    if (ret != VORL_OK) {
        SDL_RwlockRdlock(m->rwlock);
        VORL_LOG_ERROR(m->log_level, m->options.id, "switch to media type %u failed with %d\n", type, ret);
        return ret;
    }
    m->options.last_media_type = type;
    if (m->options.send) {
        if (ins->send_enabled) media_start_send(m);
    } else if (ins->recv_enabled) {
        media_start_recv(m);
    }
    if (m->options.is_resend) {
        media_set_nack(m, FALSE);
        media_set_nack(m, TRUE);
    }
    free(ins);
    return VORL_OK;
}

s32 dyn_app_send(vorl_media_t* m, vorl_frame_t* frame, u32 flags) {
    if (!m || !frame || frame->data_size == 0) return VORL_EPARAM;
    if ((frame->media_type & 0xffffu) > VORL_MEDIA_MAX_PTYPE) return VORL_EPARAM;
    s32 ret = switch_to(m, frame->media_type);
    if (ret != VORL_OK) return ret;
    // The frame passes the send stage once more, now bound to its implementation; it is
    // booked twice, which moves its timestamp on by one more step.
    media_app_send(m, frame, flags);
    SDL_RwlockRdlock(m->rwlock);
    return VORL_OK;
}

bool real_type(u32 pt) { return pt != VORL_DYNAMIC_MEDIA && (pt & 0xffffu) <= VORL_MEDIA_MAX_PTYPE; }

s32 dyn_recv(vorl_media_t* m, vorl_pkt_t* packet, u32 flags) {
    if (!m || !packet) return VORL_EPARAM;
    u32 pt = media_entry_recv_ptype(m);
    if (!real_type(pt) || !is_zav_support_media_type(pt)) return VORL_ENOTSUPP;
    s32 ret = switch_to(m, pt);
    if (ret != VORL_OK) return ret;
    ret = media_recv(m, packet, flags);
    SDL_RwlockRdlock(m->rwlock);
    return ret;
}

s32 dyn_app_recv(vorl_media_t* m, vorl_frame_t** frame, u32 flags) {
    if (!m || !frame) return VORL_EPARAM;
    u32 pt = media_entry_recv_ptype(m);
    if (!real_type(pt) || !is_webrtc_support_media_type(pt)) return VORL_ENOTINITED;
    s32 ret = switch_to(m, pt);
    if (ret != VORL_OK) return ret;
    ret = media_app_recv(m, frame, flags);
    SDL_RwlockRdlock(m->rwlock);
    return ret;
}

vorl_media_impl_t g_dyn_template;

}  // namespace

s32 dyn_media_init(void) {
    g_dyn_template.instance.name = "DYN_MEDIA";
    vorl_atomic_set(&g_dyn_template.instance.ref, 1);
    vorl_media_ops_t* ops = &g_dyn_template.ops;
    ops->create = dyn_create;
    ops->destroy = dyn_destroy;
    ops->start_send = dyn_set_flag<&dyn_media_ins::send_enabled, TRUE>;
    ops->stop_send = dyn_set_flag<&dyn_media_ins::send_enabled, FALSE>;
    ops->reset_send = dyn_nothing;
    ops->start_recv = dyn_set_flag<&dyn_media_ins::recv_enabled, TRUE>;
    ops->stop_recv = dyn_set_flag<&dyn_media_ins::recv_enabled, FALSE>;
    ops->reset_recv = dyn_nothing;
    ops->recv = dyn_recv;
    ops->send = dyn_app_send;
    ops->app_recv = dyn_app_recv;
    ops->set_nack = dyn_switch_nothing;
    ops->set_red = dyn_set_red;
    ops->set_red_count = dyn_set_red_count;
    ops->set_uep = dyn_switch_nothing;
    ops->get_recv_pkts_statis = dyn_get_recv_statis;
    ops->dump_instance = dyn_dump;
    return media_register_impl(&g_dyn_template);
}
