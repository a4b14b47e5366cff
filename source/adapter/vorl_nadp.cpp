// The network adapter's generic layer: the registry of implementations, the checks,
// locks and counters around every operation, the fan-out to the channel's remotes, the
// shaped send of the send task and the receive path.
#include "source/adapter/vorl_nadp.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "source/adapter/vorl_nadp_internal.h"
#include "source/adapter/vorl_net_links.h"
#include "source/common/vorl_layer.h"
#include "source/os/vorl_clock.h"
#include "source/os/vorl_rwlock_guard.h"
#include "source/transport/vorl_addr_text.h"
#include "source/transport/vorl_transport.h"

namespace {

// Trace masks passed to the entry and return macros: send-path functions use the first,
// receive-path functions the second, and the keepalive setter the general one.
constexpr u32 kSendMask = VORL_MASK_FUNCTRACE_SEND;
constexpr u32 kRecvMask = VORL_MASK_FUNCTRACE_RECV;
constexpr u32 kMask = VORL_MASK_FUNCTRACE;

pthread_once_t init_once = PTHREAD_ONCE_INIT;
// Templates are kept newest first, so a template registered later is found before older ones by
// choose_impl.
vorl_impl_registry<vorl_nadp_t> g_registry{VORL_REGISTRY_NEWEST_FIRST};

// Runs once through pthread_once. The registry must be initialised before netadapter_v1_init,
// because registering into an uninitialised registry returns VORL_EPARAM.
void init_module() {
    g_registry.init();
    vorl_aqos_init();
    netadapter_v1_init();
}

// The first template, newest first, that offers every requested feature (the newest
// for no request).
vorl_nadp_t* choose_impl(const vorl_nadp_create_cfg_t* cfg) {
    return g_registry.first([cfg](vorl_nadp_t* impl) {
        // A template qualifies when its feature bits include every requested bit. For example, a
        // request of 0x623 is met by a template offering 0x7FF, but not by one offering 0x57B,
        // which lacks 0x200.
        return !cfg || (impl->feature & cfg->expect_features) == cfg->expect_features;
    });
}

// Interval of a window against its counter set, then the set's counts: the common step
// of the three counter sets.
void count_packet(netmodules_statis_t* st, vorl_pkt_layer_info_t* window) {
    // A first packet (last_ts_us 0) or a timestamp older than the previous one gives interval 0.
    // For example, last 1000 µs and now 1500 µs give intv 500, which raises max_interval if it is
    // larger.
    if (st->last_ts_us != 0 && st->last_ts_us <= window->ts) {
        window->intv = static_cast<u32>(window->ts - st->last_ts_us);
        if (window->intv > st->max_interval) st->max_interval = window->intv;
    } else {
        window->intv = 0;
    }
    st->last_ts_us = window->ts;
    // A negative window length adds no bytes, but the packet is still counted.
    st->bytes += static_cast<u64>(window->len > 0 ? window->len : 0);
    ++st->packets;
}

// An IPv4 remote is used with an address and a port, for a keepalive only outside
// 224.0.0.0/4; an IPv6 one with a port.
bool remote_qualifies(const vorl_netaddr_t* remote, bool keepalive) {
    // Address and port are checked as stored, with the address converted to host order first. Any
    // type other than IPv4 or IPv6 never qualifies.
    if (remote->type == VORL_IPV4_ADDR) {
        u32 addr = ntohl(remote->addr.v4addr.sin_addr.s_addr);
        if (addr == 0 || remote->addr.v4addr.sin_port == 0) return false;
        return !keepalive || (addr >> 28) != 0xE;
    }
    return remote->type == VORL_IPV6_ADDR && remote->addr.v6addr.sin6_port != 0;
}

// One remote: the transport is asked again at once while it answers VORL_EAGAIN.
s32 send_to_remote(vorl_nadp_t* adapter, vorl_pkt_t* packet, s32 flag) {
    s32 ret = VORL_EAGAIN;
    // At most VORL_NADP_EAGAIN_CALLS calls are made. If every call answers VORL_EAGAIN, that code
    // is what the caller gets.
    for (int call = 0; call < VORL_NADP_EAGAIN_CALLS && ret == VORL_EAGAIN; ++call) {
        ret = adapter->chain.send_to(adapter->chain.send_to_context, packet, static_cast<u32>(flag));
    }
    return ret;
}

// The remote list of a packet's kind: over TCP the one stream remote, else the first
// `slots` entries of the dynamic list, of which `count` are sent to.
struct remote_list {
    s32 count;
    s32 slots;
    vorl_netaddr_t* remotes;
    // True when there is nothing to scan. The send loops rely on this to return VORL_ENOTINITED
    // instead of reading the list.
    bool none() const { return count <= 0 || slots <= 0 || !remotes; }
};

remote_list remotes_of(vorl_net_cfg_t* cfg, bool keepalive) {
    vorl_net_remote_t* list = keepalive ? &cfg->keepalive_remote : &cfg->remote;
    // The TCP default is one slot holding the stream remote. Any other non-zero transport type
    // replaces it with the dynamic list: scan up to send_avail_num entries and stop after send_num
    // qualifying ones.
    remote_list r{1, 1, &list->stream_remote};
    if (cfg->transport_type != VORL_TCP_TRANSPORT) {
        r.count = list->dm_remotes.send_num;
        r.slots = list->dm_remotes.send_avail_num;
        r.remotes = list->dm_remotes.send_remotes;
    }
    return r;
}

// The remotes a packet goes to, as nadp_send_packet picks them, into `out` (room for
// `room`); the count, or VORL_ENOTINITED when there is nowhere to send.
s32 pick_remotes(vorl_nadp_t* adapter, vorl_pkt_t* packet, const vorl_netaddr_t** out, s32 room) {
    bool keepalive = (packet->flags & 0xFFu) == PKT_KPALIVE_MSG;
    vorl_net_cfg_t* cfg = adapter->option.net_cfg;
    if (!cfg || cfg->transport_type == 0) return VORL_ENOTINITED;
    const remote_list r = remotes_of(cfg, keepalive);
    // The local address is attached even when no remote qualifies afterwards, matching
    // nadp_send_packet.
    packet->local = &cfg->local;
    if (r.none()) return VORL_ENOTINITED;
    s32 used = 0;
    // The selection matches nadp_send_packet's loop, with the extra cap `room`, so the batched
    // path sends to the same remotes a single send would.
    for (s32 i = 0; i < r.slots && used < r.count && used < room; ++i) {
        if (remote_qualifies(&r.remotes[i], keepalive)) out[used++] = &r.remotes[i];
    }
    return used > 0 ? used : VORL_ENOTINITED;
}

// Sends the packets drained from the shaper, each to its remotes, in batched transport
// calls; an entry the transport answers VORL_EAGAIN is asked again as a single send would
// be. `results[p]` gets the last remote's answer for packet p, as nadp_send_packet does.
void send_drained(vorl_nadp_t* adapter, vorl_pkt_t** packets, s32 count, s32 flag, s32* results) {
    constexpr s32 kMax = VORL_TRANS_IO_BATCH_MAX;
    vorl_pkt_t* entry_pkt[kMax];
    const vorl_netaddr_t* entry_to[kMax];
    s32 entry_of[kMax];
    s32 entry_ret[kMax];
    s32 n = 0;
    // Sends the collected entries and resends only those answered VORL_EAGAIN, up to
    // VORL_NADP_EAGAIN_CALLS rounds. The pending list is compacted in place; this works because
    // `again` never passes `k`.
    auto flush = [&] {
        s32 pending[kMax];
        s32 todo = n;
        for (s32 k = 0; k < n; ++k) pending[k] = k;
        for (int call = 0; call < VORL_NADP_EAGAIN_CALLS && todo > 0; ++call) {
            vorl_pkt_t* pkts[kMax];
            const vorl_netaddr_t* to[kMax];
            s32 got[kMax];
            for (s32 k = 0; k < todo; ++k) {
                pkts[k] = entry_pkt[pending[k]];
                to[k] = entry_to[pending[k]];
            }
            vorl_transport_sendm(adapter->chain.send_to_context, pkts, to, got, todo, static_cast<u32>(flag));
            s32 again = 0;
            for (s32 k = 0; k < todo; ++k) {
                entry_ret[pending[k]] = got[k];
                if (got[k] == VORL_EAGAIN) pending[again++] = pending[k];
            }
            todo = again;
        }
        // Entries are in packet order, so the last one of a packet is its last remote.
        for (s32 k = 0; k < n; ++k) results[entry_of[k]] = entry_ret[k];
        n = 0;
    };
    for (s32 p = 0; p < count; ++p) {
        const vorl_netaddr_t* remotes[kMax];
        s32 m = pick_remotes(adapter, packets[p], remotes, kMax);
        // A pick_remotes error is kept as this packet's result and adds no entries. Otherwise
        // VORL_OK stands until flush overwrites it.
        results[p] = m < 0 ? m : VORL_OK;
        for (s32 r = 0; r < m; ++r) {
            // A full entry table is sent before more are added, so a packet's remotes can be split
            // across transport calls.
            if (n == kMax) flush();
            entry_pkt[n] = packets[p];
            entry_to[n] = remotes[r];
            entry_of[n++] = p;
        }
    }
    if (n > 0) flush();
}

// The shaper's queue drained in batches handed to the transport in one call each. Only
// for adapters whose send link is the transport itself.
s32 drain_batched(vorl_nadp_t* adapter, s32 flag, s32 batch) {
    netmodules_statis_t* st = &adapter->statistic.send;
    vorl_pkt_t* packets[VORL_TRANS_IO_BATCH_MAX];
    s32 results[VORL_TRANS_IO_BATCH_MAX];
    s32 ret = VORL_OK;
    // Stops after the first partial batch: the failing ops.send result ends both loops and is
    // returned, for example VORL_EAGAIN when the budget is spent.
    while (ret == VORL_OK) {
        s32 n = 0;
        while (n < batch) {
            vorl_pkt_t* packet = nullptr;
            ret = adapter->ops.send(adapter, &packet, flag);
            if (ret != VORL_OK) break;
            // Each packet is timestamped and counted when it leaves the queue, before the
            // transport sees it, as in the unbatched loop of nadp_send.
            packet->adapter.ts = vorl_current_ts_us();
            count_packet(st, &packet->adapter);
            packets[n++] = packet;
        }
        if (n == 0) break;
        send_drained(adapter, packets, n, flag, results);
        for (s32 i = 0; i < n; ++i) {
            // Errors are counted per packet, not per remote.
            if (results[i] != VORL_OK) ++st->errors;
            vorl_pkt_put(packets[i]);  // the queue's reference
        }
    }
    return ret;
}

// Logs a received keepalive at most once a second per source, with the number left out;
// sources beyond the table share one summary line a second.
void log_keepalive(vorl_nadp_t* adapter, const vorl_pkt_t* packet) {
    if (!vorl_log_wanted(nadp_level(adapter), VORL_MASK_ERROR)) return;
    // One receive task at a time keeps the table; a second one meanwhile skips its line.
    if (!vorl_atomic_cas(&adapter->kpalive_log_busy, 0, 1)) return;
    static const u8 kNoSource[1] = {0};
    // Packets without a remote all share the one-byte placeholder key, so they are limited as a
    // single source.
    const void* key = packet->remote ? static_cast<const void*>(&packet->remote->addr) : kNoSource;
    u32 key_len = packet->remote ? packet->remote->addr_len : sizeof(kNoSource);
    vorl_srclog_note_t note;
    const vorl_srclog_verdict_t verdict =
        vorl_srclog_check(&adapter->kpalive_log, key, key_len, vorl_current_ts_us(), &note);
    // The flag is cleared right after the table check, so formatting and logging happen outside
    // it.
    vorl_atomic_set(&adapter->kpalive_log_busy, 0);
    if (verdict == VORL_SRCLOG_QUIET) return;
    char more[80] = "";
    if (verdict == VORL_SRCLOG_SUMMARY) {
        snprintf(more, sizeof(more), " (%u from %u sources beyond the first %d suppressed)", note.suppressed,
                 note.sources, VORL_SRCLOG_SLOTS);
    } else if (note.suppressed) {
        snprintf(more, sizeof(more), " (%u more suppressed)", note.suppressed);
    }
    NADP_LOG_ERROR(adapter, "(adapter: is_recv=%d, is_data=%d) keep alive packets received!%s\n",
                   static_cast<int>(adapter->feature & VORL_NADP_RECV), static_cast<int>(adapter->feature & VORL_NADP_DATA),
                   more);
}

// Calls a table slot that takes a record: VORL_EPARAM for nulls, VORL_ENOTSUPP for an
// empty slot, optionally under the adapter's write lock.
template <typename Arg>
s32 forward(vorl_nadp_t* adapter, Arg* arg, s32 (*nadp_ops::*slot)(vorl_nadp_t*, Arg*), bool write_locked) {
    if (!adapter || !arg) return VORL_EPARAM;
    // The slot is read through a member pointer to the adapter's own table copy, so an empty slot
    // reports VORL_ENOTSUPP before any lock is taken.
    auto fn = adapter->ops.*slot;
    if (!fn) return VORL_ENOTSUPP;
    if (write_locked) SDL_RwlockWrlock(adapter->rwlock);
    s32 ret = fn(adapter, arg);
    if (write_locked) SDL_RwlockUnlock(adapter->rwlock);
    return ret;
}

// start/stop slots: 0 for an empty one.
s32 forward_or_ok(vorl_nadp_t* adapter, s32 (*nadp_ops::*slot)(vorl_nadp_t*)) {
    if (!adapter) return VORL_EPARAM;
    auto fn = adapter->ops.*slot;
    // An empty start, stop or reset slot counts as success.
    return fn ? fn(adapter) : VORL_OK;
}

s32 copy_statis(vorl_nadp_t* adapter, netmodules_statis_t* out, netmodules_statis_t nadp_statis_t::*set) {
    if (!adapter || !out) return VORL_EPARAM;
    *out = adapter->statistic.*set;
    return VORL_OK;
}

// The type of service, with the owning instance referenced for the call.
s32 tos_access(vorl_nadp_t* adapter, vorl_tos_cfg_t* cfg, bool set) {
    if (!adapter || !cfg) return VORL_EPARAM;
    // The owner reference is held across the lock and released afterwards. With no owner the entry
    // is null, and the put does nothing.
    vorl_entry_t* entry = nadp_owner_get(adapter);
    {
        vorl_rwlock_guard guard(adapter->rwlock, set ? vorl_rwlock_guard::write : vorl_rwlock_guard::read);
        if (set) {
            adapter->option.tos_cfg.tos = cfg->tos;
        } else {
            cfg->tos = adapter->option.tos_cfg.tos;
        }
    }
    nadp_owner_put(entry);
    return VORL_OK;
}

}  // namespace

