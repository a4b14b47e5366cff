// Debug files of the library, under the log directory.
#include "source/common/vorl_debug_file.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "source/common/vorl_log.h"

namespace {

// fopen's mode as open flags; a final symbolic link is not followed, so a link planted in
// the debug directory cannot redirect a write.
int open_flags(const char* mode) {
    bool plus = strchr(mode, '+') != nullptr;
    int flags = O_CLOEXEC | O_NOFOLLOW;
    switch (mode[0]) {
    case 'r': return flags | (plus ? O_RDWR : O_RDONLY);
    case 'w': return flags | (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return flags | (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: return -1;
    }
}

}  // namespace

FILE* vorl_debug_file_open(const char* dir, const char* name, const char* mode) {
    if (!dir || !name || !mode || !name[0] || strchr(name, '/') || strstr(name, "..") || strchr(dir, '/') ||
        strstr(dir, ".."))
        return nullptr;
    char path[512];
    mkdir(log_dir, 0777);  // an existing directory is fine
    if (snprintf(path, sizeof(path), "%s/%s", log_dir, dir) >= static_cast<int>(sizeof(path))) return nullptr;
    mkdir(path, 0777);
    const size_t used = strlen(path);
    if (snprintf(path + used, sizeof(path) - used, "/%s", name) >= static_cast<int>(sizeof(path) - used)) return nullptr;
    int flags = open_flags(mode);
    if (flags == -1) return nullptr;
    int fd = open(path, flags, 0666);
    if (fd < 0) return nullptr;
    FILE* fp = fdopen(fd, mode);
    if (!fp) close(fd);
    return fp;
}
