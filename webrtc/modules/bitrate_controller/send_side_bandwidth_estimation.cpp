/*
 * Implements the loss-based estimator declared in the header. SetSendBitrate starts it.
 * UpdatePacketLoss pools receiver reports until kMinPacketsForLoss packets are covered, then runs
 * ShapeSimple, which moves bitrate_target_ through the Increase, Hold and Decrease states.
 * UpdateBandwidthEstimate records a REMB value that can only lower the target. Every public method
 * except CalcTFRCbps takes critsect_, and ShapeSimple runs under that lock when called from
 * UpdatePacketLoss. ShapeSimple reads bitrate_ as the current rate, which only SetSendBitrate
 * changes; state timing uses the caller's now, while last_update_ms_ comes from the clock.
 */
#include "webrtc/modules/bitrate_controller/send_side_bandwidth_estimation.h"

#include <math.h>

#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// Floor for bitrate_ and for every target ShapeSimple returns, in bit/s.
const uint32_t kMinBitrate = 102400;
// Each increase adds this to bitrate_; it is also the distance below the near-max mark that
// already counts as near.
const uint32_t kIncreaseStep = 102400;
const uint32_t kNoMaxBitrate = 1000000000;
// UpdatePacketLoss pools reports until they cover at least this many packets.
const int kMinPacketsForLoss = 20;
// Loss in 1/256: up to 5 (about 2%) is low, 14 (about 5.5%) and above is high, and anything in
// between holds.
const uint8_t kMaxLowLoss = 5;
const uint8_t kMinHighLoss = 14;
// Increase waits 30 s. Near the mark it waits 30 s plus 60 s times the squared cut count, capped
// at 900 s: with 3 cuts, 9 * 60000 + 30000 = 570000 ms.
const int64_t kIncreaseWaitMs = 30000;
const int64_t kNearMaxWaitStepMs = 60000;
const int64_t kMaxIncreaseWaitMs = 900000;
// Decrease and hold act only when more than this has passed since state_ms_, so from 10000 and
// 30000 ms.
const int64_t kDecreaseWaitMs = 9999;
const int64_t kHoldWaitMs = 29999;

// Casts for the %lu trace arguments.
unsigned long Ul(uint32_t value) { return static_cast<unsigned long>(value); }
// Loss in 1/256 to whole percent, rounded down: 14 gives 14 * 100 / 256 = 5.
unsigned long Percent(uint8_t loss) { return static_cast<unsigned long>(loss * 100 / 256); }

}  // namespace

// Uses the member TraceId(), so it only works inside the class's methods.
#define EST_TRACE(level, ...) Trace::Add(level, kTraceRtpRtcp, TraceId(), __VA_ARGS__)

// A null clock falls back to the real-time clock. With state Increase and state_ms_ 0, the first
// increase can come once now reaches 30000.
SendSideBandwidthEstimation::SendSideBandwidthEstimation(int engine_id, int group_id, uint32_t remote_ssrc,
                                                         Clock* clock)
    : engine_id_(engine_id), group_id_(group_id), remote_ssrc_(remote_ssrc),
      clock_(clock ? clock : Clock::GetRealTimeClock()), critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      accumulate_lost_packets_Q8_(0), accumulate_expected_packets_(0), started_(false), bitrate_(0),
      min_bitrate_configured_(0), max_bitrate_configured_(0), bitrate_target_(0), last_fraction_loss_(0),
      last_round_trip_time_(0), bwe_incoming_(0), state_(kBweStateIncrease), state_ms_(0), max_fraction_loss_(0),
      last_state_(kBweStateIncrease), nearmax_bitrate_(0), nearmax_decrease_(0), last_update_ms_(0) {}

SendSideBandwidthEstimation::~SendSideBandwidthEstimation() { delete critsect_; }

uint64_t SendSideBandwidthEstimation::NowMs() const { return static_cast<uint64_t>(clock_->TimeInMilliseconds()); }

