// Process-private mutex with a polled, timed try.
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include "props/telk.h"
#include "props/telk_private.h"

// Opaque handle behind ZLock; callers only ever hold pointers to it.
struct tagZLock {
    pthread_mutex_t mutex;
};

namespace {

// Creation and destruction of handles do not interleave.
pthread_mutex_t g_tHandleLock = PTHREAD_MUTEX_INITIALIZER;

// Sleep between trylock attempts in ZLockTryAcquire, so a timeout can be overshot by about this
// much plus scheduling delay.
const long kPollMicroseconds = 500;

}  // namespace

extern "C" {

uint64_t ZTimeNowUs(void) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Monotonic microseconds: tv_sec 2 with tv_nsec 1500 gives 2000001.
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void ZTimePause(void) {
    timespec pause = {0, kPollMicroseconds * 1000};
    nanosleep(&pause, nullptr);
}

int ZLockInit(ZLock** lock) {
    if (lock == nullptr) return ZLOCK_INIT_NO_OUT;
    ZLock* created = static_cast<ZLock*>(ZSAlloc(sizeof(ZLock), nullptr));
    if (created == nullptr) return ZLOCK_INIT_NO_MEMORY;
    int result = pthread_mutex_init(&created->mutex, nullptr);
    // On a mutex failure the pthread error code is returned and *lock is left untouched.
    if (result != 0) {
        ZSFree(created, nullptr);
        return result;
    }
    // The handle is stored under the same global lock that ZLockDestroy takes to read and clear
    // it.
    pthread_mutex_lock(&g_tHandleLock);
    *lock = created;
    pthread_mutex_unlock(&g_tHandleLock);
    return 0;
}

int ZLockAcquire(ZLock* lock) {
    if (lock == nullptr) return ZLOCK_ACQUIRE_NO_LOCK;
    return pthread_mutex_lock(&lock->mutex);
}

int ZLockTryAcquire(ZLock* lock, uint32_t timeoutUs) {
    if (lock == nullptr) return ZLOCK_TRY_NO_LOCK;
    // A zero timeout waits without limit instead of trying once.
    if (timeoutUs == 0) return ZLockAcquire(lock);
    uint64_t start = ZTimeNowUs();
    for (;;) {
        int result = pthread_mutex_trylock(&lock->mutex);
        if (result == 0) return 0;
        if (result != EBUSY) return ZLOCK_TRY_FAILED;
        // With timeoutUs 1200, tries run at roughly 0, 500, 1000 and 1500 microseconds before the
        // timeout is reported.
        if (ZTimeNowUs() - start >= timeoutUs) return ZLOCK_TRY_TIMEOUT;
        ZTimePause();
    }
}

int ZLockRelease(ZLock* lock) {
    if (lock == nullptr) return ZLOCK_RELEASE_NO_LOCK;
    return pthread_mutex_unlock(&lock->mutex);
}

void ZLockDestroy(ZLock** lock) {
    if (lock == nullptr) return;
    pthread_mutex_lock(&g_tHandleLock);
    // Nulling the caller's variable under the global lock means a second destroy through it finds
    // null and frees nothing.
    ZLock* held = *lock;
    *lock = nullptr;
    pthread_mutex_unlock(&g_tHandleLock);
    if (held == nullptr) return;
    pthread_mutex_destroy(&held->mutex);
    ZSFree(held, nullptr);
}

}  // extern "C"
