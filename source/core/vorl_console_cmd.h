/*
 * vorl_console_cmd.h - the library's own console commands (result 0), registered with
 * the platform console at start-up before those of the debug-hook implementation.
 */
#ifndef SOURCE_CORE_VORL_CONSOLE_CMD_H
#define SOURCE_CORE_VORL_CONSOLE_CMD_H

#include "source/os/vorl_types.h"

/* Registers the library's own commands: qvld, qvld_print, qvld_print_error, qvlt, qvdt,
 * qvll, qvle and qvdg (nothing happens without a platform console). */
void vorl_console_reg_commands(void);
/* Log masks: handle 0 sets the process control mask to module << 8 | 0x30 | level (level
 * capped at 10), another handle that instance's log level (uncapped). */
s32 qvll(VORL_HANDLE handle, u32 module, u32 level);
/* The error-trace switch. */
s32 qvle(BOOL32 enable);
/* Prints the process packet and frame pools and the receive tasks. */
s32 qvdg(void);

#endif /* SOURCE_CORE_VORL_CONSOLE_CMD_H */
