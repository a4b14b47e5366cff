// The send paths of the real-time packetizer: the channel's RTP and RTCP (its transport),
// packets the application built itself, and the periodic FEC policy update. Both end in
// send_packet: one copy into a pool packet, the endpoint-id and capability add-ons (or
// their removal), the payload-type rewrite, FEC repairs over the clear packet, encryption
// of a copy, hook 7 and the network side.
#include <stdlib.h>
#include <string.h>

#include "source/common/vorl_core_services.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/hook/vorl_hook.h"
#include "source/os/vorl_clock.h"
#include "source/packetizer/rtpv2/webrtc_rtp_ins.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace {

constexpr u16 kTwoByteProfile = 0x1000;
constexpr u64 kEmbedIntervalUs = 1000000;
constexpr u32 kSrBytes = 28;
constexpr u32 kMaxReceivers = 1024;

u16 rd16(const u8* b) { return static_cast<u16>((b[0] << 8) | b[1]); }
void wr16(u8* b, u16 v) {
    b[0] = static_cast<u8>(v >> 8);
    b[1] = static_cast<u8>(v);
}
void wr32(u8* b, u32 v) {
    b[0] = static_cast<u8>(v >> 24);
    b[1] = static_cast<u8>(v >> 16);
    b[2] = static_cast<u8>(v >> 8);
    b[3] = static_cast<u8>(v);
}

bool is_rtcp_type(u8 b1) { return b1 == 192 || b1 == 195 || (b1 >= 200 && b1 <= 207); }

// True when the two-byte extension of an RTP packet holds element `id`.
bool has_element(const u8* data, u32 len, u8 id) {
    if (len < 12 || !(data[0] & 0x10)) return false;
    u32 hl = 12 + 4 * (data[0] & 0x0F);
    if (len < hl + 4) return false;
    u32 ext_bytes = 4u * rd16(data + hl + 2);
    if (len < hl + 4 + ext_bytes || rd16(data + hl) != kTwoByteProfile) return false;
    const u8* e = data + hl + 4;
    u32 left = ext_bytes;
    while (left > 0) {
        u8 element = e[0];
        if (element == 0) {  // padding between elements
            ++e;
            --left;
            continue;
        }
        if (element == id) return true;
        if (left < 2) break;
        u32 step = 2u + e[1];
        if (step > left) break;
        e += step;
        left -= step;
    }
    return false;
}

// The copy of a packet's bytes. The length is hidden from the optimizer on purpose: knowing
// it is at most 1500, the compiler expands the copy into a string-move loop that runs
// well behind the C library's vector copy for the thousand-byte packets of video.
inline void copy_bytes(u8* dst, const u8* src, size_t n) {
    asm("" : "+r"(n));
    memcpy(dst, src, n);
}

void give_back(void* packet) { vorl_free_pkt(static_cast<vorl_pkt_t*>(packet)); }

// A 1500-byte packet of e's pool: the one this thread's burst kept from e's packet before,
// else a fresh one.
vorl_pkt_t* take_packet(const vorl_core_services_t* core, vorl_entry_t* e) {
    if (void* kept = webrtc::TransportBurst::Take(e)) {
        vorl_pkt_t* packet = static_cast<vorl_pkt_t*>(kept);
        vorl_pkt_renew(packet);
        return packet;
    }
    return core->alloc_entry_pkt(e, WEBRTC_RTP_PKT_SIZE);
}

// Drops the reference on a packet; one taken with take_packet (`ours`) that no one else
// holds is kept by a burst of the channel for the next packet of e.
void put_packet(vorl_pkt_t* packet, vorl_entry_t* e, bool ours) {
    if (ours && vorl_atomic_read(&packet->ref) == 1 && packet->data_len == WEBRTC_RTP_PKT_SIZE &&
        webrtc::TransportBurst::Keep(e, packet, give_back))
        return;
    vorl_pkt_put(packet);
}

void release_list(vorl_list_t* list) {
    while (!vorl_list_empty(list)) {
        vorl_pkt_t* pkt = VORL_LIST_ENTRY(list->next, vorl_pkt_t, node);
        vorl_list_del(&pkt->node);
        vorl_pkt_put(pkt);
    }
}

}  // namespace

// ---- the common step ----

