// The exported address functions: each channel's transport type, local address, send
// and receive remotes and keepalive remotes, their clearing and read-back.
#include <string.h>

#include "source/adapter/vorl_nadp.h"
#include "source/common/vorl_log.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_keepalive.h"
#include "source/core/vorl_netchannel_ops.h"
#include "source/core/vorl_recv_chain.h"
#include "source/media/vorl_media.h"
#include "source/os/vorl_rwlock_guard.h"
#include "source/transport/vorl_transport.h"

namespace {


// The body of a call that changes a channel, under the writer lock; a channel whose half
// was not built (no adapter) is refused unchanged.
template <typename Body>
s32 change_channel(vorl_entry_t* entry, s32 channel_id, Body body) {
    vorl_netchannel_t* channel = netchannel_by_id(entry, channel_id);
    if (!channel) return VORL_EPARAM;
    vorl_rwlock_guard lock(entry->rwlock, vorl_rwlock_guard::write);
    if (!channel->adapter) return VORL_ENOTSUPP;
    return body(channel, lock);
}

// An exported call of one channel step under the writer lock.
template <typename Step>
s32 channel_step(VORL_HANDLE handle, s32 channel_id, const char* func, int line, Step step) {
    return vorl_api_run(handle, func, line, [&](vorl_entry_t* e) {
        return change_channel(e, channel_id, [&](vorl_netchannel_t* c, vorl_rwlock_guard&) { return step(c); });
    });
}

// The current media type of a half's media stage, as a keepalive's type byte takes it.
s32 half_media_type(vorl_entry_t* entry, BOOL32 send) {
    return static_cast<s32>(media_get_media_type(entry_half(entry, send)->media_parse));
}

s32 start_keepalive(vorl_entry_t* entry, vorl_netchannel_t* channel, BOOL32 is_data, BOOL32 send_half) {
    s32 ret = enable_keepalive(channel->adapter, is_data, half_media_type(entry, send_half));
    if (ret != VORL_OK)
        VORL_LOG_ERROR(&entry->log_level, entry->handle, "[core]enable keepalive failed: error %d\n", ret);
    return ret;
}

s32 set_netparam(vorl_entry_t* entry, s32 channel_id, u32 transport_type) {
    vorl_netchannel_t* channel = netchannel_by_id(entry, channel_id);
    if (!channel) return VORL_EPARAM;
    // The busy test and the store under one hold: an address set meanwhile cannot slip in.
    vorl_rwlock_guard lock(entry->rwlock, vorl_rwlock_guard::write);
    vorl_net_cfg_t* cfg = &channel->net_cfg;
    if (static_cast<u32>(cfg->transport_type) == transport_type && static_cast<s32>(cfg->channel_id) == channel_id)
        return VORL_OK;
    const vorl_datagram_remotes_t* remotes = &cfg->remote.dm_remotes;
    if (cfg->local.type != VORL_UNKOWN_ADDR || remotes->send_num != 0 || remotes->recv_num != 0) return VORL_EBUSY;
    cfg->transport_type = static_cast<u16>(transport_type);
    cfg->channel_id = static_cast<u16>(channel_id);
    return VORL_OK;
}

// The local address, then the remotes; the first failure ends it, earlier steps stay.
s32 set_addr(vorl_netchannel_t* channel, vorl_netaddr_t* local, vorl_netaddr_t* send_remotes,
             vorl_netaddr_t* recv_remotes, s32 send_remote_num, s32 recv_remote_num) {
    if (channel->net_cfg.transport_type == VORL_TCP_TRANSPORT) return VORL_ENOTSUPP;
    s32 ret = set_local_addr(channel, local);
    if (ret == VORL_OK && send_remotes && send_remote_num > 0)
        ret = add_send_remotes(channel, send_remotes, send_remote_num);
    if (ret == VORL_OK && recv_remotes && recv_remote_num > 0)
        ret = add_recv_remotes(channel, recv_remotes, recv_remote_num);
    return ret;
}

s32 set_entry_addr(vorl_entry_t* entry, s32 channel_id, vorl_netaddr_t* local, vorl_netaddr_t* send_remotes,
                   vorl_netaddr_t* recv_remotes, s32 send_remote_num, s32 recv_remote_num) {
    if (!local) return VORL_EPARAM;
    return change_channel(entry, channel_id, [&](vorl_netchannel_t* channel, vorl_rwlock_guard& lock) -> s32 {
        u16 type = channel->net_cfg.transport_type;
        if (type == 0) return VORL_ENOTINITED;
        if (type == VORL_TCP_TRANSPORT && (send_remote_num > 1 || recv_remote_num > 1)) return VORL_EPARAM;
        // An addressed channel is refused by set_local_addr with its message.
        bool fresh = channel->transport == nullptr;
        s32 ret = set_addr(channel, local, send_remotes, recv_remotes, send_remote_num, recv_remote_num);
        // Keepalive remotes set before the address start their keepalive now.
        if (ret == VORL_OK && (channel_id == SEND_FB_CHANNEL || channel_id == RECV_DATA_CHANNEL) &&
            channel->net_cfg.keepalive_remote.dm_remotes.send_num != 0)
            ret = start_keepalive(entry, channel, channel_id == RECV_DATA_CHANNEL, channel_id == SEND_FB_CHANNEL);
        // A transport attached here delivers even when a later step failed: it stays attached.
        vorl_transport_t* trans = fresh ? channel->transport : nullptr;
        if (!trans) return ret;
        // Held across the release, so that a clear meanwhile cannot close it under us.
        vorl_atomic_inc(&trans->instance.ref);
        lock.unlock();
        transport_set_recvto_cb(trans, vorl_netadapter_recv, trans);
        transport_destroy_instance(trans);
        return ret;
    });
}

s32 get_entry_addr(vorl_entry_t* entry, s32 channel_id, vorl_netaddr_t* local, vorl_netaddr_t* remotes, s32* remote_num,
                   BOOL32 send) {
    if (!local && !(remotes && remote_num && *remote_num > 0)) return VORL_EPARAM;
    vorl_netchannel_t* channel = netchannel_by_id(entry, channel_id);
    if (!channel) return VORL_EPARAM;
    vorl_rwlock_guard guard(entry->rwlock, vorl_rwlock_guard::read);
    if (local) *local = channel->net_cfg.local;
    const vorl_datagram_remotes_t* list = &channel->net_cfg.remote.dm_remotes;
    s32 recorded = send ? list->send_num : list->recv_num;
    const vorl_netaddr_t* records = send ? list->send_remotes : list->recv_remotes;
    if (!remotes) {
        if (remote_num) *remote_num = 0;
    } else if (remote_num) {
        s32 capacity = *remote_num;
        if (capacity <= 0 || recorded <= 0) {
            *remote_num = 0;
        } else {
            s32 copied = recorded < capacity ? recorded : capacity;
            memcpy(remotes, records, static_cast<size_t>(copied) * sizeof(vorl_netaddr_t));
            *remote_num = copied;
        }
    }
    return VORL_OK;
}

s32 clear_entry_addr(vorl_entry_t* entry, s32 channel_id) {
    vorl_transport_t* detached = nullptr;
    s32 ret = change_channel(entry, channel_id, [&](vorl_netchannel_t* channel, vorl_rwlock_guard&) -> s32 {
        s32 step = del_send_remotes(channel);
        if (step == VORL_OK) step = del_recv_remotes(channel);
        if (step != VORL_OK) return step;
        detached = channel->transport;
        if (detached) channel->net_cfg.local = vorl_netaddr_t{};
        channel->transport = nullptr;
        // Still under the lock: a keepalive set-up of another thread cannot come between.
        return disable_keepalive(channel->adapter);
    });
    // Dropped also when the keepalive would not stop: the channel no longer holds it.
    if (detached) transport_destroy_instance(detached);
    return ret;
}

s32 add_keepalive_remotes(vorl_entry_t* entry, s32 channel_id, vorl_netaddr_t* remotes, s32 remote_num) {
    if (!remotes || remote_num <= 0) return VORL_EPARAM;
    // The writer lock keeps two keepalive calls of one channel apart; the adapter keeps it.
    return change_channel(entry, channel_id, [&](vorl_netchannel_t* channel, vorl_rwlock_guard&) -> s32 {
        vorl_datagram_remotes_t* list = &channel->net_cfg.keepalive_remote.dm_remotes;
        if (list->send_num != 0) return VORL_EBUSY;
        // The list is filled before the keepalive starts: the adapter's timer reads it.
        s32 ret = add_keepalive_list(channel, remotes, remote_num);
        if (ret != VORL_OK) return ret;
        BOOL32 is_data = channel_id == SEND_DATA_CHANNEL || channel_id == RECV_DATA_CHANNEL;
        return start_keepalive(entry, channel, is_data, channel_id <= SEND_FB_CHANNEL);
    });
}

s32 del_keepalive_remotes(vorl_entry_t* entry, s32 channel_id) {
    return change_channel(entry, channel_id, [&](vorl_netchannel_t* channel, vorl_rwlock_guard&) -> s32 {
        // The keepalive stops before its list empties.
        disable_keepalive(channel->adapter);
        return del_keepalive_list(channel);
    });
}

}  // namespace

