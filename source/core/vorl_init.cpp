// The process state and the lazy start-up of the library.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "source/adapter/vorl_nadp.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_entry_services.h"
#include "source/core/vorl_scheme.h"
#include "source/core/vorl_system.h"
#include "source/hook/vorl_hook.h"
#include "source/media/vorl_media.h"
#include "source/netobserver/vorl_netobserver.h"
#include "source/os/vorl_clock.h"
#include "source/os/vorl_netaddr.h"
#include "source/packetizer/vorl_packetizer.h"
#include "source/policy/vorl_policy.h"
#include "source/transport/vorl_transport.h"

extern "C" {
// Shared process state. The start-up steps below store the timer root, the frame and packet pools,
// the task pools and the system id in it. Its initted field counts the callers of vorl_init that
// got VORL_OK, and vorl_uninit counts them back down.
vorl_sys_t vorl_system;
// Stays VORL_SYS_UNKNOW_ENDIAN until the init_endian step has run.
vorl_endian_t vorl_system_endian = VORL_SYS_UNKNOW_ENDIAN;
}

// probe_fec_drivers checks these paths in order and skips a null entry.
const char* vorl_fec_probe_files[2] = {"/proc/driver/qwib2", "/proc/driver/qwib2e"};

namespace {

// kNotFinished is the state before any start and during a start. Callers that lose the race in
// vorl_init poll while the status is kNotFinished.
enum : u32 { kNotFinished = 0, kStarted = 1, kFailed = 2 };

// Read and written only through init_status and set_init_status below. Their acquire/release
// pairing means a waiter that reads kStarted also sees everything the steps wrote.
u32 g_init_status = kNotFinished;

// One step of the start-up. A step that succeeded is never run again, so a later start
// (after a failure) retries only what failed, and nothing in use is set up twice.
struct InitStep {
    // Printed only in the error trace of a failing step.
    const char* name;
    s32 (*run)(void);
    // Set only when run returns VORL_OK. Static tables keep it across calls.
    bool done;
};

// Runs the steps not yet done, in order, up to the first failure.
s32 run_steps(const char* group, InitStep* steps, size_t count) {
    vorl_print_wrapper(nullptr, VORL_MASK_FUNCTRACE, "[h=0         ][FUNCTR ]---> %s:%d\n", group, __LINE__);
    s32 ret = VORL_OK;
    // The loop condition ends the walk at the first failing step. A step skipped as done leaves
    // ret at VORL_OK, so the next step still runs.
    for (size_t i = 0; i < count && ret == VORL_OK; ++i) {
        if (steps[i].done) continue;
        ret = steps[i].run();
        steps[i].done = ret == VORL_OK;
        // Only negative results are traced, and only when trace_error is set. Any non-OK result
        // still stops the group.
        if (ret != VORL_OK && trace_error && ret < 0)
            vorl_print_wrapper(nullptr, VORL_MASK_ERRTRACE, "[h=%-10d][ERRORTR] %s:%d ret=%d\n", 0, steps[i].name,
                               __LINE__, ret);
    }
    vorl_print_wrapper(nullptr, VORL_MASK_FUNCTRACE, "[h=0         ][FUNCTR ]   <-%s:%d ret=%d %s\n", group, __LINE__,
                       vorl_trace_ret(ret), vorl_trace_fail(ret));
    return ret;
}

// N is deduced from the array, so the count can never disagree with the table.
template <size_t N>
s32 run_group(const char* group, InitStep (&steps)[N]) {
    return run_steps(group, steps, N);
}

// ---- vorl_init_resource ----

s32 init_timer(void) {
    // If vorl_timer_init succeeded but the manager could not be made, a retry of this step calls
    // vorl_timer_init again.
    s32 ret = vorl_timer_init();
    if (ret != VORL_OK) return ret;
    vorl_timer_cfg_t cfg{VORL_TIMER_ROOT_PRECISE, WITH_MANAGER_TASK};
    vorl_timer_manager_t* root = vorl_create_timer_manager(&cfg);
    if (!root) return VORL_ENOTSUPP;
    // Takes a reference for the copy kept in vorl_system.timer_root.
    vorl_atomic_inc(&root->instance.ref);
    vorl_system.timer_root = root;
    vorl_timer_set_root(root);
    return VORL_OK;
}

s32 init_frame_pool(void) { return frame_init_pool(&vorl_system.frame_pool); }
s32 init_pkt_pool(void) { return pkt_init_pool(&vorl_system.pkt_pool, VORL_PKT_POOL_GLOBAL); }

InitStep g_resource_steps[] = {
    {"vorl_init_timer", init_timer, false},
    {"frame_init_pool", init_frame_pool, false},
    {"pkt_init_pool", init_pkt_pool, false},
    {"vorl_init_handle_manager", vorl_init_handle_manager, false},
};

// ---- vorl_init_debug: results are ignored ----

s32 init_log(void) {
    // The log setup reports no result, so this step always counts as done.
    vorl_log_init();
    return VORL_OK;
}

s32 init_console(void) {
    hook_reg_cmd();
    hook_init();
    return VORL_OK;
}

// Both steps return VORL_OK unconditionally, so each one runs at most once.
InitStep g_debug_steps[] = {
    {"vorl_log_init", init_log, false},
    {"hook_reg_cmd", init_console, false},
};

// ---- vorl_init_subsystem ----

InitStep g_subsystem_steps[] = {
    {"vorl_init_transport", vorl_init_transport, false},
    {"vorl_init_nadp", vorl_init_nadp, false},
    {"vorl_init_packetizer", vorl_init_packetizer, false},
    {"vorl_init_media", vorl_init_media, false},
    {"vorl_init_netobserver", vorl_init_netobserver, false},
    {"vorl_init_policy", vorl_init_policy, false},
};

// ---- vorl_init_core ----

s32 start_recv_tasks(void) {
    s32 ret = vorl_init_recv_tasks(&vorl_system.recv_task_pool);
    // Transports register their sockets with these tasks through the core's services.
    if (ret == VORL_OK) vorl_entry_services_register();
    return ret;
}

s32 start_send_tasks(void) { return vorl_init_send_tasks(&vorl_system.send_task_pool); }
s32 start_pace_tasks(void) { return init_media_pace_recv(&vorl_system.recv_frame_pool); }

// Each task start has its own done flag. After a failure, a retry of the core group starts only
// the tasks still missing.
InitStep g_task_steps[] = {
    {"vorl_init_recv_tasks", start_recv_tasks, false},
    {"vorl_init_send_tasks", start_send_tasks, false},
    {"init_media_pace_recv", start_pace_tasks, false},
};

s32 init_schemes(void) {
    vorl_init_schemes();
    return VORL_OK;
}

// A nested group: it is marked done in g_core_steps only when all three task steps have succeeded.
s32 start_tasks(void) { return run_group("vorl_start_tasks", g_task_steps); }

InitStep g_core_steps[] = {
    {"vorl_init_schemes", init_schemes, false},
    {"vorl_start_tasks", start_tasks, false},
};

// ---- the top level ----

s32 init_endian(void) {
    // The first byte of a u16 holding 1 is non-zero only on a little-endian host.
    const u16 probe = 1;
    vorl_system_endian = *reinterpret_cast<const u8*>(&probe) ? VORL_SYS_LITTLE_ENDIAN : VORL_SYS_BIG_ENDIAN;
    return VORL_OK;
}

s32 probe_fec_drivers(void) {
    for (const char* file : vorl_fec_probe_files) {
        // F_OK tests only that the file exists. The first file found disables FEC and ends the
        // search; nothing here sets fec_disable back.
        if (file && access(file, F_OK) == 0) {
            fec_disable = TRUE;
            break;
        }
    }
    return VORL_OK;
}

s32 init_os_wrapper(void) {
    vorl_init_time();
    return VORL_OK;
}

s32 init_resource(void) { return run_group("vorl_init_resource", g_resource_steps); }
s32 init_debug(void) { return run_group("vorl_init_debug", g_debug_steps); }
s32 init_subsystem(void) { return run_group("vorl_init_subsystem", g_subsystem_steps); }
s32 init_core(void) { return run_group("vorl_init_core", g_core_steps); }

s32 generate_id(void) {
    u8 mac[6];
    // Without a MAC address the id holds only the 8-digit time stamp.
    bool has_mac = vorl_get_macaddr(reinterpret_cast<char*>(mac), sizeof(mac)) == VORL_OK;
    vorl_format_system_id(vorl_system.id, vorl_current_ts_us(), has_mac ? mac : nullptr);
    return VORL_OK;
}

s32 read_avsync(void) {
    // vorl_auto_avsync_from turns the variable into a flag: unset gives TRUE, "0" or any value
    // starting with '0' (such as "01") gives FALSE, anything else gives TRUE.
    vorl_system.auto_avsync = vorl_auto_avsync_from(getenv("VORL_AUTO_AVSYNC"));
    return VORL_OK;
}

s32 init_type_sets(void) {
    vorl_init_media_type_sets();
    return VORL_OK;
}

InitStep g_steps[] = {
    {"vorl_init_endian", init_endian, false},
    {"vorl_probe_fec", probe_fec_drivers, false},
    {"vorl_init_os_wrapper", init_os_wrapper, false},
    {"vorl_init_resource", init_resource, false},
    {"vorl_init_debug", init_debug, false},
    {"vorl_init_subsystem", init_subsystem, false},
    {"vorl_init_core", init_core, false},
    {"vorl_generate_id", generate_id, false},
    {"vorl_init_avsync", read_avsync, false},
    {"vorl_init_media_type_sets", init_type_sets, false},
};

u32 init_status() { return __atomic_load_n(&g_init_status, __ATOMIC_ACQUIRE); }
void set_init_status(u32 status) { __atomic_store_n(&g_init_status, status, __ATOMIC_RELEASE); }

}  // namespace

