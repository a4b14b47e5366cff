// The generic shaper layer: the registry, whose newest implementation is the default,
// and the locked operations every caller uses.
#include "source/aqos/vorl_aqos.h"

#include <string.h>

#include "source/common/vorl_layer.h"
#include "source/common/vorl_log.h"

namespace {

// The built-in implementation, in static storage: aqos_v1_init fills it and vorl_aqos_init
// registers it.
vorl_aqos_t g_v1_template;
// Newest first, so the first match in aqos_default_impl is the latest registration.
vorl_impl_registry<vorl_aqos_t> g_registry{VORL_REGISTRY_NEWEST_FIRST};

// A setter of the stored setting: the capability, the implementation's slot (whose
// error stops the store), then the store itself, all under the write lock.
template <typename Cfg, typename Store>
s32 set_setting(vorl_aqos_t* ins, Cfg* cfg, u32 capability, s32 (*slot)(vorl_aqos_t*, Cfg*), Store store) {
    // The capability is checked outside the lock; without a slot, the store always happens.
    if (!ins || !cfg) return VORL_EPARAM;
    if (!(ins->feature & capability)) return VORL_ENOTSUPP;
    return vorl_layer_locked(ins, true, [&] {
        s32 ret = slot ? slot(ins, cfg) : VORL_OK;
        if (ret == VORL_OK) store();
        return ret;
    });
}

// A getter: the implementation's slot when it has one, else a copy of the stored setting.
template <typename Cfg, typename Copy>
s32 get_setting(vorl_aqos_t* ins, Cfg* cfg, u32 capability, s32 (*slot)(vorl_aqos_t*, Cfg*), Copy copy) {
    if (!ins || !cfg) return VORL_EPARAM;
    if (!(ins->feature & capability)) return VORL_ENOTSUPP;
    // Only the caller's cfg is written when there is no slot, so the read lock is enough.
    return vorl_layer_locked(ins, false, [&] {
        if (slot) return slot(ins, cfg);
        copy();
        return static_cast<s32>(VORL_OK);
    });
}

// enable / disable: the implementation's slot when present, then the flag.
s32 switch_shaper(vorl_aqos_t* ins, s32 (*slot)(vorl_aqos_t*), BOOL32 on) {
    // No capability bit is checked, and enabled changes only when the slot, if any, accepts.
    if (!ins) return VORL_EPARAM;
    return vorl_layer_locked(ins, true, [&] {
        s32 ret = slot ? slot(ins) : VORL_OK;
        if (ret == VORL_OK) ins->enabled = on;
        return ret;
    });
}

// flush / reset: VORL_ENOTINITED without the slot.
s32 queue_op(vorl_aqos_t* ins, s32 (*slot)(vorl_aqos_t*)) {
    if (!ins) return VORL_EPARAM;
    // A missing slot gives VORL_ENOTINITED here, where enqueue and dequeue give VORL_EPARAM.
    if (!slot) return VORL_ENOTINITED;
    return vorl_layer_locked(ins, true, [&] { return slot(ins); });
}

}  // namespace

s32 vorl_aqos_init(void) {
    // The template is filled once: later calls find it registered.
    if (!vorl_list_linked(&g_v1_template.instance.node)) aqos_v1_init(&g_v1_template);
    return aqos_register_impl(&g_v1_template);
}

s32 aqos_register_impl(vorl_aqos_t* impl) {
    if (!impl) return VORL_EPARAM;
    // Runs at every registration; a second add of the same implementation gives VORL_ECONFLICT.
    s32 ret = g_registry.init();
    if (ret == VORL_OK) ret = g_registry.add(impl);
    return ret == VORL_ECONFLICT ? VORL_OK : ret;  // registered already: nothing to do
}

vorl_aqos_t* aqos_default_impl(void) {
    return g_registry.first([](vorl_aqos_t*) { return true; });  // the newest
}

vorl_aqos_t* aqos_create_instance(vorl_aqos_t* impl, const vorl_aqos_create_cfg_t* create_cfg) {
    if (!impl || !impl->ops.create_instance || !create_cfg) return nullptr;
    // The instance comes from the implementation, and the generic fields are then set: disabled,
    // settings zeroed, id taken from the handle, and a lock of its own.
    vorl_aqos_t* ins = impl->ops.create_instance(create_cfg->pool);
    if (!ins) return nullptr;
    ins->enabled = FALSE;
    memset(&ins->cfg, 0, sizeof(ins->cfg));
    ins->instance.id = static_cast<u32>(create_cfg->handle);
    ins->rwlock = SDL_CreateRwlock();
    if (!ins->rwlock) {
        // Without a lock the instance is unusable, so it goes back through its own
        // destroy_instance.
        ins->ops.destroy_instance(ins);
        VORL_LOG_ERROR(nullptr, create_cfg->handle, "[aqos]create rwlock failed\n");
        return nullptr;
    }
    return ins;
}

s32 aqos_destroy_instance(vorl_aqos_t* ins) {
    if (!ins || !ins->ops.destroy_instance) return VORL_EPARAM;
    // An instance that is still referenced is left alone with VORL_EBUSY.
    if (vorl_atomic_read(&ins->instance.ref) != 0) return VORL_EBUSY;
    // The lock goes first, then the instance itself through the implementation.
    SDL_DestroyRwlock(ins->rwlock);
    ins->rwlock = nullptr;
    return ins->ops.destroy_instance(ins);
}

