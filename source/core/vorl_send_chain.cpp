// The send chain from the media stage down to the transport.
#include "source/core/vorl_send_chain.h"

#include "source/adapter/vorl_nadp.h"
#include "source/common/vorl_core_services.h"
#include "source/common/vorl_log.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_hook_point.h"
#include "source/media/vorl_media.h"
#include "source/packetizer/vorl_packetizer.h"
#include "source/transport/vorl_netchannel.h"
#include "source/transport/vorl_transport.h"

namespace {

// A hook point of the sending layer's instance; VORL_OK when no hooks are installed.
s32 run_hook(s32 (*vorl_core_services_t::*point)(const log_level_t*, vorl_pkt_t*), const log_level_t* level,
             vorl_pkt_t* packet) {
    const vorl_core_services_t* core = vorl_core_services();
    auto hook = core ? core->*point : nullptr;
    return hook ? hook(level, packet) : VORL_OK;
}

}  // namespace

s32 vorl_netadapter_send(void* netchannels, vorl_pkt_t* packet, u32 flags) {
    auto* channels = static_cast<vorl_netchannel_t*>(netchannels);
    if (!channels || !packet) return VORL_EPARAM;
    vorl_netchannel_t* channel = (packet->flags & PKT_FB_MSG) ? &channels[1] : &channels[0];
    if (!channel->adapter) return VORL_EPARAM;
    if (run_hook(&vorl_core_services_t::hook_presend_buf, channel->adapter->log_level, packet) == VORL_HK_DROP)
        return VORL_HK_DROP;
    return nadp_app_send(channel->adapter, packet, static_cast<s32>(flags));
}

s32 vorl_transport_send(void* context, vorl_pkt_t* packet, u32 flags) {
    auto* channel = static_cast<vorl_netchannel_t*>(context);
    if (!channel || !channel->adapter) return VORL_EPARAM;
    if (!channel->transport) return VORL_ENOTINITED;
    if (run_hook(&vorl_core_services_t::hook_presend, channel->adapter->log_level, packet) == VORL_HK_DROP)
        return VORL_HK_DROP;
    return transport_app_send(channel->transport, packet, static_cast<s32>(flags));
}

s32 vorl_media_send(void* media_field, vorl_frame_t* frame, u32 flags) {
    vorl_media_t* media = media_field ? *static_cast<vorl_media_t**>(media_field) : nullptr;
    if (!media || !frame) return VORL_EPARAM;
    return media_app_send(media, frame, flags);
}

s32 vorl_packetizer_send(void* packetizer_field, vorl_pkt_t* packet, u32 flags) {
    vorl_entry_t* entry = nullptr;
    vorl_packetizer_t* packetizer = entry_field_packetizer(packetizer_field, &entry);
    if (!packetizer) return VORL_EPARAM;
    if (vorl_hook_recv(HK_PREPKT, entry, packet, 0) == VORL_HK_DROP) return VORL_HK_DROP;
    return packetizer_app_send(packetizer, packet, flags);
}