// ---- owner ----

vorl_entry_t* nadp_owner_get(vorl_nadp_t* adapter) {
    const vorl_core_services_t* core = vorl_core_services();
    // Null when the adapter has no owner (no log_level) or no core services exist. A non-null
    // entry must be released with nadp_owner_put.
    if (!adapter || !adapter->log_level || !core) return nullptr;
    return core->get_entry_by_adapter(adapter);
}

void nadp_owner_put(vorl_entry_t* entry) {
    const vorl_core_services_t* core = vorl_core_services();
    if (entry && core) core->put_entry(entry);
}

VORL_HANDLE nadp_handle(vorl_nadp_t* adapter) {
    vorl_entry_t* entry = nadp_owner_get(adapter);
    if (!entry) return VORL_INVALID_HANDLE;
    const vorl_core_services_t* core = vorl_core_services();
    // The entry is only referenced long enough to read its handle.
    VORL_HANDLE handle = core->entry_handle(entry);
    nadp_owner_put(entry);
    return handle;
}

// ---- module and registry ----

s32 vorl_init_nadp(void) {
    // Later calls return at once with VORL_OK, whether or not the first call's registrations
    // succeeded.
    pthread_once(&init_once, init_module);
    return VORL_OK;
}

s32 nadp_register_impl(vorl_nadp_t* impl) {
    // Before vorl_init_nadp has run, registration fails with VORL_EPARAM.
    if (!impl || !g_registry.inited()) return VORL_EPARAM;
    return g_registry.add(impl);
}

