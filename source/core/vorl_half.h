/*
 * vorl_half.h - what the core uses of the start of an instance's halves besides the
 * exported start and stop functions.
 */
#ifndef SOURCE_CORE_VORL_HALF_H
#define SOURCE_CORE_VORL_HALF_H

#include "source/core/vorl_entry.h"
#include "source/os/vorl_types.h"

/* Starts only the two network channels of the send half (adapter, then transport) and
 * marks the half started, as a raw RTP packet's first send does; the media stage and the
 * packetizer stay as they are. VORL_OK for a started half, VORL_ENOTSUPP without a send
 * half; a channel's failure leaves the half not started and is returned. */
s32 vorl_start_send_channels(vorl_entry_t* entry);

#endif /* SOURCE_CORE_VORL_HALF_H */
