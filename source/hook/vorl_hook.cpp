// The plug-in point of the debug-hook implementation.
#include "source/hook/vorl_hook.h"

namespace {

const vorl_console_ops_t* g_console = nullptr;

}  // namespace

void vorl_console_register(const vorl_console_ops_t* ops) { __atomic_store_n(&g_console, ops, __ATOMIC_RELEASE); }

const vorl_console_ops_t* vorl_console_installed(void) { return __atomic_load_n(&g_console, __ATOMIC_ACQUIRE); }

void hook_reg_cmd(void) {
    const vorl_console_ops_t* ops = vorl_console_installed();
    if (ops && ops->reg_cmd) ops->reg_cmd();
}

void hook_init(void) {
    const vorl_console_ops_t* ops = vorl_console_installed();
    if (ops && ops->init) ops->init();
}

s32 init_entry_hook(vorl_entry_t* entry) {
    if (!entry) return VORL_EPARAM;
    const vorl_console_ops_t* ops = vorl_console_installed();
    return ops && ops->init_entry ? ops->init_entry(entry) : VORL_OK;
}
