// Video channel: the periodic work on the module thread (NACK and RTT probe every 20 ms,
// a status report every second and at health level every 15 minutes, and the receive
// delay limits that follow the delay policy).
#include <algorithm>
#include <map>
#include <vector>

#include "webrtc/modules/utility/interface/process_thread.h"
#include "webrtc/modules/video_coding/main/source/jitter_buffer.h"
#include "webrtc/modules/video_coding/main/source/process_timer.h"
#include "webrtc/modules/video_coding/main/source/timing.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/vorl_engine/probe_packet.h"
#include "webrtc/vorl_engine/vorl_vic.h"

namespace webrtc {

namespace {

// When the one-way network delay moves more than this many ms from the remembered value, it is
// traced as an event and becomes the new remembered value.
const uint32_t kRttEventDiffMs = 200;
// Floor for the maximum playout delay when the network delay already uses up the e2e limit.
const uint32_t kMinMaxDelayMs = 10;

}  // namespace

// Returns the shortest wait among the three timers, so Process runs as soon as any of them is due.
// Example: 5, 400 and 900000 ms left give 5.
int32_t VorlVic::TimeUntilNextProcess() {
    CriticalSectionScoped lock(crit_sect_.get());
    return static_cast<int32_t>(std::min({rtx_timer_->TimeUntilProcess(), check_status_timer_->TimeUntilProcess(),
                                          health_status_timer_->TimeUntilProcess()}));
}

// Handles only the timers that are due in this pass. The result is the key frame request's error
// when that request fails, otherwise 0; the report work never changes it.
int32_t VorlVic::Process() {
    CriticalSectionScoped lock(crit_sect_.get());
    int32_t result = 0;
    if (rtx_timer_->TimeUntilProcess() == 0) {
        rtx_timer_->Processed();
        // Which numbers to ask for is the jitter buffer's decision; the module sends a NACK
        // only while its NACK method is on.
        std::vector<uint16_t> list;
        bool request_key_frame = false;
        // The jitter buffer may also ask for a key frame, which is requested before any NACK goes
        // out.
        jitter_buffer_->GetNackList(&list, &request_key_frame);
        if (request_key_frame) {
            const int32_t ret = rtp_rtcp_->RequestKeyFrame();
            if (ret < 0) result = ret;
        }
        if (!list.empty()) {
            // SendNACK takes a 16-bit count, so a longer list is cut to its first 65535 numbers.
            rtp_rtcp_->SendNACK(list.data(), static_cast<uint16_t>(std::min<size_t>(list.size(), 0xFFFF)), kRtcpOff);
        }
        // The probe goes out on every NACK tick, whether or not a NACK was sent.
        probe_packet_->SendProbe(0);
    }

    bool due = false;
    TraceLevel level = kTraceStateInfo;
    if (check_status_timer_->TimeUntilProcess() == 0) {
        check_status_timer_->Processed();
        due = true;
    }
    // Checked after the one-second timer, so when both are due in one pass a single report is
    // written at health level.
    if (health_status_timer_->TimeUntilProcess() == 0) {
        health_status_timer_->Processed();
        level = kTraceHealthInfo;
        due = true;
    }
    if (!due) return result;
    if (is_sender_) {
        ReportSendStatus(level);
    } else {
        ReportReceiveStatus(level);
    }
    return result;
}

// Writes the module's send bitrates, each report block's loss, each receiver's REMB and, when
// estimation is on, each receiver's estimated rate. The field labelled rtx carries the NACK
// bitrate. The field labelled lostFracRaw shows the 8-bit loss fraction scaled to percent: 64
// gives 64*100/255 = 25.
void VorlVic::ReportSendStatus(TraceLevel level) {
    uint32_t total = 0, video = 0, fec = 0, nack = 0;
    rtp_rtcp_->BitrateSentLastSample(&total, &video, &fec, &nack);
    Trace::Add(level, kTraceVideo, TraceId(), "RTP send status: bitrate(total=%lu rtx=%lu video=%lu fec=%lu)",
               static_cast<unsigned long>(total), static_cast<unsigned long>(nack), static_cast<unsigned long>(video),
               static_cast<unsigned long>(fec));
    std::vector<RTCPReportBlock> blocks;
    rtp_rtcp_->RemoteRTCPStat(&blocks);
    for (const RTCPReportBlock& block : blocks) {
        Trace::Add(level, kTraceVideo, TraceId(),
                   "RTP send status: remote lost(ssrc=%lu lostFrac=%u lostFracRaw=%u lostCum=%lu)",
                   static_cast<unsigned long>(block.remoteSSRC), block.fractionLost, block.fractionLost * 100u / 255u,
                   static_cast<unsigned long>(block.cumulativeLost));
    }
    std::map<uint32_t, RTCPReceiverInfo> receivers;
    rtp_rtcp_->RemoteRTCPStat(&receivers);
    for (const auto& entry : receivers) {
        // These lines and the rate lines below are always written at state-info level, whatever
        // the report level. Only the first REMB media SSRC is shown.
        Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(),
                   "RTP send status: remote remb(ssrc=%lu remb=%lu numSSRC=%u mediaSSRC=%lu)",
                   static_cast<unsigned long>(entry.first), static_cast<unsigned long>(entry.second.rembMaxBitrate),
                   entry.second.rembNumSSRC, static_cast<unsigned long>(entry.second.rembSSRC[0]));
    }
    std::vector<VorlVicBweReceiver> bwe;
    // Returns -1 when estimation is off, which ends the report before any rate line.
    if (GetBweSendStatus(bwe) != 0) return;
    for (const VorlVicBweReceiver& r : bwe) {
        Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(),
                   "RTP send status: remote rate(ssrc=%lu enabled=%d id=%llu bitrate=%lu)",
                   static_cast<unsigned long>(r.ssrc), r.enabled ? 1 : 0, static_cast<unsigned long long>(r.id),
                   static_cast<unsigned long>(r.bitrate));
    }
}

