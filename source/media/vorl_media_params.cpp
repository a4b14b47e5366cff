// The media stage's fronts for the send bitrate, the receive delay settings, lip and
// stream synchronisation, and copies of its counters.
#include <string.h>

#include "source/common/vorl_layer.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/media/vorl_media.h"
#include "source/media/vorl_media_trace.h"
#include "source/os/vorl_util.h"

namespace {

// A copy of one counter record. No lock: a copy taken while a frame is counted may mix
// two frames' values.
s32 copy_statis(vorl_media_t* m, netmodules_statis_t vorl_media_statis_t::*field, netmodules_statis_t* out) {
    if (!m || !out) return VORL_EPARAM;
    *out = m->statis.*field;
    return VORL_OK;
}

// A receiving stage of the given kind (audio or not), or none.
bool fits_avsync(const vorl_media_t* m, bool audio) {
    // A null stage passes, so either side of media_set_recv_avsync may be left out; is_audio is
    // compared as a truth value, so any non-zero value counts as audio.
    return !m || (!m->options.send && (m->options.is_audio != 0) == audio);
}

}  // namespace

s32 media_set_send_bitrate(vorl_media_t* m, u32 bitrate) {
    // The true argument takes the writer lock; the value only lands in the options, and no
    // implementation operation is called.
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    return trace.exit(vorl_layer_locked(m, true, [&]() -> s32 {
        m->options.media_bitrate = bitrate;
        return VORL_OK;
    }));
}

s32 media_set_antijit_ver(vorl_media_t* m, u32 version) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    return trace.exit(vorl_layer_locked(m, true, [&]() -> s32 {
        // A missing operation still answers VORL_OK, and the version is not kept in the options.
        return m->ops.set_antijitbuf_ver ? m->ops.set_antijitbuf_ver(m, version) : VORL_OK;
    }));
}

s32 media_set_recv_maxdelay(vorl_media_t* m, u8 policy, u32 softlimit, u32 hardlimit) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    return trace.exit(vorl_layer_locked(m, true, [&]() -> s32 {
        vorl_media_options_t* o = &m->options;
        // A sending stage is refused before any option changes.
        if (o->send) return VORL_ENOTSUPP;
        // An unchanged triple returns at once, so the implementation is not called again for the
        // same limits.
        if (o->max_delay_policy == policy && o->max_delay_softlimit == softlimit && o->max_delay_hardlimit == hardlimit)
            return VORL_OK;
        o->max_delay_policy = policy;
        o->max_delay_softlimit = softlimit;
        o->max_delay_hardlimit = hardlimit;
        return m->ops.set_recv_maxdelay ? m->ops.set_recv_maxdelay(m, policy, softlimit, hardlimit) : VORL_OK;
    }));
}

s32 media_set_recv_postprocess_flag(vorl_media_t* m, u16 flag) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    return trace.exit(vorl_layer_locked(m, true, [&]() -> s32 {
        // Only stored for later readers; no operation is called.
        m->options.postprocess_flag = flag;
        return VORL_OK;
    }));
}

s32 media_set_recv_avsync(vorl_media_t* video, vorl_media_t* audio) {
    // The operation runs on, and locks, only this one stage: the video stage when given, else the
    // audio stage.
    vorl_media_t* m = video ? video : audio;
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    // Both stages null: there is nothing to bind or unbind.
    if (!m) return trace.exit(VORL_EPARAM);
    // For example, an audio stage given as video, or a sending stage on either side, is refused
    // here before any lock is taken.
    if (!fits_avsync(video, false) || !fits_avsync(audio, true)) return trace.exit(VORL_EPARAM);
    // An audio stage bound to another video stage already (VORL_ECONFLICT) is routine.
    return trace.exit(vorl_layer_locked(m, true, [&]() -> s32 {
        // A missing operation gives VORL_ENOTSUPP here, not VORL_OK.
        return m->ops.set_recv_avsync ? m->ops.set_recv_avsync(m, video, audio) : VORL_ENOTSUPP;
    }), {VORL_ECONFLICT});
}

namespace {

// A synchronisation type (SSRCTS, or none) given to an audio sender: every stream of one
// group starts at the group id's hash, with its low 16 bits as sequence number.
s32 apply_sync(vorl_media_t* m, u32 type, const char* group) {
    const vorl_media_options_t* o = &m->options;
    // Only the low 8 bits of the media type are tested; a video stage gets VORL_OK with nothing
    // set, and the caller still records the setting.
    if (!vorl_is_audio_type(static_cast<u8>(o->media_type))) {
        VORL_LOG_INFO(m->log_level, o->id, "[h=%d] media type is video!\n", o->id);
        return VORL_OK;
    }
    // Without the operation the type is not passed down, but the start values below are still
    // applied.
    if (m->ops.set_send_sync_type) {
        s32 ret = m->ops.set_send_sync_type(m, type);
        if (ret != VORL_OK) {
            VORL_LOG_ERROR(m->log_level, o->id, "[h=%d] sync set sync_type to %d failed, ret = %d!\n", o->id, type, ret);
            return ret;
        }
        VORL_LOG_INFO(m->log_level, o->id, "[h=%d] sync set sync_type to %d succeed!\n", o->id, type);
    }
    // Clearing stops after the type: the start timestamp and sequence number keep their values.
    if (type == VORL_SYNC_TYPE_NONE) {
        VORL_LOG_INFO(m->log_level, o->id, "[h=%d] clean sync configure, Don't need reset start_ts and seqnumber! \n",
                      o->id);
        return VORL_OK;
    }
    // For example, a group hashing to 0x12345678 gives start timestamp 0x12345678 and sequence
    // number 0x5678, the same for every stream of that group.
    u32 h = vorl_bkdr_hash(group);
    if (m->ops.set_send_start_timestamp) {
        s32 ret = m->ops.set_send_start_timestamp(m, h);
        if (ret != VORL_OK) {
            VORL_LOG_ERROR(m->log_level, o->id, "[h=%d] sync set start_ts to 0x%x failed, ret = %d!\n", o->id, h, ret);
            return ret;
        }
    }
    VORL_LOG_INFO(m->log_level, o->id, "[h=%d] sync set start_ts to 0x%x succeed!\n", o->id, h);
    u16 seq = static_cast<u16>(h & 0xffffu);
    if (m->ops.set_send_seq_number) {
        s32 ret = m->ops.set_send_seq_number(m, seq);
        if (ret != VORL_OK) {
            VORL_LOG_ERROR(m->log_level, o->id, "[h=%d] sync set seqnumber to 0x%x failed, ret = %d!\n", o->id, seq, ret);
            return ret;
        }
    }
    VORL_LOG_INFO(m->log_level, o->id, "[h=%d] sync set seqnumber to 0x%x succeed!\n", o->id, seq);
    return VORL_OK;
}

}  // namespace

