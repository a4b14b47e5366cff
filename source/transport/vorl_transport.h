/*
 * vorl_transport.h - the transport layer: the socket under every network channel.
 * Transports are shared per local port: every channel that names a port uses the same
 * record, socket and port multiplexer, which sorts received datagrams out to the
 * channels by their source address. Implementations register a template record with
 * their operations; "UDP" is the one that exists, and all socket work (options,
 * multicast, sending, receiving) is the generic code of this layer.
 *
 * Lock order: the registry's mutex is released before transport_table_lock is
 * taken; a transport's own lock is never taken while the table lock is held; a
 * transport's lock comes before its multiplexer's.
 */
#ifndef SOURCE_TRANSPORT_VORL_TRANSPORT_H
#define SOURCE_TRANSPORT_VORL_TRANSPORT_H

#include "source/common/vorl_datachain.h"
#include "source/common/vorl_instance.h"
#include "source/common/vorl_pkt.h"
#include "source/common/vorl_srclog.h"
#include "source/os/vorl_netaddr.h"
#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"
#include "source/transport/vorl_netchannel.h"

typedef struct vorl_net_mux vorl_net_mux_t;
typedef struct vorl_entry vorl_entry_t;

/* Transport kinds (`type`). */
enum {
    VORL_TRANS_DATAGRAM = 1,
    VORL_TRANS_STREAM = 2,
};

/* Call flags; equal to the platform's message flags and passed to it unchanged. */
enum {
    TRANS_OOB = 1,
    TRANS_PEEK = 2,
    TRANS_NOWAIT = 64,
    TRANS_CONFIRM = 2048,
};

/* Option numbers of transport_set_option / transport_get_option. */
enum {
    TRANS_OPT_TOS = 1,        /* IPPROTO_IP IP_TOS */
    TRANS_OPT_REUSEADDR = 2,  /* SOL_SOCKET SO_REUSEADDR */
    TRANS_OPT_KEEPINTVL = 5,  /* IPPROTO_TCP option 5 */
    TRANS_OPT_SNDBUF = 7,     /* SOL_SOCKET SO_SNDBUF */
    TRANS_OPT_RCVBUF = 8,     /* SOL_SOCKET SO_RCVBUF */
    TRANS_OPT_KEEPALIVE = 9,  /* SOL_SOCKET SO_KEEPALIVE */
    TRANS_OPT_RCVTIMEO = 20,  /* SOL_SOCKET SO_RCVTIMEO */
    TRANS_OPT_SNDTIMEO = 21,  /* SOL_SOCKET SO_SNDTIMEO */
    TRANS_OPT_OUTQ = 0x5411,  /* get only: bytes still queued for sending */
    TRANS_OPT_INQ = 0x541B,   /* get only: bytes of the next pending datagram */
};

/* Receive buffer of one datagram: the packet room. */
#define VORL_TRANS_MAX_DATAGRAM VORL_PKT_MAX_DATA
/* The most datagrams one receive batch reads. */
#define VORL_TRANS_RECV_BATCH_MAX 20000
/* Datagrams per batched system call (recvmmsg, sendmmsg): the default and the most.
 * The start-up environment variable VORL_IO_BATCH sets it: 0 or 1 switches batching
 * off (one recvfrom / sendto per datagram, as a fallback or to compare), 2..64 sets the
 * batch size; unset or unreadable keeps the default. */
#define VORL_TRANS_IO_BATCH_DEFAULT 64
#define VORL_TRANS_IO_BATCH_MAX 64
/* Site marker of the receive packet while a datagram is read into it. */
#define VORL_PKT_LINE_NET_RECV 996
#define VORL_PKT_LINE_NET_RECV_OUT 1071

/* What a channel asks of its transport, and, inside a transport, the merged result. */
typedef struct trans_create_option {
    vorl_net_cfg_t net_cfg;
    u32 send_flags; /* merged and printed; each send uses its own call flags */
    u32 recv_flags;
    u32 send_retry_times;
    u32 recv_retry_times;
    BOOL32 nonblock;
    s32 recv_buffer_size; /* last size set with success; 0 = never set or failed */
    s32 send_buffer_size;
    u8 tos;
} trans_create_option_t;

