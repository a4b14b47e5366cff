// Temporary maximum media bitrate requests: sets of (limit, overhead, SSRC) tuples and
// the bounding set, the requests that bind the sender at some packet rate (the lower
// envelope of the lines bitrate = limit - 8 * overhead * packet rate).
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_TMMBR_HELP_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_TMMBR_HELP_H_

#include <stdint.h>

#include <vector>

namespace webrtc {

class CriticalSectionWrapper;

// A set of tuples with a capacity and a length (one more than the highest index written
// since the last clear).  No lock: owners guard it.
class TMMBRSet {
public:
    struct SetElement {
        uint32_t tmmbr;      // bitrate limit, kbit/s; 0 marks an empty tuple
        uint32_t packet_oh;  // measured overhead per packet, bytes
        uint32_t ssrc;
    };

    TMMBRSet();

    // Grows the capacity to minimumSize when smaller, then clears every element and the length.
    void VerifyAndAllocateSet(uint32_t minimumSize);
    // Grows the capacity (new elements zero), keeping data and length.
    void VerifyAndAllocateSetKeepingData(uint32_t minimumSize);

    uint32_t lengthOfSet() const { return _lengthOfSet; }
    uint32_t sizeOfSet() const { return _sizeOfSet; }
    void clearSet() { _lengthOfSet = 0; }

    // Fields of element i (i below the capacity).
    uint32_t Tmmbr(uint32_t i) const { return Element(i).tmmbr; }
    uint32_t PacketOH(uint32_t i) const { return Element(i).packet_oh; }
    uint32_t Ssrc(uint32_t i) const { return Element(i).ssrc; }

    // Writes element i (below the capacity); the length covers it.
    void SetEntry(uint32_t i, uint32_t tmmbrSet, uint32_t packetOHSet, uint32_t ssrcSet);
    // Writes the element after the last; the length must be below the capacity.
    void AddEntry(uint32_t tmmbrSet, uint32_t packetOHSet, uint32_t ssrcSet);
    // Removes element sourceIdx (below the length); later elements move down, capacity stays.
    void RemoveEntry(uint32_t sourceIdx);
    void SwapEntries(uint32_t firstIdx, uint32_t secondIdx);
    void ClearEntry(uint32_t idx);

private:
    const SetElement& Element(uint32_t i) const;

    std::vector<SetElement> _data;
    uint32_t _sizeOfSet;
    uint32_t _lengthOfSet;
};

// The candidate set (every current request), the bounding set computed from it and the
// set the RTCP sender is to announce.  Every operation holds the (re-entrant) lock.
class TMMBRHelp {
public:
    TMMBRHelp();
    virtual ~TMMBRHelp();

    TMMBRSet* CandidateSet();
    TMMBRSet* BoundingSet();
    TMMBRSet* BoundingSetToSend();

    TMMBRSet* VerifyAndAllocateCandidateSet(uint32_t minimumSize);
    TMMBRSet* VerifyAndAllocateBoundingSet(uint32_t minimumSize);
    int32_t VerifyAndAllocateBoundingSetToSend(uint32_t minimumSize);

    // Copies boundingSetToSend (null: nothing to announce), each limit capped at
    // maxBitrateKbit unless that is 0.  0.
    int32_t SetTMMBRBoundingSetToSend(const TMMBRSet* boundingSetToSend, uint32_t maxBitrateKbit);

    // Computes the bounding set of the candidates: its size with boundingSet pointing at
    // it, 0 (boundingSet untouched) without candidates, -1 on failure.
    int32_t FindTMMBRBoundingSet(TMMBRSet*& boundingSet);

    // True when one of the first length tuples of the bounding set has this SSRC.
    bool IsOwner(uint32_t ssrc, uint32_t length) const;

    // The smallest limit among the candidates, each counted as at least 30 kbit/s; false
    // when there is no candidate set.
    bool CalcMinBitRate(uint32_t* minBitrateKbit) const;

protected:
    int32_t FindTMMBRBoundingSet(int32_t numCandidates, TMMBRSet& candidateSet);

private:
    CriticalSectionWrapper* _criticalSection;
    TMMBRSet _candidateSet;
    TMMBRSet _boundingSet;
    TMMBRSet _boundingSetToSend;
    // Per bounding-set slot: the packet rate where its line meets the previous one, and
    // where its own line reaches 0 bitrate.
    std::vector<float> _ptrIntersectionBoundingSet;
    std::vector<float> _ptrMaxPRBoundingSet;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_TMMBR_HELP_H_
