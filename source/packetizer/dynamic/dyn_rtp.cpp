// The dynamic packetizer: waits for the stream's payload type, then hands the packetizer
// to the implementation that takes it.
#include "source/packetizer/dynamic/dyn_rtp.h"

#include <string.h>

#include <new>

#include "source/common/vorl_byteorder.h"
#include "source/common/vorl_core_services.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/os/vorl_clock.h"
#include "source/os/vorl_rwlock_guard.h"

namespace {

// The channel id serves as the handle printed in this file's log lines.
int handle_of(const vorl_packetizer_t* p) { return static_cast<int>(p->configs.channel_id); }

// priv holds the object of whichever implementation is bound. Once a switch binds another one,
// priv no longer points at a dyn_rtp_ins_t, so the functions below read it once on entry and keep
// that pointer.
dyn_rtp_ins_t* dyn_of(vorl_packetizer_t* p) { return static_cast<dyn_rtp_ins_t*>(p->priv); }

// The entry is found through the packetizer's log_level. With no core services or a zero log_level
// there is none, and callers then return VORL_ENOTINITED or skip the raw callback.
vorl_entry_t* entry_of(const vorl_packetizer_t* p) {
    const vorl_core_services_t* core = vorl_core_services();
    return core && p->log_level ? core->entry_of_level(p->log_level) : nullptr;
}

// A packet stamped 0 is timed at the moment it is examined.
u64 packet_time(const vorl_pkt_t* packet) { return packet->pkt.ts ? packet->pkt.ts : vorl_current_ts_us(); }

// Drops the one reference each held packet carries, taken in dyn_rtp_recv, and leaves the list
// empty.
void release_held(dyn_rtp_ins_t* ins) {
    while (!vorl_list_empty(&ins->pending_list)) {
        vorl_pkt_t* held = VORL_LIST_ENTRY(ins->pending_list.next, vorl_pkt_t, node);
        vorl_list_del(&held->node);
        vorl_pkt_put(held);
    }
}

void dispose(vorl_packetizer_t* p, dyn_rtp_ins_t* ins) {
    if (!ins) return;
    // A packet still held goes back to its pool with the object.
    release_held(ins);
    VORL_LOG_INFO(p->log_level, handle_of(p), "delete rtp instance: type=dynamic h=%d ins=%p\n", handle_of(p),
                  static_cast<void*>(ins));
    delete ins;
}

// The bound below 256 keeps the u8 casts exact: without it 264 would be read as 8.
bool known_type(u32 pt) { return pt < 256 && (vorl_is_audio_type(u8(pt)) || vorl_is_video_type(u8(pt))); }

// Moves the packetizer to the implementation of configs.media_type; called with its lock
// released. Once another implementation is bound the dynamic object is no longer reached
// through the packetizer, so it is released here whatever the re-applied settings answer.
s32 switch_stack(vorl_packetizer_t* p, dyn_rtp_ins_t* ins, bool send) {
    int h = handle_of(p);
    // Read from the dynamic object, which keeps the side's start while waiting; start_side sets it
    // even while the type is 255.
    BOOL32 was_enabled = send ? ins->SendParam.enabled : ins->RecvParam.enabled;
    if (send)
        VORL_LOG_INFO(p->log_level, h, "switch send rtp impl: h=%d pt(old=dynamic new=%d) enable:%d\n", h,
                      (int)p->configs.media_type, (int)was_enabled);
    else
        VORL_LOG_INFO(p->log_level, h, "switch recv rtp impl: h=%d pt(old=dynamic new=%d) enable:%d\n", h,
                      (int)p->configs.media_type, (int)was_enabled);
    // Binds the implementation chosen by configs.media_type, and from here p->priv belongs to it.
    // On failure nothing is released, the dynamic object stays in use and the cause is reported as
    // VORL_ENOTINITED.
    if (packetizer_create_instance_impl(p) != VORL_OK) return VORL_ENOTINITED;
    s32 ret = VORL_OK;
    // Both flags are cleared before the new implementation's start, so that start finds the
    // packetizer disabled.
    if (was_enabled) {
        if (send) {
            ins->SendParam.enabled = FALSE;
            p->enabled = FALSE;
            ret = packetizer_start_send(p);
        } else {
            ins->RecvParam.enabled = FALSE;
            p->enabled = FALSE;
            ret = packetizer_start_recv(p);
        }
    }
    // The cname is re-applied only when set. Its length comes from strlen, so it must end within
    // DYN_RTP_CNAME_LEN bytes.
    if (ret == VORL_OK && ins->cname[0]) ret = packetizer_set_avsync_id(p, ins->cname, (s32)strlen(ins->cname));
    if (ret == VORL_OK) {
        if (send) {
            // The keyframe callback and the FEC choice kept in configs are handed to the new
            // implementation. On the receive side FEC is only switched on, never off.
            packetizer_set_keyframe_request_cb(p, p->configs.keyframe_request_cb, p->configs.keyframe_request_cb_context);
            packetizer_enable_send_fec(p, p->configs.fec_enable);
        } else if (p->configs.fec_enable) {
            packetizer_enable_recv_fec(p, TRUE);
        }
        // Held packets are replayed into the new implementation in arrival order, and each is then
        // put to drop the reference it was held with. After a failure they stay listed, and
        // dispose releases them.
        while (!vorl_list_empty(&ins->pending_list)) {
            vorl_pkt_t* held = VORL_LIST_ENTRY(ins->pending_list.next, vorl_pkt_t, node);
            vorl_list_del(&held->node);
            VORL_LOG_INFO(p->log_level, h, "%u %u %u\n", held->line, held->pkt_source, held->flags);
            if (send)
                packetizer_app_send(p, held, 0);
            else
                packetizer_recv(p, held, 0);
            vorl_pkt_put(held);
        }
    }
    // After a failure past the binding, the dynamic object is released here. On success the caller
    // releases it after its own last use of ins.
    if (ret != VORL_OK) dispose(p, ins);
    return ret;
}

// The start of one side: stays dynamic for 255, else moves. Called under the writer lock.
s32 start_side(vorl_packetizer_t* p, bool send) {
    dyn_rtp_ins_t* ins = dyn_of(p);
    if (!ins) return VORL_ENOTINITED;
    // Bound to the side's own flag, so the store below marks that side started.
    BOOL32& enabled = send ? ins->SendParam.enabled : ins->RecvParam.enabled;
    u32 pt = send ? ins->SendParam.Ptype : ins->RecvParam.Ptype;
    // Set before the type test, so a start while the type is still 255 is remembered; the later
    // switch then starts the new implementation through was_enabled.
    enabled = TRUE;
    if (pt == DYN_RTP_PT) return VORL_OK;
    // Payload types 128..254 are neither waited on nor switched to.
    if (pt >= 128) return VORL_ECONFLICT;
    p->configs.media_type = pt;
    // The writer lock the caller holds is let go for the switch, whose calls on p may take it
    // themselves, and it is taken back before returning.
    s32 ret = vorl_rwlock_released(p->rwlock, vorl_rwlock_guard::write, [&] { return switch_stack(p, ins, send); });
    // A failed switch has either released ins itself or left it bound, so only success releases it
    // here.
    if (ret == VORL_OK) dispose(p, ins);
    return ret;
}

}  // namespace

