// "zav_media_impl": media stages of legacy payload types over the legacy frame sender and
// receiver. A send stage owns one CZavNetSnd, a receive stage one CZavNetRcv; their RTP
// and RTCP objects send through the stage's send_to link. The stages are listed for the
// thread "zav_rtcp_proces", which runs their RTCP timers every 5 s.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include <pthread.h>

#include "source/media/vorl_media_impls.h"
#include "source/media/zav_impl/zav_netrcv.h"
#include "source/media/zav_impl/zav_netsnd.h"
#include "source/media/zav_impl/zav_rtcp.h"
#include "source/media/zav_impl/zav_rtp.h"
#include "source/os/vorl_util.h"

using zav::CZavNetRcv;
using zav::CZavNetSnd;
using zav::FRAMEHDR;
using zav::PFRAMEHDR;
using zav::TAddr;
using zav::TRSParam;
using zav::TZavRcvStatistics;

namespace {

// The largest frame size given to the sender and receiver at creation, and the largest frame
// zav_media_frame_cb copies up.
constexpr u32 kMaxFrameSize = 524288;
constexpr u32 kNetBand = 100;
constexpr u8 kFrameRate = 30;
// 5 s in microseconds, the sleep between RTCP passes.
constexpr u32 kRtcpPeriodUs = 5000000;
// Passed with every SetAudioResend call.
constexpr s32 kAudioResendSpan = 5;
// Passed unchanged to the receiver's ResetRSFlag.
constexpr TRSParam kRecvSpans = {40, 80, 120, 0};

// start_ms holds the capture time of the first frame zav_app_send accepts, and last_ms that of the
// latest.
struct zav_media_status {
    u16 last_sn;
    u16 padding;
    s32 last_frame_id;
    u32 last_timestamp;
    u64 start_ms;
    u64 last_ms;
};

// The per-stage record kept in the stage's priv. zav_create makes exactly one of recv and send,
// chosen by options.send. send_enabled and recv_enabled follow the start calls and decide whether
// the RTCP pass serves the object. start_ts and start_seq keep the last sync values applied, for
// zav_dump.
struct zav_media_ins {
    vorl_media_t* base;
    BOOL32 send_enabled;
    BOOL32 recv_enabled;
    zav_media_status status;
    CZavNetRcv* recv;
    CZavNetSnd* send;
    u32 start_ts;
    u16 start_seq;
};

// The template and the list of the stages bound to it; the template's lock guards the
// list (the manager lock).
struct zav_media_impl {
    // Handed to media_register_impl by zav_media_init after its ops are filled in.
    vorl_media_impl_t tmpl;
    vorl_rwlock_t* lock;
    vorl_list_t instance_header;
    // Every add or removal of a node changes count under the write lock, so count follows the list
    // length.
    u32 count;
} g_zav;

// Bit sets over payload types 0..255, made of 8 words of 32 bits.
u32 g_video_set[8];
u32 g_audio_set[8];

// For example, type 97 sets bit 1 of word 3, since 97 = 3 * 32 + 1.
void add_type(u32* set, u32 t) { set[t / 32] |= 1u << (t % 32); }
bool in_set(const u32* set, u32 t) { return t < 256 && ((set[t / 32] >> (t % 32)) & 1u); }
// Only the low byte counts, so 0x161 tests as 97.
bool zav_video(u32 t) { return in_set(g_video_set, t & 0xffu); }
bool zav_audio(u32 t) { return in_set(g_audio_set, t & 0xffu); }
// Same class: both legacy video or both legacy audio.
bool same_class(u32 a, u32 b) { return (zav_video(a) && zav_video(b)) || (zav_audio(a) && zav_audio(b)); }

// A null stage, or a stage without a record, gives nullptr.
zav_media_ins* ins_of(vorl_media_t* m) { return m ? static_cast<zav_media_ins*>(m->priv) : nullptr; }

// Leaves the manager list; harmless for a stage already out of it.
void unlink(vorl_media_t* m) {
    // The write lock waits for any RTCP pass in progress, so once unlink returns, the pass thread
    // no longer reaches this stage.
    SDL_RwlockWrlock(g_zav.lock);
    if (vorl_list_linked(&m->instance.node)) {
        vorl_list_del(&m->instance.node);
        g_zav.count--;
    }
    SDL_RwlockUnlock(g_zav.lock);
}

// A stage whose switch failed stays with this implementation: back on the list, so that
// it keeps its RTCP timer.
void relink(vorl_media_t* m) {
    SDL_RwlockWrlock(g_zav.lock);
    if (!vorl_list_linked(&m->instance.node)) {
        vorl_list_add_tail(&m->instance.node, &g_zav.instance_header);
        g_zav.count++;
    }
    SDL_RwlockUnlock(g_zav.lock);
}

// Unbinds the legacy objects from the stage (the RTCP object only when the RTP one let
// go) and deletes them with the record.
void dispose(zav_media_ins* ins) {
    // The record came from calloc and the objects from new, so the record is freed with free and
    // the objects with delete. ins must not be used afterwards.
    if (ins->send) {
        if (ins->send->GetRtp() && ins->send->GetRtp()->SetTransport(nullptr) == 0 && ins->send->GetRtcp())
            ins->send->GetRtcp()->SetTransport(nullptr);
        delete ins->send;
    }
    if (ins->recv) {
        if (ins->recv->GetRtp() && ins->recv->GetRtp()->SetTransport(nullptr) == 0 && ins->recv->GetRtcp())
            ins->recv->GetRtcp()->SetTransport(nullptr);
        delete ins->recv;
    }
    free(ins);
}


// Builds the sender or the receiver and binds its RTP object to the stage as transport. The RTCP
// object is bound only when that bind returned 0. The stage then joins the manager list. The
// receiver's callback context is the record itself, which zav_media_frame_cb casts back.
s32 zav_create(vorl_media_t* m, const media_create_cfg_t*) {
    if (!m || m->options.id < 0) return VORL_EPARAM;
    if (!is_zav_support_media_type(m->options.media_type)) return VORL_ENOTSUPP;
    auto* ins = static_cast<zav_media_ins*>(calloc(1, sizeof(zav_media_ins)));
    if (!ins) return VORL_ENOMEMORY;
    ins->base = m;
    u8 type = static_cast<u8>(m->options.media_type);
    zav::CZavRtp* rtp = nullptr;
    zav::CZavRtcp* rtcp = nullptr;
    if (m->options.send) {
        ins->send = new (std::nothrow) CZavNetSnd();
        if (ins->send) {
            ins->send->Create(kMaxFrameSize, kNetBand, kFrameRate, type, 0);
            rtp = ins->send->GetRtp();
            rtcp = ins->send->GetRtcp();
        }
    } else {
        ins->recv = new (std::nothrow) CZavNetRcv();
        if (ins->recv) {
            ins->recv->Create(kMaxFrameSize, zav_media_frame_cb, reinterpret_cast<uintptr_t>(ins), 0);
            rtp = ins->recv->GetRtp();
            rtcp = ins->recv->GetRtcp();
        }
    }
    if (!ins->send && !ins->recv) {
        free(ins);
        return VORL_ENOMEMORY;
    }
    if (rtp && rtp->SetTransport(m) == 0 && rtcp) rtcp->SetTransport(m);
    // priv is set before the stage joins the list, so the RTCP pass never finds a linked stage
    // without its record.
    m->priv = ins;
    m->options.is_audio = zav_audio(type);
    SDL_RwlockWrlock(g_zav.lock);
    vorl_list_add_tail(&m->instance.node, &g_zav.instance_header);
    g_zav.count++;
    SDL_RwlockUnlock(g_zav.lock);
    VORL_LOG_INFO(m->log_level, m->options.id, "create media instance: zav %p\n", static_cast<void*>(&m->instance.node));
    return VORL_OK;
}

// Unlinking comes first, so the RTCP thread cannot reach the objects that dispose deletes. priv is
// cleared before dispose, so ins_of returns nullptr from then on.
s32 zav_destroy(vorl_media_t* m) {
    if (!m) return VORL_EPARAM;
    unlink(m);
    zav_media_ins* ins = ins_of(m);
    m->priv = nullptr;
    if (ins) dispose(ins);
    VORL_LOG_INFO(m->log_level, m->options.id, "destroy media instance: zav\n");
    return VORL_OK;
}

// Declared ahead because zav_start_send applies these settings.
s32 zav_set_red(vorl_media_t* m, BOOL32 enable, media_red_cfg_t* cfg);
s32 zav_set_red_count(vorl_media_t* m, u32 count);
s32 zav_set_start_ts(vorl_media_t* m, u32 ts);
s32 zav_set_seq(vorl_media_t* m, u16 seq);
s32 zav_set_sync_type(vorl_media_t* m, u32 type);
s32 zav_set_nack(vorl_media_t* m, BOOL32 enable);

// hex chooses %x or %d for the value. A result other than VORL_OK is logged as a warning, and
// success as info.
void log_sync_step(vorl_media_t* m, const char* what, u32 value, s32 ret, bool hex) {
    const vorl_media_options_t* o = &m->options;
    if (ret != VORL_OK) {
        if (hex)
            VORL_LOG_WARNING(m->log_level, o->id, "[h=%d] sync set send %s to 0x%x failed with %d\n", o->id, what, value, ret);
        else
            VORL_LOG_WARNING(m->log_level, o->id, "[h=%d] sync set send %s to %d failed with %d\n", o->id, what, value, ret);
    } else if (hex) {
        VORL_LOG_INFO(m->log_level, o->id, "[h=%d] sync set send %s to 0x%x succeed\n", o->id, what, value);
    } else {
        VORL_LOG_INFO(m->log_level, o->id, "[h=%d] sync set send %s to %d succeed\n", o->id, what, value);
    }
}

// send_enabled is set first because zav_set_red and the sync setters reach the sender only once it
// is TRUE. Each step's failure is only logged, and every path past the type check returns VORL_OK.
// Video stages get sync type 0.
s32 zav_start_send(vorl_media_t* m) {
    zav_media_ins* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    vorl_media_options_t* o = &m->options;
    u32 type = o->media_type & 0xffu;
    if (!is_zav_support_media_type(type)) {
        VORL_LOG_ERROR(m->log_level, o->id, "start send of unsupported media type %u\n", type);
        return VORL_ENOTSUPP;
    }
    ins->send_enabled = TRUE;
    if (vorl_is_audio_type(static_cast<u8>(type))) {
        o->is_audio = TRUE;
        media_red_cfg_t red{o->red_ptype};
        s32 ret = zav_set_red(m, o->is_red, &red);
        if (ret != VORL_OK)
            VORL_LOG_WARNING(m->log_level, o->id, "set send red to %d failed with %d\n", o->is_red, ret);
        ret = zav_set_red_count(m, o->red_count);
        if (ret != VORL_OK)
            VORL_LOG_WARNING(m->log_level, o->id, "set send red count to %d failed with %d\n", o->red_count, ret);
        if (o->sync_type == VORL_SYNC_TYPE_SSRCTS) {
            // The hash of the sync group id seeds both values. A hash of 0x12345678 gives start_ts
            // 0x12345678 and sequence number 0x5678, so stages sharing a group id start with the
            // same values.
            u32 h = vorl_bkdr_hash(o->sync_group_id);
            ins->start_ts = h;
            ins->start_seq = static_cast<u16>(h & 0xffffu);
            log_sync_step(m, "start_ts", h, zav_set_start_ts(m, h), true);
            log_sync_step(m, "seqnumber", ins->start_seq, zav_set_seq(m, ins->start_seq), true);
        }
        log_sync_step(m, "sync_type", o->sync_type, zav_set_sync_type(m, o->sync_type), false);
    } else {
        o->is_audio = FALSE;
        log_sync_step(m, "sync_type", 0, zav_set_sync_type(m, 0), false);
    }
    s32 ret = zav_set_nack(m, o->is_resend);
    if (ret != VORL_OK) VORL_LOG_WARNING(m->log_level, o->id, "set send nack to %d failed with %d\n", o->is_resend, ret);
    return VORL_OK;
}

// Stopping keeps the sender running: it still takes frames and gets its RTCP timer.
s32 zav_stop_send(vorl_media_t*) { return VORL_OK; }

// Only a sender is reset; a receiving stage returns VORL_OK with no effect.
s32 zav_reset_send(vorl_media_t* m) {
    zav_media_ins* ins = ins_of(m);
    if (ins && ins->send) ins->send->ResetSSRC(0);
    return VORL_OK;
}

// The flag is recorded even without a receiver object. The RTCP pass serves the receiver only
// while the flag is TRUE.
template <bool start>
s32 zav_start_stop_recv(vorl_media_t* m) {
    zav_media_ins* ins = ins_of(m);
    if (!ins) return VORL_OK;
    if (ins->recv) {
        if (start)
            ins->recv->StartRcv();
        else
            ins->recv->StopRcv();
    }
    ins->recv_enabled = start ? TRUE : FALSE;
    return VORL_OK;
}

s32 zav_nothing(vorl_media_t*) { return VORL_OK; }

// RTCP feedback goes to whichever object the stage holds, sender first. RTP on a sending stage is
// refused; otherwise the receiver's RTP object takes the packet. The source address stays zero
// unless it is IPv4, in which case it is copied in network order, as sin_addr and sin_port hold
// it.
s32 zav_recv(vorl_media_t* m, vorl_pkt_t* packet, u32) {
    zav_media_ins* ins = ins_of(m);
    if (!ins || !packet) return VORL_EPARAM;
    TAddr addr{};
    if (packet->remote && packet->remote->type == VORL_IPV4_ADDR) {
        addr.m_dwIP = packet->remote->addr.v4addr.sin_addr.s_addr;
        addr.m_wPort = packet->remote->addr.v4addr.sin_port;
    }
    if (!packet->media.d || packet->media.len <= 0) return VORL_EPARAM;
    if (packet->flags & PKT_FB_MSG) {
        zav::CZavRtcp* rtcp = ins->send ? ins->send->GetRtcp() : ins->recv ? ins->recv->GetRtcp() : nullptr;
        if (rtcp) rtcp->DealData(packet->media.d, packet->media.len, addr);
        return VORL_OK;
    }
    if (m->options.send) {
        VORL_LOG_ERROR(m->log_level, m->options.id, "Abnormal, Send-channel receive RTP packet %ld\n",
                       static_cast<long>(VORL_ENOTINITED));
        return VORL_ENOTINITED;
    }
    if (ins->recv && ins->recv->GetRtp()) ins->recv->GetRtp()->DealData(packet->media.d, packet->media.len, addr, TRUE);
    return VORL_OK;
}

// The low 16 bits of the frame's type must name a supported type of the stage's class. Audio
// frames may use any audio type; video frames must match media_type exactly. Capture times are
// recorded before the sender check, and a nonzero Send result becomes VORL_EUNDEF.
s32 zav_app_send(vorl_media_t* m, vorl_frame_t* frame, u32) {
    zav_media_ins* ins = ins_of(m);
    if (!ins || !frame || frame->data_size == 0) return VORL_EPARAM;
    u32 type = frame->media_type & 0xffffu;
    if (type > VORL_MEDIA_MAX_PTYPE || !is_zav_support_media_type(type)) {
        VORL_LOG_ERROR(m->log_level, m->options.id, "unsupport media type %d\n", static_cast<int>(frame->media_type));
        return VORL_ENOTSUPP;
    }
    bool audio = vorl_is_audio_type(static_cast<u8>(type));
    if (audio != (m->options.is_audio != 0)) return VORL_ECONFLICT;
    if (!audio && frame->media_type != m->options.media_type) return VORL_ECONFLICT;
    ins->status.last_ms = frame->capture_ts;
    if (ins->status.start_ms == 0) ins->status.start_ms = frame->capture_ts;
    FRAMEHDR hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.m_byMediaType = static_cast<u8>(type);
    hdr.m_pData = frame->data;
    hdr.m_dwDataSize = frame->data_size;
    hdr.m_dwSSRC = frame->source_id;
    if (audio) {
        hdr.m_byAudioMode = frame->param.audio.audio_mode;
    } else {
        hdr.m_tVideoParam.m_bKeyFrame = frame->param.video.key_frame;
        hdr.m_tVideoParam.m_wVideoWidth = frame->param.video.width;
        hdr.m_tVideoParam.m_wVideoHeight = frame->param.video.height;
        hdr.m_tVideoParam.m_bHighProfile = frame->param.video.high_profile;
    }
    if (!ins->send) return VORL_EUNDEF;
    return static_cast<u16>(ins->send->Send(&hdr, TRUE)) != 0 ? VORL_EUNDEF : VORL_OK;
}

}  // namespace

