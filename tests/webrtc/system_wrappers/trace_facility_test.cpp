// The process-wide trace: filters, the operations without a facility, the writer thread
// writing to a real file, concurrent callers, and the console copy.
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/system_wrappers/interface/trace_to_hux_telnet.h"

namespace webrtc {
namespace {

// Settings are process-wide: every test starts from the start values.
class TraceFacility : public ::testing::Test {
protected:
    void SetUp() override { Restore(); }
    void TearDown() override { Restore(); }
    static void Restore() {
        Trace::SetTraceDst(0);
        Trace::SetLevelFilter(kTraceDefault);
        Trace::SetIdFilter(-1);
    }
};

TEST_F(TraceFacility, OperationsWithoutAFacility) {
    char name[1024];
    EXPECT_EQ(-1, Trace::SetTraceFile("/tmp/never.log"));
    EXPECT_EQ(-1, Trace::TraceFile(name));
    EXPECT_EQ(-1, Trace::TruncateTraceFile());
    EXPECT_EQ(-1, Trace::SetTraceCallback(nullptr));
    Trace::Add(kTraceError, kTraceVoice, -1, "dropped");  // no facility: nothing happens
    Trace::ReturnTrace();  // unmatched: nothing happens
    EXPECT_EQ(-1, Trace::SetTraceCallback(nullptr));
}

TEST_F(TraceFacility, FilterSettings) {
    uint32_t filter = 0;
    EXPECT_EQ(0, Trace::LevelFilter(filter));
    EXPECT_EQ(static_cast<uint32_t>(kTraceDefault), filter);
    EXPECT_EQ(0, Trace::SetLevelFilter(78));
    Trace::LevelFilter(filter);
    EXPECT_EQ(78u, filter);

    struct Case {
        int32_t id_filter;
        TraceLevel level;
        int32_t id;
        bool passes;
    };
    const Case cases[] = {
        {-1, kTraceWarning, 17, true},    {-1, kTraceHealthInfo, -1, true}, {-1, kTraceStream, 17, false},
        {-1, kTraceStateInfo, 17, false}, {17, kTraceError, 17, true},      {17, kTraceError, 18, false},
        {17, kTraceError, -1, false},     {0, kTraceCritical, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id_filter << " " << c.level << " " << c.id);
        Trace::SetIdFilter(c.id_filter);
        EXPECT_EQ(c.passes, Trace::TraceCheckFilter(c.level, c.id));
    }
    Trace::SetIdFilter(17);
    Trace::SetIdFilter(-2);  // below -1: ignored
    EXPECT_FALSE(Trace::TraceCheckFilter(kTraceError, 18));
    Trace::SetIdFilter(-1);
    EXPECT_TRUE(Trace::TraceCheckFilter(kTraceError, 18));
}

TEST_F(TraceFacility, AddHonoursLevelAndIdFilters) {
    tracetest::TraceCapture capture;  // installs the callback with every level passing
    Trace::SetLevelFilter(kTraceWarning | kTraceError);
    Trace::SetIdFilter(7);
    Trace::Add(kTraceWarning, kTraceVoice, 7, "a %d", 1);
    Trace::Add(kTraceWarning, kTraceVoice, 8, "b");  // other id
    Trace::Add(kTraceStream, kTraceVoice, 7, "c");   // level filtered
    Trace::Add(kTraceAll, kTraceVoice, 7, "d");      // every level: passes the level check
    Trace::SetIdFilter(-1);
    Trace::Add(kTraceError, kTraceVoice, 9, "e");
    const std::vector<std::string> lines = capture.Finish();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("a 1", lines[0].substr(lines[0].size() - 3));
    EXPECT_EQ('d', lines[1].back());
    EXPECT_EQ('e', lines[2].back());
}

TEST_F(TraceFacility, WriterThreadWritesTheFile) {
    testsupport::TempDir dir;
    const std::string name = dir.file("engine.log");
    Trace::CreateTrace();
    Trace::SetTraceDst(kTraceDstFile);
    ASSERT_EQ(0, Trace::SetTraceFile(name.c_str(), true));
    char current[1024] = {};
    ASSERT_EQ(0, Trace::TraceFile(current));
    EXPECT_EQ(name, current);
    Trace::Add(kTraceError, kTraceRtpRtcp, (1 << 16) + 2, "while running");
    // Written and flushed by the thread itself (it flushes when it has been idle).
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return testsupport::ReadFile(name).find("while running\n") != std::string::npos; }));
    Trace::Add(kTraceError, kTraceRtpRtcp, -1, "at the end");
    Trace::ReturnTrace();  // the last use writes out what is queued
    const std::string text = testsupport::ReadFile(name);
    EXPECT_EQ(0u, text.find("Local Date: "));
    EXPECT_NE(std::string::npos, text.find("    RTP/RTCP:    1     2;"));
    EXPECT_NE(std::string::npos, text.find("at the end\n"));
}