s32 vorl_unregister_impl(vorl_nadp_t* impl) {
    if (!impl || !g_registry.inited()) return VORL_EPARAM;
    return g_registry.del(impl);
}

// ---- adapters ----

vorl_nadp_t* nadp_create_instance(vorl_nadp_create_cfg_t* cfg) {
    VORL_FUNCTR_ENTER(nullptr, -1);
    vorl_nadp_t* impl = choose_impl(cfg);
    s32 ret = VORL_EPARAM;
    vorl_nadp_t* adapter = nullptr;
    // A template without create_instance, or no matching template, gives VORL_EPARAM and a null
    // result.
    if (impl && impl->ops.create_instance) {
        adapter = impl->ops.create_instance(cfg);
        ret = adapter ? VORL_OK : VORL_EUNDEF;
    }
    if (adapter) {
        // The adapter dispatches through its own copy of the template's table from here on.
        adapter->ops = impl->ops;
        adapter->rwlock = SDL_CreateRwlock();
        if (!adapter->rwlock) {
            nadp_destroy_instance(adapter);
            VORL_LOG_ERROR(nullptr, -1, "[adapter]create rwlock failed\n");
            adapter = nullptr;
            ret = VORL_EUNDEF;
        } else {
            // The count starts at 0; the owner's nadp_get takes the first reference.
            vorl_atomic_set(&adapter->instance.ref, 0);
        }
    }
    VORL_ERRORTR(nullptr, -1, ret);
    VORL_FUNCTR_EXIT(nullptr, -1, ret);
    return adapter;
}

