// Recursive mutexes, condition variables and reader/writer locks.
#include <errno.h>
#include <stdlib.h>
#include <time.h>

#include "source/os/vorl_clock.h"
#include "source/os/vorl_os.h"

namespace {

const char kNullMutex[] = "Passed a NULL mutex";
const char kNullCond[] = "Passed a NULL condition variable";
const char kNullParam[] = "Null param";

// Runs one reader/writer lock call: 0, or its error number with `what` as the text.
int rwlock_call(SDL_rwlock* lock, int (*op)(pthread_rwlock_t*), const char* what) {
    if (!lock) {
        SDL_SetError(kNullParam);
        return -1;
    }
    int rc = op(&lock->lock);
    if (rc != 0) SDL_SetError(what);
    return rc;
}

}  // namespace

extern "C" {

SDL_mutex* SDL_CreateMutex(void) {
    auto* mutex = static_cast<SDL_mutex*>(calloc(1, sizeof(SDL_mutex)));
    if (!mutex) {
        SDL_Error(0);
        return nullptr;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (pthread_mutex_init(&mutex->id, &attr) != 0) {
        SDL_SetError("pthread_mutex_init() failed");
        pthread_mutexattr_destroy(&attr);
        free(mutex);
        return nullptr;
    }
    pthread_mutexattr_destroy(&attr);
    return mutex;
}

void SDL_DestroyMutex(SDL_mutex* mutex) {
    if (!mutex) return;
    pthread_mutex_destroy(&mutex->id);
    free(mutex);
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
    mutex->owner = pthread_self();
    return 0;
}

int SDL_mutexV(SDL_mutex* mutex) {
    if (!mutex) {
        SDL_SetError(kNullMutex);
        return -1;
    }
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
    auto* cond = static_cast<SDL_cond*>(calloc(1, sizeof(SDL_cond)));
    if (!cond) {
        SDL_Error(0);
        return nullptr;
    }
    if (pthread_cond_init(&cond->cond, nullptr) != 0) {
        SDL_SetError("pthread_cond_init() failed");
        free(cond);
        return nullptr;
    }
    return cond;
}

void SDL_DestroyCond(SDL_cond* cond) {
    if (!cond) return;
    pthread_cond_destroy(&cond->cond);
    free(cond);
}

int SDL_CondSignal(SDL_cond* cond) {
    if (!cond) {
        SDL_SetError(kNullCond);
        return -1;
    }
    if (pthread_cond_signal(&cond->cond) != 0) {
        SDL_SetError("pthread_cond_signal() failed");
        return -1;
    }
    return 0;
}

int SDL_CondBroadcast(SDL_cond* cond) {
    if (!cond) {
        SDL_SetError(kNullCond);
        return -1;
    }
    if (pthread_cond_broadcast(&cond->cond) != 0) {
        SDL_SetError("pthread_cond_broadcast() failed");
        return -1;
    }
    return 0;
}

int SDL_CondWait(SDL_cond* cond, SDL_mutex* mutex) {
    if (!cond) {
        SDL_SetError(kNullCond);
        return -1;
    }
    if (!mutex) {
        SDL_SetError(kNullMutex);
        return -1;
    }
    if (pthread_cond_wait(&cond->cond, &mutex->id) != 0) {
        SDL_SetError("pthread_cond_wait() failed");
        return -1;
    }
    mutex->owner = pthread_self();
    return 0;
}

int SDL_CondWaitTimeout(SDL_cond* cond, SDL_mutex* mutex, u32 ms) {
    if (!cond) {
        SDL_SetError(kNullCond);
        return -1;
    }
    if (!mutex) {
        SDL_SetError(kNullMutex);
        return -1;
    }
    // The monotonic clock keeps the wait its length when the time of day is set.
    timespec deadline = vorl_deadline_after_ms(ms);
    int rc;
    do {
        rc = pthread_cond_clockwait(&cond->cond, &mutex->id, CLOCK_MONOTONIC, &deadline);
    } while (rc == EINTR);
    mutex->owner = pthread_self();
    if (rc == 0) return 0;
    if (rc == ETIMEDOUT) return SDL_MUTEX_TIMEDOUT;
    SDL_SetError("pthread_cond_timedwait() failed");
    return -1;
}

SDL_rwlock* SDL_CreateRwlock(void) {
    auto* lock = static_cast<SDL_rwlock*>(calloc(1, sizeof(SDL_rwlock)));
    if (!lock) {
        SDL_Error(0);
        return nullptr;
    }
    if (pthread_rwlock_init(&lock->lock, nullptr) != 0) {
        SDL_SetError("pthread_rwlock_init failed");
        free(lock);
        return nullptr;
    }
    return lock;
}

void SDL_DestroyRwlock(SDL_rwlock* lock) {
    if (!lock) return;
    pthread_rwlock_destroy(&lock->lock);
    free(lock);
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
    return rc == 0 ? 0 : -1;
}

}  // extern "C"
