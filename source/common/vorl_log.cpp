// The library's log: filter, line prefix, destinations, the numbered log file with its
// lock file and rotation, plain prints and the hex dump.
#include "source/common/vorl_log.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "hux/include/hux_bind.h"
#include "props/zsafe_file.h"
#include "source/os/vorl_os.h"

u32 vorl_log_control = VORL_LOG_CONTROL_DEFAULT;
BOOL32 trace_error = TRUE;
BOOL32 log_to_file = FALSE;
BOOL32 log_to_hux = FALSE;
BOOL32 log_to_term = FALSE;
BOOL32 log_to_webrtc = FALSE;
u32 log_dst_print = VORL_LOG_DST_HUX | VORL_LOG_DST_TERM;
u32 log_dst_print_error = VORL_LOG_DST_HUX | VORL_LOG_DST_TERM;
char log_dir[128] = "./log";
s32 log_file_index = -1;
char log_file_name[256];
s32 log_file_size = 0;
BOOL32 log_file_truncate = FALSE;

namespace {

constexpr size_t kTextSize = 4096;
constexpr int kLogFiles = 8;

char log_file_old[sizeof log_file_name + 8];
FILE* log_file = nullptr;
vorl_mutex_t* log_file_lock = nullptr;
vorl_mutex_t* log_lock = nullptr;
FILE* file_for_lock = nullptr;
u32 pid = 0;
std::atomic<BOOL32> log_inited{FALSE};
std::atomic<vorl_engine_trace_sink_t> engine_trace_sink{nullptr};

// Reopens the log file under log_file_lock; false (file closed for good) on failure.
bool reopen_log_file(const char* mode) {
    log_file = ZSafeFopen(log_file_name, mode, VORL_LOG_FILE_MODE);
    if (!log_file) {
        printf("fopen log file failed.\n");
        fflush(stdout);
        return false;
    }
    log_file_size = 0;
    return true;
}

// Truncation asked by qvlt, or rotation to "<name>.old" once the file is full.
bool prepare_log_file() {
    if (log_file_truncate) {
        fclose(log_file);
        log_file = nullptr;
        log_file_truncate = FALSE;
        return reopen_log_file("w+e");
    }
    if (log_file_size > VORL_LOG_ROTATE_BYTES) {
        fclose(log_file);
        log_file = nullptr;
        snprintf(log_file_old, sizeof log_file_old, "%s.old", log_file_name);
        remove(log_file_old);
        rename(log_file_name, log_file_old);
        return reopen_log_file("a+e");
    }
    return true;
}

s32 write_log_file(const char* text) {
    if (!log_file_lock) return VORL_OK;
    SDL_mutexP(log_file_lock);
    if (log_to_file && log_file) {
        if (!prepare_log_file()) {
            SDL_mutexV(log_file_lock);
            return VORL_ENOTEXIST;
        }
        int written = fprintf(log_file, "%s", text);
        fflush(log_file);
        if (written > 0) log_file_size += written;
    }
    SDL_mutexV(log_file_lock);
    return VORL_OK;
}

s32 print_dst(u32 dst, const char* format, ...) __attribute__((format(printf, 2, 3)));
s32 print_dst(u32 dst, const char* format, ...) {
    va_list args;
    va_start(args, format);
    s32 ret = vorl_vprint(dst, format, args);
    va_end(args);
    return ret;
}

// Builds "<dir>/log" from VORL_LOG_DIR; "./log" when unset or when it would not fit.
void choose_log_dir() {
    const char* base = getenv("VORL_LOG_DIR");
    if (!base) return;
    char chosen[sizeof log_dir];
    int n = snprintf(chosen, sizeof chosen, "%s/log", base);
    if (n < 0 || static_cast<size_t>(n) >= sizeof chosen) {
        printf("VORL_LOG_DIR too long, using %s\n", log_dir);
        return;
    }
    memcpy(log_dir, chosen, sizeof log_dir);
}

// Clears what an older file layout left in the working directory. Only these names, and
// only regular files or links: unlink removes a link itself, never what it points to.
void remove_older_layout_files() {
    auto remove_if_file = [](const char* name) {
        struct stat st;
        if (lstat(name, &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) unlink(name);
    };
    remove_if_file("vorlane.log");
    static const char* const kPerNumber[] = {"vorl%d.log", "vorl%d.log.old", "vorl%d.log.lock", "vorl_engine%d.log",
                                             "vorl_engine%d.log.old"};
    for (int n = 0; n < 4; ++n) {
        for (const char* pattern : kPerNumber) {
            char name[32];
            snprintf(name, sizeof name, pattern, n);
            remove_if_file(name);
        }
    }
}

// Claims the first number 0..7 whose lock file can be locked; -1 when all are taken.
int claim_log_index() {
    for (int n = 0; n < kLogFiles; ++n) {
        if (n >= 4) printf("WARNING: log file index>=4!\n");
        char lock_name[sizeof log_dir + 32];
        snprintf(lock_name, sizeof lock_name, "%s/.vorl%d.log.lock", log_dir, n);
        // Close-on-exec: a program the host starts must not keep our number locked. A
        // link or a file that is not ours to lock (another kind, other names) is passed over.
        FILE* f = ZSafeFopen(lock_name, "a+", VORL_LOG_FILE_MODE);
        if (!f) continue;
        if (lock_file(fileno(f))) {
            file_for_lock = f;
            return n;
        }
        fclose(f);
    }
    return -1;
}

}  // namespace

int GetTime(char* buf) {
    timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return -1;
    tm local;
    time_t seconds = tv.tv_sec;
    if (!localtime_r(&seconds, &local)) return -1;
    return sprintf(buf, "%02u/%02u |%02u:%02u:%02u:%03u", static_cast<unsigned>(local.tm_mon + 1),
                   static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                   static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                   static_cast<unsigned>(tv.tv_usec / 1000));
}

int GetSimpleTime(char* buf) {
    timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return -1;
    tm local;
    time_t seconds = tv.tv_sec;
    if (!localtime_r(&seconds, &local)) return -1;
    return sprintf(buf, "%02u:%03u", static_cast<unsigned>(local.tm_sec), static_cast<unsigned>(tv.tv_usec / 1000));
}

BOOL32 lock_file(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

void vorl_set_engine_trace_sink(vorl_engine_trace_sink_t sink) { engine_trace_sink.store(sink, std::memory_order_release); }

void vorl_webrtc_print(const char* text) {
    if (!text) return;
    vorl_engine_trace_sink_t sink = engine_trace_sink.load(std::memory_order_acquire);
    if (sink) sink(text);
}

s32 vorl_vprint(u32 dst, const char* format, va_list args) {
    char text[kTextSize];
    int n = vsnprintf(text, sizeof text, format, args);
    if (n <= 0) return VORL_OK;
    if (log_to_hux && (dst & VORL_LOG_DST_HUX)) {
        if (auto print = HUX_BOUND(HuxPrintf)) print(1, 0, "%s", text);
    }
    if (log_to_term && (dst & VORL_LOG_DST_TERM)) {
        printf("%s", text);
        fflush(stdout);
    }
    if (log_to_webrtc && (dst & VORL_LOG_DST_WEBRTC)) vorl_webrtc_print(text);
    if (dst & VORL_LOG_DST_FILE) return write_log_file(text);
    return VORL_OK;
}

s32 vorl_print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    s32 ret = vorl_vprint(log_dst_print, format, args);
    va_end(args);
    return ret;
}

s32 vorl_print_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    s32 ret = vorl_vprint(log_dst_print_error, format, args);
    va_end(args);
    return ret;
}

