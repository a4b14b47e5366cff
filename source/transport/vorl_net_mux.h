/*
 * vorl_net_mux.h - port multiplexing: several channels, of one instance or of several,
 * share the socket of one local port. Channels register under a key, the raw socket
 * address of the remote they receive from; every received datagram goes to the channels
 * registered under its source address: RTP to the receive data channel, RTCP to the
 * receive and send feedback channels. A key whose port is 0 registers a channel without
 * endpoint, which takes every datagram of the port and excludes keyed registrations.
 *
 * Two levels: a registry of multiplexer implementations with the mux_ entry points the
 * transport calls, and the one implementation, the port multiplexer
 * "socket_port_mux" with its chained hash table of 32 buckets.
 */
#ifndef SOURCE_TRANSPORT_VORL_NET_MUX_H
#define SOURCE_TRANSPORT_VORL_NET_MUX_H

#include "source/common/vorl_instance.h"
#include "source/common/vorl_pkt.h"
#include "source/os/vorl_netaddr.h"
#include "source/os/vorl_types.h"
#include "source/transport/vorl_netchannel.h"

#define VORL_PMUX_BUCKETS 32
#define VORL_MUX_KEY_V4 16 /* sizeof(struct sockaddr_in) */
#define VORL_MUX_KEY_V6 28 /* sizeof(struct sockaddr_in6) */

typedef struct vorl_net_mux vorl_net_mux_t;

typedef struct vorl_net_mux_cfg {
    vorl_netaddr_t local_addr; /* the transport's local address */
    u16 transport_type;
} vorl_net_mux_cfg_t;

typedef struct vorl_net_mux_ops {
    vorl_net_mux_t* (*create_instance)(vorl_net_mux_cfg_t* cfg);
    s32 (*destroy_instance)(vorl_net_mux_t* mux);
    vorl_net_mux_t* (*find_instance)(vorl_net_mux_cfg_t* cfg);
    s32 (*add_channel)(vorl_net_mux_t* mux, vorl_netchannel_t* channel, const void* key, u32 key_len);
    s32 (*del_channel)(vorl_net_mux_t* mux, vorl_netchannel_t* channel, const void* key, u32 key_len);
    s32 (*find_channels)(vorl_net_mux_t* mux, vorl_pkt_t* packet, vorl_netchannel_t** list, u32 list_size,
                         u32* count);
    void (*dump_instance)(vorl_net_mux_t* mux);
} vorl_net_mux_ops;

/* A multiplexer; also the form of an implementation's template. */
struct vorl_net_mux {
    vorl_instance_t instance; /* a port multiplexer carries its local port as id */
    u16 pading;
    vorl_pkt_t* cache_packet;     /* the transport receives every datagram into it */
    vorl_transport_t* transport;  /* the owner; set at creation */
    vorl_net_mux_ops ops;
    vorl_net_mux_cfg_t cfg;
};

/* ---- registry ---- */
/* Starts the registry and the port multiplexer once; VORL_OK or VORL_ENOMEMORY. */
s32 vorl_net_mux_init(void);
/* Inserts a template at the head of the registry; 0. */
s32 register_net_mux(vorl_net_mux_t* tmpl);
/* The first multiplexer an implementation finds for the request, or null. */
vorl_net_mux_t* mux_find_instance(vorl_net_mux_cfg_t* cfg);
/* A multiplexer of the newest implementation for `trans`, with its receive packet from
 * the process pool; null on failure. */
vorl_net_mux_t* mux_create_instance(vorl_transport_t* trans, vorl_net_mux_cfg_t* cfg);
s32 mux_destroy_instance(vorl_net_mux_t* mux);
s32 mux_add_channel(vorl_net_mux_t* mux, vorl_netchannel_t* channel, const void* key, s32 key_len);
s32 mux_del_channel(vorl_net_mux_t* mux, vorl_netchannel_t* channel, const void* key, s32 key_len);
/* The caller sets *count to 0 before the call. */
s32 mux_find_channels(vorl_net_mux_t* mux, vorl_pkt_t* packet, vorl_netchannel_t** list, u32 list_size, u32* count);
void mux_dump_instance(vorl_net_mux_t* mux);

/* ---- the port multiplexer ---- */
s32 port_multiplex_init(void);
/* True when the second byte of a datagram marks it RTCP: 200..207, 192 or 195. */
BOOL32 vorl_is_rtcp_byte(u8 second_byte);
/* The table hash of a key (0 for null or an empty key); the bucket is it modulo 32. */
u32 pmux_key_hash(const void* key, s32 len);

#endif /* SOURCE_TRANSPORT_VORL_NET_MUX_H */
