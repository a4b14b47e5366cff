/*
 * vorl_debug_file.h - where the library writes its debug files (recordings, dumps):
 * a sub-directory of the log directory, created on demand. Every debug file of the
 * library is opened through here, so none lands at a fixed system path.
 */
#ifndef SOURCE_COMMON_VORL_DEBUG_FILE_H
#define SOURCE_COMMON_VORL_DEBUG_FILE_H

#include <stdio.h>

#include "source/os/vorl_types.h"

/* The debug directory for captures. */
#define VORL_DEBUG_DIR_CAPTURE "capture"

/* Opens `name` in <log_dir>/<dir> with fopen's `mode`, creating the directories first.
 * Null for a name that is empty or holds a '/' or "..", for a final symbolic link, or
 * when the file cannot be opened. */
FILE* vorl_debug_file_open(const char* dir, const char* name, const char* mode);

#endif /* SOURCE_COMMON_VORL_DEBUG_FILE_H */
