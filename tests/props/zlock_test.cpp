// Mutex wrapper: exclusion between threads and the polled, timed try.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "props/telk.h"
#include "tests/support/test_support.h"

namespace {

// Reading the counter and storing it back are separate steps, so without exclusion the four
// threads would lose updates; 4 × 10000 increments must give 40000.
TEST(ZLockTest, ExcludesThreads) {
    ZLock* lock = nullptr;
    ASSERT_EQ(ZLockInit(&lock), 0);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                ZLockAcquire(lock);
                long seen = counter;
                counter = seen + 1;
                ZLockRelease(lock);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
    ZLockDestroy(&lock);
    EXPECT_EQ(lock, nullptr);
}

TEST(ZLockTest, TryTimesOutWhileAnotherThreadHoldsIt) {
    ZLock* lock = nullptr;
    ASSERT_EQ(ZLockInit(&lock), 0);
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        ZLockAcquire(lock);
        held = true;
        // The holder waits at most 10 seconds for the flag, so a failing test cannot hang.
        testsupport::WaitUntil([&] { return release.load(); }, std::chrono::seconds(10));
        ZLockRelease(lock);
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return held.load(); }));
    // The try comes only after the holder reports the lock taken, so it must wait out its
    // time-out.
    EXPECT_EQ(ZLockTryAcquire(lock, 2000), ZLOCK_TRY_TIMEOUT);
    release = true;
    holder.join();
    EXPECT_EQ(ZLockTryAcquire(lock, 2000), 0);
    EXPECT_EQ(ZLockRelease(lock), 0);
    EXPECT_EQ(ZLockTryAcquire(lock, 0), 0) << "time-out 0 waits";
    EXPECT_EQ(ZLockRelease(lock), 0);
    ZLockDestroy(&lock);
}

// Each function reports a null lock with its own code; Destroy accepts both a null argument and a
// pointer to null.
TEST(ZLockTest, AbsentArgumentsGiveTheirOwnCodes) {
    EXPECT_EQ(ZLockInit(nullptr), ZLOCK_INIT_NO_OUT);
    EXPECT_EQ(ZLockAcquire(nullptr), ZLOCK_ACQUIRE_NO_LOCK);
    EXPECT_EQ(ZLockTryAcquire(nullptr, 10), ZLOCK_TRY_NO_LOCK);
    EXPECT_EQ(ZLockRelease(nullptr), ZLOCK_RELEASE_NO_LOCK);
    ZLockDestroy(nullptr);
    ZLock* none = nullptr;
    ZLockDestroy(&none);
}

}  // namespace
