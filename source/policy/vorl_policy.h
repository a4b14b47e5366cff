/*
 * vorl_policy.h - the send policy of an instance: the conference and VBR settings the
 * application gives, and loss protection for constrained VBR, which takes the burst
 * bandwidth away from a video sender serving a lossy or large group of receivers. The
 * policy has no thread of its own: the frame sender runs its timers on the frame's
 * capture time.
 */
#ifndef SOURCE_POLICY_VORL_POLICY_H
#define SOURCE_POLICY_VORL_POLICY_H

#include "source/common/vorl_instance.h"
#include "source/common/vorl_log.h"
#include "source/os/vorl_types.h"

typedef struct vorl_entry vorl_entry_t;
typedef struct vorl_policy vorl_policy_t;

/* Room for an implementation; no implementation is registered, so nothing calls them. */
typedef s32 (*vorl_policy_op)(vorl_policy_t* policy, void* arg);
typedef struct vorl_policy_ops {
    vorl_policy_op create_instance;
    vorl_policy_op destroy_instance;
    vorl_policy_op set_update_interval;
    vorl_policy_op recv_update;
    vorl_policy_op get_net_status;
    vorl_policy_op set_net_status;
    vorl_policy_op recv_event;
    vorl_policy_op send_set_latency;
    vorl_policy_op get_send_pmtu;
    vorl_policy_op get_send_ooo;
    vorl_policy_op get_recv_ts_drift;
    vorl_policy_op get_recv_max_bitrate;
    vorl_policy_op get_policy_log;
} vorl_policy_ops_t;

typedef struct vorl_policy_cfg {
    BOOL32 last_fec_status;
    u64 last_update_policy_ms;
    u64 last_check_policy_ms; /* capture time of the frame sender's last shaper check */
    u64 last_check_vbr_ms;    /* capture time of the last loss-protection check; 0: none */
    BOOL32 vbr_loss_protect;  /* the burst has been taken away; no more checks */
    u32 max_history_receiver; /* most receivers seen since the last reset */
    u32 stable_period_count;  /* checks in a row without a new maximum */
    BOOL32 vbr_status;        /* CVBR in force for the current bandwidth */
    s32 conf_cloud_mode;
    s32 conf_call_mode;
    s32 conf_total_bw; /* bit/s */
    s32 vbr_mode;
    u32 vbr_ratio; /* CVBR ratio, percent of the network bandwidth */
} vorl_policy_cfg_t;

typedef struct vorl_policy_net {
    s32 reserved;
} vorl_policy_net_t;

typedef struct vorl_policy_log {
    s32 reserved;
} vorl_policy_log_t;

struct vorl_policy {
    vorl_instance_t instance;
    vorl_policy_ops_t ops;
    vorl_policy_cfg_t cfg;
    vorl_policy_net_t status;
    vorl_policy_log_t log;
    u32 expect_latency;
    void* update_timer;
    log_level_t* log_level; /* the owning instance's level; null once it is gone */
};

typedef struct vorl_policy_status {
    u32 latency; /* ms */
} vorl_policy_status_t;

/* Process switch of the loss protection, 1 at load. */
extern s32 g_vbr_protect;

/* Start-up step; nothing to set up. VORL_OK. */
s32 vorl_init_policy(void);

/* A zero-filled record with no holder; `cfg` is not read. Null without memory. */
vorl_policy_t* policy_create_instance(vorl_policy_cfg_t* cfg);
/* Frees the record. VORL_OK (VORL_EPARAM for null). */
s32 policy_destroy_instance(vorl_policy_t* policy);
/* Layer references: the release of the last destroys the record. */
void policy_get(vorl_policy_t* policy);
void policy_put(vorl_policy_t* policy);

/* Forgets the loss-protection history, keeping the conference and VBR settings and
 * vbr_status. VORL_EPARAM for null. */
s32 policy_reset(vorl_policy_t* policy);

/* Accept their arguments and keep nothing: the policy does not steer latency. VORL_OK;
 * the status record is left as the caller filled it. */
s32 policy_send_set_latency(vorl_entry_t* instance, u32 latency);
s32 policy_get_send_status(vorl_entry_t* instance, vorl_policy_status_t* status);

/* The loss protection, run by the frame sender with the instance's reader lock held and
 * a layer reference on the policy; `now_ms` is the frame's capture time. */
s32 policy_process_send_timers(vorl_policy_t* policy, u64 now_ms);

/* Prints the policy through the plain print; nothing for null. */
void policy_dump_instance(vorl_policy_t* policy);

#endif /* SOURCE_POLICY_VORL_POLICY_H */