// A frame the receiver completed: copied into a frame of the instance (the receiver's
// buffer is valid only during this call) and handed up once media_recv has let go of
// the stage's lock.
void zav_media_frame_cb(PFRAMEHDR hdr, uintptr_t context) {
    auto* ins = reinterpret_cast<zav_media_ins*>(context);
    if (!ins || !hdr) return;
    vorl_media_t* m = ins->base;
    if (!m->chain.recv_to) {
        VORL_LOG_ERROR(m->log_level, m->options.id, "no frame receiver, ret=%d\n", VORL_ENOTINITED);
        return;
    }
    // The top bit of m_dwDataSize marks an incomplete video frame, and the low 31 bits give the
    // size. For example, 0x80000400 means 1024 bytes with complete FALSE.
    u32 size = hdr->m_dwDataSize & 0x7fffffffu;
    // Frames over kMaxFrameSize, or frames with no free frame to copy into, are dropped with a log
    // line.
    vorl_frame_t* frame = size <= kMaxFrameSize ? media_entry_frame(m, static_cast<s32>(size)) : nullptr;
    if (!frame) {
        VORL_LOG_ERROR(m->log_level, m->options.id, "no frame for %u bytes, ret=%d\n", size, VORL_ENOMEMORY);
        return;
    }
    frame->media_type = hdr->m_byMediaType;
    frame->source_id = hdr->m_dwSSRC;
    frame->capture_ts = hdr->m_dwTimeStamp;
    frame->frame_id = hdr->m_dwFrameID;
    frame->data_prelen = 0;
    frame->data_size = size;
    if (size && hdr->m_pData) memcpy(frame->data, hdr->m_pData, size);
    if (vorl_is_video_type(hdr->m_byMediaType)) {
        frame->param.video.complete = (hdr->m_dwDataSize & 0x80000000u) ? FALSE : TRUE;
        frame->param.video.key_frame = hdr->m_tVideoParam.m_bKeyFrame;
        frame->param.video.width = hdr->m_tVideoParam.m_wVideoWidth;
        frame->param.video.height = hdr->m_tVideoParam.m_wVideoHeight;
    } else {
        frame->param.audio.audio_mode = hdr->m_byAudioMode;
    }
    media_deliver_after_unlock(m, frame);
}

