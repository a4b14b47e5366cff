/*
 * vorl_recv_chain.h - the bottom of the receive chain: the transports' receive callback,
 * which gives every channel registered for a datagram's source its own copy of the
 * datagram and hands it to the channel's network adapter; the steps from the adapter up
 * to the application's frame callback; and the check of a received frame's CRC-16
 * value.
 */
#ifndef SOURCE_CORE_VORL_RECV_CHAIN_H
#define SOURCE_CORE_VORL_RECV_CHAIN_H

#include "source/common/vorl_frame.h"
#include "source/common/vorl_pkt.h"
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
