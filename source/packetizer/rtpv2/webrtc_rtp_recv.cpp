// The receive path of the real-time packetizer: validity, RTCP to the channel, decryption,
// hook 3, FEC decoding, the raw-packet callback, the move to another implementation (on the
// payload type the callback leaves), the checks of source, payload type, sequence numbers
// and timestamps, the channel rebuild, statistics and delivery into the channel.
#include <string.h>

#include "source/common/vorl_byteorder.h"
#include "source/common/vorl_core_services.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/hook/vorl_hook.h"
#include "source/os/vorl_clock.h"
#include "source/os/vorl_rwlock_guard.h"
#include "source/os/vorl_util.h"
#include "source/packetizer/rtpv2/webrtc_rtp_ins.h"
#include "source/packetizer/vorl_rtp_params.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "webrtc/vorl_engine/vorl_channel_base.h"

namespace {

// Waits for the old channel on the receive task are bounded: every socket of the task
// waits with it. A rebuild that does not finish within them is retried by a later packet.
constexpr int kChannelWaitTries = 3;
constexpr u32 kChannelWaitMs = 10;

int handle_of(const vorl_packetizer_t* p) { return static_cast<int>(p->configs.channel_id); }

// After the packetizer's lock was let go: whether `ins` is still its object.
bool still_ours(vorl_packetizer_t* p, const webrtc_rtp_ins* ins) {
    return p->ops.recv == webrtc_rtp_recv && p->priv == ins;
}

u64 packet_time(const vorl_pkt_t* packet) { return packet->pkt.ts ? packet->pkt.ts : vorl_current_ts_us(); }

// Receive counters from one accepted RTP header (sequence-number gaps are errors).
// `fresh`: the packet that started a new source (its numbers are stored already).
void update_recv_statis(vorl_packetizer_t* p, webrtc_rtp_ins* ins, u16 sn, u32 ts, u32 pt, u64 now,
                        bool fresh = false) {
    netmodules_statis_t& st = p->statis.recv_data;
    webrtc_recv_rtp_params& r = ins->RecvParam;
    st.last_ts_us = now;
    if (fresh || (r.lastsn == 0 && r.lastts == 0)) {
        ++st.packets;
    } else {
        u16 d = static_cast<u16>(sn - r.lastsn);
        if (d == 0 || d >= 32768) return;
        if (d - 1) {
            st.errors += d - 1u;
            VORL_LOG_STATE_TRS(p->log_level, handle_of(p), "[Drop]sn current=%u last=%u\n", sn, r.lastsn);
        }
        ++st.packets;
    }
    r.lastsn = sn;
    r.lastts = ts;
    r.lastpt = pt;
}

enum class Rebuild { kNone, kSource, kOther, kTimeout, kRetry };

// A voice payload-type change that the channel absorbs by registration; kOther when the
// channel must be rebuilt.
Rebuild handle_audio_ptype_change(vorl_packetizer_t* p, webrtc_rtp_ins* ins, u32 pt) {
    webrtc_recv_rtp_params& r = ins->RecvParam;
    int h = handle_of(p);
    u32* store = nullptr;
    if (pt == WEBRTC_RTP_RED_PT && pt != r.Redtype)
        store = &r.Redtype;
    else if (pt == WEBRTC_RTP_CN_PT && pt != r.NPtype)
        store = &r.NPtype;
    else if (pt == WEBRTC_RTP_RED_PT || pt == WEBRTC_RTP_CN_PT)
        return Rebuild::kNone;
    else if (r.Ptype == WEBRTC_RTP_RED_PT)
        store = &r.Ptype;
    if (!store) {
        VORL_LOG_ERROR(p->log_level, h, "handle %d audio payload type changes, %d ---> %d\n", h, (int)r.Ptype, (int)pt);
        return Rebuild::kOther;
    }
    if (webrtc_set_audio_ptype(h, pt, p->configs.send) != VORL_OK) {
        VORL_LOG_WARNING(p->log_level, h, "handle %d set PT failed, PT %u\n", h, pt);
        return Rebuild::kOther;
    }
    *store = pt;
    return Rebuild::kNone;
}

// The timestamp checks of a packet that needs no rebuild; VORL_ENOTSUPP for a step back
// too large to be a reordering. Odd timestamps are logged and the packet goes on.
s32 check_timestamps(vorl_packetizer_t* p, webrtc_rtp_ins* ins, u16 sn, u32 ts, u32 pt, u64 now) {
    webrtc_recv_rtp_params& r = ins->RecvParam;
    int h = handle_of(p);
    r.lastus = now;
    if (sn == r.lastsn) return VORL_OK;
    u64 t = g_packet_timeout_us / 1000;
    u64 limit = (ins->IsAudio ? 32 : 90) * t;
    u16 d = static_cast<u16>(sn - r.lastsn);
    if (d < 32768) {
        if (static_cast<s32>(ts - r.lastts) < 0)
            VORL_LOG_WARNING(p->log_level, h, "h=%d pt=%u timestamp error, ts(%u -> %u), sn(%d -> %d)\n", h, pt, r.lastts,
                             ts, r.lastsn, sn);
        u32 pacts = ts - r.lastts;
        if (pacts > limit)
            VORL_LOG_WARNING(p->log_level, h, "h=%d pt=%u timestamp jump too large, ts(%u -> %u), sn(%d -> %d)\n", h,
                             pt, r.lastts, ts, r.lastsn, sn);
        if (ins->IsAudio && d != 1) pacts /= d;
        if (pacts != 0) {
            if (r.average_ts_per_frame == 0) {
                r.average_ts_per_frame = pacts;
            } else {
                r.average_ts_per_frame = static_cast<u32>((pacts + 63ull * r.average_ts_per_frame) >> 6);
                VORL_LOG_STATE(p->log_level, h, "average_ts_per_frame=%u\n", r.average_ts_per_frame);
            }
        }
        if (ins->IsAudio && pt == 0) {
            if (r.auto_pacms_check_us == 0) r.auto_pacms_check_us = now;
            if (now - r.auto_pacms_check_us > 2000000) {
                if (r.auto_pacms_ts_span == 0) {
                    r.auto_pacms_ts_span = r.average_ts_per_frame;
                    webrtc_set_audio_ptype_ex(h, 0, 0, r.average_ts_per_frame);
                    VORL_LOG_INFO(p->log_level, h, "audio set fps: pt=%u pacts=%u\n", 0u, r.average_ts_per_frame);
                } else if (r.average_ts_per_frame > r.auto_pacms_ts_span * 6 / 5 ||
                           r.average_ts_per_frame < r.auto_pacms_ts_span * 4 / 5) {
                    VORL_LOG_WARNING(p->log_level, h, "audio check fps: pt=%u pacts=%u pacts_cur=%u\n", 0u,
                                     r.auto_pacms_ts_span, r.average_ts_per_frame);
                }
                r.average_ts_per_frame = 0;
                r.auto_pacms_check_us = now;
            }
        }
        return VORL_OK;
    }
    if (static_cast<s32>(ts - r.lastts) > 0)
        VORL_LOG_WARNING(p->log_level, h, "h=%d pt=%u timestamp error, ts(%u -> %u), sn(%d -> %d)\n", h, pt, r.lastts, ts,
                         r.lastsn, sn);
    if (static_cast<u32>(r.lastts - ts) > limit) {
        VORL_LOG_WARNING(p->log_level, h, "h=%d pt=%u timestamp jump backward too large, ts(%u -> %u), sn(%d -> %d)\n",
                         h, pt, r.lastts, ts, r.lastsn, sn);
        return VORL_ENOTSUPP;
    }
    return VORL_OK;
}

// Disables the old channel and releases it until the holder reports it destroyed, then
// builds the channel for the new source; both with bounded waits. Called with the
// packetizer's and the instance's reader locks let go. Without a stack of its own the
// object may still find an old receive channel of its handle: after a move to another
// implementation and straight back, the media stage's fetch may not have seen the move
// and keeps its reference to the channel the replaced object built. That channel is
// released the same way, or the new one could never be built ("not freed" on every
// packet).
s32 rebuild_channel(webrtc_rtp_ins* ins, const webrtc::RTPHeader& hdr, u64 now,
                    u32 timeout_cnt) {
    s32 ret = VORL_EBUSY;
    for (int i = 0; i < kChannelWaitTries && ret == VORL_EBUSY; ++i) {
        if (i) vorl_sleep_ms(kChannelWaitMs);
        ret = ins->RtpStack || ins->HasLeftOverChannel() ? ins->ReleaseChannelSync() : VORL_OK;
    }
    if (ret != VORL_OK) return ret;
    webrtc_recv_rtp_params& r = ins->RecvParam;
    u32 pt = hdr.payloadType;
    r.average_ts_per_frame = 0;
    r.ssrc = hdr.ssrc;
    r.lastsn = hdr.sequenceNumber;
    r.lastts = hdr.timestamp;
    if (vorl_is_video_type(static_cast<u8>(pt))) {
        r.Ptype = pt;
    } else {
        if (pt == WEBRTC_RTP_CN_PT) {
            r.NPtype = pt;
        } else {
            r.Ptype = pt;
            if (pt == WEBRTC_RTP_RED_PT) r.Redtype = pt;
        }
        r.auto_pacms_ts_span = 0;
        r.auto_pacms_check_us = 0;
    }
    r.lastus = now;
    r.timeout_cnt = timeout_cnt;
    ret = VORL_EBUSY;
    for (int i = 0; i < kChannelWaitTries && ret == VORL_EBUSY; ++i) {
        if (i) vorl_sleep_ms(kChannelWaitMs);
        ret = ins->CreateRtpStack();
    }
    return ret;
}

s32 choose_after_callback(vorl_packetizer_t* p, webrtc_rtp_ins* ins, vorl_pkt_t* packet, u32 flag, bool* moved);

// The step for one RTP packet, received or recovered. `choose`: the template choice for this
// packet waits for the raw callback, which may map its payload type (`flag` goes with a move).
s32 _rtp_recv_pkt(vorl_packetizer_t* p, webrtc_rtp_ins* ins, vorl_pkt_t* packet, bool recovered, bool choose = false,
                  u32 flag = 0) {
    const vorl_core_services_t* core = vorl_core_services();
    vorl_entry_t* e = ins->entry();
    int h = handle_of(p);
    u64 now = packet_time(packet);

    // The application's raw callback sees the packet first and may change its length; a
    // packet handed over clear by another implementation was offered to it there.
    void* ext = nullptr;
    recv_rtp_cb callback =
        e && core && !(packet->flags & PKT_RECV_CLEAR) ? core->entry_recv_packet_cb(e, &ext) : nullptr;
    if (callback) {
        s32 ret = VORL_OK;
        if (s32 stop = vorl_rtp_offer_raw(p, callback, ext, packet, webrtc_rtp_recv, ins, &ret)) return stop;
        if (ret == VORL_HK_DROP) {
            webrtc::RTPHeader taken;
            if (ins->HeaderParser->Parse(packet->pkt.d, static_cast<size_t>(packet->pkt.len), &taken))
                update_recv_statis(p, ins, taken.sequenceNumber, taken.timestamp, taken.payloadType, now);
            return VORL_HK_DROP;
        }
    }
    if (choose) {
        bool moved = false;
        s32 ret = choose_after_callback(p, ins, packet, flag, &moved);
        if (moved || ret != VORL_OK) return ret;
    }

    webrtc::RTPHeader hdr;
    if (!ins->HeaderParser->Parse(packet->pkt.d, static_cast<size_t>(packet->pkt.len), &hdr)) return VORL_ENOTSUPP;
    if (ins->RecvParam.enabled != TRUE) return VORL_ENOTINITED;
    webrtc_recv_rtp_params& r = ins->RecvParam;
    u32 pt = hdr.payloadType;

    Rebuild rebuild = Rebuild::kNone;
    if (r.Ptype > 127) {
        VORL_LOG_WARNING(p->log_level, h, "handle %d PT invalid, PT %lu\n", h, static_cast<unsigned long>(r.Ptype));
        rebuild = Rebuild::kOther;
    } else if ((pt < 256 && vorl_is_audio_type(static_cast<u8>(pt)) && !ins->IsAudio) ||
               (vorl_is_video_type(static_cast<u8>(pt)) && ins->IsAudio)) {
        VORL_LOG_WARNING(p->log_level, h, "handle %d type %d  rtp stack received %d type packet drop\n", h, (int)r.Ptype,
                         (int)pt);
        return VORL_ECONFLICT;
    } else if (hdr.ssrc != 0 && hdr.ssrc != r.ssrc) {
        rebuild = Rebuild::kSource;
    } else if (pt != r.Ptype && pt != WEBRTC_RTP_FEC_PT) {
        if (!ins->IsAudio) {
            VORL_LOG_ERROR(p->log_level, h, "handle %d video payload type changes, %d ---> %d\n", h, (int)r.Ptype, (int)pt);
            rebuild = Rebuild::kOther;
        } else {
            rebuild = handle_audio_ptype_change(p, ins, pt);
        }
    }
    // Only a step forward in time is a silence: a packet stamped before the last one (a
    // reordered, retransmitted or rebuilt packet) must not wrap into a huge gap.
    if (rebuild == Rebuild::kNone && r.lastus != 0 && now > r.lastus && now - r.lastus > g_packet_timeout_us) {
        VORL_LOG_WARNING(p->log_level, h,
                         "h=%d pt=%u recv time jump too large,us(%llu->%llu diff=%llu) ts(%u->%u) sn(%d->%d)\n", h, pt,
                         static_cast<unsigned long long>(r.lastus), static_cast<unsigned long long>(now),
                         static_cast<unsigned long long>(now - r.lastus), r.lastts, hdr.timestamp, r.lastsn,
                         hdr.sequenceNumber);
        rebuild = Rebuild::kTimeout;
    }
    // A rebuild that failed earlier is tried again with this packet.
    if (rebuild == Rebuild::kNone && !ins->RtpStack) rebuild = Rebuild::kRetry;
    if (rebuild == Rebuild::kNone) {
        s32 ret = check_timestamps(p, ins, hdr.sequenceNumber, hdr.timestamp, pt, now);
        if (ret != VORL_OK) return ret;
    } else {
        u32 timeout_cnt = r.timeout_cnt + (rebuild == Rebuild::kTimeout ? 1 : 0);
        u32 old_ssrc = r.ssrc;
        vorl_rwlock_t* entry_lock = e && core ? core->entry_rwlock(e) : nullptr;
        s32 ret = vorl_rwlock_released(p->rwlock, vorl_rwlock_guard::read, [&]() -> s32 {
            if (old_ssrc != 0 && rebuild != Rebuild::kRetry) {
                s32 limited = packetizer_ratelimit_switch_channel(p, now, hdr.ssrc, static_cast<u8>(pt));
                if (limited != VORL_OK) return limited;
            }
            if (rebuild == Rebuild::kSource)
                VORL_LOG_WARNING(p->log_level, h, "handle %d ssrc changed, 0x%x ---> 0x%x\n", h, old_ssrc, hdr.ssrc);
            return vorl_rwlock_released(entry_lock, vorl_rwlock_guard::read,
                                        [&] { return rebuild_channel(ins, hdr, now, timeout_cnt); });
        });
        if (!still_ours(p, ins)) return VORL_ENOTINITED;
        if (ret != VORL_OK) return ret;
    }
    update_recv_statis(p, ins, hdr.sequenceNumber, hdr.timestamp, pt, now, rebuild != Rebuild::kNone);
    if (ins->RtpStack && ins->RecvCallback)
        ins->RecvCallback->IncomingRTPPacket(reinterpret_cast<const int8_t*>(packet->pkt.d), packet->pkt.len, nullptr, 0,
                                             now / 1000, recovered ? 1 : 0, nullptr);
    return VORL_OK;
}

// Whether payload type `pt`, other than the current one, stays with this template: a type
// of the same set as the last one received.
bool stays_in_set(const webrtc_recv_rtp_params& r, u32 pt) {
    bool video = webrtc_rtp_supports_video(pt), audio = webrtc_rtp_supports_audio(pt);
    return (video || audio) && r.lastpt <= 127 &&
           ((video && webrtc_rtp_supports_video(r.lastpt)) || (audio && webrtc_rtp_supports_audio(r.lastpt)));
}

// Whether a received packet of payload type `pt` moves the receive packetizer to another
// implementation.
bool leaves_template(const vorl_packetizer_t* p, const webrtc_rtp_ins* ins, u32 pt) {
    const webrtc_recv_rtp_params& r = ins->RecvParam;
    return !p->configs.send && pt != r.Ptype && pt != WEBRTC_RTP_FEC_PT && !stays_in_set(r, pt);
}

// A payload type of another template moves a receive packetizer there, and the new
// implementation gets `packet`: as it came from the network when the move is decided
// before decryption (it decrypts it and offers it to the raw callback itself), or a clear
// copy when the move waited for the raw callback. VORL_OK with *moved when the packet was
// handed on, or the code that ends the packet.
s32 match_recv_rtp_impl(vorl_packetizer_t* p, webrtc_rtp_ins* ins, vorl_pkt_t* packet, u32 flag, bool* moved) {
    *moved = false;
    if (p->configs.send || packet->pkt.len < 12) return VORL_OK;
    const u8* d = packet->pkt.d;
    u32 pt = d[1] & 0x7F;
    webrtc_recv_rtp_params& r = ins->RecvParam;
    if (pt == r.Ptype || pt == WEBRTC_RTP_FEC_PT) return VORL_OK;
    const vorl_core_services_t* core = vorl_core_services();
    vorl_entry_t* e = ins->entry();
    if (stays_in_set(r, pt)) {
        p->configs.media_type = pt;
        if (e && core) core->set_recv_ptype(e, pt);
        return VORL_OK;
    }
    int h = handle_of(p);
    u64 now = packet_time(packet);
    u32 ssrc = vorl_get_be32(d + 8);
    bool quiet = false;  // a switch the limiter declines: the packet ends without an error
    s32 ret = vorl_rwlock_released(p->rwlock, vorl_rwlock_guard::read, [&]() -> s32 {
        s32 limited = packetizer_ratelimit_switch_channel(p, now, ssrc, static_cast<u8>(pt));
        if (limited == VORL_ERATELIMIT) return VORL_ERATELIMIT;
        if (limited == VORL_HK_DROP || limited == VORL_ECONFLICT) {
            quiet = true;
            return VORL_OK;
        }
        if (limited != VORL_OK) return limited;
        VORL_LOG_INFO(p->log_level, h, "switch recv rtp impl: h=%d pt(old=%u new=%u)\n", h, r.lastpt, pt);
        p->configs.media_type = pt;
        s32 made = packetizer_create_instance_impl(p);
        if (made != VORL_OK) {
            VORL_LOG_ERROR(p->log_level, h, "create new instance fail %ld\n", static_cast<long>(made));
            return made;
        }
        *moved = true;
        // From here the packetizer has the new implementation; the old object goes below
        // whatever the re-applied settings answer.
        s32 step = VORL_OK;
        if (r.enabled == TRUE) {
            p->enabled = FALSE;
            step = packetizer_start_recv(p);
        }
        if (step == VORL_OK && ins->cname[0]) step = packetizer_set_avsync_id(p, ins->cname, (s32)strlen(ins->cname));
        if (step == VORL_OK && p->configs.fec_enable) step = packetizer_enable_recv_fec(p, TRUE);
        if (step != VORL_OK) return step;
        return packetizer_recv(p, packet, flag);
    });
    if (quiet) {
        *moved = true;  // nothing more to do with this packet
        return VORL_OK;
    }
    if (*moved) {
        ins->detach_channel(ins->IsAudio);
        webrtc_rtp_dispose(ins);
        if (e && core) core->set_recv_ptype(e, pt);
        return ret == VORL_OK || ret == VORL_HK_DROP ? VORL_OK : ret;
    }
    return ret;
}

// The template choice on the payload type the raw callback left (a receiver's map may turn
// a wire type of another template into one of ours). A packet that still moves is handed
// on as a clear copy: it is decrypted already and the callback has seen it, so the next
// implementation does neither again.
s32 choose_after_callback(vorl_packetizer_t* p, webrtc_rtp_ins* ins, vorl_pkt_t* packet, u32 flag, bool* moved) {
    *moved = false;
    const vorl_pkt_layer_info_t view = packet->pkt;
    if (view.len < 12 || !leaves_template(p, ins, view.d[1] & 0x7F))
        return match_recv_rtp_impl(p, ins, packet, flag, moved);
    vorl_pkt_t* copy = vorl_rtp_recv_copy(ins->entry(), packet);
    if (!copy) {
        VORL_LOG_WARNING(p->log_level, handle_of(p), "h=%d no packet to hand on to the new implementation\n",
                         handle_of(p));
        return VORL_ENOMEMORY;
    }
    vorl_rtp_hand_on_clear(copy);
    copy->flags |= PKT_RECV_HOOKED;  // hook 3 ran before the callback
    s32 ret = match_recv_rtp_impl(p, ins, copy, flag, moved);
    vorl_pkt_put(copy);
    return ret;
}

void flip(u8* b) { *b = *b == 0 ? 1 : 0; }

// Damages `count` bytes of `span` bytes at `area`, starting after `pos`.
void damage(u8* area, u32 span, u32 pos, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        if (++pos >= span) pos -= span;
        flip(area + pos);
    }
}

