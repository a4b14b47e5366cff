// Without the log library in the process, the model's log calls print nothing and the
// console lines still appear.
#include <gtest/gtest.h>

#include "control/model/brd_cfg.h"
#include "control/model/model_print.h"
#include "tests/support/test_support.h"

TEST(StaticLog, SilentWithoutTheLogLibrary) {
    testsupport::FdCapture out(1);
    testsupport::ConsoleCapture console;
    StaticLog("%s %d\n", "nobody listens", 1);
    CBrdCfg brd;
    brd.m_qwEqpMask = ~u64{0};
    brd.Print();
    ModelConsolePrintf("console %d\n", 2);
    EXPECT_EQ("console 2\n", console.text());
    EXPECT_EQ("", out.Finish());
}
