// Operator commands through the platform console: registration, thresholds,
// destinations, module switches, and the exact texts of the displays.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "loglib/include/zavlog.h"
#include "loglib/source/log_configure.h"
#include "loglib/source/log_core.h"
#include "tests/loglib/log_test_util.h"

namespace {

using zlt::LogClientTest;
using zlt::ParseSyslog;
using testsupport::FdCapture;

class LogCommandTest : public LogClientTest {
protected:
    // Clears the captured console first, so the returned text holds only this command's output. A
    // non-zero result from HuxRunCommand fails the test with the command line attached, but the
    // text is still returned.
    std::string Run(const std::string& line) {
        console_.clear();
        EXPECT_EQ(HuxRunCommand(line.c_str()), 0) << line;
        return console_.text();
    }
    // The line of a display that starts with `label`.
    std::string LineOf(const std::string& text, const std::string& label) {
        // Returns the text from label through the next newline, or an empty string when the label
        // is absent. For example, "A: 1\nB: 2\n" with label "B" gives at 5, the newline at 9 and a
        // length of 5, so the result is "B: 2\n". Without a later newline, npos + 1 wraps to 0 and
        // substr keeps the rest of the text.
        size_t at = text.find(label);
        if (at == std::string::npos) return "";
        return text.substr(at, text.find('\n', at) + 1 - at);
    }
};

TEST_F(LogCommandTest, TwelveCommandsAreRegisteredWithTheirHelp) {
    ASSERT_EQ(Init(), 0);
    std::string help = Run("help");
    const char* commands[][2] = {
        {"logflush", "Flush buf to file"},           {"logenable", "Enable zavlog print"},
        {"logdisable", "Disable zavlog print"},      {"logsetlvl", "Set log Level"},
        {"logshowmod", "Show Module id"},            {"logdisablemod", "Disable module to print"},
        {"logenablemod", "Enable module to print"},  {"logsetdst", "Set Log print device"},
        {"loghelp", "zavlog help"},                  {"logstatus", "show the status of zavlog"},
        {"logstatis", "statis of log print"},        {"logver", "show the version of zavlog.lib"},
    };
    for (const auto& c : commands) {
        char line[128];
        // Each help row is the name left-aligned in 24 columns, then a space, then the help text,
        // so "logflush" is followed by 17 spaces.
        snprintf(line, sizeof line, "%-24s %s\n", c[0], c[1]);
        EXPECT_NE(help.find(line), std::string::npos) << c[0];
    }
}

// The cases run in order on one state, so each row expects the levels left by the rows above. The
// screen level is held to 1..4: 0 gives 1 and 7 gives 4. A file level of 9 or 0 leaves the
// previous file level, so the first row keeps 3 and the third keeps 2. A bare logsetlvl sets the
// screen level to 1 and keeps the file level at 4, and the parenthesised form is parsed as well.
TEST_F(LogCommandTest, SetLevelCapsAndIgnores) {
    ASSERT_EQ(Init(), 0);
    struct Case {
        const char* command;
        uint8_t screen, file;
    } cases[] = {
        {"logsetlvl 0 9", 1, 3}, {"logsetlvl 7 2", 4, 2}, {"logsetlvl(2, 0)", 2, 2},
        {"logsetlvl 3 4", 3, 4}, {"logsetlvl", 1, 4},     {"logsetlvl 4 1", 4, 1},
    };
    for (const Case& c : cases) {
        Run(c.command);
        EXPECT_EQ(g_byZavLogLevel, c.screen) << c.command;
        EXPECT_EQ(g_byZavlogFileLevel, c.file) << c.command;
    }
}

TEST_F(LogCommandTest, LevelMarksInTheStatus) {
    ASSERT_EQ(Init(), 0);
    struct Case {
        uint8_t level;
        const char* marks;
    } cases[] = {
        {0, ", Print Forbidden\n"},
        {1, ", | [Error] |\n"},
        {2, ", | [Error], | [Warn] |\n"},
        {3, ", | [Error], | [Warn], | [KeyStatus] |\n"},
        {4, ", | [Error], | [Warn], | [KeyStatus], | [Detail] |, All can Print\n"},
    };
    // StoreShared writes the screen level without going through logsetlvl, so level 0, which that
    // command turns into 1, can be displayed. Level n lists the first n labels, 0 reads as
    // forbidden, and 4 adds the all-can-print note.
    for (const Case& c : cases) {
        StoreShared(g_byZavLogLevel, c.level);
        std::string line = LineOf(Run("logstatus"), "Log Level(Out to Telnet)");
        EXPECT_EQ(line, "Log Level(Out to Telnet) : " + std::to_string(c.level) + c.marks);
    }
}

TEST_F(LogCommandTest, DestinationsShowInTheStatusAndGatePrinting) {
    ASSERT_EQ(Init(), 0);
    struct Case {
        const char* command;
        const char* shown;
        bool prints;
    } cases[] = {
        {"logsetdst 6", "[Telnet]  [Serial]  ", true},
        {"logsetdst 0", "[None]  ", false},
        {"logsetdst 1", "[File]  ", true},
        {"logsetdst 0xFF", "[File]  [Telnet]  [Serial]  ", true},
        {"logsetdst 8", "[None]  ", false},
    };
    // The bits follow loghelp: 1 is file, 2 is serial and 4 is telnet. A value of 6 shows telnet
    // and serial, 0xFF shows all three with its other bits not displayed, and 8 has none of the
    // three bits, so it reads as None. The console echo of a print appears for any of the three
    // bits, even file alone, and not for 0 or 8.
    for (const Case& c : cases) {
        Run(c.command);
        std::string status = Run("logstatus");
        EXPECT_EQ(LineOf(status, "Log Destination"), std::string("Log Destination          : ") + c.shown + "\n")
            << c.command;
        console_.clear();
        LogPrint(1, 1, "gate\n");
        EXPECT_EQ(console_.text() == "gate\n", c.prints) << c.command;
    }
}

TEST_F(LogCommandTest, StatusShowsTheWholeState) {
    ASSERT_EQ(Init(), 0);
    // The start time and server address are taken from the library's own state, so the expected
    // text does not depend on when or where the test runs. ntohl turns the stored address into the
    // host-order number that is printed in hex.
    TLogCoreSnapshot snap;
    LogCoreSnapshot(&snap);
    const THuxTimeInfo& t = snap.tStatis.m_tStartTime;
    char start[64];
    snprintf(start, sizeof start, "\nStartTime : %4d/%02d/%02d %02d:%02d:%02d\n", t.m_wYear, t.m_wMonth, t.m_wDay,
             t.m_wHour, t.m_wMinute, t.m_wSecond);
    in_addr_t ip = CLogCfgMgr::Instance()->GetServerIp();
    char server[64];
    snprintf(server, sizeof server, "Server IP: 0x%x@5678\n", ntohl(ip));
    console_.clear();
    // The display ends with the current errno, so errno is cleared to make that line read 0.
    errno = 0;
    FdCapture out(1);
    // logstatus is called directly rather than through Run, with standard output captured, because
    // the socket line is also written there.
    logstatus();
    std::string expected = std::string("================================= ZavLog ===============================\n") + start +
                           "\ng_bLogLibInitOk          : 1, Err = 0\n"
                           "g_bLogEnabled            : 1\n"
                           "Client Name              : " + zlt::ProgramPath() + "\n"
                           "Log Level(Out to Telnet) : 4, | [Error], | [Warn], | [KeyStatus], | [Detail] |, All can Print\n"
                           "Log Level(Out to File)   : 3\n"
                           "g_wLogClientIndex        : 0, Not Registered\n"
                           "Log Destination          : [File]  \n"
                           "Log Send Method          : Buffer\n"
                           "Lost Records             : 0\n"
                           "Refused Datagrams        : 0\n"
                           "The Cfg File Path : " + ini_ + "\n" + server;
    std::string text = console_.text();
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    // The socket descriptor and port vary between runs, so the tail is matched by pattern.
    std::string rest = text.substr(expected.size());
    EXPECT_TRUE(std::regex_match(rest, std::regex("The net status of zavlog :Socket\\.[0-9]+, Port\\.[0-9]+\n"
                                                  "current errno:0 \\( 0 is OK\\)\n")))
        << rest;
    EXPECT_NE(out.text().find("The net status of zavlog :Socket."), std::string::npos) << "also on standard output";
}

TEST_F(LogCommandTest, ShowModMarksEnabledModules) {
    logenablemod(141);  // before LogInit: undone by its set-up
    ASSERT_EQ(Init(), 0);
    std::string shown = Run("logshowmod");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 229);
    EXPECT_EQ(LineOf(shown, "MID_PUB_ALWAYS"), "MID_PUB_ALWAYS                   =     1        Enabled\n");
    EXPECT_EQ(LineOf(shown, "MID_MCSLIB_SESSION"), "MID_MCSLIB_SESSION               =   141\n");
    EXPECT_EQ(shown.find("Enabled"), shown.rfind("Enabled")) << "only module 1 right after LogInit";
    EXPECT_EQ(shown.substr(0, shown.find('\n') + 1), "MID_PUB_ALWAYS                   =     1        Enabled\n");
    // rfind starting from size - 2 skips the final newline and finds the one before it, so this
    // substring is the last row.
    EXPECT_EQ(shown.substr(shown.rfind('\n', shown.size() - 2) + 1), "MID_TEST_ALL                     =  6001\n");
    console_.clear();
    // Module 141 is off after LogInit, so its print reaches no console.
    LogPrint(1, 141, "hidden\n");
    EXPECT_EQ(console_.text(), "");

