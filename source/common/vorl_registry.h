/*
 * vorl_registry.h - a registry of layer implementations: templates, each beginning with
 * a vorl_instance_t, kept in registration order under a mutex. A layer is made by the
 * first registered template that accepts the request.
 */
#ifndef SOURCE_COMMON_VORL_REGISTRY_H
#define SOURCE_COMMON_VORL_REGISTRY_H

#include "source/common/vorl_instance.h"
#include "source/common/vorl_list.h"
#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"

typedef struct vorl_registry {
    vorl_list_t impls;
    vorl_mutex_t* lock; /* null until vorl_registry_init */
} vorl_registry_t;

/* Creates the list and the mutex once; VORL_OK, or VORL_ENOMEMORY without a mutex. */
s32 vorl_registry_init(vorl_registry_t* registry);
/* Appends a template: VORL_OK, VORL_EPARAM, VORL_ENOTINITED or VORL_ECONFLICT (already
 * registered). */
s32 vorl_registry_add(vorl_registry_t* registry, vorl_instance_t* impl);
/* VORL_OK, or VORL_EPARAM when the template is not registered. */
s32 vorl_registry_del(vorl_registry_t* registry, vorl_instance_t* impl);
/* Offers the templates in registration order, under the registry's mutex, to `accept`
 * until one returns TRUE; that template, or null. */
vorl_instance_t* vorl_registry_first(vorl_registry_t* registry, BOOL32 (*accept)(vorl_instance_t* impl, void* arg),
                                     void* arg);

#endif /* SOURCE_COMMON_VORL_REGISTRY_H */
