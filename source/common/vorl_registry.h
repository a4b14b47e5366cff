/*
 * vorl_registry.h - the one registry of layer implementations, for every layer kind:
 * templates, each beginning with or holding a vorl_instance_t, kept under a mutex in
 * the kind's trial order (oldest or newest first). A lookup offers them in that order to
 * the kind's accept rule; the first it accepts is the answer.
 */
#ifndef SOURCE_COMMON_VORL_REGISTRY_H
#define SOURCE_COMMON_VORL_REGISTRY_H

#include <stddef.h>

#include "source/common/vorl_instance.h"
#include "source/common/vorl_list.h"
#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"

/* Trial order: registration order, or the latest registration first. */
typedef enum vorl_registry_order {
    VORL_REGISTRY_OLDEST_FIRST = 0,
    VORL_REGISTRY_NEWEST_FIRST = 1,
} vorl_registry_order_t;

typedef struct vorl_registry {
    vorl_list_t impls;
    vorl_mutex_t* lock;          /* null until vorl_registry_init */
    vorl_registry_order_t order; /* set before the first registration */
} vorl_registry_t;

/* Creates the list and the mutex once; VORL_OK, or VORL_ENOMEMORY without a mutex. */
s32 vorl_registry_init(vorl_registry_t* registry);
/* Adds a template in the trial order: VORL_OK, VORL_EPARAM, VORL_ENOTINITED or
 * VORL_ECONFLICT (already registered). */
s32 vorl_registry_add(vorl_registry_t* registry, vorl_instance_t* impl);
/* VORL_OK, or VORL_EPARAM when the template is not registered. */
s32 vorl_registry_del(vorl_registry_t* registry, vorl_instance_t* impl);
/* Offers the templates in trial order, under the registry's mutex, to `accept` until
 * one returns TRUE; that template, or null. */
vorl_instance_t* vorl_registry_first(vorl_registry_t* registry, BOOL32 (*accept)(vorl_instance_t* impl, void* arg),
                                     void* arg);

#ifdef __cplusplus
/* The registry of one kind whose templates are `Impl` records with their head in the
 * field `instance`. A kind's named registry functions are thin wrappers over this. */
template <typename Impl>
struct vorl_impl_registry {
    vorl_registry_t list;

    constexpr explicit vorl_impl_registry(vorl_registry_order_t order) : list{{nullptr, nullptr}, nullptr, order} {}

    s32 init() { return vorl_registry_init(&list); }
    bool inited() const { return list.lock != nullptr; }
    s32 add(Impl* impl) { return impl ? vorl_registry_add(&list, &impl->instance) : VORL_EPARAM; }
    s32 del(Impl* impl) { return impl ? vorl_registry_del(&list, &impl->instance) : VORL_EPARAM; }

    /* The first template in trial order for which `accept(Impl*)` is true, or null;
     * `accept` runs under the registry's mutex. */
    template <typename Accept>
    Impl* first(Accept accept) {
        vorl_instance_t* head = vorl_registry_first(&list, offer<Accept>, &accept);
        return head ? of(head) : nullptr;
    }

private:
    static Impl* of(vorl_instance_t* head) {
        return reinterpret_cast<Impl*>(reinterpret_cast<char*>(head) - offsetof(Impl, instance));
    }
    template <typename Accept>
    static BOOL32 offer(vorl_instance_t* head, void* arg) {
        return (*static_cast<Accept*>(arg))(of(head)) ? TRUE : FALSE;
    }
};
#endif

#endif /* SOURCE_COMMON_VORL_REGISTRY_H */
