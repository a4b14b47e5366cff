// What the RTCP sender and receiver ask of the RTP/RTCP module that owns them: the
// sender reads statistics of the RTP streams and the remote's TMMBN, the receiver
// asks for its own SR send times and hands on NACKs, report requests and bounding sets.
// The module implements it; tests implement it with fakes.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_OWNER_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_OWNER_H_

#include <stdint.h>

#include <map>

namespace webrtc {

class TMMBRSet;

class RtcpOwner {
public:
    virtual ~RtcpOwner() {}

    // For the RTCP sender.
    // Receive statistics of the remote stream for the next report block; reset starts a
    // new interval.  0 when there is a block to report, -1 otherwise.
    virtual int32_t ReportBlockStatistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max,
                                          uint32_t* jitter, uint32_t* jitter_transmission_time_offset,
                                          bool reset) = 0;
    // Local NTP arrival time of the last SR from the remote and that SR's compact NTP
    // (low 16 bits of seconds, high 16 bits of fraction); -1 when none arrived.
    virtual int32_t LastReceivedNTP(uint32_t& rtcp_arrival_time_secs, uint32_t& rtcp_arrival_time_frac,
                                    uint32_t& remote_sr) = 0;
    // Send bitrates, bits per second; null outputs are skipped.
    virtual void BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                             uint32_t* nack_rate) const = 0;
    virtual int CurrentSendFrequencyHz() const = 0;
    virtual uint32_t PacketCountSent() const = 0;
    virtual uint32_t ByteCountSent() const = 0;
    // Payload type of the outgoing stream; -1 (255) when none.
    virtual int8_t SendPayloadType() const = 0;
    // The TMMBN bounding set the remote announced, copied into bounding_set; its length,
    // or -1 when nothing is known of the remote.
    virtual int32_t BoundingSet(bool& tmmbr_owner, TMMBRSet* bounding_set) = 0;

    // For the RTCP receiver.
    // Local send time (ms) of the SR with this compact NTP stamp; 0 when not remembered.
    virtual uint32_t SendTimeOfSendReport(uint32_t send_report) = 0;
    // The remote asked for a sender report.
    virtual void OnRequestSendReport() = 0;
    // The remote asked for these packets again.
    virtual void OnReceivedNACK(const std::map<uint16_t, uint8_t>& nack_sequence_numbers) = 0;
    // A new bounding set of the requests received (null: none), to announce in TMMBN.
    virtual int32_t SetTMMBN(const TMMBRSet* bounding_set) = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_OWNER_H_