s32 nadp_destroy_instance(vorl_nadp_t* adapter) {
    if (!adapter) return VORL_EPARAM;
    // Checked before the lock goes, so a refused destruction leaves a usable adapter.
    if (vorl_atomic_read(&adapter->instance.ref) != 0) return VORL_EBUSY;
    if (adapter->rwlock) SDL_DestroyRwlock(adapter->rwlock);
    adapter->rwlock = nullptr;
    return adapter->ops.destroy_instance ? adapter->ops.destroy_instance(adapter) : VORL_EPARAM;
}

void nadp_get(vorl_nadp_t* adapter) { vorl_layer_get(adapter); }

void nadp_put(vorl_nadp_t* adapter) { vorl_layer_put(adapter, nadp_destroy_instance); }

s32 nadp_start_send(vorl_nadp_t* adapter) { return forward_or_ok(adapter, &nadp_ops::start_send); }
s32 nadp_stop_send(vorl_nadp_t* adapter) { return forward_or_ok(adapter, &nadp_ops::stop_send); }
s32 nadp_start_recv(vorl_nadp_t* adapter) { return forward_or_ok(adapter, &nadp_ops::start_recv); }
s32 nadp_stop_recv(vorl_nadp_t* adapter) { return forward_or_ok(adapter, &nadp_ops::stop_recv); }

