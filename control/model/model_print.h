// Output of the data model: the platform console (HuxPrintf, bound by name) and the log
// library (StaticLog through LogPrint, bound by name).  Both print nothing when the
// library that would carry the text is not loaded.
#ifndef CONTROL_MODEL_MODEL_PRINT_H
#define CONTROL_MODEL_MODEL_PRINT_H

#include <stdarg.h>


// printf-style text on the platform console (HuxPrintf with outputs 1 and 0).
void ModelConsolePrintf(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void ModelConsoleVPrintf(const char* pszFormat, va_list args);

// Formats into a zeroed 1024-byte buffer owned by this call (at most 1023 characters)
// and hands the text unchanged to the log library's LogPrint, level 1, module 1.
void StaticLog(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// The same formatting, handed to LogPrint with the caller's level and module.
void ModelLogPrint(unsigned char byLevel, unsigned short wModule, const char* pszFormat, ...)
    __attribute__((format(printf, 3, 4)));

#endif
