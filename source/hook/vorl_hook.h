/*
 * vorl_hook.h - debug hooks on an instance's chains: the hook record and the plug-in
 * point of the debug-hook implementation.
 *
 * Every instance has eight hook points (HK_POSTRECV .. HK_PREFRAME), each a list of hook
 * records that the chains run on the packets and frames passing. A hook record belongs
 * to whoever registers it; the core keeps the lists and runs them (vorl_hook_point.h).
 *
 * The debug-hook implementation (capture, injection, simulated loss, display presets)
 * plugs in through a table of operations; with none installed the instance set-up does
 * nothing and the removal of an instance's hooks only unlinks them.
 */
#ifndef SOURCE_HOOK_VORL_HOOK_H
#define SOURCE_HOOK_VORL_HOOK_H

#include "source/common/vorl_list.h"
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

/* The context record of a hook. */
typedef struct hook_ext {
    s32 hook_id;     /* the point, 1..8 */
    u16 is_out_hook; /* 1: runs on the packets the packetizers show from inside */
} hook_ext;

/* A hook function: the instance, the packet (vorl_pkt_t*) or frame (vorl_frame_t*) of
 * its point, and its context. VORL_HK_DROP drops the item. */
typedef s32 (*vorl_hook_cb)(vorl_entry_t* entry, void* item, hook_ext* ext);

typedef struct vorl_hook {
    vorl_list_t node;
    vorl_hook_cb func;
    hook_ext* ext;
    u64 last_ts;
    u32 last_frame;
} vorl_hook;

/* What the debug-hook implementation provides; every operation may be null. */
typedef struct vorl_console_ops {
    void (*reg_cmd)(void);                     /* registers its own console commands */
    void (*init)(void);                        /* runs once at start-up after reg_cmd */
    s32 (*init_entry)(vorl_entry_t* entry);    /* display preset and discard spans of a new instance */
    void (*unregister_hooks)(vorl_entry_t* entry); /* removes and releases an instance's hooks */
} vorl_console_ops_t;

/* Installs the implementation's table (null removes it); it must stay valid. */
void vorl_console_register(const vorl_console_ops_t* ops);
/* The installed table, or null. */
const vorl_console_ops_t* vorl_console_installed(void);

/* Start-up, after the library's own commands (vorl_console_cmd.h): the console commands
 * of the installed implementation, then its start. */
void hook_reg_cmd(void);
void hook_init(void);
/* Applies the console's current settings to a new instance: VORL_EPARAM for null, else
 * VORL_OK (or the implementation's result). */
s32 init_entry_hook(vorl_entry_t* entry);

#endif /* SOURCE_HOOK_VORL_HOOK_H */
