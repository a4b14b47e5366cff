// Round-trip time of a receiving channel without RTCP reports: about once a second a
// NACK asks the sender again for a packet already received whose sequence number is a
// multiple of 10; the time until that packet arrives again is one RTT sample.  Only
// multiples of 10 serve, so probe answers and ordinary retransmissions are told apart.
#ifndef WEBRTC_VORL_ENGINE_PROBE_PACKET_H_
#define WEBRTC_VORL_ENGINE_PROBE_PACKET_H_

#include <stdint.h>

#include <map>

#include "webrtc/common/wrap_compare.h"

namespace webrtc {

class Clock;
class CriticalSectionWrapper;
class RtpRtcp;

// One probe slot.
struct ProbeStatusDef {
    bool free = true;
    uint64_t probe_ms = 0;  // when the probe NACK went out
};
typedef ProbeStatusDef ProbeStatus;

class ProbePacket {
public:
    static constexpr int kProbeSlots = 30;
    static constexpr uint16_t kProbeIntervalMs = 1000;
    // An unanswered probe is given up after this long.
    static constexpr int64_t kProbeTimeoutMs = 5000;
    // Without an answer for this long probing pauses ...
    static constexpr int64_t kStopProbeMs = 10000;
    // ... until this long after the last answer.
    static constexpr int64_t kRestartProbeMs = 40000;

    // clock and rtp_rtcp are not owned; rtp_rtcp sends the probe NACKs.  Traces carry
    // (vcm_id << 16) + receiver_id.
    ProbePacket(Clock* clock, RtpRtcp* rtp_rtcp, int vcm_id, int receiver_id);
    ~ProbePacket();
    ProbePacket(const ProbePacket&) = delete;
    ProbePacket& operator=(const ProbePacket&) = delete;

    // A media packet was stored; true when sn became (or stays) the probe candidate.
    bool UpdateProbePacketSN(uint16_t sn);
    // Sends a probe NACK when one is due; now_ms 0 reads the clock.  True when sent.
    bool SendProbe(uint64_t now_ms);
    // A media packet arrived; the RTT in ms (at least 1) when it answers an outstanding
    // probe, else 0.
    uint32_t ReceiveAck(uint16_t sn, uint64_t receive_ms);
    // Forgets every probe and the candidate; always true.
    bool Reset();

private:
    int32_t TraceId() const { return (vcm_id_ << 16) + receiver_id_; }
    void ResetProbeState();

    Clock* const clock_;
    RtpRtcp* const rtp_rtcp_;
    const int32_t vcm_id_;
    const int32_t receiver_id_;
    CriticalSectionWrapper* crit_sect_;
    uint64_t probe_ms_;
    uint64_t ms_;
    uint16_t probe_interval_;
    std::map<uint16_t, ProbeStatusDef*, SequenceNumberLessThan> probe_state_;
    bool first_packet_since_probe_;
    uint16_t last_received_stream_sn_;
    uint16_t last_received_sn_;
    // False until a candidate is taken after construction or a reset: the first one is
    // taken whatever its distance from 0.
    bool have_candidate_;
    uint16_t last_probe_sn_;
    bool stop_probe_;
    ProbeStatus probe_status_[kProbeSlots];
};

}  // namespace webrtc

#endif  // WEBRTC_VORL_ENGINE_PROBE_PACKET_H_
