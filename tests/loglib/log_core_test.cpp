// The core: thresholds and module filters over all outputs, record building and its cut,
// the module table, syslog lines and priorities, the analysis lines, LogDstPrint, the
// log time and the shared state under many threads.
#include <errno.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "loglib/include/zavlog.h"
#include "loglib/source/log_core.h"
#include "loglib/source/log_mgr.h"
#include "tests/loglib/log_test_util.h"

namespace {

using zlt::Datagram;
using zlt::LogClientTest;
using zlt::ParseRecord;
using zlt::ParseSyslog;
using zlt::Record;
using testsupport::FdCapture;
using zlt::SyslogLine;

std::string Prefix() {
    char prefix[32];
    snprintf(prefix, sizeof prefix, "[pid]:%-10d", static_cast<int>(getpid()));
    return prefix;
}

// Adds two helpers to LogClientTest; the tests read the base's console_, server_ and syslog_
// captures and call its Init, Register and StoreShared.
class LogCoreTest : public LogClientTest {
protected:
    // Registered, so that every record the file threshold admits is one 1006.
    void SetUpRegistered() {
        ASSERT_EQ(Init(), 0);
        Register(1);
    }
    // Logs a level-0 sentinel (it passes every threshold) and collects the syslog lines
    // and the records that came before it.
    void CollectUntilSentinel(std::vector<std::string>* syslog_texts, std::vector<Record>* records) {
        // Syslog lines and server records each arrive in the order they were logged, so anything
        // seen before the sentinel belongs to the case under test. Draining up to the sentinel
        // also keeps stale output from leaking into the next case.
        LogPrint(0, 1, "sentinel\n");
        while (true) {
            // A missing line fails the helper, so a case that produced no syslog output still ends
            // cleanly at the sentinel.
            std::optional<std::string> line = syslog_->Next();
            ASSERT_TRUE(line.has_value()) << "sentinel syslog line";
            std::string text = ParseSyslog(*line).text;
            if (text.find("sentinel") != std::string::npos) break;
            syslog_texts->push_back(text);
        }
        while (true) {
            // Only datagrams with id 1006 are parsed as records; the loop stops on the sentinel's
            // record and keeps the ones before it.
            std::optional<Datagram> d = server_.WaitFor(1006);
            ASSERT_TRUE(d.has_value()) << "sentinel record";
            Record r = ParseRecord(d->content.data(), d->content.size());
            if (r.text.find("sentinel") != std::string::npos) break;
            records->push_back(r);
        }
    }
};

// Runs without the fixture, so LogInit is never called. Each entry point must then print nothing
// to the console or to fd 1, and must count no record.
TEST(LogCoreBeforeInitTest, NothingIsPrintedBeforeLogInit) {
    testsupport::ConsoleCapture console;
    std::string out_text;
    {
        // The capture of fd 1 ends with this scope, so its text is read inside the braces, before
        // the descriptor is restored.
        FdCapture out(1);
        logenablemod(1);
        LogPrint(0, 1, "too early\n");
        LogPrintForAnalyze(0, 1, "too early\n");
        LogDstPrint(0, 1, 6, "too early\n");
        out_text = out.text();
    }
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(out_text, "");
    TLogCoreSnapshot snap;
    LogCoreSnapshot(&snap);
    // m_qwCommNum stays zero, so the early calls were refused before any counting happened.
    EXPECT_EQ(snap.tStatis.m_qwCommNum, 0u);
}

TEST_F(LogCoreTest, ThresholdsDecideEveryOutput) {
    SetUpRegistered();
    // The table shows that a level reaches the console when it is at most the screen threshold,
    // and reaches syslog and the server when it is at most the file threshold. For example, with
    // thresholds 4 and 3, level 4 goes to the console only and level 5 goes nowhere. Level 0
    // passes even thresholds of 1, and level 255 passes neither.
    struct Case {
        uint8_t screen, file, level;
        bool console, file_outputs;
    } cases[] = {
        {4, 3, 1, true, true},   {4, 3, 3, true, true},   {4, 3, 4, true, false}, {4, 3, 5, false, false},
        {1, 1, 2, false, false}, {1, 4, 4, false, true},  {2, 1, 2, true, false}, {4, 4, 0, true, true},
        {1, 1, 0, true, true},   {3, 2, 255, false, false},
    };
    for (const Case& c : cases) {
        logsetlvl(c.screen, c.file);
        std::string text = "case s" + std::to_string(c.screen) + " f" + std::to_string(c.file) + " l" +
                           std::to_string(c.level) + "\n";
        // Clearing the console per case means a match can only come from this case's own record.
        console_.clear();
        LogPrint(c.level, 1, "%s", text.c_str());
        EXPECT_EQ(console_.text().find(text) != std::string::npos, c.console) << text;
        std::vector<std::string> lines;
        std::vector<Record> records;
        // The sentinel is level 0, so it passes even the lowest thresholds here and always ends
        // the collection.
        CollectUntilSentinel(&lines, &records);
        EXPECT_EQ(lines.size(), c.file_outputs ? 1u : 0u) << text;
        ASSERT_EQ(records.size(), c.file_outputs ? 1u : 0u) << text;
        if (c.file_outputs) {
            // The record text is the pid prefix followed by the formatted text, and the record
            // carries the original level.
            EXPECT_EQ(records[0].text, Prefix() + text);
            EXPECT_EQ(records[0].level, c.level);
        }
    }
}

TEST_F(LogCoreTest, ModuleFiltersChooseTheConsoleOnly) {
    SetUpRegistered();
    struct Step {
        // The first step runs no command, so it shows the bits a module gets when its first record
        // claims a slot.
        const char* command;  // run before the record, or null
        bool console;
        uint8_t dst;
    } steps[] = {
        {nullptr, false, 1},                // a new module claims a slot with the file bit only
        {"logenablemod 141", true, 5},      // console added
        {"logenablemod(141)", true, 5},     // twice changes nothing
        {"logdisablemod 141", false, 1},    // back to the file bit
    };
    for (const Step& s : steps) {
        if (s.command) {
            // HuxRunCommand accepts the command both with a space and in call form; 0 means it was
            // accepted.
            ASSERT_EQ(HuxRunCommand(s.command), 0);
        }
        console_.clear();
        LogPrint(2, 141, "module record\n");
        // Module 141 reaches the console only while bit 4 is set in its slot; the dst values 1 and
        // 5 differ by exactly that bit.
        EXPECT_EQ(console_.text().find("module record\n") != std::string::npos, s.console) << (s.command ? s.command : "-");
        std::optional<Datagram> d = server_.WaitFor(1006);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(ParseRecord(d->content.data(), d->content.size()).dst, s.dst) << (s.command ? s.command : "-");
    }
    // The global bits gate printing, and only records of modules without a slot carry them.
    logsetdst(0);
    console_.clear();
    LogPrint(0, 1, "gated\n");
    LogPrintForAnalyze(0, 1, "gated\n");
    EXPECT_EQ(console_.text(), "");
    logsetdst(7);
    LogPrint(0, 1, "ungated\n");
    std::optional<Datagram> d = server_.WaitFor(1006);
    ASSERT_TRUE(d.has_value());
    Record r = ParseRecord(d->content.data(), d->content.size());
    EXPECT_EQ(r.text, Prefix() + "ungated\n") << "nothing of the gated records reached the server";
    // Module 1 has a slot, so its record carries that slot's bits (5) rather than the global 7.
    EXPECT_EQ(r.dst, 5) << "the slot's bits, not the global ones";
}

TEST_F(LogCoreTest, LongTextsAreCutAndMarked) {
    SetUpRegistered();
    struct Case {
        size_t length;
        uint8_t length_byte;
        bool cut;
    } cases[] = {{1, 27, false}, {229, 255, false}, {230, 255, true}, {300, 255, true}, {2000, 255, true}};
    for (const Case& c : cases) {
        std::string text(c.length, 'a');
        // Cycling letters make a cut at the wrong offset show up as a mismatch, which a run of one
        // letter would hide.
        for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        LogPrint(2, 1, "%s", text.c_str());
        std::optional<Datagram> d = server_.WaitFor(1006);
        ASSERT_TRUE(d.has_value());
        Record r = ParseRecord(d->content.data(), d->content.size());
        EXPECT_EQ(r.length, c.length_byte) << c.length;
        std::string full = Prefix() + text;
        std::string expected = c.cut ? full.substr(0, 235) + ".........\n" : full;
        EXPECT_EQ(r.text, expected) << c.length;
        // The datagram content is always two bytes longer than its length byte, whether or not the
        // text was cut.
        EXPECT_EQ(d->content.size(), r.length + 2u) << c.length;
    }
    TLogCoreSnapshot snap;
    LogCoreSnapshot(&snap);
    EXPECT_EQ(snap.tStatis.m_wMaxLogLength, 2000 + 16) << "the longest text as the formatter counts it, before any cut";
}

TEST_F(LogCoreTest, SixtyFifthModuleFindsNoSlot) {
    SetUpRegistered();
    // Module 1 holds the first slot; 63 more fill the table.
    for (uint16_t m = 1000; m < 1063; ++m) LogPrint(3, m, "fill\n");
    // Waiting for all 63 records ensures the slots are claimed before the 65th module arrives.
    for (int i = 0; i < 63; ++i) ASSERT_TRUE(server_.WaitFor(1006).has_value());
    console_.clear();
    // The record without a slot carries the global bits, so 3 here shows those bits were used.
    logsetdst(3);
    LogPrint(3, 2000, "no slot\n");
    EXPECT_NE(console_.text().find("[zavlog] s_atLogCtrl is full\n"), std::string::npos);
    std::optional<Datagram> d = server_.WaitFor(1006);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(ParseRecord(d->content.data(), d->content.size()).dst, 3) << "1 with the global bits";
    console_.clear();
    // Enabling a module without a slot reports the same full table and claims nothing.
    logenablemod(2001);
    EXPECT_EQ(console_.text(), "[zavlog] s_atLogCtrl is full\n");
    TLogCoreSnapshot snap;
    LogCoreSnapshot(&snap);
    // The count is 63 fill records plus the one without a slot, which makes 64.
    EXPECT_EQ(snap.tStatis.m_qwCommNum, 64u) << "records without a slot still count";
    for (const TLogModCtrl& slot : snap.atModCtrl) EXPECT_NE(slot.m_wModIndex, 2000);
}

TEST_F(LogCoreTest, SyslogLinesAreNumberedWithModuleNames) {
    // Only Init is called, without Register; the checks here read syslog alone.
    ASSERT_EQ(Init(), 0);
    LogPrint(1, 1, "first %s\n", "line");
    LogPrint(3, 16, "no name\n");
    LogPrint(4, 1, "screen only\n");  // beyond the file threshold: no line, no number
    // The shared counter is set to 999999999, so the next line is numbered 1000000000 and the one
    // after it wraps to 0.
    StoreShared(LOG_NUMBER, int32_t{999999999});
    LogPrint(2, 141, "big\n");
    LogPrint(2, 141, "wrapped\n");
    struct Expected {
        int priority;
        std::string text;
    } expected[] = {
        {LOG_LOCAL3 | LOG_ERR, "no.1 MID_PUB_ALWAYS first line\n"},
        {LOG_LOCAL3 | LOG_NOTICE, "no.2 no name\n"},
        {LOG_LOCAL3 | LOG_WARNING, "no.1000000000 MID_MCSLIB_SESSION big\n"},
        {LOG_LOCAL3 | LOG_WARNING, "no.0 MID_MCSLIB_SESSION wrapped\n"},
    };
    // The tag is the short program name with the pid in brackets. program_invocation_short_name is
    // the GNU extension declared in errno.h.
    std::string tag = std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) + "]";
    for (const Expected& e : expected) {
        std::optional<std::string> datagram = syslog_->Next();
        ASSERT_TRUE(datagram.has_value()) << e.text;
        SyslogLine line = ParseSyslog(*datagram);
        EXPECT_EQ(line.priority, e.priority) << e.text;
        EXPECT_EQ(line.tag, tag);
        EXPECT_EQ(line.text, e.text);
    }
}

