/*
 * telk.h - the properties library: registry-style key access on INI files, the INI
 * scanner and the in-memory properties store, arrays, mutexes, strings and files whose
 * writers are serialised across threads and processes.
 *
 * Conventions:
 *   - Records are allocated by the library.  `...Init(&p, ...)` fills the caller's
 *     pointer; `...Destroy(&p)` frees the record and clears the pointer.
 *   - Results are 0 for success, 1 (or 2) when the thing asked for is absent, and
 *     otherwise a number that is distinct for each place of failure.  The numbers below
 *     are part of the interface.
 *   - The key-access functions (GetRegKey*, SetRegKey*, DeleteRegKey) answer 1 for
 *     found / done and 0 otherwise.
 *
 * The library depends on the C and thread libraries only; every function has C linkage.
 */
#ifndef PROPS_TELK_H
#define PROPS_TELK_H

#include <stddef.h>
#include <stdint.h>

#define TELK_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

struct stat;

/* ---------------------------------------------------------------- version ---- */

/* "telk_v2.0.2.r5656" */
TELK_API extern const char* TELK_SRC_VER;

/* ------------------------------------------------------ allocator, strings ---- */

typedef struct tagZAlloc ZAlloc;
typedef void* (*ZAllocFunc)(uint32_t size, const ZAlloc* alloc);
typedef void (*ZFreeFunc)(void* p, const ZAlloc* alloc);
struct tagZAlloc {
    ZAllocFunc pfAlloc;
    ZFreeFunc pfFree;
};

/* The default allocator: malloc / free. */
TELK_API const ZAlloc* ZStrDefaultAlloc(void);
/* Null for size 0; the memory is not cleared.  A null allocator means the default. */
TELK_API void* ZSAlloc(uint32_t size, const ZAlloc* alloc);
TELK_API void ZSFree(void* p, const ZAlloc* alloc);
/* Copy in a block of length + 2 bytes; null for a null text or no memory. */
TELK_API char* ZStrDup(const char* text, const ZAlloc* alloc);
/* Copy of at most n characters, terminated; null for a null text or no memory. */
TELK_API char* ZStrNDup(const char* text, uint32_t n, const ZAlloc* alloc);
/* h = 31 * h + c over the bytes taken as signed characters; 0 for a null text. */
TELK_API uint32_t ZStrHash(const char* text);
/* Trims bytes 0x01..0x20 at both ends in place and returns the trimmed start.  A blank
 * directly after a byte of 0x80 or more is the second byte of a double-byte character
 * and stays.  Null for a null text. */
TELK_API char* ZStrTrim(char* text);
/* 'a'..'z' to upper (lower) case in place, except a byte directly after a byte of 0x80
 * or more.  Return the text. */
TELK_API char* ZStrUpper(char* text);
TELK_API char* ZStrLower(char* text);

/* ---------------------------------------------------------------- ZArray ---- */

typedef struct tagZArray ZArray;
/* Orders two elements: negative, 0 or positive. */
typedef int (*ZArrayComparer)(const void* a, const void* b);

