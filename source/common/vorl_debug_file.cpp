// Debug files of the library, under the log directory.
#include "source/common/vorl_debug_file.h"

#include <string.h>

#include "props/zsafe_file.h"
#include "source/common/vorl_log.h"

FILE* vorl_debug_file_open(const char* dir, const char* name, const char* mode) {
    if (!dir || !name || !mode || !name[0] || strchr(name, '/') || strstr(name, "..") || strchr(dir, '/') ||
        strstr(dir, ".."))
        return nullptr;
    char path[512];
    ZSafeMkdir(log_dir, VORL_LOG_DIR_MODE);  // an existing directory is fine
    if (snprintf(path, sizeof(path), "%s/%s", log_dir, dir) >= static_cast<int>(sizeof(path))) return nullptr;
    ZSafeMkdir(path, VORL_LOG_DIR_MODE);
    const size_t used = strlen(path);
    if (snprintf(path + used, sizeof(path) - used, "/%s", name) >= static_cast<int>(sizeof(path) - used)) return nullptr;
    // Recordings and captures hold media and packets: for the owner only.
    return ZSafeFopen(path, mode, 0600);
}
