/*
 * Sets up each test's log client with an INI in a temporary directory naming this test's LogServer
 * address. A syslog sink socket in the same directory receives the library's syslog traffic.
 * Helpers start the library on a system-chosen port and complete registration.
 */
#include "tests/loglib/log_test_util.h"

#include <atomic>

#include "common/source/syslog_client.h"
#include "loglib/include/zavlog.h"
#include "loglib/source/log_mgr.h"

namespace zlt {

// Reads through atomic_ref because the library's receive thread writes the index.
uint16_t ClientIndex() { return std::atomic_ref<uint16_t>(g_wLogClientIndex).load(); }

void LogClientTest::SetUp() {
    ini_ = dir_.file("zavlog.ini");
    syslog_.emplace(dir_.file("log.sock"));
    CSyslogClient::Instance()->SetSocketPath(syslog_->path().c_str());
    WriteConfig();
}

void LogClientTest::WriteConfig(const std::string& extra) {
    testsupport::WriteFile(ini_, "[LogClientConfInfo]\nLogServerIp=" + server_.ip() + "\n" + extra);
}

uint16_t LogClientTest::Init() {
    // A port the system picks keeps tests that run side by side apart.
    logsetport(0, 1);
    return LogInit(ini_.c_str());
}

void LogClientTest::Register(uint16_t index) {
    ASSERT_TRUE(server_.WaitFor(1000).has_value()) << "registration request";
    server_.Ack(index);
    ASSERT_TRUE(testsupport::WaitUntil(
        [index] { return CZavLogMgr::Instance()->IsSendDirect() != 0 && ClientIndex() == index; }));
    // After the switch, skipped datagrams are dropped so each test starts with an empty skipped().
    ASSERT_TRUE(server_.WaitFor(1012).has_value()) << "the flush of the switch";
    server_.ClearSkipped();
}

}  // namespace zlt
