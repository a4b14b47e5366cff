// Voice channel playout: the 20 ms extraction grid with the playout decisions, the lost
// bookkeeping of extraction, the process-thread step and the read-only queries.
#include <string.h>

#include <algorithm>
#include <map>

#include "webrtc/common/wrap_compare.h"
#include "webrtc/modules/audio_coding/main/source/nack.h"
#include "webrtc/modules/audio_coding/neteq4/buffer_level_filter.h"
#include "webrtc/modules/audio_coding/neteq4/decision_logic.h"
#include "webrtc/modules/audio_coding/neteq4/decoder_database.h"
#include "webrtc/modules/audio_coding/neteq4/delay_manager.h"
#include "webrtc/modules/audio_coding/neteq4/expand.h"
#include "webrtc/modules/audio_coding/neteq4/interface/audio_decoder.h"
#include "webrtc/modules/audio_coding/neteq4/packet_buffer.h"
#include "webrtc/modules/audio_coding/neteq4/sync_buffer.h"
#include "webrtc/modules/remote_bitrate_estimator/include/rtp_to_ntp.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/event_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/vorl_engine/probe_packet.h"
#include "webrtc/vorl_engine/vorl_voc.h"

namespace webrtc {

namespace {

// Status traces are due once per this period; ProcessReceiver and ProcessSender test it as >
// kStatusPeriodMs - 1, that is at least 1000 ms.
const int64_t kStatusPeriodMs = 1000;
const int64_t kHealthPeriodMs = 900000;  // 15 minutes
// Fixed round-trip time handed to the NACK list query on every NACK check.
const int kNackRttMs = 40;

}  // namespace

// ---- Extraction ----

int VorlVoc::GetAudio(PacketList* packets, int32_t* timeout_ms) {
    if (!packets) return -1;
    crit_sect_->Enter();
    const int64_t now = clock_->TimeInMilliseconds();
    int64_t diff = now - last_extracted_ms_;
    int64_t extract_ms = now;
    if (Trace::TraceCheckFilter(kTraceDebug, TraceId())) {
        Trace::Add(kTraceDebug, kTraceVoice, TraceId(), "JB Extract: now=%lld", static_cast<long long>(now));
    }
    // Extraction is paced to a grid of output_size_ms_ steps anchored at last_extracted_ms_; zero
    // there means nothing was extracted yet, so the first call runs at once.
    if (last_extracted_ms_ != 0) {
        // Called early, so the rest of the step is slept out. Example with output 20, last 100,
        // now 112: diff 12, wait 8, the frame is stamped 120 and diff becomes 20.
        if (diff < output_size_ms_) {
            const int64_t wait = output_size_ms_ - diff;
            // wait can exceed the step only when diff is negative, that is when the clock reads
            // earlier than the last extraction.
            if (wait > output_size_ms_) {
                Trace::Add(kTraceError, kTraceVoice, TraceId(),
                           "JB Extract: BUG found!! (now=%lld last=%lld diff=%lld wait=%ld)",
                           static_cast<long long>(now), static_cast<long long>(last_extracted_ms_),
                           static_cast<long long>(diff), static_cast<long>(wait));
            }
            // If the caller's remaining budget is shorter than the wait, it sleeps at most the
            // budget (a negative budget becomes 0) and returns -1 without extracting, leaving
            // *timeout_ms unchanged.
            if (timeout_ms && wait > *timeout_ms) {
                crit_sect_->Leave();
                const unsigned long budget = *timeout_ms > 0 ? static_cast<unsigned long>(*timeout_ms) : 0;
                // One retry after an error; the wait stays bounded by the budget.
                if (extract_wait_event_->Wait(budget) == kEventError) extract_wait_event_->Wait(budget);
                return -1;
            }
            // The lock is released during the sleep so other callers can take crit_sect_;
            // signalling extract_wait_event_ ends the sleep early and the call returns -1 with the
            // lock still released.
            crit_sect_->Leave();
            EventTypeWrapper waited = extract_wait_event_->Wait(static_cast<unsigned long>(wait));
            if (waited == kEventError) waited = extract_wait_event_->Wait(static_cast<unsigned long>(wait));
            if (waited == kEventSignaled) return -1;
            // Time advances by the planned wait rather than a fresh clock reading, so the frame
            // lands exactly on the grid; the wait is also deducted from the caller's budget.
            crit_sect_->Enter();
            extract_ms = now + wait;
            diff += wait;
            if (timeout_ms) *timeout_ms -= static_cast<int32_t>(wait);
        } else {
            // Called late, so the time snaps to the latest grid point not after now. Example with
            // output 20, last 100, now 147: count 2, extract_ms 140; a count above 3 means at
            // least 80 ms have passed with a 20 ms step.
            const int64_t count = diff / output_size_ms_;
            extract_ms = last_extracted_ms_ + count * output_size_ms_;
            if (count > 3) {
                Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                           "extract frame blocked too long!!! (last=%llu now=%llu count=%d)",
                           static_cast<unsigned long long>(last_extracted_ms_), static_cast<unsigned long long>(now),
                           static_cast<int>(count));
            }
        }
    }
    if (Trace::TraceCheckFilter(kTraceDebug, TraceId())) {
        Trace::Add(kTraceDebug, kTraceVoice, TraceId(), "JB Extract: diff=%lld output=%d drift=%u",
                   static_cast<long long>(diff), output_size_ms_, diff > output_size_ms_ ? 1u : 0u);
    }

