// Pace tasks: the pool, the stage-to-task rule, the table commands and the task's loop,
// which takes one due frame per stage per round up the receive chain.
#include "source/core/vorl_pace_task.h"

#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "source/common/vorl_frame.h"
#include "source/common/vorl_log.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_auto_avsync.h"
#include "source/core/vorl_entry.h"
#include "source/os/vorl_clock.h"

namespace {

s32 find_media(const pace_task* task, const vorl_media_t* media) {
    for (s32 i = 0; i < task->media_num; ++i) {
        if (task->media[i] == media) return i;
    }
    return -1;
}

s32 add_media(pace_task* task, vorl_media_t* media) {
    if (task->media_num >= VORL_PACE_TASK_MAX_MEDIA) return VORL_ENOBUF;
    if (!media) return VORL_EPARAM;
    if (find_media(task, media) >= 0) return VORL_ECONFLICT;
    media_get(media);
    task->media[task->media_num++] = media;
    return VORL_OK;
}

s32 del_media(pace_task* task, vorl_media_t* media) {
    s32 index = find_media(task, media);
    if (index < 0) return VORL_ENOTEXIST;
    memmove(&task->media[index], &task->media[index + 1],
            sizeof(task->media[0]) * static_cast<size_t>(task->media_num - index - 1));
    task->media[--task->media_num] = nullptr;
    // The slot goes first: a release that destroys the stage asks this task again.
    media_put(media);
    return VORL_OK;
}

s32 pace_table_cmd(void* arg, u32 cmd, void* data) {
    auto* task = static_cast<pace_task*>(arg);
    auto* media = static_cast<vorl_media_t*>(data);
    return cmd == ADD_MEDIA ? add_media(task, media) : del_media(task, media);
}

// Hands one frame to the stage's receive step under the instance's reader lock. A video
// frame without a size gets the stream's last one; a sized one becomes the last.
void deliver(vorl_entry_t* entry, vorl_media_t* media, vorl_frame_t* frame) {
    SDL_RwlockRdlock(media->rwlock);
    data_flow_cb recv_to = media->chain.recv_to;
    void* context = media->chain.recv_to_context;
    bool video = !media->options.is_audio;
    vorl_frame_video_param_t last{FALSE, FALSE, media->options.video_width, media->options.video_height,
                                  media->options.high_profile};
    SDL_RwlockUnlock(media->rwlock);
    if (!recv_to) return;  // the instance is going: its frames are dropped
    vorl_frame_video_param_t* v = &frame->param.video;
    if (video && (v->width == 0 || v->height == 0)) {
        v->width = last.width;
        v->height = last.height;
        v->high_profile = last.high_profile;
    }
    SDL_RwlockRdlock(entry->rwlock);
    recv_to(context, reinterpret_cast<vorl_pkt_t*>(frame), 0);
    SDL_RwlockUnlock(entry->rwlock);
    if (video && v->width != 0 && v->height != 0) {
        SDL_RwlockWrlock(media->rwlock);
        media->options.video_width = v->width;
        media->options.video_height = v->height;
        media->options.high_profile = v->high_profile;
        SDL_RwlockUnlock(media->rwlock);
    }
}

// The automatic pairing of a video stage's instance, once the task's video has moved on
// by 5 s since its last check (the task checks one video stage at a time).
void check_avsync(pace_task* task, vorl_entry_t* entry, vorl_media_t* media) {
    SDL_RwlockRdlock(media->rwlock);
    bool video = !media->options.is_audio;
    u64 last_frame = media->statis.recv_frames.last_ts_us;
    SDL_RwlockUnlock(media->rwlock);
    if (!video || last_frame <= task->last_avsync_check_ts + VORL_PACE_AVSYNC_CHECK_US) return;
    if (vorl_get_auto_avsync()) {
        vorl_auto_recv_avsync(entry);
    } else if (__atomic_load_n(&entry->auto_synced, __ATOMIC_RELAXED)) {
        vorl_auto_recv_avunsync(entry);
    }
    task->last_avsync_check_ts = last_frame;
}

// At most one due frame of a stage; the frame always goes back to its pool.
void serve_stage(pace_task* task, vorl_media_t* media) {
    vorl_frame_t* frame = nullptr;
    s32 ret = media_app_recv(media, &frame, 0);
    vorl_entry_t* entry = get_entry_by_media(media);
    VORL_LOG_STATE(entry ? &entry->log_level : nullptr, entry ? entry->handle : VORL_INVALID_HANDLE,
                   "media: app recv ret=%ld\n", static_cast<long>(ret));
    if (ret == VORL_OK && frame) {
        if (entry) deliver(entry, media, frame);
        vorl_put_frame(frame);
        if (entry) check_avsync(task, entry, media);
    }
    put_entry(entry);
}

// One round over the table. A delivery may change the table (the callback may stop or
// destroy its instance on this thread), so every stage is held for its turn and the
// walk goes on from where the table now stands.
void media_pass(pace_task* task) {
    for (s32 i = 0; i < task->media_num;) {
        vorl_media_t* media = task->media[i];
        if (!media) {
            ++i;
            continue;
        }
        media_get(media);
        serve_stage(task, media);
        bool in_place = i < task->media_num && task->media[i] == media;
        media_put(media);
        if (in_place) ++i;
    }
}

void note_round(pace_task* task) {
    __atomic_add_fetch(&task->rounds, 1, __ATOMIC_RELAXED);
    u64 now = vorl_current_ts_us();
    if (task->last_check_ts && now > task->last_check_ts && now - task->last_check_ts > VORL_PACE_TASK_GAP_US) {
        vorl_print_error("%s dejitter time gap too long:%llu\n", task->ctl.name,
                         static_cast<unsigned long long>((now - task->last_check_ts) / 1000));
    }
    // The wait of an idle task is no gap.
    task->last_check_ts = task->media_num ? now : 0;
}

const vorl_task_kind_t kPaceKind = {"pace_task",    "pace",          sizeof(pace_task),
                                    pace_table_cmd, vorl_jitbuf_out, nullptr};

}  // namespace

