/*
 * Default behaviour the receive strategies share: the last media-specific payload is held as raw
 * bytes, zeroed at construction and copied in and out whole. By default a payload type change
 * neither restarts the statistics nor is discarded.
 */
#include "webrtc/modules/rtp_rtcp/source/rtp_receiver_strategy.h"

#include <string.h>

namespace webrtc {

RTPReceiverStrategy::RTPReceiverStrategy(RtpData* data_callback) : data_callback_(data_callback) {
    // Until SetLastMediaSpecificPayload runs, GetLastMediaSpecificPayload hands back all-zero
    // bytes.
    memset(&last_payload_, 0, sizeof(last_payload_));
}

void RTPReceiverStrategy::CheckPayloadChanged(int8_t, ModuleRTPUtility::PayloadUnion*, bool* should_reset_statistics,
                                              bool* should_discard_changes) {
    *should_reset_statistics = false;
    *should_discard_changes = false;
}

void RTPReceiverStrategy::GetLastMediaSpecificPayload(ModuleRTPUtility::PayloadUnion* payload) const {
    memcpy(payload, &last_payload_, sizeof(*payload));
}

void RTPReceiverStrategy::SetLastMediaSpecificPayload(const ModuleRTPUtility::PayloadUnion& payload) {
    memcpy(&last_payload_, &payload, sizeof(last_payload_));
}

}  // namespace webrtc
