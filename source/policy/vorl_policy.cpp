// The send policy record and its entry points.
#include "source/policy/vorl_policy.h"

#include <cstdlib>

#include "source/common/vorl_core_services.h"
#include "source/common/vorl_layer.h"
#include "source/media/vorl_media.h"

// Read with a relaxed load on each timer run; setting it to 0 makes the next run of
// policy_process_send_timers forget the loss-protection history, but only for a policy that has
// checked at least once.
s32 g_vbr_protect = 1;

s32 vorl_init_policy(void) { return VORL_OK; }

// calloc zeroes the record, so last_check_vbr_ms starts at 0 (no check yet), vbr_loss_protect is
// FALSE and log_level is null until a holder sets it.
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

namespace {

// Capacity of the receiver table on the stack; it is passed in `count` and the core writes back
// how many it filled.
constexpr u32 kMaxReceivers = 1024;
// A check runs only when now_ms - last_check_vbr_ms exceeds 999: last at 5000 skips 5999 and runs
// at 6000. The subtraction is unsigned, so a capture time earlier than the last check wraps to a
// large value and a check runs.
constexpr u64 kCheckSpacingMs = 999;   // a check at most once per second of capture time
constexpr u32 kStablePeriods = 10;     // checks without a new receiver maximum
constexpr u32 kSmallGroup = 9;         // groups this small are never protected
constexpr u32 kLargeGroup = 50;        // groups this large are protected at once

// Takes the burst away: the shaper's max_bw comes down to its base rate, once.
// `receivers` and `lossy` are logged when given (the check that counted losses).
// The figures come from the core under the caller's reader lock.
s32 _policy_disable_burst(vorl_policy_t* policy, const vorl_core_services_t* core, vorl_entry_t* entry,
                          const u32* receivers, const u32* lossy) {
    // Zeroed so any field the core leaves unset goes back as 0.
    vorl_bw_cfg_t bw{};
    s32 ret = core->get_send_bandwidth(entry, &bw);
    if (ret != VORL_OK) return ret;
    bw.max_bw = bw.bw;
    ret = core->set_send_bandwidth(entry, &bw);
    if (ret != VORL_OK) return ret;
    VORL_HANDLE handle = core->entry_handle(entry);
    vorl_policy_cfg_t* c = &policy->cfg;
    // Set only after both bandwidth calls succeed, so a failure leaves protection off and a later
    // check tries again.
    c->vbr_loss_protect = TRUE;
    auto history = static_cast<unsigned long>(c->max_history_receiver);
    auto stable = static_cast<unsigned long>(c->stable_period_count);
    if (receivers && lossy) {
        VORL_LOG_TIMER(policy->log_level, handle,
                       "Disable Burst (vbr_loss_protect=%d, max_history_receiver=%lu, stable_period_count=%lu, "
                       "current_receivers_num=%lu, current_loss_num=%lu) \n",
                       c->vbr_loss_protect, history, stable, static_cast<unsigned long>(*receivers),
                       static_cast<unsigned long>(*lossy));
    } else {
        VORL_LOG_TIMER(policy->log_level, handle,
                       "Disable Burst (vbr_loss_protect=%d, max_history_receiver=%lu, stable_period_count=%lu) \n",
                       c->vbr_loss_protect, history, stable);
    }
    return VORL_OK;
}

}  // namespace

s32 policy_process_send_timers(vorl_policy_t* policy, u64 now_ms) {
    if (!policy) return VORL_EPARAM;
    const vorl_core_services_t* core = vorl_core_services();
    // The entry is found through the policy's log level, loaded with acquire; a missing core or
    // unknown level yields VORL_ENOTINITED.
    vorl_entry_t* entry = core ? core->entry_of_level(__atomic_load_n(&policy->log_level, __ATOMIC_ACQUIRE)) : nullptr;
    if (!entry) return VORL_ENOTINITED;
    vorl_policy_cfg_t* c = &policy->cfg;
    // Loss protection applies only while constrained VBR is in force with a nonzero ratio.
    if (!c->vbr_status || c->vbr_mode != VORL_VBR_MODE_CVBR || c->vbr_ratio == 0) return VORL_OK;
    if (__atomic_load_n(&g_vbr_protect, __ATOMIC_RELAXED) == 0) {
        // Switching the protection off forgets it; the shaper keeps its lowered rate.
        if (c->last_check_vbr_ms != 0) {
            c->last_check_vbr_ms = 0;
            c->vbr_loss_protect = FALSE;
            c->max_history_receiver = 0;
            c->stable_period_count = 0;
        }
        return VORL_OK;
    }
    // Audio entries return before the check time is recorded, so they never start the one-second
    // spacing.
    if (core->entry_is_audio(entry)) return VORL_OK;
    // Once protected, no further check runs until policy_reset or the process switch clears
    // vbr_loss_protect.
    if (c->vbr_loss_protect || now_ms - c->last_check_vbr_ms <= kCheckSpacingMs) return VORL_OK;
    // Recorded before the receiver query, so a failing query still waits a full spacing before the
    // next try.
    c->last_check_vbr_ms = now_ms;

    vorl_send_receiver_t table[kMaxReceivers];
    u32 count = kMaxReceivers;
    s32 ret = core->get_send_receivers(entry, &count, table);
    if (ret != VORL_OK) return ret;

    // A new maximum restarts the stable count; from 12 to 60 receivers the maximum becomes 60 and
    // the burst is taken away at once.
    if (count > c->max_history_receiver) {
        c->max_history_receiver = count;
        c->stable_period_count = 0;
        return count >= kLargeGroup ? _policy_disable_burst(policy, core, entry, nullptr, nullptr) : VORL_OK;
    }
    // Should the counter wrap to 0 it is pinned at kStablePeriods, keeping the stable state.
    if (++c->stable_period_count == 0) c->stable_period_count = kStablePeriods;
    // Ten checks in a row without a new maximum, at least about ten seconds, must pass before
    // losses are judged.
    if (c->stable_period_count < kStablePeriods) return VORL_OK;
    if (c->max_history_receiver <= kSmallGroup) return VORL_OK;
    // A group that once reached 50 is protected even if fewer receivers remain now.
    if (c->max_history_receiver >= kLargeGroup) return _policy_disable_burst(policy, core, entry, nullptr, nullptr);
    if (count == 0) return VORL_OK;
    u32 lossy = 0;
    for (u32 i = 0; i < count; ++i) {
        if (table[i].fraction_lost != 0) ++lossy;
    }
    // Half or more lossy receivers disables the burst: 20 receivers with 10 lossy gives 20, not
    // below 20, so it proceeds; with 9 lossy, 18 < 20 returns.
    if (2 * lossy < count) return VORL_OK;
    return _policy_disable_burst(policy, core, entry, &count, &lossy);
}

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
