// The data paths of the legacy-stack packetizer: the send edits, the receive path with its
// statistics, key-frame requests, re-selection and report mapping, and the FIR sender.
#include <string.h>

#include "source/common/vorl_byteorder.h"
#include "source/common/vorl_core_services.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/hook/vorl_hook.h"
#include "source/os/vorl_clock.h"
#include "source/os/vorl_rwlock_guard.h"
#include "source/packetizer/rtpv1/zav_rtp_internal.h"

using namespace zavrtp;

namespace {

constexpr u8 kPsfb = 206;
constexpr u8 kFirFmt = 4;
constexpr u8 kReceiverReport = 201;
constexpr s32 kReportBlock = 24;

// Whole fixed headers: the SSRC and sequence number are read from them.
bool too_short(const u8* d, s32 len) { return len < 2 || len < (vorl_rtp_is_rtcp_type(d[1]) ? 8 : 12); }

vorl_entry_t* entry_of(const vorl_packetizer_t* p, const vorl_core_services_t* core) {
    return core && p->log_level ? core->entry_of_level(p->log_level) : nullptr;
}

u64 packet_time(const vorl_pkt_t* packet) { return packet->pkt.ts ? packet->pkt.ts : vorl_current_ts_us(); }

bool audio_type(u32 pt) { return pt < 256 && vorl_is_audio_type(u8(pt)); }

// SSRC-timestamp sync of an audio send side: the stack's SSRC is replaced by the group's.
bool ssrcts(const vorl_packetizer_t* p, const zav_rtp_ins_t* ins) {
    return audio_type(ins->SendParam.Ptype) && p->configs.sync_type == VORL_SYNC_TYPE_SSRCTS;
}

bool still_ours(vorl_packetizer_t* p, const zav_rtp_ins_t* ins) {
    return p->ops.recv == zav_rtp_recv && p->priv == ins;
}

// Sequence statistics of a received RTP packet; late and repeated packets count nothing.
void update_recv_statis(vorl_packetizer_t* p, zav_rtp_ins_t* ins, u16 sn, u64 now) {
    netmodules_statis_t& st = p->statis.recv_data;
    u16& last = ins->RecvParam.lastsn;
    st.last_ts_us = now;
    if (last == 0) {
        ++st.packets;
        last = sn;
        return;
    }
    s16 d = static_cast<s16>(static_cast<u16>(sn - last));
    if (d <= 0) return;
    if (d > 1) {
        st.errors += static_cast<u32>(d - 1);
        VORL_LOG_STATE(p->log_level, handle_of(p), "[Drop]sn current=%u last=%u\n", sn, last);
    }
    ++st.packets;
    last = sn;
}

// Receiver reports about the substituted SSRC name the legacy stack's own again, so that
// its RTCP finds its own reports. Only blocks inside each packet's declared length.
void map_reports_back(zav_rtp_ins_t* ins, u8* d, s32 len) {
    u32 ours = __atomic_load_n(&ins->SendParam.ssrc, __ATOMIC_RELAXED);
    u32 stack = __atomic_load_n(&ins->SendParam.last_ssrc, __ATOMIC_RELAXED);
    s32 at = 0;
    while (len - at >= 4) {
        u32 word = vorl_get_be32(d + at);
        u32 count = (word >> 24) & 0x1F;
        u32 type = (word >> 16) & 0xFF;
        s32 bytes = (static_cast<s32>(word & 0xFFFF) + 1) * 4;
        if (len - at < bytes) break;
        if (type == kReceiverReport && (word & 0xFFFF) != 0) {
            for (u32 i = 0; i < count; ++i) {
                s32 block = 8 + kReportBlock * static_cast<s32>(i);
                if (block + kReportBlock > bytes) break;
                if (vorl_get_be32(d + at + block) == ours) vorl_put_be32(d + at + block, stack);
            }
        }
        at += bytes;
    }
}

// A received RTCP compound that opens with a FIR naming us (or nobody) asks this side for
// a key frame. Payload-specific feedback too short for a FIR is counted, never read past.
void check_fir(vorl_packetizer_t* p, zav_rtp_ins_t* ins, const u8* d, s32 len) {
    if (!p->configs.keyframe_request_cb || d[1] != kPsfb || (d[0] & 0x1F) != kFirFmt) return;
    if (len < ZAV_RTP_FIR_LEN) {
        __atomic_add_fetch(&p->statis.recv_fb.errors, 1u, __ATOMIC_RELAXED);
        return;
    }
    u32 target = vorl_get_be32(d + 12);
    if (target != 0 && target != __atomic_load_n(&ins->SendParam.ssrc, __ATOMIC_RELAXED)) return;
    // The rate limit takes the packetizer's lock itself.
    vorl_rwlock_released(p->rwlock, vorl_rwlock_guard::read, [&] {
        packetizer_keyframe_request_cb(p);
        return 0;
    });
}

// A received RTP packet of another payload type moves a receive packetizer: in place
// within the legacy set of the last type, else to whatever implementation takes the type
// (a fresh object of this one for the other kind), which gets this same packet: as it came
// from the network when no raw callback is installed, else decrypted and flagged
// PKT_RECV_CLEAR by the caller after the callback saw it. VORL_OK with *done when the
// packet was handed on or ends here quietly.
s32 match_recv_rtp_impl(vorl_packetizer_t* p, zav_rtp_ins_t* ins, vorl_pkt_t* packet, u32 flags, bool* done) {
    *done = false;
    const u8* d = packet->pkt.d;
    u32 pt = d[1] & 0x7F;
    auto& r = ins->RecvParam;
    if (p->configs.send || pt == r.Ptype) return VORL_OK;
    const vorl_core_services_t* core = vorl_core_services();
    vorl_entry_t* e = entry_of(p, core);
    if (pt == ZAV_RTP_FEC_PT) {
        *done = true;
        return VORL_OK;
    }
    bool video = zav_rtp_supports_video(pt), audio = zav_rtp_supports_audio(pt);
    if ((video && zav_rtp_supports_video(r.lastpt)) || (audio && zav_rtp_supports_audio(r.lastpt))) {
        r.Ptype = pt;
        p->configs.media_type = pt;
        if (e && core) core->set_recv_ptype(e, pt);
        return VORL_OK;
    }
    int h = handle_of(p);
    u64 now = packet_time(packet);
    u32 ssrc = vorl_get_be32(d + 8);
    *done = true;
    VORL_LOG_INFO(p->log_level, h, "switch recv rtp impl: h=%d pt(old=%u new=%u)\n", h, r.Ptype, pt);
    bool bound = false;
    s32 ret = vorl_rwlock_released(p->rwlock, vorl_rwlock_guard::read, [&]() -> s32 {
        s32 limited = packetizer_ratelimit_switch_channel(p, now, ssrc, static_cast<u8>(pt));
        if (limited != VORL_OK) return limited;
        p->configs.media_type = pt;
        s32 made = packetizer_create_instance_impl(p);
        if (made != VORL_OK) {
            VORL_LOG_ERROR(p->log_level, h, "create new instance fail %ld\n", static_cast<long>(made));
            return made;
        }
        bound = true;
        s32 step = VORL_OK;
        if (r.enabled) {
            r.enabled = FALSE;
            p->enabled = FALSE;
            step = packetizer_start_recv(p);
        }
        if (step == VORL_OK && ins->cname[0]) step = packetizer_set_avsync_id(p, ins->cname, (s32)strlen(ins->cname));
        if (step == VORL_OK && p->configs.fec_enable) packetizer_enable_recv_fec(p, TRUE);
        if (step != VORL_OK && step != VORL_ECONFLICT && step != VORL_HK_DROP) return step;
        return packetizer_recv(p, packet, flags);
    });
    if (!bound) return ret;
    // The packetizer has the new implementation: the old object goes whatever the
    // re-applied settings answered.
    dispose(p, ins);
    if (e && core) core->set_recv_ptype(e, pt);
    return ret == VORL_ECONFLICT || ret == VORL_HK_DROP ? VORL_OK : ret;
}

}  // namespace

