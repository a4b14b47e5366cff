// The platform layer: locks, events, threads, clocks, random sources and the trace file.
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/event_wrapper.h"
#include "webrtc/system_wrappers/interface/file_wrapper.h"
#include "webrtc/system_wrappers/interface/random.h"
#include "webrtc/system_wrappers/interface/rw_lock_wrapper.h"
#include "webrtc/system_wrappers/interface/sleep.h"
#include "webrtc/system_wrappers/interface/thread_wrapper.h"

namespace webrtc {
namespace {

TEST(CriticalSectionTest, ReentrantAndExclusive) {
    std::unique_ptr<CriticalSectionWrapper> cs(CriticalSectionWrapper::CreateCriticalSection());
    {
        // Nesting two scoped locks on the same thread would hang here unless the section is
        // reentrant; both are released when the block ends.
        CriticalSectionScoped outer(cs.get());
        CriticalSectionScoped inner(cs.get());  // the owner may enter again
    }
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                // Every increment happens under the section, so 4 threads of 10000 increments must
                // sum to exactly 40000; an unguarded ++ could lose some.
                CriticalSectionScoped lock(cs.get());
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(40000, counter);
}

TEST(RWLockTest, ReadersShareWritersExclude) {
    std::unique_ptr<RWLockWrapper> lock(RWLockWrapper::CreateRWLock());
    ASSERT_NE(nullptr, lock);
    {
        ReadLockScoped first(*lock);
        ReadLockScoped second(*lock);  // two readers at once
    }
    int64_t value = 0;
    std::atomic<bool> torn(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                // Each writer adds 1 twice under one write lock, so value is even whenever no
                // writer holds the lock; an odd value seen by a reader would mean it got in
                // between the two additions.
                WriteLockScoped w(*lock);
                value += 1;
                value += 1;
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                ReadLockScoped r(*lock);
                if (value % 2 != 0) torn = true;  // a reader never sees half an update
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(20000, value);
    EXPECT_FALSE(torn);
}

TEST(EventTest, SignalTimeoutAndReset) {
    std::unique_ptr<EventWrapper> event(EventWrapper::Create());
    EXPECT_EQ(kEventTimeout, event->Wait(0));
    event->Set();
    EXPECT_EQ(kEventSignaled, event->Wait(0));
    EXPECT_EQ(kEventTimeout, event->Wait(1));  // auto-reset
    event->Set();
    // Reset clears a pending signal before anyone waits, so the next poll times out.
    event->Reset();
    EXPECT_EQ(kEventTimeout, event->Wait(0));

    // The setter may run before or during Wait; either way the signal is caught well inside the 5
    // s bound.
    std::thread setter([&] { event->Set(); });
    EXPECT_EQ(kEventSignaled, event->Wait(5000));
    setter.join();
}

// Shared by the test and CountRun through the ThreadObj pointer: tick lets the test cut a run's
// wait short, and runs is atomic because the worker increments it while the test reads it.
struct Counter {
    std::unique_ptr<EventWrapper> tick{EventWrapper::Create()};
    std::atomic<int> runs{0};
};

// Each call waits up to 10 ms for tick and then counts one run; returning true keeps the thread
// calling it until it is stopped.
bool CountRun(ThreadObj obj) {
    Counter* c = static_cast<Counter*>(obj);
    c->tick->Wait(10);
    ++c->runs;
    return true;
}

TEST(ThreadTest, RunsUntilStopped) {
    Counter counter;
    std::unique_ptr<ThreadWrapper> thread(ThreadWrapper::CreateThread(CountRun, &counter, kHighestPriority, "Trace"));
    unsigned int id = 0;
    ASSERT_TRUE(thread->Start(id));
    EXPECT_NE(0u, id);
    EXPECT_NE(ThreadWrapper::GetThreadId(), id);
    unsigned int again = 0;
    EXPECT_FALSE(thread->Start(again));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return counter.runs >= 3; }));
    // SetNotAlive asks the loop to end and setting tick ends the pending 10 ms wait, so Stop need
    // not sit out the timeout.
    thread->SetNotAlive();
    counter.tick->Set();
    EXPECT_TRUE(thread->Stop());
    const int runs = counter.runs;
    SleepMs(20);
    EXPECT_EQ(runs, counter.runs);  // nothing runs after Stop returned
}

TEST(ClockTest, SimulatedClockAndNtp) {
    SimulatedClock clock(2500000);  // 2.5 s after 1970
    EXPECT_EQ(2500, clock.TimeInMilliseconds());
    EXPECT_EQ(2500000, clock.TimeInMicroseconds());
    uint32_t secs = 0;
    uint32_t frac = 0;
    clock.CurrentNtp(secs, frac);
    // NTP seconds are offset by kNtpJan1970, so 2.5 s gives the offset plus 2 whole seconds, and
    // the half second is 0x80000000, half of 2^32.
    EXPECT_EQ(kNtpJan1970 + 2, secs);
    EXPECT_EQ(0x80000000u, frac);
    EXPECT_EQ(static_cast<int64_t>(kNtpJan1970 + 2) * 1000 + 500, clock.CurrentNtpInMilliseconds());
    clock.AdvanceTimeMilliseconds(1);
    clock.AdvanceTimeMicroseconds(1);
    EXPECT_EQ(2501001, clock.TimeInMicroseconds());
    clock.CurrentNtp(secs, frac);
    // After 1 ms and 1 µs more the time is 2.501001 s; scaling the fraction by 10^6 and shifting
    // right 32 turns it back into 501001 µs, so the fraction keeps microsecond detail.
    EXPECT_EQ(501001u, static_cast<uint32_t>((static_cast<uint64_t>(frac) * 1000000) >> 32));
}

