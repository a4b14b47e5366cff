/*
 * Parses incoming RTCP compound packets into per-remote state and into a per-packet
 * RTCPPacketInformation, then turns that information into calls on the owner and observers.
 * IncomingRTCPPacket walks the parser under the receiver lock and dispatches each packet type to a
 * Handle method that consumes its items and sets flags in the info. TriggerCallbacksFromRTCPPacket
 * reads those flags and calls the owner directly and the observers under a separate feedback lock.
 * Per-remote state lives in three maps keyed by SSRC: receive records, report blocks and CNAMEs.
 * UpdateRTCPReceiveInformationTimers expires and later removes silent remotes. Most feedback is
 * taken only while the module is sending and only when it names the local SSRC.
 */
#include "webrtc/modules/rtp_rtcp/source/rtcp_receiver.h"

#include <string.h>

#include <algorithm>
#include <functional>

#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {

using namespace RTCPUtility;
using namespace RTCPHelp;

namespace {

// A silent remote is timed out after this long, and removed on the next pass.
const int64_t kReceiveInfoTimeoutMs = 25000;
// A repeated FIR with a new sequence number is taken only after this long.
const int64_t kMinFirIntervalMs = 17;
// TMMBR/TMMBN items taken from one packet at most.
const ptrdiff_t kMaxTmmbItemsPerPacket = 200;
// RTT samples averaged with falling weights before the weights stay fixed.
const uint32_t kRttAverageWindow = 29;

// An APP packet with this name and subtype carries a 64-bit value stored as the remote's epid; the
// capability pair below is read the same way but only while sending.
const uint32_t kAppNameEpid = 0x65706964;  // "epid"
const uint8_t kAppSubTypeEpid = 31;
const uint32_t kAppNameCapability = 0x71756F72;  // "quor"
const uint8_t kAppSubTypeCapability = 29;

// Reads eight bytes as a big-endian unsigned value: bytes 00 00 00 00 00 00 01 02 give 258. The
// caller must supply at least eight bytes.
uint64_t ReadUWord64(const uint8_t* p) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | p[i];
    return value;
}

// Trace text of the results that have a handler.
const char* ResultName(RTCPPacketTypes type) {
    // Returns null for types without a handler, so IncomingRTCPPacket writes no trace line here
    // for them and traces them as unknown instead.
    switch (type) {
        case kRtcpSrCode: return "RTCP: recv type=kRtcpSrCode";
        case kRtcpRrCode: return "RTCP: recv type=kRtcpRrCode";
        case kRtcpSdesCode: return "RTCP: recv type=kRtcpSdesCode";
        case kRtcpByeCode: return "RTCP: recv type=kRtcpByeCode";
        case kRtcpExtendedIjCode: return "RTCP: recv type=kRtcpExtendedIjCode";
        case kRtcpRtpfbNackCode: return "RTCP: recv type=kRtcpNackCode";
        case kRtcpPsfbPliCode: return "RTCP: recv type=kRtcpPsfbPliCode";
        case kRtcpPsfbRpsiCode: return "RTCP: recv type=kRtcpPsfbRpsiCode";
        case kRtcpPsfbSliCode: return "RTCP: recv type=kRtcpPsfbSliCode";
        case kRtcpPsfbAppCode: return "RTCP: recv type=kRtcpPsfbAppCode";
        case kRtcpRtpfbTmmbrCode: return "RTCP: recv type=kRtcpTmmbrCode";
        case kRtcpRtpfbTmmbnCode: return "RTCP: recv type=kRtcpTmmbnCode";
        case kRtcpPsfbFirCode: return "RTCP: recv type=kRtcpPsfbFirCode";
        case kRtcpRtpfbSrReqCode: return "RTCP: recv type=kRtcpSrReqCode";
        case kRtcpXrVoipMetricCode: return "RTCP: recv type=kRtcpXrVoipMetricCode";
        case kRtcpAppCode: return "RTCP: recv type=kRtcpAppCode";
        case kRtcpAppItemCode: return "RTCP: recv type=kRtcpAppItemCode";
        default: return nullptr;
    }
}

}  // namespace

// A null clock falls back to the real-time clock, so _clock is never null afterwards. Receiver
// state and the observer pointers have separate locks, so observer calls need not hold the
// receiver lock.
RTCPReceiver::RTCPReceiver(int32_t id, Clock* clock, RtcpOwner* owner)
    : _id(id),
      _clock(clock ? clock : Clock::GetRealTimeClock()),
      _method(kRtcpOff),
      _lastReceived(0),
      _rtpRtcp(owner),
      _criticalSectionFeedbacks(CriticalSectionWrapper::CreateCriticalSection()),
      _cbRtcpFeedback(nullptr),
      _cbRtcpBandwidthObserver(nullptr),
      _cbRtcpIntraFrameObserver(nullptr),
      _criticalSectionRTCPReceiver(CriticalSectionWrapper::CreateCriticalSection()),
      _SSRC(0),
      _remoteSSRC(0),
      _sending(false),
      _lastReceivedSRNTPsecs(0),
      _lastReceivedSRNTPfrac(0),
      _packetTimeOutMS(0),
      _lastReceivedRrMs(0),
      _lastIncreasedSequenceNumberMs(0),
      _rtt(0),
      _malformedBlocks(0) {
    // Zeroed sender info, with _lastReceivedSRNTPsecs of 0, stands for no SR received yet.
    memset(&_remoteSenderInfo, 0, sizeof(_remoteSenderInfo));
    Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "RTCPReceiver");
}

RTCPReceiver::~RTCPReceiver() {
    delete _criticalSectionRTCPReceiver;
    delete _criticalSectionFeedbacks;
    Trace::Add(kTraceMemory, kTraceRtpRtcp, _id, "%s deleted", "~RTCPReceiver");
}

void RTCPReceiver::ChangeUniqueId(int32_t id) { _id = id; }

RTCPMethod RTCPReceiver::Status() const {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    return _method;
}

int32_t RTCPReceiver::SetRTCPStatus(RTCPMethod method) {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    _method = method;
    return 0;
}

bool RTCPReceiver::Sending() const {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    return _sending;
}

int32_t RTCPReceiver::SetSendingStatus(bool sending) {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    _sending = sending;
    return 0;
}

// The receiver lock is released before the feedback lock is taken, so the two are not held
// together here; the intra-frame observer hears of the change only when the SSRC really differs.
void RTCPReceiver::SetSSRC(uint32_t ssrc) {
    uint32_t oldSSRC;
    {
        CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
        oldSSRC = _SSRC;
        _SSRC = ssrc;
    }
    CriticalSectionScoped lock(_criticalSectionFeedbacks);
    if (_cbRtcpIntraFrameObserver != nullptr && oldSSRC != ssrc) {
        _cbRtcpIntraFrameObserver->OnLocalSsrcChanged(oldSSRC, ssrc);
    }
}

