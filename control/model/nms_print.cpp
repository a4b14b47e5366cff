// Print-user registry and its console functions.
#include "control/model/nms_print.h"

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "control/model/gbk_texts.h"
#include "control/model/model_print.h"
#include "hux/include/hux_bind.h"

namespace {

// One process-wide instance, reached only through registry(); every public CNmsPrint member below
// takes its lock before touching the map.
struct Registry {
    std::mutex lock;  // users register from the message thread and application threads
    std::map<std::string, std::unique_ptr<tagRegUserInfo>> users;  // byte order of names
};

Registry& registry() {
    static Registry* s_ptRegistry = new Registry;  // never destroyed: printing may run at exit
    return *s_ptRegistry;
}

// Every description goes through SetFixedText into the fixed 1024-byte buffer, whether it comes
// from RegUser or from the name in Printf.
void SetDescription(tagRegUserInfo& tUser, const char* pszDesc) {
    SetFixedText(tUser.m_achDescription, pszDesc);
}

// The user at a position in name order, or null; the caller holds the lock.
tagRegUserInfo* UserAt(Registry& r, u32 dwPos) {
    // Positions follow the map's name order, so registering a name that sorts earlier shifts every
    // later user's position up by one; the walk is linear in the position.
    if (dwPos >= r.users.size()) return nullptr;
    auto it = r.users.begin();
    std::advance(it, dwPos);
    return it->second.get();
}

tagRegUserInfo* UserNamed(Registry& r, const char* pszName) {
    if (pszName == nullptr) return nullptr;
    auto it = r.users.find(pszName);
    return it == r.users.end() ? nullptr : it->second.get();
}

// Switches one user and prints the result; the text naming the user is its description.
int Switch(tagRegUserInfo* ptUser, u32 dwOption) {
    // A name or position that matches no one prints the no-such-user text and returns 0, which
    // OpenLog and CloseLog pass straight back to their callers.
    if (ptUser == nullptr) {
        ModelConsolePrintf("%s", pelmo_gbk::kGbkNoSuchUser);
        return 0;
    }
    ptUser->m_dwLogOption = dwOption;
    ModelConsolePrintf(dwOption ? pelmo_gbk::kGbkUserOpened : pelmo_gbk::kGbkUserClosed, ptUser->m_achDescription);
    return 1;
}

// Shell arguments at or above this value are read as a char pointer, others as a plain number; for
// example opennmslog(3) switches the user at position 3.
constexpr intptr_t kLowestTextAddress = 0x10000;

bool IsText(intptr_t nArg) { return nArg >= kLowestTextAddress; }

// A text names the user; a number is its position, and a position that names nobody is
// reported as an operator error too.
void SwitchFromShell(intptr_t nArg, u32 dwOption) {
    if (IsText(nArg)) {
        const char* pszName = reinterpret_cast<const char*>(nArg);
        dwOption ? CNmsPrint::OpenLog(pszName) : CNmsPrint::CloseLog(pszName);
        return;
    }
    const u32 dwPos = static_cast<u32>(nArg);
    const int nResult = dwOption ? CNmsPrint::OpenLog(dwPos) : CNmsPrint::CloseLog(dwPos);
    if (!nResult) ModelConsolePrintf("[system] operate error\n");
}

}  // namespace

// A null name is the only case that returns -1; try_emplace leaves an existing record and its
// switch as they are, and only the description is overwritten.
int CNmsPrint::RegUser(const char* pszName, const char* pszDesc) {
    if (pszName == nullptr) return -1;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto [it, bNew] = r.users.try_emplace(pszName);
    if (bNew) {
        it->second = std::make_unique<tagRegUserInfo>();
        it->second->m_dwLogOption = 0;
    }
    SetDescription(*it->second, pszDesc);
    return bNew ? 1 : 0;
}

// The pointer is returned after the lock is released; the record itself stays in the map because
// nothing here erases users.
tagRegUserInfo* CNmsPrint::GetRegUserInfo(const char* pszName) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return UserNamed(r, pszName);
}

tagRegUserInfo* CNmsPrint::GetRegUserInfo(u32 dwPos) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return UserAt(r, dwPos);
}

int CNmsPrint::OpenLog(const char* pszName) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return Switch(UserNamed(r, pszName), 1);
}

int CNmsPrint::OpenLog(u32 dwPos) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return Switch(UserAt(r, dwPos), 1);
}

int CNmsPrint::CloseLog(const char* pszName) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return Switch(UserNamed(r, pszName), 0);
}

int CNmsPrint::CloseLog(u32 dwPos) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return Switch(UserAt(r, dwPos), 0);
}

int CNmsPrint::IsLogOpen(const char* pszName) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const tagRegUserInfo* ptUser = UserNamed(r, pszName);
    return ptUser != nullptr ? static_cast<int>(ptUser->m_dwLogOption) : 0;
}

int CNmsPrint::IsLogOpen(u32 dwPos) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const tagRegUserInfo* ptUser = UserAt(r, dwPos);
    return ptUser != nullptr ? static_cast<int>(ptUser->m_dwLogOption) : 0;
}

