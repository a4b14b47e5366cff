// Transport registry, shared transports per local port, option merging, channel
// operations and release.
#include "source/transport/vorl_transport.h"

#include <pthread.h>
#include <string.h>

#include "source/common/vorl_core_services.h"
#include "source/common/vorl_list.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_registry.h"
#include "source/transport/vorl_net_mux.h"
#include "source/transport/vorl_udp_transport.h"

#define TRANS_TRACE_ENTER() VORL_FUNCTR_ENTER(nullptr, -1)
#define TRANS_RETURN(ret) VORL_FUNCTR_RETURN(nullptr, -1, ret)

namespace {

// Holds the registered implementation templates; find_impl takes the first one whose
// transport_type matches, so the registry's order decides between two templates of the same type.
vorl_impl_registry<vorl_transport_t> g_registry{VORL_REGISTRY_NEWEST_FIRST};
vorl_rwlock_t* transport_table_lock = nullptr;  // lookups with their reference, attach, release
// It stays null until vorl_init_transport runs; transport_create_instance then returns null
// without a lookup.
vorl_mutex_t* transport_create_lock = nullptr;  // one find-or-create at a time
pthread_once_t init_once = PTHREAD_ONCE_INIT;

// Runs once through pthread_once. The registry and both locks exist before the UDP implementation
// and the multiplexers start. Calling transport_io_batch here fixes the batch size before any
// transport sends or receives.
void init_module() {
    g_registry.init();
    transport_table_lock = SDL_CreateRwlock();
    transport_create_lock = SDL_CreateMutex();
    udp_trans_init();
    vorl_net_mux_init();
    transport_io_batch();  // VORL_IO_BATCH is read once, at start-up
}

// Wraps an error code in a transport pointer; callers tell it from a record with
// VORL_IS_ERR_VALUE.
vorl_transport_t* err_ptr(s32 code) { return static_cast<vorl_transport_t*>(VORL_ERR_PTR(code)); }

// Sets a buffer size option, halving the size until the platform accepts it.
void merge_buffer(vorl_transport_t* trans, u32 option, s32 requested, s32* recorded, const char* what) {
    // Only growth is applied: a request no larger than the recorded size leaves the socket alone.
    // After a failure records 0, a later positive request tries again.
    if (requested <= *recorded) return;
    s32 size = requested;
    // Example: a request of 1000000 on a platform that refuses sizes above 300000 tries 1000000
    // and then 500000, and records 250000. Once size 1 fails, the shift gives 0 and the loop ends.
    for (; size >= 1; size >>= 1) {
        s32 value = size;
        if (transport_set_option(trans, option, &value, sizeof(value)) == VORL_OK) break;
    }
    if (size < 1) {
        VORL_LOG_WARNING(nullptr, -1, "set port %d %s buffer size %d failed\n",
                         get_netaddr_port(&trans->option.net_cfg.local), what, requested);
        size = 0;
    }
    *recorded = size;
}

// Merges a channel's request into the transport; the caller holds its writer lock.
s32 update_option(vorl_transport_t* trans, const trans_create_option_t* opt) {
    trans_create_option_t* cur = &trans->option;
    // Local port and transport type are the sharing key, so a request for another port or type is
    // refused before any option is touched.
    if (get_netaddr_port(&cur->net_cfg.local) != get_netaddr_port(&opt->net_cfg.local) ||
        cur->net_cfg.transport_type != opt->net_cfg.transport_type) {
        VORL_LOG_ERROR(nullptr, -1, "update transport with non-compatiable option\n");
        return VORL_ECONFLICT;
    }
    // Nonblocking only ever turns on, never off. If setting it fails, the flag stays unset and a
    // later request retries.
    if (cur->nonblock != 1 && opt->nonblock == 1 && transport_set_nonblock(trans, 1) == VORL_OK) cur->nonblock = 1;
    merge_buffer(trans, TRANS_OPT_SNDBUF, opt->send_buffer_size, &cur->send_buffer_size, "send");
    merge_buffer(trans, TRANS_OPT_RCVBUF, opt->recv_buffer_size, &cur->recv_buffer_size, "recv");
    // Flags are OR-ed and retry counts take the maximum, so the merged option serves the most
    // demanding channel.
    cur->send_flags |= opt->send_flags;
    cur->recv_flags |= opt->recv_flags;
    if (opt->send_retry_times > cur->send_retry_times) cur->send_retry_times = opt->send_retry_times;
    if (opt->recv_retry_times > cur->recv_retry_times) cur->recv_retry_times = opt->recv_retry_times;
    // Unlike the other options, TOS follows the latest request, even a lower value. On failure the
    // recorded value is kept.
    if (opt->tos != cur->tos) {
        int tos = opt->tos;
        if (transport_set_option(trans, TRANS_OPT_TOS, &tos, sizeof(tos)) == VORL_OK) cur->tos = opt->tos;
    }
    // Returns VORL_OK even when a buffer or TOS setting failed; only a key mismatch is an error.
    return VORL_OK;
}

// A found transport gets the caller's reference under the table lock, then the merge.
vorl_transport_t* share(vorl_transport_t* trans, const trans_create_option_t* opt) {
    // The caller holds the table lock as a reader, so the reference is taken before a destroy (a
    // writer) can drop the count to zero. The table lock is then released before the transport's
    // own lock is taken.
    vorl_atomic_inc(&trans->instance.ref);
    SDL_RwlockUnlock(transport_table_lock);
    SDL_RwlockWrlock(trans->lock);
    update_option(trans, opt);  // a refused merge still shares the transport
    SDL_RwlockUnlock(trans->lock);
    return trans;
}

// The transport of the request's port through its multiplexer; err_ptr(VORL_EUNDEF)
// for a multiplexer without one.
vorl_transport_t* find_by_mux(trans_create_option_t* opt, vorl_net_mux_cfg_t* key) {
    SDL_RwlockRdlock(transport_table_lock);
    vorl_net_mux_t* mux = mux_find_instance(key);
    // Null means the port has no multiplexer, and the caller goes on to search or create.
    if (!mux) {
        SDL_RwlockUnlock(transport_table_lock);
        return nullptr;
    }
    if (!mux->transport) {
        SDL_RwlockUnlock(transport_table_lock);
        VORL_LOG_ERROR(nullptr, -1, "[trans]find port %d multiplex,but transport = NULL\n",
                       get_netaddr_port(&key->local_addr));
        // An error pointer, not null, so find_or_create stops instead of creating a second
        // transport for the port.
        return err_ptr(VORL_EUNDEF);
    }
    return share(mux->transport, opt);
}

vorl_transport_t* find_impl(u16 transport_type) {
    return g_registry.first([transport_type](vorl_transport_t* impl) { return impl->transport_type == transport_type; });
}

// The transport's socket joins or leaves its receive task; VORL_EPARAM without the core.
s32 recv_task_add(vorl_transport_t* trans) {
    // Without core services this returns VORL_EPARAM, and create_new unwinds the new transport.
    const vorl_core_services_t* core = vorl_core_services();
    return core ? core->recv_add_transport(trans) : VORL_EPARAM;
}

s32 recv_task_del(vorl_transport_t* trans) {
    const vorl_core_services_t* core = vorl_core_services();
    return core ? core->recv_del_transport(trans) : VORL_EPARAM;
}

// A new transport from the implementation: lock, options, multiplexer, receive task.
vorl_transport_t* create_new(vorl_transport_t* impl, trans_create_option_t* opt, vorl_net_mux_cfg_t* key) {
    vorl_transport_t* trans = impl->ops.create_instance(opt);
    if (!trans) return nullptr;
    // Only "address in use" goes back up as an error pointer, so callers can tell that the port is
    // taken; any other error becomes null.
    if (VORL_IS_ERR_VALUE(trans)) return VORL_PTR_ERR(trans) == VORL_EADDRINUSE ? trans : nullptr;
    trans->lock = SDL_CreateRwlock();
    if (!trans->lock) {
        impl->ops.destroy_instance(trans);
        return nullptr;
    }
    trans->ops = impl->ops;
    // Copying net_cfg first makes the port and type equal to the request, so update_option's key
    // check always passes here.
    trans->option.net_cfg = opt->net_cfg;
    trans->transport_type = opt->net_cfg.transport_type;
    // The record is not shared yet, but the writer lock keeps update_option's precondition.
    SDL_RwlockWrlock(trans->lock);
    update_option(trans, opt);
    SDL_RwlockUnlock(trans->lock);

    // The multiplexer is created under the table writer lock because find_by_mux looks
    // multiplexers up under the reader lock; from here on the port's transport can be found.
    SDL_RwlockWrlock(transport_table_lock);
    trans->ep_switcher = mux_create_instance(trans, key);
    SDL_RwlockUnlock(transport_table_lock);
    if (!trans->ep_switcher) goto fail_lock;
    if (recv_task_add(trans) != VORL_OK) goto fail_mux;
    // The count is set only at the end. No other find_or_create can reach the record earlier,
    // because transport_create_instance holds the creation mutex around the whole call.
    vorl_atomic_set(&trans->instance.ref, 1);
    return trans;

// fail_mux falls through to fail_lock. The multiplexer goes first, under the table lock, so the
// port is no longer findable before the lock and the record are freed.
fail_mux:
    SDL_RwlockWrlock(transport_table_lock);
    mux_destroy_instance(trans->ep_switcher);
    trans->ep_switcher = nullptr;
    SDL_RwlockUnlock(transport_table_lock);
fail_lock:
    SDL_DestroyRwlock(trans->lock);
    trans->lock = nullptr;
    trans->ops.destroy_instance(trans);
    return nullptr;
}

vorl_transport_t* find_or_create(trans_create_option_t* opt) {
    // Zero-initialised, so every key field other than local address and transport type is zero.
    vorl_net_mux_cfg_t key{};
    key.local_addr = opt->net_cfg.local;
    key.transport_type = opt->net_cfg.transport_type;
    // Lookup order: the port's multiplexer, then the implementation's own find_instance, then a
    // new transport.
    vorl_transport_t* trans = find_by_mux(opt, &key);
    if (trans) return VORL_IS_ERR_VALUE(trans) ? nullptr : trans;
    vorl_transport_t* impl = find_impl(opt->net_cfg.transport_type);
    if (!impl) return nullptr;
    // find_instance runs under the table reader lock. On a hit, share takes the reference and
    // releases the lock; on a miss the lock is dropped before create_new takes it as a writer.
    SDL_RwlockRdlock(transport_table_lock);
    trans = impl->ops.find_instance ? impl->ops.find_instance(opt) : nullptr;
    if (trans) return share(trans, opt);
    SDL_RwlockUnlock(transport_table_lock);
    return create_new(impl, opt, &key);
}

// Calls one member of the ops table through a pointer-to-member. An implementation that leaves the
// slot null counts as VORL_OK; a null transport gives VORL_EPARAM.
s32 run_slot(vorl_transport_t* trans, s32 (*transport_ops::*slot)(vorl_transport_t*)) {
    if (!trans) return VORL_EPARAM;
    return trans->ops.*slot ? (trans->ops.*slot)(trans) : VORL_OK;
}

// mux_add_channel and mux_del_channel share this signature, so change_channel serves both.
typedef s32 (*mux_channel_fn)(vorl_net_mux_t*, vorl_netchannel_t*, const void*, s32);

s32 change_channel(vorl_transport_t* trans, vorl_netchannel_t* channel, const void* key, u32 key_length,
                   mux_channel_fn change) {
    if (!trans || !channel || !key) return VORL_EPARAM;
    // Writer lock: registrations change only while no transport_find_channels holds the reader
    // lock. The transport lock comes before the multiplexer's.
    SDL_RwlockWrlock(trans->lock);
    s32 ret = trans->ep_switcher ? change(trans->ep_switcher, channel, key, static_cast<s32>(key_length))
                                 : VORL_ENOTINITED;
    SDL_RwlockUnlock(trans->lock);
    return ret;
}

vorl_entry_t* channel_owner(const vorl_core_services_t* core, vorl_netchannel_t* channel) {
    // Null when the core or the channel's adapter is absent.
    if (!core || !channel->adapter) return nullptr;
    return core->get_entry_by_adapter(channel->adapter);
}

}  // namespace