int32_t RTCPReceiver::SetRemoteSSRC(uint32_t ssrc) {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    _remoteSSRC = ssrc;
    // Drops the previous remote's sender info, so SenderInfoReceived returns -1 until an SR from
    // the new remote is taken.
    memset(&_remoteSenderInfo, 0, sizeof(_remoteSenderInfo));
    _lastReceivedSRNTPsecs = 0;
    _lastReceivedSRNTPfrac = 0;
    return 0;
}

void RTCPReceiver::RegisterRtcpObservers(RtcpIntraFrameObserver* intraFrameCallback,
                                         RtcpBandwidthObserver* bandwidthCallback,
                                         RtcpFeedback* feedbackCallback) {
    CriticalSectionScoped lock(_criticalSectionFeedbacks);
    _cbRtcpIntraFrameObserver = intraFrameCallback;
    _cbRtcpBandwidthObserver = bandwidthCallback;
    _cbRtcpFeedback = feedbackCallback;
}

int32_t RTCPReceiver::SetPacketTimeout(uint32_t timeoutMS) {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    _packetTimeOutMS = timeoutMS;
    return 0;
}

int64_t RTCPReceiver::LastReceived() const {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    return _lastReceived;
}

// -1 when no remote has a record; otherwise the latest lastTimeReceived over all remotes,
// refreshed by each SR or RR that HandleSenderReceiverReport takes.
int64_t RTCPReceiver::LastReceivedReceiverReport() const {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    int64_t last = -1;
    for (const auto& entry : _receivedInfoMap) last = std::max(last, entry.second.lastTimeReceived);
    return last;
}

uint32_t RTCPReceiver::MalformedBlocks() const {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    return _malformedBlocks;
}

// The pointer points into a std::map and stays valid until that entry is erased by HandleBYE or
// UpdateRTCPReceiveInformationTimers, even though the lock is released on return.
RTCPReportBlockInformation* RTCPReceiver::GetReportBlockInformation(uint32_t remoteSSRC) {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    auto it = _receivedReportBlockMap.find(remoteSSRC);
    return it == _receivedReportBlockMap.end() ? nullptr : &it->second;
}

RTCPReceiveInformation* RTCPReceiver::GetReceiveInformation(uint32_t remoteSSRC) {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    auto it = _receivedInfoMap.find(remoteSSRC);
    return it == _receivedInfoMap.end() ? nullptr : &it->second;
}

RTCPCnameInformation* RTCPReceiver::GetCnameInformation(uint32_t remoteSSRC) {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    auto it = _receivedCnameMap.find(remoteSSRC);
    return it == _receivedCnameMap.end() ? nullptr : &it->second;
}

RTCPReportBlockInformation* RTCPReceiver::CreateReportBlockInformation(uint32_t remoteSSRC) {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    // operator[] default-constructs a block the first time an SSRC is seen, so this never returns
    // null.
    return &_receivedReportBlockMap[remoteSSRC];
}

// Finds or adds the record; only an addition is traced.
RTCPReceiveInformation* RTCPReceiver::CreateReceiveInformation(uint32_t remoteSSRC) {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    auto it = _receivedInfoMap.find(remoteSSRC);
    if (it != _receivedInfoMap.end()) return &it->second;
    Trace::Add(kTraceCritical, kTraceRtpRtcp, _id, "RTCP: send remote(add ssrc=%lu)",
               static_cast<unsigned long>(remoteSSRC));
    return &_receivedInfoMap[remoteSSRC];
}

RTCPCnameInformation* RTCPReceiver::CreateCnameInformation(uint32_t remoteSSRC) {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    return &_receivedCnameMap[remoteSSRC];
}

// Each out-pointer may be null and is then skipped; returns -1 when no report block exists for
// remoteSSRC.
int32_t RTCPReceiver::RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT,
                          uint16_t* maxRTT) const {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    auto it = _receivedReportBlockMap.find(remoteSSRC);
    if (it == _receivedReportBlockMap.end()) return -1;
    const RTCPReportBlockInformation& block = it->second;
    if (RTT) *RTT = block.RTT;
    if (avgRTT) *avgRTT = block.avgRTT;
    if (minRTT) *minRTT = block.minRTT;
    if (maxRTT) *maxRTT = block.maxRTT;
    return 0;
}

bool RTCPReceiver::ReportBlockReceived() const { return !_receivedReportBlockMap.empty(); }

// Gives the value stored by SetRTT only while no report block has arrived; after that it returns 0
// and per-remote figures come from RTT(remoteSSRC, ...).
uint16_t RTCPReceiver::RTT() const {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    return ReportBlockReceived() ? 0 : _rtt;
}

int32_t RTCPReceiver::SetRTT(uint16_t rtt) {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    // SetRTT is refused once any report block has been received.
    if (ReportBlockReceived()) return -1;
    _rtt = rtt;
    return 0;
}

int32_t RTCPReceiver::ResetRTT(uint32_t remoteSSRC) {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    RTCPReportBlockInformation* block = GetReportBlockInformation(remoteSSRC);
    if (block == nullptr) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "\tfailed to GetReportBlockInformation(%u)", remoteSSRC);
        return -1;
    }
    block->RTT = 0;
    block->avgRTT = 0;
    block->minRTT = 0;
    block->maxRTT = 0;
    return 0;
}

// Copies the remote's last SR timestamps and the local NTP time when it arrived; all are 0 before
// the first accepted SR.
int32_t RTCPReceiver::NTP(uint32_t* ReceivedNTPsecs, uint32_t* ReceivedNTPfrac, uint32_t* RTCPArrivalTimeSecs,
                          uint32_t* RTCPArrivalTimeFrac, uint32_t* rtcp_timestamp) const {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    if (ReceivedNTPsecs) *ReceivedNTPsecs = _remoteSenderInfo.NTPseconds;
    if (ReceivedNTPfrac) *ReceivedNTPfrac = _remoteSenderInfo.NTPfraction;
    if (RTCPArrivalTimeSecs) *RTCPArrivalTimeSecs = _lastReceivedSRNTPsecs;
    if (RTCPArrivalTimeFrac) *RTCPArrivalTimeFrac = _lastReceivedSRNTPfrac;
    if (rtcp_timestamp) *rtcp_timestamp = _remoteSenderInfo.RTPtimeStamp;
    return 0;
}

int32_t RTCPReceiver::SenderInfoReceived(RTCPSenderInfo* senderInfo) const {
    if (senderInfo == nullptr) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "SenderInfoReceived");
        return -1;
    }
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    // The arrival time is set only by an accepted SR, so 0 here means none has been taken since
    // construction or the last SetRemoteSSRC.
    if (_lastReceivedSRNTPsecs == 0) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "%s No received SR", "SenderInfoReceived");
        return -1;
    }
    *senderInfo = _remoteSenderInfo;
    return 0;
}

