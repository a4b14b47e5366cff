// Operations on an instance's network channels: lookup, local address and transport,
// send and receive remotes, type of service, start and stop.
#include "source/core/vorl_netchannel_ops.h"

#include <stdlib.h>
#include <string.h>

#include "source/adapter/vorl_nadp.h"
#include "source/common/vorl_log.h"
#include "source/os/vorl_rwlock_guard.h"
#include "source/transport/vorl_transport.h"

// Logs with the instance's level and handle. __VA_OPT__ drops the trailing comma when the format
// has no arguments.
#define CHANNEL_LOG_ERROR(entry, fmt, ...) \
    VORL_LOG_ERROR(&(entry)->log_level, (entry)->handle, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// The instance whose adapter serves the channel; the caller keeps it alive.
vorl_entry_t* channel_entry(const vorl_netchannel_t* channel) {
    // A channel with no adapter, or whose adapter belongs to no instance, gives null.
    return channel && channel->adapter ? entry_of_level(channel->adapter->log_level) : nullptr;
}

// The address bytes as one number in host order, the way the multicast messages show it.
u32 addr_word(const vorl_netaddr_t* addr) {
    u32 word = 0;
    memcpy(&word, &addr->addr.v4addr.sin_addr, sizeof(word));
    return word;
}

void zero_records(vorl_netaddr_t* list, s32 first, s32 end) {
    // Zeroes records [first, end); a null list or an empty range does nothing.
    if (list && end > first) memset(list + first, 0, static_cast<size_t>(end - first) * sizeof(vorl_netaddr_t));
}

// Removes the registrations of the first `count` remotes, last first, each success
// dropping its instance reference.
void unregister_remotes(vorl_entry_t* entry, vorl_netchannel_t* channel, vorl_netaddr_t* remotes, s32 count) {
    // Works backwards, so registrations are undone in reverse order. A failed removal is logged
    // and keeps its instance reference.
    for (s32 i = count - 1; i >= 0; --i) {
        s32 ret = transport_del_channel(channel->transport, channel, &remotes[i].addr, remotes[i].addr_len);
        if (ret == VORL_OK) {
            put_entry(entry);
        } else {
            CHANNEL_LOG_ERROR(entry, "del channel to demux failed with %d\n", ret);
        }
    }
}

// A channel's remote list: its records, capacity and count.
struct RemoteList {
    vorl_netaddr_t** records;
    // Pointers to the channel's own fields, so a reallocation by remote_list_reserve updates the
    // channel.
    s16* avail;
    s16* used;
};

// Checks an add call, makes room in the list, lets `attach` set the new remotes up on the
// transport and appends them when it succeeded; a failure leaves the count as it was.
template <typename Attach>
s32 add_remotes(vorl_netchannel_t* channel, RemoteList list, vorl_netaddr_t* remotes, s32 remote_num,
                bool needs_transport, Attach attach) {
    // The checks run in a fixed order: a missing instance gives VORL_ENOTINITED before bad
    // arguments give VORL_EPARAM, and then a missing transport is checked.
    vorl_entry_t* entry = channel_entry(channel);
    if (!entry) return VORL_ENOTINITED;
    if (!remotes || remote_num <= 0) return VORL_EPARAM;
    if (needs_transport && !channel->transport) return VORL_ENOTINITED;
    // The list may have grown before attach fails. The larger capacity stays, but the count does
    // not change.
    s32 ret = remote_list_reserve(list.records, list.avail, *list.used, remote_num);
    if (ret == VORL_OK) ret = attach(entry);
    if (ret != VORL_OK) return ret;
    // Appends copies of the caller's records after the used ones.
    memcpy(*list.records + *list.used, remotes, static_cast<size_t>(remote_num) * sizeof(vorl_netaddr_t));
    *list.used = static_cast<s16>(*list.used + remote_num);
    return VORL_OK;
}

// The send list of the channel's remotes or keepalive remotes, multicast sending enabled
// for the new multicast ones.
s32 add_sending_remotes(vorl_netchannel_t* channel, vorl_net_remote_t vorl_net_cfg_t::*which, vorl_netaddr_t* remotes,
                        s32 remote_num, bool needs_transport) {
    if (!channel) return VORL_ENOTINITED;
    // The member pointer picks either the data remotes or the keepalive remotes of the
    // configuration.
    vorl_datagram_remotes_t* r = &(channel->net_cfg.*which).dm_remotes;
    RemoteList list{&r->send_remotes, &r->send_avail_num, &r->send_num};
    // The instance argument is unused. A failed multicast enable undoes the ones already enabled
    // before returning.
    return add_remotes(channel, list, remotes, remote_num, needs_transport,
                       [&](vorl_entry_t*) { return enable_send_multicast(channel, remotes, remote_num); });
}

// Empties the send list of the channel's remotes or keepalive remotes, multicast sending
// disabled for its multicast ones first.
s32 del_sending_remotes(vorl_netchannel_t* channel, vorl_net_remote_t vorl_net_cfg_t::*which) {
    if (!channel) return VORL_EPARAM;
    vorl_datagram_remotes_t* list = &(channel->net_cfg.*which).dm_remotes;
    // Multicast is disabled while the addresses are still in the list; only then are the records
    // zeroed.
    disable_send_multicast(channel, list->send_remotes, list->send_num);
    zero_records(list->send_remotes, 0, list->send_num);
    list->send_num = 0;
    return VORL_OK;
}

// The creation request of a channel's transport: the channel's configuration with the
// new local address and no remotes.
trans_create_option_t transport_request(const vorl_netchannel_t* channel, const vorl_netaddr_t* local) {
    trans_create_option_t opt{};
    // Copies the channel's configuration but clears both remote sets, so the new transport starts
    // with only the local address.
    opt.net_cfg = channel->net_cfg;
    opt.net_cfg.local = *local;
    opt.net_cfg.remote = vorl_net_remote_t{};
    opt.net_cfg.keepalive_remote = vorl_net_remote_t{};
    opt.send_retry_times = VORL_CHANNEL_RETRY_TIMES;
    opt.recv_retry_times = VORL_CHANNEL_RETRY_TIMES;
    opt.nonblock = 1;
    opt.recv_buffer_size = VORL_CHANNEL_BUFFER_SIZE;
    opt.send_buffer_size = VORL_CHANNEL_BUFFER_SIZE;
    vorl_tos_cfg_t tos{};
    // When the adapter cannot report its type of service, the transport gets the zero of the
    // value-initialised request.
    if (nadp_get_tos(channel->adapter, &tos) == VORL_OK) opt.tos = tos.tos;
    return opt;
}

// A transport for the request, made ready for the channel; the instance lock is not held.
s32 make_transport(trans_create_option_t* opt, vorl_netaddr_t* local, vorl_entry_t* entry, vorl_transport_t** out) {
    vorl_transport_t* trans = transport_create_instance(opt);
    if (!trans) return VORL_EUNDEF;
    // An address already in use is passed through as VORL_EADDRINUSE; every other creation failure
    // becomes VORL_EUNDEF.
    if (VORL_IS_ERR_VALUE(trans)) return VORL_PTR_ERR(trans) == VORL_EADDRINUSE ? VORL_EADDRINUSE : VORL_EUNDEF;
    s32 ret = transport_set_nonblock(trans, 1);
    if (ret == VORL_OK && is_multicast_addr(local)) {
        // The third argument 0 selects the receive side, matching the log below; the send-side
        // calls pass 1.
        ret = transport_set_multicast(trans, local, 0, 1);
        if (ret != VORL_OK) CHANNEL_LOG_ERROR(entry, "set recv multicast address failed with %d\n", ret);
    }
    // A failed step destroys the new transport, and *out is left unchanged.
    if (ret != VORL_OK) {
        transport_destroy_instance(trans);
        return ret;
    }
    *out = trans;
    return VORL_OK;
}

void log_attached(vorl_entry_t* entry) {
    CHANNEL_LOG_ERROR(entry, "channel->transport != NULL, we cann't create new transport for channel\n");
}

// The operations and texts of one switch of a channel.
struct ChannelSwitch {
    s32 (*adapter_op)(vorl_nadp_t*);
    // Reverses adapter_op when the transport step fails afterwards.
    s32 (*adapter_undo)(vorl_nadp_t*);
    s32 (*transport_op)(vorl_transport_t*);
    const char* verb;  // "start" / "stop"
    const char* dir;   // "send" / "recv"
};

const ChannelSwitch kStartSend = {nadp_start_send, nadp_stop_send, transport_start_send, "start", "send"};
const ChannelSwitch kStopSend = {nadp_stop_send, nadp_start_send, transport_stop_send, "stop", "send"};
const ChannelSwitch kStartRecv = {nadp_start_recv, nadp_stop_recv, transport_start_recv, "start", "recv"};
const ChannelSwitch kStopRecv = {nadp_stop_recv, nadp_start_recv, transport_stop_recv, "stop", "recv"};

// Switches the adapter first, then the transport. With neither, the result is VORL_OK. A channel
// of no instance is still switched, logging with a null level.
s32 switch_channel(vorl_netchannel_t* channel, const ChannelSwitch& sw) {
    if (!channel) return VORL_EPARAM;
    vorl_entry_t* entry = channel_entry(channel);
    const log_level_t* level = entry ? &entry->log_level : nullptr;
    VORL_HANDLE handle = entry ? entry->handle : VORL_INVALID_HANDLE;
    if (channel->adapter) {
        s32 ret = sw.adapter_op(channel->adapter);
        if (ret != VORL_OK) {
            VORL_LOG_WARNING(level, handle, "%s adapter %s failed with %d\n", sw.verb, sw.dir, ret);
            return ret;
        }
    }
    if (!channel->transport) return VORL_OK;
    s32 ret = sw.transport_op(channel->transport);
    if (ret != VORL_OK) {
        VORL_LOG_WARNING(level, handle, "%s transport %s failed with %d\n", sw.verb, sw.dir, ret);
        // The undo's own result is ignored; the caller gets the transport's error.
        if (channel->adapter) sw.adapter_undo(channel->adapter);
    }
    return ret;
}

}  // namespace

