/*
 * vorl_policy.h - the send policy of an instance, as the stream-parameter functions
 * reach it: the expected latency and the current send status.
 */
#ifndef SOURCE_CORE_VORL_POLICY_H
#define SOURCE_CORE_VORL_POLICY_H

#include "source/common/vorl_types.h"

typedef struct vorl_entry vorl_entry_t;

typedef struct vorl_policy_status {
    u32 latency; /* ms */
} vorl_policy_status_t;

/* Accept their arguments and keep nothing: the policy does not steer latency. VORL_OK;
 * the status record is left as the caller filled it. */
s32 policy_send_set_latency(vorl_entry_t* instance, u32 latency);
s32 policy_get_send_status(vorl_entry_t* instance, vorl_policy_status_t* status);

#endif /* SOURCE_CORE_VORL_POLICY_H */
