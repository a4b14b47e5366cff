// The legacy-stack packetizer: its template, settings, starts, the send payload-type change
// with the move to another implementation, and the dump. The data paths are in
// zav_rtp_path.cpp.
#include "source/packetizer/rtpv1/zav_rtp.h"

#include <string.h>

#include <initializer_list>
#include <new>

#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/os/vorl_rwlock_guard.h"
#include "source/os/vorl_util.h"
#include "source/packetizer/rtpv1/zav_rtp_internal.h"

// The payload-type sets of the legacy stack, eight words each, read with vorl_pt_set_has and
// filled once by zav_rtp_init. Until then both are empty and no type is supported.
u32 support_zav_video_type_mask[8];
u32 support_zav_audio_type_mask[8];

namespace {

// 1 video, 2 audio, 0 neither, by the legacy stack's sets.
int zav_set(u32 pt) { return zav_rtp_supports_video(pt) ? 1 : zav_rtp_supports_audio(pt) ? 2 : 0; }

// As in the dynamic packetizer, the bound below 256 keeps the u8 cast exact.
bool known_type(u32 pt) { return pt < 256 && (vorl_is_audio_type(u8(pt)) || vorl_is_video_type(u8(pt))); }

}  // namespace

BOOL32 zav_rtp_supports_video(u32 pt) { return vorl_pt_set_has(support_zav_video_type_mask, pt); }
BOOL32 zav_rtp_supports_audio(u32 pt) { return vorl_pt_set_has(support_zav_audio_type_mask, pt); }

namespace zavrtp {

void dispose(vorl_packetizer_t* p, zav_rtp_ins_t* ins) {
    if (!ins) return;
    VORL_LOG_INFO(p->log_level, handle_of(p), "delete rtp instance: type=zav h=%d ins=%p\n", handle_of(p),
                  static_cast<void*>(ins));
    delete ins;
}

}  // namespace zavrtp

using namespace zavrtp;

s32 zav_rtp_create_instance(vorl_packetizer_t* p, const vorl_packetizer_cfg_t* cfg) {
    if (!p || !cfg) return VORL_EPARAM;
    if (cfg->packetizer_type != VORL_PKTZER_RTP || !(cfg->version & VORL_PKTZER_V1)) {
        VORL_LOG_ERROR(p->log_level, cfg->channel_id, "not support packetizer type %d, version %u\n",
                       (int)cfg->packetizer_type, cfg->version);
        return VORL_ENOTSUPP;
    }
    u32 pt = cfg->media_type;
    // Types of 128 and above, and types in neither legacy set, are refused, so each object is
    // created for a type in one of the two sets.
    if (pt >= 128 || zav_set(pt) == 0) {
        VORL_LOG_ERROR(p->log_level, cfg->channel_id, "not support rtp type %u\n", pt);
        return VORL_ENOTSUPP;
    }
    auto* ins = new (std::nothrow) zav_rtp_ins_t{};
    if (!ins) return VORL_ENOMEMORY;
    // Back-pointer from the object to its packetizer.
    ins->base = p;
    // Only the configured side gets the type; the receive side also records it as the last type
    // seen.
    if (cfg->send) {
        ins->SendParam.Ptype = pt;
    } else {
        ins->RecvParam.Ptype = pt;
        ins->RecvParam.lastpt = pt;
    }
    // A re-selection leaves the old object to the implementation that moved away from it.
    p->priv = ins;
    p->type = VORL_PKTZER_RTP;
    VORL_LOG_INFO(p->log_level, cfg->channel_id, "create rtp instance: type=zav h=%d pt=%lu ins=%p\n",
                  (int)cfg->channel_id, (unsigned long)pt, static_cast<void*>(ins));
    return VORL_OK;
}

s32 zav_rtp_destroy_instance(vorl_packetizer_t* p) {
    if (!p) return VORL_EPARAM;
    dispose(p, zav_of(p));
    p->priv = nullptr;
    return VORL_OK;
}

