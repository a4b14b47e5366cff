// Print users, their console texts (GBK) and the shell functions run through the
// platform console by name.
#include "control/model/nms_print.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "hux/include/hux.h"
#include "tests/support/test_support.h"

namespace {
// The shell functions as McsInit registers them with the console.
class ShellFunctions : public ::testing::Environment {
public:
    // Registers the shell functions once before any test, so HuxRunCommand can find them by name.
    void SetUp() override { RegNmsShellFunctions(); }
};
::testing::Environment* const g_shell = ::testing::AddGlobalTestEnvironment(new ShellFunctions);
}  // namespace

// Printf for an unknown name returns 0 and prints nothing. It does register the name, with the
// name as its description and the switch closed (log option 0).
TEST(NmsPrint, PrintfRegistersUnknownUsersSilently) {
    testsupport::ConsoleCapture console;
    EXPECT_EQ(0, CNmsPrint::Printf("UpdateMtList", "x=%d", 1));
    EXPECT_EQ("", console.text());
    tagRegUserInfo* user = CNmsPrint::GetRegUserInfo("UpdateMtList");
    ASSERT_NE(nullptr, user);
    EXPECT_STREQ("UpdateMtList", user->m_achDescription);
    EXPECT_EQ(0u, user->m_dwLogOption);

    // The listing counts only the single user made above, so the expected count depends on the
    // registry holding no other users at this point.
    ASSERT_EQ(0, HuxRunCommand("showalluser"));
    EXPECT_EQ("[NmsPrint] 当前用户数量: 1 \n"
              "[NmsPrint] [0] ID= UpdateMtList Desc= UpdateMtList LogOption= close \n",
              testsupport::FromGbk(console.text()));
}

TEST(NmsPrint, SwitchesAndTheTextTheyPrint) {
    // RegUser returns 1 for a new name and 0 for a known one. OpenLog confirms in GBK using the
    // description.
    EXPECT_EQ(1, CNmsPrint::RegUser("recstart", "Start Recording"));
    EXPECT_EQ(1, CNmsPrint::RegUser("Default", "Default"));
    testsupport::ConsoleCapture console;
    EXPECT_EQ(1, CNmsPrint::OpenLog("recstart"));
    EXPECT_EQ("用户 Start Recording 开关已经打开!\n", testsupport::FromGbk(console.text()));
    console.clear();

    // A known name keeps its switch; only the description changes.
    EXPECT_EQ(0, CNmsPrint::RegUser("recstart", "rec"));
    EXPECT_EQ(1, CNmsPrint::IsLogOpen("recstart"));
    EXPECT_EQ(1, CNmsPrint::Printf("recstart", "chn %d", 3));
    const std::string line = console.text();
    // The timestamp changes from run to run, so only the line's length and the text around the
    // time are compared. The bracketed name is the updated description "rec".
    ASSERT_EQ(std::string("[ hh:mm:ss ] [rec] chn 3\n").size(), line.size());
    EXPECT_EQ("[ ", line.substr(0, 2));
    EXPECT_EQ(" ] [rec] chn 3\n", line.substr(10));
    console.clear();

    // Positions follow byte order of names: "Default" < "recstart".
    EXPECT_EQ(1, CNmsPrint::CloseLog(1u));
    EXPECT_EQ("用户 rec 开关已经关闭!\n", testsupport::FromGbk(console.text()));
    EXPECT_EQ(0, CNmsPrint::Printf("recstart", "nothing"));
    console.clear();
    // Position 2 and the unknown name each print the no-such-user line once. IsLogOpen on an
    // unknown name prints nothing, which is why exactly two lines are expected.
    EXPECT_EQ(0, CNmsPrint::OpenLog(2u));
    EXPECT_EQ(0, CNmsPrint::OpenLog("nobody"));
    EXPECT_EQ(0, CNmsPrint::IsLogOpen("nobody"));
    EXPECT_EQ("没有此用户 ,可通过showalluser查看所有用户\n没有此用户 ,可通过showalluser查看所有用户\n",
              testsupport::FromGbk(console.text()));
}

// Descriptions are cut to 1023 characters.
TEST(NmsPrint, LongTextsAndDescriptionsAreCut) {
    const std::string long_desc(2000, 'd');
    CNmsPrint::RegUser("long", long_desc.c_str());
    EXPECT_EQ(std::string(1023, 'd'), CNmsPrint::GetRegUserInfo("long")->m_achDescription);
    // The user is re-registered as "L" so that its printed prefix contains no 't'. The count then
    // measures only the body, cut from 3000 to 1023 characters.
    CNmsPrint::RegUser("long", "L");
    CNmsPrint::OpenLog("long");
    testsupport::ConsoleCapture console;
    CNmsPrint::Printf("long", "%s", std::string(3000, 't').c_str());
    const std::string text = console.text();
    EXPECT_EQ(1023u, testsupport::CountOf(text, "t"));
}

