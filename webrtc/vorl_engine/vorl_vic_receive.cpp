// Video channel: receiving, frame extraction and the receive delay policy.
#include <algorithm>

#include "webrtc/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "webrtc/modules/video_coding/main/source/encoded_frame.h"
#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/modules/video_coding/main/source/jitter_buffer.h"
#include "webrtc/modules/video_coding/main/source/packet.h"
#include "webrtc/modules/video_coding/main/source/process_timer.h"
#include "webrtc/modules/video_coding/main/source/timing.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/event_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/vorl_engine/probe_packet.h"
#include "webrtc/vorl_engine/vorl_vic.h"

namespace webrtc {

namespace {

// Render times that fall more than this far behind the allowed video delay make FrameForDecoding
// flush the jitter buffer (see the check on render lateness below).
const int64_t kRenderLatenessMarginMs = 30;
// WaitFirstKeyFrame ends the first-key-frame wait once this many milliseconds have passed since
// the wait started, even without a complete key frame.
const int32_t kFirstKeyFrameWaitMs = 1000;
const uint32_t kFirstKeyFrameDelayMs = 800;
const uint8_t kFirstKeyFrameNackCount = 4;
// The FEC soft reset runs once, only after more than this many milliseconds have passed since the
// first FEC-recovered packet.
const uint64_t kFecSoftResetMs = 4000;

}  // namespace

int32_t VorlVic::IncomingRTPPacket(const int8_t* packet, int32_t len, const char*, uint16_t, uint64_t ms,
                                   uint32_t flag, RTPHeader* parsed) {
    // Rejects lengths that do not fit the 16-bit size passed on to the RTP module below.
    if (!packet || len <= 0 || len > 0xFFFF) return -1;
    CriticalSectionScoped lock(crit_sect_.get());
    // A zero arrival time means "now" for the FEC timer, but the RTP and RTCP modules still
    // receive the raw ms argument.
    const uint64_t t = ms ? ms : static_cast<uint64_t>(clock_->TimeInMilliseconds());
    const uint8_t* data = reinterpret_cast<const uint8_t*>(packet);
    uint8_t clear[kCipherBufferBytes];
    // Decrypt returns -1 on failure, a positive cleartext length when it decrypted into clear, and
    // 0 when the packet is used as it came.
    const int bytes = Decrypt(false, packet, len, clear);
    if (bytes == -1) return -1;
    if (bytes > 0) {
        data = clear;
        len = bytes;
        parsed = nullptr;  // the caller's parse saw the ciphered bytes
    }
    RTPHeader local;
    RTPHeader* header = parsed;
    if (!header) {
        // When no usable header was supplied, the header is parsed from the possibly decrypted
        // bytes into a local copy.
        if (!rtp_header_parser_->Parse(data, len, &local)) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "IncomingPacket invalid RTP header");
            return -1;
        }
        header = &local;
    }
    // A nonzero flag marks a FEC-recovered packet. The header is tagged, which also writes into
    // the caller's RTPHeader when it was passed in. The first such packet starts the soft-reset
    // timer.
    if (flag != 0) {
        Trace::Add(kTraceStream, kTraceVideo, TraceId(), "Vic: Receive: ts=%lu sn=%u flag=%lu",
                   static_cast<unsigned long>(header->timestamp), header->sequenceNumber,
                   static_cast<unsigned long>(flag));
        header->extension.fec.isFecRecovered = true;
        if (fec_recovered_ms_ == 0) fec_recovered_ms_ = t;
    }
    // Example: the first recovered packet arrives at t=10000. A packet at 14000 does nothing,
    // because 4000 is not above 4000. A packet at 14001 resets once, and fec_recovered_ then
    // blocks every later reset. The reset drops the extra playout delay and seeds the jitter delay
    // from the current estimate.
    if (!fec_recovered_ && fec_recovered_ms_ != 0 && t - fec_recovered_ms_ > kFecSoftResetMs) {
        Trace::Add(kTraceDebug, kTraceVideo, TraceId(), "JB: Soft reset (FEC take effect)");
        fec_recovered_ = true;
        jitter_buffer_->SoftReset();
        timing_->set_min_playout_delay(0);
        timing_->ResetJitterDelay(jitter_buffer_->EstimatedJitterMs(kTraceDebug, true));
    }
    const RTPRtcpExtension& rtcp = header->extension.rtcp;
    // RTCP carried inside an RTP header extension is handed on before the RTP packet itself. This
    // is skipped for RTX packets and for empty or oversized blocks, which would not fit the 16-bit
    // length.
    if (rtcp.hasRtcp && !header->extension.rtx.isRtx && rtcp.data && rtcp.length > 0 && rtcp.length <= 0xFFFF) {
        rtp_rtcp_->IncomingRtcpPacket(rtcp.data, static_cast<uint16_t>(rtcp.length), static_cast<int64_t>(ms));
    }
    return rtp_rtcp_->IncomingRtpPacket(data, static_cast<uint16_t>(len), *header, static_cast<int64_t>(ms), flag);
}