s32 dyn_rtp_create_instance(vorl_packetizer_t* p, const vorl_packetizer_cfg_t* cfg) {
    if (!p || !cfg) return VORL_EPARAM;
    // Only RTP packetizers with the V1 bit set in version are taken.
    if (cfg->packetizer_type != VORL_PKTZER_RTP || !(cfg->version & VORL_PKTZER_V1)) {
        vorl_print_error("not support packetizer type %d, version %u\n", (int)cfg->packetizer_type, cfg->version);
        return VORL_ENOTSUPP;
    }
    // Only the waiting type 255 is taken; a known type is created by the implementation that
    // handles it.
    if (cfg->media_type != DYN_RTP_PT) {
        vorl_print_error("not support rtp type %u\n", cfg->media_type);
        return VORL_ENOTSUPP;
    }
    auto* ins = new (std::nothrow) dyn_rtp_ins_t{};
    if (!ins) return VORL_ENOMEMORY;
    // Only the side the configuration names waits on 255. The other side's Ptype stays 0 from the
    // value-initialisation.
    if (cfg->send)
        ins->SendParam.Ptype = DYN_RTP_PT;
    else
        ins->RecvParam.Ptype = DYN_RTP_PT;
    // Must be ready before any receive, which may hold an RTCP packet on it.
    vorl_list_init(&ins->pending_list);
    p->priv = ins;
    p->type = VORL_PKTZER_RTP;
    VORL_LOG_INFO(p->log_level, handle_of(p), "create rtp instance: type=dynamic h=%d pt=%lu ins=%p\n", handle_of(p),
                  (unsigned long)cfg->media_type, static_cast<void*>(ins));
    return VORL_OK;
}