int32_t RTCPReceiver::StatisticsReceived(std::vector<RTCPReportBlock>* receiveBlocks) const {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    // Appends to the caller's vector without clearing it.
    for (const auto& entry : _receivedReportBlockMap) receiveBlocks->push_back(entry.second.remoteReceiveBlock);
    return 0;
}

// Builds one zero-filled summary per remote record; each part is copied only when its received
// flag is set, and the CNAME comes from the separate CNAME map. Keys already in remotes keep their
// old value, since emplace does not overwrite.
int32_t RTCPReceiver::RemoteReceived(std::map<uint32_t, RTCPReceiverInfo>* remotes) const {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    for (const auto& entry : _receivedInfoMap) {
        const RTCPReceiveInformation& record = entry.second;
        RTCPReceiverInfo summary;
        memset(&summary, 0, sizeof(summary));
        if (record.rembReceived) {
            summary.rembReceived = true;
            summary.rembMaxBitrate = record.rembMaxBitrate;
            summary.rembNumSSRC = record.rembNumSSRC;
            memcpy(summary.rembSSRC, record.rembSSRC, sizeof(summary.rembSSRC));
        }
        if (record.epidReceived) {
            summary.epidReceived = true;
            summary.epid = record.epid;
        }
        if (record.capReceived) {
            summary.capReceived = true;
            summary.capability = record.capability;
        }
        if (record.lossReceived) {
            summary.lossReceived = true;
            summary.fractionLost = record.fractionLost;
        }
        if (record.rttReceived) {
            summary.rttReceived = true;
            summary.avgRTT = record.avgRTT;
        }
        auto cname = _receivedCnameMap.find(entry.first);
        if (cname != _receivedCnameMap.end()) {
            summary.cnameReceived = true;
            CopyCName(summary.cname, cname->second.name);
        }
        remotes->emplace(entry.first, summary);
    }
    return 0;
}

int32_t RTCPReceiver::CNAME(uint32_t remoteSSRC, char cName[256]) const {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    auto it = _receivedCnameMap.find(remoteSSRC);
    if (it == _receivedCnameMap.end()) return -1;
    CopyCName(cName, it->second.name);
    return 0;
}

// Runs the whole compound packet under the receiver lock. Each handler must leave the parser on
// the next packet's type by iterating past its own items, since the loop reads PacketType() after
// it; types with no handler are stepped over here. Malformed block counts from the parser add to a
// running total.
int32_t RTCPReceiver::IncomingRTCPPacket(RTCPPacketInformation& info, RTCPParserV2* parser, uint64_t ms) {
    (void)ms;
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "RTCP: recv API");
    _lastReceived = _clock->TimeInMilliseconds();

    RTCPPacketTypes type = parser->Begin();
    while (type != kRtcpNotValidCode) {
        if (const char* name = ResultName(type)) Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "%s", name);
        switch (type) {
            case kRtcpSrCode:
            case kRtcpRrCode: HandleSenderReceiverReport(*parser, info); break;
            case kRtcpSdesCode: HandleSDES(*parser); break;
            case kRtcpByeCode: HandleBYE(*parser); break;
            case kRtcpExtendedIjCode: HandleIJ(*parser, info); break;
            case kRtcpRtpfbNackCode: HandleNACK(*parser, info); break;
            case kRtcpPsfbPliCode: HandlePLI(*parser, info); break;
            case kRtcpPsfbRpsiCode: HandleRPSI(*parser, info); break;
            case kRtcpPsfbSliCode: HandleSLI(*parser, info); break;
            case kRtcpPsfbAppCode: HandlePsfbApp(*parser, info); break;
            case kRtcpRtpfbTmmbrCode: HandleTMMBR(*parser, info); break;
            case kRtcpRtpfbTmmbnCode: HandleTMMBN(*parser, info); break;
            case kRtcpPsfbFirCode: HandleFIR(*parser, info); break;
            case kRtcpRtpfbSrReqCode: HandleSrReq(*parser, info); break;
            case kRtcpXrVoipMetricCode: HandleXRVOIPMetric(*parser, info); break;
            case kRtcpAppCode: HandleAPP(*parser, info); break;
            case kRtcpAppItemCode:
                // An APP item met outside HandleAPP is handled as a non-first item, so it adds
                // data but sets no epid or capability.
                HandleAPPItem(*parser, info, false);
                parser->Iterate();
                break;
            default:
                Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "RTCP: recv type=unknown(%u)",
                           static_cast<unsigned>(type));
                parser->Iterate();
                break;
        }
        type = parser->PacketType();
    }
    _malformedBlocks += parser->MalformedBlocks();
    return 0;
}

// Consumes every item of itemCode so the parser ends on the next packet even when not sending;
// while sending, each item sets flag and is passed to take, so a later item overwrites what an
// earlier one stored.
void RTCPReceiver::TakeItemsWhileSending(RTCPParserV2& parser, RTCPPacketInformation& info,
                                         RTCPPacketTypes itemCode, uint32_t flag,
                                         const std::function<void(const RTCPPacket&)>& take) {
    while (parser.Iterate() == itemCode) {
        if (!_sending) continue;
        info.rtcpPacketTypeFlags |= flag;
        take(parser.Packet());
    }
}

// Advances past all items of itemCode, leaving the parser on the next packet type.
void RTCPReceiver::SkipItems(RTCPParserV2& parser, RTCPPacketTypes itemCode) {
    while (parser.Iterate() == itemCode) {
    }
}

