/*
 * vorl_rtp_params.h - what the RTP packetizers keep alike: the send settings of the two
 * that run no RTP stack of their own (dynamic and legacy-stack), the RTX configuration
 * read and written by all three, the A/V sync id they keep, the slots of the two that
 * answer from their stored settings alone, their payload-type sets and registration, the
 * acceptance of a packet, the offer of a received packet to the application's raw
 * callback, and the hand-over of a received packet that one of them has decrypted and
 * offered already.
 */
#ifndef SOURCE_PACKETIZER_VORL_RTP_PARAMS_H
#define SOURCE_PACKETIZER_VORL_RTP_PARAMS_H

#include <string.h>

#include "source/common/vorl_core_services.h"
#include "source/common/vorl_log.h"
#include "source/os/vorl_rwlock_guard.h"
#include "source/packetizer/vorl_packetizer.h"

/* The send side's settings of a packetizer without an RTP stack. */
typedef struct vorl_rtp_send_param {
    u32 ssrc;
    u32 Ptype;
    u32 NPtype;
    u32 rtx_ssrc;
    BOOL32 rtx_enabled;
    u32 rtx_ptype;
    BOOL32 enabled;
    u8 fir_seq;
} vorl_rtp_send_param_t;

/* Takes the RTX source (exactly 4 bytes) and payload type of `cfg`. */
inline s32 vorl_rtp_rtx_from_cfg(const vorl_pkt_rtx_cfg_t* cfg, u32* rtx_ssrc, u32* rtx_ptype) {
    if (!cfg || !cfg->rtx_ssrc || cfg->ssrc_len != 4) return VORL_EPARAM;
    memcpy(rtx_ssrc, cfg->rtx_ssrc, 4);
    *rtx_ptype = cfg->rtx_ptype;
    return VORL_OK;
}

/* Writes the RTX source and payload type into `cfg`, whose buffer holds at least 4 bytes. */
inline s32 vorl_rtp_rtx_to_cfg(u32 rtx_ssrc, u32 rtx_ptype, vorl_pkt_rtx_cfg_t* cfg) {
    if (!cfg || !cfg->rtx_ssrc || cfg->ssrc_len < 4) return VORL_EPARAM;
    memcpy(cfg->rtx_ssrc, &rtx_ssrc, 4);
    cfg->ssrc_len = 4;
    cfg->rtx_ptype = rtx_ptype;
    return VORL_OK;
}

/* Points the RTX slots at `Ins::SendParam` (a vorl_rtp_send_param_t); `of` gives the
 * packetizer's private object, null before one is made. */
template <class Ins, Ins* (*of)(vorl_packetizer_t*)>
void vorl_rtp_wire_rtx(vorl_packetizer_ops_t& o) {
    o.set_rtx = [](vorl_packetizer_t* p, vorl_pkt_rtx_cfg_t* cfg) -> s32 {
        Ins* ins = of(p);
        if (!ins) return VORL_ENOTINITED;
        vorl_rtp_send_param_t& s = ins->SendParam;
        return vorl_rtp_rtx_from_cfg(cfg, &s.rtx_ssrc, &s.rtx_ptype);
    };
    o.get_rtx = [](vorl_packetizer_t* p, vorl_pkt_rtx_cfg_t* cfg) -> s32 {
        Ins* ins = of(p);
        if (!ins) return VORL_ENOTINITED;
        const vorl_rtp_send_param_t& s = ins->SendParam;
        return vorl_rtp_rtx_to_cfg(s.rtx_ssrc, s.rtx_ptype, cfg);
    };
    o.enable_rtx = [](vorl_packetizer_t* p, BOOL32 enable) -> s32 {
        Ins* ins = of(p);
        if (!ins) return VORL_ENOTINITED;
        ins->SendParam.rtx_enabled = enable;
        return VORL_OK;
    };
}

