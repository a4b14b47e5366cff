/*
 * Sends engine trace lines to the hux telnet console: the constructor creates the trace facility
 * and registers this object as its callback, and the destructor unregisters it before releasing
 * the facility.
 */
#include "webrtc/system_wrappers/interface/trace_to_hux_telnet.h"

#include "hux/include/hux_bind.h"
#include "webrtc/system_wrappers/interface/trace.h"

TraceToHuxTelnet::TraceToHuxTelnet() : TraceToHuxTelnet(false) {}

TraceToHuxTelnet::TraceToHuxTelnet(bool override_time) : override_time_(override_time), time_seconds_(0) {
    webrtc::Trace::CreateTrace();
    webrtc::Trace::SetTraceCallback(this);
}

TraceToHuxTelnet::~TraceToHuxTelnet() {
    // Removing the callback waits for a Print in progress on the writer thread.
    webrtc::Trace::SetTraceCallback(0);
    webrtc::Trace::ReturnTrace();
}

void TraceToHuxTelnet::Print(webrtc::TraceLevel level, const char* message, int length) {
    (void)level;
    (void)length;
    // When HuxPrintf is not bound the line is dropped; the message is printed up to its
    // terminator, and level and length are ignored.
    if (auto print = HUX_BOUND(HuxPrintf)) print(1, 0, "%s\n", message);
}

void TraceToHuxTelnet::SetTimeSeconds(float seconds) { time_seconds_ = seconds; }
