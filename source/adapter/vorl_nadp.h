/*
 * vorl_nadp.h - the network adapter: the layer of every network channel between the
 * packetizer above and the transport below. On the send side it queues priority video
 * packets in its adaptive-QoS shaper, which the instance's send task drains within the
 * period budget, and hands everything else straight to the transport; either way each
 * packet goes to every valid remote of the channel. It owns the channel's keepalive and,
 * on the receive side, drops the far end's plain keepalives.
 *
 * Implementations register a template with their features and operations; a creation
 * request gets a fresh adapter from the newest template that offers every feature it
 * asks for. "netadapter_v1" is the one that exists. The nadp_ functions are the only
 * entry points the rest of the library uses.
 *
 * References: an adapter is handed out with a count of 0; its owner takes the first
 * (nadp_get) and the release of the last (nadp_put) destroys it.
 *
 * Lock order: the owning instance's lock, then the adapter's reader/writer lock, then
 * the implementation's own mutex, then the shaper's lock.
 */
#ifndef SOURCE_ADAPTER_VORL_NADP_H
#define SOURCE_ADAPTER_VORL_NADP_H

#include "source/adapter/vorl_kpalive.h"
#include "source/aqos/vorl_aqos.h"
#include "source/common/vorl_datachain.h"
#include "source/common/vorl_instance.h"
#include "source/common/vorl_pkt.h"
#include "source/common/vorl_srclog.h"
#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"
#include "source/transport/vorl_netchannel.h"

/* Feature bits. */
enum {
    VORL_NADP_UNICAST = 1,
    VORL_NADP_MULTICAST = 2,
    VORL_NADP_ALM = 4,
    VORL_NADP_AQoS = 8,
    VORL_NADP_BW_ADJUST = 16,
    VORL_NADP_KEEPALIVE = 32,
    VORL_NADP_REORDER = 64,
    VORL_NADP_RED = 128,
    VORL_NADP_SEND = 256,
    VORL_NADP_RECV = 512,
    VORL_NADP_DATA = 1024,
    VORL_NADP_FB = 2048,
};

/* What the construction of an instance asks for, per channel. */
#define VORL_NADP_SEND_DATA_FEATURES 0x57B
#define VORL_NADP_SEND_FB_FEATURES 0x923
#define VORL_NADP_RECV_DATA_FEATURES 0x623
#define VORL_NADP_RECV_FB_FEATURES 0xA23

#define VORL_NADP_EAGAIN_CALLS 3 /* transport calls per remote while it answers VORL_EAGAIN */
#define VORL_PKT_LINE_AQOS 222   /* site marker of a packet queued in the shaper */

typedef struct vorl_tos_cfg {
    u8 tos;
} vorl_tos_cfg_t;

typedef struct vorl_nadp_cfg {
    vorl_net_cfg_t* net_cfg; /* the owning channel's: transport type, local address, remotes */
    vorl_tos_cfg_t tos_cfg;
    vorl_aqos_cfg_t aqos_cfg;       /* not maintained here: the shaper keeps its own */
    vorl_reorder_cfg_t reorder_cfg; /* not maintained here */
    vorl_kpalive_hdr_t kpalive_cfg; /* header of the last keepalive configuration stored */
} vorl_nadp_cfg_t;

typedef struct vorl_nadp_create_cfg {
    u32 expect_features;
} vorl_nadp_create_cfg_t;

typedef struct nadp_status {
    s32 status; /* nothing fills it */
} nadp_status_t;

typedef struct nadp_statis {
    netmodules_statis_t app_send; /* every packet handed to nadp_app_send */
    netmodules_statis_t send;     /* every packet the send task took out of the shaper */
    netmodules_statis_t recv;     /* every received packet that passed the keepalive filter */
    u32 send_buf_total;
    u32 send_buf_avail;
} nadp_statis_t;

