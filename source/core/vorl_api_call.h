/*
 * vorl_api_call.h - how the exported fronts reach a layer of an instance: with the
 * instance's reader or writer lock held for the call (locked), with a layer reference
 * taken under the reader lock and the instance lock free during the call (pinned), or
 * both; and the frames of exported calls that print fewer lines than the full one (no
 * lines at all, or no error trace for the results routine for the call).
 */
#ifndef SOURCE_CORE_VORL_API_CALL_H
#define SOURCE_CORE_VORL_API_CALL_H

#include <initializer_list>

#include "source/core/vorl_entry.h"
#include "source/os/vorl_rwlock_guard.h"
#include "source/packetizer/vorl_packetizer.h"

/* `call(entry)` with the instance's writer (`write`) or reader lock held. */
template <typename Call>
s32 vorl_entry_locked(vorl_entry_t* entry, bool write, Call call) {
    vorl_rwlock_guard guard(entry->rwlock, write ? vorl_rwlock_guard::write : vorl_rwlock_guard::read);
    return call(entry);
}

template <typename Call>
s32 vorl_read_locked(vorl_entry_t* entry, Call call) {
    return vorl_entry_locked(entry, false, call);
}

template <typename Call>
s32 vorl_write_locked(vorl_entry_t* entry, Call call) {
    return vorl_entry_locked(entry, true, call);
}

/* The half's packetizer with a reference of its own, the instance lock free during the
 * call; VORL_EPARAM without one. */
template <typename Call>
s32 vorl_pinned_packetizer(vorl_entry_t* entry, BOOL32 send, Call call) {
    vorl_packetizer_t* packetizer = entry_pin_packetizer(entry, send);
    if (!packetizer) return VORL_EPARAM;
    s32 ret = call(packetizer);
    packetizer_put(packetizer);
    return ret;
}

/* `call` with the half's packetizer under the reader lock; VORL_EPARAM without one. With
 * `pin` the packetizer is also referenced for the call. */
template <typename Call>
s32 vorl_locked_packetizer(vorl_entry_t* entry, BOOL32 send, Call call, bool pin = false) {
    return vorl_read_locked(entry, [&](vorl_entry_t* e) -> s32 {
        vorl_packetizer_t* packetizer = entry_half(e, send)->packetizer;
        if (!packetizer) return VORL_EPARAM;
        if (pin) packetizer_get(packetizer);
        s32 ret = call(packetizer);
        if (pin) packetizer_put(packetizer);
        return ret;
    });
}

/* The lookup and release of an exported call without any trace line; VORL_EPARAM for a
 * bad handle. */
template <typename Body>
s32 vorl_api_run_quiet(VORL_HANDLE handle, Body body) {
    vorl_entry_t* entry = get_entry_by_handle(handle);
    if (!entry) return VORL_EPARAM;
    s32 ret = body(entry);
    put_entry(entry);
    return ret;
}

/* The full frame, except that the results in `routine` get no error trace. */
template <typename Body>
s32 vorl_api_run_routine(VORL_HANDLE handle, const char* func, int line, Body body,
                         std::initializer_list<s32> routine) {
    vorl_entry_t* entry = vorl_api_get_entry(handle, func, line);
    if (!entry) return VORL_EPARAM;
    s32 ret = body(entry);
    for (s32 code : routine) {
        if (ret == code) return vorl_api_put_entry_routine(entry, ret, func, line);
    }
    return vorl_api_put_entry(entry, ret, func, line);
}
/* VORL_API_RUN_ROUTINE(handle, body, routine codes...) */
#define VORL_API_RUN_ROUTINE(handle, body, ...) \
    vorl_api_run_routine((handle), __func__, __LINE__, (body), {__VA_ARGS__})

#endif /* SOURCE_CORE_VORL_API_CALL_H */
