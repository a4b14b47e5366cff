// Binary semaphores of the platform stand-in, available at creation.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "hux/include/hux.h"

namespace {

// Take waits under the lock until available is set and then clears it. Give sets it and wakes one
// waiter, so two gives in a row still allow only one take.
struct BinarySemaphore {
    std::mutex lock;
    std::condition_variable cv;
    // Starts true, so the first take succeeds without any give.
    bool available = true;
};

BinarySemaphore* as_sem(SEMHANDLE h) { return static_cast<BinarySemaphore*>(h); }

}  // namespace

extern "C" {

BOOL32 HuxSemBCreate(SEMHANDLE* phSem) {
    // A null out-pointer fails before anything is allocated.
    if (phSem == nullptr) return FALSE;
    *phSem = new BinarySemaphore;
    return TRUE;
}

BOOL32 HuxSemTake(SEMHANDLE hSem) {
    BinarySemaphore* sem = as_sem(hSem);
    if (sem == nullptr) return FALSE;
    std::unique_lock<std::mutex> guard(sem->lock);
    // The predicate form rechecks available after each wakeup, so a spurious wakeup never claims
    // the semaphore.
    sem->cv.wait(guard, [sem] { return sem->available; });
    sem->available = false;
    return TRUE;
}

BOOL32 HuxSemTakeByTime(SEMHANDLE hSem, uint32_t dwMilliseconds) {
    BinarySemaphore* sem = as_sem(hSem);
    if (sem == nullptr) return FALSE;
    std::unique_lock<std::mutex> guard(sem->lock);
    // condition_variable::wait_for measures on the steady clock
    if (!sem->cv.wait_for(guard, std::chrono::milliseconds(dwMilliseconds), [sem] { return sem->available; })) {
        // On timeout available is left untouched. With a wait of 0 ms the predicate is checked
        // once, so the call returns at once.
        return FALSE;
    }
    sem->available = false;
    return TRUE;
}

BOOL32 HuxSemGive(SEMHANDLE hSem) {
    BinarySemaphore* sem = as_sem(hSem);
    if (sem == nullptr) return FALSE;
    {
        std::lock_guard<std::mutex> guard(sem->lock);
        sem->available = true;
    }
    // Notified after the lock is released, so the woken waiter can take the mutex straight away.
    sem->cv.notify_one();
    return TRUE;
}

BOOL32 HuxSemDelete(SEMHANDLE hSem) {
    BinarySemaphore* sem = as_sem(hSem);
    if (sem == nullptr) return FALSE;
    delete sem;
    return TRUE;
}

}  // extern "C"
