// The hook points of the chains: the lists, running a point's hooks and injecting at a point.
#include "source/core/vorl_hook_point.h"

#include "source/adapter/vorl_nadp.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_recv_chain.h"
#include "source/core/vorl_send_chain.h"
#include "source/media/vorl_media.h"
#include "source/packetizer/vorl_packetizer.h"
#include "source/policy/vorl_policy.h"

namespace {

bool packet_point(s32 point) { return point != HK_POSTFRAME && point != HK_PREFRAME; }

bool on_list(const vorl_list_t* head, const vorl_hook* hook) {
    const vorl_list_t* pos;
    vorl_list_for_each(pos, head) {
        if (pos == &hook->node) return true;
    }
    return false;
}

// Changes the hook lists under the instance's writer lock and the walkers' own lock.
template <typename Body>
s32 change_lists(vorl_entry_t* entry, Body body) {
    SDL_RwlockWrlock(entry->rwlock);
    SDL_mutexP(entry->hooks_lock);
    s32 ret = body();
    SDL_mutexV(entry->hooks_lock);
    SDL_RwlockUnlock(entry->rwlock);
    return ret;
}

// The mark of a packet whose hooks of point 3 or 7 have run. Those points are passed
// at the chain's stage boundary and inside the packetizers too (the legacy one passes
// every packet at both places, the real-time one only inside): the point's hooks see a
// packet once, wherever it passes first.
u32 seen_mark(s32 point) {
    if (point == HK_POSTPKT) return PKT_RECV_HOOKED;
    if (point == HK_PREPKT) return PKT_SEND_HOOKED;
    return 0;
}

// Runs the list of a point; the caller holds the hooks' lock. Every hook runs, whoever
// calls: the out flag is the hooks' own business (a display hook shows key details).
s32 walk(vorl_list_t* head, vorl_entry_t* entry, void* item) {
    s32 ret = VORL_OK;
    vorl_list_t *pos, *next;
    // The next link is read first: a hook may unlink itself.
    vorl_list_for_each_safe(pos, next, head) {
        vorl_hook* hook = VORL_LIST_ENTRY(pos, vorl_hook, node);
        if (!hook->func) continue;
        ret = hook->func(entry, item, hook->ext);
        if (ret == VORL_HK_DROP) return VORL_HK_DROP;
    }
    return ret;
}

// The chain stage where the hooks of `point` run, entered under the reader lock.
s32 enter_stage(vorl_entry_t* entry, s32 point, void* item, u32 flags) {
    auto* packet = static_cast<vorl_pkt_t*>(item);
    switch (point) {
    case HK_POSTRECV:
        return nadp_recv(entry->recv.data_net->adapter, packet, static_cast<s32>(flags));
    case HK_POSTRECV_BUF:
        return vorl_packetizer_recv(&entry->recv.packetizer, packet, flags);
    case HK_POSTPKT:
        return vorl_media_recv(&entry->recv.media_parse, packet, flags);
    case HK_PRESEND:
        return vorl_transport_send((packet->flags & PKT_FB_MSG) ? entry->send.fb_net : entry->send.data_net, packet,
                                   flags);
    case HK_PRESEND_BUF:
        return vorl_netadapter_send(entry->send.netchannels, packet, flags);
    case HK_PREPKT:
        return vorl_packetizer_send(&entry->send.packetizer, packet, flags);
    case HK_PREFRAME:
        return vorl_media_send(&entry->send.media_parse, static_cast<vorl_frame_t*>(item),
                               flags | VORL_MEDIA_FLAG_INJECTED);
    default:
        return VORL_OK;
    }
}

}  // namespace

s32 vorl_register_hook(vorl_entry_t* entry, vorl_hook* hook) {
    if (!entry || !hook || !hook->ext) return VORL_EPARAM;
    s32 point = hook->ext->hook_id;
    if (point < HK_POSTRECV || point > HK_PREFRAME) return VORL_EPARAM;
    if (vorl_list_linked(&hook->node)) return VORL_ECONFLICT;
    return change_lists(entry, [&] {
        vorl_list_add_tail(&hook->node, &entry->hooks[point]);
        return VORL_OK;
    });
}

