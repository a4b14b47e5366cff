// Helpers of the send-side estimation tests: a channel stand-in that logs every observer
// and prober call in one line each, and a real calculator whose measured bitrate the test
// sets instead of feeding frames.
#ifndef TESTS_WEBRTC_MODULES_BITRATE_CONTROLLER_CONTROLLER_BWE_TEST_SUPPORT_H_
#define TESTS_WEBRTC_MODULES_BITRATE_CONTROLLER_CONTROLLER_BWE_TEST_SUPPORT_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "webrtc/modules/bitrate_controller/include/send_side_bandwidth_fsm.h"
#include "webrtc/modules/bitrate_controller/send_side_bitrate_calc_impl.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace bwetest {

inline std::string Str(uint64_t value) { return std::to_string(value); }

// The video channel's side: one line per call, stamped with the clock's time ("62s ...").
class RecordingChannel : public webrtc::BweObserver, public webrtc::BweProber {
public:
    explicit RecordingChannel(webrtc::Clock* clock) : clock_(clock) {}
    ~RecordingChannel() override {}
    void OnIncreaseBitrate(uint64_t now, uint32_t ssrc, uint32_t bitrate) override {
        Add("increase now=" + Seconds(now) + " ssrc=" + Str(ssrc) + " bitrate=" + Str(bitrate));
    }
    void OnDecreaseBitrate(uint64_t now, uint32_t ssrc, uint32_t bitrate) override {
        Add("decrease now=" + Seconds(now) + " ssrc=" + Str(ssrc) + " bitrate=" + Str(bitrate));
    }
    void OnTryIncrease(uint32_t delta, uint32_t current, uint32_t codec, uint32_t min, uint32_t max,
                       uint32_t start) override {
        Add("try delta=" + Str(delta) + " current=" + Str(current) + " codec=" + Str(codec) + " min=" + Str(min) +
            " max=" + Str(max) + " start=" + Str(start));
    }
    void OnStopTryIncrease() override { Add("stop"); }

    // Takes what was logged so far.
    std::vector<std::string> Take() {
        std::vector<std::string> taken;
        taken.swap(log);
        return taken;
    }

    std::vector<std::string> log;

private:
    // Whole seconds when the time is one, else milliseconds with an "ms" suffix.
    static std::string Seconds(uint64_t ms) { return ms % 1000 == 0 ? Str(ms / 1000) + "s" : Str(ms) + "ms"; }
    void Add(const std::string& line) {
        log.push_back(Seconds(static_cast<uint64_t>(clock_->TimeInMilliseconds())) + " " + line);
    }

    webrtc::Clock* clock_;
};

// The real calculator with a measured bitrate set by the test.
class FixedBitrateCalc : public webrtc::SendSideBitrateCalcImpl {
public:
    explicit FixedBitrateCalc(webrtc::Clock* clock) : SendSideBitrateCalcImpl(1, clock) {}
    void SetCurrent(uint32_t bitrate) { current_bitrate_ = bitrate; }
};

}  // namespace bwetest

#endif  // TESTS_WEBRTC_MODULES_BITRATE_CONTROLLER_CONTROLLER_BWE_TEST_SUPPORT_H_
