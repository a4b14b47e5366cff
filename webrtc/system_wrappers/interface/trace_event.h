// Named trace events and counters (categories "webrtc" and "webrtc_rtp").  No event
// tracer is attached in this system, so the macros cost nothing: values are named
// (sizeof, so callers see no unused-variable warnings) but never evaluated.
#ifndef WEBRTC_SYSTEM_WRAPPERS_INTERFACE_TRACE_EVENT_H_
#define WEBRTC_SYSTEM_WRAPPERS_INTERFACE_TRACE_EVENT_H_

#define WEBRTC_TRACE_EVENT_DISCARD(a, b) \
    do {                                 \
        (void)sizeof(a);                 \
        (void)sizeof(b);                 \
    } while (0)

#define TRACE_EVENT0(category, name) WEBRTC_TRACE_EVENT_DISCARD(category, name)
#define TRACE_EVENT1(category, name, arg1_name, arg1_val) WEBRTC_TRACE_EVENT_DISCARD(name, arg1_val)
#define TRACE_EVENT2(category, name, arg1_name, arg1_val, arg2_name, arg2_val) \
    WEBRTC_TRACE_EVENT_DISCARD(arg1_val, arg2_val)
#define TRACE_EVENT_INSTANT0(category, name) WEBRTC_TRACE_EVENT_DISCARD(category, name)
#define TRACE_EVENT_INSTANT1(category, name, arg1_name, arg1_val) WEBRTC_TRACE_EVENT_DISCARD(name, arg1_val)
#define TRACE_EVENT_INSTANT2(category, name, arg1_name, arg1_val, arg2_name, arg2_val) \
    WEBRTC_TRACE_EVENT_DISCARD(arg1_val, arg2_val)
#define TRACE_COUNTER1(category, name, value) WEBRTC_TRACE_EVENT_DISCARD(name, value)
#define TRACE_COUNTER_ID1(category, name, id, value) WEBRTC_TRACE_EVENT_DISCARD(id, value)

#endif  // WEBRTC_SYSTEM_WRAPPERS_INTERFACE_TRACE_EVENT_H_