TEST(NmsPrint, ShellFunctionsByNameThroughTheConsole) {
    testsupport::ConsoleCapture console;
    ASSERT_EQ(0, HuxRunCommand("reguser(\"vmpparam\",\"VMP params\")"));
    // Both the parenthesised and the spaced call forms work, and an unquoted number is stored as
    // the user name "42".
    ASSERT_EQ(0, HuxRunCommand("reguser 42, \"numbered\""));
    ASSERT_NE(nullptr, CNmsPrint::GetRegUserInfo("42"));
    EXPECT_STREQ("numbered", CNmsPrint::GetRegUserInfo("42")->m_achDescription);
    console.clear();

    ASSERT_EQ(0, HuxRunCommand("opennmslog(\"vmpparam\")"));
    EXPECT_EQ(1, CNmsPrint::IsLogOpen("vmpparam"));
    // A numeric argument selects by position. Here "42" is at 0 and "vmpparam" at 1.
    ASSERT_EQ(0, HuxRunCommand("opennmslog 0"));  // a number: by position ("42" sorts first)
    EXPECT_EQ(1, CNmsPrint::IsLogOpen("42"));
    ASSERT_EQ(0, HuxRunCommand("closenmslog 1"));
    EXPECT_EQ(0, CNmsPrint::IsLogOpen("vmpparam"));
    console.clear();
    // An out-of-range position prints the no-such-user line and the console's "operate error". The
    // unknown quoted name below prints only the first of those. HuxRunCommand returns 0 in both
    // cases.
    ASSERT_EQ(0, HuxRunCommand("closenmslog 7"));
    EXPECT_EQ("没有此用户 ,可通过showalluser查看所有用户\n[system] operate error\n", testsupport::FromGbk(console.text()));
    console.clear();
    ASSERT_EQ(0, HuxRunCommand("opennmslog \"nobody\""));
    EXPECT_EQ("没有此用户 ,可通过showalluser查看所有用户\n", testsupport::FromGbk(console.text()));

    console.clear();
    ASSERT_EQ(0, HuxRunCommand("openalllog"));
    EXPECT_EQ(1, CNmsPrint::IsLogOpen("vmpparam"));
    ASSERT_EQ(0, HuxRunCommand("closealllog"));
    EXPECT_EQ(0, CNmsPrint::IsLogOpen("42"));
    EXPECT_EQ("[NmsPrint]  所有开关已经打开!\n[NmsPrint]  所有开关已经关闭!\n", testsupport::FromGbk(console.text()));

    console.clear();
    ASSERT_EQ(0, HuxRunCommand("nmscommonver"));
    // The compile time varies, so the test only checks that the output begins with the version
    // prefix.
    EXPECT_EQ(0u, console.text().find("nmscommonver version: 40.30.01.01.20061020 compile time: "));

    // Only a name the console does not know makes HuxRunCommand return non-zero.
    EXPECT_NE(0, HuxRunCommand("no_such_function_anywhere"));
}

TEST(NmsPrint, HelpBlock) {
    testsupport::ConsoleCapture console;
    ASSERT_EQ(0, HuxRunCommand("nmsprinthelp"));
    // The block ends with 75 '=' characters and no trailing newline.
    EXPECT_EQ("===============================公用打印接口===============================\n"
              "* 函数: showalluser()      查看所有注册用户\n"
              "* 函数: opennmslog( s8* )\t 打开开关\n"
              "* 函数: reguser(s8*,s8*)   注册用户\n"
              "* 函数: closenmslog( s8* )\t 通过ID关闭开关\n" +
                  std::string(75, '='),
              testsupport::FromGbk(console.text()));
}

// Eight threads create 200 distinct names each. Printf creates each name, RegUser then changes its
// description to "d", and position lookups run at the same time. The total of 1600 counts exactly
// the names made here.
TEST(NmsPrint, EightThreadsRegisterAtOnce) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                const std::string name = 't' + std::to_string(t) + "_" + std::to_string(i);
                CNmsPrint::Printf(name.c_str(), "%d", i);
                CNmsPrint::RegUser(name.c_str(), "d");
                CNmsPrint::IsLogOpen(static_cast<u32>(i));
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(1600u, CNmsPrint::GetUserNum());
    EXPECT_STREQ("d", CNmsPrint::GetRegUserInfo("t7_199")->m_achDescription);
}
