// Video channel: bandwidth estimation through the group's bitrate controller (sender)
// or REMB (receiver), and the per-receiver reports.
#include <stdio.h>
#include <string.h>

#include <map>

#include "webrtc/modules/bitrate_controller/include/send_side_bitrate_calc.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/video_engine/vie_remb.h"
#include "webrtc/vorl_engine/vorl_vic.h"

namespace webrtc {

// Enabling or disabling with the value already in force fails with -1 and changes nothing. A
// sender registers this channel with the group's bitrate controller in three ways, the last as an
// observer with the start, min and max limits; disabling removes all three and sets the module's
// target send bitrate to 0. A receiver turns on REMB in its RTP module and then joins the group's
// REMB; disabling undoes these in reverse order. bwe_enabled_ changes only once a path has
// succeeded.
int32_t VorlVic::SetBweStatus(bool enable) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (enable == bwe_enabled_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "BWE: SetBweStatus failed. Already %s",
                   enable ? "enabled" : "disabled");
        return -1;
    }
    if (is_sender_) {
        if (enable) {
            // A zero maximum means the send limits have not been set yet, and the observer
            // registration below passes bwe_start_bps_, bwe_min_bps_ and bwe_max_bps_ to the
            // controller.
            if (bwe_max_bps_ == 0) {
                Trace::Add(kTraceError, kTraceVideo, TraceId(), "BWE: SetBweStatus failed. Send bitrate not set yet");
                return -1;
            }
            if (!bitrate_controller_) {
                Trace::Add(kTraceError, kTraceVideo, TraceId(), "BWE: SetBweStatus failed. No bitrate controller");
                return -1;
            }
            bitrate_controller_->SetBitrateBweCtrl(this, this);
            bitrate_controller_->SetBitrateCalcQuor(br_calc_.get());
            bitrate_controller_->SetBitrateObserver(this, bwe_start_bps_, bwe_min_bps_, bwe_max_bps_);
        } else {
            if (bitrate_controller_) {
                bitrate_controller_->RemoveBitrateObserver(this);
                bitrate_controller_->RemoveBitrateBweCtrl();
                bitrate_controller_->RemoveBitrateCalcQuor();
            }
            rtp_rtcp_->SetTargetSendBitrate(0);
        }
    } else if (enable) {
        if (!rtp_rtcp_) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "BWE: SetBweStatus failed. RTP not created yet");
            return -1;
        }
        if (!vie_remb_) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "BWE: SetBweStatus failed. REMB not created yet");
            return -1;
        }
        // The REMB group is joined only after the module accepts REMB, so a failure here leaves
        // the group unchanged and bwe_enabled_ still false.
        if (rtp_rtcp_->SetREMBStatus(true) != 0) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "BWE: SetBweStatus failed. SetREMBStatus failed");
            return -1;
        }
        vie_remb_->AddReceiveChannel(rtp_rtcp_.get());
    } else {
        // Each step is skipped when its object is missing, so disabling a receiver never fails.
        if (vie_remb_ && rtp_rtcp_) vie_remb_->RemoveReceiveChannel(rtp_rtcp_.get());
        if (rtp_rtcp_) rtp_rtcp_->SetREMBStatus(false);
    }
    bwe_enabled_ = enable;
    return 0;
}

// Works only for a sender with estimation enabled. The new codec rate goes to the controller, the
// module's target send bitrate is set 5% above it, and br_calc_ is reset and given the same rate.
// Example: 500000 bps gives a target of 525000 bps.
int32_t VorlVic::SetBweSendBitrate(uint32_t current_bps) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (!is_sender_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "BWE: SetBweSendBitrate failed. Channel type is receive");
        return -1;
    }
    if (!bwe_enabled_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "BWE: SetBweSendBitrate failed. BWE not enabled");
        return -1;
    }
    bwe_codec_bps_ = current_bps;
    bitrate_controller_->SetBitrateObserver(this, current_bps);
    rtp_rtcp_->SetTargetSendBitrate(static_cast<uint32_t>(static_cast<double>(current_bps) * 1.05));
    Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(), "BWE: reset bwe bitrate");
    br_calc_->ResetBitrate(2);
    br_calc_->SetCodecBitrate(current_bps);
    return 0;
}