vorl_netchannel_t* netchannel_by_id(vorl_entry_t* entry, s32 channel_id) {
    vorl_netchannel_t* channel = entry_netchannel(entry, channel_id);
    // A miss is traced with -1; a null instance is tolerated for the trace.
    if (!channel) VORL_ERRORTR(entry ? &entry->log_level : nullptr, entry ? entry->handle : VORL_INVALID_HANDLE, -1);
    return channel;
}

s32 remote_list_reserve(vorl_netaddr_t** list, s16* avail, s32 used, s32 more) {
    // Rejects null pointers and negative counts. Growth is bounded by VORL_REMOTE_LIST_MAX on used
    // + more, computed in 64 bits so the sum cannot overflow.
    if (!list || !avail || used < 0 || more < 0) return VORL_EPARAM;
    s64 need = static_cast<s64>(used) + more;
    if (need > VORL_REMOTE_LIST_MAX) return VORL_ENOMEMORY;
    if (need <= *avail) return VORL_OK;
    // Rounds up to a whole step. For instance, were the step 4, 3 used plus 2 more needs 5 and
    // gets capacity 8.
    s64 capacity = (need + VORL_REMOTE_LIST_STEP - 1) / VORL_REMOTE_LIST_STEP * VORL_REMOTE_LIST_STEP;
    auto* grown = static_cast<vorl_netaddr_t*>(realloc(*list, static_cast<size_t>(capacity) * sizeof(vorl_netaddr_t)));
    // When realloc fails, the old list and capacity stay as they were.
    if (!grown) return VORL_ENOMEMORY;
    // Zeroes only the new tail, from the old capacity up to the new one.
    zero_records(grown, *avail, static_cast<s32>(capacity));
    *list = grown;
    *avail = static_cast<s16>(capacity);
    return VORL_OK;
}

