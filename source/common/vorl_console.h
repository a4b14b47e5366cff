/*
 * vorl_console.h - registration of the library's console commands with the platform
 * console. A handler receives the ten integer arguments the console passes.
 */
#ifndef SOURCE_COMMON_VORL_CONSOLE_H
#define SOURCE_COMMON_VORL_CONSOLE_H

#include <stddef.h>

#include "hux/include/hux.h"

typedef struct vorl_console_cmd {
    const char* name;
    HuxCmdFunc handler;
    const char* usage;
} vorl_console_cmd_t;

/* Registers every command of the table; nothing happens when no platform is loaded. */
void vorl_reg_console_cmds(const vorl_console_cmd_t* cmds, size_t count);

#endif /* SOURCE_COMMON_VORL_CONSOLE_H */
