/*
 * vorl_console_walk.h - how a console command reaches one instance or, with handle 0,
 * every instance in handle order: the instance is looked up (a reference taken), its
 * kind read under its reader lock, the action run without the lock (the exported calls
 * take it themselves) and the reference given back on every path.
 */
#ifndef SOURCE_HOOK_VORL_CONSOLE_WALK_H
#define SOURCE_HOOK_VORL_CONSOLE_WALK_H

#include "source/core/vorl_entry.h"
#include "source/core/vorl_system.h"
#include "source/hook/vorl_hook_walk.h"
#include "source/os/vorl_rwlock_guard.h"

/* What a command needs to know of an instance. A send instance has a send packetizer,
 * a receive instance a receive packetizer; an audio instance has an audio media stage. */
struct entry_kind {
    bool send;
    bool recv;
    bool audio;
};

/* The walk stops once the library is no longer started. */
static inline bool console_library_up(void) { return vorl_atomic_read(&vorl_system.initted) > 0; }

static inline entry_kind console_entry_kind(vorl_entry_t* entry) {
    vorl_rwlock_guard guard(entry->rwlock, vorl_rwlock_guard::read);
    return entry_kind{entry->send.packetizer != nullptr, entry->recv.packetizer != nullptr,
                      entry_is_audio(entry) != FALSE};
}

/* Runs `fn(handle, kind)` on the instance of `handle`; false when there is none. */
template <typename Fn>
bool console_walk_one(VORL_HANDLE handle, Fn&& fn) {
    if (handle <= 0) return false;
    vorl_entry_t* entry = get_entry_by_handle(handle);
    if (!entry) return false;
    fn(handle, console_entry_kind(entry));
    put_entry(entry);
    return true;
}

/* Runs `fn(handle, kind)` on the instance of `handle`, or on every instance for 0. */
template <typename Fn>
void console_walk(VORL_HANDLE handle, Fn&& fn) {
    if (handle != 0) {
        console_walk_one(handle, fn);
        return;
    }
    for (VORL_HANDLE h = 1; h < VORL_HOOK_MAX_HANDLE && console_library_up(); ++h) console_walk_one(h, fn);
}

/* The same with the instance itself (referenced for the call). */
template <typename Fn>
void console_walk_entries(VORL_HANDLE handle, Fn&& fn) {
    auto one = [&](VORL_HANDLE h) {
        vorl_entry_t* entry = h > 0 ? get_entry_by_handle(h) : nullptr;
        if (!entry) return;
        fn(h, entry, console_entry_kind(entry));
        put_entry(entry);
    };
    if (handle != 0) {
        one(handle);
        return;
    }
    for (VORL_HANDLE h = 1; h < VORL_HOOK_MAX_HANDLE && console_library_up(); ++h) one(h);
}

#endif /* SOURCE_HOOK_VORL_CONSOLE_WALK_H */