s32 nadp_reset_send(vorl_nadp_t* adapter) {
    s32 ret = forward_or_ok(adapter, &nadp_ops::reset_send);
    if (ret != VORL_OK) return ret;
    // Counters are zeroed only after the implementation's reset succeeds. A null adapter has
    // already returned VORL_EPARAM.
    adapter->statistic.app_send = netmodules_statis_t{};
    adapter->statistic.send = netmodules_statis_t{};
    return VORL_OK;
}

s32 nadp_reset_recv(vorl_nadp_t* adapter) {
    s32 ret = forward_or_ok(adapter, &nadp_ops::reset_recv);
    if (ret != VORL_OK) return ret;
    adapter->statistic.recv = netmodules_statis_t{};
    return VORL_OK;
}

s32 nadp_set_sendto_cb(vorl_nadp_t* adapter, data_flow_cb callback, void* context) {
    return vorl_layer_set_link(adapter, TRUE, callback, context);
}

s32 nadp_set_recvto_cb(vorl_nadp_t* adapter, data_flow_cb callback, void* context) {
    return vorl_layer_set_link(adapter, FALSE, callback, context);
}

// ---- packets ----

s32 nadp_app_send(vorl_nadp_t* adapter, vorl_pkt_t* packet, s32 flag) {
    NADP_ENTER(adapter, kSendMask);
    if (!adapter || !packet) NADP_RETURN(adapter, kSendMask, VORL_EPARAM);
    // The adapter window starts as a copy of the packet window, so the interval and byte counts
    // describe the packet as handed in.
    packet->adapter = packet->pkt;
    s32 ret;
    {
        // The read lock is held across the implementation's send or the direct fan-out, so
        // writer-locked setters such as set_aqos wait for it.
        vorl_rwlock_guard guard(adapter->rwlock, vorl_rwlock_guard::read);
        netmodules_statis_t* st = &adapter->statistic.app_send;
        count_packet(st, &packet->adapter);
        // Without an app_send slot every packet goes straight to nadp_send_packet, bypassing any
        // shaper.
        ret = adapter->ops.app_send ? adapter->ops.app_send(adapter, packet, flag) : nadp_send_packet(adapter, packet, flag);
        if (ret != VORL_OK) ++st->errors;
    }
    NADP_RETURN_IF(adapter, kSendMask, ret, ret == VORL_HK_DROP || ret == VORL_ENOTINITED);
}