extern "C" s32 vorl_set_netparam(VORL_HANDLE handle, s32 channel_id, u32 transport_type) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return set_netparam(e, channel_id, transport_type); });
}

extern "C" s32 vorl_set_entry_addr(VORL_HANDLE handle, s32 channel_id, vorl_netaddr_t* local,
                                   vorl_netaddr_t* send_remotes, vorl_netaddr_t* recv_remotes, s32 send_remote_num,
                                   s32 recv_remote_num) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) {
        return set_entry_addr(e, channel_id, local, send_remotes, recv_remotes, send_remote_num, recv_remote_num);
    });
}

extern "C" s32 vorl_get_send_addr(VORL_HANDLE handle, s32 channel_id, vorl_netaddr_t* local, vorl_netaddr_t* remotes,
                                  s32* remote_num) {
    return VORL_API_RUN(
        handle, [&](vorl_entry_t* e) { return get_entry_addr(e, channel_id, local, remotes, remote_num, TRUE); });
}

extern "C" s32 vorl_get_recv_addr(VORL_HANDLE handle, s32 channel_id, vorl_netaddr_t* local, vorl_netaddr_t* remotes,
                                  s32* remote_num) {
    return VORL_API_RUN(
        handle, [&](vorl_entry_t* e) { return get_entry_addr(e, channel_id, local, remotes, remote_num, FALSE); });
}

