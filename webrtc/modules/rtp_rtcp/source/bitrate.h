// Bitrate and packet-rate meter: a weighted average over the last ten measurement
// intervals.  No lock: owners call it under their own.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_BITRATE_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_BITRATE_H_

#include <stdint.h>

namespace webrtc {

class Clock;

class Bitrate {
public:
    explicit Bitrate(Clock* clock);
    virtual ~Bitrate() {}

    // Counts one packet of bytes.
    void Update(const int32_t bytes);
    // Counts packets that together hold bytes.
    void Update(int32_t bytes, uint32_t packets);
    // Closes the current interval (owners call it about once a second): intervals under
    // 100 ms are left open, intervals over 10 s are dropped.
    void Process();

    // Packets per second after the last Process.
    uint32_t PacketRate() const;
    // Bits per second after the last Process.
    uint32_t BitrateLast() const;
    // The last rate blended with the bytes counted since.
    uint32_t BitrateNow() const;
    // Bits per second of the most recent interval alone.
    uint32_t BitrateLastSample() const;

protected:
    Clock* clock_;

private:
    static const int kIntervals = 10;

    uint32_t packet_rate_;
    uint32_t bitrate_;
    uint8_t bitrate_next_idx_;
    int64_t packet_rate_array_[kIntervals];
    int64_t bitrate_array_[kIntervals];
    int64_t bitrate_diff_ms_[kIntervals];
    int64_t time_last_rate_update_;
    uint32_t bytes_count_;
    uint32_t packet_count_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_BITRATE_H_