void vorl_format_system_id(char* id, u64 now_us, const u8* mac) {
    // Folds the 64-bit microsecond time into 32 bits. For example, now_us = 0x0000000500000003
    // gives 5 ^ 3 = 6, written as "00000006".
    u32 stamp = static_cast<u32>((now_us >> 32) ^ now_us);
    int n = snprintf(id, VORL_SYSTEM_ID_SIZE, "%08x", stamp);
    // Each MAC byte adds two upper-case hex digits, so the full form is 8 + 12 = 20 characters.
    for (int i = 0; mac && i < 6; ++i) n += snprintf(id + n, static_cast<size_t>(VORL_SYSTEM_ID_SIZE - n), "%02hhX", mac[i]);
    // Writing index 20 needs VORL_SYSTEM_ID_SIZE of at least 21.
    id[20] = '\0';
}

BOOL32 vorl_auto_avsync_from(const char* env) { return !(env && env[0] == '0'); }

s32 vorl_init(void) {
    // Only the caller that moves initted from 0 to 1 runs the steps. Every other caller waits for
    // the outcome and then joins the count.
    if (!vorl_atomic_cas(&vorl_system.initted, 0, 1)) {
        // A start is running or has run: wait for its outcome.
        u32 status;
        while ((status = init_status()) == kNotFinished) usleep(VORL_INIT_POLL_US);
        // After a failed start, a waiter gets VORL_ENOTINITED and is not counted.
        if (status != kStarted) return VORL_ENOTINITED;
        vorl_atomic_inc(&vorl_system.initted);
        return VORL_OK;
    }
    // vorl_uninit lowers only the count, so after a full release the status can still be kStarted.
    // The next first caller then just holds count 1.
    if (init_status() == kStarted) return VORL_OK;  // started before: only the use counts
    // Clears kFailed from an earlier attempt, so callers arriving now wait for this run.
    set_init_status(kNotFinished);
    s32 ret = run_group("vorl_init", g_steps);
    if (ret != VORL_OK) {
        set_init_status(kFailed);
        // Drops initted from 1 back to 0. A later vorl_init can then become the first caller again
        // and retry only the steps not yet done.
        vorl_uninit();
        return ret;
    }
    set_init_status(kStarted);
    return VORL_OK;
}

extern "C" s32 vorl_uninit(void) {
    // A compare-and-swap loop, so concurrent releases each take exactly one count. It returns 0
    // when the count reaches or already was 0, else 1. Nothing that was started is stopped here.
    s32 count = vorl_atomic_read(&vorl_system.initted);
    while (count > 0) {
        if (vorl_atomic_cas(&vorl_system.initted, count, count - 1)) return count - 1 == 0 ? 0 : 1;
        count = vorl_atomic_read(&vorl_system.initted);
    }
    return 0;  // not started: nothing to take back
}
