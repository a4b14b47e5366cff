// The RTX retry policy: how many NACKs a missing number gets, learnt from frames that
// had to go out incomplete and from repaired packets, whether the request after the
// direct ones waits one round trip, and the round-trip estimate from retransmissions.
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/modules/video_coding/main/interface/jitter_buffer.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// Ceiling for the retry count: RtxRetrySet clamps to it, and an increase in
// RtxRetryCheckIncompleteSample stops at it.
const uint8_t kMaxRtxRetryCount = 6;
// The count is judged from repaired packets at most this often.
const int64_t kDecreaseCheckMs = 60000;
// Repaired packets are judged between these ages.
const int64_t kCompleteSampleMinAgeMs = 10000;
const int64_t kCompleteSampleMaxAgeMs = 120000;
// Missing packets of an incomplete frame have this long to arrive after all.
const int64_t kIncompleteSampleMs = 2000;
// No new incomplete sample this soon after the count went up.
const int64_t kIncreaseHoldMs = 5000;
// Round trips up to this wait one round trip after the first request.
const uint32_t kLowRttMs = 30;
// Retry counts from this on are called high loss in the trace.
const uint8_t kHighLossCount = 4;

// Raw retransmission round trips below this are raised to it in UpdateRtxRttLevelcheck.
const uint16_t kRtxRttMinMs = 240;
// Raw round trips above this are lowered to it, which keeps the value well inside uint16_t after
// rounding up.
const uint16_t kRtxRttMaxMs = 5000;
// Once a value has passed UpdateRtxRttRatelimit, later values within this window are only folded
// into a running maximum.
const int64_t kRtxRttRateLimitMs = 400;
// UpdateRtxRttLevelShape rounds up to a multiple of this, and UpdateRtxRttSmooth ignores moves no
// larger than it.
const uint16_t kRtxRttStepMs = 50;
// Samples needed before the smoothed round trip follows a decrease.
const uint16_t kRtxRttDecreaseSamples = 5;

}  // namespace

// Starts the count afresh. It is clamped to kMaxRtxRetryCount and stamped as a Set. The next
// judgement from repaired packets is put a full kDecreaseCheckMs away. Both sample sets are
// dropped, so evidence gathered under the old count cannot move the new one. A zero
// rtx_retry_incomplete_ms_ means no incomplete sample is pending.
void VCMJitterBuffer::RtxRetrySet(uint8_t count) {
    const int64_t now = clock_->TimeInMilliseconds();
    rtx_retry_count_ = std::min(count, kMaxRtxRetryCount);
    rtx_retry_ms_ = static_cast<uint64_t>(now);
    rtx_retry_lastmode_ = kRtxRetrySet;
    rtx_retry_complete_check_ = now + kDecreaseCheckMs;
    rtx_retry_complete_samples_.clear();
    rtx_retry_incomplete_ms_ = 0;
    rtx_retry_incomplete_sample_.clear();
}

// Sets the count to zero through RtxRetrySet, then clears the reordering and wait-one-round-trip
// state that RtxRetrySet leaves alone; it takes no lock itself.
void VCMJitterBuffer::ResetRtxRetry() {
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: Reset");
    RtxRetrySet(0);
    rtx_retry_reordered_ = false;
    rtx_retry_reordered_ms_ = 0;
    rtx_retry_waitrtt_ = false;
    rtx_retry_directnack_ = 0;
}

// The wait decision is refreshed at once instead of at the next RtxRetryUpdate.
void VCMJitterBuffer::SetNackCount(uint8_t nack_count) {
    CriticalSectionScoped lock(crit_sect_.get());
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: Count (Set. count=%u)", nack_count);
    RtxRetrySet(nack_count);
    RtxRetryUpdateWaitRTT();
}

// While NACK is off, the stored count is hidden and zero is reported.
uint8_t VCMJitterBuffer::RtxRetryCount() const {
    CriticalSectionScoped lock(crit_sect_.get());
    return nack_mode_ == kNoNack ? 0 : rtx_retry_count_;
}

bool VCMJitterBuffer::RtxRetryWaitRTT() const {
    CriticalSectionScoped lock(crit_sect_.get());
    return nack_mode_ != kNoNack && rtx_retry_waitrtt_;
}

uint8_t VCMJitterBuffer::RtxRetryWaitRTTDirectnack() const {
    CriticalSectionScoped lock(crit_sect_.get());
    return nack_mode_ == kNoNack ? 0 : rtx_retry_directnack_;
}