s32 nadp_send(vorl_nadp_t* adapter, vorl_pkt_t** out, s32 flag) {
    NADP_ENTER(adapter, kSendMask);
    if (!adapter) NADP_RETURN(adapter, kSendMask, VORL_EPARAM);
    if (!adapter->ops.send) NADP_RETURN_IF(adapter, kSendMask, VORL_ENOTSUPP, TRUE);
    s32 ret;
    {
        vorl_rwlock_guard guard(adapter->rwlock, vorl_rwlock_guard::read);
        netmodules_statis_t* st = &adapter->statistic.send;
        s32 batch = transport_io_batch();
        // Batching applies only when no packet is requested, batching is configured, and the send
        // link is the transport's own send, because vorl_transport_sendm is called with the link's
        // context.
        bool batched = !out && batch > 1 && adapter->chain.send_to == vorl_transport_send;
        if (batched) ret = drain_batched(adapter, flag, batch);
        // This loop runs only when the batched drain did not.
        for (; !batched;) {
            vorl_pkt_t* packet = nullptr;
            ret = adapter->ops.send(adapter, &packet, flag);
            if (ret != VORL_OK) break;
            if (out) {
                vorl_net_cfg_t* cfg = adapter->option.net_cfg;
                if (cfg) {
                    // A handed-over packet gets the local address and the first configured remote
                    // (the stream remote over TCP), but is neither counted nor sent. The caller
                    // takes over the queue's reference.
                    packet->local = &cfg->local;
                    if (cfg->transport_type == VORL_TCP_TRANSPORT) {
                        packet->remote = &cfg->remote.stream_remote;
                    } else if (cfg->transport_type != 0 && cfg->remote.dm_remotes.send_num > 0) {
                        packet->remote = cfg->remote.dm_remotes.send_remotes;
                    }
                }
                *out = packet;
                break;
            }
            packet->adapter.ts = vorl_current_ts_us();
            count_packet(st, &packet->adapter);
            // A failed send is counted and the loop goes on. Only a non-OK result from ops.send
            // ends it and becomes the return value.
            s32 sent = nadp_send_packet(adapter, packet, flag);
            vorl_pkt_put(packet);  // the queue's reference
            if (sent != VORL_OK) ++st->errors;
        }
    }
    NADP_RETURN_IF(adapter, kSendMask, ret, ret == VORL_ENOTSUPP || ret == VORL_EAGAIN || ret == VORL_ENOBUF);
}

s32 nadp_send_packet(vorl_nadp_t* adapter, vorl_pkt_t* packet, s32 flag) {
    NADP_ENTER(adapter, kSendMask);
    if (!adapter || !packet) NADP_RETURN(adapter, kSendMask, VORL_EPARAM);
    bool keepalive = (packet->flags & 0xFFu) == PKT_KPALIVE_MSG;
    vorl_net_cfg_t* cfg = adapter->option.net_cfg;
    // A missing send link, missing channel configuration or transport type 0 gives VORL_ENOTINITED
    // before any remote is looked at.
    if (!adapter->chain.send_to || !cfg || cfg->transport_type == 0)
        NADP_RETURN_IF(adapter, kSendMask, VORL_ENOTINITED, TRUE);
    const remote_list r = remotes_of(cfg, keepalive);
    packet->local = &cfg->local;
    if (r.none()) NADP_RETURN_IF(adapter, kSendMask, VORL_ENOTINITED, TRUE);
    s32 ret = VORL_ENOTINITED;
    s32 used = 0;
    for (s32 i = 0; i < r.slots && used < r.count; ++i) {
        if (!remote_qualifies(&r.remotes[i], keepalive)) continue;
        ++used;
        // The packet's remote pointer is set before each transport call and is left at the last
        // qualifying remote on return.
        packet->remote = &r.remotes[i];
        // Only the last call's answer survives. For example, remote A failing and remote B
        // succeeding gives VORL_OK.
        ret = send_to_remote(adapter, packet, flag);
    }
    NADP_RETURN_IF(adapter, kSendMask, ret, ret == VORL_HK_DROP || ret == VORL_ENOTINITED);
}

