/*
 * vorl_log.h - the library's log: levelled lines filtered by mask, with a fixed prefix,
 * written to the log file, the platform console, standard output and the engine trace;
 * plain prints for dump commands; a hex dump; the trace macros every module uses.
 *
 * A mask (log_level_t) holds the level in bits 0-3, the direction bits 0x10 (send) and
 * 0x20 (receive) and module bits 8-15. A message prints when the process control mask
 * vorl_log_control, or the log level of the instance it concerns, admits it.
 */
#ifndef SOURCE_COMMON_VORL_LOG_H
#define SOURCE_COMMON_VORL_LOG_H

#include <stdarg.h>

#include "source/os/vorl_types.h"

/* Levels (bits 0-3 of a mask). */
enum {
    VORL_ERRTRACE = 0,
    VORL_FATAL = 1,
    VORL_ERROR = 2,
    VORL_WARNING = 3,
    VORL_INFO = 4,
    VORL_WRAPPERAPITR = 5,
    VORL_TIMER = 6,
    VORL_STATE = 7,
    VORL_APITRACE = 8,
    VORL_DATATRACE = 9,
    VORL_FUNCTRACE = 10,
};

/* Direction bits and module bits. */
#define VORL_LOG_DIR_SEND (VORL_SEND << 4)
#define VORL_LOG_DIR_RECV (VORL_RECV << 4)
#define VORL_LOG_DIR_BOTH (VORL_LOG_DIR_SEND | VORL_LOG_DIR_RECV)
#define VORL_LOG_MOD_GENERAL 0x100 /* every ordinary message */
#define VORL_LOG_MOD_QOS 0x200     /* adaptive-QoS shaper state */
#define VORL_LOG_MOD_FEC 0x400     /* application-layer FEC state */
#define VORL_LOG_MOD_TRS 0x800     /* transport receive state */
#define VORL_LOG_MOD_WRP 0x1000    /* compatibility wrapper state */
#define VORL_LOG_MOD_HOK 0x2000    /* debug hook state */
#define VORL_LOG_MOD_NET 0x4000    /* network loss state */

/* Message masks of ordinary messages at each level. */
#define VORL_MASK(level) (VORL_LOG_MOD_GENERAL | VORL_LOG_DIR_BOTH | (level))
#define VORL_MASK_ERRTRACE VORL_MASK(VORL_ERRTRACE)     /* 0x130 */
#define VORL_MASK_ERROR VORL_MASK(VORL_ERROR)           /* 0x132 */
#define VORL_MASK_WARNING VORL_MASK(VORL_WARNING)       /* 0x133 */
#define VORL_MASK_INFO VORL_MASK(VORL_INFO)             /* 0x134 */
#define VORL_MASK_WRAPPERAPITR VORL_MASK(VORL_WRAPPERAPITR) /* 0x135 */
#define VORL_MASK_TIMER VORL_MASK(VORL_TIMER)           /* 0x136 */
#define VORL_MASK_STATE VORL_MASK(VORL_STATE)           /* 0x137 */
#define VORL_MASK_APITRACE VORL_MASK(VORL_APITRACE)     /* 0x138 */
#define VORL_MASK_FUNCTRACE VORL_MASK(VORL_FUNCTRACE)   /* 0x13A */
#define VORL_MASK_FUNCTRACE_SEND (VORL_LOG_MOD_GENERAL | VORL_LOG_DIR_SEND | VORL_FUNCTRACE) /* 0x11A */
#define VORL_MASK_FUNCTRACE_RECV (VORL_LOG_MOD_GENERAL | VORL_LOG_DIR_RECV | VORL_FUNCTRACE) /* 0x12A */
/* State lines of one module: that module's bit alone, so they print only where the
 * control or the instance's level holds it. */
#define VORL_MASK_MODSTATE(module) ((module) | VORL_LOG_DIR_BOTH | VORL_STATE) /* e.g. 0x237 */

/* Initial masks. */
#define VORL_LOG_CONTROL_DEFAULT 0x135 /* process: levels 0..5 */
#define VORL_ENTRY_LOG_LEVEL_DEFAULT 0x133 /* a new instance: levels 0..3 */

