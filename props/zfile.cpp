// Files whose writers are serialised: threads of the process by a lock per path and by an
// open-file-description lock on the whole file (which, unlike a classic record lock, is
// not the process's and also excludes a thread that opened the file by another path),
// processes by that same lock.  Rewrites replace the file whole while the locks are held,
// so readers and a crash see the old or the new text and no update is lost.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "props/telk.h"
#include "props/telk_private.h"
#include "props/zsafe_file.h"

struct tagZFile {
    uint32_t dwHash;
    char* pszPath;
    FILE* pFile;
    uint32_t dwLocked;
    char achMode[8];  // the caller's mode, for the stream of a replacement file
};

namespace {

// One element of the per-path lock registry; paths with the same hash share a lock.
struct HMNode {
    uint32_t dwHash;
    ZLock* ptLock;
};

pthread_once_t s_tRegistryOnce = PTHREAD_ONCE_INIT;
ZLock* g_ptLock = nullptr;
ZArray* g_ptHMList = nullptr;

int s_bIsCheckedPOSIXLOCK = 0;
int s_bHasPOSIXLock = 0;

const char kTempName[] = ".telk.XXXXXX";
constexpr mode_t kNewFileMode = 0644;

void RecordPosixLock(int works) {
    __atomic_store_n(&s_bHasPOSIXLock, works, __ATOMIC_SEQ_CST);
    __atomic_store_n(&s_bIsCheckedPOSIXLOCK, 1, __ATOMIC_SEQ_CST);
}

bool PosixLockKnownBroken() {
    return __atomic_load_n(&s_bIsCheckedPOSIXLOCK, __ATOMIC_SEQ_CST) != 0 &&
           __atomic_load_n(&s_bHasPOSIXLock, __ATOMIC_SEQ_CST) == 0;
}

int HashComp(const void* a, const void* b) {
    uint32_t x = static_cast<const HMNode*>(a)->dwHash;
    uint32_t y = static_cast<const HMNode*>(b)->dwHash;
    return x < y ? -1 : x > y ? 1 : 0;
}

void CreateRegistryLock() { ZLockInit(&g_ptLock); }

// The lock of the path's hash, created on first use; null when it cannot be had.
ZLock* HMListGet(uint32_t hash, bool create) {
    pthread_once(&s_tRegistryOnce, CreateRegistryLock);
    if (g_ptLock == nullptr || ZLockAcquire(g_ptLock) != 0) return nullptr;
    ZLock* lock = nullptr;
    if (g_ptHMList == nullptr && create && ZArrayInit(&g_ptHMList, sizeof(HMNode)) == 0) {
        ZArraySetComparer(g_ptHMList, HashComp);
    }
    HMNode key = {hash, nullptr};
    int index = 0;
    if (g_ptHMList != nullptr) {
        int found = ZArrayFind(g_ptHMList, &key, &index);
        if (found == 0) {
            void* node = nullptr;
            if (ZArrayGetNode(g_ptHMList, &node, index) == 0) lock = static_cast<HMNode*>(node)->ptLock;
        } else if (found == 1 && create && ZLockInit(&key.ptLock) == 0) {
            if (ZArrayAdd(g_ptHMList, &key) == 0) {
                lock = key.ptLock;
            } else {
                ZLockDestroy(&key.ptLock);
            }
        }
    }
    ZLockRelease(g_ptLock);
    return lock;
}

bool HMListLock(uint32_t hash, uint32_t timeoutUs) {
    ZLock* lock = HMListGet(hash, true);
    if (lock == nullptr) return false;
    return (timeoutUs == 0 ? ZLockAcquire(lock) : ZLockTryAcquire(lock, timeoutUs)) == 0;
}

void HMListUnlock(uint32_t hash) {
    ZLock* lock = HMListGet(hash, false);
    if (lock != nullptr) ZLockRelease(lock);
}

// How a fopen mode maps onto open(2).  Writing modes never truncate at open: "w" cuts
// the file only once the locks are held.
struct OpenMode {
    bool valid;
    bool writing;
    bool truncate;
    int flags;
};

OpenMode ParseMode(const char* mode) {
    OpenMode m = {true, false, false, O_CLOEXEC};
    bool plus = strchr(mode, '+') != nullptr;
    m.writing = plus || strchr(mode, 'w') != nullptr;
    int access = plus ? O_RDWR : O_WRONLY;
    switch (mode[0]) {
        case 'r':
            m.flags |= plus ? O_RDWR : O_RDONLY;
            break;
        case 'w':
            m.flags |= access | O_CREAT;
            m.truncate = true;
            break;
        case 'a':
            m.flags |= access | O_CREAT | O_APPEND;
            break;
        default:
            m.valid = false;
    }
    if (m.writing) m.flags |= O_CREAT;
    return m;
}

// An existing file is opened as named, through a link too (a host may keep its INI file
// behind one); a missing one is made 0644 whatever the umask, and never through a link
// that points nowhere.
FILE* OpenStream(const char* path, const char* mode, const OpenMode& m) {
    int fd = open(path, m.flags & ~O_CREAT);
    if (fd < 0 && errno == ENOENT && (m.flags & O_CREAT)) fd = ZSafeOpen(path, m.flags, kNewFileMode);
    if (fd < 0) return nullptr;
    FILE* fp = fdopen(fd, mode);
    if (fp == nullptr) close(fd);
    return fp;
}

// Open-file-description locks belong to the open file, not the process: they keep two
// threads of one process out of each other's way (whatever path each one opened), and a
// thread closing the same file elsewhere does not drop them. Across processes they
// conflict with classic record locks as those do with each other. Kernels without them
// answer EINVAL, and the classic locks serve from then on.
int s_bNoOfdLocks = 0;

int ClassicCommand(int command) {
    switch (command) {
        case F_OFD_SETLK:
            return F_SETLK;
        case F_OFD_SETLKW:
            return F_SETLKW;
        default:
            return command;
    }
}

int RecordLock(int fd, int command, short type) {
    struct flock region;
    memset(&region, 0, sizeof region);  // l_pid 0, as open-file-description locks require
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = 0;
    region.l_len = 0;  // to the end of the file, however it grows
    if (!__atomic_load_n(&s_bNoOfdLocks, __ATOMIC_RELAXED)) {
        int result = fcntl(fd, command, &region);
        if (result == 0 || errno != EINVAL) return result;
        __atomic_store_n(&s_bNoOfdLocks, 1, __ATOMIC_RELAXED);
    }
    return fcntl(fd, ClassicCommand(command), &region);
}

// 0 with the whole file locked, else the errno of the last try.  A limit of 0 waits.
int AcquireRecordLock(FILE* fp, uint32_t timeoutUs) {
    int fd = fileno(fp);
    if (timeoutUs == 0) {
        int result;
        do {
            result = RecordLock(fd, F_OFD_SETLKW, F_WRLCK);
        } while (result != 0 && errno == EINTR);
        if (result != 0) return errno;
        RecordPosixLock(1);
        return 0;
    }
    uint64_t start = ZTimeNowUs();
    for (;;) {
        if (RecordLock(fd, F_OFD_SETLK, F_WRLCK) == 0) {
            RecordPosixLock(1);
            return 0;
        }
        int error = errno;
        if (error != EAGAIN && error != EACCES) return error;
        if (ZTimeNowUs() - start >= timeoutUs) {
            fprintf(stderr, "[telk] error: try lock file failed, errno: %d\n", error);
            return error;
        }
        ZTimePause();
    }
}

// Whether the open stream is still the file at the path (a writer may have replaced it
// while this process waited for the lock).
bool StreamNamesPath(FILE* fp, const char* path) {
    struct stat open_file, at_path;
    if (fstat(fileno(fp), &open_file) != 0) return true;
    if (stat(path, &at_path) != 0) return false;
    return open_file.st_dev == at_path.st_dev && open_file.st_ino == at_path.st_ino;
}

// "dir/" of the path (empty when it has none) followed by `name`; null without memory.
char* SiblingPath(const char* path, const char* name) {
    const char* slash = path == nullptr ? nullptr : strrchr(path, '/');
    size_t dir_len = slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
    size_t name_len = strlen(name);
    char* result = static_cast<char*>(malloc(dir_len + name_len + 1));
    if (result == nullptr) return nullptr;
    memcpy(result, path, dir_len);
    memcpy(result + dir_len, name, name_len + 1);
    return result;
}

bool WriteAll(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void SyncDirectoryOf(const char* path) {
    char* dir = SiblingPath(path, ".");
    if (dir == nullptr) return;
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    free(dir);
}

// The replacement takes the old file's mode and, where the writer may, its owner.
void KeepOwnerAndMode(int fd, const struct stat& old_status) {
    int failed = fchown(fd, old_status.st_uid, old_status.st_gid);
    failed |= fchmod(fd, old_status.st_mode & 07777);  // after fchown, which may clear set-id bits
    (void)failed;
}

enum ReplaceResult { kReplaced, kNoSibling, kReplaceFailed };

// New file beside the target, locked, written and synced, then renamed over it.  The
// old stream is closed last, which releases its record lock: a process waiting there
// finds that the path names another file and opens that one.
ReplaceResult ReplaceByRename(ZFile* file, const void* data, size_t length) {
    struct stat old_status;
    if (fstat(fileno(file->pFile), &old_status) != 0) return kNoSibling;
    // Replace the file a symbolic link points at, not the link.
    struct stat link_status;
    char* target = nullptr;
    if (lstat(file->pszPath, &link_status) == 0 && S_ISLNK(link_status.st_mode)) {
        target = realpath(file->pszPath, nullptr);
    } else {
        target = strdup(file->pszPath);
    }
    if (target == nullptr) return kNoSibling;
    ReplaceResult result = kNoSibling;
    char* temp = SiblingPath(target, kTempName);
    int fd = temp == nullptr ? -1 : mkostemp(temp, O_CLOEXEC);
    if (fd < 0) goto out_target;
    if (!PosixLockKnownBroken()) RecordLock(fd, F_OFD_SETLK, F_WRLCK);
    KeepOwnerAndMode(fd, old_status);
    result = kReplaceFailed;
    if (!WriteAll(fd, data, length) || fsync(fd) != 0) goto out_unlink;
    {
        FILE* fresh = fdopen(fd, file->achMode);
        if (fresh == nullptr) goto out_unlink;
        if (rename(temp, target) != 0) {
            fclose(fresh);
            unlink(temp);
            result = kNoSibling;
            goto out_temp;
        }
        SyncDirectoryOf(target);
        fseek(fresh, static_cast<long>(length), SEEK_SET);
        FILE* old = file->pFile;
        file->pFile = fresh;
        fclose(old);
        result = kReplaced;
        goto out_temp;
    }
out_unlink:
    unlink(temp);
    close(fd);
out_temp:
    free(temp);
out_target:
    free(target);
    return result;
}

int ReplaceInPlace(ZFile* file, const void* data, size_t length) {
    FILE* fp = file->pFile;
    int fd = fileno(fp);
    if (fflush(fp) != 0 || fseek(fp, 0, SEEK_SET) != 0) return ZFILE_REPLACE_SEEK;
    // An append-mode stream would add the text at the end instead of at offset 0.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_APPEND) != 0) fcntl(fd, F_SETFL, flags & ~O_APPEND);
    int result = 0;
    if (length > 0 && fwrite(data, 1, length, fp) != length) result = ZFILE_REPLACE_WRITE;
    if (result == 0 && (fflush(fp) != 0 || ftruncate(fd, static_cast<off_t>(length)) != 0)) result = ZFILE_REPLACE_WRITE;
    if (flags >= 0 && (flags & O_APPEND) != 0) fcntl(fd, F_SETFL, flags);
    if (result == 0) fsync(fd);
    return result;
}

}  // namespace

extern "C" {

int DetectPosixLock(const char* path) {
    if (__atomic_load_n(&s_bIsCheckedPOSIXLOCK, __ATOMIC_SEQ_CST)) {
        return __atomic_load_n(&s_bHasPOSIXLock, __ATOMIC_SEQ_CST);
    }
    char* temp = SiblingPath(path, kTempName);
    if (temp == nullptr) return 0;
    int fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "[telk] error: Creates temporary file '%s' failed\n", temp);
        free(temp);
        return 0;
    }
    unlink(temp);  // the probe needs only the open descriptor
    free(temp);
    int works = 1;
    if (RecordLock(fd, F_OFD_SETLKW, F_WRLCK) != 0) {
        fprintf(stderr, "[telk] warning: POSIX file locking API is not enabled. errno: %d\n", errno);
        works = 0;
    }
    RecordPosixLock(works);
    close(fd);
    return works;
}

