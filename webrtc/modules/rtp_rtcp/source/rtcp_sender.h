// The send half of a module's RTCP: on each request it builds the packets asked for
// into one 1300-byte buffer (reports with their blocks and the CNAME, feedback and
// control packets) and hands them to the transport; it schedules the periodic report
// and remembers its last 60 SRs so that the receiver can compute the round-trip time.
// A NACK list always leaves as separate legacy retransmission requests.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_SENDER_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_SENDER_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "webrtc/common/common_types.h"
#include "webrtc/modules/rtp_rtcp/include/rtcp_report_records.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_owner.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_receiver_help.h"
#include "webrtc/modules/rtp_rtcp/source/tmmbr_help.h"

namespace webrtc {

class Clock;
class CriticalSectionWrapper;
class RandomSource;

// Largest RTCP packet the stack builds.
const int kRtcpBufferSize = 1300;
// SRs remembered for RTT.
const int RTCP_NUMBER_OF_SR = 60;
// Report blocks of other streams, and mixed CNAMEs, kept at most.
const uint32_t kRtcpMaxReportBlocks = 31;
const uint32_t kRtcpMaxMixedCNames = 15;
// The network-layer flag a legacy retransmission request is sent with.
const uint32_t kRtcpRsqPacketFlags = 2;

class RTCPSender {
public:
    // random draws the report intervals (null: the process generator).
    RTCPSender(int32_t id, bool audio, Clock* clock, RtcpOwner* owner, RandomSource* random = nullptr);
    virtual ~RTCPSender();

    int32_t Init();
    void ChangeUniqueId(int32_t id);
    int32_t RegisterSendTransport(Transport* outgoingTransport);

    RTCPMethod Status() const;
    int32_t SetRTCPStatus(RTCPMethod method);
    bool Sending() const;
    // Stopping sends a BYE (when RTCP is on); its result is returned.
    int32_t SetSendingStatus(bool sending);

    void SetStartTimestamp(uint32_t start_timestamp);
    void SetLastRtpTime(uint32_t rtp_timestamp, int64_t capture_time_ms);
    void SetSSRC(uint32_t ssrc);
    int32_t SetRemoteSSRC(uint32_t ssrc);
    int32_t SetCameraDelay(int32_t delayMS);

    int32_t CNAME(char cName[256]) const;
    int32_t SetCNAME(const char* cName);
    int32_t AddMixedCNAME(uint32_t SSRC, const char* cName);
    int32_t RemoveMixedCNAME(uint32_t SSRC);

    int32_t AddReportBlock(uint32_t SSRC, const RTCPReportBlock* reportBlock);
    int32_t RemoveReportBlock(uint32_t SSRC);

    // True when the periodic report is due (a video module asks 100 ms early before a
    // key frame).
    bool TimeToSendRTCPReport(bool sendKeyframeBeforeRTP = false) const;
    // Compact NTP of the last SR, with its send time in ms.
    uint32_t LastSendReport(uint32_t& lastRTCPTime) const;
    // Send time in ms of the SR with this compact NTP; 0 when unknown.
    uint32_t SendTimeOfSendReport(uint32_t sendReport) const;

    bool REMB() const;
    int32_t SetREMBStatus(bool enable);
    int32_t SetREMBData(uint32_t bitrate, uint8_t numberOfSSRC, const uint32_t* SSRC);
    bool TMMBR() const;
    int32_t SetTMMBRStatus(bool enable);
    // Own TMMBR request: target bits per second.
    void SetTargetBitrate(unsigned int target_bitrate);
    // The bounding set to announce in the next compound packet.
    int32_t SetTMMBN(const TMMBRSet* boundingSet, uint32_t maxBitrateKbit);
    bool IJ() const;
    int32_t SetIJStatus(bool enable);
    int32_t SetApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data, uint16_t length);
    int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* VoIPMetric);
    void SetCSRCStatus(bool include);
    int32_t SetCSRCs(const uint32_t* arrOfCSRC, uint8_t arrLength);
    // Address and port a legacy retransmission request names (port kept in network order).
    void SetRtxReceiverAddrQuor(uint32_t ipAddr, uint16_t rtpPort);

    // Builds and sends the packets of packetTypeFlags (RTCPPacketType bits).  0 or -1.
    int32_t SendRTCP(uint32_t packetTypeFlags, int32_t nackSize = 0, const uint16_t* nackList = nullptr,
                     bool repeat = false, uint64_t pictureID = 0, RTCPMethod rtcpMethod = kRtcpOff);

    int32_t SendToNetwork(const uint8_t* dataBuffer, uint16_t length);
    int32_t SendToNetwork(const uint8_t* dataBuffer, uint16_t length, uint32_t flags);

    // The compound NACK block: legacy requests covering the list, then one generic NACK;
    // nackString receives the list in text.  No SendRTCP path uses it (a NACK request is
    // never compound).  0, -1, or -2 when the buffer is full.
    int32_t BuildNACK(uint8_t* rtcpbuffer, int& pos, int32_t nackSize, const uint16_t* nackList,
                      std::string* nackString);

    // Sent packet counters.
    uint32_t NackCount() const;
    uint32_t PliCount() const;
    uint32_t FirCount() const;

