// The handle table, references on instances, their destruction, and the frame of an
// exported call.
#include "source/core/vorl_entry.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "source/adapter/vorl_nadp.h"
#include "source/common/vorl_log.h"
#include "source/core/vorl_system.h"
#include "source/media/vorl_media.h"
#include "source/netobserver/vorl_netobserver.h"
#include "source/os/vorl_rwlock_guard.h"
#include "source/packetizer/vorl_packetizer.h"
#include "source/policy/vorl_policy.h"
#include "source/transport/vorl_transport.h"

namespace {

// Byte pattern written over the whole record in vorl_destroy_entry just before it is freed, so
// none of the old field values survive in the freed block.
constexpr u8 kFreedFill = 0x0D;

// Clock set by vorl_entry_set_clock; while it is null, now_us falls back to the library clock.
vorl_ts_func_t g_clock = nullptr;

// Every slot timestamp and every cool-down check reads this one source, so both are measured on
// the same clock.
u64 now_us() { return g_clock ? g_clock() : vorl_current_ts_us(); }

vorl_entry_manager_t* table() { return &vorl_system.entry_manager; }

// The handle is truncated to 32 bits and then read as signed. -1 gives index -1, which every
// caller rejects with its index < 0 test before it takes the table lock.
s32 handle_index(VORL_HANDLE handle) { return static_cast<s32>(static_cast<u32>(handle)); }

// A free slot whose cool-down has passed; a slot never used is eligible at once.
bool eligible(const entry_slot* slot, u64 now, u64 cooldown_us) {
    if (slot->used) return false;
    // The slot is free. event_ts 0 means it was never stamped. Example: cooldown_us 100000 and
    // event_ts 5000000 make the slot eligible only once now exceeds 5100000. A clock that has gone
    // back (now <= event_ts) keeps the slot out.
    return slot->event_ts == 0 || (now > slot->event_ts && now - slot->event_ts > cooldown_us);
}

// Under the writer lock: 100 more slots while there are at most 4100, then the rest up
// to 4200. False when the table is full or cannot grow.
bool grow_table(vorl_entry_manager_t* m) {
    // Starting from 16, the table goes to 116, 216 and so on up to 4116. There 4116 > 4100, so the
    // step is 84 and the table reaches exactly 4200. At 4200 the step is 0 and growth fails.
    s32 step = m->total <= VORL_ENTRY_TABLE_MAX - VORL_ENTRY_TABLE_STEP ? VORL_ENTRY_TABLE_STEP
                                                                         : VORL_ENTRY_TABLE_MAX - m->total;
    if (step <= 0) return false;
    s32 size = m->total + step;
    // realloc may move the array, so it runs only under the table's writer lock. The caller
    // re-indexes m->entries after each call rather than keeping slot pointers.
    auto* grown = static_cast<entry_slot*>(realloc(m->entries, static_cast<size_t>(size) * sizeof(entry_slot)));
    if (!grown) {
        VORL_LOG_ERROR(nullptr, 0, "[core]enlarge handle pool to %d failed\n", size);
        return false;
    }
    // New slots are zeroed: not used, no instance, and event_ts 0, so alloc_entry_handle may take
    // them at once. On failure the old array and total are left as they were.
    memset(grown + m->total, 0, static_cast<size_t>(step) * sizeof(entry_slot));
    m->entries = grown;
    m->total = size;
    return true;
}

// The layers an instance held, taken out of it under its writer lock.
struct Detached {
    vorl_media_t* media[2];            // send, receive
    vorl_observer_t* observer;
    vorl_policy_t* policy;
    vorl_packetizer_t* packetizers[2]; // send, receive
    vorl_nadp_t* adapters[4];          // channels 1..4
    vorl_transport_t* transports[4];
};

// From now on the layer belongs to no instance.
template <typename Layer>
void disown(Layer* layer) {
    // The release store pairs with the acquire load in get_entry_by_media. After it, a lookup from
    // this layer finds no instance, because get_entry_by_level returns null for a null level.
    if (layer) __atomic_store_n(&layer->log_level, nullptr, __ATOMIC_RELEASE);
}

// Takes every layer out of the instance and cuts its links back into the instance.
void detach_layers(vorl_entry_t* entry, Detached* out) {
    out->observer = entry->net_observer;
    out->policy = entry->net_policy;
    entry->net_observer = nullptr;
    entry->net_policy = nullptr;
    disown(out->policy);
    // i == 0 is the send half and i == 1 the receive half, matching the send/receive order of the
    // Detached arrays.
    for (int i = 0; i < 2; ++i) {
        vorl_entry_half_t* half = entry_half(entry, i == 0);
        out->media[i] = half->media_parse;
        out->packetizers[i] = half->packetizer;
        half->media_parse = nullptr;
        half->packetizer = nullptr;
        if (out->media[i]) {
            // The callbacks are cleared before the level pointer, so the layer has nothing left
            // that leads back into the instance.
            media_set_sendto_cb(out->media[i], nullptr, nullptr);
            media_set_recvto_cb(out->media[i], nullptr, nullptr);
            disown(out->media[i]);
        }
        if (out->packetizers[i]) {
            packetizer_set_sendto_cb(out->packetizers[i], nullptr, nullptr);
            packetizer_set_recvto_cb(out->packetizers[i], nullptr, nullptr);
            disown(out->packetizers[i]);
        }
    }
    // Index id - 1 into the four-slot arrays assumes the channel ids run consecutively from 1.
    // Transports are only moved out here; vorl_destroy_entry destroys them later.
    for (s32 id = SEND_DATA_CHANNEL; id <= RECV_FB_CHANNEL; ++id) {
        vorl_netchannel_t* channel = entry_netchannel(entry, id);
        out->adapters[id - 1] = channel->adapter;
        out->transports[id - 1] = channel->transport;
        channel->adapter = nullptr;
        channel->transport = nullptr;
        if (out->adapters[id - 1]) {
            nadp_set_sendto_cb(out->adapters[id - 1], nullptr, nullptr);
            nadp_set_recvto_cb(out->adapters[id - 1], nullptr, nullptr);
            disown(out->adapters[id - 1]);
        }
    }
}

// The remote lists of a channel, keepalive remotes included: the library fills only the
// datagram form, and keepalive remotes may be set before (or without) a transport type.
void free_remotes(vorl_netchannel_t* channel) {
    // Both lists are freed whatever the transport type. Each pointer is reset afterwards, so a
    // second pass frees nothing.
    vorl_datagram_remotes_t* lists[] = {&channel->net_cfg.remote.dm_remotes, &channel->net_cfg.keepalive_remote.dm_remotes};
    for (vorl_datagram_remotes_t* r : lists) {
        free(r->send_remotes);
        free(r->recv_remotes);
        r->send_remotes = nullptr;
        r->recv_remotes = nullptr;
    }
}

// A half's layer with a layer reference, taken under the reader lock.
template <typename Layer>
Layer* pin_layer(vorl_entry_t* entry, Layer* vorl_entry_half_t::*field, BOOL32 send, void (*get)(Layer*)) {
    if (!entry) return nullptr;
    // The reader lock keeps detach_layers, which needs the writer lock, from clearing the field
    // between the read and get, so the layer reference is taken while the half still owns the
    // layer.
    SDL_RwlockRdlock(entry->rwlock);
    Layer* layer = entry_half(entry, send)->*field;
    get(layer);
    SDL_RwlockUnlock(entry->rwlock);
    return layer;
}

}  // namespace