s32 dyn_rtp_destroy_instance(vorl_packetizer_t* p) {
    if (!p) return VORL_EPARAM;
    dispose(p, dyn_of(p));
    p->priv = nullptr;
    return VORL_OK;
}

s32 dyn_rtp_set_sourceid(vorl_packetizer_t* p, char* id, s32 len) {
    dyn_rtp_ins_t* ins = dyn_of(p);
    if (!ins) return VORL_ENOTINITED;
    if (!id || len < 4) return VORL_EPARAM;
    // The first four bytes are copied as they lie in memory. A shorter id is refused, and a longer
    // one is cut to four bytes.
    memcpy(&ins->SendParam.ssrc, id, 4);
    return VORL_OK;
}

s32 dyn_rtp_get_sourceid(vorl_packetizer_t* p, char* buf, s32* len) {
    dyn_rtp_ins_t* ins = dyn_of(p);
    if (!ins) return VORL_ENOTINITED;
    if (!buf || !len || *len < 4) return VORL_EPARAM;
    // The buffer must hold four bytes, and *len reports the four written.
    memcpy(buf, &ins->SendParam.ssrc, 4);
    *len = 4;
    return VORL_OK;
}

s32 dyn_rtp_set_remote_sourceid(vorl_packetizer_t* p, char* id, s32 len) {
    dyn_rtp_ins_t* ins = dyn_of(p);
    if (!ins) return VORL_ENOTINITED;
    if (!id || len < 4) return VORL_EPARAM;
    memcpy(&ins->RecvParam.ssrc, id, 4);
    return VORL_OK;
}

s32 dyn_rtp_get_remote_sourceid(vorl_packetizer_t* p, char* buf, s32* len) {
    dyn_rtp_ins_t* ins = dyn_of(p);
    if (!ins) return VORL_ENOTINITED;
    if (!buf || !len || *len < 4) return VORL_EPARAM;
    memcpy(buf, &ins->RecvParam.ssrc, 4);
    *len = 4;
    return VORL_OK;
}

s32 dyn_rtp_set_send_ptype(vorl_packetizer_t* p, u32 ptype, u32 nc_ptype) {
    dyn_rtp_ins_t* ins = dyn_of(p);
    if (!ins) return VORL_ENOTINITED;
    // A value of 128 or more means "not given", and at least one of the two must be given.
    bool has_pt = ptype < 128, has_nc = nc_ptype < 128;
    if (!has_pt && !has_nc) return VORL_EPARAM;
    // Only one value is checked: the payload type when given, else the noise type (ptype 200 with
    // nc_ptype 13 checks 13). Nothing is switched here; the stored type decides at start.
    u32 checked = has_pt ? ptype : nc_ptype;
    if (!known_type(checked)) {
        VORL_LOG_ERROR(p->log_level, handle_of(p), "set unsupport ptype %d, noise type %d\n", (int)ptype, (int)nc_ptype);
        return VORL_ENOTSUPP;
    }
    if (has_pt) ins->SendParam.Ptype = ptype;
    if (has_nc) ins->SendParam.NPtype = nc_ptype;
    return VORL_OK;
}

s32 dyn_rtp_set_recv_ptype(vorl_packetizer_t* p, u32 ptype, u32 nc_ptype) {
    dyn_rtp_ins_t* ins = dyn_of(p);
    if (!ins) return VORL_ENOTINITED;
    bool has_pt = ptype < 128, has_nc = nc_ptype < 128;
    // Only a ptype of exactly 128 with no noise type is refused here, so ptype 255 with nc_ptype
    // 200 goes on to the check.
    if (!has_pt && !has_nc && ptype == 128) return VORL_EPARAM;
    // ptype is checked when it is given or when neither is; nc_ptype is checked only when it alone
    // is given. With neither given, a passing check stores nothing and returns VORL_OK.
    u32 checked = has_pt || !has_nc ? ptype : nc_ptype;
    if (!known_type(checked)) {
        VORL_LOG_ERROR(p->log_level, handle_of(p), "set unsupport ptype %d, noise type %d\n", (int)ptype, (int)nc_ptype);
        return VORL_ENOTSUPP;
    }
    if (has_pt) ins->RecvParam.Ptype = ptype;
    if (has_nc) ins->RecvParam.NPtype = nc_ptype;
    return VORL_OK;
}