enum {
    ZARRAY_EXT_NO_OUT = 38, ZARRAY_EXT_NO_BUFFER = 39, ZARRAY_EXT_SIZE_ZERO = 40,
    ZARRAY_EXT_CAPACITY_ZERO = 41, ZARRAY_EXT_NO_MEMORY = 45,
    ZARRAY_INIT_NO_OUT = 69, ZARRAY_INIT_SIZE_ZERO = 70, ZARRAY_INIT_NO_BUFFER = 93,
    ZARRAY_INIT_NO_MEMORY = 97,
    ZARRAY_SIZE_NO_ARRAY = 139, ZARRAY_SIZE_NO_OUT = 140,
    ZARRAY_CAPACITY_NO_ARRAY = 147, ZARRAY_CAPACITY_NO_OUT = 148,
    ZARRAY_ADD_NO_ARRAY = 262, ZARRAY_ADD_NO_ELEMENT = 263, ZARRAY_ADD_FULL = 269,
    ZARRAY_ADD_NO_PLACE = 278,
    ZARRAY_NODE_NO_ARRAY = 304, ZARRAY_NODE_NO_OUT = 305,
    ZARRAY_COPY_NO_ARRAY = 322, ZARRAY_COPY_NO_OUT = 323,
    ZARRAY_SORT_NO_ARRAY = 409, ZARRAY_SORT_NO_COMPARER = 410,
    ZARRAY_SORTWITH_NO_ARRAY = 422, ZARRAY_SORTWITH_NO_COMPARER = 423,
    ZARRAY_FIND_NO_ARRAY = 444, ZARRAY_FIND_NO_KEY = 445, ZARRAY_FIND_NO_OUT = 446,
    ZARRAY_FIND_NO_COMPARER = 447, ZARRAY_FIND_NO_POSITION = 458,
    ZARRAY_REMOVE_NO_ARRAY = 478, ZARRAY_REMOVE_OUT_OF_RANGE = 483
};

/* Growable array that owns its buffer: initial capacity 16 for elements of at most 256
 * bytes, 4096 / size for at most 4096, else 1; it doubles when full. */
TELK_API int ZArrayInit(ZArray** array, uint32_t elementSize);
/* Fixed array over the caller's buffer holding min(count, capacity) elements already. */
TELK_API int ZArrayInitWithExt(ZArray** array, void* buffer, uint32_t elementSize, uint32_t capacity,
                               uint32_t count);
TELK_API void ZArrayDestroy(ZArray** array);
TELK_API int ZArrayGetSize(const ZArray* array, int* count);
/* -1 for a growable array, else the fixed capacity. */
TELK_API int ZArrayGetCapacity(const ZArray* array, int* capacity);
/* Pointer into the buffer, valid until the array next changes; 1 (and null) outside
 * 0..count-1. */
TELK_API int ZArrayGetNode(const ZArray* array, void** node, int index);
/* Copies one element out; outside the range the destination is zero-filled and the
 * result is 1. */
TELK_API int ZArrayCopyNode(const ZArray* array, void* destination, int index);
/* Copies the element in: sorted arrays put it before equal ones, others append it. */
TELK_API int ZArrayAdd(ZArray* array, const void* element);
/* 0 and the index of an equal element, or 1 and the index where the key would go. */
TELK_API int ZArrayFind(const ZArray* array, const void* key, int* index);
TELK_API int ZArraySort(ZArray* array);
TELK_API int ZArraySortWithComp(ZArray* array, ZArrayComparer comparer);
TELK_API void ZArraySetComparer(ZArray* array, ZArrayComparer comparer);
TELK_API int ZArrayRemove(ZArray* array, int index);

/* ----------------------------------------------------------------- ZLock ---- */

typedef struct tagZLock ZLock;

enum {
    ZLOCK_INIT_NO_OUT = 39, ZLOCK_INIT_NO_MEMORY = 45,
    ZLOCK_ACQUIRE_NO_LOCK = 56,
    ZLOCK_TRY_NO_LOCK = 66, ZLOCK_TRY_FAILED = 88, ZLOCK_TRY_TIMEOUT = 93,
    ZLOCK_RELEASE_NO_LOCK = 100
};

/* A process-private, non-recursive mutex. */
TELK_API int ZLockInit(ZLock** lock);
TELK_API int ZLockAcquire(ZLock* lock);
/* Time-out 0 waits as ZLockAcquire; otherwise retries every 500 us until the time-out. */
TELK_API int ZLockTryAcquire(ZLock* lock, uint32_t timeoutUs);
TELK_API int ZLockRelease(ZLock* lock);
TELK_API void ZLockDestroy(ZLock** lock);

/* ----------------------------------------------------------------- ZFile ---- */

typedef struct tagZFile ZFile;

