/*
 * vorl_send_chain.h - the instance links of the send chain, which the construction of
 * an instance installs as its layers' send callbacks: into the media stage and from the
 * media stage to the packetizer. The links below the packetizer are the network links
 * (vorl_net_links.h). Each runs its hook point first. The flags word is passed on
 * unchanged.
 */
#ifndef SOURCE_CORE_VORL_SEND_CHAIN_H
#define SOURCE_CORE_VORL_SEND_CHAIN_H

#include "source/adapter/vorl_net_links.h"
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

#endif /* SOURCE_CORE_VORL_SEND_CHAIN_H */
