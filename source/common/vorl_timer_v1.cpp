// The v1 timer manager: timers on a timer queue, with or without its own thread.
#include <stdlib.h>

#include "source/common/vorl_log.h"
#include "source/common/vorl_timer.h"
#include "source/os/vorl_clock.h"
#include "source/timerqueue/tm_queue.h"

namespace {

// One manager instance. base is the part handed out, and ins_of recovers this record from base's
// address, so base must stay a member of this record.
struct v1_timer_manager_ins {
    tm_queue_t* queue;
    vorl_timer_manager_t base;  // what the interface hands out
    vorl_mutex_t* lock;         // guards timer_list
    vorl_list_t timer_list;     // started timers
};

// One timer. Its queue entry carries this record as the argument passed to v1_timer_expired and is
// read back as ti_arg.
struct v1_timer {
    tm_timer_t* timer;
    vorl_timer_t base;  // what the interface hands out
    vorl_list_t node;   // on timer_list exactly while started
    unsigned long cb_thread;  // thread running this timer's callback, 0 when none (atomic)
    BOOL32 destroy_pending;   // destroyed from inside its own callback
};

v1_timer_manager_ins* ins_of(vorl_timer_manager_t* manager) {
    return VORL_LIST_ENTRY(manager, v1_timer_manager_ins, base);
}

v1_timer* v1_of(vorl_timer_t* timer) { return VORL_LIST_ENTRY(timer, v1_timer, base); }

// For example, 1500 ms gives 1 s and 500000 us.
timeval ms_to_timeval(u32 ms) {
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return tv;
}

vorl_timer_manager_t* v1_create_instance(const vorl_timer_cfg_t* cfg) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    s32 ret = VORL_OK;
    v1_timer_manager_ins* ins = nullptr;
    if (!cfg) {
        ret = VORL_EPARAM;
    } else if ((cfg->feature & ~static_cast<u32>(WITH_MANAGER_TASK | WITHOUT_MANAGER_TASK)) ||
               cfg->precise < VORL_TIMER_V1_RESOLUTION) {
        ret = VORL_ENOTSUPP;
    } else if (!(ins = static_cast<v1_timer_manager_ins*>(calloc(1, sizeof(v1_timer_manager_ins))))) {
        ret = VORL_ENOMEMORY;
    } else if (!(ins->lock = SDL_CreateMutex())) {
        free(ins);
        ins = nullptr;
        ret = VORL_ENOMEMORY;
    } else {
        // With WITH_MANAGER_TASK the queue gets no flags; otherwise it is a thread-less, blocking
        // queue. Both bits set therefore gives a thread, and feature 0 gives none.
        int flags = (cfg->feature & WITH_MANAGER_TASK) ? 0 : TM_QUEUE_NOTHREAD | TM_QUEUE_BLOCK;
        ins->queue = tm_queue_create("tmv1_ins", flags);
        if (!ins->queue) {
            SDL_DestroyMutex(ins->lock);
            free(ins);
            ins = nullptr;
            ret = VORL_EUNDEF;
        }
    }
    if (ins) {
        // Runs only on success. It gives the instance the v1 ops and a reference count of 0, which
        // its timers then raise.
        v1_timer_init(&ins->base);
        vorl_list_init(&ins->base.instance.node);
        vorl_list_init(&ins->timer_list);
    }
    VORL_ERRORTR(nullptr, 0, ret);
    VORL_FUNCTR_EXIT(nullptr, 0, ret);
    return ins ? &ins->base : nullptr;
}

s32 v1_destroy_instance(vorl_timer_manager_t* manager) {
    if (!manager) return VORL_EPARAM;
    // A manager is freed only once no timer holds it, which is also the point at which put_manager
    // calls this.
    if (vorl_atomic_read(&manager->instance.ref) != 0) return VORL_EBUSY;
    v1_timer_manager_ins* ins = ins_of(manager);
    tm_queue_destroy(ins->queue);
    SDL_DestroyMutex(ins->lock);
    free(ins);
    return VORL_OK;
}

