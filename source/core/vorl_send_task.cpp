// Send tasks: the pool, the instance-to-task rule, the table commands and the task's
// loop, which drains the shapers of its instances' adapters every 15 ms.
#include "source/core/vorl_send_task.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "source/adapter/vorl_nadp.h"
#include "source/common/vorl_log.h"

namespace {

// The order in which a pass serves an instance's adapters: feedback before data.
constexpr s32 kPassChannels[] = {RECV_FB_CHANNEL, SEND_FB_CHANNEL, SEND_DATA_CHANNEL, RECV_DATA_CHANNEL};

// Linear scan over the packed front of the table, so each add or delete costs up to entry_num
// comparisons (at most 2100). Returns -1 when the instance is absent.
s32 find_entry(const send_task* task, const vorl_entry_t* entry) {
    for (s32 i = 0; i < task->entry_num; ++i) {
        if (task->entries[i] == entry) return i;
    }
    return -1;
}

s32 add_entry(send_task* task, vorl_entry_t* entry) {
    // The capacity check comes first, so a full table answers VORL_ENOBUF even for a null or
    // duplicate instance.
    if (task->entry_num >= VORL_SEND_TASK_MAX_ENTRY) return VORL_ENOBUF;
    const vorl_core_services_t* core = vorl_core_services();
    if (!entry || !core) return VORL_EPARAM;
    if (find_entry(task, entry) >= 0) return VORL_ECONFLICT;
    // The task's own reference is taken before the slot is filled and is kept until del_entry puts
    // it back.
    core->hold_entry(entry);
    task->entries[task->entry_num++] = entry;
    return VORL_OK;
}

s32 del_entry(send_task* task, vorl_entry_t* entry) {
    s32 index = find_entry(task, entry);
    if (index < 0) return VORL_ENOTEXIST;
    // Shifts the tail down one slot to keep the used slots packed. For example, with entry_num 5
    // and index 1, the three pointers in slots 2..4 move to 1..3. Slot 4 is then cleared and
    // entry_num becomes 4.
    memmove(&task->entries[index], &task->entries[index + 1],
            sizeof(task->entries[0]) * static_cast<size_t>(task->entry_num - index - 1));
    task->entries[--task->entry_num] = nullptr;
    // The slot is gone first: the last reference destroys the instance.
    const vorl_core_services_t* core = vorl_core_services();
    if (core) core->put_entry(entry);
    return VORL_OK;
}

s32 send_table_cmd(void* arg, u32 cmd, void* data) {
    auto* task = static_cast<send_task*>(arg);
    auto* entry = static_cast<vorl_entry_t*>(data);
    // The command handler named in kSendKind. Any command other than ADD_ENTRY is taken as a
    // delete.
    return cmd == ADD_ENTRY ? add_entry(task, entry) : del_entry(task, entry);
}


// One instance: its adapters send from their shapers under its reader lock.
void serve_entry(const vorl_core_services_t* core, vorl_entry_t* entry) {
    // An instance without a lock is skipped for this pass.
    vorl_rwlock_t* lock = core->entry_rwlock(entry);
    if (!lock) return;
    // Only a reader lock is taken, so API calls under the reader lock run alongside the flush,
    // while writers wait until it ends.
    SDL_RwlockRdlock(lock);
    for (s32 id : kPassChannels) {
        vorl_netchannel_t* channel = core->entry_netchannel(entry, id);
        // With no packet given, the adapter only sends what its shaper already holds. Channels
        // that are absent or have no adapter are passed over.
        if (channel && channel->adapter) nadp_send(channel->adapter, nullptr, 0);
    }
    SDL_RwlockUnlock(lock);
}

// A send pass over the task's table.
void vorl_send_packets(send_task* task) {
    VORL_FUNCTR_ENTER_MASK(nullptr, -1, VORL_MASK_FUNCTRACE_SEND);
    const vorl_core_services_t* core = vorl_core_services();
    // The count is read once. Table commands are served by this same thread before the pass
    // starts, so the table cannot change while the loop runs.
    s32 num = task->entry_num;
    // Without core services the pass serves no instance.
    for (s32 i = 0; core && i < num; ++i) serve_entry(core, task->entries[i]);
    VORL_FUNCTR_EXIT_MASK(nullptr, -1, VORL_MASK_FUNCTRACE_SEND, VORL_OK);
}

s32 send_to_task(send_task_pool* pool, vorl_entry_t* entry, u32 cmd) {
    VORL_FUNCTR_ENTER(nullptr, -1);
    s32 index = vorl_send_task_index(pool, entry);
    // A negative index, such as VORL_EPARAM, is returned as it is.
    if (index < 0) VORL_FUNCTR_RETURN(nullptr, -1, index);
    send_task* task = pool->tasks[index];
    if (!task) VORL_FUNCTR_RETURN(nullptr, -1, VORL_EPARAM);
    const vorl_core_services_t* core = vorl_core_services();
    // Core is not checked here because a non-negative index already required core services in
    // vorl_send_task_index.
    VORL_LOG_INFO(core->entry_log_level(entry), core->entry_handle(entry), "task:%d\n", index);
    // Hands the command and the instance to the task thread and returns the answer of
    // send_table_cmd.
    VORL_FUNCTR_RETURN(nullptr, -1, vorl_task_request(&task->ctl, cmd, entry));
}

// The descriptor the generic pool uses to name, size and run each task: send_table_cmd answers
// table commands and vorl_send_task is the thread body.
const vorl_task_kind_t kSendKind = {"send_task",    "send",         sizeof(send_task),
                                    send_table_cmd, vorl_send_task, nullptr};

}  // namespace