namespace {

s32 set_id(vorl_packetizer_t* p, char* id, s32 len, bool send) {
    zav_rtp_ins_t* ins = zav_of(p);
    if (!ins) return VORL_ENOTINITED;
    if (!id || len <= 0) return VORL_EPARAM;
    u32 v = 0;
    // Up to four bytes are copied into a zeroed word. A two-byte id fills two bytes and leaves the
    // others zero; longer ids are cut to four.
    memcpy(&v, id, len < 4 ? size_t(len) : 4);
    // The send SSRC is stored and read with __atomic builtins throughout this file, while the
    // receive SSRC is accessed plainly.
    if (send)
        __atomic_store_n(&ins->SendParam.ssrc, v, __ATOMIC_RELAXED);
    else
        ins->RecvParam.ssrc = v;
    return VORL_OK;
}

s32 get_id(vorl_packetizer_t* p, char* buf, s32* len, bool send) {
    zav_rtp_ins_t* ins = zav_of(p);
    if (!ins) return VORL_ENOTINITED;
    // The buffer must hold four bytes, and *len reports the four written.
    if (!buf || !len || *len < 4) return VORL_EPARAM;
    u32 v = send ? __atomic_load_n(&ins->SendParam.ssrc, __ATOMIC_RELAXED) : ins->RecvParam.ssrc;
    memcpy(buf, &v, 4);
    *len = 4;
    return VORL_OK;
}

}  // namespace

s32 zav_rtp_set_sourceid(vorl_packetizer_t* p, char* id, s32 len) { return set_id(p, id, len, true); }
s32 zav_rtp_get_sourceid(vorl_packetizer_t* p, char* buf, s32* len) { return get_id(p, buf, len, true); }
s32 zav_rtp_set_remote_sourceid(vorl_packetizer_t* p, char* id, s32 len) { return set_id(p, id, len, false); }
s32 zav_rtp_get_remote_sourceid(vorl_packetizer_t* p, char* buf, s32* len) { return get_id(p, buf, len, false); }

s32 zav_rtp_set_recv_ptype(vorl_packetizer_t* p, u32 ptype, u32 nc_ptype) {
    zav_rtp_ins_t* ins = zav_of(p);
    if (!ins) return VORL_ENOTINITED;
    // An unsupported receive type is logged and accepted without effect. The noise type is stored
    // only together with a supported type.
    if (ptype >= 128 || zav_set(ptype) == 0) {
        VORL_LOG_INFO(p->log_level, handle_of(p), "Ignore unsupported ptype %d\n", (int)ptype);
        return VORL_OK;
    }
    ins->RecvParam.Ptype = ptype;
    if (nc_ptype < 128) ins->RecvParam.NPtype = nc_ptype;
    return VORL_OK;
}

