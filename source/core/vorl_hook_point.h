/*
 * vorl_hook_point.h - running the hooks of one point of an instance's chains on a packet
 * or frame, and injecting a packet or frame into a chain at a point.
 */
#ifndef SOURCE_CORE_VORL_HOOK_POINT_H
#define SOURCE_CORE_VORL_HOOK_POINT_H

#include "source/hook/vorl_hook.h"
#include "source/os/vorl_types.h"

/* Runs the hooks of `point` on `item` (a packet, or a frame at points 4 and 8), in list
 * order. A hook runs when it has no context or its context's is_out_hook equals
 * `is_out_hook` (1 inside the packetizers, 0 on the chain paths). A packet injected at
 * this very point passes over its hooks. VORL_HK_DROP as soon as a hook drops the item,
 * else the last hook's result (VORL_OK when none ran). */
s32 vorl_hook_recv(s32 point, vorl_entry_t* entry, void* item, u16 is_out_hook);

/* Injects a packet (points 1, 2, 3, 5, 6, 7) or a frame (point 8) at `point`: marks it
 * as injected there, then, under the instance's reader lock, enters the chain stage
 * where that point's hooks run; the stage's result. Point 4 does nothing (VORL_OK);
 * point 0 gives VORL_ENOTSUPP; a null instance or item, or a point outside 0..8,
 * VORL_EPARAM. */
s32 vorl_hook_send(s32 point, vorl_entry_t* entry, void* item, u32 flags);

#endif /* SOURCE_CORE_VORL_HOOK_POINT_H */