// Simulated errors on a recovered packet, to see how the stack copes with a bad rebuild.
void simulate_fec_error(vorl_packetizer_t* p, vorl_pkt_t* packet) {
    u32 flags = p->configs.simulate_error;
    u8* d = packet->pkt.d;
    u32 L = static_cast<u32>(packet->pkt.len);
    if (L < 12) return;
    u32 hl = 12 + 4 * (d[0] & 0x0F);
    if (L < hl) return;
    bool x = d[0] & 0x10;
    u32 E = x && L >= hl + 4 ? 4u * vorl_get_be16(d + hl + 2) : 0;
    if (hl + (x ? 4 : 0) + E > L) return;
    u16 sn = vorl_get_be16(d + 2);
    u32 ts = vorl_get_be32(d + 4), ssrc = vorl_get_be32(d + 8), pt = d[1] & 0x7F;
    int h = handle_of(p);
    if (flags & SIMULATE_ERR_RTP_HEADER) {
        u32 pos = sn % hl, count = static_cast<u32>(vorl_rand()) % hl;
        VORL_LOG_ERROR(p->log_level, h, "simulate header error pt=%u ts=%lu ssrc=%lu sn=%u pos=%u len=%d\n", pt,
                       (unsigned long)ts, (unsigned long)ssrc, sn, pos, (int)count);
        damage(d, hl, pos, count);
    }
    if ((flags & SIMULATE_ERR_RTP_EXTENSION_HEADER) && x && E > 0) {
        u32 pos = sn % E, count = static_cast<u32>(vorl_rand()) % E;
        VORL_LOG_ERROR(p->log_level, h,
                       "simulate header ext error pt=%u ts=%lu ssrc=%lu sn=%u pos=%u len=%d ext_len=%u\n", pt,
                       (unsigned long)ts, (unsigned long)ssrc, sn, pos, (int)count, E);
        damage(d + hl, E, pos, count);
    }
    u32 start = x ? hl + 4 + E : hl;
    if ((flags & SIMULATE_ERR_RTP_PAYLOAD) && L > start) {
        u32 D = L - start;
        u32 pos = sn % D, count = static_cast<u32>(vorl_rand()) % D;
        VORL_LOG_ERROR(p->log_level, h, "simulate payload error pt=%u ts=%lu ssrc=%lu sn=%u data_len=%u pos=%u len=%d\n",
                       pt, (unsigned long)ts, (unsigned long)ssrc, sn, D, pos, (int)count);
        damage(d + start, D, pos, count);
    }
}

}  // namespace