// Records the first arrival of a repaired packet with a receive count of one. A number already
// held keeps its first record, so further copies must be counted through
// RtxRetryIncCompleteSample. Nothing is recorded while NACK is off.
void VCMJitterBuffer::RtxRetryAddCompleteSample(uint16_t sn, const SequenceNumberRtx& sample) {
    if (nack_mode_ == kNoNack) return;
    SequenceNumberRtx stored = sample;
    stored.receive_count = 1;
    if (!rtx_retry_complete_samples_.emplace(sn, stored).second) return;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: Complete (Add. sn=%u retry=%u receive=%u)", sn,
               static_cast<unsigned>(stored.retry_count), static_cast<unsigned>(stored.receive_count));
}

void VCMJitterBuffer::RtxRetryIncCompleteSample(uint16_t sn) {
    if (nack_mode_ == kNoNack) return;
    auto it = rtx_retry_complete_samples_.find(sn);
    if (it == rtx_retry_complete_samples_.end()) return;
    SequenceNumberRtx& sample = it->second;
    // Saturates at 255 so the uint8_t counter cannot wrap back to zero.
    if (sample.receive_count < 0xFF) ++sample.receive_count;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: Complete (Inc. sn=%u retry=%u receive=%u)", sn,
               static_cast<unsigned>(sample.retry_count), static_cast<unsigned>(sample.receive_count));
}

void VCMJitterBuffer::RtxRetryClearCompleteSample() {
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: Complete (Clear)");
    rtx_retry_complete_samples_.clear();
}

// Finds the largest number of unanswered requests among samples aged from kCompleteSampleMinAgeMs
// up to kCompleteSampleMaxAgeMs. Younger samples stay for a later check; every older one is
// erased, whether judged or not. For retry 3 and receive 1 the drop is 3, and for retry 2 and
// receive 3 it is 0. For retry 1 and receive 3 the test fails and the sample adds nothing, which
// also keeps the uint8_t subtraction from going below zero.
void VCMJitterBuffer::RtxRetryCheckCompleteSample(uint8_t* drop_count, int64_t now_ms) {
    *drop_count = 0;
    // Counted only for the trace line.
    unsigned long judged = 0;
    auto it = rtx_retry_complete_samples_.begin();
    while (it != rtx_retry_complete_samples_.end()) {
        const SequenceNumberRtx& sample = it->second;
        const int64_t age = now_ms - sample.ms;
        if (age < kCompleteSampleMinAgeMs) {
            ++it;
            continue;
        }
        if (age < kCompleteSampleMaxAgeMs) {
            ++judged;
            if (sample.retry_count + 1 >= sample.receive_count) {
                // The requests that went unanswered.
                const uint8_t drop = static_cast<uint8_t>(sample.retry_count - sample.receive_count + 1);
                if (drop > *drop_count) {
                    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
                               "JB RTX: Complete (Check. sn=%u drop=%u retry=%lu receive=%u ms=%lld now=%lld)",
                               it->first, static_cast<unsigned>(drop), static_cast<unsigned long>(sample.retry_count),
                               static_cast<unsigned>(sample.receive_count), static_cast<long long>(sample.ms),
                               static_cast<long long>(now_ms));
                    *drop_count = drop;
                }
            }
        }
        // erase returns the next entry, so the walk continues without invalidated iterators.
        it = rtx_retry_complete_samples_.erase(it);
    }
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: Complete (Check. count=%lu drop=%u)", judged,
               static_cast<unsigned>(*drop_count));
}