namespace {

// Called by the pace task: frames leave through the callback, never here. A recorded
// receive type of the other class (or of no legacy class) moves the stage on.
s32 zav_app_recv(vorl_media_t* m, vorl_frame_t**, u32) {
    zav_media_ins* ins = ins_of(m);
    if (!ins) return VORL_ENOTINITED;
    vorl_media_options_t* o = &m->options;
    u32 pt = media_entry_recv_ptype(m) & 0xffu;
    // A recorded type equal to the current one leaves everything as it is.
    if (pt == o->media_type) return VORL_ENOTINITED;
    // No packet has named a payload type yet (128): nothing to switch to.
    if (pt > VORL_MEDIA_MAX_PTYPE) return VORL_ENOTINITED;
    u32 last = o->last_media_type & 0xffffu;
    // A new type of the same legacy class is taken over in place. For example, going from 97 to
    // 101, both video, only changes media_type.
    if (is_zav_support_media_type(pt) && last <= VORL_MEDIA_MAX_PTYPE && same_class(pt, last)) {
        o->media_type = pt;
        return VORL_ENOTINITED;
    }
    VORL_LOG_INFO(m->log_level, o->id, "switch recv media impl: h=%d pt(old=%u new=%u) node=%p\n", o->id, o->media_type,
                  pt, static_cast<void*>(&m->instance.node));
    // The stage lock is released for the switch and retaken in read mode before either return. The
    // stage leaves the list before media_type changes and the new instance is made.
    SDL_RwlockUnlock(m->rwlock);
    unlink(m);
    o->media_type = pt;
    s32 ret = media_create_instance_impl(m);
    if (ret != VORL_OK) {
        relink(m);
        SDL_RwlockRdlock(m->rwlock);
        VORL_LOG_ERROR(m->log_level, o->id, "create new instance fail %ld\n", static_cast<long>(ret));
        return VORL_ENOTINITED;
    }
    o->last_media_type = pt;
    // Receiving restarts if it was on. Red and nack are switched off and on again with the new
    // payload type.
    if (ins->recv_enabled) media_start_recv(m);
    if (o->is_red) {
        media_red_cfg_t red{pt};
        media_set_red(m, FALSE, &red);
        media_set_red(m, TRUE, &red);
    }
    if (o->is_resend) {
        media_set_nack(m, FALSE);
        media_set_nack(m, TRUE);
    }
    SDL_RwlockRdlock(m->rwlock);
    // ins was captured on entry, so the old record and its receiver are deleted only after the new
    // instance is made and started.
    dispose(ins);
    return VORL_ENOTINITED;
}

// Works like the receive-side switch. A type of the same legacy class only replaces media_type;
// any other type moves the stage to a new instance, with the stage lock released and retaken in
// write mode on both exits. A failed creation returns its own error.
s32 zav_set_send_ptype(vorl_media_t* m, u32 ptype, u32, s32) {
    zav_media_ins* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    vorl_media_options_t* o = &m->options;
    if (ptype == o->media_type) return VORL_OK;
    u32 cur = o->media_type & 0xffffu;
    if (is_zav_support_media_type(ptype & 0xffu) && cur <= VORL_MEDIA_MAX_PTYPE && same_class(ptype, cur)) {
        o->media_type = ptype;
        return VORL_OK;
    }
    VORL_LOG_INFO(m->log_level, o->id, "switch send media impl: h=%d pt(old=%u new=%u)\n", o->id, o->media_type,
                  ptype & 0xffu);
    SDL_RwlockUnlock(m->rwlock);
    unlink(m);
    o->media_type = ptype;
    s32 ret = media_create_instance_impl(m);
    if (ret != VORL_OK) {
        relink(m);
        SDL_RwlockWrlock(m->rwlock);
        VORL_LOG_ERROR(m->log_level, o->id, "create new instance fail %ld\n", static_cast<long>(ret));
        return ret;
    }
    if (ins->send_enabled) media_start_send(m);
    SDL_RwlockWrlock(m->rwlock);
    dispose(ins);
    return VORL_OK;
}

// A sender passes 0 as its spans and a receiver passes kRecvSpans. Any nonzero result becomes
// VORL_EUNDEF.
s32 zav_set_nack(vorl_media_t* m, BOOL32 enable) {
    zav_media_ins* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    u16 ret = 0;
    if (ins->send) {
        ret = ins->send->ResetRSFlag(0, enable);
    } else if (ins->recv) {
        ret = ins->recv->ResetRSFlag(kRecvSpans, enable);
    }
    return ret ? VORL_EUNDEF : VORL_OK;
}

bool audio_sender(vorl_media_t* m) { return m->options.is_audio && m->options.send; }

// Only audio sending stages take red. On a started sender the setting goes straight to
// SetAudioResend. Before the start it is stored in the options, from which zav_start_send applies
// it.
s32 zav_set_red(vorl_media_t* m, BOOL32 enable, media_red_cfg_t* cfg) {
    zav_media_ins* ins = ins_of(m);
    if (!ins || !cfg) return VORL_EPARAM;
    if (!audio_sender(m)) return VORL_ENOTSUPP;
    if (ins->send && ins->send_enabled)
        return ins->send->SetAudioResend(enable ? 1 : 0, kAudioResendSpan) ? VORL_EUNDEF : VORL_OK;
    m->options.is_red = enable;
    m->options.red_ptype = cfg->red_ptype;
    return VORL_OK;
}

// The count is stored even when the stage is not an audio sender. On a started sender with red on,
// a count of 0 turns audio resend off and any other count turns it on.
s32 zav_set_red_count(vorl_media_t* m, u32 count) {
    zav_media_ins* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    m->options.red_count = count;
    if (!audio_sender(m)) return VORL_ENOTSUPP;
    if (ins->send && ins->send_enabled && m->options.is_red)
        return ins->send->SetAudioResend(count ? 1 : 0, kAudioResendSpan) ? VORL_EUNDEF : VORL_OK;
    return VORL_OK;
}

// The sync settings reach a started audio sender; before the start they are applied by
// zav_start_send.
template <typename Apply>
s32 sync_setting(vorl_media_t* m, Apply apply) {
    zav_media_ins* ins = ins_of(m);
    if (!ins) return VORL_EPARAM;
    if (!audio_sender(m)) return VORL_ENOTSUPP;
    // Before the start nothing is applied or recorded here; zav_start_send sets the values from
    // the options.
    if (!ins->send_enabled || !ins->send) return VORL_OK;
    return apply(ins) ? VORL_EUNDEF : VORL_OK;
}

s32 zav_set_start_ts(vorl_media_t* m, u32 ts) {
    return sync_setting(m, [&](zav_media_ins* ins) {
        // start_ts is recorded before SetTimestamp runs, whatever its result.
        ins->start_ts = ts;
        return ins->send->SetTimestamp(ts);
    });
}

s32 zav_set_seq(vorl_media_t* m, u16 seq) {
    return sync_setting(m, [&](zav_media_ins* ins) {
        ins->start_seq = seq;
        return ins->send->SetSeqNum(seq);
    });
}

s32 zav_set_sync_type(vorl_media_t* m, u32 type) {
    return sync_setting(m, [&](zav_media_ins* ins) { return ins->send->SetSyncType(type); });
}

// The setting is accepted and has no effect.
s32 zav_set_uep(vorl_media_t* m, BOOL32) { return m ? VORL_OK : VORL_EPARAM; }

// Only the packet count is copied out. Without a receiver it is written as 0 and VORL_EPARAM is
// returned.
s32 zav_get_recv_statis(vorl_media_t* m, netmodules_statis_t* out) {
    zav_media_ins* ins = ins_of(m);
    if (!ins || !out) return VORL_EPARAM;
    TZavRcvStatistics st;
    memset(&st, 0, sizeof(st));
    u16 ret = ins->recv ? ins->recv->GetStatistics(st) : 1;
    out->packets = st.m_dwPackNum;
    return ret ? VORL_EPARAM : VORL_OK;
}

void zav_dump(vorl_media_t* m) {
    zav_media_ins* ins = ins_of(m);
    if (!ins) return;
    const vorl_media_options_t* o = &m->options;
    vorl_print("media info --------------------------------\n");
    vorl_print("id=%d send=%d media_type=%u impl_type=zav bitrate=%u max_bitrate=%u max_frame_rate=%u max_frame_size=%u\n"
               "audio=%d rtx=%d red(enable=%d count=%lu) uep=%d\nmtu=%d postprocess=0x%x\nsync_type=%u sync_groupid=%s\n"
               "start_ts=0x%x start_seq=0x%x\n",
               o->id, o->send, o->media_type, o->media_bitrate, o->max_bitrate, o->max_frame_rate, o->max_frame_size,
               o->is_audio, o->is_resend, o->is_red, static_cast<unsigned long>(o->red_count), o->send_uep, o->mtu,
               o->postprocess_flag, o->sync_type, o->sync_group_id, ins->start_ts, ins->start_seq);
    if (!o->is_audio) {
        if (o->send)
            vorl_print("keyframe send cnt = %d\n", o->keyframe_send_cnt);
        else
            vorl_print("keyframe recv cnt = %d\n", m->statis.recv_keyframes);
    }
}

// Runs for the life of the process. The name has 15 characters, the most pthread_setname_np
// accepts on Linux with the terminating NUL.
int rtcp_thread(void*) {
    pthread_setname_np(pthread_self(), "zav_rtcp_proces");
    for (;;) {
        zav_media_rtcp_pass();
        usleep(kRtcpPeriodUs);
    }
    return VORL_OK;
}

}  // namespace