TEST(ClockTest, RealTimeClockMovesForward) {
    Clock* clock = Clock::GetRealTimeClock();
    EXPECT_EQ(clock, Clock::GetRealTimeClock());
    const int64_t before = clock->TimeInMilliseconds();
    SleepMs(2);
    EXPECT_GE(clock->TimeInMilliseconds(), before + 2);
    uint32_t secs = 0;
    uint32_t frac = 0;
    clock->CurrentNtp(secs, frac);
    EXPECT_GT(secs, kNtpJan1970 + 1600000000u);  // after 2020
}

TEST(RandomTest, SeededSequencesRepeat) {
    std::unique_ptr<RandomSource> a(RandomSource::CreateSeeded(7));
    std::unique_ptr<RandomSource> b(RandomSource::CreateSeeded(7));
    std::unique_ptr<RandomSource> c(RandomSource::CreateSeeded(8));
    int same_as_other_seed = 0;
    for (int i = 0; i < 100; ++i) {
        const uint32_t value = a->Rand32();
        EXPECT_EQ(value, b->Rand32());
        // Counts the steps where seed 8 gives the same value as seed 7; fewer than 3 of 100 allows
        // for chance equality.
        same_as_other_seed += value == c->Rand32();
    }
    EXPECT_LT(same_as_other_seed, 3);
}

TEST(RandomTest, RandBelowStaysInRangeAndCoversIt) {
    std::unique_ptr<RandomSource> random(RandomSource::CreateSeeded(1234));
    // The only value below 1 is 0, and an empty range also yields 0 here.
    EXPECT_EQ(0u, random->RandBelow(0));
    EXPECT_EQ(0u, random->RandBelow(1));
    int histogram[10] = {};
    for (int i = 0; i < 10000; ++i) {
        const uint32_t value = random->RandBelow(10);
        ASSERT_LT(value, 10u);
        ++histogram[value];
    }
    for (int count : histogram) {
        EXPECT_GT(count, 850);  // 1000 expected; a fixed seed keeps this stable
        EXPECT_LT(count, 1150);
    }
    std::set<uint32_t> seen;
    // 1000 draws from 32768 values repeat about 1000·999/2/32768 ≈ 15 times, so about 985 distinct
    // values are expected and more than 950 must appear.
    for (int i = 0; i < 1000; ++i) seen.insert(random->RandBelow(0x8000));
    EXPECT_GT(seen.size(), 950u);
}

TEST(RandomTest, ProcessSourceIsOneObject) {
    RandomSource* process = RandomSource::GetProcessRandom();
    EXPECT_EQ(process, RandomSource::GetProcessRandom());
    std::set<uint32_t> seen;
    for (int i = 0; i < 100; ++i) seen.insert(process->Rand32());
    EXPECT_GT(seen.size(), 95u);
}

TEST(FileTest, WriteRewindAndNames) {
    testsupport::TempDir dir;
    const std::string name = dir.file("f.txt");
    std::unique_ptr<FileWrapper> file(FileWrapper::Create());
    EXPECT_FALSE(file->Open());
    EXPECT_EQ(-1, file->Size());
    EXPECT_FALSE(file->Write("x", 1));
    char current[FileWrapper::kMaxFileNameSize];
    EXPECT_EQ(-1, file->FileName(current, sizeof(current)));

    ASSERT_EQ(0, file->OpenFile(name.c_str(), false));
    EXPECT_TRUE(file->Open());
    EXPECT_TRUE(file->Write("hello world", 11));
    EXPECT_EQ(11, file->Size());
    // After Rewind the next write overwrites from the start instead of appending: the first 5
    // bytes become HELLO and ' world' stays.
    EXPECT_EQ(0, file->Rewind());
    EXPECT_TRUE(file->Write("HELLO", 5));
    EXPECT_EQ(0, file->FileName(current, sizeof(current)));
    EXPECT_EQ(name, current);
    char small[4];
    // Four bytes cannot hold the name and its terminator, so FileName reports -1.
    EXPECT_EQ(-1, file->FileName(small, sizeof(small)));
    EXPECT_EQ(0, file->CloseFile());
    EXPECT_EQ("HELLO world", testsupport::ReadFile(name));

    // Reopened with true, the file keeps its 11 bytes and the next write lands at the end.
    ASSERT_EQ(0, file->OpenFile(name.c_str(), true));
    EXPECT_EQ(11, file->Size());
    file->Write("!", 1);
    file->CloseFile();
    EXPECT_EQ("HELLO world!", testsupport::ReadFile(name));

    // A name of kMaxFileNameSize characters leaves no room for the terminator and is refused, as
    // are an empty and a null name.
    EXPECT_EQ(-1, file->OpenFile(std::string(FileWrapper::kMaxFileNameSize, 'a').c_str(), false));
    EXPECT_EQ(-1, file->OpenFile("", false));
    EXPECT_EQ(-1, file->OpenFile(nullptr, false));
}

}  // namespace
}  // namespace webrtc