u32 vorl_send_task_count(long cpus, const char* env) {
    // Examples without an override: 8 processors give 8 tasks, 2 give 4 and 32 give 20.
    return vorl_task_count(cpus, VORL_SEND_TASK_MIN, VORL_SEND_TASK_MAX, env);
}

s32 vorl_init_send_tasks(send_task_pool* pool) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    if (!pool) VORL_FUNCTR_RETURN(nullptr, 0, VORL_EPARAM);
    u32 num = vorl_send_task_count(sysconf(_SC_NPROCESSORS_ONLN), getenv("VORL_SEND_TASK_NUM"));
    s32 ret = vorl_task_pool_create(&pool->tasks, &pool->task_num, num, &kSendKind);
    VORL_FUNCTR_RETURN(nullptr, 0, ret);
}

s32 vorl_destory_send_tasks(send_task_pool* pool) {
    // A null pool is ignored, and the result is always VORL_OK.
    if (pool) vorl_task_pool_destroy(&pool->tasks, &pool->task_num);
    return VORL_OK;
}

s32 vorl_send_task_index(const send_task_pool* pool, vorl_entry_t* entry) {
    const vorl_core_services_t* core = vorl_core_services();
    if (!pool || !entry || !pool->tasks || pool->task_num == 0 || !core) return VORL_EPARAM;
    // For example, handle 23 with 10 tasks goes to task 3. While task_num stays the same, the add
    // and the delete of one instance reach the same task.
    return static_cast<s32>(core->entry_handle(entry) % pool->task_num);
}

s32 vorl_send_add_entry(send_task_pool* pool, vorl_entry_t* entry) { return send_to_task(pool, entry, ADD_ENTRY); }

s32 vorl_send_del_entry(send_task_pool* pool, vorl_entry_t* entry) { return send_to_task(pool, entry, DEL_ENTRY); }

s32 vorl_send_task(void* arg) {
    auto* task = static_cast<send_task*>(arg);
    // The loop needs both pipes: it waits on the read end of from_core.
    if (!task || !task->ctl.from_core || !task->ctl.to_core) return VORL_EPARAM;
    const int fd = task->ctl.from_core->handle[0];
    vorl_task_set_fifo(VORL_SEND_TASK_PRIORITY, "send_task");
    vorl_task_set_running(&task->ctl, TRUE);
    while (vorl_task_running(&task->ctl)) {
        // The period runs while the task serves instances; without any it sleeps until a
        // command comes.
        int n = vorl_task_wait(fd, task->entry_num ? VORL_SEND_TASK_TICK_MS : 0);
        vorl_task_note_wakeup(&task->ctl);
        // A failed wait skips both the commands and the send pass.
        if (n < 0) continue;
        if (n > 0) {
            // A wake-up without a pending message is logged, and the send pass is skipped for this
            // round as well.
            if (vorl_atomic_read(&task->ctl.from_core->msgs_in_ipc) <= 0) {
                VORL_LOG_WARNING(nullptr, -1, "[core]send ipc activate, but no msg mark in ipc\n");
                continue;
            }
            vorl_task_serve(&task->ctl, FALSE);
        }
        // Runs after a timeout and after served commands, so newly added instances are flushed in
        // the same wake-up.
        vorl_send_packets(task);
    }
    return VORL_OK;
}

void vorl_dump_send_tasks(send_task_pool* pool) {
    if (!pool) return;
    vorl_print("send task info num:%d\n", static_cast<int>(pool->task_num));
    const vorl_core_services_t* core = vorl_core_services();
    for (u32 i = 0; pool->tasks && i < pool->task_num; ++i) {
        send_task* task = pool->tasks[i];
        if (!task) continue;
        SDL_mutexP(task->ctl.lock);
        vorl_print("%s: running:%d entry_num:%d handles:", task->ctl.name, vorl_task_running(&task->ctl), task->entry_num);
        for (s32 j = 0; j < task->entry_num; ++j) {
            // The handle prints as -1 when there are no core services.
            long handle = core ? static_cast<long>(core->entry_handle(task->entries[j])) : -1;
            vorl_print(" %ld", handle);
        }
        vorl_print("\n");
        SDL_mutexV(task->ctl.lock);
    }
}
