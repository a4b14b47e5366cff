// The log-level console commands (registered with the others by hook_reg_cmd).
#include "source/core/vorl_console_cmd.h"

#include "source/common/vorl_log.h"
#include "source/core/vorl_entry.h"

namespace {

constexpr u32 kLevelMax = VORL_FUNCTRACE;

// A log mask of `module`'s bits and both directions at `level`.
u32 log_mask(u32 module, u32 level) { return (module & 0xFFu) << 8 | VORL_LOG_DIR_BOTH | level; }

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

