// The NACK list: missing sequence numbers with their retry bookkeeping, the request
// made every 20 ms, and the congestion control that backs off when losses come in runs.
#include <stdio.h>

#include <string>

#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/modules/video_coding/main/interface/jitter_buffer.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/system_wrappers/interface/trace_event.h"

namespace webrtc {
namespace {

// Beyond this distance the wrap-around order cannot tell older from newer numbers.
const int kMaxSequenceNumberAge = 0x7FFF;
// A NACK list this long means congestion or a burst: incomplete frames are given up.
const size_t kVeryLargeNackList = 500;
// A run of this many consecutive missing numbers is watched.
const int kConsecutiveNackRun = 100;
// Runs longer than this are worth a trace even when they stay below the watched length.
const int kTracedNackRun = 10;
// Rounds (of 20 ms) spent suppressing before the controller looks again.
const uint16_t kSuppressRounds = 249;
// Probe rounds without progress before the run counts as lost.
const uint16_t kProbeRounds = 5;
// Above this retry count a watched run is probed instead of being given up at once.
const uint8_t kProbeRetryCount = 4;
// Numbers per trace line.

}  // namespace

// Rejects negative values and keeps the previous settings. The packet age is capped at 0x7FFF, so
// 40000 becomes 32767 and the uint16 age in MissingTooOldPacket stays comparable.
void VCMJitterBuffer::SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                                      int max_incomplete_time_ms) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (max_packet_age_to_nack < 0 || max_incomplete_time_ms < 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, TraceId(), "JB: invalid NACK settings (%d, %d)",
                   max_packet_age_to_nack, max_incomplete_time_ms);
        return;
    }
    max_nack_list_size_ = max_nack_list_size;
    max_packet_age_to_nack_ = max_packet_age_to_nack < kMaxSequenceNumberAge ? max_packet_age_to_nack
                                                                             : kMaxSequenceNumberAge;
    max_incomplete_time_ms_ = max_incomplete_time_ms;
}

// Each threshold may be -1 (off) or non-negative. When a high threshold is set, the low one must
// lie between 0 and it: (50, 200) is accepted, while (-1, 200) and (300, 200) are rejected with
// nothing changed.
void VCMJitterBuffer::SetNackMode(VCMNackMode mode, int low_rtt_nack_threshold_ms, int high_rtt_nack_threshold_ms) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (low_rtt_nack_threshold_ms < -1 || high_rtt_nack_threshold_ms < -1 ||
        (high_rtt_nack_threshold_ms != -1 &&
         (low_rtt_nack_threshold_ms < 0 || low_rtt_nack_threshold_ms > high_rtt_nack_threshold_ms))) {
        Trace::Add(kTraceError, kTraceVideoCoding, TraceId(), "JB: invalid NACK thresholds (%d, %d)",
                   low_rtt_nack_threshold_ms, high_rtt_nack_threshold_ms);
        return;
    }
    if (mode != nack_mode_) {
        nack_mode_ = mode;
        // Entering kNack from another mode restarts the retry bookkeeping. Setting the same mode
        // again leaves it as it is.
        if (mode == kNack) ResetRtxRetry();
    }
    low_rtt_nack_threshold_ms_ = low_rtt_nack_threshold_ms;
    high_rtt_nack_threshold_ms_ = high_rtt_nack_threshold_ms;
    // With a high threshold in use, kDefaultRtt is replaced by 0, so before any RTT report rtt_ms_
    // is below the threshold and WaitForRetransmissions holds.
    if (rtt_ms_ == kDefaultRtt && high_rtt_nack_threshold_ms != -1) rtt_ms_ = 0;
    // When retransmissions will not be waited for, the estimator's NACK count is cleared.
    if (!WaitForRetransmissions()) jitter_estimate_.ResetNackCount();
}

VCMNackMode VCMJitterBuffer::nack_mode() const {
    CriticalSectionScoped lock(crit_sect_.get());
    return nack_mode_;
}

// The end() hint keeps insertion cheap when numbers arrive in increasing order, as the gap loop in
// UpdateNackList adds them. The entry's time is set to now.
void VCMJitterBuffer::AddMissingSequenceNumber(uint16_t sequence_number, int64_t now) {
    SequenceNumberRtx entry;
    entry.ms = now;
    missing_sequence_numbers_.emplace_hint(missing_sequence_numbers_.end(), sequence_number, entry);
    TRACE_EVENT_INSTANT1("webrtc", "AddNack", "seqnum", sequence_number);
}

