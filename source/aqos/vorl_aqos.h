/*
 * vorl_aqos.h - the adaptive-QoS shaper: priority queues that hold a channel's video
 * packets until the instance's send task releases them within a byte budget per 15 ms
 * period. A one-slot registry holds the implementation that adapters create their
 * shapers from; the generic operations below check their arguments, take the shaper's
 * reader/writer lock and call the implementation's table.
 *
 * Units: bandwidths in bit/s, delays in ms, byte counts include a per-packet transport
 * overhead, time stamps in microseconds of the library's clock.
 *
 * The enqueue takes over one reference on the packet; a dequeued packet carries it to
 * the caller; a packet dropped inside the shaper has it released.
 */
#ifndef SOURCE_AQOS_VORL_AQOS_H
#define SOURCE_AQOS_VORL_AQOS_H

#include "source/common/vorl_instance.h"
#include "source/common/vorl_pkt.h"
#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"

/* Capability bits (`feature`). */
enum {
    AQOS_TRAFFIC_SHAPE = 2,
    AQOS_PRIORITY_QUEUE = 4,
    AQOS_REORDER = 8,
};

/* Priorities, one queue each, served from the highest down. */
enum {
    AQOS_LOW_PRI = 0,
    AQOS_MID_PRI = 1,
    AQOS_HIGH_PRI = 2,
    AQOS_CRITICAL = 3,
    AQOS_QUEUE_NUM = 4,
};

#define AQOS_TRANSPORT_OVERHEAD 42 /* bytes added to every packet for the byte accounting */
#define AQOS_REFRESH_PERIOD_MS 15
#define AQOS_DEFAULT_WARN_DELAY 300  /* ms, used when none is configured */
#define AQOS_DEFAULT_MAX_DELAY 2000  /* ms, used when none is configured */

/* Exchange records. */
typedef struct vorl_aqos_cfg {
    u32 bw;
    u32 max_bw; /* sets the period budget and the queue limit; 0 switches shaping off */
    u32 max_burst_bw;
} vorl_aqos_cfg_t;

typedef struct vorl_delay_cfg {
    u32 warn_delay;
    u32 max_delay;
} vorl_delay_cfg_t;

typedef struct vorl_aqos_status {
    u32 enqueue_failed_num;
    u32 peak_packet_delay; /* ms */
} vorl_aqos_status_t;

typedef struct vorl_reorder_cfg {
    u32 intv_cols;
    u32 intv_rows;
} vorl_reorder_cfg_t;

typedef struct vorl_aqos_create_cfg {
    VORL_HANDLE handle;     /* the owning instance's */
    vorl_pkt_pool_t* pool;  /* the packet pool of the instance's send half */
} vorl_aqos_create_cfg_t;

/* The stored setting. */
typedef struct aqos_internal_cfg {
    u32 bw;
    u32 max_bw;
    u32 max_burst_bw;
    u32 warn_delay;
    u32 max_delay;
    u32 intv_cols;
    u32 intv_rows;
    u32 transport_overhead;
} aqos_internal_cfg_t;

typedef struct vorl_aqos vorl_aqos_t;

/* An implementation's operations; an empty slot lets the generic layer act alone. */
typedef struct aqos_ops {
    vorl_aqos_t* (*create_instance)(vorl_pkt_pool_t* pool);
    s32 (*destroy_instance)(vorl_aqos_t* ins);
    s32 (*set_bw)(vorl_aqos_t* ins, vorl_aqos_cfg_t* cfg);
    s32 (*get_bw)(vorl_aqos_t* ins, vorl_aqos_cfg_t* cfg);
    s32 (*set_delay)(vorl_aqos_t* ins, vorl_delay_cfg_t* cfg);
    s32 (*get_delay)(vorl_aqos_t* ins, vorl_delay_cfg_t* cfg);
    s32 (*get_status)(vorl_aqos_t* ins, vorl_aqos_status_t* status);
    s32 (*set_reorder)(vorl_aqos_t* ins, vorl_reorder_cfg_t* cfg);
    s32 (*get_reorder)(vorl_aqos_t* ins, vorl_reorder_cfg_t* cfg);
    void (*dump_instance)(vorl_aqos_t* ins);
    s32 (*set_transport_overhead)(vorl_aqos_t* ins, u32 overhead);
    s32 (*enable)(vorl_aqos_t* ins);
    s32 (*disable)(vorl_aqos_t* ins);
    s32 (*get_capacity)(vorl_aqos_t* ins, u32* count);
    s32 (*enqueue)(vorl_aqos_t* ins, vorl_pkt_t* pkt);
    s32 (*dequeue)(vorl_aqos_t* ins, vorl_pkt_t** pkt);
    s32 (*flush)(vorl_aqos_t* ins);
    s32 (*reset)(vorl_aqos_t* ins);
} aqos_ops_t;

