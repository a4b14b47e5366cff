// The receive half of a module's RTCP: takes each parsed compound packet, keeps what it
// learns per remote SSRC (report blocks and RTT, receive records with TMMBR sets, REMB,
// endpoint id, capability, CNAMEs, the remote's last SR) and reports what the packet
// asked for to the owning module and to the registered observers.
//
// A module is either sending or receiving: feedback about its own stream is taken only
// while sending, the remote's sender information and TMMBN only while not sending.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_RECEIVER_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_RECEIVER_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <vector>

#include "webrtc/modules/rtp_rtcp/include/rtcp_report_records.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_owner.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_receiver_help.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_utility.h"
#include "webrtc/modules/rtp_rtcp/source/tmmbr_help.h"

namespace webrtc {

class Clock;
class CriticalSectionWrapper;

class RTCPReceiver : public TMMBRHelp {
public:
    RTCPReceiver(int32_t id, Clock* clock, RtcpOwner* owner);
    ~RTCPReceiver() override;

    void ChangeUniqueId(int32_t id);
    RTCPMethod Status() const;
    int32_t SetRTCPStatus(RTCPMethod method);
    bool Sending() const;
    int32_t SetSendingStatus(bool sending);

    // Tells the intra-frame observer when the SSRC changes.
    void SetSSRC(uint32_t ssrc);
    // The remote whose SRs are kept; forgets the stored one.
    int32_t SetRemoteSSRC(uint32_t ssrc);
    void RegisterRtcpObservers(RtcpIntraFrameObserver* intraFrameCallback,
                               RtcpBandwidthObserver* bandwidthCallback, RtcpFeedback* feedbackCallback);
    int32_t SetPacketTimeout(uint32_t timeoutMS);

    // One valid compound packet: fills info.  The arrival time ms is not used (the clock is
    // read).  0.
    int32_t IncomingRTCPPacket(RTCPHelp::RTCPPacketInformation& info, RTCPUtility::RTCPParserV2* parser,
                               uint64_t ms);
    // Reports info to the owner and the observers; called without any lock held.
    void TriggerCallbacksFromRTCPPacket(RTCPHelp::RTCPPacketInformation& info);

    int64_t LastReceived() const;
    // Latest arrival of a report from any remote, -1 if none.
    int64_t LastReceivedReceiverReport() const;

    int32_t RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT, uint16_t* maxRTT) const;
    // The externally set RTT while no report block has been received, else 0.
    uint16_t RTT() const;
    int32_t SetRTT(uint16_t rtt);
    int32_t ResetRTT(uint32_t remoteSSRC);

    int32_t NTP(uint32_t* ReceivedNTPsecs, uint32_t* ReceivedNTPfrac, uint32_t* RTCPArrivalTimeSecs,
                uint32_t* RTCPArrivalTimeFrac, uint32_t* rtcp_timestamp) const;
    int32_t SenderInfoReceived(RTCPSenderInfo* senderInfo) const;
    int32_t StatisticsReceived(std::vector<RTCPReportBlock>* receiveBlocks) const;
    int32_t RemoteReceived(std::map<uint32_t, RTCPReceiverInfo>* remotes) const;
    int32_t CNAME(uint32_t remoteSSRC, char cName[256]) const;

    // Look-ups (null when absent) and look-up-or-create of the per-remote records.
    RTCPHelp::RTCPReportBlockInformation* GetReportBlockInformation(uint32_t remoteSSRC);
    RTCPHelp::RTCPReceiveInformation* GetReceiveInformation(uint32_t remoteSSRC);
    RTCPHelp::RTCPCnameInformation* GetCnameInformation(uint32_t remoteSSRC);
    RTCPHelp::RTCPReportBlockInformation* CreateReportBlockInformation(uint32_t remoteSSRC);
    RTCPHelp::RTCPReceiveInformation* CreateReceiveInformation(uint32_t remoteSSRC);
    RTCPHelp::RTCPCnameInformation* CreateCnameInformation(uint32_t remoteSSRC);

