// Registry of multiplexer implementations and the mux_ entry points of the transport.
#include "source/transport/vorl_net_mux.h"

#include <pthread.h>

#include "source/common/vorl_core_services.h"
#include "source/common/vorl_list.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_registry.h"

namespace {

vorl_impl_registry<vorl_net_mux_t> g_registry{VORL_REGISTRY_NEWEST_FIRST};
pthread_once_t init_once = PTHREAD_ONCE_INIT;
// Stays VORL_ENOMEMORY until init_registry has run, then holds that run's result for every later
// caller.
s32 init_result = VORL_ENOMEMORY;

// The port multiplexer is set up only after the registry started; when the registry fails, it is
// never registered.
void init_registry() {
    init_result = g_registry.init();
    if (init_result == VORL_OK) port_multiplex_init();
}

}  // namespace

s32 vorl_net_mux_init(void) {
    // pthread_once runs init_registry a single time even with concurrent callers, and each call
    // returns the same stored result.
    pthread_once(&init_once, init_registry);
    return init_result;
}

s32 register_net_mux(vorl_net_mux_t* tmpl) {
    // Registration is refused until vorl_net_mux_init has brought the registry up.
    if (!tmpl || !g_registry.inited()) return VORL_EPARAM;
    g_registry.add(tmpl);  // a template registered already stays where it is
    return VORL_OK;
}

vorl_net_mux_t* mux_find_instance(vorl_net_mux_cfg_t* cfg) {
    if (!cfg) return nullptr;
    vorl_net_mux_t* found = nullptr;
    g_registry.first([&](vorl_net_mux_t* impl) {
        // The walk stops at the first implementation whose find_instance returns non-null.
        // Implementations without a find_instance are passed over.
        return impl->ops.find_instance && (found = impl->ops.find_instance(cfg)) != nullptr;
    });
    return found;
}

vorl_net_mux_t* mux_create_instance(vorl_transport_t* trans, vorl_net_mux_cfg_t* cfg) {
    if (!trans || !cfg) return nullptr;
    // The predicate accepts the first entry, which with VORL_REGISTRY_NEWEST_FIRST is the most
    // recently registered template.
    vorl_net_mux_t* impl = g_registry.first([](vorl_net_mux_t*) { return true; });  // the newest
    if (!impl || !impl->ops.create_instance) return nullptr;
    vorl_net_mux_t* mux = impl->ops.create_instance(cfg);
    if (!mux) return nullptr;
    const vorl_core_services_t* core = vorl_core_services();
    // A multiplexer is useless without its receive packet, so without one the new instance is
    // destroyed through its own ops.
    mux->cache_packet = core ? core->alloc_global_pkt(VORL_PKT_MAX_DATA) : nullptr;
    if (!mux->cache_packet) {
        mux->ops.destroy_instance(mux);
        return nullptr;
    }
    mux->transport = trans;
    mux->cfg = *cfg;
    // Both references start at 1, held by the creator.
    vorl_atomic_set(&mux->cache_packet->ref, 1);
    vorl_atomic_set(&mux->instance.ref, 1);
    return mux;
}

s32 mux_destroy_instance(vorl_net_mux_t* mux) {
    if (!mux || !mux->ops.destroy_instance) return VORL_EPARAM;
    // The packet pointer is read first, because a successful destroy_instance frees mux.
    vorl_pkt_t* pkt = mux->cache_packet;
    s32 ret = mux->ops.destroy_instance(mux);
    // The receive packet goes only with the multiplexer: a refused destruction keeps both.
    if (ret == VORL_OK) vorl_pkt_put(pkt);
    return ret;
}

s32 mux_add_channel(vorl_net_mux_t* mux, vorl_netchannel_t* channel, const void* key, s32 key_len) {
    // A negative key_len is refused here before it is passed on as unsigned.
    if (!mux || !channel || !key || !mux->ops.add_channel || key_len < 0) return VORL_EPARAM;
    return mux->ops.add_channel(mux, channel, key, static_cast<u32>(key_len));
}

s32 mux_del_channel(vorl_net_mux_t* mux, vorl_netchannel_t* channel, const void* key, s32 key_len) {
    if (!mux || !channel || !key || !mux->ops.del_channel || key_len < 0) return VORL_EPARAM;
    return mux->ops.del_channel(mux, channel, key, static_cast<u32>(key_len));
}

s32 mux_find_channels(vorl_net_mux_t* mux, vorl_pkt_t* packet, vorl_netchannel_t** list, u32 list_size, u32* count) {
    if (!mux || !packet || !list || !count || !mux->ops.find_channels) return VORL_EPARAM;
    return mux->ops.find_channels(mux, packet, list, list_size, count);
}

void mux_dump_instance(vorl_net_mux_t* mux) {
    if (mux && mux->ops.dump_instance) mux->ops.dump_instance(mux);
}
