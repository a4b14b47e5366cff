/*
 * vorl_entry.h - the instance record, the handle table that names instances, their
 * reference counting and destruction, and the frame every exported call that takes a
 * handle runs in.
 *
 * An instance has a send half and a receive half, each a chain of layers: media stage,
 * packetizer and two network channels (data and feedback), each an adapter over a
 * transport. Every layer keeps a pointer to the instance's `log_level`; the core finds
 * a layer's instance by stepping back from that pointer.
 *
 * References on an instance: its handle table slot, the send task that serves its send
 * half, each receive registration of one of its channels, each exported call in progress
 * and each module that looked it up until it releases it. Whoever drops the last one
 * destroys it (vorl_destroy_entry).
 *
 * Lock order: the table lock is held only for a slot lookup or change and released
 * before an instance lock is taken; an instance's lock comes before the own lock of any
 * of its layers. Fields, layer pointers and addresses change only under the instance's
 * writer lock.
 */
#ifndef SOURCE_CORE_VORL_ENTRY_H
#define SOURCE_CORE_VORL_ENTRY_H

#include "source/common/vorl_frame.h"
#include "source/common/vorl_list.h"
#include "source/common/vorl_pkt.h"
#include "source/common/vorl_stream_types.h"
#include "source/core/vorl_hook_point.h"
#include "source/os/vorl_clock.h"
#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"
#include "source/transport/vorl_netchannel.h"

typedef struct vorl_media vorl_media_t;
typedef struct vorl_packetizer vorl_packetizer_t;
typedef struct vorl_observer vorl_observer_t;
typedef struct vorl_policy vorl_policy_t;

typedef u64 dsRtpEndpointId;

/* One half of an instance. It exists exactly when its packetizer is set. */
typedef struct vorl_entry_half {
    vorl_media_t* media_parse;
    vorl_packetizer_t* packetizer;
    vorl_netchannel_t netchannels[2]; /* data (RTP), feedback (RTCP) */
    vorl_netchannel_t* data_net;      /* &netchannels[0] */
    vorl_netchannel_t* fb_net;        /* &netchannels[1] */
    BOOL32 enabled;                   /* started */
    u32 ptype;                        /* payload type, 128 at creation */
    vorl_pkt_pool_t* pkt_pool;        /* the half's own pools */
    vorl_frame_pool_t* frame_pool;
} vorl_entry_half_t;

struct vorl_entry {
    char name[32];
    VORL_HANDLE handle;
    vorl_rwlock_t* rwlock;
    vorl_entry_half_t send;
    vorl_entry_half_t recv;
    VORL_HANDLE sync_with; /* audio/video partner, -1 for none */
    BOOL32 auto_synced;
    vorl_observer_t* net_observer;
    vorl_policy_t* net_policy;
    recv_frame_cb async_recv_cb;
    void* async_recv_cb_ext;
    recv_rtp_cb recv_packet_cb;
    void* recv_packet_cb_ext;
    log_level_t log_level; /* 0x133 at creation */
    vorl_atomic_t ref;
    dsRtpEndpointId rtp_epid;
    dsRtpEndpointId rtcp_epid;
    vorl_list_t hooks[HK_MAXHOOKS]; /* lists of vorl_hook by point */
    BOOL32 verify_frame_csum;
    /* Guards the hook lists for walks on threads that may hold no instance lock (the
     * keepalive timer); registration takes it inside the writer lock. Recursive. */
    vorl_mutex_t* hooks_lock;
};

/* ---- the handle table ---- */

#define VORL_ENTRY_TABLE_START 16
#define VORL_ENTRY_TABLE_STEP 100
#define VORL_ENTRY_TABLE_MAX 4200 /* slots; handle 0 is never issued */
#define VORL_ENTRY_COOLDOWN_MS 100

typedef struct entry_slot {
    BOOL32 used;         /* reserved or bound */
    vorl_entry_t* entry; /* null while only reserved */
    u64 event_ts;        /* clock (us) when the slot last got or lost its instance */
} entry_slot;

typedef struct vorl_entry_manager {
    entry_slot* entries;
    vorl_rwlock_t* rwlock;
    s32 total;
    s32 used_num;
    u32 cooldown_ms;
} vorl_entry_manager_t;

/* Creates the table (16 slots). VORL_EBUSY when it exists, VORL_ENOMEMORY. */
s32 vorl_init_handle_manager(void);
/* The clock of the cool-down (the library's clock unless replaced; null restores it). */
void vorl_entry_set_clock(vorl_ts_func_t clock);

/* Runs the lazy start-up, then reserves the lowest free slot whose cool-down has
 * passed, growing the table by 100 slots (to 4200 at most). The handle, or -1. */
VORL_HANDLE alloc_entry_handle(void);
/* Binds a built instance to its reserved slot; the table takes a reference.
 * VORL_EPARAM, or VORL_ENOTINITED for a slot that is not reserved. */
s32 set_entry_handle(VORL_HANDLE handle, vorl_entry_t* entry);
/* The bound instance with one reference taken for the caller, or null. */
vorl_entry_t* get_entry_by_handle(VORL_HANDLE handle);
/* Frees the slot and drops the table's reference (which may destroy the instance).
 * VORL_EPARAM for a handle out of range or a slot that is not in use. */
s32 free_entry_handle(VORL_HANDLE handle);

/* ---- references ---- */

/* One more reference (the caller holds one already). Null is ignored. */
void hold_entry(vorl_entry_t* entry);
/* Drops one reference; the last destroys the instance. Null is ignored. */
void put_entry(vorl_entry_t* entry);
/* The instance a layer belongs to, found from the layer's pointer to the instance's log
 * level, without a reference: the caller keeps the instance alive. Null for null. */
