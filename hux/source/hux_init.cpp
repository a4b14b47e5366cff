// Start and stop of the platform stand-in, and its module list.
#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "hux/include/hux.h"
#include "hux/source/hux_msg_internal.h"

namespace {

std::atomic<bool> g_initialised{false};

std::mutex& module_lock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::set<std::string>& modules() {
    static std::set<std::string>* s = new std::set<std::string>;
    return *s;
}

}  // namespace

extern "C" {

BOOL32 IsHuxInitd(void) { return g_initialised.load() ? TRUE : FALSE; }

BOOL32 HuxInit(BOOL32 /*bTelnet*/, uint16_t /*wTelnetPort*/, const char* /*szPrompt*/, uint32_t /*dwMaxNodes*/,
               uint32_t /*dwMaxInstances*/) {
    g_initialised.store(true);
    return TRUE;
}

// Every node and listener closes; their disconnect notices are queued before this returns.
void HuxQuit(void) {
    hux_msg::CloseAllNodes();
    g_initialised.store(false);
}

BOOL32 HuxRegistModule(const char* szModuleName) {
    if (szModuleName == nullptr) return FALSE;
    std::lock_guard<std::mutex> guard(module_lock());
    modules().insert(szModuleName);
    return TRUE;
}

}  // extern "C"
