/*
 * vorl_pace_task.h - the pace tasks: a fixed pool of threads that take due frames out of
 * the jitter buffers of the receive media stages and hand them up the receive chain to
 * the application's frame callback. A task wakes every 10 ms while it serves a stage,
 * takes at most one frame per stage per round, and sleeps until a command arrives while
 * it serves none. A stage goes to the task of its instance's handle modulo the task
 * count; the task keeps one layer reference on every stage in its table.
 */
#ifndef SOURCE_CORE_VORL_PACE_TASK_H
#define SOURCE_CORE_VORL_PACE_TASK_H

#include "source/core/vorl_task.h"
#include "source/media/vorl_media.h"
#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"

#define VORL_PACE_TASK_MAX_MEDIA 2100 /* stages of one task */
#define VORL_PACE_TASK_MIN 8
#define VORL_PACE_TASK_MAX 40
#define VORL_PACE_TASK_PRIORITY 98
#define VORL_PACE_TASK_TICK_MS 10
#define VORL_PACE_TASK_GAP_US 20000 /* a later round is reported */
#define VORL_PACE_AVSYNC_CHECK_US 5000000 /* received video between automatic pairing checks */

typedef struct pace_task {
    vorl_task_ctl_t ctl; /* name "pace_task_%u", running, thread, lock, pipes */
    s32 media_num;
    u64 last_check_ts; /* clock at the start of the previous round; 0 while idle */
    u64 rounds;        /* rounds begun so far (atomic: others read it) */
    u64 last_avsync_check_ts; /* frame time (clock, us) of the last pairing check */
    vorl_media_t* media[VORL_PACE_TASK_MAX_MEDIA]; /* used slots packed at the front */
} pace_task;

typedef struct pace_recv_task_pool {
    pace_task** tasks;
    u32 task_num;
} pace_recv_task_pool_t;

/* Tasks for `cpus` processors: twice the count clamped to 8..40; the environment's
 * value `env` (VORL_PACE_TASK_NUM, null when unset) read as a decimal number overrides
 * it unclamped, 0 giving one task. */
u32 vorl_pace_task_count(long cpus, const char* env);
/* Creates the pool (count from the processors online and VORL_PACE_TASK_NUM). VORL_OK,
 * VORL_EPARAM, VORL_ENOMEMORY, or VORL_EUNDEF when a pipe or thread cannot be created
 * or a task fails its start; on failure the tasks made so far are stopped and freed. */
s32 init_media_pace_recv(pace_recv_task_pool_t* pool);
/* Stops every task (joining its thread) and frees it; VORL_OK. */
s32 vorl_media_destroy_pace(pace_recv_task_pool_t* pool);
/* Index of the task that serves the stage, or VORL_EPARAM for a null pool or stage, a
 * pool without tasks or a stage that belongs to no instance. */
s32 vorl_pace_task_index(const pace_recv_task_pool_t* pool, vorl_media_t* media);

/* Adds (ADD_MEDIA) or removes (DEL_MEDIA) a receive stage at its task and waits for the
 * answer: VORL_OK, VORL_EPARAM, VORL_ENOBUF (task full), VORL_ECONFLICT (already there),
 * VORL_ENOTEXIST (not there) or VORL_EUNDEF. `held` is the instance's reader lock when
 * the caller holds it (released for the exchange), else null. On the stage's own task
 * the command runs at once. */
s32 vorl_media_pace_request(pace_recv_task_pool_t* pool, vorl_media_t* media, u32 cmd, vorl_rwlock_t* held);
/* The same for a caller that holds no instance lock. */
s32 vorl_media_enable_pace(pace_recv_task_pool_t* pool, vorl_media_t* media);
s32 vorl_media_disable_pace(pace_recv_task_pool_t* pool, vorl_media_t* media);

/* The body of a pace task thread. */
s32 vorl_jitbuf_out(void* task);

#endif /* SOURCE_CORE_VORL_PACE_TASK_H */