// ---- the handle table ----

s32 vorl_init_handle_manager(void) {
    vorl_entry_manager_t* m = table();
    // Either a slot count or an array means the table exists, so a second call returns VORL_EBUSY
    // and changes nothing.
    if (m->total > 0 || m->entries) return VORL_EBUSY;
    m->rwlock = SDL_CreateRwlock();
    if (!m->rwlock) return VORL_ENOMEMORY;
    m->entries = static_cast<entry_slot*>(calloc(VORL_ENTRY_TABLE_START, sizeof(entry_slot)));
    if (!m->entries) {
        // Undoing the lock leaves total at 0 and both pointers null, so a later call can start
        // again from the beginning.
        SDL_DestroyRwlock(m->rwlock);
        m->rwlock = nullptr;
        return VORL_ENOMEMORY;
    }
    m->total = VORL_ENTRY_TABLE_START;
    m->used_num = 0;
    m->cooldown_ms = VORL_ENTRY_COOLDOWN_MS;
    return VORL_OK;
}

void vorl_entry_set_clock(vorl_ts_func_t clock) { g_clock = clock; }

VORL_HANDLE alloc_entry_handle(void) {
    s32 ret = vorl_init();
    if (ret != VORL_OK) {
        VORL_LOG_ERROR(nullptr, 0, "[core]vorl_init() failed with error = %d\n", ret);
        return VORL_INVALID_HANDLE;
    }
    vorl_entry_manager_t* m = table();
    // A null lock means the table was never created; this is also checked before the guard tries
    // to lock it.
    if (!m->rwlock) return VORL_INVALID_HANDLE;
    vorl_rwlock_guard guard(m->rwlock, vorl_rwlock_guard::write);
    if (m->total == 0) return VORL_INVALID_HANDLE;
    u64 now = now_us();
    u64 cooldown_us = static_cast<u64>(m->cooldown_ms) * 1000;
    // The scan starts at 1, so handle 0 is never issued. When i reaches total, the table grows and
    // the scan goes on into the new slots; it breaks only when growth fails. Example: 16 slots
    // with 1..15 in use grow to 116, and handle 16 is returned.
    for (s32 i = 1;; ++i) {
        if (i >= m->total && !grow_table(m)) break;
        entry_slot* slot = &m->entries[i];
        if (!eligible(slot, now, cooldown_us)) continue;
        // The slot is only reserved. Its entry stays null until set_entry_handle binds it, and
        // get_entry_by_handle returns null until then.
        slot->used = TRUE;
        m->used_num++;
        return static_cast<VORL_HANDLE>(i);
    }
    return VORL_INVALID_HANDLE;
}

