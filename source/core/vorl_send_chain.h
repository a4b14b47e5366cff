/*
 * vorl_send_chain.h - the send chain, which the construction of an instance installs as
 * its layers' send callbacks: into the media stage, from the media stage to the
 * packetizer, from the packetizer to the network adapter of the right channel, and from
 * the adapter to its channel's transport. Each runs its hook point first. The flags word
 * is passed on unchanged.
 */
#ifndef SOURCE_CORE_VORL_SEND_CHAIN_H
#define SOURCE_CORE_VORL_SEND_CHAIN_H

#include "source/common/vorl_frame.h"
#include "source/common/vorl_pkt.h"
#include "source/os/vorl_types.h"

/* Entry of a frame into a send media stage; `media_field` is the address of the half's
 * media stage pointer. VORL_EPARAM for a null stage or frame, else media_app_send. */
s32 vorl_media_send(void* media_field, vorl_frame_t* frame, u32 flags);
/* The media stages' send callback; `packetizer_field` is the address of the half's
 * packetizer pointer. Hook point 7, then the packetizer. VORL_EPARAM for no packetizer
 * or one without an instance; VORL_HK_DROP when a hook dropped the packet. */
s32 vorl_packetizer_send(void* packetizer_field, vorl_pkt_t* packet, u32 flags);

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

#endif /* SOURCE_CORE_VORL_SEND_CHAIN_H */
