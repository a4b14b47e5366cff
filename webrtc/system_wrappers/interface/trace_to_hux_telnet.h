// Copies engine trace lines to the platform console.  The media layer creates one when
// it starts the engine; while it lives it holds a use of the engine trace and is the
// trace's callback.
#ifndef WEBRTC_SYSTEM_WRAPPERS_INTERFACE_TRACE_TO_HUX_TELNET_H_
#define WEBRTC_SYSTEM_WRAPPERS_INTERFACE_TRACE_TO_HUX_TELNET_H_

#include "webrtc/common/common_types.h"

class TraceToHuxTelnet : public webrtc::TraceCallback {
public:
    TraceToHuxTelnet();
    explicit TraceToHuxTelnet(bool override_time);

    // Prints message and a newline on the platform console (nothing when the platform's
    // print function is not loaded).  Runs on the trace's writer thread.
    void Print(webrtc::TraceLevel level, const char* message, int length) override;

    ~TraceToHuxTelnet() override;

    virtual void SetTimeSeconds(float seconds);

    TraceToHuxTelnet(const TraceToHuxTelnet&) = delete;
    TraceToHuxTelnet& operator=(const TraceToHuxTelnet&) = delete;

protected:
    bool override_time_;
    float time_seconds_;
};

#endif  // WEBRTC_SYSTEM_WRAPPERS_INTERFACE_TRACE_TO_HUX_TELNET_H_