s32 vorl_print_wrapper(const log_level_t* level, u32 mask, const char* format, ...) {
    if (!log_inited.load(std::memory_order_acquire)) return VORL_ENOTINITED;
    // The filter runs before anything is formatted, so suppressed lines cost nothing.
    if (!vorl_log_wanted(level, mask)) return VORL_OK;

    char stamp[24];
    if (GetTime(stamp) < 0) stamp[0] = '\0';
    // Error traces go to the console only; everything else to every destination.
    u32 dst = (mask & 0xFu) == VORL_ERRTRACE ? VORL_LOG_DST_HUX : VORL_LOG_DST_ALL;
    print_dst(dst, "[%s][VORL][p=%-8u t=%-8u]", stamp, pid, static_cast<u32>(SDL_ThreadID()));

    va_list args;
    va_start(args, format);
    s32 ret = vorl_vprint(dst, format, args);
    va_end(args);
    return ret;
}

s32 vorl_log_init(void) {
    if (log_inited.load(std::memory_order_acquire)) return VORL_OK;
    log_to_file = TRUE;
    log_to_hux = TRUE;
    log_to_term = FALSE;
    log_to_webrtc = FALSE;
    pid = static_cast<u32>(getpid());
    log_lock = SDL_CreateMutex();
    if (!log_lock) return VORL_ENOMEMORY;

    choose_log_dir();
    // 0755, not left to the umask: a directory others may write is where links get planted.
    ZSafeMkdir(log_dir, VORL_LOG_DIR_MODE);  // an existing one is fine; a missing one fails the claim
    remove_older_layout_files();

    int index = claim_log_index();
    if (index < 0) {
        printf("find log file failed\n");
        fflush(stdout);
        SDL_DestroyMutex(log_lock);
        log_lock = nullptr;
        return VORL_ENOTEXIST;
    }

    snprintf(log_file_name, sizeof log_file_name, "%s/vorl%d.log", log_dir, index);
    log_file_index = index;
    log_file = ZSafeFopen(log_file_name, "a+", VORL_LOG_FILE_MODE);
    if (!log_file) {
        printf("fopen %s failed.\n", log_file_name);
        fflush(stdout);
        fclose(file_for_lock);
        file_for_lock = nullptr;
        SDL_DestroyMutex(log_lock);
        log_lock = nullptr;
        return VORL_ENOTEXIST;
    }

    log_file_lock = SDL_CreateMutex();
    if (!log_file_lock) {
        fclose(log_file);
        log_file = nullptr;
        fclose(file_for_lock);
        file_for_lock = nullptr;
        SDL_DestroyMutex(log_lock);
        log_lock = nullptr;
        return VORL_ENOMEMORY;
    }

    struct stat st;
    log_file_size = fstat(fileno(log_file), &st) == 0 ? static_cast<s32>(st.st_size) : 0;

    if (log_to_file) {
        char stamp[24];
        if (GetTime(stamp) < 0) stamp[0] = '\0';
        fprintf(log_file, "------------ VORLANE LOG (date=%s)(pid=%ld) ------------\n", stamp, static_cast<long>(pid));
        fflush(log_file);
    }
    log_inited.store(TRUE, std::memory_order_release);
    return VORL_OK;
}

