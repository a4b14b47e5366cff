// Reader/writer lock: many readers or one writer.  Not re-entrant.
#ifndef WEBRTC_SYSTEM_WRAPPERS_INTERFACE_RW_LOCK_WRAPPER_H_
#define WEBRTC_SYSTEM_WRAPPERS_INTERFACE_RW_LOCK_WRAPPER_H_

namespace webrtc {

class RWLockWrapper {
public:
    // A new, unlocked lock owned by the caller; null when the system refuses one.
    static RWLockWrapper* CreateRWLock();

    virtual ~RWLockWrapper() {}
    virtual void AcquireLockExclusive() = 0;
    virtual void ReleaseLockExclusive() = 0;
    virtual void AcquireLockShared() = 0;
    virtual void ReleaseLockShared() = 0;
};

class ReadLockScoped {
public:
    explicit ReadLockScoped(RWLockWrapper& lock) : lock_(lock) { lock_.AcquireLockShared(); }
    ~ReadLockScoped() { lock_.ReleaseLockShared(); }
    ReadLockScoped(const ReadLockScoped&) = delete;
    ReadLockScoped& operator=(const ReadLockScoped&) = delete;

private:
    RWLockWrapper& lock_;
};

class WriteLockScoped {
public:
    explicit WriteLockScoped(RWLockWrapper& lock) : lock_(lock) { lock_.AcquireLockExclusive(); }
    ~WriteLockScoped() { lock_.ReleaseLockExclusive(); }
    WriteLockScoped(const WriteLockScoped&) = delete;
    WriteLockScoped& operator=(const WriteLockScoped&) = delete;

private:
    RWLockWrapper& lock_;
};

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_INTERFACE_RW_LOCK_WRAPPER_H_