TEST(LogSyslogPriorityTest, EveryLevelHasAPriority) {
    struct Case {
        uint8_t level;
        int priority;
    } cases[] = {{0, LOG_ERR},   {1, LOG_ERR},    {2, LOG_WARNING}, {3, LOG_NOTICE},
                 {4, LOG_INFO},  {5, LOG_DEBUG},  {6, LOG_DEBUG},   {255, LOG_DEBUG}};
    // Levels 0 and 1 map to LOG_ERR, 2 to warning, 3 to notice and 4 to info; 5 and every higher
    // level map to LOG_DEBUG.
    for (const Case& c : cases) EXPECT_EQ(LogSyslogPriority(c.level), c.priority) << int(c.level);
}

TEST_F(LogCoreTest, LevelZeroReachesSyslogAsAnError) {
    ASSERT_EQ(Init(), 0);
    LogPrint(0, 1, "urgent\n");
    std::optional<std::string> datagram = syslog_->Next();
    ASSERT_TRUE(datagram.has_value());
    // Ordinary lines use facility LOG_LOCAL3 combined with the level's priority.
    EXPECT_EQ(ParseSyslog(*datagram).priority, LOG_LOCAL3 | LOG_ERR);
}

TEST(LogAnalyzeTest, GroupsBecomeMembersAndTextIsEscaped) {
    struct Case {
        const char* text;
        const char* stripped;
        const char* members;
    } cases[] = {
        {"[id:7][name:x] done\n", "[id:7][name:x] done\n", "\"id\":\"7\", \"name\":\"x\", \"message\":\" done\""},
        {"  [a:b] hi\n", "[a:b] hi\n", "\"a\":\"b\", \"message\":\" hi\""},
        {"plain text\n", "plain text\n", "\"message\":\"plain text\""},
        {"[a:b]", "[a:b]", "\"a\":\"b\", \"message\":\"\""},
        {"[noclose", "[noclose", "\"message\":\"noclose\""},
        {"[:v]rest", "[:v]rest", "\"\":\"\", \"message\":\"rest\""},
        {"[key]x", "[key]x", "\"key]\":\"\", \"message\":\"x\""},
        {"[k:]x", "[k:]x", "\"k\":\"\", \"message\":\"x\""},
        {"[k:a:b]", "[k:a:b]", "\"k\":\"a:b\", \"message\":\"\""},
        {"[a:1] [b:2]", "[a:1] [b:2]", "\"a\":\"1\", \"message\":\" [b:2]\""},
        {"[a:1]]", "[a:1]]", "\"a\":\"1\", \"message\":\"]\""},
        {"[a:1][", "[a:1][", "\"a\":\"1\", \"message\":\"[\""},
        {"[q:\"x\"] say \"hi\"\\", "[q:\"x\"] say \"hi\"\\", "\"q\":\"\\\"x\\\"\", \"message\":\" say \\\"hi\\\"\\\\\""},
        {"[t:a\tb] x\x01y\r\n", "[t:a\tb] x\x01y\r\n", "\"t\":\"a\\tb\", \"message\":\" x\\u0001y\\r\""},
        {"two\n\n", "two\n\n", "\"message\":\"two\\n\""},
        {"", "", "\"message\":\"\""},
        {"   ", "", "\"message\":\"\""},
    };
    for (const Case& c : cases) {
        // The text is copied with its terminating NUL, because the function rewrites the buffer
        // and the stripped form is checked afterwards.
        std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
        EXPECT_EQ(BuildAnalyzeData(text.data()), c.members) << c.text;
        EXPECT_STREQ(text.data(), c.stripped) << c.text;
    }
    // A long text grows the result, never past a fixed buffer.
    std::string long_text = '[' + std::string(600, 'k') + ":" + std::string(600, '"') + "]";
    std::vector<char> text(long_text.begin(), long_text.end());
    text.push_back(0);
    std::string escaped_quotes;
    for (int i = 0; i < 600; ++i) escaped_quotes += "\\\"";
    EXPECT_EQ(BuildAnalyzeData(text.data()),
              '"' + std::string(600, 'k') + "\":\"" + escaped_quotes + "\", \"message\":\"\"");
}

