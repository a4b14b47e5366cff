// CPU per second of one process thread serving the modules of 2048 channels on the real
// clock (per channel: the channel every 20 ms, its RTP/RTCP module every 500 ms, its
// A/V sync module every 1000 ms; empty Process bodies), beside a plain loop that calls
// the same modules at their due times from sorted arrays with one sleep per pass.
// The reported time is CPU seconds per wall second of the whole process; the caller
// thread only sleeps meanwhile.
#include <stdint.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "webrtc/common/module.h"
#include "webrtc/modules/utility/interface/process_thread.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/event_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace {

const int kChannels = 2048;
const int32_t kIntervalsMs[] = {20, 500, 1000};
const int kWindowMs = 2000;
const int kWarmUpMs = 1000;

// First due after its phase, then every interval.
class EmptyModule : public webrtc::Module {
public:
    EmptyModule(int32_t interval_ms, int32_t phase_ms) : interval_ms_(interval_ms), phase_ms_(phase_ms) {}
    int32_t TimeUntilNextProcess() override {
        const int32_t wait = asked_ ? interval_ms_ : phase_ms_;
        asked_ = true;
        return wait;
    }
    int32_t Process() override {
        // Counted without a locked instruction; the reader only samples it.
        calls.store(calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return 0;
    }
    const int32_t interval_ms_;
    const int32_t phase_ms_;
    std::atomic<uint64_t> calls{0};

private:
    bool asked_ = false;
};

std::vector<std::unique_ptr<EmptyModule>> MakeModules() {
    std::vector<std::unique_ptr<EmptyModule>> modules;
    for (int channel = 0; channel < kChannels; ++channel) {
        for (int32_t interval : kIntervalsMs) {
            modules.emplace_back(new EmptyModule(interval, 1 + (channel * 7919) % interval));
        }
    }
    return modules;
}

double ProcessCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

uint64_t Calls(const std::vector<std::unique_ptr<EmptyModule>>& modules) {
    uint64_t calls = 0;
    for (const auto& m : modules) calls += m->calls.load(std::memory_order_relaxed);
    return calls;
}

struct Sample {
    double cpu_per_s;  // CPU seconds of the process per wall second
    double calls_per_s;
};

// One window of kWindowMs while the module threads run and this thread sleeps.
Sample Measure(const std::vector<std::unique_ptr<EmptyModule>>& modules) {
    const uint64_t calls_before = Calls(modules);
    const double cpu_before = ProcessCpuSeconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs));
    const double cpu = ProcessCpuSeconds() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    return Sample{cpu / wall, static_cast<double>(Calls(modules) - calls_before) / wall};
}

// Tracing off for the thread: no counting, no statistics dump.
void QuietTrace() { webrtc::Trace::SetLevelFilter(webrtc::kTraceWarning | webrtc::kTraceError | webrtc::kTraceCritical); }

void BM_ProcessThread(benchmark::State& state) {
    QuietTrace();
    std::vector<std::unique_ptr<EmptyModule>> modules = MakeModules();
    webrtc::ProcessThread* thread = webrtc::ProcessThread::CreateProcessThread(0);
    for (const auto& m : modules) thread->RegisterModule(m.get());
    thread->Start();
    // Modules registered first are late by the time the thread starts and catch up.
    std::this_thread::sleep_for(std::chrono::milliseconds(kWarmUpMs));
    double calls_per_s = 0;
    for (auto _ : state) {
        const Sample sample = Measure(modules);
        calls_per_s += sample.calls_per_s;
        state.SetIterationTime(sample.cpu_per_s);
    }
    thread->Stop();
    for (const auto& m : modules) thread->DeRegisterModule(m.get());
    webrtc::ProcessThread::DestroyProcessThread(thread);
    state.counters["calls_per_s"] = calls_per_s / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ProcessThread)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Baseline: one array per interval, each kept sorted by due time; every pass runs the
// due heads of the three arrays and sleeps until the earliest next due time.
class PlainLoop {
public:
    explicit PlainLoop(const std::vector<std::unique_ptr<EmptyModule>>& modules) : event_(webrtc::EventWrapper::Create()) {
        const int64_t now = webrtc::Clock::GetRealTimeClock()->TimeInMilliseconds();
        for (size_t k = 0; k < 3; ++k) {
            for (const auto& m : modules) {
                if (m->interval_ms_ == kIntervalsMs[k]) lanes_[k].entries.push_back({now + m->phase_ms_, m.get()});
            }
            std::sort(lanes_[k].entries.begin(), lanes_[k].entries.end(),
                      [](const Entry& x, const Entry& y) { return x.due < y.due; });
            lanes_[k].interval = kIntervalsMs[k];
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~PlainLoop() {
        stop_ = true;
        event_->Set();
        thread_.join();
    }

private:
    struct Entry {
        int64_t due;
        EmptyModule* module;
    };
    struct Lane {
        std::vector<Entry> entries;
        size_t head = 0;
        int32_t interval = 0;
    };

    void Run() {
        webrtc::Clock* clock = webrtc::Clock::GetRealTimeClock();
        while (!stop_) {
            int64_t now = clock->TimeInMilliseconds();
            int64_t next = now + 100;
            for (Lane& lane : lanes_) {
                // Equal intervals keep the lane sorted as a ring: the head runs and moves to the back.
                for (size_t n = 0; n < lane.entries.size() && lane.entries[lane.head].due <= now; ++n) {
                    Entry& e = lane.entries[lane.head];
                    e.module->Process();
                    e.due += lane.interval;
                    lane.head = (lane.head + 1) % lane.entries.size();
                }
                next = std::min(next, lane.entries[lane.head].due);
            }
            now = clock->TimeInMilliseconds();
            if (next > now) event_->Wait(static_cast<unsigned long>(next - now));
        }
    }

    Lane lanes_[3];
    std::unique_ptr<webrtc::EventWrapper> event_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_PlainLoop(benchmark::State& state) {
    std::vector<std::unique_ptr<EmptyModule>> modules = MakeModules();
    double calls_per_s = 0;
    {
        PlainLoop loop(modules);
        std::this_thread::sleep_for(std::chrono::milliseconds(kWarmUpMs));
        for (auto _ : state) {
            const Sample sample = Measure(modules);
            calls_per_s += sample.calls_per_s;
            state.SetIterationTime(sample.cpu_per_s);
        }
    }
    state.counters["calls_per_s"] = calls_per_s / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlainLoop)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
