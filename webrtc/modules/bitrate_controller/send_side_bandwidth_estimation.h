// A self-contained loss-based estimator for one remote receiver: it accumulates receiver
// reports until 20 packets are covered, classifies the loss, and steps a target bitrate
// up, holds it or cuts it in proportion to the loss, slowing increases near the bitrate
// at which the last cuts happened (the near-max mark).  A REMB value caps the target.
// Nothing in the engine creates one; it completes the module.  Bitrates in bit/s, loss
// in 1/256, times in ms.
#ifndef WEBRTC_MODULES_BITRATE_CONTROLLER_SEND_SIDE_BANDWIDTH_ESTIMATION_H_
#define WEBRTC_MODULES_BITRATE_CONTROLLER_SEND_SIDE_BANDWIDTH_ESTIMATION_H_

#include <stdint.h>

namespace webrtc {

class Clock;
class CriticalSectionWrapper;

enum BweState { kBweStateUnknow = 0, kBweStateIncrease = 1, kBweStateHold = 2, kBweStateDecrease = 3 };

class SendSideBandwidthEstimation {
public:
    // clock: the time of the last update (null: the real-time clock).
    SendSideBandwidthEstimation(int engine_id, int group_id, uint32_t remote_ssrc, Clock* clock = nullptr);
    virtual ~SendSideBandwidthEstimation();

    // Starts the estimator; bitrate is raised to 102400 if lower.
    void SetSendBitrate(uint32_t bitrate);
    // A maximum of 0 means none (1000000000).
    void SetMinMaxBitrate(uint32_t min_bitrate, uint32_t max_bitrate);
    // REMB: true when it lowered the target (then *new_bitrate, *fraction_lost, *rtt).
    bool UpdateBandwidthEstimate(uint32_t bandwidth, uint32_t* new_bitrate, uint8_t* fraction_lost, uint16_t* rtt);
    // A receiver report; *loss is the block's fraction lost and becomes the accumulated
    // one.  True when a new target was computed into *new_bitrate.
    bool UpdatePacketLoss(int number_of_packets, uint32_t rtt, uint32_t now, uint8_t* loss, uint32_t* new_bitrate);
    // The target while started.
    bool AvailableBandwidth(uint32_t* bandwidth) const;
    uint64_t LastUpdateMs() const;
    // TCP-friendly rate for 1000-byte packets; 0 without rtt or loss.
    static uint32_t CalcTFRCbps(uint16_t rtt, uint8_t loss);

protected:
    // The state step; always true.
    bool ShapeSimple(uint8_t loss, uint32_t rtt, uint32_t now, uint32_t* bitrate);

private:
    SendSideBandwidthEstimation(const SendSideBandwidthEstimation&) = delete;
    SendSideBandwidthEstimation& operator=(const SendSideBandwidthEstimation&) = delete;

    int32_t TraceId() const { return engine_id_ * 65536 + group_id_; }
    uint64_t NowMs() const;

    const int engine_id_;
    const int group_id_;
    const uint32_t remote_ssrc_;
    Clock* const clock_;
    CriticalSectionWrapper* critsect_;
    // 64 bits: a packet count from a peer's report times the loss cannot overflow.
    int64_t accumulate_lost_packets_Q8_;
    int64_t accumulate_expected_packets_;
    bool started_;
    uint32_t bitrate_;
    uint32_t min_bitrate_configured_;
    uint32_t max_bitrate_configured_;
    uint32_t bitrate_target_;
    uint8_t last_fraction_loss_;
    uint16_t last_round_trip_time_;
    uint32_t bwe_incoming_;
    BweState state_;
    uint64_t state_ms_;
    uint8_t max_fraction_loss_;
    BweState last_state_;
    uint32_t nearmax_bitrate_;
    uint32_t nearmax_decrease_;
    uint64_t last_update_ms_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_BITRATE_CONTROLLER_SEND_SIDE_BANDWIDTH_ESTIMATION_H_