// Called with each received number. It returns false when the list grew past its limit and
// recycling found no key frame. Otherwise it returns the outcome of the too-old check, or true.
bool VCMJitterBuffer::UpdateNackList(uint16_t sequence_number, int64_t now, bool flag) {
    uint16_t latest = latest_received_sequence_number_;
    // Once something has been decoded, the newest number is the later of the received and the last
    // decoded ones, so gaps behind decoded data are never listed.
    if (!last_decoded_state_.in_initial_state()) {
        if (IsNewerSequenceNumber(last_decoded_state_.sequence_num(), latest)) {
            latest = last_decoded_state_.sequence_num();
        }
        latest_received_sequence_number_ = latest;
    }
    // A number newer than latest opens a gap. For example, latest 100 and incoming 104 add 101,
    // 102 and 103.
    if (IsNewerSequenceNumber(sequence_number, latest)) {
        // The map's order holds only within half the number space behind the newest number.
        while (!missing_sequence_numbers_.empty() &&
               !IsNewerSequenceNumber(sequence_number, missing_sequence_numbers_.begin()->first)) {
            missing_sequence_numbers_.erase(missing_sequence_numbers_.begin());
        }
        // n wraps as uint16: latest 65534 and incoming 1 add 65535 and 0.
        for (uint16_t n = static_cast<uint16_t>(latest + 1); n != sequence_number; ++n) {
            AddMissingSequenceNumber(n, now);
        }
        // The size limit is handled before the age limit. Both recycle frames until a key frame.
        if (TooLargeNackList() && !HandleTooLargeNackList()) return false;
        if (MissingTooOldPacket(sequence_number)) return HandleTooOldPackets(sequence_number);
        return true;
    }
    // An older number fills a hole and its entry is erased. If the number had been requested, its
    // arrival counts as a retransmission sample unless flag is set, which the trace marks as FEC
    // recovery.
    SequenceNumberMap::iterator it = missing_sequence_numbers_.find(sequence_number);
    if (it != missing_sequence_numbers_.end()) {
        if (it->second.retry_count > 0) {
            if (flag) {
                Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
                           "JB RTX: Complete (Ignore. sn=%u retry=%u fec recovered)", sequence_number,
                           static_cast<unsigned>(it->second.retry_count));
            } else {
                RtxRetryAddCompleteSample(sequence_number, it->second);
            }
        }
        missing_sequence_numbers_.erase(it);
        TRACE_EVENT_INSTANT1("webrtc", "RemoveNack", "seqnum", sequence_number);
    }
    return true;
}

// Extends the list backwards when a number earlier than first_sequence_number_ arrives and it is
// still within reach of the newest number. Entries are added from it up to the old first: first
// 500 and incoming 497 add 497, 498 and 499, and 497 becomes the first.
void VCMJitterBuffer::UpdateFirstSeqNum(uint16_t sequence_number) {
    if (!IsNewerSequenceNumber(first_sequence_number_, sequence_number)) return;
    // A number further back than the order can hold is no key frame of this stream.
    if (!IsNewerSequenceNumber(latest_received_sequence_number_, sequence_number)) return;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB RTX: First SN (Update. old=%u new=%u)",
               first_sequence_number_, sequence_number);
    const int64_t now = clock_->TimeInMilliseconds();
    for (uint16_t n = sequence_number; n != first_sequence_number_; ++n) {
        SequenceNumberRtx entry;
        entry.ms = now;
        missing_sequence_numbers_.emplace(n, entry);
    }
    first_sequence_number_ = sequence_number;
}

// The comparison is strict, so a list of exactly max_nack_list_size_ entries is accepted.
bool VCMJitterBuffer::TooLargeNackList() const { return missing_sequence_numbers_.size() > max_nack_list_size_; }

// The age is the uint16 difference to the front entry, so it works across wrap: latest 10 and
// front 65530 give 16.
bool VCMJitterBuffer::MissingTooOldPacket(uint16_t latest_sequence_number) const {
    if (missing_sequence_numbers_.empty()) return false;
    const uint16_t age = static_cast<uint16_t>(latest_sequence_number - missing_sequence_numbers_.begin()->first);
    return age > max_packet_age_to_nack_;
}

// Recycles repeatedly until the list fits and returns whether the last recycle reached a key
// frame. Returns false when the list was not too large.
bool VCMJitterBuffer::HandleTooLargeNackList() {
    if (!TooLargeNackList()) return false;
    bool key_frame_found = false;
    while (TooLargeNackList()) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "JB Recycle: NACK list has grown too large");
        key_frame_found = RecycleFramesUntilKeyFrame();
    }
    return key_frame_found;
}