    // Frames are appended behind whatever the list already held, so counting and stamping both
    // start from the size before this call.
    const size_t before = packets->size();
    Operations operation = kUndefined;
    int result = 0;
    // Each GetDecision pass takes at most one frame. An accelerate decision repeats the pass so
    // the surplus frame is consumed in the same call; the loop ends on the first other decision or
    // on failure.
    do {
        result = GetDecision(&operation, packets);
        if (Trace::TraceCheckFilter(kTraceDebug, TraceId())) {
            Trace::Add(kTraceDebug, kTraceVoice, TraceId(), "JB Extract: operation=%d", static_cast<int>(operation));
        }
    } while (result == 0 && operation == kAccelerate);
    const size_t frames = packets->size() - before;
    // On failure the mode becomes kModeError. Frames already taken are still delivered, with 0
    // returned and the grid advanced; only a call that took nothing returns the error.
    if (result != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "GetDecision fail!!! (frame=%lu retval=%ld)",
                   static_cast<unsigned long>(frames), static_cast<long>(result));
        last_mode_ = kModeError;
        if (frames > 0) last_extracted_ms_ = extract_ms;
        crit_sect_->Leave();
        return frames > 0 ? 0 : result;
    }
    if (Trace::TraceCheckFilter(kTraceDebug, TraceId())) {
        Trace::Add(kTraceDebug, kTraceVoice, TraceId(), "JB Extract: get=%lu", static_cast<unsigned long>(frames));
    }
    PacketList::iterator from = packets->begin();
    std::advance(from, static_cast<long>(before));
    StampCaptureTimes(packets, from);
    // The grid point, not the wake-up time, becomes the anchor, so one late call does not shift
    // later steps.
    last_extracted_ms_ = extract_ms;
    crit_sect_->Leave();
    return 0;
}

// At least two sender-report measurements are needed to map an RTP timestamp to NTP milliseconds;
// a negative result counts as failure. Callers must already hold crit_sect_.
bool VorlVoc::NtpMsOf(uint32_t rtp_timestamp, uint64_t* ntp_ms) const {
    if (sr_measurement_.rtcp.size() < 2) return false;
    int64_t ms = 0;
    if (!synchronization::RtpToNtpMs(rtp_timestamp, sr_measurement_.rtcp, &ms, TraceId()) || ms < 0) return false;
    *ntp_ms = static_cast<uint64_t>(ms);
    return true;
}

bool VorlVoc::ComputeNtpMs(uint32_t rtp_timestamp, uint64_t* ntp_ms) {
    if (!ntp_ms) return false;
    CriticalSectionScoped lock(crit_sect_.get());
    return NtpMsOf(rtp_timestamp, ntp_ms);
}