namespace {

// The send side moves to the implementation that takes `pt`; called under the writer
// lock, which is let go meanwhile. Once the trial has bound another implementation the old
// object is no longer reached through the packetizer: it goes whatever the re-applied
// settings answer.
s32 match_send_rtp_impl(vorl_packetizer_t* p, zav_rtp_ins_t* ins, u32 pt, u32 nc_ptype) {
    int h = handle_of(p);
    VORL_LOG_INFO(p->log_level, h, "switch send rtp impl: h=%d pt(old=%u new=%u)\n", h, ins->SendParam.Ptype, pt);
    // Set once the trial has bound another implementation; from then on the old object is released
    // whatever follows.
    bool bound = false;
    s32 ret = vorl_rwlock_released(p->rwlock, vorl_rwlock_guard::write, [&]() -> s32 {
        // Set with the lock let go, just before the trial that reads it to choose the
        // implementation.
        p->configs.media_type = pt;
        s32 made = packetizer_create_instance_impl(p);
        if (made != VORL_OK) return made;
        bound = true;
        // The same pair is applied again to the newly bound implementation.
        s32 step = packetizer_set_send_ptype(p, pt, nc_ptype);
        // The new implementation is started only when this one had been, and both flags are
        // cleared first so that start finds it disabled.
        if (step == VORL_OK && ins->SendParam.enabled) {
            ins->SendParam.enabled = FALSE;
            p->enabled = FALSE;
            step = packetizer_start_send(p);
        }
        if (step == VORL_OK && ins->cname[0]) step = packetizer_set_avsync_id(p, ins->cname, (s32)strlen(ins->cname));
        if (step == VORL_OK) {
            packetizer_set_keyframe_request_cb(p, p->configs.keyframe_request_cb, p->configs.keyframe_request_cb_context);
            packetizer_enable_send_fec(p, p->configs.fec_enable);
        }
        return step;
    });
    // Nothing was bound, so the old object stays with the packetizer and the trial's code is
    // returned.
    if (!bound) {
        VORL_LOG_ERROR(p->log_level, h, "create new instance fail %ld\n", static_cast<long>(ret));
        return ret;
    }
    dispose(p, ins);
    // A VORL_ECONFLICT from the re-applied settings is reported as VORL_OK; other codes pass
    // through.
    return ret == VORL_ECONFLICT ? VORL_OK : ret;
}

}  // namespace

s32 zav_rtp_set_send_ptype(vorl_packetizer_t* p, u32 ptype, u32 nc_ptype) {
    zav_rtp_ins_t* ins = zav_of(p);
    if (!ins) return VORL_ENOTINITED;
    u32 current = ins->SendParam.Ptype;
    // Only a given type whose low byte differs from the current one changes anything here. Within
    // one legacy set the change is in place: 96 to 99 (both audio) stays on this object, while 96
    // to 97 (video) moves to another implementation. Any change from a current type above 127 also
    // moves.
    if ((ptype & 0xFF) != (current & 0xFF) && ptype < 128) {
        int set = zav_set(ptype);
        if (set != 0 && current <= 127 && zav_set(current) == set) {
            ins->SendParam.Ptype = ptype;
            p->configs.media_type = ptype;
            if (nc_ptype < 128) ins->SendParam.NPtype = nc_ptype;
        } else {
            return match_send_rtp_impl(p, ins, ptype, nc_ptype);
        }
    }
    // Then comes the usual check and store: the payload type is checked unless only the noise type
    // is given (ptype 200 with nc_ptype 13 checks 13), and a checked value of 128 is refused.
    bool has_pt = ptype < 128, has_nc = nc_ptype < 128;
    u32 checked = !has_pt && has_nc ? nc_ptype : ptype;
    if (checked == 128) return VORL_EPARAM;
    if (!known_type(checked)) {
        VORL_LOG_ERROR(p->log_level, handle_of(p), "set unsupport ptype %d, noise type %d\n", (int)ptype, (int)nc_ptype);
        return VORL_ENOTSUPP;
    }
    if (has_pt) ins->SendParam.Ptype = ptype;
    if (has_nc) ins->SendParam.NPtype = nc_ptype;
    return VORL_OK;
}

