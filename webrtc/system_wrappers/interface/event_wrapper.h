// Auto-reset event: Set wakes one waiter (or the next one to wait), Wait has a limit.
#ifndef WEBRTC_SYSTEM_WRAPPERS_INTERFACE_EVENT_WRAPPER_H_
#define WEBRTC_SYSTEM_WRAPPERS_INTERFACE_EVENT_WRAPPER_H_

namespace webrtc {

enum EventTypeWrapper { kEventSignaled = 1, kEventError = 2, kEventTimeout = 3 };

// Wait limit that never runs out.
const unsigned long kEventInfinite = 0xFFFFFFFF;

class EventWrapper {
public:
    // A new event, not signalled, owned by the caller.
    static EventWrapper* Create();

    virtual ~EventWrapper() {}
    // Signals the event; it stays signalled until one Wait consumes it.
    virtual bool Set() = 0;
    // Clears a pending signal.
    virtual bool Reset() = 0;
    // Waits up to max_time ms (kEventInfinite: no limit) for a signal and consumes it.
    virtual EventTypeWrapper Wait(unsigned long max_time) = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_INTERFACE_EVENT_WRAPPER_H_
