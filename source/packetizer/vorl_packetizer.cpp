// The packetizer registry and the generic front of every packetizer.
#include "source/packetizer/vorl_packetizer.h"

#include <stdlib.h>

#include "source/common/vorl_layer.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_registry.h"
#include "source/os/vorl_clock.h"

BOOL32 fec_disable = FALSE;

namespace {

vorl_registry_t g_registry;

vorl_packetizer_impl_t* impl_of(vorl_instance_t* head) { return reinterpret_cast<vorl_packetizer_impl_t*>(head); }

struct Offer {
    vorl_packetizer_t* packetizer;
    const vorl_packetizer_cfg_t* cfg;
};

// Gives the new packetizer the template's table and lets the template decide.
BOOL32 try_impl(vorl_instance_t* head, void* arg) {
    auto* offer = static_cast<Offer*>(arg);
    vorl_packetizer_impl_t* impl = impl_of(head);
    offer->packetizer->ops = impl->ops;
    offer->packetizer->instance.name = impl->instance.name;
    offer->packetizer->instance.id = impl->instance.id;
    return impl->ops.create(offer->packetizer, offer->cfg) == VORL_OK;
}

// An optional operation under the writer or reader lock; `absent` when it is missing.
template <typename... Args>
s32 call_op(vorl_packetizer_t* p, bool write, s32 absent, s32 (*vorl_packetizer_ops_t::*op)(vorl_packetizer_t*, Args...),
            Args... args) {
    return vorl_layer_locked(p, write, [&]() -> s32 { return p->ops.*op ? (p->ops.*op)(p, args...) : absent; });
}

// Start or stop of one direction: `enabled` follows a successful operation.
s32 switch_direction(vorl_packetizer_t* p, s32 (*vorl_packetizer_ops_t::*op)(vorl_packetizer_t*), BOOL32 enabled) {
    return vorl_layer_locked(p, true, [&]() -> s32 {
        s32 ret = p->ops.*op ? (p->ops.*op)(p) : VORL_OK;
        if (ret == VORL_OK) p->enabled = enabled;
        return ret;
    });
}

s32 set_link(vorl_packetizer_t* p, bool send, data_flow_cb callback, void* context) {
    return vorl_layer_locked(p, true, [&]() -> s32 {
        vorl_datachain_set(&p->chain, send, callback, context);
        return VORL_OK;
    });
}

}  // namespace

s32 vorl_init_packetizer(void) { return vorl_registry_init(&g_registry); }

s32 packetizer_register_impl(vorl_packetizer_impl_t* impl) {
    if (!impl || !impl->ops.create) return VORL_EPARAM;
    return vorl_registry_add(&g_registry, &impl->instance);
}

s32 packetizer_unregister_impl(vorl_packetizer_impl_t* impl) {
    return impl ? vorl_registry_del(&g_registry, &impl->instance) : VORL_EPARAM;
}

vorl_packetizer_t* packetizer_create_instance(const vorl_packetizer_cfg_t* cfg) {
    if (!cfg) return nullptr;
    auto* p = static_cast<vorl_packetizer_t*>(calloc(1, sizeof(vorl_packetizer_t)));
    if (!p) return nullptr;
    p->rwlock = SDL_CreateRwlock();
    p->configs.media_type = cfg->media_type;
    p->configs.packetizer_type = cfg->packetizer_type;
    p->configs.version = cfg->version;
    p->configs.channel_id = cfg->channel_id;
    p->configs.send = cfg->send;
    Offer offer{p, cfg};
    if (!p->rwlock || !vorl_registry_first(&g_registry, try_impl, &offer)) {
        if (p->rwlock) SDL_DestroyRwlock(p->rwlock);
        free(p);
        return nullptr;
    }
    return p;
}

s32 packetizer_destroy_instance(vorl_packetizer_t* p) {
    if (!p) return VORL_EPARAM;
    if (vorl_atomic_read(&p->instance.ref) != 0) return VORL_EBUSY;
    SDL_RwlockWrlock(p->rwlock);
    if (p->ops.destroy) p->ops.destroy(p);
    SDL_RwlockUnlock(p->rwlock);
    SDL_DestroyRwlock(p->rwlock);
    free(p);
    return VORL_OK;
}

void packetizer_get(vorl_packetizer_t* p) { vorl_layer_get(p); }
void packetizer_put(vorl_packetizer_t* p) { vorl_layer_put(p, packetizer_destroy_instance); }

s32 packetizer_set_sendto_cb(vorl_packetizer_t* p, data_flow_cb callback, void* context) {
    return set_link(p, true, callback, context);
}

