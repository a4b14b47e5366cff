// The test environment that every suite relies on reaches each test process whole.
#include <gtest/gtest.h>
#include <stdlib.h>

TEST(TestEnvironment, EveryEntryIsSet) {
    for (const char* name : {"VORL_RECV_TASK_NUM", "VORL_SEND_TASK_NUM", "VORL_PACE_TASK_NUM", "VORL_LOG_DIR",
                             "PROJECT_SOURCE_DIR", "PROJECT_BINARY_DIR"}) {
        EXPECT_NE(nullptr, getenv(name)) << name;
    }
}