bool VCMJitterBuffer::HandleTooOldPackets(uint16_t latest_sequence_number) {
    if (!MissingTooOldPacket(latest_sequence_number)) return false;
    bool key_frame_found = false;
    while (MissingTooOldPacket(latest_sequence_number)) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(),
                   "JB Recycle: NACK list contains too old sequence numbers");
        key_frame_found = RecycleFramesUntilKeyFrame();
    }
    return key_frame_found;
}

// Returns the timestamp span from the last decodable frame, or from the first incomplete frame
// when none is decodable, to the newest incomplete frame. The uint32 subtraction handles wrap. The
// result is 0 with no incomplete frames.
int VCMJitterBuffer::NonContinuousOrIncompleteDuration() const {
    if (incomplete_frames_.empty()) return 0;
    const uint32_t start = decodable_frames_.empty() ? incomplete_frames_.Front()->TimeStamp()
                                                     : decodable_frames_.Back()->TimeStamp();
    return static_cast<int>(incomplete_frames_.Back()->TimeStamp() - start);
}

// The header is head plus the count, as in "GetNackList: count 3, list ".
void VCMJitterBuffer::TraceNumbers(const char* head, const std::vector<uint16_t>& numbers) const {
    Trace::AddNumbers(kTraceDebug, kTraceRtpRtcp, TraceId(), head + std::to_string(numbers.size()) + ", list ",
                      numbers.data(), numbers.size());
}

// Steps run in this order: the key-frame check for a stopped buffer, the size limit, the
// incomplete-duration limit, then congestion control and the list itself only with NACK on. Each
// recycling step runs before the list is built, so numbers it drops are never requested.
void VCMJitterBuffer::GetNackList(std::vector<uint16_t>* nack_list, bool* request_key_frame) {
    CriticalSectionScoped lock(crit_sect_.get());
    *request_key_frame = false;
    VerifyFrameBuffer(false);
    const bool nack = nack_mode_ != kNoNack;
    // A stopped buffer (packets still come in) starts over from a key frame. A running one
    // keeps what it has: its first key frame may be missing a packet that is only late or
    // that a request can still bring, and recycling it would forget those numbers for good.
    if (!running_) {
        const VCMFrameBuffer* first = NextFrame();
        if (first == nullptr || first->FrameType() != kVideoFrameKey || !first->HaveFirstPacket()) {
            // A key frame is requested only if some frame holds packets. An all-empty buffer asks
            // for nothing.
            bool has_media = false;
            for (const FrameList* list : {&decodable_frames_, &incomplete_frames_}) {
                for (const FrameList::value_type& entry : *list) has_media |= entry.second->GetState() != kStateEmpty;
            }
            bool key_frame_found = false;
            if (first != nullptr) {
                Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "JB Recycle: First frame is not key");
                key_frame_found = RecycleFramesUntilKeyFrame();
            }
            // Stops when there is no frame at all or when recycling did not reach a key frame. The
            // list then stays empty.
            if (first == nullptr || !key_frame_found) {
                *request_key_frame = nack && has_media;
                VerifyFrameBuffer(false);
                return;
            }
        }
    }
    if (TooLargeNackList()) {
        TRACE_EVENT_INSTANT1("webrtc", "JB::NackListTooLarge", "size", missing_sequence_numbers_.size());
        *request_key_frame = nack && !HandleTooLargeNackList();
    }
    // The limit is compared in timestamp units: a max_incomplete_time_ms_ of 1000 triggers once
    // the span exceeds 90000.
    if (max_incomplete_time_ms_ > 0 && !incomplete_frames_.empty() &&
        NonContinuousOrIncompleteDuration() > 90 * max_incomplete_time_ms_) {
        TRACE_EVENT_INSTANT1("webrtc", "JB::NonContinuousOrIncompleteDuration", "duration",
                             NonContinuousOrIncompleteDuration());
        const VCMFrameBuffer* key_frame = nullptr;
        // Searches from the newest incomplete frame back. Numbers before the newest incomplete key
        // frame are dropped from the list, because decoding can start over there.
        for (FrameList::const_reverse_iterator it = incomplete_frames_.rbegin(); it != incomplete_frames_.rend(); ++it) {
            if (it->second->FrameType() == kVideoFrameKey) {
                key_frame = it->second;
                break;
            }
        }
        // With no key frame to restart from, a key frame is requested (if NACK is on) and no list
        // is built.
        if (key_frame == nullptr) {
            *request_key_frame = nack;
            VerifyFrameBuffer(false);
            return;
        }
        DropPacketsFromNackList(EstimatedLowSequenceNumber(key_frame));
    }
    // Without NACK the list stays empty, though the recycling above has already happened.
    if (!nack) {
        VerifyFrameBuffer(false);
        return;
    }
    // Collecting the numbers for the trace is done only when debug traces pass the filter.
    if (!missing_sequence_numbers_.empty() && Trace::TraceCheckFilter(kTraceDebug, TraceId())) {
        std::vector<uint16_t> numbers;
        for (const SequenceNumberMap::value_type& entry : missing_sequence_numbers_) numbers.push_back(entry.first);
        TraceNumbers("GetNackList: count ", numbers);
    }
    NackCongestionControl();
    NackBwLimit(nack_list);
    VerifyFrameBuffer(false);
}

