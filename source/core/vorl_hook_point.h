/*
 * vorl_hook_point.h - the hook lists of an instance: registering hooks, running the hooks
 * of one point of its chains on a packet or frame, and injecting a packet or frame into
 * a chain at a point.
 */
#ifndef SOURCE_CORE_VORL_HOOK_POINT_H
#define SOURCE_CORE_VORL_HOOK_POINT_H

#include "source/common/vorl_core_services.h"
#include "source/hook/vorl_hook.h"
#include "source/os/vorl_types.h"

/* Appends `hook` to the list of its context's point, under the instance's writer lock.
 * VORL_EPARAM for a null argument, a hook without context or a point outside 1..8;
 * VORL_ECONFLICT when the record is on a list already. The caller holds no lock of the
 * instance. */
s32 vorl_register_hook(vorl_entry_t* entry, vorl_hook* hook);
/* Unlinks it under the same lock; VORL_EPARAM when it is not on a list of `entry`. */
s32 vorl_unregister_hook(vorl_entry_t* entry, vorl_hook* hook);
/* Removes every hook of points 1..8 of the instance: unlinks them under the writer lock,
 * then calls each node's `release` (when set) outside the locks. */
void vorl_unregister_hooks(vorl_entry_t* entry);
/* Runs `body` on the list head of `point`: with `change`, under the writer lock and the
 * walkers' lock; else under the reader lock and the walkers' lock. The body's result, or
 * VORL_EPARAM for a null instance or body or a point outside 1..8. */
s32 vorl_hook_lists(vorl_entry_t* entry, s32 point, BOOL32 change, vorl_hook_list_body body, void* ctx);

/* Runs every hook of `point` on `item` (a packet, or a frame at points 4 and 8), in list
 * order. `is_out_hook` is 1 when a packetizer shows the packet from inside, 0 on the
 * chain paths; it does not choose the hooks. A packet injected at this very point passes
 * over its hooks, and so does one the hooks of point 3 or 7 have seen already (marked
 * PKT_RECV_HOOKED or PKT_SEND_HOOKED on the first pass). A packet a packetizer shows at
 * point 7 without a media-stage view gets its packetizer view as that view.
 * VORL_HK_DROP as soon as a hook drops the item, else the last hook's result (VORL_OK
 * when none ran). */
s32 vorl_hook_recv(s32 point, vorl_entry_t* entry, void* item, u16 is_out_hook);

/* Injects a packet (points 1, 2, 3, 5, 6, 7) or a frame (point 8) at `point`: marks it
 * as injected there, then, under the instance's reader lock, enters the chain stage
 * where that point's hooks run; the stage's result. Point 4 does nothing (VORL_OK);
 * point 0 gives VORL_ENOTSUPP; a null instance or item, or a point outside 0..8,
 * VORL_EPARAM. */
s32 vorl_hook_send(s32 point, vorl_entry_t* entry, void* item, u32 flags);

/* What the debug hooks read of an instance: the groups `what` (VORL_HOOK_STATUS_*) of
 * `status`, under the instance's reader lock. */
void vorl_hook_status(vorl_entry_t* entry, u32 what, vorl_hook_status_t* status);

#endif /* SOURCE_CORE_VORL_HOOK_POINT_H */
