// The fixture of the log library's tests: a client set up against a test log server
// and a test syslog daemon.
#ifndef TESTS_LOGLIB_LOG_TEST_UTIL_H
#define TESTS_LOGLIB_LOG_TEST_UTIL_H

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/loglib/log_peers.h"
#include "tests/support/test_support.h"

namespace zlt {

// The client index, read as the receive thread writes it.
uint16_t ClientIndex();

// A log client set up against a test server and a test syslog daemon.
class LogClientTest : public ::testing::Test {
protected:
    void SetUp() override;
    // The INI file, with the server address and any extra lines of the section.
    void WriteConfig(const std::string& extra = "");
    uint16_t Init();
    // Answers the first registration with an acknowledgement and waits for the switch.
    void Register(uint16_t index);

    testsupport::TempDir dir_;
    std::string ini_;
    LogServer server_;
    std::optional<SyslogSink> syslog_;
    testsupport::ConsoleCapture console_;
};

}  // namespace zlt

#endif
