// Switchable trace printer of the library's common code: text printed under a named
// print user reaches the platform console only while that user's switch is on.  Users
// live in one process-wide registry, switched from the platform shell by the exported
// console functions below.
#ifndef CONTROL_MODEL_NMS_PRINT_H
#define CONTROL_MODEL_NMS_PRINT_H

#include <stdint.h>

#include "cipher/pelmo_export.h"
#include "control/model/model_types.h"

struct tagRegUserInfo {
    u32 m_dwLogOption;           // 1 on, 0 off
    char m_achDescription[1024]; // NUL-terminated, cut at 1023 bytes
};

class CNmsPrint {
public:
    // Known name: description replaced, 0; new name: added with its switch off, 1.
    static int RegUser(const char* pszName, const char* pszDesc);
    // The user, or null.  Users are never removed, so the record stays valid.
    static tagRegUserInfo* GetRegUserInfo(const char* pszName);
    static tagRegUserInfo* GetRegUserInfo(u32 dwPos);
    static int OpenLog(const char* pszName);
    static int OpenLog(u32 dwPos);
    static int CloseLog(const char* pszName);
    static int CloseLog(u32 dwPos);
    static int IsLogOpen(const char* pszName);
    static int IsLogOpen(u32 dwPos);
    static int Printf(const char* pszName, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

    // Console helpers behind the exported shell functions.
    static void SetAll(u32 dwOption);
    static void ShowAllUser();
    static size_t GetUserNum();
};

// Shell functions of the platform console (C linkage, called by name).  An argument below
// 0x10000 is taken as a number, any other as a text.
extern "C" {
PELMO_EXPORT void nmscommonver(void);
PELMO_EXPORT void openalllog(void);
PELMO_EXPORT void closealllog(void);
PELMO_EXPORT void nmsprinthelp(void);
PELMO_EXPORT void showalluser(void);
PELMO_EXPORT void opennmslog(intptr_t name);
PELMO_EXPORT void closenmslog(intptr_t name);
PELMO_EXPORT void reguser(intptr_t name, intptr_t desc);
}

// Registers the shell functions above with the platform console, each with its own type,
// so that the console calls each as declared (part of McsInit's command registration).
void RegNmsShellFunctions();

#endif
