// The send data adapter's shaper bypass switches.
#include "source/adapter/vorl_nadp.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_api_call.h"
#include "source/core/vorl_entry.h"

namespace {

// Stores one of the adapter's bypass flags under the reader lock: the adapter reads it
// on every send, so it is one atomic store.
s32 store_flag(VORL_HANDLE handle, BOOL32 enable, BOOL32 vorl_nadp_t::*flag, const char* func, int line) {
    return vorl_api_run(handle, func, line, [&](vorl_entry_t* entry) {
        return vorl_read_locked(entry, [&](vorl_entry_t* e) {
            vorl_nadp_t* adapter = e->send.data_net->adapter;
            if (adapter) __atomic_store_n(&(adapter->*flag), enable, __ATOMIC_RELAXED);
            return VORL_OK;
        });
    });
}

}  // namespace

extern "C" s32 vorl_skip_aqos(VORL_HANDLE handle, BOOL32 enable) {
    return store_flag(handle, enable, &vorl_nadp_t::skip_aqos, __func__, __LINE__);
}

extern "C" s32 vorl_skip_aqos_force(VORL_HANDLE handle, BOOL32 enable) {
    return store_flag(handle, enable, &vorl_nadp_t::skip_aqos_force, __func__, __LINE__);
}
