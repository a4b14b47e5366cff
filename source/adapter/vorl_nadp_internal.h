/*
 * vorl_nadp_internal.h - what the adapter's generic layer, "netadapter_v1" and its
 * keepalive share: the owning instance of an adapter, log lines with its handle, and
 * the record behind every "netadapter_v1" adapter.
 */
#ifndef SOURCE_ADAPTER_VORL_NADP_INTERNAL_H
#define SOURCE_ADAPTER_VORL_NADP_INTERNAL_H

#include <stddef.h>

#include "source/adapter/vorl_kpalive.h"
#include "source/adapter/vorl_nadp.h"
#include "source/aqos/vorl_aqos.h"
#include "source/common/vorl_core_services.h"
#include "source/common/vorl_log.h"

/* The instance that owns the adapter, with one reference for the caller, or null. */
vorl_entry_t* nadp_owner_get(vorl_nadp_t* adapter);
/* Drops the reference of nadp_owner_get; null is ignored. */
void nadp_owner_put(vorl_entry_t* entry);
/* The owning instance's handle for log lines, -1 without an owner. */
VORL_HANDLE nadp_handle(vorl_nadp_t* adapter);

static inline const log_level_t* nadp_level(const vorl_nadp_t* adapter) { return adapter ? adapter->log_level : nullptr; }

/* Lines about the adapter; the log filter runs before the handle is looked up. */
#define NADP_LOG(adapter, mask, tag, fmt, ...) \
    VORL_LOG_TAGGED(nadp_level(adapter), nadp_handle(adapter), mask, tag, fmt __VA_OPT__(, ) __VA_ARGS__)
#define NADP_LOG_ERROR(adapter, fmt, ...) NADP_LOG(adapter, VORL_MASK_ERROR, "[ERROR  ]", fmt __VA_OPT__(, ) __VA_ARGS__)

/* Entry and exit lines of the adapter's functions, on the send or receive path mask. */
#define NADP_ENTER(adapter, mask) VORL_FUNCTR_ENTER_MASK(nadp_level(adapter), nadp_handle(adapter), mask)
#define NADP_EXIT(adapter, mask, ret) VORL_FUNCTR_EXIT_MASK(nadp_level(adapter), nadp_handle(adapter), mask, ret)
/* The error trace (unless `quiet`), the exit line, and the return of `ret`. */
#define NADP_RETURN_IF(adapter, mask, ret, quiet)                                      \
    do {                                                                               \
        s32 nadp_ret_ = (s32)(ret);                                                    \
        if (!(quiet)) VORL_ERRORTR(nadp_level(adapter), nadp_handle(adapter), nadp_ret_); \
        NADP_EXIT(adapter, mask, nadp_ret_);                                           \
        return nadp_ret_;                                                              \
    } while (0)
#define NADP_RETURN(adapter, mask, ret) NADP_RETURN_IF(adapter, mask, ret, FALSE)

/* The allocation behind every "netadapter_v1" adapter. */
typedef struct nadp_impl_v1 {
    vorl_kpalive_t* keepalive; /* null when the channel has none */
    vorl_aqos_t* aqos;         /* null until a shaper setting first needs it */
    vorl_mutex_t* lock;        /* guards keepalive, aqos and the keepalive configuration */
    vorl_nadp_t base;          /* what callers get */
} nadp_impl_v1_t;

static inline nadp_impl_v1_t* nadp_impl_of(vorl_nadp_t* adapter) {
    return (nadp_impl_v1_t*)((char*)adapter - offsetof(nadp_impl_v1_t, base));
}

/* The keepalive operations of "netadapter_v1" (its table's slots). */
s32 v1_set_keepalive(vorl_nadp_t* adapter, vorl_kpalive_cfg_t* cfg);
s32 v1_get_keepalive(vorl_nadp_t* adapter, vorl_kpalive_cfg_t* cfg);
s32 v1_filter_keepalive(vorl_nadp_t* adapter, vorl_pkt_t* packet);
/* The timer's callback; `data` is the adapter. */
s32 v1_send_keepalive(void* data, u64 late_us);

#endif /* SOURCE_ADAPTER_VORL_NADP_INTERNAL_H */
