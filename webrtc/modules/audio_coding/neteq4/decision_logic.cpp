/*
 * Base of the playout decision logic, shared by the normal and fax variants. Create picks the
 * variant from the playout mode. GetDecision is called once per output block with the mode of the
 * block just played. It updates the shared state: generated noise samples, comfort-noise state,
 * the time-stretch flag and hold-off. It feeds the buffer level filter, then hands over to the
 * variant's GetDecisionSpecialized. The caller also sets packet length, sample memory and the
 * time-stretch flag through the setters between calls.
 */
#include "webrtc/modules/audio_coding/neteq4/decision_logic.h"

#include <limits.h>

#include <algorithm>

#include "webrtc/modules/audio_coding/neteq4/buffer_level_filter.h"
#include "webrtc/modules/audio_coding/neteq4/decision_logic_fax.h"
#include "webrtc/modules/audio_coding/neteq4/decision_logic_normal.h"
#include "webrtc/modules/audio_coding/neteq4/delay_manager.h"
#include "webrtc/modules/audio_coding/neteq4/expand.h"
#include "webrtc/modules/audio_coding/neteq4/neteq_check.h"
#include "webrtc/modules/audio_coding/neteq4/packet_buffer.h"
#include "webrtc/modules/audio_coding/neteq4/sync_buffer.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {

DecisionLogic* DecisionLogic::Create(int id, int fs_hz, int output_size_samples, NetEqPlayoutMode playout_mode,
                                     DecoderDatabase* decoder_database, const PacketBuffer& packet_buffer,
                                     DelayManager* delay_manager, BufferLevelFilter* buffer_level_filter) {
    // Each of the four playout modes maps to one variant; any other value falls through to the
    // null return below.
    switch (playout_mode) {
    case kPlayoutOn:
    case kPlayoutStreaming:
        return new DecisionLogicNormal(id, fs_hz, output_size_samples, playout_mode, decoder_database, packet_buffer,
                                       delay_manager, buffer_level_filter);
    case kPlayoutFax:
    case kPlayoutOff:
        return new DecisionLogicFax(id, fs_hz, output_size_samples, playout_mode, decoder_database, packet_buffer,
                                    delay_manager, buffer_level_filter);
    }
    return 0;
}

// The hold-off starts at kMinTimescaleInterval, so no time-stretch is chosen in the first blocks;
// output_size_samples_ gets its real value from SetSampleRate in the body.
DecisionLogic::DecisionLogic(int id, int fs_hz, int output_size_samples, NetEqPlayoutMode playout_mode,
                             DecoderDatabase* decoder_database, const PacketBuffer& packet_buffer,
                             DelayManager* delay_manager, BufferLevelFilter* buffer_level_filter)
    : id_(id), decoder_database_(decoder_database), packet_buffer_(packet_buffer), delay_manager_(delay_manager),
      buffer_level_filter_(buffer_level_filter), fs_mult_(1), output_size_samples_(0), cng_state_(kCngOff),
      generated_noise_samples_(0), packet_length_samples_(0), sample_memory_(0), prev_time_scale_(false),
      timescale_hold_off_(kMinTimescaleInterval), num_consecutive_expands_(0), playout_mode_(playout_mode) {
    NETEQ_CHECK(decoder_database && delay_manager && buffer_level_filter);
    // Streaming mode is the only difference between the two modes that share the normal logic, and
    // the delay manager is told of it here.
    delay_manager_->set_streaming_mode(playout_mode_ == kPlayoutStreaming);
    SetSampleRate(fs_hz, output_size_samples);
}

void DecisionLogic::Reset() {
    cng_state_ = kCngOff;
    generated_noise_samples_ = 0;
    packet_length_samples_ = 0;
    sample_memory_ = 0;
    prev_time_scale_ = false;
    // Unlike SoftReset, the hold-off is cleared to zero, so a time-stretch may be chosen at the
    // very next decision.
    timescale_hold_off_ = 0;
    num_consecutive_expands_ = 0;
}

void DecisionLogic::SoftReset() {
    packet_length_samples_ = 0;
    sample_memory_ = 0;
    prev_time_scale_ = false;
    timescale_hold_off_ = kMinTimescaleInterval;
}

