// Base of every object that a process thread drives: the thread asks each one how long
// until it wants to run and calls Process when that time has come.
#ifndef WEBRTC_COMMON_MODULE_H_
#define WEBRTC_COMMON_MODULE_H_

#include <stdint.h>

namespace webrtc {

class Module {
public:
    Module() : _processedTimes(0) {}

    // Changes the id the module traces with; the base keeps none.
    virtual int32_t ChangeUniqueId(const int32_t id) {
        (void)id;
        return 0;
    }
    // Milliseconds until Process should be called (0 or less: now).
    virtual int32_t TimeUntilNextProcess() = 0;
    // The periodic work.
    virtual int32_t Process() = 0;

    virtual ~Module() {}

    // Process calls counted by a process thread between its statistics dumps.
    void IncreaseProcessedTimes() { ++_processedTimes; }
    void DecreaseProcessedTimes() { --_processedTimes; }
    uint32_t ProcessedTimes() const { return _processedTimes; }
    void SetProcessedTimes(uint32_t times) { _processedTimes = times; }

protected:
    uint32_t _processedTimes;
};

}  // namespace webrtc

#endif  // WEBRTC_COMMON_MODULE_H_
