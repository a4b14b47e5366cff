/*
 * vorl_netobserver.h - the network observer of an instance. Its record is built and freed
 * with the instance; nothing reads or drives it yet.
 */
#ifndef SOURCE_NETOBSERVER_VORL_NETOBSERVER_H
#define SOURCE_NETOBSERVER_VORL_NETOBSERVER_H

#include "source/common/vorl_instance.h"
#include "source/common/vorl_log.h"
#include "source/os/vorl_types.h"

typedef struct vorl_observer vorl_observer_t;

typedef s32 (*vorl_observer_op)(vorl_observer_t* observer, void* arg);
typedef struct vorl_observer_ops {
    vorl_observer_op create_instance;
    vorl_observer_op destroy_instance;
    vorl_observer_op recv_update;
    vorl_observer_op set_update_interval;
    vorl_observer_op enable_update;
    vorl_observer_op disable_update;
    vorl_observer_op get_report;
    vorl_observer_op set_report_interval;
    vorl_observer_op enable_report;
    vorl_observer_op disable_report;
    vorl_observer_op get_statis;
} vorl_observer_ops_t;

typedef struct vorl_observer_statis {
    s32 reserved;
} vorl_observer_statis_t;

typedef struct vorl_observer_cfg {
    u32 features;
} vorl_observer_cfg_t;

struct vorl_observer {
    vorl_instance_t instance;
    u32 features;
    vorl_observer_ops_t ops;
    vorl_observer_statis_t statis;
    u32 update_interval;
    u32 report_interval;
    log_level_t* log_level;
};

/* Start-up step; nothing to set up. VORL_OK. */
s32 vorl_init_netobserver(void);

/* A zero-filled record with no holder; `cfg` is not read. Null without memory. */
vorl_observer_t* netobserver_create_instance(vorl_observer_cfg_t* cfg);
s32 netobserver_destroy_instance(vorl_observer_t* observer);
void netobserver_get(vorl_observer_t* observer);
void netobserver_put(vorl_observer_t* observer);

#endif /* SOURCE_NETOBSERVER_VORL_NETOBSERVER_H */
