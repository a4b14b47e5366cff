/*
 * vorl_netchannel.h - a network channel of an instance (adapter over transport) and
 * its address configuration: the local address, the send and receive remotes and the
 * keepalive remotes. Every instance has four channels, named by their ids.
 */
#ifndef SOURCE_TRANSPORT_VORL_NETCHANNEL_H
#define SOURCE_TRANSPORT_VORL_NETCHANNEL_H

#include "source/os/vorl_netaddr.h"
#include "source/os/vorl_types.h"

/* Channel ids (u16 in vorl_net_cfg_t, s32 in calls). */
enum {
    SEND_DATA_CHANNEL = 1,
    SEND_FB_CHANNEL = 2,
    RECV_DATA_CHANNEL = 3,
    RECV_FB_CHANNEL = 4,
    RTP_SEND_CHANNEL = SEND_DATA_CHANNEL,
    RTCP_SEND_CHANNEL = SEND_FB_CHANNEL,
    RTP_RECV_CHANNEL = RECV_DATA_CHANNEL,
    RTCP_RECV_CHANNEL = RECV_FB_CHANNEL,
};

/* IP protocol numbers of the transport kinds. */
enum {
    VORL_TCP_TRANSPORT = 6,
    VORL_UDP_TRANSPORT = 17,
    VORL_DCCP_TRANSPORT = 33,
    VORL_UDPLITE_TRANSPORT = 136,
};

/* Remote lists of a datagram channel; both arrays are owned by the channel. */
typedef struct vorl_datagram_remotes {
    s16 send_num;
    s16 send_avail_num;
    s16 recv_num;
    s16 recv_avail_num;
    vorl_netaddr_t* send_remotes; /* every packet of the channel goes to each */
    vorl_netaddr_t* recv_remotes; /* peers whose datagrams the channel receives */
} vorl_datagram_remotes_t;

typedef union vorl_net_remote {
    vorl_datagram_remotes_t dm_remotes;
    vorl_netaddr_t stream_remote;
} vorl_net_remote_t;

typedef struct vorl_net_cfg {
    u16 transport_type; /* VORL_*_TRANSPORT; 0 until set */
    u16 channel_id;
    vorl_netaddr_t local; /* type VORL_UNKOWN_ADDR while none is set */
    vorl_net_remote_t remote;
    vorl_net_remote_t keepalive_remote;
} vorl_net_cfg_t;

/* Layers of a channel; the adapter is defined by its own module. */
typedef struct vorl_nadp vorl_nadp_t;
typedef struct vorl_transport vorl_transport_t;

typedef struct vorl_netchannel {
    vorl_nadp_t* adapter;
    vorl_transport_t* transport; /* the channel holds one reference while it is set */
    vorl_net_cfg_t net_cfg;
} vorl_netchannel_t;

#endif /* SOURCE_TRANSPORT_VORL_NETCHANNEL_H */
