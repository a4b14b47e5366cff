// The bookkeeping of the main job for a run of any length: per-packet and per-frame state
// is kept only while it can still change (a window of the newest packets, the frames not
// yet matched), and what is settled goes into counts and per-second figures. Memory stays
// fixed whatever the run's length, apart from two figures per second.
#ifndef APPS_RELAY_LEDGER_H
#define APPS_RELAY_LEDGER_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <vector>

namespace vorlrelay {

// Unwraps 16-bit sequence numbers into a 64-bit count, from the first number seen.
class SeqUnwrapper {
public:
    uint64_t Unwrap(uint16_t seq) {
        if (!started_) {
            started_ = true;
            last_ = seq;
            return last_;
        }
        last_ = uint64_t(int64_t(last_) + int16_t(uint16_t(seq - uint16_t(last_))));
        return last_;
    }

private:
    bool started_ = false;
    uint64_t last_ = 0;
};

// What became of each media packet A sent: sent in which second, dropped, sent again,
// asked for, forwarded, reached B. Only the newest kWindow sequence numbers are held one by
// one; a packet that leaves the window (a retransmission or repair comes seconds, not
// thousands of packets, later) is settled into the figures of the second it was sent in.
// Not thread-safe: its owner locks.
class MediaLedger {
public:
    static constexpr uint64_t kWindow = 8192;
    struct Second {
        uint64_t sent = 0;       // distinct media packets A sent in that second
        uint64_t unreached = 0;  // of those, the ones that never reached B (neither received nor rebuilt)
    };

    // A copy of `seq` from A in `second` of the run; true when it is the packet's first copy.
    bool Sent(uint16_t seq, int second);
    // The relay dropped a copy; true when it is the first drop of the packet (one more lost).
    bool Dropped(uint16_t seq);
    // A copy passed the loss model; true the first time for a packet dropped before (resent).
    bool Resent(uint16_t seq);
    // A copy went on to B, and whether one did.
    void Forwarded(uint16_t seq);
    bool HasForwarded(uint16_t seq) const;
    // B asked for it: how often so far when it is a dropped packet, else 0 (nothing counted).
    uint32_t Asked(uint16_t seq);
    // B took it (received or rebuilt).
    void Reached(uint16_t seq);

    // Settles every packet still held; the figures by second of the run (index = second).
    const std::vector<Second>& Settle();
    const std::vector<Second>& seconds() const { return seconds_; }
    // Dropped packets still held, with how often each was asked for.
    std::map<uint16_t, uint32_t> DroppedHeld() const;
    // Packets held one by one now (at most kWindow) and packets seen in all.
    size_t records() const { return size_t(high_ - low_); }
    uint64_t packets() const { return packets_; }

private:
    enum : uint8_t { kSent = 1, kDropped = 2, kResent = 4, kForwarded = 8, kReached = 16 };
    struct Slot {
        uint64_t seq = 0;
        int32_t second = 0;
        uint32_t asks = 0;
        uint8_t flags = 0;
    };
    Slot* Find(uint16_t seq);
    const Slot* Find(uint16_t seq) const;
    void SettleBelow(uint64_t end);

    std::vector<Slot> ring_ = std::vector<Slot>(kWindow);
    SeqUnwrapper unwrap_;
    bool started_ = false;
    uint64_t low_ = 0, high_ = 0;  // held: [low_, high_)
    uint64_t packets_ = 0;
    std::vector<Second> seconds_;
};

// Compares the video frames delivered with those sent, in order, as they come: a delivered
// frame is looked for among the next kLookahead frames sent and not matched yet; the ones it
// passes over were never delivered; one that matches none came with other bytes than were
// sent (handed out with packets missing) and stands for the oldest. Frames are held only
// while unmatched: past kPending the oldest counts as not delivered. The send times of the
// faults are listed up to kListed each; the counts go on.
class FrameLedger {
public:
    static constexpr size_t kLookahead = 64;
    static constexpr size_t kPending = 1024;
    static constexpr size_t kListed = 1000;
    static constexpr uint64_t kLateMs = 2000;  // faults after this are told apart

    void Sent(uint64_t hash, uint64_t sent_ms);
    void Delivered(uint64_t hash);
    // The frames still unmatched were never delivered.
    void Finish();

    uint64_t intact() const { return intact_; }
    uint64_t incomplete() const { return incomplete_; }
    uint64_t incomplete_late() const { return incomplete_late_; }
    uint64_t missing() const { return missing_; }
    uint64_t missing_late() const { return missing_late_; }
    // Send times (ms after the start) of the first kListed of each kind.
    const std::vector<double>& incomplete_at_ms() const { return incomplete_at_ms_; }
    const std::vector<double>& missing_at_ms() const { return missing_at_ms_; }
    // Frames held one by one now.
    size_t records() const { return pending_.size(); }

private:
    struct Frame {
        uint64_t hash;
        uint64_t sent_ms;
    };
    void Missing(const Frame& f);
    void Incomplete(const Frame& f);

    std::deque<Frame> pending_;
    uint64_t intact_ = 0, incomplete_ = 0, incomplete_late_ = 0, missing_ = 0, missing_late_ = 0;
    std::vector<double> incomplete_at_ms_, missing_at_ms_;
};

}  // namespace vorlrelay

#endif