s32 webrtc_rtp_ins::send_packet(const u8* data, s32 len, u32 flags) {
    vorl_packetizer_t* p = base;
    const vorl_core_services_t* core = vorl_core_services();
    vorl_entry_t* e = entry();
    if (!e || !p->chain.send_to) return -1;
    if (!data || len <= 0 || len > WEBRTC_RTP_PKT_SIZE) return -1;
    vorl_pkt_t* packet = take_packet(core, e);
    if (!packet) return -1;
    // Ours from the start: the FEC encoder takes a reference of its own on it.
    vorl_atomic_set(&packet->ref, 1);
    // The packets of a frame the channel is sending share a reading, taken afresh every 16
    // packets: they leave within microseconds of each other.
    u64 now = webrtc::TransportBurst::Stamp(vorl_current_ts_us);
    packet->flags = flags;
    packet->data_offset = 0;
    packet->pkt.d = packet->data;
    packet->pkt.len = len;
    packet->pkt.ts = now;
    copy_bytes(packet->data, data, static_cast<size_t>(len));

    u64 rtp_epid = 0, rtcp_epid = 0;
    core->entry_epids(e, &rtp_epid, &rtcp_epid);
    const vorl_packetizer_configs_t& c = p->configs;
    vorl_list_t repairs;
    vorl_list_init(&repairs);
    if (flags & PKT_FB_MSG) {
        if (!c.strip_rtp_ex) {
            webrtc::RtpRtcp* stack = __atomic_load_n(&RtpStack, __ATOMIC_ACQUIRE);
            u32 ssrc = stack ? stack->SSRC() : SendParam.ssrc;
            u32 capability = IsAudio || fec_disable ? CAP_ALFEC_RECV : CAP_ALFEC_DECODE;
            packetizer_add_capability(p, packet, ssrc, capability, 0);
            if (rtcp_epid) packetizer_add_epid(packet, rtcp_epid, TRUE, ssrc);
        }
    } else {
        if (c.strip_rtp_ex)
            packetizer_strip_rtp_ex(packet);
        else if (rtp_epid)
            packetizer_add_epid(packet, rtp_epid, FALSE, 0);
        if (c.send_remote_pt != WEBRTC_RTP_NO_PT && packet->pkt.len >= 2 &&
            (packet->pkt.d[1] & 0x7F) != (c.send_remote_pt & 0x7F))
            packet->pkt.d[1] = static_cast<u8>((packet->pkt.d[1] & 0x80) | (c.send_remote_pt & 0x7F));
        if (fec_encoder) {
            fec_encoder->encode(packet, &repairs);
            if (!c.strip_rtp_ex && rtp_epid) {
                for (vorl_list_t* n = repairs.next; n != &repairs; n = n->next) {
                    vorl_pkt_t* repair = VORL_LIST_ENTRY(n, vorl_pkt_t, node);
                    if (!(repair->flags & PKT_FB_MSG)) packetizer_add_epid(repair, rtp_epid, FALSE, 0);
                }
            }
        }
    }
    packet->pkt_source = WEBRTC_RTP_PKT_SOURCE;
    packet->pkt.intv = 0;
    // The send list: the packet, then the repairs in the encoder's order.
    vorl_list_add_head(&packet->node, &repairs);

    while (!vorl_list_empty(&repairs)) {
        vorl_pkt_t* out = VORL_LIST_ENTRY(repairs.next, vorl_pkt_t, node);
        vorl_list_del(&out->node);
        // Only packets made here may be kept for the next one (not the encoder's repairs).
        bool ours = out == packet;
        if (p->sec_enc) {
            vorl_pkt_t* copy = take_packet(core, e);
            if (!copy) {
                vorl_pkt_put(out);
                release_list(&repairs);
                return VORL_ENOMEMORY;
            }
            copy->flags = out->flags;
            copy->pkt_source = WEBRTC_RTP_PKT_SOURCE;
            copy->data_offset = 0;
            copy->pkt.d = copy->data;
            copy->pkt.len = out->pkt.len;
            copy->pkt.ts = now;
            copy_bytes(copy->data, out->pkt.d, static_cast<size_t>(out->pkt.len));
            vorl_atomic_set(&copy->ref, 1);
            put_packet(out, e, ours);
            out = copy;
            ours = true;
            s32 ret = (out->flags & PKT_FB_MSG) ? sec_protect_rtcp(p->sec_enc, out) : sec_protect(p->sec_enc, out);
            if (ret != VORL_OK) {
                vorl_pkt_put(out);
                release_list(&repairs);
                return ret;
            }
        }
        out->pkt.ts = now;
        if (core->hook_packetizer(HK_PREPKT, e, out) != VORL_HK_DROP) p->chain.send_to(p->chain.send_to_context, out, 0);
        put_packet(out, e, ours);
    }
    return len;
}

// ---- the channel's transport ----

int webrtc_rtp_ins::SendPacket(int, const void* data, int len) {
    return SendRTPPacketTo(static_cast<const int8_t*>(data), static_cast<u32>(len), uint16_t{0});
}

