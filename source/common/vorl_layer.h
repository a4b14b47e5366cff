/*
 * vorl_layer.h - what the generic front of every layer module shares: the reference
 * pair on the layer record's head, and calls into the implementation under the layer's
 * own reader/writer lock. A layer record has `instance` (vorl_instance_t) and `rwlock`.
 */
#ifndef SOURCE_COMMON_VORL_LAYER_H
#define SOURCE_COMMON_VORL_LAYER_H

#include "source/common/vorl_types.h"
#include "source/os/vorl_os.h"

#ifdef __cplusplus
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
#endif

#endif /* SOURCE_COMMON_VORL_LAYER_H */
