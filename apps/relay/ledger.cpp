/*
 * MediaLedger unwraps each sequence number to a 64-bit count and holds counts [low_, high_) in a
 * ring of kWindow slots at count % kWindow. Sent moves high_ on and settles what leaves the
 * window; the other calls find a held slot and set flags; Settle flushes the rest into per-second
 * figures. FrameLedger matches delivered hashes against a deque of unmatched sent frames.
 */
#include "apps/relay/ledger.h"

#include <algorithm>

namespace vorlrelay {

bool MediaLedger::Sent(uint16_t seq, int second) {
    const uint64_t u = unwrap_.Unwrap(seq);
    if (!started_) {
        started_ = true;
        low_ = high_ = u;
    }
    if (u < low_) return false;  // a late copy of a packet settled long ago
    if (u >= high_) {
        // At most kWindow counts stay held. With low_ 0 and high_ 8192, u 8192 settles count 0 and
        // frees its slot for 8192. A jump past the whole window can raise low_ above the old
        // high_; SettleBelow then lifts high_ to it, so the clearing loop starts there.
        if (u + 1 - low_ > kWindow) SettleBelow(u + 1 - kWindow);
        // Numbers skipped on the way are held empty: their first copies may still come.
        for (uint64_t s = high_; s <= u; ++s) ring_[s % kWindow] = Slot{s, 0, 0, 0};
        high_ = u + 1;
    }
    Slot& slot = ring_[u % kWindow];
    // A second copy of a held packet changes nothing.
    if (slot.flags & kSent) return false;
    slot.flags |= kSent;
    // A negative second is filed under second 0.
    slot.second = std::max(second, 0);
    ++packets_;
    return true;
}

MediaLedger::Slot* MediaLedger::Find(uint16_t seq) {
    return const_cast<Slot*>(static_cast<const MediaLedger*>(this)->Find(seq));
}

// The held packet that a 16-bit number names: the one nearest the newest.
const MediaLedger::Slot* MediaLedger::Find(uint16_t seq) const {
    if (high_ == low_) return nullptr;
    const int64_t newest = int64_t(high_ - 1);
    // Reads seq as a signed 16-bit step from the newest count. With newest 70000 (low 16 bits
    // 4464), seq 4460 gives 69996, while seq 4470 gives 70006, which is past high_, so nullptr.
    const int64_t u = newest + int16_t(uint16_t(seq - uint16_t(newest)));
    if (u < int64_t(low_) || u >= int64_t(high_)) return nullptr;
    const Slot& slot = ring_[uint64_t(u) % kWindow];
    return slot.seq == uint64_t(u) ? &slot : nullptr;
}

bool MediaLedger::Dropped(uint16_t seq) {
    Slot* slot = Find(seq);
    if (!slot || (slot->flags & kDropped)) return false;
    slot->flags |= kDropped;
    return true;
}

bool MediaLedger::Resent(uint16_t seq) {
    Slot* slot = Find(seq);
    if (!slot || !(slot->flags & kDropped) || (slot->flags & kResent)) return false;
    slot->flags |= kResent;
    return true;
}

void MediaLedger::Forwarded(uint16_t seq) {
    if (Slot* slot = Find(seq)) slot->flags |= kForwarded;
}

bool MediaLedger::HasForwarded(uint16_t seq) const {
    const Slot* slot = Find(seq);
    return slot && (slot->flags & kForwarded);
}

uint32_t MediaLedger::Asked(uint16_t seq) {
    Slot* slot = Find(seq);
    if (!slot || !(slot->flags & kDropped)) return 0;
    return ++slot->asks;
}

void MediaLedger::Reached(uint16_t seq) {
    if (Slot* slot = Find(seq)) slot->flags |= kReached;
}

void MediaLedger::SettleBelow(uint64_t end) {
    for (uint64_t s = low_; s < std::min(end, high_); ++s) {
        const Slot& slot = ring_[s % kWindow];
        // Counts skipped in Sent hold an empty slot without kSent and settle into no figure;
        // seconds_ grows to the highest second met.
        if (slot.seq != s || !(slot.flags & kSent)) continue;
        if (seconds_.size() <= size_t(slot.second)) seconds_.resize(size_t(slot.second) + 1);
        Second& figures = seconds_[size_t(slot.second)];
        ++figures.sent;
        if (!(slot.flags & kReached)) ++figures.unreached;
    }
    low_ = end;
    // Keeps low_ <= high_, so records() cannot underflow and Find sees an empty range after
    // Settle.
    high_ = std::max(high_, low_);
}

const std::vector<MediaLedger::Second>& MediaLedger::Settle() {
    SettleBelow(high_);
    return seconds_;
}

std::map<uint16_t, uint32_t> MediaLedger::DroppedHeld() const {
    std::map<uint16_t, uint32_t> out;
    for (uint64_t s = low_; s < high_; ++s) {
        const Slot& slot = ring_[s % kWindow];
        if (slot.seq == s && (slot.flags & kDropped)) out[uint16_t(s)] = slot.asks;
    }
    return out;
}

void FrameLedger::Missing(const Frame& f) {
    ++missing_;
    if (f.sent_ms >= kLateMs) ++missing_late_;
    if (missing_at_ms_.size() < kListed) missing_at_ms_.push_back(double(f.sent_ms));
}

void FrameLedger::Incomplete(const Frame& f) {
    ++incomplete_;
    if (f.sent_ms >= kLateMs) ++incomplete_late_;
    if (incomplete_at_ms_.size() < kListed) incomplete_at_ms_.push_back(double(f.sent_ms));
}

void FrameLedger::Sent(uint64_t hash, uint64_t sent_ms) {
    pending_.push_back({hash, sent_ms});
    // Past kPending unmatched frames the oldest are given up as missing, so the deque stays
    // bounded.
    for (; pending_.size() > kPending; pending_.pop_front()) Missing(pending_.front());
}

void FrameLedger::Delivered(uint64_t hash) {
    if (pending_.empty()) return;  // a frame sent uncounted (while the call drains)
    const size_t window = std::min(pending_.size(), kLookahead);
    size_t j = 0;
    while (j < window && pending_[j].hash != hash) ++j;
    if (j < window) {
        for (size_t k = 0; k < j; ++k) Missing(pending_[k]);
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(j + 1));
        ++intact_;
        return;
    }
    Incomplete(pending_.front());
    pending_.pop_front();
}

void FrameLedger::Finish() {
    for (const Frame& f : pending_) Missing(f);
    pending_.clear();
}

}  // namespace vorlrelay