typedef struct transport_statis {
    u64 send_packets;
    u64 send_bytes;
    u64 send_error_times;
    u64 last_sendts;
    u32 send_buf_total;
    u32 send_buf_avail;
    u32 send_max_interval;
    u32 send_max_retry;
    u64 recv_packets;
    u64 recv_bytes;
    u64 recv_error_times;
    u64 last_recvts;
    u32 recv_buf_total;
    u32 recv_buf_avail;
    u32 recv_max_interval;
    /* Datagrams dropped by the receive batch: refused by the receive chain, longer than
     * the packet room, or empty. */
    u64 recv_refused;
    u64 recv_truncated;
    u64 recv_empty;
} transport_statis_t;

typedef struct transport_ops {
    vorl_transport_t* (*create_instance)(trans_create_option_t* opt);
    vorl_transport_t* (*find_instance)(trans_create_option_t* opt);
    s32 (*destroy_instance)(vorl_transport_t* trans);
    s32 (*start_send)(vorl_transport_t* trans);
    s32 (*stop_send)(vorl_transport_t* trans);
    s32 (*reset_send)(vorl_transport_t* trans);
    s32 (*start_recv)(vorl_transport_t* trans);
    s32 (*stop_recv)(vorl_transport_t* trans);
    s32 (*reset_recv)(vorl_transport_t* trans);
    s32 (*app_send)(vorl_transport_t* trans, vorl_pkt_t* packet, s32 flags);
    s32 (*app_sendm)(vorl_transport_t* trans, vorl_pkt_t** packets, s32 count, s32 flags);
    s32 (*app_recv)(vorl_transport_t* trans, vorl_pkt_t* packet, s32 flags);
    s32 (*app_recvm)(vorl_transport_t* trans, vorl_pkt_t** packets, s32 count, s32 flags);
    s32 (*net_send)(vorl_transport_t* trans, vorl_pkt_t* packet, s32 flags);
    s32 (*net_sendm)(vorl_transport_t* trans, vorl_pkt_t** packets, s32 count, s32 flags);
    s32 (*net_recv)(vorl_transport_t* trans, vorl_pkt_t* packet, s32 flags);
    s32 (*net_recvm)(vorl_transport_t* trans, vorl_pkt_t** packets, s32 count, s32 flags);
    s32 (*set_option)(vorl_transport_t* trans, u32 option, void* value, u32 length);
    s32 (*get_option)(vorl_transport_t* trans, u32 option, void* value, u32* length);
    s32 (*get_send_statis)(vorl_transport_t* trans, netmodules_statis_t* statis);
    s32 (*get_recv_statis)(vorl_transport_t* trans, netmodules_statis_t* statis);
    void (*dump_instance)(vorl_transport_t* trans);
} transport_ops;

struct vorl_transport {
    vorl_instance_t instance; /* name, id (local port), node, ref */
    vorl_datachain_t chain;   /* recv_to gets every datagram */
    u16 type;                 /* VORL_TRANS_DATAGRAM or VORL_TRANS_STREAM */
    u16 transport_type;       /* VORL_*_TRANSPORT */
    transport_ops ops;
    vorl_rwlock_t* lock;
    vorl_net_mux_t* ep_switcher;
    trans_create_option_t option;
    transport_statis_t statistic;
    int socket; /* -1 when there is none */
    /* Touched only by the receive task that owns the socket. */
    vorl_srclog_t unknown_sources;
};

/* ---- module and registry ---- */
/* Starts the module once: locks, registry, the UDP implementation, the multiplexers.
 * VORL_OK (later calls do nothing). */
s32 vorl_init_transport(void);
s32 register_transport(vorl_transport_t* impl);
s32 unregister_transport(vorl_transport_t* impl);

/* ---- shared transports ---- */
/* The transport of the option's local port with one more reference: shared when the
 * port has one, else created (socket, options, multiplexer, receive task). NULL on
 * failure, or VORL_ERR_PTR(VORL_EADDRINUSE) when the port is in use. Creations of one
 * port are serialised. May wait for a receive task: call it without an instance lock. */
vorl_transport_t* transport_create_instance(trans_create_option_t* opt);
/* Releases one reference; the last removes the socket from its receive task (waiting
 * for the task) and destroys the transport. VORL_OK. Call it without an instance lock. */
s32 transport_destroy_instance(vorl_transport_t* trans);

/* ---- sockets and options ---- */
/* socket_type 1 (SOCK_STREAM) needs a remote. Descriptor, -1, or VORL_EADDRINUSE. */
int transport_create_socket(int socket_type, int protocol, vorl_netaddr_t* local, vorl_netaddr_t* remote);
int transport_destroy_socket(int socket);
s32 transport_set_option(vorl_transport_t* trans, u32 option, void* value, u32 length);
s32 transport_get_option(vorl_transport_t* trans, u32 option, void* value, u32* length);
s32 transport_set_nonblock(vorl_transport_t* trans, u32 on);
/* send 1: sending side, else receiving side; enable 1: on, else off. */
s32 transport_set_multicast(vorl_transport_t* trans, vorl_netaddr_t* group, s32 send, s32 enable);