s32 vorl_init_transport(void) {
    // Concurrent callers wait until init_module finishes. The result is VORL_OK even if lock
    // creation failed.
    pthread_once(&init_once, init_module);
    return VORL_OK;
}

s32 register_transport(vorl_transport_t* impl) {
    TRANS_TRACE_ENTER();
    // inited() is false before vorl_init_transport, so registering then is refused.
    if (!impl || !g_registry.inited()) TRANS_RETURN(VORL_EPARAM);
    if (impl->type != VORL_TRANS_DATAGRAM && impl->type != VORL_TRANS_STREAM) {
        VORL_LOG_ERROR(nullptr, -1, "transport type not correct %d\n", impl->type);
        TRANS_RETURN(VORL_EPARAM);
    }
    // Both are required: create_new calls create_instance without a check.
    if (!impl->ops.create_instance || !impl->ops.destroy_instance) TRANS_RETURN(VORL_EPARAM);
    if (impl->instance.name) VORL_LOG_INFO(nullptr, -1, "register %s transport module\n", impl->instance.name);
    g_registry.add(impl);  // a template registered already stays where it is
    TRANS_RETURN(VORL_OK);
}

s32 unregister_transport(vorl_transport_t* impl) {
    TRANS_TRACE_ENTER();
    if (!impl || !g_registry.inited()) TRANS_RETURN(VORL_EPARAM);
    const char* name = impl->instance.name ? impl->instance.name : "";
    if (impl->type != VORL_TRANS_DATAGRAM && impl->type != VORL_TRANS_STREAM) {
        VORL_LOG_ERROR(nullptr, -1, "transport %s type not correct %d\n", name, impl->type);
        TRANS_RETURN(VORL_EPARAM);
    }
    VORL_LOG_INFO(nullptr, -1, "unregister transport %s\n", name);
    // Transports already created keep their own copy of the operations (see create_new) and are
    // not released here.
    g_registry.del(impl);
    TRANS_RETURN(VORL_OK);
}