enum {
    ZFILE_INIT_NO_OUT = 376, ZFILE_INIT_NO_PATH = 377, ZFILE_INIT_NO_MODE = 378,
    ZFILE_INIT_PATH_TOO_LONG = 379, ZFILE_INIT_PATH_LOCK = 397, ZFILE_INIT_OPEN = 409,
    ZFILE_INIT_RECORD_LOCK_WAIT = 426, ZFILE_INIT_RECORD_LOCK_TIMEOUT = 434,
    ZFILE_INIT_NO_MEMORY = 441,
    ZFILE_STAT_NO_FILE = 611, ZFILE_STAT_NO_BUFFER = 612,
    ZFILE_PATH_NO_FILE = 622, ZFILE_PATH_NO_BUFFER = 623, ZFILE_PATH_SIZE_ZERO = 624,
    ZFILE_PATH_SIZE_NEGATIVE = 625, ZFILE_PATH_NO_PATH = 626,
    ZFILE_TRUNCATE_NO_FILE = 638
};

/* Longest path ZFileInit accepts. */
#define ZFILE_MAX_PATH 511

/* Opens `path` with the fopen mode.  A mode with 'w' or '+' opens for writing: the
 * call takes the path's lock inside the process and a write lock on the whole file (an
 * open-file-description lock, which also keeps out threads of this process that opened
 * the file by another path; a classic POSIX record lock where the kernel lacks those),
 * each waited for up to timeoutUs (0: without limit), and a missing file is
 * created.  A writer that obtains the record lock on a file that has meanwhile been
 * replaced at the path opens the file now at the path instead.  "w" modes truncate
 * only once the locks are held. */
TELK_API int ZFileInit(ZFile** file, const char* path, const char* mode, uint32_t timeoutUs);
TELK_API void ZFileDestroy(ZFile** file);
TELK_API uint32_t ZFileRead(ZFile* file, void* buffer, uint32_t size, uint32_t count);
/* One line of at most size - 1 bytes, ended at the first CR or LF after its first byte;
 * null at the end, on error or when nothing could be read. */
TELK_API char* ZFileReadLine(ZFile* file, char* buffer, int size);
TELK_API int ZFileIsEof(ZFile* file);
/* Items written; the stream is flushed after every write. */
TELK_API uint32_t ZFileWrite(ZFile* file, const void* data, uint32_t size, uint32_t count);
/* Characters written; -1 for a null file or a failed write, 0 for a null or empty text. */
TELK_API int ZFileWriteString(ZFile* file, const char* text);
TELK_API int ZFileSeek(ZFile* file, int offset, int whence);
TELK_API long ZFileTell(ZFile* file);
TELK_API int ZFileStat(ZFile* file, struct stat* status);
TELK_API int ZFileGetPath(ZFile* file, char* buffer, int size);
TELK_API int ZFileTruncate(ZFile* file, uint32_t length);
/* 1 when POSIX record locks work in the directory of `path`, else 0.  The first answer
 * is kept for the process. */
TELK_API int DetectPosixLock(const char* path);

/* ----------------------------------------------------------- INI scanner ---- */

/* Settings: a presence byte and a value each.  Case values: 1 case-sensitive, 0
 * case-insensitive.  Inline-comment values: 1 on, 0 off.  The caller's settings win
 * over the file's (set by "ini:" directives in comments); without either, names are
 * case-sensitive and inline comments are on. */
typedef struct tagZIniOptions {
    uint8_t byCallerCaseSet;
    uint32_t dwCallerCase;
    uint8_t byFileCaseSet;
    uint32_t dwFileCase;
    uint8_t byCallerInlineSet;
    uint32_t dwCallerInline;
    uint8_t byFileInlineSet;
    uint32_t dwFileInline;
} ZIniOptions;

typedef struct tagZIniScanner ZIniScanner;
/* Texts point into the scanned text (or a scanner buffer) and are valid only during the
 * call.  Line numbers count from 0. */
typedef void (*ZIniOnComment)(uint32_t line, const char* text, ZIniScanner* scanner);
typedef void (*ZIniOnGroup)(uint32_t line, const char* name, ZIniScanner* scanner);
typedef void (*ZIniOnEntry)(uint32_t line, const char* key, const char* value, ZIniScanner* scanner);

