// Timer queue over the heap: a check pass fires what is due, a timer thread sleeps
// until the next expiry, or the owner of a thread-less queue waits for it.
#include "source/timerqueue/tm_queue.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <new>

#include "source/os/vorl_os.h"
#include "source/timerqueue/pq.h"

namespace {

struct tm_timer_real;

// The queue behind a tm_queue_t. pub must stay the first member, because real() turns the public
// pointer back into this struct with a plain cast. The timer thread, thr_cv, thr_lock and
// firing_cv exist only for queues with a thread. wakeup_sem exists for threaded queues and for
// blocking thread-less ones.
struct tm_queue_real {
    tm_queue_t pub;
    pq_t* timer_pq;
    SDL_Thread* timer_thr;
    unsigned wait_thr;  // thread blocked in tm_queue_wait_nexttout, -1 when none
    int started;
    int should_stop;
    int stopped;
    SDL_cond* thr_cv;
    SDL_mutex* thr_lock;  // guards started, should_stop, stopped
    SDL_mutex* pq_lock;   // guards the heap and every timer's queue state
    SDL_sem* wakeup_sem;
    // Set by check_pass while pq_lock is released for a callback. remove_timer reads this pair
    // under pq_lock to decide whether it must wait on firing_cv.
    tm_timer_real* firing_timer;  // whose callback the timer thread is running
    unsigned long firing_thread;  // the thread running it
    SDL_cond* firing_cv;          // signalled each time a callback returns
    // Atomic because tm_queue_set_clock may replace it while the timer thread or a waiter is
    // reading the time.
    std::atomic<tm_clock_fn> clock;
};

// pub is first for the same cast in real(). added says whether pqi currently sits in the heap.
// timeout is the absolute expiry on the queue's clock.
struct tm_timer_real {
    tm_timer_t pub;
    int added;  // in the heap
    timeval timeout;
    pq_item_t pqi;
};

// tm_lib_init answers TM_EALREADY on each call after the first, until tm_lib_exit clears the flag.
std::atomic<int> g_lib_inited{0};

tm_queue_real* real(tm_queue_t* queue) { return reinterpret_cast<tm_queue_real*>(queue); }
tm_timer_real* real(tm_timer_t* timer) { return reinterpret_cast<tm_timer_real*>(timer); }

// Nanoseconds are truncated to microseconds, so 1999 ns becomes 1 us.
void monotonic_now(timeval* now) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    now->tv_sec = ts.tv_sec;
    now->tv_usec = ts.tv_nsec / 1000;
}

timeval now_of(tm_queue_real* q) {
    timeval now;
    q->clock.load(std::memory_order_acquire)(&now);
    return now;
}

// Example: {3, 250000} gives 3250000.
long long to_us(const timeval& tv) { return static_cast<long long>(tv.tv_sec) * 1000000LL + tv.tv_usec; }

// Microseconds kept in 0..999999 by carrying into the seconds (also for negatives).
timeval from_us(long long us) {
    // Example from_us(-1500000): division truncates toward zero, giving sec -1 and usec -500000.
    // The carry below turns that into sec -2, usec 500000.
    timeval tv;
    long long sec = us / 1000000LL;
    long long usec = us % 1000000LL;
    if (usec < 0) {
        usec += 1000000LL;
        sec -= 1;
    }
    tv.tv_sec = static_cast<time_t>(sec);
    tv.tv_usec = static_cast<suseconds_t>(usec);
    return tv;
}

timeval add(const timeval& a, const timeval& b) { return from_us(to_us(a) + to_us(b)); }

// Ranks the earlier expiry higher, so the max-heap's top is the next timer due. Seconds decide
// first, then the microsecond difference, which fits an int since both values lie in 0..999999.
// Example: 5.000100 against 5.000300 gives 200, so the first goes above.
int cmp_timers(const void* a, const void* b) {
    const timeval& ta = static_cast<const tm_timer_real*>(a)->timeout;
    const timeval& tb = static_cast<const tm_timer_real*>(b)->timeout;
    if (ta.tv_sec != tb.tv_sec) return tb.tv_sec < ta.tv_sec ? -1 : 1;
    return static_cast<int>(tb.tv_usec - ta.tv_usec);
}