// Handles one SR or RR and all of its report blocks. An RR while not sending is dropped whole and
// creates no record; otherwise a receive record is ensured, info.remoteSSRC is set and either the
// SR or the RR flag is raised.
void RTCPReceiver::HandleSenderReceiverReport(RTCPParserV2& parser, RTCPPacketInformation& info) {
    const RTCPPacketTypes type = parser.PacketType();
    const RTCPPacket& packet = parser.Packet();
    const bool isSR = type == kRtcpSrCode;
    const uint32_t remoteSSRC = isSR ? packet.SR.SenderSSRC : packet.RR.SenderSSRC;
    const uint8_t blockNum = isSR ? packet.SR.NumberOfReportBlocks : packet.RR.NumberOfReportBlocks;
    Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "RTCP: recv %s(SSRC=%lu blockNum=%u)", isSR ? "SR" : "RR",
               static_cast<unsigned long>(remoteSSRC), blockNum);

    // A receiving module has no use for reports about its (absent) stream.
    if (!isSR && !_sending) {
        SkipItems(parser, kRtcpReportBlockItemCode);
        return;
    }
    info.remoteSSRC = remoteSSRC;
    CreateReceiveInformation(remoteSSRC);

    // Sender info is kept only from the configured remote SSRC and only while not sending; any
    // other SR, or any SR while sending, is flagged as an RR.
    if (isSR && remoteSSRC == _remoteSSRC && !_sending) {
        info.rtcpPacketTypeFlags |= kRtcpSr;
        info.ntp_secs = packet.SR.NTPMostSignificant;
        info.ntp_frac = packet.SR.NTPLeastSignificant;
        info.rtp_timestamp = packet.SR.RTPTimestamp;
        _remoteSenderInfo.NTPseconds = packet.SR.NTPMostSignificant;
        _remoteSenderInfo.NTPfraction = packet.SR.NTPLeastSignificant;
        _remoteSenderInfo.RTPtimeStamp = packet.SR.RTPTimestamp;
        _remoteSenderInfo.sendPacketCount = packet.SR.SenderPacketCount;
        _remoteSenderInfo.sendOctetCount = packet.SR.SenderOctetCount;
        // The local NTP time of arrival is stored for NTP() and SenderInfoReceived.
        _clock->CurrentNtp(_lastReceivedSRNTPsecs, _lastReceivedSRNTPfrac);
        Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "RTCP: recv SR(NTP(sec=%lu frac=%lu lsr=%lu) TS=%lu pkt=%lu byte=%lu)",
                   static_cast<unsigned long>(_remoteSenderInfo.NTPseconds),
                   static_cast<unsigned long>(_remoteSenderInfo.NTPfraction),
                   static_cast<unsigned long>((_remoteSenderInfo.NTPseconds << 16) | (_remoteSenderInfo.NTPfraction >> 16)),
                   static_cast<unsigned long>(_remoteSenderInfo.RTPtimeStamp),
                   static_cast<unsigned long>(_remoteSenderInfo.sendPacketCount),
                   static_cast<unsigned long>(_remoteSenderInfo.sendOctetCount));
    } else {
        info.rtcpPacketTypeFlags |= kRtcpRr;
    }

    // Every report block is consumed to keep the parser aligned, but handled only while sending.
    while (parser.Iterate() == kRtcpReportBlockItemCode) {
        if (_sending) HandleReportBlock(parser.Packet(), info, remoteSSRC);
    }
    // The record may have been removed while the lock was released for a report block.
    CreateReceiveInformation(remoteSSRC)->lastTimeReceived = _clock->TimeInMilliseconds();
}

// Stores one report block from remoteSSRC about the local stream, computes RTT from its LSR and
// DLSR fields when the owner knows that SR's send time, and records loss for RemoteReceived.
void RTCPReceiver::HandleReportBlock(const RTCPPacket& packet, RTCPPacketInformation& info, uint32_t remoteSSRC) {
    const RTCPPacketReportBlockItem item = packet.ReportBlockItem;
    Trace::Add(kTraceStream, kTraceRtpRtcp, _id,
               "RTCP: recv RR(mediaSSRC=%lu lost(frac=%u cum=%lu) extendSN=%lu jitter=%lu lsr(NTP=%lu delay=%lu))",
               static_cast<unsigned long>(item.SSRC), item.FractionLost,
               static_cast<unsigned long>(item.CumulativeNumOfPacketsLost),
               static_cast<unsigned long>(item.ExtendedHighestSequenceNumber), static_cast<unsigned long>(item.Jitter),
               static_cast<unsigned long>(item.LastSR), static_cast<unsigned long>(item.DelayLastSR));
    // Blocks about any other SSRC are traced and dropped.
    if (item.SSRC != _SSRC) return;

    // The sender takes its own lock, and it calls into this receiver under it.
    _criticalSectionRTCPReceiver->Leave();
    // Without an owner the send time is 0, which skips the RTT update below while loss, jitter and
    // sequence number are still stored.
    const uint32_t sendTimeMS = _rtpRtcp ? _rtpRtcp->SendTimeOfSendReport(item.LastSR) : 0;
    _criticalSectionRTCPReceiver->Enter();

    RTCPReportBlockInformation* reportBlock = CreateReportBlockInformation(remoteSSRC);
    if (reportBlock == nullptr) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "\tfailed to CreateReportBlockInformation(%u)", remoteSSRC);
        return;
    }
    const int64_t now = _clock->TimeInMilliseconds();
    _lastReceivedRrMs = now;

    RTCPReportBlock& block = reportBlock->remoteReceiveBlock;
    block.remoteSSRC = remoteSSRC;
    block.sourceSSRC = item.SSRC;
    block.fractionLost = item.FractionLost;
    block.cumulativeLost = item.CumulativeNumOfPacketsLost;
    block.jitter = item.Jitter;
    block.lastSR = item.LastSR;
    block.delaySinceLastSR = item.DelayLastSR;
    // The time of the last increase feeds RtcpRrSequenceNumberTimeout; the plain comparison means
    // a wrapped or lower number does not count as an increase.
    if (item.ExtendedHighestSequenceNumber > block.extendedHighSeqNum) _lastIncreasedSequenceNumberMs = now;
    block.extendedHighSeqNum = item.ExtendedHighestSequenceNumber;
    // remoteMaxJitter only ever grows.
    reportBlock->remoteMaxJitter = std::max(reportBlock->remoteMaxJitter, item.Jitter);

    RTCPReceiveInformation* record = CreateReceiveInformation(remoteSSRC);
    uint16_t rtt = 0;
    if (sendTimeMS != 0) {
        uint32_t secs;
        uint32_t frac;
        _clock->CurrentNtp(secs, frac);
        const uint32_t receiveTimeMS = NtpToMs(secs, frac);
        const uint32_t delay = item.DelayLastSR;
        // DelayLastSR counts 1/65536 s: 0x00018000 gives 1*1000 + (0x8000*1000 >> 16) = 1500 ms.
        const uint32_t delayMS = (delay >> 16) * 1000 + (((delay & 0xFFFF) * 1000) >> 16);
        // Example: arrival at 10000 ms, delay 1500 ms, SR sent at 8000 ms gives 500. The unsigned
        // difference cast to signed lets a negative result show as negative, and the clamp keeps
        // rtt within 1..65535, so 0 never stands for a real sample.
        const int32_t measured = static_cast<int32_t>(receiveTimeMS - delayMS - sendTimeMS);
        rtt = static_cast<uint16_t>(std::clamp<int32_t>(measured, 1, UINT16_MAX));

        if (rtt > reportBlock->maxRTT) reportBlock->maxRTT = rtt;
        // minRTT of 0 stands for unset; rtt is at least 1 here.
        if (reportBlock->minRTT == 0 || rtt < reportBlock->minRTT) reportBlock->minRTT = rtt;
        reportBlock->RTT = rtt;
        // Sample n+1 weighs 1/(n+1) until n passes 29, giving a plain mean of the first 30
        // samples; after that each new sample weighs 1/30. Example: average 100 after one sample,
        // new rtt 200: weight 1/2 gives 150.
        const uint32_t n = reportBlock->numAverageCalcs;
        if (n == 0) {
            reportBlock->avgRTT = rtt;
        } else {
            const double weight = n <= kRttAverageWindow ? static_cast<double>(n) / (n + 1)
                                                         : static_cast<double>(kRttAverageWindow) / (kRttAverageWindow + 1);
            const double sum = weight * reportBlock->avgRTT + (1.0 - weight) * rtt;
            reportBlock->avgRTT = static_cast<uint16_t>(sum + 0.5);
        }
        ++reportBlock->numAverageCalcs;
        record->rttReceived = true;
        record->avgRTT = reportBlock->avgRTT;
        Trace::Add(kTraceStream, kTraceRtpRtcp, _id,
                   "RTCP: recv RR(r=%lu s=%lu local(rr=%lu sr=%lu delay=%lu) rtt(cur=%u min=%u max=%u avg=%u num=%lu))",
                   static_cast<unsigned long>(remoteSSRC), static_cast<unsigned long>(item.SSRC),
                   static_cast<unsigned long>(receiveTimeMS), static_cast<unsigned long>(sendTimeMS),
                   static_cast<unsigned long>(delayMS), rtt, reportBlock->minRTT, reportBlock->maxRTT,
                   reportBlock->avgRTT, static_cast<unsigned long>(reportBlock->numAverageCalcs));
    }

    // rtt is passed as 0 when no send time was found.
    info.AddReportInfo(item.FractionLost, rtt, item.ExtendedHighestSequenceNumber, item.Jitter);
    Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "RTCP: recv RR(r=%lu s=%lu loss(frac=%u cum=%lu))",
               static_cast<unsigned long>(remoteSSRC), static_cast<unsigned long>(item.SSRC), item.FractionLost,
               static_cast<unsigned long>(item.CumulativeNumOfPacketsLost));
    record->lossReceived = true;
    record->fractionLost = item.FractionLost;
}

