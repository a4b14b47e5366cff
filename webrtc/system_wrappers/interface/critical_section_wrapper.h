// Re-entrant critical section: every engine class that several threads reach owns one,
// and a thread that already holds it may enter again (callbacks re-enter their owner).
#ifndef WEBRTC_SYSTEM_WRAPPERS_INTERFACE_CRITICAL_SECTION_WRAPPER_H_
#define WEBRTC_SYSTEM_WRAPPERS_INTERFACE_CRITICAL_SECTION_WRAPPER_H_

namespace webrtc {

class CriticalSectionWrapper {
public:
    // A new, unlocked critical section owned by the caller.
    static CriticalSectionWrapper* CreateCriticalSection();

    virtual ~CriticalSectionWrapper() {}
    virtual void Enter() = 0;
    virtual void Leave() = 0;
};

// Holds a critical section for the life of the object.
class CriticalSectionScoped {
public:
    explicit CriticalSectionScoped(CriticalSectionWrapper* critsec) : critsec_(critsec) { critsec_->Enter(); }
    ~CriticalSectionScoped() { critsec_->Leave(); }
    CriticalSectionScoped(const CriticalSectionScoped&) = delete;
    CriticalSectionScoped& operator=(const CriticalSectionScoped&) = delete;

private:
    CriticalSectionWrapper* critsec_;
};

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_INTERFACE_CRITICAL_SECTION_WRAPPER_H_