int webrtc_rtp_ins::SendRTCPPacket(int, const void* data, int len) {
    return SendRTCPPacketTo(static_cast<const int8_t*>(data), static_cast<u32>(len), uint16_t{0});
}

int webrtc_rtp_ins::SendRTCPPacket(int, const void* data, int len, uint32_t flags) {
    return SendRTCPPacketTo(static_cast<const int8_t*>(data), static_cast<u32>(len), uint16_t{0}, flags);
}

int32_t webrtc_rtp_ins::SendRTPPacketTo(const int8_t* data, uint32_t len, uint16_t) {
    if (!data || len > WEBRTC_RTP_PKT_SIZE) return -1;
    const u8* bytes = reinterpret_cast<const u8*>(data);
    u32 flags = has_element(bytes, len, WEBRTC_RTP_EXT_RTX) ? PKT_RTX_DATA : PKT_MIDDLE_PRI_DATA;
    return send_packet(bytes, static_cast<s32>(len), flags);
}

int32_t webrtc_rtp_ins::SendRTCPPacketTo(const int8_t* data, uint32_t len, uint16_t, uint32_t flags) {
    if (!data || len > WEBRTC_RTP_PKT_SIZE) return -1;
    u32 pkt_flags = PKT_FB_MSG | ((flags & 2) ? PKT_FB_NONCOMPOUND : 0);
    return send_packet(reinterpret_cast<const u8*>(data), static_cast<s32>(len), pkt_flags);
}

// ---- RTCP in RTP (element 101) ----

s32 webrtc_rtp_ins::add_ext_rtcp(vorl_pkt_t* packet) {
    u8* d = packet->pkt.d;
    u32 L = static_cast<u32>(packet->pkt.len);
    u32 room = static_cast<u32>(vorl_pkt_room(packet, &packet->pkt));
    if (packet->data_len < room) room = packet->data_len - static_cast<u32>(packet->pkt.d - packet->data);
    if (L < 12) return -1;
    u32 hl = 12 + 4 * (d[0] & 0x0F);
    bool has_ext = d[0] & 0x10;
    u32 W = 0;
    if (has_ext) {
        if (L < hl + 4) return -1;
        // Only the two-byte form can take element 101 beside what is there.
        if (rd16(d + hl) != kTwoByteProfile) return -1;
        W = rd16(d + hl + 2);
        if (L < hl + 4 + 4 * W) return -1;
    } else if (L < hl) {
        return -1;
    }
    u32 n = static_cast<u32>(strnlen(cname, sizeof(cname) - 1));
    u32 S = ((10 + n) & ~3u) + 4;
    // The element's one-byte length holds S + 28 only up to 255.
    if (S + kSrBytes > 255) return -1;
    u32 grow = has_ext ? S + 32 : S + 36;
    if (L + kSrBytes > room || L + S + kSrBytes > room || L + grow > room || L + grow > WEBRTC_RTP_PKT_SIZE)
        return -1;

    u8 area[4 + 255 + 4];
    memset(area, 0, sizeof(area));
    area[0] = WEBRTC_RTP_EXT_RTCP;
    area[1] = static_cast<u8>(S + kSrBytes);
    u8* sr = area + 2;
    sr[0] = 0x80;
    sr[1] = 200;
    wr16(sr + 2, 6);
    memcpy(sr + 4, d + 8, 4);
    u32 ntp_s = 0, ntp_f = 0;
    webrtc::Clock::GetRealTimeClock()->CurrentNtp(ntp_s, ntp_f);
    wr32(sr + 8, ntp_s);
    wr32(sr + 12, ntp_f);
    memcpy(sr + 16, d + 4, 4);
    wr32(sr + 20, static_cast<u32>(base->statis.send_data.packets));
    wr32(sr + 24, static_cast<u32>(base->statis.send_data.bytes));
    u8* sdes = sr + kSrBytes;
    sdes[0] = 0x81;
    sdes[1] = 202;
    wr16(sdes + 2, static_cast<u16>(S / 4 - 1));
    memcpy(sdes + 4, d + 8, 4);
    sdes[8] = 1;
    sdes[9] = static_cast<u8>(n);
    memcpy(sdes + 10, cname, n);
    u32 area_len = S + 32;

    // Move what follows the insertion point (old elements when there were any, payload).
    u32 insert_at = has_ext ? hl + 4 : hl;
    memmove(d + insert_at + (has_ext ? area_len : area_len + 4), d + insert_at, L - insert_at);
    d[0] |= 0x10;
    wr16(d + hl, kTwoByteProfile);
    wr16(d + hl + 2, static_cast<u16>(area_len / 4 + W));
    memcpy(d + hl + 4, area, area_len);
    packet->pkt.len = static_cast<s32>(L + grow);
    return 0;
}

