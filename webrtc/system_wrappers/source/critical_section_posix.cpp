// Re-entrant critical section on a recursive pthread mutex.
#include <pthread.h>

#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"

namespace webrtc {
namespace {

class CriticalSectionPosix : public CriticalSectionWrapper {
public:
    CriticalSectionPosix() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        // Recursive, so a thread that holds the lock may Enter again; other threads get in only
        // after as many Leave calls as Enter calls.
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~CriticalSectionPosix() override { pthread_mutex_destroy(&mutex_); }

    void Enter() override { pthread_mutex_lock(&mutex_); }
    void Leave() override { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

}  // namespace

// Each call makes a separate mutex; deleting the object destroys it, so it must not be held at
// that moment.
CriticalSectionWrapper* CriticalSectionWrapper::CreateCriticalSection() { return new CriticalSectionPosix(); }

}  // namespace webrtc
