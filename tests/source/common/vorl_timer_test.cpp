/*
 * Tests the timer module's managers and timers, with a fixture that starts the log and the timer
 * module, creates a threaded manager at precision 10000, takes one process reference on it and
 * installs it as root. Callbacks record what happens in Counter, Gate and SelfAction objects
 * passed as the data pointer, using atomics because the manager's thread reads and writes them.
 * Tests poll these records with WaitUntil and use let_time_pass to show a timer has stayed silent.
 * Reference counts on the manager are checked throughout, since each timer holds one while it
 * exists.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>

#include "source/common/vorl_log.h"
#include "source/common/vorl_timer.h"
#include "tests/support/test_support.h"

namespace {

// A callback's record: calls, the last lateness, and what it returns.
struct Counter {
    // Incremented after any sleep, so a waiter seeing calls reach n knows the nth callback has
    // done its sleep.
    std::atomic<int> calls{0};
    std::atomic<u64> late{0};
    s32 result = VORL_OK;
    int sleep_ms = 0;
};

// Records the lateness, optionally sleeps, counts the call and returns the configured result,
// letting a test choose what the timer module sees.
s32 count_cb(void* data, u64 late_us) {
    auto* c = static_cast<Counter*>(data);
    c->late = late_us;
    if (c->sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(c->sleep_ms));
    c->calls++;
    return c->result;
}

// The timer module with a process manager that runs its own thread, and the log on.
class Timers : public ::testing::Test {
protected:
    // The log is initialised before the timer module, and the manager is made root only after the
    // process reference is taken, so tests see a reference count of 1 when no timers exist.
    void SetUp() override {
        setenv("VORL_LOG_DIR", dir.path().c_str(), 1);
        ASSERT_EQ(vorl_log_init(), VORL_OK);
        ASSERT_EQ(vorl_timer_init(), VORL_OK);
        vorl_timer_cfg_t cfg{10000, WITH_MANAGER_TASK};
        root = vorl_create_timer_manager(&cfg);
        ASSERT_NE(root, nullptr);
        vorl_atomic_inc(&root->instance.ref);  // the process keeps one reference
        vorl_timer_set_root(root);
    }
    // Root is cleared first so later creations cannot bind to it; the process reference is dropped
    // before destroy, since ManagerLivesWhileItHasTimers shows destroy refusing with VORL_EBUSY
    // while references are held.
    void TearDown() override {
        vorl_timer_set_root(nullptr);
        if (root) {
            vorl_atomic_dec(&root->instance.ref);
            EXPECT_EQ(vorl_destroy_timer_manger(root), VORL_OK);
        }
    }
    // Waits until `sentinel` fires twice more: a timer that has not fired meanwhile is
    // not going to.
    void let_time_pass() {
        Counter sentinel;
        vorl_timer_t* t = vorl_create_timer(TRUE, 5, count_cb, &sentinel);
        ASSERT_NE(t, nullptr);
        // A 5 ms sentinel firing twice gives each other due timer a chance to fire as well.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return sentinel.calls.load() >= 2; }));
        vorl_destroy_timer(t);
    }

    testsupport::TempDir dir;
    testsupport::ConsoleCapture console;
    vorl_timer_manager_t* root = nullptr;
};

// The cases expect a manager for precision 10000 or 1000 and for feature 3, and none for precision
// 500 or feature 4; every manager found reports resolution 1000 and feature 3.
TEST_F(Timers, ManagerChoice) {
    struct Case {
        const char* name;
        u32 precise, feature;
        bool found;
    };
    const Case cases[] = {
        {"precision 10000 with thread", 10000, WITH_MANAGER_TASK, true},
        {"exactly the resolution", 1000, WITHOUT_MANAGER_TASK, true},
        {"both features", 1000, 3, true},
        {"finer than offered", 500, WITH_MANAGER_TASK, false},
        {"unknown feature", 10000, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vorl_timer_cfg_t cfg{c.precise, c.feature};
        vorl_timer_manager_t* m = vorl_create_timer_manager(&cfg);
        EXPECT_EQ(m != nullptr, c.found);
        if (m) {
            EXPECT_EQ(m->timer_resolution, 1000u);
            EXPECT_EQ(m->feature, 3u);
            EXPECT_EQ(vorl_destroy_timer_manger(m), VORL_OK);
        }
    }
    EXPECT_EQ(vorl_create_timer_manager(nullptr), nullptr);
    EXPECT_EQ(vorl_destroy_timer_manger(nullptr), VORL_EPARAM);
    EXPECT_EQ(vorl_timer_impl_register(nullptr), VORL_EPARAM);
    EXPECT_EQ(vorl_timer_init(), VORL_OK);  // again: nothing registered twice
    vorl_timer_cfg_t cfg{10000, WITH_MANAGER_TASK};
    vorl_timer_manager_t* m = vorl_create_timer_manager(&cfg);
    EXPECT_NE(m, nullptr);
    vorl_destroy_timer_manger(m);
}

TEST_F(Timers, CreateChecksItsArguments) {
    Counter c;
    // A zero interval, a null callback, a null manager and a missing root each yield nullptr.
    EXPECT_EQ(vorl_create_timer(TRUE, 0, count_cb, &c), nullptr);
    EXPECT_EQ(vorl_create_timer(TRUE, 10, nullptr, &c), nullptr);
    EXPECT_EQ(vorl_create_timer_by_tm(nullptr, TRUE, 10, count_cb, &c), nullptr);
    vorl_timer_set_root(nullptr);
    EXPECT_EQ(vorl_create_timer(TRUE, 10, count_cb, &c), nullptr);
    vorl_timer_set_root(root);
    EXPECT_EQ(vorl_atomic_read(&root->instance.ref), 1);  // failed creations hold nothing
    EXPECT_EQ(vorl_start_timer(nullptr), VORL_EPARAM);
    EXPECT_EQ(vorl_stop_timer(nullptr), VORL_EPARAM);
    EXPECT_EQ(vorl_destroy_timer(nullptr), VORL_EPARAM);
    EXPECT_EQ(vorl_modify_timer(nullptr, TRUE, 10, count_cb, &c), VORL_EPARAM);
}

// A repeating timer starts on creation; it raises the root's reference count from 1 to 2, and
// destroying it brings the count back.
TEST_F(Timers, RepeatingTimerRunsWithoutAStartCall) {
    Counter c;
    vorl_timer_t* t = vorl_create_timer(TRUE, 5, count_cb, &c);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->root, root);
    EXPECT_EQ(vorl_atomic_read(&root->instance.ref), 2);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return c.calls.load() >= 3; }));
    EXPECT_GE(t->tigger_times, 3u);
    EXPECT_EQ(vorl_destroy_timer(t), VORL_OK);
    EXPECT_EQ(vorl_atomic_read(&root->instance.ref), 1);
}

// A one-shot timer fires once and is left stopped, so stopping it again returns VORL_ENOTINITED; a
// start call arms it for exactly one more firing.
TEST_F(Timers, OneShotFiresOnceThenIsStopped) {
    Counter c;
    vorl_timer_t* t = vorl_create_timer(FALSE, 1, count_cb, &c);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return c.calls.load() == 1; }));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !t->running; }));
    EXPECT_EQ(vorl_stop_timer(t), VORL_ENOTINITED);
    let_time_pass();
    EXPECT_EQ(c.calls.load(), 1);
    EXPECT_EQ(vorl_start_timer(t), VORL_OK);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return c.calls.load() == 2; }));
    EXPECT_EQ(t->tigger_times, 2u);
    EXPECT_EQ(vorl_destroy_timer(t), VORL_OK);
}

TEST_F(Timers, StopTwiceAndModify) {
    Counter first, second;
    // 60000 keeps `first` from firing before the stop, so first.calls staying 0 shows modify
    // replaced both callback data and interval.
    vorl_timer_t* t = vorl_create_timer(TRUE, 60000, count_cb, &first);
    EXPECT_EQ(vorl_stop_timer(t), VORL_OK);
    EXPECT_EQ(vorl_stop_timer(t), VORL_ENOTINITED);
    EXPECT_EQ(vorl_modify_timer(t, TRUE, 0, count_cb, &second), VORL_EPARAM);
    EXPECT_EQ(vorl_modify_timer(t, TRUE, 5, count_cb, &second), VORL_OK);  // restarts it
    EXPECT_EQ(t->interval, 5u);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return second.calls.load() >= 2; }));
    EXPECT_EQ(first.calls.load(), 0);
    EXPECT_EQ(vorl_destroy_timer(t), VORL_OK);
}

// VORL_EAGAIN is expected to pass silently like VORL_OK, -1 to log " return ret -1", and a 30 ms
// callback to log a warning against a 20,000 us limit.
TEST_F(Timers, CallbackResultsAndSlowCallbacksAreReported) {
    struct Case {
        const char* name;
        s32 result;
        int sleep_ms;
        bool result_warning, slow_warning;
    };
    const Case cases[] = {
        {"ok", VORL_OK, 0, false, false},
        {"try again", VORL_EAGAIN, 0, false, false},
        {"failure", -1, 0, true, false},
        {"slow", VORL_OK, 30, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.clear();
        Counter counter;
        counter.result = c.result;
        counter.sleep_ms = c.sleep_ms;
        vorl_timer_t* t = vorl_create_timer(FALSE, 1, count_cb, &counter);
        // Waiting for the timer to also read as stopped lets the firing be fully handled before
        // the console text is read.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return counter.calls.load() == 1 && !t->running; }));
        vorl_destroy_timer(t);
        std::string text = console.text();
        EXPECT_EQ(text.find(" return ret -1\n") != std::string::npos, c.result_warning) << text;
        EXPECT_EQ(text.find("execute exceed ") != std::string::npos, c.slow_warning) << text;
        if (c.slow_warning) {
            EXPECT_NE(text.find("[WARNING] v1_timer_expired:"), std::string::npos);
            EXPECT_NE(text.find("us > 20,000us\n"), std::string::npos);
        }
    }
}

// A callback that blocks until the test opens its gate.
struct Gate {
    std::atomic<bool> entered{false}, open{false}, finished{false};
};
// Marks entry, polls `open` every millisecond and marks the finish only after the gate opens.
s32 gated_cb(void* data, u64) {
    auto* g = static_cast<Gate*>(data);
    g->entered = true;
    while (!g->open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g->finished = true;
    return VORL_OK;
}

// For both stop and destroy, another thread calls while the callback is blocked; the gate opens
// only after that thread has signalled it is calling, and finished_when_returned must be true, so
// the call is expected to return after the callback finished.
TEST_F(Timers, StoppingFromOutsideWaitsForTheRunningCallback) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy);
        Gate gate;
        vorl_timer_t* t = vorl_create_timer(TRUE, 5, gated_cb, &gate);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return gate.entered.load(); }));
        std::atomic<bool> calling{false};
        bool finished_when_returned = false;
        std::thread other([&] {
            calling = true;
            destroy ? vorl_destroy_timer(t) : vorl_stop_timer(t);
            finished_when_returned = gate.finished;
        });
        ASSERT_TRUE(testsupport::WaitUntil([&] { return calling.load(); }));
        gate.open = true;
        other.join();
        EXPECT_TRUE(finished_when_returned);
        // Stop leaves the timer allocated, so it is destroyed here.
        if (!destroy) vorl_destroy_timer(t);
    }
}

// Repeating timers in these tests run at 5 ms or more: a timer is fired up to 1 ms
// early, so a 1 ms period would come due again as soon as it fired.

// Callbacks acting on their own timer or on another one.
struct SelfAction {
    enum What { kStop, kDestroy, kModify, kStopOther } what;
    vorl_timer_t* self = nullptr;
    vorl_timer_t* other = nullptr;
    std::atomic<int> calls{0};
    // 1 stands for "not yet acted"; the test waits for it to change to the code returned by the
    // callback's call.
    std::atomic<s32> result{1};
};
s32 acting_cb(void* data, u64) {
    auto* a = static_cast<SelfAction*>(data);
    // Only the first call acts; later calls return at once, so calls counts firings.
    if (a->calls++ > 0) return VORL_OK;
    switch (a->what) {
        case SelfAction::kStop: a->result = vorl_stop_timer(a->self); break;
        case SelfAction::kDestroy: a->result = vorl_destroy_timer(a->self); break;
        // Turned into a 60000 ms one-shot so it cannot fire again during let_time_pass and calls
        // stays at 1.
        case SelfAction::kModify: a->result = vorl_modify_timer(a->self, FALSE, 60000, acting_cb, a); break;
        case SelfAction::kStopOther: a->result = vorl_stop_timer(a->other); break;
    }
    return VORL_OK;
}

TEST_F(Timers, CallbacksMayStopModifyOrDestroyTimersIncludingTheirOwn) {
    for (auto what : {SelfAction::kStop, SelfAction::kDestroy, SelfAction::kModify, SelfAction::kStopOther}) {
        SCOPED_TRACE(what);
        SelfAction action;
        action.what = what;
        Counter victim;
        vorl_timer_t* other = vorl_create_timer(TRUE, 60000, count_cb, &victim);
        action.other = other;
        // Created stopped through a long interval, then given its real one from here,
        // so `self` is set before the first call.
        vorl_timer_t* t = vorl_create_timer(TRUE, 60000, acting_cb, &action);
        action.self = t;
        ASSERT_EQ(vorl_modify_timer(t, TRUE, 5, acting_cb, &action), VORL_OK);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return action.result.load() != 1; }));
        EXPECT_EQ(action.result.load(), VORL_OK);
        let_time_pass();
        if (what == SelfAction::kStopOther) {
            EXPECT_EQ(vorl_stop_timer(other), VORL_ENOTINITED);  // stopped by the callback
            EXPECT_GT(action.calls.load(), 1);                   // while its own timer goes on
        } else {
            EXPECT_EQ(action.calls.load(), 1);
        }
        EXPECT_EQ(victim.calls.load(), 0);
        // In the kDestroy case the callback has already destroyed t.
        if (what != SelfAction::kDestroy) vorl_destroy_timer(t);
        vorl_destroy_timer(other);
    }
    // Each timer created in the loop is gone, so only the process reference remains.
    EXPECT_EQ(vorl_atomic_read(&root->instance.ref), 1);
}

TEST_F(Timers, ManagerLivesWhileItHasTimers) {
    vorl_timer_cfg_t cfg{1000, WITH_MANAGER_TASK};
    // A manager separate from root, with no process reference taken, so its count reflects only
    // its timers.
    vorl_timer_manager_t* m = vorl_create_timer_manager(&cfg);
    ASSERT_NE(m, nullptr);
    Counter c;
    vorl_timer_t* a = vorl_create_timer_by_tm(m, TRUE, 60000, count_cb, &c);
    vorl_timer_t* b = vorl_create_timer_by_tm(m, TRUE, 60000, count_cb, &c);
    EXPECT_EQ(vorl_atomic_read(&m->instance.ref), 2);
    // Refused while two timers hold references.
    EXPECT_EQ(vorl_destroy_timer_manger(m), VORL_EBUSY);
    EXPECT_EQ(vorl_destroy_timer(a), VORL_OK);
    EXPECT_EQ(vorl_atomic_read(&m->instance.ref), 1);
    EXPECT_EQ(vorl_destroy_timer(b), VORL_OK);  // the last one takes the manager with it
}

// Without its own thread the manager hands due timers to whoever calls wait_timeout, and callbacks
// are not run for them.
TEST_F(Timers, ManagerWithoutThreadLeavesExpiriesToItsOwner) {
    vorl_timer_cfg_t cfg{1000, WITHOUT_MANAGER_TASK};
    vorl_timer_manager_t* m = vorl_create_timer_manager(&cfg);
    ASSERT_NE(m, nullptr);
    // With nothing queued, both the earliest-timer query and a zero wait return null.
    EXPECT_EQ(m->ops.get_earliest_timer(m), nullptr);
    EXPECT_EQ(m->ops.wait_timeout(m, 0), nullptr);  // nothing queued
    Counter c;
    vorl_timer_t* later = vorl_create_timer_by_tm(m, FALSE, 60000, count_cb, &c);
    vorl_timer_t* soon = vorl_create_timer_by_tm(m, TRUE, 5, count_cb, &c);
    vorl_timer_t* earliest = m->ops.get_earliest_timer(m);
    EXPECT_EQ(earliest, soon);
    EXPECT_GT(soon->next_run_ts, 0u);
    EXPECT_EQ(m->ops.wait_timeout(m, 0), soon);
    EXPECT_EQ(c.calls.load(), 0);  // handed out, not called
    // A second wait returns the same repeating timer, since it is queued again after being handed
    // out.
    EXPECT_EQ(m->ops.wait_timeout(m, 0), soon);  // repeating: queued again
    vorl_destroy_timer(later);
    vorl_destroy_timer(soon);

    // The root manager runs its own thread, so a wait through it returns null.
    EXPECT_EQ(root->ops.wait_timeout(root, 0), nullptr);  // a manager with a thread
}

}  // namespace
