/*
 * Decides each block for normal and streaming playout. GetDecisionSpecialized first handles
 * errors, missing packets, comfort-noise packets and long concealment runs. It then compares the
 * next packet's timestamp with the sync buffer's end timestamp. An expected packet may be played,
 * accelerated or pre-emptively expanded, based on the filtered buffer level against the delay
 * manager's limits. A future packet leads to expand, merge or continued noise. Every path returns
 * through Decide, which writes a debug trace line.
 */
#include "webrtc/modules/audio_coding/neteq4/decision_logic_normal.h"

#include "webrtc/modules/audio_coding/neteq4/buffer_level_filter.h"
#include "webrtc/modules/audio_coding/neteq4/decoder_database.h"
#include "webrtc/modules/audio_coding/neteq4/delay_manager.h"
#include "webrtc/modules/audio_coding/neteq4/sync_buffer.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {

Operations DecisionLogicNormal::Decide(Operations operation, const char* trace) {
    if (Trace::TraceCheckFilter(kTraceDebug, id_)) {
        Trace::Add(kTraceDebug, kTraceVoice, id_, "%s", trace);
    }
    return operation;
}

int DecisionLogicNormal::TargetLevelSamples() const {
    // The target level is in Q8 packets: 512 (2 packets) times 160 samples, shifted right by 8,
    // gives 320. The 64-bit product keeps the multiplication from overflowing.
    return static_cast<int>((static_cast<int64_t>(delay_manager_->TargetLevel()) * packet_length_samples_) >> 8);
}

Operations DecisionLogicNormal::GetDecisionSpecialized(const SyncBuffer& sync_buffer, const Expand&,
                                                       int decoder_frame_length, const RTPHeader* packet_header,
                                                       Modes prev_mode, bool play_dtmf, bool* reset_decoder,
                                                       int cur_size_samples) {
    // After an error, a waiting packet gives kUndefined and no packet gives concealment.
    if (prev_mode == kModeError) return packet_header ? kUndefined : kExpand;
    if (!packet_header) return NoPacket(play_dtmf);

    const uint32_t target_timestamp = sync_buffer.end_timestamp();
    const uint32_t available_timestamp = packet_header->timestamp;
    if (decoder_database_->IsComfortNoise(packet_header->payloadType)) {
        return CngOperation(prev_mode, target_timestamp, available_timestamp);
    }

    // More than 100 consecutive expands: the decoder is restarted and the next packet played as
    // is.
    if (num_consecutive_expands_ > kReinitAfterExpands) {
        Trace::Add(kTraceDebug, kTraceVoice, id_, "Too many expands. Reset");
        *reset_decoder = true;
        return kNormal;
    }

    int lower_limit;
    int higher_limit;
    // The limits are Q8 packets, like the filtered level they are compared with.
    delay_manager_->BufferLimits(&lower_limit, &higher_limit);
    const int target_level = delay_manager_->TargetLevel();
    const int filtered_level = buffer_level_filter_->filtered_current_level();
    if (Trace::TraceCheckFilter(kTraceDebug, id_)) {
        Trace::Add(kTraceDebug, kTraceVoice, id_,
                   "DecisionLogicNormal: target=%lu avail=%lu leap=%lu render=(%d,%d) low=(%d,%d) high=(%d,%d) "
                   "current=(%d,%d) prev=%d dtmf=%d expands=%d hold=%d",
                   static_cast<unsigned long>(target_timestamp), static_cast<unsigned long>(available_timestamp),
                   static_cast<unsigned long>(available_timestamp - target_timestamp), target_level >> 8, target_level,
                   lower_limit >> 8, lower_limit, higher_limit >> 8, higher_limit, filtered_level >> 8, filtered_level,
                   static_cast<int>(prev_mode), play_dtmf ? 1 : 0, num_consecutive_expands_, timescale_hold_off_);
    }

    // An equal timestamp means the packet continues the audio exactly.
    if (available_timestamp == target_timestamp) {
        return ExpectedPacketAvailable(prev_mode, play_dtmf, lower_limit, higher_limit);
    }
    // The signed difference copes with wrap-around. A target of 0xFFFFFF00 and a packet at 0x10
    // differ by +0x110, so the packet is a future one. A negative difference means a timestamp
    // behind the audio, taken as a new stream.
    if (static_cast<int32_t>(available_timestamp - target_timestamp) < 0) {
        return Decide(kUndefined, "New stream. Reset");
    }
    return FuturePacketAvailable(decoder_frame_length, prev_mode, target_timestamp, available_timestamp, play_dtmf,
                                 cur_size_samples);
}

Operations DecisionLogicNormal::NoPacket(bool play_dtmf) {
    if (Trace::TraceCheckFilter(kTraceDebug, id_)) {
        Trace::Add(kTraceDebug, kTraceVoice, id_, "condition=NoPacket");
    }
    // Comfort noise of the running kind goes on; otherwise DTMF or concealment fills the block.
    if (cng_state_ == kCngRfc3389On) return Decide(kRfc3389CngNoPacket, "decisnon=kRfc3389CngNoPacket");
    if (cng_state_ == kCngInternalOn) return Decide(kCodecInternalCng, "decisnon=kCodecInternalCng");
    return play_dtmf ? Decide(kDtmf, "decisnon=kDtmf") : Decide(kExpand, "decisnon=kExpand");
}