/* The caller's own fields follow this record in a larger one; every callback gets the
 * whole record.  A callback sets byStop to end the scan. */
struct tagZIniScanner {
    ZIniOnComment pfOnComment;
    ZIniOnGroup pfOnGroup;
    ZIniOnEntry pfOnEntry;
    ZIniOptions* ptOptions;
    uint8_t byStop;
};

/* Scans `length` bytes of writable text (stopping at a 0 byte); writes 0 bytes into it. */
TELK_API void ZIniScan(char* text, uint32_t length, ZIniScanner* scanner);

/* ------------------------------------------------------ properties store ---- */

typedef struct tagTelks Telks;

enum {
    TELKS_INIT_NO_OUT = 831, TELKS_INIT_NO_MEMORY = 835, TELKS_INIT_GROUPS = 837,
    TELKS_INIT_ORDER = 843,
    TELKS_LOADFILE_NO_STORE = 1208, TELKS_LOADFILE_NO_FILE = 1209, TELKS_LOADFILE_NO_SIZE = 1213,
    TELKS_LOADFILE_TOO_LARGE = 1220, TELKS_LOADFILE_NO_MEMORY = 1223, TELKS_LOADFILE_SEEK = 1224,
    TELKS_LOADFILE_SHORT_READ = 1226,
    TELKS_LOADPATH_NO_STORE = 1244, TELKS_LOADPATH_NO_PATH = 1245, TELKS_LOADPATH_OPEN = 1249,
    TELKS_SAVEFILE_NO_STORE = 1309, TELKS_SAVEFILE_NO_FILE = 1310, TELKS_SAVEFILE_NO_MEMORY = 1315,
    TELKS_SAVEFILE_BUILD = 1321, TELKS_SAVEFILE_SEEK = 1337, TELKS_SAVEFILE_SHORT_WRITE = 1339,
    TELKS_SAVEPATH_NO_STORE = 1354, TELKS_SAVEPATH_NO_PATH = 1355, TELKS_SAVEPATH_OPEN = 1356,
    TELKS_COMMENT_NO_MEMORY = 1387,
    TELKS_GET_NO_STORE = 1424, TELKS_GET_NO_GROUP = 1425, TELKS_GET_NO_KEY = 1426,
    TELKS_GET_NO_MEMORY = 1442, TELKS_GETINT_NO_OUT = 1477,
    TELKS_SET_NO_STORE = 1550, TELKS_SET_NO_GROUP = 1551, TELKS_SET_NO_KEY = 1552,
    TELKS_SET_NO_VALUE = 1553, TELKS_SET_LINE_END = 1554, TELKS_SET_COPY_GROUP = 1559, TELKS_SET_COPY_KEY = 1560,
    TELKS_SET_COPY_VALUE = 1561, TELKS_SET_EMPTY_KEY = 1563, TELKS_SET_NO_MEMORY = 1568,
    TELKS_SET_ADD_GROUP = 1577, TELKS_SET_ADD_GROUP_ORDER = 1579, TELKS_SET_GROUP_LOST = 1588,
    TELKS_SET_ADD_KEY = 1590,
    TELKS_REMOVEKEY_ENTRY = 1639, TELKS_REMOVEKEY_ORDER = 1643, TELKS_REMOVEKEY_LIST = 1659,
    TELKS_REMOVEGROUP_NO_STORE = 1675, TELKS_REMOVEGROUP_NO_GROUP = 1676,
    TELKS_REMOVEGROUP_NO_LIST = 1677, TELKS_REMOVEGROUP_NODE = 1687,
    TELKS_REMOVEGROUP_NO_ENTRIES = 1693, TELKS_REMOVEGROUP_ENTRY_NODE = 1694,
    TELKS_REMOVEGROUP_ENTRY_NO_KEY = 1695, TELKS_REMOVEGROUP_ENTRY_NO_VALUE = 1696,
    TELKS_REMOVEGROUP_ORDER = 1704, TELKS_REMOVEGROUP_ORDER_NODE = 1709,
    TELKS_REMOVEGROUP_ORDER_REMOVE = 1714, TELKS_REMOVEGROUP_REMOVE = 1725,
    TELKS_GROUPCOUNT_NO_STORE = 1733, TELKS_GROUPCOUNT_NO_OUT = 1734, TELKS_GROUPCOUNT_LIST = 1737,
    TELKS_GROUPNAME_NO_STORE = 1747,
    TELKS_KEYCOUNT_NO_STORE = 1785, TELKS_KEYCOUNT_NO_GROUP = 1786, TELKS_KEYCOUNT_NO_OUT = 1787,
    TELKS_KEYCOUNT_LIST = 1796,
    TELKS_KEYNAME_NO_STORE = 1808, TELKS_KEYNAME_NO_GROUP = 1809,
    TELKS_GETGROUPCOMMENT_NO_STORE = 1850, TELKS_GETGROUPCOMMENT_NO_GROUP = 1851,
    TELKS_ADDGROUPCOMMENT_NO_STORE = 1898, TELKS_ADDGROUPCOMMENT_NO_GROUP = 1899,
    TELKS_ADDGROUPCOMMENT_NO_COMMENT = 1900, TELKS_ADDGROUPCOMMENT_LINE_END = 1901, TELKS_ADDGROUPCOMMENT_EXPAND = 1924,
    TELKS_ADDGROUPCOMMENT_NO_MEMORY = 1937,
    TELKS_GETKEYCOMMENT_NO_STORE = 1968, TELKS_GETKEYCOMMENT_NO_GROUP = 1969,
    TELKS_GETKEYCOMMENT_NO_KEY = 1970,
    TELKS_ADDKEYCOMMENT_NO_STORE = 2000, TELKS_ADDKEYCOMMENT_NO_GROUP = 2001,
    TELKS_ADDKEYCOMMENT_NO_KEY = 2002, TELKS_ADDKEYCOMMENT_NO_COMMENT = 2003,
    TELKS_ADDKEYCOMMENT_EXPAND = 2018, TELKS_ADDKEYCOMMENT_NO_MEMORY = 2031,
    TELKS_LOADCONTENT_NO_STORE = 2064, TELKS_LOADCONTENT_NO_TEXT = 2065,
    TELKS_LOADCONTENT_TOO_LARGE = 2080, TELKS_LOADCONTENT_NO_MEMORY = 2082,
    TELKS_SAVECONTENT_NO_STORE = 2101
};

