// The log library's start and stop functions, as this executable's own (found by name as
// the real ones would be): each call is recorded, LogInit answers what the test set.
#ifndef TESTS_CONTROL_DIAGNOSTICS_FAKE_LOG_H
#define TESTS_CONTROL_DIAGNOSTICS_FAKE_LOG_H

#include <stdint.h>

#include <string>
#include <vector>

namespace fakelog {

void Reset();
void SetInitResult(uint16_t wResult);
// "logsetport 7505 1", "LogInit <path>", "logenablemod 141", "LogQuit", in call order.
std::vector<std::string> Calls();

}  // namespace fakelog

#endif