int32_t VorlVic::IncomingRTCPPacket(const int8_t* packet, int32_t len, const char*, uint16_t, uint64_t ms,
                                    uint32_t) {
    if (!packet || len <= 0 || len > 0xFFFF) return -1;
    CriticalSectionScoped lock(crit_sect_.get());
    const uint8_t* data = reinterpret_cast<const uint8_t*>(packet);
    uint8_t clear[kCipherBufferBytes];
    // RTCP uses the same decrypt convention as RTP, with the first argument set to true. It is
    // forwarded whole, without header parsing.
    const int bytes = Decrypt(true, packet, len, clear);
    if (bytes == -1) return -1;
    if (bytes > 0) {
        data = clear;
        len = bytes;
    }
    return rtp_rtcp_->IncomingRtcpPacket(data, static_cast<uint16_t>(len), static_cast<int64_t>(ms));
}

int32_t VorlVic::OnReceivedPayloadData(const uint8_t* payload, const uint16_t size, const WebRtcRTPHeader* header,
                                       uint64_t ms) {
    // A missing header is silently accepted with 0, so the RTP module sees no error.
    if (!header) return 0;
    CriticalSectionScoped lock(crit_sect_.get());
    // The RTX tag is set before insertion so the jitter buffer can see whether the incoming packet
    // is a retransmission.
    jitter_buffer_->UpdateRtxTag(header->header.extension.rtx.isRtx);
    const uint64_t now = ms ? ms : static_cast<uint64_t>(clock_->TimeInMilliseconds());
    const VCMPacket packet(payload, payload ? size : 0, *header, static_cast<int64_t>(now));
    // A nonzero round-trip time means the sequence number was a probe acknowledgement. That only
    // updates the jitter buffer's RTT, and the packet is never inserted.
    const uint32_t rtt = probe_packet_->ReceiveAck(header->header.sequenceNumber, now);
    if (rtt != 0) {
        jitter_buffer_->UpdateRtt(rtt);
        return 0;
    }
    bool retransmitted = false;
    int64_t latest_not_retransmitted_ms = -1;
    const VCMFrameBufferEnum ret = jitter_buffer_->InsertPacket(packet, &retransmitted, &latest_not_retransmitted_ms);
    Trace::Add(kTraceStream, kTraceVideo, TraceId(),
               "Vic: Receive: ssrc=0x%x pt=%u ts=%lu sn=%u marker=%u type=%u rtxTag=%u keyframeTag=%u isFirst=%u "
               "size=%u now=%lld ret=%d",
               header->header.ssrc, header->header.payloadType, static_cast<unsigned long>(header->header.timestamp),
               header->header.sequenceNumber, header->header.markerBit, header->frameType,
               header->header.extension.rtx.isRtx, header->header.extension.keyframe.isKeyframe,
               header->type.Video.isFirstPacket, packet.sizeBytes, static_cast<long long>(now), ret);
    // Until the first packet is accepted, rejected packets (negative results) return quietly. The
    // first accepted packet resets the decode-time estimate and timestamp extrapolator, so earlier
    // state does not skew timing.
    if (!first_frame_received_) {
        if (ret < 0) return 0;
        first_frame_received_ = true;
        Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(), "JB timing: Event (First frame. TS=%lu)",
                   static_cast<unsigned long>(header->header.timestamp));
        timing_->ResetDecodeTime();
        timing_->ResetTsExtrapolator();
        Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(), "JB timing: Reset");
    }
    // Only frames completed here feed the timestamp extrapolator. For a retransmitted completion
    // it uses the arrival time of the latest original packet, and -1 (none known) skips the
    // update. Incomplete frames are fed later, at extraction.
    if (ret == kCompleteSession) {
        const int64_t t = retransmitted ? latest_not_retransmitted_ms : static_cast<int64_t>(now);
        if (t >= 0) timing_->IncomingTimestamp(header->header.timestamp, t);
    } else if (ret == kDuplicatePacket || ret < 0) {
        return 0;
    }
    // Only original (non-RTX) packets advance the probe's sequence number.
    if (!header->header.extension.rtx.isRtx) probe_packet_->UpdateProbePacketSN(header->header.sequenceNumber);
    return 0;
}

