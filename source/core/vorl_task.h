/*
 * vorl_task.h - what the receive, send and pace tasks share: the control head of a task
 * record (name, running flag, thread, exchange lock and both control pipes), the thread
 * start block, the start handshake, the stop command, the caller's side of an exchange
 * and the task's own command handler.
 *
 * The table a task serves changes only on the task's thread: the add (1) and delete (2)
 * commands run the task kind's table function there. Stop (3) and query (4) are handled
 * here for every kind; any other command is answered VORL_ENOTSUPP.
 */
#ifndef SOURCE_CORE_VORL_TASK_H
#define SOURCE_CORE_VORL_TASK_H

#include <stdlib.h>

#include "source/common/vorl_log.h"
#include "source/core/vorl_ipc.h"
#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"

/* The body of a task thread; its argument is the task record. */
typedef s32 (*vorl_task_body_t)(void* task);
/* A task kind's add or delete on its own table; runs on the task's thread. */
typedef s32 (*vorl_task_table_fn)(void* task, u32 cmd, void* data);

typedef struct vorl_task_ctl {
    char name[16];           /* "<kind>_%u", at most 14 characters */
    BOOL32 running;          /* set by the task once ready, cleared by stop */
    SDL_Thread* task;        /* null until started */
    vorl_mutex_t* lock;      /* serialises the exchanges with this task */
    vorl_ipc_t* from_core;   /* requests to the task */
    vorl_ipc_t* to_core;     /* replies from the task */
    vorl_task_table_fn table_cmd;
    vorl_task_body_t body;
    void* owner;             /* the task record handed to body and table_cmd */
    u64 wakeups;             /* returns from the task's waits and sleeps (atomic: others read it) */
} vorl_task_ctl_t;

/* What the creator hands the new thread. */
typedef struct vorl_task_start {
    char name[16]; /* the thread's name; empty keeps the inherited one */
    vorl_task_body_t body;
    void* arg;
} vorl_task_start_t;

/* A kind of task, from which a pool makes its tasks. */
typedef struct vorl_task_kind {
    const char* kind;   /* the names are "<kind>_<index>" */
    const char* label;  /* a failed start logs "[core]<label> task <name> start failed" */
    size_t record_size; /* the task record, which begins with its vorl_task_ctl_t */
    vorl_task_table_fn table_cmd;
    vorl_task_body_t body;
    void (*prepare)(void* task); /* runs on the zeroed record before it starts; may be null */
} vorl_task_kind_t;

/* A started task record of the kind, or null with *ret set to VORL_ENOMEMORY,
 * VORL_EUNDEF (pipe, thread or start handshake) or what the control set-up gave; a task
 * that failed leaves nothing behind (unless it could not be told to stop). */
void* vorl_task_create(const vorl_task_kind_t* kind, u32 index, s32* ret);
/* Stops the task and frees its record; a task that could not be told to stop may still
 * use its record, which then stays. Null is ignored. */
void vorl_task_destroy(void* task);

#ifdef __cplusplus
/* Stops and frees every task of a pool and its array. */
template <typename Task>
void vorl_task_pool_destroy(Task*** tasks, u32* task_num) {
    if (!*tasks) return;
    for (u32 i = 0; i < *task_num; ++i) {
        vorl_task_destroy((*tasks)[i]);
        (*tasks)[i] = nullptr;
    }
    free(*tasks);
    *tasks = nullptr;
    *task_num = 0;
}

/* A pool's array of `num` task pointers and its tasks of `kind`: VORL_OK, VORL_ENOMEMORY
 * when the array size is not a positive signed 32-bit count or cannot be allocated
 * ("[core]alloc memory for <label> task pool failed"), or the first task's failure,
 * after which the tasks made so far are stopped and the array released. */