private:
    struct ReceivedBlock {
        bool present;
        uint8_t fractionLost;
        uint32_t cumulativeLost;
        uint32_t extendedHighSeqNum;
        uint32_t jitter;
        uint32_t jitterTransmissionTimeOffset;
        uint32_t lastSR;
        uint32_t delaySinceLastSR;
    };

    void ResetState();
    bool TimeToSendRTCPReportLocked(bool sendKeyframeBeforeRTP) const;
    void ReadReceivedBlock(ReceivedBlock& block, bool reset, uint32_t& NTPsec, uint32_t& NTPfrac);
    void ScheduleNextReport();
    int32_t SendNackRequests(int32_t nackSize, const uint16_t* nackList);
    int32_t Deliver(const uint8_t* data, uint16_t length, bool withFlags, uint32_t flags);

    int32_t BuildSR(uint8_t* rtcpbuffer, int& pos, uint32_t NTPsec, uint32_t NTPfrac, const ReceivedBlock& received);
    int32_t BuildRR(uint8_t* rtcpbuffer, int& pos, uint32_t NTPsec, uint32_t NTPfrac, const ReceivedBlock& received);
    int32_t BuildReport(uint8_t* rtcpbuffer, int& pos, uint32_t NTPsec, uint32_t NTPfrac,
                        const ReceivedBlock& received, bool sr);
    int32_t AddReportBlocks(uint8_t* rtcpbuffer, int& pos, uint8_t& numberOfReportBlocks,
                            const ReceivedBlock& received);
    int32_t BuildSDEC(uint8_t* rtcpbuffer, int& pos);
    int32_t BuildExtendedJitterReport(uint8_t* rtcpbuffer, int& pos, uint32_t jitterTransmissionTimeOffset);
    int32_t BuildPLI(uint8_t* rtcpbuffer, int& pos);
    int32_t BuildFIR(uint8_t* rtcpbuffer, int& pos, bool repeat);
    int32_t BuildSLI(uint8_t* rtcpbuffer, int& pos, uint8_t pictureID);
    int32_t BuildRPSI(uint8_t* rtcpbuffer, int& pos, uint64_t pictureID, uint8_t payloadType);
    int32_t BuildREMB(uint8_t* rtcpbuffer, int& pos);
    int32_t BuildBYE(uint8_t* rtcpbuffer, int& pos);
    int32_t BuildAPP(uint8_t* rtcpbuffer, int& pos);
    int32_t BuildTMMBR(uint8_t* rtcpbuffer, int& pos);
    int32_t BuildTMMBN(uint8_t* rtcpbuffer, int& pos);
    int32_t BuildVoIPMetric(uint8_t* rtcpbuffer, int& pos);
    int32_t BuildRSQQuestQuor(uint8_t* rtcpbuffer, int& pos, int32_t nackSize, const uint16_t* nackList,
                              int32_t& sendSize);
    int32_t BuildNACKQuor(uint8_t* rtcpbuffer, int& pos, int32_t nackSize, const uint16_t* nackList,
                          std::string* nackString);
    int32_t BuildGenericNACK(uint8_t* rtcpbuffer, int& pos, int32_t nackSize, const uint16_t* nackList,
                             std::string* nackString, const char* caller);
    // True when size more bytes fit at pos; traces "%s invalid argument" with caller when
    // not (caller null: no trace).
    bool Fits(int pos, int size, const char* caller) const;

    int32_t _id;
    const bool _audio;
    Clock* const _clock;
    RandomSource* const _random;
    RTCPMethod _method;
    RtcpOwner* const _rtpRtcp;

    CriticalSectionWrapper* _criticalSectionTransport;
    Transport* _cbTransport;

    CriticalSectionWrapper* _criticalSectionRTCPSender;
    bool _usingNack;
    bool _sending;
    bool _sendTMMBN;
    bool _REMB;
    bool _sendREMB;
    bool _TMMBR;
    bool _IJ;

    int64_t _nextTimeToSendRTCP;
    uint32_t start_timestamp_;
    uint32_t last_rtp_timestamp_;
    int64_t last_frame_capture_time_ms_;
    uint32_t _SSRC;
    uint32_t _remoteSSRC;
    char _CNAME[256];

    std::map<uint32_t, RTCPReportBlock> _reportBlocks;
    std::map<uint32_t, RTCPHelp::RTCPCnameInformation> _csrcCNAMEs;

    int32_t _cameraDelayMS;

    uint32_t _lastSendReport[RTCP_NUMBER_OF_SR];
    uint32_t _lastRTCPTime[RTCP_NUMBER_OF_SR];

    uint8_t _CSRCs;
    uint32_t _CSRC[kRtpCsrcSize];
    bool _includeCSRCs;

    uint8_t _sequenceNumberFIR;

    uint8_t _lengthRembSSRC;
    std::vector<uint32_t> _rembSSRC;
    uint32_t _rembBitrate;

    TMMBRHelp _tmmbrHelp;
    uint32_t _tmmbr_Send;
    uint32_t _packetOH_Send;

    bool _appSend;
    uint8_t _appSubType;
    uint32_t _appName;
    std::vector<uint8_t> _appData;
    uint16_t _appLength;

    bool _xrSendVoIPMetric;
    RTCPVoIPMetric _xrVoIPMetric;

    uint32_t _nackCount;
    uint32_t _pliCount;
    uint32_t _fullIntraRequestCount;

    uint32_t _rtxReceiverIP;
    uint16_t _rtxReceiverPort;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_SENDER_H_