int ZFileInit(ZFile** file, const char* path, const char* mode, uint32_t timeoutUs) {
    if (file == nullptr) return ZFILE_INIT_NO_OUT;
    if (path == nullptr) return ZFILE_INIT_NO_PATH;
    if (mode == nullptr) return ZFILE_INIT_NO_MODE;
    if (strnlen(path, ZFILE_MAX_PATH + 1) > ZFILE_MAX_PATH) return ZFILE_INIT_PATH_TOO_LONG;
    OpenMode m = ParseMode(mode);
    if (!m.valid || strlen(mode) >= sizeof(ZFile{}.achMode)) return ZFILE_INIT_OPEN;
    uint32_t hash = ZStrHash(path);
    if (m.writing && !HMListLock(hash, timeoutUs)) return ZFILE_INIT_PATH_LOCK;

    int result = 0;
    FILE* fp = nullptr;
    uint64_t start = ZTimeNowUs();
    for (;;) {
        fp = OpenStream(path, mode, m);
        if (fp == nullptr) {
            result = ZFILE_INIT_OPEN;
            goto out_unlock;
        }
        if (!m.writing || PosixLockKnownBroken()) break;
        uint32_t left = 0;
        if (timeoutUs != 0) {
            uint64_t spent = ZTimeNowUs() - start;
            left = spent >= timeoutUs ? 1 : static_cast<uint32_t>(timeoutUs - spent);
        }
        if (AcquireRecordLock(fp, left) != 0) {
            if (!DetectPosixLock(path)) break;  // no record locks here: the path lock must do
            result = timeoutUs != 0 ? ZFILE_INIT_RECORD_LOCK_TIMEOUT : ZFILE_INIT_RECORD_LOCK_WAIT;
            goto out_close;
        }
        if (StreamNamesPath(fp, path)) break;
        fclose(fp);  // replaced while we waited: take the file now at the path
    }
    if (m.truncate && ftruncate(fileno(fp), 0) != 0) {
        result = ZFILE_INIT_OPEN;
        goto out_close;
    }
    {
        ZFile* opened = static_cast<ZFile*>(ZSAlloc(sizeof(ZFile), nullptr));
        char* copy = ZStrDup(path, nullptr);
        if (opened == nullptr || copy == nullptr) {
            ZSFree(copy, nullptr);
            ZSFree(opened, nullptr);
            result = ZFILE_INIT_NO_MEMORY;
            goto out_close;
        }
        memset(opened, 0, sizeof *opened);
        opened->dwHash = hash;
        opened->pszPath = copy;
        opened->pFile = fp;
        opened->dwLocked = m.writing ? 1 : 0;
        memcpy(opened->achMode, mode, strlen(mode) + 1);
        *file = opened;
        return 0;
    }
out_close:
    fclose(fp);
out_unlock:
    if (m.writing) HMListUnlock(hash);
    return result;
}