// Until this is called, both update methods return false. bitrate_target_ is untouched, so it
// stays 0 until the first completed UpdatePacketLoss. The limit traces compare the value passed
// in, not the floored bitrate_.
void SendSideBandwidthEstimation::SetSendBitrate(uint32_t bitrate) {
    CriticalSectionScoped lock(critsect_);
    started_ = true;
    bitrate_ = bitrate < kMinBitrate ? kMinBitrate : bitrate;
    EST_TRACE(kTraceStateInfo, "BWE: send estimator(remote=%lu current=%lu set)", Ul(remote_ssrc_), Ul(bitrate_));
    if (bitrate > max_bitrate_configured_) EST_TRACE(kTraceStateInfo, "BWE: send estimator(current > max)");
    if (bitrate < min_bitrate_configured_) EST_TRACE(kTraceStateInfo, "BWE: send estimator(current < min)");
}

void SendSideBandwidthEstimation::SetMinMaxBitrate(uint32_t min_bitrate, uint32_t max_bitrate) {
    CriticalSectionScoped lock(critsect_);
    min_bitrate_configured_ = min_bitrate;
    // A maximum of 0 becomes kNoMaxBitrate. Min and max are not checked against each other, and
    // ShapeSimple applies min after max, so a min above max wins.
    max_bitrate_configured_ = max_bitrate == 0 ? kNoMaxBitrate : max_bitrate;
}

bool SendSideBandwidthEstimation::UpdateBandwidthEstimate(uint32_t bandwidth, uint32_t* new_bitrate,
                                                          uint8_t* fraction_lost, uint16_t* rtt) {
    CriticalSectionScoped lock(critsect_);
    *new_bitrate = 0;
    // Stored before the started_ check, so a REMB received early still caps later targets in
    // ShapeSimple.
    bwe_incoming_ = bandwidth;
    if (!started_) return false;
    last_update_ms_ = NowMs();
    EST_TRACE(kTraceStream, "BWE: send estimator(remote=%lu target=%lu remb=%lu)", Ul(remote_ssrc_),
              Ul(bitrate_target_), Ul(bandwidth));
    // Only a nonzero REMB below the current target lowers it at once; a higher one is only kept as
    // the cap. While bitrate_target_ is still 0, no REMB passes this test.
    if (bandwidth == 0 || bandwidth >= bitrate_target_) return false;
    EST_TRACE(kTraceStream, "BWE: send estimator(remote=%lu target=remb)", Ul(remote_ssrc_));
    // The outputs are written only on this path; loss and rtt come from the last completed report.
    bitrate_target_ = bandwidth;
    *new_bitrate = bandwidth;
    *fraction_lost = last_fraction_loss_;
    *rtt = last_round_trip_time_;
    return true;
}

bool SendSideBandwidthEstimation::UpdatePacketLoss(int number_of_packets, uint32_t rtt, uint32_t now, uint8_t* loss,
                                                   uint32_t* new_bitrate) {
    CriticalSectionScoped lock(critsect_);
    if (!started_) return false;
    // rtt is truncated to 16 bits for the stored copy.
    last_round_trip_time_ = static_cast<uint16_t>(rtt);
    last_update_ms_ = NowMs();
    // With a count of 0 or less, the block's *loss is used as it is and the pool is left alone.
    if (number_of_packets > 0) {
        // Each block's loss is weighted by its packet count: 10 packets at 64 plus 15 at 0 give
        // 640 / 25 = 25 after the second report.
        accumulate_lost_packets_Q8_ += static_cast<int64_t>(number_of_packets) * *loss;
        accumulate_expected_packets_ += number_of_packets;
        // Still too few packets: keep pooling. *loss, last_fraction_loss_ and the target stay
        // unchanged.
        if (accumulate_expected_packets_ < kMinPacketsForLoss) return false;
        *loss = static_cast<uint8_t>(accumulate_lost_packets_Q8_ / accumulate_expected_packets_);
        accumulate_lost_packets_Q8_ = 0;
        accumulate_expected_packets_ = 0;
    }
    last_fraction_loss_ = *loss;
    EST_TRACE(kTraceStream, "BWE: send estimator(remote=%lu loss=%lu)", Ul(remote_ssrc_), Ul(*loss));
    uint32_t target = 0;
    ShapeSimple(*loss, rtt, now, &target);
    // Every completed report replaces the target with the shaped one.
    bitrate_target_ = target;
    *new_bitrate = target;
    return true;
}

