/*
 * Holds sets of TMMBR tuples and computes the bounding set: the requests whose lines bitrate =
 * limit - 8 * overhead * packet rate form the lower envelope. TMMBRSet is a vector with a capacity
 * (_sizeOfSet) and a separate length (_lengthOfSet), and its accessors abort beyond the capacity.
 * TMMBRHelp guards its candidate, bounding and to-send sets with one critical section. Callers
 * fill the candidate set after VerifyAndAllocateCandidateSet. FindTMMBRBoundingSet then packs the
 * nonzero candidates into a local copy and sweeps them in ascending overhead into _boundingSet,
 * with two parallel vectors holding each slot's intersection rate and zero-bitrate rate.
 */
#include "webrtc/modules/rtp_rtcp/source/tmmbr_help.h"

#include <stdlib.h>

#include <limits>

#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"

namespace webrtc {
namespace {

// Floor in kbit/s that CalcMinBitRate applies to each candidate limit before comparing.
const uint32_t kMinBitrateKbit = 30;

// Packet rate at which a line of this limit and overhead reaches 0 bitrate.
float MaxPacketRate(uint32_t tmmbr, uint32_t packet_oh) {
    // Zero overhead gives a horizontal line, which never reaches 0 bitrate.
    if (packet_oh == 0) return std::numeric_limits<float>::infinity();
    // Solves limit - 8 * oh * rate / 1000 = 0; for example, limit 300 kbit/s with 50 bytes gives
    // 300 * 1000 / 400 = 750 packets/s.
    return static_cast<float>(tmmbr) * 1000.0f / (8.0f * static_cast<float>(packet_oh));
}

}  // namespace

TMMBRSet::TMMBRSet() : _sizeOfSet(0), _lengthOfSet(0) {}

void TMMBRSet::VerifyAndAllocateSet(uint32_t minimumSize) {
    if (minimumSize > _sizeOfSet) {
        _data.resize(minimumSize);
        _sizeOfSet = minimumSize;
    }
    // Clears every element, not only those below the old length, so stale tuples cannot reappear
    // when SetEntry later extends the length.
    for (SetElement& element : _data) element = SetElement{0, 0, 0};
    _lengthOfSet = 0;
}

void TMMBRSet::VerifyAndAllocateSetKeepingData(uint32_t minimumSize) {
    if (minimumSize > _sizeOfSet) {
        _data.resize(minimumSize, SetElement{0, 0, 0});
        _sizeOfSet = minimumSize;
    }
}

const TMMBRSet::SetElement& TMMBRSet::Element(uint32_t i) const {
    // Reading outside the capacity is a programming error of the caller.
    if (i >= _sizeOfSet) abort();
    return _data[i];
}

void TMMBRSet::SetEntry(uint32_t i, uint32_t tmmbrSet, uint32_t packetOHSet, uint32_t ssrcSet) {
    // Writing outside the capacity is a programming error of the caller.
    if (i >= _sizeOfSet) abort();
    _data[i] = SetElement{tmmbrSet, packetOHSet, ssrcSet};
    // Writing past the length extends it to cover i; any skipped slots below i keep what they
    // hold.
    if (i >= _lengthOfSet) _lengthOfSet = i + 1;
}

void TMMBRSet::AddEntry(uint32_t tmmbrSet, uint32_t packetOHSet, uint32_t ssrcSet) {
    // Aborts inside SetEntry once the length has reached the capacity.
    SetEntry(_lengthOfSet, tmmbrSet, packetOHSet, ssrcSet);
}

void TMMBRSet::RemoveEntry(uint32_t sourceIdx) {
    if (sourceIdx >= _lengthOfSet) abort();
    _data.erase(_data.begin() + sourceIdx);
    // Appends a zero tuple so the vector keeps exactly _sizeOfSet elements.
    _data.push_back(SetElement{0, 0, 0});
    --_lengthOfSet;
}

void TMMBRSet::SwapEntries(uint32_t firstIdx, uint32_t secondIdx) {
    if (firstIdx >= _sizeOfSet || secondIdx >= _sizeOfSet) abort();
    const SetElement temp = _data[firstIdx];
    _data[firstIdx] = _data[secondIdx];
    _data[secondIdx] = temp;
}

// Zeroes the tuple, which marks it empty; because it goes through SetEntry, it can also extend the
// length to idx + 1.
void TMMBRSet::ClearEntry(uint32_t idx) { SetEntry(idx, 0, 0, 0); }

TMMBRHelp::TMMBRHelp() : _criticalSection(CriticalSectionWrapper::CreateCriticalSection()) {}

TMMBRHelp::~TMMBRHelp() { delete _criticalSection; }

TMMBRSet* TMMBRHelp::CandidateSet() {
    CriticalSectionScoped lock(_criticalSection);
    return &_candidateSet;
}

TMMBRSet* TMMBRHelp::BoundingSet() {
    CriticalSectionScoped lock(_criticalSection);
    return &_boundingSet;
}

TMMBRSet* TMMBRHelp::BoundingSetToSend() {
    CriticalSectionScoped lock(_criticalSection);
    return &_boundingSetToSend;
}

TMMBRSet* TMMBRHelp::VerifyAndAllocateCandidateSet(uint32_t minimumSize) {
    CriticalSectionScoped lock(_criticalSection);
    _candidateSet.VerifyAndAllocateSet(minimumSize);
    return &_candidateSet;
}

TMMBRSet* TMMBRHelp::VerifyAndAllocateBoundingSet(uint32_t minimumSize) {
    CriticalSectionScoped lock(_criticalSection);
    // The rate vectors are reallocated, and zeroed by assign, only when the bounding set must
    // grow; otherwise they keep their earlier values.
    if (minimumSize > _boundingSet.sizeOfSet()) {
        _ptrIntersectionBoundingSet.assign(minimumSize, 0.0f);
        _ptrMaxPRBoundingSet.assign(minimumSize, 0.0f);
    }
    _boundingSet.VerifyAndAllocateSet(minimumSize);
    return &_boundingSet;
}

int32_t TMMBRHelp::VerifyAndAllocateBoundingSetToSend(uint32_t minimumSize) {
    CriticalSectionScoped lock(_criticalSection);
    _boundingSetToSend.VerifyAndAllocateSet(minimumSize);
    return 0;
}

int32_t TMMBRHelp::SetTMMBRBoundingSetToSend(const TMMBRSet* boundingSetToSend, uint32_t maxBitrateKbit) {
    CriticalSectionScoped lock(_criticalSection);
    if (boundingSetToSend == nullptr) {
        // Null resets only the length; the old tuples stay in the vector.
        _boundingSetToSend.clearSet();
        return 0;
    }
    // Takes _criticalSection again (it is re-entrant) and clears the to-send set before the copy.
    VerifyAndAllocateBoundingSetToSend(boundingSetToSend->lengthOfSet());
    for (uint32_t i = 0; i < boundingSetToSend->lengthOfSet(); ++i) {
        uint32_t bitrate = boundingSetToSend->Tmmbr(i);
        // For example, with maxBitrateKbit 500 a request of 800 is sent as 500; with 0, 800 passes
        // unchanged.
        if (maxBitrateKbit != 0 && bitrate > maxBitrateKbit) bitrate = maxBitrateKbit;
        _boundingSetToSend.SetEntry(i, bitrate, boundingSetToSend->PacketOH(i), boundingSetToSend->Ssrc(i));
    }
    return 0;
}

int32_t TMMBRHelp::FindTMMBRBoundingSet(TMMBRSet*& boundingSet) {
    CriticalSectionScoped lock(_criticalSection);
    TMMBRSet candidates;
    candidates.VerifyAndAllocateSet(_candidateSet.sizeOfSet());
    int32_t numCandidates = 0;
    // Scans the whole capacity, not just the length, and skips empty tuples, so the copy holds the
    // live requests packed at the front.
    for (uint32_t i = 0; i < _candidateSet.sizeOfSet(); ++i) {
        if (_candidateSet.Tmmbr(i) == 0) continue;
        candidates.AddEntry(_candidateSet.Tmmbr(i), _candidateSet.PacketOH(i), _candidateSet.Ssrc(i));
        ++numCandidates;
    }
    // Without candidates, returns 0 and leaves both boundingSet and _boundingSet untouched.
    if (numCandidates == 0) return 0;
    const int32_t numBoundingSet = FindTMMBRBoundingSet(numCandidates, candidates);
    // Any count outside 1..capacity is reported as -1; for example, the single-candidate path
    // returns -1 when it does not find exactly one tuple.
    if (numBoundingSet < 1 || numBoundingSet > static_cast<int32_t>(_candidateSet.sizeOfSet())) return -1;
    boundingSet = &_boundingSet;
    return numBoundingSet;
}

int32_t TMMBRHelp::FindTMMBRBoundingSet(int32_t numCandidates, TMMBRSet& candidateSet) {
    CriticalSectionScoped lock(_criticalSection);
    const uint32_t size = candidateSet.sizeOfSet();
    // Sizes the bounding set and the rate vectors to the candidate capacity and clears the
    // bounding set; the envelope never has more entries than there are candidates.
    VerifyAndAllocateBoundingSet(size);

    if (numCandidates == 1) {
        int32_t added = 0;
        for (uint32_t i = 0; i < size; ++i) {
            if (candidateSet.Tmmbr(i) == 0) continue;
            _boundingSet.AddEntry(candidateSet.Tmmbr(i), candidateSet.PacketOH(i), candidateSet.Ssrc(i));
            ++added;
        }
        return added == 1 ? 1 : -1;
    }

    // Ascending overhead; equal overheads keep their order.
    for (uint32_t pass = 0; pass + 1 < size; ++pass) {
        // Each pass bubbles the largest remaining overhead to index size - pass - 1; empty tuples
        // are sorted by their overhead fields like any other.
        for (uint32_t i = 0; i + 1 < size - pass; ++i) {
            if (candidateSet.PacketOH(i) > candidateSet.PacketOH(i + 1)) candidateSet.SwapEntries(i, i + 1);
        }
    }

    // One tuple per overhead: the lowest limit (the first of equal ones).
    for (uint32_t i = 0; i < size; ++i) {
        if (candidateSet.Tmmbr(i) == 0) continue;
        uint32_t best = i;
        for (uint32_t j = i + 1; j < size; ++j) {
            if (candidateSet.Tmmbr(j) > 0 && candidateSet.PacketOH(j) == candidateSet.PacketOH(i) &&
                candidateSet.Tmmbr(j) < candidateSet.Tmmbr(best)) {
                best = j;
            }
        }
        // Lines with equal overhead are parallel, so only the lowest can bind; every other nonzero
        // tuple of that overhead from i onward is cleared.
        for (uint32_t j = i; j < size; ++j) {
            if (j != best && candidateSet.Tmmbr(j) > 0 && candidateSet.PacketOH(j) == candidateSet.PacketOH(i)) {
                candidateSet.ClearEntry(j);
            }
        }
    }

    // The lowest limit binds at packet rate 0; among equal ones the highest overhead.
    uint32_t minTMMBR = std::numeric_limits<uint32_t>::max();
    uint32_t minIndex = 0;
    for (uint32_t i = 0; i < size; ++i) {
        // Using <= lets the last of equal minima win, which after the sort is the one with the
        // highest overhead: the steeper line, lower for every positive rate.
        if (candidateSet.Tmmbr(i) > 0 && candidateSet.Tmmbr(i) <= minTMMBR) {
            minTMMBR = candidateSet.Tmmbr(i);
            minIndex = i;
        }
    }
    _boundingSet.SetEntry(0, candidateSet.Tmmbr(minIndex), candidateSet.PacketOH(minIndex),
                          candidateSet.Ssrc(minIndex));
    // The first entry binds from packet rate 0, so its intersection rate is 0.
    _ptrIntersectionBoundingSet[0] = 0.0f;
    _ptrMaxPRBoundingSet[0] = MaxPacketRate(_boundingSet.Tmmbr(0), _boundingSet.PacketOH(0));
    candidateSet.ClearEntry(minIndex);
    int32_t numBoundingSet = 1;

    // A tuple with less overhead than the first never comes below it.
    uint32_t remaining = 0;
    for (uint32_t i = 0; i < size; ++i) {
        if (candidateSet.Tmmbr(i) == 0) continue;
        // A lower overhead with a limit at least the minimum gives a line that stays above the
        // first entry's line at every positive rate.
        if (candidateSet.PacketOH(i) < _boundingSet.PacketOH(0)) {
            candidateSet.ClearEntry(i);
        } else {
            ++remaining;
        }
    }
    if (remaining == 0) return numBoundingSet;

    TMMBRSet::SetElement current = {0, 0, 0};
    uint32_t next = 0;
    bool takeNew = true;
    // The loop continues while candidates remain, or while the current candidate must be retried
    // after a pop; candidates arrive in ascending overhead, as in a convex-hull sweep.
    while (remaining > 0 || !takeNew) {
        if (takeNew) {
            while (candidateSet.Tmmbr(next) == 0) ++next;
            current = TMMBRSet::SetElement{candidateSet.Tmmbr(next), candidateSet.PacketOH(next),
                                           candidateSet.Ssrc(next)};
            candidateSet.ClearEntry(next);
            --remaining;
        }
        const uint32_t last = static_cast<uint32_t>(numBoundingSet - 1);
        // Signed differences: a candidate below the last line everywhere meets it at a
        // negative rate and so removes it.
        const int64_t bitrateDiff = static_cast<int64_t>(current.tmmbr) - _boundingSet.Tmmbr(last);
        const int64_t overheadDiff = static_cast<int64_t>(current.packet_oh) - _boundingSet.PacketOH(last);
        // Example: last (300, 50) and current (500, 100) give bitrateDiff 200 and overheadDiff 50,
        // so 200 * 1000 / 400 = 500 packets/s.
        const float packetRate =
            overheadDiff == 0 ? std::numeric_limits<float>::infinity()
                              : static_cast<float>(bitrateDiff) * 1000.0f / (8.0f * static_cast<float>(overheadDiff));
        // The candidate crosses the last line no later than that line starts to bind, so the last
        // entry is never on the envelope; it is popped and the same candidate is retried (takeNew
        // false). The first entry is never popped.
        if (packetRate <= _ptrIntersectionBoundingSet[last] && numBoundingSet > 1) {
            _boundingSet.ClearEntry(last);
            _ptrIntersectionBoundingSet[last] = 0.0f;
            _ptrMaxPRBoundingSet[last] = 0.0f;
            --numBoundingSet;
            takeNew = false;
            continue;
        }
        // The candidate is appended only if it meets the last line before that line reaches 0
        // bitrate (750 in the example above, so 500 qualifies); otherwise it is discarded.
        if (packetRate < _ptrMaxPRBoundingSet[last]) {
            _boundingSet.SetEntry(static_cast<uint32_t>(numBoundingSet), current.tmmbr, current.packet_oh, current.ssrc);
            _ptrIntersectionBoundingSet[numBoundingSet] = packetRate;
            _ptrMaxPRBoundingSet[numBoundingSet] = MaxPacketRate(current.tmmbr, current.packet_oh);
            ++numBoundingSet;
        }
        takeNew = true;
    }
    return numBoundingSet;
}

bool TMMBRHelp::IsOwner(uint32_t ssrc, uint32_t length) const {
    CriticalSectionScoped lock(_criticalSection);
    // A length of 0 means no owner, even when the bounding set holds tuples.
    if (length == 0) return false;
    // Also bounded by the capacity, so a length larger than the set cannot read past it.
    for (uint32_t i = 0; i < length && i < _boundingSet.sizeOfSet(); ++i) {
        if (_boundingSet.Ssrc(i) == ssrc) return true;
    }
    return false;
}

bool TMMBRHelp::CalcMinBitRate(uint32_t* minBitrateKbit) const {
    CriticalSectionScoped lock(_criticalSection);
    // The check is on the capacity, but the loop runs over the length: an allocated set with
    // length 0 returns true with minimum left at the uint32 maximum.
    if (_candidateSet.sizeOfSet() == 0) return false;
    uint32_t minimum = std::numeric_limits<uint32_t>::max();
    for (uint32_t i = 0; i < _candidateSet.lengthOfSet(); ++i) {
        uint32_t bitrate = _candidateSet.Tmmbr(i);
        // Example: limits 20 and 45 yield 30, because 20 is raised to 30 before the comparison.
        if (bitrate < kMinBitrateKbit) bitrate = kMinBitrateKbit;
        if (bitrate < minimum) minimum = bitrate;
    }
    *minBitrateKbit = minimum;
    return true;
}

}  // namespace webrtc
