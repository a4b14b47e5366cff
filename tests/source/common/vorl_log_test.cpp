/*
 * Exercises the logging module through its public calls and globals. vorl_log_init claims a
 * numbered log file under "<VORL_LOG_DIR>/log", guarded by a lock file. Prints are then filtered
 * by control masks, prefixed, and routed to the file, console, terminal and an engine-trace sink,
 * with rotation and truncation along the way. The log globals, VORL_LOG_DIR and the working
 * directory are process-wide, so every test that calls vorl_log_init sets VORL_LOG_DIR first.
 * Later tests check created file modes under different umasks and that symbolic links at the
 * library's file names are refused.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hux/include/hux.h"
#include "source/common/vorl_debug_file.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_webrtc.h"
#include "source/os/vorl_os.h"
#include "source/hook/vorl_console_cmds.h"
#include "tests/support/test_support.h"

namespace {

// stat follows links, so a dangling link reads as absent; the link test below uses lstat where
// that matters.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The temporary stream truncates, writes and closes within this one expression, so the text is on
// disk before the caller's next step.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Everything the engine-trace sink received.
std::mutex g_engine_lock;
std::string g_engine_text;
// Appends under g_engine_lock so separate calls never interleave inside the string;
// DestinationSwitches clears it before each case and searches it afterwards.
void engine_sink(const char* text) {
    std::lock_guard<std::mutex> guard(g_engine_lock);
    g_engine_text += text;
}

// Logging started in a directory of its own, with the console captured.
class Log : public ::testing::Test {
protected:
    // Both members are constructed before SetUp runs, so the console is already captured and the
    // directory exists when init writes; a failed init aborts the test here.
    void SetUp() override {
        setenv("VORL_LOG_DIR", dir.path().c_str(), 1);
        ASSERT_EQ(vorl_log_init(), VORL_OK);
    }
    // Reads whichever file log_file_name names at the moment, so after a rotation it is the fresh
    // file, not the ".old" one.
    std::string file_text() const { return testsupport::ReadFile(log_file_name); }
    std::string log_path(const std::string& name) const { return dir.path() + "/log/" + name; }

    testsupport::TempDir dir;
    testsupport::ConsoleCapture console;
};

// Without init, the filtered wrapper reports VORL_ENOTINITED, while the plain prints return
// VORL_OK yet put nothing on the console; index -1 means no number has been claimed.
TEST(LogBeforeInit, NothingIsWritten) {
    testsupport::ConsoleCapture console;
    EXPECT_EQ(vorl_print_wrapper(nullptr, VORL_MASK_ERROR, "x\n"), VORL_ENOTINITED);
    EXPECT_EQ(vorl_print("plain %d\n", 1), VORL_OK);
    EXPECT_EQ(vorl_print_error("error\n"), VORL_OK);
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(log_file_index, -1);
}

TEST_F(Log, InitClaimsNumberZeroAndWritesTheHeader) {
    EXPECT_EQ(std::string(log_dir), dir.path() + "/log");
    EXPECT_EQ(log_file_index, 0);
    EXPECT_EQ(std::string(log_file_name), log_path("vorl0.log"));
    EXPECT_TRUE(exists(log_path(".vorl0.log.lock")));
    // The pattern is anchored at both ends, so the header line must be the file's only content;
    // its stamp has the shape GetTime produces (see LogTime.Formats).
    std::regex header(R"(^------------ VORLANE LOG \(date=\d\d/\d\d \|\d\d:\d\d:\d\d:\d\d\d\)\(pid=)" +
                      std::to_string(getpid()) + R"(\) ------------\n$)");
    EXPECT_TRUE(std::regex_match(file_text(), header)) << file_text();
    EXPECT_EQ(log_file_size, 0);  // the header is not counted
    EXPECT_TRUE(log_to_file && log_to_hux && !log_to_term && !log_to_webrtc);
    EXPECT_EQ(vorl_log_init(), VORL_OK);  // a second call changes nothing
    EXPECT_EQ(log_file_index, 0);
}

// "old line\n" is 9 bytes, and init takes log_file_size from the existing length before appending
// its header after that text.
TEST(LogInit, AppendsToAnEarlierFileAndCountsIt) {
    testsupport::TempDir dir;
    mkdir((dir.path() + "/log").c_str(), 0777);
    write_file(dir.path() + "/log/vorl0.log", "old line\n");
    setenv("VORL_LOG_DIR", dir.path().c_str(), 1);
    ASSERT_EQ(vorl_log_init(), VORL_OK);
    EXPECT_EQ(log_file_size, 9);
    std::string text = testsupport::ReadFile(log_file_name);
    // rfind with position 0 acts as a starts-with check: the old text stays first and the header
    // follows it directly.
    EXPECT_EQ(text.rfind("old line\n------------ VORLANE LOG", 0), 0u) << text;
}

TEST(LogInit, OverlongDirectoryFallsBackToTheWorkingDirectory) {
    testsupport::TempDir cwd;
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    // With a 300-character value, init settles on "./log", which is relative to the working
    // directory set just above.
    setenv("VORL_LOG_DIR", std::string(300, 'd').c_str(), 1);
    // The capture only keeps whatever init prints off the test output; its text is discarded.
    testing::internal::CaptureStdout();
    ASSERT_EQ(vorl_log_init(), VORL_OK);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(log_dir, "./log");
    EXPECT_TRUE(exists(cwd.path() + "/log/vorl0.log"));
}

// The older layout's names go from the working directory, links without their targets;
// other names, other kinds of file and the log directory stay.
TEST(LogInit, OlderLayoutFilesInTheWorkingDirectoryAreRemoved) {
    // The link target lives in a separate directory, so it is never among the names scanned in the
    // working directory.
    testsupport::TempDir cwd, outside;
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    auto in_cwd = [&](const std::string& name) { return cwd.path() + "/" + name; };
    const char* removed[] = {"vorlane.log",       "vorl0.log",       "vorl1.log.old",        "vorl2.log.lock",
                             "vorl3.log",         "vorl_engine0.log", "vorl_engine3.log.old", "vorl_engine2.log"};
    for (const char* name : removed) write_file(in_cwd(name), "old\n");
    // A link among the names: the link goes, what it points at stays.
    const std::string target = outside.path() + "/precious";
    write_file(target, "keep me\n");
    ASSERT_EQ(symlink(target.c_str(), in_cwd("vorl1.log").c_str()), 0);
    // Other names, and the right names on what is no regular file or link.
    const char* kept[] = {"vorl4.log", "vorlane.log.old", "vorl0.log.bak", "vorl_engine4.log", "notes.txt"};
    for (const char* name : kept) write_file(in_cwd(name), "keep me\n");
    // A directory and a FIFO carry names from the removed pattern, showing that only regular files
    // and links are deleted.
    ASSERT_EQ(mkdir(in_cwd("vorl2.log").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(in_cwd("vorl3.log.old").c_str(), 0644), 0);

    // VORL_LOG_DIR is the working directory itself, so the new "log" subdirectory sits beside the
    // scanned names.
    setenv("VORL_LOG_DIR", cwd.path().c_str(), 1);
    ASSERT_EQ(vorl_log_init(), VORL_OK);

    for (const char* name : removed) EXPECT_FALSE(exists(in_cwd(name))) << name;
    struct stat st;
    // lstat, not exists(), because the link must be gone itself, not merely dangling.
    EXPECT_NE(lstat(in_cwd("vorl1.log").c_str(), &st), 0);
    EXPECT_EQ(testsupport::ReadFile(target), "keep me\n");
    for (const char* name : kept) EXPECT_EQ(testsupport::ReadFile(in_cwd(name)), "keep me\n") << name;
    EXPECT_TRUE(lstat(in_cwd("vorl2.log").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_TRUE(lstat(in_cwd("vorl3.log.old").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(exists(cwd.path() + "/log/vorl0.log"));  // the log's own directory is left alone
}

TEST(LogInit, MissingDirectoryRunsWithoutAFile) {
    testsupport::TempDir dir;
    // The nested path does not exist, so no file can be claimed; init reports VORL_ENOTEXIST and
    // prints its notice to stdout.
    setenv("VORL_LOG_DIR", (dir.path() + "/no/such").c_str(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vorl_log_init(), VORL_ENOTEXIST);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("find log file failed\n") != std::string::npos, true);
    testsupport::ConsoleCapture console;
    // Filtered logging stays uninitialised after the failed init, while the unfiltered vorl_print
    // still reaches the console.
    EXPECT_EQ(vorl_print_wrapper(nullptr, VORL_MASK_ERROR, "x\n"), VORL_ENOTINITED);
    vorl_print("still on the console\n");  // the unfiltered prints keep working
    EXPECT_EQ(console.text(), "still on the console\n");
}

// A child claims a number and holds it until the parent closes `release`.
void claim_in_child(const std::string& dir, int report_fd, int release_fd, const std::string& out_file) {
    // Redirects the child's stdout into its own file so the parent can later look for the warnings
    // each claim printed.
    int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    setenv("VORL_LOG_DIR", dir.c_str(), 1);
    // Result code and claimed index travel in one 8-byte write, which a pipe delivers whole
    // because it is below PIPE_BUF.
    s32 result[2] = {vorl_log_init(), log_file_index};
    // _exit skips stdio flushing, so anything init printed must be flushed into out_file now.
    fflush(stdout);
    // A short write ends the child with status 2, which the parent's WEXITSTATUS check then
    // reports.
    if (write(report_fd, result, sizeof result) != sizeof result) _exit(2);
    char byte;
    // Blocks until every write end of the release pipe is closed; the child and its earlier
    // siblings closed theirs, so the parent's close ends the wait, and until then the claimed
    // number stays held.
    while (read(release_fd, &byte, 1) > 0) {
    }
    // _exit keeps the child from returning into the parent's test loop and from running its
    // destructors and exit handlers.
    _exit(0);
}

TEST(LogInit, EightProcessesShareADirectoryAndANinthGetsNoFile) {
    testsupport::TempDir dir;
    int report[2], release[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(release), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 9; ++i) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child branch never returns, because claim_in_child ends in _exit.
        if (child == 0) {
            close(report[0]);
            close(release[1]);
            claim_in_child(dir.path(), report[1], release[0], dir.file("out" + std::to_string(i)));
        }
        children.push_back(child);
        // One at a time, so the failing one is the last.
        s32 result[2];
        // Waiting for each report before the next fork serialises the claims: child i takes number
        // i for i below 8, and the ninth finds no number free.
        ASSERT_EQ(read(report[0], result, sizeof result), static_cast<ssize_t>(sizeof result));
        if (i < 8) {
            EXPECT_EQ(result[0], VORL_OK) << i;
            EXPECT_EQ(result[1], i);
        } else {
            EXPECT_EQ(result[0], VORL_ENOTEXIST);
            EXPECT_EQ(result[1], -1);
        }
    }
    // Closing the last write end gives every child EOF, so all of them exit and release their
    // numbers.
    close(release[1]);
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    close(report[0]);
    close(report[1]);
    close(release[0]);
    for (int n = 0; n < 8; ++n) EXPECT_TRUE(exists(dir.path() + "/log/vorl" + std::to_string(n) + ".log")) << n;
    // Child 4 printed the index warning and child 3 did not, so the warning begins at number 4.
    EXPECT_NE(testsupport::ReadFile(dir.file("out4")).find("WARNING: log file index>=4!"), std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(dir.file("out3")).find("WARNING"), std::string::npos);
    EXPECT_NE(testsupport::ReadFile(dir.file("out8")).find("find log file failed\n"), std::string::npos);
    // The numbers are freed when their processes end.
    setenv("VORL_LOG_DIR", dir.path().c_str(), 1);
    EXPECT_EQ(vorl_log_init(), VORL_OK);
    EXPECT_EQ(log_file_index, 0);
}

TEST(LogFilter, ControlOrInstanceLevelAdmits) {
    struct Case {
        u32 control;
        bool has_level;
        log_level_t level;
        u32 mask;
        bool printed;
    };
    // For example, {0x135, true, 0x13A, 0x13A, true}: by the row {0x135, false, 0, 0x13A, false},
    // control 0x135 alone rejects mask 0x13A, so the line prints only because the instance level
    // 0x13A admits it.
    const Case cases[] = {
        {0x13A, false, 0, 0x13A, true},   {0x135, true, 0x13A, 0x13A, true},  {0x135, false, 0, 0x13A, false},
        {0x135, true, 0x133, 0x13A, false}, {0x135, false, 0, 0x135, true},    {0x135, false, 0, 0x130, true},
        {0x237, false, 0, 0x237, true},   {0x237, true, 0x133, 0x133, true},  {0x237, false, 0, 0x133, false},
        {0x337, false, 0, 0x237, true},   {0x337, false, 0, 0x133, true},     {0x337, false, 0, 0x437, false},
        {0x13A, false, 0, 0x11A, true},   {0x11A, false, 0, 0x13A, false},    {0x11A, false, 0, 0x12A, false},
        {0xFF3F, false, 0, 0x03A, false}, {0xFF3F, true, 0xFF3F, 0x030, false}, {0x137, false, 0, 0x1037, false},
        {0x1037, false, 0, 0x1037, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "control 0x" << c.control << " level 0x" << c.level << " mask 0x" << c.mask);
        // The expected outcome is computed as control admits the mask, or an instance level is
        // present and admits it.
        EXPECT_EQ(vorl_log_admits(c.control, c.mask) || (c.has_level && vorl_log_admits(c.level, c.mask)), c.printed);
    }
}

TEST_F(Log, FilteredLinesCostNothingAndAdmittedOnesPrint) {
    vorl_log_control = 0x237;
    log_level_t entry_level = VORL_ENTRY_LOG_LEVEL_DEFAULT;
    // With no instance level, the mask is filtered out by control 0x237 alone; the call still
    // returns VORL_OK and writes nothing.
    EXPECT_EQ(VORL_LOG_WARNING(nullptr, -1, "hidden\n"), VORL_OK);
    EXPECT_EQ(console.text(), "");
    VORL_LOG_WARNING(&entry_level, 7, "through the instance\n");
    VORL_LOG_STATE_QOS(nullptr, 7, "shaper state\n");
    std::string text = console.text();
    // The handle is left-justified in ten columns ("7" plus nine spaces), and the function shown
    // is gtest's TestBody.
    EXPECT_NE(text.find("[h=7         ][WARNING] TestBody:"), std::string::npos) << text;
    EXPECT_NE(text.find("[h=7         ][STATE-QOS] TestBody:"), std::string::npos) << text;
}

TEST_F(Log, LineHasPrefixTagFunctionAndLine) {
    // The macro records its own line, which is the line after this one.
    int line = __LINE__ + 1;
    VORL_LOG_WARNING(nullptr, 5, "hello %d\n", 7);
    char ids[64];
    // Builds the process and thread ids, each left-justified in eight columns, exactly as the
    // prefix prints them.
    snprintf(ids, sizeof ids, "[VORL][p=%-8u t=%-8u]", static_cast<unsigned>(getpid()), static_cast<u32>(SDL_ThreadID()));
    std::string expected_tail = std::string(ids) + "[h=5         ][WARNING] TestBody:" + std::to_string(line) + " hello 7\n";
    std::regex stamp(R"(^\[\d\d/\d\d \|\d\d:\d\d:\d\d:\d\d\d\])");
    // Checks both the console and the file; the file's first line is the header, so it is skipped.
    for (const std::string& text : {console.text(), file_text().substr(file_text().find('\n') + 1)}) {
        EXPECT_TRUE(std::regex_search(text, stamp)) << text;
        ASSERT_GE(text.size(), expected_tail.size());
        EXPECT_EQ(text.substr(text.size() - expected_tail.size()), expected_tail);
    }
    // The counted file size equals the console text, so one formatted line, stamp included, is
    // counted in full and the header is not.
    EXPECT_EQ(static_cast<size_t>(log_file_size), console.text().size());
}

TEST_F(Log, ErrorTraceReachesOnlyTheConsole) {
    struct Case {
        BOOL32 enabled;
        s32 code;
        bool printed;
    };
    // Code 5 stays silent while VORL_EPARAM and 0x40000001 print; with trace_error off, even
    // VORL_EPARAM is silent.
    const Case cases[] = {{TRUE, VORL_EPARAM, true}, {TRUE, 5, false}, {TRUE, 0x40000001, true}, {FALSE, VORL_EPARAM, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        console.clear();
        trace_error = c.enabled;
        VORL_ERRORTR(nullptr, 3, c.code);
        std::string expected = "[h=3         ][ERRORTR] TestBody:";
        EXPECT_EQ(console.text().find(expected) != std::string::npos, c.printed) << console.text();
    }
    // No error trace reaches the file, so its counter stays at zero.
    EXPECT_EQ(file_text().find("ERRORTR"), std::string::npos);
    EXPECT_EQ(log_file_size, 0);
}

TEST(LogTrace, ExitResultConvention) {
    const std::tuple<s32, s32, const char*> cases[] = {
        {0, 0, ""}, {VORL_EPARAM, VORL_EPARAM, "[FAIL]"}, {5, 5 | 0x40000000, "[FAIL]"}, {0x40000000, 0, ""}};
    for (const auto& [code, shown, text] : cases) {
        EXPECT_EQ(vorl_trace_ret(code), shown) << code;
        EXPECT_STREQ(vorl_trace_fail(code), text) << code;
    }
}

TEST_F(Log, EntryAndExitTraces) {
    vorl_log_control = 0x13A;
    VORL_APITR_ENTER(nullptr, 12);
    VORL_APITR_EXIT(nullptr, 12, VORL_ENOMEMORY);
    VORL_FUNCTR_ENTER(nullptr, 0);
    VORL_FUNCTR_EXIT(nullptr, 0, VORL_OK);
    std::string text = console.text();
    EXPECT_NE(text.find("[h=12        ][APITR  ]---> TestBody:"), std::string::npos) << text;
    // The exit arrow is indented three columns relative to "--->", so entry and exit function
    // names line up.
    EXPECT_NE(text.find("[h=12        ][APITR  ]   <-TestBody:"), std::string::npos) << text;
    // The test expects VORL_ENOMEMORY to print as -4, followed by the fail tag.
    EXPECT_NE(text.find(" ret=-4 [FAIL]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[h=0         ][FUNCTR ]---> TestBody:"), std::string::npos) << text;
    // A success result prints an empty fail tag, leaving a space before the newline.
    EXPECT_NE(text.find(" ret=0 \n"), std::string::npos) << text;
}

TEST_F(Log, DestinationSwitches) {
    vorl_set_engine_trace_sink(engine_sink);
    struct Case {
        u32 dst;
        bool file, console, term, engine;
    };
    // By these cases, bit 1 routes to the file, 2 to the console, 4 to the terminal and 8 to the
    // engine sink; 9 combines file and engine.
    const Case cases[] = {{0xF, true, true, true, true}, {9, true, false, false, true}, {2, false, true, false, false},
                          {4, false, false, true, false}, {0, false, false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dst);
        ASSERT_EQ(qvld(5, c.dst), VORL_OK);
        console.clear();
        g_engine_text.clear();
        // File output is detected by growth of log_file_size, not by reading the file.
        s32 before = log_file_size;
        // The terminal destination writes to stdout, which is captured separately from the hux
        // console.
        testing::internal::CaptureStdout();
        VORL_LOG_INFO(nullptr, -1, "marker\n");
        std::string term = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log_file_size > before, c.file);
        EXPECT_EQ(console.text().find("marker") != std::string::npos, c.console);
        EXPECT_EQ(term.find("marker") != std::string::npos, c.term);
        EXPECT_EQ(g_engine_text.find("marker") != std::string::npos, c.engine);
    }
    vorl_set_engine_trace_sink(nullptr);
    // With no sink installed, both calls, including one with null text, are only required to
    // return.
    vorl_webrtc_print("goes nowhere");
    vorl_webrtc_print(nullptr);
}

TEST_F(Log, ConsoleCommands) {
    hook_reg_commands();
    // "qvld -1" changes nothing and reports the current file and destinations, in the order hux,
    // file, term, webrtc.
    ASSERT_EQ(HuxRunCommand("qvld -1"), 0);
    EXPECT_EQ(console.text(), "Current log file:" + std::string(log_file_name) + "\nCurrent log dst:hux file \n");
    // The command parser accepts a call form with parentheses as well as space-separated
    // arguments, including hex such as 0xE.
    ASSERT_EQ(HuxRunCommand("qvld(5, 9)"), 0);
    EXPECT_TRUE(log_to_file && log_to_webrtc && !log_to_hux && !log_to_term);
    ASSERT_EQ(HuxRunCommand("qvld 1 0xE"), 0);
    EXPECT_TRUE(!log_to_file && log_to_webrtc && log_to_hux && log_to_term);
    console.clear();
    HuxRunCommand("qvld -1");
    EXPECT_EQ(console.text(), "Current log file:" + std::string(log_file_name) + "\nCurrent log dst:hux term webrtc \n");

    ASSERT_EQ(HuxRunCommand("qvld_print 4"), 0);
    EXPECT_EQ(log_dst_print, 4u);
    ASSERT_EQ(HuxRunCommand("qvld_print_error 2"), 0);
    EXPECT_EQ(log_dst_print_error, 2u);
    // qvlt only raises log_file_truncate; the file is emptied at the next write (see
    // TruncationEmptiesTheFileAtTheNextWrite).
    ASSERT_EQ(HuxRunCommand("qvlt"), 0);
    EXPECT_TRUE(log_file_truncate);
}

TEST_F(Log, PlainPrintsFollowTheirDestinationSets) {
    vorl_print("to console %d\n", 1);
    vorl_print_error("error to console\n");
    EXPECT_EQ(console.text(), "to console 1\nerror to console\n");
    // By default both plain prints go to the console; qvld_print(1) moves vorl_print to the file
    // and qvld_print_error(0) drops error prints.
    qvld_print(1);
    qvld_print_error(0);
    console.clear();
    vorl_print("to file\n");
    vorl_print_error("nowhere\n");
    EXPECT_EQ(console.text(), "");
    EXPECT_NE(file_text().find("to file\n"), std::string::npos);
    EXPECT_EQ(file_text().find("nowhere"), std::string::npos);
}

TEST_F(Log, LongTextIsCut) {
    std::string big(5000, 'x');
    vorl_print("%s", big.c_str());
    // A 5000-character text comes out cut to exactly 4095 characters.
    EXPECT_EQ(console.text(), std::string(4095, 'x'));
}

TEST_F(Log, RotationAtOneHundredMebibytes) {
    // Error prints still go only to the console, so log_file_size does not change.
    vorl_print_error("first\n");  // to the console only: nothing counted
    qvld_print(1);
    vorl_print("before\n");
    // A stale ".old" shows whether rotation has happened: it survives until rotation replaces it.
    write_file(std::string(log_file_name) + ".old", "stale\n");

    // Rotation needs a size strictly above the limit, so a count equal to it writes in place.
    log_file_size = VORL_LOG_ROTATE_BYTES;  // not yet more than the limit
    vorl_print("still here\n");
    EXPECT_EQ(testsupport::ReadFile(std::string(log_file_name) + ".old"), "stale\n");
    EXPECT_NE(file_text().find("before\nstill here\n"), std::string::npos);

    // One byte over the limit: the next write moves the whole current file, header included, to
    // ".old" and starts an empty file.
    log_file_size = VORL_LOG_ROTATE_BYTES + 1;
    vorl_print("after\n");
    std::string old = testsupport::ReadFile(std::string(log_file_name) + ".old");
    EXPECT_EQ(old.find("------------ VORLANE LOG"), 0u);
    EXPECT_NE(old.find("before\nstill here\n"), std::string::npos);
    EXPECT_EQ(file_text(), "after\n");  // no new header
    // The count restarts from zero, so it holds only the six bytes of "after\n".
    EXPECT_EQ(log_file_size, 6);
}

TEST_F(Log, TruncationEmptiesTheFileAtTheNextWrite) {
    qvld_print(1);
    vorl_print("one\n");
    // Right after qvlt the file still holds "one", because emptying waits for the next write.
    qvlt();
    EXPECT_NE(file_text().find("one\n"), std::string::npos);
    vorl_print("two\n");
    EXPECT_EQ(file_text(), "two\n");
    EXPECT_EQ(log_file_size, 4);
    EXPECT_FALSE(log_file_truncate);
}

TEST_F(Log, FailedReopenStopsFileLoggingOnly) {
    qvld_print(VORL_LOG_DST_FILE | VORL_LOG_DST_HUX);
    // With the directory removed, the reopen triggered by truncation has nowhere to create the
    // file.
    std::filesystem::remove_all(dir.path() + "/log");  // the directory is gone: no reopen
    qvlt();
    testing::internal::CaptureStdout();
    // The failed reopen makes this write return VORL_ENOTEXIST and print its notice to stdout.
    EXPECT_EQ(vorl_print("lost\n"), VORL_ENOTEXIST);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fopen log file failed.\n");
    console.clear();
    EXPECT_EQ(vorl_print("console still works\n"), VORL_OK);
    EXPECT_EQ(console.text(), "console still works\n");
    // The failure leaves the file missing rather than recreating the directory.
    EXPECT_FALSE(exists(log_path("vorl0.log")));
}

TEST_F(Log, ConcurrentWritersKeepWholeTextsAndTheCount) {
    qvld_print(1);
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Every line is distinct, so 800 distinct lines at the end prove that none was lost,
            // split or merged with another.
            for (int i = 0; i < kLines; ++i) vorl_print("thread %d line %03d\n", t, i);
        });
    }
    for (auto& t : threads) t.join();
    std::string text = file_text();
    size_t header_end = text.find('\n') + 1;
    // The counter matches the bytes after the header, so every concurrent write was counted
    // exactly once.
    EXPECT_EQ(static_cast<size_t>(log_file_size), text.size() - header_end);
    std::set<std::string> lines;
    size_t pos = header_end;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        lines.insert(text.substr(pos, end - pos));
        pos = end + 1;
    }
    EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    EXPECT_EQ(lines.count("thread 3 line 199"), 1u);
}

TEST(LogTime, Formats) {
    char buf[32];
    // 19 is "dd/dd |dd:dd:dd:ddd": 5 + 1 + 1 + 12 characters; the simple form "dd:ddd" is 6.
    ASSERT_EQ(GetTime(buf), 19);
    EXPECT_TRUE(std::regex_match(buf, std::regex(R"(\d\d/\d\d \|\d\d:\d\d:\d\d:\d\d\d)"))) << buf;
    ASSERT_EQ(GetSimpleTime(buf), 6);
    EXPECT_TRUE(std::regex_match(buf, std::regex(R"(\d\d:\d\d\d)"))) << buf;
}

TEST(LogLockFile, SecondLockOnTheSameFileFails) {
    testsupport::TempDir dir;
    int a = open(dir.file("lock").c_str(), O_RDWR | O_CREAT, 0644);
    // Two separate opens in one process give separate open descriptions, so the second lock must
    // conflict within a single process too, not only across processes.
    int b = open(dir.file("lock").c_str(), O_RDWR);
    EXPECT_TRUE(lock_file(a));
    EXPECT_FALSE(lock_file(b));
    close(a);
    // Closing a drops its lock, after which b can take it.
    EXPECT_TRUE(lock_file(b));
    close(b);
}

TEST_F(Log, HexDumpRows) {
    // The 16-byte alignment makes the buffer start on a row boundary; the space and 0x7F both show
    // as "." in the ASCII column.
    alignas(16) unsigned char bytes[48];
    for (int i = 0; i < 48; ++i) bytes[i] = static_cast<unsigned char>('A' + i % 26);
    bytes[1] = ' ';
    bytes[2] = 0x7F;
    auto rows_of = [&](const unsigned char* data, int len) {
        console.clear();
        EXPECT_EQ(vorl_dump_mem(data, len), VORL_OK);
        std::vector<std::string> lines;
        std::string text = console.text();
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            lines.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        return lines;
    };
    char addr[16];

    // 17 bytes from a row boundary: two rows, the second holding one byte.
    auto lines = rows_of(bytes, 17);
    // Two data rows, framed by a blank line and the column header before and a blank line after.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "-address ------------------------- 8 ----------------------------- ascii --------");
    snprintf(addr, sizeof addr, "%.8x | ", static_cast<u32>(reinterpret_cast<uintptr_t>(bytes)));
    EXPECT_EQ(lines[2], std::string(addr) + "41 20 7f 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50 | A..DEFGH IJKLMNOP");
    snprintf(addr, sizeof addr, "%.8x | ", static_cast<u32>(reinterpret_cast<uintptr_t>(bytes + 16)));
    // After "51" come 47 blanks: 15 missing bytes of 3 columns each, plus the gap after the eighth
    // byte, plus the space before "|"; the ASCII side pads "Q" with 16 blanks in the same way.
    EXPECT_EQ(lines[3], std::string(addr) + "51" + std::string(47, ' ') + "| Q" + std::string(16, ' '));
    EXPECT_EQ(lines[4], "");

    // Starting 3 bytes into a row: the first columns stay blank.
    lines = rows_of(bytes + 3, 2);
    ASSERT_EQ(lines.size(), 4u);
    // The row is labelled with the row boundary below the start, not with the start itself.
    snprintf(addr, sizeof addr, "%.8x | ", static_cast<u32>(reinterpret_cast<uintptr_t>(bytes)));
    // Three skipped bytes give 9 blanks; after "44 45", 11 missing bytes × 3 + 1 gap + 1 space
    // give 35 blanks.
    EXPECT_EQ(lines[2], std::string(addr) + std::string(9, ' ') + "44 45" + std::string(35, ' ') + "|    DE" +
                            std::string(12, ' '));
}

// ---- The files the library makes: exact modes whatever the umask, no link followed ----

mode_t mode_of(const std::string& path) {
    struct stat st;
    // lstat reports a link's own mode, and 07777 marks a missing path, which no expected mode
    // equals.
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Starts the engine as the first real-time channel does: it opens "vorl_engine<n>.log".
void start_engine() {
    ASSERT_EQ(vorl_create_audio_channel(5, TRUE), VORL_OK);
    vorl_webrtc_reset();
}

// Every file and directory the library makes, made under `mask`, against its mode.
void expect_modes_under(mode_t mask) {
    testsupport::TempDir dir;
    // The umask is set before anything is created, so every file and directory below is made under
    // it.
    const mode_t saved = umask(mask);
    setenv("VORL_LOG_DIR", dir.path().c_str(), 1);
    ASSERT_EQ(vorl_log_init(), VORL_OK);
    qvld_print(1);
    vorl_print("one\n");
    qvlt();
    // This reopen after truncation and the rotation below each create a file, so both creation
    // paths are checked.
    vorl_print("two\n");  // reopened empty
    log_file_size = VORL_LOG_ROTATE_BYTES + 1;
    vorl_print("three\n");  // moved to ".old", a fresh file made
    FILE* capture = vorl_debug_file_open(VORL_DEBUG_DIR_CAPTURE, "pkts", "ab+");
    ASSERT_NE(capture, nullptr);
    fclose(capture);
    start_engine();
    // Restored before checking, so the umask cannot leak into later tests.
    umask(saved);
    const struct {
        const char* path;
        mode_t mode;
    } made[] = {
        {"log", 0755},
        {"log/.vorl0.log.lock", 0644},
        {"log/vorl0.log", 0644},
        {"log/vorl0.log.old", 0644},
        {"log/vorl_engine0.log", 0644},
        {"log/capture", 0755},
        {"log/capture/pkts", 0600},  // captured packets: the owner's only
    };
    for (const auto& m : made) EXPECT_EQ(mode_of(dir.file(m.path)), m.mode) << m.path << std::oct << " umask 0" << mask;
}

// Under umask 0 the requested creation bits survive, and under 077 group and other bits are
// stripped; the same expected table in both tests demands identical modes regardless.
TEST(LogFiles, ModesHoldUnderUmask000) { expect_modes_under(0); }
TEST(LogFiles, ModesHoldUnderUmask077) { expect_modes_under(077); }

// A local user who can write the log directory plants links at the names the library
// will open: each open fails as any failed open does, and no target changes.
TEST(LogFiles, LinksAtTheStartUpNamesAreRefused) {
    testsupport::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("log").c_str(), 0755), 0);
    const std::string target = dir.file("precious");
    write_file(target, "host data\n");
    // Number 0's lock file is a link: the claim passes it over and takes number 1; its log
    // file is a link too, so the library runs without a file.
    ASSERT_EQ(symlink(target.c_str(), dir.file("log/.vorl0.log.lock").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), dir.file("log/vorl1.log").c_str()), 0);
    setenv("VORL_LOG_DIR", dir.path().c_str(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vorl_log_init(), VORL_ENOTEXIST);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fopen " + dir.file("log/vorl1.log") + " failed.\n");
    // Number 1 stays claimed even though its log file could not be opened.
    EXPECT_EQ(log_file_index, 1);
    EXPECT_EQ(testsupport::ReadFile(target), "host data\n");
}

TEST_F(Log, LinksPlantedLaterAreRefused) {
    const std::string target = dir.file("precious");
    write_file(target, "host data\n");
    qvld_print(VORL_LOG_DST_FILE);
    // The engine trace file: the engine runs, its lines go nowhere.
    ASSERT_EQ(symlink(target.c_str(), log_path("vorl_engine0.log").c_str()), 0);
    // The engine must start even though its trace file is refused.
    start_engine();
    // A capture file.
    ASSERT_EQ(mkdir(log_path("capture").c_str(), 0755), 0);
    ASSERT_EQ(symlink(target.c_str(), log_path("capture/pkts").c_str()), 0);
    // The capture open refuses the link and returns nullptr rather than writing through it.
    EXPECT_EQ(vorl_debug_file_open(VORL_DEBUG_DIR_CAPTURE, "pkts", "ab+"), nullptr);
    // A link at the rotation's target is replaced, not written through.
    ASSERT_EQ(symlink(target.c_str(), (std::string(log_file_name) + ".old").c_str()), 0);
    log_file_size = VORL_LOG_ROTATE_BYTES + 1;
    EXPECT_EQ(vorl_print("rotated\n"), VORL_OK);
    EXPECT_EQ(file_text(), "rotated\n");
    // After rotation ".old" holds the previous log with its header, and the link itself was
    // replaced.
    EXPECT_NE(testsupport::ReadFile(std::string(log_file_name) + ".old").find("VORLANE LOG"), std::string::npos);
    // The log file swapped for a link before the file is reopened empty: file logging stops.
    ASSERT_EQ(unlink(log_file_name), 0);
    ASSERT_EQ(symlink(target.c_str(), log_file_name), 0);
    qvlt();
    testing::internal::CaptureStdout();
    EXPECT_EQ(vorl_print("lost\n"), VORL_ENOTEXIST);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fopen log file failed.\n");
    // None of the four planted links changed the target's contents.
    EXPECT_EQ(testsupport::ReadFile(target), "host data\n");
}

}  // namespace