s32 vorl_unregister_hook(vorl_entry_t* entry, vorl_hook* hook) {
    if (!entry || !hook || !hook->ext) return VORL_EPARAM;
    s32 point = hook->ext->hook_id;
    if (point < HK_POSTRECV || point > HK_PREFRAME) return VORL_EPARAM;
    return change_lists(entry, [&] {
        if (!on_list(&entry->hooks[point], hook)) return VORL_EPARAM;
        vorl_list_del(&hook->node);
        return VORL_OK;
    });
}

s32 vorl_hook_lists(vorl_entry_t* entry, s32 point, BOOL32 change, vorl_hook_list_body body, void* ctx) {
    if (!entry || !body || point < HK_POSTRECV || point > HK_PREFRAME) return VORL_EPARAM;
    if (change) return change_lists(entry, [&] { return body(&entry->hooks[point], ctx); });
    SDL_RwlockRdlock(entry->rwlock);
    SDL_mutexP(entry->hooks_lock);
    s32 ret = body(&entry->hooks[point], ctx);
    SDL_mutexV(entry->hooks_lock);
    SDL_RwlockUnlock(entry->rwlock);
    return ret;
}

void vorl_unregister_hooks(vorl_entry_t* entry) {
    if (!entry) return;
    vorl_list_t gone;
    vorl_list_init(&gone);
    change_lists(entry, [&] {
        for (s32 point = HK_POSTRECV; point <= HK_PREFRAME; ++point) {
            while (!vorl_list_empty(&entry->hooks[point])) vorl_list_move_tail(entry->hooks[point].next, &gone);
        }
        return VORL_OK;
    });
    // Released outside the locks: a release closes files.
    while (!vorl_list_empty(&gone)) {
        vorl_hook* hook = VORL_LIST_ENTRY(gone.next, vorl_hook, node);
        vorl_list_del(&hook->node);
        if (hook->release) hook->release(hook);
    }
}

s32 vorl_hook_recv(s32 point, vorl_entry_t* entry, void* item, u16 is_out_hook) {
    if (!entry || point <= 0 || point >= HK_MAXHOOKS) return VORL_OK;
    vorl_list_t* head = &entry->hooks[point];
    // The common case, no hooks, costs one test.
    if (__atomic_load_n(&head->next, __ATOMIC_ACQUIRE) == head) return VORL_OK;
    if (packet_point(point) && item) {
        auto* packet = static_cast<vorl_pkt_t*>(item);
        if (packet->pkt_source == static_cast<u32>(point)) return VORL_OK;
        const u32 mark = seen_mark(point);
        if (packet->flags & mark) return VORL_OK;
        packet->flags |= mark;
        // A packet the packetizer made itself has no view of the media stage: point 7
        // shows it as the packetizer hands it on.
        if (point == HK_PREPKT && is_out_hook && !packet->media.d) packet->media = packet->pkt;
    }
    SDL_mutexP(entry->hooks_lock);
    s32 ret = walk(head, entry, item);
    SDL_mutexV(entry->hooks_lock);
    return ret;
}

s32 vorl_hook_send(s32 point, vorl_entry_t* entry, void* item, u32 flags) {
    if (point == 0) return VORL_ENOTSUPP;
    if (point < 0 || point >= HK_MAXHOOKS || !entry || !item) return VORL_EPARAM;
    if (point == HK_POSTFRAME) return VORL_OK;
    // A frame keeps its record and data: its mark travels in the flags. A packet injected
    // at point 3 or 7 counts as seen there, also where the packetizer shows it (the
    // real-time one shows a copy, which keeps only the flags).
    if (packet_point(point)) {
        auto* packet = static_cast<vorl_pkt_t*>(item);
        packet->pkt_source = static_cast<u32>(point);
        packet->flags |= seen_mark(point);
    }
    SDL_RwlockRdlock(entry->rwlock);
    s32 ret = enter_stage(entry, point, item, flags);
    SDL_RwlockUnlock(entry->rwlock);
    return ret;
}

