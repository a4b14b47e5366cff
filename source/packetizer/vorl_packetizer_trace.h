/*
 * vorl_packetizer_trace.h - the function trace of the packetizer dispatchers: entry and
 * exit lines at function-trace level and, while trace_error is on, an error-trace line
 * for a failing result that is not one the caller expects.
 */
#ifndef SOURCE_PACKETIZER_VORL_PACKETIZER_TRACE_H
#define SOURCE_PACKETIZER_VORL_PACKETIZER_TRACE_H

#include <initializer_list>

#include "source/common/vorl_log.h"
#include "source/packetizer/vorl_packetizer.h"

template <typename Body>
s32 pktz_traced(vorl_packetizer_t* p, const char* func, int line, Body body, std::initializer_list<s32> quiet = {}) {
    const log_level_t* lvl = p ? p->log_level : nullptr;
    VORL_LOG_LINE(lvl, VORL_MASK_FUNCTRACE, "[h=%-10d][FUNCTR ]---> %s:%d\n", p ? (int)p->configs.channel_id : -1,
                  func, line);
    s32 ret = body();
    int h = p ? static_cast<int>(p->configs.channel_id) : -1;
    bool expected = false;
    for (s32 code : quiet) expected = expected || code == ret;
    if (trace_error && ret != VORL_OK && !expected)
        vorl_print_wrapper(lvl, VORL_MASK_ERRTRACE, "[h=%-10d][ERRORTR] %s:%d ret=%d\n", h, func, line, (int)ret);
    VORL_LOG_LINE(lvl, VORL_MASK_FUNCTRACE, "[h=%-10d][FUNCTR ]   <-%s:%d ret=%d %s\n", h, func, line,
                  vorl_trace_ret(ret), vorl_trace_fail(ret));
    return ret;
}

/* Wraps a dispatcher's body; the codes after it are expected and not error-traced. */
#define PKTZ_TRACED(p, body, ...) pktz_traced((p), __func__, __LINE__, body, {__VA_ARGS__})

#endif /* SOURCE_PACKETIZER_VORL_PACKETIZER_TRACE_H */
