// Receive tasks: the pool, the socket-to-task rule, the table commands and the task's
// loop over its epoll set.
#include "source/core/vorl_recv_task.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "source/common/vorl_log.h"
#include "source/os/vorl_clock.h"
#include "source/transport/vorl_transport.h"

namespace {

constexpr u32 kReadyEvents = EPOLLIN | EPOLLPRI;

s32 find_transport(const recv_task* task, const vorl_transport_t* trans) {
    for (s32 i = 0; i < task->trans_num; ++i) {
        if (task->transports[i] == trans) return i;
    }
    return -1;
}

// Strikes a removed transport from the events still to be walked in this wake-up.
void forget_events(recv_task* task, const vorl_transport_t* trans) {
    if (!task->events) return;
    for (s32 i = task->event_pos + 1; i < task->event_num; ++i) {
        if (task->events[i].data.ptr == trans) {
            task->events[i].events = 0;
            task->events[i].data.u64 = 0;
        }
    }
}

s32 add_transport(recv_task* task, vorl_transport_t* trans) {
    if (task->trans_num >= VORL_RECV_TASK_MAX_TRANS) {
        VORL_LOG_ERROR(nullptr, -1, "[core] add transport failed. Too much transport %d\n", task->trans_num);
        return VORL_ENOBUF;
    }
    if (!trans || trans->socket == -1) return VORL_EPARAM;
    if (find_transport(task, trans) >= 0) return VORL_ECONFLICT;
    epoll_event ev{};
    ev.events = kReadyEvents;
    ev.data.ptr = trans;
    if (epoll_ctl(task->epfd, EPOLL_CTL_ADD, trans->socket, &ev) != 0) {
        VORL_LOG_ERROR(nullptr, -1, "[core]add socket %d to epoll failed, error %d\n", trans->socket, errno);
        return VORL_EUNDEF;
    }
    task->transports[task->trans_num++] = trans;
    return VORL_OK;
}

s32 del_transport(recv_task* task, vorl_transport_t* trans) {
    s32 index = find_transport(task, trans);
    if (index < 0) return VORL_ENOTEXIST;
    if (epoll_ctl(task->epfd, EPOLL_CTL_DEL, trans->socket, nullptr) != 0) {
        VORL_LOG_ERROR(nullptr, -1, "[core]remove %d socket from epoll failed, error %d\n", trans->socket, errno);
        return VORL_EUNDEF;
    }
    memmove(&task->transports[index], &task->transports[index + 1],
            sizeof(task->transports[0]) * static_cast<size_t>(task->trans_num - index - 1));
    task->transports[--task->trans_num] = nullptr;
    forget_events(task, trans);
    return VORL_OK;
}

s32 recv_table_cmd(void* arg, u32 cmd, void* data) {
    auto* task = static_cast<recv_task*>(arg);
    auto* trans = static_cast<vorl_transport_t*>(data);
    return cmd == ADD_TRANSPORT ? add_transport(task, trans) : del_transport(task, trans);
}

// Bit n of VORL_CPU_MASK selects processor n (0..31).
void set_affinity(void) {
    const char* text = getenv("VORL_CPU_MASK");
    if (!text) return;
    u32 mask = static_cast<u32>(strtoull(text, nullptr, 10));
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 32; ++cpu) {
        if (mask & (1u << cpu)) CPU_SET(cpu, &set);
    }
    int err = pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
    if (err != 0) VORL_LOG_WARNING(nullptr, -1, "set task affinity failed, mask:%s %d\n", text, err);
}

// Creates the epoll set with the control pipe in it; FALSE on failure.
BOOL32 open_epoll(recv_task* task, int pipe_fd) {
    if (pipe_fd <= 0) return FALSE;
    task->epfd = epoll_create(VORL_RECV_TASK_MAX_TRANS);
    if (task->epfd < 0) {
        VORL_LOG_ERROR(nullptr, -1, "[core]create epoll fd failed with error %d\n", errno);
        return FALSE;
    }
    epoll_event ev{};
    ev.events = kReadyEvents;
    ev.data.fd = pipe_fd;
    if (epoll_ctl(task->epfd, EPOLL_CTL_ADD, pipe_fd, &ev) != 0) {
        VORL_LOG_ERROR(nullptr, -1, "[core]add read ipc to epoll failed, error %d\n", errno);
        return FALSE;
    }
    task->events = static_cast<epoll_event*>(calloc(VORL_RECV_TASK_MAX_TRANS, sizeof(epoll_event)));
    return task->events != nullptr;
}

