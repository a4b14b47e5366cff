/*
 * Runs registered modules on one worker thread, each when its due time comes. Modules sit in a
 * multimap keyed by due time, and one lock guards the map and the thread pointer. Start makes a
 * thread that calls Run, and so Process, over and over. Process sleeps until the earliest module
 * is due, then runs every due module and files it under its next due time. RegisterModule, WakeUp
 * and Stop set the event so that a sleeping pass wakes at once, and Stop joins the thread outside
 * the lock.
 */
#include "webrtc/modules/utility/source/process_thread_impl.h"

#include <typeinfo>

#include "webrtc/common/module.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/event_wrapper.h"
#include "webrtc/system_wrappers/interface/thread_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {

namespace {

// Per-module lines and the statistics dump are written while this level passes.
const TraceLevel kPassTraceLevel = static_cast<TraceLevel>(kTraceStateInfo | kTraceDebug);

// The module's class name as the run-time type information spells it.
const char* ClassName(const Module* module) {
    const char* name = typeid(*module).name();
    // A leading '*' in the run-time type name is dropped so the trace shows the bare class name.
    return name[0] == '*' ? name + 1 : name;
}

}  // namespace

ProcessThread* ProcessThread::CreateProcessThread(int32_t engineID, Clock* clock) {
    // With a null clock the real-time clock is used, so the constructor can always read a start
    // time.
    return new ProcessThreadImpl(engineID, clock ? clock : Clock::GetRealTimeClock());
}

void ProcessThread::DestroyProcessThread(ProcessThread* module) { delete module; }

ProcessThreadImpl::ProcessThreadImpl(int32_t engineID, Clock* clock)
    : _clock(clock), _startMs(clock->TimeInMilliseconds()), _engineId(engineID),
      _timeEvent(EventWrapper::Create()), _critSectModules(CriticalSectionWrapper::CreateCriticalSection()),
      _thread(nullptr) {
    Trace::Add(kTraceMemory, kTraceUtility, -1, "%s created", "ProcessThreadImpl");
}

ProcessThreadImpl::~ProcessThreadImpl() {
    // An owner that forgot Stop would leave the thread running on freed state.
    Stop();
    delete _critSectModules;
    delete _timeEvent;
    Trace::Add(kTraceMemory, kTraceUtility, -1, "%s deleted", "~ProcessThreadImpl");
}

int32_t ProcessThreadImpl::Start() {
    CriticalSectionScoped lock(_critSectModules);
    // A second Start while a thread exists fails with -1 and leaves the running thread alone.
    if (_thread) return -1;
    _thread = ThreadWrapper::CreateThread(Run, this, kNormalPriority, "ProcessThread");
    unsigned int id = 0;
    _thread->Start(id);
    return 0;
}

int32_t ProcessThreadImpl::Stop() {
    ThreadWrapper* thread = nullptr;
    {
        CriticalSectionScoped lock(_critSectModules);
        // Stopping a buffer that never started, or stopping twice, returns 0 and does nothing.
        if (!_thread) return 0;
        thread = _thread;
        thread->SetNotAlive();
        _thread = nullptr;
        // Clearing _thread before setting the event makes the woken Process see null at its
        // post-wait check and return false.
        _timeEvent->Set();
    }
    // The join happens outside the lock because the thread needs the lock to see that _thread is
    // null and end. If the join fails, -1 is returned, _thread is already null, and the wrapper is
    // not deleted.
    if (!thread->Stop()) return -1;
    delete thread;
    return 0;
}

int32_t ProcessThreadImpl::RegisterModule(const Module* module) {
    if (!module) return -1;
    Module* m = const_cast<Module*>(module);
    CriticalSectionScoped lock(_critSectModules);
    for (const auto& entry : _moduleMap) {
        // The scan compares pointers, so registering a module twice fails with -1.
        if (entry.second == m) return -1;
    }
    const int32_t wait_ms = m->TimeUntilNextProcess();
    const int64_t now = _clock->TimeInMilliseconds();
    // A positive wait makes the module due that many ms from now (wait 30 at now 1000 gives key
    // 1030). Zero or a negative wait makes it due at once.
    _moduleMap.insert(ModuleMap::value_type(wait_ms > 0 ? now + wait_ms : now, m));
    Trace::Add(kTraceInfo, kTraceUtility, -1, "number of registered modules has increased to %d",
               static_cast<int>(_moduleMap.size()));
    // A sleeping thread recomputes its sleep: the new module may be due before it ends.
    _timeEvent->Set();
    return 0;
}

int32_t ProcessThreadImpl::DeRegisterModule(const Module* module) {
    CriticalSectionScoped lock(_critSectModules);
    for (ModuleMap::iterator it = _moduleMap.begin(); it != _moduleMap.end(); ++it) {
        if (it->second != module) continue;
        _moduleMap.erase(it);
        Trace::Add(kTraceInfo, kTraceUtility, -1, "number of registered modules has decreased to %d",
                   static_cast<int>(_moduleMap.size()));
        return 0;
    }
    // DeRegisterModule removes only the first matching entry. It does not set the event, so a
    // sleep already under way runs to its end.
    return -1;
}

