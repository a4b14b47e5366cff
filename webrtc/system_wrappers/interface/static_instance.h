// A process-wide object kept by a use count: the first use creates it, the last release
// deletes it.  The count and the pointer live behind a lock that is made on first use and
// never destroyed, so threads that run during process exit still find it.
#ifndef WEBRTC_SYSTEM_WRAPPERS_INTERFACE_STATIC_INSTANCE_H_
#define WEBRTC_SYSTEM_WRAPPERS_INTERFACE_STATIC_INSTANCE_H_

#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"

namespace webrtc {

enum CountOperation {
    kRelease = 0,         // drop a use; the last one deletes the object
    kAddRef = 1,          // take a use; the first one creates the object
    kAddRefNoCreate = 2,  // take a use only when the object exists
};

// T provides `static T* CreateInstance()` (null when creation fails).  Returns the object
// after kAddRef and kAddRefNoCreate (null: none, and no use was taken), and after a
// kRelease that left uses; null after the last release.
template <class T>
T* GetStaticInstance(CountOperation count_operation) {
    static CriticalSectionWrapper* const crit_sect = CriticalSectionWrapper::CreateCriticalSection();
    static T* instance = 0;
    static int use_count = 0;

    crit_sect->Enter();
    if (count_operation == kAddRefNoCreate) {
        if (instance) ++use_count;
        T* const result = instance;
        crit_sect->Leave();
        return result;
    }
    if (count_operation == kAddRef) {
        if (use_count == 0) {
            instance = T::CreateInstance();
            if (!instance) {
                crit_sect->Leave();
                return 0;
            }
        }
        ++use_count;
        T* const result = instance;
        crit_sect->Leave();
        return result;
    }
    // kRelease
    if (use_count == 0) {  // an unmatched release changes nothing
        crit_sect->Leave();
        return 0;
    }
    if (--use_count > 0) {
        T* const result = instance;
        crit_sect->Leave();
        return result;
    }
    // Detached under the lock, deleted outside it: deletion may wait for a thread, and
    // new uses need not wait for that.
    T* const old = instance;
    instance = 0;
    crit_sect->Leave();
    delete old;
    return 0;
}

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_INTERFACE_STATIC_INSTANCE_H_
