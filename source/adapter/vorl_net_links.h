/*
 * vorl_net_links.h - the network links of an instance's two chains, the ones that know
 * channels, adapters and transports but not the instance: the transports' receive
 * callback, which hands every channel registered for a datagram's source its own copy,
 * and the send callbacks from the packetizer to the adapter of the right channel and
 * from the adapter to its channel's transport. They reach the instance through the core
 * services table (vorl_core_services.h); the instance links above them are the core's
 * (vorl_recv_chain.h, vorl_send_chain.h). The flags word is passed on unchanged.
 */
#ifndef SOURCE_ADAPTER_VORL_NET_LINKS_H
#define SOURCE_ADAPTER_VORL_NET_LINKS_H

#include "source/common/vorl_pkt.h"
#include "source/os/vorl_netaddr.h"
#include "source/os/vorl_types.h"

/* Channels one datagram may reach. */
#define VORL_RECV_CHANNELS_MAX 20

/* The transports' receive callback; `transport` is the transport itself. For each
 * channel registered for the datagram's source, with its instance referenced and read
 * locked: a copy from the instance's pool, hook point 1, then the channel's adapter.
 * The result of the last adapter called (VORL_HK_DROP when a hook dropped the copy),
 * VORL_OK when no channel was reached, VORL_EUNDEF for a datagram that matches no
 * channel (logged at most once a second per source). */
s32 vorl_netadapter_recv(void* transport, vorl_pkt_t* packet, u32 flags);

/* The packetizers' send callback. `netchannels` is the address of a half's two network
 * channels (vorl_netchannel_t[2]: data, feedback): a packet with PKT_FB_MSG goes to the
 * feedback channel's adapter, every other one to the data channel's. Hook point 6 runs
 * first. VORL_EPARAM for a null context or packet, or a feedback channel without an
 * adapter; VORL_HK_DROP when a hook dropped the packet; else the adapter's result. */
s32 vorl_netadapter_send(void* netchannels, vorl_pkt_t* packet, u32 flags);

/* The network adapters' send callback; `channel` is the adapter's own network channel
 * (vorl_netchannel_t*). Hook point 5, then the transport sends the packet's adapter
 * window to packet->remote. VORL_EPARAM for a null context or a channel without an
 * adapter, VORL_ENOTINITED without a transport, VORL_HK_DROP when a hook dropped it. */
s32 vorl_transport_send(void* channel, vorl_pkt_t* packet, u32 flags);

/* The same for `count` (at most VORL_TRANS_IO_BATCH_MAX) entries, packets[i] to
 * remotes[i], in batched system calls: hook point 5 for each entry, then
 * transport_app_sendm over those it kept. results[i] gets what vorl_transport_send would
 * have returned for the entry. The number sent, or VORL_EPARAM. */
s32 vorl_transport_sendm(void* channel, vorl_pkt_t** packets, const vorl_netaddr_t* const* remotes, s32* results,
                         s32 count, u32 flags);

#endif /* SOURCE_ADAPTER_VORL_NET_LINKS_H */
