/*
 * Measures round-trip time by probing: UpdateProbePacketSN keeps the newest in-order sequence
 * number that is a multiple of 10 as the candidate, and SendProbe, at most once per
 * probe_interval_, NACKs that candidate and stamps the send time into a free slot of the fixed
 * probe_status_ pool, keyed by number in probe_state_. ReceiveAck matches an arriving packet
 * against probe_state_, turns the stamp into an RTT and frees the slot. Unanswered probes are
 * dropped after kProbeTimeoutMs. Without answers, probing pauses and later restarts, timed from
 * ms_. Candidate, slots, map and pause state are shared under crit_sect_; the in-order check
 * before it is not locked.
 */
#include "webrtc/vorl_engine/probe_packet.h"

#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {

namespace {

// Signed difference of two clock readings, so that a reading from slightly behind does
// not wrap into a huge age.
int64_t Age(uint64_t now_ms, uint64_t then_ms) { return static_cast<int64_t>(now_ms - then_ms); }

}  // namespace

// ms_ starts at construction time, so the pause countdown runs from creation until the first
// answer arrives.
ProbePacket::ProbePacket(Clock* clock, RtpRtcp* rtp_rtcp, int vcm_id, int receiver_id)
    : clock_(clock), rtp_rtcp_(rtp_rtcp), vcm_id_(vcm_id), receiver_id_(receiver_id),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()), probe_ms_(0),
      ms_(static_cast<uint64_t>(clock->TimeInMilliseconds())), probe_interval_(kProbeIntervalMs),
      first_packet_since_probe_(true), last_received_stream_sn_(0), last_received_sn_(0), have_candidate_(false),
      last_probe_sn_(0), stop_probe_(false) {}

ProbePacket::~ProbePacket() { delete crit_sect_; }

// Does not lock by itself; UpdateProbePacketSN calls it with crit_sect_ held. The slot pool is
// rewritten to free slots with a zero stamp, so no map entry survives pointing at a busy slot.
void ProbePacket::ResetProbeState() {
    probe_interval_ = kProbeIntervalMs;
    probe_ms_ = 0;
    probe_state_.clear();
    last_received_sn_ = 0;
    have_candidate_ = false;
    last_probe_sn_ = 0;
    for (ProbeStatus& slot : probe_status_) slot = ProbeStatus();
}

bool ProbePacket::Reset() {
    ResetProbeState();
    return true;
}

// Runs before the lock. Only packets newer than the last one seen advance
// last_received_stream_sn_; with 100 stored, 98 returns false and changes nothing.
bool ProbePacket::UpdateProbePacketSN(uint16_t sn) {
    if (first_packet_since_probe_) {
        last_received_stream_sn_ = sn;
        first_packet_since_probe_ = false;
    } else {
        if (!IsNewerSequenceNumber(sn, last_received_stream_sn_)) return false;
        last_received_stream_sn_ = sn;
    }
    // The stream position still advances for other numbers: 125 is recorded as newest but returns
    // false, 130 goes on.
    if (sn % 10 != 0) return false;

    CriticalSectionScoped lock(crit_sect_);
    // Example: the candidate is 65530 and 0 arrives; 65530 - 0 > 32768, so everything is reset
    // and, with have_candidate_ false, 0 becomes the candidate.
    if (sn < last_received_sn_ && last_received_sn_ - sn > 32768) {
        // The stream wrapped past 65535: outstanding probes can no longer be ordered.
        ResetProbeState();
    }
    if (!have_candidate_ || IsNewerSequenceNumber(sn, last_received_sn_)) {
        last_received_sn_ = sn;
        have_candidate_ = true;
    }
    // Also true when an older multiple of 10 left the candidate unchanged.
    return true;
}