/* Keeps the A/V sync id as a terminated string, cut to what `cname` holds. */
template <size_t N>
s32 vorl_rtp_keep_cname(char (&cname)[N], const void* id, s32 len) {
    static_assert(N > 1);
    if (!id || len < 0) return VORL_EPARAM;
    size_t n = static_cast<size_t>(len) < N - 1 ? static_cast<size_t>(len) : N - 1;
    memcpy(cname, id, n);
    cname[n] = '\0';
    return VORL_OK;
}

/* Points the slots that only read or write `Ins`'s stored settings (payload types, the
 * stop of either side, the A/V sync id in `Ins::cname`) at them. */
template <class Ins, Ins* (*of)(vorl_packetizer_t*)>
void vorl_rtp_wire_stored(vorl_packetizer_ops_t& o) {
    o.get_send_ptype = [](vorl_packetizer_t* p, u32* ptype, u32* nc_ptype) -> s32 {
        Ins* ins = of(p);
        if (!ins) return VORL_ENOTINITED;
        if (!ptype || !nc_ptype) return VORL_EPARAM;
        *ptype = ins->SendParam.Ptype;
        *nc_ptype = ins->SendParam.NPtype;
        return VORL_OK;
    };
    o.get_recv_ptype = [](vorl_packetizer_t* p, u32* ptype, u32* nc_ptype) -> s32 {
        Ins* ins = of(p);
        if (!ins) return VORL_ENOTINITED;
        if (!ptype || !nc_ptype) return VORL_EPARAM;
        *ptype = ins->RecvParam.Ptype;
        *nc_ptype = ins->RecvParam.NPtype;
        return VORL_OK;
    };
    o.stop_send = [](vorl_packetizer_t* p) -> s32 {
        Ins* ins = of(p);
        if (!ins) return VORL_ENOTINITED;
        ins->SendParam.enabled = FALSE;
        return VORL_OK;
    };
    o.stop_recv = [](vorl_packetizer_t* p) -> s32 {
        Ins* ins = of(p);
        if (!ins) return VORL_ENOTINITED;
        ins->RecvParam.enabled = FALSE;
        return VORL_OK;
    };
    o.set_avsync_id = [](vorl_packetizer_t* p, void* id, s32 len) -> s32 {
        Ins* ins = of(p);
        return ins ? vorl_rtp_keep_cname(ins->cname, id, len) : VORL_ENOTINITED;
    };
}

/* Payload-type sets: one bit for each of the 256 values, in 8 words. */
inline bool vorl_pt_set_has(const u32 set[8], u32 pt) { return pt < 256 && ((set[pt / 32] >> (pt % 32)) & 1u); }

/* Adds `pt` (below 256); false when it was in the set already. */
inline bool vorl_pt_set_add(u32 set[8], u32 pt) {
    if (vorl_pt_set_has(set, pt)) return false;
    set[pt / 32] |= 1u << (pt % 32);
    return true;
}

/* A template named `name` holding its own reference, its slots still empty. */
inline vorl_packetizer_impl_t vorl_rtp_impl_named(const char* name) {
    vorl_packetizer_impl_t t{};
    t.instance.name = name;
    t.instance.id = 0;
    vorl_atomic_set(&t.instance.ref, 1);
    return t;
}

/* Registers a template; finding it registered by an earlier start-up is no fault. */
inline s32 vorl_rtp_register(vorl_packetizer_impl_t* t) {
    s32 ret = packetizer_register_impl(t);
    return ret == VORL_ECONFLICT ? VORL_OK : ret;
}

/* The second bytes the RTP packetizers take for RTCP. */
inline bool vorl_rtp_is_rtcp_type(u8 b1) { return b1 == 192 || b1 == 195 || (b1 >= 200 && b1 <= 207); }

/* The packetizers' acceptance: an empty packet is refused, and one of another version only
 * where it is long enough to be taken for RTP or RTCP. */
