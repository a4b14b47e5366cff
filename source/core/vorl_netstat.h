/*
 * vorl_netstat.h - statistics pass-through between an instance and its network observer
 * and send policy. Nothing in the library calls these; an operation that no
 * implementation fills answers VORL_ENOTSUPP.
 */
#ifndef SOURCE_CORE_VORL_NETSTAT_H
#define SOURCE_CORE_VORL_NETSTAT_H

#include "source/os/vorl_types.h"

typedef struct vorl_entry vorl_entry_t;
/* Its layout belongs to the observer implementation. */
typedef struct vorl_net_statis vorl_net_statis_t;

/* The observer's report into `statis`. */
s32 vorl_pull_netstat(vorl_entry_t* entry, vorl_net_statis_t* statis);
/* `statis` handed to the policy. */
s32 vorl_push_netstat(vorl_entry_t* entry, vorl_net_statis_t* statis);
/* Nothing to pull: VORL_OK. */
s32 vorl_pull_module_netstat(vorl_entry_t* entry, netmodules_statis_t* statis);
/* `statis` handed to the observer. */
s32 vorl_push_module_netstat(vorl_entry_t* entry, netmodules_statis_t* statis);

#endif /* SOURCE_CORE_VORL_NETSTAT_H */
