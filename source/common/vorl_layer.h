/*
 * vorl_layer.h - what the generic front of every layer module shares: the registry of
 * its implementations and the making and ending of layer records, the reference pair
 * on the record's head, and calls into the implementation under the layer's own
 * reader/writer lock. A layer record has `instance` (vorl_instance_t), `rwlock`, `ops`
 * (a copy of its implementation's table, with `create` and `destroy`) and `priv`; an
 * implementation is a record of `instance` and `ops`.
 */
#ifndef SOURCE_COMMON_VORL_LAYER_H
#define SOURCE_COMMON_VORL_LAYER_H

#include <stdlib.h>

#include "source/common/vorl_datachain.h"
#include "source/common/vorl_registry.h"
#include "source/os/vorl_os.h"
#include "source/os/vorl_rwlock_guard.h"
#include "source/os/vorl_types.h"

#ifdef __cplusplus
/* The implementations of one layer kind made through vorl_layer_registry::create, in
 * registration order, the first whose create accepts the request making the layer. */
template <typename Layer, typename Impl, typename Cfg>
struct vorl_layer_registry {
    vorl_impl_registry<Impl> impls{VORL_REGISTRY_OLDEST_FIRST};

    s32 init() { return impls.init(); }
    s32 add(Impl* impl) { return impl && impl->ops.create ? impls.add(impl) : VORL_EPARAM; }
    s32 del(Impl* impl) { return impls.del(impl); }

    /* A zeroed record with its lock, set up by `prepare`, with the table of the first
     * implementation whose create accepts `cfg`; null when none does. With
     * `bare_when_empty`, a registry without implementations gives the record with every
     * slot empty. `why` (when given) receives the reason for a null: the last refusal's
     * code, or VORL_ENOMEMORY. */
    Layer* create(const Cfg* cfg, void (*prepare)(Layer*, const Cfg*), bool bare_when_empty = false,
                  s32* why = nullptr) {
        if (why) *why = VORL_ENOMEMORY;
        if (!cfg) return nullptr;
        auto* layer = static_cast<Layer*>(calloc(1, sizeof(Layer)));
        if (!layer) return nullptr;
        layer->rwlock = SDL_CreateRwlock();
        prepare(layer, cfg);
        if (layer->rwlock) {
            bool tried = false;
            s32 last = VORL_OK;
            const bool taken = impls.first([&](Impl* impl) {
                tried = true;
                last = try_impl(layer, impl, cfg);
                return last == VORL_OK;
            });
            if (taken || (bare_when_empty && !tried)) return layer;
            if (why) *why = last;
            SDL_DestroyRwlock(layer->rwlock);
        }
        free(layer);
        return nullptr;
    }

private:
    // Gives the new record the template's table and lets the template decide.
    static s32 try_impl(Layer* layer, Impl* impl, const Cfg* cfg) {
        layer->ops = impl->ops;
        layer->instance.name = impl->instance.name;
        layer->instance.id = impl->instance.id;
        return impl->ops.create(layer, cfg);
    }
};

/* Ends a record nobody holds: the implementation's destroy under the writer lock, then
 * the lock and the record. VORL_EPARAM, VORL_EBUSY while referenced, else the destroy's
 * result. */
template <typename Layer>
s32 vorl_layer_destroy(Layer* layer) {
    if (!layer) return VORL_EPARAM;
    if (vorl_atomic_read(&layer->instance.ref) != 0) return VORL_EBUSY;
    s32 ret;
    {
        vorl_rwlock_guard guard(layer->rwlock, vorl_rwlock_guard::write);
        ret = layer->ops.destroy ? layer->ops.destroy(layer) : VORL_OK;
    }
    SDL_DestroyRwlock(layer->rwlock);
    free(layer);
    return ret;
}

template <typename Layer>
void vorl_layer_get(Layer* layer) {
    if (layer) vorl_atomic_inc(&layer->instance.ref);
}

/* The holder that drops the last reference destroys the layer. */
template <typename Layer>
void vorl_layer_put(Layer* layer, s32 (*destroy)(Layer*)) {
    if (layer && vorl_atomic_dec(&layer->instance.ref) == 0) destroy(layer);
}

/* VORL_EPARAM for a null layer; else `body()` under the layer's writer (`write`) or
 * reader lock. */
template <typename Layer, typename Body>
s32 vorl_layer_locked(Layer* layer, bool write, Body body) {
    if (!layer) return VORL_EPARAM;
    vorl_rwlock_guard guard(layer->rwlock, write ? vorl_rwlock_guard::write : vorl_rwlock_guard::read);
    return body();
}

/* Stores one chain link of the layer under its writer lock (`send`: the downward one);
 * a null function clears it. */
template <typename Layer>
s32 vorl_layer_set_link(Layer* layer, BOOL32 send, data_flow_cb callback, void* context) {
    return vorl_layer_locked(layer, true, [&]() -> s32 {
        vorl_datachain_set(&layer->chain, send, callback, context);
        return VORL_OK;
    });
}
#endif

#endif /* SOURCE_COMMON_VORL_LAYER_H */
