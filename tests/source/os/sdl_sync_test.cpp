/*
 * Tests the mutex, condition variable, read-write lock and semaphore wrappers from vorl_os.h,
 * mostly by driving them from a second std::thread that is joined before results are checked. The
 * mutex is recursive and records its owning thread in an owner field, which the tests read
 * directly. A helper probes the underlying pthread mutex from another thread to see whether it is
 * really free. A table checks that each wrapper given null returns -1 and leaves a fixed error
 * text; timed waits, broadcast, try-lock results and semaphore counting follow.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "source/os/vorl_os.h"
#include "tests/support/test_support.h"

namespace {

// Whether another thread could take the mutex right now.
bool free_for_other_thread(SDL_mutex* mutex) {
    // The raw pthread mutex is tried from a fresh thread, because the recursive mutex would let
    // its owner in again; a successful try is unlocked at once, so the probe leaves the mutex as
    // it found it.
    bool got = false;
    std::thread([&] {
        if (pthread_mutex_trylock(&mutex->id) == 0) {
            got = true;
            pthread_mutex_unlock(&mutex->id);
        }
    }).join();
    return got;
}

TEST(SdlMutex, RecursiveLockNeedsAsManyUnlocks) {
    SDL_mutex* mutex = SDL_CreateMutex();
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(SDL_mutexP(mutex), 0);
    // owner holds the locking thread's pthread id and goes back to 0 only when the last nested
    // lock is released.
    EXPECT_EQ(mutex->owner, pthread_self());
    ASSERT_EQ(SDL_mutexP(mutex), 0);
    ASSERT_EQ(SDL_mutexV(mutex), 0);
    // After one unlock of two nested locks, another thread must still be kept out.
    EXPECT_FALSE(free_for_other_thread(mutex));
    ASSERT_EQ(SDL_mutexV(mutex), 0);
    EXPECT_EQ(mutex->owner, 0u);
    EXPECT_TRUE(free_for_other_thread(mutex));
    SDL_DestroyMutex(mutex);
}

TEST(SdlMutex, UnlockByAStrangerFails) {
    SDL_mutex* mutex = SDL_CreateMutex();
    SDL_mutexP(mutex);
    int result = 0;
    std::string text;
    std::thread([&] {
        // A thread that does not own the mutex gets -1 and a text naming the failed pthread
        // unlock; the owner stays the main thread, which then unlocks normally.
        result = SDL_mutexV(mutex);
        text = SDL_GetError();
    }).join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(text, "pthread_mutex_unlock() failed");
    EXPECT_EQ(mutex->owner, pthread_self());
    SDL_mutexV(mutex);
    SDL_DestroyMutex(mutex);
}

TEST(SdlNullArguments, FailWithTheirTexts) {
    struct Case {
        const char* name;
        std::function<int()> call;
        const char* text;
    };
    const Case cases[] = {
        {"mutexP", [] { return SDL_mutexP(nullptr); }, "Passed a NULL mutex"},
        {"mutexV", [] { return SDL_mutexV(nullptr); }, "Passed a NULL mutex"},
        {"CondSignal", [] { return SDL_CondSignal(nullptr); }, "Passed a NULL condition variable"},
        {"CondBroadcast", [] { return SDL_CondBroadcast(nullptr); }, "Passed a NULL condition variable"},
        {"CondWait", [] { return SDL_CondWait(nullptr, nullptr); }, "Passed a NULL condition variable"},
        {"CondWaitTimeout", [] { return SDL_CondWaitTimeout(nullptr, nullptr, 1); }, "Passed a NULL condition variable"},
        {"RwlockRdlock", [] { return SDL_RwlockRdlock(nullptr); }, "Null param"},
        {"RwlockWrlock", [] { return SDL_RwlockWrlock(nullptr); }, "Null param"},
        {"RwlockTryrdlock", [] { return SDL_RwlockTryrdlock(nullptr); }, "Null param"},
        {"RwlockTrywrlock", [] { return SDL_RwlockTrywrlock(nullptr); }, "Null param"},
        {"RwlockUnlock", [] { return SDL_RwlockUnlock(nullptr); }, "Null param"},
        {"SemWait", [] { return SDL_SemWait(nullptr); }, "Passed a NULL semaphore"},
        {"SemTryWait", [] { return SDL_SemTryWait(nullptr); }, "Passed a NULL semaphore"},
        {"SemWaitTimeout", [] { return SDL_SemWaitTimeout(nullptr, 5); }, "Passed a NULL semaphore"},
        {"SemPost", [] { return SDL_SemPost(nullptr); }, "Passed a NULL semaphore"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first ensures the text read after the call was set by that call, not left over
        // from an earlier case.
        SDL_ClearError();
        EXPECT_EQ(c.call(), -1);
        EXPECT_STREQ(SDL_GetError(), c.text);
    }
    // These calls return no error: the value of a null semaphore reads 0, and each destroy on null
    // must simply return.
    EXPECT_EQ(SDL_SemValue(nullptr), 0u);
    SDL_DestroyMutex(nullptr);
    SDL_DestroyCond(nullptr);
    SDL_DestroyRwlock(nullptr);
    SDL_DestroySemaphore(nullptr);
}

TEST(SdlCond, TimedWaitReportsTimeoutAndSignal) {
    SDL_mutex* mutex = SDL_CreateMutex();
    SDL_cond* cond = SDL_CreateCond();
    ASSERT_TRUE(mutex && cond);

    SDL_mutexP(mutex);
    // Nobody signals, so the 20 ms wait must end with SDL_MUTEX_TIMEDOUT and hold the mutex again
    // on return.
    EXPECT_EQ(SDL_CondWaitTimeout(cond, mutex, 20), SDL_MUTEX_TIMEDOUT);
    EXPECT_EQ(mutex->owner, pthread_self());

    // The signaller needs the mutex, which the waiter gives up only inside the wait, so
    // the signal cannot be lost.
    bool flag = false;
    std::thread signaller([&] {
        SDL_mutexP(mutex);
        flag = true;
        SDL_CondSignal(cond);
        SDL_mutexV(mutex);
    });
    // Looping on flag covers spurious wakeups; the 10 s timeout only bounds a hung test, and any
    // nonzero result ends the loop so the check below reports it.
    int result = 0;
    while (!flag && result == 0) result = SDL_CondWaitTimeout(cond, mutex, 10000);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(flag);
    SDL_mutexV(mutex);
    signaller.join();

    SDL_DestroyCond(cond);
    SDL_DestroyMutex(mutex);
}

TEST(SdlCond, BroadcastWakesEveryWaiter) {
    SDL_mutex* mutex = SDL_CreateMutex();
    SDL_cond* cond = SDL_CreateCond();
    bool go = false;
    int woken = 0;
    std::thread waiters[3];
    for (auto& w : waiters) {
        w = std::thread([&] {
            // Each waiter tests go under the mutex before waiting, so a waiter that starts after
            // the broadcast sees go set and never blocks.
            SDL_mutexP(mutex);
            while (!go) SDL_CondWait(cond, mutex);
            ++woken;
            SDL_mutexV(mutex);
        });
    }
    SDL_mutexP(mutex);
    // go is set while the mutex is held, so no waiter can test it and then sleep past the
    // broadcast.
    go = true;
    EXPECT_EQ(SDL_CondBroadcast(cond), 0);
    SDL_mutexV(mutex);
    for (auto& w : waiters) w.join();
    // woken changes only under the mutex, and the joins make its final value visible here.
    EXPECT_EQ(woken, 3);
    SDL_DestroyCond(cond);
    SDL_DestroyMutex(mutex);
}

TEST(SdlRwlock, TryVariantsReturnTheBusyNumber) {
    SDL_rwlock* lock = SDL_CreateRwlock();
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(SDL_RwlockRdlock(lock), 0);
    int wr = 0, rd = 0;
    std::thread([&] {
        // While another thread holds a read lock, a write try returns EBUSY as its value rather
        // than -1; a second reader succeeds and is released at once.
        wr = SDL_RwlockTrywrlock(lock);
        rd = SDL_RwlockTryrdlock(lock);
        if (rd == 0) SDL_RwlockUnlock(lock);
    }).join();
    EXPECT_EQ(wr, EBUSY);
    EXPECT_EQ(rd, 0);
    EXPECT_EQ(SDL_RwlockUnlock(lock), 0);

    ASSERT_EQ(SDL_RwlockWrlock(lock), 0);
    std::string text;
    std::thread([&] {
        // Under a write lock, a read try also returns EBUSY and leaves a text naming the failed
        // call.
        rd = SDL_RwlockTryrdlock(lock);
        text = SDL_GetError();
    }).join();
    EXPECT_EQ(rd, EBUSY);
    EXPECT_EQ(text, "pthread_rwlock_tryrdlock failed");
    EXPECT_EQ(SDL_RwlockUnlock(lock), 0);
    SDL_DestroyRwlock(lock);
}

TEST(SdlSemaphore, WaitVariants) {
    SDL_sem* sem = SDL_CreateSemaphore(2);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(SDL_SemValue(sem), 2u);
    EXPECT_EQ(SDL_SemTryWait(sem), 0);
    // The count starts at 2: the try-wait and the wait with SDL_MUTEX_MAXWAIT each take one,
    // leaving 0.
    EXPECT_EQ(SDL_SemWaitTimeout(sem, SDL_MUTEX_MAXWAIT), 0);
    // On an empty semaphore, the try-wait and a zero timeout both return 1, not -1.
    EXPECT_EQ(SDL_SemTryWait(sem), 1);
    EXPECT_EQ(SDL_SemWaitTimeout(sem, 0), 1);

    // A timed-out wait leaves the error text alone and says ETIMEDOUT in errno.
    SDL_SetError("earlier text");
    errno = 0;
    // A real 50 ms timeout returns -1 with errno set to ETIMEDOUT, and the text set just before
    // survives.
    EXPECT_EQ(SDL_SemWaitTimeout(sem, 50), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_STREQ(SDL_GetError(), "earlier text");

    EXPECT_EQ(SDL_SemPost(sem), 0);
    // One post raises the count from 0 to 1, which the next wait consumes.
    EXPECT_EQ(SDL_SemValue(sem), 1u);
    EXPECT_EQ(SDL_SemWait(sem), 0);
    SDL_DestroySemaphore(sem);
}

TEST(SdlSemaphore, PostFromAnotherThreadEndsATimedWait) {
    SDL_sem* sem = SDL_CreateSemaphore(0);
    std::thread poster([&] { SDL_SemPost(sem); });
    // The post may land before or after the wait begins; either way the wait must return 0 within
    // 10 s.
    EXPECT_EQ(SDL_SemWaitTimeout(sem, 10000), 0);
    poster.join();
    SDL_DestroySemaphore(sem);
}

}  // namespace