s32 vorl_dump_mem(const void* data, s32 len) {
    // Columns: address 0..10, hex bytes from 11 (one extra blank between the halves),
    // "| " at 60, characters from 62 (again one blank between the halves).
    constexpr int kRow = 16;
    constexpr int kWidth = 79;
    vorl_print("\n");
    vorl_print("-address ------------------------- 8 ----------------------------- ascii --------\n");
    if (!data || len <= 0) {
        vorl_print("\n");
        return VORL_OK;
    }
    auto bytes = static_cast<const u8*>(data);
    uintptr_t first = reinterpret_cast<uintptr_t>(bytes);
    uintptr_t row = first & ~static_cast<uintptr_t>(kRow - 1);
    uintptr_t last = first + static_cast<uintptr_t>(len);
    for (; row < last; row += kRow) {
        char line[kWidth + 2];
        memset(line, ' ', kWidth);
        line[kWidth] = '\n';
        line[kWidth + 1] = '\0';
        char address[12];
        snprintf(address, sizeof address, "%.8x |", static_cast<u32>(row));
        memcpy(line, address, 10);
        line[60] = '|';
        for (int k = 0; k < kRow; ++k) {
            uintptr_t at = row + static_cast<uintptr_t>(k);
            if (at < first || at >= last) continue;
            u8 byte = bytes[at - first];
            char hex[4];
            snprintf(hex, sizeof hex, "%.2x", byte);
            int hex_col = k < 8 ? 11 + 3 * k : 12 + 3 * k;
            line[hex_col] = hex[0];
            line[hex_col + 1] = hex[1];
            int char_col = k < 8 ? 62 + k : 63 + k;
            line[char_col] = (byte >= 33 && byte <= 126) ? static_cast<char>(byte) : '.';
        }
        vorl_print("%s", line);
    }
    vorl_print("\n");
    return VORL_OK;
}
