/*
 * tm_queue.h - a queue of one-shot and repeating timers ordered by expiry in a binary
 * heap. A queue either runs its own timer thread, which sleeps until the earliest
 * expiry or until it is woken, or has no thread; then its owner asks for the next
 * expiry or blocks until it is due and runs the timer itself.
 *
 * Times come from the monotonic clock (as timeval pairs, microseconds kept in
 * 0..999999), so setting the time of day neither fires nor delays timers. A timer is
 * fired up to 1 ms early, never across a second boundary.
 *
 * Results: TM_OK 0, TM_FAIL 1, TM_EINVAL 2 (bad arguments), TM_ENOENT 3 (nothing
 * queued), TM_EKIND 4 (wrong queue kind).
 */
#ifndef SOURCE_TIMERQUEUE_TM_QUEUE_H
#define SOURCE_TIMERQUEUE_TM_QUEUE_H

#include <sys/time.h>

enum {
    TM_OK = 0,
    TM_FAIL = 1,
    TM_EINVAL = 2,
    TM_ENOENT = 3,
    TM_EKIND = 4,
    TM_EALREADY = 6,
};

/* tm_queue_create flags. */
#define TM_QUEUE_NOTHREAD 1 /* no timer thread: the owner waits for expiries */
#define TM_QUEUE_BLOCK 2    /* waits block on a semaphore (only with TM_QUEUE_NOTHREAD) */

typedef struct tm_queue {
    char tq_name[64];
    int tq_nothr;
    int tq_block;
} tm_queue_t;

typedef struct tm_timer tm_timer_t;
/* `late` is how late the call is against the expiry (negative when fired early). */
typedef void (*tm_timer_cb)(tm_timer_t* timer, void* arg, struct timeval late);
typedef void (*tm_walk_cb)(tm_timer_t* timer, void* arg);
/* Reads the queue's clock. */
typedef void (*tm_clock_fn)(struct timeval* now);

struct tm_timer {
    tm_queue_t* ti_tq;
    struct timeval ti_start;    /* the delay given when last added */
    int ti_repeat;
    struct timeval ti_interval; /* period of a repeating timer */
    tm_timer_cb ti_func;
    void* ti_arg;
};

int tm_lib_init(void);
void tm_lib_exit(void);

tm_queue_t* tm_queue_create(const char* name, int flags);
/* Stops the timer thread (waiting for it); the timers themselves are not released. */
void tm_queue_destroy(tm_queue_t* queue);
/* Replaces the queue's clock (the monotonic clock by default); for tests. */
void tm_queue_set_clock(tm_queue_t* queue, tm_clock_fn clock);
void tm_queue_walk(tm_queue_t* queue, tm_walk_cb cb, void* arg);
/* The earliest timer and its absolute expiry. */
int tm_queue_get_nexttout(tm_queue_t* queue, struct timeval* tv, tm_timer_t** tip);
/* Blocking queue without a thread: waits until the earliest timer is due and returns
 * it (and, when `delay` is given, how late it is) without calling it. */
int tm_queue_wait_nexttout(tm_queue_t* queue, tm_timer_t** tip, struct timeval* delay);

tm_timer_t* tm_timer_create(tm_queue_t* queue);
/* Starts (or re-places) a timer due `when` from now; a repeating timer needs a
 * non-zero interval, a one-shot timer must not have one. */
int tm_timer_add(tm_timer_t* timer, const struct timeval* when, tm_timer_cb cb, void* arg, int repeat,
                 const struct timeval* interval);
int tm_timer_mod(tm_timer_t* timer, const struct timeval* when, tm_timer_cb cb, void* arg, int repeat,
                 const struct timeval* interval);
/* Takes the timer out of the queue; a callback already running may still finish. */
int tm_timer_del(tm_timer_t* timer);
/* Like tm_timer_del, and waits until a running callback of this timer has returned
 * (unless called from that callback itself), so it never runs again afterwards. */
int tm_timer_del_sync(tm_timer_t* timer);
/* Removes the timer when queued and frees it; it does not wait for a running callback. */
void tm_timer_destroy(tm_timer_t* timer);

#endif /* SOURCE_TIMERQUEUE_TM_QUEUE_H */
