/*
 * vorl_srclog.h - a limit on log lines about remote sources: at most one line per
 * source per second, the next one telling how many were left out meanwhile. A remote
 * that sends junk cannot flood the log this way. One table belongs to one thread.
 */
#ifndef SOURCE_COMMON_VORL_SRCLOG_H
#define SOURCE_COMMON_VORL_SRCLOG_H

#include "source/os/vorl_types.h"

#define VORL_SRCLOG_SLOTS 32
#define VORL_SRCLOG_KEY_MAX 28     /* an IPv6 socket address */
#define VORL_SRCLOG_PERIOD_US 1000000

typedef struct vorl_srclog_slot {
    u8 key[VORL_SRCLOG_KEY_MAX]; /* the source's socket address bytes */
    u32 key_len;                 /* 0: free */
    u64 last_us;                 /* when its last line was printed */
    u32 suppressed;              /* lines left out since */
} vorl_srclog_slot_t;

typedef struct vorl_srclog {
    vorl_srclog_slot_t slots[VORL_SRCLOG_SLOTS];
} vorl_srclog_t;

/* TRUE when a line about the source `key` is due at `now_us`; *suppressed then receives
 * the number of lines left out for it since its last line. FALSE counts one more left
 * out. A new source takes a free slot, or the one whose last line is oldest. */
BOOL32 vorl_srclog_due(vorl_srclog_t* log, const void* key, u32 key_len, u64 now_us, u32* suppressed);

#endif /* SOURCE_COMMON_VORL_SRCLOG_H */
