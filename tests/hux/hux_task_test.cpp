/*
 * Exercises the hux binary semaphore and task API. The semaphore test covers a timed take that
 * fails on an empty semaphore, the cap of one unit, a take woken by a give from another thread,
 * and null handles. The task tests start a body with a parameter, then end it by terminate, by
 * returning, or by HuxTaskExit. Each task body writes into a TaskState that the test thread polls.
 * MarksDestroyed records whether the task's stack objects were destroyed when it ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hux/include/hux.h"
#include "tests/support/test_support.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(HuxSemaphore, BinaryAndTimed) {
    SEMHANDLE sem = nullptr;
    ASSERT_TRUE(HuxSemBCreate(&sem));
    ASSERT_NE(nullptr, sem);
    EXPECT_TRUE(HuxSemTakeByTime(sem, 0)) << "available at creation";

    auto start = steady_clock::now();
    // The semaphore is empty after the first take, so this waits out the full 50 ms. The 45 ms
    // floor allows for coarse timer rounding, and the 2000 ms ceiling catches a wait that ignores
    // the time-out.
    EXPECT_FALSE(HuxSemTakeByTime(sem, 50));
    auto waited = steady_clock::now() - start;
    EXPECT_GE(waited, milliseconds(45));
    EXPECT_LT(waited, milliseconds(2000));

    // Two gives leave one unit: it is binary.
    EXPECT_TRUE(HuxSemGive(sem));
    EXPECT_TRUE(HuxSemGive(sem));
    EXPECT_TRUE(HuxSemTake(sem));
    EXPECT_FALSE(HuxSemTakeByTime(sem, 10));

    // The giver gives 30 ms later while this thread blocks with a 5000 ms limit, so the take
    // succeeds only through that give.
    std::thread giver([sem] {
        std::this_thread::sleep_for(milliseconds(30));
        HuxSemGive(sem);
    });
    EXPECT_TRUE(HuxSemTakeByTime(sem, 5000));
    giver.join();
    EXPECT_TRUE(HuxSemDelete(sem));

    EXPECT_FALSE(HuxSemBCreate(nullptr));
    EXPECT_FALSE(HuxSemTake(nullptr));
    EXPECT_FALSE(HuxSemGive(nullptr));
}

// The fields are atomic because the task thread writes them while the test thread reads them.
struct TaskState {
    std::atomic<uint32_t> id{0};
    std::atomic<int> loops{0};
    std::atomic<bool> destroyed{false};
};

// Its destructor runs only if the task's stack is unwound, so destroyed tells whether ending the
// task destroyed its locals.
struct MarksDestroyed {
    TaskState* state;
    ~MarksDestroyed() { state->destroyed = true; }
};

// The loop never ends by itself, so only HuxTaskTerminate stops it, and the count freezes from
// then on.
void* looping_task(void* param) {
    auto* state = static_cast<TaskState*>(param);
    MarksDestroyed guard{state};
    state->id = HuxTaskSelfID();
    for (;;) {
        ++state->loops;
        HuxTaskDelay(5);
    }
    return nullptr;
}

void* returning_task(void* param) {
    auto* state = static_cast<TaskState*>(param);
    state->id = HuxTaskSelfID();
    state->loops = 1;
    return nullptr;
}

void* exiting_task(void* param) {
    auto* state = static_cast<TaskState*>(param);
    MarksDestroyed guard{state};
    state->loops = 1;
    HuxTaskExit();
    state->loops = 2;  // never reached
    return nullptr;
}

TEST(HuxTask, StartsWithParameterAndStopsOnTerminate) {
    TaskState state;
    uint32_t id = 0;
    // Priority 80, a 131072-byte stack, &state as the parameter, and the new task's id written to
    // id.
    TASKHANDLE task = HuxTaskCreate(&looping_task, "LoopTask", 80, 131072, &state, 0, &id);
    ASSERT_NE(0u, task);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return state.loops >= 3; }));
    EXPECT_EQ(id, state.id.load());
    EXPECT_TRUE(HuxTaskTerminate(task));
    // Terminate must finish the task before it returns, since destroyed is checked right away.
    EXPECT_TRUE(state.destroyed) << "the task's stack objects are destroyed when it stops";
    int loops = state.loops;
    // 20 ms spans about four 5 ms loop periods, so an unchanged count shows the task no longer
    // runs.
    HuxTaskDelay(20);
    EXPECT_EQ(loops, state.loops.load());
    EXPECT_FALSE(HuxTaskTerminate(task)) << "a terminated handle is invalid";
}

TEST(HuxTask, TaskThatReturnsReleasesItself) {
    TaskState state;
    TASKHANDLE task = HuxTaskCreate(&returning_task, "ShortTask", 100, 0, &state, 0, nullptr);
    ASSERT_NE(0u, task);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return state.loops == 1; }));
    // It has ended (or ends now); terminating it never blocks for long and never crashes.
    HuxTaskTerminate(task);
    // A second terminate on the same handle fails whether the first found the task running or
    // already gone.
    EXPECT_FALSE(HuxTaskTerminate(task));
}

TEST(HuxTask, ExitEndsTheCallingTask) {
    TaskState state;
    TASKHANDLE task = HuxTaskCreate(&exiting_task, "ExitTask", 100, 0, &state, 0, nullptr);
    ASSERT_NE(0u, task);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return state.destroyed.load(); }));
    // A value of 1 shows HuxTaskExit did not return into the body, and destroyed shows the stack
    // was unwound.
    EXPECT_EQ(1, state.loops.load());
}

TEST(HuxTask, BadArgumentsAndNames) {
    // A null entry function yields handle 0, and handle 0 or an unknown number is refused by
    // terminate.
    EXPECT_EQ(0u, HuxTaskCreate(nullptr, "none", 80, 0, nullptr, 0, nullptr));
    EXPECT_FALSE(HuxTaskTerminate(0));
    EXPECT_FALSE(HuxTaskTerminate(987654));
    EXPECT_TRUE(HuxRegTaskInfo(HuxTaskSelfID(), "main"));
    EXPECT_FALSE(HuxRegTaskInfo(1, nullptr));
}

}  // namespace