template <typename Task>
s32 vorl_task_pool_create(Task*** tasks, u32* task_num, u32 num, const vorl_task_kind_t* kind) {
    s32 bytes = static_cast<s32>(num * static_cast<u32>(sizeof(Task*)));
    *tasks = bytes > 0 ? static_cast<Task**>(calloc(num, sizeof(Task*))) : nullptr;
    if (!*tasks) {
        VORL_LOG_ERROR(nullptr, 0, "[core]alloc memory for %s task pool failed\n", kind->label);
        return VORL_ENOMEMORY;
    }
    *task_num = num;
    s32 ret = VORL_OK;
    for (u32 i = 0; i < num && ret == VORL_OK; ++i) (*tasks)[i] = static_cast<Task*>(vorl_task_create(kind, i, &ret));
    if (ret != VORL_OK) vorl_task_pool_destroy(tasks, task_num);
    return ret;
}
#endif

/* A pool's task count: `wanted` clamped to min..max; the environment's value `env`
 * (null when unset) read as a decimal number overrides it unclamped, 0 giving one task. */
u32 vorl_task_count(long wanted, long min, long max, const char* env);

/* Thread function of every task: names the thread, frees the block and returns what the
 * body returns; VORL_EPARAM (block freed) for a missing block or body. */
int template_task_entry(void* start);

/* Names the task ("<kind>_<index>", cut to 14 characters) and creates its lock and both
 * pipes. VORL_OK, VORL_EPARAM, VORL_ENOMEMORY (lock) or VORL_EUNDEF (pipe); on failure
 * nothing stays allocated. */
s32 vorl_task_ctl_init(vorl_task_ctl_t* ctl, const char* kind, u32 index, vorl_task_table_fn table_cmd, void* owner);
/* Starts the thread running body(owner) and runs the start handshake (a query that the
 * task answers once it runs). VORL_OK, or VORL_EUNDEF when the thread cannot be
 * created or the task does not get ready; a task that answered that it does not run has
 * ended and is joined. */
s32 vorl_task_ctl_start(vorl_task_ctl_t* ctl, vorl_task_body_t body);
/* Ends a task: stop command and join of its thread, then the pipes and the lock go.
 * VORL_OK; VORL_EBUSY ("[core]kill task %s failed") when the task could not be told
 * to stop: its thread may still use the record, so nothing is released. */
s32 vorl_task_ctl_stop(vorl_task_ctl_t* ctl);

/* One exchange under the task's lock (waits for the reply without a time limit). On
 * the task's own thread the command runs at once: a task never waits for itself. The
 * caller holds no lock that the task may need to finish its pass. */
s32 vorl_task_request(vorl_task_ctl_t* ctl, u32 cmd, void* data);
/* The same for a caller that holds an instance's read lock `held`: released for the
 * exchange and taken again afterwards. */
s32 vorl_task_request_unlocked(vorl_task_ctl_t* ctl, u32 cmd, void* data, vorl_rwlock_t* held);

/* Task side: answers every request pending in from_core, in order. A read that fails
 * is logged; `retry_reads` reads again after an interrupted read (receive tasks), else
 * the pass ends. A reply that cannot be written ends the pass. */
void vorl_task_serve(vorl_task_ctl_t* ctl, BOOL32 retry_reads);

/* Waits until `fd` is readable, at most until the next multiple of `period_ms` on the
 * monotonic clock (the tasks of one period share their ticks, so that one timer wakes
 * them all), or without a time limit when `period_ms` is 0. The result of poll. */
int vorl_task_wait(int fd, u32 period_ms);

/* Switches the calling task thread to the real-time FIFO policy at `priority`; a refusal
 * (no privilege) costs the warning "set task<label> to FIFO failed: <error>". */
void vorl_task_set_fifo(int priority, const char* label);

BOOL32 vorl_task_running(const vorl_task_ctl_t* ctl);
/* The task counts each return from its waits and sleeps; others read the count. */
void vorl_task_note_wakeup(vorl_task_ctl_t* ctl);
u64 vorl_task_wakeups(const vorl_task_ctl_t* ctl);
void vorl_task_set_running(vorl_task_ctl_t* ctl, BOOL32 running);
/* The task whose thread is running the caller, or null. */
const vorl_task_ctl_t* vorl_task_current(void);

#endif /* SOURCE_CORE_VORL_TASK_H */