// Only the new SSRC is used. The receive counters and statistics are cleared in every case, while
// the jitter buffer is flushed and rebound only while it runs.
void VorlVic::OnIncomingSSRCChanged(const int32_t, const uint32_t ssrc) {
    Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "Remote SSRC changed to %d. Reset channel state",
               static_cast<int>(ssrc));
    CriticalSectionScoped lock(crit_sect_.get());
    rtp_rtcp_->ResetReceiveDataCountersRTP();
    rtp_rtcp_->ResetStatisticsRTP();
    if (jitter_buffer_->Running()) {
        jitter_buffer_->Flush();
        jitter_buffer_->SetSSRC(ssrc);
        jitter_buffer_->UpdateRtxTag(false);
    }
}

// A state machine driven by FrameForDecoding while first_keyframe_wait_ is set. On the first call
// it only records the trigger when no key frame is present. The wait starts on the next call, or
// at once if a key frame has already arrived. While waiting it raises the playout and jitter delay
// to 800 ms and allows 4 NACKs. It ends on a complete key frame sequence or after 1000 ms.
void VorlVic::WaitFirstKeyFrame() {
    CriticalSectionScoped lock(crit_sect_.get());
    if (jitter_buffer_->HasCompleteKeyFrameSequence()) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "JB Keyframe: Completed");
        first_keyframe_wait_ = 0;
        // The delays and NACK count are put back only if the wait had actually started and raised
        // them.
        if (first_keyframe_waitstart_ != 0) {
            jitter_buffer_->SetNackCount(0);
            timing_->set_min_playout_delay(0);
            timing_->ResetJitterDelay(jitter_buffer_->EstimatedJitterMs(kTraceDebug, true));
        }
        return;
    }
    if (!first_keyframe_triggered_) {
        first_keyframe_triggered_ = true;
        if (!jitter_buffer_->HasKeyFrame()) {
            Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "JB Keyframe: Trigger");
            return;
        }
        Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "JB Keyframe: Arrived");
    }
    const int64_t now = clock_->TimeInMilliseconds();
    if (first_keyframe_waitstart_ == 0) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "JB Keyframe: Start wait");
        first_keyframe_waitstart_ = now;
        timing_->set_min_playout_delay(kFirstKeyFrameDelayMs);
        timing_->ResetJitterDelay(kFirstKeyFrameDelayMs);
        jitter_buffer_->SetNackCount(kFirstKeyFrameNackCount);
        return;
    }
    const int32_t elapse = static_cast<int32_t>(now - first_keyframe_waitstart_);
    // Example: wait started at 5000. A call at 5999 returns and keeps waiting, while a call at
    // 6000 (elapse 1000) ends the wait.
    if (elapse < kFirstKeyFrameWaitMs) return;
    std::vector<uint16_t> list;
    bool request_key_frame = false;
    // The NACK list is fetched only to learn whether the jitter buffer wants a key frame, and the
    // sequence numbers are discarded.
    jitter_buffer_->GetNackList(&list, &request_key_frame);
    if (request_key_frame) rtp_rtcp_->RequestKeyFrame();
    Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "JB Keyframe: Stop wait (elapse=%d)", elapse);
    first_keyframe_wait_ = 0;
    jitter_buffer_->SetNackCount(0);
    timing_->set_min_playout_delay(0);
    timing_->ResetJitterDelay(jitter_buffer_->EstimatedJitterMs(kTraceDebug, true));
}

bool VorlVic::IsWaitFirstKeyFrame() {
    CriticalSectionScoped lock(crit_sect_.get());
    return first_keyframe_wait_ != 0;
}