s32 packetizer_set_recvto_cb(vorl_packetizer_t* p, data_flow_cb callback, void* context) {
    return set_link(p, false, callback, context);
}

s32 packetizer_start_send(vorl_packetizer_t* p) { return switch_direction(p, &vorl_packetizer_ops_t::start_send, TRUE); }
s32 packetizer_stop_send(vorl_packetizer_t* p) { return switch_direction(p, &vorl_packetizer_ops_t::stop_send, FALSE); }
s32 packetizer_start_recv(vorl_packetizer_t* p) { return switch_direction(p, &vorl_packetizer_ops_t::start_recv, TRUE); }
s32 packetizer_stop_recv(vorl_packetizer_t* p) { return switch_direction(p, &vorl_packetizer_ops_t::stop_recv, FALSE); }

s32 packetizer_reset_send(vorl_packetizer_t* p) {
    return vorl_layer_locked(p, true, [&]() -> s32 {
        s32 ret = p->ops.reset_send ? p->ops.reset_send(p) : VORL_OK;
        p->kf_req_cb_cnt = 0;
        p->kf_req_cb_ratelimit_cnt = 0;
        if (ret == VORL_OK) {
            p->send_data = netmodules_statis_t{};
            p->send_fb = netmodules_statis_t{};
            p->next_check_cap_us = 0;
            p->min_rtt = 0;
        }
        return ret;
    });
}

s32 packetizer_reset_recv(vorl_packetizer_t* p) {
    return vorl_layer_locked(p, true, [&]() -> s32 {
        s32 ret = p->ops.reset_recv ? p->ops.reset_recv(p) : VORL_OK;
        p->kf_req_cnt = 0;
        p->kf_req_ratelimit_cnt = 0;
        if (ret == VORL_OK) {
            p->recv_data = netmodules_statis_t{};
            p->recv_fb = netmodules_statis_t{};
            p->last_report_capability_ts = 0;
        }
        return ret;
    });
}

s32 packetizer_recv(vorl_packetizer_t* p, vorl_pkt_t* packet, u32 flags) {
    if (!p || !packet) return VORL_EPARAM;
    packet->pkt.d = packet->trans.d;
    packet->pkt.len = packet->trans.len;
    packet->pkt.ts = packet->adapter.ts;
    return vorl_layer_locked(p, false, [&]() -> s32 {
        if (p->ops.recv) return p->ops.recv(p, packet, flags);
        return p->chain.recv_to ? p->chain.recv_to(p->chain.recv_to_context, packet, flags) : VORL_ENOTINITED;
    });
}

s32 packetizer_app_send(vorl_packetizer_t* p, vorl_pkt_t* packet, u32 flags) {
    if (!p || !packet) return VORL_EPARAM;
    packet->pkt.d = packet->media.d;
    packet->pkt.len = packet->media.len;
    packet->pkt.ts = vorl_current_ts_us();
    return call_op(p, false, VORL_ENOTSUPP, &vorl_packetizer_ops_t::send, packet, flags);
}

s32 packetizer_enable_rtx(vorl_packetizer_t* p, BOOL32 enable) {
    return call_op(p, true, VORL_ENOTSUPP, &vorl_packetizer_ops_t::enable_rtx, enable);
}

s32 packetizer_set_avsync_id(vorl_packetizer_t* p, void* id, s32 len) {
    return call_op(p, true, VORL_ENOTSUPP, &vorl_packetizer_ops_t::set_avsync_id, id, len);
}

s32 packetizer_set_rtcp_status(vorl_packetizer_t* p, s32 status) {
    return vorl_layer_locked(p, true, [&]() -> s32 {
        s32 ret = p->ops.set_rtcp_status ? p->ops.set_rtcp_status(p, status) : VORL_OK;
        p->configs.rtcp_status = status;
        return ret;
    });
}

s32 packetizer_set_send_remote_pt(vorl_packetizer_t* p, u32 pt) {
    return vorl_layer_locked(p, true, [&]() -> s32 {
        p->configs.send_remote_pt = pt;
        return VORL_OK;
    });
}

s32 packetizer_enable_recv_fec(vorl_packetizer_t* p, BOOL32 enable) {
    if (!p) return VORL_EPARAM;
    if (fec_disable) return VORL_ENOTSUPP;
    return vorl_layer_locked(p, true, [&]() -> s32 {
        p->configs.fec_enable = enable;
        return p->ops.enable_recv_fec ? p->ops.enable_recv_fec(p, enable) : VORL_OK;
    });
}