typedef struct nadp_ops {
    vorl_nadp_t* (*create_instance)(vorl_nadp_create_cfg_t* cfg);
    s32 (*destroy_instance)(vorl_nadp_t* adapter);
    s32 (*start_send)(vorl_nadp_t* adapter);
    s32 (*stop_send)(vorl_nadp_t* adapter);
    s32 (*reset_send)(vorl_nadp_t* adapter);
    s32 (*start_recv)(vorl_nadp_t* adapter);
    s32 (*stop_recv)(vorl_nadp_t* adapter);
    s32 (*reset_recv)(vorl_nadp_t* adapter);
    s32 (*send)(vorl_nadp_t* adapter, vorl_pkt_t** packet, s32 flag);
    s32 (*recv)(vorl_nadp_t* adapter, vorl_pkt_t* packet, s32 flag);
    s32 (*app_send)(vorl_nadp_t* adapter, vorl_pkt_t* packet, s32 flag);
    s32 (*app_recv)(vorl_nadp_t* adapter, vorl_pkt_t** packet, s32 flag);
    s32 (*set_net_addr)(vorl_nadp_t* adapter, vorl_net_cfg_t* cfg);
    s32 (*get_net_addr)(vorl_nadp_t* adapter, vorl_net_cfg_t* cfg);
    s32 (*set_keepalive)(vorl_nadp_t* adapter, vorl_kpalive_cfg_t* cfg);
    s32 (*get_keepalive)(vorl_nadp_t* adapter, vorl_kpalive_cfg_t* cfg);
    s32 (*filter_keepalive)(vorl_nadp_t* adapter, vorl_pkt_t* packet);
    s32 (*set_aqos)(vorl_nadp_t* adapter, vorl_aqos_cfg_t* cfg);
    s32 (*get_aqos)(vorl_nadp_t* adapter, vorl_aqos_cfg_t* cfg);
    s32 (*get_aqos_capacity)(vorl_nadp_t* adapter, u32* count);
    s32 (*set_aqos_delay)(vorl_nadp_t* adapter, vorl_delay_cfg_t* cfg);
    s32 (*get_aqos_delay)(vorl_nadp_t* adapter, vorl_delay_cfg_t* cfg);
    s32 (*get_aqos_status)(vorl_nadp_t* adapter, vorl_aqos_status_t* status);
    s32 (*set_send_reorder)(vorl_nadp_t* adapter, vorl_reorder_cfg_t* cfg);
    s32 (*get_send_reorder)(vorl_nadp_t* adapter, vorl_reorder_cfg_t* cfg);
    s32 (*get_status)(vorl_nadp_t* adapter, nadp_status_t* status);
    s32 (*get_send_statis)(vorl_nadp_t* adapter, netmodules_statis_t* statis);
    s32 (*get_app_send_statis)(vorl_nadp_t* adapter, netmodules_statis_t* statis);
    s32 (*get_recv_statis)(vorl_nadp_t* adapter, netmodules_statis_t* statis);
    void (*dump_instance)(vorl_nadp_t* adapter);
} nadp_ops;

/* The adapter, and the form of an implementation's template. */
struct vorl_nadp {
    vorl_instance_t instance; /* the template carries the implementation's name */
    vorl_datachain_t chain;   /* send_to: the transport side; recv_to: the packetizer side */
    u32 capability;           /* not used; 0 */
    u32 feature;              /* template: offered; adapter: asked for */
    /* Packets bypass the shaper: set for audio payload types / forced. Stored and read
     * as whole 32-bit values (__atomic) while sends run. */
    BOOL32 skip_aqos;
    BOOL32 skip_aqos_force;
    nadp_ops ops;             /* the adapter's own copy of its implementation's table */
    nadp_statis_t statistic;
    vorl_rwlock_t* rwlock;
    vorl_transport_t* transport; /* not filled by this layer */
    /* The owning instance's log level, set by the owner; through it the core finds the
     * instance. Null for an adapter without an owner. */
    log_level_t* log_level;
    vorl_nadp_cfg_t option;
    /* Received keepalives are logged at most once a second per source; the flag keeps
     * the table to one receive task at a time. */
    vorl_srclog_t kpalive_log;
    vorl_atomic_t kpalive_log_busy;
};

/* ---- module and registry ---- */
/* Module start (once per process; later calls do nothing): the registry, the shaper
 * module and "netadapter_v1". VORL_OK. */
s32 vorl_init_nadp(void);
/* VORL_ECONFLICT when this very template is registered already, else inserted first. */
s32 nadp_register_impl(vorl_nadp_t* impl);
/* VORL_EPARAM when the template is not registered. */
s32 vorl_unregister_impl(vorl_nadp_t* impl);

/* ---- adapters ---- */
/* A fresh adapter (reference count 0) from the newest template that offers every
 * requested feature (the newest template for a null request), or null. */
vorl_nadp_t* nadp_create_instance(vorl_nadp_create_cfg_t* cfg);
/* Called when the last reference goes: the adapter's lock, then the implementation. */
s32 nadp_destroy_instance(vorl_nadp_t* adapter);
/* One more reference / one less; the last release destroys the adapter. */
void nadp_get(vorl_nadp_t* adapter);
void nadp_put(vorl_nadp_t* adapter);

