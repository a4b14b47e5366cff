/*
 * vorl_util.h - the string hash and the random number of the library.
 */
#ifndef SOURCE_OS_VORL_UTIL_H
#define SOURCE_OS_VORL_UTIL_H

#include "source/os/vorl_types.h"

VORL_EXTERN_C_BEGIN
/* BKDR hash (seed 131, bytes taken as signed) of a zero-terminated text, & 0x7FFFFFFF;
 * 0 for an empty or null text. */
VORL_API u32 vorl_bkdr_hash(const char* str);
VORL_EXTERN_C_END

/* A pseudo-random number in 0..0x7FFFFFFF from the library's own generator, seeded once
 * from the clock; the C library's rand() sequence is left alone. Thread-safe. */
s32 vorl_rand(void);

#endif /* SOURCE_OS_VORL_UTIL_H */