    Run("logenablemod 141");
    Run("logdisablemod 1");
    shown = Run("logshowmod");
    EXPECT_EQ(LineOf(shown, "MID_MCSLIB_SESSION"), "MID_MCSLIB_SESSION               =   141        Enabled\n");
    EXPECT_EQ(LineOf(shown, "MID_PUB_ALWAYS"), "MID_PUB_ALWAYS                   =     1\n");
    console_.clear();
    LogPrint(1, 141, "shown\n");
    EXPECT_EQ(console_.text(), "shown\n");
}

TEST_F(LogCommandTest, HelpAndVersionTexts) {
    ASSERT_EQ(Init(), 0);
    std::string version = Run("logver");
    // The compile time and date vary per build, so only their shape is fixed; a single-digit day
    // is padded with a space.
    EXPECT_TRUE(std::regex_match(version, std::regex("Module Ver: zavlog\\.lib\\.1\\.8\\.20141216  Compile Time: "
                                                     "[0-9]{2}:[0-9]{2}:[0-9]{2}, [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\n")))
        << version;
    std::string expected =
        "\n================================= ZavLog ===============================\n" + version +
        "ZavLog help:\n"
        "1. logflush            : Flush all buffer data to file\n"
        "2. logenable           : Enable zavlog lib\n"
        "3. logdisable          : Disable zavlog lib\n"
        "4. logstatus           : Show the status of ZavLogLib\n"
        "5. logstatis           : Show the statis of print\n"
        "6. logshowmod          : Show all index of module\n"
        "7. logdisablemod(wModuleId)         : Disable print of module\n"
        "8. logenablemod(wModuleId)          : Enable print of module\n"
        "9. logsetlvl( byLevel )             : Set Log output level\n"
        "9. logsetdst(byDst)                 : set print destination\n"
        "\tbyDst : 1, to file; 2, to serial; 4, to telnet. support '|' operator\n";
    // The help text embeds the logver output verbatim after the banner, so any change to the
    // version line changes both.
    EXPECT_EQ(Run("loghelp"), expected);
}