// Takes at most one incomplete frame as a sample at a time. It collects the missing numbers up to
// the frame's highest number. The sample is given up if any of them has had fewer requests than
// the current count. A negative highest number leaves nothing to compare with, so the frame is
// skipped.
void VCMJitterBuffer::RtxRetryAddIncompleteSample(const VCMFrameBuffer* frame, int64_t now) {
    if (rtx_retry_incomplete_ms_ != 0 || frame->GetHighSeqNum() < 0) return;
    const uint16_t high = static_cast<uint16_t>(frame->GetHighSeqNum());
    std::vector<uint16_t> collected;
    for (const SequenceNumberMap::value_type& entry : missing_sequence_numbers_) {
        // The walk ends at the first missing number newer than the frame's highest;
        // IsNewerSequenceNumber handles wrap-around.
        if (IsNewerSequenceNumber(entry.first, high)) break;
        if (entry.second.retry_count < rtx_retry_count_) {
            // Not every request was sent yet.
            Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: Incomplete (Add. Ignore sn=%u nack=%u retry=%u)",
                       entry.first, static_cast<unsigned>(entry.second.retry_count),
                       static_cast<unsigned>(rtx_retry_count_));
            return;
        }
        collected.push_back(entry.first);
    }
    if (!frame->HaveLastPacket()) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: Incomplete (Add. Skip,don't have last packet)");
        return;
    }
    if (collected.empty()) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: Incomplete (Add. Skip,nack list is empty)");
        return;
    }
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: Incomplete (Add. New TS=%lu)",
               static_cast<unsigned long>(frame->TimeStamp()));
    rtx_retry_incomplete_sample_.clear();
    rtx_retry_incomplete_sample_.insert(collected.begin(), collected.end());
    // A nonzero time marks the sample as pending and opens its kIncompleteSampleMs window.
    rtx_retry_incomplete_ms_ = now;
}

// Called as packets arrive. A number in the pending sample is struck off, so an empty set before
// the deadline means the frame was repaired in time.
void VCMJitterBuffer::RtxRetryUpdateIncompleteSample(uint16_t sn) {
    if (nack_mode_ == kNoNack || rtx_retry_incomplete_sample_.erase(sn) == 0) return;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: Incomplete (Update. sn=%u)", sn);
}

// Closes the pending incomplete sample. If all its numbers arrived, it ends without change. If any
// number is still missing after kIncompleteSampleMs, the count goes up: from 0 straight to 2,
// otherwise by one up to kMaxRtxRetryCount (for example 3 becomes 4). The next decrease check is
// then pushed a full kDecreaseCheckMs away, so a fresh increase is not undone at once.
void VCMJitterBuffer::RtxRetryCheckIncompleteSample(int64_t now) {
    if (rtx_retry_incomplete_ms_ == 0) return;
    if (rtx_retry_incomplete_sample_.empty()) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: Incomplete (Check. Complete)");
        rtx_retry_incomplete_ms_ = 0;
        return;
    }
    if (now - rtx_retry_incomplete_ms_ < kIncompleteSampleMs) return;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: Incomplete (Check. Incomplete)");
    // The list of missing numbers is built only when debug tracing would print it.
    if (Trace::TraceCheckFilter(kTraceDebug, TraceId())) {
        const std::vector<uint16_t> missing(rtx_retry_incomplete_sample_.begin(), rtx_retry_incomplete_sample_.end());
        TraceNumbers("JB RTX: Incomplete (Check. Missing) count=", missing);
    }
    rtx_retry_incomplete_sample_.clear();
    rtx_retry_incomplete_ms_ = 0;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: Count (Increase. count=%u mode=%u)",
               static_cast<unsigned>(rtx_retry_count_), static_cast<unsigned>(rtx_retry_lastmode_));
    if (rtx_retry_count_ == 0) {
        rtx_retry_count_ = 2;
    } else if (rtx_retry_count_ < kMaxRtxRetryCount) {
        ++rtx_retry_count_;
    }
    rtx_retry_ms_ = static_cast<uint64_t>(now);
    rtx_retry_lastmode_ = kRtxRetryIncrease;
    rtx_retry_complete_check_ = now + kDecreaseCheckMs;
}

// Runs once per frame. An incomplete frame starts an incomplete sample unless the count rose less
// than kIncreaseHoldMs ago. It also always drops the complete samples, so a decrease is judged
// only from a run of complete frames. Once the check time is reached, a complete frame lowers the
// count to the worst drop seen: a count of 4 with a worst drop of 2 becomes 2, while a drop at or
// above the count changes nothing. Every call then closes any due incomplete sample and refreshes
// the wait decision.
void VCMJitterBuffer::RtxRetryUpdate(bool is_incomplete_frame, const VCMFrameBuffer* frame, int64_t now_ms) {
    if (nack_mode_ == kNoNack) return;
    if (is_incomplete_frame) {
        const bool just_increased = rtx_retry_lastmode_ == kRtxRetryIncrease &&
                                    now_ms - static_cast<int64_t>(rtx_retry_ms_) < kIncreaseHoldMs;
        if (!just_increased) RtxRetryAddIncompleteSample(frame, now_ms);
        RtxRetryClearCompleteSample();
    } else if (now_ms >= rtx_retry_complete_check_) {
        uint8_t drop = 0;
        RtxRetryCheckCompleteSample(&drop, now_ms);
        if (drop < rtx_retry_count_) {
            Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: Count (Decrease. count=%u mode=%u actual=%u)",
                       static_cast<unsigned>(rtx_retry_count_), static_cast<unsigned>(rtx_retry_lastmode_),
                       static_cast<unsigned>(drop));
            rtx_retry_count_ = drop;
            rtx_retry_ms_ = static_cast<uint64_t>(now_ms);
            rtx_retry_lastmode_ = kRtxRetryDecrease;
        } else {
            Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: Count (Check. count=%u mode=%u actual=%u)",
                       static_cast<unsigned>(rtx_retry_count_), static_cast<unsigned>(rtx_retry_lastmode_),
                       static_cast<unsigned>(drop));
        }
        // The next check comes one kDecreaseCheckMs later, whether or not the count changed.
        rtx_retry_complete_check_ = now_ms + kDecreaseCheckMs;
    }
    RtxRetryCheckIncompleteSample(now_ms);
    RtxRetryUpdateWaitRTT();
}