// ---- application packets ----

s32 webrtc_rtp_app_send(vorl_packetizer_t* p, vorl_pkt_t* packet, u32) {
    if (!p || !packet) return VORL_EPARAM;
    s32 L = packet->pkt.len;
    if (L <= 0 || L > WEBRTC_RTP_PKT_SIZE || !packet->pkt.d || packet->pkt.d < packet->data ||
        packet->pkt.d + L > packet->data + packet->data_len)
        return VORL_EPARAM;
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    if (packet->pkt_source == WEBRTC_RTP_PKT_SOURCE) return VORL_ENOTSUPP;
    // The chain has shown the packet to hook point 7: its copy is not shown there again.
    const u32 hooked = packet->flags & PKT_SEND_HOOKED;
    const u8* d = packet->pkt.d;
    u8 b1 = L >= 2 ? d[1] : 0;
    bool rtcp;
    if (L >= 1 && (d[0] >> 6) == 2) {
        rtcp = is_rtcp_type(b1);
    } else {
        if (L >= 12 || (L >= 8 && is_rtcp_type(b1)) || (L >= 4 && L <= 7 && b1 == 202)) return VORL_ENOTSUPP;
        rtcp = is_rtcp_type(b1);
    }
    u16 payload = 0;
    bool embedded = false;
    if (rtcp) {
        packet->flags = PKT_FB_MSG;
    } else {
        if (L >= 12) {
            u32 hl = 12 + 4 * (d[0] & 0x0F);
            u32 ext = 0;
            if ((d[0] & 0x10) && static_cast<u32>(L) >= hl + 4) ext = 4 * (rd16(d + hl + 2) + 1u);
            payload = static_cast<u16>(L - hl - ext);
        }
        if (packet->pkt.ts > p->statis.send_fb.last_ts_us + kEmbedIntervalUs) embedded = ins->add_ext_rtcp(packet) == 0;
        packet->flags = PKT_MIDDLE_PRI_DATA;
        if (!ins->send_history) {
            bool audio = L >= 2 && vorl_is_audio_type(static_cast<u8>(b1 & 0x7F));
            s32 size = audio ? 128 : 256;
            ins->send_history = static_cast<vorl_pkt_t**>(calloc(static_cast<size_t>(size), sizeof(vorl_pkt_t*)));
            if (!ins->send_history) return VORL_ENOMEMORY;
            ins->history_size = size;
        }
    }
    s32 ret = ins->send_packet(packet->pkt.d, packet->pkt.len, packet->flags | hooked);
    if (ret == -1) return -1;
    if (rtcp || embedded) p->statis.send_fb.last_ts_us = packet->pkt.ts;
    if (!rtcp) {
        __atomic_add_fetch(&p->statis.send_data.packets, 1, __ATOMIC_RELAXED);
        __atomic_add_fetch(&p->statis.send_data.bytes, payload, __ATOMIC_RELAXED);
    }
    return ret;
}

// ---- the FEC policy ----

s32 webrtc_rtp_process_send_timers(vorl_packetizer_t* p, u64 now_ms) {
    webrtc_rtp_ins* ins = webrtc_rtp_of(p);
    if (!ins) return VORL_ENOTINITED;
    int h = static_cast<int>(p->configs.channel_id);
    if (!p->configs.fec_enable) {
        VORL_LOG_STATE(p->log_level, h, "FEC-S%ld-B%ld-N%d: FEC is disabled\n", static_cast<long>(h), -1L, -1);
        return VORL_OK;
    }
    u64& next = ins->SendParam.next_update_send_fec_ms;
    if (next != 0 && now_ms < next) return VORL_OK;
    static thread_local vorl_send_receiver_t table[kMaxReceivers];
    u32 count = kMaxReceivers;
    s32 ret = ins->get_send_receivers(&count, table);
    if (ret != VORL_OK) {
        VORL_LOG_TIMER(p->log_level, h, "FEC-S%ld-B%ld-N%d: get_send_receivers return %d\n", static_cast<long>(h), -1L,
                       -1, static_cast<int>(ret));
        next = now_ms + 1000;
        return ret;
    }
    if (ins->fec_encoder) {
        ins->fec_encoder->update_send_remote(now_ms, count, table);
        ins->fec_encoder->update_send_policy(count, table);
    }
    next = now_ms + (ins->fec_encoder && count > 0 ? 5000 : 1000);
    return VORL_OK;
}
