// Keepalives of "netadapter_v1": set-up, re-set and removal under the adapter's own
// mutex, the burst, the timer's quiet test, the send, the read-back and the receive
// filter of the far end's plain data keepalive.
#include <stdlib.h>
#include <string.h>

#include "source/adapter/vorl_nadp_internal.h"
#include "source/os/vorl_clock.h"
#include "source/transport/vorl_net_mux.h"

namespace {

// Bytes of a configuration copy with `data_len` template bytes; 0 when it does not fit
// a signed 32-bit size.
size_t copy_size(u32 data_len) {
    u64 size = sizeof(vorl_kpalive_hdr_t) + static_cast<u64>(data_len);
    return size > 0x7FFFFFFFu ? 0 : static_cast<size_t>(size);
}

vorl_kpalive_cfg_t* new_copy(u32 data_len) {
    size_t size = copy_size(data_len);
    return size ? static_cast<vorl_kpalive_cfg_t*>(calloc(1, size)) : nullptr;
}

// The cached packet's adapter window is the copy's template.
void point_at(vorl_pkt_t* packet, vorl_kpalive_cfg_t* copy, u32 data_len) {
    packet->adapter.d = copy->alive_pkt_data;
    packet->adapter.len = static_cast<s32>(data_len);
    packet->flags = PKT_KPALIVE_MSG;
}

// A keepalive with its timer (not yet aimed at the adapter), copy and cached packet;
// null when any of them cannot be had.
vorl_kpalive_t* create_keepalive(vorl_nadp_t* adapter, const vorl_kpalive_cfg_t* cfg) {
    vorl_entry_t* entry = nadp_owner_get(adapter);
    if (!entry) return nullptr;
    const vorl_core_services_t* core = vorl_core_services();
    auto* keepalive = static_cast<vorl_kpalive_t*>(calloc(1, sizeof(vorl_kpalive_t)));
    bool ok = keepalive != nullptr;
    if (ok) ok = (keepalive->timer = vorl_create_timer(TRUE, static_cast<u32>(cfg->interval), v1_send_keepalive, nullptr));
    if (ok) ok = (keepalive->cfg = new_copy(cfg->data_len));
    if (ok) keepalive->cache_packet = core->alloc_entry_pkt(entry, static_cast<s32>(cfg->data_len));
    nadp_owner_put(entry);
    if (!ok || !keepalive->cache_packet) {
        if (keepalive) destroy_keepalive(keepalive);
        return nullptr;
    }
    vorl_atomic_set(&keepalive->cache_packet->ref, 1);
    memcpy(keepalive->cfg, cfg, copy_size(cfg->data_len));
    point_at(keepalive->cache_packet, keepalive->cfg, cfg->data_len);
    return keepalive;
}

// One keepalive down the direct path to the keepalive remotes, then the template's
// refresh. No counter moves.
s32 send_one(nadp_impl_v1_t* impl) {
    vorl_kpalive_t* keepalive = impl->keepalive;
    vorl_nadp_t* adapter = &impl->base;
    keepalive->cache_packet->flags = PKT_KPALIVE_MSG;
    s32 ret = adapter->ops.app_send ? adapter->ops.app_send(adapter, keepalive->cache_packet, 0) : VORL_ENOTSUPP;
    if (ret != VORL_OK) return ret;
    vorl_kpalive_update_func update = keepalive->cfg->update_func;
    return update ? update(keepalive->cfg->alive_pkt_data, keepalive->cfg->data_len) : VORL_OK;
}

// Points the timer at the adapter with the new interval, and keeps it stopped until the
// configuration is stored: the burst and the timer must not share the cached packet.
s32 rearm_stopped(vorl_kpalive_t* keepalive, vorl_nadp_t* adapter, s32 interval) {
    s32 ret = vorl_modify_timer(keepalive->timer, TRUE, static_cast<u32>(interval), v1_send_keepalive, adapter);
    if (ret == VORL_OK) vorl_stop_timer(keepalive->timer);
    return ret;
}

// Fails a set-up: the adapter is left without a keepalive.
s32 drop_keepalive(nadp_impl_v1_t* impl, s32 ret) {
    destroy_keepalive(impl->keepalive);
    impl->keepalive = nullptr;
    return ret;
}

s32 set_up(nadp_impl_v1_t* impl, const vorl_kpalive_cfg_t* cfg) {
    vorl_nadp_t* adapter = &impl->base;
    if (cfg->interval == 0 && !cfg->update_func) {
        if (impl->keepalive) drop_keepalive(impl, VORL_OK);
        return VORL_OK;
    }
    bool burst = true;
    if (!impl->keepalive) {
        impl->keepalive = create_keepalive(adapter, cfg);
        if (!impl->keepalive) return VORL_ENOMEMORY;
        s32 ret = rearm_stopped(impl->keepalive, adapter, cfg->interval);
        if (ret != VORL_OK) {
            NADP_LOG_ERROR(adapter, "[adapter]change timer interval %d failed with %d\n", cfg->interval, ret);
            return drop_keepalive(impl, ret);
        }
    } else {
        vorl_kpalive_t* keepalive = impl->keepalive;
        if (!keepalive->timer || !keepalive->cfg || !keepalive->cache_packet) {
            NADP_LOG_ERROR(adapter, "[adapter]internal structure error\n");
            return drop_keepalive(impl, VORL_EUNDEF);
        }
        vorl_stop_timer(keepalive->timer);
        s32 ret = rearm_stopped(keepalive, adapter, cfg->interval);
        if (ret != VORL_OK) {
            NADP_LOG_ERROR(adapter, "[adapter]change timer interval %d failed with %d\n", cfg->interval, ret);
            return drop_keepalive(impl, ret);
        }
        if (cfg->data_len != keepalive->cfg->data_len) {
            burst = false;
            free(keepalive->cfg);
            keepalive->cfg = new_copy(cfg->data_len);
            if (!keepalive->cfg) {
                NADP_LOG_ERROR(adapter, "[adapter]alloc memory for keepalive cfgsize = %d failed\n",
                               static_cast<int>(sizeof(vorl_kpalive_hdr_t) + cfg->data_len));
                return drop_keepalive(impl, VORL_ENOMEMORY);
            }
            point_at(keepalive->cache_packet, keepalive->cfg, cfg->data_len);
        }
    }
    vorl_kpalive_t* keepalive = impl->keepalive;
    for (int i = 0; burst && i < VORL_KPALIVE_BURST; ++i) {
        send_one(impl);
        vorl_sleep_ms(VORL_KPALIVE_BURST_GAP_MS);
    }
    // The timer's keepalives start again from the caller's template.
    memcpy(keepalive->cfg, cfg, copy_size(cfg->data_len));
    adapter->option.kpalive_cfg = vorl_kpalive_hdr_t{cfg->interval, cfg->data_len, cfg->update_func};
    s32 ret = vorl_start_timer(keepalive->timer);
    if (ret != VORL_OK) {
        NADP_LOG_ERROR(adapter, "[adapter]start timer failed with %d\n", ret);
        return drop_keepalive(impl, ret);
    }
    return VORL_OK;
}

}  // namespace

