/*
 * vorl_hook.h - debug hooks on an instance's chains: the hook record and the plug-in
 * point of the debug-hook implementation.
 *
 * Every instance has eight hook points (HK_POSTRECV .. HK_PREFRAME), each a list of hook
 * records that the chains run on the packets and frames passing. A hook record belongs
 * to whoever registers it; the core keeps the lists and runs them (vorl_hook_point.h).
 *
 * The registration functions here own their nodes and contexts and reach the core's
 * lists through the core services table.
 */
#ifndef SOURCE_HOOK_VORL_HOOK_H
#define SOURCE_HOOK_VORL_HOOK_H

#include <stdio.h>

#include "source/common/vorl_list.h"
#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"

typedef struct vorl_entry vorl_entry_t;

/* Hook points: receive side 1..4, send side 5..8. */
enum {
    HK_POSTRECV = 1,     /* before the network adapter: packet */
    HK_POSTRECV_BUF = 2, /* before the packetizer: packet */
    HK_POSTPKT = 3,      /* before the media stage: packet */
    HK_POSTFRAME = 4,    /* before the frame callback: frame */
    HK_PRESEND = 5,      /* before the transport: packet */
    HK_PRESEND_BUF = 6,  /* before the network adapter: packet */
    HK_PREPKT = 7,       /* before the packetizer: packet */
    HK_PREFRAME = 8,     /* before the media implementation: frame */
};
#define HK_MAXRECVHOOKS 4
#define HK_MAXHOOKS 9 /* list heads per instance; entry 0 stays empty */

/* The context record of a hook, zero-filled at creation; each hook kind uses its own
 * fields. Counters that several threads may update are changed with atomic builtins. */
typedef struct hook_ext {
    s32 hook_id;             /* the point, 1..8 */
    SDL_mutex* lock;         /* injection queue */
    SDL_cond* ready;         /* injection queue */
    vorl_list_t head;        /* injection queue of packets or frames */
    u16 is_out_hook;         /* 1: runs on the packets the packetizers show from inside */
    BOOL32 running;          /* injection: the reader task runs */
    u32 filter_flag;         /* display and rate filters */
    u32 filter_size;         /* display filter: minimum frame size */
    u8 filter_action;        /* display filter action bits */
    u64 last_ts;             /* display: the previous item's time stamp (us) */
    u32 last_frame;          /* display: the previous frame id */
    u64 packet_rate;         /* rate: items in the period */
    u64 last_print_ts;       /* rate: start of the period (us) */
    u64 data_rate;           /* rate: bytes in the period */
    u64 frame_rate;          /* rate: frames in the period */
    u64 period;              /* rate: period (us) */
    u32 bitrate;             /* rate: bit-rate threshold */
    u32 target_frame_rate;   /* rate: expected frame rate */
    u32 network_status_flag; /* rate: flag of the receive network status query */
    char file_path[128];     /* capture and injection: the file; part of a hook's identity */
    FILE* fp;                /* capture: the open file */
    BOOL32 raw_file;         /* capture: payload only */
    u8 loss_model;
    u8 loss_percent;
    u32 loss_burst;
    u8 loss_unit_size;
    u32 loss_burst_size;
    u32 loss_window_size;
    u64 loss_window_cnt;
    u64 loss_burst_start_cnt;
    u64 loss_burst_end_cnt;
    u64 loss_pkt_cnt;        /* loss and discard: items seen */
    u32 discardspan;         /* discard: drop every Nth item */
    /* Injection: the context is shared by the command, the reader and the injector;
     * whoever drops the last reference frees it. The reader reports a file it cannot
     * open, and gives up when the command stopped waiting for it. */
    s32 inject_refs;
    BOOL32 reader_failed;
    BOOL32 inject_cancelled;
} hook_ext;

/* A hook function: the instance, the packet (vorl_pkt_t*) or frame (vorl_frame_t*) of
 * its point, and its context. VORL_HK_DROP drops the item; another error does not. */
typedef s32 (*vorl_hook_cb)(vorl_entry_t* entry, void* item, hook_ext* ext);

typedef struct vorl_hook vorl_hook;
struct vorl_hook {
    vorl_list_t node;
    vorl_hook_cb func;
    hook_ext* ext;
    /* Called once the node is off its list, outside the instance's locks (null: the
     * node belongs to whoever linked it). */
    void (*release)(vorl_hook* hook);
};

/* A body run on one point's list under the instance's locks (vorl_hook_lists). */
typedef s32 (*vorl_hook_list_body)(vorl_list_t* head, void* ctx);

/* Appends a new node for `func` and `ext` to the list of ext->hook_id, under the
 * instance's writer lock; the list then owns `ext`. 1, or 0 after a console line for a
 * missing argument, a point outside 1..8 or no memory (the caller then frees `ext`). */
int hook_register_func(vorl_entry_t* entry, vorl_hook_cb func, hook_ext* ext);
/* Removes the node of the same identity as the pattern `ext` (function, point,
 * is_out_hook, file_path): unlinks it, closes its file, frees it. 1 whether or not one
 * was found; 0 after a console line for a missing argument or a bad point. */
int hook_unregister_func(vorl_entry_t* entry, vorl_hook_cb func, hook_ext* ext);
/* 1 when a node of the same identity is on the point's list, else 0. */
int is_hook_registered(vorl_entry_t* entry, vorl_hook_cb func, hook_ext* ext);
/* Removes every node of one point; 1, or 0 after a console line for no instance or a
 * point outside 1..8. */
int hook_unregister(vorl_entry_t* entry, s32 hook_id);
/* The shared step of the commands: registers `ext` when `enable` and no hook of its
 * identity is there, removes that hook when !enable; `ext` is taken in every case
 * (owned by the list or freed). 1 when the list now holds the hook as asked, else 0. */
int hook_apply(vorl_entry_t* entry, vorl_hook_cb func, hook_ext* ext, BOOL32 enable);
/* A zero-filled context for `point`, or null. */
hook_ext* hook_ext_new(s32 point);
/* Closes the context's file and frees it. Null is ignored. */
void hook_ext_free(hook_ext* ext);

/* Start-up of the debug module: core dumps (VORL_GENERATE_CORE=1 only), the wrapper
 * callback watch (VORL_CHECK_CB_LAT), the binding's call timing (VORL_CHECK_WRAPPER_LAT),
 * the qvac default key, then the 65 console commands. hook_init: nothing to do. */
void hook_reg_cmd(void);
void hook_init(void);
/* How many times hook_init ran (the start-up runs it once). */
u32 hook_init_count(void);
/* Applies the console's display preset and discard spans to a new instance:
 * VORL_EPARAM for null, else VORL_OK. */
s32 init_entry_hook(vorl_entry_t* entry);

#endif /* SOURCE_HOOK_VORL_HOOK_H */
