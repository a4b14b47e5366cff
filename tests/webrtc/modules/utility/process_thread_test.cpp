// The module process thread on a simulated clock: passes driven one by one for the
// schedule rules, a real thread for the wake-ups and Stop.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/common/module.h"
#include "webrtc/modules/utility/source/process_thread_impl.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/event_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

const int64_t kStartUs = 1000000000;
const unsigned long kWaitLimitMs = 5000;  // bound of every wait on the real thread

// Runs in no time unless told to take some; asks again after a fixed interval.
class FakeModule : public Module {
public:
    FakeModule(SimulatedClock* clock, std::vector<std::string>* log, const char* name, int32_t interval_ms)
        : clock_(clock), log_(log), name_(name), interval_ms_(interval_ms), ran_(EventWrapper::Create()) {}

    int32_t TimeUntilNextProcess() override {
        ++asked;
        return interval_ms_;
    }
    int32_t Process() override {
        if (log_) log_->push_back(name_);
        clock_->AdvanceTimeMilliseconds(cost_ms);
        ++calls;
        ran_->Set();
        return 0;
    }
    bool WaitRan() { return ran_->Wait(kWaitLimitMs) == kEventSignaled; }

    int32_t cost_ms = 0;
    std::atomic<int> calls{0};
    std::atomic<int> asked{0};  // TimeUntilNextProcess calls

private:
    SimulatedClock* clock_;
    std::vector<std::string>* log_;
    std::string name_;
    int32_t interval_ms_;
    std::unique_ptr<EventWrapper> ran_;
};

class ProcessThreadTest : public ::testing::Test {
protected:
    ProcessThreadTest() : clock_(kStartUs), thread_(new ProcessThreadImpl(1, &clock_)) {}

    SimulatedClock clock_;
    std::unique_ptr<ProcessThreadImpl> thread_;
    std::vector<std::string> log_;
};

TEST_F(ProcessThreadTest, DueModulesRunInDueOrderAndEqualTimesInRegistrationOrder) {
    FakeModule a(&clock_, &log_, "a", 30);
    FakeModule b(&clock_, &log_, "b", 10);
    FakeModule c(&clock_, &log_, "c", 10);
    FakeModule d(&clock_, &log_, "d", 20);
    for (FakeModule* m : {&a, &b, &c, &d}) ASSERT_EQ(0, thread_->RegisterModule(m));

    const struct {
        int advance_ms;
        std::vector<std::string> ran;
    } kSteps[] = {
        {10, {"b", "c"}},
        {10, {"d", "b", "c"}},  // d was due at 20 before b and c were put back at 20
        {10, {"a", "b", "c"}},
        {10, {"d", "b", "c"}},
    };
    for (const auto& step : kSteps) {
        clock_.AdvanceTimeMilliseconds(step.advance_ms);
        log_.clear();
        EXPECT_TRUE(thread_->Process());
        EXPECT_EQ(step.ran, log_);
    }
}

// A pass costs what is due: the modules that are not due are neither run nor asked for
// their time, however many there are (with the library's trace levels; state-info or
// debug tracing of the thread lists every waiting module with its time in each pass).
TEST_F(ProcessThreadTest, APassTouchesOnlyTheModulesThatAreDue) {
    uint32_t saved = 0;
    Trace::LevelFilter(saved);
    Trace::SetLevelFilter(kTraceWarning | kTraceError | kTraceCritical | kTraceHealthInfo);
    std::vector<std::unique_ptr<FakeModule>> idle;
    for (int i = 0; i < 1000; ++i) {
        idle.push_back(std::make_unique<FakeModule>(&clock_, nullptr, "idle", 1000));
        ASSERT_EQ(0, thread_->RegisterModule(idle.back().get()));
    }
    FakeModule busy(&clock_, &log_, "busy", 10);
    ASSERT_EQ(0, thread_->RegisterModule(&busy));
    for (int pass = 1; pass <= 50; ++pass) {
        clock_.AdvanceTimeMilliseconds(10);
        EXPECT_TRUE(thread_->Process());
        EXPECT_EQ(pass, busy.calls);
    }
    EXPECT_EQ(51, busy.asked);  // at registration and after each run
    for (const auto& m : idle) {
        EXPECT_EQ(0, m->calls);
        EXPECT_EQ(1, m->asked);  // at registration only
    }
    Trace::SetLevelFilter(saved);
}

