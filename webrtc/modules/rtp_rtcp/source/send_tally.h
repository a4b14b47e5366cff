// The meter updates of one frame, gathered on the sending thread without a lock and
// applied by their owner in one lock round when the frame ends. An owner opens a tally
// around the sending of a frame; while it is open on this thread, the owner's per-packet
// path adds to it, and every other thread counts under the owner's lock as before.
//
//   SendTally tally(this);
//   ... packets: if (SendTally* t = SendTally::Open(this)) t->Add(...); else { lock; count; }
//   { lock; meter.Update(tally.bytes, tally.updates); }
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_SEND_TALLY_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_SEND_TALLY_H_

#include <stdint.h>

namespace webrtc {

class SendTally {
public:
    explicit SendTally(const void* owner) : owner_(owner), outer_(current_) { current_ = this; }
    ~SendTally() { current_ = outer_; }
    SendTally(const SendTally&) = delete;
    SendTally& operator=(const SendTally&) = delete;

    // The tally this thread keeps open for owner, or null.
    static SendTally* Open(const void* owner) {
        for (SendTally* t = current_; t != nullptr; t = t->outer_) {
            if (t->owner_ == owner) return t;
        }
        return nullptr;
    }

    // One count of length bytes, for count packets.
    void Add(int32_t length, int32_t payload_length, uint32_t count = 1) {
        bytes += length;
        payload_bytes += payload_length;
        packets += count;
        ++updates;
    }

    int32_t bytes = 0;
    int32_t payload_bytes = 0;
    uint32_t packets = 0;
    uint32_t updates = 0;  // calls of Add
    // What the owner read once for the whole frame under its lock.
    int32_t mode = 0;

private:
    const void* const owner_;
    SendTally* const outer_;  // the tally of an enclosing owner on this thread
    static thread_local SendTally* current_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_SEND_TALLY_H_