void VorlVoc::StampCaptureTimes(PacketList* packets, PacketList::iterator from) {
    if (sr_measurement_.rtcp.size() < 2) return;
    for (PacketList::iterator it = from; it != packets->end(); ++it) {
        uint64_t ntp_ms = 0;
        // Packets whose timestamp cannot be mapped keep their existing capture_ms.
        if (!NtpMsOf((*it)->header.timestamp, &ntp_ms)) continue;
        (*it)->capture_ms = ntp_ms;
        if (Trace::TraceCheckFilter(kTraceDebug, TraceId())) {
            Trace::Add(kTraceDebug, kTraceVoice, TraceId(), "AVS: Extract audio frame TS=%lu NTP=%llu",
                       static_cast<unsigned long>((*it)->header.timestamp), static_cast<unsigned long long>(ntp_ms));
        }
    }
}

int VorlVoc::GetDecision(Operations* operation, PacketList* packets) {
    *operation = kUndefined;
    // The sync buffer's end timestamp is saved so decisions that take no packet can restore it.
    const uint32_t end_timestamp = sync_buffer_->end_timestamp();
    // Packets older than the end timestamp are dropped, except while new_codec_ is set.
    if (!new_codec_) packet_buffer_->DiscardOldPackets(end_timestamp);
    const RTPHeader* next = packet_buffer_->NextRtpHeader();
    // The sequence comparison wraps at 16 bits, so after 65535 the expected number is 0.
    if (next && next->sequenceNumber == static_cast<uint16_t>(last_extracted_sn_ + 1)) {
        // A consecutive packet is always due.
        sync_buffer_->set_end_timestamp(next->timestamp);
    }
    // After a successful or low-energy time-scale step, the decision logic's sample memory is
    // cleared before the next decision.
    if (last_mode_ == kModeAccelerateSuccess || last_mode_ == kModeAccelerateLowEnergy ||
        last_mode_ == kModePreemptiveExpandSuccess || last_mode_ == kModePreemptiveExpandLowEnergy) {
        decision_logic_->set_sample_memory(0);
    }
    bool reset_decoder = false;
    *operation = decision_logic_->GetDecision(*sync_buffer_, *expand_, decoder_frame_length_, next, last_mode_, false,
                                              &reset_decoder);
    decision_logic_->ExpandDecision(*operation == kExpand);

    // First decision after a codec change. With no packet, the end timestamp is restored and the
    // call fails with -1. Otherwise the packet plays as normal (comfort noise is kept), the end
    // timestamp moves to it, new_codec_ is cleared and the decision, level filter and delay state
    // are reset.
    if (new_codec_) {
        if (!next) {
            sync_buffer_->set_end_timestamp(end_timestamp);
            return -1;
        }
        if (*operation != kRfc3389Cng) *operation = kNormal;
        sync_buffer_->set_end_timestamp(next->timestamp);
        new_codec_ = false;
        decision_logic_->SoftReset();
        buffer_level_filter_->Reset();
        delay_manager_->Reset();
        delay_manager_->set_streaming_mode(decision_logic_->playout_mode() == kPlayoutStreaming);
    }

    // Normal, merge, accelerate and comfort-noise decisions take a packet when a header exists;
    // expand and preemptive expand restore the end timestamp and take none. Comfort noise leaves
    // last_mode_ and the counters unchanged.
    bool take = false;
    switch (*operation) {
    case kNormal:
        ++extract_count_normal_;
        last_mode_ = kModeNormal;
        take = next != nullptr;
        break;
    case kMerge:
        ++extract_count_merge_;
        last_mode_ = kModeMerge;
        take = next != nullptr;
        break;
    case kExpand:
        sync_buffer_->set_end_timestamp(end_timestamp);
        ++extract_count_expand_;
        last_mode_ = kModeExpand;
        break;
    case kAccelerate:
        decision_logic_->set_prev_time_scale(true);
        ++extract_count_accelerate_;
        last_mode_ = kModeAccelerateSuccess;
        take = next != nullptr;
        break;
    case kPreemptiveExpand:
        decision_logic_->set_prev_time_scale(true);
        sync_buffer_->set_end_timestamp(end_timestamp);
        last_mode_ = kModePreemptiveExpandSuccess;
        ++extract_count_preemptive_expand_;
        break;
    case kRfc3389Cng:
        take = next != nullptr;
        break;
    default:
        break;
    }
    if (take && !packet_buffer_->Empty()) {
        if (*operation != kRfc3389Cng) decision_logic_->SetCngOff();
        decision_logic_->set_generated_noise_samples(0);
        // ExtractFrames(1) takes at most one packet, and the end timestamp then follows the packet
        // just taken.
        const int taken = ExtractFrames(1, packets);
        if (taken > 0) sync_buffer_->set_end_timestamp(packets->back()->header.timestamp);
        extract_count_all_ += static_cast<uint32_t>(taken);
        if (*operation == kAccelerate) {
            decision_logic_->set_sample_memory(0);
            decision_logic_->set_prev_time_scale(true);
        }
    }
    return 0;
}