// The low 16 bits must not exceed VORL_MEDIA_MAX_PTYPE, and their low byte must lie in the video
// or audio set. For example, 97 passes as video and 8 as audio.
BOOL32 is_zav_support_media_type(u32 type) {
    u32 low = type & 0xffffu;
    return low <= VORL_MEDIA_MAX_PTYPE && (zav_video(low) || zav_audio(low)) ? TRUE : FALSE;
}

void zav_media_rtcp_pass(void) {
    // Returns at once before zav_media_init has made the lock, or after its creation failed.
    if (!g_zav.lock) return;
    // Read mode lets the pass walk the list while create, destroy and the type switches wait for
    // the write lock to link or unlink.
    SDL_RwlockRdlock(g_zav.lock);
    vorl_list_t* pos;
    vorl_list_for_each(pos, &g_zav.instance_header) {
        vorl_media_t* m = VORL_LIST_ENTRY(pos, vorl_media_t, instance.node);
        zav_media_ins* ins = ins_of(m);
        if (!ins) continue;
        // Each object gets its timer only while its stage has been started.
        if (m->options.send) {
            if (ins->send && ins->send_enabled) ins->send->DealRtcpTimer();
        } else if (ins->recv && ins->recv_enabled) {
            ins->recv->DealRtcpTimer();
        }
    }
    SDL_RwlockUnlock(g_zav.lock);
}

