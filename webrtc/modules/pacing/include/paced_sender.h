// The pacer an RTP sender may offer its packets to before they reach the transport.  A
// module is given one through its configuration; without one every packet goes out at
// once.  A pacer that keeps a packet hands it back later through the sender's
// TimeToSendPacket.
#ifndef WEBRTC_MODULES_PACING_INCLUDE_PACED_SENDER_H_
#define WEBRTC_MODULES_PACING_INCLUDE_PACED_SENDER_H_

#include <stdint.h>

namespace webrtc {

class PacedSender {
public:
    enum Priority { kHighPriority = 0, kNormalPriority = 2, kLowPriority = 3 };

    virtual ~PacedSender() {}

    virtual bool Enabled() const = 0;
    // True: send the packet now; false: the pacer keeps it for later.
    virtual bool SendPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                            int bytes) = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_PACING_INCLUDE_PACED_SENDER_H_
