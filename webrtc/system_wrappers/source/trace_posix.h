// The trace facility's time and header texts on the system (or injected) clock.
#ifndef WEBRTC_SYSTEM_WRAPPERS_SOURCE_TRACE_POSIX_H_
#define WEBRTC_SYSTEM_WRAPPERS_SOURCE_TRACE_POSIX_H_

#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/source/trace_impl.h"

namespace webrtc {

class TracePosix : public TraceImpl {
public:
    TracePosix();
    ~TracePosix() override;

    // The 29-character time field; -1 when the clock cannot be read.
    int32_t AddTime(char* trace_message, TraceLevel level) override;
    int32_t AddBuildInfo(char* trace_message) const override;
    int32_t AddDateTimeInfo(char* trace_message) const override;

private:
    // Milliseconds within the second of the previous line: API-call lines and all other
    // lines keep their own.
    uint32_t prev_api_tick_count_;
    uint32_t prev_tick_count_;
    CriticalSectionWrapper* const crit_sect_;
};

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_SOURCE_TRACE_POSIX_H_
