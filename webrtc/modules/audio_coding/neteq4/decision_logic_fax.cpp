/*
 * Decides each block for the fax and off modes without looking at buffer levels. Without a packet,
 * running comfort noise goes on, or else repetition or the alternative concealment is played. A
 * packet that is due is played. A packet that is not yet due leads to the no-audio choice with the
 * timestamp moved on.
 */
#include "webrtc/modules/audio_coding/neteq4/decision_logic_fax.h"

#include "webrtc/modules/audio_coding/neteq4/decoder_database.h"
#include "webrtc/modules/audio_coding/neteq4/sync_buffer.h"

namespace webrtc {

Operations DecisionLogicFax::NoAudioToPlay(bool increase_timestamp) const {
    // Running comfort noise takes precedence over repetition and concealment.
    if (cng_state_ == kCngRfc3389On) return kRfc3389CngNoPacket;
    if (cng_state_ == kCngInternalOn) return kCodecInternalCng;
    if (playout_mode_ == kPlayoutFax) return increase_timestamp ? kAudioRepetitionIncreaseTimestamp : kAudioRepetition;
    return increase_timestamp ? kAlternativePlcIncreaseTimestamp : kAlternativePlc;
}

Operations DecisionLogicFax::GetDecisionSpecialized(const SyncBuffer& sync_buffer, const Expand&, int,
                                                    const RTPHeader* packet_header, Modes, bool, bool*, int) {
    if (!packet_header) return NoAudioToPlay(false);
    // Due once the sync buffer's end timestamp plus the generated noise samples reaches the
    // packet's timestamp. With end 1000, 160 noise samples and a packet at 1160, the lead is 0 and
    // the packet is due.
    const bool due = TimestampLead(sync_buffer.end_timestamp(), packet_header->timestamp) >= 0;
    // A comfort-noise packet plays as comfort noise when due; otherwise noise goes on without it.
    if (decoder_database_->IsComfortNoise(packet_header->payloadType)) return due ? kRfc3389Cng : kRfc3389CngNoPacket;
    return due ? kNormal : NoAudioToPlay(true);
}

}  // namespace webrtc