namespace {

// The lengths of a dynamic key with rekeying by id; the key bytes are read into a
// scratch buffer only because the read-back fills one, and wiped at once.
void key_lengths(vorl_sec_t* sec, vorl_hook_status_t* status) {
    if (!sec) return;
    u8 key[VORL_CRYPT_MAX_KEY_LEN];
    u8 rtcp_key[VORL_CRYPT_MAX_KEY_LEN];
    vorl_crypt_cfg_t cfg{};
    cfg.crypt_rtp.key_cfg.key = key;
    cfg.crypt_rtp.key_cfg.key_len = sizeof(key);
    cfg.crypt_rtcp.key_cfg.key = rtcp_key;
    cfg.crypt_rtcp.key_cfg.key_len = sizeof(rtcp_key);
    if (sec_get_cfg(sec, &cfg) == VORL_OK) {
        const vorl_crypt_key_cfg_t& k = cfg.crypt_rtp.key_cfg;
        if (k.key_type == VORL_CRYPT_KEY_DYNAMIC && k.rekey_cfg.rekey_mode == VORL_REKEY_MODE_BY_ID) {
            status->dynamic_key = TRUE;
            status->mki_len = k.rekey_cfg.cfg.by_id.id_len;
            status->key_len = k.key_len;
        }
    }
    memset(key, 0, sizeof(key));
    memset(rtcp_key, 0, sizeof(rtcp_key));
}

}  // namespace

void vorl_hook_status(vorl_entry_t* entry, u32 what, vorl_hook_status_t* status) {
    if (!entry || !status) return;
    SDL_RwlockRdlock(entry->rwlock);
    vorl_packetizer_t* recv = entry->recv.packetizer;
    vorl_packetizer_t* send = entry->send.packetizer;
    if ((what & VORL_HOOK_STATUS_RECV) && recv) {
        status->network.flag = status->network_status_flag;
        status->network_ret = packetizer_get_recv_network_status(recv, &status->network);
        status->recv_fec_enable = recv->configs.fec_enable;
        if (status->recv_fec_enable) status->recv_fec_ret = packetizer_get_recv_fec_state(recv, &status->recv_fec);
    }
    if ((what & VORL_HOOK_STATUS_SEND) && send) {
        status->send_fec_enable = send->configs.fec_enable;
        vorl_send_receiver_fec_status_t one{};
        vorl_send_fec_status_t fec{1, &one, 0};
        if (packetizer_get_send_fec_state(send, &fec) == VORL_OK) status->send_fec_started = fec.is_started;
        if (status->fec_receivers) status->fec_receivers_ret = packetizer_get_send_fec_state(send, status->fec_receivers);
        if (entry->net_policy) {
            status->has_policy = TRUE;
            status->vbr_mode = entry->net_policy->cfg.vbr_mode;
            status->vbr_status = entry->net_policy->cfg.vbr_status;
            status->vbr_loss_protect = entry->net_policy->cfg.vbr_loss_protect;
        }
    }
    if (what & VORL_HOOK_STATUS_LIMITS) {
        if (entry->send.media_parse) status->media_bitrate = entry->send.media_parse->options.media_bitrate;
        vorl_bw_cfg_t bw{};
        if (vorl_get_send_bandwidth_locked(entry, &bw) == VORL_OK) status->max_bw = bw.max_bw;
    }
    if ((what & VORL_HOOK_STATUS_KEY_SEND) && send) key_lengths(send->sec_enc, status);
    if ((what & VORL_HOOK_STATUS_KEY_RECV) && recv) key_lengths(recv->sec_dec, status);
    SDL_RwlockUnlock(entry->rwlock);
}