s32 nadp_recv(vorl_nadp_t* adapter, vorl_pkt_t* packet, s32 flag) {
    NADP_ENTER(adapter, kRecvMask);
    if (!adapter || !packet) NADP_RETURN(adapter, kRecvMask, VORL_EPARAM);
    // The receive window starts from the transport window.
    packet->adapter = packet->trans;
    if (adapter->ops.filter_keepalive) {
        s32 filtered = adapter->ops.filter_keepalive(adapter, packet);
        // A filtered packet is logged and returned before it reaches the counters, so recv
        // statistics count only packets that passed the filter.
        if (filtered != VORL_OK) {
            log_keepalive(adapter, packet);
            NADP_RETURN_IF(adapter, kRecvMask, filtered, filtered == VORL_HK_DROP);
        }
    }
    netmodules_statis_t* st = &adapter->statistic.recv;
    count_packet(st, &packet->adapter);
    s32 ret;
    // An implementation's recv runs without the adapter lock. The direct link is read and called
    // under the read lock.
    if (adapter->ops.recv) {
        ret = adapter->ops.recv(adapter, packet, flag);
    } else {
        vorl_rwlock_guard guard(adapter->rwlock, vorl_rwlock_guard::read);
        ret = adapter->chain.recv_to ? adapter->chain.recv_to(adapter->chain.recv_to_context, packet, static_cast<u32>(flag))
                                     : VORL_ENOTINITED;
    }
    if (ret != VORL_OK) ++st->errors;
    NADP_RETURN_IF(adapter, kRecvMask, ret,
                   ret == VORL_ERATELIMIT || ret == VORL_ENOTINITED || ret == VORL_EREPLAY || ret == VORL_HK_DROP);
}

s32 nadp_app_recv(vorl_nadp_t* adapter, vorl_pkt_t** packet, s32 flag) {
    if (!adapter || !packet) return VORL_EPARAM;
    // An adapter without an owner answers VORL_ENOTINITED before the slot is checked.
    if (!adapter->log_level) return VORL_ENOTINITED;
    if (!adapter->ops.app_recv) return VORL_ENOTSUPP;
    return adapter->ops.app_recv(adapter, packet, flag);
}

vorl_transport_t* nadp_get_transport(vorl_nadp_t* adapter) {
    if (!adapter || !adapter->transport) return nullptr;
    // The caller owns the reference taken here.
    vorl_atomic_inc(&adapter->transport->instance.ref);
    return adapter->transport;
}

// ---- keepalive ----

s32 nadp_set_keepalive(vorl_nadp_t* adapter, vorl_kpalive_cfg_t* cfg) {
    NADP_ENTER(adapter, kMask);
    if (!adapter || !cfg) NADP_RETURN(adapter, kMask, VORL_EPARAM);
    if (!adapter->ops.set_keepalive) NADP_RETURN(adapter, kMask, VORL_ENOTSUPP);
    // A set-up and a removal of one channel must not interleave: both run under the
    // instance's writer lock. A caller that holds it already (EDEADLK) keeps it.
    vorl_entry_t* entry = nadp_owner_get(adapter);
    const vorl_core_services_t* core = vorl_core_services();
    // A lock is used only when the adapter has an owner and the core returns its entry.
    vorl_rwlock_t* lock = entry ? core->entry_rwlock(entry) : nullptr;
    // A failed write-lock attempt, such as EDEADLK from a thread already holding the lock, still
    // runs set_keepalive but skips the unlock, leaving the caller's hold in place.
    bool taken = lock && SDL_RwlockWrlock(lock) == 0;
    s32 ret = adapter->ops.set_keepalive(adapter, cfg);
    if (taken) SDL_RwlockUnlock(lock);
    // The owner reference is released only after the lock is.
    nadp_owner_put(entry);
    NADP_RETURN(adapter, kMask, ret);
}

