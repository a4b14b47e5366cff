// "netadapter_v1": the one network adapter implementation. It chooses between the
// shaper and the direct path, drains the shaper for the send task, keeps the shaper's
// settings and dumps its state; its keepalive is in vorl_kpalive.cpp.
#include <stdlib.h>

#include "source/adapter/vorl_nadp_internal.h"
#include "source/transport/vorl_addr_text.h"

namespace {

// v1_create_instance rejects any requested feature set with a bit outside this mask, and
// netadapter_v1_init advertises the mask on the template record it registers.
constexpr u32 kV1Features = 0xF7B;  // all but VORL_NADP_ALM and VORL_NADP_RED

// Registry of live netadapter_v1 adapters; its lock guards the list, the next id and the count,
// and base is the template handed to nadp_register_impl.
struct v1_manager_t {
    vorl_mutex_t* lock;
    vorl_list_t instance_list;
    // Next id to hand out; it only grows, so the ids of destroyed adapters are not handed out
    // again.
    u32 instance_id;
    // Adapters currently listed; create increments it and destroy decrements it, both under the
    // lock.
    u32 instance_num;
    vorl_nadp_t base;
};

// Create and destroy take this lock, so netadapter_v1_init must run before the first adapter is
// made.
v1_manager_t v1_manager;

// The shaper pointer is read on the send paths without the adapter's own mutex.
vorl_aqos_t* shaper_of(vorl_nadp_t* adapter) { return __atomic_load_n(&nadp_impl_of(adapter)->aqos, __ATOMIC_ACQUIRE); }

// Runs `body` under the adapter's own mutex.
template <typename Body>
s32 with_lock(vorl_nadp_t* adapter, Body body) {
    // Steps back from the embedded base to the enclosing record, so it holds only for adapters
    // made by v1_create_instance.
    nadp_impl_v1_t* impl = nadp_impl_of(adapter);
    SDL_mutexP(impl->lock);
    s32 ret = body(impl);
    SDL_mutexV(impl->lock);
    return ret;
}

// The shaper, created on first need from the default implementation; null when that fails.
vorl_aqos_t* need_shaper(vorl_nadp_t* adapter, nadp_impl_v1_t* impl) {
    // Both callers run this inside with_lock, so two concurrent settings cannot each create a
    // shaper.
    if (impl->aqos) return impl->aqos;
    // Without an owning instance the shaper gets an invalid handle and no pool.
    vorl_aqos_create_cfg_t create{VORL_INVALID_HANDLE, nullptr};
    vorl_entry_t* entry = nadp_owner_get(adapter);
    const vorl_core_services_t* core = vorl_core_services();
    if (entry) {
        create.handle = core->entry_handle(entry);
        create.pool = core->entry_send_pool(entry);
    }
    vorl_aqos_t* aqos = aqos_create_instance(aqos_default_impl(), &create);
    // The owner's reference is needed only while its handle and send pool are read.
    nadp_owner_put(entry);
    // This release store pairs with the acquire load in shaper_of, so a send path that sees the
    // pointer also sees the finished shaper.
    __atomic_store_n(&impl->aqos, aqos, __ATOMIC_RELEASE);
    return aqos;
}

// A shaper getter: VORL_ENOTINITED without a shaper.
template <typename Arg>
s32 shaper_get(vorl_nadp_t* adapter, Arg* arg, s32 (*op)(vorl_aqos_t*, Arg*)) {
    // Getters never create the shaper; for example v1_get_aqos before any setting answers
    // VORL_ENOTINITED.
    return with_lock(adapter, [&](nadp_impl_v1_t* impl) { return impl->aqos ? op(impl->aqos, arg) : VORL_ENOTINITED; });
}

// A shaper setting that creates the shaper without enabling it.
template <typename Arg>
s32 shaper_set(vorl_nadp_t* adapter, Arg* arg, s32 (*op)(vorl_aqos_t*, Arg*)) {
    // The created shaper stays disabled until v1_set_aqos gives it a nonzero max_bw, so
    // v1_app_send still refuses priority data after only a delay or reorder setting.
    return with_lock(adapter, [&](nadp_impl_v1_t* impl) {
        vorl_aqos_t* aqos = need_shaper(adapter, impl);
        return aqos ? op(aqos, arg) : VORL_ENOTINITED;
    });
}

vorl_nadp_t* v1_create_instance(vorl_nadp_create_cfg_t* cfg) {
    // A null cfg is accepted and yields feature 0; an unsupported feature bit fails before
    // anything is allocated.
    if (cfg && (cfg->expect_features & ~kV1Features)) return nullptr;
    // calloc leaves keepalive, aqos, the reference count and both skip flags at zero.
    auto* impl = static_cast<nadp_impl_v1_t*>(calloc(1, sizeof(nadp_impl_v1_t)));
    if (!impl) return nullptr;
    vorl_nadp_t* adapter = &impl->base;
    adapter->instance.id = static_cast<u32>(-1);
    vorl_list_init(&adapter->instance.node);
    impl->lock = SDL_CreateMutex();
    // On failure the record is freed before the manager ever lists it, so the count and list stay
    // untouched.
    if (!impl->lock) {
        free(impl);
        return nullptr;
    }
    // Id, count and list insertion change together under the manager lock, keeping them consistent
    // across creating threads.
    SDL_mutexP(v1_manager.lock);
    adapter->instance.id = v1_manager.instance_id++;
    ++v1_manager.instance_num;
    vorl_list_add_tail(&adapter->instance.node, &v1_manager.instance_list);
    SDL_mutexV(v1_manager.lock);
    // The requested features are stored, not the full kV1Features mask.
    adapter->feature = cfg ? cfg->expect_features : 0;
    return adapter;
}

s32 v1_destroy_instance(vorl_nadp_t* adapter) {
    if (!adapter) return VORL_EPARAM;
    // While any reference is held nothing is torn down and the caller gets VORL_EBUSY.
    if (vorl_atomic_read(&adapter->instance.ref) != 0) return VORL_EBUSY;
    nadp_impl_v1_t* impl = nadp_impl_of(adapter);
    // The adapter leaves the registry first; then keepalive and shaper are destroyed under its own
    // lock, and the mutex is destroyed only after that lock is released.
    SDL_mutexP(v1_manager.lock);
    vorl_list_del(&adapter->instance.node);
    --v1_manager.instance_num;
    SDL_mutexV(v1_manager.lock);
    SDL_mutexP(impl->lock);
    if (impl->keepalive) destroy_keepalive(impl->keepalive);
    impl->keepalive = nullptr;
    if (impl->aqos) aqos_destroy_instance(impl->aqos);
    impl->aqos = nullptr;
    SDL_mutexV(impl->lock);
    SDL_DestroyMutex(impl->lock);
    free(impl);
    return VORL_OK;
}

// Priority data waits in the shaper; everything else, and every packet of an adapter
// set to bypass it, goes to the transport on the caller's thread.
s32 v1_app_send(vorl_nadp_t* adapter, vorl_pkt_t* packet, s32 flag) {
    // Either flag alone sends everything straight to the transport.
    bool bypass = __atomic_load_n(&adapter->skip_aqos, __ATOMIC_RELAXED) ||
                  __atomic_load_n(&adapter->skip_aqos_force, __ATOMIC_RELAXED);
    // The low byte of flags is the packet class; classes numerically above PKT_HIGH_PRI_DATA go
    // direct, PKT_HIGH_PRI_DATA and below are queued.
    if ((packet->flags & 0xFFu) > PKT_HIGH_PRI_DATA || bypass) {
        if (!adapter->chain.send_to) {
            NADP_LOG_ERROR(adapter, "[adapter] sendto datachain not set\n");
            return VORL_ENOTINITED;
        }
        return nadp_send_packet(adapter, packet, flag);
    }
    vorl_aqos_t* aqos = shaper_of(adapter);
    // Queued classes are refused rather than sent directly when the shaper is missing or disabled.
    if (!aqos || !aqos->enabled) {
        NADP_LOG_ERROR(adapter, "[adapter] send fail. BW not set!\n");
        return VORL_EPARAM;
    }
    // On a failed enqueue this extra reference is dropped again, leaving the caller's reference as
    // it was.
    vorl_atomic_inc(&packet->ref);  // the queue's
    packet->line = VORL_PKT_LINE_AQOS;
    s32 ret = aqos_enqueue(aqos, packet);
    if (ret == VORL_OK) return VORL_OK;
    vorl_pkt_put(packet);
    // A full queue is reported as VORL_ENOTINITED; other errors pass through unchanged.
    return ret == VORL_ENOBUF ? VORL_ENOTINITED : ret;
}

// Drains one packet per call for the send task; the flag is ignored and an adapter without a
// shaper answers VORL_ENOTSUPP.
s32 v1_send(vorl_nadp_t* adapter, vorl_pkt_t** packet, s32) {
    vorl_aqos_t* aqos = shaper_of(adapter);
    if (!aqos) return VORL_ENOTSUPP;
    *packet = nullptr;
    s32 ret = aqos_dequeue(aqos, packet);
    // Success with no packet becomes VORL_EUNDEF, so callers never get VORL_OK together with a
    // null packet.
    if (ret == VORL_OK && !*packet) {
        NADP_LOG_ERROR(adapter, "[aQoS]dequeue return ok, but packet == NULL\n");
        return VORL_EUNDEF;
    }
    return ret;
}

// Fills both the start_send and reset_send slots; without a shaper there is nothing to reset and
// it answers VORL_OK.
s32 v1_reset_send(vorl_nadp_t* adapter) {
    SDL_RwlockRdlock(adapter->rwlock);
    vorl_aqos_t* aqos = shaper_of(adapter);
    s32 ret = aqos ? aqos_reset(aqos) : VORL_OK;
    SDL_RwlockUnlock(adapter->rwlock);
    return ret;
}

s32 v1_set_aqos(vorl_nadp_t* adapter, vorl_aqos_cfg_t* cfg) {
    return with_lock(adapter, [&](nadp_impl_v1_t* impl) {
        // Switching off what never ran changes nothing.
        if (cfg->max_bw == 0 && (!impl->aqos || !impl->aqos->enabled)) return static_cast<s32>(VORL_OK);
        // For example max_bw 0 on an enabled shaper sets the rate and then disables; a nonzero
        // max_bw sets the rate before enabling, and a failed rate setting leaves the enabled state
        // unchanged.
        vorl_aqos_t* aqos = need_shaper(adapter, impl);
        if (!aqos) return static_cast<s32>(VORL_ENOTINITED);
        s32 ret = aqos_set_bw(aqos, cfg);
        if (ret != VORL_OK) return ret;
        return cfg->max_bw ? aqos_enable(aqos) : aqos_disable(aqos);
    });
}

// Each getter answers VORL_ENOTINITED until some setting has created the shaper.
s32 v1_get_aqos(vorl_nadp_t* adapter, vorl_aqos_cfg_t* cfg) { return shaper_get(adapter, cfg, aqos_get_bw); }
s32 v1_get_aqos_capacity(vorl_nadp_t* adapter, u32* count) { return shaper_get(adapter, count, aqos_get_capacity); }
s32 v1_get_aqos_delay(vorl_nadp_t* adapter, vorl_delay_cfg_t* cfg) { return shaper_get(adapter, cfg, aqos_get_delay); }
s32 v1_get_aqos_status(vorl_nadp_t* adapter, vorl_aqos_status_t* status) {
    return shaper_get(adapter, status, aqos_get_status);
}
s32 v1_get_send_reorder(vorl_nadp_t* adapter, vorl_reorder_cfg_t* cfg) { return shaper_get(adapter, cfg, aqos_get_reorder); }
// Setters create the shaper on demand but leave it disabled.
s32 v1_set_aqos_delay(vorl_nadp_t* adapter, vorl_delay_cfg_t* cfg) { return shaper_set(adapter, cfg, aqos_set_delay); }
s32 v1_set_send_reorder(vorl_nadp_t* adapter, vorl_reorder_cfg_t* cfg) {
    return shaper_set(adapter, cfg, aqos_set_reorder);
}

// Runs under the adapter's lock from v1_dump_instance; getter results are ignored, so a failed
// getter prints the zeroed defaults.
void dump_shaper(vorl_nadp_t* adapter, vorl_aqos_t* aqos) {
    vorl_aqos_cfg_t bw{};
    vorl_delay_cfg_t delay{};
    vorl_reorder_cfg_t reorder{};
    aqos_get_bw(aqos, &bw);
    aqos_get_delay(aqos, &delay);
    aqos_get_reorder(aqos, &reorder);
    vorl_print("\tskip_aqos=%d skip_aqos_force=%d \taqos cfg: enabled=%d\n\tfeature=%u bw=%u max_bw=%u max_burst_bw=%u "
               "intv_cols=%u intv_rows=%u\n",
               adapter->skip_aqos, adapter->skip_aqos_force, aqos->enabled, aqos->feature, bw.bw, bw.max_bw,
               bw.max_burst_bw, reorder.intv_cols, reorder.intv_rows);
    // Both delays zero are printed as the shaper defaults; the shaper itself is not changed.
    if (delay.warn_delay == 0 && delay.max_delay == 0) {
        delay.warn_delay = AQOS_DEFAULT_WARN_DELAY;
        delay.max_delay = AQOS_DEFAULT_MAX_DELAY;
    }
    vorl_print("\twarnD=%lu maxD=%lu\n", static_cast<unsigned long>(delay.warn_delay),
               static_cast<unsigned long>(delay.max_delay));
    aqos_dump_instance(aqos);
}

void v1_dump_instance(vorl_nadp_t* adapter) {
    vorl_print("net adapter instance info:\n");
    const vorl_net_cfg_t* cfg = adapter->option.net_cfg;
    if (cfg && cfg->keepalive_remote.dm_remotes.send_num != 0) {
        const vorl_datagram_remotes_t& list = cfg->keepalive_remote.dm_remotes;
        vorl_print("    keepalive remote addr: \n");
        // Bounded by both send_num and send_avail_num, and skipped entirely when the remote array
        // is null.
        for (s32 i = 0; i < list.send_num && i < list.send_avail_num && list.send_remotes; ++i) {
            vorl_print("    ----- address %d -------\n", static_cast<int>(i));
            show_net_addr(&list.send_remotes[i]);
        }
    }
    // Keepalive and shaper are read under the adapter's lock because the setters and destroy
    // replace them under it.
    with_lock(adapter, [&](nadp_impl_v1_t* impl) {
        if (impl->keepalive && impl->keepalive->cfg)
            vorl_print("\tkeepalive cfg: interval=%d data_len=%u\n", impl->keepalive->cfg->interval,
                       impl->keepalive->cfg->data_len);
        if (impl->aqos) dump_shaper(adapter, impl->aqos);
        return static_cast<s32>(VORL_OK);
    });
}

// Slots follow the field order of nadp_ops; null slots are operations this implementation does not
// offer.
const nadp_ops kV1Ops = {
    v1_create_instance,
    v1_destroy_instance,
    v1_reset_send, /* start_send */
    nullptr,       /* stop_send */
    v1_reset_send,
    nullptr, /* start_recv */
    nullptr, /* stop_recv */
    nullptr, /* reset_recv */
    v1_send,
    nullptr, /* recv */
    v1_app_send,
    nullptr, /* app_recv */
    nullptr, /* set_net_addr */
    nullptr, /* get_net_addr */
    v1_set_keepalive,
    v1_get_keepalive,
    v1_filter_keepalive,
    v1_set_aqos,
    v1_get_aqos,
    v1_get_aqos_capacity,
    v1_set_aqos_delay,
    v1_get_aqos_delay,
    v1_get_aqos_status,
    v1_set_send_reorder,
    v1_get_send_reorder,
    nullptr, /* get_status */
    nullptr, /* get_send_statis */
    nullptr, /* get_app_send_statis */
    nullptr, /* get_recv_statis */
    v1_dump_instance,
};

}  // namespace

s32 netadapter_v1_init(void) {
    v1_manager.lock = SDL_CreateMutex();
    vorl_list_init(&v1_manager.instance_list);
    v1_manager.instance_id = 0;
    v1_manager.instance_num = 0;
    vorl_nadp_t* base = &v1_manager.base;
    *base = vorl_nadp_t{};
    base->instance.name = "netadapter_v1";
    // The template is never listed in the registry, so it keeps the unassigned id.
    base->instance.id = static_cast<u32>(-1);
    vorl_list_init(&base->instance.node);
    base->feature = kV1Features;
    base->ops = kV1Ops;
    return nadp_register_impl(base);
}
