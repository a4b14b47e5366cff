/*
 * vorl_core_services.h - what the layers below the core (transports, network adapters,
 * media stages, the send policy) and the send tasks need of the core's process state
 * and of the instances, reached through one table of operations.
 * The module that owns the instance record (vorl_entry_t) fills the table at start-up
 * and registers it. Registration refuses a table with an empty slot, so a layer checks
 * only that a table is installed, once when it is made; no slot is checked per packet.
 * Until a table is installed no transport can be created.
 *
 * Every operation may be called on any thread, receive tasks included.
 */
#ifndef SOURCE_COMMON_VORL_CORE_SERVICES_H
#define SOURCE_COMMON_VORL_CORE_SERVICES_H

#include "source/common/vorl_frame.h"
#include "source/common/vorl_list.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_pkt.h"
#include "source/common/vorl_stream_types.h"
#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"

typedef struct vorl_entry vorl_entry_t;
typedef struct vorl_nadp vorl_nadp_t;
typedef struct vorl_netchannel vorl_netchannel_t;
typedef struct vorl_transport vorl_transport_t;
typedef struct vorl_media vorl_media_t;

/* What the rate and display hooks read of an instance (hook_status), by group. */
#define VORL_HOOK_STATUS_RECV 0x1      /* network status, receive FEC */
#define VORL_HOOK_STATUS_SEND 0x2      /* send FEC, the policy's VBR state */
#define VORL_HOOK_STATUS_LIMITS 0x4    /* send media bit rate, the shaper's max_bw */
#define VORL_HOOK_STATUS_KEY_SEND 0x8  /* key lengths of the send packetizer's encryption */
#define VORL_HOOK_STATUS_KEY_RECV 0x10 /* key lengths of the receive packetizer's decryption */
typedef struct vorl_hook_status {
    u32 network_status_flag; /* in: the flag of the network status query */
    s32 network_ret;
    vorl_network_status_t network;
    BOOL32 recv_fec_enable;
    s32 recv_fec_ret;
    vorl_recv_fec_status_t recv_fec;
    BOOL32 send_fec_enable;
    s32 send_fec_started;
    /* in: a table to fill with the receivers' FEC states (null: none); its result */
    vorl_send_fec_status_t* fec_receivers;
    s32 fec_receivers_ret;
    BOOL32 has_policy;
    s32 vbr_mode;
    BOOL32 vbr_status;
    BOOL32 vbr_loss_protect;
    u32 media_bitrate;
    u32 max_bw;
    /* A dynamic key with rekeying by id: its lengths (the key itself is never read out). */
    BOOL32 dynamic_key;
    u16 mki_len;
    u16 key_len;
} vorl_hook_status_t;

