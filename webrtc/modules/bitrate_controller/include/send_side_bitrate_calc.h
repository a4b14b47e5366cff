// The bitrates one sending video channel reasons about: the configured start, minimum
// and maximum, the bitrate the encoder was told to produce (codec bitrate), the measured
// send bitrate smoothed over one-second windows, their ratio (over-rate factor), and the
// steps of an increase or decrease.  The loss-driven state machine asks it for steps and
// for the target bitrate to propose to the encoder; the RTP sender reads the current
// bitrate for its retransmission budget.
//
// No lock of its own: every field is one word, read and written whole by its users under
// their own locks.  Bitrates in bit/s, times in ms.
#ifndef WEBRTC_MODULES_BITRATE_CONTROLLER_INCLUDE_SEND_SIDE_BITRATE_CALC_H_
#define WEBRTC_MODULES_BITRATE_CONTROLLER_INCLUDE_SEND_SIDE_BITRATE_CALC_H_

#include <stdint.h>

namespace webrtc {

class Clock;

class SendSideBitrateCalc {
public:
    // A new calculator owned by the caller.  clock: the monotonic time of resets and
    // traces (null: the real-time clock).
    static SendSideBitrateCalc* CreateSendSideBitrateCalc(int id, Clock* clock = nullptr);

    virtual ~SendSideBitrateCalc() {}

    // Counts a sent frame of size bytes captured at now.
    virtual void UpdateBitrate(uint32_t size, uint64_t now) = 0;
    // The step for a state of the loss-driven state machine (4 decrease, 2 increase,
    // 1 the increase already taken, otherwise 0); remembers the state for the target.
    virtual uint32_t GetBitrateDelta(int state, int type, uint8_t loss) = 0;
    // 3 clears the measurement, 2 restarts both averaging periods.
    virtual void ResetBitrate(int level) = 0;
    virtual uint32_t GetTargetBitrate();

    void SetCodecBitrate(uint32_t bitrate);
    // Also makes start the codec bitrate.
    void SetBitrateParam(uint32_t start, uint32_t max, uint32_t min);
    uint32_t GetCurrentBitrate() const { return current_bitrate_; }
    uint32_t GetMinBitrate() const { return min_bitrate_; }
    uint32_t GetMaxBitrate() const { return max_bitrate_; }
    uint32_t GetStartBitrate() const { return start_bitrate_; }
    uint32_t GetCodecBitrate() const { return codec_bitrate_; }

protected:
    SendSideBitrateCalc(int id, Clock* clock);
    uint64_t NowMs() const;

    uint32_t start_bitrate_;  // also the ceiling of every target
    uint32_t min_bitrate_;    // the floor of every target
    uint32_t max_bitrate_;
    uint32_t target_bitrate_;
    uint32_t codec_bitrate_;
    uint32_t current_bitrate_;
    int32_t id_;
    Clock* const clock_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_BITRATE_CONTROLLER_INCLUDE_SEND_SIDE_BITRATE_CALC_H_