// Due when not later than now, or up to 1 ms ahead within the same second.
bool is_due(const timeval& expiry, const timeval& now) {
    // Worked: expiry 7.400500 at now 7.399800 is 700 us ahead in the same second, so it is due.
    // Expiry 8.000200 at 7.999900 is only 300 us ahead but falls in the next second, so it is not
    // yet due.
    if (to_us(expiry) <= to_us(now)) return true;
    return expiry.tv_sec == now.tv_sec && expiry.tv_usec - now.tv_usec <= 1000;
}

tm_timer_real* top(tm_queue_real* q) { return static_cast<tm_timer_real*>(pq_getmax(q->timer_pq)); }

// Takes a fired timer out, or re-places a repeating one measured from now.
void rearm_or_remove(tm_queue_real* q, tm_timer_real* t) {
    // A repeating timer stays in the heap, with added still 1. Its new expiry is counted from the
    // current time rather than from the old expiry, so a late firing shifts every later one.
    if (t->pub.ti_repeat) {
        t->timeout = add(now_of(q), t->pub.ti_interval);
        pq_reprio(q->timer_pq, &t->pqi);
    } else {
        pq_del(q->timer_pq, &t->pqi);
        t->added = 0;
    }
}

// Fires every due timer, releasing pq_lock around each callback. Runs on the timer
// thread with pq_lock held; returns false when no timer is left, else the next expiry.
bool check_pass(tm_queue_real* q, timeval* next) {
    // The loop starts again from the top after each callback, because the callback may have
    // changed the heap.
    for (;;) {
        tm_timer_real* t = top(q);
        if (!t) return false;
        timeval now = now_of(q);
        if (!is_due(t->timeout, now)) {
            *next = t->timeout;
            return true;
        }
        // Lateness is taken before rearm_or_remove overwrites the timeout. It is negative when the
        // timer fires inside the 1 ms early window.
        timeval late = from_us(to_us(now) - to_us(t->timeout));
        rearm_or_remove(q, t);
        // Callback and argument are copied while pq_lock is still held, since once it is released
        // another thread may re-add the timer with different ones.
        tm_timer_cb func = t->pub.ti_func;
        void* arg = t->pub.ti_arg;
        // These two let tm_timer_del_sync see that this timer's callback is running, and on which
        // thread.
        q->firing_timer = t;
        q->firing_thread = SDL_ThreadID();
        SDL_mutexV(q->pq_lock);
        func(&t->pub, arg, late);  // may add, change, remove or destroy any timer
        SDL_mutexP(q->pq_lock);
        q->firing_timer = nullptr;
        q->firing_thread = 0;
        // Wakes every remove_timer waiting for a callback to end; each one re-checks whether it
        // was its own timer.
        SDL_CondBroadcast(q->firing_cv);
    }
}

int timer_thread(void* arg) {
    auto* q = static_cast<tm_queue_real*>(arg);
    // Setting started completes the handshake tm_queue_create waits for, so creation returns only
    // once this thread is running.
    SDL_mutexP(q->thr_lock);
    q->started = 1;
    SDL_CondSignal(q->thr_cv);
    SDL_mutexV(q->thr_lock);
    for (;;) {
        timeval next;
        SDL_mutexP(q->pq_lock);
        bool pending = check_pass(q, &next);
        SDL_mutexV(q->pq_lock);
        if (pending) {
            // The sleep is rounded up to whole milliseconds: 1500 us left gives 2 ms. When nothing
            // is left, the sleep is skipped and the heap is checked again at once. A post from
            // add, delete, set_clock or destroy ends the sleep early.
            long long wait_us = to_us(next) - to_us(now_of(q));
            if (wait_us > 0) SDL_SemWaitTimeout(q->wakeup_sem, static_cast<u32>((wait_us + 999) / 1000));
        } else {
            SDL_SemWait(q->wakeup_sem);
        }
        // should_stop is read after every wake, and tm_queue_destroy posts the semaphore to end a
        // sleep, so a stop request is seen within one pass.
        SDL_mutexP(q->thr_lock);
        int stop = q->should_stop;
        SDL_mutexV(q->thr_lock);
        if (stop) break;
    }
    // stopped is what tm_queue_destroy waits for before it joins the thread.
    SDL_mutexP(q->thr_lock);
    q->stopped = 1;
    SDL_CondSignal(q->thr_cv);
    SDL_mutexV(q->thr_lock);
    return 0;
}