VCMEncodedFrame* VorlVic::FrameForDecoding(uint16_t max_wait_time_ms, int64_t& next_render_time_ms,
                                           bool render_timing) {
    // The lock covers only the clock read and trace. NextCompleteTimestamp may block up to
    // max_wait_time_ms, and holding crit_sect_ then would stop packet insertion from filling the
    // frame.
    crit_sect_->Enter();
    const int64_t start = clock_->TimeInMilliseconds();
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB extract: Check (now=%lld)",
               static_cast<long long>(start));
    crit_sect_->Leave();

    uint32_t ts = 0;
    const bool complete = jitter_buffer_->NextCompleteTimestamp(max_wait_time_ms, &ts);
    CriticalSectionScoped lock(crit_sect_.get());
    // If no complete frame arrived in time, the next decodable incomplete frame is used. With
    // neither, nothing is returned.
    if (!complete && !jitter_buffer_->NextMaybeIncompleteTimestamp(&ts)) return nullptr;
    if (first_keyframe_wait_) WaitFirstKeyFrame();

    // The jitter estimate and current delay are refreshed before the render time is computed, so
    // that RenderTimeMs uses this frame's timing state.
    timing_->SetJitterDelay(jitter_buffer_->EstimatedJitterMs(kTraceDebug, true));
    timing_->UpdateCurrentDelay(ts);
    int64_t now = clock_->TimeInMilliseconds();
    const int64_t render = timing_->RenderTimeMs(ts, now, complete);
    next_render_time_ms = render;
    // A negative render time, a frame far too late, or a target delay above max_video_delay_ms_
    // each flush the buffer and reset timing. No frame comes out of this call, and the caller is
    // expected to ask again.
    bool flush = render < 0;
    // Example: with max_video_delay_ms_ 500 and now 10000, a render time of 9469 gives 9499 < 9500
    // and flushes, while 9470 gives 9500 and is kept.
    if (!flush && render + kRenderLatenessMarginMs < now - static_cast<int64_t>(max_video_delay_ms_)) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(),
                   "This frame should have been rendered more than %u ms ago.Flushing jitter buffer and resetting "
                   "timing.",
                   max_video_delay_ms_);
        flush = true;
    }
    if (!flush && timing_->TargetVideoDelay(kTraceDebug, false) > max_video_delay_ms_) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(),
                   "More than %u ms target delay. Flushing jitter buffer andresetting timing.", max_video_delay_ms_);
        flush = true;
    }
    if (flush) {
        jitter_buffer_->Flush();
        timing_->Reset(false);
        return nullptr;
    }

    if (!render_timing) {
        // remaining is the part of the caller's wait budget still unused, clamped to 0. Example: a
        // budget of 50 with 20 spent leaves 30.
        const int64_t spent = now - start;
        const uint16_t remaining =
            static_cast<uint16_t>(std::max<int64_t>(0, static_cast<int64_t>(max_wait_time_ms) - spent));
        const uint32_t wait = timing_->MaxWaitingTime(render, now);
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB extract: Wait (target=%lu current=%u)",
                   static_cast<unsigned long>(wait), remaining);
        // Never sleep with the lock held: packets keep flowing while the extractor waits.
        if (wait > remaining) {
            // If the wait needed before decoding exceeds what remains, it sleeps out the rest of
            // the budget and returns nothing. With remaining 30 and a wait of 40, it sleeps 30.
            // The lock is re-entered so the scoped lock's release stays balanced.
            crit_sect_->Leave();
            if (remaining > 0) render_wait_event_->Wait(remaining);
            crit_sect_->Enter();
            return nullptr;
        }
        crit_sect_->Leave();
        // A wait of 0 is treated as a timeout without sleeping. A signalled event aborts the
        // extraction. A timeout means the render moment has come, so the clock is re-read for the
        // extraction.
        const EventTypeWrapper woke = wait > 0 ? render_wait_event_->Wait(wait) : kEventTimeout;
        crit_sect_->Enter();
        if (woke == kEventSignaled) return nullptr;
        now = clock_->TimeInMilliseconds();
    }

    // The filter check avoids querying frame counts when debug tracing is off.
    if (Trace::TraceCheckFilter(kTraceDebug, TraceId())) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB extract: Extract (decodable=%lu incomplete=%lu)",
                   static_cast<unsigned long>(jitter_buffer_->JitterBufferDecodableFrames()),
                   static_cast<unsigned long>(jitter_buffer_->JitterBufferIncompleteFrames()));
    }
    VCMEncodedFrame* frame = jitter_buffer_->ExtractAndSetDecode(
        0, timing_->CloseToTargetDelay(), timing_->TargetVideoDelay(kTraceDebug, false), render,
        static_cast<uint64_t>(now));
    if (!frame) return nullptr;
    uint64_t ntp_ms = 0;
    // The capture time is set only when the RTP timestamp can be mapped to NTP time, and is
    // otherwise left as the frame carries it.
    if (ComputeNtpMsLocked(frame->TimeStamp(), &ntp_ms)) {
        frame->SetCaptureTimeMs(static_cast<int64_t>(ntp_ms));
        Trace::Add(kTraceDebug, kTraceVideo, TraceId(), "AVS: Extract video frame TS=%lu NTP=%llu",
                   static_cast<unsigned long>(frame->TimeStamp()), static_cast<unsigned long long>(ntp_ms));
    }
    frame->SetRenderTime(next_render_time_ms);
    // Incomplete frames never passed through the kCompleteSession branch at insertion, so their
    // timestamp reaches the extrapolator here. For retransmitted frames it uses the latest
    // original packet time.
    if (!complete) {
        bool retransmitted = false;
        int64_t t = jitter_buffer_->LastPacketTime(frame, &retransmitted);
        if (retransmitted) t = static_cast<VCMFrameBuffer*>(frame)->LatestNotRetransmittedPacketTimeMs();
        if (t >= 0) timing_->IncomingTimestamp(ts, t);
    }
    ++extract_count_all_;
    if (frame->Complete()) {
        ++extract_count_complete_;
    } else {
        ++extract_count_incomplete_;
    }
    switch (frame->FrameType()) {
        case kFrameEmpty: ++extract_count_empty_; break;
        case kVideoFrameKey: ++extract_count_key_; break;
        case kVideoFrameDelta: ++extract_count_delta_; break;
        default: ++extract_count_other_; break;
    }
    return frame;
}

