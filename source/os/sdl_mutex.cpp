// Recursive mutexes, condition variables and reader/writer locks.
#include <errno.h>
#include <time.h>

#include "source/os/sdl_record.h"
#include "source/os/vorl_clock.h"
#include "source/os/vorl_os.h"

namespace {

// The null-argument texts are shared: the mutex text is set by the mutex calls and by
// wait_arguments, and the parameter text only by the reader/writer lock calls.
const char kNullMutex[] = "Passed a NULL mutex";
const char kNullCond[] = "Passed a NULL condition variable";
const char kNullParam[] = "Null param";

// Runs one condition-variable call: 0, or -1 with `what` as the text.
int cond_call(SDL_cond* cond, int (*op)(pthread_cond_t*), const char* what) {
    if (!cond) {
        SDL_SetError(kNullCond);
        return -1;
    }
    // pthread_cond_signal and pthread_cond_broadcast return an error number rather than -1 with
    // errno, so any nonzero result is a failure; the number is dropped and only -1 reaches the
    // caller.
    if (op(&cond->cond) != 0) {
        SDL_SetError(what);
        return -1;
    }
    return 0;
}

// A wait needs both: true when they are there, else the text for the missing one.
bool wait_arguments(SDL_cond* cond, SDL_mutex* mutex) {
    // Only one text is set: when both are null, the condition's text is the one kept.
    if (!cond) SDL_SetError(kNullCond);
    else if (!mutex) SDL_SetError(kNullMutex);
    return cond && mutex;
}

// Runs one reader/writer lock call: 0, or its error number with `what` as the text.
int rwlock_call(SDL_rwlock* lock, int (*op)(pthread_rwlock_t*), const char* what) {
    if (!lock) {
        SDL_SetError(kNullParam);
        return -1;
    }
    // The POSIX error number is passed on unchanged, so a busy try lock returns EBUSY, a positive
    // value, while a null lock gives -1.
    int rc = op(&lock->lock);
    if (rc != 0) SDL_SetError(what);
    return rc;
}

}  // namespace

extern "C" {

SDL_mutex* SDL_CreateMutex(void) {
    return sdl_new_record<SDL_mutex>(
        [](SDL_mutex* m) {
            pthread_mutexattr_t attr;
            pthread_mutexattr_init(&attr);
            // Recursive: the holding thread may lock again and must unlock once per lock before
            // another thread can take it.
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
            bool ok = pthread_mutex_init(&m->id, &attr) == 0;
            // The attribute is needed only during init and is destroyed on either result; a false
            // return makes sdl_new_record set the text and free the record.
            pthread_mutexattr_destroy(&attr);
            return ok;
        },
        "pthread_mutex_init() failed");
}

void SDL_DestroyMutex(SDL_mutex* mutex) {
    sdl_delete_record(mutex, [](SDL_mutex* m) { pthread_mutex_destroy(&m->id); });
}

int SDL_mutexP(SDL_mutex* mutex) {
    if (!mutex) {
        SDL_SetError(kNullMutex);
        return -1;
    }
    if (pthread_mutex_lock(&mutex->id) != 0) {
        SDL_SetError("pthread_mutex_lock() failed");
        return -1;
    }
    // Written only after the lock is held, so only the holder writes it; a nested lock rewrites it
    // with the same thread.
    mutex->owner = pthread_self();
    return 0;
}

int SDL_mutexV(SDL_mutex* mutex) {
    if (!mutex) {
        SDL_SetError(kNullMutex);
        return -1;
    }
    // The owner is cleared while this thread still holds the mutex; clearing it after the unlock
    // could erase the owner another thread has just written.
    pthread_t owner = mutex->owner;
    mutex->owner = 0;
    if (pthread_mutex_unlock(&mutex->id) != 0) {
        mutex->owner = owner;  // not ours to unlock: leave the record as it was
        SDL_SetError("pthread_mutex_unlock() failed");
        return -1;
    }
    return 0;
}

SDL_cond* SDL_CreateCond(void) {
    return sdl_new_record<SDL_cond>([](SDL_cond* c) { return pthread_cond_init(&c->cond, nullptr) == 0; },
                                    "pthread_cond_init() failed");
}

void SDL_DestroyCond(SDL_cond* cond) {
    sdl_delete_record(cond, [](SDL_cond* c) { pthread_cond_destroy(&c->cond); });
}

int SDL_CondSignal(SDL_cond* cond) { return cond_call(cond, pthread_cond_signal, "pthread_cond_signal() failed"); }

int SDL_CondBroadcast(SDL_cond* cond) { return cond_call(cond, pthread_cond_broadcast, "pthread_cond_broadcast() failed"); }

int SDL_CondWait(SDL_cond* cond, SDL_mutex* mutex) {
    if (!wait_arguments(cond, mutex)) return -1;
    if (pthread_cond_wait(&cond->cond, &mutex->id) != 0) {
        SDL_SetError("pthread_cond_wait() failed");
        return -1;
    }
    // pthread_cond_wait returns with the mutex held again, so the waking thread records itself as
    // owner.
    mutex->owner = pthread_self();
    return 0;
}

int SDL_CondWaitTimeout(SDL_cond* cond, SDL_mutex* mutex, u32 ms) {
    if (!wait_arguments(cond, mutex)) return -1;
    // The monotonic clock keeps the wait its length when the time of day is set.
    timespec deadline = vorl_deadline_after_ms(ms);
    int rc;
    // Each retry after EINTR reuses the same absolute deadline, so an interruption does not
    // restart the full wait.
    do {
        rc = pthread_cond_clockwait(&cond->cond, &mutex->id, CLOCK_MONOTONIC, &deadline);
    } while (rc == EINTR);
    // The mutex is held again on every return from the wait, timeout included, so the owner is set
    // before the result is sorted.
    mutex->owner = pthread_self();
    if (rc == 0) return 0;
    // A timeout is not an error: the error text is left as it was.
    if (rc == ETIMEDOUT) return SDL_MUTEX_TIMEDOUT;
    SDL_SetError("pthread_cond_timedwait() failed");
    return -1;
}

SDL_rwlock* SDL_CreateRwlock(void) {
    return sdl_new_record<SDL_rwlock>([](SDL_rwlock* l) { return pthread_rwlock_init(&l->lock, nullptr) == 0; },
                                      "pthread_rwlock_init failed");
}

void SDL_DestroyRwlock(SDL_rwlock* lock) {
    sdl_delete_record(lock, [](SDL_rwlock* l) { pthread_rwlock_destroy(&l->lock); });
}

int SDL_RwlockRdlock(SDL_rwlock* lock) { return rwlock_call(lock, pthread_rwlock_rdlock, "pthread_rwlock_rdlock failed"); }

int SDL_RwlockWrlock(SDL_rwlock* lock) { return rwlock_call(lock, pthread_rwlock_wrlock, "pthread_rwlock_wrlock failed"); }

int SDL_RwlockTryrdlock(SDL_rwlock* lock) {
    return rwlock_call(lock, pthread_rwlock_tryrdlock, "pthread_rwlock_tryrdlock failed");
}

int SDL_RwlockTrywrlock(SDL_rwlock* lock) {
    return rwlock_call(lock, pthread_rwlock_trywrlock, "pthread_rwlock_trywrlock failed");
}

int SDL_RwlockUnlock(SDL_rwlock* lock) {
    int rc = rwlock_call(lock, pthread_rwlock_unlock, "pthread_rwlock_unlock failed");
    // Unlike the lock calls, every failure here, a POSIX error number included, becomes -1.
    return rc == 0 ? 0 : -1;
}

}  // extern "C"