void VorlVoc::NoteExtracted(const Packet& packet) {
    const uint16_t sn = packet.header.sequenceNumber;
    if (Trace::TraceCheckFilter(kTraceDebug, TraceId())) {
        Trace::Add(kTraceDebug, kTraceVoice, TraceId(), "JB Extract: sn=%u ts=%lu", sn,
                   static_cast<unsigned long>(packet.header.timestamp));
    }
    // A gap is recorded only when the number is not the successor of the last one and both the
    // last number and timestamp are non-zero. Example: last 100, now 104 records 101 to 103 when
    // max_lost_seqs_ is at least 4.
    if (sn != static_cast<uint16_t>(last_extracted_sn_ + 1) && last_extracted_sn_ != 0 && last_extracted_ts_ != 0) {
        Trace::Add(kTraceDebug, kTraceVoice, TraceId(), "JB Adjust: Sample (sn %hu ~ %hu)",
                   static_cast<uint16_t>(last_extracted_sn_ + 1), static_cast<uint16_t>(sn - 1));
        update_extracted_lost(last_extracted_sn_, sn);
    }
    last_extracted_sn_ = sn;
    last_extracted_ts_ = packet.header.timestamp;
}

int VorlVoc::ExtractFrames(int required_frames, PacketList* packets) {
    int taken = 0;
    while (!packet_buffer_->Empty() && taken < required_frames) {
        Packet* packet = packet_buffer_->MoveNextPacket(packets, nullptr);
        if (!packet) break;
        ++taken;
        NoteExtracted(*packet);
        if (nack_enabled_) {
            const RTPHeader* next = packet_buffer_->NextRtpHeader();
            // With NACK on, extraction stops at a gap so NACK sees the last contiguous packet.
            if (next && next->sequenceNumber != static_cast<uint16_t>(last_extracted_sn_ + 1)) break;
        }
    }
    // NACK is told the last extracted number and timestamp after each batch.
    if (nack_enabled_ && nack_) nack_->UpdateLastDecodedPacket(last_extracted_sn_, last_extracted_ts_);
    return taken;
}

// Returns the summed sample count of the packets moved, or -1 for a null list or an empty buffer.
// A non-empty buffer yields at least one packet even when required_samples is 0 or less.
int VorlVoc::ExtractPackets(int required_samples, PacketList* packets) {
    if (!packets) return -1;
    CriticalSectionScoped lock(crit_sect_.get());
    if (packet_buffer_->Empty()) return -1;
    int samples = 0;
    while (true) {
        Packet* packet = packet_buffer_->MoveNextPacket(packets, nullptr);
        if (!packet) break;
        // A piece of a split payload keeps its packet's number; it is still the same frame
        // as far as lost numbers go.
        if (packet->header.sequenceNumber != last_extracted_sn_ || last_extracted_ts_ == 0) {
            NoteExtracted(*packet);
        } else {
            last_extracted_ts_ = packet->header.timestamp;
        }
        AudioDecoder* decoder = decoder_database_->GetDecoder(packet->header.payloadType);
        int duration =
            decoder ? decoder->PacketDuration(packet->payload, static_cast<size_t>(packet->payload_length)) : -1;
        // A missing decoder or a non-positive duration falls back to decoder_frame_length_
        // samples.
        if (duration <= 0) duration = decoder_frame_length_;
        samples += duration;
        if (samples >= required_samples) break;
        // Extraction continues only with the same payload type and either the next number or a
        // further piece. Example: sn 50 at ts 1000 with 160 samples accepts sn 51, or sn 50 at ts
        // 1160.
        const RTPHeader* next = packet_buffer_->NextRtpHeader();
        if (!next || next->payloadType != packet->header.payloadType) break;
        const bool next_number = next->sequenceNumber == static_cast<uint16_t>(packet->header.sequenceNumber + 1);
        const bool next_piece = next->sequenceNumber == packet->header.sequenceNumber &&
                                next->timestamp == packet->header.timestamp + static_cast<uint32_t>(duration);
        if (!next_number && !next_piece) break;
    }
    if (nack_enabled_ && nack_) nack_->UpdateLastDecodedPacket(last_extracted_sn_, last_extracted_ts_);
    return samples;
}

