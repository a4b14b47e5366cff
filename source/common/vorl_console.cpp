// Registration of console commands with the platform console.
#include "source/common/vorl_console.h"

#include "hux/include/hux_bind.h"

void vorl_reg_console_cmds(const vorl_console_cmd_t* cmds, size_t count) {
    auto reg = HUX_BOUND(HuxRegCommand);
    if (!reg || !cmds) return;
    for (size_t i = 0; i < count; ++i) reg(cmds[i].name, reinterpret_cast<void*>(cmds[i].handler), cmds[i].usage);
}
