// The receive chain from the transport up to the application's frame callback, and the
// frame check.
#include "source/core/vorl_recv_chain.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "source/common/vorl_core_services.h"
#include "source/common/vorl_crc16.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_hook_point.h"
#include "source/media/vorl_media.h"
#include "source/os/vorl_clock.h"
#include "source/packetizer/vorl_packetizer.h"
#include "source/transport/vorl_addr_text.h"
#include "source/transport/vorl_net_mux.h"
#include "source/transport/vorl_transport.h"

// A tagged line that names the step it reports instead of the enclosing function.
#define STEP_LOG(step, lvl, handle, mask, tag, fmt, ...) \
    VORL_LOG_LINE(lvl, mask, "[h=%-10d]" tag " %s:%d " fmt, (int)(handle), step, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define CHAIN_LOG(...) STEP_LOG("vorl_multiplex_recv", __VA_ARGS__)
#define CSUM_LOG(level, handle, fmt, ...) \
    STEP_LOG("vorl_verify_csum", level, handle, VORL_MASK_ERROR, "[ERROR  ]", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

struct AddrTexts {
    char lip[VORL_IP_TEXT_SIZE];
    char rip[VORL_IP_TEXT_SIZE];
    int lport;
    int rport;
};

void addr_texts(const vorl_pkt_t* packet, AddrTexts* out) {
    vorl_netaddr_ip_text(packet->local, out->lip);
    vorl_netaddr_ip_text(packet->remote, out->rip);
    out->lport = get_netaddr_port(packet->local);
    out->rport = get_netaddr_port(packet->remote);
}

void log_unknown_source(vorl_transport_t* trans, const vorl_pkt_t* packet, BOOL32 rtcp) {
    if (!vorl_log_wanted(nullptr, VORL_MASK_ERROR) || !packet->remote) return;
    u32 suppressed = 0;
    const vorl_netaddr_t* src = packet->remote;
    if (!vorl_srclog_due(&trans->unknown_sources, &src->addr, src->addr_len, vorl_current_ts_us(), &suppressed))
        return;
    AddrTexts t;
    addr_texts(packet, &t);
    char more[48] = "";
    if (suppressed) snprintf(more, sizeof(more), " (%u more suppressed)", suppressed);
    CHAIN_LOG(nullptr, -1, VORL_MASK_ERROR, "[ERROR  ]", "Rcv undefine %s packet: lip=%s lport=%d rip=%s rport=%d%s\n",
              rtcp ? "rtcp" : "rtp", t.lip, t.lport, t.rip, t.rport, more);
}

// The channel's private copy: the whole head, the transport bytes, one reference.
vorl_pkt_t* copy_packet(const vorl_core_services_t* core, vorl_entry_t* entry, const vorl_pkt_t* src) {
    if (!core->alloc_entry_pkt) return nullptr;
    vorl_pkt_t* copy = core->alloc_entry_pkt(entry, static_cast<s32>(src->data_len));
    if (!copy) return nullptr;
    u32 room = copy->data_len;
    memcpy(copy, src, offsetof(vorl_pkt_t, data));
    copy->data_len = room;
    if (src->trans.len < 0 || copy->data_offset + static_cast<u32>(src->trans.len) > room) {
        vorl_free_pkt(copy);
        return nullptr;
    }
    memcpy(copy->data + copy->data_offset, src->trans.d, static_cast<size_t>(src->trans.len));
    copy->trans.d = copy->data + copy->data_offset;
    // The source address lives in the received packet, which is reused for the next one.
    if (src->remote == &src->recv_remote) copy->remote = &copy->recv_remote;
    vorl_atomic_set(&copy->ref, 1);
    return copy;
}

// Hands one channel its copy; `result` becomes what its adapter (or a hook) answered.
void deliver(const vorl_core_services_t* core, vorl_netchannel_t* channel, vorl_entry_t* entry,
             const vorl_pkt_t* packet, BOOL32 rtcp, u32 flags, s32* result) {
    vorl_rwlock_t* lock = core->entry_rwlock ? core->entry_rwlock(entry) : nullptr;
    if (!lock) return;
    SDL_RwlockRdlock(lock);
    const log_level_t* level = core->entry_log_level ? core->entry_log_level(entry) : nullptr;
    VORL_HANDLE handle = core->entry_handle ? core->entry_handle(entry) : VORL_INVALID_HANDLE;
    if (rtcp && vorl_log_wanted(level, VORL_MASK_MODSTATE(VORL_LOG_MOD_TRS))) {
        AddrTexts t;
        addr_texts(packet, &t);
        CHAIN_LOG(level, handle, VORL_MASK_MODSTATE(VORL_LOG_MOD_TRS), "[STATE-TRS]",
                  "Rcv rtcp packet info: lip=%s lport=%d rip=%s rport=%d\n", t.lip, t.lport, t.rip, t.rport);
    }
    vorl_pkt_t* copy = copy_packet(core, entry, packet);
    if (copy) {
        s32 ret = core->hook_postrecv ? core->hook_postrecv(entry, copy) : VORL_OK;
        if (ret != VORL_HK_DROP) {
            ret = core->nadp_recv ? core->nadp_recv(channel->adapter, copy, static_cast<s32>(flags)) : VORL_ENOTINITED;
            if (ret != VORL_OK && ret != VORL_ENOTINITED && ret != VORL_HK_DROP)
                CHAIN_LOG(level, handle, VORL_MASK_ERROR, "[ERROR  ]", "receive packet failed %ld\n",
                          static_cast<long>(ret));
        }
        if (ret == VORL_HK_DROP)
            CHAIN_LOG(level, handle, VORL_MASK_FUNCTRACE_RECV, "[FUNCTR ]", "packet dropped by hook\n");
        *result = ret;
        vorl_pkt_put(copy);
    }
    SDL_RwlockUnlock(lock);
}

}  // namespace

s32 vorl_netadapter_recv(void* transport, vorl_pkt_t* packet, u32 flags) {
    auto* trans = static_cast<vorl_transport_t*>(transport);
    if (!trans || !packet || !packet->trans.d) return VORL_EPARAM;
    BOOL32 rtcp = packet->trans.len >= 2 && vorl_is_rtcp_byte(packet->trans.d[1]);
    vorl_netchannel_t* channels[VORL_RECV_CHANNELS_MAX];
    vorl_entry_t* owners[VORL_RECV_CHANNELS_MAX];
    u32 count = 0;
    if (transport_find_channels(trans, packet, channels, owners, VORL_RECV_CHANNELS_MAX, &count) != VORL_OK) {
        log_unknown_source(trans, packet, rtcp);
        return VORL_EUNDEF;
    }
    const vorl_core_services_t* core = vorl_core_services();
    s32 result = VORL_OK;
    for (u32 i = 0; i < count; ++i) {
        if (!channels[i]->adapter) {
            VORL_LOG_ERROR(nullptr, -1, "[core] channel adapter = NULL\n");
        } else if (owners[i] && core) {
            deliver(core, channels[i], owners[i], packet, rtcp, flags, &result);
        }
        // The reference taken in the lookup kept the instance alive for the delivery.
        if (owners[i] && core && core->put_entry) core->put_entry(owners[i]);
    }
    return result;
}

void vorl_verify_csum(const log_level_t* level, VORL_HANDLE handle, const vorl_frame_t* frame) {
    if (!frame) return;
    unsigned long ts = frame->capture_ts;
    if (!frame->csum_valid) {
        CSUM_LOG(level, handle, "Frame csum error: invalid csum, ts %lu\n", ts);
        return;
    }
    BOOL32 video = frame->media_type < 256 && vorl_is_video_type(static_cast<u8>(frame->media_type));
    if (!video || !frame->param.video.complete) return;
    if (!frame->has_csum) {
        CSUM_LOG(level, handle, "Frame csum error: no csum, ts %lu\n", ts);
        return;
    }
    u16 actual = frame->data ? vorl_crc16_modbus(frame->data, frame->data_size) : VORL_CRC16_INIT;
    if (actual != frame->csum)
        CSUM_LOG(level, handle, "Frame csum error: unmatched csum, expected %u actual %u ts %lu\n",
                 static_cast<unsigned>(frame->csum), static_cast<unsigned>(actual), ts);
}

s32 vorl_packetizer_recv(void* packetizer_field, vorl_pkt_t* packet, u32 flags) {
    // The receive chain holds the instance's reader lock and a reference on it.
    vorl_entry_t* entry = nullptr;
    vorl_packetizer_t* packetizer = entry_field_packetizer(packetizer_field, &entry);
    if (!packetizer) return VORL_EPARAM;
    if (vorl_hook_recv(HK_POSTRECV_BUF, entry, packet, 0) == VORL_HK_DROP) return VORL_HK_DROP;
    return packetizer_recv(packetizer, packet, flags);
}

s32 vorl_media_recv(void* media_field, vorl_pkt_t* packet, u32 flags) {
    vorl_media_t* media = media_field ? *static_cast<vorl_media_t**>(media_field) : nullptr;
    vorl_entry_t* entry = media ? get_entry_by_media(media) : nullptr;
    if (!entry) return VORL_EPARAM;
    s32 ret = vorl_hook_recv(HK_POSTPKT, entry, packet, 0);
    if (ret != VORL_HK_DROP) ret = media_recv(media, packet, flags);
    put_entry(entry);
    return ret;
}

s32 vorl_frame_recv(void* context, vorl_pkt_t* item, u32) {
    auto* entry = static_cast<vorl_entry_t*>(context);
    auto* frame = reinterpret_cast<vorl_frame_t*>(item);
    if (!entry || !frame) return VORL_EPARAM;
    if (vorl_hook_recv(HK_POSTFRAME, entry, frame, 0) == VORL_HK_DROP) return VORL_HK_DROP;
    if (entry->verify_frame_csum) vorl_verify_csum(&entry->log_level, entry->handle, frame);
    recv_frame_cb callback = entry->async_recv_cb;
    void* context_ext = entry->async_recv_cb_ext;
    if (!entry->recv.enabled || !callback) return VORL_OK;
    // The callback may call functions that take this instance's writer lock.
    SDL_RwlockUnlock(entry->rwlock);
    s32 ret = callback(frame, context_ext);
    SDL_RwlockRdlock(entry->rwlock);
    VORL_LOG_TAGGED(&entry->log_level, entry->handle, VORL_MASK_FUNCTRACE_RECV, "[FUNCTR ]", "frame callback ret=%d\n",
                    ret);
    return VORL_OK;
}