// Each chunk creates or overwrites the CNAME for its sender SSRC, even for an SSRC that has no
// receive record.
void RTCPReceiver::HandleSDES(RTCPParserV2& parser) {
    while (parser.Iterate() == kRtcpSdesChunkCode) {
        const RTCPPacketSDESCName& chunk = parser.Packet().CName;
        RTCPCnameInformation* cname = CreateCnameInformation(chunk.SenderSSRC);
        CopyCName(cname->name, chunk.CName);
    }
}

// Report block and CNAME go at once; the receive record is only marked, and
// UpdateRTCPReceiveInformationTimers erases it after it has timed out. A BYE from an unknown SSRC
// changes nothing else.
void RTCPReceiver::HandleBYE(RTCPParserV2& parser) {
    const uint32_t ssrc = parser.Packet().BYE.SenderSSRC;
    _receivedReportBlockMap.erase(ssrc);
    _receivedCnameMap.erase(ssrc);
    RTCPReceiveInformation* record = GetReceiveInformation(ssrc);
    if (record != nullptr) {
        record->readyForDelete = true;
        Trace::Add(kTraceCritical, kTraceRtpRtcp, _id, "RTCP: send remote(bye ssrc=%lu)",
                   static_cast<unsigned long>(ssrc));
    }
    parser.Iterate();
}

// When RtpAdaptorQuor() is true, a NACK is taken only while sending and only when it names the
// local SSRC or has isQuorAdaptorRtx set; otherwise any NACK naming the local SSRC is taken. A
// rejected NACK is skipped whole.
int32_t RTCPReceiver::HandleNACK(RTCPParserV2& parser, RTCPPacketInformation& info) {
    const RTCPPacketRTPFBNACK& nack = parser.Packet().NACK;
    const bool aboutUs = nack.MediaSSRC == _SSRC;
    // Legacy retransmission requests name no media SSRC of ours; only a sender resends.
    const bool accepted = RtpAdaptorQuor() ? _sending && (aboutUs || nack.isQuorAdaptorRtx) : aboutUs;
    if (!accepted) {
        SkipItems(parser, kRtcpRtpfbNackItemCode);
        return 0;
    }
    while (parser.Iterate() == kRtcpRtpfbNackItemCode) {
        const RTCPPacketRTPFBNACKItem& item = parser.Packet().NACKItem;
        info.AddNACKPacket(item.PacketID);
        // Each set bit i adds PacketID+i+1, wrapping at 16 bits: PacketID 100 with mask 0x0005
        // adds 100, 101 and 103.
        for (int bit = 0; bit < 16; ++bit) {
            if (item.BitMask & (1u << bit)) info.AddNACKPacket(static_cast<uint16_t>(item.PacketID + bit + 1));
        }
    }
    // The flag is raised even when no items followed; TriggerCallbacksFromRTCPPacket also checks
    // the list is non-empty.
    info.rtcpPacketTypeFlags |= kRtcpNack;
    return 0;
}

void RTCPReceiver::HandlePLI(RTCPParserV2& parser, RTCPPacketInformation& info) {
    // Flagged only while sending and when addressed to the local SSRC; one Iterate moves past the
    // PLI.
    if (_sending && parser.Packet().PLI.MediaSSRC == _SSRC) info.rtcpPacketTypeFlags |= kRtcpPli;
    parser.Iterate();
}

void RTCPReceiver::HandleSLI(RTCPParserV2& parser, RTCPPacketInformation& info) {
    // Only the last SLI item's picture ID reaches the observer.
    TakeItemsWhileSending(parser, info, kRtcpPsfbSliItemCode, kRtcpSli,
                          [&info](const RTCPPacket& item) { info.sliPictureId = item.SLIItem.PictureId; });
}

void RTCPReceiver::HandleRPSI(RTCPParserV2& parser, RTCPPacketInformation& info) {
    // The bit string follows as a second result of the same type.
    if (parser.Iterate() != kRtcpPsfbRpsiCode) return;
    const RTCPPacketPSFBRPSI& rpsi = parser.Packet().RPSI;
    if (_sending) {
        info.rtcpPacketTypeFlags |= kRtcpRpsi;
        // The picture ID is taken only when the bit count is whole bytes; the byte count is capped
        // at the array size and each byte gives its low 7 bits: 0x81 0x05 give (1 << 7) | 5 = 133.
        if (rpsi.NumberOfValidBits % 8 == 0) {
            const size_t bytes = std::min<size_t>(rpsi.NumberOfValidBits / 8, sizeof(rpsi.NativeBitString));
            uint64_t pictureId = 0;
            for (size_t i = 0; i < bytes; ++i) pictureId = (pictureId << 7) | (rpsi.NativeBitString[i] & 0x7F);
            info.rpsiPictureId = pictureId;
        }
    }
    // Moves past the bit-string result to the next packet.
    parser.Iterate();
}

