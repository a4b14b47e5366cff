// A worker thread that runs the periodic work of many modules: it keeps them ordered by
// their next due time, runs every module that is due, asks each for its next time and
// sleeps until the earliest one.
#ifndef WEBRTC_MODULES_UTILITY_INTERFACE_PROCESS_THREAD_H_
#define WEBRTC_MODULES_UTILITY_INTERFACE_PROCESS_THREAD_H_

#include <stdint.h>

namespace webrtc {

class Clock;
class Module;

class ProcessThread {
public:
    // A thread object, not started, owned by the caller; destroy it with
    // DestroyProcessThread.  Its trace lines carry engineID * 65536 + 10000.  Time comes
    // from clock (null: the real-time clock), which must outlive the thread.
    static ProcessThread* CreateProcessThread(int32_t engineID, Clock* clock = nullptr);
    // Deletes a thread made by CreateProcessThread; null is ignored.
    static void DestroyProcessThread(ProcessThread* module);

    // 0; -1 when the thread already runs.
    virtual int32_t Start() = 0;
    // Wakes a sleeping thread and waits for it to end.  0 (also when not running); -1
    // when the thread did not end.
    virtual int32_t Stop() = 0;
    // Schedules a module (not owned).  -1 for null or a module already scheduled.
    virtual int32_t RegisterModule(const Module* module) = 0;
    // Unschedules a module; once this returns the module is not running on this thread.
    // -1 when it was not scheduled.
    virtual int32_t DeRegisterModule(const Module* module) = 0;
    // Asks a scheduled module again when it is next due, for a module whose
    // TimeUntilNextProcess has just become shorter (work it did not have when it was
    // scheduled). -1 when it is not scheduled.
    virtual int32_t WakeUp(const Module* module) = 0;

    virtual ~ProcessThread() {}
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_UTILITY_INTERFACE_PROCESS_THREAD_H_