// Takes one packet with the same gap bookkeeping as NoteExtracted, minus its trace, and updates
// NACK; returns null when the buffer yields nothing.
Packet* VorlVoc::ExtractPacket() {
    CriticalSectionScoped lock(crit_sect_.get());
    Packet* packet = packet_buffer_->GetNextPacket(nullptr);
    if (!packet) return nullptr;
    const uint16_t sn = packet->header.sequenceNumber;
    if (sn != static_cast<uint16_t>(last_extracted_sn_ + 1) && last_extracted_sn_ != 0 && last_extracted_ts_ != 0) {
        update_extracted_lost(last_extracted_sn_, sn);
    }
    last_extracted_ts_ = packet->header.timestamp;
    last_extracted_sn_ = sn;
    if (nack_enabled_ && nack_) nack_->UpdateLastDecodedPacket(last_extracted_sn_, last_extracted_ts_);
    return packet;
}

void VorlVoc::update_extracted_lost(uint16_t start, uint16_t end) {
    // The gap is the forward distance modulo 2^16, and the numbers strictly between start and end
    // are recorded newest first. Example: start 65534, end 2 gives gap 4 and records 1, 0 and
    // 65535. Because count is capped at max_lost_seqs_, a longer gap records only its newest
    // max_lost_seqs_ - 1 numbers.
    const int gap = static_cast<uint16_t>(end - start);
    const int count = std::min(gap, static_cast<int>(max_lost_seqs_));
    for (int i = 1; i < count; ++i) {
        const uint16_t lost = static_cast<uint16_t>(end - i);
        // Numbers already recorded are skipped, so lost_seq_num_ is not counted twice.
        if (extracted_lost_seqs_.count(lost) != 0) continue;
        // When the set is full, the entry at begin() is evicted first; lost_seq_num_ moves with
        // each erase and each insert.
        if (static_cast<int>(extracted_lost_seqs_.size()) >= max_lost_seqs_) {
            extracted_lost_seqs_.erase(extracted_lost_seqs_.begin());
            --lost_seq_num_;
        }
        extracted_lost_seqs_.insert(lost);
        ++lost_seq_num_;
    }
}

int VorlVoc::GetNextPacketHeader(RTPHeader* header) {
    CriticalSectionScoped lock(crit_sect_.get());
    // Copies the next buffered header; returns -1 when the argument is null or the buffer is
    // empty.
    if (!header) return -1;
    const RTPHeader* next = packet_buffer_->NextRtpHeader();
    if (!next) return -1;
    *header = *next;
    return 0;
}

int VorlVoc::NumPacketsInBuffer() {
    CriticalSectionScoped lock(crit_sect_.get());
    return packet_buffer_ ? packet_buffer_->NumPacketsInBuffer() : 0;
}

int VorlVoc::TsDistanceInBuffer() {
    CriticalSectionScoped lock(crit_sect_.get());
    return packet_buffer_ ? packet_buffer_->TsDistanceInBuffer() : 0;
}

PacketBuffer* VorlVoc::GetPacketBuffer() {
    CriticalSectionScoped lock(crit_sect_.get());
    // Only reading the pointer is locked; whatever the caller then does with the buffer happens
    // outside crit_sect_.
    return packet_buffer_.get();
}

