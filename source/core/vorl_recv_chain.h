/*
 * vorl_recv_chain.h - the instance links of the receive chain, from the network adapter
 * up to the application's frame callback (the links below are the network links,
 * vorl_net_links.h), and the check of a received frame's CRC-16 value.
 */
#ifndef SOURCE_CORE_VORL_RECV_CHAIN_H
#define SOURCE_CORE_VORL_RECV_CHAIN_H

#include "source/adapter/vorl_net_links.h"
#include "source/common/vorl_frame.h"
#include "source/common/vorl_pkt.h"
#include "source/os/vorl_types.h"

/* The network adapters' receive callback; `packetizer_field` is the address of the
 * packetizer pointer of the half the adapter belongs to. Hook point 2, then the
 * packetizer. VORL_EPARAM for no packetizer or one without an instance. */
s32 vorl_packetizer_recv(void* packetizer_field, vorl_pkt_t* packet, u32 flags);
/* The packetizers' receive callback; `media_field` is the address of the media stage
 * pointer of that half. With the stage's instance referenced: hook point 3, then the
 * stage. VORL_EPARAM for no stage or one without an instance. */
s32 vorl_media_recv(void* media_field, vorl_pkt_t* packet, u32 flags);
/* The receive media stage's frame callback; `entry` is the instance and `frame` a
 * vorl_frame_t*. The caller holds the instance's reader lock and owns the frame. Hook
 * point 4; the frame check when asked for; then, when the receive half is started and
 * a frame callback is set, the callback with the reader lock released. VORL_OK,
 * VORL_HK_DROP, or VORL_EPARAM for a null argument. */
s32 vorl_frame_recv(void* entry, vorl_pkt_t* frame, u32 flags);

/* Logs what is wrong with a received frame's check value: an invalid value, or for a
 * complete video frame a missing or unmatched one. The frame is not changed. */
void vorl_verify_csum(const log_level_t* level, VORL_HANDLE handle, const vorl_frame_t* frame);

#endif /* SOURCE_CORE_VORL_RECV_CHAIN_H */
