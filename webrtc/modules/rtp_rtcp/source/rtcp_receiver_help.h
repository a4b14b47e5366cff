// Records of the RTCP receiver: what one compound packet said (handed to the callbacks)
// and what is known per remote SSRC (report blocks with RTT, timing, TMMBR sets, REMB,
// endpoint id, capability, loss, CNAME).  No locks: the receiver guards them.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_RECEIVER_HELP_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_RECEIVER_HELP_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "webrtc/common/common_types.h"
#include "webrtc/modules/rtp_rtcp/include/rtcp_report_records.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_utility.h"
#include "webrtc/modules/rtp_rtcp/source/tmmbr_help.h"

namespace webrtc {
namespace RTCPHelp {

// Distinct NACKed sequence numbers of one compound packet are capped here.
const size_t kMaxNackSequenceNumbers = 20000;
// A TMMBR request not refreshed for longer than this no longer counts.
const int64_t kTmmbrTimeoutMs = 25000;

class RTCPPacketInformation {
public:
    RTCPPacketInformation();
    RTCPPacketInformation(const RTCPPacketInformation&) = delete;
    RTCPPacketInformation& operator=(const RTCPPacketInformation&) = delete;

    // Stored once however often it is named; dropped once the cap is reached.
    void AddNACKPacket(uint16_t packetID);
    void ResetNACKPacketIdArray();
    // Appends at most 128 bytes.
    void AddApplicationData(const uint8_t* data, uint16_t size);
    void AddReportInfo(uint8_t fraction, uint16_t rtt, uint32_t extendedHighSeqNum, uint32_t j);
    void AddVoIPMetric(const RTCPVoIPMetric* metric);

    uint32_t rtcpPacketTypeFlags;  // RTCPPacketType bits of what was accepted
    uint32_t remoteSSRC;
    std::map<uint16_t, uint8_t> nackSequenceNumbers;

    uint8_t applicationSubType;
    uint32_t applicationName;
    std::vector<uint8_t> applicationData;
    uint16_t applicationLength;

    bool reportBlock;
    uint8_t fractionLost;
    uint16_t roundTripTime;
    uint32_t lastReceivedExtendedHighSeqNum;
    uint32_t jitter;

    uint32_t interArrivalJitter;

    uint8_t sliPictureId;
    uint64_t rpsiPictureId;

    uint32_t rembMaxBitrate;
    uint8_t rembNumSSRC;
    uint32_t rembSSRC[255];

    uint32_t ntp_secs;
    uint32_t ntp_frac;
    uint32_t rtp_timestamp;

    std::unique_ptr<RTCPVoIPMetric> VoIPMetric;
};

// The last report block a remote sent about this module's stream, with RTT statistics.
class RTCPReportBlockInformation {
public:
    RTCPReportBlockInformation();

    RTCPReportBlock remoteReceiveBlock;
    uint32_t remoteMaxJitter;
    uint16_t RTT;
    uint16_t minRTT;
    uint16_t maxRTT;
    uint16_t avgRTT;
    uint32_t numAverageCalcs;
};

// Everything known of one remote SSRC.
class RTCPReceiveInformation {
public:
    RTCPReceiveInformation();

    // Grows the TMMBR set (keeping its entries) and its time stamps to minimumSize.
    void VerifyAndAllocateTMMBRSet(uint32_t minimumSize);
    // Refreshes the request of senderSSRC, or appends one.
    void InsertTMMBRItem(uint32_t senderSSRC, const RTCPUtility::RTCPPacketRTPFBTMMBRItem& TMMBRItem,
                         int64_t currentTimeMS);
    // Copies entry sourceIdx to candidateSet[targetIdx]: 0; -1 for a bad index, or when the
    // entry has expired (it is then removed).
    int32_t GetTMMBRSet(uint32_t sourceIdx, uint32_t targetIdx, TMMBRSet* candidateSet, int64_t currentTimeMS);
    // Drops every TMMBR request.
    void ClearTMMBRSet();
    void VerifyAndAllocateBoundingSet(uint32_t minimumSize);

    int64_t lastTimeReceived;
    int32_t lastFIRSequenceNumber;
    int64_t lastFIRRequest;

    TMMBRSet TmmbnBoundingSet;
    TMMBRSet TmmbrSet;

    bool rembReceived;
    uint32_t rembMaxBitrate;
    uint8_t rembNumSSRC;
    uint32_t rembSSRC[255];

    bool epidReceived;
    uint64_t epid;
    bool capReceived;
    uint64_t capability;

    bool lossReceived;
    uint8_t fractionLost;
    bool rttReceived;
    uint16_t avgRTT;

    bool readyForDelete;

private:
    // Time of the last refresh of each TmmbrSet entry, parallel to it.
    std::vector<int64_t> _tmmbrSetTimeouts;
};

class RTCPCnameInformation {
public:
    RTCPCnameInformation();
    char name[256];
};

}  // namespace RTCPHelp
}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_RECEIVER_HELP_H_
