/*
 * vorl_recv_chain.h - the bottom of the receive chain: the transports' receive callback,
 * which gives every channel registered for a datagram's source its own copy of the
 * datagram and hands it to the channel's network adapter, and the check of a received
 * frame's CRC-16 value.
 */
#ifndef SOURCE_CORE_VORL_RECV_CHAIN_H
#define SOURCE_CORE_VORL_RECV_CHAIN_H

#include "source/common/vorl_frame.h"
#include "source/common/vorl_pkt.h"
#include "source/common/vorl_types.h"

/* Channels one datagram may reach. */
#define VORL_RECV_CHANNELS_MAX 20

/* The transports' receive callback; `transport` is the transport itself. For each
 * channel registered for the datagram's source, with its instance referenced and read
 * locked: a copy from the instance's pool, hook point 1, then the channel's adapter.
 * The result of the last adapter called (VORL_HK_DROP when a hook dropped the copy),
 * VORL_OK when no channel was reached, VORL_EUNDEF for a datagram that matches no
 * channel (logged at most once a second per source). */
s32 vorl_netadapter_recv(void* transport, vorl_pkt_t* packet, u32 flags);

/* Logs what is wrong with a received frame's check value: an invalid value, or for a
 * complete video frame a missing or unmatched one. The frame is not changed. */
void vorl_verify_csum(const log_level_t* level, VORL_HANDLE handle, const vorl_frame_t* frame);

#endif /* SOURCE_CORE_VORL_RECV_CHAIN_H */