// ---- Process thread ----

int32_t VorlVoc::TimeUntilNextProcess() {
    CriticalSectionScoped lock(crit_sect_.get());
    const int64_t now = clock_->TimeInMilliseconds();
    // The wait runs until the nearer of the next status trace and the next health trace, and is
    // never negative. Example: status at 5000, health at 4000, now 5300 gives min(700, 898700) =
    // 700.
    const int64_t check_ms = is_sender_ ? send_status_check_ms_ : receive_status_check_ms_;
    const int64_t health_ms = is_sender_ ? send_status_health_ms_ : receive_status_health_ms_;
    int64_t wait = std::min(check_ms + kStatusPeriodMs - now, health_ms + kHealthPeriodMs - now);
    wait = std::max<int64_t>(wait, 0);
    // A receiver with NACK active also wakes for its next NACK check; that wait is clamped to the
    // range 0 to 4294967294 before the two waits are combined.
    if (!is_sender_ && nack_enabled_ && rtp_rtcp_->NACK() != kNackOff) {
        const int64_t nack_wait =
            std::min<int64_t>(std::max<int64_t>(nack_last_check_ms_ + nack_check_interval_ms_ - now, 0), 4294967294LL);
        wait = std::min(wait, nack_wait);
    }
    return static_cast<int32_t>(wait);
}

int32_t VorlVoc::Process() {
    CriticalSectionScoped lock(crit_sect_.get());
    const int64_t now = clock_->TimeInMilliseconds();
    if (is_sender_) {
        ProcessSender(now);
    } else {
        ProcessReceiver(now);
    }
    return 0;
}

void VorlVoc::ProcessReceiver(int64_t now) {
    // NACK runs only when it is enabled, a tracker exists, RTCP NACK is on and the check interval
    // has passed. The list is sent with its size capped at 65535, and a probe goes out on every
    // check, even when the list is empty.
    if (nack_enabled_ && nack_ && rtp_rtcp_->NACK() != kNackOff &&
        now - nack_last_check_ms_ >= static_cast<int64_t>(nack_check_interval_ms_)) {
        nack_last_check_ms_ = now;
        const std::vector<uint16_t> list = nack_->GetNackList(kNackRttMs, now);
        if (!list.empty()) {
            const uint16_t count = static_cast<uint16_t>(std::min<size_t>(list.size(), 0xFFFF));
            rtp_rtcp_->SendNACK(list.data(), count, kRtcpOff);
        }
        probe_packet_->SendProbe(0);
    }

    // Status traces come every 1000 ms, and the health level wins when the 15-minute period is
    // also due. Nothing is logged or measured between periods.
    TraceLevel level = kTraceNone;
    if (now - receive_status_check_ms_ > kStatusPeriodMs - 1) {
        receive_status_check_ms_ = now;
        level = kTraceStateInfo;
    }
    if (now - receive_status_health_ms_ >= kHealthPeriodMs) {
        receive_status_health_ms_ = now;
        level = kTraceHealthInfo;
    }
    if (level == kTraceNone) return;

    Trace::Add(level, kTraceVoice, TraceId(), "RTT: rtt=%u", probe_rtt_);
    uint32_t framerate = 0;
    uint32_t bitrate = 0;
    packet_buffer_->IncomingRateStatistics(&framerate, &bitrate, now);
    // allNormal is 1 only when something was extracted, every extraction was normal, and no expand
    // or preemptive expand happened.
    const bool all_normal = extract_count_all_ != 0 && extract_count_all_ == extract_count_normal_ &&
                            extract_count_expand_ == 0 && extract_count_preemptive_expand_ == 0;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(),
               "Audio extract status: all=%lu normal=%lu preemptive=%lu accelerate=%lu expand=%lu merge=%lu "
               "allNormal=%u",
               static_cast<unsigned long>(extract_count_all_), static_cast<unsigned long>(extract_count_normal_),
               static_cast<unsigned long>(extract_count_preemptive_expand_),
               static_cast<unsigned long>(extract_count_accelerate_), static_cast<unsigned long>(extract_count_expand_),
               static_cast<unsigned long>(extract_count_merge_), all_normal ? 1u : 0u);
    // The counters restart after each report, so each report covers the time since the previous
    // status or health report.
    extract_count_all_ = extract_count_normal_ = extract_count_preemptive_expand_ = 0;
    extract_count_expand_ = extract_count_accelerate_ = extract_count_merge_ = 0;
    // Target and filtered levels are shifted right by 8 to drop their eight fractional bits.
    Trace::Add(level, kTraceVoice, TraceId(), "Audio JB status: render=%ld current=%ld buffer=%ld",
               static_cast<long>(delay_manager_->TargetLevel() >> 8),
               static_cast<long>(buffer_level_filter_->filtered_current_level() >> 8),
               static_cast<long>(packet_buffer_->NumPacketsInBuffer()));
    const uint32_t remote_ssrc = rtp_rtcp_->RemoteSSRC();
    char cname[256] = {0};
    rtp_rtcp_->RemoteCNAME(remote_ssrc, cname);
    // The last byte is forced to zero so the trace stays bounded whatever RemoteCNAME wrote.
    cname[255] = '\0';
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "AVS: Remote sender ssrc %lu cname %s",
               static_cast<unsigned long>(remote_ssrc), cname);
    // Sender-report measurements are refreshed once per period; NtpMsOf needs two of them before
    // capture times can be stamped.
    UpdateMeasurements(&sr_measurement_, rtp_rtcp_.get(), TraceId());
}