TEST_F(ProcessThreadTest, ALateModuleKeepsItsGrid) {
    FakeModule m(&clock_, &log_, "m", 100);
    ASSERT_EQ(0, thread_->RegisterModule(&m));  // due at 100
    m.cost_ms = 5;
    clock_.AdvanceTimeMilliseconds(130);  // 30 late
    EXPECT_TRUE(thread_->Process());
    EXPECT_EQ(1, m.calls);
    // Next due at 100 + 5 (its Process) + 100 = 205; now is 135.
    clock_.AdvanceTimeMilliseconds(69);  // 204: not due; the pass waits 1 ms and stops (no thread)
    EXPECT_FALSE(thread_->Process());
    EXPECT_EQ(1, m.calls);
    clock_.AdvanceTimeMilliseconds(1);
    EXPECT_TRUE(thread_->Process());
    EXPECT_EQ(2, m.calls);
}

TEST_F(ProcessThreadTest, AModuleDueAgainAtOnceRunsOncePerPass) {
    FakeModule eager(&clock_, &log_, "eager", 0);
    FakeModule other(&clock_, &log_, "other", 0);
    ASSERT_EQ(0, thread_->RegisterModule(&eager));
    ASSERT_EQ(0, thread_->RegisterModule(&other));
    for (int pass = 1; pass <= 3; ++pass) {
        EXPECT_TRUE(thread_->Process());
        EXPECT_EQ(pass, eager.calls);
        EXPECT_EQ(pass, other.calls);
    }
    EXPECT_EQ((std::vector<std::string>{"eager", "other", "eager", "other", "eager", "other"}), log_);
}

TEST_F(ProcessThreadTest, RegistrationRefusesNullAndDuplicates) {
    FakeModule m(&clock_, nullptr, "m", 10);
    FakeModule never(&clock_, nullptr, "never", 10);
    EXPECT_EQ(-1, thread_->RegisterModule(nullptr));
    EXPECT_EQ(0, thread_->RegisterModule(&m));
    EXPECT_EQ(-1, thread_->RegisterModule(&m));
    EXPECT_EQ(-1, thread_->DeRegisterModule(&never));
    EXPECT_EQ(0, thread_->DeRegisterModule(&m));
    EXPECT_EQ(-1, thread_->DeRegisterModule(&m));
    // A deregistered module is not run.
    EXPECT_EQ(0, thread_->RegisterModule(&never));
    clock_.AdvanceTimeMilliseconds(10);
    EXPECT_TRUE(thread_->Process());
    EXPECT_EQ(0, m.calls);
    EXPECT_EQ(1, never.calls);
}

TEST_F(ProcessThreadTest, StartAndStopFollowTheThreadsState) {
    EXPECT_EQ(0, thread_->Stop());  // not running
    EXPECT_EQ(0, thread_->Start());
    EXPECT_EQ(-1, thread_->Start());
    EXPECT_EQ(0, thread_->Stop());
    EXPECT_EQ(0, thread_->Stop());
    // A stopped thread starts again and runs what was registered meanwhile.
    FakeModule m(&clock_, nullptr, "m", 100000);
    ASSERT_EQ(0, thread_->RegisterModule(&m));  // due after 100 s, so only at once if ...
    clock_.AdvanceTimeMilliseconds(100000);    // ... the clock says so
    EXPECT_EQ(0, thread_->Start());
    EXPECT_TRUE(m.WaitRan());
    EXPECT_EQ(0, thread_->Stop());
}

// Runs at once when registered, then wants the given interval.
class AtOnceModule : public FakeModule {
public:
    using FakeModule::FakeModule;
    int32_t TimeUntilNextProcess() override {
        if (!first_) return FakeModule::TimeUntilNextProcess();
        first_ = false;
        return 0;
    }

private:
    bool first_ = true;
};

TEST_F(ProcessThreadTest, ARegistrationDueBeforeTheSleepEndsWakesTheThread) {
    // After its first run the thread sleeps 100 s for this one.
    AtOnceModule sleeper(&clock_, nullptr, "sleeper", 100000);
    FakeModule soon(&clock_, nullptr, "soon", 0);
    ASSERT_EQ(0, thread_->Start());
    ASSERT_EQ(0, thread_->RegisterModule(&sleeper));
    ASSERT_TRUE(sleeper.WaitRan());

    ASSERT_EQ(0, thread_->RegisterModule(&soon));
    EXPECT_TRUE(soon.WaitRan()) << "the registration did not cut the 100 s sleep short";

    // Stop of the sleeping thread returns at once, not when the sleep ends.
    ASSERT_EQ(0, thread_->DeRegisterModule(&soon));
    auto stopped = std::async(std::launch::async, [this] { return thread_->Stop(); });
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(std::chrono::milliseconds(kWaitLimitMs)));
    EXPECT_EQ(0, stopped.get());
}

