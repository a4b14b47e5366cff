// Starts the engine trace with every level passing and collects the lines its writer
// gives to the callback.  Finish() stops the trace, which writes out every queued line
// first, so the collected lines are complete without waiting, and takes the callback off.
#ifndef TESTS_WEBRTC_SUPPORT_TRACE_CAPTURE_H_
#define TESTS_WEBRTC_SUPPORT_TRACE_CAPTURE_H_

#include <mutex>
#include <string>
#include <vector>

#include "webrtc/system_wrappers/interface/trace.h"

namespace tracetest {

class TraceCapture : public webrtc::TraceCallback {
public:
    TraceCapture() {
        webrtc::Trace::CreateTrace();
        webrtc::Trace::SetTraceDst(webrtc::kTraceDstCallback);
        webrtc::Trace::SetLevelFilter(webrtc::kTraceAll);
        webrtc::Trace::SetTraceCallback(this);
    }
    ~TraceCapture() override { Finish(); }

    void Print(webrtc::TraceLevel level, const char* message, int length) override {
        (void)length;
        std::lock_guard<std::mutex> hold(lock_);
        lines_.push_back(message);
        levels_.push_back(level);
    }

    std::vector<std::string> Finish() {
        if (!finished_) {
            webrtc::Trace::ReturnTrace();
            // A thread inside a trace call holds the trace past our release, and its last
            // release writes the queued lines out: none may reach this object once it is gone.
            webrtc::Trace::SetTraceCallback(nullptr);
            finished_ = true;
        }
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }

    // Lines that end with text (the message part of a prefixed line).
    int CountEndingWith(const std::string& text) {
        int count = 0;
        for (const std::string& line : Finish()) {
            if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) ++count;
        }
        return count;
    }

    // The levels of the lines holding text, in order.
    std::vector<webrtc::TraceLevel> LevelsOf(const std::string& text) {
        const std::vector<std::string> lines = Finish();
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<webrtc::TraceLevel> out;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(text) != std::string::npos) out.push_back(levels_[i]);
        }
        return out;
    }

private:
    bool finished_ = false;
    std::mutex lock_;
    std::vector<std::string> lines_;
    std::vector<webrtc::TraceLevel> levels_;
};

}  // namespace tracetest

#endif  // TESTS_WEBRTC_SUPPORT_TRACE_CAPTURE_H_
