// The discard hook and the display presets.
#include "source/hook/vorl_hooks.h"

s32 hook_set_discardspan(vorl_entry_t*, void*, hook_ext* ext) {
    u64 count = __atomic_add_fetch(&ext->loss_pkt_cnt, 1, __ATOMIC_RELAXED);
    u32 span = ext->discardspan;
    return span != 0 && count % span == 0 ? VORL_HK_DROP : VORL_OK;
}

int hook_put_discard(vorl_entry_t* entry, s32 point, u32 span) {
    hook_ext* ext = hook_ext_new(point);
    if (!ext) return 0;
    ext->discardspan = span;
    return hook_apply(entry, hook_set_discardspan, ext, span != 0);
}

void hook_apply_preset(vorl_entry_t*, s32) {}
