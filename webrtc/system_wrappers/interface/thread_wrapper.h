// Engine thread: calls its run function over and over until told to stop or until the
// function returns false.  The run function should block (on an event, with a limit) so
// that a stop request is seen promptly.
#ifndef WEBRTC_SYSTEM_WRAPPERS_INTERFACE_THREAD_WRAPPER_H_
#define WEBRTC_SYSTEM_WRAPPERS_INTERFACE_THREAD_WRAPPER_H_

namespace webrtc {

typedef void* ThreadObj;
typedef bool (*ThreadRunFunction)(ThreadObj obj);

enum ThreadPriority {
    kLowPriority = 1,
    kNormalPriority = 2,
    kHighPriority = 3,
    kHighestPriority = 4,
    kRealtimePriority = 5
};

// Longest thread name the system keeps (15 characters and the terminating byte).
const int kThreadMaxNameLength = 16;

class ThreadWrapper {
public:
    // A thread object, not started, owned by the caller.  The name is cut to 15 characters.
    static ThreadWrapper* CreateThread(ThreadRunFunction func, ThreadObj obj,
                                       ThreadPriority prio = kNormalPriority, const char* thread_name = 0);

    // The calling thread's system id.
    static unsigned int GetThreadId();

    virtual ~ThreadWrapper() {}
    // Starts the thread; id receives its system id.  False when it is already started or
    // cannot be created.  Priorities above normal ask for real-time scheduling and fall
    // back to normal scheduling when the process may not have it.
    virtual bool Start(unsigned int& id) = 0;
    // Asks the loop to end after the current call of the run function.
    virtual void SetNotAlive() = 0;
    // Asks the loop to end and waits for the thread.  True when the thread has ended.
    virtual bool Stop() = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_INTERFACE_THREAD_WRAPPER_H_