// Also undoes a partly built queue in tm_queue_create, where some of these handles were never
// created. Timers still in the heap are not freed, since no free callback is passed.
void release_queue(tm_queue_real* q) {
    SDL_DestroyCond(q->firing_cv);
    SDL_DestroyCond(q->thr_cv);
    SDL_DestroyMutex(q->thr_lock);
    SDL_DestroySemaphore(q->wakeup_sem);
    SDL_DestroyMutex(q->pq_lock);
    pq_destroy(q->timer_pq, nullptr);
    delete q;
}

// Wakes whoever waits on the queue so that it re-reads the heap.
void wake(tm_queue_real* q) {
    // A thread-less queue without TM_QUEUE_BLOCK has no semaphore and nobody sleeping on it, so
    // nothing is posted.
    if (!q->pub.tq_nothr || q->pub.tq_block) SDL_SemPost(q->wakeup_sem);
}

bool valid_add(const tm_timer_t* timer, const timeval* when, tm_timer_cb cb, int repeat, const timeval* interval) {
    // The timer must come from tm_timer_create so that it carries its queue.
    if (!timer || !timer->ti_tq || !when || !cb) return false;
    // A repeating timer needs an interval above zero, so {0, 0} is refused. A one-shot timer must
    // pass a null interval.
    if (repeat) return interval && to_us(*interval) > 0;
    return interval == nullptr;
}

}  // namespace

int tm_lib_init(void) { return g_lib_inited.exchange(1) ? TM_EALREADY : TM_OK; }

void tm_lib_exit(void) { g_lib_inited.store(0); }

tm_queue_t* tm_queue_create(const char* name, int flags) {
    bool nothr = flags & TM_QUEUE_NOTHREAD;
    bool block = flags & TM_QUEUE_BLOCK;
    // TM_QUEUE_BLOCK without TM_QUEUE_NOTHREAD is refused, because blocking waits exist only on
    // thread-less queues.
    if (block && !nothr) return nullptr;
    auto* q = new (std::nothrow) tm_queue_real();
    if (!q) return nullptr;
    // A null name is stored as empty; longer names are cut to fit tq_name with its terminator.
    SDL_strlcpy(q->pub.tq_name, name ? name : "", sizeof q->pub.tq_name);
    q->pub.tq_nothr = nothr;
    q->pub.tq_block = block;
    q->wait_thr = static_cast<unsigned>(-1);
    q->clock.store(monotonic_now);
    q->timer_pq = pq_create(cmp_timers);
    q->pq_lock = SDL_CreateMutex();
    bool ok = q->timer_pq && q->pq_lock;
    if (ok && (block || !nothr)) ok = (q->wakeup_sem = SDL_CreateSemaphore(0)) != nullptr;
    if (ok && !nothr) {
        q->thr_cv = SDL_CreateCond();
        q->thr_lock = SDL_CreateMutex();
        q->firing_cv = SDL_CreateCond();
        // The thread is started last, after every object it touches exists.
        ok = q->thr_cv && q->thr_lock && q->firing_cv && (q->timer_thr = SDL_CreateThread(timer_thread, q, 0));
        if (ok) {
            // Waits until timer_thread has set started.
            SDL_mutexP(q->thr_lock);
            while (!q->started) SDL_CondWait(q->thr_cv, q->thr_lock);
            SDL_mutexV(q->thr_lock);
        }
    }
    if (!ok) {
        release_queue(q);
        return nullptr;
    }
    return &q->pub;
}