// The first Printf under an unknown name registers that name as its own description with the
// switch off and prints nothing. Later calls print only while the switch is on, as "[ hh:mm:ss ]
// [description] text" in local time, with the text cut at 1023 bytes by vsnprintf.
int CNmsPrint::Printf(const char* pszName, const char* pszFormat, ...) {
    if (pszName == nullptr || pszFormat == nullptr) return 0;
    char achDesc[1024];
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto [it, bNew] = r.users.try_emplace(pszName);
        if (bNew) {
            it->second = std::make_unique<tagRegUserInfo>();
            it->second->m_dwLogOption = 0;
            SetDescription(*it->second, pszName);
            return 0;
        }
        if (it->second->m_dwLogOption == 0) return 0;
        // The description is copied out so that formatting and console output run after the lock
        // is released.
        memcpy(achDesc, it->second->m_achDescription, sizeof achDesc);
    }
    char achText[1024];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(achText, sizeof achText, pszFormat, args);
    va_end(args);
    time_t tNow = time(nullptr);
    struct tm tLocal;
    localtime_r(&tNow, &tLocal);
    ModelConsolePrintf("[ %02d:%02d:%02d ] [%s] %s\n", tLocal.tm_hour, tLocal.tm_min, tLocal.tm_sec, achDesc, achText);
    return 1;
}

// Only users registered at the time of the call are switched; any user added later still starts
// off.
void CNmsPrint::SetAll(u32 dwOption) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto& [name, ptUser] : r.users) ptUser->m_dwLogOption = dwOption;
}

size_t CNmsPrint::GetUserNum() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.users.size();
}

// The bracketed index printed for each user is the same position that OpenLog(u32) and
// CloseLog(u32) take.
void CNmsPrint::ShowAllUser() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    ModelConsolePrintf(pelmo_gbk::kGbkUserCount, static_cast<int>(r.users.size()));
    int nPos = 0;
    for (const auto& [name, ptUser] : r.users) {
        ModelConsolePrintf("[NmsPrint] [%d] ID= %s Desc= %s LogOption= %s \n", nPos++, name.c_str(),
                           ptUser->m_achDescription, ptUser->m_dwLogOption ? "open" : "close");
    }
}

extern "C" {

// Prints a fixed version text together with the build date and time taken from __DATE__ and
// __TIME__.
void nmscommonver(void) {
    ModelConsolePrintf("%s compile time: %s %s\n", "nmscommonver version: 40.30.01.01.20061020", __DATE__, __TIME__);
}

void openalllog(void) {
    CNmsPrint::SetAll(1);
    ModelConsolePrintf("%s", pelmo_gbk::kGbkAllOpened);
}

void closealllog(void) {
    CNmsPrint::SetAll(0);
    ModelConsolePrintf("%s", pelmo_gbk::kGbkAllClosed);
}

void nmsprinthelp(void) {
    using namespace pelmo_gbk;
    for (const char* pszLine : {kGbkHelp1, kGbkHelp2, kGbkHelp3, kGbkHelp4, kGbkHelp5, kGbkHelp6}) {
        ModelConsolePrintf("%s", pszLine);
    }
}

void showalluser(void) { CNmsPrint::ShowAllUser(); }

// The shell passes its argument either as a text pointer or as a number; SwitchFromShell sorts out
// which it is.
void opennmslog(intptr_t name) { SwitchFromShell(name, 1); }

void closenmslog(intptr_t name) { SwitchFromShell(name, 0); }

// A description argument below the text threshold becomes the empty text. A numeric name is
// registered under its decimal text, so reguser(42, "x") creates the user "42".
void reguser(intptr_t name, intptr_t desc) {
    const char* pszDesc = IsText(desc) ? reinterpret_cast<const char*>(desc) : "";
    if (IsText(name)) {
        CNmsPrint::RegUser(reinterpret_cast<const char*>(name), pszDesc);
        return;
    }
    char achName[24];
    snprintf(achName, sizeof achName, "%ld", static_cast<long>(name));
    if (CNmsPrint::RegUser(achName, pszDesc) < 0) ModelConsolePrintf("[system] operate error\n");
}

}  // extern "C"

// Each command name is bound to the function of the same name, together with the help text the
// console shows for it.
void RegNmsShellFunctions() {
    hux_bind::reg_command("nmscommonver", &nmscommonver, "nmscommonver(): version of the print users");
    hux_bind::reg_command("openalllog", &openalllog, "openalllog(): every print user on");
    hux_bind::reg_command("closealllog", &closealllog, "closealllog(): every print user off");
    hux_bind::reg_command("nmsprinthelp", &nmsprinthelp, "nmsprinthelp(): the print users' commands");
    hux_bind::reg_command("showalluser", &showalluser, "showalluser(): the registered print users");
    hux_bind::reg_command("opennmslog", &opennmslog, "opennmslog(name or index): a print user on");
    hux_bind::reg_command("closenmslog", &closenmslog, "closenmslog(name or index): a print user off");
    hux_bind::reg_command("reguser", &reguser, "reguser(name, description): registers a print user");
}