// Hands back a frame obtained from FrameForDecoding to the jitter buffer.
void VorlVic::ReleaseFrame(VCMEncodedFrame* frame) {
    CriticalSectionScoped lock(crit_sect_.get());
    jitter_buffer_->ReleaseFrame(frame);
}

bool VorlVic::HasCompleteKeyFrame() {
    CriticalSectionScoped lock(crit_sect_.get());
    return jitter_buffer_->HasCompleteKeyFrame();
}

void VorlVic::FixErrorTs(bool enable) {
    CriticalSectionScoped lock(crit_sect_.get());
    jitter_buffer_->FixErrorTs(enable);
}

int VorlVic::Delay() {
    CriticalSectionScoped lock(crit_sect_.get());
    // The soft limit applies to the target delay only under the balance policy.
    return static_cast<int>(timing_->TargetVideoDelay(kTraceDebug, max_e2e_delay_policy_ == kMaxDelayBalance));
}

int32_t VorlVic::SetMinimumPlayoutDelay(uint32_t ms) {
    CriticalSectionScoped lock(crit_sect_.get());
    timing_->set_min_playout_delay(ms);
    return 0;
}

int32_t VorlVic::SetMaximumPlayoutDelay(uint32_t ms) {
    CriticalSectionScoped lock(crit_sect_.get());
    // Requests above kMaxVideoDelayMs are rejected with -1, and the timing is left unchanged.
    if (ms > kMaxVideoDelayMs) return -1;
    timing_->set_max_playout_delay(ms);
    return 0;
}

// Accepts any value and changes nothing.
int32_t VorlVic::SetMinimumE2eDelay(uint32_t) {
    CriticalSectionScoped lock(crit_sect_.get());
    return 0;
}

// Speed sets both limits to the clamped hard request. Balance clamps only the soft limit and
// leaves the hard limit at kMaxVideoDelayMs. Quality keeps both at kMaxVideoDelayMs. An unchanged
// request returns 0 without resetting anything, and an unknown policy returns -1.
int VorlVic::SetMaximumE2eDelay(VorlMaxDelayPolicy max_policy, uint32_t max_softlimit_ms, uint32_t max_hardlimit_ms) {
    CriticalSectionScoped lock(crit_sect_.get());
    uint32_t soft = kMaxVideoDelayMs;
    uint32_t hard = kMaxVideoDelayMs;
    switch (max_policy) {
        case kMaxDelaySpeed:
            // The stored hard limit is the clamped one, so a repeated request above 800 ms is
            // taken as new each time.
            if (max_e2e_delay_policy_ == max_policy && max_e2e_delay_hardlimit_ == max_hardlimit_ms) return 0;
            soft = hard = std::min(max_hardlimit_ms, kMaxVideoDelayMs);
            break;
        case kMaxDelayBalance:
            if (max_e2e_delay_policy_ == max_policy && max_e2e_delay_softlimit_ == max_softlimit_ms) return 0;
            soft = std::min(max_softlimit_ms, kMaxVideoDelayMs);
            break;
        case kMaxDelayQuality:
            if (max_e2e_delay_policy_ == max_policy) return 0;
            break;
        default:
            return -1;
    }
    max_e2e_delay_policy_ = max_policy;
    max_e2e_delay_softlimit_ = soft;
    max_e2e_delay_hardlimit_ = hard;
    // A changed limit resets the A/V sync delays so sync recomputes them under the new limits.
    vie_sync_->ResetSyncDelay();
    Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(),
               "Vic: Set max E2E delay (policy=%u softlimit=%lu hardlimit=%lu)", static_cast<unsigned>(max_policy),
               static_cast<unsigned long>(max_policy == kMaxDelayBalance ? soft : max_softlimit_ms),
               static_cast<unsigned long>(max_policy == kMaxDelaySpeed ? hard : max_hardlimit_ms));
    return 0;
}

}  // namespace webrtc
