/*
 * vorl_scheme.h - construction schemes: for each half of an instance, how to create its
 * media stage, its packetizer and the adapters of its data and feedback channels; and
 * the construction itself, which builds an instance from a scheme and wires its layers
 * into the send and receive chains.
 *
 * Chains (context in brackets):
 *   send media stage:    send_to vorl_packetizer_send [&send.packetizer]
 *   packetizers:         send_to vorl_netadapter_send [half.netchannels],
 *                        recv_to vorl_media_recv [&half.media_parse]
 *   adapters:            send_to vorl_transport_send [the channel],
 *                        recv_to vorl_packetizer_recv [&half.packetizer]
 *   receive media stage: send_to vorl_packetizer_send [&recv.packetizer],
 *                        recv_to vorl_frame_recv [the instance]
 * Transports are not made here: a channel gets one when its local address is set.
 */
#ifndef SOURCE_CORE_VORL_SCHEME_H
#define SOURCE_CORE_VORL_SCHEME_H

#include "source/adapter/vorl_nadp.h"
#include "source/core/vorl_entry.h"
#include "source/media/vorl_media.h"
#include "source/netobserver/vorl_netobserver.h"
#include "source/os/vorl_types.h"
#include "source/packetizer/vorl_packetizer.h"
#include "source/policy/vorl_policy.h"
#include "source/transport/vorl_transport.h"

#define VORL_ENTRY_SEND_PKT_LIMIT 3 /* blocks asked for the send half's packet pool */
#define VORL_ENTRY_RECV_PKT_LIMIT 4
#define VORL_ENTRY_ADAPTER_TOS 0xB8

typedef struct vorl_scheme_channel {
    vorl_nadp_create_cfg_t nadp_cfg;
    trans_create_option_t trans_cfg; /* filled, not read by the construction */
} vorl_scheme_channel_t;

typedef struct vorl_scheme_half {
    media_create_cfg_t media_cfg;
    vorl_packetizer_cfg_t packetizer_cfg;
    vorl_scheme_channel_t data;
    vorl_scheme_channel_t fb;
} vorl_scheme_half_t;

typedef struct vorl_scheme {
    BOOL32 enable_fb; /* create the feedback channels' adapters */
    vorl_scheme_half_t send;
    vorl_scheme_half_t recv;
    vorl_observer_cfg_t netobserver_cfg;
    vorl_policy_cfg_t policy_cfg;
} vorl_scheme_t;

/* rt_scheme is filled at start-up; live_scheme and data_scheme stay zero. */
extern vorl_scheme_t rt_scheme;
extern vorl_scheme_t live_scheme;
extern vorl_scheme_t data_scheme;

/* Fills rt_scheme. */
void vorl_init_schemes(void);
/* True when a media type selects a half: its low 16 bits are at most 127 or 255. */
BOOL32 vorl_media_type_selects_half(u32 media_type);

/* Builds an instance for the reserved `handle` from `scheme` (written into: media types,
 * ids, packetizer type and version). The instance comes back holding one reference of
 * the caller's (and the send task's when it has a send half); null on failure, with
 * everything built undone. */
vorl_entry_t* create_entry_by_scheme(VORL_HANDLE handle, vorl_scheme_t* scheme, u32 send_media_type,
                                     u32 recv_media_type);
/* Drops an instance that was never bound or failed to bind: out of its send task, then
 * the caller's reference, which destroys it. */
void abandon_entry(vorl_entry_t* entry);

#endif /* SOURCE_CORE_VORL_SCHEME_H */