s32 zav_rtp_app_send(vorl_packetizer_t* p, vorl_pkt_t* packet, u32) {
    zav_rtp_ins_t* ins = zav_of(p);
    if (!ins || !packet || !packet->pkt.d || packet->pkt.len > ZAV_RTP_PKT_SIZE) return VORL_EPARAM;
    u8* d = packet->pkt.d;
    s32 len = packet->pkt.len;
    if (vorl_rtp_refused(d, len) || too_short(d, len)) return VORL_ENOTSUPP;
    bool rtcp = vorl_rtp_is_rtcp_type(d[1]);
    int h = handle_of(p);
    const vorl_packetizer_configs_t& c = p->configs;

    u8* at = d + (rtcp ? 4 : 8);
    u32 ssrc = vorl_get_be32(at);
    if (ssrcts(p, ins)) {
        __atomic_store_n(&ins->SendParam.last_ssrc, ssrc, __ATOMIC_RELAXED);
        ssrc = __atomic_load_n(&ins->SendParam.ssrc, __ATOMIC_RELAXED);
        vorl_put_be32(at, ssrc);
    } else if (ssrc != __atomic_load_n(&ins->SendParam.ssrc, __ATOMIC_RELAXED)) {
        __atomic_store_n(&ins->SendParam.ssrc, ssrc, __ATOMIC_RELAXED);
    }

    const vorl_core_services_t* core = vorl_core_services();
    vorl_entry_t* e = entry_of(p, core);
    u64 rtp_epid = 0, rtcp_epid = 0;
    if (e) core->entry_epids(e, &rtp_epid, &rtcp_epid);
    if (rtcp) {
        if (!c.strip_rtp_ex) {
            packetizer_add_capability(p, packet, ssrc, CAP_ALFEC_RECV, 0);
            if (rtcp_epid) packetizer_add_epid(packet, rtcp_epid, TRUE, ssrc);
        }
        packet->flags |= PKT_FB_MSG;
    } else {
        if (c.strip_rtp_ex)
            packetizer_strip_rtp_ex(packet);
        else if (rtp_epid)
            packetizer_add_epid(packet, rtp_epid, FALSE, 0);
        u8& b1 = packet->pkt.d[1];
        if (c.send_remote_pt != ZAV_RTP_NO_PT && (b1 & 0x7F) != (c.send_remote_pt & 0x7F))
            b1 = static_cast<u8>((b1 & 0x80) | (c.send_remote_pt & 0x7F));
    }
    if (p->sec_enc) {
        s32 ret = rtcp ? sec_protect_rtcp(p->sec_enc, packet) : sec_protect(p->sec_enc, packet);
        if (ret != VORL_OK) {
            if (rtcp)
                VORL_LOG_WARNING(p->log_level, h, "encrypt for rtcp callback failed ret = %d\n", (int)ret);
            else
                VORL_LOG_WARNING(p->log_level, h, "encrypt for rtp callback failed ret = %d\n", (int)ret);
            return ret;
        }
    }
    if (!p->chain.send_to) return VORL_EUNDEF;
    if (e && core->hook_packetizer(HK_PREPKT, e, packet) == VORL_HK_DROP) return VORL_HK_DROP;
    return p->chain.send_to(p->chain.send_to_context, packet, 0);
}

