// Unnamed process-private semaphores; interrupted waits are resumed.
#include <errno.h>
#include <string.h>
#include <time.h>

#include "source/os/sdl_record.h"
#include "source/os/vorl_clock.h"
#include "source/os/vorl_os.h"

namespace {

const char kNullSem[] = "Passed a NULL semaphore";

}  // namespace

extern "C" {

SDL_sem* SDL_CreateSemaphore(u32 initial_value) {
    // The 0 second argument keeps the semaphore to this process's threads; the initial count is
    // captured by value for the init lambda.
    return sdl_new_record<SDL_sem>([initial_value](SDL_sem* s) { return sem_init(&s->sem, 0, initial_value) == 0; },
                                   "sem_init() failed");
}

void SDL_DestroySemaphore(SDL_sem* sem) {
    sdl_delete_record(sem, [](SDL_sem* s) { sem_destroy(&s->sem); });
}

int SDL_SemWait(SDL_sem* sem) {
    if (!sem) {
        SDL_SetError(kNullSem);
        return -1;
    }
    int rc;
    do {
        rc = sem_wait(&sem->sem);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        SDL_SetError("sem_wait() failed");
        return -1;
    }
    return 0;
}

int SDL_SemTryWait(SDL_sem* sem) {
    if (!sem) {
        SDL_SetError(kNullSem);
        return -1;
    }
    int rc;
    do {
        rc = sem_trywait(&sem->sem);
    } while (rc != 0 && errno == EINTR);
    // Every failure other than an interruption gives 1 with the error text untouched, including a
    // count of zero.
    return rc == 0 ? 0 : 1;
}

int SDL_SemWaitTimeout(SDL_sem* sem, u32 ms) {
    if (!sem) {
        SDL_SetError(kNullSem);
        return -1;
    }
    // Both edge values are handed off before any deadline is computed: 0 never blocks,
    // SDL_MUTEX_MAXWAIT blocks without a limit.
    if (ms == 0) return SDL_SemTryWait(sem);
    if (ms == SDL_MUTEX_MAXWAIT) return SDL_SemWait(sem);
    // A monotonic deadline: setting the time of day neither shortens nor stretches it.
    timespec deadline = vorl_deadline_after_ms(ms);
    int rc;
    do {
        rc = sem_clockwait(&sem->sem, CLOCK_MONOTONIC, &deadline);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return 0;
    if (errno == ETIMEDOUT) return -1;  // errno tells the caller; the error text stays
    char text[128];
    SDL_SetError("%s", strerror_r(errno, text, sizeof text));
    return -1;
}

int SDL_SemPost(SDL_sem* sem) {
    if (!sem) {
        SDL_SetError(kNullSem);
        return -1;
    }
    if (sem_post(&sem->sem) != 0) {
        SDL_SetError("sem_post() failed");
        return -1;
    }
    return 0;
}

u32 SDL_SemValue(SDL_sem* sem) {
    int value = 0;
    if (sem) sem_getvalue(&sem->sem, &value);
    // POSIX lets sem_getvalue report waiting threads as a negative count; that is shown as 0, as
    // is a null semaphore.
    return value < 0 ? 0 : static_cast<u32>(value);
}

}  // extern "C"