Operations DecisionLogicNormal::CngOperation(Modes prev_mode, uint32_t target_timestamp,
                                              uint32_t available_timestamp) {
    if (Trace::TraceCheckFilter(kTraceDebug, id_)) {
        Trace::Add(kTraceDebug, kTraceVoice, id_, "condition=CngOperation");
    }
    int32_t timestamp_diff = TimestampLead(target_timestamp, available_timestamp);
    const int32_t optimal_level_samples = TargetLevelSamples();
    // A negative timestamp_diff means the packet lies that many samples ahead. The excess is how
    // far that exceeds the target delay.
    const int32_t excess_waiting_time_samples = -timestamp_diff - optimal_level_samples;
    // For example, with a target of 320 and a diff of -1000, the excess is 680. That is above 160,
    // so the noise count grows by 680 and the diff becomes -320.
    if (excess_waiting_time_samples > optimal_level_samples / 2) {
        // The packet would wait well beyond the target delay: move the noise clock on
        // so that it plays at the target instead.
        generated_noise_samples_ += excess_waiting_time_samples;
        timestamp_diff += excess_waiting_time_samples;
    }
    // A packet still ahead after RFC 3389 noise lets that noise continue without it. In every
    // other case the comfort-noise packet is used now.
    if (timestamp_diff < 0 && prev_mode == kModeRfc3389Cng) {
        return Decide(kRfc3389CngNoPacket, "decision=kRfc3389CngNoPacket");
    }
    return Decide(kRfc3389Cng, "decision=kRfc3389Cng");
}

Operations DecisionLogicNormal::ExpectedPacketAvailable(Modes prev_mode, bool play_dtmf, int lower_limit,
                                                         int higher_limit) {
    if (Trace::TraceCheckFilter(kTraceDebug, id_)) {
        Trace::Add(kTraceDebug, kTraceVoice, id_, "condition=ExpectedPacketAvailable");
    }
    // No time-stretch right after concealment or while DTMF plays.
    if (prev_mode != kModeExpand && !play_dtmf) {
        const int level = buffer_level_filter_->filtered_current_level();
        // A level at or above four times the upper limit accelerates even during the hold-off.
        if ((level >= higher_limit && timescale_hold_off_ == 0) || level >= 4 * higher_limit) {
            return Decide(kAccelerate, "decision=kAccelerate");
        }
        if (level < lower_limit && timescale_hold_off_ == 0) {
            return Decide(kPreemptiveExpand, "decision=kPreemptiveExpand");
        }
    }
    return Decide(kNormal, "decision=kNormal");
}

Operations DecisionLogicNormal::ExpandOrDtmf(bool play_dtmf, const char* expand_trace) {
    return play_dtmf ? Decide(kDtmf, "decision=kDtmf") : Decide(kExpand, expand_trace);
}

Operations DecisionLogicNormal::FuturePacketAvailable(int decoder_frame_length, Modes prev_mode,
                                                       uint32_t target_timestamp, uint32_t available_timestamp,
                                                       bool play_dtmf, int cur_size_samples) {
    if (Trace::TraceCheckFilter(kTraceDebug, id_)) {
        Trace::Add(kTraceDebug, kTraceVoice, id_, "condition=FuturePacketAvailable");
    }
    if (prev_mode == kModeExpand) {
        // Unsigned gap in samples between the audio's end and the packet; the caller has made sure
        // it is positive.
        const uint32_t leap = available_timestamp - target_timestamp;
        const int64_t block = output_size_samples_;
        // Concealment goes on only while all four conditions hold: the gap is under 100 blocks,
        // there are fewer than 10 consecutive expands, the gap exceeds the concealment played so
        // far, and the level is not above target. For example, 3 expands of 160 samples and a leap
        // of 800 keep expanding; any failing condition merges instead.
        const bool too_early = leap < 100 * block && num_consecutive_expands_ < kMaxWaitForPacket &&
                               leap > block * num_consecutive_expands_ &&
                               buffer_level_filter_->filtered_current_level() <= delay_manager_->TargetLevel();
        if (too_early) return ExpandOrDtmf(play_dtmf, "decision=kExpand (consecutive)");
        return Decide(kMerge, "decision=kMerge");
    }

    if (prev_mode == kModeRfc3389Cng || prev_mode == kModeCodecInternalCng) {
        // After comfort noise, the packet plays once it is due, or when more than four times the
        // target delay is buffered.
        if (TimestampLead(target_timestamp, available_timestamp) >= 0 ||
            static_cast<int64_t>(cur_size_samples) > 4 * static_cast<int64_t>(TargetLevelSamples())) {
            return Decide(kNormal, "decision=kNormal");
        }
        if (prev_mode == kModeRfc3389Cng) return Decide(kRfc3389CngNoPacket, "decision=kRfc3389CngNoPacket");
        return Decide(kCodecInternalCng, "decision=kCodecInternalCng");
    }

    // Short decoder frames with more than 20 ms buffered allow a merge without prior concealment.
    // The threshold is 20 × fs_mult_ × 8 samples, which is 320 at 16 kHz.
    if (decoder_frame_length < output_size_samples_ && cur_size_samples > kAllowMergeWithoutExpandMs * fs_mult_ * 8) {
        return Decide(kMerge, "decision=kMerge");
    }
    return ExpandOrDtmf(play_dtmf, "decision=kExpand");
}

}  // namespace webrtc