bool ProbePacket::SendProbe(uint64_t now_ms) {
    CriticalSectionScoped lock(crit_sect_);
    if (now_ms == 0) now_ms = static_cast<uint64_t>(clock_->TimeInMilliseconds());
    if (probe_ms_ == 0) {
        probe_state_.clear();
    } else if (Age(now_ms, probe_ms_) < probe_interval_) {
        return false;
    }
    // Nothing new since the last probe: the same number is never NACKed twice in a row.
    if (last_received_sn_ == last_probe_sn_) {
        Trace::Add(kTraceDebug, kTraceUtility, TraceId(), "Probe: no sample");
        return false;
    }

    // Sweep of outstanding probes: any older than kProbeTimeoutMs gives its slot back to the pool;
    // younger ones stay and are only traced.
    for (auto it = probe_state_.begin(); it != probe_state_.end();) {
        ProbeStatusDef* slot = it->second;
        if (Age(now_ms, slot->probe_ms) > kProbeTimeoutMs) {
            Trace::Add(kTraceDebug, kTraceUtility, TraceId(), "Probe: timeout sample time=%llu sn=%u",
                       static_cast<unsigned long long>(slot->probe_ms), static_cast<unsigned>(it->first));
            slot->free = true;
            it = probe_state_.erase(it);
        } else {
            Trace::Add(kTraceDebug, kTraceUtility, TraceId(), "Probe: unfinished sample time=%llu sn=%u",
                       static_cast<unsigned long long>(slot->probe_ms), static_cast<unsigned>(it->first));
            ++it;
        }
    }

    // Timed from the last answer, a restart or construction. Example: ms_ at 0, now 12000 is
    // paused; now 41000 passes kRestartProbeMs, so probing resumes and ms_ becomes 41000, giving
    // another 10 s before the next pause.
    stop_probe_ = Age(now_ms, ms_) >= kStopProbeMs;
    if (stop_probe_) {
        if (Age(now_ms, ms_) <= kRestartProbeMs) {
            Trace::Add(kTraceDebug, kTraceUtility, TraceId(), "Probe: stop probe now=%llu ms=%llu",
                       static_cast<unsigned long long>(now_ms), static_cast<unsigned long long>(ms_));
            return false;
        }
        stop_probe_ = false;
        ms_ = now_ms;
        Trace::Add(kTraceDebug, kTraceUtility, TraceId(), "Probe: finish sleep start probe");
    }

    // Stamped before the slot search, so a full pool still waits a whole interval before trying
    // again.
    probe_ms_ = now_ms;
    ProbeStatusDef* slot = nullptr;
    // First free slot in array order; at most kProbeSlots probes are outstanding.
    for (ProbeStatus& candidate : probe_status_) {
        if (candidate.free) {
            slot = &candidate;
            break;
        }
    }
    if (!slot) {
        Trace::Add(kTraceDebug, kTraceUtility, TraceId(), "Probe: no memory sample time=%llu sn=%u",
                   static_cast<unsigned long long>(now_ms), static_cast<unsigned>(last_probe_sn_));
        return false;
    }
    // A slot whose number is already outstanding stays free: nothing could free it later.
    if (probe_state_.emplace(last_received_sn_, slot).second) {
        slot->free = false;
        slot->probe_ms = now_ms;
    }

    Trace::Add(kTraceDebug, kTraceUtility, TraceId(), "Probe: send sample time=%llu sn=%u",
               static_cast<unsigned long long>(now_ms), static_cast<unsigned>(last_received_sn_));
    const uint16_t nack_list[1] = {last_received_sn_};
    rtp_rtcp_->SendNACK(nack_list, 1, kRtcpOff);
    // Recorded even if the slot was not taken, so the check above blocks a repeat.
    last_probe_sn_ = last_received_sn_;
    return true;
}

// Non-multiples of 10 cannot answer a probe and return 0 before taking the lock.
uint32_t ProbePacket::ReceiveAck(uint16_t sn, uint64_t receive_ms) {
    if (sn % 10 != 0) return 0;

    CriticalSectionScoped lock(crit_sect_);
    if (probe_ms_ == 0 || probe_state_.empty()) return 0;
    auto it = probe_state_.find(sn);
    if (it == probe_state_.end()) return 0;

    // Any matching answer, even a dropped one, restarts the pause clock and lifts a pause.
    ms_ = receive_ms;
    if (stop_probe_) {
        Trace::Add(kTraceDebug, kTraceUtility, TraceId(), "Probe: stop probe by receive ack");
        stop_probe_ = false;
    }
    ProbeStatusDef* slot = it->second;
    uint32_t rtt = 0;
    // An arrival stamped before the probe gives no sample; 0 is returned, but the slot is still
    // freed below.
    if (receive_ms < slot->probe_ms) {
        Trace::Add(kTraceDebug, kTraceUtility, TraceId(), "Probe: drop ack sample sn=%u probe=%llu ack=%llu",
                   static_cast<unsigned>(sn), static_cast<unsigned long long>(receive_ms),
                   static_cast<unsigned long long>(slot->probe_ms));
    } else {
        // Equal stamps count as 1 ms so that 0 keeps meaning no sample; probe at 5000, arrival at
        // 5120 gives 120.
        rtt = receive_ms == slot->probe_ms ? 1 : static_cast<uint32_t>(receive_ms - slot->probe_ms);
        Trace::Add(kTraceDebug, kTraceUtility, TraceId(), "Probe: receive sample sn=%u rtt=%u ",
                   static_cast<unsigned>(sn), rtt);
    }
    slot->free = true;
    probe_state_.erase(it);
    return rtt;
}

}  // namespace webrtc
