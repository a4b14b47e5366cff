// Automatic pairing of a receiving video instance with the receiving audio instance of
// the same remote system, found by the A/V-sync id their peers announce.
#include "source/core/vorl_auto_avsync.h"

#include <string.h>

#include "source/core/vorl_api.h"
#include "source/core/vorl_api_call.h"
#include "source/core/vorl_system.h"
#include "source/media/vorl_media.h"
#include "source/packetizer/vorl_packetizer.h"

namespace {

constexpr s32 kRemoteIdSize = 256;

// What a receive instance is, for the pairing.
enum class RecvKind { kNone, kVideo, kAudio };

// A started receive half of a video or an audio instance (audio: either stage is audio).
RecvKind recv_kind(vorl_entry_t* entry) {
    RecvKind kind = RecvKind::kNone;
    vorl_read_locked(entry, [&](vorl_entry_t* e) {
        if (e->recv.packetizer && e->recv.enabled == 1) {
            kind = entry_is_audio(e) ? RecvKind::kAudio : RecvKind::kVideo;
        }
        return VORL_OK;
    });
    return kind;
}

// The id the remote peer of the receive half announced.
struct RemoteId {
    char bytes[kRemoteIdSize];
    s32 len;
    s32 ret;
    bool usable() const { return ret == VORL_OK && len > 0 && bytes[0] != '\0'; }
    bool matches(const RemoteId& other) const { return len == other.len && memcmp(bytes, other.bytes, static_cast<size_t>(len)) == 0; }
};

RemoteId remote_id(vorl_entry_t* entry) {
    RemoteId id{};
    id.len = kRemoteIdSize;
    vorl_packetizer_t* packetizer = entry_pin_packetizer(entry, FALSE);
    id.ret = packetizer ? packetizer_get_remote_avsync_id(packetizer, id.bytes, &id.len) : VORL_EPARAM;
    packetizer_put(packetizer);
    // A length the buffer cannot hold is no id.
    if (id.len < 0 || id.len > kRemoteIdSize) id.len = 0;
    return id;
}

void set_auto_synced(vorl_entry_t* entry, BOOL32 value) {
    if (!entry) return;
    vorl_write_locked(entry, [&](vorl_entry_t* e) {
        __atomic_store_n(&e->auto_synced, value, __ATOMIC_RELAXED);
        return VORL_OK;
    });
}

bool library_in_use() { return vorl_atomic_read(&vorl_system.initted) != 0; }

// The first handle from `from` on whose slot holds an instance, or VORL_INVALID_HANDLE
// at the end of the table. The table lock is held only for the search.
VORL_HANDLE next_used_handle(VORL_HANDLE from) {
    vorl_entry_manager_t* m = &vorl_system.entry_manager;
    if (!m->rwlock) return VORL_INVALID_HANDLE;
    VORL_HANDLE found = VORL_INVALID_HANDLE;
    SDL_RwlockRdlock(m->rwlock);
    for (s32 i = static_cast<s32>(from); i < m->total; ++i) {
        if (m->entries[i].used && m->entries[i].entry) {
            found = static_cast<VORL_HANDLE>(i);
            break;
        }
    }
    SDL_RwlockUnlock(m->rwlock);
    return found;
}

// Keeps the present pairing when the partner is still a matching audio receiver.
bool keep_pairing(vorl_entry_t* video, vorl_entry_t* partner, VORL_HANDLE partner_handle) {
    if (!partner || recv_kind(partner) != RecvKind::kAudio) return false;
    RemoteId mine = remote_id(video);
    RemoteId theirs = remote_id(partner);
    if (!mine.usable() || !theirs.usable() || !mine.matches(theirs)) return false;
    return vorl_set_recv_avsync(video->handle, partner_handle) == VORL_OK;
}

// Pairs with a matching candidate and records how the pairing went.
s32 pair_with(vorl_entry_t* video, vorl_entry_t* audio) {
    s32 ret = vorl_set_recv_avsync(video->handle, audio->handle);
    if (ret == VORL_ECONFLICT) return ret;
    set_auto_synced(video, ret == VORL_OK);
    set_auto_synced(audio, ret == VORL_OK);
    return ret;
}

}  // namespace

s32 vorl_auto_recv_avsync(vorl_entry_t* video) {
    if (!video || recv_kind(video) != RecvKind::kVideo) return VORL_EPARAM;
    VORL_HANDLE partner_handle = vorl_sync_partner(video);
    if (partner_handle != VORL_INVALID_HANDLE) {
        vorl_entry_t* partner = get_entry_by_handle(partner_handle);
        if (keep_pairing(video, partner, partner_handle)) {
            set_auto_synced(video, TRUE);
            set_auto_synced(partner, TRUE);
            put_entry(partner);
            return VORL_OK;
        }
        vorl_set_recv_avsync(video->handle, VORL_INVALID_HANDLE);
        set_auto_synced(video, FALSE);
        set_auto_synced(partner, FALSE);
        put_entry(partner);
    }
    RemoteId mine = remote_id(video);
    if (!mine.usable() || !library_in_use()) return VORL_OK;
    s32 result = VORL_OK;
    for (VORL_HANDLE h = next_used_handle(1); h != VORL_INVALID_HANDLE; h = next_used_handle(h + 1)) {
        if (!library_in_use()) break;
        vorl_entry_t* candidate = get_entry_by_handle(h);
        if (!candidate) continue;
        if (recv_kind(candidate) == RecvKind::kAudio) {
            RemoteId theirs = remote_id(candidate);
            if (theirs.ret == VORL_OK && mine.matches(theirs)) {
                s32 ret = pair_with(video, candidate);
                put_entry(candidate);
                return ret;
            }
            result = VORL_ENOTEXIST;
        }
        put_entry(candidate);
    }
    return result;
}

s32 vorl_auto_recv_avunsync(vorl_entry_t* video) {
    if (!video) return VORL_EPARAM;
    VORL_HANDLE partner_handle = VORL_INVALID_HANDLE;
    bool undoable = vorl_read_locked(video, [&](vorl_entry_t* e) -> s32 {
        partner_handle = e->sync_with;
        return e->recv.packetizer && !entry_is_audio(e) && e->auto_synced && e->sync_with != VORL_INVALID_HANDLE;
    });
    if (!undoable) return VORL_EPARAM;
    vorl_set_recv_avsync(video->handle, VORL_INVALID_HANDLE);
    set_auto_synced(video, FALSE);
    vorl_entry_t* partner = get_entry_by_handle(partner_handle);
    set_auto_synced(partner, FALSE);
    put_entry(partner);
    return VORL_OK;
}