vorl_transport_t* transport_create_instance(trans_create_option_t* opt) {
    TRANS_TRACE_ENTER();
    vorl_transport_t* trans = nullptr;
    // Without an option, or before initialisation, trans stays null and VORL_EUNDEF is traced.
    if (opt && transport_create_lock) {
        // Two first creations of one port must not make two sockets.
        SDL_mutexP(transport_create_lock);
        trans = find_or_create(opt);
        SDL_mutexV(transport_create_lock);
    }
    // Used only for tracing. The pointer, error pointer included, goes back unchanged, so callers
    // must test VORL_IS_ERR_VALUE.
    s32 ret = !trans ? VORL_EUNDEF : VORL_IS_ERR_VALUE(trans) ? VORL_PTR_ERR(trans) : VORL_OK;
    VORL_ERRORTR(nullptr, -1, ret);
    VORL_FUNCTR_EXIT(nullptr, -1, ret);
    return trans;
}

s32 transport_destroy_instance(vorl_transport_t* trans) {
    TRANS_TRACE_ENTER();
    if (!trans || !transport_table_lock) TRANS_RETURN(VORL_OK);
    // The decrement happens under the writer lock, so no lookup can take a reference from a record
    // whose count has just reached zero.
    SDL_RwlockWrlock(transport_table_lock);
    if (vorl_atomic_dec(&trans->instance.ref) != 0) {
        SDL_RwlockUnlock(transport_table_lock);
        TRANS_RETURN(VORL_OK);
    }
    // The count is already zero, but the record is kept because there is nothing to free it with.
    if (!trans->ops.destroy_instance) {
        SDL_RwlockUnlock(transport_table_lock);
        VORL_ERRORTR(nullptr, -1, VORL_EPARAM);
        TRANS_RETURN(VORL_OK);
    }
    // A failure to leave the receive task is only logged; teardown goes on.
    s32 ret = recv_task_del(trans);
    if (ret != VORL_OK) VORL_LOG_WARNING(nullptr, -1, "remove transport from recv task failed with %d\n", ret);
    ret = trans->ep_switcher ? mux_destroy_instance(trans->ep_switcher) : VORL_OK;
    if (ret == VORL_OK) {
        trans->ep_switcher = nullptr;
        SDL_DestroyRwlock(trans->lock);
        trans->lock = nullptr;
        trans->ops.destroy_instance(trans);
    } else {
        // Channels are still registered with the multiplexer: the transport stays whole.
        VORL_ERRORTR(nullptr, -1, ret);
    }
    // The caller always gets VORL_OK; failures show only in logs and traces.
    SDL_RwlockUnlock(transport_table_lock);
    TRANS_RETURN(VORL_OK);
}

