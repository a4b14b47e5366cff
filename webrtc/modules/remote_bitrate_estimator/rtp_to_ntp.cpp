/*
 * Maps an RTP timestamp to NTP milliseconds using the last two RTCP sender reports, each pairing
 * an NTP time with an RTP timestamp. RtpToNtpMs unwraps both report timestamps, gets the clock
 * rate from their spacing, and maps the query onto the same line. Failed steps write a debug trace
 * and return false.
 */
#include "webrtc/modules/remote_bitrate_estimator/include/rtp_to_ntp.h"

#include <math.h>

#include "webrtc/common/wrap_compare.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace synchronization {
namespace {

const int64_t kWrap = int64_t{1} << 32;
// An NTP fraction counts 1/2^32 s, so this is 2^32 / 1000 fraction units per millisecond.
const double kNtpFracPerMs = 4294967.296;

long long Ll(int64_t value) { return static_cast<long long>(value); }

}  // namespace

#define NTP_TRACE(...) Trace::Add(kTraceDebug, kTraceRtpRtcp, id, __VA_ARGS__)

int64_t NtpToMsRounded(uint32_t ntp_secs, uint32_t ntp_frac) {
    // Rounds to the nearest ms; for example a fraction of 2^31 adds 500 ms.
    return int64_t{1000} * ntp_secs + static_cast<int64_t>(ntp_frac / kNtpFracPerMs + 0.5);
}

// Returns 1 when new is ahead of old across a wrap, -1 when it is behind old across a wrap, and 0
// otherwise.
int CheckForWrapArounds(uint32_t new_timestamp, uint32_t old_timestamp) {
    if (new_timestamp < old_timestamp) {
        // Numerically smaller but ahead in wrap-around order: the counter wrapped.
        return IsNewerTimestamp(new_timestamp, old_timestamp) ? 1 : 0;
    }
    return IsNewerTimestamp(old_timestamp, new_timestamp) ? -1 : 0;
}

bool CompensateForWrapAround(uint32_t new_timestamp, uint32_t old_timestamp, int64_t* compensated_timestamp) {
    if (compensated_timestamp == nullptr) return false;
    const int wraps = CheckForWrapArounds(new_timestamp, old_timestamp);
    // A timestamp that wrapped backwards cannot be unwrapped, so it is refused.
    if (wraps < 0) return false;
    *compensated_timestamp = new_timestamp + wraps * kWrap;
    return true;
}

bool CalculateFrequency(int64_t rtcp_ntp_ms1, uint32_t rtp_timestamp1, int64_t rtcp_ntp_ms2, uint32_t rtp_timestamp2,
                        double* frequency_khz) {
    // The first report must be strictly later, so the divisor is positive.
    if (rtcp_ntp_ms1 <= rtcp_ntp_ms2) return false;
    // The unsigned difference is taken modulo 2^32, which absorbs one wrap; the result is ticks
    // per ms, i.e. kHz.
    const double frequency =
        static_cast<double>(rtp_timestamp1 - rtp_timestamp2) / static_cast<double>(rtcp_ntp_ms1 - rtcp_ntp_ms2);
    // Equal timestamps give 0, which every caller divides by.
    if (!(frequency > 0.0) || !isfinite(frequency)) return false;
    *frequency_khz = frequency;
    return true;
}

bool RtpToNtpMs(int64_t rtp_timestamp, const RtcpList& rtcp, int64_t* rtp_timestamp_in_ms, int32_t id) {
    if (rtcp.size() != 2 || rtp_timestamp_in_ms == nullptr) {
        NTP_TRACE("RtpToNtpMs: needs two reports and a result");
        return false;
    }
    // front() is the newer report and back() the older.
    const RtcpMeasurement& rtcp_new = rtcp.front();
    const RtcpMeasurement& rtcp_old = rtcp.back();
    const int64_t new_ntp_ms = NtpToMsRounded(rtcp_new.ntp_secs, rtcp_new.ntp_frac);
    const int64_t old_ntp_ms = NtpToMsRounded(rtcp_old.ntp_secs, rtcp_old.ntp_frac);
    int64_t new_timestamp = 0;
    if (!CompensateForWrapAround(rtcp_new.rtp_timestamp, rtcp_old.rtp_timestamp, &new_timestamp)) {
        NTP_TRACE("RtpToNtpMs: CompensateForWrapAround rtcp failed");
        return false;
    }
    double frequency_khz = 0.0;
    if (!CalculateFrequency(new_ntp_ms, rtcp_new.rtp_timestamp, old_ntp_ms, rtcp_old.rtp_timestamp, &frequency_khz)) {
        NTP_TRACE("RtpToNtpMs: CalculateFrequency failed");
        return false;
    }
    // The RTP tick value at NTP 0 ms on the line through the newer report.
    const double offset = new_timestamp - new_ntp_ms * frequency_khz;
    int64_t timestamp = 0;
    if (!CompensateForWrapAround(static_cast<uint32_t>(rtp_timestamp), rtcp_old.rtp_timestamp, &timestamp)) {
        NTP_TRACE("RtpToNtpMs: CompensateForWrapAround rtp failed");
        return false;
    }
    // For example, reports (2000 ms, 180000) and (1000 ms, 90000) give 90 kHz and offset 0, so
    // timestamp 135000 maps to 1500 ms.
    const double ntp_ms = (timestamp - offset) / frequency_khz + 0.5;
    if (ntp_ms < 0) {
        NTP_TRACE("RtpToNtpMs: NTP is negative");
        return false;
    }
    *rtp_timestamp_in_ms = static_cast<int64_t>(ntp_ms);
    NTP_TRACE("RtpToNtpMs: rtcp_new(ntp=%lld ts=%lld) rtcp_old(ntp=%lld ts=%lld) rtp(freq=%f ts=%lld ntp=%f)",
              Ll(new_ntp_ms), Ll(new_timestamp), Ll(old_ntp_ms), Ll(rtcp_old.rtp_timestamp), frequency_khz,
              Ll(timestamp), ntp_ms);
    return true;
}

#undef NTP_TRACE

}  // namespace synchronization
}  // namespace webrtc