// The list and lock are set up first because the RTCP thread reads them. A failed thread start
// destroys the lock again. Both type sets are filled before media_register_impl makes the template
// known.
s32 zav_media_init(void) {
    vorl_list_init(&g_zav.instance_header);
    g_zav.count = 0;
    g_zav.tmpl.instance.name = "zav_media_impl";
    vorl_atomic_set(&g_zav.tmpl.instance.ref, 1);
    g_zav.lock = SDL_CreateRwlock();
    if (!g_zav.lock) return VORL_ENOMEMORY;
    if (!SDL_CreateThread(rtcp_thread, nullptr, 0)) {
        SDL_DestroyRwlock(g_zav.lock);
        g_zav.lock = nullptr;
        return VORL_EUNDEF;
    }
    vorl_media_ops_t* ops = &g_zav.tmpl.ops;
    ops->create = zav_create;
    ops->destroy = zav_destroy;
    ops->start_send = zav_start_send;
    ops->stop_send = zav_stop_send;
    ops->reset_send = zav_reset_send;
    ops->start_recv = zav_start_stop_recv<true>;
    ops->stop_recv = zav_start_stop_recv<false>;
    ops->reset_recv = zav_nothing;
    ops->recv = zav_recv;
    ops->send = zav_app_send;
    ops->app_recv = zav_app_recv;
    ops->set_send_ptype = zav_set_send_ptype;
    ops->set_nack = zav_set_nack;
    ops->set_red = zav_set_red;
    ops->set_red_count = zav_set_red_count;
    ops->set_uep = zav_set_uep;
    ops->get_recv_pkts_statis = zav_get_recv_statis;
    ops->set_send_start_timestamp = zav_set_start_ts;
    ops->set_send_seq_number = zav_set_seq;
    ops->set_send_sync_type = zav_set_sync_type;
    ops->dump_instance = zav_dump;
    for (u32 t : {31u, 33u, 34u, 97u, 101u, 107u}) add_type(g_video_set, t);
    for (u32 t : {2u, 4u, 8u, 9u, 15u, 18u, 96u, 99u, 102u, 103u}) add_type(g_audio_set, t);
    return media_register_impl(&g_zav.tmpl);
}