s32 set_entry_handle(VORL_HANDLE handle, vorl_entry_t* entry) {
    vorl_entry_manager_t* m = table();
    s32 index = handle_index(handle);
    if (!entry || index < 0 || !m->rwlock) return VORL_EPARAM;
    SDL_RwlockWrlock(m->rwlock);
    s32 ret = VORL_OK;
    if (index >= m->total) {
        ret = VORL_EPARAM;
    } else if (!m->entries[index].used || m->entries[index].entry) {
        ret = VORL_ENOTINITED;
    } else {
        hold_entry(entry);  // the table's, before the instance becomes visible
        m->entries[index].entry = entry;
        // This stamp is read only after a later free. A slot freed while still unbound keeps the
        // stamp from its previous release, and its cool-down runs from that.
        m->entries[index].event_ts = now_us();
    }
    SDL_RwlockUnlock(m->rwlock);
    return ret;
}

vorl_entry_t* get_entry_by_handle(VORL_HANDLE handle) {
    vorl_entry_manager_t* m = table();
    s32 index = handle_index(handle);
    if (index < 0 || !m->rwlock) return nullptr;
    vorl_entry_t* entry = nullptr;
    SDL_RwlockRdlock(m->rwlock);
    if (index < m->total && m->entries[index].used && m->entries[index].entry) {
        entry = m->entries[index].entry;
        // The reference is taken under the table lock, so free_entry_handle, which needs the
        // writer lock, cannot drop the table's reference in between. The caller must put_entry the
        // result.
        hold_entry(entry);
    }
    SDL_RwlockUnlock(m->rwlock);
    return entry;
}

s32 free_entry_handle(VORL_HANDLE handle) {
    vorl_entry_manager_t* m = table();
    s32 index = handle_index(handle);
    if (index < 0 || !m->rwlock) return VORL_EPARAM;
    vorl_rwlock_guard guard(m->rwlock, vorl_rwlock_guard::write);
    if (index >= m->total || !m->entries[index].used) {
        // Unlocked before the trace, so logging never runs under the table lock.
        guard.unlock();
        VORL_ERRORTR(nullptr, handle, VORL_EPARAM);
        return VORL_EPARAM;
    }
    entry_slot* slot = &m->entries[index];
    vorl_entry_t* entry = slot->entry;
    slot->used = FALSE;
    m->used_num--;
    if (entry) {
        slot->entry = nullptr;
        slot->event_ts = now_us();
    }
    guard.unlock();
    // Outside the table lock: dropping the last reference destroys the instance, which takes the
    // instance lock, and the lock order forbids that under the table lock. For a slot that was
    // only reserved, entry is null and put_entry ignores it.
    put_entry(entry);
    return VORL_OK;
}

// ---- references ----

void hold_entry(vorl_entry_t* entry) {
    // The caller already holds a reference, so the count cannot be at 0 here.
    if (entry) vorl_atomic_inc(&entry->ref);
}

void put_entry(vorl_entry_t* entry) {
    // The thread whose decrement leaves the count at 0 is the one that destroys the instance.
    if (entry && vorl_atomic_dec(&entry->ref) == 0) vorl_destroy_entry(entry);
}