TEST_F(LogCommandTest, StatisticsPerModule) {
    ASSERT_EQ(Init(), 0);
    // Three records go to module 1 and one 300-character record goes to module 16, which has no
    // name in the table and is listed as MODULE_16.
    for (int i = 0; i < 3; ++i) LogPrint(3, 1, "abc\n");
    LogPrint(2, 16, "%s", std::string(300, 'q').c_str());
    std::string text = Run("logstatis");
    const char* rule = "---------------------------------------------------------------\n";
    // The module-16 row records a size of 255 against a maximum length of 316. The totals add the
    // rows: 3 + 1 = 4 prints and 90 + 255 = 345 bytes, with 316 as the largest length.
    std::string body = std::string(rule) + "       MODULE           TOTAL NUM      TOTAL SIZE    MAX LENGTH\n" + rule +
                       "MID_PUB_ALWAYS                  3              90            20\n"
                       "MODULE_16                       1             255           316\n" +
                       rule +
                       "TOTAL PRINT :               4\nTOTAL SIZE  :             345\nMAX LENGTH  :             316\n"
                       "LOST RECORDS:               0\n";
    ASSERT_NE(text.find(rule), std::string::npos);
    EXPECT_EQ(text.substr(text.find(rule)), body);
    // rfind at position 0 can only match at the start, so the display must begin with the start
    // time.
    EXPECT_EQ(text.rfind("Start   Time : ", 0), 0u);
    EXPECT_NE(text.find("\nCurrent Time : "), std::string::npos);
}

