// The media stage's fronts for the send bitrate, the receive delay settings, lip and
// stream synchronisation, and copies of its counters.
#include <string.h>

#include "source/common/vorl_layer.h"
#include "source/media/vorl_media.h"

namespace {

// A counter record copied under the reader lock.
s32 copy_statis(vorl_media_t* m, netmodules_statis_t vorl_media_statis_t::*field, netmodules_statis_t* out) {
    if (!out) return VORL_EPARAM;
    return vorl_layer_locked(m, false, [&]() -> s32 {
        *out = m->statis.*field;
        return VORL_OK;
    });
}

// A receiving stage of the given kind (audio or not), or none.
bool fits_avsync(const vorl_media_t* m, bool audio) {
    return !m || (!m->options.send && (m->options.is_audio != 0) == audio);
}

}  // namespace

s32 media_set_send_bitrate(vorl_media_t* m, u32 bitrate) {
    return vorl_layer_locked(m, true, [&]() -> s32 {
        m->options.media_bitrate = bitrate;
        return VORL_OK;
    });
}

s32 media_set_antijit_ver(vorl_media_t* m, u32 version) {
    return vorl_layer_locked(m, true, [&]() -> s32 {
        return m->ops.set_antijitbuf_ver ? m->ops.set_antijitbuf_ver(m, version) : VORL_OK;
    });
}

s32 media_set_recv_maxdelay(vorl_media_t* m, u8 policy, u32 softlimit, u32 hardlimit) {
    return vorl_layer_locked(m, true, [&]() -> s32 {
        vorl_media_options_t* o = &m->options;
        if (o->send) return VORL_ENOTSUPP;
        if (o->max_delay_policy == policy && o->max_delay_softlimit == softlimit && o->max_delay_hardlimit == hardlimit)
            return VORL_OK;
        o->max_delay_policy = policy;
        o->max_delay_softlimit = softlimit;
        o->max_delay_hardlimit = hardlimit;
        return m->ops.set_recv_maxdelay ? m->ops.set_recv_maxdelay(m, policy, softlimit, hardlimit) : VORL_OK;
    });
}

s32 media_set_recv_postprocess_flag(vorl_media_t* m, u16 flag) {
    return vorl_layer_locked(m, true, [&]() -> s32 {
        m->options.postprocess_flag = flag;
        return VORL_OK;
    });
}

s32 media_set_recv_avsync(vorl_media_t* video, vorl_media_t* audio) {
    if (!video && !audio) return VORL_EPARAM;
    if (!fits_avsync(video, false) || !fits_avsync(audio, true)) return VORL_EPARAM;
    vorl_media_t* m = video ? video : audio;
    return vorl_layer_locked(m, true, [&]() -> s32 {
        return m->ops.set_recv_avsync ? m->ops.set_recv_avsync(m, video, audio) : VORL_ENOTSUPP;
    });
}

s32 media_set_sync_cfg(vorl_media_t* m, vorl_sync_cfg_t* cfg) {
    if (!cfg) return VORL_EPARAM;
    if (cfg->sync_type != VORL_SYNC_TYPE_NONE && cfg->sync_group_id[0] == '\0') return VORL_EPARAM;
    return vorl_layer_locked(m, true, [&]() -> s32 {
        vorl_media_options_t* o = &m->options;
        if (o->sync_type != VORL_SYNC_TYPE_NONE && cfg->sync_type != VORL_SYNC_TYPE_NONE &&
            o->sync_type != static_cast<u32>(cfg->sync_type))
            return VORL_EBUSY;
        s32 ret = m->ops.set_sync_cfg ? m->ops.set_sync_cfg(m, cfg) : VORL_OK;
        if (ret != VORL_OK) return ret;
        o->sync_type = cfg->sync_type;
        if (cfg->sync_type == VORL_SYNC_TYPE_NONE) {
            memset(o->sync_group_id, 0, sizeof(o->sync_group_id));
        } else {
            // The group id may fill its array without a terminator: keep the last byte 0.
            memcpy(o->sync_group_id, cfg->sync_group_id, sizeof(o->sync_group_id) - 1);
            o->sync_group_id[sizeof(o->sync_group_id) - 1] = '\0';
        }
        return ret;
    });
}

s32 media_get_send_frames_statis(vorl_media_t* m, netmodules_statis_t* statis) {
    return copy_statis(m, &vorl_media_statis_t::send_frames, statis);
}

s32 media_get_sync_send_frames_statis(vorl_media_t* m, netmodules_statis_t* statis) {
    return copy_statis(m, &vorl_media_statis_t::sync_send_frames, statis);
}

s32 media_get_recv_frames_statis(vorl_media_t* m, netmodules_statis_t* statis) {
    return copy_statis(m, &vorl_media_statis_t::recv_frames, statis);
}

s32 media_get_recv_pkts_statis(vorl_media_t* m, netmodules_statis_t* statis) {
    return copy_statis(m, &vorl_media_statis_t::recv_pkts, statis);
}
