// The instance links of the send chain: into the media stage and on to the packetizer.
#include "source/core/vorl_send_chain.h"

#include "source/common/vorl_log.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_hook_point.h"
#include "source/media/vorl_media.h"
#include "source/packetizer/vorl_packetizer.h"

// The field holds the address of the half's media stage pointer. A null address and a null stored
// stage both return VORL_EPARAM before media_app_send is reached.
s32 vorl_media_send(void* media_field, vorl_frame_t* frame, u32 flags) {
    vorl_media_t* media = media_field ? *static_cast<vorl_media_t**>(media_field) : nullptr;
    if (!media || !frame) return VORL_EPARAM;
    return media_app_send(media, frame, flags);
}

s32 vorl_packetizer_send(void* packetizer_field, vorl_pkt_t* packet, u32 flags) {
    vorl_entry_t* entry = nullptr;
    // Resolves the packetizer from the field's address and fills `entry` with its instance, which
    // the hook below is given.
    vorl_packetizer_t* packetizer = entry_field_packetizer(packetizer_field, &entry);
    if (!packetizer) return VORL_EPARAM;
    // A dropping hook ends the call here, so the packetizer never sees the packet.
    if (vorl_hook_recv(HK_PREPKT, entry, packet, 0) == VORL_HK_DROP) return VORL_HK_DROP;
    return packetizer_app_send(packetizer, packet, flags);
}
