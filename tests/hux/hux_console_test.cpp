/*
 * Tests the command console and its helpers. A line's first word selects a command registered
 * either untyped (HuxRegCommand, up to ten intptr_t arguments) or typed (hux_cmd::Register, which
 * converts each argument to the handler's parameter type). Numbers and quoted texts are parsed
 * from the line, and HuxRunCommandEx hands back the handler's result. CommandRunner re-registers
 * "rec" before each test, because one test replaces it, and the shared g_args shows whether and
 * how rec ran. The remaining tests cover printing through the capture hook, log-level filtering,
 * the console loop over a stream, event names, init and quit, and the tick clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hux/include/hux.h"
#include "tests/support/test_support.h"

namespace {

// What the recording command saw on its last call.
std::vector<intptr_t> g_args;

// The untyped handler takes ten intptr_t parameters, the most a line may supply. Its result 42
// marks that this handler, and not a replacement, ran.
intptr_t record_args(intptr_t a0, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6,
                     intptr_t a7, intptr_t a8, intptr_t a9) {
    g_args = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9};
    return 42;
}

// A handler declared with fewer parameters, as the libraries declare theirs.
int g_two_args[2];
// Registered typed, so -1 arrives as an int and 0x9 arrives as an unsigned.
void two_args(int first, unsigned second) {
    g_two_args[0] = first;
    g_two_args[1] = static_cast<int>(second);
}

// Text arguments live only during the call: copy them.
std::vector<std::string> g_texts;
// A null text argument is recorded as "(null)". The second parameter is an integer and is kept as
// its decimal text.
intptr_t record_texts(const char* a0, intptr_t a1, const char* a2, const char* a3, const char* a4) {
    g_texts = {a0 ? a0 : "(null)", std::to_string(a1), a2 ? a2 : "(null)", a3 ? a3 : "(null)", a4 ? a4 : "(null)"};
    return 0;
}

class CommandRunner : public ::testing::Test {
protected:
    void SetUp() override {
        HuxRegCommand("rec", reinterpret_cast<void*>(&record_args), "rec(...)");
        // Clearing g_args lets ErrorsAreReportedAndNothingRuns assert that rec never ran.
        g_args.clear();
    }
};

struct NumberCase {
    const char* line;
    std::vector<intptr_t> expected;  // leading arguments; the rest must be 0
};

TEST_F(CommandRunner, NumbersAndSeparators) {
    // The cases cover hex with either case of the prefix, negative hex, parentheses with spaces, a
    // doubled comma that adds no argument, no arguments at all, surrounding tabs and spaces, and
    // exactly ten arguments.
    const NumberCase cases[] = {
        {"rec 1 2 3", {1, 2, 3}},
        {"rec(0x10, -5)", {16, -5}},
        {"rec ( 7 , 8 )", {7, 8}},
        {"rec -0x10,0XfF", {-16, 255}},
        {"rec 1,,2", {1, 2}},
        {"rec", {}},
        {"  rec\t4  ", {4}},
        {"rec 1 2 3 4 5 6 7 8 9 10", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"rec -1", {-1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        intptr_t result = 0;
        ASSERT_EQ(0, HuxRunCommandEx(c.line, &result));
        EXPECT_EQ(42, result);
        ASSERT_EQ(10u, g_args.size());
        for (size_t k = 0; k < 10; ++k) {
            // Arguments left out of a line reach the handler as 0, so all ten slots are checked.
            intptr_t want = k < c.expected.size() ? c.expected[k] : 0;
            EXPECT_EQ(want, g_args[k]) << "argument " << k;
        }
    }
}

TEST_F(CommandRunner, TextArguments) {
    hux_cmd::Register("txt", &record_texts, "txt(text, n, text, text, text)");
    // Inside quotes, a comma is kept and \" becomes a quote. The unquoted 5 is parsed as a number
    // and reaches the handler as an integer; the quoted "12" stays text.
    ASSERT_EQ(0, HuxRunCommand("txt \"hello, world\" 5 name \"say \\\"hi\\\"\" \"12\""));
    // Quoted digits stay text.
    std::vector<std::string> expected = {"hello, world", "5", "name", "say \"hi\"", "12"};
    EXPECT_EQ(expected, g_texts);
}

TEST_F(CommandRunner, ErrorsAreReportedAndNothingRuns) {
    testsupport::ConsoleCapture capture;
    EXPECT_NE(0, HuxRunCommand("no_such_command 1"));
    EXPECT_NE(std::string::npos, capture.text().find("unknown command: no_such_command"));
    // Eleven arguments exceed the ten a handler takes. An unterminated quote is also refused.
    // Neither line runs rec.
    EXPECT_NE(0, HuxRunCommand("rec 1 2 3 4 5 6 7 8 9 10 11"));
    EXPECT_NE(0, HuxRunCommand("rec \"open"));
    EXPECT_TRUE(g_args.empty());
    // An empty or all-blank line succeeds without running anything.
    EXPECT_EQ(0, HuxRunCommand(""));
    EXPECT_EQ(0, HuxRunCommand("   "));
}

TEST_F(CommandRunner, NarrowHandlerGetsIntegers) {
    hux_cmd::Register("two", &two_args, "two(int, u32)");
    // The result starts at 7 so the test can see it being reset to 0 for a void handler.
    intptr_t result = 7;
    ASSERT_EQ(0, HuxRunCommandEx("two(-1, 0x9)", &result));
    EXPECT_EQ(-1, g_two_args[0]);
    EXPECT_EQ(9, g_two_args[1]);
    EXPECT_EQ(0, result);  // no result of its own
}

// Handlers of their own types: each argument arrives converted to its parameter's type,
// and the result comes back whatever its type.
enum class Mode : uint8_t { kOff = 0, kOn = 1, kAuto = 2 };
struct Typed {
    int calls = 0;
    uint16_t port = 0;
    Mode mode = Mode::kOff;
    std::string name;
} g_typed;

// Returns a const char*, which reaches the caller through the intptr_t result and is read back by
// a cast.
const char* typed_command(uint16_t port, Mode mode, const char* name) {
    ++g_typed.calls;
    g_typed.port = port;
    g_typed.mode = mode;
    g_typed.name = name ? name : "(null)";
    return "done";
}
// Returns 200 on the first call after g_typed is reset and 201 after that. This shows which
// registration of "rec" handled a line.
unsigned char no_arguments() { return ++g_typed.calls == 1 ? 200 : 201; }

TEST_F(CommandRunner, TypedHandlersGetTheirOwnTypes) {
    g_typed = Typed{};
    hux_cmd::Register("typed", &typed_command, "typed(port, mode, name)");
    intptr_t result = 0;
    // 0x11388 goes into a uint16_t port as 0x1388. The extra fourth argument is dropped because
    // the handler takes three.
    ASSERT_EQ(0, HuxRunCommandEx("typed 0x11388 2 \"cam one\" 99", &result));  // 4th argument unused
    EXPECT_EQ(1, g_typed.calls);
    EXPECT_EQ(0x1388, g_typed.port);  // the low 16 bits, as the parameter holds them
    EXPECT_EQ(Mode::kAuto, g_typed.mode);
    EXPECT_EQ("cam one", g_typed.name);
    EXPECT_STREQ("done", reinterpret_cast<const char*>(result));
    // With no arguments, port and mode get 0 and the text pointer is null, recorded as "(null)".
    ASSERT_EQ(0, HuxRunCommandEx("typed", &result));  // left-out arguments are 0
    EXPECT_EQ(0, g_typed.port);
    EXPECT_EQ(Mode::kOff, g_typed.mode);
    EXPECT_EQ("(null)", g_typed.name);

    g_typed = Typed{};
    hux_cmd::Register("none", &no_arguments, "none()");
    // A handler with no parameters ignores the three numbers on the line.
    ASSERT_EQ(0, HuxRunCommandEx("none 1 2 3", &result));
    EXPECT_EQ(200, result);
    // A typed registration replaces an untyped one of the same name and back.
    hux_cmd::Register("rec", &no_arguments, "rec()");
    ASSERT_EQ(0, HuxRunCommandEx("rec 5", &result));
    EXPECT_EQ(201, result);
    EXPECT_TRUE(g_args.empty());
    HuxRegCommand("rec", reinterpret_cast<void*>(&record_args), "rec(...)");
    ASSERT_EQ(0, HuxRunCommandEx("rec 5", &result));
    EXPECT_EQ(42, result);
    EXPECT_EQ(5, g_args.at(0));
    // Null parts register nothing.
    HuxRegCommandTyped("nothing", nullptr, hux_cmd::InvokerOf(&no_arguments), "");
    HuxRegCommandTyped("nothing", reinterpret_cast<void*>(&no_arguments), nullptr, "");
    testsupport::ConsoleCapture capture;
    EXPECT_NE(0, HuxRunCommand("nothing"));
}

TEST_F(CommandRunner, HelpListsCommands) {
    testsupport::ConsoleCapture capture;
    ASSERT_EQ(0, HuxRunCommand("help"));
    EXPECT_NE(std::string::npos, capture.text().find("rec(...)"));
}

// Only a first argument of 1 reaches the capture hook; the "hidden" line does not. The
// 3000-character text arrives whole.
TEST(HuxConsole, PrintGoesToHookOnlyForScreen) {
    testsupport::ConsoleCapture capture;
    HuxPrintf(1, 0, "a=%d %s\n", 5, "x");
    HuxPrintf(0, 1, "hidden\n");
    EXPECT_EQ("a=5 x\n", capture.text());
    std::string longer(3000, 'z');
    HuxPrintf(1, 0, "%s", longer.c_str());
    EXPECT_EQ("a=5 x\n" + longer, capture.text());
}

TEST(HuxConsole, LogLevelsFilter) {
    testsupport::ConsoleCapture capture;
    // With levels 0, 0, 0, a level-1 message is filtered out while level 0 passes. Raising to 255
    // lets level 200 through.
    HuxSetLogLevel(0, 0, 0);
    HuxLog(1, "quiet\n");
    HuxLog(0, "urgent\n");
    HuxSetLogLevel(0, 255, 255);
    HuxLog(200, "loud\n");
    EXPECT_EQ("urgent\nloud\n", capture.text());
}

TEST(HuxConsole, ConsoleLoopRunsLinesUntilExit) {
    testsupport::ConsoleCapture capture;
    g_args.clear();
    HuxRegCommand("rec", reinterpret_cast<void*>(&record_args), "rec(...)");
    // 17 is the length of the text without its NUL: 6 + 5 + 6 bytes. The loop stops at "exit", so
    // "rec 4" never runs and g_args keeps 3.
    FILE* in = fmemopen(const_cast<char*>("rec 3\nexit\nrec 4\n"), 17, "r");
    ASSERT_NE(nullptr, in);
    EXPECT_EQ(0, HuxConsoleRun(in));
    fclose(in);
    ASSERT_EQ(10u, g_args.size());
    EXPECT_EQ(3, g_args[0]);
}

TEST(HuxConsole, EventNamesAndInit) {
    EXPECT_STREQ("HUX_DISCONNECT", HuxEventDesc(HUX_DISCONNECT));
    EXPECT_STREQ("HUX_OVERFLOW", HuxEventDesc(HUX_OVERFLOW));
    EXPECT_FALSE(IsHuxInitd());
    // HuxInit reports success and IsHuxInitd follows it. HuxQuit clears the initialised state
    // again.
    EXPECT_TRUE(HuxInit(FALSE, 0, nullptr, 512, 1024));
    EXPECT_TRUE(IsHuxInitd());
    HuxQuit();
    EXPECT_FALSE(IsHuxInitd());
}

TEST(HuxTime, TicksAndCalendar) {
    // The clock runs at 1000 ticks a second, so a delay of 20 ticks is 20 ms. The bound of 19
    // allows for the reads falling either side of a tick edge.
    EXPECT_EQ(1000u, HuxClkRateGet());
    uint64_t t0 = HuxTickGet64();
    HuxTaskDelay(20);
    uint64_t t1 = HuxTickGet64();
    EXPECT_GE(t1 - t0, 19u);
    // The tick may advance between the reads: the low half lies between the 32-bit reads
    // made before and after it (in modulo 2^32 order).
    const uint32_t before = HuxTickGet();
    const uint32_t low = static_cast<uint32_t>(HuxTickGet64());
    const uint32_t after = HuxTickGet();
    // Unsigned subtraction keeps the check right across a wrap. For example, with before =
    // 0xFFFFFFFF, low = 0 and after = 1, low - before is 1 and after - before is 2.
    EXPECT_LE(low - before, after - before) << "32-bit tick is the low half: " << before << " " << low << " " << after;
    EXPECT_LT(after - before, 1000u);
    THuxTimeInfo info{};
    ASSERT_TRUE(HuxGetTimeInfo(&info));
    EXPECT_GE(info.m_wYear, 2024);
    EXPECT_GE(info.m_wMonth, 1);
    EXPECT_LE(info.m_wMonth, 12);
    // A null output pointer is refused instead of written through.
    EXPECT_FALSE(HuxGetTimeInfo(nullptr));
}

}  // namespace
