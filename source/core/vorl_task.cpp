// Task control shared by every task kind: start block, handshake, stop, exchanges and
// the task-side command handler.
#include "source/core/vorl_task.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "source/common/vorl_log.h"
#include "source/os/vorl_rwlock_guard.h"

namespace {

// The control head of the task whose thread this is. It is set once by task_main and is null on
// every other thread, which lets request and stop detect a call made from the task itself.
thread_local const vorl_task_ctl_t* t_current_task = nullptr;

// Runs on the new thread before the body, so vorl_task_current and the own-thread checks of
// request and stop hold from the body's first line.
int task_main(void* arg) {
    auto* ctl = static_cast<vorl_task_ctl_t*>(arg);
    t_current_task = ctl;
    return ctl->body(ctl->owner);
}

// Answers one command on the task's thread. TASK_EXIT only clears the running flag, so the body
// must see the flag and return for the thread to end. QUERY_STATUS replies with the flag itself,
// TRUE or FALSE.
s32 run_cmd(vorl_task_ctl_t* ctl, u32 cmd, void* data) {
    switch (cmd) {
    case ADD_TRANSPORT:
    case DEL_TRANSPORT:
        // A kind without a table function answers the add and delete commands with VORL_ENOTSUPP.
        return ctl->table_cmd ? ctl->table_cmd(ctl->owner, cmd, data) : VORL_ENOTSUPP;
    case TASK_EXIT:
        vorl_task_set_running(ctl, FALSE);
        return VORL_OK;
    case QUERY_STATUS:
        return vorl_task_running(ctl);
    default:
        return VORL_ENOTSUPP;
    }
}

// Frees whatever a partial or full set-up made and nulls the pointers, so a second call, after a
// failed init or a stop, does nothing.
void release_ctl(vorl_task_ctl_t* ctl) {
    if (ctl->to_core) vorl_destroy_ipc(ctl->to_core);
    if (ctl->from_core) vorl_destroy_ipc(ctl->from_core);
    if (ctl->lock) SDL_DestroyMutex(ctl->lock);
    ctl->to_core = nullptr;
    ctl->from_core = nullptr;
    ctl->lock = nullptr;
}

}  // namespace

// Period 0 passes no timeout, so ppoll waits until the fd is readable or a signal interrupts it.
int vorl_task_wait(int fd, u32 period_ms) {
    pollfd pfd{fd, POLLIN, 0};
    if (period_ms == 0) return ppoll(&pfd, 1, nullptr, nullptr);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const u64 period_ns = static_cast<u64>(period_ms) * 1000000u;
    const u64 now_ns = static_cast<u64>(now.tv_sec) * 1000000000u + static_cast<u64>(now.tv_nsec);
    // Time left until the next multiple of the period. Example: period 10 ms, now 1,234,567,891
    // ns; the remainder is 4,567,891 ns, so 5,432,109 ns are left. On an exact multiple the
    // remainder is 0 and a full period is waited, never 0.
    const u64 left = period_ns - now_ns % period_ns;
    timespec timeout{static_cast<time_t>(left / 1000000000u), static_cast<long>(left % 1000000000u)};
    return ppoll(&pfd, 1, &timeout, nullptr);
}

void vorl_task_set_fifo(int priority, const char* label) {
    sched_param sp{};
    sp.sched_priority = priority;
    // Acts only on the calling thread, so each task has to call it from its own body.
    int err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
    if (err != 0) VORL_LOG_WARNING(nullptr, -1, "set task<%s> to FIFO failed: %d\n", label, err);
}

BOOL32 vorl_task_running(const vorl_task_ctl_t* ctl) { return __atomic_load_n(&ctl->running, __ATOMIC_ACQUIRE); }

void vorl_task_set_running(vorl_task_ctl_t* ctl, BOOL32 running) {
    __atomic_store_n(&ctl->running, running, __ATOMIC_RELEASE);
}

const vorl_task_ctl_t* vorl_task_current(void) { return t_current_task; }