extern "C" s32 vorl_clear_addr(VORL_HANDLE handle, s32 channel_id) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return clear_entry_addr(e, channel_id); });
}

extern "C" s32 vorl_add_send_remote(VORL_HANDLE handle, s32 channel_id, vorl_netaddr_t* remotes, s32 remote_num) {
    return channel_step(handle, channel_id, __func__, __LINE__,
                        [&](vorl_netchannel_t* c) { return add_send_remotes(c, remotes, remote_num); });
}

extern "C" s32 vorl_del_send_remote(VORL_HANDLE handle, s32 channel_id, vorl_netaddr_t*, s32) {
    return channel_step(handle, channel_id, __func__, __LINE__, del_send_remotes);
}

extern "C" s32 vorl_add_recv_remote(VORL_HANDLE handle, s32 channel_id, vorl_netaddr_t* remotes, s32 remote_num) {
    return channel_step(handle, channel_id, __func__, __LINE__,
                        [&](vorl_netchannel_t* c) { return add_recv_remotes(c, remotes, remote_num); });
}

extern "C" s32 vorl_del_recv_remote(VORL_HANDLE handle, s32 channel_id, vorl_netaddr_t*, s32) {
    return channel_step(handle, channel_id, __func__, __LINE__, del_recv_remotes);
}

extern "C" s32 vorl_set_keepalive_addr(VORL_HANDLE handle, s32 channel_id, vorl_netaddr_t*, vorl_netaddr_t* remotes,
                                       s32 remote_num) {
    return VORL_API_RUN(handle,
                        [&](vorl_entry_t* e) { return add_keepalive_remotes(e, channel_id, remotes, remote_num); });
}

extern "C" s32 vorl_clear_keepalive_addr(VORL_HANDLE handle, s32 channel_id) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return del_keepalive_remotes(e, channel_id); });
}