vorl_timer_t* v1_create_timer(vorl_timer_manager_t* manager) {
    if (!manager) return nullptr;
    auto* t = static_cast<v1_timer*>(calloc(1, sizeof(v1_timer)));
    // calloc leaves cb_thread 0, destroy_pending FALSE and every base field zero; only root is set
    // below.
    if (t) t->timer = tm_timer_create(ins_of(manager)->queue);
    if (!t || !t->timer) {
        free(t);
        VORL_ERRORTR(nullptr, 0, VORL_ENOMEMORY);
        return nullptr;
    }
    vorl_list_init(&t->node);
    t->base.root = manager;
    return &t->base;
}

s32 v1_del_from(vorl_timer_t* timer) {
    if (!timer || !timer->root) return VORL_EPARAM;
    v1_timer* t = v1_of(timer);
    if (!t->timer) return VORL_EPARAM;
    v1_timer_manager_ins* ins = ins_of(timer->root);
    SDL_mutexP(ins->lock);
    // The check and the unlink happen together under the lock. Of two threads stopping the same
    // timer, only one goes on to tm_timer_del_sync; the other gets VORL_ENOTINITED.
    bool started = vorl_list_linked(&t->node);
    if (started) vorl_list_del(&t->node);
    SDL_mutexV(ins->lock);
    if (!started) return VORL_ENOTINITED;
    tm_timer_del_sync(t->timer);  // outside the lock: it may wait for a running callback
    return VORL_OK;
}

void free_timer(v1_timer* t) {
    tm_timer_destroy(t->timer);
    free(t);
}

s32 v1_destroy_timer(vorl_timer_t* timer) {
    if (!timer) return VORL_EPARAM;
    v1_timer* t = v1_of(timer);
    v1_del_from(timer);
    // From inside its own callback: the callback wrapper finishes the job afterwards.
    if (__atomic_load_n(&t->cb_thread, __ATOMIC_ACQUIRE) == SDL_ThreadID()) {
        t->destroy_pending = TRUE;
        return VORL_OK;
    }
    // A stopped one-shot timer may still be in its callback on the timer thread.
    tm_timer_del_sync(t->timer);
    free_timer(t);
    return VORL_OK;
}

void v1_timer_expired(tm_timer_t* queue_timer, void* arg, timeval late);

s32 v1_add_to(vorl_timer_t* timer) {
    if (!timer || !timer->func || !timer->root) return VORL_EPARAM;
    // Stopping first turns a start of a started timer into a restart from now; VORL_ENOTINITED
    // only means it was not started.
    s32 ret = v1_del_from(timer);
    if (ret != VORL_OK && ret != VORL_ENOTINITED) return ret;
    v1_timer* t = v1_of(timer);
    v1_timer_manager_ins* ins = ins_of(timer->root);
    timeval when = ms_to_timeval(timer->interval);
    // Listed before it is queued: a one-shot timer that fires at once must find itself
    // started, so that firing stops it.
    SDL_mutexP(ins->lock);
    vorl_list_add_tail(&t->node, &ins->timer_list);
    SDL_mutexV(ins->lock);
    // A repeating timer passes the flag 1 and its interval a second time; a one-shot timer passes
    // neither. A failed add unlinks the node again, so the timer does not count as started.
    if (tm_timer_add(t->timer, &when, v1_timer_expired, t, timer->repeat ? 1 : 0, timer->repeat ? &when : nullptr) != TM_OK) {
        SDL_mutexP(ins->lock);
        vorl_list_del(&t->node);
        SDL_mutexV(ins->lock);
        return VORL_EUNDEF;
    }
    return VORL_OK;
}

s32 v1_modify(vorl_timer_t* timer, BOOL32 repeat, u32 interval, vorl_timer_cb func, void* data) {
    if (!timer || !func) return VORL_EPARAM;
    // Only a timer that was stopped, or was not started, gets its fields changed; any other error
    // leaves them as they were. A zero interval is not checked here, but both public callers
    // refuse it.
    s32 ret = v1_del_from(timer);
    if (ret != VORL_OK && ret != VORL_ENOTINITED) return ret;
    timer->data = data;
    timer->func = func;
    timer->repeat = repeat;
    timer->interval = interval;
    return v1_add_to(timer);
}