TEST_F(ProcessThreadTest, StopEndsAnIdleThreadAtOnce) {
    ASSERT_EQ(0, thread_->Start());
    auto stopped = std::async(std::launch::async, [this] { return thread_->Stop(); });
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(std::chrono::milliseconds(kWaitLimitMs)));
    EXPECT_EQ(0, stopped.get());
}

// Asks for whatever interval the test sets.
class SettableModule : public FakeModule {
public:
    using FakeModule::FakeModule;
    int32_t TimeUntilNextProcess() override { return wants_ms; }
    std::atomic<int32_t> wants_ms{1000};
};

TEST_F(ProcessThreadTest, WakeUpBringsAModuleForwardButNeverPostponesIt) {
    SettableModule m(&clock_, nullptr, "m", 0);
    FakeModule never(&clock_, nullptr, "never", 10);
    ASSERT_EQ(0, thread_->RegisterModule(&m));  // due at 1000
    EXPECT_EQ(-1, thread_->WakeUp(&never));
    EXPECT_EQ(-1, thread_->WakeUp(nullptr));

    // It has work now: due in 20 ms, not at its old 1000.
    clock_.AdvanceTimeMilliseconds(100);
    m.wants_ms = 20;
    ASSERT_EQ(0, thread_->WakeUp(&m));
    clock_.AdvanceTimeMilliseconds(20);
    EXPECT_TRUE(thread_->Process());
    EXPECT_EQ(1, m.calls);

    // Next due at 140; a wake-up asking for later keeps it there.
    m.wants_ms = 500;
    ASSERT_EQ(0, thread_->WakeUp(&m));
    clock_.AdvanceTimeMilliseconds(20);
    EXPECT_TRUE(thread_->Process());
    EXPECT_EQ(2, m.calls);
}

TEST_F(ProcessThreadTest, WakeUpCutsTheRunningThreadsSleepShort) {
    SettableModule m(&clock_, nullptr, "m", 0);
    m.wants_ms = 100000;
    ASSERT_EQ(0, thread_->RegisterModule(&m));
    ASSERT_EQ(0, thread_->Start());
    m.wants_ms = 0;
    ASSERT_EQ(0, thread_->WakeUp(&m));
    EXPECT_TRUE(m.WaitRan()) << "the wake-up did not cut the 100 s sleep short";
    EXPECT_EQ(0, thread_->Stop());
}

// Statistics lines of the thread among the captured ones.
std::vector<std::string> StatisticsLines(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.find("elapse=") != std::string::npos) found.push_back(line.substr(line.find("process=")));
    }
    return found;
}

TEST_F(ProcessThreadTest, TracingCountsProcessCallsAndDumpsThemOnceASecond) {
    tracetest::TraceCapture capture;
    FakeModule m(&clock_, nullptr, "m", 100);
    ASSERT_EQ(0, thread_->RegisterModule(&m));
    for (int i = 0; i < 9; ++i) {
        clock_.AdvanceTimeMilliseconds(100);
        ASSERT_TRUE(thread_->Process());
    }
    EXPECT_EQ(9u, m.ProcessedTimes());  // 900 ms: no dump yet
    clock_.AdvanceTimeMilliseconds(100);
    ASSERT_TRUE(thread_->Process());
    EXPECT_EQ(0u, m.ProcessedTimes());
    clock_.AdvanceTimeMilliseconds(100);
    ASSERT_TRUE(thread_->Process());
    EXPECT_EQ(1u, m.ProcessedTimes());

    const std::vector<std::string> dump = StatisticsLines(capture.Finish());
    ASSERT_EQ(1u, dump.size());
    EXPECT_NE(std::string::npos, dump[0].find("elapse=1000 module=")) << dump[0];
    EXPECT_NE(std::string::npos, dump[0].find("FakeModule")) << dump[0];
    EXPECT_NE(std::string::npos, dump[0].find(" processedTimes=10")) << dump[0];
}

TEST_F(ProcessThreadTest, WithTracingOffForItsIdNothingIsCountedOrDumped) {
    tracetest::TraceCapture capture;
    Trace::SetIdFilter(thread_->ModuleId() + 1);
    FakeModule m(&clock_, nullptr, "m", 100);
    m.SetProcessedTimes(7);
    ASSERT_EQ(0, thread_->RegisterModule(&m));
    for (int i = 0; i < 25; ++i) {
        clock_.AdvanceTimeMilliseconds(100);
        ASSERT_TRUE(thread_->Process());
    }
    EXPECT_EQ(25, m.calls);
    EXPECT_EQ(7u, m.ProcessedTimes());
    EXPECT_TRUE(StatisticsLines(capture.Finish()).empty());
}

}  // namespace
}  // namespace webrtc
