// Reader/writer lock on a pthread rwlock.
#include <pthread.h>

#include "webrtc/system_wrappers/interface/rw_lock_wrapper.h"

namespace webrtc {
namespace {

class RWLockPosix : public RWLockWrapper {
public:
    // The init result is kept so the destructor destroys only a lock that was created, and
    // CreateRWLock can refuse a failed one.
    RWLockPosix() : initialised_(pthread_rwlock_init(&lock_, 0) == 0) {}
    ~RWLockPosix() override {
        if (initialised_) pthread_rwlock_destroy(&lock_);
    }

    bool initialised() const { return initialised_; }

    void AcquireLockExclusive() override { pthread_rwlock_wrlock(&lock_); }
    // pthread_rwlock_unlock releases either kind of hold, so both release methods share it.
    void ReleaseLockExclusive() override { pthread_rwlock_unlock(&lock_); }
    void AcquireLockShared() override { pthread_rwlock_rdlock(&lock_); }
    void ReleaseLockShared() override { pthread_rwlock_unlock(&lock_); }

private:
    pthread_rwlock_t lock_;
    const bool initialised_;
};

}  // namespace

// Returns null when the rwlock could not be initialised, so callers must check.
RWLockWrapper* RWLockWrapper::CreateRWLock() {
    RWLockPosix* lock = new RWLockPosix();
    if (!lock->initialised()) {
        delete lock;
        return 0;
    }
    return lock;
}

}  // namespace webrtc