s32 zav_rtp_start_send(vorl_packetizer_t* p) {
    zav_rtp_ins_t* ins = zav_of(p);
    if (!ins) return VORL_ENOTINITED;
    u32 pt = ins->SendParam.Ptype;
    // Only known types below 128 start.
    if (!known_type(pt) || pt >= 128) return VORL_ENOTSUPP;
    ins->SendParam.enabled = TRUE;
    // For audio synced by SSRC and timestamp, the SSRC pair is derived from the sync group id
    // unless both SSRCs are already set; a pair set beforehand is kept.
    if (vorl_is_audio_type(u8(pt)) && p->configs.sync_type == VORL_SYNC_TYPE_SSRCTS &&
        !(__atomic_load_n(&ins->SendParam.ssrc, __ATOMIC_RELAXED) && ins->SendParam.rtx_ssrc)) {
        int h = handle_of(p);
        // The group id need not be terminated within its field.
        char group[VORL_SYNC_GROUP_ID_LEN + 1];
        memcpy(group, p->configs.sync_group_id, VORL_SYNC_GROUP_ID_LEN);
        group[VORL_SYNC_GROUP_ID_LEN] = '\0';
        // The low bit is cleared so the pair is even then odd: a hash of 0x1235 gives SSRC 0x1234
        // and rtx SSRC 0x1235. A hash of 0 or 1 leaves 0, which is refused. Streams with the same
        // group id derive the same pair.
        u32 ssrc = vorl_bkdr_hash(group) & ~1u;
        if (ssrc == 0) {
            VORL_LOG_ERROR(p->log_level, h, "[h=%d]sync ssrc is 0 after string hash, ret = %d!\n", h, -3);
            return VORL_EPARAM;
        }
        __atomic_store_n(&ins->SendParam.ssrc, ssrc, __ATOMIC_RELAXED);
        ins->SendParam.rtx_ssrc = ssrc + 1;
        VORL_LOG_INFO(p->log_level, h, "[h=%d]sync set ssrc to 0x%x, set rtx_ssrc to 0x%x\n", h, ssrc, ssrc + 1);
    }
    return VORL_OK;
}

// Nothing on the send side is cleared; only the binding is checked.
s32 zav_rtp_reset_send(vorl_packetizer_t* p) { return zav_of(p) ? VORL_OK : VORL_ENOTINITED; }

s32 zav_rtp_start_recv(vorl_packetizer_t* p) {
    zav_rtp_ins_t* ins = zav_of(p);
    if (!ins) return VORL_ENOTINITED;
    ins->RecvParam.enabled = TRUE;
    return VORL_OK;
}

// Returns the receive side to its state before any type was set: no SSRC, ZAV_RTP_NO_PT, no noise
// type, not enabled, sequence 0.
s32 zav_rtp_reset_recv(vorl_packetizer_t* p) {
    zav_rtp_ins_t* ins = zav_of(p);
    if (!ins) return VORL_ENOTINITED;
    ins->RecvParam.ssrc = 0;
    ins->RecvParam.Ptype = ZAV_RTP_NO_PT;
    ins->RecvParam.NPtype = 0;
    ins->RecvParam.enabled = FALSE;
    ins->RecvParam.lastsn = 0;
    return VORL_OK;
}

// The receive path reads the stored callback itself.
s32 zav_rtp_set_keyframe_request_cb(vorl_packetizer_t* p) { return zav_of(p) ? VORL_OK : VORL_ENOTINITED; }

void zav_rtp_dump_instance(vorl_packetizer_t* p) {
    if (!p) return;
    const vorl_packetizer_configs_t& c = p->configs;
    vorl_print(
        "media_type=%u impl_type=zav packetizer_type=%u version=%u channel_id=%d send=%d strip=%d rtcp_status=%d "
        "oh=20%%\nsync_type=%d, sync_groupid=%s\n",
        c.media_type, c.packetizer_type, c.version, (int)c.channel_id, (int)c.send, (int)c.strip_rtp_ex,
        (int)c.rtcp_status, (int)c.sync_type, c.sync_group_id);
    zav_rtp_ins_t* ins = zav_of(p);
    if (!ins) return;
    if (c.send) {
        vorl_print("\tzav send rtp params:\n");
        vorl_print("\t\tPtype=%u NPtype=%u enabled=%d ssrc=0x%x\n", ins->SendParam.Ptype, ins->SendParam.NPtype,
                   (int)ins->SendParam.enabled, __atomic_load_n(&ins->SendParam.ssrc, __ATOMIC_RELAXED));
        // Keyframe counters are shown only for non-audio types; the receive branch applies the
        // same test to its own type.
        if (!(ins->SendParam.Ptype < 256 && vorl_is_audio_type(u8(ins->SendParam.Ptype))))
            vorl_print("kf rsp cnt(total=%d ratelimit=%d)\n", (int)c.kf_req_cb_cnt, (int)c.kf_req_cb_ratelimit_cnt);
    } else {
        vorl_print("\tzav recv rtp params:\n");
        vorl_print("\t\tPtype=%u NPtype=%u enabled=%d ssrc=0x%x\n", ins->RecvParam.Ptype, ins->RecvParam.NPtype,
                   (int)ins->RecvParam.enabled, ins->RecvParam.ssrc);
        // The local SSRC is shown on the receive side too.
        vorl_print("\tlocal_ssrc=0x%x\n", __atomic_load_n(&ins->SendParam.ssrc, __ATOMIC_RELAXED));
        if (!(ins->RecvParam.Ptype < 256 && vorl_is_audio_type(u8(ins->RecvParam.Ptype))))
            vorl_print("kf req cnt(total=%d ratelimit=%d)\n", (int)c.kf_req_cnt, (int)c.kf_req_ratelimit_cnt);
    }
    vorl_print("\tcname:%s\n", ins->cname);
}