vorl_entry_t* entry_of_level(const log_level_t* level) {
    if (!level) return nullptr;
    // Steps back from the address of the instance's log_level field to the start of the record
    // that contains it.
    return reinterpret_cast<vorl_entry_t*>(reinterpret_cast<uintptr_t>(level) - offsetof(vorl_entry_t, log_level));
}

vorl_entry_t* get_entry_by_level(const log_level_t* level) {
    vorl_entry_t* entry = entry_of_level(level);
    if (!entry) return nullptr;
    // An instance whose last reference is gone is being destroyed: never revive it.
    s32 count = vorl_atomic_read(&entry->ref);
    // The count only goes up from a positive value. If another thread drops it to 0 between the
    // read and the CAS, the CAS fails, the re-read gives 0 and the lookup returns null. Example: a
    // count of 1 goes to 2 and the entry is returned.
    while (count > 0) {
        if (vorl_atomic_cas(&entry->ref, count, count + 1)) return entry;
        count = vorl_atomic_read(&entry->ref);
    }
    return nullptr;
}

vorl_entry_t* get_entry_by_media(vorl_media_t* media) {
    return media ? get_entry_by_level(__atomic_load_n(&media->log_level, __ATOMIC_ACQUIRE)) : nullptr;
}

vorl_packetizer_t* entry_field_packetizer(void* field, vorl_entry_t** entry) {
    vorl_packetizer_t* packetizer = field ? *static_cast<vorl_packetizer_t**>(field) : nullptr;
    *entry = packetizer ? entry_of_level(packetizer->log_level) : nullptr;
    return *entry ? packetizer : nullptr;
}

// ---- destruction ----

s32 vorl_destroy_entry(vorl_entry_t* entry) {
    if (!entry) return VORL_EPARAM;
    // Only an instance whose count has reached 0 is torn down. Any other count returns VORL_EBUSY
    // and leaves the instance untouched.
    if (vorl_atomic_read(&entry->ref) != 0) return VORL_EBUSY;
    // A receive stage still with its pace task (a stop that failed) leaves it first; no
    // one else reaches the instance any more, so no lock is needed to read it.
    if (entry->recv.media_parse) vorl_media_disable_pace(&vorl_system.recv_frame_pool, entry->recv.media_parse);
    Detached layers{};
    // Layer pointers change only under the instance's writer lock, so detaching takes it even
    // though no one else can reach the instance.
    SDL_RwlockWrlock(entry->rwlock);
    detach_layers(entry, &layers);
    SDL_RwlockUnlock(entry->rwlock);
    // Released outside the instance's lock: a layer's end may wait for a task.
    netobserver_put(layers.observer);
    policy_put(layers.policy);
    for (vorl_media_t* m : layers.media) media_put(m);
    for (vorl_packetizer_t* p : layers.packetizers) packetizer_put(p);
    for (vorl_nadp_t* a : layers.adapters) nadp_put(a);
    // Transports go after the adapters that sit on them have been released.
    for (vorl_transport_t* t : layers.transports) {
        if (t) transport_destroy_instance(t);
    }
    for (s32 id = SEND_DATA_CHANNEL; id <= RECV_FB_CHANNEL; ++id) free_remotes(entry_netchannel(entry, id));
    // The locks are destroyed only after every layer has been released and no code path reaches
    // them any more.
    SDL_DestroyRwlock(entry->rwlock);
    SDL_DestroyMutex(entry->hooks_lock);
    // The pools go once every packet and frame taken from them has come back.
    for (int i = 0; i < 2; ++i) {
        vorl_entry_half_t* half = entry_half(entry, i == 0);
        vorl_release_mem_pool(half->pkt_pool);
        vorl_release_mem_pool(half->frame_pool);
    }
    // The record is filled just before free, so a stale pointer into it reads the fill pattern
    // rather than live layer pointers.
    memset(entry, kFreedFill, sizeof(*entry));
    free(entry);
    return VORL_OK;
}

// ---- helpers ----

BOOL32 entry_is_audio(const vorl_entry_t* entry) {
    // Null stages are skipped, so an instance with neither stage is not audio.
    for (const vorl_media_t* stage : {entry->send.media_parse, entry->recv.media_parse}) {
        if (stage && stage->options.is_audio) return TRUE;
    }
    return FALSE;
}