// Appends one entry for each remote receiver known from RTCP and does not clear receivers first.
// Every failure returns -1 before anything is appended. A receiver's bitrate is the controller's
// available bandwidth for its SSRC, or 0 when the controller has none for it.
int32_t VorlVic::GetBweSendStatus(std::vector<VorlVicBweReceiver>& receivers) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (!is_sender_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "BWE: GetBweSendStatus failed. Channel type is receive");
        return -1;
    }
    // Unlike the other failures, this one writes no trace. ReportSendStatus calls this on every
    // report and skips its rate lines on -1.
    if (!bwe_enabled_) return -1;
    std::map<uint32_t, RTCPReceiverInfo> infos;
    if (rtp_rtcp_->RemoteRTCPStat(&infos) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "BWE: GetBweSendStatus failed. RemoteRTCPStat failed");
        return -1;
    }
    std::map<uint32_t, uint32_t> bandwidth;
    if (!bitrate_controller_->AvailableBandwidth(&bandwidth)) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "BWE: GetBweSendStatus failed. AvailableBandwidth failed");
        return -1;
    }
    for (const auto& entry : infos) {
        VorlVicBweReceiver r;
        // Zeroed first, so id, bitrate and cname stay 0 or empty when the receiver did not send
        // them.
        memset(&r, 0, sizeof(r));
        r.enabled = true;
        r.ssrc = entry.first;
        if (entry.second.epidReceived) r.id = entry.second.epid;
        const auto bw = bandwidth.find(entry.first);
        if (bw != bandwidth.end()) r.bitrate = bw->second;
        if (entry.second.cnameReceived) {
            snprintf(r.cname, sizeof(r.cname), "%s", entry.second.cname);
        }
        receivers.push_back(r);
    }
    return 0;
}

// Only traces the notice under the channel lock; nothing is forwarded from here.
void VorlVic::OnNetworkChanged(uint32_t ssrc, uint32_t target_bitrate, uint8_t fraction_loss, uint32_t rtt) {
    CriticalSectionScoped lock(crit_sect_.get());
    Trace::Add(kTraceStream, kTraceVideo, TraceId(), "BWE: send vic(remote=%lu bitrate=%lu loss=%u rtt=%lu)",
               static_cast<unsigned long>(ssrc), static_cast<unsigned long>(target_bitrate), fraction_loss,
               static_cast<unsigned long>(rtt));
}

// Called without the channel lock. This method and OnDecreaseBitrate build the same record with
// first field 0, so the record gives the callback the new rate but not its direction.
void VorlVic::OnIncreaseBitrate(uint64_t now_ms, uint32_t ssrc, uint32_t new_bitrate) {
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, TraceId(), "VorlVic::OnIncreaseBitrate(ssrc:%u, bitrate:%u)", ssrc,
               new_bitrate);
    if (bitrate_changed_cb_) {
        VorlBweInfo info = {0, ssrc, new_bitrate, now_ms};
        bitrate_changed_cb_(bitrate_changed_cb_ext_, &info);
    }
}

void VorlVic::OnDecreaseBitrate(uint64_t now_ms, uint32_t ssrc, uint32_t new_bitrate) {
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, TraceId(), "VorlVic::OnDecreaseBitrate(ssrc:%u, bitrate:%u)", ssrc,
               new_bitrate);
    if (bitrate_changed_cb_) {
        VorlBweInfo info = {0, ssrc, new_bitrate, now_ms};
        bitrate_changed_cb_(bitrate_changed_cb_ext_, &info);
    }
}

// The try record has first field 1, while OnStopTryIncrease sends an all-zero record, so the first
// field tells the callback a start from a stop.
void VorlVic::OnTryIncrease(uint32_t delta_bitrate, uint32_t current_bitrate, uint32_t codec_bitrate,
                            uint32_t min_bitrate, uint32_t max_bitrate, uint32_t start_bitrate) {
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, TraceId(),
               "VorlVic::OnTryIncrease(delta:%u, cur:%u, codec:%u, min:%u, max:%u, start:%u)", delta_bitrate,
               current_bitrate, codec_bitrate, min_bitrate, max_bitrate, start_bitrate);
    if (bw_try_cb_) {
        VorlBweTryInfo info = {1, delta_bitrate, current_bitrate, codec_bitrate, min_bitrate, max_bitrate, start_bitrate};
        bw_try_cb_(bw_try_cb_ext_, &info);
    }
}

void VorlVic::OnStopTryIncrease() {
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, TraceId(), "VorlVic::OnStopTryIncrease");
    if (bw_try_cb_) {
        VorlBweTryInfo info = {};
        bw_try_cb_(bw_try_cb_ext_, &info);
    }
}

}  // namespace webrtc