s32 dyn_rtp_start_send(vorl_packetizer_t* p) { return start_side(p, true); }
s32 dyn_rtp_start_recv(vorl_packetizer_t* p) { return start_side(p, false); }

// Nothing is kept to reset while waiting, so resets and bandwidth estimation settings are accepted
// and ignored.
s32 dyn_rtp_reset(vorl_packetizer_t*) { return VORL_OK; }
s32 dyn_rtp_enable_bwe(vorl_packetizer_t*, vorl_pkt_bwe_cfg_t*) { return VORL_OK; }

s32 dyn_rtp_request_keyframe(vorl_packetizer_t* p) {
    dyn_rtp_ins_t* ins = dyn_of(p);
    if (!ins) return VORL_ENOTINITED;
    const vorl_core_services_t* core = vorl_core_services();
    vorl_entry_t* e = entry_of(p);
    if (!e || !core || !p->chain.send_to) return VORL_ENOTINITED;
    // Allocated from the entry's pool; the buffer spans DYN_RTP_PKT_SIZE bytes, of which only the
    // first 20 are used.
    vorl_pkt_t* fir = core->alloc_entry_pkt(e, DYN_RTP_PKT_SIZE);
    if (!fir) return VORL_ENOMEMORY;
    // This function's own reference, which the put after send_to drops.
    vorl_atomic_set(&fir->ref, 1);
    fir->data_offset = 0;
    fir->pkt.d = fir->data;
    fir->pkt.len = DYN_RTP_FIR_LEN;
    fir->pkt.ts = vorl_current_ts_us();
    fir->flags = PKT_FB_MSG;
    u8* d = fir->data;
    memset(d, 0, DYN_RTP_FIR_LEN);
    // d[3] holds the length in 32-bit words minus one: (4 + 1) * 4 = 20 bytes, DYN_RTP_FIR_LEN.
    // The local SSRC goes at 4, bytes 8..11 stay zero from the memset, the remote SSRC goes at 12
    // and the request's sequence number at 16.
    d[0] = 0x84;
    d[1] = 206;
    d[3] = 4;
    vorl_put_be32(d + 4, ins->SendParam.ssrc);
    vorl_put_be32(d + 12, ins->RecvParam.ssrc);
    d[16] = ins->SendParam.fir_seq;
    s32 ret = p->chain.send_to(p->chain.send_to_context, fir, 0);
    vorl_pkt_put(fir);
    // The sequence number advances only when send_to accepted the request, so a failed request is
    // sent again with the same number.
    if (ret >= 0) ins->SendParam.fir_seq++;
    return ret >= 0 ? VORL_OK : ret;
}

s32 dyn_rtp_app_send(vorl_packetizer_t* p, vorl_pkt_t* packet, u32 flags) {
    (void)flags;
    dyn_rtp_ins_t* ins = dyn_of(p);
    if (!ins || !packet || packet->pkt.len > DYN_RTP_PKT_SIZE) return VORL_EPARAM;
    const u8* d = packet->pkt.d;
    s32 len = packet->pkt.len;
    if (vorl_rtp_refused(d, len) || len < 2) return VORL_ENOTSUPP;
    // An RTCP packet cannot choose an implementation. It is reported as handled, and the dynamic
    // object stays bound.
    if (vorl_rtp_is_rtcp_type(d[1])) {
        // Nothing to carry it yet: the media stage's RTCP ends here.
        VORL_LOG_WARNING(p->log_level, handle_of(p), "%u %u %u\n", packet->line, packet->pkt_source, packet->flags);
        return VORL_OK;
    }
    // An RTP packet must hold its whole 12-byte fixed header.
    if (len < 12) return VORL_ENOTSUPP;
    // The marker bit is masked off: a second byte of 0xE0 gives type 0x60 = 96.
    p->configs.media_type = d[1] & 0x7F;
    // The reader lock the caller holds is let go for the switch and this first send, then taken
    // back; any switch failure comes back as VORL_ENOTINITED. On success the packet goes to the
    // new implementation with flags 0, and ins is released after its last use.
    return vorl_rwlock_released(p->rwlock, vorl_rwlock_guard::read, [&]() -> s32 {
        if (switch_stack(p, ins, true) != VORL_OK) return VORL_ENOTINITED;
        packetizer_app_send(p, packet, 0);
        dispose(p, ins);
        return VORL_OK;
    });
}

