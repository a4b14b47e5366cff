// Decides, before each output block of the voice channel, what to do with the next
// block: play the next packet, merge it after concealment, stretch or compress playout
// toward the delay manager's target, conceal, or play comfort noise.
//
//   DecisionLogic* logic = DecisionLogic::Create(id, 16000, 160, kPlayoutOn, &database,
//                                                packet_buffer, &delay_manager, &filter);
//   Operations op = logic->GetDecision(sync_buffer, expand, frame_length,
//                                      packet_buffer.NextRtpHeader(), prev_mode, false,
//                                      &reset_decoder);
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DECISION_LOGIC_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DECISION_LOGIC_H_

#include <stdint.h>

#include "webrtc/modules/audio_coding/neteq4/defines.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"

namespace webrtc {

class BufferLevelFilter;
class DecoderDatabase;
class DelayManager;
class Expand;
class PacketBuffer;
class SyncBuffer;

class DecisionLogic {
public:
    static constexpr int kMinTimescaleInterval = 11;  // blocks between two time-stretches

    // kPlayoutOn and kPlayoutStreaming give the normal logic, kPlayoutOff and
    // kPlayoutFax the fax logic.  The caller owns the result; the other objects stay
    // the caller's and must outlive it.
    static DecisionLogic* Create(int id, int fs_hz, int output_size_samples, NetEqPlayoutMode playout_mode,
                                 DecoderDatabase* decoder_database, const PacketBuffer& packet_buffer,
                                 DelayManager* delay_manager, BufferLevelFilter* buffer_level_filter);

    // Through Create; the variants take the same arguments.
    DecisionLogic(int id, int fs_hz, int output_size_samples, NetEqPlayoutMode playout_mode,
                  DecoderDatabase* decoder_database, const PacketBuffer& packet_buffer, DelayManager* delay_manager,
                  BufferLevelFilter* buffer_level_filter);
    virtual ~DecisionLogic() {}

    void Reset();
    void SoftReset();
    // fs_hz: 8000, 16000, 32000 or 48000.
    void SetSampleRate(int fs_hz, int output_size_samples);

    // packet_header: the next packet in the packet buffer, or null.  decoder_frame_length
    // in samples.  *reset_decoder is set when the decoder must start afresh.
    Operations GetDecision(const SyncBuffer& sync_buffer, const Expand& expand, int decoder_frame_length,
                           const RTPHeader* packet_header, Modes prev_mode, bool play_dtmf, bool* reset_decoder);
    // Counts consecutive expand decisions.
    void ExpandDecision(bool is_expand_decision);

    bool CngOff() const { return cng_state_ == kCngOff; }
    void SetCngOff() { cng_state_ = kCngOff; }
    bool CngRfc3389On() const { return cng_state_ == kCngRfc3389On; }
    void set_sample_memory(int value) { sample_memory_ = value; }
    void AddSampleMemory(int value) { sample_memory_ += value; }
    int generated_noise_samples() const { return generated_noise_samples_; }
    void set_generated_noise_samples(int value) { generated_noise_samples_ = value; }
    int packet_length_samples() const { return packet_length_samples_; }
    void set_packet_length_samples(int value) { packet_length_samples_ = value; }
    void set_prev_time_scale(bool value) { prev_time_scale_ = value; }
    NetEqPlayoutMode playout_mode() const { return playout_mode_; }

protected:
    enum CngState { kCngOff = 0, kCngRfc3389On = 1, kCngInternalOn = 2 };

    // The variant's rules.  cur_size_samples: audio waiting in the sync buffer and the
    // packet buffer.
    virtual Operations GetDecisionSpecialized(const SyncBuffer& sync_buffer, const Expand& expand,
                                              int decoder_frame_length, const RTPHeader* packet_header,
                                              Modes prev_mode, bool play_dtmf, bool* reset_decoder,
                                              int cur_size_samples) = 0;

    // Samples of comfort noise or concealment played since the last packet, added to the
    // sync buffer's end timestamp where the next packet's place is compared.
    int32_t TimestampLead(uint32_t target_timestamp, uint32_t available_timestamp) const {
        return static_cast<int32_t>(target_timestamp + static_cast<uint32_t>(generated_noise_samples_) -
                                    available_timestamp);
    }

    const int32_t id_;
    DecoderDatabase* decoder_database_;
    const PacketBuffer& packet_buffer_;
    DelayManager* delay_manager_;
    BufferLevelFilter* buffer_level_filter_;
    int fs_mult_;
    int output_size_samples_;
    CngState cng_state_;
    int generated_noise_samples_;
    int packet_length_samples_;
    int sample_memory_;
    bool prev_time_scale_;
    int timescale_hold_off_;
    int num_consecutive_expands_;
    const NetEqPlayoutMode playout_mode_;

private:
    DecisionLogic(const DecisionLogic&) = delete;
    DecisionLogic& operator=(const DecisionLogic&) = delete;

    void FilterBufferLevel(int cur_size_samples);
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DECISION_LOGIC_H_
