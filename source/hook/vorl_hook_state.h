/*
 * vorl_hook_state.h - the process-wide debug state the console commands set and the data
 * path reads without a lock: the wrapper callback watch, admin mode, the display preset,
 * the global discard spans and the wrapper latency timing. Every value is one atomic.
 */
#ifndef SOURCE_HOOK_VORL_HOOK_STATE_H
#define SOURCE_HOOK_VORL_HOOK_STATE_H

#include <atomic>
#include <cstdint>

#include "source/os/vorl_types.h"

#define VORL_MODE_NORMAL 0
#define VORL_MODE_ADMIN 1

/* The wrapper callback watch: which instance (0 every one), direction (0 both, 1 send,
 * 2 receive frame callback), operation, media kind, its parameter (ms) and whether it
 * logs. -1 everywhere and 0 for param and log: inactive. */
extern std::atomic<intptr_t> cb_wrp_handle;
extern std::atomic<u32> cb_wrp_send_or_recv;
extern std::atomic<u32> cb_wrp_operate;
extern std::atomic<u32> cv_wrp_audio_or_video;
extern std::atomic<u32> cb_wrp_param;
extern std::atomic<BOOL32> cb_wrp_log;

extern std::atomic<s32> vorl_admin_mode;    /* VORL_MODE_NORMAL or VORL_MODE_ADMIN */
extern std::atomic<u64> vorl_unlock_ts_us;  /* first step of the admin unlock sequence */
extern std::atomic<s32> vorl_display_preset; /* last value taken by pdinfo */
extern std::atomic<s32> vorl_send_discard_span; /* last value of setdiscardspan */
extern std::atomic<s32> vorl_recv_discard_span; /* last value of setrcvdiscardspan */

/* The binding times its calls when set, and marks calls over the threshold. */
extern std::atomic<s32> vorl_calc_wrap_latency;
extern std::atomic<u32> vorl_wrap_latency_threshold_us; /* 2000 */

/* The inactive watch (qvhu, pdinfo). */
void vorl_watch_reset(void);

#endif /* SOURCE_HOOK_VORL_HOOK_STATE_H */
