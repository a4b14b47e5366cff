// The registered table of core services.
#include "source/common/vorl_core_services.h"

namespace {

// The installed table; it stays null until a table is registered.
const vorl_core_services_t* g_services = nullptr;

template <typename... Slot>
bool all_set(Slot... slots) {
    // A slot added to the table and not listed here fails to build.
    static_assert(sizeof...(slots) * sizeof(void (*)(void)) == sizeof(vorl_core_services_t), "list every slot");
    // A fold over && that is true only when every slot is set. The assert above requires the
    // listed slots to add up to the table's size.
    return (... && (slots != nullptr));
}

bool complete(const vorl_core_services_t* s) {
    return all_set(s->recv_add_transport, s->recv_del_transport, s->alloc_global_pkt, s->get_entry_by_adapter,
                   s->put_entry, s->entry_rwlock, s->entry_log_level, s->entry_handle, s->alloc_entry_pkt,
                   s->hook_postrecv, s->nadp_recv, s->hold_entry, s->entry_netchannel, s->entry_send_pool,
                   s->hook_presend_buf, s->hook_presend, s->media_hook_preframe, s->media_leave_pace,
                   s->entry_of_level, s->entry_is_audio, s->get_send_bandwidth, s->set_send_bandwidth,
                   s->get_send_receivers, s->hook_lists, s->entry_by_handle, s->entry_has_packetizer,
                   s->hook_send, s->hook_status, s->hook_packetizer, s->entry_recv_packet_cb,
                   s->set_entry_recv_packet_cb, s->entry_epids, s->reset_recv_media, s->set_recv_ptype,
                   s->entry_recv_pool, s->entry_has_frame_cb);
}

}  // namespace

s32 vorl_core_services_register(const vorl_core_services_t* services) {
    // Null passes and removes the table. A table with an empty slot is refused, and the table
    // installed before stays.
    if (services && !complete(services)) return VORL_EPARAM;
    // The release store pairs with the acquire load below, so a reader that sees the pointer also
    // sees the slots written before registration.
    __atomic_store_n(&g_services, services, __ATOMIC_RELEASE);
    return VORL_OK;
}

const vorl_core_services_t* vorl_core_services(void) { return __atomic_load_n(&g_services, __ATOMIC_ACQUIRE); }
