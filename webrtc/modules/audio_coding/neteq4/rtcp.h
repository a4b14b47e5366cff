// Receive statistics of one incoming audio stream in the manner of RFC 3550: packets,
// sequence-number cycles and interarrival jitter, reported as fraction lost, cumulative
// lost, extended highest sequence number and jitter.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_RTCP_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_RTCP_H_

#include <stdint.h>

#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"

namespace webrtc {

class Rtcp {
public:
    // The report that GetStatistics fills.
    struct RtcpStatistics {
        uint16_t fraction_lost;    // 0..255, fraction lost x 256
        uint32_t cumulative_lost;  // at most 0xFFFFFF
        uint32_t extended_max;
        uint32_t jitter;  // timestamp units
    };

    Rtcp() { Init(0); }

    void Init(uint16_t start_sequence_number);
    // receive_timestamp: arrival time of the packet.
    void Update(const RTPHeader& rtp_header, uint32_t receive_timestamp);
    // Unless no_reset is set, the next report's fraction lost counts from this one.
    void GetStatistics(bool no_reset, RtcpStatistics* stats);

private:
    Rtcp(const Rtcp&) = delete;
    Rtcp& operator=(const Rtcp&) = delete;

    uint16_t cycles_;
    uint16_t max_seq_no_;
    uint16_t base_seq_no_;
    uint32_t received_packets_;
    uint32_t received_packets_prior_;
    uint32_t expected_prior_;
    uint32_t jitter_;  // Q4
    int32_t transit_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_RTCP_H_
