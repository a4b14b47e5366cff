/*
 * vorl_hooks.h - the hook kinds an operator puts on an instance: discard, and the
 * display presets of new instances.
 */
#ifndef SOURCE_HOOK_VORL_HOOKS_H
#define SOURCE_HOOK_VORL_HOOKS_H

#include "source/hook/vorl_hook.h"

/* Counts the item in loss_pkt_cnt and drops every discardspan-th one (VORL_HK_DROP). */
s32 hook_set_discardspan(vorl_entry_t* entry, void* item, hook_ext* ext);
/* Puts a discard hook with `span` at `point` (an existing one stays as it is); span 0
 * removes it. 1 on success, 0 on failure. */
int hook_put_discard(vorl_entry_t* entry, s32 point, u32 span);
/* Registers the display hook of preset `preset` (7, 8, 13, 50, 52) on the instance;
 * other values register nothing. */
void hook_apply_preset(vorl_entry_t* entry, s32 preset);

#endif /* SOURCE_HOOK_VORL_HOOKS_H */