s32 transport_start_send(vorl_transport_t* trans) { return run_slot(trans, &transport_ops::start_send); }
s32 transport_stop_send(vorl_transport_t* trans) { return run_slot(trans, &transport_ops::stop_send); }
s32 transport_reset_send(vorl_transport_t* trans) { return run_slot(trans, &transport_ops::reset_send); }
s32 transport_start_recv(vorl_transport_t* trans) { return run_slot(trans, &transport_ops::start_recv); }
s32 transport_stop_recv(vorl_transport_t* trans) { return run_slot(trans, &transport_ops::stop_recv); }
s32 transport_reset_recv(vorl_transport_t* trans) { return run_slot(trans, &transport_ops::reset_recv); }

// Callback and context are replaced together under the writer lock; a null callback is stored as
// given.
s32 transport_set_recvto_cb(vorl_transport_t* trans, data_flow_cb callback, void* context) {
    if (!trans) return VORL_EPARAM;
    SDL_RwlockWrlock(trans->lock);
    trans->chain.recv_to = callback;
    trans->chain.recv_to_context = context;
    SDL_RwlockUnlock(trans->lock);
    return VORL_OK;
}

// Takes no lock and returns the multiplexer pointer as it stands.
vorl_net_mux_t* get_mux_by_transport(vorl_transport_t* trans) { return trans ? trans->ep_switcher : nullptr; }