s32 media_set_sync_cfg(vorl_media_t* m, vorl_sync_cfg_t* cfg) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    if (!m || !cfg) return trace.exit(VORL_EPARAM);
    // Checked before locking: a non-zero type with an empty group id is refused at once.
    if (cfg->sync_type != VORL_SYNC_TYPE_NONE && cfg->sync_group_id[0] == '\0') return trace.exit(VORL_EPARAM);
    return trace.exit(vorl_layer_locked(m, true, [&]() -> s32 {
        vorl_media_options_t* o = &m->options;
        u32 type = static_cast<u32>(cfg->sync_type);
        // The group id may fill its array without a terminator: keep the last byte 0.
        char group[VORL_SYNC_GROUP_ID_LEN] = {};
        // For VORL_SYNC_TYPE_NONE the group stays all zero, so clearing also stores an empty group
        // id.
        if (type != VORL_SYNC_TYPE_NONE) memcpy(group, cfg->sync_group_id, sizeof(group) - 1);
        s32 ret = VORL_OK;
        // Either non-zero type may be set only from VORL_SYNC_TYPE_NONE; any other type value is
        // answered with VORL_EBUSY.
        switch (type) {
        case VORL_SYNC_TYPE_SSRCTS:
            if (o->sync_type != VORL_SYNC_TYPE_NONE) return VORL_EBUSY;
            ret = apply_sync(m, type, group);
            break;
        case VORL_SYNC_TYPE_CNAMENTP:
            if (o->sync_type != VORL_SYNC_TYPE_NONE) return VORL_EBUSY;
            break;
        case VORL_SYNC_TYPE_NONE:
            // Leaving CNAMENTP skips apply_sync, since setting CNAMENTP never called it.
            if (o->sync_type != VORL_SYNC_TYPE_CNAMENTP) ret = apply_sync(m, type, group);
            break;
        default:
            return VORL_EBUSY;
        }
        // A failure leaves the stored type, the group id and the counter untouched.
        if (ret != VORL_OK) return ret;
        o->sync_type = type;
        memcpy(o->sync_group_id, group, sizeof(group));
        // Each accepted change zeroes the synchronised-send counter, even clearing when nothing
        // was set.
        m->statis.sync_send_frames = netmodules_statis_t{};
        return VORL_OK;
    }));
}

s32 media_get_sync_cfg(vorl_media_t* m, vorl_sync_cfg_t* out) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    // Only the output is checked here; the stage itself is not.
    if (!out) return trace.exit(VORL_EPARAM);
    return trace.exit(vorl_layer_locked(m, false, [&]() -> s32 {
        // The false argument takes the reader lock, so the type and the group id are copied as one
        // consistent pair.
        out->sync_type = static_cast<vorl_sync_type_t>(m->options.sync_type);
        memcpy(out->sync_group_id, m->options.sync_group_id, sizeof(out->sync_group_id));
        return VORL_OK;
    }));
}

s32 media_get_send_frames_statis(vorl_media_t* m, netmodules_statis_t* statis) {
    // Each getter passes the same stage and output to copy_statis; only the member pointer
    // differs.
    return MEDIA_TRACED(m, [&] { return copy_statis(m, &vorl_media_statis_t::send_frames, statis); });
}

s32 media_get_sync_send_frames_statis(vorl_media_t* m, netmodules_statis_t* statis) {
    return MEDIA_TRACED(m, [&] { return copy_statis(m, &vorl_media_statis_t::sync_send_frames, statis); });
}

s32 media_get_recv_frames_statis(vorl_media_t* m, netmodules_statis_t* statis) {
    return MEDIA_TRACED(m, [&] { return copy_statis(m, &vorl_media_statis_t::recv_frames, statis); });
}

s32 media_get_send_pkts_statis(vorl_media_t* m, netmodules_statis_t* statis) {
    return MEDIA_TRACED(m, [&] { return copy_statis(m, &vorl_media_statis_t::send_pkts, statis); });
}

s32 media_get_recv_pkts_statis(vorl_media_t* m, netmodules_statis_t* statis) {
    return MEDIA_TRACED(m, [&] { return copy_statis(m, &vorl_media_statis_t::recv_pkts, statis); });
}
