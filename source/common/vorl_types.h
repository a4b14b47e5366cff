/*
 * vorl_types.h - the base types live in the os folder, the lowest one; this path stays
 * for code written against it.
 */
#ifndef SOURCE_COMMON_VORL_TYPES_H
#define SOURCE_COMMON_VORL_TYPES_H

#include "source/os/vorl_types.h"

#endif /* SOURCE_COMMON_VORL_TYPES_H */