// One walk over the events of a wake-up; TRUE when a command is pending.
BOOL32 walk_events(recv_task* task, int pipe_fd, s32 n) {
    BOOL32 pending = FALSE;
    task->event_num = n;
    for (task->event_pos = 0; task->event_pos < n; ++task->event_pos) {
        const epoll_event ev = task->events[task->event_pos];
        if (ev.data.u64 == static_cast<u64>(pipe_fd)) {
            if (ev.events & kReadyEvents) {
                pending = TRUE;
            } else {
                VORL_LOG_ERROR(nullptr, -1, "[core]recv task message fd receive error\n");
            }
            continue;
        }
        if (ev.events == 0 && ev.data.u64 == 0) continue;  // removed during this walk
        auto* trans = static_cast<vorl_transport_t*>(ev.data.ptr);
        if (!trans || !(ev.events & kReadyEvents)) {
            VORL_LOG_ERROR(nullptr, -1, "recv task epoll not set correctly\n");
            continue;
        }
        transport_net_recvm(trans, nullptr, VORL_TRANS_RECV_BATCH_MAX, TRANS_NOWAIT);
    }
    task->event_num = 0;
    return pending;
}

// The end of the pause that follows a batch begun now.
timespec pause_end(void) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_nsec += static_cast<long>(VORL_RECV_TASK_IDLE_MS) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    return t;
}

// Sleeps until `end` when it is still ahead; true when it slept.
bool finish_pause(const timespec& end) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec)) return false;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
    }
    return true;
}

// The pause after a batch that brought no command: no batch begins before `end`.
struct recv_pause {
    timespec end;
    bool pending;  // a batch ended and its pause may not be over yet
    bool traffic;  // datagrams came within the last pause
};

// Waits for the events of the next batch, keeping the pause. Under steady traffic the
// task sleeps through the pause and then looks (one wake-up per batch); once a pause
// passes without datagrams it waits for events at once, and a datagram that wakes it
// within the pause waits for the pause's end (one wake-up per datagram of a quiet
// stream, none while nothing comes).
s32 wait_events(recv_task* task, recv_pause* pause) {
    if (pause->pending && pause->traffic) {
        if (finish_pause(pause->end)) vorl_task_note_wakeup(&task->ctl);
        pause->pending = false;
        s32 n = epoll_wait(task->epfd, task->events, VORL_RECV_TASK_MAX_TRANS, 0);
        if (n != 0) return n;
        pause->traffic = false;
    }
    s32 n = epoll_wait(task->epfd, task->events, VORL_RECV_TASK_MAX_TRANS, -1);
    vorl_task_note_wakeup(&task->ctl);
    if (n < 0) return n;  // an interrupted wait keeps the pause
    if (n > 0 && pause->pending && finish_pause(pause->end)) {
        vorl_task_note_wakeup(&task->ctl);
        pause->traffic = true;
        // What became ready meanwhile is read in the same batch.
        n = epoll_wait(task->epfd, task->events, VORL_RECV_TASK_MAX_TRANS, 0);
    }
    pause->pending = false;
    return n;
}

void close_epoll(recv_task* task) {
    if (task->epfd >= 0) close(task->epfd);
    task->epfd = -1;
    free(task->events);
    task->events = nullptr;
}

void prepare_task(void* task) { static_cast<recv_task*>(task)->epfd = -1; }

const vorl_task_kind_t kRecvKind = {"recv_task",    "recv",         sizeof(recv_task),
                                    recv_table_cmd, vorl_recv_task, prepare_task};

}  // namespace

u32 vorl_recv_task_count(long cpus, const char* env) {
    return vorl_task_count(2 * cpus, VORL_RECV_TASK_MIN, VORL_RECV_TASK_MAX, env);
}

s32 vorl_init_recv_tasks(recv_task_pool* pool) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    if (!pool) VORL_FUNCTR_RETURN(nullptr, 0, VORL_EPARAM);
    u32 num = vorl_recv_task_count(sysconf(_SC_NPROCESSORS_ONLN), getenv("VORL_RECV_TASK_NUM"));
    pool->task_scheme = EVEN_SCHEME;
    s32 ret = vorl_task_pool_create(&pool->tasks, &pool->task_num, num, &kRecvKind);
    VORL_FUNCTR_RETURN(nullptr, 0, ret);
}

s32 vorl_destory_recv_tasks(recv_task_pool* pool) {
    if (pool) vorl_task_pool_destroy(&pool->tasks, &pool->task_num);
    return VORL_OK;
}