/* The head of every implementation's record, and the form of an implementation's
 * template. `instance.id` is the owning instance's handle, printed after "[h=". */
struct vorl_aqos {
    vorl_instance_t instance;
    u32 feature;
    aqos_ops_t ops;
    aqos_internal_cfg_t cfg;
    BOOL32 enabled;
    vorl_rwlock_t* rwlock;
    vorl_pkt_pool_t* pool;
};

/* Registers "AQOS_V1" as the default implementation; called by the adapter module. */
s32 vorl_aqos_init(void);
/* Makes `impl` the default implementation (a later one takes over); VORL_OK (also for
 * one registered already), VORL_EPARAM for null, VORL_ENOMEMORY without the registry. */
s32 aqos_register_impl(vorl_aqos_t* impl);
/* The default implementation, or null before vorl_aqos_init. */
vorl_aqos_t* aqos_default_impl(void);

/* A disabled shaper with a zeroed setting and its lock, or null. */
vorl_aqos_t* aqos_create_instance(vorl_aqos_t* impl, const vorl_aqos_create_cfg_t* create_cfg);
/* VORL_EBUSY while its reference count is not 0 (the lock is gone by then). */
s32 aqos_destroy_instance(vorl_aqos_t* ins);

s32 aqos_set_bw(vorl_aqos_t* ins, vorl_aqos_cfg_t* cfg);
s32 aqos_get_bw(vorl_aqos_t* ins, vorl_aqos_cfg_t* cfg);
s32 aqos_set_delay(vorl_aqos_t* ins, vorl_delay_cfg_t* cfg);
s32 aqos_get_delay(vorl_aqos_t* ins, vorl_delay_cfg_t* cfg);
s32 aqos_get_status(vorl_aqos_t* ins, vorl_aqos_status_t* status);
s32 aqos_set_reorder(vorl_aqos_t* ins, vorl_reorder_cfg_t* cfg);
s32 aqos_get_reorder(vorl_aqos_t* ins, vorl_reorder_cfg_t* cfg);
void aqos_dump_instance(vorl_aqos_t* ins);
s32 aqos_enable(vorl_aqos_t* ins);
s32 aqos_disable(vorl_aqos_t* ins);
s32 aqos_get_capability(vorl_aqos_t* ins, u32* bits);
s32 aqos_get_capacity(vorl_aqos_t* ins, u32* count);
/* VORL_OK, VORL_ENOBUF (queues full: the packet stays with the caller), VORL_EPARAM. */
s32 aqos_enqueue(vorl_aqos_t* ins, vorl_pkt_t* pkt);
/* VORL_OK with a packet, VORL_EAGAIN (this period's budget is spent), VORL_ENOBUF
 * (nothing queued), VORL_EPARAM. */
s32 aqos_dequeue(vorl_aqos_t* ins, vorl_pkt_t** pkt);
s32 aqos_flush(vorl_aqos_t* ins);
s32 aqos_reset(vorl_aqos_t* ins);

/* Fills the "AQOS_V1" template. */
void aqos_v1_init(vorl_aqos_t* impl);

#endif /* SOURCE_AQOS_VORL_AQOS_H */
