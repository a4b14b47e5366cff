// The syslog client against a daemon stand-in: the datagram's form, facilities, a
// daemon that restarts, and no daemon at all.
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>

#include "common/source/syslog_client.h"
#include "tests/loglib/log_peers.h"
#include "tests/support/test_support.h"

namespace {

using zlt::ParseSyslog;
using zlt::SyslogLine;
using zlt::SyslogSink;

// The client is one shared instance, so each test points it at its own socket path and clears that
// path again afterwards, so the instance does not keep a path into a deleted directory.
class SyslogClientTest : public ::testing::Test {
protected:
    void SetUp() override { client_->SetSocketPath(path_.c_str()); }
    void TearDown() override { client_->SetSocketPath(nullptr); }

    testsupport::TempDir dir_;
    // Members are initialized in declaration order, so dir_ exists before path_ is built from it.
    std::string path_ = dir_.file("daemon.sock");
    CSyslogClient* client_ = CSyslogClient::Instance();
};

TEST_F(SyslogClientTest, LinesCarryPriorityTimeIdentityAndText) {
    SyslogSink daemon(path_);
    std::string pid = std::to_string(getpid());
    struct Case {
        const char* ident;  // null: the program's short name
        int option;
        int facility;
        int priority;
        int expected_priority;
        std::string tag;
    } cases[] = {
        {nullptr, LOG_PID, LOG_LOCAL3, LOG_ERR, LOG_LOCAL3 | LOG_ERR,
         std::string(program_invocation_short_name) + "[" + pid + "]"},
        {"app", LOG_PID, LOG_LOCAL3, LOG_LOCAL4 | LOG_INFO, LOG_LOCAL4 | LOG_INFO, "app[" + pid + "]"},
        {"app", 0, LOG_LOCAL3, LOG_DEBUG, LOG_LOCAL3 | LOG_DEBUG, "app"},
        {"app", 0, 12345, LOG_NOTICE, LOG_LOCAL3 | LOG_NOTICE, "app"},  // an invalid facility is ignored
    };
    // Each case calls Open again, replacing the previous identity, option and facility.
    for (const Case& c : cases) {
        client_->Open(c.ident, c.option, c.facility);
        ASSERT_TRUE(client_->Print(c.priority, "value %d: %s\n", 42, "text"));
        std::optional<std::string> datagram = daemon.Next();
        ASSERT_TRUE(datagram.has_value()) << c.tag;
        // Form: "<priority>" followed by a month abbreviation, a space-padded day and hh:mm:ss,
        // then a space and the rest of the line.
        EXPECT_TRUE(std::regex_match(*datagram, std::regex("<[0-9]+>[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [\\s\\S]*")))
            << *datagram;
        SyslogLine line = ParseSyslog(*datagram);
        // The fourth case shows an invalid facility leaves LOG_LOCAL3 from the earlier Open, and
        // the second shows a facility given inside the priority overrides it.
        EXPECT_EQ(line.priority, c.expected_priority) << c.tag;
        EXPECT_EQ(line.tag, c.tag);
        EXPECT_EQ(line.text, "value 42: text\n") << "sent as given, without a terminator";
        // The newline comes from the format string itself.
        EXPECT_EQ(datagram->back(), '\n');
    }
}

TEST_F(SyslogClientTest, ReconnectsToARestartedDaemonAndSurvivesNone) {
    client_->Open("app", 0, LOG_LOCAL3);
    // No sink has been created at the path yet, so sending fails.
    EXPECT_FALSE(client_->Print(LOG_ERR, "no daemon yet")) << "nothing to connect to";
    {
        // This sink is destroyed at the end of the block, which takes the daemon away again.
        SyslogSink daemon(path_);
        ASSERT_TRUE(client_->Print(LOG_ERR, "first"));
        ASSERT_TRUE(daemon.Next().has_value());
    }
    // Sending must fail, but without breaking the client for later calls.
    EXPECT_FALSE(client_->Print(LOG_ERR, "daemon gone"));
    SyslogSink restarted(path_);
    // The client must reach a new sink bound to the same path.
    ASSERT_TRUE(client_->Print(LOG_ERR, "second"));
    std::optional<std::string> datagram = restarted.Next();
    ASSERT_TRUE(datagram.has_value());
    // This message's format had no newline, so the text is exactly "second".
    EXPECT_EQ(ParseSyslog(*datagram).text, "second");
}

}  // namespace