void vorl_task_note_wakeup(vorl_task_ctl_t* ctl) { __atomic_add_fetch(&ctl->wakeups, 1, __ATOMIC_RELAXED); }

u64 vorl_task_wakeups(const vorl_task_ctl_t* ctl) { return __atomic_load_n(&ctl->wakeups, __ATOMIC_RELAXED); }

// With env set, min and max do not apply: "0" or text that is not a number gives 1, and "8" gives
// 8. Without env, wanted 0 with min 1 and max 4 gives 1, and wanted 9 gives 4.
u32 vorl_task_count(long wanted, long min, long max, const char* env) {
    if (env) {
        long value = strtol(env, nullptr, 10);
        return value == 0 ? 1u : static_cast<u32>(value);
    }
    if (wanted < min) wanted = min;
    if (wanted > max) wanted = max;
    return static_cast<u32>(wanted);
}

void* vorl_task_create(const vorl_task_kind_t* kind, u32 index, s32* ret) {
    void* record = calloc(1, kind->record_size);
    if (!record) {
        *ret = VORL_ENOMEMORY;
        return nullptr;
    }
    auto* ctl = static_cast<vorl_task_ctl_t*>(record);  // the record begins with it
    // prepare runs before ctl_init, which zeroes the control head, so only what prepare writes
    // past the head survives.
    if (kind->prepare) kind->prepare(record);
    *ret = vorl_task_ctl_init(ctl, kind->kind, index, kind->table_cmd, record);
    if (*ret == VORL_OK) {
        *ret = vorl_task_ctl_start(ctl, kind->body);
        if (*ret != VORL_OK) VORL_LOG_ERROR(nullptr, 0, "[core]%s task %s start failed\n", kind->label, ctl->name);
    }
    if (*ret == VORL_OK) return record;
    // Handles both kinds of failure: destroy either stops and frees the record, or leaves it when
    // the stop is refused.
    vorl_task_destroy(record);
    return nullptr;
}

void vorl_task_destroy(void* task) {
    if (task && vorl_task_ctl_stop(static_cast<vorl_task_ctl_t*>(task)) == VORL_OK) free(task);
}

int template_task_entry(void* start) {
    auto* block = static_cast<vorl_task_start_t*>(start);
    if (!block) return VORL_EPARAM;
    if (!block->body) {
        free(block);
        return VORL_EPARAM;
    }
    if (block->name[0] != '\0') pthread_setname_np(pthread_self(), block->name);
    // Body and argument are copied out before the block is freed; the block belongs to this thread
    // from the moment the thread was created.
    vorl_task_body_t body = block->body;
    void* arg = block->arg;
    free(block);
    return body(arg);
}

s32 vorl_task_ctl_init(vorl_task_ctl_t* ctl, const char* kind, u32 index, vorl_task_table_fn table_cmd, void* owner) {
    if (!ctl || !kind) return VORL_EPARAM;
    memset(ctl, 0, sizeof(*ctl));
    // The 15-byte limit leaves at most 14 characters plus the terminator. For example, kind "recv"
    // with index 3 gives "recv_3".
    snprintf(ctl->name, 15, "%s_%u", kind, index);
    ctl->table_cmd = table_cmd;
    ctl->owner = owner;
    ctl->lock = SDL_CreateMutex();
    if (!ctl->lock) return VORL_ENOMEMORY;
    ctl->from_core = vorl_create_ipc();
    ctl->to_core = vorl_create_ipc();
    if (!ctl->from_core || !ctl->to_core) {
        release_ctl(ctl);
        return VORL_EUNDEF;
    }
    return VORL_OK;
}

