/*
 * vorl_srclog.h - a limit on log lines about remote sources that holds for any number of
 * them. Each of the first VORL_SRCLOG_SLOTS sources gets at most one line per second, the
 * next one telling how many were left out meanwhile. Sources beyond them share one
 * counter of left-out lines and sources, reported in one summary line at most once per
 * second per table. A slot whose source stayed silent for VORL_SRCLOG_IDLE_US is free
 * again. A remote that sends junk from any number of ports cannot flood the log this way.
 * One table belongs to one thread.
 */
#ifndef SOURCE_COMMON_VORL_SRCLOG_H
#define SOURCE_COMMON_VORL_SRCLOG_H

#include "source/os/vorl_types.h"

#define VORL_SRCLOG_SLOTS 32
#define VORL_SRCLOG_KEY_MAX 28     /* an IPv6 socket address */
#define VORL_SRCLOG_PERIOD_US 1000000
#define VORL_SRCLOG_IDLE_US 10000000
#define VORL_SRCLOG_SEEN_BITS 1024 /* hashed sources seen outside the table per summary */

typedef struct vorl_srclog_slot {
    u8 key[VORL_SRCLOG_KEY_MAX]; /* the source's socket address bytes */
    u32 key_len;                 /* 0: free */
    u64 last_us;                 /* when its last line was printed */
    u64 seen_us;                 /* when it was last heard */
    u32 suppressed;              /* lines left out since */
} vorl_srclog_slot_t;

typedef struct vorl_srclog {
    vorl_srclog_slot_t slots[VORL_SRCLOG_SLOTS];
    /* Sources that found the table full, shared. */
    u64 summary_us;   /* when the last summary line was printed */
    u32 overflowed;   /* lines left out since */
    u64 seen[VORL_SRCLOG_SEEN_BITS / 64]; /* their hashed keys since the last summary */
} vorl_srclog_t;

/* What a caller does about one datagram from a source. */
typedef enum vorl_srclog_verdict {
    VORL_SRCLOG_QUIET = 0,   /* nothing: the line is left out and counted */
    VORL_SRCLOG_SOURCE = 1,  /* the source's own line: `suppressed` lines were left out for it */
    VORL_SRCLOG_SUMMARY = 2, /* the summary line: `suppressed` lines from at least `sources`
                                sources outside the table were left out, this one included */
} vorl_srclog_verdict_t;

typedef struct vorl_srclog_note {
    u32 suppressed;
    u32 sources;
} vorl_srclog_note_t;

/* The verdict on a line about the source `key` at `now_us`; `note` receives its counts. */
vorl_srclog_verdict_t vorl_srclog_check(vorl_srclog_t* log, const void* key, u32 key_len, u64 now_us,
                                        vorl_srclog_note_t* note);

#endif /* SOURCE_COMMON_VORL_SRCLOG_H */
