// The core services over the real instances.
#include "source/core/vorl_entry_services.h"

#include "source/adapter/vorl_nadp.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_hook_point.h"
#include "source/core/vorl_system.h"
#include "source/media/vorl_media.h"

namespace {

// Resolves the instance through the adapter's log_level; a null adapter yields null without any
// lookup.
vorl_entry_t* by_adapter(vorl_nadp_t* adapter) { return adapter ? get_entry_by_level(adapter->log_level) : nullptr; }
// Each accessor here maps a null entry to null or VORL_INVALID_HANDLE, so a failed lookup can be
// passed straight in by the caller.
vorl_rwlock_t* rwlock_of(vorl_entry_t* entry) { return entry ? entry->rwlock : nullptr; }
const log_level_t* level_of(vorl_entry_t* entry) { return entry ? &entry->log_level : nullptr; }
VORL_HANDLE handle_of(vorl_entry_t* entry) { return entry ? entry->handle : VORL_INVALID_HANDLE; }
vorl_pkt_pool_t* send_pool_of(vorl_entry_t* entry) { return entry ? entry->send.pkt_pool : nullptr; }
vorl_pkt_pool_t* recv_pool_of(vorl_entry_t* entry) { return entry ? entry->recv.pkt_pool : nullptr; }
// A null entry counts as not audio.
BOOL32 is_audio(vorl_entry_t* entry) { return entry && entry_is_audio(entry); }

// Both receive registrations go to the process-wide receive task pool in vorl_system.
s32 recv_add(vorl_transport_t* trans) { return vorl_recv_add_entry(&vorl_system.recv_task_pool, trans); }
s32 recv_del(vorl_transport_t* trans) { return vorl_recv_del_entry(&vorl_system.recv_task_pool, trans); }

s32 hook_postrecv(vorl_entry_t* entry, vorl_pkt_t* packet) { return vorl_hook_recv(HK_POSTRECV, entry, packet, 0); }

// The sending layer's thread keeps its instance alive; its hooks are guarded on their own.
s32 hook_presend_buf(const log_level_t* level, vorl_pkt_t* packet) {
    return vorl_hook_recv(HK_PRESEND_BUF, entry_of_level(level), packet, 0);
}

s32 hook_presend(const log_level_t* level, vorl_pkt_t* packet) {
    return vorl_hook_recv(HK_PRESEND, entry_of_level(level), packet, 0);
}

s32 hook_preframe(vorl_media_t* media, vorl_frame_t* frame) {
    // Every frame passes here: without hooks at the point there is nothing to hold the
    // instance for (the sender's call holds it meanwhile).
    vorl_entry_t* owner = media ? entry_of_level(__atomic_load_n(&media->log_level, __ATOMIC_ACQUIRE)) : nullptr;
    // An empty hook list is one whose head links to itself; this test uses the level's entry
    // without a counted reference, so frames with no hook at this point cost no lookup.
    if (!owner || __atomic_load_n(&owner->hooks[HK_PREFRAME].next, __ATOMIC_ACQUIRE) == &owner->hooks[HK_PREFRAME])
        return VORL_OK;
    // A counted reference is taken only here; a null result lets the frame pass with VORL_OK, and
    // put_entry below balances a successful lookup.
    vorl_entry_t* entry = get_entry_by_media(media);
    if (!entry) return VORL_OK;
    s32 ret = vorl_hook_recv(HK_PREFRAME, entry, frame, 0);
    put_entry(entry);
    return ret;
}

BOOL32 has_packetizer(vorl_entry_t* entry, BOOL32 send) {
    // Picks the send or receive packetizer by the flag; a null entry gives FALSE.
    return entry && (send ? entry->send.packetizer : entry->recv.packetizer) != nullptr;
}

void leave_pace(vorl_media_t* media) { vorl_media_disable_pace(&vorl_system.recv_frame_pool, media); }

// The packetizer's own passes of points 3 and 7 (is_out_hook 1).
s32 hook_packetizer(s32 point, vorl_entry_t* entry, vorl_pkt_t* packet) {
    return vorl_hook_recv(point, entry, packet, 1);
}

recv_rtp_cb recv_packet_cb_of(vorl_entry_t* entry, void** ext) {
    // *ext is written even for a null entry, so the caller's variable is never left unset.
    if (ext) *ext = entry ? entry->recv_packet_cb_ext : nullptr;
    return entry ? entry->recv_packet_cb : nullptr;
}

void set_recv_packet_cb(vorl_entry_t* entry, recv_rtp_cb callback, void* ext) {
    // The callback and its ext are stored one after the other with no lock taken here.
    if (!entry) return;
    entry->recv_packet_cb = callback;
    entry->recv_packet_cb_ext = ext;
}

void epids_of(vorl_entry_t* entry, u64* rtp_epid, u64* rtcp_epid) {
    // Each requested id is 0 for a null entry; null out pointers are skipped.
    if (rtp_epid) *rtp_epid = entry ? entry->rtp_epid : 0;
    if (rtcp_epid) *rtcp_epid = entry ? entry->rtcp_epid : 0;
}

s32 reset_recv_media(vorl_entry_t* entry) {
    // VORL_ENOTINITED covers both a null entry and a receive half without a media stage.
    return entry && entry->recv.media_parse ? media_reset_recv(entry->recv.media_parse) : VORL_ENOTINITED;
}

void set_recv_ptype(vorl_entry_t* entry, u32 ptype) {
    if (entry) entry->recv.ptype = ptype;
}

// Turns the callback pointer into TRUE or FALSE.
BOOL32 has_frame_cb(vorl_entry_t* entry) { return entry && entry->async_recv_cb ? TRUE : FALSE; }

// Positional initializer: the order must match the fields of vorl_core_services_t, and swapping
// two members of the same signature would still compile.
const vorl_core_services_t kServices = {
    recv_add,
    recv_del,
    vorl_alloc_global_pkt,
    by_adapter,
    put_entry,
    rwlock_of,
    level_of,
    handle_of,
    vorl_alloc_entry_pkt,
    hook_postrecv,
    nadp_recv,
    hold_entry,
    entry_netchannel,
    send_pool_of,
    hook_presend_buf,
    hook_presend,
    hook_preframe,
    leave_pace,
    entry_of_level,
    is_audio,
    vorl_get_send_bandwidth_locked,
    vorl_set_send_bandwidth_locked,
    vorl_get_send_receivers_locked,
    vorl_hook_lists,
    get_entry_by_handle,
    has_packetizer,
    vorl_hook_send,
    vorl_hook_status,
    hook_packetizer,
    recv_packet_cb_of,
    set_recv_packet_cb,
    epids_of,
    reset_recv_media,
    set_recv_ptype,
    recv_pool_of,
    has_frame_cb,
};

}  // namespace

// Returns the address of the single static table, the same on every call.
const vorl_core_services_t* vorl_entry_services(void) { return &kServices; }

// Registers that same table through vorl_core_services_register.
void vorl_entry_services_register(void) { vorl_core_services_register(&kServices); }
