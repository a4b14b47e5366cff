/*
 * zavvorlaneimpl_log.h - the binding's levelled lines: "[h=-1][TAG] signature:line text"
 * through the library's log with no instance.
 */
#ifndef BINDING_OMBRIX_COMPATIBLE_ZAVVORLANEIMPL_LOG_H
#define BINDING_OMBRIX_COMPATIBLE_ZAVVORLANEIMPL_LOG_H

#include "source/os/vorl_types.h"

void zav_line(u32 mask, const char* tag, const char* sig, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

#define ZAV_ERROR(sig, ...) zav_line(ZAV_MASK_ERROR, "[ERROR  ]", (sig), __LINE__, __VA_ARGS__)
#define ZAV_WARNING(sig, ...) zav_line(ZAV_MASK_WARNING, "[WARNING]", (sig), __LINE__, __VA_ARGS__)
#define ZAV_INFO(sig, ...) zav_line(ZAV_MASK_INFO, "[INFO   ]", (sig), __LINE__, __VA_ARGS__)
#define ZAV_STATE(sig, ...) zav_line(ZAV_MASK_STATE, "[STATE-WRP]", (sig), __LINE__, __VA_ARGS__)

#endif /* BINDING_OMBRIX_COMPATIBLE_ZAVVORLANEIMPL_LOG_H */
