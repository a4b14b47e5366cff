/*
 * zsafe_file.h - how every library of the suite opens the files and makes the
 * directories it keeps for itself (logs, traces, lock files, recordings, its own
 * configuration), wherever a local user may be able to write the directory:
 *   - the last part of the path is never followed when it is a symbolic link, neither to
 *     open nor to create a file (the open fails with ELOOP, or EEXIST for a new file);
 *   - only a regular file is taken, and for writing only one without other names (hard
 *     links); anything else fails with EPERM, a FIFO among them without blocking;
 *   - a file or directory made here gets exactly the mode asked for, whatever the umask;
 *     an existing one keeps its own;
 *   - O_TRUNC empties a file only after these checks; O_EXCL with O_CREAT takes only a
 *     new file; every descriptor is close-on-exec.
 * A failure is reported as any failed open(2): -1 (or null) with errno set.
 *
 * Header only, so that each library compiles it in (hidden) and none links or binds
 * another one for it.
 */
#ifndef PROPS_ZSAFE_FILE_H
#define PROPS_ZSAFE_FILE_H

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* open(2) under the rules above: a descriptor, or -1 with errno. */
static inline int ZSafeOpen(const char* path, int flags, mode_t mode) {
    if (path == NULL || path[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    /* Non-blocking while the kind of file is unknown: a FIFO planted at the path must not
     * hold the caller until someone opens its other end. */
    const int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    const int writing = (flags & O_ACCMODE) != O_RDONLY;
    int fd = -1;
    int created = 0;
    /* A file removed between the two opens is made afresh; a few rounds are plenty. */
    for (int round = 0; round < 4 && fd < 0; ++round) {
        if (flags & O_CREAT) {
            fd = open(path, base | O_CREAT | O_EXCL, mode);
            if (fd >= 0) {
                created = 1;
                break;
            }
            if (errno != EEXIST || (flags & O_EXCL)) return -1;
        }
        fd = open(path, base);
        if (fd < 0 && (errno != ENOENT || !(flags & O_CREAT))) return -1;
    }
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (writing && st.st_nlink != 1)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    /* fchmod can only fail towards the stricter mode the umask left, so its result is moot. */
    if (created) (void)fchmod(fd, mode);
    if ((flags & O_TRUNC) && writing && !created && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    if (!(flags & O_NONBLOCK)) {
        const int now = fcntl(fd, F_GETFL);
        if (now >= 0) (void)fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    }
    return fd;
}

/* fopen(3) modes ("r", "w+", "ab", "a+e", "wx" ...) under the rules above. */
static inline FILE* ZSafeFopen(const char* path, const char* fmode, mode_t mode) {
    if (fmode == NULL) {
        errno = EINVAL;
        return NULL;
    }
    const int plus = strchr(fmode, '+') != NULL;
    int flags;
    switch (fmode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return NULL;
    }
    if (fmode[0] != 'r' && strchr(fmode, 'x') != NULL) flags |= O_EXCL;
    const int fd = ZSafeOpen(path, flags, mode);
    if (fd < 0) return NULL;
    const char stream_mode[3] = {fmode[0], plus ? '+' : '\0', '\0'};
    FILE* fp = fdopen(fd, stream_mode);
    if (fp == NULL) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return fp;
}

/* mkdir(2) of one directory: 0 when it was made (with exactly `mode`) or already is a
 * directory (its mode untouched), -1 with errno otherwise. */
static inline int ZSafeMkdir(const char* path, mode_t mode) {
    if (path == NULL || path[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    if (mkdir(path, mode) == 0) {
        /* Set through a descriptor of the directory itself: a link put in its place
         * meanwhile is not followed to change another file's mode. */
        const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            (void)fchmod(fd, mode);
            close(fd);
        }
        return 0;
    }
    if (errno != EEXIST) return -1;
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    errno = ENOTDIR;
    return -1;
}

#endif /* PROPS_ZSAFE_FILE_H */