    // True once when report blocks stopped arriving for more than 3 intervals.
    bool RtcpRrTimeout(int64_t rtcp_interval_ms);
    // True once when the reported highest sequence number stopped growing as long.
    bool RtcpRrSequenceNumberTimeout(int64_t rtcp_interval_ms);
    // Times out silent remotes and removes marked ones; true when the bounding set must be
    // computed again.
    bool UpdateRTCPReceiveInformationTimers();
    void PacketTimeout();

    // The received TMMBR requests: their count (size and candidateSet unused), or copied
    // into candidateSet from index accNumCandidates until size entries are filled.
    int32_t TMMBRReceived(uint32_t size, uint32_t accNumCandidates, TMMBRSet* candidateSet);
    // The remote's TMMBN bounding set, copied; tmmbrOwner when it names this module.
    int32_t BoundingSet(bool& tmmbrOwner, TMMBRSet* boundingSetRec);
    // Recomputes the bounding set of the received requests and hands it to the owner.
    int32_t UpdateTMMBR();

    int32_t HandleNACK(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);

    // Blocks dropped as malformed over all packets received.
    uint32_t MalformedBlocks() const;

private:
    typedef std::map<uint32_t, RTCPHelp::RTCPReportBlockInformation> ReportBlockMap;
    typedef std::map<uint32_t, RTCPHelp::RTCPReceiveInformation> ReceiveInfoMap;
    typedef std::map<uint32_t, RTCPHelp::RTCPCnameInformation> CnameMap;

    void HandleSenderReceiverReport(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
    void HandleReportBlock(const RTCPUtility::RTCPPacket& packet, RTCPHelp::RTCPPacketInformation& info,
                           uint32_t remoteSSRC);
    void HandleSDES(RTCPUtility::RTCPParserV2& parser);
    void HandleBYE(RTCPUtility::RTCPParserV2& parser);
    void HandlePLI(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
    void HandleSLI(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
    void HandleRPSI(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
    void HandleFIR(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
    void HandlePsfbApp(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
    void HandleTMMBR(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
    void HandleTMMBN(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
    void HandleSrReq(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
    void HandleIJ(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
    void HandleXRVOIPMetric(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
    void HandleAPP(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
    // One APP item; the first of its packet may carry an endpoint id or capability set.
    void HandleAPPItem(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info, bool first);
    // Each item of itemCode, while sending, sets flag and is handed to take.
    void TakeItemsWhileSending(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info,
                               RTCPUtility::RTCPPacketTypes itemCode, uint32_t flag,
                               const std::function<void(const RTCPUtility::RTCPPacket&)>& take);
    // Moves the parser past the items of the current block.
    static void SkipItems(RTCPUtility::RTCPParserV2& parser, RTCPUtility::RTCPPacketTypes itemCode);
    // True when a report block about this module's stream has been received.
    bool ReportBlockReceived() const;

    int32_t _id;
    Clock* const _clock;
    RTCPMethod _method;
    int64_t _lastReceived;
    RtcpOwner* const _rtpRtcp;

    CriticalSectionWrapper* _criticalSectionFeedbacks;
    RtcpFeedback* _cbRtcpFeedback;
    RtcpBandwidthObserver* _cbRtcpBandwidthObserver;
    RtcpIntraFrameObserver* _cbRtcpIntraFrameObserver;

    CriticalSectionWrapper* _criticalSectionRTCPReceiver;
    uint32_t _SSRC;
    uint32_t _remoteSSRC;
    bool _sending;

    RTCPSenderInfo _remoteSenderInfo;
    uint32_t _lastReceivedSRNTPsecs;
    uint32_t _lastReceivedSRNTPfrac;

    ReportBlockMap _receivedReportBlockMap;
    ReceiveInfoMap _receivedInfoMap;
    CnameMap _receivedCnameMap;

    uint32_t _packetTimeOutMS;
    int64_t _lastReceivedRrMs;
    int64_t _lastIncreasedSequenceNumberMs;
    uint16_t _rtt;
    uint32_t _malformedBlocks;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_RECEIVER_H_
