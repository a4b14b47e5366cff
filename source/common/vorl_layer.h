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
#include "source/os/vorl_types.h"

#ifdef __cplusplus
/* The implementations of one layer kind. */
template <typename Layer, typename Impl, typename Cfg>
struct vorl_layer_registry {
    vorl_registry_t list;

    s32 init() { return vorl_registry_init(&list); }
    s32 add(Impl* impl) { return impl && impl->ops.create ? vorl_registry_add(&list, &impl->instance) : VORL_EPARAM; }
    s32 del(Impl* impl) { return impl ? vorl_registry_del(&list, &impl->instance) : VORL_EPARAM; }

    /* A zeroed record with its lock, set up by `prepare`, with the table of the first
     * implementation whose create accepts `cfg`; null when none does. */
    Layer* create(const Cfg* cfg, void (*prepare)(Layer*, const Cfg*)) {
        if (!cfg) return nullptr;
        auto* layer = static_cast<Layer*>(calloc(1, sizeof(Layer)));
        if (!layer) return nullptr;
        layer->rwlock = SDL_CreateRwlock();
        prepare(layer, cfg);
        Offer offer{layer, cfg};
        if (layer->rwlock && vorl_registry_first(&list, try_impl, &offer)) return layer;
        if (layer->rwlock) SDL_DestroyRwlock(layer->rwlock);
        free(layer);
        return nullptr;
    }

private:
    struct Offer {
        Layer* layer;
        const Cfg* cfg;
    };
    // Gives the new record the template's table and lets the template decide.
    static BOOL32 try_impl(vorl_instance_t* head, void* arg) {
        auto* offer = static_cast<Offer*>(arg);
        auto* impl = reinterpret_cast<Impl*>(head);  // the head is the template's first field
        offer->layer->ops = impl->ops;
        offer->layer->instance.name = impl->instance.name;
        offer->layer->instance.id = impl->instance.id;
        return impl->ops.create(offer->layer, offer->cfg) == VORL_OK;
    }
};

/* Ends a record nobody holds: the implementation's destroy under the writer lock, then
 * the lock and the record. VORL_EPARAM, VORL_EBUSY while referenced, else the destroy's
 * result. */
template <typename Layer>
s32 vorl_layer_destroy(Layer* layer) {
    if (!layer) return VORL_EPARAM;
    if (vorl_atomic_read(&layer->instance.ref) != 0) return VORL_EBUSY;
    SDL_RwlockWrlock(layer->rwlock);
    s32 ret = layer->ops.destroy ? layer->ops.destroy(layer) : VORL_OK;
    SDL_RwlockUnlock(layer->rwlock);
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
    if (write) {
        SDL_RwlockWrlock(layer->rwlock);
    } else {
        SDL_RwlockRdlock(layer->rwlock);
    }
    s32 ret = body();
    SDL_RwlockUnlock(layer->rwlock);
    return ret;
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
