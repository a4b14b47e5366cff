/*
 * Keeps lists of receive modules and dedicated REMB senders under one lock. On each estimate it
 * decides whether to send a REMB: at most once per kRembSendIntervalMs, unless the estimate falls
 * below 97% of the last sent value. A REMB goes out through the first REMB sender, or through the
 * first receive module when there is no sender. It goes out only while a receive module and SSRCs
 * exist.
 */
#include "webrtc/video_engine/vie_remb.h"

#include <algorithm>

#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {

namespace {

// Appends module unless it is there already; true when it was added.
bool AddOnce(std::list<RtpRtcp*>& modules, RtpRtcp* module) {
    // Because duplicates are refused, RemoveFirst removes a module completely.
    if (std::find(modules.begin(), modules.end(), module) != modules.end()) return false;
    modules.push_back(module);
    return true;
}

void RemoveFirst(std::list<RtpRtcp*>& modules, RtpRtcp* module) {
    std::list<RtpRtcp*>::iterator it = std::find(modules.begin(), modules.end(), module);
    if (it != modules.end()) modules.erase(it);
}

}  // namespace

// last_remb_time_ starts at now, so the first REMB waits one interval; the drop rule cannot fire
// earlier, because it needs a REMB already sent.
VieRemb::VieRemb(int engine_id, int group_id, Clock* clock)
    : clock_(clock ? clock : Clock::GetRealTimeClock()), engine_id_(engine_id), group_id_(group_id),
      list_crit_(CriticalSectionWrapper::CreateCriticalSection()), last_remb_time_(clock_->TimeInMilliseconds()),
      last_send_bitrate_(0), bitrate_(0) {}

VieRemb::~VieRemb() { delete list_crit_; }

void VieRemb::AddReceiveChannel(RtpRtcp* rtp_rtcp) {
    if (!rtp_rtcp) return;
    Trace::Add(kTraceStateInfo, kTraceVideo, -1, "VieRemb::AddReceiveChannel(%p)", static_cast<void*>(rtp_rtcp));
    CriticalSectionScoped lock(list_crit_);
    if (AddOnce(receive_modules_, rtp_rtcp)) Trace::Add(kTraceInfo, kTraceVideo, -1, "AddRembChannel");
}

void VieRemb::RemoveReceiveChannel(RtpRtcp* rtp_rtcp) {
    if (!rtp_rtcp) return;
    Trace::Add(kTraceStateInfo, kTraceVideo, -1, "VieRemb::RemoveReceiveChannel(%p)", static_cast<void*>(rtp_rtcp));
    CriticalSectionScoped lock(list_crit_);
    RemoveFirst(receive_modules_, rtp_rtcp);
}

void VieRemb::AddRembSender(RtpRtcp* rtp_rtcp) {
    if (!rtp_rtcp) return;
    Trace::Add(kTraceStateInfo, kTraceVideo, -1, "VieRemb::AddRembSender(%p)", static_cast<void*>(rtp_rtcp));
    CriticalSectionScoped lock(list_crit_);
    AddOnce(rtcp_sender_, rtp_rtcp);
}

void VieRemb::RemoveRembSender(RtpRtcp* rtp_rtcp) {
    if (!rtp_rtcp) return;
    Trace::Add(kTraceStateInfo, kTraceVideo, -1, "VieRemb::RemoveRembSender(%p)", static_cast<void*>(rtp_rtcp));
    CriticalSectionScoped lock(list_crit_);
    RemoveFirst(rtcp_sender_, rtp_rtcp);
}

bool VieRemb::InUse() const {
    CriticalSectionScoped lock(list_crit_);
    return !receive_modules_.empty() || !rtcp_sender_.empty();
}

unsigned int VieRemb::last_send_bitrate() const {
    CriticalSectionScoped lock(list_crit_);
    return last_send_bitrate_;
}

void VieRemb::OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate) {
    Trace::Add(kTraceStream, kTraceVideo, TraceId(), "BWE: recv remb(cb=%lu)", static_cast<unsigned long>(bitrate));
    RtpRtcp* sender = nullptr;
    {
        CriticalSectionScoped lock(list_crit_);
        const int64_t now = clock_->TimeInMilliseconds();
        // A sharp fall goes out at once instead of waiting for the interval.
        if (last_send_bitrate_ > 0) {
            // Scales the last sent value by the change in estimate: last sent 1000, previous
            // estimate 1000 and new estimate 900 give 900, which is below 970, so the interval
            // counts as elapsed.
            const unsigned int new_remb_bitrate = last_send_bitrate_ - bitrate_ + bitrate;
            if (new_remb_bitrate < last_send_bitrate_ * kSendThresholdPercent / 100) {
                // Backdating the last send time makes the interval check below pass.
                last_remb_time_ = now - kRembSendIntervalMs;
            }
        }
        // The estimate is stored even when no REMB goes out, so the next drop check compares
        // against it.
        bitrate_ = bitrate;
        if (now - last_remb_time_ < kRembSendIntervalMs) return;
        // The timer restarts even when nothing is sent for lack of SSRCs or receive modules.
        last_remb_time_ = now;
        if (ssrcs.empty() || receive_modules_.empty()) return;
        // A dedicated REMB sender takes precedence over the receive modules.
        sender = !rtcp_sender_.empty() ? rtcp_sender_.front() : receive_modules_.front();
        // The recorded value is floored at kRembMinimumBitrate, but the raw estimate is what is
        // sent.
        last_send_bitrate_ = std::max(bitrate_, kRembMinimumBitrate);
    }
    Trace::Add(kTraceStream, kTraceVideo, TraceId(), "BWE: recv remb(set=%lu)", static_cast<unsigned long>(bitrate));
    sender->SetREMBData(bitrate, static_cast<uint8_t>(ssrcs.size()), ssrcs.data());
}

}  // namespace webrtc
