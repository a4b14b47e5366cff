/*
 * vorl_hook_walk.h - the commands' walk over every instance (handle 0) and the removal
 * of every hook of every instance.
 */
#ifndef SOURCE_HOOK_VORL_HOOK_WALK_H
#define SOURCE_HOOK_VORL_HOOK_WALK_H

#include "source/hook/vorl_hook.h"

/* Handles are below this bound (the handle table's largest size). */
#define VORL_HOOK_MAX_HANDLE 4200

/* Runs `action` on every instance in handle order, each referenced for the call and
 * released after it; an instance gone meanwhile is skipped. The number visited. */
s32 hook_for_each_entry(s32 (*action)(vorl_entry_t* entry, void* ctx), void* ctx);
/* Removes every hook of points 1..8 of every instance, closing capture files, then
 * resets the wrapper callback watch. */
void hook_unregister_all(void);

#endif /* SOURCE_HOOK_VORL_HOOK_WALK_H */