vorl_timer_t* v1_get_earliest_timer(vorl_timer_manager_t* manager) {
    if (!manager) return nullptr;
    timeval expiry;
    tm_timer_t* queue_timer = nullptr;
    if (tm_queue_get_nexttout(ins_of(manager)->queue, &expiry, &queue_timer) != TM_OK) return nullptr;
    // ti_arg is the v1_timer record that v1_add_to handed to tm_timer_add.
    auto* t = static_cast<v1_timer*>(queue_timer->ti_arg);
    // The expiry in microseconds: 2 s and 500 us give 2000500.
    t->base.next_run_ts = static_cast<u64>(expiry.tv_sec) * 1000000u + static_cast<u64>(expiry.tv_usec);
    return &t->base;
}

vorl_timer_t* v1_wait_timeout(vorl_timer_manager_t* manager, u32 /*ms*/) {
    if (!manager) return nullptr;
    tm_timer_t* queue_timer = nullptr;
    if (tm_queue_wait_nexttout(ins_of(manager)->queue, &queue_timer, nullptr) != TM_OK) return nullptr;
    return &static_cast<v1_timer*>(queue_timer->ti_arg)->base;
}

// Runs on the timer thread for every expiry.
void v1_timer_expired(tm_timer_t*, void* arg, timeval late) {
    auto* t = static_cast<v1_timer*>(arg);
    if (!t || !t->base.func) return;
    vorl_timer_t* timer = &t->base;
    timer->tigger_times += 1;
    timer->running = TRUE;
    // A one-shot timer is stopped before its callback, so the callback may start it again.
    if (!timer->repeat) v1_del_from(timer);
    // This is published before the call, so that v1_destroy_timer called from inside the callback
    // sees it and defers the free.
    __atomic_store_n(&t->cb_thread, SDL_ThreadID(), __ATOMIC_RELEASE);
    // A lateness of 1 s and 250 us gives 1000250. A negative total turns into a very large value
    // through the cast.
    u64 late_us = static_cast<u64>(static_cast<s64>(late.tv_sec) * 1000000 + late.tv_usec);
    u64 begin = GetCurrentTs2();
    s32 ret = timer->func(timer->data, late_us);
    unsigned long long took = GetCurrentTs2() - begin;
    __atomic_store_n(&t->cb_thread, 0ul, __ATOMIC_RELEASE);
    // VORL_EAGAIN is treated like VORL_OK and is not reported.
    if (ret != VORL_OK && ret != VORL_EAGAIN) {
        VORL_LOG_WARNING(nullptr, -1, "timer cb 0x%p call (0x%p, %llu) return ret %d\n", reinterpret_cast<void*>(timer->func),
                         timer->data, static_cast<unsigned long long>(late_us), ret);
    }
    // took is in microseconds like the limit, so a callback that takes 25000 us is reported.
    if (took > VORL_TIMER_SLOW_CB_US) {
        VORL_LOG_WARNING(nullptr, -1, "timer cb 0x%p call (0x%p, %llu) return ret %dexecute exceed %lluus > 20,000us\n",
                         reinterpret_cast<void*>(timer->func), timer->data, static_cast<unsigned long long>(late_us), ret,
                         took);
    }
    timer->running = FALSE;
    // Freeing is the last step, because nothing may touch t afterwards. Only v1_destroy_timer sets
    // destroy_pending, from inside the callback just run.
    if (t->destroy_pending) free_timer(t);
}

// The entries are positional, so their order must match the fields of vorl_timer_ops_t.
const vorl_timer_ops_t v1_timer_ops = {
    v1_create_instance, v1_destroy_instance, v1_create_timer,       v1_destroy_timer, v1_add_to,
    v1_del_from,        v1_modify,           v1_get_earliest_timer, v1_wait_timeout,
};

}  // namespace

// Used both for the registered template and for each new instance, so every v1 manager carries the
// same ops and starts with a reference count of 0.
void v1_timer_init(vorl_timer_manager_t* manager) {
    manager->timer_resolution = VORL_TIMER_V1_RESOLUTION;
    manager->feature = WITH_MANAGER_TASK | WITHOUT_MANAGER_TASK;
    manager->instance.name = "tmv1";
    manager->instance.id = static_cast<u32>(-1);
    vorl_atomic_set(&manager->instance.ref, 0);
    manager->ops = v1_timer_ops;
}