s32 transport_start_send(vorl_transport_t* trans);
s32 transport_stop_send(vorl_transport_t* trans);
s32 transport_reset_send(vorl_transport_t* trans);
s32 transport_start_recv(vorl_transport_t* trans);
s32 transport_stop_recv(vorl_transport_t* trans);
s32 transport_reset_recv(vorl_transport_t* trans);

/* ---- channels ---- */
s32 transport_set_recvto_cb(vorl_transport_t* trans, data_flow_cb callback, void* context);
vorl_net_mux_t* get_mux_by_transport(vorl_transport_t* trans);
/* Registers `channel` with the multiplexer for datagrams from the source whose socket
 * address bytes are `key` (16 or 28 bytes; port 0: every source). */
s32 transport_add_channel(vorl_transport_t* trans, vorl_netchannel_t* channel, const void* key, u32 key_length);
s32 transport_del_channel(vorl_transport_t* trans, vorl_netchannel_t* channel, const void* key, u32 key_length);
/* The channels that a received packet belongs to, into `list` (size `list_size`,
 * `*count` of them). When `owners` is given, owners[i] receives the instance that owns
 * list[i]'s adapter with one reference taken for the caller (null when there is none);
 * the caller drops each with the core's put_entry. The references are taken under the
 * transport's lock, while the registrations that keep the instances alive are in place. */
s32 transport_find_channels(vorl_transport_t* trans, vorl_pkt_t* packet, vorl_netchannel_t** list,
                            vorl_entry_t** owners, u32 list_size, u32* count);
void transport_dump_instance(vorl_transport_t* trans);

/* ---- send and receive paths ---- */
/* The batch size in force (1: single calls), read from VORL_IO_BATCH at the first call. */
s32 transport_io_batch(void);
/* The batch size a VORL_IO_BATCH value gives (null: unset). */
s32 transport_io_batch_parse(const char* text);
/* Overrides it for the process (tests and benchmarks compare both forms). */
void transport_set_io_batch(s32 batch);
/* Sends the packet's adapter window as one datagram to packet->remote. VORL_OK, or -1
 * for any failure (VORL_EPARAM for a missing transport or packet). */
s32 transport_app_send(vorl_transport_t* trans, vorl_pkt_t* packet, s32 flags);
/* Sends packets[i]'s adapter window to remotes[i] for each of `count` entries (a packet
 * may appear more than once, for several remotes), through sendmmsg in batches of up to
 * VORL_TRANS_IO_BATCH_MAX: a partial send goes on from the first unsent entry, and an
 * entry that fails (a full send buffer past the retry budget, an error) is counted and
 * passed over. results[i] gets what transport_app_send would have returned for the
 * entry; statistics are kept per entry. The number sent whole, or VORL_EPARAM. A
 * transport that is not a plain datagram socket sends each entry with transport_app_send. */
s32 transport_app_sendm(vorl_transport_t* trans, vorl_pkt_t** packets, const vorl_netaddr_t* const* remotes,
                        s32* results, s32 count, s32 flags);
/* Reads up to `count` (at most 20000) datagrams and hands each to the receive callback.
 * Batched, each recvmmsg call reads into packets taken from the process pool up front,
 * as many as it gives (the rest stay queued in the socket); with an empty pool one
 * datagram goes into the multiplexer's packet when no receiver still holds it.
 * Datagrams that the callback refuses, empty ones and ones longer than the packet room
 * are dropped and counted; reading goes on until the socket is empty or the limit is
 * reached. The number of datagrams the callback accepted, or VORL_EPARAM. */
s32 transport_net_recvm(vorl_transport_t* trans, vorl_pkt_t** packets, s32 count, s32 flags);
/* One datagram; with `out` the caller gets the receive packet (one reference) instead of
 * the callback. 1, or a negative code. */
s32 transport_net_recv(vorl_transport_t* trans, vorl_pkt_t** out, s32 flags);
s32 transport_app_recv(vorl_transport_t* trans, vorl_pkt_t* packet, s32 flags);

#endif /* SOURCE_TRANSPORT_VORL_TRANSPORT_H */