s32 zav_rtp_recv(vorl_packetizer_t* p, vorl_pkt_t* packet, u32 flags) {
    zav_rtp_ins_t* ins = zav_of(p);
    if (!ins || !packet || !packet->pkt.d || packet->pkt.len > ZAV_RTP_PKT_SIZE || packet->pkt.len < 0)
        return VORL_EPARAM;
    int h = handle_of(p);
    const u8* d = packet->pkt.d;
    s32 len = packet->pkt.len;
    if (vorl_rtp_refused(d, len) || too_short(d, len)) {
        VORL_LOG_ERROR(p->log_level, h, "Handle %d received invalid rtp_rtcp packet!(length=%d)\n", h, (int)len);
        return VORL_ENOTSUPP;
    }
    bool rtcp = vorl_rtp_is_rtcp_type(d[1]);
    const vorl_core_services_t* core = vorl_core_services();
    vorl_entry_t* e = entry_of(p, core);
    // A packet handed over clear by another implementation was decrypted and offered to the
    // raw callback there.
    bool clear = packet->flags & PKT_RECV_CLEAR;
    void* ext = nullptr;
    recv_rtp_cb callback = e && !clear ? core->entry_recv_packet_cb(e, &ext) : nullptr;
    // The raw callback may map the payload type (a receiver's SetActivePT), so with one the
    // implementation is chosen on the type it leaves; the packet is counted by the
    // implementation that keeps it. Without one the wire type is final, and a packet of
    // another implementation moves on before it is counted or decrypted here.
    bool choose_late = callback && !rtcp && !p->configs.send;
    auto count = [&] { update_recv_statis(p, ins, vorl_get_be16(packet->pkt.d + 2), packet_time(packet)); };

    if (rtcp) {
        if (p->sec_dec) {
            s32 ret = sec_unprotect_rtcp(p->sec_dec, packet);
            if (ret != VORL_OK) {
                VORL_LOG_WARNING(p->log_level, h, "decrypt for rtcp callback failed ret = %d\n", (int)ret);
                return ret;
            }
        }
    } else {
        s32 ret = VORL_OK;
        if (!choose_late) {
            bool done = false;
            ret = match_recv_rtp_impl(p, ins, packet, flags, &done);
            if (done || ret != VORL_OK) return ret;
            count();
        }
        if (clear) {
            // Decrypted by the implementation that handed it over.
        } else if (p->sec_dec) {
            ret = sec_unprotect(p->sec_dec, packet);
            if (ret != VORL_OK && choose_late) count();
            if (ret == VORL_EREPLAY) return ret;
            if (ret != VORL_OK) {
                VORL_LOG_WARNING(p->log_level, h, "decrypt for rtp callback failed ret = %d\n", (int)ret);
                return ret;
            }
        } else if (d[0] & 0x20) {
            vorl_print_error("h=%d not encrypt but has padding bit\n", h);
        }
    }

    // The application's raw callback may shorten the packet, never make it reach past its
    // buffer.
    if (callback) {
        s32 ret = VORL_OK;
        s32 stop = vorl_rtp_offer_raw(p, callback, ext, packet, zav_rtp_recv, ins, &ret);
        if (stop == VORL_OK && ret != VORL_HK_DROP && too_short(packet->pkt.d, packet->pkt.len)) stop = VORL_HK_DROP;
        if (stop != VORL_OK || ret == VORL_HK_DROP) {
            if (choose_late && stop != VORL_ENOTINITED) count();
            return stop != VORL_OK ? stop : VORL_HK_DROP;
        }
    }
    if (choose_late) {
        // Whatever implementation takes it now gets it decrypted and already offered.
        const u32 flags_before = packet->flags;
        const vorl_pkt_layer_info_t trans_before = packet->trans;
        vorl_rtp_hand_on_clear(packet);
        bool done = false;
        s32 ret = match_recv_rtp_impl(p, ins, packet, flags, &done);
        if (done || ret != VORL_OK) return ret;
        packet->flags = flags_before;
        packet->trans = trans_before;
        count();
    }
    d = packet->pkt.d;
    len = packet->pkt.len;

    if (rtcp) {
        packet->flags |= PKT_FB_MSG;
        if (!p->chain.recv_to) return VORL_ENOTINITED;
        check_fir(p, ins, d, len);
        if (!still_ours(p, ins)) return VORL_ENOTINITED;
        if (e && core->hook_packetizer(HK_POSTPKT, e, packet) == VORL_HK_DROP) return VORL_HK_DROP;
        if (ins->SendParam.enabled && ssrcts(p, ins)) map_reports_back(ins, packet->pkt.d, packet->pkt.len);
    } else {
        if (!p->chain.recv_to) return VORL_ENOTINITED;
        ins->RecvParam.lastpt = d[1] & 0x7F;
        ins->RecvParam.ssrc = vorl_get_be32(d + 8);
        // A packet the real-time packetizer handed over went through hook 3 there.
        bool hooked = packet->flags & PKT_RECV_HOOKED;
        if (!hooked && e && core->hook_packetizer(HK_POSTPKT, e, packet) == VORL_HK_DROP) return VORL_HK_DROP;
    }
    return p->chain.recv_to(p->chain.recv_to_context, packet, flags);
}