s32 enable_send_multicast(vorl_netchannel_t* channel, vorl_netaddr_t* remotes, s32 count) {
    vorl_entry_t* entry = channel_entry(channel);
    if (!entry) return VORL_ENOTINITED;
    // Only multicast remotes are touched. A failure at index i disables those already enabled
    // among 0..i-1 before returning.
    for (s32 i = 0; i < count; ++i) {
        if (!is_multicast_addr(&remotes[i])) continue;
        s32 ret = transport_set_multicast(channel->transport, &remotes[i], 1, 1);
        if (ret != VORL_OK) {
            CHANNEL_LOG_ERROR(entry, "enable send multicast 0x%x failed with %d\n", addr_word(&remotes[i]), ret);
            disable_send_multicast(channel, remotes, i);
            return ret;
        }
    }
    return VORL_OK;
}

void disable_send_multicast(vorl_netchannel_t* channel, vorl_netaddr_t* remotes, s32 count) {
    // Without a transport there is nothing to undo.
    if (!channel || !channel->transport) return;
    for (s32 i = count - 1; i >= 0; --i) {
        if (is_multicast_addr(&remotes[i])) transport_set_multicast(channel->transport, &remotes[i], 1, 0);
    }
}

s32 set_local_addr(vorl_netchannel_t* channel, vorl_netaddr_t* local) {
    vorl_entry_t* entry = channel_entry(channel);
    if (!entry) return VORL_ENOTINITED;
    if (!local) return VORL_EPARAM;
    // A channel that already has a transport gets VORL_EPARAM, logged.
    if (channel->transport) {
        log_attached(entry);
        return VORL_EPARAM;
    }
    trans_create_option_t opt = transport_request(channel, local);
    // Saved so a change of transport type while the lock is dropped can be detected.
    u16 type = channel->net_cfg.transport_type;
    // Creating a transport may wait for a receive task: the instance stays usable meanwhile.
    vorl_transport_t* trans = nullptr;
    // make_transport runs with the instance's write lock released, which vorl_rwlock_released
    // takes back afterwards.
    s32 ret = vorl_rwlock_released(entry->rwlock, vorl_rwlock_guard::write,
                                   [&] { return make_transport(&opt, local, entry, &trans); });
    if (ret != VORL_OK) return ret;
    // Another call may have addressed the channel, or changed its type, meanwhile.
    if (channel->transport || channel->net_cfg.transport_type != type) {
        ret = channel->transport ? VORL_EPARAM : VORL_EBUSY;
        if (ret == VORL_EPARAM) log_attached(entry);
        vorl_rwlock_released(entry->rwlock, vorl_rwlock_guard::write, [&] { return transport_destroy_instance(trans); });
        return ret;
    }
    // The local address is recorded only once the transport is attached.
    channel->net_cfg.local = *local;
    channel->transport = trans;
    return VORL_OK;
}

