// The send policy's latency and status entry points.
#include "source/core/vorl_policy.h"

s32 policy_send_set_latency(vorl_entry_t*, u32) { return VORL_OK; }

s32 policy_get_send_status(vorl_entry_t*, vorl_policy_status_t*) { return VORL_OK; }
