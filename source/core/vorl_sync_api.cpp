// The exported synchronisation functions: lip synchronisation of a receiving video and
// audio instance, stream synchronisation of a sender, and the process-wide automatic
// pairing switch and A/V-sync id.
#include <string.h>

#include "source/common/vorl_log.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_api_call.h"
#include "source/core/vorl_auto_avsync.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_system.h"
#include "source/media/vorl_media.h"
#include "source/packetizer/vorl_packetizer.h"

namespace {

// One side of a pairing: the instance and its receive stage, each referenced.
struct AvSide {
    vorl_entry_t* entry = nullptr;
    vorl_media_t* stage = nullptr;

    // False for a handle that names no instance with a receive stage (a send-only
    // instance cannot be paired).
    bool Take(VORL_HANDLE handle) {
        if (handle == VORL_INVALID_HANDLE) return true;
        if (static_cast<intptr_t>(handle) < 0) return false;
        entry = get_entry_by_handle(handle);
        stage = entry_pin_media(entry, FALSE);
        return entry && stage;
    }
    void Release() {
        put_entry(entry);
        media_put(stage);
    }
};

void set_sync_with(vorl_entry_t* entry, VORL_HANDLE partner) {
    vorl_write_locked(entry, [&](vorl_entry_t* e) {
        e->sync_with = partner;
        return VORL_OK;
    });
}

// The former partner of a side paired alone loses its pairing too.
void unpair_partner(vorl_entry_t* entry) {
    VORL_HANDLE partner = vorl_sync_partner(entry);
    if (static_cast<intptr_t>(partner) < 0) return;
    vorl_entry_t* other = get_entry_by_handle(partner);
    if (!other) return;
    set_sync_with(other, VORL_INVALID_HANDLE);
    put_entry(other);
}

s32 pair(VORL_HANDLE video, VORL_HANDLE audio) {
    if (video == VORL_INVALID_HANDLE && audio == VORL_INVALID_HANDLE) return VORL_EPARAM;
    AvSide v;
    AvSide a;
    s32 ret = VORL_EPARAM;
    if (v.Take(video) && a.Take(audio)) {
        ret = media_set_recv_avsync(v.stage, a.stage);
        bool alone = !v.entry || !a.entry;
        if (ret == VORL_OK || (alone && ret == VORL_ENOTINITED)) {
            if (!v.entry) unpair_partner(a.entry);
            if (!a.entry) unpair_partner(v.entry);
            if (v.entry) set_sync_with(v.entry, audio);
            if (a.entry) set_sync_with(a.entry, video);
            ret = VORL_OK;
        }
    }
    a.Release();
    v.Release();
    return ret;
}

s32 set_sync_param(vorl_entry_t* entry, vorl_sync_cfg_t* sync_param) {
    if (!sync_param) return VORL_EPARAM;
    vorl_packetizer_t* packetizer = nullptr;
    vorl_media_t* stage = nullptr;
    s32 ret = vorl_read_locked(entry, [&](vorl_entry_t* e) -> s32 {
        if (!entry_is_audio(e) && sync_param->sync_type != VORL_SYNC_TYPE_NONE) return VORL_EPARAM;
        if (!e->send.packetizer || !e->send.media_parse) return VORL_EPARAM;
        packetizer = e->send.packetizer;
        stage = e->send.media_parse;
        packetizer_get(packetizer);
        media_get(stage);
        return VORL_OK;
    });
    if (ret != VORL_OK) return ret;
    ret = packetizer_set_sync_cfg(packetizer, sync_param);
    packetizer_put(packetizer);
    if (ret == VORL_OK) ret = media_set_sync_cfg(stage, sync_param);
    media_put(stage);
    return ret;
}

}  // namespace

VORL_HANDLE vorl_sync_partner(vorl_entry_t* entry) {
    VORL_HANDLE partner = VORL_INVALID_HANDLE;
    vorl_read_locked(entry, [&](vorl_entry_t* e) {
        partner = e->sync_with;
        return VORL_OK;
    });
    return partner;
}

extern "C" s32 vorl_set_recv_avsync(VORL_HANDLE video, VORL_HANDLE audio) {
    vorl_api_enter_line(nullptr, VORL_INVALID_HANDLE, __func__, __LINE__);
    VORL_LOG_STATE(nullptr, -1, "v=%d a=%d\n", static_cast<int>(video), static_cast<int>(audio));
    s32 ret = pair(video, audio);
    // A pairing refused as conflicting is an answer, not a fault.
    if (ret == VORL_ECONFLICT) {
        vorl_api_exit_line(nullptr, VORL_INVALID_HANDLE, __func__, __LINE__, ret);
    } else {
        vorl_api_exit_lines(nullptr, VORL_INVALID_HANDLE, __func__, __LINE__, ret);
    }
    return ret;
}

extern "C" s32 vorl_set_sync_param(VORL_HANDLE handle, vorl_sync_cfg_t* sync_param) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return set_sync_param(e, sync_param); });
}

extern "C" s32 vorl_set_auto_avsync(BOOL32 enable) {
    if (vorl_atomic_read(&vorl_system.initted) == 0) return VORL_ENOTINITED;
    vorl_api_enter_line(nullptr, VORL_INVALID_HANDLE, __func__, __LINE__);
    __atomic_store_n(&vorl_system.auto_avsync, enable, __ATOMIC_RELAXED);
    vorl_api_exit_lines(nullptr, VORL_INVALID_HANDLE, __func__, __LINE__, VORL_OK);
    return VORL_OK;
}

extern "C" BOOL32 vorl_get_auto_avsync(void) {
    return __atomic_load_n(&vorl_system.auto_avsync, __ATOMIC_RELAXED) ? TRUE : FALSE;
}

extern "C" s32 vorl_get_avsync_id(char* id, s32 len) {
    // A length of 0 or less has no room, not even for the terminator.
    if (!id || len <= 0) return VORL_EPARAM;
    strncpy(id, vorl_system.id, static_cast<size_t>(len));
    id[len - 1] = '\0';
    return VORL_OK;
}