namespace {

// Starts from the named RTP template, and operations not set here keep the template's. The rtx and
// stored-setting operations are wired generically through zav_of.
vorl_packetizer_impl_t make_manager() {
    vorl_packetizer_impl_t t = vorl_rtp_impl_named("zav_rtp");
    vorl_packetizer_ops_t& o = t.ops;
    o.create = zav_rtp_create_instance;
    o.destroy = zav_rtp_destroy_instance;
    o.request_keyframe = zav_rtp_request_keyframe;
    o.set_keyframe_request_cb = zav_rtp_set_keyframe_request_cb;
    o.app_send = zav_rtp_app_send;
    o.set_sourceid = zav_rtp_set_sourceid;
    o.get_sourceid = zav_rtp_get_sourceid;
    o.set_send_ptype = zav_rtp_set_send_ptype;
    vorl_rtp_wire_rtx<zav_rtp_ins_t, zav_of>(o);
    vorl_rtp_wire_stored<zav_rtp_ins_t, zav_of>(o);
    o.recv = zav_rtp_recv;
    o.set_remote_sourceid = zav_rtp_set_remote_sourceid;
    o.get_remote_sourceid = zav_rtp_get_remote_sourceid;
    o.set_recv_ptype = zav_rtp_set_recv_ptype;
    o.start_send = zav_rtp_start_send;
    o.reset_send = zav_rtp_reset_send;
    o.start_recv = zav_rtp_start_recv;
    o.reset_recv = zav_rtp_reset_recv;
    o.dump_instance = zav_rtp_dump_instance;
    return t;
}

vorl_packetizer_impl_t& manager() {
    static vorl_packetizer_impl_t t = make_manager();
    return t;
}

}  // namespace

vorl_packetizer_impl_t* zav_rtp_template(void) { return &manager(); }

s32 zav_rtp_init(void) {
    // Registration comes first, and its failure returns before the sets are filled.
    if (s32 ret = vorl_rtp_register(&manager())) return ret;
    // Filled with the first registration of the process; a type entered twice is a mistake
    // in the tables below, which start-up refuses.
    static bool filled = false;
    if (!filled) {
        bool once = true;
        // The add sits on the left of && so it runs for every type, even after a duplicate has
        // turned once false.
        for (u32 pt : {31u, 33u, 34u, 97u, 101u, 107u})
            once = vorl_pt_set_add(support_zav_video_type_mask, pt) && once;
        for (u32 pt : {2u, 4u, 8u, 9u, 15u, 18u, 96u, 99u, 102u, 103u})
            once = vorl_pt_set_add(support_zav_audio_type_mask, pt) && once;
        // After a duplicate, filled stays false and VORL_EUNDEF is returned.
        if (!once) {
            vorl_print_error("zav rtp payload type entered twice\n");
            return VORL_EUNDEF;
        }
        filled = true;
    }
    return VORL_OK;
}