// At an average round trip of kLowRttMs or less, the request after the direct ones waits one round
// trip and one direct request is set. Above it, waiting is off and rtx_retry_directnack_ keeps its
// value. The count only picks the trace text.
void VCMJitterBuffer::RtxRetryUpdateWaitRTT() {
    const uint32_t rtt = jitter_estimate_.RttMsAverage();
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: Wait (Update. rtt=%lu count=%u)",
               static_cast<unsigned long>(rtt), static_cast<unsigned>(rtx_retry_count_));
    if (rtt <= kLowRttMs) {
        rtx_retry_waitrtt_ = true;
        rtx_retry_directnack_ = 1;
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: Wait (Update. Low RTT, waitRTT=1)");
        return;
    }
    rtx_retry_waitrtt_ = false;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
               rtx_retry_count_ < kHighLossCount ? "JB RTX: Wait (Update. Low loss, high RTT, waitRTT=0)"
                                                 : "JB RTX: Wait (Update. High loss, waitRTT=0)");
}

// Zero in rtx_rtt_smooth_ and rtx_rtt_ratelimit_ marks that no value has passed those stages yet,
// so each of them takes its next sample directly.
void VCMJitterBuffer::ResetRtxRtt() {
    rtx_rtt_ = kDefaultRtxRtt;
    rtx_rtt_ratelimit_ = 0;
    rtx_rtt_update_ms_ = 0;
    rtx_rtt_max_ = 0;
    rtx_rtt_smooth_ = 0;
    rtx_rtt_smooth_jumpdir_ = kRtxRttJumpNone;
    rtx_rtt_smooth_jumpcnt_ = 0;
    rtx_rtt_smooth_jumpavg_ = 0;
}

uint16_t VCMJitterBuffer::GetRtxRtt() const {
    CriticalSectionScoped lock(crit_sect_.get());
    return rtx_rtt_;
}

// Feeds the largest round trip measured on a NACKed frame through clamping, rate limiting,
// rounding and smoothing. A zero from the rate limit or from smoothing means no new value, and
// rtx_rtt_ keeps its old one. Example for a raw 180 as the very first sample: the clamp gives 240,
// the rate limit passes it, rounding gives 250, smoothing takes it, and rtx_rtt_ becomes 250.
void VCMJitterBuffer::UpdateRtxRtt(const VCMFrameBuffer* frame) {
    CriticalSectionScoped lock(crit_sect_.get());
    uint16_t min = 0;
    uint16_t max = 0;
    if (frame == nullptr || frame->GetNackCount() == 0 || !frame->CalcRtxRtt(min, max)) return;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTT: RTX RTT raw is %u", max);
    uint16_t rtt = UpdateRtxRttRatelimit(UpdateRtxRttLevelcheck(max));
    if (rtt == 0) return;
    rtt = UpdateRtxRttSmooth(UpdateRtxRttLevelShape(rtt));
    if (rtt != 0) rtx_rtt_ = rtt;
}

uint16_t VCMJitterBuffer::UpdateRtxRttLevelcheck(uint16_t rtt) {
    // A limit of zero marks an in-range value, which is returned unchanged; 6000 becomes 5000 and
    // 100 becomes 240.
    const uint16_t limit = rtt < kRtxRttMinMs ? kRtxRttMinMs : rtt > kRtxRttMaxMs ? kRtxRttMaxMs : 0;
    if (limit == 0) return rtt;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTT: RTX RTT levelcheck is %u", limit);
    return limit;
}