// The sender's record is looked up once, before the items. Without a record every matching item
// raises the flag with no repeat check.
void RTCPReceiver::HandleFIR(RTCPParserV2& parser, RTCPPacketInformation& info) {
    RTCPReceiveInformation* record = GetReceiveInformation(parser.Packet().FIR.SenderSSRC);
    while (parser.Iterate() == kRtcpPsfbFirItemCode) {
        const RTCPPacketPSFBFIRItem& item = parser.Packet().FIRItem;
        // An item SSRC of 0 is accepted as addressed to this module.
        if (!_sending || (item.SSRC != 0 && item.SSRC != _SSRC)) continue;
        if (record == nullptr) {
            info.rtcpPacketTypeFlags |= kRtcpFir;
            continue;
        }
        // A repeated request (same number, or too soon after the last) asks for nothing new.
        const int64_t now = _clock->TimeInMilliseconds();
        // Example: last request at 1000 ms with number 4; an item numbered 5 at 1010 ms is ignored
        // (10 is not above 17), while number 5 at 1020 ms is taken.
        if (item.CommandSequenceNumber != record->lastFIRSequenceNumber &&
            now - record->lastFIRRequest > kMinFirIntervalMs) {
            record->lastFIRRequest = now;
            record->lastFIRSequenceNumber = item.CommandSequenceNumber;
            info.rtcpPacketTypeFlags |= kRtcpFir;
        }
    }
}

// Expects a REMB header and then one REMB item; any other result returns with the parser left on
// it, so the dispatch loop treats it as the next packet. The REMB is taken only while sending, and
// the record copy needs a record made by an earlier SR or RR.
void RTCPReceiver::HandlePsfbApp(RTCPParserV2& parser, RTCPPacketInformation& info) {
    const RTCPPacketPSFBAPP app = parser.Packet().PSFBAPP;
    RTCPReceiveInformation* record = GetReceiveInformation(app.SenderSSRC);
    Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "RTCP: recv PSFB(SSRC=%lu mediaSSRC=%ld)",
               static_cast<unsigned long>(app.SenderSSRC), static_cast<long>(app.MediaSSRC));
    if (parser.Iterate() != kRtcpPsfbRembCode) return;
    if (parser.Iterate() != kRtcpPsfbRembItemCode) return;
    const RTCPPacketPSFBREMBItem& remb = parser.Packet().REMBItem;
    if (_sending) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "RTCP: recv REMB(bitrate=%lu mediaSSRC(num=%u first=%lu))",
                   static_cast<unsigned long>(remb.BitRate), remb.NumberOfSSRCs,
                   static_cast<unsigned long>(remb.NumberOfSSRCs > 0 ? remb.SSRCs[0] : 0));
        info.rtcpPacketTypeFlags |= kRtcpRemb;
        info.remoteSSRC = remb.SenderSSRC;
        info.rembMaxBitrate = remb.BitRate;
        info.rembNumSSRC = remb.NumberOfSSRCs;
        // The whole SSRC array is copied, whatever NumberOfSSRCs says.
        memcpy(info.rembSSRC, remb.SSRCs, sizeof(info.rembSSRC));
        if (record != nullptr) {
            record->rembReceived = true;
            record->rembMaxBitrate = remb.BitRate;
            record->rembNumSSRC = remb.NumberOfSSRCs;
            memcpy(record->rembSSRC, remb.SSRCs, sizeof(record->rembSSRC));
        }
    }
    parser.Iterate();
}

// Requests are taken only while sending and only from a remote that already has a receive record;
// otherwise all items are skipped.
void RTCPReceiver::HandleTMMBR(RTCPParserV2& parser, RTCPPacketInformation& info) {
    const RTCPPacketRTPFBTMMBR tmmbr = parser.Packet().TMMBR;
    RTCPReceiveInformation* record = GetReceiveInformation(tmmbr.SenderSSRC);
    if (record == nullptr || !_sending) {
        SkipItems(parser, kRtcpRtpfbTmmbrItemCode);
        return;
    }
    // A nonzero media SSRC in the header names the requester; otherwise the packet's sender does.
    const uint32_t requestingSSRC = tmmbr.MediaSSRC != 0 ? tmmbr.MediaSSRC : tmmbr.SenderSSRC;
    // The set is sized from the parser's LengthLeft()/8, capped at 200 items per packet: 64 left
    // gives room for 8.
    const ptrdiff_t items = std::min(parser.LengthLeft() / 8, kMaxTmmbItemsPerPacket);
    record->VerifyAndAllocateTMMBRSet(static_cast<uint32_t>(items));
    const int64_t now = _clock->TimeInMilliseconds();
    while (parser.Iterate() == kRtcpRtpfbTmmbrItemCode) {
        const RTCPPacketRTPFBTMMBRItem& item = parser.Packet().TMMBRItem;
        // Items for another SSRC or with a zero bitrate are dropped.
        if (item.SSRC != _SSRC || item.MaxTotalMediaBitRate == 0) continue;
        record->InsertTMMBRItem(requestingSSRC, item, now);
        info.rtcpPacketTypeFlags |= kRtcpTmmbr;
    }
}

void RTCPReceiver::HandleTMMBN(RTCPParserV2& parser, RTCPPacketInformation& info) {
    RTCPReceiveInformation* record = GetReceiveInformation(parser.Packet().TMMBN.SenderSSRC);
    // Bounding-set notices are taken only while not sending and only from a remote with a record;
    // the flag is raised even if no items follow.
    if (record == nullptr || _sending) {
        SkipItems(parser, kRtcpRtpfbTmmbnItemCode);
        return;
    }
    info.rtcpPacketTypeFlags |= kRtcpTmmbn;
    const ptrdiff_t items = std::min(parser.LengthLeft() / 8, kMaxTmmbItemsPerPacket);
    record->VerifyAndAllocateBoundingSet(static_cast<uint32_t>(items));
    TMMBRSet& set = record->TmmbnBoundingSet;
    while (parser.Iterate() == kRtcpRtpfbTmmbnItemCode) {
        // Items beyond the allocated size are consumed but dropped.
        if (set.lengthOfSet() >= set.sizeOfSet()) continue;
        const RTCPPacketRTPFBTMMBNItem& item = parser.Packet().TMMBNItem;
        set.AddEntry(item.MaxTotalMediaBitRate, item.MeasuredOverhead, item.SSRC);
    }
}

void RTCPReceiver::HandleSrReq(RTCPParserV2& parser, RTCPPacketInformation& info) {
    // Flagged only while sending; the owner is then asked to send a report.
    if (_sending) info.rtcpPacketTypeFlags |= kRtcpSrReq;
    parser.Iterate();
}

void RTCPReceiver::HandleIJ(RTCPParserV2& parser, RTCPPacketInformation& info) {
    // Each extended jitter item overwrites interArrivalJitter while sending, so the last one wins.
    TakeItemsWhileSending(parser, info, kRtcpExtendedIjItemCode, kRtcpTransmissionTimeOffset,
                          [&info](const RTCPPacket& item) {
                              info.interArrivalJitter = item.ExtendedJitterReportItem.Jitter;
                          });
}