void ZFileDestroy(ZFile** file) {
    if (file == nullptr || *file == nullptr) return;
    ZFile* f = *file;
    *file = nullptr;
    if (f->pFile != nullptr) {
        if (f->dwLocked && !PosixLockKnownBroken()) {
            fflush(f->pFile);
            RecordLock(fileno(f->pFile), F_OFD_SETLK, F_UNLCK);
        }
        fclose(f->pFile);
    }
    if (f->dwLocked) HMListUnlock(f->dwHash);
    if (f->pszPath != nullptr) {
        memset(f->pszPath, 0, strlen(f->pszPath));
        ZSFree(f->pszPath, nullptr);
    }
    memset(f, 0, sizeof *f);
    ZSFree(f, nullptr);
}

uint32_t ZFileRead(ZFile* file, void* buffer, uint32_t size, uint32_t count) {
    if (file == nullptr || buffer == nullptr || feof(file->pFile) || ferror(file->pFile)) return 0;
    return static_cast<uint32_t>(fread(buffer, size, count, file->pFile));
}

char* ZFileReadLine(ZFile* file, char* buffer, int size) {
    if (file == nullptr || buffer == nullptr || size < 2) return nullptr;
    if (feof(file->pFile) || ferror(file->pFile)) return nullptr;
    if (fgets(buffer, size, file->pFile) == nullptr) return nullptr;
    char* end = buffer[0] == 0 ? nullptr : strpbrk(buffer + 1, "\r\n");
    if (end != nullptr) *end = 0;
    return buffer;
}