TEST_F(LogCommandTest, TestCommandLogsCountingDown) {
    ASSERT_EQ(Init(), 0);
    // Record numbers run across calls. logtest(0, 3) logs three records counting 3, 2, 1, while
    // counts of -1 and 0 and a first argument of 9 log nothing, so the sentinel is record 4.
    logtest(0, 3);
    logtest(0, -1);
    logtest(0, 0);
    logtest(9, 5);
    LogPrint(1, 1, "sentinel\n");
    const char* expected[] = {"no.1 LogTest times.3\n", "no.2 LogTest times.2\n", "no.3 LogTest times.1\n",
                              "no.4 MID_PUB_ALWAYS sentinel\n"};
    for (const char* e : expected) {
        std::optional<std::string> line = syslog_->Next();
        ASSERT_TRUE(line.has_value()) << e;
        EXPECT_EQ(ParseSyslog(*line).text, e);
    }
}

TEST_F(LogCommandTest, DisableAndEnable) {
    ASSERT_EQ(Init(), 0);
    Run("logdisable");
    EXPECT_EQ(g_bLogEnabled, 0);
    console_.clear();
    LogPrint(1, 1, "off\n");
    EXPECT_EQ(console_.text(), "");
    // A flush is requested while logging is disabled. The server must then receive traffic and
    // pass the barrier, and no datagram in skipped() may carry id 1012.
    logflush();
    ASSERT_TRUE(server_.WaitFor(1000).has_value());
    ASSERT_TRUE(server_.Barrier());
    for (const zlt::Datagram& d : server_.skipped()) EXPECT_NE(d.id, 1012) << "no flush while disabled";
    Run("logenable");
    EXPECT_EQ(g_bLogEnabled, 1);
    console_.clear();
    LogPrint(1, 1, "on\n");
    EXPECT_EQ(console_.text(), "on\n");
}

TEST(LogSetPortTest, PrintsTheSocketStateBeforeInit) {
    testsupport::ConsoleCapture console;
    FdCapture out(1);
    logsetport(7505, 1);
    // Without LogInit the socket is -1 and the port is 0, and the line goes to both the console
    // and standard output.
    EXPECT_EQ(console.text(), "The net status of zavlog :Socket.-1, Port.0\n");
    EXPECT_EQ(out.text(), "The net status of zavlog :Socket.-1, Port.0\n");
}

}  // namespace
