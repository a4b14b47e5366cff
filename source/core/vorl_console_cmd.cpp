// The library's console commands and their registration with the platform console.
#include "source/core/vorl_console_cmd.h"

#include "source/common/vorl_console.h"
#include "source/common/vorl_log.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_recv_task.h"
#include "source/core/vorl_system.h"
#include "source/transport/vorl_udp_transport.h"

namespace {

constexpr u32 kLevelMax = VORL_FUNCTRACE;

// A log mask of `module`'s bits and both directions at `level`.
u32 log_mask(u32 module, u32 level) { return (module & 0xFFu) << 8 | VORL_LOG_DIR_BOTH | level; }

// The console passes ten integer arguments; these adapters take what each command uses.
intptr_t cmd_qvll(intptr_t handle, intptr_t module, intptr_t level, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                  intptr_t, intptr_t) {
    return qvll(static_cast<VORL_HANDLE>(handle), static_cast<u32>(module), static_cast<u32>(level));
}

intptr_t cmd_qvle(intptr_t enable, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                  intptr_t) {
    return qvle(static_cast<BOOL32>(enable));
}

intptr_t cmd_qvdg(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    return qvdg();
}

const vorl_console_cmd_t kCommands[] = {
    {"qvll", cmd_qvll, "qvll(VORL_HANDLE handle, u32 module, u32 level)"},
    {"qvle", cmd_qvle, "qvle(BOOL32 enable)"},
    {"qvdg", cmd_qvdg, "qvdg()"},
};

}  // namespace

s32 qvll(VORL_HANDLE handle, u32 module, u32 level) {
    if (handle == 0) {
        vorl_log_control = log_mask(module, level > kLevelMax ? kLevelMax : level);
        return 0;
    }
    vorl_entry_t* entry = get_entry_by_handle(handle);
    if (!entry) {
        vorl_print("\n [set_lot_level] entry is NULL! handle: %d\n", static_cast<int>(handle));
        return 0;
    }
    entry->log_level = log_mask(module, level);
    put_entry(entry);
    return 0;
}

s32 qvle(BOOL32 enable) {
    trace_error = enable;
    return 0;
}

s32 qvdg(void) {
    vorl_print("global packet pool:\n");
    vorl_dump_mem_pool(&vorl_system.pkt_pool, 1, 1);
    vorl_print("global frame pool:\n");
    vorl_dump_mem_pool(&vorl_system.frame_pool, 1, 1);
    vorl_dump_recv_tasks(&vorl_system.recv_task_pool);
    return 0;
}

void vorl_console_reg_commands(void) {
    vorl_log_reg_commands();
    vorl_transport_reg_commands();
    vorl_reg_console_cmds(kCommands, sizeof kCommands / sizeof kCommands[0]);
}
