// The cipher library's version: a marker symbol, the source-version text and the
// version line with the build platform, time and date.
#include <stdio.h>

#include <mutex>

#include "cipher/zavencrypt.h"

#if defined(__x86_64__)
#define ZAV_BUILD_PLATFORM "linux_x86_64"
#elif defined(__aarch64__)
#define ZAV_BUILD_PLATFORM "linux_aarch64"
#else
#define ZAV_BUILD_PLATFORM "linux"
#endif

const char* ZAVENCRYPT_SRC_VER = "zavencrypt_v2.2.1.r5797, URL=https://scm.zav.invalid/crypto/zavencrypt/trunk";

char g_achEncryptVersion[256];

void zavencryptver() {}

int ZavGetEncryptVer(char** version) {
    static std::mutex lock;  // callers on several threads rewrite one buffer
    int written;
    {
        std::lock_guard<std::mutex> guard(lock);
        written = snprintf(g_achEncryptVersion, sizeof g_achEncryptVersion, "encrypt version %s: %s, time:%s, date:%s\n",
                           ZAV_BUILD_PLATFORM, ZAVENCRYPT_SRC_VER, __TIME__, __DATE__);
    }
    if (written < 0) written = 0;
    if (written >= static_cast<int>(sizeof g_achEncryptVersion)) written = sizeof g_achEncryptVersion - 1;
    if (version) *version = g_achEncryptVersion;
    return written;
}
