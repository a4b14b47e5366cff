// The process thread: a schedule of modules keyed by due time (equal keys keep their
// registration order) under one recursive lock that a whole pass holds.
#ifndef WEBRTC_MODULES_UTILITY_SOURCE_PROCESS_THREAD_IMPL_H_
#define WEBRTC_MODULES_UTILITY_SOURCE_PROCESS_THREAD_IMPL_H_

#include <stdint.h>

#include <map>

#include "webrtc/modules/utility/interface/process_thread.h"

namespace webrtc {

class Clock;
class CriticalSectionWrapper;
class EventWrapper;
class ThreadWrapper;

class ProcessThreadImpl : public ProcessThread {
public:
    typedef std::multimap<int64_t, Module*> ModuleMap;

    // Sleep of a thread that has nothing scheduled.
    static constexpr int kIdleWaitMs = 100;
    // Shortest time between two statistics dumps.
    static constexpr int kStatisticsPeriodMs = 1000;

    ProcessThreadImpl(int32_t engineID, Clock* clock);
    ~ProcessThreadImpl() override;

    int32_t Start() override;
    int32_t Stop() override;
    int32_t RegisterModule(const Module* module) override;
    int32_t DeRegisterModule(const Module* module) override;
    int32_t WakeUp(const Module* module) override;

    // The thread function: runs Process of obj; false ends the thread.
    static bool Run(void* obj);
    // One sleep-and-pass step of the loop; false once Stop has run.  Tests drive it
    // directly, with every module due, to see a pass without a thread.
    bool Process();

    int32_t ModuleId() const { return _engineId * 65536 + 10000; }

private:
    Clock* const _clock;
    int64_t _startMs;
    const int32_t _engineId;
    EventWrapper* _timeEvent;
    CriticalSectionWrapper* _critSectModules;
    ModuleMap _moduleMap;
    ThreadWrapper* _thread;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_UTILITY_SOURCE_PROCESS_THREAD_IMPL_H_
