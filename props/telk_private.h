// Helpers shared inside the properties library; not exported.
#ifndef PROPS_TELK_PRIVATE_H
#define PROPS_TELK_PRIVATE_H

#include <stddef.h>
#include <stdint.h>

#include "props/telk.h"

extern "C" {

// Failures of ZFileReplaceContent.
enum { ZFILE_REPLACE_NO_FILE = 650, ZFILE_REPLACE_SEEK = 651, ZFILE_REPLACE_WRITE = 652 };

// Makes `data` the whole content of the file.  A file opened for writing is replaced
// whole while its locks are held: a new file beside it is written, synced and renamed
// over the path, so a crash leaves the old or the new text; the handle then names the
// new file and holds its lock.  Where no file can be made beside it, and for files
// opened without locks, the text is written in place and the file cut behind it.
int ZFileReplaceContent(ZFile* file, const void* data, size_t length);

// Reads the whole file from offset 0 into a terminated buffer from ZSAlloc (null for an
// empty file, *length 0).  0 on success, else one of ZFILE_READALL_*.
enum {
    ZFILE_READALL_NO_SIZE = -1,
    ZFILE_READALL_TOO_LARGE = -2,
    ZFILE_READALL_NO_MEMORY = -3,
    ZFILE_READALL_SEEK = -4,
    ZFILE_READALL_SHORT = -5
};
int ZFileReadAll(ZFile* file, size_t limit, char** text, size_t* length);

// ZStrHash of the text as ZStrUpper would change it, over at most 4095 characters.
uint32_t ZStrHashCase(const char* text);

// Whether the text holds a CR or LF: written into an INI file, such a name or value would
// start lines of the caller's choosing (a new key, a whole new section).
bool ZStrHasLineEnd(const char* text);
// Whether the text is empty after trimming (null counts as empty).
bool ZStrIsBlank(const char* text);

// Copies at most size - 1 (and at most `limit`) bytes of `text` (empty when null) and
// terminates; nothing for a null buffer or size below 1.  Returns the bytes copied.
size_t ZStrCopyOut(char* buffer, long size, const char* text, size_t limit);

// Monotonic clock in microseconds, and the 500 us pause between tries of a busy lock.
uint64_t ZTimeNowUs(void);
void ZTimePause(void);

// Effective settings of a scanner's options (null options: the defaults).
uint32_t ZIniCaseSensitive(const ZIniOptions* options);
uint32_t ZIniInlineComment(const ZIniOptions* options);

// The option words.  `value` is 1 or 0 for a setting made present, -1 for "absent".
enum ZIniSetting { ZINI_SETTING_CASE, ZINI_SETTING_INLINE };
typedef struct tagZIniWord {
    const char* pszWord;
    ZIniSetting eSetting;
    int nValue;
} ZIniWord;
// The word among the known ones, matched exactly over at most 128 characters; null if none.
const ZIniWord* ZIniFindWord(const char* word, size_t length);

}  // extern "C"

// A growing text; after a failed allocation it stays failed and keeps what it had.
// It has no destructor (the library carries no C++ runtime): every path ends with
// Release() or Free().
struct ZTextBuffer {
    char* pText = nullptr;
    size_t dwLength = 0;
    size_t dwCapacity = 0;
    bool bFailed = false;

    void Append(const char* data, size_t length);
    void Append(const char* text);
    // Hands the terminated text to the caller (free with ZSFree); null after a failure,
    // in which case the buffer is freed.
    char* Release();
    void Free();
};

#endif