void RTCPReceiver::HandleXRVOIPMetric(RTCPParserV2& parser, RTCPPacketInformation& info) {
    const RTCPPacketXRVOIPMetricItem& item = parser.Packet().XRVOIPMetricItem;
    // A VoIP metric block counts only while sending and when it reports on the local SSRC.
    if (_sending && item.SSRC == _SSRC) {
        info.AddVoIPMetric(&item);
        info.rtcpPacketTypeFlags |= kRtcpXrVoipMetric;
    }
    parser.Iterate();
}

// The header's name and subtype are flagged whether or not the module is sending; every item's
// data is appended, and only the first item may set epid or capability.
void RTCPReceiver::HandleAPP(RTCPParserV2& parser, RTCPPacketInformation& info) {
    const RTCPPacketAPP& app = parser.Packet().APP;
    info.rtcpPacketTypeFlags |= kRtcpApp;
    info.applicationSubType = app.SubType;
    info.applicationName = app.Name;
    bool first = true;
    while (parser.Iterate() == kRtcpAppItemCode) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "%s", ResultName(kRtcpAppItemCode));
        HandleAPPItem(parser, info, first);
        first = false;
    }
}

// The first eight bytes of a first item are read as a 64-bit value when name and subtype match;
// the epid is taken in any state, the capability only while sending, and both need an existing
// receive record.
void RTCPReceiver::HandleAPPItem(RTCPParserV2& parser, RTCPPacketInformation& info, bool first) {
    const RTCPPacketAPP& app = parser.Packet().APP;
    info.AddApplicationData(app.Data, app.Size);
    if (!first || app.Size < 8) return;
    const uint64_t value = ReadUWord64(app.Data);
    if (app.Name == kAppNameEpid && app.SubType == kAppSubTypeEpid) {
        RTCPReceiveInformation* record = GetReceiveInformation(app.SenderSSRC);
        if (record != nullptr) {
            record->epidReceived = true;
            record->epid = value;
        }
    } else if (app.Name == kAppNameCapability && app.SubType == kAppSubTypeCapability && _sending) {
        RTCPReceiveInformation* record = GetReceiveInformation(app.SenderSSRC);
        if (record != nullptr) {
            record->capReceived = true;
            record->capability = value;
        }
    }
}

// Turns the flags one packet raised into calls, holding the receiver lock only to read the local
// SSRC. TMMBR first recomputes the bounding set; SR requests and NACK lists go straight to the
// owner with no lock held; observer calls run under the feedback lock, so registration cannot
// change during dispatch.
void RTCPReceiver::TriggerCallbacksFromRTCPPacket(RTCPPacketInformation& info) {
    const uint32_t flags = info.rtcpPacketTypeFlags;
    if (flags & kRtcpTmmbr) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "SIG [RTCP] Incoming TMMBR to id:%d", _id);
        // Called without the receiver lock; TMMBRReceived takes it itself.
        UpdateTMMBR();
    }
    uint32_t localSSRC;
    {
        CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
        localSSRC = _SSRC;
    }
    if ((flags & kRtcpSrReq) && _rtpRtcp) _rtpRtcp->OnRequestSendReport();
    if ((flags & kRtcpNack) && !info.nackSequenceNumbers.empty() && _rtpRtcp) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "SIG [RTCP] Incoming NACK length:%d",
                   static_cast<int>(info.nackSequenceNumbers.size()));
        _rtpRtcp->OnReceivedNACK(info.nackSequenceNumbers);
    }

    CriticalSectionScoped lock(_criticalSectionFeedbacks);
    if (_cbRtcpIntraFrameObserver != nullptr) {
        if (flags & (kRtcpPli | kRtcpFir)) {
            Trace::Add(kTraceStream, kTraceRtpRtcp, _id,
                       (flags & kRtcpPli) ? "SIG [RTCP] Incoming PLI from SSRC:0x%x" : "SIG [RTCP] Incoming FIR from SSRC:0x%x",
                       info.remoteSSRC);
            // PLI and FIR together still lead to a single intra-frame request for the local SSRC.
            _cbRtcpIntraFrameObserver->OnReceivedIntraFrameRequest(localSSRC);
        }
        if (flags & kRtcpSli) _cbRtcpIntraFrameObserver->OnReceivedSLI(localSSRC, info.sliPictureId);
        if (flags & kRtcpRpsi) _cbRtcpIntraFrameObserver->OnReceivedRPSI(localSSRC, info.rpsiPictureId);
    }
    if (_cbRtcpBandwidthObserver != nullptr) {
        if (flags & kRtcpRemb) _cbRtcpBandwidthObserver->OnReceivedEstimatedBitrate(info.remoteSSRC, info.rembMaxBitrate);
        // The receiver-report call needs info.reportBlock, so an SR or RR without a block about
        // the local SSRC does not reach it.
        if ((flags & (kRtcpSr | kRtcpRr)) && info.reportBlock) {
            _cbRtcpBandwidthObserver->OnReceivedRtcpReceiverReport(
                info.remoteSSRC, info.fractionLost, info.roundTripTime, info.lastReceivedExtendedHighSeqNum,
                static_cast<uint32_t>(_clock->TimeInMilliseconds()));
        }
    }
    if (_cbRtcpFeedback != nullptr) {
        // Any packet without an accepted SR flag, even one holding only feedback, produces
        // OnReceiveReportReceived.
        if (flags & kRtcpSr) {
            _cbRtcpFeedback->OnSendReportReceived(_id, info.remoteSSRC, info.ntp_secs, info.ntp_frac,
                                                  info.rtp_timestamp);
        } else {
            _cbRtcpFeedback->OnReceiveReportReceived(_id, info.remoteSSRC);
        }
        if ((flags & kRtcpXrVoipMetric) && info.VoIPMetric) {
            _cbRtcpFeedback->OnXRVoIPMetricReceived(_id, info.VoIPMetric.get());
        }
        if (flags & kRtcpApp) {
            _cbRtcpFeedback->OnApplicationDataReceived(_id, info.applicationSubType, info.applicationName,
                                                       info.applicationLength, info.applicationData.data());
        }
    }
}

// True once when no report block about the local SSRC has arrived for three RTCP intervals, then
// disarmed until the next block. Example: interval 1000 ms, last block at 5000: true on the first
// call after 8000.
bool RTCPReceiver::RtcpRrTimeout(int64_t rtcp_interval_ms) {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    if (_lastReceivedRrMs == 0) return false;
    if (_clock->TimeInMilliseconds() <= _lastReceivedRrMs + 3 * rtcp_interval_ms) return false;
    _lastReceivedRrMs = 0;
    return true;
}