vorl_netchannel_t* entry_netchannel(vorl_entry_t* entry, s32 id) {
    if (!entry || id < SEND_DATA_CHANNEL || id > RECV_FB_CHANNEL) return nullptr;
    // With the four ids consecutive, as detach_layers also assumes, ids up to SEND_FB_CHANNEL pick
    // the send half, and (id - SEND_DATA_CHANNEL) % 2 picks data (0) or feedback (1). Example:
    // RECV_FB_CHANNEL gives 3 % 2 = 1, the receive half's feedback channel.
    vorl_entry_half_t* half = entry_half(entry, id <= SEND_FB_CHANNEL);
    return &half->netchannels[(id - SEND_DATA_CHANNEL) % 2];
}

vorl_media_t* entry_pin_media(vorl_entry_t* entry, BOOL32 send) {
    return pin_layer(entry, &vorl_entry_half_t::media_parse, send, media_get);
}

vorl_packetizer_t* entry_pin_packetizer(vorl_entry_t* entry, BOOL32 send) {
    return pin_layer(entry, &vorl_entry_half_t::packetizer, send, packetizer_get);
}

vorl_pkt_t* vorl_alloc_entry_pkt(vorl_entry_t* entry, s32 data_size) {
    if (!entry) return nullptr;
    // The presence of the send packetizer marks the send half, since a half exists exactly when
    // its packetizer is set.
    return vorl_alloc_pkt(entry->send.packetizer ? entry->send.pkt_pool : entry->recv.pkt_pool, data_size);
}

vorl_frame_t* vorl_get_entry_frame(vorl_entry_t* entry, s32 frame_size) {
    if (!entry) return nullptr;
    return vorl_get_frame(entry->send.packetizer ? entry->send.frame_pool : entry->recv.frame_pool, frame_size);
}

vorl_pkt_t* vorl_alloc_global_pkt(s32 data_size) { return vorl_alloc_pkt(&vorl_system.pkt_pool, data_size); }

// ---- the frame of an exported call ----

void vorl_api_enter_line(const log_level_t* level, VORL_HANDLE handle, const char* func, int line) {
    vorl_print_wrapper(level, VORL_MASK_APITRACE, "[h=%-10d][APITR  ]---> %s:%d\n", static_cast<int>(handle), func,
                       line);
}

void vorl_api_exit_line(const log_level_t* level, VORL_HANDLE handle, const char* func, int line, s32 ret) {
    vorl_print_wrapper(level, VORL_MASK_APITRACE, "[h=%-10d][APITR  ]   <-%s:%d ret=%d %s\n", static_cast<int>(handle),
                       func, line, vorl_trace_ret(ret), vorl_trace_fail(ret));
}

void vorl_api_exit_lines(const log_level_t* level, VORL_HANDLE handle, const char* func, int line, s32 ret) {
    // The error line is printed only when trace_error is set and ret is negative; the exit line
    // below is always printed.
    if (trace_error && ret < 0)
        vorl_print_wrapper(level, VORL_MASK_ERRTRACE, "[h=%-10d][ERRORTR] %s:%d ret=%d\n", -1, func, line, ret);
    vorl_api_exit_line(level, handle, func, line, ret);
}

vorl_entry_t* vorl_api_get_entry(VORL_HANDLE handle, const char* func, int line) {
    vorl_entry_t* entry = get_entry_by_handle(handle);
    if (!entry) {
        // A bad handle still gets its trace lines, with no level and the invalid handle, before
        // the caller returns VORL_EPARAM.
        vorl_api_exit_lines(nullptr, VORL_INVALID_HANDLE, func, line, VORL_EPARAM);
        return nullptr;
    }
    // The entry line uses the handle stored in the instance, not the caller's argument.
    vorl_api_enter_line(&entry->log_level, entry->handle, func, line);
    return entry;
}

s32 vorl_api_put_entry(vorl_entry_t* entry, s32 ret, const char* func, int line) {
    // Without an instance nothing is printed and ret passes through unchanged.
    if (!entry) return ret;
    vorl_api_exit_lines(&entry->log_level, entry->handle, func, line, ret);
    // The reference is dropped last, because the trace above reads entry->log_level and put_entry
    // may free the instance.
    put_entry(entry);
    return ret;
}

s32 vorl_api_put_entry_routine(vorl_entry_t* entry, s32 ret, const char* func, int line) {
    if (!entry) return ret;
    // Same as vorl_api_put_entry, but a negative ret prints no error trace.
    vorl_api_exit_line(&entry->log_level, entry->handle, func, line, ret);
    put_entry(entry);
    return ret;
}
