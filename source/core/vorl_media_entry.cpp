// What the media implementations need of the instance that owns a stage.
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_entry.h"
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
    return frame;
}