void tm_queue_destroy(tm_queue_t* queue) {
    if (!queue) return;
    tm_queue_real* q = real(queue);
    // Only threaded queues have a thread to stop. The flag is set and the semaphore posted under
    // thr_lock, then the wait for stopped releases thr_lock until the thread reports, and only
    // then is it joined.
    if (q->timer_thr) {
        SDL_mutexP(q->thr_lock);
        q->should_stop = 1;
        SDL_SemPost(q->wakeup_sem);
        while (!q->stopped) SDL_CondWait(q->thr_cv, q->thr_lock);
        SDL_mutexV(q->thr_lock);
        SDL_WaitThread(q->timer_thr, nullptr);
    }
    // Timers still queued stay allocated; their owners free them with tm_timer_destroy.
    release_queue(q);
}

void tm_queue_set_clock(tm_queue_t* queue, tm_clock_fn clock) {
    if (!queue) return;
    // A null clock restores the monotonic one. The wake makes the timer thread or a blocked waiter
    // recompute its sleep against the new clock.
    real(queue)->clock.store(clock ? clock : monotonic_now, std::memory_order_release);
    wake(real(queue));
}

void tm_queue_walk(tm_queue_t* queue, tm_walk_cb cb, void* arg) {
    if (!queue || !cb) return;
    tm_queue_real* q = real(queue);
    SDL_mutexP(q->pq_lock);
    // Visits in heap-array order: index 1 is the earliest timer, and the rest are not sorted by
    // expiry. The callback runs with pq_lock held.
    for (int k = 1; k <= pq_size(q->timer_pq); ++k) cb(&static_cast<tm_timer_real*>(q->timer_pq->items[k]->item)->pub, arg);
    SDL_mutexV(q->pq_lock);
}

int tm_queue_get_nexttout(tm_queue_t* queue, timeval* tv, tm_timer_t** tip) {
    if (!queue || !tv || !tip) return TM_EINVAL;
    tm_queue_real* q = real(queue);
    SDL_mutexP(q->pq_lock);
    // On TM_ENOENT, tv and tip are left untouched. The expiry returned is absolute on the queue's
    // clock, not a delay.
    tm_timer_real* t = top(q);
    if (t) {
        *tv = t->timeout;
        *tip = &t->pub;
    }
    SDL_mutexV(q->pq_lock);
    return t ? TM_OK : TM_ENOENT;
}

int tm_queue_wait_nexttout(tm_queue_t* queue, tm_timer_t** tip, timeval* delay) {
    if (!queue || !tip) return TM_EINVAL;
    tm_queue_real* q = real(queue);
    // Only a queue created with both TM_QUEUE_NOTHREAD and TM_QUEUE_BLOCK may wait here; every
    // other kind gets TM_EKIND.
    if (!q->pub.tq_nothr || !q->pub.tq_block) return TM_EKIND;
    SDL_mutexP(q->pq_lock);
    tm_timer_real* waited = nullptr;
    bool timed_out = false;
    for (;;) {
        tm_timer_real* t = top(q);
        if (!t) {
            SDL_mutexV(q->pq_lock);
            return TM_ENOENT;
        }
        timeval now = now_of(q);
        long long ahead_us = to_us(t->timeout) - to_us(now);
        // A timer less than 2 ms ahead is handed out at once. The second test covers a sleep that
        // ran out, after millisecond rounding, with the same timer still slightly ahead: it is
        // returned instead of sleeping again. A different top after a timeout is waited for anew.
        if (ahead_us < 2000 || (timed_out && t == waited)) {
            *tip = &t->pub;
            // delay is the lateness and is negative when early. Example: ahead_us 1500 gives
            // from_us(-1500), that is sec -1, usec 998500.
            if (delay) *delay = from_us(-ahead_us);
            // The timer is re-armed or taken out before the caller runs it, as check_pass does.
            rearm_or_remove(q, t);
            SDL_mutexV(q->pq_lock);
            return TM_OK;
        }
        waited = t;
        q->wait_thr = static_cast<unsigned>(SDL_ThreadID());
        SDL_mutexV(q->pq_lock);
        // Rounded up to whole milliseconds, as in timer_thread. errno is saved right away, before
        // taking the lock can change it.
        int rc = SDL_SemWaitTimeout(q->wakeup_sem, static_cast<u32>((ahead_us + 999) / 1000));
        int err = errno;
        SDL_mutexP(q->pq_lock);
        q->wait_thr = static_cast<unsigned>(-1);
        // A post from add, delete or set_clock ends the wait early. The loop then rereads the top
        // without treating it as due.
        if (rc == 0) {
            timed_out = false;  // a change: look again
        } else if (err == ETIMEDOUT) {
            timed_out = true;
        } else {
            SDL_mutexV(q->pq_lock);
            return TM_FAIL;
        }
    }
}