s32 aqos_set_bw(vorl_aqos_t* ins, vorl_aqos_cfg_t* cfg) {
    // The slot argument is evaluated before set_setting checks ins, hence the guard here and in
    // each wrapper below. Every accepted call resets transport_overhead to
    // AQOS_TRANSPORT_OVERHEAD, whatever cfg holds.
    return set_setting(ins, cfg, AQOS_TRAFFIC_SHAPE, ins ? ins->ops.set_bw : nullptr, [&] {
        ins->cfg.bw = cfg->bw;
        ins->cfg.max_bw = cfg->max_bw;
        ins->cfg.max_burst_bw = cfg->max_burst_bw;
        ins->cfg.transport_overhead = AQOS_TRANSPORT_OVERHEAD;
    });
}

s32 aqos_get_bw(vorl_aqos_t* ins, vorl_aqos_cfg_t* cfg) {
    // Copies back only the three rates; transport_overhead is not returned.
    return get_setting(ins, cfg, AQOS_TRAFFIC_SHAPE, ins ? ins->ops.get_bw : nullptr, [&] {
        cfg->bw = ins->cfg.bw;
        cfg->max_bw = ins->cfg.max_bw;
        cfg->max_burst_bw = ins->cfg.max_burst_bw;
    });
}

s32 aqos_set_delay(vorl_aqos_t* ins, vorl_delay_cfg_t* cfg) {
    return set_setting(ins, cfg, AQOS_TRAFFIC_SHAPE, ins ? ins->ops.set_delay : nullptr, [&] {
        ins->cfg.warn_delay = cfg->warn_delay;
        ins->cfg.max_delay = cfg->max_delay;
    });
}

s32 aqos_get_delay(vorl_aqos_t* ins, vorl_delay_cfg_t* cfg) {
    return get_setting(ins, cfg, AQOS_TRAFFIC_SHAPE, ins ? ins->ops.get_delay : nullptr, [&] {
        cfg->warn_delay = ins->cfg.warn_delay;
        cfg->max_delay = ins->cfg.max_delay;
    });
}

s32 aqos_get_status(vorl_aqos_t* ins, vorl_aqos_status_t* status) {
    // get_status has no stored fallback and needs no capability bit.
    if (!ins || !status) return VORL_EPARAM;
    if (!ins->ops.get_status) return VORL_ENOTSUPP;
    return vorl_layer_locked(ins, false, [&] { return ins->ops.get_status(ins, status); });
}

s32 aqos_set_reorder(vorl_aqos_t* ins, vorl_reorder_cfg_t* cfg) {
    return set_setting(ins, cfg, AQOS_REORDER, ins ? ins->ops.set_reorder : nullptr, [&] {
        ins->cfg.intv_cols = cfg->intv_cols;
        ins->cfg.intv_rows = cfg->intv_rows;
    });
}

s32 aqos_get_reorder(vorl_aqos_t* ins, vorl_reorder_cfg_t* cfg) {
    return get_setting(ins, cfg, AQOS_REORDER, ins ? ins->ops.get_reorder : nullptr, [&] {
        cfg->intv_cols = ins->cfg.intv_cols;
        cfg->intv_rows = ins->cfg.intv_rows;
    });
}

void aqos_dump_instance(vorl_aqos_t* ins) {
    // Without a dump slot nothing happens.
    if (!ins || !ins->ops.dump_instance) return;
    vorl_layer_locked(ins, false, [&] {
        ins->ops.dump_instance(ins);
        return static_cast<s32>(VORL_OK);
    });
}

s32 aqos_enable(vorl_aqos_t* ins) { return switch_shaper(ins, ins ? ins->ops.enable : nullptr, TRUE); }

s32 aqos_disable(vorl_aqos_t* ins) { return switch_shaper(ins, ins ? ins->ops.disable : nullptr, FALSE); }

s32 aqos_get_capability(vorl_aqos_t* ins, u32* bits) {
    if (!ins || !bits) return VORL_EPARAM;
    return vorl_layer_locked(ins, false, [&] {
        *bits = ins->feature;
        return static_cast<s32>(VORL_OK);
    });
}

s32 aqos_get_capacity(vorl_aqos_t* ins, u32* count) {
    if (!ins || !count) return VORL_EPARAM;
    return vorl_layer_locked(ins, false, [&] {
        // An implementation without get_capacity reports 0.
        if (ins->ops.get_capacity) return ins->ops.get_capacity(ins, count);
        *count = 0;
        return static_cast<s32>(VORL_OK);
    });
}

s32 aqos_enqueue(vorl_aqos_t* ins, vorl_pkt_t* pkt) {
    if (!ins || !pkt || !ins->ops.enqueue) return VORL_EPARAM;
    // Enqueue and dequeue change the queue, so both take the write lock.
    return vorl_layer_locked(ins, true, [&] { return ins->ops.enqueue(ins, pkt); });
}

s32 aqos_dequeue(vorl_aqos_t* ins, vorl_pkt_t** pkt) {
    if (!ins || !pkt || !ins->ops.dequeue) return VORL_EPARAM;
    return vorl_layer_locked(ins, true, [&] { return ins->ops.dequeue(ins, pkt); });
}

s32 aqos_flush(vorl_aqos_t* ins) { return queue_op(ins, ins ? ins->ops.flush : nullptr); }

s32 aqos_reset(vorl_aqos_t* ins) { return queue_op(ins, ins ? ins->ops.reset : nullptr); }