s32 add_send_remotes(vorl_netchannel_t* channel, vorl_netaddr_t* remotes, s32 remote_num) {
    return add_sending_remotes(channel, &vorl_net_cfg_t::remote, remotes, remote_num, true);
}

s32 del_send_remotes(vorl_netchannel_t* channel) {
    return del_sending_remotes(channel, &vorl_net_cfg_t::remote);
}

s32 add_recv_remotes(vorl_netchannel_t* channel, vorl_netaddr_t* remotes, s32 remote_num) {
    if (!channel) return VORL_ENOTINITED;
    vorl_datagram_remotes_t* r = &channel->net_cfg.remote.dm_remotes;
    RemoteList list{&r->recv_remotes, &r->recv_avail_num, &r->recv_num};
    // Registers each new remote with the transport's demultiplexer. A failure at index i drops its
    // own reference, undoes remotes 0..i-1 and leaves the count unchanged.
    return add_remotes(channel, list, remotes, remote_num, true, [&](vorl_entry_t* entry) -> s32 {
        for (s32 i = 0; i < remote_num; ++i) {
            // The registration's reference is counted before a receive task can use it.
            hold_entry(entry);
            s32 ret = transport_add_channel(channel->transport, channel, &remotes[i].addr, remotes[i].addr_len);
            if (ret != VORL_OK) {
                put_entry(entry);
                CHANNEL_LOG_ERROR(entry, "add channel to demux failed with %d\n", ret);
                unregister_remotes(entry, channel, remotes, i);
                return ret;
            }
        }
        return VORL_OK;
    });
}

