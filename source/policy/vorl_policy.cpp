// The send policy record and its entry points.
#include "source/policy/vorl_policy.h"

#include <cstdlib>

#include "source/common/vorl_layer.h"

s32 g_vbr_protect = 1;

s32 vorl_init_policy(void) { return VORL_OK; }

vorl_policy_t* policy_create_instance(vorl_policy_cfg_t*) {
    return static_cast<vorl_policy_t*>(calloc(1, sizeof(vorl_policy_t)));
}

s32 policy_destroy_instance(vorl_policy_t* policy) {
    if (!policy) return VORL_EPARAM;
    free(policy);
    return VORL_OK;
}

void policy_get(vorl_policy_t* policy) { vorl_layer_get(policy); }
void policy_put(vorl_policy_t* policy) { vorl_layer_put(policy, policy_destroy_instance); }

s32 policy_reset(vorl_policy_t* policy) {
    if (!policy) return VORL_EPARAM;
    vorl_policy_cfg_t* cfg = &policy->cfg;
    cfg->last_check_policy_ms = 0;
    cfg->last_update_policy_ms = 0;
    cfg->last_check_vbr_ms = 0;
    cfg->vbr_loss_protect = FALSE;
    cfg->max_history_receiver = 0;
    cfg->stable_period_count = 0;
    return VORL_OK;
}

s32 policy_send_set_latency(vorl_entry_t*, u32) { return VORL_OK; }

s32 policy_get_send_status(vorl_entry_t*, vorl_policy_status_t*) { return VORL_OK; }

s32 policy_process_send_timers(vorl_policy_t*, u64) { return VORL_OK; }

void policy_dump_instance(vorl_policy_t* policy) {
    if (!policy) return;
    const vorl_policy_cfg_t& c = policy->cfg;
    vorl_print("policy info --------------------------------\n");
    vorl_print("cloud_mode=%d call_mode=%d total_bw=%u\n", c.conf_cloud_mode, c.conf_call_mode,
               static_cast<u32>(c.conf_total_bw));
    vorl_print("vbr_mode=%d vbr_ratio=%u vbr_status=%d\n", c.vbr_mode, c.vbr_ratio, c.vbr_status);
    vorl_print("vbr_loss_protect=%d, max_history_receiver=%lu, stable_period_count=%lu\n", c.vbr_loss_protect,
               static_cast<unsigned long>(c.max_history_receiver), static_cast<unsigned long>(c.stable_period_count));
    // The fixed workaround ratios the bandwidth calculation applies.
    vorl_print("wr=%d%% wr640k=%d%% wr192k=%d%%  wrmp4=%d%% wrh263=%d%% wrh263plus=%d%%\n", 100, 200, 100, 100, 100,
               100);
}
