// Console and log output of the data model.
#include "control/model/model_print.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "hux/include/hux_bind.h"

namespace {

using LogPrintFn = void (*)(uint8_t, uint16_t, const char*, ...);

// Level and module that StaticLog always passes to LogPrint.
constexpr uint8_t kStaticLogLevel = 1;
constexpr uint16_t kStaticLogModule = 1;

}  // namespace

void ModelConsoleVPrintf(const char* pszFormat, va_list args) {
    auto print = HUX_BOUND(HuxPrintf);
    if (print == nullptr || pszFormat == nullptr) return;
    char achSmall[1024];
    va_list copy;
    // The first pass reads a copy of args, so args is still unread if a second pass is needed.
    va_copy(copy, args);
    int n = vsnprintf(achSmall, sizeof achSmall, pszFormat, copy);
    va_end(copy);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof achSmall) {
        print(1, 0, "%s", achSmall);
        return;
    }
    // vsnprintf reported n characters, at least 1024. The text is formatted again into a heap
    // buffer of n + 1 bytes, so a 1500-character result takes this path with 1501 bytes.
    std::vector<char> big(static_cast<size_t>(n) + 1);
    vsnprintf(big.data(), big.size(), pszFormat, args);
    print(1, 0, "%s", big.data());
}

void ModelConsolePrintf(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    ModelConsoleVPrintf(pszFormat, args);
    va_end(args);
}

void StaticLog(const char* pszFormat, ...) {
    auto log = HUX_BOUND_AS(LogPrintFn, "LogPrint");
    if (log == nullptr || pszFormat == nullptr) return;
    // The buffer lives on this call's stack: concurrent callers never share it.
    char achBuf[1024];
    memset(achBuf, 0, sizeof achBuf);
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(achBuf, sizeof achBuf, pszFormat, args);
    va_end(args);
    log(kStaticLogLevel, kStaticLogModule, "%s", achBuf);
}

// The buffer is not zeroed here, unlike in StaticLog. vsnprintf still terminates it and cuts text
// beyond 1023 characters.
void ModelLogPrint(unsigned char byLevel, unsigned short wModule, const char* pszFormat, ...) {
    auto log = HUX_BOUND_AS(LogPrintFn, "LogPrint");
    if (log == nullptr || pszFormat == nullptr) return;
    char achBuf[1024];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(achBuf, sizeof achBuf, pszFormat, args);
    va_end(args);
    log(byLevel, wModule, "%s", achBuf);
}