typedef struct vorl_core_services {
    /* Registers / removes a transport's socket with its receive task and waits for the
     * answer (vorl_recv_add_entry / vorl_recv_del_entry). Called without an instance lock. */
    s32 (*recv_add_transport)(vorl_transport_t* trans);
    s32 (*recv_del_transport)(vorl_transport_t* trans);
    /* A packet of `data_size` bytes from the process packet pool, or null. */
    vorl_pkt_t* (*alloc_global_pkt)(s32 data_size);

    /* The instance that owns `adapter` (found through the adapter's pointer to the
     * instance's log level), with one reference taken for the caller; null when the
     * adapter has no owner. The caller holds something that keeps the instance
     * referenced meanwhile (a receive registration of one of its channels). */
    vorl_entry_t* (*get_entry_by_adapter)(vorl_nadp_t* adapter);
    /* Drops one reference; the holder that drops the last destroys the instance. */
    void (*put_entry)(vorl_entry_t* entry);
    /* The instance's reader/writer lock. */
    vorl_rwlock_t* (*entry_rwlock)(vorl_entry_t* entry);
    /* The instance's log level and handle, for its log lines. */
    const log_level_t* (*entry_log_level)(vorl_entry_t* entry);
    VORL_HANDLE (*entry_handle)(vorl_entry_t* entry);
    /* A packet from the instance's own pool (vorl_alloc_entry_pkt), or null. */
    vorl_pkt_t* (*alloc_entry_pkt)(vorl_entry_t* entry, s32 data_size);
    /* Hook point 1 (after receive) on a packet: VORL_HK_DROP when a hook dropped it. */
    s32 (*hook_postrecv)(vorl_entry_t* entry, vorl_pkt_t* packet);

    /* The network adapter's receive path (nadp_recv). */
    s32 (*nadp_recv)(vorl_nadp_t* adapter, vorl_pkt_t* packet, s32 flags);

    /* ---- the send side: network adapters, send tasks, send chain ---- */
    /* One more reference on the instance (a send task that serves it keeps one). */
    void (*hold_entry)(vorl_entry_t* entry);
    /* The instance's network channel `channel_id` (SEND_DATA_CHANNEL 1 .. RECV_FB_CHANNEL
     * 4), or null for another id. The record exists even when its half was not built;
     * its adapter is then null. */
    vorl_netchannel_t* (*entry_netchannel)(vorl_entry_t* entry, s32 channel_id);
    /* The packet pool of the instance's send half, null without one; the shaper of an
     * adapter of the instance raises its limit for the packets it queues. */
    vorl_pkt_pool_t* (*entry_send_pool)(vorl_entry_t* entry);
    /* Hook points 6 (before the network adapter) and 5 (before the transport) on a packet
     * being sent by a layer of the instance whose log level is `level` (the layer's
     * pointer): VORL_HK_DROP when a hook dropped it. They run on the sending thread,
     * which may hold the instance's reader lock (or, for keepalives, no instance lock),
     * so they take no instance lock. */
    s32 (*hook_presend_buf)(const log_level_t* level, vorl_pkt_t* packet);
    s32 (*hook_presend)(const log_level_t* level, vorl_pkt_t* packet);

    /* ---- media stages ---- */
    /* Hook point 8 (before the media implementation) on a frame entering the send stage
     * `media`, with the stage's instance referenced for the run: VORL_HK_DROP when a hook
     * dropped it, VORL_OK as well for a stage without an instance. */
    s32 (*media_hook_preframe)(vorl_media_t* media, vorl_frame_t* frame);
    /* Takes a receive stage out of its pace task before the stage ends. */
    void (*media_leave_pace)(vorl_media_t* media);

    /* ---- the send policy: run by the frame sender with the instance's reader lock
     * held; none of these takes an instance lock ---- */
    /* The instance whose log level is `level`, without a new reference; null for none. */
    vorl_entry_t* (*entry_of_level)(const log_level_t* level);
    /* TRUE for an audio instance. */
    BOOL32 (*entry_is_audio)(vorl_entry_t* entry);
    /* The send data adapter's shaper rates: VORL_ENOTINITED without the adapter. */
    s32 (*get_send_bandwidth)(vorl_entry_t* entry, vorl_bw_cfg_t* cfg);
    s32 (*set_send_bandwidth)(vorl_entry_t* entry, const vorl_bw_cfg_t* cfg);
    /* The send packetizer's receiver reports; *number holds the table's room on entry
     * and the count on return (0 on failure). */
    s32 (*get_send_receivers)(vorl_entry_t* entry, u32* number, vorl_send_receiver_t* table);

    /* ---- debug hooks ---- */
    /* Runs `body` on the hook list of `point` of the instance under its locks (writer
     * lock with `change`, else reader lock): vorl_hook_lists. */
    s32 (*hook_lists)(vorl_entry_t* entry, s32 point, BOOL32 change, s32 (*body)(vorl_list_t* head, void* ctx),
                      void* ctx);
    /* The instance bound to `handle` with one reference for the caller, or null. */
    vorl_entry_t* (*entry_by_handle)(VORL_HANDLE handle);
    /* TRUE when the instance's send (`send`) or receive half has a packetizer. */
    BOOL32 (*entry_has_packetizer)(vorl_entry_t* entry, BOOL32 send);
    /* Injects a packet or frame at `point` (vorl_hook_send); called without instance locks. */
    s32 (*hook_send)(s32 point, vorl_entry_t* entry, void* item, u32 flags);
    /* Fills the groups `what` of `status` under the instance's reader lock (taken again
     * when the caller holds it); a group the instance lacks stays zero. */
    void (*hook_status)(vorl_entry_t* entry, u32 what, vorl_hook_status_t* status);

    /* ---- the real-time packetizer: run on its send and receive paths, which may hold
     * the instance's reader lock; none of these takes an instance lock ---- */
    /* The debug hooks of `point` (HK_POSTPKT on receiving, HK_PREPKT on sending) on a
     * packet of the packetizer layer: VORL_HK_DROP when a hook dropped it. */
    s32 (*hook_packetizer)(s32 point, vorl_entry_t* entry, vorl_pkt_t* packet);
    /* The application's raw-packet callback of the instance and its context (null: none). */
    recv_rtp_cb (*entry_recv_packet_cb)(vorl_entry_t* entry, void** ext);
    /* Replaces it; the packetizer sets it aside while it hands a packet on to another
     * implementation, which would otherwise offer the packet a second time. */
    void (*set_entry_recv_packet_cb)(vorl_entry_t* entry, recv_rtp_cb callback, void* ext);
    /* The endpoint ids the instance adds to outgoing RTP and RTCP (0: none). */
    void (*entry_epids)(vorl_entry_t* entry, u64* rtp_epid, u64* rtcp_epid);
    /* Resets the instance's receive media stage (media_reset_recv); VORL_ENOTINITED
     * without one. */
    s32 (*reset_recv_media)(vorl_entry_t* entry);
    /* The payload type of the instance's receive half, after a packetizer switched it. */
    void (*set_recv_ptype)(vorl_entry_t* entry, u32 ptype);
    /* The packet pool of the instance's receive half, null without one. */
    vorl_pkt_pool_t* (*entry_recv_pool)(vorl_entry_t* entry);
    /* TRUE when the instance has the application's frame callback (async_recv_cb). */
    BOOL32 (*entry_has_frame_cb)(vorl_entry_t* entry);
} vorl_core_services_t;

/* Installs the table (null removes it): VORL_OK, or VORL_EPARAM for a table with an empty
 * slot, which is not installed. The table must stay valid while installed. */
s32 vorl_core_services_register(const vorl_core_services_t* services);
/* The installed table, or null. */
const vorl_core_services_t* vorl_core_services(void);

#endif /* SOURCE_COMMON_VORL_CORE_SERVICES_H */