bool SendSideBandwidthEstimation::AvailableBandwidth(uint32_t* bandwidth) const {
    CriticalSectionScoped lock(critsect_);
    // *bandwidth is left untouched when not started.
    if (started_) *bandwidth = bitrate_target_;
    return started_;
}

uint64_t SendSideBandwidthEstimation::LastUpdateMs() const {
    CriticalSectionScoped lock(critsect_);
    return last_update_ms_;
}

// TCP-friendly rate equation with a retransmit timeout of 4 * rtt and 1000-byte packets; p is loss
// / 255 and the result is in bit/s. Example: rtt 100 and loss 255 give about 8000 / 24.3 = 328.
uint32_t SendSideBandwidthEstimation::CalcTFRCbps(uint16_t rtt, uint8_t loss) {
    if (rtt == 0 || loss == 0) return 0;
    const double p = loss / 255.0;
    const double r = rtt / 1000.0;
    const double denominator =
        r * sqrt(2.0 * p / 3.0) + 4.0 * r * 3.0 * sqrt(3.0 * p / 8.0) * p * (1.0 + 32.0 * p * p);
    return static_cast<uint32_t>(8.0 * 1000.0 / denominator);
}

// Classifies the loss, escalates state_, and acts only once enough time has passed since
// state_ms_. Between actions, the previous bitrate_target_ goes out again, still re-clamped at the
// end. rtt is ignored.
bool SendSideBandwidthEstimation::ShapeSimple(uint8_t loss, uint32_t rtt, uint32_t now, uint32_t* bitrate) {
    (void)rtt;
    BweState loss_class = kBweStateHold;
    if (loss <= kMaxLowLoss) {
        loss_class = kBweStateIncrease;
        EST_TRACE(kTraceStateInfo, "BWE: send estimator(remote=%lu loss=low)", Ul(remote_ssrc_));
    } else if (loss >= kMinHighLoss) {
        loss_class = kBweStateDecrease;
        EST_TRACE(kTraceStateInfo, "BWE: send estimator(remote=%lu loss=high)", Ul(remote_ssrc_));
        // Only high-loss reports raise max_fraction_loss_, which sizes the next cut.
        if (loss > max_fraction_loss_) max_fraction_loss_ = loss;
    } else {
        EST_TRACE(kTraceStateInfo, "BWE: send estimator(remote=%lu loss=normal)", Ul(remote_ssrc_));
    }
    // Between actions the state only escalates.
    if (loss_class > state_) state_ = loss_class;
    EST_TRACE(kTraceStateInfo,
              "BWE: send estimator(remote=%lu state=%u current=%lu target=%lu curLossRaw=%lu maxLossRaw=%lu "
              "lastState=%u nearMaxRate=%lu nearMaxDec=%lu)",
              Ul(remote_ssrc_), static_cast<unsigned>(state_), Ul(bitrate_), Ul(bitrate_target_), Percent(loss),
              Percent(max_fraction_loss_), static_cast<unsigned>(last_state_), Ul(nearmax_bitrate_),
              Ul(nearmax_decrease_));

    // Signed, so a now earlier than state_ms_ gives a negative value that reaches no wait.
    const int64_t since = static_cast<int64_t>(now) - static_cast<int64_t>(state_ms_);
    uint32_t target = bitrate_target_;
    switch (state_) {
        case kBweStateIncrease: {
            // The step is taken from bitrate_, not from the current target.
            const uint32_t candidate = bitrate_ + kIncreaseStep;
            int64_t wait = kIncreaseWaitMs;
            // Near means the step lands within one step below the mark or above it: with the mark
            // at 1024000 and bitrate_ 819200, candidate 921600 >= 921600, so the long wait
            // applies.
            if (nearmax_bitrate_ != 0 && candidate >= nearmax_bitrate_ - kIncreaseStep) {
                const int64_t cuts = nearmax_decrease_;
                wait = cuts * cuts * kNearMaxWaitStepMs + kIncreaseWaitMs;
                if (wait > kMaxIncreaseWaitMs) wait = kMaxIncreaseWaitMs;
            }
            if (since >= wait) {
                state_ms_ = now;
                max_fraction_loss_ = 0;
                last_state_ = kBweStateIncrease;
                // Once bitrate_ has reached the mark, the mark and the cut count are cleared, so
                // later increases go back to the 30 s wait.
                if (nearmax_bitrate_ != 0 && bitrate_ >= nearmax_bitrate_) {
                    nearmax_bitrate_ = 0;
                    nearmax_decrease_ = 0;
                    EST_TRACE(kTraceStateInfo, "BWE: send estimator(remote=%lu reset nearmax)", Ul(remote_ssrc_));
                }
                EST_TRACE(kTraceStateInfo, "BWE: send estimator(remote=%lu action=increase current=%lu target=%lu)",
                          Ul(remote_ssrc_), Ul(bitrate_), Ul(candidate));
                target = candidate;
            }
            break;
        }
        case kBweStateDecrease:
            // The cut is half the largest high loss since the last action: at 64 (25%), bitrate_
            // 1000000 becomes 1000000 * 448 / 512 = 875000.
            if (since > kDecreaseWaitMs) {
                // Back to Increase at once; only new reports can escalate again.
                state_ = kBweStateIncrease;
                state_ms_ = now;
                target = static_cast<uint32_t>(static_cast<uint64_t>(bitrate_) * (512 - max_fraction_loss_) / 512);
                max_fraction_loss_ = 0;
                // The mark moves only when the previous action was not a decrease, so a run of
                // decreases counts once.
                if (last_state_ == kBweStateIncrease || last_state_ == kBweStateHold) {
                    if (nearmax_bitrate_ == 0) {
                        nearmax_bitrate_ = bitrate_;
                        nearmax_decrease_ = 1;
                        EST_TRACE(kTraceStateInfo, "BWE: send estimator(remote=%lu init nearmax)", Ul(remote_ssrc_));
                    } else if (bitrate_ < nearmax_bitrate_ - kIncreaseStep) {
                        nearmax_bitrate_ = bitrate_;
                        nearmax_decrease_ = 1;
                        EST_TRACE(kTraceStateInfo, "BWE: send estimator(remote=%lu update nearmax)", Ul(remote_ssrc_));
                    } else {
                        ++nearmax_decrease_;
                        EST_TRACE(kTraceStateInfo, "BWE: send estimator(remote=%lu inc nearmax)", Ul(remote_ssrc_));
                    }
                }
                last_state_ = kBweStateDecrease;
                EST_TRACE(kTraceStateInfo, "BWE: send estimator(remote=%lu action=decrease current=%lu target=%lu)",
                          Ul(remote_ssrc_), Ul(bitrate_), Ul(target));
            }
            break;
        case kBweStateHold:
            if (since > kHoldWaitMs) {
                target = bitrate_;
                state_ = kBweStateIncrease;
                state_ms_ = now;
                max_fraction_loss_ = 0;
                last_state_ = kBweStateHold;
                EST_TRACE(kTraceStateInfo, "BWE: send estimator(remote=%lu action=hold current=%lu target=current)",
                          Ul(remote_ssrc_), Ul(bitrate_));
            }
            break;
        case kBweStateUnknow:
            break;
    }
    // The REMB cap, the configured max, the configured min and kMinBitrate are applied in that
    // order, so the floor beats every cap.
    if (bwe_incoming_ != 0 && bwe_incoming_ < target) target = bwe_incoming_;
    if (target > max_bitrate_configured_) target = max_bitrate_configured_;
    if (target < min_bitrate_configured_) target = min_bitrate_configured_;
    if (target < kMinBitrate) target = kMinBitrate;
    EST_TRACE(kTraceStream, "BWE: send estimator(remote=%lu tfrc=%lu remb=%lu min=%lu max=%lu target=%lu)",
              Ul(remote_ssrc_), 0ul, Ul(bwe_incoming_), Ul(min_bitrate_configured_), Ul(max_bitrate_configured_),
              Ul(target));
    *bitrate = target;
    return true;
}

#undef EST_TRACE

}  // namespace webrtc