// Writes the receive bitrate and loss and lets the jitter buffer and timing write their own lines.
// It then writes and clears the extraction counts, refreshes the delay limits, names the remote
// sender, updates the sender-report measurements and dumps the jitter buffer.
void VorlVic::ReportReceiveStatus(TraceLevel level) {
    uint32_t total = 0, rtx = 0;
    rtp_rtcp_->BitrateReceivedLastSample(&total, &rtx);
    Trace::Add(level, kTraceVideo, TraceId(), "RTP recv status: bitrate(total=%lu rtx=%lu)",
               static_cast<unsigned long>(total), static_cast<unsigned long>(rtx));
    uint8_t fraction_lost = 0;
    uint32_t cum_lost = 0, ext_max = 0, jitter = 0, max_jitter = 0;
    rtp_rtcp_->StatisticsRTP(&fraction_lost, &cum_lost, &ext_max, &jitter, &max_jitter);
    Trace::Add(level, kTraceVideo, TraceId(), "RTP recv status: lost(frac=%u raw=%u cum=%lu)", fraction_lost,
               fraction_lost * 100u / 255u, static_cast<unsigned long>(cum_lost));
    // Both write their own status lines at the report level.
    jitter_buffer_->EstimatedJitterMs(level, true);
    timing_->TargetVideoDelay(level, false);
    uint32_t frame_rate = 0, bit_rate = 0;
    jitter_buffer_->IncomingRateStatistics(&frame_rate, &bit_rate);

    // True only when at least one frame was taken and all were complete: 30 of 30 gives 1, while
    // 29 of 30 or 0 of 0 gives 0.
    const bool all_complete = extract_count_all_ > 0 && extract_count_all_ == extract_count_complete_;
    Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(),
               "Video extract status: all=%lu complete=%lu incomplete=%lu allComplete=%u (empty=%lu key=%lu "
               "delta=%lu other=%lu) ",
               static_cast<unsigned long>(extract_count_all_), static_cast<unsigned long>(extract_count_complete_),
               static_cast<unsigned long>(extract_count_incomplete_), all_complete ? 1u : 0u,
               static_cast<unsigned long>(extract_count_empty_), static_cast<unsigned long>(extract_count_key_),
               static_cast<unsigned long>(extract_count_delta_), static_cast<unsigned long>(extract_count_other_));
    // Cleared after each report, so every extract line counts only the frames taken since the
    // previous report.
    extract_count_all_ = extract_count_complete_ = extract_count_incomplete_ = 0;
    extract_count_empty_ = extract_count_key_ = extract_count_delta_ = extract_count_other_ = 0;

    // The delay limits follow the network only at this report rate.
    UpdateDelayLimits();

    const uint32_t remote_ssrc = rtp_rtcp_->RemoteSSRC();
    char cname[256] = {0};
    // A failed lookup prints an empty name. The last byte is forced to a terminator so the print
    // stays inside the buffer.
    if (rtp_rtcp_->RemoteCNAME(remote_ssrc, cname) != 0) cname[0] = '\0';
    cname[sizeof(cname) - 1] = '\0';
    Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(), "AVS: Remote sender ssrc=%lu cname=%s",
               static_cast<unsigned long>(remote_ssrc), cname);
    // sr_measurement_ is what ComputeNtpMsLocked reads, and it needs at least two sender reports
    // in it.
    UpdateMeasurements(&sr_measurement_, rtp_rtcp_.get(), TraceId());
    jitter_buffer_->JitterBufferDumpStatus();
}