/* Destination set of vorl_vprint. */
#define VORL_LOG_DST_FILE 1
#define VORL_LOG_DST_HUX 2
#define VORL_LOG_DST_TERM 4
#define VORL_LOG_DST_WEBRTC 8
#define VORL_LOG_DST_ALL 0xF

/* The file moves to "<name>.old" once a write finds more than this many bytes counted. */
#define VORL_LOG_ROTATE_BYTES 104857599

/* Modes of what the library makes in the log directory, whatever the umask: the
 * directories and the log, lock and engine trace files. */
#define VORL_LOG_DIR_MODE 0755
#define VORL_LOG_FILE_MODE 0644

/* ---- process-wide state (written by the console commands without locking) ---- */
extern u32 vorl_log_control;   /* process control mask, 0x135 */
extern BOOL32 trace_error;     /* produce "[ERRORTR]" lines, 1 */
extern BOOL32 log_to_file;     /* destination switches */
extern BOOL32 log_to_hux;
extern BOOL32 log_to_term;
extern BOOL32 log_to_webrtc;
extern u32 log_dst_print;       /* destination set of vorl_print, 6 */
extern u32 log_dst_print_error; /* destination set of vorl_print_error, 6 */
extern char log_dir[128];       /* "./log", or VORL_LOG_DIR + "/log" */
extern s32 log_file_index;      /* claimed number 0..7, -1 before */
extern char log_file_name[256]; /* "<log_dir>/vorl<n>.log" */
extern s32 log_file_size;       /* bytes counted in the file (header excluded) */
extern BOOL32 log_file_truncate;/* set by qvlt: empty the file at the next write */

/* True when control mask `control` admits message mask `mask`: every direction and
 * module bit of the message is in the control, the level is admitted, and they share
 * a module bit. */
static inline BOOL32 vorl_log_admits(u32 control, u32 mask) {
    return ((mask & control) >> 4) == (mask >> 4) && (control & 0xFu) >= (mask & 0xFu) && ((mask & control) >> 8) != 0;
}

/* True when a line of `mask` about the instance of `level` (null for none) would print:
 * the filter of vorl_print_wrapper, for callers that check before building a line. */
static inline BOOL32 vorl_log_wanted(const log_level_t* level, u32 mask) {
    return vorl_log_admits(vorl_log_control, mask) || (level && vorl_log_admits(*level, mask));
}

/* Result convention of the exit traces: a failing code shows with bit 30 set and the
 * text "[FAIL]"; success shows as 0 with an empty text. */
#define VORL_TRACE_FAIL_BIT 0x40000000
static inline s32 vorl_trace_ret(s32 code) {
    return (code & ~VORL_TRACE_FAIL_BIT) != 0 ? (s32)((u32)code | VORL_TRACE_FAIL_BIT) : 0;
}
static inline const char* vorl_trace_fail(s32 code) { return (code & ~VORL_TRACE_FAIL_BIT) != 0 ? "[FAIL]" : ""; }

/* Sets up the log directory, claims a file number 0..7 through lock files and opens
 * the log file. 0, VORL_ENOMEMORY or VORL_ENOTEXIST; a second call after success
 * returns 0 and changes nothing. */
s32 vorl_log_init(void);

/* The levelled print. `level` points at the log level of the instance the message
 * concerns (null for none). VORL_ENOTINITED before vorl_log_init succeeded, 0 when the
 * message is filtered out, else the result of writing the text. */
