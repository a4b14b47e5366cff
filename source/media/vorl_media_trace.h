/*
 * vorl_media_trace.h - the function trace of the media_ dispatch functions, as the core
 * traces its exported calls: an entry and an exit line at function-trace level, the exit
 * carrying the result (bit 30 set for a failure), and before it, while trace_error is on,
 * an "[ERRORTR]" line for a failing result that is not one the caller expects routinely.
 * The implementations' operations trace entry and exit the same way, without the error
 * line.
 */
#ifndef SOURCE_MEDIA_VORL_MEDIA_TRACE_H
#define SOURCE_MEDIA_VORL_MEDIA_TRACE_H

#include <initializer_list>

#include "source/common/vorl_log.h"
#include "source/media/vorl_media.h"

/* The trace of one call about the stage of instance `handle` whose log level is `level`
 * (null for none). */
struct media_trace {
    const log_level_t* level;
    int handle;
    const char* func;
    int line;

    media_trace(const log_level_t* lvl, int h, const char* function, int at)
        : level(lvl), handle(h), func(function), line(at) {
        VORL_LOG_LINE(level, VORL_MASK_FUNCTRACE, "[h=%-10d][FUNCTR ]---> %s:%d\n", handle, func, line);
    }

    /* The exit of the call with `ret`; the codes in `routine` get no error line. */
    s32 exit(s32 ret, std::initializer_list<s32> routine = {}) const {
        bool expected = false;
        for (s32 code : routine) expected = expected || code == ret;
        if (trace_error && (ret & VORL_TRACE_FAIL_BIT) && !expected)
            vorl_print_wrapper(level, VORL_MASK_ERRTRACE, "[h=%-10d][ERRORTR] %s:%d ret=%d\n", handle, func, line,
                               static_cast<int>(ret));
        return exit_line(ret);
    }

    /* The exit line alone: an implementation's operation, whose failure the dispatch
     * function that called it error-traces. */
    s32 exit_line(s32 ret) const {
        VORL_LOG_LINE(level, VORL_MASK_FUNCTRACE, "[h=%-10d][FUNCTR ]   <-%s:%d ret=%d %s\n", handle, func, line,
                      vorl_trace_ret(ret), vorl_trace_fail(ret));
        return ret;
    }
};

/* The trace of a call about stage `m` (null allowed); its level is read once, before the
 * call may end the stage. */
inline media_trace media_trace_of(const vorl_media_t* m, const char* func, int line) {
    const log_level_t* level = m ? __atomic_load_n(&m->log_level, __ATOMIC_ACQUIRE) : nullptr;
    return media_trace(level, m ? static_cast<int>(m->options.id) : -1, func, line);
}

/* `body()` between the entry and exit lines of a call about `m`. */
template <typename Body>
s32 media_traced(const vorl_media_t* m, const char* func, int line, Body body, std::initializer_list<s32> routine) {
    media_trace trace = media_trace_of(m, func, line);
    return trace.exit(body(), routine);
}

/* MEDIA_TRACED(stage, body, routine codes...): the dispatch function's body, traced. */
#define MEDIA_TRACED(m, body, ...) media_traced((m), __func__, __LINE__, (body), {__VA_ARGS__})

#endif /* SOURCE_MEDIA_VORL_MEDIA_TRACE_H */
