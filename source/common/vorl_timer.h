/*
 * vorl_timer.h - timers for periodic work on a timer thread: a registry of timer-manager
 * implementations (the v1 manager over the timer queue is the only one), managers, and
 * the timer operations modules call. The process start-up creates one manager with its
 * own thread and hands it to vorl_timer_set_root; vorl_create_timer uses that one.
 *
 * A callback runs on the manager's timer thread. Stopping, modifying or destroying a
 * timer from another thread waits until a running callback of it has returned; from
 * inside its own callback these act at once.
 */
#ifndef SOURCE_COMMON_VORL_TIMER_H
#define SOURCE_COMMON_VORL_TIMER_H

#include "source/common/vorl_instance.h"
#include "source/os/vorl_types.h"

/* vorl_timer_cfg_t.feature bits */
#define WITH_MANAGER_TASK 1    /* the manager runs its own timer thread */
#define WITHOUT_MANAGER_TASK 2 /* no thread: the owner waits for expiries */

#define VORL_TIMER_V1_RESOLUTION 1000
#define VORL_TIMER_SLOW_CB_US 20000 /* callbacks longer than this are reported */

typedef struct vorl_timer_cfg {
    u32 precise; /* precision asked for, compared with timer_resolution */
    u32 feature;
} vorl_timer_cfg_t;

/* late_us: how late the call is against the expiry, in microseconds (a timer may fire
 * up to 1 ms early, which gives the two's complement of a small negative number). */
typedef s32 (*vorl_timer_cb)(void* data, u64 late_us);

typedef struct vorl_timer vorl_timer_t;
typedef struct vorl_timer_manager vorl_timer_manager_t;

typedef struct vorl_timer_ops {
    vorl_timer_manager_t* (*create_instance)(const vorl_timer_cfg_t* cfg);
    s32 (*destroy_instance)(vorl_timer_manager_t* manager);
    vorl_timer_t* (*create_timer)(vorl_timer_manager_t* manager);
    s32 (*destroy_timer)(vorl_timer_t* timer);
    s32 (*add_to)(vorl_timer_t* timer);
    s32 (*del_from)(vorl_timer_t* timer);
    s32 (*modify)(vorl_timer_t* timer, BOOL32 repeat, u32 interval, vorl_timer_cb func, void* data);
    vorl_timer_t* (*get_earliest_timer)(vorl_timer_manager_t* manager);
    vorl_timer_t* (*wait_timeout)(vorl_timer_manager_t* manager, u32 ms);
} vorl_timer_ops_t;

/* The head shared by every implementation (the registered template) and every manager. */
struct vorl_timer_manager {
    u32 timer_resolution; /* finest precision offered */
    u32 feature;          /* feature bits supported */
    vorl_instance_t instance;
    vorl_timer_ops_t ops;
};

struct vorl_timer {
    vorl_timer_manager_t* root;
    vorl_timer_cb func;
    void* data;
    BOOL32 repeat;
    BOOL32 running;    /* 1 while the callback runs */
    u32 interval;      /* period or delay in milliseconds */
    u64 next_run_ts;   /* informational */
    u64 tigger_times;  /* callbacks made so far */
};

/* Creates the registry and registers the v1 implementation; a second call does nothing. */
s32 vorl_timer_init(void);
s32 vorl_timer_impl_register(vorl_timer_manager_t* manager);
/* The first registered implementation that has every requested feature bit and a
 * resolution not above `precise` makes the manager; null otherwise. */
vorl_timer_manager_t* vorl_create_timer_manager(const vorl_timer_cfg_t* cfg);
s32 vorl_destroy_timer_manger(vorl_timer_manager_t* manager);

/* The process manager used by vorl_create_timer (set by the start-up). */
void vorl_timer_set_root(vorl_timer_manager_t* manager);
vorl_timer_manager_t* vorl_timer_root(void);

/* A running timer on the process manager / on `manager`, first expiry `interval` ms
 * from now; null for interval 0, a null callback, or no manager. */
vorl_timer_t* vorl_create_timer(BOOL32 repeat, u32 interval, vorl_timer_cb func, void* data);
vorl_timer_t* vorl_create_timer_by_tm(vorl_timer_manager_t* manager, BOOL32 repeat, u32 interval, vorl_timer_cb func,
                                      void* data);
/* Stops, stores the four values and starts again from now. */
s32 vorl_modify_timer(vorl_timer_t* timer, BOOL32 repeat, u32 interval, vorl_timer_cb func, void* data);
/* (Re)starts: first expiry `interval` ms from now. */
s32 vorl_start_timer(vorl_timer_t* timer);
/* VORL_ENOTINITED when the timer is not running. */
s32 vorl_stop_timer(vorl_timer_t* timer);
/* Stops and frees the timer; the manager goes when its last reference does. */
s32 vorl_destroy_timer(vorl_timer_t* timer);

/* Fills the v1 template (resolution 1000, features 3, id -1). */
void v1_timer_init(vorl_timer_manager_t* manager);

#endif /* SOURCE_COMMON_VORL_TIMER_H */