int ZFileIsEof(ZFile* file) { return file == nullptr ? 0 : feof(file->pFile); }

uint32_t ZFileWrite(ZFile* file, const void* data, uint32_t size, uint32_t count) {
    if (file == nullptr || data == nullptr || size == 0 || count == 0) return 0;
    size_t written = fwrite(data, size, count, file->pFile);
    if (written > 0) fflush(file->pFile);
    return static_cast<uint32_t>(written);
}

int ZFileWriteString(ZFile* file, const char* text) {
    if (file == nullptr) return -1;
    if (text == nullptr || text[0] == 0) return 0;
    size_t len = strlen(text);
    if (fwrite(text, 1, len, file->pFile) != len || fflush(file->pFile) != 0) return -1;
    return len > INT_MAX ? INT_MAX : static_cast<int>(len);
}

int ZFileSeek(ZFile* file, int offset, int whence) {
    if (file == nullptr) return -1;
    return fseek(file->pFile, offset, whence);
}

long ZFileTell(ZFile* file) {
    if (file == nullptr) return -1;
    return ftell(file->pFile);
}

int ZFileStat(ZFile* file, struct stat* status) {
    if (file == nullptr) return ZFILE_STAT_NO_FILE;
    if (status == nullptr) return ZFILE_STAT_NO_BUFFER;
    return fstat(fileno(file->pFile), status);
}