s32 dyn_rtp_recv(vorl_packetizer_t* p, vorl_pkt_t* packet, u32 flags) {
    dyn_rtp_ins_t* ins = dyn_of(p);
    if (!ins || !packet || packet->pkt.len > DYN_RTP_PKT_SIZE) return VORL_EPARAM;
    int h = handle_of(p);
    const u8* d = packet->pkt.d;
    s32 len = packet->pkt.len;
    if (vorl_rtp_refused(d, len) || len < 2) {
        VORL_LOG_ERROR(p->log_level, h, "Handle %d received invalid rtp_rtcp packet!(length=%d)\n", h, (int)len);
        return VORL_ENOTSUPP;
    }
    // An RTCP packet received while waiting replaces the one held before, so at most the latest is
    // kept. The extra reference keeps it alive after the caller puts its own.
    if (vorl_rtp_is_rtcp_type(d[1])) {
        release_held(ins);
        VORL_LOG_INFO(p->log_level, h, "%u %u %u\n", packet->line, packet->pkt_source, packet->flags);
        vorl_atomic_inc(&packet->ref);
        packet->line = DYN_RTP_HELD_LINE;
        vorl_list_add_tail(&packet->node, &ins->pending_list);
        return VORL_OK;
    }
    // The SSRC of the rate limit needs a whole fixed header.
    if (len < 12) {
        VORL_LOG_ERROR(p->log_level, h, "Handle %d received invalid rtp_rtcp packet!(length=%d)\n", h, (int)len);
        return VORL_ENOTSUPP;
    }
    const vorl_core_services_t* core = vorl_core_services();
    vorl_entry_t* e = entry_of(p);
    void* ext = nullptr;
    // The raw callback is fetched only when entry and core exist and the packet is not flagged
    // PKT_RECV_CLEAR.
    recv_rtp_cb callback = e && core && !(packet->flags & PKT_RECV_CLEAR) ? core->entry_recv_packet_cb(e, &ext) : nullptr;
    // What the next implementation gets: the packet as it came, or, once the raw callback has
    // seen it, the packet as the callback left it (decrypted, its payload type perhaps mapped),
    // flagged so that it is neither decrypted nor offered to the callback again.
    vorl_pkt_t* handed = packet;
    vorl_pkt_t* copy = nullptr;
    if (callback) {
        // With a decryptor the callback sees a decrypted copy, and the received packet itself is
        // left as it came. A failure to allocate or decrypt ends the packet with that code, and a
        // copy that was made is put first.
        if (p->sec_dec) {
            copy = vorl_rtp_recv_copy(e, packet);
            if (!copy) {
                VORL_LOG_WARNING(p->log_level, h, "decrypt for rtp callback failed with alloc pkt\n");
                return VORL_ENOMEMORY;
            }
            s32 ret = sec_unprotect(p->sec_dec, copy);
            if (ret != VORL_OK) {
                vorl_pkt_put(copy);
                VORL_LOG_WARNING(p->log_level, h, "decrypt for rtp callback failed ret = %d\n", (int)ret);
                return ret;
            }
            handed = copy;
        } else if (d[0] & 0x20) {
            vorl_print_error("h=%d not encrypt but has padding bit\n", h);
        }
        s32 ret = VORL_OK;
        // stop is the offer's own result, and ret is what it reports for the callback.
        s32 stop = vorl_rtp_offer_raw(p, callback, ext, handed, dyn_rtp_recv, ins, &ret);
        bool frames = stop == VORL_OK && core->entry_has_frame_cb(e) == TRUE;
        // The SSRC of the rate limit needs a whole fixed header in what is handed on.
        if (stop != VORL_OK || ret == VORL_HK_DROP || !frames || handed->pkt.len < 12) {
            if (copy) vorl_pkt_put(copy);
            if (stop != VORL_OK) return VORL_HK_DROP;
            return ret == VORL_HK_DROP || !frames ? ret : VORL_HK_DROP;
        }
        vorl_rtp_hand_on_clear(handed);
    }
    // Read from handed, since the callback may have mapped the type in it.
    u32 pt = handed->pkt.d[1] & 0x7F;
    // FEC packets (type 124) are dropped without choosing an implementation.
    if (pt == DYN_RTP_FEC_PT) {
        if (copy) vorl_pkt_put(copy);
        return VORL_HK_DROP;
    }
    p->configs.media_type = pt;
    // Bytes 8..11 of the fixed header, read big-endian.
    u32 ssrc = vorl_get_be32(handed->pkt.d + 8);
    s32 ret = vorl_rwlock_released(p->rwlock, vorl_rwlock_guard::read, [&]() -> s32 {
        // The rate limit is asked first, so a limited packet returns its code before any switch
        // and leaves the dynamic object bound.
        s32 limited = packetizer_ratelimit_switch_channel(p, packet_time(packet), ssrc, u8(pt));
        if (limited != VORL_OK) return limited;
        s32 ret = switch_stack(p, ins, false);
        if (ret != VORL_OK) {
            VORL_LOG_ERROR(p->log_level, h, "switch_recv_stack failed (ret=%d)\n", (int)ret);
            return ret;
        }
        // The entry is told the receive type before the packet reaches the new implementation.
        if (e && core) core->set_recv_ptype(e, pt);
        packetizer_recv(p, handed, flags);
        dispose(p, ins);
        return VORL_OK;
    });
    // The copy is put once the lock is taken back, whether or not the switch succeeded; the new
    // implementation received it during the call.
    if (copy) vorl_pkt_put(copy);
    return ret;
}

