// What the media implementations need of the instance that owns a stage.
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_system.h"
#include "source/media/vorl_media_impls.h"

u32 media_entry_recv_ptype(vorl_media_t* media) {
    vorl_entry_t* entry = get_entry_by_media(media);
    if (!entry) return VORL_UNKNOW_MEDIA;
    u32 pt = __atomic_load_n(&entry->recv.ptype, __ATOMIC_RELAXED);
    put_entry(entry);
    return pt;
}

vorl_frame_t* media_entry_frame(vorl_media_t* media, s32 size) {
    vorl_entry_t* entry = get_entry_by_media(media);
    vorl_frame_t* frame = entry ? vorl_get_entry_frame(entry, size) : nullptr;
    put_entry(entry);
    // The instance's own pool holds one frame. A legacy receiver hands up every frame one
    // packet completes only after that packet is done, so a retransmission that completes
    // its frame and the one waiting behind it needs a second: it comes from the process
    // pool rather than the frame being lost (vorl_put_frame returns each to its own pool).
    if (!frame && entry && size >= 0) frame = vorl_get_frame(&vorl_system.frame_pool, size);
    return frame;
}
