/*
 * vorl_auto_avsync.h - automatic lip synchronisation of receive instances: a receiving
 * video instance is paired with the receiving audio instance whose remote peer announced
 * the same A/V-sync id (the same remote system); the first such audio instance in handle
 * order wins. The pace tasks run the check for their video stages about every 5 s.
 */
#ifndef SOURCE_CORE_VORL_AUTO_AVSYNC_H
#define SOURCE_CORE_VORL_AUTO_AVSYNC_H

#include "source/core/vorl_entry.h"
#include "source/os/vorl_types.h"

/* The instance's lip-sync partner (sync_with), read under its reader lock. */
VORL_HANDLE vorl_sync_partner(vorl_entry_t* entry);

/* Keeps a pairing whose partner still matches, else undoes it and searches the handle
 * table. VORL_EPARAM for an instance that is not a started video receiver; VORL_OK (also
 * when the remote id is not known yet), the pairing's result, or VORL_ENOTEXIST when
 * audio receivers exist but none matches. The caller holds a reference on `video`. */
s32 vorl_auto_recv_avsync(vorl_entry_t* video);
/* Undoes an automatic pairing: VORL_EPARAM when there is none, else VORL_OK. */
s32 vorl_auto_recv_avunsync(vorl_entry_t* video);

#endif /* SOURCE_CORE_VORL_AUTO_AVSYNC_H */