int32_t ProcessThreadImpl::WakeUp(const Module* module) {
    CriticalSectionScoped lock(_critSectModules);
    for (ModuleMap::iterator it = _moduleMap.begin(); it != _moduleMap.end(); ++it) {
        if (it->second != module) continue;
        ModuleMap::node_type node = _moduleMap.extract(it);
        const int32_t wait_ms = node.mapped()->TimeUntilNextProcess();
        const int64_t due = _clock->TimeInMilliseconds() + (wait_ms > 0 ? wait_ms : 0);
        // Only ever earlier: a module asked again must not lose the turn it had.
        if (due < node.key()) node.key() = due;
        // Extracting and reinserting the node keeps the module's entry and places it after any
        // modules with an equal key.
        _moduleMap.insert(std::move(node));
        _timeEvent->Set();
        return 0;
    }
    return -1;
}

bool ProcessThreadImpl::Run(void* obj) { return static_cast<ProcessThreadImpl*>(obj)->Process(); }

bool ProcessThreadImpl::Process() {
    int64_t now = _clock->TimeInMilliseconds();
    bool tracing = false;
    int32_t wait_ms = 0;
    {
        CriticalSectionScoped lock(_critSectModules);
        tracing = Trace::TraceCheckFilter(kPassTraceLevel, ModuleId());
        // An empty map sleeps kIdleWaitMs. Otherwise the wait is the earliest key minus now, and
        // it is zero or negative when a module is already overdue.
        wait_ms = _moduleMap.empty() ? kIdleWaitMs : static_cast<int32_t>(_moduleMap.begin()->first - now);
    }
    if (wait_ms > 0) {
        // A wait error returns true, so the loop simply tries again.
        if (_timeEvent->Wait(static_cast<unsigned long>(wait_ms)) == kEventError) return true;
        CriticalSectionScoped lock(_critSectModules);
        if (!_thread) return false;
    }

    CriticalSectionScoped lock(_critSectModules);
    // The map may have emptied while the thread slept.
    if (_moduleMap.empty()) return true;
    now = _clock->TimeInMilliseconds();
    if (tracing) {
        Trace::Add(kTraceDebug, kTraceUtility, ModuleId(), "process=%p now=%lld size=%d===============", this,
                   static_cast<long long>(now), static_cast<int>(_moduleMap.size()));
    }

    // Modules that ran wait in here until the walk ends, so none runs twice in a pass.
    ModuleMap ran;
    ModuleMap::iterator it = _moduleMap.begin();
    while (it != _moduleMap.end()) {
        // Lateness is zero or negative for a due module, and the first positive lateness ends the
        // walk because the keys are sorted.
        const int32_t lateness = static_cast<int32_t>(it->first - now);
        if (lateness > 0) break;
        Module* module = it->second;
        if (tracing) {
            Trace::Add(kTraceDebug, kTraceUtility, ModuleId(), "process=%p process module=%p pos=%lld timeout=%ld",
                       this, static_cast<void*>(module), static_cast<long long>(it->first),
                       static_cast<long>(lateness));
            // The counts grow only while tracing, because they feed only the statistics dump
            // below.
            module->IncreaseProcessedTimes();
        }
        module->Process();
        now = _clock->TimeInMilliseconds();
        // Counted from the due time, so a module that ran late keeps its grid.
        int64_t next = now + lateness;
        const int32_t wait = module->TimeUntilNextProcess();
        if (wait > 0) next += wait;
        // The iterator moves on before the node is extracted, so the walk never holds an erased
        // position.
        ModuleMap::iterator done = it++;
        ModuleMap::node_type node = _moduleMap.extract(done);
        node.key() = next;
        ran.insert(std::move(node));
    }
    if (tracing) {
        for (; it != _moduleMap.end(); ++it) {
            Trace::Add(kTraceDebug, kTraceUtility, ModuleId(), "process=%p wait module=%p pos=%lld timeout=%ld",
                       this, static_cast<void*>(it->second), static_cast<long long>(it->first),
                       static_cast<long>(it->second->TimeUntilNextProcess()));
        }
    }
    while (!ran.empty()) _moduleMap.insert(ran.extract(ran.begin()));

    // The dump also resets each module's count and _startMs, so each dump covers only the time
    // since the last one.
    if (tracing && now - _startMs >= kStatisticsPeriodMs) {
        Trace::Add(kTraceStateInfo, kTraceUtility, ModuleId(), "process=%p now=%lld size=%d===============", this,
                   static_cast<long long>(now), static_cast<int>(_moduleMap.size()));
        for (const auto& entry : _moduleMap) {
            Trace::Add(kTraceStateInfo, kTraceUtility, ModuleId(), "process=%p elapse=%lld module=%s processedTimes=%u",
                       this, static_cast<long long>(now - _startMs), ClassName(entry.second),
                       entry.second->ProcessedTimes());
            entry.second->SetProcessedTimes(0);
        }
        _startMs = now;
    }
    return true;
}

}  // namespace webrtc
