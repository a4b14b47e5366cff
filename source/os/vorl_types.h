/*
 * vorl_types.h - the base vocabulary of the media network library: fixed-width integer
 * names, BOOL32, the export macro, the result codes and the instance handle.
 * Every vorlane module includes this first.
 */
#ifndef SOURCE_OS_VORL_TYPES_H
#define SOURCE_OS_VORL_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

#ifndef BOOL32_DEFINED
#define BOOL32_DEFINED
typedef int BOOL32;
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* The one export macro of libvorlane: everything else stays hidden. Exported functions
 * are declared inside extern "C" blocks so that hosts find them by their plain names. */
#define VORL_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define VORL_EXTERN_C_BEGIN extern "C" {
#define VORL_EXTERN_C_END }
#else
#define VORL_EXTERN_C_BEGIN
#define VORL_EXTERN_C_END
#endif

/* Result codes: every function returns one of these or a non-negative value. */
enum {
    VORL_OK = 0,
    VORL_EUNDEF = -1,
    VORL_ENOTINITED = -2,
    VORL_EPARAM = -3,
    VORL_ENOMEMORY = -4,
    VORL_EAGAIN = -5,
    VORL_ENOTSUPP = -6,
    VORL_HK_DROP = -7,
    VORL_EBUSY = -8,
    VORL_ECONFLICT = -9,
    VORL_ENOBUF = -10,
    VORL_ENOTEXIST = -11,
    VORL_EADDRINUSE = -12,
    VORL_ESMALLBUF = -13,
    VORL_ERATELIMIT = -14,
    VORL_EREPLAY = -15,
    VORL_MAXERRNO = -100,
};

/* A pointer-sized result in -100..-1 carries a result code instead of a record. */
#define VORL_IS_ERR_VALUE(x) ((intptr_t)(x) < 0 && (intptr_t)(x) >= (intptr_t)VORL_MAXERRNO)
#define VORL_IS_ERR_OR_NULL(p) (!(p) || VORL_IS_ERR_VALUE(p))
#define VORL_ERR_PTR(code) ((void*)(intptr_t)(code))
#define VORL_PTR_ERR(p) ((s32)(intptr_t)(p))

/* Instance handle: pointer-wide; valid handles are small positive numbers, all ones
 * means "no instance". */
typedef uintptr_t VORL_HANDLE;
#define VORL_INVALID_HANDLE ((VORL_HANDLE)-1)

/* Direction values; shifted by 4 they are the direction bits of a log mask. */
#define VORL_SEND 1
#define VORL_RECV 2

/* Log mask: level in bits 0-3, direction bits 4-5, module bits 8-15 (see vorl_log.h). */
typedef u32 log_level_t;

/* Traffic counters kept by adapters, packetizers and media stages; a layer fills the
 * fields it maintains and leaves the others 0. */
typedef struct netmodules_statis {
    u64 packets;
    u64 bytes;
    u64 last_ts_us;
    u32 max_interval; /* microseconds between consecutive packets */
    u32 errors;
    u32 last_timestamp;
    u32 pps;
    u64 bps;
    u64 last_check_us;
    BOOL32 pacms_variable;
} netmodules_statis_t;

#endif /* SOURCE_OS_VORL_TYPES_H */