/* Largest file or text the scanner-based readers take. */
#define TELK_MAX_TEXT 4194304u

/* caseMode: -1 default (no caller setting), 0 case-insensitive, other case-sensitive. */
TELK_API int TelksInit(Telks** store, int caseMode);
TELK_API void TelksDestroy(Telks** store);
/* Words: "case-sensitive", "case-insensitive", "case-default", "inline-comment",
 * "no-inline-comment", "inline-comment-default".  Unknown words change nothing. */
TELK_API void TelksSetOption(Telks* store, const char* word);
TELK_API int TelksHasOption(Telks* store, const char* word);
TELK_API int TelksHasConfig(Telks* store, const char* word);

/* Loading adds to what the store holds. */
TELK_API int TelksLoadFile(Telks* store, ZFile* file);
TELK_API int TelksLoadPath(Telks* store, const char* path);
/* length 0: the text is measured (at most 4,193,280 bytes). */
TELK_API int TelksLoadContent(Telks* store, const char* text, uint32_t length);
/* Writes the document unless the file already holds exactly that text; the file ends
 * with the text.  A file opened for writing is replaced whole (new file beside it,
 * synced, renamed over it) and the handle then names the new file. */
TELK_API int TelksSaveFile(Telks* store, ZFile* file);
TELK_API int TelksSavePath(Telks* store, const char* path);
/* Returns the size the text needs (length + 1; 0 for an empty store without a buffer).
 * With a buffer of at least that size the text is written into it; a smaller buffer
 * receives an empty text. */