s32 nadp_get_keepalive(vorl_nadp_t* adapter, vorl_kpalive_cfg_t* cfg) {
    if (!adapter || !cfg) return VORL_EPARAM;
    vorl_entry_t* entry = nadp_owner_get(adapter);
    // The owner is referenced for the duration of the call; no lock is taken.
    s32 ret = adapter->ops.get_keepalive ? adapter->ops.get_keepalive(adapter, cfg) : VORL_ENOTSUPP;
    nadp_owner_put(entry);
    return ret;
}

// ---- settings ----

s32 nadp_set_tos(vorl_nadp_t* adapter, vorl_tos_cfg_t* cfg) { return tos_access(adapter, cfg, true); }
s32 nadp_get_tos(vorl_nadp_t* adapter, vorl_tos_cfg_t* cfg) { return tos_access(adapter, cfg, false); }

s32 nadp_set_aqos(vorl_nadp_t* adapter, vorl_aqos_cfg_t* cfg) { return forward(adapter, cfg, &nadp_ops::set_aqos, true); }
s32 nadp_get_aqos(vorl_nadp_t* adapter, vorl_aqos_cfg_t* cfg) { return forward(adapter, cfg, &nadp_ops::get_aqos, false); }

s32 nadp_set_aqos_delay(vorl_nadp_t* adapter, vorl_delay_cfg_t* cfg) {
    return forward(adapter, cfg, &nadp_ops::set_aqos_delay, true);
}

s32 nadp_get_aqos_delay(vorl_nadp_t* adapter, vorl_delay_cfg_t* cfg) {
    return forward(adapter, cfg, &nadp_ops::get_aqos_delay, false);
}

s32 nadp_get_aqos_status(vorl_nadp_t* adapter, vorl_aqos_status_t* status) {
    return forward(adapter, status, &nadp_ops::get_aqos_status, false);
}

s32 nadp_set_send_reorder(vorl_nadp_t* adapter, vorl_reorder_cfg_t* cfg) {
    return forward(adapter, cfg, &nadp_ops::set_send_reorder, false);
}

s32 nadp_get_send_reorder(vorl_nadp_t* adapter, vorl_reorder_cfg_t* cfg) {
    return forward(adapter, cfg, &nadp_ops::get_send_reorder, false);
}

s32 nadp_get_aqos_capacity(vorl_nadp_t* adapter, u32* count) {
    s32 ret = forward(adapter, count, &nadp_ops::get_aqos_capacity, false);
    // count is known to be non-null here, because forward returned VORL_EPARAM for a null count
    // before it could return VORL_ENOTSUPP.
    if (ret == VORL_ENOTSUPP) *count = 0;
    return ret;
}

// ---- counters and dump ----

s32 nadp_get_status(vorl_nadp_t* adapter, nadp_status_t* status) {
    // Only the parameters are checked; *status is left as the caller passed it.
    return adapter && status ? VORL_OK : VORL_EPARAM;
}

s32 nadp_get_send_statis(vorl_nadp_t* adapter, netmodules_statis_t* statis) {
    return copy_statis(adapter, statis, &nadp_statis_t::send);
}

s32 nadp_get_app_send_statis(vorl_nadp_t* adapter, netmodules_statis_t* statis) {
    return copy_statis(adapter, statis, &nadp_statis_t::app_send);
}

s32 nadp_get_recv_statis(vorl_nadp_t* adapter, netmodules_statis_t* statis) {
    return copy_statis(adapter, statis, &nadp_statis_t::recv);
}

void nadp_dump_instance(vorl_nadp_t* adapter) {
    // Nothing happens for a null adapter or an empty dump slot.
    if (adapter && adapter->ops.dump_instance) adapter->ops.dump_instance(adapter);
}