inline bool vorl_rtp_refused(const u8* d, s32 len) {
    if (len < 1) return true;
    u8 b1 = len >= 2 ? d[1] : 0;
    return (d[0] >> 6) != 2 &&
           (len >= 12 || (len >= 8 && vorl_rtp_is_rtcp_type(b1)) || (len >= 4 && len <= 7 && b1 == 202));
}

/* Offers a received packet to the application's raw callback, with the packetizer's lock
 * let go meanwhile; the callback's own answer goes to `*answer`. The callback may shorten
 * the packet but never make it reach past its buffer: VORL_HK_DROP for such a length.
 * VORL_ENOTINITED when the packetizer no longer holds `ins` under `own_recv` afterwards.
 * VORL_OK: the packet goes on, with the length the callback left. */
inline s32 vorl_rtp_offer_raw(vorl_packetizer_t* p, recv_rtp_cb callback, void* ext, vorl_pkt_t* packet,
                              s32 (*own_recv)(vorl_packetizer_t*, vorl_pkt_t*, u32), const void* ins, s32* answer) {
    s32 len = packet->pkt.len;
    *answer = vorl_rwlock_released(p->rwlock, vorl_rwlock_guard::read,
                                   [&] { return callback(ext, packet->pkt.d, &len); });
    if (p->ops.recv != own_recv || p->priv != ins) return VORL_ENOTINITED;
    s32 capacity = static_cast<s32>(packet->data_len) - static_cast<s32>(packet->pkt.d - packet->data);
    if (len <= 0 || len > capacity) {
        int h = static_cast<int>(p->configs.channel_id);
        VORL_LOG_WARNING(p->log_level, h, "h=%d raw packet callback returned length %d, dropped\n", h, (int)len);
        return VORL_HK_DROP;
    }
    packet->pkt.len = len;
    return VORL_OK;
}

/* A copy of received `packet` from instance `e`'s pool: its bytes, views, addresses and
 * flags, with one reference. For a packet that is handed on changed (decrypted, its payload
 * type mapped) while the caller keeps the original as it came. Null when the pool has none. */
inline vorl_pkt_t* vorl_rtp_recv_copy(vorl_entry_t* e, const vorl_pkt_t* packet) {
    const vorl_core_services_t* core = vorl_core_services();
    const vorl_pkt_layer_info_t view = packet->pkt;
    if (!e || !core || !view.d || view.len < 0 || view.len > VORL_PKT_MAX_DATA) return nullptr;
    vorl_pkt_t* copy = core->alloc_entry_pkt(e, VORL_PKT_MAX_DATA);
    if (!copy) return nullptr;
    if (static_cast<u32>(view.len) > copy->data_len) {
        vorl_free_pkt(copy);
        return nullptr;
    }
    vorl_atomic_set(&copy->ref, 1);
    copy->data_offset = 0;
    memcpy(copy->data, view.d, static_cast<size_t>(view.len));
    copy->trans = packet->trans;
    copy->adapter = packet->adapter;
    copy->pkt = view;
    copy->trans.d = copy->adapter.d = copy->pkt.d = copy->data;
    copy->trans.len = copy->adapter.len = view.len;
    copy->pkt_source = packet->pkt_source;
    copy->flags = packet->flags;
    copy->local = packet->local;
    copy->recv_remote = packet->recv_remote;
    // The sender's address may be the original's own record, which goes with it.
    copy->remote = packet->remote == &packet->recv_remote ? &copy->recv_remote : packet->remote;
    return copy;
}

/* Readies a received packet that was decrypted and offered to the raw callback for the
 * next implementation, which does neither again. packetizer_recv takes the packet's view
 * from its transport view, which must therefore show the packet as it is now (without the
 * cipher's padding, with the length the callback left). */
inline void vorl_rtp_hand_on_clear(vorl_pkt_t* packet) {
    packet->trans.d = packet->pkt.d;
    packet->trans.len = packet->pkt.len;
    packet->flags |= PKT_RECV_CLEAR;
}

#endif /* SOURCE_PACKETIZER_VORL_RTP_PARAMS_H */
