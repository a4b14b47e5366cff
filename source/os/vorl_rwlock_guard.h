/*
 * vorl_rwlock_guard.h - the one scoped guard for a reader/writer lock (an instance's or
 * a layer's): taken by the constructor, let go by the destructor or earlier by
 * unlock(), so the take and the release of a lock are read in one scope. A function
 * that must let go of a lock its caller holds, for a call that may take it itself, does
 * so through vorl_rwlock_released, which takes it back before returning.
 */
#ifndef SOURCE_OS_VORL_RWLOCK_GUARD_H
#define SOURCE_OS_VORL_RWLOCK_GUARD_H

#include "source/os/vorl_os.h"

#ifdef __cplusplus
class vorl_rwlock_guard {
public:
    enum mode { read, write };

    /* Takes `lock` (null: nothing) for reading or writing. */
    vorl_rwlock_guard(vorl_rwlock_t* lock, mode how) : lock_(lock), how_(how) { relock(); }
    ~vorl_rwlock_guard() { unlock(); }
    vorl_rwlock_guard(const vorl_rwlock_guard&) = delete;
    vorl_rwlock_guard& operator=(const vorl_rwlock_guard&) = delete;

    /* Lets go early; the destructor then does nothing. */
    void unlock() {
        if (held_) SDL_RwlockUnlock(lock_);
        held_ = false;
    }
    /* Takes the lock again, in the same mode, after unlock(). */
    void relock() {
        if (!lock_ || held_) return;
        if (how_ == write) {
            SDL_RwlockWrlock(lock_);
        } else {
            SDL_RwlockRdlock(lock_);
        }
        held_ = true;
    }

private:
    vorl_rwlock_t* lock_;
    mode how_;
    bool held_ = false;
};

/* `call()` with `lock`, which the caller holds in mode `how`, let go meanwhile and taken
 * back before returning; call's result. */
template <typename Call>
auto vorl_rwlock_released(vorl_rwlock_t* lock, vorl_rwlock_guard::mode how, Call call) {
    if (lock) SDL_RwlockUnlock(lock);
    struct Retake {
        vorl_rwlock_t* lock;
        vorl_rwlock_guard::mode how;
        ~Retake() {
            if (!lock) return;
            if (how == vorl_rwlock_guard::write) {
                SDL_RwlockWrlock(lock);
            } else {
                SDL_RwlockRdlock(lock);
            }
        }
    } retake{lock, how};
    return call();
}
#endif

#endif /* SOURCE_OS_VORL_RWLOCK_GUARD_H */