s32 destroy_keepalive(vorl_kpalive_t* keepalive) {
    if (!keepalive) return VORL_EPARAM;
    // The timer goes first: its callback uses everything below.
    if (keepalive->timer) vorl_destroy_timer(keepalive->timer);
    vorl_pkt_put(keepalive->cache_packet);
    free(keepalive->cfg);
    free(keepalive);
    return VORL_OK;
}

s32 v1_set_keepalive(vorl_nadp_t* adapter, vorl_kpalive_cfg_t* cfg) {
    // A negative interval would become a timer period of weeks.
    if (!adapter || !cfg || cfg->interval < 0) return VORL_EPARAM;
    nadp_impl_v1_t* impl = nadp_impl_of(adapter);
    SDL_mutexP(impl->lock);
    s32 ret = set_up(impl, cfg);
    SDL_mutexV(impl->lock);
    return ret;
}

s32 v1_get_keepalive(vorl_nadp_t* adapter, vorl_kpalive_cfg_t* cfg) {
    if (!adapter || !cfg) return VORL_EPARAM;
    nadp_impl_v1_t* impl = nadp_impl_of(adapter);
    SDL_mutexP(impl->lock);
    s32 ret = VORL_OK;
    const vorl_kpalive_cfg_t* stored = impl->keepalive ? impl->keepalive->cfg : nullptr;
    if (!stored) {
        ret = VORL_ENOTINITED;
    } else if (static_cast<s32>(cfg->data_len) < static_cast<s64>(stored->data_len)) {
        cfg->interval = stored->interval;
        cfg->update_func = stored->update_func;
        cfg->data_len = 0;
    } else {
        memcpy(cfg, stored, copy_size(stored->data_len));
    }
    SDL_mutexV(impl->lock);
    return ret;
}

s32 v1_filter_keepalive(vorl_nadp_t* adapter, vorl_pkt_t* packet) {
    if (!adapter || !packet || !packet->adapter.d) return VORL_OK;
    const u8* d = packet->adapter.d;
    if (packet->adapter.len != VORL_KPALIVE_PLAIN_LEN || vorl_is_rtcp_byte(d[1])) return VORL_OK;
    for (int i = 4; i < VORL_KPALIVE_PLAIN_LEN; ++i) {
        if (d[i] != 0) return VORL_OK;
    }
    return VORL_HK_DROP;
}

s32 v1_send_keepalive(void* data, u64) {
    auto* adapter = static_cast<vorl_nadp_t*>(data);
    if (!adapter) return VORL_EPARAM;
    nadp_impl_v1_t* impl = nadp_impl_of(adapter);
    if (!impl->keepalive) return VORL_EPARAM;
    // 80 % of the interval, in 64 bits: long intervals overflow a 32-bit product.
    s64 threshold = static_cast<s64>(impl->keepalive->cfg->interval) * VORL_KPALIVE_QUIET_US_PER_MS;
    s64 elapsed = static_cast<s64>(vorl_current_ts_us() - adapter->statistic.send.last_ts_us);
    if (elapsed < 0 || elapsed > threshold) return send_one(impl);
    return VORL_OK;
}