s32 webrtc_rtp_recv(vorl_packetizer_t* p, vorl_pkt_t* packet, u32 flag) {
    if (!p || !packet || !packet->pkt.d) return VORL_EPARAM;
    s32 L = packet->pkt.len;
    if (L > WEBRTC_RTP_PKT_SIZE || L < 0) return VORL_EPARAM;
    const u8* d = packet->pkt.d;
    if (vorl_rtp_refused(d, L)) {
        VORL_LOG_ERROR(p->log_level, handle_of(p), "Handle %d received invalid rtp_rtcp packet!(length=%d)\n",
                       handle_of(p), (int)L);
        return VORL_ENOTSUPP;
    }
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins || p->enabled != TRUE) return VORL_ENOTINITED;
    int h = handle_of(p);
    const vorl_core_services_t* core = vorl_core_services();

    if (webrtc::RtpHeaderParser::IsRtcp(d, static_cast<size_t>(L))) {
        packet->flags |= PKT_FB_MSG;
        if (p->sec_dec) {
            s32 ret = sec_unprotect_rtcp(p->sec_dec, packet);
            if (ret != VORL_OK) {
                VORL_LOG_WARNING(p->log_level, h, "decrypt for rtcp callback failed ret = %d\n", (int)ret);
                return ret;
            }
        }
        if (!ins->RtpStack || !ins->RecvCallback) return VORL_ENOTINITED;
        ins->RecvCallback->IncomingRTCPPacket(reinterpret_cast<const int8_t*>(packet->pkt.d), packet->pkt.len, nullptr, 0,
                                              packet_time(packet) / 1000, 0);
        return VORL_OK;
    }

    // The raw callback may map the payload type (a receiver's SetActivePT), so with one the
    // template is chosen on the type it leaves (_rtp_recv_pkt). Without one the wire type is
    // final, and a packet of another template moves on before it is decrypted here.
    vorl_entry_t* e = ins->entry();
    bool clear = packet->flags & PKT_RECV_CLEAR;
    void* cb_ext = nullptr;
    bool choose_late = !clear && e && core && core->entry_recv_packet_cb(e, &cb_ext);
    s32 ret = VORL_OK;
    if (!choose_late) {
        bool moved = false;
        ret = match_recv_rtp_impl(p, ins, packet, flag, &moved);
        if (moved || ret != VORL_OK) return ret;
    }

    if (clear) {
        // Decrypted by the implementation that handed it over.
    } else if (p->sec_dec) {
        ret = sec_unprotect(p->sec_dec, packet);
        if (ret == VORL_EREPLAY) return ret;
        if (ret != VORL_OK) {
            VORL_LOG_WARNING(p->log_level, h, "h=%d decrypt for rtp callback failed ret = %d\n", h, (int)ret);
            return ret;
        }
    } else if (packet->pkt.len >= 1 && (packet->pkt.d[0] & 0x20)) {
        vorl_print_error("h=%d not encrypt but has padding bit\n", h);
    }
    if (!(packet->flags & PKT_RECV_HOOKED) && e && core && core->hook_packetizer(HK_POSTPKT, e, packet) == VORL_HK_DROP)
        return VORL_HK_DROP;

    vorl_list_t recovered;
    vorl_list_init(&recovered);
    bool pass = true;
    s32 fec_ret = VORL_OK;
    if (p->configs.fec_enable && ins->fec_decoder) {
        fec_ret = ins->fec_decoder->decode(packet, &recovered);
        pass = fec_ret == VORL_OK;
    }
    if (vorl_list_empty(&recovered)) {
        if (!pass) return fec_ret == VORL_HK_DROP ? VORL_OK : fec_ret;
        return _rtp_recv_pkt(p, ins, packet, false, choose_late, flag);
    }
    if (pass) _rtp_recv_pkt(p, ins, packet, false, choose_late, flag);
    while (!vorl_list_empty(&recovered)) {
        vorl_pkt_t* rebuilt = VORL_LIST_ENTRY(recovered.next, vorl_pkt_t, node);
        vorl_list_del(&rebuilt->node);
        // A packet may have moved the packetizer meanwhile: the rest only go back to the pool.
        if (still_ours(p, ins)) {
            if (p->configs.simulate_error) simulate_fec_error(p, rebuilt);
            if (_rtp_recv_pkt(p, ins, rebuilt, true) == VORL_OK)
                __atomic_add_fetch(&p->statis.recv_fec_rebuilt, 1, __ATOMIC_RELAXED);
        }
        vorl_pkt_put(rebuilt);
    }
    return VORL_OK;
}