TEST_F(LogCoreTest, AnalysisLinesGoToLocal4AsJson) {
    SetUpRegistered();
    LogPrintForAnalyze(1, 1, "  [a:b] hi\n");
    LogPrintForAnalyze(2, 16, "[x:1]rest\n");
    std::optional<std::string> first = syslog_->Next();
    ASSERT_TRUE(first.has_value());
    SyslogLine line = ParseSyslog(*first);
    // Analysis lines use LOG_LOCAL4 with the level's priority. Their JSON starts with the line
    // number and, when the module has a name, the module member; module 16 has no name, so it gets
    // none.
    EXPECT_EQ(line.priority, LOG_LOCAL4 | LOG_ERR);
    EXPECT_EQ(line.text, "{\"number\":\"1\", \"module\":\"MID_PUB_ALWAYS\", \"a\":\"b\", \"message\":\" hi\"}");
    std::optional<std::string> second = syslog_->Next();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(ParseSyslog(*second).text, "{\"number\":\"2\", \"x\":\"1\", \"message\":\"rest\"}");

    std::optional<Datagram> d = server_.WaitFor(1006);
    ASSERT_TRUE(d.has_value());
    Record r = ParseRecord(d->content.data(), d->content.size());
    EXPECT_EQ(r.text, Prefix() + "[a:b] hi\n") << "the record follows the text without its leading blanks";
    // The record holds the 9 stripped characters after the 16-character prefix, plus 10, giving a
    // length byte of 35.
    EXPECT_EQ(r.length, 10 + 16 + 9);
    EXPECT_NE(console_.text().find("[a:b] hi\n"), std::string::npos);
}

