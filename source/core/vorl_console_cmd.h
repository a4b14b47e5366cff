/*
 * vorl_console_cmd.h - the log-level console commands (result 0); the console's one
 * table (source/hook/vorl_console_cmds.h) registers them.
 */
#ifndef SOURCE_CORE_VORL_CONSOLE_CMD_H
#define SOURCE_CORE_VORL_CONSOLE_CMD_H

#include "source/os/vorl_types.h"

/* Log masks: handle 0 sets the process control mask to module << 8 | 0x30 | level (level
 * capped at 10), another handle that instance's log level (uncapped). */
s32 qvll(VORL_HANDLE handle, u32 module, u32 level);
/* The error-trace switch. */
s32 qvle(BOOL32 enable);

#endif /* SOURCE_CORE_VORL_CONSOLE_CMD_H */
