// Registries of layer implementations in their kind's trial order.
#include "source/common/vorl_registry.h"

namespace {

// Matches by node address under the lock the caller holds, so the same template twice is a
// conflict while two equal copies both register.
bool registered_locked(vorl_registry_t* registry, const vorl_instance_t* impl) {
    vorl_list_t* pos;
    vorl_list_for_each(pos, &registry->impls) {
        if (pos == &impl->node) return true;
    }
    return false;
}

}  // namespace

s32 vorl_registry_init(vorl_registry_t* registry) {
    if (!registry) return VORL_EPARAM;
    // A second init returns at once and keeps the list and its registered templates; the list is
    // set up only after a mutex exists.
    if (registry->lock) return VORL_OK;
    registry->lock = SDL_CreateMutex();
    if (!registry->lock) return VORL_ENOMEMORY;
    vorl_list_init(&registry->impls);
    return VORL_OK;
}

s32 vorl_registry_add(vorl_registry_t* registry, vorl_instance_t* impl) {
    if (!registry || !impl) return VORL_EPARAM;
    if (!registry->lock) return VORL_ENOTINITED;
    SDL_mutexP(registry->lock);
    s32 ret = registered_locked(registry, impl) ? VORL_ECONFLICT : VORL_OK;
    if (ret == VORL_OK) {
        // Example: registering A then B newest first gives the trial order B, A; oldest first
        // gives A, B.
        if (registry->order == VORL_REGISTRY_NEWEST_FIRST) {
            vorl_list_add_head(&impl->node, &registry->impls);
        } else {
            vorl_list_add_tail(&impl->node, &registry->impls);
        }
    }
    SDL_mutexV(registry->lock);
    return ret;
}

s32 vorl_registry_del(vorl_registry_t* registry, vorl_instance_t* impl) {
    if (!registry || !impl || !registry->lock) return VORL_EPARAM;
    SDL_mutexP(registry->lock);
    // Unlinking only a node found on this list keeps a template that was never added, or added
    // elsewhere, from being unlinked.
    s32 ret = registered_locked(registry, impl) ? VORL_OK : VORL_EPARAM;
    if (ret == VORL_OK) vorl_list_del(&impl->node);
    SDL_mutexV(registry->lock);
    return ret;
}

vorl_instance_t* vorl_registry_first(vorl_registry_t* registry, BOOL32 (*accept)(vorl_instance_t* impl, void* arg),
                                     void* arg) {
    if (!registry || !registry->lock || !accept) return nullptr;
    vorl_instance_t* found = nullptr;
    SDL_mutexP(registry->lock);
    vorl_list_t* pos;
    vorl_list_for_each(pos, &registry->impls) {
        vorl_instance_t* impl = VORL_LIST_ENTRY(pos, vorl_instance_t, node);
        // The scan stops at the first accepted template; the mutex is dropped before that template
        // is returned.
        if (accept(impl, arg)) {
            found = impl;
            break;
        }
    }
    SDL_mutexV(registry->lock);
    return found;
}