// Same rule for the highest sequence number, which must have increased within three intervals.
bool RTCPReceiver::RtcpRrSequenceNumberTimeout(int64_t rtcp_interval_ms) {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    if (_lastIncreasedSequenceNumberMs == 0) return false;
    if (_clock->TimeInMilliseconds() <= _lastIncreasedSequenceNumberMs + 3 * rtcp_interval_ms) return false;
    _lastIncreasedSequenceNumberMs = 0;
    return true;
}

// Two-step expiry: a record silent for over 25 s has its TMMBR set cleared, its time zeroed and is
// marked; a later call erases records with time 0 and the mark, together with their report block
// and CNAME. Returns true when any record timed out, so the TMMBR bounding set can be recomputed.
bool RTCPReceiver::UpdateRTCPReceiveInformationTimers() {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    bool updateBoundingSet = false;
    const int64_t now = _clock->TimeInMilliseconds();
    for (auto it = _receivedInfoMap.begin(); it != _receivedInfoMap.end();) {
        RTCPReceiveInformation& record = it->second;
        if (record.lastTimeReceived != 0) {
            if (now - record.lastTimeReceived > kReceiveInfoTimeoutMs) {
                record.ClearTMMBRSet();
                record.lastTimeReceived = 0;
                record.readyForDelete = true;
                Trace::Add(kTraceCritical, kTraceRtpRtcp, _id, "RTCP: send remote(timeout ssrc=%lu)",
                           static_cast<unsigned long>(it->first));
                updateBoundingSet = true;
            }
            ++it;
        } else if (record.readyForDelete) {
            const uint32_t ssrc = it->first;
            _receivedReportBlockMap.erase(ssrc);
            _receivedCnameMap.erase(ssrc);
            it = _receivedInfoMap.erase(it);
            Trace::Add(kTraceCritical, kTraceRtpRtcp, _id, "RTCP: send remote(remove ssrc=%lu)",
                       static_cast<unsigned long>(ssrc));
        } else {
            ++it;
        }
    }
    return updateBoundingSet;
}

// Off when the timeout is 0 or nothing has arrived. Zeroing _lastReceived makes the callback fire
// once per silence until the next packet re-arms it. Example: timeout 5000, last packet at 1000:
// fires on the first call after 6000.
void RTCPReceiver::PacketTimeout() {
    {
        CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
        if (_packetTimeOutMS == 0 || _lastReceived == 0) return;
        if (_clock->TimeInMilliseconds() - _lastReceived <= static_cast<int64_t>(_packetTimeOutMS)) return;
        _lastReceived = 0;
    }
    CriticalSectionScoped lock(_criticalSectionFeedbacks);
    if (_cbRtcpFeedback != nullptr) _cbRtcpFeedback->OnRTCPPacketTimeout(_id);
}

// With no candidate set, returns accNumCandidates plus the count of stored TMMBR entries over all
// remotes. With one, copies entries through GetTMMBRSet, counting each success in num and stopping
// at size, and returns num. -1 when no remote exists.
int32_t RTCPReceiver::TMMBRReceived(uint32_t size, uint32_t accNumCandidates, TMMBRSet* candidateSet) {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    if (_receivedInfoMap.empty()) return -1;
    uint32_t num = accNumCandidates;
    if (candidateSet == nullptr) {
        for (const auto& entry : _receivedInfoMap) num += entry.second.TmmbrSet.lengthOfSet();
        return static_cast<int32_t>(num);
    }
    const int64_t now = _clock->TimeInMilliseconds();
    for (auto& entry : _receivedInfoMap) {
        RTCPReceiveInformation& record = entry.second;
        uint32_t i = 0;
        while (i < record.TmmbrSet.lengthOfSet() && num < size) {
            const uint32_t before = record.TmmbrSet.lengthOfSet();
            if (record.GetTMMBRSet(i, num, candidateSet, now) == 0) {
                ++num;
                ++i;
            } else if (record.TmmbrSet.lengthOfSet() == before) {
                ++i;
            }
            // An expired entry was removed: the next one has moved to index i.
        }
    }
    return static_cast<int32_t>(num);
}

// Copies the bounding set last received from the configured remote into boundingSetRec, allocated
// one larger than needed, and sets tmmbrOwner when any entry names the local SSRC. It never clears
// tmmbrOwner, so the caller must initialise it. Returns the entry count, 0 for an empty set, -1
// without a record.
int32_t RTCPReceiver::BoundingSet(bool& tmmbrOwner, TMMBRSet* boundingSetRec) {
    CriticalSectionScoped lock(_criticalSectionRTCPReceiver);
    auto it = _receivedInfoMap.find(_remoteSSRC);
    if (it == _receivedInfoMap.end()) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s failed to get RTCPReceiveInformation", "BoundingSet");
        return -1;
    }
    const TMMBRSet& set = it->second.TmmbnBoundingSet;
    if (set.lengthOfSet() == 0) return 0;
    boundingSetRec->VerifyAndAllocateSet(set.lengthOfSet() + 1);
    for (uint32_t i = 0; i < set.lengthOfSet(); ++i) {
        if (set.Ssrc(i) == _SSRC) tmmbrOwner = true;
        boundingSetRec->SetEntry(i, set.Tmmbr(i), set.PacketOH(i), set.Ssrc(i));
    }
    return static_cast<int32_t>(set.lengthOfSet());
}

// Two passes over stored requests: the first counts them, the second fills a candidate set of
// exactly that size; no requests still resets the candidate set to size 0.
int32_t RTCPReceiver::UpdateTMMBR() {
    const int32_t size = TMMBRReceived(0, 0, nullptr);
    if (size > 0) {
        TMMBRSet* candidateSet = VerifyAndAllocateCandidateSet(static_cast<uint32_t>(size));
        TMMBRReceived(static_cast<uint32_t>(size), 0, candidateSet);
    } else {
        VerifyAndAllocateCandidateSet(0);
    }
    TMMBRSet* boundingSet = nullptr;
    const int32_t numBoundingSet = FindTMMBRBoundingSet(boundingSet);
    if (numBoundingSet == -1) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "Failed to find TMMBR bounding set.");
        return -1;
    }
    // The owner receives the bounding set even when it is empty, before the early return for 0.
    if (_rtpRtcp) _rtpRtcp->SetTMMBN(boundingSet);
    if (numBoundingSet == 0) return 0;
    uint32_t bitrateKbit = 0;
    // The minimum bitrate is computed here but only traced, and only when a bandwidth observer is
    // registered.
    if (CalcMinBitRate(&bitrateKbit)) {
        CriticalSectionScoped lock(_criticalSectionFeedbacks);
        if (_cbRtcpBandwidthObserver != nullptr) {
            Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "Set TMMBR request:%d kbps", static_cast<int>(bitrateKbit));
        }
    }
    return 0;
}

}  // namespace webrtc
