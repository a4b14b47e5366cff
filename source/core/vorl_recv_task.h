/*
 * vorl_recv_task.h - the receive tasks: a fixed pool of threads that read all network
 * input. Each task waits in one epoll set on the sockets of the transports assigned to
 * it and drains every ready socket in a non-blocking batch whose datagrams go up the
 * receive chain. A transport goes to the task of its local port shifted right by one,
 * modulo the task count, so both ports of an RTP/RTCP pair share a task.
 */
#ifndef SOURCE_CORE_VORL_RECV_TASK_H
#define SOURCE_CORE_VORL_RECV_TASK_H

#include <sys/epoll.h>

#include "source/core/vorl_task.h"
#include "source/os/vorl_types.h"
#include "source/transport/vorl_netchannel.h"

#define VORL_RECV_TASK_MAX_TRANS 8400 /* sockets of one task */
#define VORL_RECV_TASK_MIN 4
#define VORL_RECV_TASK_MAX 40
#define VORL_RECV_TASK_PRIORITY 98
#define VORL_RECV_TASK_IDLE_MS 10   /* pause after every pass that brought no command */
#define VORL_RECV_TASK_RETRY_MS 20  /* pause after a failed wait */

/* Assignment schemes; by local port is the only one. */
enum { EVEN_SCHEME = 1 };

typedef struct recv_task {
    vorl_task_ctl_t ctl; /* name "recv_task_%u", running, thread, lock, pipes */
    vorl_transport_t* transports[VORL_RECV_TASK_MAX_TRANS]; /* used slots packed at the front */
    s32 trans_num;
    int epfd; /* -1 until the task has its epoll set */
    /* The walk over the events of the current wake-up; a transport removed by the task
     * itself during the walk is struck from the events still to come. */
    struct epoll_event* events;
    s32 event_num;
    s32 event_pos;
} recv_task;

struct recv_task_pool {
    recv_task** tasks;
    u32 task_num;
    u32 task_scheme;
};
typedef struct recv_task_pool recv_task_pool;

/* Tasks for `cpus` processors: twice the count clamped to 4..40; the environment's
 * value `env` (VORL_RECV_TASK_NUM, null when unset) read as a decimal number overrides
 * it unclamped, 0 giving one task. */
u32 vorl_recv_task_count(long cpus, const char* env);
/* Creates the pool (count from the processors online and VORL_RECV_TASK_NUM). VORL_OK,
 * VORL_EPARAM, VORL_ENOMEMORY, or VORL_EUNDEF when a pipe or thread cannot be created
 * or a task fails its start; on failure the tasks made so far are stopped and freed. */
s32 vorl_init_recv_tasks(recv_task_pool* pool);
/* Stops every task (joining its thread) and frees it; VORL_OK. */
s32 vorl_destory_recv_tasks(recv_task_pool* pool);
/* Index of the task that serves the transport's socket, or VORL_EPARAM for a null pool
 * or transport, a pool without tasks, no socket, or a local address without a port. */
s32 vorl_recv_task_index(const recv_task_pool* pool, const vorl_transport_t* trans);
/* Registers / removes the transport's socket with its task and waits for the answer:
 * VORL_OK, VORL_EPARAM, VORL_ENOBUF (task full), VORL_ECONFLICT (already there),
 * VORL_ENOTEXIST (not there) or VORL_EUNDEF. Call without an instance lock. */
s32 vorl_recv_add_entry(recv_task_pool* pool, vorl_transport_t* trans);
s32 vorl_recv_del_entry(recv_task_pool* pool, vorl_transport_t* trans);

/* The body of a receive task thread. */
s32 vorl_recv_task(void* task);
/* The task's command handler: answers every request pending. */
s32 recv_and_process_msg(int epfd, recv_task* task);
/* Prints the pool and each task's sockets through vorl_print. */
void vorl_dump_recv_tasks(recv_task_pool* pool);

#endif /* SOURCE_CORE_VORL_RECV_TASK_H */
