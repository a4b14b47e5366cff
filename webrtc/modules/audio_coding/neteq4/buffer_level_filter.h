// Smooths the number of packets waiting in the packet buffer (Q8 packets), so that one
// late or early packet does not start a time-stretch.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_BUFFER_LEVEL_FILTER_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_BUFFER_LEVEL_FILTER_H_

#include <stdint.h>

namespace webrtc {

class BufferLevelFilter {
public:
    explicit BufferLevelFilter(int id);
    virtual ~BufferLevelFilter() {}

    virtual void Reset();
    // One more observation of buffer_size_packets; samples that the last time-stretch
    // removed (positive) or added (negative) move the level by that many packets.
    virtual void Update(int buffer_size_packets, int time_stretched_samples, int packet_len_samples);
    // Slower smoothing once a target is known (the target itself is not used).
    virtual void SetTargetBufferLevel(int target_buffer_level);
    virtual int filtered_current_level() const { return filtered_current_level_; }

private:
    BufferLevelFilter(const BufferLevelFilter&) = delete;
    BufferLevelFilter& operator=(const BufferLevelFilter&) = delete;

    const int32_t id_;
    int level_factor_;            // Q8
    int filtered_current_level_;  // Q8
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_BUFFER_LEVEL_FILTER_H_