void dyn_rtp_dump_instance(vorl_packetizer_t* p) {
    if (!p) return;
    const vorl_packetizer_configs_t& c = p->configs;
    vorl_print("type=dynamic\n");
    vorl_print("media_type=%u packetizer_type=%u version=%u channel_id=%d send=%d strip=%d rtcp_status=%d oh=20%%\n",
               c.media_type, c.packetizer_type, c.version, (int)c.channel_id, (int)c.send, (int)c.strip_rtp_ex,
               (int)c.rtcp_status);
    // The cname is shown only while the dynamic object is still bound.
    if (dyn_rtp_ins_t* ins = dyn_of(p)) vorl_print("\tcname:%s\n", ins->cname);
}

namespace {

// Starts from the named RTP template and overrides the operations the waiting state handles. The
// rtx and stored-setting operations are wired generically through dyn_of.
vorl_packetizer_impl_t make_manager() {
    vorl_packetizer_impl_t t = vorl_rtp_impl_named("dynamic_rtp");
    vorl_packetizer_ops_t& o = t.ops;
    o.create = dyn_rtp_create_instance;
    o.destroy = dyn_rtp_destroy_instance;
    o.recv = dyn_rtp_recv;
    o.app_send = dyn_rtp_app_send;
    o.set_send_ptype = dyn_rtp_set_send_ptype;
    o.set_recv_ptype = dyn_rtp_set_recv_ptype;
    vorl_rtp_wire_rtx<dyn_rtp_ins_t, dyn_of>(o);
    vorl_rtp_wire_stored<dyn_rtp_ins_t, dyn_of>(o);
    o.set_sourceid = dyn_rtp_set_sourceid;
    o.get_sourceid = dyn_rtp_get_sourceid;
    o.set_remote_sourceid = dyn_rtp_set_remote_sourceid;
    o.get_remote_sourceid = dyn_rtp_get_remote_sourceid;
    o.start_send = dyn_rtp_start_send;
    o.reset_send = dyn_rtp_reset;
    o.start_recv = dyn_rtp_start_recv;
    o.reset_recv = dyn_rtp_reset;
    o.request_keyframe = dyn_rtp_request_keyframe;
    o.enable_send_bwe = dyn_rtp_enable_bwe;
    o.enable_recv_bwe = dyn_rtp_enable_bwe;
    o.dump_instance = dyn_rtp_dump_instance;
    return t;
}

// Built once on first use and shared by dyn_rtp_template and dyn_rtp_init.
vorl_packetizer_impl_t& manager() {
    static vorl_packetizer_impl_t t = make_manager();
    return t;
}

}  // namespace

vorl_packetizer_impl_t* dyn_rtp_template(void) { return &manager(); }

s32 dyn_rtp_init(void) {
    return vorl_rtp_register(&manager());
}
