// A complete core services table for tests and benchmarks that run layers without the
// core: receive tasks on a pool the caller owns, every other slot a neutral answer (no
// owner, no packet, hooks pass, VORL_ENOTINITED). Callers overwrite the slots they need
// and install the table with vorl_core_services_register.
#ifndef TESTS_SUPPORT_FAKE_CORE_SERVICES_H
#define TESTS_SUPPORT_FAKE_CORE_SERVICES_H

#include "source/common/vorl_core_services.h"
#include "source/core/vorl_recv_task.h"

namespace testsupport {

// The receive tasks the fake table registers transports with.
inline recv_task_pool*& FakeRecvTasks() {
    static recv_task_pool* pool = nullptr;
    return pool;
}

namespace fake_core {

inline s32 recv_add(vorl_transport_t* trans) { return vorl_recv_add_entry(FakeRecvTasks(), trans); }
inline s32 recv_del(vorl_transport_t* trans) { return vorl_recv_del_entry(FakeRecvTasks(), trans); }
inline vorl_pkt_t* no_global_pkt(s32) { return nullptr; }
inline vorl_entry_t* no_owner(vorl_nadp_t*) { return nullptr; }
inline void no_reference(vorl_entry_t*) {}
inline vorl_rwlock_t* no_lock(vorl_entry_t*) { return nullptr; }
inline const log_level_t* no_level(vorl_entry_t*) { return nullptr; }
inline VORL_HANDLE no_handle(vorl_entry_t*) { return VORL_INVALID_HANDLE; }
inline vorl_pkt_t* no_entry_pkt(vorl_entry_t*, s32) { return nullptr; }
inline s32 hook_passes(vorl_entry_t*, vorl_pkt_t*) { return VORL_OK; }
inline s32 no_adapter(vorl_nadp_t*, vorl_pkt_t*, s32) { return VORL_ENOTINITED; }
inline vorl_netchannel_t* no_channel(vorl_entry_t*, s32) { return nullptr; }
inline vorl_pkt_pool_t* no_pool(vorl_entry_t*) { return nullptr; }
inline s32 send_hook_passes(const log_level_t*, vorl_pkt_t*) { return VORL_OK; }
inline s32 frame_hook_passes(vorl_media_t*, vorl_frame_t*) { return VORL_OK; }
inline void no_pace(vorl_media_t*) {}
inline vorl_entry_t* no_entry_of_level(const log_level_t*) { return nullptr; }
inline BOOL32 not_audio(vorl_entry_t*) { return FALSE; }
inline s32 no_bandwidth(vorl_entry_t*, vorl_bw_cfg_t*) { return VORL_ENOTINITED; }
inline s32 no_set_bandwidth(vorl_entry_t*, const vorl_bw_cfg_t*) { return VORL_ENOTINITED; }
inline s32 no_receivers(vorl_entry_t*, u32* number, vorl_send_receiver_t*) {
    if (number) *number = 0;
    return VORL_ENOTINITED;
}

inline s32 no_hook_lists(vorl_entry_t*, s32, BOOL32, s32 (*)(vorl_list_t*, void*), void*) { return VORL_EPARAM; }
inline vorl_entry_t* no_entry_by_handle(VORL_HANDLE) { return nullptr; }
inline BOOL32 no_packetizer(vorl_entry_t*, BOOL32) { return FALSE; }
inline s32 no_hook_send(s32, vorl_entry_t*, void*, u32) { return VORL_EPARAM; }
inline void no_hook_status(vorl_entry_t*, u32, vorl_hook_status_t*) {}
inline s32 packetizer_hook_passes(s32, vorl_entry_t*, vorl_pkt_t*) { return VORL_OK; }
inline recv_rtp_cb no_recv_packet_cb(vorl_entry_t*, void** ext) {
    if (ext) *ext = nullptr;
    return nullptr;
}
inline void no_set_recv_packet_cb(vorl_entry_t*, recv_rtp_cb, void*) {}
inline void no_epids(vorl_entry_t*, u64* rtp_epid, u64* rtcp_epid) {
    if (rtp_epid) *rtp_epid = 0;
    if (rtcp_epid) *rtcp_epid = 0;
}
inline s32 no_recv_media(vorl_entry_t*) { return VORL_ENOTINITED; }
inline void no_recv_ptype(vorl_entry_t*, u32) {}
inline BOOL32 no_frame_cb(vorl_entry_t*) { return FALSE; }

}  // namespace fake_core

// The table with receive tasks on `tasks` (null: none, so no transport can be made).
inline vorl_core_services_t FakeCoreServices(recv_task_pool* tasks) {
    using namespace fake_core;
    FakeRecvTasks() = tasks;
    return vorl_core_services_t{
        recv_add,     recv_del,         no_global_pkt,      no_owner,          no_reference,
        no_lock,      no_level,         no_handle,          no_entry_pkt,      hook_passes,
        no_adapter,   no_reference,     no_channel,         no_pool,           send_hook_passes,
        send_hook_passes, frame_hook_passes, no_pace,       no_entry_of_level, not_audio,
        no_bandwidth, no_set_bandwidth, no_receivers,  no_hook_lists,     no_entry_by_handle,
        no_packetizer, no_hook_send, no_hook_status, packetizer_hook_passes, no_recv_packet_cb,
        no_set_recv_packet_cb, no_epids, no_recv_media, no_recv_ptype, no_pool,
        no_frame_cb,
    };
}

}  // namespace testsupport

#endif  // TESTS_SUPPORT_FAKE_CORE_SERVICES_H
