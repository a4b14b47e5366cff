/*
 * Records what one received compound packet said and what is known of each remote SSRC.
 * RTCPPacketInformation gathers a packet's content as it is parsed; NACKs are kept as a bounded
 * set of distinct numbers, and application data is capped per append and in total.
 * RTCPReceiveInformation holds each remote's TMMBR requests in TmmbrSet, with a parallel vector of
 * refresh times at the same indices. Expired requests are not swept on a timer: GetTMMBRSet drops
 * one when it is read.
 */
#include "webrtc/modules/rtp_rtcp/source/rtcp_receiver_help.h"

#include <string.h>

#include <algorithm>

namespace webrtc {
namespace RTCPHelp {
namespace {

// Upper bound on the bytes one AddApplicationData call appends.
const uint16_t kMaxApplicationItem = 128;

}  // namespace

RTCPPacketInformation::RTCPPacketInformation()
    : rtcpPacketTypeFlags(0),
      remoteSSRC(0),
      applicationSubType(0),
      applicationName(0),
      applicationLength(0),
      reportBlock(false),
      fractionLost(0),
      roundTripTime(0),
      lastReceivedExtendedHighSeqNum(0),
      jitter(0),
      interArrivalJitter(0),
      sliPictureId(0),
      rpsiPictureId(0),
      rembMaxBitrate(0),
      rembNumSSRC(0),
      ntp_secs(0),
      ntp_frac(0),
      rtp_timestamp(0) {
    memset(rembSSRC, 0, sizeof(rembSSRC));
}

void RTCPPacketInformation::AddNACKPacket(uint16_t packetID) {
    // The cap counts distinct sequence numbers; once 20000 are stored, further new ones are
    // ignored.
    if (nackSequenceNumbers.size() >= kMaxNackSequenceNumbers) return;
    // emplace leaves an existing key alone, so a number NACKed twice is stored once.
    nackSequenceNumbers.emplace(packetID, 0);
}

void RTCPPacketInformation::ResetNACKPacketIdArray() { nackSequenceNumbers.clear(); }

void RTCPPacketInformation::AddApplicationData(const uint8_t* data, uint16_t size) {
    // Two caps apply: 128 bytes per call, then room left in the 16-bit total. For example, size
    // 200 with applicationLength 65500 gives 128, then min(128, 35) = 35, and the length ends at
    // 65535.
    uint16_t copied = std::min(size, kMaxApplicationItem);
    // The length is 16 bits wide; what would not fit is dropped.
    copied = static_cast<uint16_t>(std::min<uint32_t>(copied, UINT16_MAX - applicationLength));
    applicationData.insert(applicationData.end(), data, data + copied);
    applicationLength = static_cast<uint16_t>(applicationLength + copied);
}

void RTCPPacketInformation::AddReportInfo(uint8_t fraction, uint16_t rtt, uint32_t extendedHighSeqNum, uint32_t j) {
    reportBlock = true;
    fractionLost = fraction;
    roundTripTime = rtt;
    lastReceivedExtendedHighSeqNum = extendedHighSeqNum;
    jitter = j;
}

void RTCPPacketInformation::AddVoIPMetric(const RTCPVoIPMetric* metric) {
    // Takes a copy into owned storage and replaces any metric stored for an earlier block.
    VoIPMetric.reset(new RTCPVoIPMetric(*metric));
}

RTCPReportBlockInformation::RTCPReportBlockInformation()
    : remoteMaxJitter(0), RTT(0), minRTT(0), maxRTT(0), avgRTT(0), numAverageCalcs(0) {
    memset(&remoteReceiveBlock, 0, sizeof(remoteReceiveBlock));
}

RTCPReceiveInformation::RTCPReceiveInformation()
    : lastTimeReceived(0),
      lastFIRSequenceNumber(-1),
      lastFIRRequest(0),
      rembReceived(false),
      rembMaxBitrate(0),
      rembNumSSRC(0),
      epidReceived(false),
      epid(0),
      capReceived(false),
      capability(0),
      lossReceived(false),
      fractionLost(0),
      rttReceived(false),
      avgRTT(0),
      readyForDelete(false) {
    memset(rembSSRC, 0, sizeof(rembSSRC));
}

void RTCPReceiveInformation::VerifyAndAllocateTMMBRSet(uint32_t minimumSize) {
    // Only grows; a smaller minimumSize leaves both the set and the time stamps as they are.
    if (TmmbrSet.sizeOfSet() < minimumSize) {
        TmmbrSet.VerifyAndAllocateSetKeepingData(minimumSize);
        // Only reserves; entries are appended to the time stamps by InsertTMMBRItem with
        // push_back, keeping index i of both in step.
        _tmmbrSetTimeouts.reserve(minimumSize);
    }
}

void RTCPReceiveInformation::InsertTMMBRItem(uint32_t senderSSRC,
                                             const RTCPUtility::RTCPPacketRTPFBTMMBRItem& TMMBRItem,
                                             int64_t currentTimeMS) {
    // Linear search by SSRC, so each sender has at most one entry; a repeat request overwrites it
    // and restarts its timeout.
    for (uint32_t i = 0; i < TmmbrSet.lengthOfSet(); ++i) {
        if (TmmbrSet.Ssrc(i) == senderSSRC) {
            TmmbrSet.SetEntry(i, TMMBRItem.MaxTotalMediaBitRate, TMMBRItem.MeasuredOverhead, senderSSRC);
            _tmmbrSetTimeouts[i] = currentTimeMS;
            return;
        }
    }
    // Room for one more entry, then the entry and its time stamp are appended at the same index.
    VerifyAndAllocateTMMBRSet(TmmbrSet.lengthOfSet() + 1);
    TmmbrSet.AddEntry(TMMBRItem.MaxTotalMediaBitRate, TMMBRItem.MeasuredOverhead, senderSSRC);
    _tmmbrSetTimeouts.push_back(currentTimeMS);
}

int32_t RTCPReceiveInformation::GetTMMBRSet(uint32_t sourceIdx, uint32_t targetIdx, TMMBRSet* candidateSet,
                                            int64_t currentTimeMS) {
    // A bad index returns -1 and changes nothing.
    if (sourceIdx >= TmmbrSet.lengthOfSet() || targetIdx >= candidateSet->sizeOfSet()) return -1;
    // Example: refreshed at 1000 ms, read at 26001 ms gives 25001 > 25000, so the entry is
    // removed; read at 26000 ms it is still copied.
    if (currentTimeMS - _tmmbrSetTimeouts[sourceIdx] > kTmmbrTimeoutMs) {
        TmmbrSet.RemoveEntry(sourceIdx);
        // Erasing at the same index keeps the time stamps aligned with TmmbrSet; later entries
        // move down by one, so a caller walking indices sees the next entry at the same sourceIdx.
        _tmmbrSetTimeouts.erase(_tmmbrSetTimeouts.begin() + sourceIdx);
        return -1;
    }
    candidateSet->SetEntry(targetIdx, TmmbrSet.Tmmbr(sourceIdx), TmmbrSet.PacketOH(sourceIdx),
                           TmmbrSet.Ssrc(sourceIdx));
    return 0;
}

void RTCPReceiveInformation::ClearTMMBRSet() {
    TmmbrSet.clearSet();
    _tmmbrSetTimeouts.clear();
}

void RTCPReceiveInformation::VerifyAndAllocateBoundingSet(uint32_t minimumSize) {
    TmmbnBoundingSet.VerifyAndAllocateSet(minimumSize);
}

RTCPCnameInformation::RTCPCnameInformation() { memset(name, 0, sizeof(name)); }

}  // namespace RTCPHelp
}  // namespace webrtc