u32 vorl_pace_task_count(long cpus, const char* env) {
    return vorl_task_count(cpus * 2, VORL_PACE_TASK_MIN, VORL_PACE_TASK_MAX, env);
}

s32 init_media_pace_recv(pace_recv_task_pool_t* pool) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    if (!pool) VORL_FUNCTR_RETURN(nullptr, 0, VORL_EPARAM);
    u32 num = vorl_pace_task_count(sysconf(_SC_NPROCESSORS_ONLN), getenv("VORL_PACE_TASK_NUM"));
    s32 ret = vorl_task_pool_create(&pool->tasks, &pool->task_num, num, &kPaceKind);
    VORL_FUNCTR_RETURN(nullptr, 0, ret);
}

s32 vorl_media_destroy_pace(pace_recv_task_pool_t* pool) {
    if (pool) vorl_task_pool_destroy(&pool->tasks, &pool->task_num);
    return VORL_OK;
}

s32 vorl_pace_task_index(const pace_recv_task_pool_t* pool, vorl_media_t* media) {
    if (!pool || !media || !pool->tasks || pool->task_num == 0) return VORL_EPARAM;
    vorl_entry_t* entry = entry_of_level(__atomic_load_n(&media->log_level, __ATOMIC_ACQUIRE));
    if (!entry) return VORL_EPARAM;
    return static_cast<s32>(static_cast<u64>(entry->handle) % pool->task_num);
}

s32 vorl_media_pace_request(pace_recv_task_pool_t* pool, vorl_media_t* media, u32 cmd, vorl_rwlock_t* held) {
    s32 index = vorl_pace_task_index(pool, media);
    pace_task* task = index >= 0 ? pool->tasks[index] : nullptr;
    if (!task || !task->ctl.lock) {
        VORL_FUNCTR_ENTER(nullptr, -1);
        VORL_FUNCTR_RETURN(nullptr, -1, VORL_EPARAM);
    }
    return vorl_task_request_unlocked(&task->ctl, cmd, media, held);
}

s32 vorl_media_enable_pace(pace_recv_task_pool_t* pool, vorl_media_t* media) {
    return vorl_media_pace_request(pool, media, ADD_MEDIA, nullptr);
}

s32 vorl_media_disable_pace(pace_recv_task_pool_t* pool, vorl_media_t* media) {
    return vorl_media_pace_request(pool, media, DEL_MEDIA, nullptr);
}

s32 vorl_jitbuf_out(void* arg) {
    vorl_task_set_fifo(VORL_PACE_TASK_PRIORITY, "pace_task");
    auto* task = static_cast<pace_task*>(arg);
    if (!task || !task->ctl.from_core || !task->ctl.to_core) return VORL_EPARAM;
    const int fd = task->ctl.from_core->handle[0];
    if (fd <= 0) {
        // The start handshake waits for an answer: it gets 0.
        vorl_task_set_running(&task->ctl, FALSE);
        vorl_task_serve(&task->ctl, FALSE);
        return VORL_EPARAM;
    }
    vorl_task_set_running(&task->ctl, TRUE);
    task->last_avsync_check_ts = vorl_current_ts_us();
    for (;;) {
        note_round(task);
        sched_yield();
        // An idle task sleeps until a command comes.
        vorl_task_wait(fd, task->media_num ? VORL_PACE_TASK_TICK_MS : 0);
        vorl_task_note_wakeup(&task->ctl);
        vorl_task_serve(&task->ctl, FALSE);
        if (!vorl_task_running(&task->ctl)) break;
        if (task->media_num == 0) continue;
        media_pass(task);
        if (!vorl_task_running(&task->ctl)) break;
    }
    return VORL_OK;
}
