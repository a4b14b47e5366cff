/*
 * Stands in for the log library's C start and stop entry points. Each call appends one text line
 * to a process-wide list under a mutex, and LogInit returns whatever SetInitResult last stored.
 * The fakelog functions let a test clear that list and read a copy of it between calls.
 */
#include "tests/control/diagnostics/fake_log.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex g_fake_log_lock;
std::vector<std::string> g_calls;
// Atomic, so SetInitResult and LogInit need no lock between them.
std::atomic<uint16_t> g_init_result{0};

// Every entry point goes through here, so the list keeps the order in which the calls took the
// lock.
void Record(std::string call) {
    std::lock_guard<std::mutex> guard(g_fake_log_lock);
    g_calls.push_back(std::move(call));
}

}  // namespace

// C linkage and default visibility make these the symbols found by name in place of the library's.
#define FAKE_LOG_API extern "C" __attribute__((visibility("default")))

FAKE_LOG_API void logsetport(uint16_t wStartPort, uint16_t wPortNum) {
    Record("logsetport " + std::to_string(wStartPort) + " " + std::to_string(wPortNum));
}
FAKE_LOG_API uint16_t LogInit(const char* pszPath) {
    Record(std::string("LogInit ") + (pszPath != nullptr ? pszPath : "(null)"));
    return g_init_result.load();
}
FAKE_LOG_API void logenablemod(uint16_t wModule) { Record("logenablemod " + std::to_string(wModule)); }
FAKE_LOG_API void LogQuit() { Record("LogQuit"); }

namespace fakelog {

void Reset() {
    std::lock_guard<std::mutex> guard(g_fake_log_lock);
    g_calls.clear();
}
void SetInitResult(uint16_t wResult) { g_init_result.store(wResult); }
// Returns a copy taken under the lock, so later calls do not change what the test holds.
std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(g_fake_log_lock);
    return g_calls;
}

}  // namespace fakelog