// The trace file sits in the log directory: a link planted at its name is not written
// through, neither when the file is set nor when it is reopened empty.
TEST_F(TraceFacility, ALinkAtTheFileNameIsNeverWrittenThrough) {
    testsupport::TempDir dir;
    const std::string name = dir.file("engine.log"), target = dir.file("precious");
    testsupport::WriteFile(target, "host data\n");
    ASSERT_EQ(0, symlink(target.c_str(), name.c_str()));
    Trace::CreateTrace();
    Trace::SetTraceDst(kTraceDstFile);
    EXPECT_EQ(-1, Trace::SetTraceFile(name.c_str(), true));
    EXPECT_EQ(-1, Trace::SetTraceFile(name.c_str(), false));
    ASSERT_EQ(0, unlink(name.c_str()));
    ASSERT_EQ(0, Trace::SetTraceFile(name.c_str(), true));
    ASSERT_EQ(0, unlink(name.c_str()));
    ASSERT_EQ(0, symlink(target.c_str(), name.c_str()));
    Trace::TruncateTraceFile();
    Trace::Add(kTraceError, kTraceRtpRtcp, -1, "after the swap");
    Trace::ReturnTrace();
    EXPECT_EQ(testsupport::ReadFile(target), "host data\n");
}

TEST_F(TraceFacility, ConcurrentCallersLoseNothing) {
    testsupport::TempDir dir;
    const std::string name = dir.file("engine.log");
    Trace::CreateTrace();
    Trace::SetTraceDst(kTraceDstFile);
    ASSERT_EQ(0, Trace::SetTraceFile(name.c_str(), false));
    const int kThreads = 4;
    const int kLines = 1000;  // together below one queue, so nothing can be dropped
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) Trace::Add(kTraceWarning, kTraceVideo, t, "line %d/%d", t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    Trace::ReturnTrace();
    const std::string text = testsupport::ReadFile(name);
    for (int t = 0; t < kThreads; ++t) {
        const std::string last = "line " + std::to_string(t) + "/" + std::to_string(kLines - 1) + "\n";
        EXPECT_NE(std::string::npos, text.find(last)) << last;
    }
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(3u + kThreads * kLines, lines);
}

TEST_F(TraceFacility, UseCountKeepsTheFacility) {
    Trace::CreateTrace();
    Trace::CreateTrace();
    Trace::ReturnTrace();
    EXPECT_EQ(0, Trace::SetTraceCallback(nullptr));  // one use left
    EXPECT_EQ(0, Trace::TruncateTraceFile());
    Trace::ReturnTrace();
    EXPECT_EQ(-1, Trace::SetTraceCallback(nullptr));
}

TEST_F(TraceFacility, ConsoleCopyPrintsEachLine) {
    testsupport::ConsoleCapture console;
    {
        TraceToHuxTelnet to_console;
        Trace::SetTraceDst(kTraceDstCallback);
        Trace::Add(kTraceWarning, kTraceVoice, -1, "to the console");
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] { return console.text().find("to the console\n") != std::string::npos; }));
        to_console.SetTimeSeconds(1.5f);
    }
    // Its destructor removed the callback and dropped the only use.
    EXPECT_EQ(-1, Trace::SetTraceCallback(nullptr));
    const std::string text = console.text();
    EXPECT_EQ(0u, text.find("WARNING   ; ("));
    EXPECT_EQ(std::string::npos, text.find("\n\n"));
}

TEST_F(TraceFacility, ConsoleCopyKeepsAnExistingFacility) {
    Trace::CreateTrace();
    { TraceToHuxTelnet to_console(true); }
    EXPECT_EQ(0, Trace::SetTraceCallback(nullptr));
    Trace::ReturnTrace();
}

}  // namespace
}  // namespace webrtc