s32 add_keepalive_list(vorl_netchannel_t* channel, vorl_netaddr_t* remotes, s32 remote_num) {
    return add_sending_remotes(channel, &vorl_net_cfg_t::keepalive_remote, remotes, remote_num, false);
}

s32 del_keepalive_list(vorl_netchannel_t* channel) {
    return del_sending_remotes(channel, &vorl_net_cfg_t::keepalive_remote);
}

s32 del_recv_remotes(vorl_netchannel_t* channel) {
    vorl_entry_t* entry = channel_entry(channel);
    if (!entry) return VORL_ENOTINITED;
    vorl_datagram_remotes_t* list = &channel->net_cfg.remote.dm_remotes;
    s32 count = list->recv_num;
    s32 kept = 0;  // remotes still registered, moved to the front of the list
    // After the first failure, later remotes are not tried: they are marked VORL_ENOTSUPP and
    // kept. For example, with 3 remotes where the second fails, the first is removed, the second
    // and third move to slots 0 and 1, recv_num becomes 2 and the call returns VORL_ENOTSUPP.
    // Without a transport the loop is skipped and the list is just emptied.
    for (s32 i = 0; channel->transport && i < count; ++i) {
        vorl_netaddr_t* remote = &list->recv_remotes[i];
        s32 ret =
            kept ? VORL_ENOTSUPP : transport_del_channel(channel->transport, channel, &remote->addr, remote->addr_len);
        if (ret == VORL_OK) {
            put_entry(entry);
            continue;
        }
        if (!kept) CHANNEL_LOG_ERROR(entry, "[core]del channel to demux failed with %d\n", ret);
        // Failed or untried remotes are compacted to the front, in their old order.
        list->recv_remotes[kept++] = *remote;
    }
    zero_records(list->recv_remotes, kept, count);
    list->recv_num = static_cast<s16>(kept);
    return kept ? VORL_ENOTSUPP : VORL_OK;
}

s32 vorl_set_channel_tos(vorl_entry_t* entry, s32 channel_id, u8 tos) {
    vorl_netchannel_t* channel = netchannel_by_id(entry, channel_id);
    if (!channel) return VORL_EPARAM;
    // Lock order: the instance's write lock first, then the transport's lock.
    SDL_RwlockWrlock(entry->rwlock);
    s32 ret = VORL_ENOTINITED;
    // With neither an adapter nor a transport the result stays VORL_ENOTINITED. When there is a
    // transport, its result replaces the adapter's.
    if (channel->adapter) {
        vorl_tos_cfg_t cfg{tos};
        ret = nadp_set_tos(channel->adapter, &cfg);
    }
    vorl_transport_t* trans = channel->transport;
    if (trans) {
        int value = tos;
        SDL_RwlockWrlock(trans->lock);
        ret = transport_set_option(trans, TRANS_OPT_TOS, &value, sizeof(value));
        // The option copy is updated only when the socket accepted the value.
        if (ret == VORL_OK) trans->option.tos = tos;
        SDL_RwlockUnlock(trans->lock);
    }
    SDL_RwlockUnlock(entry->rwlock);
    return ret;
}

s32 netchannel_start_send(vorl_netchannel_t* channel) { return switch_channel(channel, kStartSend); }
s32 netchannel_stop_send(vorl_netchannel_t* channel) { return switch_channel(channel, kStopSend); }
s32 netchannel_start_recv(vorl_netchannel_t* channel) { return switch_channel(channel, kStartRecv); }
s32 netchannel_stop_recv(vorl_netchannel_t* channel) { return switch_channel(channel, kStopRecv); }