void VorlVoc::ProcessSender(int64_t now) {
    TraceLevel level = kTraceNone;
    // Uses the same cadence as the receiver: every 1000 ms, with the health level winning when
    // both are due.
    if (now - send_status_check_ms_ > kStatusPeriodMs - 1) {
        send_status_check_ms_ = now;
        level = kTraceStateInfo;
    }
    if (now - send_status_health_ms_ >= kHealthPeriodMs) {
        send_status_health_ms_ = now;
        level = kTraceHealthInfo;
    }
    if (level == kTraceNone) return;
    Trace::Add(level, kTraceVoice, TraceId(), "RED send status: enable=%d count=%lu", red_enabled_ ? 1 : 0,
               static_cast<unsigned long>(red_count_));
    std::vector<RTCPReportBlock> blocks;
    if (rtp_rtcp_->RemoteRTCPStat(&blocks) == 0) {
        for (const RTCPReportBlock& block : blocks) {
            Trace::Add(level, kTraceVoice, TraceId(), "RTP send status: Remote ssrc=%lu lost(frac=%u cum=%lu)",
                       static_cast<unsigned long>(block.remoteSSRC), static_cast<unsigned>(block.fractionLost),
                       static_cast<unsigned long>(block.cumulativeLost));
        }
    }
    std::map<uint32_t, RTCPReceiverInfo> receivers;
    if (rtp_rtcp_->RemoteRTCPStat(&receivers) == 0) {
        // Only the first REMB SSRC is logged, or 0 when there are none.
        for (const auto& entry : receivers) {
            const RTCPReceiverInfo& info = entry.second;
            Trace::Add(level, kTraceVoice, TraceId(),
                       "RTP send status: Remote ssrc=%lu remb(bitrate=%lu numSSRC=%u mediaSSRC=%lu)",
                       static_cast<unsigned long>(entry.first), static_cast<unsigned long>(info.rembMaxBitrate),
                       static_cast<unsigned>(info.rembNumSSRC),
                       static_cast<unsigned long>(info.rembNumSSRC > 0 ? info.rembSSRC[0] : 0));
        }
    }
}

// ---- Queries ----