// Appends each missing number whose retry count is below RtxRetryCount, bumps its count and
// returns how many were appended. With direct 2 and waiting on, the first two requests go out on
// successive calls, the second stamps waitrtt_ms, and a third is held until an averaged RTT has
// passed since then.
size_t VCMJitterBuffer::NackBwLimit(std::vector<uint16_t>* nack_list) {
    const uint8_t limit = RtxRetryCount();
    const uint8_t direct = RtxRetryWaitRTTDirectnack();
    const bool wait = RtxRetryWaitRTT();
    const int64_t rtt = jitter_estimate_.RttMsAverage();
    const int64_t now = clock_->TimeInMilliseconds();
    size_t appended = 0;
    for (SequenceNumberMap::value_type& entry : missing_sequence_numbers_) {
        SequenceNumberRtx& rtx = entry.second;
        if (rtx.retry_count >= limit) continue;
        // After the direct requests the next one waits one round trip.
        if (wait && rtx.retry_count == direct && now - rtx.waitrtt_ms < rtt) continue;
        ++rtx.retry_count;
        if (rtx.retry_count == direct) rtx.waitrtt_ms = now;
        nack_list->push_back(entry.first);
        ++appended;
    }
    return appended;
}

// More than 500 entries count as very large. The finding is traced at both debug and warning
// level.
bool VCMJitterBuffer::VeryLargeNackList() const {
    if (missing_sequence_numbers_.size() <= kVeryLargeNackList) return false;
    Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Congest: Found very large NACK list");
    Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "JB Congest: Found very large NACK list");
    return true;
}

// Scans the map in its order for the first run of 100 entries, each one above the one before. It
// returns that run's 100th number through sample_sn, or 0 when no run is found. previous starts at
// -2 so the first entry always starts a new run.
bool VCMJitterBuffer::ConsecutiveNackList(uint16_t* sample_sn) const {
    int run = 0;
    int previous = -2;
    for (const SequenceNumberMap::value_type& entry : missing_sequence_numbers_) {
        // Plain difference: 0 does not follow 65535.
        run = entry.first == previous + 1 ? run + 1 : 1;
        previous = entry.first;
        if (run == kConsecutiveNackRun) {
            Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "ConsecutiveNackList: count=%d", run);
            Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Congest: Found consecutive NACK list");
            *sample_sn = entry.first;
            return true;
        }
    }
    if (run > kTracedNackRun) {
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "ConsecutiveNackList: count=%d", run);
    }
    *sample_sn = 0;
    return false;
}

// Drops every incomplete frame, with buffer checks before and after.
void VCMJitterBuffer::NackCongestPurge() {
    VerifyFrameBuffer(true);
    RecycleIncompleteFramesAll();
    VerifyFrameBuffer(true);
}

