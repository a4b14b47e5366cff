// Maps an RTP timestamp of a received stream onto the sender's NTP clock in ms, using the
// stream's two latest RTCP sender reports: the pair gives the RTP clock rate the sender
// actually uses and the offset between its RTP and NTP clocks.  The engine uses it for
// audio/video synchronisation and the NTP times of extracted frames.
#ifndef WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_RTP_TO_NTP_H_
#define WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_RTP_TO_NTP_H_

#include <stdint.h>

#include <list>

namespace webrtc {
namespace synchronization {

// NTP time and RTP timestamp of one sender report.
struct RtcpMeasurement {
    RtcpMeasurement() : ntp_secs(0), ntp_frac(0), rtp_timestamp(0) {}
    RtcpMeasurement(uint32_t ntp_secs, uint32_t ntp_frac, uint32_t timestamp)
        : ntp_secs(ntp_secs), ntp_frac(ntp_frac), rtp_timestamp(timestamp) {}

    uint32_t ntp_secs;
    uint32_t ntp_frac;
    uint32_t rtp_timestamp;
};

// Newest first.
typedef std::list<RtcpMeasurement> RtcpList;

// NTP seconds and fraction to ms, the fraction rounded to the nearest ms.
int64_t NtpToMsRounded(uint32_t ntp_secs, uint32_t ntp_frac);

// rtcp must hold exactly two reports (new, old).  False, with a trace, when it does not,
// when the timestamps are behind the old report across a wrap, when the reports give no
// positive rate, or when the result would lie before the NTP epoch.
bool RtpToNtpMs(int64_t rtp_timestamp, const RtcpList& rtcp, int64_t* rtp_timestamp_in_ms, int32_t id);

// RTP ticks per ms between two reports (1 the newer).  False when report 1 is not later
// in NTP, or when the rate is not positive.
bool CalculateFrequency(int64_t rtcp_ntp_ms1, uint32_t rtp_timestamp1, int64_t rtcp_ntp_ms2, uint32_t rtp_timestamp2,
                        double* frequency_khz);

// Unwraps new_timestamp against the older old_timestamp (2^32 added when the counter
// wrapped).  False when the new one is behind the old one across a wrap, or for a null
// result pointer.
bool CompensateForWrapAround(uint32_t new_timestamp, uint32_t old_timestamp, int64_t* compensated_timestamp);

// 1 when new_timestamp wrapped forward past old_timestamp, -1 when it is behind it across
// a wrap, 0 otherwise.
int CheckForWrapArounds(uint32_t new_timestamp, uint32_t old_timestamp);

}  // namespace synchronization
}  // namespace webrtc

#endif  // WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_RTP_TO_NTP_H_
