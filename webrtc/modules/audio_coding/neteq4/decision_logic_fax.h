// Playout decisions for the fax and off modes: repetition or the alternative
// concealment instead of time-stretching.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DECISION_LOGIC_FAX_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DECISION_LOGIC_FAX_H_

#include "webrtc/modules/audio_coding/neteq4/decision_logic.h"

namespace webrtc {

class DecisionLogicFax : public DecisionLogic {
public:
    using DecisionLogic::DecisionLogic;

protected:
    Operations GetDecisionSpecialized(const SyncBuffer& sync_buffer, const Expand& expand, int decoder_frame_length,
                                      const RTPHeader* packet_header, Modes prev_mode, bool play_dtmf,
                                      bool* reset_decoder, int cur_size_samples) override;

private:
    // Comfort noise goes on while it runs; otherwise repetition (fax) or the alternative
    // concealment (off), moving the timestamp on when asked.
    Operations NoAudioToPlay(bool increase_timestamp) const;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DECISION_LOGIC_FAX_H_