s32 vorl_recv_task_index(const recv_task_pool* pool, const vorl_transport_t* trans) {
    if (!pool || !trans || !pool->tasks || pool->task_num == 0 || trans->socket == -1) return VORL_EPARAM;
    s32 port = get_netaddr_port(&trans->option.net_cfg.local);
    if (port < 1) return VORL_EPARAM;
    return static_cast<s32>((static_cast<u32>(port) >> 1) % pool->task_num);
}

namespace {

s32 send_to_task(recv_task_pool* pool, vorl_transport_t* trans, u32 cmd) {
    VORL_FUNCTR_ENTER(nullptr, -1);
    s32 index = vorl_recv_task_index(pool, trans);
    if (index < 0) VORL_FUNCTR_RETURN(nullptr, -1, index);
    recv_task* task = pool->tasks[index];
    if (!task) VORL_FUNCTR_RETURN(nullptr, -1, VORL_EPARAM);
    VORL_LOG_INFO(nullptr, -1, "port:%d task:%d\n", get_netaddr_port(&trans->option.net_cfg.local), index);
    VORL_FUNCTR_RETURN(nullptr, -1, vorl_task_request(&task->ctl, cmd, trans));
}

}  // namespace

s32 vorl_recv_add_entry(recv_task_pool* pool, vorl_transport_t* trans) { return send_to_task(pool, trans, ADD_TRANSPORT); }

s32 vorl_recv_del_entry(recv_task_pool* pool, vorl_transport_t* trans) { return send_to_task(pool, trans, DEL_TRANSPORT); }

s32 recv_and_process_msg(int epfd, recv_task* task) {
    (void)epfd;
    if (!task) return VORL_EPARAM;
    vorl_task_serve(&task->ctl, TRUE);
    return VORL_OK;
}

s32 vorl_recv_task(void* arg) {
    vorl_task_set_fifo(VORL_RECV_TASK_PRIORITY, "pace_recv_wk");
    set_affinity();
    auto* task = static_cast<recv_task*>(arg);
    if (!task || !task->ctl.from_core || !task->ctl.to_core) return VORL_EPARAM;
    int pipe_fd = task->ctl.from_core->handle[0];
    if (!open_epoll(task, pipe_fd)) {
        // Answers the start handshake with 0 and ends; the query may not be written yet.
        vorl_task_set_running(&task->ctl, FALSE);
        pollfd pfd{pipe_fd, POLLIN, 0};
        while (pipe_fd > 0 && poll(&pfd, 1, -1) < 0 && errno == EINTR) {
        }
        recv_and_process_msg(task->epfd, task);
        close_epoll(task);
        return VORL_EUNDEF;
    }
    vorl_task_set_running(&task->ctl, TRUE);
    recv_pause pause{};
    while (vorl_task_running(&task->ctl)) {
        s32 n = wait_events(task, &pause);
        if (n < 0) {
            if (errno == EINTR) continue;
            VORL_LOG_ERROR(nullptr, -1, "[core]epoll_wait() failed with error %d\n", errno);
            vorl_sleep_ms(VORL_RECV_TASK_RETRY_MS);
            vorl_task_note_wakeup(&task->ctl);
            continue;
        }
        if (n == 0) {
            vorl_sleep_ms(VORL_RECV_TASK_IDLE_MS);
            vorl_task_note_wakeup(&task->ctl);
            continue;
        }
        if (walk_events(task, pipe_fd, n)) {
            recv_and_process_msg(task->epfd, task);
        } else {
            // Datagrams arriving within the pause wait in the socket buffers for the next batch.
            pause.end = pause_end();
            pause.pending = true;
        }
    }
    close_epoll(task);
    return VORL_OK;
}

void vorl_dump_recv_tasks(recv_task_pool* pool) {
    if (!pool) return;
    vorl_print("recv task info num:%d scheme:%u\n", static_cast<int>(pool->task_num), pool->task_scheme);
    for (u32 i = 0; pool->tasks && i < pool->task_num; ++i) {
        recv_task* task = pool->tasks[i];
        if (!task) continue;
        SDL_mutexP(task->ctl.lock);
        vorl_print("%s: running:%d trans_num:%d ", task->ctl.name, vorl_task_running(&task->ctl), task->trans_num);
        vorl_print("sockets: ");
        for (s32 j = 0; j < task->trans_num; ++j) {
            vorl_transport_t* trans = task->transports[j];
            vorl_print(" (%d %d)", trans->socket, get_netaddr_port(&trans->option.net_cfg.local));
        }
        vorl_print("\n");
        SDL_mutexV(task->ctl.lock);
    }
}