s32 zav_rtp_request_keyframe(vorl_packetizer_t* p) {
    zav_rtp_ins_t* ins = zav_of(p);
    if (!ins) return VORL_ENOTINITED;
    const vorl_core_services_t* core = vorl_core_services();
    vorl_entry_t* e = entry_of(p, core);
    if (!e || !p->chain.send_to) return VORL_EUNDEF;
    vorl_pkt_t* fir = core->alloc_entry_pkt(e, ZAV_RTP_PKT_SIZE);
    if (!fir) return VORL_ENOMEMORY;
    vorl_atomic_set(&fir->ref, 1);
    fir->data_offset = 0;
    fir->flags = PKT_FB_MSG;
    fir->pkt.d = fir->data;
    fir->pkt.len = ZAV_RTP_FIR_LEN;
    fir->pkt.intv = 0;
    fir->pkt.ts = vorl_current_ts_us();
    u8* d = fir->data;
    memset(d, 0, ZAV_RTP_FIR_LEN);
    d[0] = 0x80 | kFirFmt;
    d[1] = kPsfb;
    d[3] = 4;
    vorl_put_be32(d + 4, __atomic_load_n(&ins->SendParam.ssrc, __ATOMIC_RELAXED));
    vorl_put_be32(d + 12, ins->RecvParam.ssrc);
    d[16] = ins->SendParam.fir_seq;
    s32 ret = p->chain.send_to(p->chain.send_to_context, fir, 0);
    vorl_pkt_put(fir);
    if (ret >= 0) ++ins->SendParam.fir_seq;
    return ret >= 0 ? VORL_OK : ret;
}
