/*
 * Tests thread creation, waiting and killing through the SDL_ thread functions. probe_thread runs
 * inside each created thread and writes the thread's stack size, signal mask and pthread id into a
 * ThreadProbe, setting done last so the creator can poll for it. It returns 77, so the status
 * passed out by SDL_WaitThread can be checked.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "source/os/vorl_os.h"
#include "tests/support/test_support.h"

namespace {

// The created thread writes these fields and the test reads them; the atomics let the test poll
// done without a data race, and mask is read only after the thread has been waited for.
struct ThreadProbe {
    std::atomic<size_t> stack_size{0};
    std::atomic<unsigned long> self{0};
    std::atomic<bool> done{false};
    sigset_t mask;
};

int probe_thread(void* arg) {
    auto* probe = static_cast<ThreadProbe*>(arg);
    pthread_attr_t attr;
    // pthread_getattr_np reports the running thread's own attributes, including the stack size it
    // was actually given.
    pthread_getattr_np(pthread_self(), &attr);
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    // SIG_BLOCK with a null set changes nothing and only copies the current mask out.
    pthread_sigmask(SIG_BLOCK, nullptr, &probe->mask);
    probe->stack_size = size;
    probe->self = static_cast<unsigned long>(pthread_self());
    probe->done = true;
    return 77;
}

TEST(SdlThread, StackSizeIdAndStatus) {
    struct Case {
        int requested;
        size_t expected;
    };
    // Zero and negative requests both fall back to 262144 bytes; a positive size is used as given.
    const Case cases[] = {{0, 262144}, {-5, 262144}, {1048576, 1048576}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        ThreadProbe probe;
        SDL_Thread* thread = SDL_CreateThread(probe_thread, &probe, c.requested);
        ASSERT_NE(thread, nullptr);
        // The id is recorded before SDL_CreateThread returns.
        unsigned long id = SDL_GetThreadID(thread);
        // WaitUntil polls until done is set, so the id and stack size are complete before they are
        // compared.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return probe.done.load(); }));
        EXPECT_EQ(id, static_cast<u32>(probe.self.load()));
        EXPECT_EQ(probe.stack_size.load(), c.expected);
        int status = 0;
        SDL_WaitThread(thread, &status);
        EXPECT_EQ(status, 77);
    }
}

TEST(SdlThread, WorkerThreadsBlockAsynchronousSignalsOnly) {
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    ThreadProbe probe;
    SDL_Thread* thread = SDL_CreateThread(probe_thread, &probe, 0);
    ASSERT_NE(thread, nullptr);
    SDL_WaitThread(thread, nullptr);
    // Each listed asynchronous signal must be blocked in the worker, while SIGUSR1 keeps whatever
    // state the creating thread had.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGCHLD, SIGWINCH, SIGVTALRM, SIGPROF}) {
        EXPECT_EQ(sigismember(&probe.mask, sig), 1) << sig;
    }
    EXPECT_EQ(sigismember(&probe.mask, SIGUSR1), sigismember(&before, SIGUSR1));
    // The creator's own mask is unchanged.
    sigset_t after;
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT));
}

TEST(SdlThread, CallerIdAndNullThread) {
    EXPECT_EQ(SDL_ThreadID(), static_cast<unsigned long>(pthread_self()));
    // A null thread gives the caller's own id; waiting on or killing null must simply return.
    EXPECT_EQ(SDL_GetThreadID(nullptr), SDL_ThreadID());
    SDL_WaitThread(nullptr, nullptr);
    SDL_KillThread(nullptr);
    EXPECT_EQ(SDL_ThreadsInit(), 0);
    SDL_ThreadsQuit();
}

int wait_forever(void* arg) {
    SDL_SemWait(static_cast<SDL_sem*>(arg));
    return 1;
}

TEST(SdlThread, KillEndsAThreadBlockedInAWait) {
    SDL_sem* never = SDL_CreateSemaphore(0);
    // The thread blocks on a semaphore of 0 that nobody posts, so only the kill can end it.
    SDL_Thread* thread = SDL_CreateThread(wait_forever, never, 0);
    ASSERT_NE(thread, nullptr);
    SDL_KillThread(thread);  // returns only once the thread has ended
    SDL_DestroySemaphore(never);
}

TEST(SdlThread, ImpossibleStackSizeFailsWithText) {
    ThreadProbe probe;
    // A 1-byte stack cannot be set, so creation returns null and the error text carries the
    // requested size.
    EXPECT_EQ(SDL_CreateThread(probe_thread, &probe, 1), nullptr);
    EXPECT_STREQ(SDL_GetError(), "set stacksize fail 1");
}

}  // namespace