// Moves between Off, On and Probe on each call. Off goes to On with a purge when the list is very
// large, or to Probe when a long run shows up. On recycles incomplete frames back to the last key
// frame for a number of rounds, then looks again. Probe watches whether one sampled number of the
// run keeps going unanswered. The return is false only when the state ends in Off.
bool VCMJitterBuffer::NackCongestionControl() {
    uint16_t sample = 0;
    switch (nack_congest_state_) {
        case kNackCongestOff:
            if (VeryLargeNackList()) {
                nack_congest_state_ = kNackCongestOn;
                Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Congest: kNackCongestOff -> kNackCongestOn");
                NackCongestPurge();
                return true;
            }
            if (!ConsecutiveNackList(&sample)) return false;
            nack_congest_state_ = kNackCongestProbe;
            nack_congest_probe_sn_ = sample;
            Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
                       "JB Congest: kNackCongestOff -> kNackCongestProbe. Probe SN %u", sample);
            return true;
        case kNackCongestOn:
            // The timer counts calls: rounds 1 to 249 suppress, and round 250 resets it and
            // re-checks for a run.
            ++nack_congest_suppress_timer_;
            if (VeryLargeNackList()) {
                Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Congest: kNackCongestOn. Very large NACK list");
                nack_congest_suppress_timer_ = 0;
                NackCongestPurge();
                return true;
            }
            if (nack_congest_suppress_timer_ <= kSuppressRounds) {
                Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Congest: kNackCongestOn. Suppress timer %u",
                           nack_congest_suppress_timer_);
                RecycleIncompleteFramesUntilLastKeyFrame();
                return true;
            }
            nack_congest_suppress_timer_ = 0;
            if (!ConsecutiveNackList(&sample)) {
                nack_congest_state_ = kNackCongestOff;
                Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Congest: kNackCongestOn -> kNackCongestOff");
                return false;
            }
            nack_congest_state_ = kNackCongestProbe;
            nack_congest_probe_timer_ = 3;
            nack_congest_probe_sn_ = sample;
            Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
                       "JB Congest: kNackCongestOn -> kNackCongestProbe. Probe SN %u", sample);
            return true;
        case kNackCongestProbe:
            break;
    }
    // Only the Probe state reaches this point, by breaking out of the switch.
    if (VeryLargeNackList()) {
        nack_congest_state_ = kNackCongestOn;
        nack_congest_probe_sn_ = 0;
        nack_congest_probe_timer_ = 0;
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Congest: kNackCongestProbe -> kNackCongestOn");
        NackCongestPurge();
        return true;
    }
    ConsecutiveNackList(&sample);
    // A sample of 0 means no run was found, so probing ends.
    if (sample == 0) {
        nack_congest_state_ = kNackCongestOff;
        nack_congest_probe_sn_ = 0;
        nack_congest_probe_timer_ = 0;
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Congest: kNackCongestProbe -> kNackCongestOff");
        return false;
    }
    // A different sampled number means the run has moved, so the probe restarts its count on the
    // new number.
    if (sample != nack_congest_probe_sn_) {
        nack_congest_probe_sn_ = sample;
        nack_congest_probe_timer_ = 0;
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Congest: kNackCongestProbe. Probe SN %u", sample);
        return true;
    }
    const uint8_t retry_count = RtxRetryCount();
    // When at most 4 retries are allowed, the run is not probed and the state returns to Off.
    if (retry_count <= kProbeRetryCount) {
        nack_congest_state_ = kNackCongestOff;
        nack_congest_probe_sn_ = 0;
        nack_congest_probe_timer_ = 0;
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(),
                   "JB Congest: kNackCongestProbe -> kNackCongestOff. RtxRetryCount %u", retry_count);
        return false;
    }
    SequenceNumberMap::const_iterator probe = missing_sequence_numbers_.find(nack_congest_probe_sn_);
    const uint8_t requested = probe == missing_sequence_numbers_.end() ? 0 : probe->second.retry_count;
    // While the probe number has had no more than the direct requests, or is no longer missing
    // (counted as 0), the timer is held at 1 and the probe keeps waiting.
    if (requested <= rtx_retry_directnack_) {
        nack_congest_probe_timer_ = 1;
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Congest: kNackCongestProbe. Wait for one Jitter+RTT");
        return true;
    }
    // Counting on from the hold at 1, the timer passes 2 to 5 without a switch. At 6 it exceeds 5,
    // the run counts as lost, the state goes to On and incomplete frames are recycled back to the
    // last key frame.
    if (++nack_congest_probe_timer_ > kProbeRounds) {
        nack_congest_probe_sn_ = 0;
        nack_congest_state_ = kNackCongestOn;
        nack_congest_probe_timer_ = 0;
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Congest: kNackCongestProbe -> kNackCongestOn");
        Trace::Add(kTraceWarning, kTraceVideoCoding, TraceId(), "JB Congest: Consecutive NACK list retransmit fail");
        RecycleIncompleteFramesUntilLastKeyFrame();
    } else {
        Trace::Add(kTraceDebug, kTraceVideoCoding, TraceId(), "JB Congest: kNackCongestProbe. Probe timer %u",
                   nack_congest_probe_timer_);
    }
    return true;
}

}  // namespace webrtc
