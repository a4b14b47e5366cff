// Playout decisions for normal and streaming playout.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DECISION_LOGIC_NORMAL_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DECISION_LOGIC_NORMAL_H_

#include "webrtc/modules/audio_coding/neteq4/decision_logic.h"

namespace webrtc {

class DecisionLogicNormal : public DecisionLogic {
public:
    static constexpr int kAllowMergeWithoutExpandMs = 20;
    static constexpr int kReinitAfterExpands = 100;
    static constexpr int kMaxWaitForPacket = 10;  // blocks of concealment before a merge

    using DecisionLogic::DecisionLogic;

protected:
    Operations GetDecisionSpecialized(const SyncBuffer& sync_buffer, const Expand& expand, int decoder_frame_length,
                                      const RTPHeader* packet_header, Modes prev_mode, bool play_dtmf,
                                      bool* reset_decoder, int cur_size_samples) override;

private:
    Operations NoPacket(bool play_dtmf);
    Operations CngOperation(Modes prev_mode, uint32_t target_timestamp, uint32_t available_timestamp);
    Operations ExpectedPacketAvailable(Modes prev_mode, bool play_dtmf, int lower_limit, int higher_limit);
    Operations FuturePacketAvailable(int decoder_frame_length, Modes prev_mode, uint32_t target_timestamp,
                                     uint32_t available_timestamp, bool play_dtmf, int cur_size_samples);
    // Concealment or DTMF while waiting for a packet.
    Operations ExpandOrDtmf(bool play_dtmf, const char* expand_trace);
    Operations Decide(Operations operation, const char* trace);
    // Samples the delay manager's target level stands for.
    int TargetLevelSamples() const;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DECISION_LOGIC_NORMAL_H_