// The first value passes at once. After that, values are folded into rtx_rtt_max_ and zero is
// returned until kRtxRttRateLimitMs has passed since the last pass. Then the maximum of all values
// since that pass, the current one included, goes through. With 300 passed at 0 ms, 500 at 100 ms
// returns 0, and 350 at 450 ms passes 500.
uint16_t VCMJitterBuffer::UpdateRtxRttRatelimit(uint16_t rtt) {
    const int64_t now = clock_->TimeInMilliseconds();
    if (rtx_rtt_ratelimit_ != 0) {
        rtx_rtt_max_ = std::max(rtx_rtt_max_, rtt);
        if (now - static_cast<int64_t>(rtx_rtt_update_ms_) < kRtxRttRateLimitMs) return 0;
        rtt = rtx_rtt_max_;
    }
    rtx_rtt_update_ms_ = static_cast<uint64_t>(now);
    rtx_rtt_ratelimit_ = rtt;
    rtx_rtt_max_ = 0;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTT: RTX RTT ratelimit is %u", rtt);
    return rtt;
}

uint16_t VCMJitterBuffer::UpdateRtxRttLevelShape(uint16_t rtt) {
    // Integer division rounds up to the next multiple of kRtxRttStepMs: 241 becomes 250, and 250
    // stays 250.
    const uint16_t shaped = static_cast<uint16_t>((rtt + kRtxRttStepMs - 1) / kRtxRttStepMs * kRtxRttStepMs);
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTT: RTX RTT levelshape is %u", shaped);
    return shaped;
}

// The first value is taken as is. A value within kRtxRttStepMs of the smoothed one changes nothing
// and cancels any pending jump. Larger moves collect in a pending jump. An increase with no
// decrease pending is taken at once. A decrease needs kRtxRttDecreaseSamples samples and then
// takes their average: from 400, samples 300, 300, 250, 300 and 300 give 290 on the fifth.
uint16_t VCMJitterBuffer::UpdateRtxRttSmooth(uint16_t rtt) {
    if (rtx_rtt_smooth_ == 0) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTT: RTX RTT smooth is %u", rtt);
        rtx_rtt_smooth_ = rtt;
        return rtt;
    }
    if (abs(static_cast<int>(rtt) - static_cast<int>(rtx_rtt_smooth_)) <= kRtxRttStepMs) {
        rtx_rtt_smooth_jumpdir_ = kRtxRttJumpNone;
        rtx_rtt_smooth_jumpcnt_ = 0;
        rtx_rtt_smooth_jumpavg_ = 0;
        return 0;
    }
    const VCMRtxRttJumpdir dir = rtt > rtx_rtt_smooth_ ? kRtxRttJumpIncrease : kRtxRttJumpDecrease;
    if (rtx_rtt_smooth_jumpdir_ == kRtxRttJumpNone || rtx_rtt_smooth_jumpdir_ == dir) {
        rtx_rtt_smooth_jumpdir_ = dir;
        ++rtx_rtt_smooth_jumpcnt_;
        rtx_rtt_smooth_jumpavg_ += rtt;
    } else {
        // Against the pending jump: it starts over from this sample.
        rtx_rtt_smooth_jumpcnt_ = 1;
        rtx_rtt_smooth_jumpavg_ = rtt;
    }
    if (rtx_rtt_smooth_jumpdir_ != kRtxRttJumpIncrease && rtx_rtt_smooth_jumpcnt_ < kRtxRttDecreaseSamples) return 0;
    const uint16_t taken = static_cast<uint16_t>(rtx_rtt_smooth_jumpavg_ / rtx_rtt_smooth_jumpcnt_);
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
               "JB RTT: RTX RTT smooth is %u (last smooth %u, jumpdir %u, jumpcnt %u)", taken, rtx_rtt_smooth_,
               static_cast<unsigned>(rtx_rtt_smooth_jumpdir_), rtx_rtt_smooth_jumpcnt_);
    rtx_rtt_smooth_ = taken;
    // The pending jump is cleared once its average has been taken.
    rtx_rtt_smooth_jumpdir_ = kRtxRttJumpNone;
    rtx_rtt_smooth_jumpcnt_ = 0;
    rtx_rtt_smooth_jumpavg_ = 0;
    return taken;
}

}  // namespace webrtc
