// Bounded FIFO of telephone events waiting to be sent.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_DTMF_QUEUE_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_DTMF_QUEUE_H_

#include <stdint.h>

#include <atomic>

#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"

namespace webrtc {

const int kDtmfOutbandMax = 20;

class DTMFqueue {
public:
    DTMFqueue();
    virtual ~DTMFqueue();

    // Appends an event; -1 when 20 are queued.
    int32_t AddDTMF(uint8_t key, uint16_t len, uint8_t level);
    // Takes the oldest event; -1 when none is queued.
    int8_t NextDTMF(uint8_t* dtmf_key, uint16_t* len, uint8_t* level);
    bool PendingDTMF();
    void ResetDTMF();

private:
    CriticalSectionWrapper* const dtmf_critsect_;
    // Read without the lock by PendingDTMF.
    std::atomic<uint8_t> next_empty_index_;
    uint8_t dtmf_key_[kDtmfOutbandMax];
    uint16_t dtmf_length[kDtmfOutbandMax];
    uint8_t dtmf_level_[kDtmfOutbandMax];
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_DTMF_QUEUE_H_