int ZFileGetPath(ZFile* file, char* buffer, int size) {
    if (file == nullptr) return ZFILE_PATH_NO_FILE;
    if (buffer == nullptr) return ZFILE_PATH_NO_BUFFER;
    if (size == 0) return ZFILE_PATH_SIZE_ZERO;
    if (size < 0) return ZFILE_PATH_SIZE_NEGATIVE;
    if (file->pszPath == nullptr) return ZFILE_PATH_NO_PATH;
    ZStrCopyOut(buffer, size, file->pszPath, SIZE_MAX);
    return 0;
}

int ZFileTruncate(ZFile* file, uint32_t length) {
    if (file == nullptr) return ZFILE_TRUNCATE_NO_FILE;
    fflush(file->pFile);
    return ftruncate(fileno(file->pFile), static_cast<off_t>(length));
}

int ZFileReplaceContent(ZFile* file, const void* data, size_t length) {
    if (file == nullptr || file->pFile == nullptr || (data == nullptr && length > 0)) return ZFILE_REPLACE_NO_FILE;
    if (file->dwLocked) {
        ReplaceResult replaced = ReplaceByRename(file, data, length);
        if (replaced == kReplaced) return 0;
        if (replaced == kReplaceFailed) return ZFILE_REPLACE_WRITE;
    }
    return ReplaceInPlace(file, data, length);
}

int ZFileReadAll(ZFile* file, size_t limit, char** text, size_t* length) {
    *text = nullptr;
    *length = 0;
    struct stat status;
    if (ZFileStat(file, &status) != 0 || status.st_size < 0) return ZFILE_READALL_NO_SIZE;
    size_t size = static_cast<size_t>(status.st_size);
    if (size > limit) return ZFILE_READALL_TOO_LARGE;
    if (size == 0) return 0;
    if (size >= UINT32_MAX) return ZFILE_READALL_NO_MEMORY;
    char* buffer = static_cast<char*>(ZSAlloc(static_cast<uint32_t>(size + 1), nullptr));
    if (buffer == nullptr) return ZFILE_READALL_NO_MEMORY;
    if (fseek(file->pFile, 0, SEEK_SET) != 0) {
        ZSFree(buffer, nullptr);
        return ZFILE_READALL_SEEK;
    }
    if (fread(buffer, 1, size, file->pFile) != size) {
        ZSFree(buffer, nullptr);
        return ZFILE_READALL_SHORT;
    }
    buffer[size] = 0;
    *text = buffer;
    *length = size;
    return 0;
}

}  // extern "C"