int VorlVoc::GetDelayEstimate(int* jitter_buffer_delay_ms, int* playout_buffer_delay_ms) {
    CriticalSectionScoped lock(crit_sect_.get());
    int jitter = 0;
    int playout = 0;
    int result = 0;
    // No estimate is made while first_packet_ is set, before the first extraction, or while the
    // last number and timestamp are both zero. In those cases the outputs become 0 and -1 is
    // returned.
    if (first_packet_ || last_extracted_ms_ == 0 || (last_extracted_ts_ == 0 && last_extracted_sn_ == 0)) {
        Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "Audio extract status: Wait");
        result = -1;
    } else {
        // The delay is the timestamp distance between the newest received packet and the last
        // extracted one, turned into ms via plfreq / 1000; at 16000 Hz a distance of 960 is 60 ms.
        // The subtraction is unsigned, so a received timestamp behind the extracted one wraps to a
        // huge value.
        const uint32_t dts = last_received_ts_ - last_extracted_ts_;
        const int per_ms = codec_inst_.plfreq / 1000;
        const uint32_t dms = per_ms > 0 ? dts / static_cast<uint32_t>(per_ms) : 0;
        Trace::Add(kTraceDebug, kTraceVoice, TraceId(),
                   "Audio extract status: last_ts(received=%lu extracted=%lu) dTS=%lu dMS=%lu freq=%d",
                   static_cast<unsigned long>(last_received_ts_), static_cast<unsigned long>(last_extracted_ts_),
                   static_cast<unsigned long>(dts), static_cast<unsigned long>(dms), codec_inst_.plfreq);
        // A sample is rejected when the distance is zero and nothing has arrived for 5 s, or when
        // it exceeds 20000 ms, which also catches the wrapped case.
        if ((dts == 0 && clock_->TimeInMilliseconds() - last_packet_ms_ >= 5000) || dms > 20000) {
            Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "Audio extract status: Invalid dTS/dMS");
            result = -1;
        } else if (average_jitter_buffer_delay_us_ == 0) {
            Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "Audio extract status: Init %lu",
                       static_cast<unsigned long>(dms));
            average_jitter_buffer_delay_us_ = dms * 1000;
        } else {
            // The average is kept in microseconds with weight 7/8 on the old value. Example: 60000
            // and a new 80 ms give (420000 + 80000 + 500) / 8 = 62562, reported as (62562 + 500) /
            // 1000 + 20 = 83 ms.
            average_jitter_buffer_delay_us_ = (average_jitter_buffer_delay_us_ * 7 + dms * 1000 + 500) / 8;
            jitter = static_cast<int>((average_jitter_buffer_delay_us_ + 500) / 1000 + 20);
            Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "Audio extract status: current=%lu average=%lu",
                       static_cast<unsigned long>(dms), static_cast<unsigned long>(jitter));
        }
    }
    if (jitter_buffer_delay_ms) *jitter_buffer_delay_ms = jitter;
    // The playout delay is always reported as 0.
    if (playout_buffer_delay_ms) *playout_buffer_delay_ms = playout;
    return result;
}

int32_t VorlVoc::GetProbeRtt(uint32_t* rtt) {
    if (!rtt) return -1;
    CriticalSectionScoped lock(crit_sect_.get());
    *rtt = probe_rtt_;
    return 0;
}

int32_t VorlVoc::GetBweSendStatus(std::vector<VorlVocBweReceiver>& receivers) {
    CriticalSectionScoped lock(crit_sect_.get());
    // Works only on a sending channel with bandwidth estimation enabled.
    if (!is_sender_) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "BWE: GetBweSendStatus failed. Channel type is receive");
        return -1;
    }
    if (!bwe_enabled_) return -1;
    std::map<uint32_t, RTCPReceiverInfo> infos;
    if (rtp_rtcp_->RemoteRTCPStat(&infos) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "BWE: GetBweSendStatus failed. RemoteRTCPStat failed");
        return -1;
    }
    // Entries are appended to receivers, which is not cleared first. Each entry starts zeroed, and
    // id is set only if an EPID was received. The CNAME copy stops one byte short of the field, so
    // the zeroed tail terminates it.
    for (const auto& entry : infos) {
        const RTCPReceiverInfo& info = entry.second;
        VorlVocBweReceiver r;
        memset(&r, 0, sizeof(r));
        r.ssrc = entry.first;
        r.enabled = true;
        if (info.epidReceived) r.id = info.epid;
        if (info.cnameReceived) memcpy(r.cname, info.cname, strnlen(info.cname, sizeof(r.cname) - 1));
        receivers.push_back(r);
    }
    return 0;
}

}  // namespace webrtc