s32 transport_add_channel(vorl_transport_t* trans, vorl_netchannel_t* channel, const void* key, u32 key_length) {
    return change_channel(trans, channel, key, key_length, mux_add_channel);
}

s32 transport_del_channel(vorl_transport_t* trans, vorl_netchannel_t* channel, const void* key, u32 key_length) {
    return change_channel(trans, channel, key, key_length, mux_del_channel);
}

s32 transport_find_channels(vorl_transport_t* trans, vorl_pkt_t* packet, vorl_netchannel_t** list,
                            vorl_entry_t** owners, u32 list_size, u32* count) {
    if (!trans || !packet || !list || !count) return VORL_EPARAM;
    // *count is in/out: the multiplexer appends after the existing entries and owners are filled
    // only for the new ones. For example, entering with 2 and finding 3 fills owners[2] through
    // owners[4].
    u32 first = *count;
    SDL_RwlockRdlock(trans->lock);
    s32 ret = trans->ep_switcher ? mux_find_channels(trans->ep_switcher, packet, list, list_size, count)
                                 : VORL_ENOTINITED;
    // Owners are filled for whatever count the multiplexer left, even when it returned an error.
    if (owners) {
        const vorl_core_services_t* core = vorl_core_services();
        for (u32 i = first; i < *count; ++i) owners[i] = channel_owner(core, list[i]);
    }
    SDL_RwlockUnlock(trans->lock);
    return ret;
}

void transport_dump_instance(vorl_transport_t* trans) {
    // Optional operation; no lock is taken here.
    if (trans && trans->ops.dump_instance) trans->ops.dump_instance(trans);
}
