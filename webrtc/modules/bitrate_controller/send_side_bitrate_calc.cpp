/*
 * Holds the parts of the bitrate calculator that implementations share: the configured start, min
 * and max, the encoder bitrate, and the clock for traces and resets. The factory returns a new
 * SendSideBitrateCalcImpl that the caller must delete.
 */
#include "webrtc/modules/bitrate_controller/include/send_side_bitrate_calc.h"

#include "webrtc/modules/bitrate_controller/send_side_bitrate_calc_impl.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {

SendSideBitrateCalc* SendSideBitrateCalc::CreateSendSideBitrateCalc(int id, Clock* clock) {
    return new SendSideBitrateCalcImpl(id, clock);
}

// A null clock falls back to the real-time clock; all bitrates start at 0.
SendSideBitrateCalc::SendSideBitrateCalc(int id, Clock* clock)
    : start_bitrate_(0), min_bitrate_(0), max_bitrate_(0), target_bitrate_(0), codec_bitrate_(0),
      current_bitrate_(0), id_(id), clock_(clock ? clock : Clock::GetRealTimeClock()) {}

uint64_t SendSideBitrateCalc::NowMs() const { return static_cast<uint64_t>(clock_->TimeInMilliseconds()); }

// Returns the stored value; SendSideBitrateCalcImpl recomputes it instead.
uint32_t SendSideBitrateCalc::GetTargetBitrate() { return target_bitrate_; }

void SendSideBitrateCalc::SetCodecBitrate(uint32_t bitrate) {
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_, "SendSideBitrateCalcImpl::SetCodecBitrate(old:%u, new:%u, now:%llu)",
               codec_bitrate_, bitrate, static_cast<unsigned long long>(NowMs()));
    codec_bitrate_ = bitrate;
}

// Also resets the encoder bitrate to the start value. Min and max are not checked against each
// other.
void SendSideBitrateCalc::SetBitrateParam(uint32_t start, uint32_t max, uint32_t min) {
    start_bitrate_ = start;
    max_bitrate_ = max;
    min_bitrate_ = min;
    codec_bitrate_ = start;
}

}  // namespace webrtc