TEST_F(LogCoreTest, DstPrintAddsDestinationsWithoutSyslog) {
    SetUpRegistered();
    std::string out_text;
    {
        FdCapture out(1);
        // The third argument holds extra destination bits that are added to the module's own bits.
        // Every call writes its text to fd 1 without the pid prefix.
        LogDstPrint(1, 1, 2, "both %d\n", 2);
        LogDstPrint(1, 141, 2, "serial only\n");
        LogDstPrint(4, 141, 6, "screen level\n");
        out_text = out.text();
    }
    EXPECT_EQ(out_text, "both 2\nserial only\nscreen level\n") << "text without the pid prefix";
    std::string console = console_.text();
    EXPECT_NE(console.find("both 2\n"), std::string::npos);
    // Module 1's slot already has the console bit, and the added bits do not print the text a
    // second time.
    EXPECT_EQ(console.find("both 2\n"), console.rfind("both 2\n")) << "once on the console";
    EXPECT_EQ(console.find("serial only"), std::string::npos);
    EXPECT_NE(console.find("screen level\n"), std::string::npos);

    // Records within the file threshold go to the server, with the added bits.
    std::optional<Datagram> d = server_.WaitFor(1006);
    ASSERT_TRUE(d.has_value());
    // Module 1's slot bits 1|4 plus the added 2 give 7. Module 141 has only the file bit, so it
    // gets 1|2.
    EXPECT_EQ(ParseRecord(d->content.data(), d->content.size()).dst, 1 | 2 | 4);
    d = server_.WaitFor(1006);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(ParseRecord(d->content.data(), d->content.size()).dst, 1 | 2);
    // After the barrier, the skipped datagrams hold everything passed over by WaitFor. None of
    // them has id 1006, so the level-4 call sent no record.
    ASSERT_TRUE(server_.Barrier());
    for (const Datagram& s : server_.skipped()) EXPECT_NE(s.id, 1006) << "the level-4 record stays local";

    // No syslog line and no number: the next LogPrint is number 1.
    LogPrint(1, 1, "numbered\n");
    std::optional<std::string> datagram = syslog_->Next();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(ParseSyslog(*datagram).text, "no.1 MID_PUB_ALWAYS numbered\n");
    ASSERT_TRUE(server_.WaitFor(1006).has_value()) << "the numbered record";

    // Not gated by the global bits; its text stops at 254 characters before the cut.
    logsetdst(0);
    // With dst 0 and the global bits also 0, the record still reaches the server, and its cut text
    // gives the maximum length byte of 255.
    LogDstPrint(2, 1, 0, "%s", std::string(400, 'z').c_str());
    TLogCoreSnapshot snap;
    LogCoreSnapshot(&snap);
    // 416 is the 400 characters plus the 16-character prefix as counted before any cut.
    EXPECT_EQ(snap.tStatis.m_wMaxLogLength, 400 + 16) << "the claimed length is the formatter's";
    d = server_.WaitFor(1006);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(ParseRecord(d->content.data(), d->content.size()).length, 255);
}

