// The frame recording files both legacy endpoints keep on request: a data file and a
// text file of frame lines, under the library's capture directory.
#ifndef SOURCE_MEDIA_ZAV_IMPL_ZAV_RECORD_FILES_H
#define SOURCE_MEDIA_ZAV_IMPL_ZAV_RECORD_FILES_H

#include <stdint.h>
#include <stdio.h>

#include "source/common/vorl_debug_file.h"
#include "source/os/vorl_types.h"

namespace zav {

inline void ZavCloseRecordFiles(FILE*& data, FILE*& info, BOOL32& started) {
    if (data) fclose(data);
    if (info) fclose(info);
    data = nullptr;
    info = nullptr;
    started = FALSE;
}

// Opens "<prefix>_<key>-<pt>.vid" and ".len" (the latter with `info_mode`), never a fixed
// system path.  False, with both closed, when either cannot be opened.
inline bool ZavOpenRecordFiles(const char* prefix, const void* owner, int pt, const char* info_mode,
                               FILE*& data, FILE*& info, BOOL32& started) {
    char name[64];
    const unsigned key = static_cast<unsigned>(reinterpret_cast<uintptr_t>(owner));
    snprintf(name, sizeof(name), "%s_%x-%d.vid", prefix, key, pt);
    data = vorl_debug_file_open(VORL_DEBUG_DIR_CAPTURE, name, "wb");
    snprintf(name, sizeof(name), "%s_%x-%d.len", prefix, key, pt);
    info = vorl_debug_file_open(VORL_DEBUG_DIR_CAPTURE, name, info_mode);
    if (!data || !info) {
        ZavCloseRecordFiles(data, info, started);
        return false;
    }
    return true;
}

}  // namespace zav

#endif