s32 nadp_start_send(vorl_nadp_t* adapter);
s32 nadp_stop_send(vorl_nadp_t* adapter);
s32 nadp_start_recv(vorl_nadp_t* adapter);
s32 nadp_stop_recv(vorl_nadp_t* adapter);
/* The implementation's reset, then the app_send and send counters (recv) zeroed; a
 * failing reset keeps the counters. */
s32 nadp_reset_send(vorl_nadp_t* adapter);
s32 nadp_reset_recv(vorl_nadp_t* adapter);
s32 nadp_set_sendto_cb(vorl_nadp_t* adapter, data_flow_cb callback, void* context);
s32 nadp_set_recvto_cb(vorl_nadp_t* adapter, data_flow_cb callback, void* context);

/* ---- packets ---- */
/* The send path from the packetizer, on the sending thread: the shaper, or the
 * transport at once. The caller keeps its own reference in every case. */
s32 nadp_app_send(vorl_nadp_t* adapter, vorl_pkt_t* packet, s32 flag);
/* The shaped send, on the send task: with no out-pointer, sends what the period's
 * budget allows and returns why it stopped (VORL_EAGAIN budget spent, VORL_ENOBUF
 * queues empty, VORL_ENOTSUPP no shaper); with one, hands the next packet over. */
s32 nadp_send(vorl_nadp_t* adapter, vorl_pkt_t** packet, s32 flag);
/* Fan-out of one packet to the channel's send remotes (keepalive remotes for a
 * keepalive): the last transport call's result, VORL_ENOTINITED when none qualified. */
s32 nadp_send_packet(vorl_nadp_t* adapter, vorl_pkt_t* packet, s32 flag);
/* The receive path: the keepalive filter (VORL_HK_DROP), then the packetizer side. */
s32 nadp_recv(vorl_nadp_t* adapter, vorl_pkt_t* packet, s32 flag);
s32 nadp_app_recv(vorl_nadp_t* adapter, vorl_pkt_t** packet, s32 flag);

/* The transport field with one reference taken, or null. */
vorl_transport_t* nadp_get_transport(vorl_nadp_t* adapter);

/* ---- keepalive ---- */
/* Installs, re-sets or removes the channel's keepalive. It runs under the owning
 * instance's writer lock, taken here unless the calling thread holds it already, so
 * that set-ups and removals of one channel never interleave. A caller must not hold the
 * instance's reader lock. */
s32 nadp_set_keepalive(vorl_nadp_t* adapter, vorl_kpalive_cfg_t* cfg);
/* cfg->data_len is the room for the template. */
s32 nadp_get_keepalive(vorl_nadp_t* adapter, vorl_kpalive_cfg_t* cfg);

/* ---- settings ---- */
s32 nadp_set_tos(vorl_nadp_t* adapter, vorl_tos_cfg_t* cfg);
s32 nadp_get_tos(vorl_nadp_t* adapter, vorl_tos_cfg_t* cfg);
s32 nadp_set_aqos(vorl_nadp_t* adapter, vorl_aqos_cfg_t* cfg);
s32 nadp_get_aqos(vorl_nadp_t* adapter, vorl_aqos_cfg_t* cfg);
s32 nadp_get_aqos_capacity(vorl_nadp_t* adapter, u32* count);
s32 nadp_set_aqos_delay(vorl_nadp_t* adapter, vorl_delay_cfg_t* cfg);
s32 nadp_get_aqos_delay(vorl_nadp_t* adapter, vorl_delay_cfg_t* cfg);
s32 nadp_get_aqos_status(vorl_nadp_t* adapter, vorl_aqos_status_t* status);
s32 nadp_set_send_reorder(vorl_nadp_t* adapter, vorl_reorder_cfg_t* cfg);
s32 nadp_get_send_reorder(vorl_nadp_t* adapter, vorl_reorder_cfg_t* cfg);

/* ---- counters and dump ---- */
s32 nadp_get_status(vorl_nadp_t* adapter, nadp_status_t* status);
s32 nadp_get_send_statis(vorl_nadp_t* adapter, netmodules_statis_t* statis);
s32 nadp_get_app_send_statis(vorl_nadp_t* adapter, netmodules_statis_t* statis);
s32 nadp_get_recv_statis(vorl_nadp_t* adapter, netmodules_statis_t* statis);
void nadp_dump_instance(vorl_nadp_t* adapter);

/* Registers "netadapter_v1". */
s32 netadapter_v1_init(void);

#endif /* SOURCE_ADAPTER_VORL_NADP_H */
