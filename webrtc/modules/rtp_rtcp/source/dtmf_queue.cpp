/*
 * Fixed arrays with a count form a first-in first-out queue of telephone events guarded by a lock:
 * AddDTMF writes at the count, and NextDTMF returns slot 0 and shifts the rest down.
 */
#include "webrtc/modules/rtp_rtcp/source/dtmf_queue.h"

#include <string.h>

namespace webrtc {

DTMFqueue::DTMFqueue()
    : dtmf_critsect_(CriticalSectionWrapper::CreateCriticalSection()), next_empty_index_(0), dtmf_key_(),
      dtmf_length(), dtmf_level_() {}

DTMFqueue::~DTMFqueue() { delete dtmf_critsect_; }

int32_t DTMFqueue::AddDTMF(uint8_t key, uint16_t len, uint8_t level) {
    CriticalSectionScoped lock(dtmf_critsect_);
    const uint8_t index = next_empty_index_;
    // With 20 queued, the event is refused and nothing changes.
    if (index >= kDtmfOutbandMax) return -1;
    dtmf_key_[index] = key;
    dtmf_length[index] = len;
    dtmf_level_[index] = level;
    next_empty_index_ = static_cast<uint8_t>(index + 1);
    return 0;
}

int8_t DTMFqueue::NextDTMF(uint8_t* dtmf_key, uint16_t* len, uint8_t* level) {
    CriticalSectionScoped lock(dtmf_critsect_);
    const uint8_t count = next_empty_index_;
    if (count == 0) return -1;
    *dtmf_key = dtmf_key_[0];
    *len = dtmf_length[0];
    *level = dtmf_level_[0];
    // Shifts count - 1 entries one slot down; with one entry this moves zero bytes.
    memmove(&dtmf_key_[0], &dtmf_key_[1], (count - 1) * sizeof(dtmf_key_[0]));
    memmove(&dtmf_length[0], &dtmf_length[1], (count - 1) * sizeof(dtmf_length[0]));
    memmove(&dtmf_level_[0], &dtmf_level_[1], (count - 1) * sizeof(dtmf_level_[0]));
    next_empty_index_ = static_cast<uint8_t>(count - 1);
    return 0;
}

bool DTMFqueue::PendingDTMF() { return next_empty_index_ > 0; }

// Stale entries stay in the arrays and are overwritten by later adds.
void DTMFqueue::ResetDTMF() { next_empty_index_ = 0; }

}  // namespace webrtc
