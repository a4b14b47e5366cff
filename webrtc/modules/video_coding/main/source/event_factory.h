// Makes the events of the receive-side video classes, so that tests can hand in their
// own and the jitter buffer never reaches for the platform itself.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_EVENT_FACTORY_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_EVENT_FACTORY_H_

#include "webrtc/system_wrappers/interface/event_wrapper.h"

namespace webrtc {

class EventFactory {
public:
    virtual ~EventFactory() {}
    // A new event owned by the caller.
    virtual EventWrapper* CreateEvent() = 0;
};

// The platform's events.
class EventFactoryImpl : public EventFactory {
public:
    EventWrapper* CreateEvent() override { return EventWrapper::Create(); }
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_SOURCE_EVENT_FACTORY_H_
