// Console commands that switch the log's destinations.
#include "hux/include/hux_bind.h"
#include "source/common/vorl_log.h"

// A handle of -1 only prints the current log file name and each enabled destination through the
// bound HuxPrintf, returning VORL_OK even when none is bound. Any other handle replaces all four
// destination flags from the bits of dst, so a bit left clear turns that destination off.
s32 qvld(VORL_HANDLE handle, u32 dst) {
    if (static_cast<s32>(handle) == -1) {
        auto print = HUX_BOUND(HuxPrintf);
        if (!print) return VORL_OK;
        print(1, 0, "Current log file:%s\n", log_file_name);
        print(1, 0, "Current log dst:");
        if (log_to_hux) print(1, 0, "hux ");
        if (log_to_file) print(1, 0, "file ");
        if (log_to_term) print(1, 0, "term ");
        if (log_to_webrtc) print(1, 0, "webrtc ");
        print(1, 0, "\n");
        return VORL_OK;
    }
    log_to_file = (dst & VORL_LOG_DST_FILE) != 0;
    log_to_hux = (dst & VORL_LOG_DST_HUX) != 0;
    log_to_term = (dst & VORL_LOG_DST_TERM) != 0;
    log_to_webrtc = (dst & VORL_LOG_DST_WEBRTC) != 0;
    return VORL_OK;
}

// Stored as given, with no check of its bits.
s32 qvld_print(u32 dst) {
    log_dst_print = dst;
    return VORL_OK;
}

s32 qvld_print_error(u32 dst) {
    log_dst_print_error = dst;
    return VORL_OK;
}

s32 qvlt(void) {
    log_file_truncate = TRUE;
    return VORL_OK;
}