vorl_entry_t* entry_of_level(const log_level_t* level);
/* The same with a reference taken for the caller; null for a layer without an instance
 * or an instance whose last reference is already gone. */
vorl_entry_t* get_entry_by_level(const log_level_t* level);
vorl_entry_t* get_entry_by_media(vorl_media_t* media);

/* The packetizer of a chain context (the address of a half's packetizer field), with
 * the instance it belongs to in *entry (no reference taken: the chain's caller keeps the
 * instance); null when there is no packetizer or it belongs to no instance. */
vorl_packetizer_t* entry_field_packetizer(void* field, vorl_entry_t** entry);

/* Destroys an instance whose count has reached 0: its layers are released (observer,
 * policy, media stages, packetizers, adapters, then transports outside the instance's
 * lock), the remote lists freed, its pools given up (freed once every block is back),
 * the record filled with 0x0D and freed. VORL_EPARAM, or VORL_EBUSY while referenced. */
s32 vorl_destroy_entry(vorl_entry_t* entry);

/* ---- helpers for layers and exported calls ---- */

/* The half of `send` (TRUE: send half). */
static inline vorl_entry_half_t* entry_half(vorl_entry_t* entry, BOOL32 send) {
    return send ? &entry->send : &entry->recv;
}
/* An audio instance: either of its media stages is audio. The caller holds the
 * instance lock. */
BOOL32 entry_is_audio(const vorl_entry_t* entry);
/* Channel `id` (SEND_DATA_CHANNEL .. RECV_FB_CHANNEL), or null for another id. */
vorl_netchannel_t* entry_netchannel(vorl_entry_t* entry, s32 id);
/* The half's layer with a layer reference taken under the reader lock, so that the
 * caller may use it without the instance lock; null without one. Released with
 * media_put / packetizer_put. */
vorl_media_t* entry_pin_media(vorl_entry_t* entry, BOOL32 send);
vorl_packetizer_t* entry_pin_packetizer(vorl_entry_t* entry, BOOL32 send);

/* What the send policy reads and sets, with the instance's reader lock held by the
 * caller: the send data adapter's shaper rates (VORL_ENOTINITED without the adapter)
 * and the send packetizer's receiver reports (VORL_EPARAM without it; *number 0 on
 * failure). */
s32 vorl_get_send_bandwidth_locked(vorl_entry_t* entry, vorl_bw_cfg_t* cfg);
s32 vorl_set_send_bandwidth_locked(vorl_entry_t* entry, const vorl_bw_cfg_t* cfg);
s32 vorl_get_send_receivers_locked(vorl_entry_t* entry, u32* number, vorl_send_receiver_t* table);

VORL_EXTERN_C_BEGIN
/* A packet / frame from the instance's own pools: the send half's when it has a send
 * packetizer, else the receive half's. Null for null or an exhausted pool. Exported, as
 * the library's other allocators are, for layers a host adds. */
VORL_API vorl_pkt_t* vorl_alloc_entry_pkt(vorl_entry_t* entry, s32 data_size);
VORL_API vorl_frame_t* vorl_get_entry_frame(vorl_entry_t* entry, s32 frame_size);
/* A packet from the process pool. */
VORL_API vorl_pkt_t* vorl_alloc_global_pkt(s32 data_size);
VORL_EXTERN_C_END

/* The frame of an exported call. VORL_API_GET_ENTRY looks the handle up (a negative
 * index never touches the table lock) and gives the instance with a reference and the
 * entry line printed, or null after the bad-handle trace lines (the call then returns
 * VORL_EPARAM). VORL_API_PUT_ENTRY prints the error trace of a negative result and the
 * exit line, releases the reference and gives back `ret`. */
vorl_entry_t* vorl_api_get_entry(VORL_HANDLE handle, const char* func, int line);
s32 vorl_api_put_entry(vorl_entry_t* entry, s32 ret, const char* func, int line);
/* The same for a result that is routine for the call: the exit line without the error
 * trace. */
s32 vorl_api_put_entry_routine(vorl_entry_t* entry, s32 ret, const char* func, int line);
/* The entry line, and the error trace of a negative result with the exit line, of an
 * exported call that does not look an instance up (the create functions). */
void vorl_api_enter_line(const log_level_t* level, VORL_HANDLE handle, const char* func, int line);
void vorl_api_exit_lines(const log_level_t* level, VORL_HANDLE handle, const char* func, int line, s32 ret);
/* The exit line alone, for a result that is routine for the call (no error trace). */
void vorl_api_exit_line(const log_level_t* level, VORL_HANDLE handle, const char* func, int line, s32 ret);
#define VORL_API_GET_ENTRY(handle) vorl_api_get_entry((handle), __func__, __LINE__)
#define VORL_API_PUT_ENTRY(entry, ret) vorl_api_put_entry((entry), (ret), __func__, __LINE__)

#ifdef __cplusplus
/* The whole frame around `body` (a callable taking the instance and giving the result):
 * VORL_EPARAM for a bad handle, else the body's result with the exit lines. */
template <typename Body>
s32 vorl_api_run(VORL_HANDLE handle, const char* func, int line, Body body) {
    vorl_entry_t* entry = vorl_api_get_entry(handle, func, line);
    if (!entry) return VORL_EPARAM;
    return vorl_api_put_entry(entry, body(entry), func, line);
}
#define VORL_API_RUN(handle, body) vorl_api_run((handle), __func__, __LINE__, (body))
#endif

#endif /* SOURCE_CORE_VORL_ENTRY_H */
