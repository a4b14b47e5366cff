/*
 * vorl_netchannel_ops.h - the operations on an instance's network channels that the
 * exported address, remote and parameter functions are built from: finding a channel by
 * its id, giving it a transport for a local address, adding and removing send and
 * receive remotes, its type of service, and starting and stopping its sending and
 * receiving.
 *
 * A channel's instance is the one its adapter belongs to; an operation on a channel
 * without an adapter (or an adapter without an instance) answers VORL_ENOTINITED.
 * Everything that changes a channel's addresses, remotes or transport runs with the
 * instance's writer lock held by the caller, because the send paths read them under the
 * reader lock; set_local_addr lets the lock go while it creates the transport.
 *
 * Remote lists grow to the next multiple of 8 records, zeroing the new tail; a list
 * holds at most 32760 records (its counts are s16) and a call that would take it
 * beyond that is refused without change. A cleared list keeps its buffer.
 */
#ifndef SOURCE_CORE_VORL_NETCHANNEL_OPS_H
#define SOURCE_CORE_VORL_NETCHANNEL_OPS_H

#include "source/core/vorl_entry.h"
#include "source/os/vorl_types.h"
#include "source/transport/vorl_netchannel.h"

#define VORL_REMOTE_LIST_STEP 8
#define VORL_REMOTE_LIST_MAX 32760
#define VORL_CHANNEL_BUFFER_SIZE 0x200000 /* socket buffers asked for a channel's transport */
#define VORL_CHANNEL_RETRY_TIMES 3

/* Channel `channel_id` (1 send data .. 4 receive feedback) of the instance, or null (with
 * the error trace) for any other id. The record exists even when its half was not built. */
vorl_netchannel_t* netchannel_by_id(vorl_entry_t* entry, s32 channel_id);

/* Makes room in a remote list for `used` + `more` records. VORL_OK; VORL_ENOMEMORY, with
 * the list unchanged, when it cannot grow or would pass VORL_REMOTE_LIST_MAX. */
s32 remote_list_reserve(vorl_netaddr_t** list, s16* avail, s32 used, s32 more);

/* Gives the channel a transport bound to `local` (shared when the port has one),
 * releasing the instance's writer lock while the transport is created and taking it
 * again on every path. VORL_EPARAM when the channel has a transport, also one attached
 * by another thread meanwhile (the new one is released); VORL_EBUSY when the transport
 * type changed meanwhile; VORL_EADDRINUSE; VORL_EUNDEF for any other creation failure;
 * or the code of a failed option. */
s32 set_local_addr(vorl_netchannel_t* channel, vorl_netaddr_t* local);

/* Enables multicast sending on the channel's transport for each multicast remote among
 * the first `count`; on a failure (also for a channel without a transport) logs it,
 * disables those of this call again and returns the code. */
s32 enable_send_multicast(vorl_netchannel_t* channel, vorl_netaddr_t* remotes, s32 count);
/* Disables it again for the multicast remotes among the first `count`, last first. */
void disable_send_multicast(vorl_netchannel_t* channel, vorl_netaddr_t* remotes, s32 count);

/* Appends send remotes, enabling multicast sending for each multicast one (undone for
 * this call's remotes when one fails). Duplicates are kept. Needs the transport. */
s32 add_send_remotes(vorl_netchannel_t* channel, vorl_netaddr_t* remotes, s32 remote_num);
/* Disables multicast sending of the multicast remotes and empties the list. VORL_OK. */
s32 del_send_remotes(vorl_netchannel_t* channel);
/* Registers the channel with the transport's port demultiplexer for each remote (one
 * instance reference per registration) and appends them; a failure undoes this call's
 * registrations. Needs the transport. */
s32 add_recv_remotes(vorl_netchannel_t* channel, vorl_netaddr_t* remotes, s32 remote_num);
/* Removes the registrations in order, dropping their references. A removal that fails
 * gives VORL_ENOTSUPP; the list then keeps the remotes still registered. VORL_OK. */
s32 del_recv_remotes(vorl_netchannel_t* channel);

/* Appends keepalive remotes (no transport needed), enabling multicast sending for the
 * multicast ones as add_send_remotes does; VORL_EPARAM for no remotes. */
s32 add_keepalive_list(vorl_netchannel_t* channel, vorl_netaddr_t* remotes, s32 remote_num);
/* Disables multicast sending of the multicast keepalive remotes and empties their list.
 * VORL_OK. */
s32 del_keepalive_list(vorl_netchannel_t* channel);

/* Stores the type of service in the channel's adapter (for a transport made later) and
 * sets it on its transport, under the instance's writer lock (the caller holds no
 * instance lock). The transport's result, else the adapter's; VORL_ENOTINITED with
 * neither; VORL_EPARAM for an id outside 1..4. */
s32 vorl_set_channel_tos(vorl_entry_t* entry, s32 channel_id, u8 tos);

/* The adapter, then the transport; a transport that refuses puts the adapter back. A
 * missing adapter or transport is skipped. */
s32 netchannel_start_send(vorl_netchannel_t* channel);
s32 netchannel_stop_send(vorl_netchannel_t* channel);
s32 netchannel_start_recv(vorl_netchannel_t* channel);
s32 netchannel_stop_recv(vorl_netchannel_t* channel);

#endif /* SOURCE_CORE_VORL_NETCHANNEL_OPS_H */
