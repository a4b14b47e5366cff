/*
 * vorl_send_task.h - the send tasks: a fixed pool of threads, each waking every 15 ms
 * while it serves instances to let every network adapter of them send from its shaper
 * what the current period's budget allows, and sleeping until a command arrives while it
 * serves none. An instance goes to the task of its handle modulo the task count; the task
 * keeps one reference on it while it serves it.
 */
#ifndef SOURCE_CORE_VORL_SEND_TASK_H
#define SOURCE_CORE_VORL_SEND_TASK_H

#include "source/common/vorl_core_services.h"
#include "source/core/vorl_task.h"
#include "source/os/vorl_types.h"

#define VORL_SEND_TASK_MAX_ENTRY 2100 /* instances of one task */
#define VORL_SEND_TASK_MIN 4
#define VORL_SEND_TASK_MAX 20
#define VORL_SEND_TASK_PRIORITY 98
#define VORL_SEND_TASK_TICK_MS 15 /* the shaper's period */

typedef struct send_task {
    vorl_task_ctl_t ctl; /* name "send_task_%u", running, thread, lock, pipes */
    vorl_entry_t* entries[VORL_SEND_TASK_MAX_ENTRY]; /* used slots packed at the front */
    s32 entry_num;
} send_task;

typedef struct send_task_pool {
    send_task** tasks;
    u32 task_num;
} send_task_pool;

/* Tasks for `cpus` processors: the count clamped to 4..20; the environment's value
 * `env` (VORL_SEND_TASK_NUM, null when unset) read as a decimal number overrides it
 * unclamped, 0 giving one task. */
u32 vorl_send_task_count(long cpus, const char* env);
/* Creates the pool (count from the processors online and VORL_SEND_TASK_NUM). VORL_OK,
 * VORL_EPARAM, VORL_ENOMEMORY, or VORL_EUNDEF when a pipe or thread cannot be created
 * or a task fails its start; on failure the tasks made so far are stopped and freed. */
s32 vorl_init_send_tasks(send_task_pool* pool);
/* Stops every task (joining its thread) and frees it; VORL_OK. */
s32 vorl_destory_send_tasks(send_task_pool* pool);
/* Index of the task that serves the instance, or VORL_EPARAM for a null pool or
 * instance, a pool without tasks, or no core services to tell the handle. */
s32 vorl_send_task_index(const send_task_pool* pool, vorl_entry_t* entry);
/* Attaches / detaches the instance and waits for the task's answer: VORL_OK,
 * VORL_EPARAM, VORL_ENOBUF (task full), VORL_ECONFLICT (already there), VORL_ENOTEXIST
 * (not there) or VORL_EUNDEF. The delete drops the task's reference, which may destroy
 * the instance. Call without the instance's lock. */
s32 vorl_send_add_entry(send_task_pool* pool, vorl_entry_t* entry);
s32 vorl_send_del_entry(send_task_pool* pool, vorl_entry_t* entry);

/* The body of a send task thread. */
s32 vorl_send_task(void* task);
/* Prints the pool and each task's instances through vorl_print. */
void vorl_dump_send_tasks(send_task_pool* pool);

#endif /* SOURCE_CORE_VORL_SEND_TASK_H */