void DecisionLogic::SetSampleRate(int fs_hz, int output_size_samples) {
    NETEQ_CHECK(fs_hz == 8000 || fs_hz == 16000 || fs_hz == 32000 || fs_hz == 48000);
    // For example, 48000 Hz gives 6; the normal logic scales millisecond limits by this value.
    fs_mult_ = fs_hz / 8000;
    output_size_samples_ = output_size_samples;
}

Operations DecisionLogic::GetDecision(const SyncBuffer& sync_buffer, const Expand& expand, int decoder_frame_length,
                                      const RTPHeader* packet_header, Modes prev_mode, bool play_dtmf,
                                      bool* reset_decoder) {
    const bool after_cng = prev_mode == kModeRfc3389Cng || prev_mode == kModeCodecInternalCng;
    // The block just played held comfort noise or concealment rather than packet audio, so the
    // count grows by one block; TimestampLead adds this count when placing the next packet.
    if (after_cng || prev_mode == kModeExpand) generated_noise_samples_ += output_size_samples_;
    if (prev_mode == kModeRfc3389Cng) cng_state_ = kCngRfc3389On;
    if (prev_mode == kModeCodecInternalCng) cng_state_ = kCngInternalOn;

    const int num_packets = packet_buffer_.NumPacketsInBuffer();
    // For example, 320 future samples minus an 80-sample overlap plus 3 packets of 160 samples
    // gives 720.
    const int cur_size_samples = static_cast<int>(sync_buffer.FutureLength()) -
                                 static_cast<int>(expand.overlap_length()) + decoder_frame_length * num_packets;
    if (packet_header) {
        if (Trace::TraceCheckFilter(kTraceDebug, id_)) {
            Trace::Add(kTraceDebug, kTraceVoice, id_, "GetDecision: sn=%u ts=%lu buffer=%u frame_sample=%d buffer_sample=%d",
                       static_cast<unsigned>(packet_header->sequenceNumber),
                       static_cast<unsigned long>(packet_header->timestamp), static_cast<unsigned>(num_packets),
                       decoder_frame_length, cur_size_samples);
        }
    }

    const bool time_scaled = prev_mode == kModeAccelerateSuccess || prev_mode == kModeAccelerateLowEnergy ||
                             prev_mode == kModePreemptiveExpandSuccess ||
                             prev_mode == kModePreemptiveExpandLowEnergy;
    // The flag set by the caller survives only if the previous block really was a successful or
    // low-energy time-stretch.
    prev_time_scale_ = prev_time_scale_ && time_scaled;

    // During comfort noise the buffer level says nothing about the delay.
    if (!after_cng) FilterBufferLevel(cur_size_samples);

    // Never below zero. After a stretch reported in FilterBufferLevel, this leaves 10 blocks
    // before the next one.
    timescale_hold_off_ = std::max(timescale_hold_off_ - 1, 0);
    return GetDecisionSpecialized(sync_buffer, expand, decoder_frame_length, packet_header, prev_mode, play_dtmf,
                                  reset_decoder, cur_size_samples);
}

void DecisionLogic::FilterBufferLevel(int cur_size_samples) {
    buffer_level_filter_->SetTargetBufferLevel(delay_manager_->base_target_level());
    // Integer division, so 720 samples of 160-sample packets gives 4. Zero while the packet length
    // is still unknown.
    const int buffer_size_packets = packet_length_samples_ > 0 ? cur_size_samples / packet_length_samples_ : 0;
    int stretched_samples = 0;
    // Only right after a time-stretch does sample_memory_ reach the filter as stretched samples,
    // and the hold-off restarts then.
    if (prev_time_scale_) {
        stretched_samples = sample_memory_;
        timescale_hold_off_ = kMinTimescaleInterval;
    }
    buffer_level_filter_->Update(buffer_size_packets, stretched_samples, packet_length_samples_);
    // Cleared so one time-stretch is not counted twice.
    prev_time_scale_ = false;
}

void DecisionLogic::ExpandDecision(bool is_expand_decision) {
    if (!is_expand_decision) {
        num_consecutive_expands_ = 0;
    } else if (num_consecutive_expands_ < INT_MAX) {
        ++num_consecutive_expands_;
    }
}

}  // namespace webrtc