s32 vorl_print_wrapper(const log_level_t* level, u32 mask, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/* Formats (cut at 4095 characters) and writes to the destinations in `dst` whose
 * switch is on. 0, or VORL_ENOTEXIST when reopening the log file failed. */
s32 vorl_vprint(u32 dst, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
/* Unfiltered, unprefixed prints to log_dst_print / log_dst_print_error. */
s32 vorl_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
s32 vorl_print_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* Local time as "%02u/%02u |%02u:%02u:%02u:%03u" (month, day, h, min, s, ms) into a
 * buffer of at least 24 bytes; -1 when the clock cannot be read. */
int GetTime(char* buf);
/* "%02u:%03u" (seconds, milliseconds); the number of characters, or -1 with the
 * buffer untouched. */
int GetSimpleTime(char* buf);
/* True when an exclusive, non-blocking flock on fd succeeds. */
BOOL32 lock_file(int fd);
/* Hex dump of `len` bytes through vorl_print; always 0. */
s32 vorl_dump_mem(const void* data, s32 len);

/* ---- engine trace destination ----
 * The engine trace is reached through a sink: the engine side installs a function that
 * adds one text line to its trace. With no sink the text goes nowhere. */
typedef void (*vorl_engine_trace_sink_t)(const char* text);
void vorl_set_engine_trace_sink(vorl_engine_trace_sink_t sink);
/* Adds `text` to the engine trace through the sink; null is ignored. */
void vorl_webrtc_print(const char* text);

/* ---- console commands ---- */
/* handle -1: prints the current file and the destinations that are on; any other
 * handle: sets the four switches from dst (1 file, 2 console, 4 stdout, 8 engine). */
s32 qvld(VORL_HANDLE handle, u32 dst);
s32 qvld_print(u32 dst);
s32 qvld_print_error(u32 dst);
s32 qvlt(void);

/* ---- line macros ----
 * `lvl` is a `const log_level_t*` (the instance's log level, or NULL), `handle` the
 * instance handle printed in the "[h=...]" column (-1 for none, 0 for start-up and
 * registries). The text of a tagged line ends with the caller's own newline.
 * The filter runs inline, before the handle and the arguments are evaluated: these
 * lines sit on the per-packet paths, where they are almost always filtered out. A
 * line macro is an expression: the print's result, 0 for a filtered line. `lvl` and
 * `mask` may be evaluated twice. */
#define VORL_LOG_LINE(lvl, mask, fmt, ...)                                                              \
    (vorl_log_wanted((lvl), (mask)) ? vorl_print_wrapper((lvl), (mask), fmt __VA_OPT__(, ) __VA_ARGS__) \
                                    : (s32)VORL_OK)
#define VORL_LOG_TAGGED(lvl, handle, mask, tag, fmt, ...)                                               \
    VORL_LOG_LINE(lvl, mask, "[h=%-10d]" tag " %s:%d " fmt, (int)(handle), __func__, __LINE__ __VA_OPT__(, ) \
                      __VA_ARGS__)
#define VORL_LOG_ERROR(lvl, handle, fmt, ...) \
    VORL_LOG_TAGGED(lvl, handle, VORL_MASK_ERROR, "[ERROR  ]", fmt __VA_OPT__(, ) __VA_ARGS__)
#define VORL_LOG_WARNING(lvl, handle, fmt, ...) \
    VORL_LOG_TAGGED(lvl, handle, VORL_MASK_WARNING, "[WARNING]", fmt __VA_OPT__(, ) __VA_ARGS__)
#define VORL_LOG_INFO(lvl, handle, fmt, ...) \
    VORL_LOG_TAGGED(lvl, handle, VORL_MASK_INFO, "[INFO   ]", fmt __VA_OPT__(, ) __VA_ARGS__)
#define VORL_LOG_TIMER(lvl, handle, fmt, ...) \
    VORL_LOG_TAGGED(lvl, handle, VORL_MASK_TIMER, "[TIMER]", fmt __VA_OPT__(, ) __VA_ARGS__)
#define VORL_LOG_STATE(lvl, handle, fmt, ...) \
    VORL_LOG_TAGGED(lvl, handle, VORL_MASK_STATE, "[STATE   ]", fmt __VA_OPT__(, ) __VA_ARGS__)
#define VORL_LOG_STATE_QOS(lvl, handle, fmt, ...) \
    VORL_LOG_TAGGED(lvl, handle, VORL_MASK_MODSTATE(VORL_LOG_MOD_QOS), "[STATE-QOS]", fmt __VA_OPT__(, ) __VA_ARGS__)
#define VORL_LOG_STATE_FEC(lvl, handle, fmt, ...) \
    VORL_LOG_TAGGED(lvl, handle, VORL_MASK_MODSTATE(VORL_LOG_MOD_FEC), "[STATE-FEC]", fmt __VA_OPT__(, ) __VA_ARGS__)
#define VORL_LOG_STATE_TRS(lvl, handle, fmt, ...) \
    VORL_LOG_TAGGED(lvl, handle, VORL_MASK_MODSTATE(VORL_LOG_MOD_TRS), "[STATE-TRS]", fmt __VA_OPT__(, ) __VA_ARGS__)
#define VORL_LOG_STATE_WRP(lvl, handle, fmt, ...) \
    VORL_LOG_TAGGED(lvl, handle, VORL_MASK_MODSTATE(VORL_LOG_MOD_WRP), "[STATE-WRP]", fmt __VA_OPT__(, ) __VA_ARGS__)
#define VORL_LOG_STATE_HOK(lvl, handle, fmt, ...) \
    VORL_LOG_TAGGED(lvl, handle, VORL_MASK_MODSTATE(VORL_LOG_MOD_HOK), "[STATE-HOK]", fmt __VA_OPT__(, ) __VA_ARGS__)
#define VORL_LOG_STATE_NET(lvl, handle, fmt, ...) \
    VORL_LOG_TAGGED(lvl, handle, VORL_MASK_MODSTATE(VORL_LOG_MOD_NET), "[STATE-NET]", fmt __VA_OPT__(, ) __VA_ARGS__)

/* Entry and exit lines of a function, with the tag of its kind. */
#define VORL_TRACE_ENTER(lvl, handle, mask, tag) \
    VORL_LOG_LINE(lvl, mask, "[h=%-10d]" tag "---> %s:%d\n", (int)(handle), __func__, __LINE__)
#define VORL_TRACE_EXIT(lvl, handle, mask, tag, ret)                                                   \
    VORL_LOG_LINE(lvl, mask, "[h=%-10d]" tag "   <-%s:%d ret=%d %s\n", (int)(handle), __func__, __LINE__, \
                  vorl_trace_ret(ret), vorl_trace_fail(ret))

/* An exported function. */
#define VORL_APITR_ENTER(lvl, handle) VORL_TRACE_ENTER(lvl, handle, VORL_MASK_APITRACE, "[APITR  ]")
#define VORL_APITR_EXIT(lvl, handle, ret) VORL_TRACE_EXIT(lvl, handle, VORL_MASK_APITRACE, "[APITR  ]", ret)

/* An internal function; the _MASK forms take the send (0x11A) or receive (0x12A) path
 * masks. */
#define VORL_FUNCTR_ENTER_MASK(lvl, handle, mask) VORL_TRACE_ENTER(lvl, handle, mask, "[FUNCTR ]")
#define VORL_FUNCTR_EXIT_MASK(lvl, handle, mask, ret) VORL_TRACE_EXIT(lvl, handle, mask, "[FUNCTR ]", ret)
#define VORL_FUNCTR_ENTER(lvl, handle) VORL_FUNCTR_ENTER_MASK(lvl, handle, VORL_MASK_FUNCTRACE)
#define VORL_FUNCTR_EXIT(lvl, handle, ret) VORL_FUNCTR_EXIT_MASK(lvl, handle, VORL_MASK_FUNCTRACE, ret)

/* An error passed upward: printed while trace_error is on and bit 30 of the code is
 * set (every negative code). */
#define VORL_ERRORTR(lvl, handle, ret)                                                                       \
    do {                                                                                                     \
        s32 vorl_errortr_code_ = (s32)(ret);                                                                 \
        if (trace_error && (vorl_errortr_code_ & VORL_TRACE_FAIL_BIT))                                       \
            vorl_print_wrapper((lvl), VORL_MASK_ERRTRACE, "[h=%-10d][ERRORTR] %s:%d ret=%d\n", (int)(handle), \
                               __func__, __LINE__, vorl_errortr_code_);                                      \
    } while (0)

/* The end of an internal function: the error trace when it failed, the exit line, and
 * the return of `ret`. */
#define VORL_FUNCTR_RETURN(lvl, handle, ret)             \
    do {                                                 \
        s32 vorl_functr_ret_ = (s32)(ret);               \
        VORL_ERRORTR(lvl, handle, vorl_functr_ret_);     \
        VORL_FUNCTR_EXIT(lvl, handle, vorl_functr_ret_); \
        return vorl_functr_ret_;                         \
    } while (0)

#endif /* SOURCE_COMMON_VORL_LOG_H */