s32 vorl_task_ctl_start(vorl_task_ctl_t* ctl, vorl_task_body_t body) {
    if (!ctl || !body || !ctl->lock) return VORL_EPARAM;
    // The start block belongs to the new thread once that thread exists; it is freed here only
    // when thread creation fails.
    auto* block = static_cast<vorl_task_start_t*>(calloc(1, sizeof(vorl_task_start_t)));
    if (!block) return VORL_EUNDEF;
    memcpy(block->name, ctl->name, sizeof(block->name) - 1);
    block->body = task_main;
    block->arg = ctl;
    // Set before the thread starts, since task_main reads it on the new thread.
    ctl->body = body;
    ctl->task = SDL_CreateThread(template_task_entry, block, 0);
    if (!ctl->task) {
        free(block);
        return VORL_EUNDEF;
    }
    // The task answers only once it is ready, so this exchange also waits for the start.
    s32 answer = vorl_task_request(ctl, QUERY_STATUS, nullptr);
    // Any other answer is an exchange error; in that case the thread is not joined and ctl->task
    // stays set.
    if (answer == TRUE) return VORL_OK;
    if (answer == FALSE) {
        // A task that cannot get ready answers 0 and ends: wait for it to be gone.
        SDL_WaitThread(ctl->task, nullptr);
        ctl->task = nullptr;
    }
    return VORL_EUNDEF;
}

s32 vorl_task_ctl_stop(vorl_task_ctl_t* ctl) {
    if (!ctl) return VORL_EPARAM;
    if (ctl->task) {
        // A task stopping itself could not join its own thread, so that case is refused like a
        // failed exit command.
        if (t_current_task == ctl || vorl_task_request(ctl, TASK_EXIT, nullptr) != VORL_OK) {
            VORL_LOG_ERROR(nullptr, -1, "[core]kill task %s failed\n", ctl->name);
            return VORL_EBUSY;
        }
        // The thread may still finish its pass on the record and pipes.
        SDL_WaitThread(ctl->task, nullptr);
        ctl->task = nullptr;
    }
    release_ctl(ctl);
    return VORL_OK;
}

s32 vorl_task_request(vorl_task_ctl_t* ctl, u32 cmd, void* data) {
    // A control whose init failed, or that was stopped, has no pipes and is refused.
    if (!ctl || !ctl->lock || !ctl->from_core || !ctl->to_core) return VORL_EPARAM;
    if (t_current_task == ctl) return run_cmd(ctl, cmd, data);
    // The lock keeps one caller's request and its reply together, because vorl_send_cmd waits for
    // the reply while the lock is held.
    SDL_mutexP(ctl->lock);
    s32 ret = vorl_send_cmd(ctl->from_core, ctl->to_core, cmd, data);
    SDL_mutexV(ctl->lock);
    return ret;
}

s32 vorl_task_request_unlocked(vorl_task_ctl_t* ctl, u32 cmd, void* data, vorl_rwlock_t* held) {
    return vorl_rwlock_released(held, vorl_rwlock_guard::read, [&] { return vorl_task_request(ctl, cmd, data); });
}

void vorl_task_serve(vorl_task_ctl_t* ctl, BOOL32 retry_reads) {
    // The pending count drives the loop, so the pass ends once every request already present is
    // answered and never blocks on an empty pipe.
    while (vorl_atomic_read(&ctl->from_core->msgs_in_ipc) > 0) {
        vorl_ipc_msg msg;
        s32 ret = vorl_ipc_read(ctl->from_core, &msg, sizeof(msg));
        if (ret != static_cast<s32>(sizeof(msg))) {
            if (retry_reads) {
                VORL_LOG_ERROR(nullptr, -1, "[core]recv msg from ipc failed\n");
                // Only an interrupted read left the pipe intact; anything else ends the pass.
                if (ret < 0 && errno == EINTR) continue;
            } else {
                VORL_LOG_ERROR(nullptr, -1, "[core]recv ipc msg failed, ret = %d\n", ret);
            }
            return;
        }
        // The reply carries the request's id and command alongside the result of running it.
        vorl_ipc_msg_reply reply{msg.msg_id, msg.cmd, run_cmd(ctl, msg.cmd, msg.data)};
        ret = vorl_ipc_write(ctl->to_core, &reply, sizeof(reply));
        if (ret != static_cast<s32>(sizeof(reply))) {
            VORL_LOG_ERROR(nullptr, -1, "[core]send ipc reply failed, ret = %d\n", ret);
            return;
        }
    }
}