// Until the first key frame arrives, both limits stay at kMaxVideoDelayMs and RTT is not tracked.
// Otherwise the one-way delay is half the jitter buffer's average RTT. Speed sets both limits to
// the hard limit minus that delay. Balance keeps the maximum at kMaxVideoDelayMs and sets the soft
// limit to the soft limit minus the delay. Both have the kMinMaxDelayMs floor. Example: hard 400
// with RTT 300 gives 400-150 = 250 ms, and RTT 800 gives 10 ms.
void VorlVic::UpdateDelayLimits() {
    if (first_keyframe_wait_) {
        timing_->set_max_playout_delay(kMaxVideoDelayMs);
        timing_->set_max_playout_delay_softlimit(kMaxVideoDelayMs);
        return;
    }
    // Zero means no RTT yet: event tracking is skipped and the policies below subtract nothing.
    const uint32_t network = jitter_buffer_->RttMsAverage() / 2;
    if (network != 0) {
        if (network_delay_ == 0) {
            Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(), "JB timing: Event (Initial RTT)");
        } else if (network > network_delay_ + kRttEventDiffMs) {
            Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(), "JB timing: Event (RTT increase dramtically. diff=%ld)",
                       static_cast<long>(network) - static_cast<long>(network_delay_));
        } else if (network + kRttEventDiffMs < network_delay_) {
            Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(),
                       "JB timing: Event (RTT decrease dramatically. diff=%ld)",
                       static_cast<long>(network_delay_) - static_cast<long>(network));
        }
        // Remembered at each event and at the first value, so a slow drift never adds up
        // to an event of its own.
        if (network_delay_ == 0 || network > network_delay_ + kRttEventDiffMs ||
            network + kRttEventDiffMs < network_delay_) {
            network_delay_ = network;
        }
    }
    // Loaded once here; the policy is atomic because the sync module reads it without the channel
    // lock.
    switch (max_e2e_delay_policy_.load()) {
        case kMaxDelayQuality:
            timing_->set_max_playout_delay(kMaxVideoDelayMs);
            timing_->set_max_playout_delay_softlimit(kMaxVideoDelayMs);
            Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(), "JB delay: Update max(policy=quality)");
            break;
        case kMaxDelaySpeed: {
            const uint32_t hard = max_e2e_delay_hardlimit_;
            // The unsigned subtraction is done only when the delay is below the limit, so it
            // cannot wrap. An equal delay also takes the floor.
            const uint32_t m = network < hard ? hard - network : kMinMaxDelayMs;
            timing_->set_max_playout_delay(m);
            timing_->set_max_playout_delay_softlimit(m);
            Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(),
                       "JB delay: Update max(policy=speed e2e=%lu network=%lu hardlimit=%u)",
                       static_cast<unsigned long>(hard), static_cast<unsigned long>(network), m);
            break;
        }
        case kMaxDelayBalance: {
            const uint32_t soft = max_e2e_delay_softlimit_;
            const uint32_t m = network < soft ? soft - network : kMinMaxDelayMs;
            timing_->set_max_playout_delay(kMaxVideoDelayMs);
            timing_->set_max_playout_delay_softlimit(m);
            Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(),
                       "JB delay: Update max(policy=balance e2e=%lu network=%lu softlimit=%u)",
                       static_cast<unsigned long>(soft), static_cast<unsigned long>(network), m);
            break;
        }
        // Leaves both limits as the previous update set them.
        case kMaxDelayQualityDisableAvs:
            Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(), "JB delay: Update max(policy=quality_disable_avs)");
            break;
        default:
            Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(), "JB delay: Update max(policy=unknown)");
            break;
    }
}

// Refused with -1 while the first key frame is awaited. A sync interface registers the sync module
// on the process thread and null deregisters it; the result is ConfigureSync's. Without a process
// thread, only ConfigureSync runs.
int VorlVic::SetVoiceChannel(int voice_channel_id, VorlVoeVideoSync* sync_interface) {
    {
        CriticalSectionScoped lock(crit_sect_.get());
        if (first_keyframe_wait_) return -1;
    }
    // Not under the channel lock: taking the sync module off the thread waits for a pass
    // that may itself wait for the channel lock.
    if (module_process_thread_) {
        if (sync_interface) {
            module_process_thread_->RegisterModule(vie_sync_.get());
        } else {
            module_process_thread_->DeRegisterModule(vie_sync_.get());
        }
    }
    return vie_sync_->ConfigureSync(voice_channel_id, sync_interface);
}

// Reads the sync module without taking the channel lock.
int VorlVic::SyncedVoiceChannel() { return vie_sync_->VoiceChannel(); }

bool VorlVic::ComputeNtpMs(uint32_t rtp_timestamp, uint64_t* ntp_ms) {
    CriticalSectionScoped lock(crit_sect_.get());
    return ComputeNtpMsLocked(rtp_timestamp, ntp_ms);
}

// The caller holds the channel lock. *ntp_ms is written only on success, so a false result leaves
// it unchanged.
bool VorlVic::ComputeNtpMsLocked(uint32_t rtp_timestamp, uint64_t* ntp_ms) {
    if (sr_measurement_.rtcp.size() < 2) return false;
    int64_t ms = 0;
    if (!synchronization::RtpToNtpMs(rtp_timestamp, sr_measurement_.rtcp, &ms, TraceId()) || ms < 0) return false;
    *ntp_ms = static_cast<uint64_t>(ms);
    return true;
}

}  // namespace webrtc