TELK_API int TelksSaveContent(Telks* store, char* buffer, uint32_t size);

/* Found: 0.  Group missing: 1.  Key missing: 2.  Without a buffer, a found value gives
 * the bitwise complement of its length. */
TELK_API int TelksGetString(Telks* store, const char* group, const char* key, const char* defaultText,
                            char* buffer, int size);
TELK_API int TelksGetInt(Telks* store, const char* group, const char* key, int defaultValue, int* value);
/* A group, key or value holding CR or LF is refused (TELKS_SET_LINE_END), the store unchanged. */
TELK_API int TelksSetString(Telks* store, const char* group, const char* key, const char* value);
TELK_API int TelksSetInt(Telks* store, const char* group, const char* key, int value);
TELK_API int TelksRemoveKey(Telks* store, const char* group, const char* key);
TELK_API int TelksRemoveGroup(Telks* store, const char* group);

TELK_API int TelksGetGroupCount(Telks* store, int* count);
TELK_API int TelksGetGroupName(Telks* store, int index, char* buffer, int size);
TELK_API int TelksGetKeyCount(Telks* store, const char* group, int* count);
TELK_API int TelksGetKeyName(Telks* store, const char* group, int index, char* buffer, int size);

/* Comments pass in compact form: the lines' texts joined by LF, without comment
 * characters.  Without a buffer the get functions return the negated size needed. */
TELK_API int TelksGetGroupComment(Telks* store, const char* group, char* buffer, int size);
TELK_API int TelksAddGroupComment(Telks* store, const char* group, const char* comment);
TELK_API void TelksClearGroupComment(Telks* store, const char* group);
TELK_API int TelksGetKeyComment(Telks* store, const char* group, const char* key, char* buffer, int size);
TELK_API int TelksAddKeyComment(Telks* store, const char* group, const char* key, const char* comment);
TELK_API void TelksClearKeyComment(Telks* store, const char* group, const char* key);

/* ------------------------------------------------------------ key access ---- */

/* Each call opens the file, does its work and closes it; a missing file is created
 * empty.  Calls on one path are serialised across threads and processes (1 s wait). */

/* 1 when found.  Otherwise 0 with the default (empty when null) in the buffer, or 0
 * with the buffer untouched when the file cannot be opened. */
TELK_API int GetRegKeyString(const char* path, const char* section, const char* key, const char* defaultText,
                             char* buffer, int size);
TELK_API int GetRegKeyInt(const char* path, const char* section, const char* key, int defaultValue, int* value);
/* Reads "EntryNum" and "Entry0", "Entry1", ... into `count` buffers of `width` bytes
 * laid out one after the other; the values found land packed at the front and *count
 * becomes their number. */
TELK_API int GetRegKeyStringTable(const char* path, const char* section, const char* defaultText, char* table,
                                  uint32_t* count, int width);
TELK_API int GetRegKeyString2(void);
/* Writers refuse (0, the file untouched and not created) a section or key that holds CR or
 * LF or is empty after trimming, and a value that holds CR or LF. */
TELK_API int SetRegKeyString(const char* path, const char* section, const char* key, const char* value);
TELK_API int SetRegKeyInt(const char* path, const char* section, const char* key, int value);
TELK_API int DeleteRegKey(const char* path, const char* section, const char* key);
/* Replaces the section's text from `offset` bytes after its header up to the next
 * header by `content` (at most 2000 characters), the line of `key` and a LF. */
TELK_API int SetRegKeySection(const char* path, const char* section, const char* content, uint16_t offset,
                              const char* key);
TELK_API void Trim(char* text);
TELK_API char* StrUpper(char* text);
TELK_API char* StrLower(char* text);
TELK_API int IsValidTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second);

#ifdef __cplusplus
}
#endif

#endif /* PROPS_TELK_H */