TEST(LogTimeTest, MonthsOf32DaysAndYearsOf13Months) {
    struct Case {
        THuxTimeInfo time;
        uint32_t value;
    } cases[] = {
        {{2000, 1, 1, 0, 0, 0}, 2764800u + 86400u},
        {{2000, 0, 0, 0, 0, 1}, 1u},
        {{2024, 12, 31, 23, 59, 59}, 24u * 35942400u + 12u * 2764800u + 31u * 86400u + 23u * 3600u + 59u * 60u + 59u},
        {{2119, 12, 31, 23, 59, 59}, 119u * 35942400u + 12u * 2764800u + 31u * 86400u + 86399u},
        {{1999, 1, 1, 0, 0, 0}, 0u - 35942400u + 2764800u + 86400u},
    };
    for (const Case& c : cases) EXPECT_EQ(LogTimeOf(&c.time), c.value) << c.time.m_wYear;
    // A null time gives 0.
    EXPECT_EQ(LogTimeOf(nullptr), 0u);
}

TEST_F(LogCoreTest, SharedStateStaysWholeUnderManyThreads) {
    ASSERT_EQ(Init(), 0);
    constexpr int kThreads = 8;
    constexpr int kRecords = 400;
    // At level 4 the records pass the screen threshold 4 and fail the file threshold 1, so only
    // the counters and slots change.
    logsetlvl(4, 1);  // records reach the screen threshold only: no console bits, no file
    std::atomic<bool> stop{false};
    // The command thread enables and disables modules 3000 to 3003 and takes snapshots while the
    // writers run. This races slot claiming and the counters against commands that touch the same
    // slots.
    std::thread commands([&stop] {
        for (int i = 0; !stop.load() && i < 100000; ++i) {
            logenablemod(static_cast<uint16_t>(3000 + i % 4));
            logdisablemod(static_cast<uint16_t>(3000 + i % 4));
            TLogCoreSnapshot snap;
            LogCoreSnapshot(&snap);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kRecords; ++i) LogPrint(4, static_cast<uint16_t>(3000 + t), "thread %d record %d\n", t, i);
        });
    }
    for (std::thread& w : writers) w.join();
    stop.store(true);
    commands.join();

    TLogCoreSnapshot snap;
    LogCoreSnapshot(&snap);
    // Every record is counted once: 8 threads times 400 records gives 3200.
    EXPECT_EQ(snap.tStatis.m_qwCommNum, static_cast<uint64_t>(kThreads * kRecords));
    int slots = 0;
    for (const TLogModCtrl& slot : snap.atModCtrl) {
        // Only the writers' modules are checked, so slots left by other modules do not disturb the
        // count.
        if (slot.m_wModIndex < 3000 || slot.m_wModIndex >= 3000 + kThreads) continue;
        ++slots;
        EXPECT_EQ(slot.m_qwTotalNum, static_cast<uint64_t>(kRecords)) << slot.m_wModIndex;
    }
    EXPECT_EQ(slots, kThreads) << "one slot per module, none claimed twice";
}

}  // namespace