tm_timer_t* tm_timer_create(tm_queue_t* queue) {
    if (!queue) return nullptr;
    // calloc leaves added at 0 and every public field zeroed. The queue set here stays the timer's
    // queue for its whole life.
    auto* t = static_cast<tm_timer_real*>(calloc(1, sizeof(tm_timer_real)));
    if (!t) return nullptr;
    t->pub.ti_tq = queue;
    return &t->pub;
}

int tm_timer_add(tm_timer_t* timer, const timeval* when, tm_timer_cb cb, void* arg, int repeat, const timeval* interval) {
    if (!valid_add(timer, when, cb, repeat, interval)) return TM_EINVAL;
    tm_timer_real* t = real(timer);
    tm_queue_real* q = real(timer->ti_tq);
    SDL_mutexP(q->pq_lock);
    timer->ti_func = cb;
    timer->ti_repeat = repeat;
    timer->ti_arg = arg;
    // A one-shot add leaves the previous interval in place; ti_repeat 0 keeps it unused.
    if (repeat) timer->ti_interval = *interval;
    timer->ti_start = *when;
    // when is a delay, and the expiry is now plus when. Example: now 10.900000 plus {0, 200000}
    // gives 11.100000.
    t->timeout = add(now_of(q), *when);
    // A timer already queued is re-placed in the heap rather than inserted a second time.
    if (t->added) {
        pq_reprio(q->timer_pq, &t->pqi);
    } else if (pq_insert(q->timer_pq, t, &t->pqi) == 0) {
        t->added = 1;
    } else {
        SDL_mutexV(q->pq_lock);
        return TM_FAIL;
    }
    SDL_mutexV(q->pq_lock);
    // Done after unlocking, so the woken thread can take pq_lock at once and see the new expiry.
    wake(q);
    return TM_OK;
}

int tm_timer_mod(tm_timer_t* timer, const timeval* when, tm_timer_cb cb, void* arg, int repeat, const timeval* interval) {
    return tm_timer_add(timer, when, cb, arg, repeat, interval);
}

namespace {

// Removes a queued timer; with `wait`, first lets a running callback of it finish
// (unless that callback is the caller).
int remove_timer(tm_timer_t* timer, bool wait) {
    // The wait is skipped on the firing thread itself, which would otherwise wait for its own
    // return. It is also skipped on thread-less queues, where firing_cv was never created.
    if (!timer || !timer->ti_tq) return TM_EINVAL;
    tm_timer_real* t = real(timer);
    tm_queue_real* q = real(timer->ti_tq);
    // pq_lock is held from removal through the wait; SDL_CondWait releases it while sleeping, so
    // the timer thread can finish the callback and broadcast.
    SDL_mutexP(q->pq_lock);
    bool removed = false;
    // A timer that is not queued is not an error; TM_OK comes back either way.
    if (t->added) {
        pq_del(q->timer_pq, &t->pqi);
        t->added = 0;
        removed = true;
    }
    // Out of the heap first, so a timer that keeps coming due cannot keep us waiting.
    if (wait && q->firing_cv) {
        while (q->firing_timer == t && q->firing_thread != SDL_ThreadID()) SDL_CondWait(q->firing_cv, q->pq_lock);
    }
    SDL_mutexV(q->pq_lock);
    // The waiter re-reads the heap; callbacks keep running on the timer thread only.
    if (removed) wake(q);
    return TM_OK;
}

}  // namespace

int tm_timer_del(tm_timer_t* timer) { return remove_timer(timer, false); }

int tm_timer_del_sync(tm_timer_t* timer) { return remove_timer(timer, true); }

void tm_timer_destroy(tm_timer_t* timer) {
    if (!timer) return;
    // The non-waiting removal is used, then the memory is released at once.
    remove_timer(timer, false);
    free(real(timer));
}
