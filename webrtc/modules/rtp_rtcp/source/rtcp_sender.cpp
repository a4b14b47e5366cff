/*
 * Builds and sends this module's outgoing RTCP. Setters store configuration and one-shot items
 * under _criticalSectionRTCPSender; SendRTCP decides which blocks go (the asked flags plus, in
 * compound mode, pending items and an SR or RR), reads reception statistics from the owner, and
 * writes the blocks in a fixed order into one stack buffer. Each Build function advances pos and
 * returns 0, -1 to abort the whole send, or -2 when the buffer is full, in which case what is
 * already built still leaves. Deliver hands the buffer to the transport, read under a separate
 * lock. ScheduleNextReport sets the next due time that TimeToSendRTCPReport polls, and BuildSR
 * keeps a history of sent SR times for matching LSR values.
 */
#include "webrtc/modules/rtp_rtcp/source/rtcp_sender.h"

#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <functional>

#include "webrtc/modules/rtp_rtcp/source/rtcp_utility.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/random.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/system_wrappers/interface/trace_event.h"

namespace webrtc {

using ModuleRTPUtility::AssignUWord16ToBuffer;
using ModuleRTPUtility::AssignUWord24ToBuffer;
using ModuleRTPUtility::AssignUWord32ToBuffer;

namespace {

// First report after RTCP is switched on, and after an SSRC change.
const int64_t kFirstReportDelayMs = 500;
const int64_t kSsrcChangeReportDelayMs = 100;
// A video module asks this much early before a key frame.
const int64_t kKeyFrameReportAdvanceMs = 100;
// Base report interval; audio and slow video draw from 1000 to about 1500 ms around it.
const int64_t kMinReportIntervalMs = 1000;
const uint32_t kVideoFrequencyHz = 90000;
// Byte sizes: a report block is six words; an SR is 4 header, 24 sender info and one block (52);
// an RR is 8 plus one block (32); a generic NACK is 12 plus one 4-byte item (16).
const int kReportBlockSize = 24;
const int kSrSize = 52;  // header and one report block
const int kRrSize = 32;
const int kGenericNackMinSize = 16;
const int kMaxGenericNackItems = 253;
const int32_t kMaxCameraDelayMs = 1000;

// Writes the 32-bit bitrate word of a TMMBR/TMMBN item: exponent, 17-bit mantissa and
// 9-bit overhead.
void WriteTmmbBitrate(uint8_t* buffer, uint32_t bitrateKbit, uint32_t packetOH) {
    // Computed in 64 bits: the largest 32-bit kbit value times 1000 would overflow 32 bits.
    const uint64_t bitrate = static_cast<uint64_t>(bitrateKbit) * 1000;
    uint32_t exponent = 0;
    while (exponent < 63 && bitrate > (131071ULL << exponent)) ++exponent;
    // The loop has picked the smallest exponent leaving a 17-bit mantissa. Example: 500 kbit is
    // 500000 bit/s; 500000 > 262142 but not > 524284, so exponent 2 and mantissa 125000.
    const uint32_t mantissa = static_cast<uint32_t>(bitrate >> exponent);
    // Byte 0 holds six exponent bits and the mantissa's top two, bytes 1-2 the remaining 15
    // mantissa bits, and the low bit of byte 2 with byte 3 the 9-bit overhead.
    buffer[0] = static_cast<uint8_t>((exponent << 2) + ((mantissa >> 15) & 0x03));
    buffer[1] = static_cast<uint8_t>(mantissa >> 7);
    buffer[2] = static_cast<uint8_t>(((mantissa << 1) & 0xFF) + ((packetOH >> 8) & 0x01));
    buffer[3] = static_cast<uint8_t>(packetOH);
}

// The common header at `at`: version 2, the count (or format) field, the packet type and
// the length in 32-bit words less one (0 when FinishLength fills it in).
void WriteHeader(uint8_t* at, uint8_t count, uint8_t packetType, uint16_t length) {
    // 0x80 is version 2 with no padding; count lands in the low five bits, so callers keep it at
    // 31 or below.
    at[0] = static_cast<uint8_t>(0x80 | count);
    at[1] = packetType;
    AssignUWord16ToBuffer(at + 2, length);
}

// The length field of the packet from start to pos.
void FinishLength(uint8_t* buffer, int start, int pos) {
    // Example: an RR with one block spans 32 bytes, 8 words, so the field is 7.
    AssignUWord16ToBuffer(buffer + start + 2, static_cast<uint16_t>((pos - start) / 4 - 1));
}

// Bytes of an SDES CNAME chunk: SSRC, type, length, name and 1..4 zero bytes.
int CNameChunkSize(size_t nameLength) {
    // Example: a 5-byte name gives 7 item bytes and 4 + 7 + 1 = 12; a 6-byte name gives 8 item
    // bytes and 4 + 8 + 4 = 16, so at least one zero byte always ends the chunk.
    const int items = 2 + static_cast<int>(nameLength);
    return 4 + items + (4 - items % 4);
}

void WriteCNameChunk(uint8_t* buffer, int& pos, uint32_t ssrc, const char* name) {
    const size_t length = strlen(name);
    const int size = CNameChunkSize(length);
    // Zeroing the whole chunk first supplies the terminating and padding bytes after the name.
    memset(buffer + pos, 0, size);
    AssignUWord32ToBuffer(buffer + pos, ssrc);
    buffer[pos + 4] = RTCPUtility::kSdesItemCName;
    buffer[pos + 5] = static_cast<uint8_t>(length);
    memcpy(buffer + pos + 6, name, length);
    pos += size;
}

}  // namespace

// A null clock or random source falls back to the process-wide ones.
RTCPSender::RTCPSender(int32_t id, bool audio, Clock* clock, RtcpOwner* owner, RandomSource* random)
    : _id(id),
      _audio(audio),
      _clock(clock ? clock : Clock::GetRealTimeClock()),
      _random(random ? random : RandomSource::GetProcessRandom()),
      _method(kRtcpOff),
      _rtpRtcp(owner),
      _criticalSectionTransport(CriticalSectionWrapper::CreateCriticalSection()),
      _cbTransport(nullptr),
      _criticalSectionRTCPSender(CriticalSectionWrapper::CreateCriticalSection()) {
    // ResetState leaves start_timestamp_ at 0xFFFFFFFF; the constructor then sets it to 0.
    ResetState();
    start_timestamp_ = 0;
    Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "RTCPSender");
}

RTCPSender::~RTCPSender() {
    delete _criticalSectionRTCPSender;
    delete _criticalSectionTransport;
    Trace::Add(kTraceMemory, kTraceRtpRtcp, _id, "%s deleted", "~RTCPSender");
}

// Resets every setting and counter but not the locks or the transport; Init calls it under the
// sender lock.
void RTCPSender::ResetState() {
    _method = kRtcpOff;
    _usingNack = false;
    _sending = false;
    _sendTMMBN = false;
    _REMB = false;
    _sendREMB = false;
    _TMMBR = false;
    _IJ = false;
    _nextTimeToSendRTCP = 0;
    start_timestamp_ = 0xFFFFFFFF;
    last_rtp_timestamp_ = 0;
    last_frame_capture_time_ms_ = -1;
    _SSRC = 0;
    _remoteSSRC = 0;
    memset(_CNAME, 0, sizeof(_CNAME));
    _reportBlocks.clear();
    _csrcCNAMEs.clear();
    _cameraDelayMS = 0;
    memset(_lastSendReport, 0, sizeof(_lastSendReport));
    memset(_lastRTCPTime, 0, sizeof(_lastRTCPTime));
    _CSRCs = 0;
    memset(_CSRC, 0, sizeof(_CSRC));
    _includeCSRCs = true;
    _sequenceNumberFIR = 0;
    _lengthRembSSRC = 0;
    _rembSSRC.clear();
    _rembBitrate = 0;
    _tmmbr_Send = 0;
    _packetOH_Send = 0;
    _appSend = false;
    _appSubType = 0;
    _appName = 0;
    _appData.clear();
    _appLength = 0;
    _xrSendVoIPMetric = false;
    memset(&_xrVoIPMetric, 0, sizeof(_xrVoIPMetric));
    _nackCount = 0;
    _pliCount = 0;
    _fullIntraRequestCount = 0;
    _rtxReceiverIP = 0;
    _rtxReceiverPort = 0;
}

int32_t RTCPSender::Init() {
    {
        CriticalSectionScoped lock(_criticalSectionTransport);
        // The transport is cleared under its own lock, released before the sender lock is taken,
        // so the two are never held together here.
        _cbTransport = nullptr;
    }
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    ResetState();
    return 0;
}

void RTCPSender::ChangeUniqueId(int32_t id) { _id = id; }

int32_t RTCPSender::RegisterSendTransport(Transport* outgoingTransport) {
    CriticalSectionScoped lock(_criticalSectionTransport);
    _cbTransport = outgoingTransport;
    return 0;
}

RTCPMethod RTCPSender::Status() const {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    return _method;
}

int32_t RTCPSender::SetRTCPStatus(RTCPMethod method) {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    // Switching RTCP on schedules the first report 500 ms out; switching it off leaves the due
    // time, but TimeToSendRTCPReportLocked then answers false.
    if (method != kRtcpOff) _nextTimeToSendRTCP = _clock->TimeInMilliseconds() + kFirstReportDelayMs;
    _method = method;
    return 0;
}

bool RTCPSender::Sending() const {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    return _sending;
}

int32_t RTCPSender::SetSendingStatus(bool sending) {
    bool sendBye = false;
    {
        CriticalSectionScoped lock(_criticalSectionRTCPSender);
        // A BYE goes only on the change from sending to not sending while RTCP is on.
        sendBye = _method != kRtcpOff && _sending && !sending;
        _sending = sending;
    }
    // SendRTCP is called after the lock is released because it takes the same lock itself.
    return sendBye ? SendRTCP(kRtcpBye) : 0;
}

void RTCPSender::SetStartTimestamp(uint32_t start_timestamp) { start_timestamp_ = start_timestamp; }

void RTCPSender::SetLastRtpTime(uint32_t rtp_timestamp, int64_t capture_time_ms) {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    last_rtp_timestamp_ = rtp_timestamp;
    last_frame_capture_time_ms_ = capture_time_ms < 0 ? _clock->TimeInMilliseconds() : capture_time_ms;
}

void RTCPSender::SetSSRC(uint32_t ssrc) {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    // A new stream reports itself soon.
    if (_SSRC != 0) _nextTimeToSendRTCP = _clock->TimeInMilliseconds() + kSsrcChangeReportDelayMs;
    _SSRC = ssrc;
}

int32_t RTCPSender::SetRemoteSSRC(uint32_t ssrc) {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    _remoteSSRC = ssrc;
    return 0;
}

int32_t RTCPSender::SetCameraDelay(int32_t delayMS) {
    // Accepted range is -1000 to 1000 ms inclusive.
    if (delayMS > kMaxCameraDelayMs || delayMS < -kMaxCameraDelayMs) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument, delay can't be larger than 1 sec",
                   "SetCameraDelay");
        return -1;
    }
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    _cameraDelayMS = delayMS;
    return 0;
}

int32_t RTCPSender::CNAME(char cName[256]) const {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    RTCPUtility::CopyCName(cName, _CNAME);
    return 0;
}

int32_t RTCPSender::SetCNAME(const char* cName) {
    if (cName == nullptr) return -1;
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    RTCPUtility::CopyCName(_CNAME, cName);
    return 0;
}

int32_t RTCPSender::AddMixedCNAME(uint32_t SSRC, const char* cName) {
    if (cName == nullptr) return -1;
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    // At the cap even an already listed SSRC cannot be updated.
    if (_csrcCNAMEs.size() >= kRtcpMaxMixedCNames) return -1;
    RTCPHelp::RTCPCnameInformation& entry = _csrcCNAMEs[SSRC];
    RTCPUtility::CopyCName(entry.name, cName);
    return 0;
}

int32_t RTCPSender::RemoveMixedCNAME(uint32_t SSRC) {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    // erase returns how many entries went, so an unknown SSRC gives -1.
    return _csrcCNAMEs.erase(SSRC) == 0 ? -1 : 0;
}

int32_t RTCPSender::AddReportBlock(uint32_t SSRC, const RTCPReportBlock* reportBlock) {
    if (reportBlock == nullptr) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "AddReportBlock");
        return -1;
    }
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    // As with mixed CNAMEs, at the cap an existing SSRC cannot be replaced either.
    if (_reportBlocks.size() >= kRtcpMaxReportBlocks) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "AddReportBlock");
        return -1;
    }
    _reportBlocks[SSRC] = *reportBlock;
    return 0;
}

int32_t RTCPSender::RemoveReportBlock(uint32_t SSRC) {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    return _reportBlocks.erase(SSRC) == 0 ? -1 : 0;
}

bool RTCPSender::TimeToSendRTCPReport(bool sendKeyframeBeforeRTP) const {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    return TimeToSendRTCPReportLocked(sendKeyframeBeforeRTP);
}

bool RTCPSender::TimeToSendRTCPReportLocked(bool sendKeyframeBeforeRTP) const {
    if (_method == kRtcpOff) return false;
    int64_t now = _clock->TimeInMilliseconds();
    // Video asking for a key frame sees the report as due 100 ms early.
    if (!_audio && sendKeyframeBeforeRTP) now += kKeyFrameReportAdvanceMs;
    if (now > _nextTimeToSendRTCP) return true;
    // The millisecond counter wrapped.
    return now < 0x0000FFFF && _nextTimeToSendRTCP > 0xFFFF0000;
}

uint32_t RTCPSender::LastSendReport(uint32_t& lastRTCPTime) const {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    // Index 0 is the newest entry of the SR history that BuildSR shifts.
    lastRTCPTime = _lastRTCPTime[0];
    return _lastSendReport[0];
}

uint32_t RTCPSender::SendTimeOfSendReport(uint32_t sendReport) const {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    // 0 stands for no SR sent; a zero LSR or an empty history gives 0.
    if (sendReport == 0 || _lastSendReport[0] == 0) return 0;
    // The compact NTP value a remote echoes as LSR is looked up in the history to get the local
    // send time in ms.
    for (int i = 0; i < RTCP_NUMBER_OF_SR; ++i) {
        if (_lastSendReport[i] == sendReport) return _lastRTCPTime[i];
    }
    return 0;
}

bool RTCPSender::REMB() const {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    return _REMB;
}

int32_t RTCPSender::SetREMBStatus(bool enable) {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    _REMB = enable;
    return 0;
}

int32_t RTCPSender::SetREMBData(uint32_t bitrate, uint8_t numberOfSSRC, const uint32_t* SSRC) {
    if (numberOfSSRC > 0 && SSRC == nullptr) return -1;
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    _rembBitrate = bitrate;
    // With numberOfSSRC 0 the range is empty and SSRC may be null.
    _rembSSRC.assign(SSRC, SSRC + numberOfSSRC);
    _lengthRembSSRC = numberOfSSRC;
    // A compound packet carries REMB only while both this and _REMB are set.
    _sendREMB = true;
    return 0;
}

bool RTCPSender::TMMBR() const {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    return _TMMBR;
}

int32_t RTCPSender::SetTMMBRStatus(bool enable) {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    _TMMBR = enable;
    return 0;
}

void RTCPSender::SetTargetBitrate(unsigned int target_bitrate) {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    // Bit/s to kbit/s truncates: 999 gives 0, and BuildTMMBR writes nothing for a zero request.
    _tmmbr_Send = target_bitrate / 1000;
}

int32_t RTCPSender::SetTMMBN(const TMMBRSet* boundingSet, uint32_t maxBitrateKbit) {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    // The set is only marked for sending when the helper accepts it; the flag is consumed by the
    // next compound packet.
    if (_tmmbrHelp.SetTMMBRBoundingSetToSend(boundingSet, maxBitrateKbit) != 0) return -1;
    _sendTMMBN = true;
    return 0;
}

bool RTCPSender::IJ() const {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    return _IJ;
}

int32_t RTCPSender::SetIJStatus(bool enable) {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    _IJ = enable;
    return 0;
}

int32_t RTCPSender::SetApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data,
                                               uint16_t length) {
    // The subtype has 5 bits in the header; the data is whole 32-bit words.
    if (length % 4 != 0 || subType > 31 || (length > 0 && data == nullptr)) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "SetApplicationSpecificData");
        return -1;
    }
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    _appSend = true;
    _appSubType = subType;
    _appName = name;
    // The data is copied; the flag is taken by the next compound packet, while the copy stays for
    // BuildAPP.
    _appData.assign(data, data + length);
    _appLength = length;
    return 0;
}

int32_t RTCPSender::SetRTCPVoIPMetrics(const RTCPVoIPMetric* VoIPMetric) {
    if (VoIPMetric == nullptr) return -1;
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    _xrVoIPMetric = *VoIPMetric;
    _xrSendVoIPMetric = true;
    return 0;
}

// Written without the lock, unlike most settings.
void RTCPSender::SetCSRCStatus(bool include) { _includeCSRCs = include; }

int32_t RTCPSender::SetCSRCs(const uint32_t* arrOfCSRC, uint8_t arrLength) {
    // Up to kRtpCsrcSize entries; arrLength 0 with a null array clears the list.
    if (arrLength > kRtpCsrcSize || (arrLength > 0 && arrOfCSRC == nullptr)) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", "SetCSRCs");
        return -1;
    }
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    for (uint8_t i = 0; i < arrLength; ++i) _CSRC[i] = arrOfCSRC[i];
    _CSRCs = arrLength;
    return 0;
}

void RTCPSender::SetRtxReceiverAddrQuor(uint32_t ipAddr, uint16_t rtpPort) {
    _rtxReceiverIP = ipAddr;
    // Kept in network order so BuildRSQQuestQuor can copy the bytes as they are.
    _rtxReceiverPort = htons(rtpPort);
}

uint32_t RTCPSender::NackCount() const {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    return _nackCount;
}

uint32_t RTCPSender::PliCount() const {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    return _pliCount;
}

uint32_t RTCPSender::FirCount() const {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    return _fullIntraRequestCount;
}

void RTCPSender::ReadReceivedBlock(ReceivedBlock& block, bool reset, uint32_t& NTPsec, uint32_t& NTPfrac) {
    // Zeroing first leaves present false and all fields 0 when the owner gives no statistics.
    memset(&block, 0, sizeof(block));
    // reset is forwarded to the owner, which may start the next reporting period from this read.
    if (_rtpRtcp != nullptr &&
        _rtpRtcp->ReportBlockStatistics(&block.fractionLost, &block.cumulativeLost, &block.extendedHighSeqNum,
                                        &block.jitter, &block.jitterTransmissionTimeOffset, reset) == 0) {
        block.present = true;
        uint32_t arrivalSecs = 0;
        uint32_t arrivalFrac = 0;
        uint32_t remoteSR = 0;
        const bool srReceived = _rtpRtcp->LastReceivedNTP(arrivalSecs, arrivalFrac, remoteSR) == 0;
        _clock->CurrentNtp(NTPsec, NTPfrac);
        // With no SR from the remote, lastSR and delaySinceLastSR stay 0.
        if (srReceived && (arrivalSecs != 0 || arrivalFrac != 0)) {
            block.lastSR = remoteSR;
            // Compact NTP of now less that of the SR's arrival, 1/65536 s.
            const uint32_t now = ((NTPsec & 0x0000FFFF) << 16) | ((NTPfrac & 0xFFFF0000) >> 16);
            const uint32_t arrival = ((arrivalSecs & 0x0000FFFF) << 16) | ((arrivalFrac & 0xFFFF0000) >> 16);
            // Unsigned subtraction copes with wrap of the 16-bit seconds. Example: arrival
            // 0x00010000 (1 s) and now 0x00018000 give 0x8000, half a second.
            block.delaySinceLastSR = now - arrival;
        }
        return;
    }
    _clock->CurrentNtp(NTPsec, NTPfrac);
}

void RTCPSender::ScheduleNextReport() {
    // random is 0 to 999.
    const uint32_t random = _random->RandBelow(1000);
    int64_t interval;
    if (_audio) {
        // Audio waits 1000 to 1499 ms.
        interval = kMinReportIntervalMs + random / 2;
        Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "RTCP: send timer(interval=%ld unit=%lu rand=%ld)",
                   static_cast<long>(interval), 1000ul, static_cast<long>(random));
    } else {
        uint32_t minInterval = kMinReportIntervalMs;
        // A fast sender reports more often, down to 360 ms per Mbit/s.
        if (_sending && _rtpRtcp != nullptr) {
            uint32_t total = 0;
            _rtpRtcp->BitrateSent(&total, nullptr, nullptr, nullptr);
            const uint32_t kbps = total / 1000;
            if (kbps != 0) {
                // Example: 720 kbit/s gives 500 ms; anything below 360 kbit/s gives more than 1000
                // ms and keeps the 1000 ms base.
                const uint32_t minUnit = 360000 / kbps;
                Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "RTCP: send timer(kbps=%lu minunit=%lu)",
                           static_cast<unsigned long>(kbps), static_cast<unsigned long>(minUnit));
                if (minUnit <= kMinReportIntervalMs) minInterval = minUnit;
            }
        }
        // The random part adds up to half the base: with 500 ms the wait is 500 to 749 ms.
        interval = minInterval + minInterval * random / 2000;
        Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "RTCP: send timer(interval=%ld minunit=%lu rand=%ld)",
                   static_cast<long>(interval), static_cast<unsigned long>(minInterval), static_cast<long>(random));
    }
    // Stored as an absolute clock time for TimeToSendRTCPReportLocked.
    _nextTimeToSendRTCP = _clock->TimeInMilliseconds() + interval;
}

int32_t RTCPSender::SendRTCP(uint32_t packetTypeFlags, int32_t nackSize, const uint16_t* nackList, bool repeat,
                             uint64_t pictureID, RTCPMethod rtcpMethod) {
    Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "RTCP: send API(flag=0x%x)", packetTypeFlags);
    RTCPMethod method;
    {
        CriticalSectionScoped lock(_criticalSectionRTCPSender);
        // Nothing is sent while RTCP is off, not even an explicitly asked packet.
        if (_method == kRtcpOff) {
            Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "%s invalid state", "SendRTCP");
            return -1;
        }
        // A method given by the caller overrides the configured one for this call only.
        method = rtcpMethod != kRtcpOff ? rtcpMethod : _method;
    }
    // A NACK list always leaves as separate legacy requests.
    if (packetTypeFlags & kRtcpNack) method = kRtcpNonCompound;
    const bool compound = method == kRtcpCompound;

    ReceivedBlock received;
    memset(&received, 0, sizeof(received));
    uint32_t NTPsec = 0;
    uint32_t NTPfrac = 0;
    bool due = false;
    // Statistics are read only when a report may be built, and reset only when a scheduled report
    // is due, so an extra report does not cut the next scheduled period short.
    if (compound || (packetTypeFlags & (kRtcpReport | kRtcpSr | kRtcpRr))) {
        {
            CriticalSectionScoped lock(_criticalSectionRTCPSender);
            due = TimeToSendRTCPReportLocked(false);
        }
        ReadReceivedBlock(received, due, NTPsec, NTPfrac);
    } else {
        _clock->CurrentNtp(NTPsec, NTPfrac);
    }

    uint8_t rtcpbuffer[kRtcpBufferSize];
    int pos = 0;
    {
        CriticalSectionScoped lock(_criticalSectionRTCPSender);
        uint32_t flags = packetTypeFlags;
        // Compound mode adds pending items; the one-shot flags are cleared as soon as they are
        // taken here, so each pending item is offered to one packet.
        if (compound) {
            if (_TMMBR) flags |= kRtcpTmmbr;
            if (_appSend) {
                flags |= kRtcpApp;
                _appSend = false;
            }
            if (_REMB && _sendREMB) flags |= kRtcpRemb;
            if (_xrSendVoIPMetric) {
                flags |= kRtcpXrVoipMetric;
                _xrSendVoIPMetric = false;
            }
            if (_sendTMMBN) {
                flags |= kRtcpTmmbn;
                _sendTMMBN = false;
            }
            flags |= _sending ? kRtcpSr : kRtcpRr;
            // The IJ block needs the transmission time offset jitter of the received block.
            if (_IJ && received.present) flags |= kRtcpTransmissionTimeOffset;
        } else if (flags & kRtcpReport) {
            flags |= _sending ? kRtcpSr : kRtcpRr;
        }
        // Only a report made while due moves the schedule on; an extra report leaves it.
        if ((flags & (kRtcpSr | kRtcpRr)) && due) ScheduleNextReport();

        // Reports first: in non-compound mode a report leaves alone.
        bool sendNow = false;
        if (flags & (kRtcpSr | kRtcpRr)) {
            const bool sr = (flags & kRtcpSr) != 0;
            int32_t result = BuildReport(rtcpbuffer, pos, NTPsec, NTPfrac, received, sr);
            if (result == -1) return -1;
            // A full buffer after the report sends the report alone.
            sendNow = result == -2 || !compound;
            // The SDES follows the report when an SR goes or this module has a CNAME.
            if (!sendNow && (sr || _CNAME[0] != '\0')) {
                result = BuildSDEC(rtcpbuffer, pos);
                if (result == -1) return -1;
                // After an SR a full buffer ends the packet; after an RR the SDES is left out.
                if (result == -2 && sr) sendNow = true;
            }
        }

        if (!sendNow) {
            struct Step {
                uint32_t flag;
                std::function<int32_t()> build;
            };
            // The order of this table is the order of the blocks in the packet.
            const Step steps[] = {
                {kRtcpTransmissionTimeOffset,
                 [&] { return BuildExtendedJitterReport(rtcpbuffer, pos, received.jitterTransmissionTimeOffset); }},
                {kRtcpPli, [&] { return BuildPLI(rtcpbuffer, pos); }},
                {kRtcpFir, [&] { return BuildFIR(rtcpbuffer, pos, repeat); }},
                {kRtcpSli, [&] { return BuildSLI(rtcpbuffer, pos, static_cast<uint8_t>(pictureID & 0x3F)); }},
                {kRtcpRpsi,
                 [&] {
                     const int8_t payloadType = _rtpRtcp ? _rtpRtcp->SendPayloadType() : -1;
                     // With no owner the payload type is -1, read here as 255, and the whole send
                     // is abandoned.
                     if (static_cast<uint8_t>(payloadType) == 255) return -1;
                     return BuildRPSI(rtcpbuffer, pos, pictureID, static_cast<uint8_t>(payloadType));
                 }},
                {kRtcpRemb, [&] { return BuildREMB(rtcpbuffer, pos); }},
                {kRtcpBye, [&] { return BuildBYE(rtcpbuffer, pos); }},
                {kRtcpApp, [&] { return BuildAPP(rtcpbuffer, pos); }},
                {kRtcpTmmbr, [&] { return BuildTMMBR(rtcpbuffer, pos); }},
                {kRtcpTmmbn, [&] { return BuildTMMBN(rtcpbuffer, pos); }},
                {kRtcpXrVoipMetric, [&] { return BuildVoIPMetric(rtcpbuffer, pos); }},
            };
            for (const Step& step : steps) {
                if (!(flags & step.flag)) continue;
                const int32_t result = step.build();
                // -1 from any block abandons the packet; -2 stops adding blocks but keeps what is
                // built.
                if (result == -1) return -1;
                if (result == -2) break;
            }
        }

        if (flags & kRtcpNack) return SendNackRequests(nackSize, nackList);
    }
    // Nothing was written, so nothing is sent.
    if (pos == 0) return -1;
    return Deliver(rtcpbuffer, static_cast<uint16_t>(pos), false, 0);
}

int32_t RTCPSender::SendNackRequests(int32_t nackSize, const uint16_t* nackList) {
    // A null list sends nothing and still reports success.
    if (nackList == nullptr) return 0;
    int32_t sendSize = 0;
    while (sendSize < nackSize) {
        uint8_t rtcpbuffer[kRtcpBufferSize];
        memset(rtcpbuffer, 0, sizeof(rtcpbuffer));
        int pos = 0;
        // Each pass builds one RSQ packet starting at sendSize, which the builder advances past
        // the entries it covered.
        if (BuildRSQQuestQuor(rtcpbuffer, pos, nackSize, nackList, sendSize) != 0) break;
        ++_nackCount;
        CriticalSectionScoped lock(_criticalSectionTransport);
        // Sent under the transport lock, each packet with kRtcpRsqPacketFlags; _nackCount grows
        // once per packet.
        if (_cbTransport != nullptr) _cbTransport->SendRTCPPacket(_id, rtcpbuffer, pos, kRtcpRsqPacketFlags);
    }
    return 0;
}

int32_t RTCPSender::SendToNetwork(const uint8_t* dataBuffer, uint16_t length) {
    return Deliver(dataBuffer, length, false, 0);
}

int32_t RTCPSender::SendToNetwork(const uint8_t* dataBuffer, uint16_t length, uint32_t flags) {
    return Deliver(dataBuffer, length, true, flags);
}

int32_t RTCPSender::Deliver(const uint8_t* data, uint16_t length, bool withFlags, uint32_t flags) {
    Transport* transport;
    {
        CriticalSectionScoped lock(_criticalSectionTransport);
        // The pointer is copied under the lock and used after it is released, so the transport is
        // not called with the lock held.
        transport = _cbTransport;
    }
    if (transport == nullptr) return -1;
    const int sent = withFlags ? transport->SendRTCPPacket(_id, data, length, flags)
                               : transport->SendRTCPPacket(_id, data, length);
    // A transport reporting 0 or fewer bytes sent counts as failure.
    return sent <= 0 ? -1 : 0;
}

bool RTCPSender::Fits(int pos, int size, const char* caller) const {
    if (pos + size <= kRtcpBufferSize) return true;
    // Only callers that pass a name get an error trace.
    if (caller != nullptr) Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument", caller);
    return false;
}

int32_t RTCPSender::BuildSR(uint8_t* rtcpbuffer, int& pos, uint32_t NTPsec, uint32_t NTPfrac,
                            const ReceivedBlock& received) {
    if (!Fits(pos, kSrSize, "BuildSR")) return -2;
    // The newest SR goes to index 0 and the oldest of RTCP_NUMBER_OF_SR entries falls off.
    memmove(_lastSendReport + 1, _lastSendReport, (RTCP_NUMBER_OF_SR - 1) * sizeof(_lastSendReport[0]));
    memmove(_lastRTCPTime + 1, _lastRTCPTime, (RTCP_NUMBER_OF_SR - 1) * sizeof(_lastRTCPTime[0]));
    _lastRTCPTime[0] = RTCPUtility::NtpToMs(NTPsec, NTPfrac);
    // The middle 32 bits of the NTP time, the value a remote echoes as LSR.
    _lastSendReport[0] = (NTPsec << 16) | (NTPfrac >> 16);
    Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "RTCP: send SR(NTP(sec=%lu frac=%lu lsr=%u) local=%lu)",
               static_cast<unsigned long>(NTPsec), static_cast<unsigned long>(NTPfrac), _lastSendReport[0],
               static_cast<unsigned long>(_lastRTCPTime[0]));

    const uint32_t frequency =
        _audio ? static_cast<uint32_t>(_rtpRtcp ? _rtpRtcp->CurrentSendFrequencyHz() : 0) : kVideoFrequencyHz;
    const int64_t sinceCapture = _clock->TimeInMilliseconds() - last_frame_capture_time_ms_;
    // Extrapolates from the last sent frame with whole ticks per ms: video at 90000 Hz, 20 ms
    // after capture, adds 20 * 90 = 1800.
    const uint32_t rtpTimestamp = start_timestamp_ + last_rtp_timestamp_ +
                                  static_cast<uint32_t>(sinceCapture) * (frequency / 1000);
    Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "RTCP: send SR(startTS=%lu lastTS=%lu freq=%lu)",
               static_cast<unsigned long>(start_timestamp_), static_cast<unsigned long>(last_rtp_timestamp_),
               static_cast<unsigned long>(frequency));

    const int start = pos;
    // The count field is patched at 1094 once the number of report blocks is known.
    WriteHeader(rtcpbuffer + pos, 0, RTCPUtility::kPtSr, 0);
    pos += 4;
    const uint32_t packetCount = _rtpRtcp ? _rtpRtcp->PacketCountSent() : 0;
    const uint32_t octetCount = _rtpRtcp ? _rtpRtcp->ByteCountSent() : 0;
    const uint32_t words[] = {_SSRC, NTPsec, NTPfrac, rtpTimestamp, packetCount, octetCount};
    for (uint32_t word : words) {
        AssignUWord32ToBuffer(rtcpbuffer + pos, word);
        pos += 4;
    }
    uint8_t numberOfReportBlocks = 0;
    if (AddReportBlocks(rtcpbuffer, pos, numberOfReportBlocks, received) < 0) return -1;
    rtcpbuffer[start] = static_cast<uint8_t>(0x80 + numberOfReportBlocks);
    FinishLength(rtcpbuffer, start, pos);
    Trace::Add(kTraceStream, kTraceRtpRtcp, _id, "RTCP: send SR(NTP(sec=%lu frac=%lu) TS=%lu pkt=%lu byte=%lu)",
               static_cast<unsigned long>(NTPsec), static_cast<unsigned long>(NTPfrac),
               static_cast<unsigned long>(rtpTimestamp), static_cast<unsigned long>(packetCount),
               static_cast<unsigned long>(octetCount));
    return 0;
}

int32_t RTCPSender::BuildRR(uint8_t* rtcpbuffer, int& pos, uint32_t NTPsec, uint32_t NTPfrac,
                            const ReceivedBlock& received) {
    (void)NTPsec;
    (void)NTPfrac;
    if (!Fits(pos, kRrSize, nullptr)) return -2;
    const int start = pos;
    WriteHeader(rtcpbuffer + pos, 0, RTCPUtility::kPtRr, 0);
    pos += 4;
    AssignUWord32ToBuffer(rtcpbuffer + pos, _SSRC);
    pos += 4;
    uint8_t numberOfReportBlocks = 0;
    if (AddReportBlocks(rtcpbuffer, pos, numberOfReportBlocks, received) < 0) return -1;
    rtcpbuffer[start] = static_cast<uint8_t>(0x80 + numberOfReportBlocks);
    FinishLength(rtcpbuffer, start, pos);
    return 0;
}

int32_t RTCPSender::BuildReport(uint8_t* rtcpbuffer, int& pos, uint32_t NTPsec, uint32_t NTPfrac,
                                const ReceivedBlock& received, bool sr) {
    return sr ? BuildSR(rtcpbuffer, pos, NTPsec, NTPfrac, received)
              : BuildRR(rtcpbuffer, pos, NTPsec, NTPfrac, received);
}

int32_t RTCPSender::AddReportBlocks(uint8_t* rtcpbuffer, int& pos, uint8_t& numberOfReportBlocks,
                                    const ReceivedBlock& received) {
    // Unlike the other checks this returns -1, so a buffer without room for one block abandons the
    // whole send.
    if (!Fits(pos, kReportBlockSize, "AddReportBlocks")) return -1;
    numberOfReportBlocks = 0;
    auto writeBlock = [&](uint32_t ssrc, uint8_t fraction, uint32_t cumulative, uint32_t extended,
                          uint32_t jitter, uint32_t lastSR, uint32_t delay) {
        AssignUWord32ToBuffer(rtcpbuffer + pos, ssrc);
        rtcpbuffer[pos + 4] = fraction;
        AssignUWord24ToBuffer(rtcpbuffer + pos + 5, cumulative);
        AssignUWord32ToBuffer(rtcpbuffer + pos + 8, extended);
        AssignUWord32ToBuffer(rtcpbuffer + pos + 12, jitter);
        AssignUWord32ToBuffer(rtcpbuffer + pos + 16, lastSR);
        AssignUWord32ToBuffer(rtcpbuffer + pos + 20, delay);
        pos += kReportBlockSize;
        ++numberOfReportBlocks;
    };
    // The block about the remote SSRC comes first, ahead of the stored ones, which follow in SSRC
    // order.
    if (received.present) {
        writeBlock(_remoteSSRC, received.fractionLost, received.cumulativeLost, received.extendedHighSeqNum,
                   received.jitter, received.lastSR, received.delaySinceLastSR);
        Trace::Add(kTraceStateInfo, kTraceRtpRtcp, _id,
                   "RTCP: send RR(ssrc=%lu loss(frac=%u fracRaw=%u cum=%lu) extendSN=%lu jitter=%lu lsr(NTP=%lu "
                   "delay=%lu))",
                   static_cast<unsigned long>(_remoteSSRC), received.fractionLost * 100u / 255u,
                   received.fractionLost, static_cast<unsigned long>(received.cumulativeLost),
                   static_cast<unsigned long>(received.extendedHighSeqNum),
                   static_cast<unsigned long>(received.jitter), static_cast<unsigned long>(received.lastSR),
                   static_cast<unsigned long>(received.delaySinceLastSR));
    }
    // Room is checked for every stored block, even those the cap below would leave out.
    if (!Fits(pos, kReportBlockSize * static_cast<int>(_reportBlocks.size()), "AddReportBlocks")) return -1;
    for (const auto& entry : _reportBlocks) {
        // The count field has 5 bits.
        if (numberOfReportBlocks >= kRtcpMaxReportBlocks) break;
        const RTCPReportBlock& block = entry.second;
        writeBlock(entry.first, block.fractionLost, block.cumulativeLost, block.extendedHighSeqNum, block.jitter,
                   block.lastSR, block.delaySinceLastSR);
    }
    return 0;
}

int32_t RTCPSender::BuildSDEC(uint8_t* rtcpbuffer, int& pos) {
    const size_t cnameLength = strlen(_CNAME);
    int size = 4 + CNameChunkSize(cnameLength);
    for (const auto& entry : _csrcCNAMEs) size += CNameChunkSize(strlen(entry.second.name));
    // Both the own chunk and the whole packet with every mixed CNAME must fit, else -2.
    if (!Fits(pos, 12 + static_cast<int>(cnameLength), "BuildSDEC") || !Fits(pos, size, "BuildSDEC")) return -2;

    const int start = pos;
    // One chunk for this module plus one per mixed CNAME.
    WriteHeader(rtcpbuffer + pos, static_cast<uint8_t>(1 + _csrcCNAMEs.size()), RTCPUtility::kPtSdes, 0);
    pos += 4;
    WriteCNameChunk(rtcpbuffer, pos, _SSRC, _CNAME);
    for (const auto& entry : _csrcCNAMEs) WriteCNameChunk(rtcpbuffer, pos, entry.first, entry.second.name);
    FinishLength(rtcpbuffer, start, pos);
    return 0;
}

int32_t RTCPSender::BuildExtendedJitterReport(uint8_t* rtcpbuffer, int& pos, uint32_t jitterTransmissionTimeOffset) {
    if (!_reportBlocks.empty()) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "Not implemented.");
        return 0;
    }
    if (!Fits(pos, 8, nullptr)) return -2;
    // IJ with one item: the header word and one jitter word, 8 bytes, length 1.
    WriteHeader(rtcpbuffer + pos, 1, RTCPUtility::kPtExtendedIj, 1);
    pos += 4;
    AssignUWord32ToBuffer(rtcpbuffer + pos, jitterTransmissionTimeOffset);
    pos += 4;
    return 0;
}

int32_t RTCPSender::BuildPLI(uint8_t* rtcpbuffer, int& pos) {
    if (!Fits(pos, 12, nullptr)) return -2;
    // Legacy peers take key-frame requests as FIR only: a PLI is counted, not written.
    if (!RtpAdaptorQuor()) {
        // Format 1 with the sender and media source SSRCs: 12 bytes, length 2.
        WriteHeader(rtcpbuffer + pos, 1, RTCPUtility::kPtPsfb, 2);
        AssignUWord32ToBuffer(rtcpbuffer + pos + 4, _SSRC);
        AssignUWord32ToBuffer(rtcpbuffer + pos + 8, _remoteSSRC);
        pos += 12;
    }
    ++_pliCount;
    TRACE_EVENT_INSTANT0("webrtc_rtp", "RTCPSender::PLI");
    TRACE_COUNTER_ID1("webrtc_rtp", "RTCP_PLICount", _SSRC, _pliCount);
    return 0;
}

int32_t RTCPSender::BuildFIR(uint8_t* rtcpbuffer, int& pos, bool repeat) {
    if (!Fits(pos, 20, nullptr)) return -2;
    // A repeat keeps the sequence number, so the remote can tell it from a new request.
    if (!repeat) ++_sequenceNumberFIR;
    // Format 4: sender SSRC, media source 0, then one entry of remote SSRC, sequence number and
    // three reserved bytes; 20 bytes, length 4.
    WriteHeader(rtcpbuffer + pos, 4, RTCPUtility::kPtPsfb, 4);
    pos += 4;
    AssignUWord32ToBuffer(rtcpbuffer + pos, _SSRC);
    AssignUWord32ToBuffer(rtcpbuffer + pos + 4, 0);
    AssignUWord32ToBuffer(rtcpbuffer + pos + 8, _remoteSSRC);
    rtcpbuffer[pos + 12] = _sequenceNumberFIR;
    rtcpbuffer[pos + 13] = 0;
    rtcpbuffer[pos + 14] = 0;
    rtcpbuffer[pos + 15] = 0;
    pos += 16;
    ++_fullIntraRequestCount;
    TRACE_EVENT_INSTANT0("webrtc_rtp", "RTCPSender::FIR");
    TRACE_COUNTER_ID1("webrtc_rtp", "RTCP_FIRCount", _SSRC, _fullIntraRequestCount);
    return 0;
}

int32_t RTCPSender::BuildSLI(uint8_t* rtcpbuffer, int& pos, uint8_t pictureID) {
    if (!Fits(pos, 16, nullptr)) return -2;
    // Format 2 with one item word: 16 bytes, length 3.
    WriteHeader(rtcpbuffer + pos, 2, RTCPUtility::kPtPsfb, 3);
    pos += 4;
    AssignUWord32ToBuffer(rtcpbuffer + pos, _SSRC);
    AssignUWord32ToBuffer(rtcpbuffer + pos + 4, _remoteSSRC);
    // First macroblock 0, 8191 macroblocks, the picture id.
    AssignUWord32ToBuffer(rtcpbuffer + pos + 8, 0x0007FFC0 | (pictureID & 0x3F));
    pos += 12;
    return 0;
}

int32_t RTCPSender::BuildRPSI(uint8_t* rtcpbuffer, int& pos, uint64_t pictureID, uint8_t payloadType) {
    if (!Fits(pos, 24, nullptr)) return -2;
    // One byte per 7 bits of the picture id, up to 10. Example: 300 needs 2, since 300 >> 7 is 2
    // and 300 >> 14 is 0.
    int groups = 1;
    while (groups < 10 && (pictureID >> (7 * groups)) != 0) ++groups;
    // Length follows from 12 fixed bytes plus 2 + groups padded to a word: 2 groups make 16 bytes
    // (length 3), 3 to 6 make 20 (4), 7 to 10 make 24 (5).
    const uint8_t length = groups <= 2 ? 3 : groups <= 6 ? 4 : 5;
    int padding = 4 - ((2 + groups) % 4);
    if (padding == 4) padding = 0;

    WriteHeader(rtcpbuffer + pos, 3, RTCPUtility::kPtPsfb, length);
    pos += 4;
    AssignUWord32ToBuffer(rtcpbuffer + pos, _SSRC);
    AssignUWord32ToBuffer(rtcpbuffer + pos + 4, _remoteSSRC);
    pos += 8;
    // The first byte carries the padding in bits.
    rtcpbuffer[pos++] = static_cast<uint8_t>(padding * 8);
    rtcpbuffer[pos++] = payloadType;
    // Most significant group first; every group but the last has the 0x80 continuation bit.
    for (int i = groups - 1; i >= 0; --i) {
        uint8_t group = static_cast<uint8_t>((pictureID >> (7 * i)) & 0x7F);
        if (i > 0) group |= 0x80;
        rtcpbuffer[pos++] = group;
    }
    for (int i = 0; i < padding; ++i) rtcpbuffer[pos++] = 0;
    return 0;
}

int32_t RTCPSender::BuildREMB(uint8_t* rtcpbuffer, int& pos) {
    if (!Fits(pos, 20 + 4 * _lengthRembSSRC, nullptr)) return -2;
    uint32_t exponent = 0;
    while (exponent < 63 && static_cast<uint64_t>(_rembBitrate) > (262143ULL << exponent)) ++exponent;
    // The exponent is the smallest leaving an 18-bit mantissa. Example: 1000000 bit/s exceeds
    // 524286 but not 1048572, so exponent 2 and mantissa 250000.
    const uint32_t mantissa = _rembBitrate >> exponent;

    // The full 16-bit length: 252 or more SSRCs would wrap an 8-bit one.
    WriteHeader(rtcpbuffer + pos, 15, RTCPUtility::kPtPsfb, static_cast<uint16_t>(_lengthRembSSRC + 4));
    pos += 4;
    AssignUWord32ToBuffer(rtcpbuffer + pos, _SSRC);
    AssignUWord32ToBuffer(rtcpbuffer + pos + 4, 0);
    memcpy(rtcpbuffer + pos + 8, "REMB", 4);
    pos += 12;
    // 20 fixed bytes (header, sender SSRC, zero media SSRC, REMB tag, count and bitrate word) then
    // one word per SSRC, so the length is 4 plus the count.
    rtcpbuffer[pos++] = _lengthRembSSRC;
    rtcpbuffer[pos++] = static_cast<uint8_t>((exponent << 2) + ((mantissa >> 16) & 0x03));
    rtcpbuffer[pos++] = static_cast<uint8_t>(mantissa >> 8);
    rtcpbuffer[pos++] = static_cast<uint8_t>(mantissa);
    for (uint8_t i = 0; i < _lengthRembSSRC; ++i) {
        AssignUWord32ToBuffer(rtcpbuffer + pos, _rembSSRC[i]);
        pos += 4;
    }
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, _id,
               "RTCP: send REMB(br(raw=%lu exp=%u mantissa=%lu) SSRC(num=%u first=%lu))",
               static_cast<unsigned long>(_rembBitrate), exponent, static_cast<unsigned long>(mantissa),
               _lengthRembSSRC, static_cast<unsigned long>(_lengthRembSSRC > 0 ? _rembSSRC[0] : 0));
    TRACE_EVENT_INSTANT0("webrtc_rtp", "RTCPSender::REMB");
    TRACE_COUNTER_ID1("webrtc_rtp", "RTCPRembBitrate", _SSRC, _rembBitrate);
    return 0;
}

int32_t RTCPSender::BuildBYE(uint8_t* rtcpbuffer, int& pos) {
    // Listed CSRCs appear only while _includeCSRCs is set.
    const uint8_t listed = _includeCSRCs ? _CSRCs : 0;
    if (!Fits(pos, 8 + 4 * listed, nullptr)) return -2;
    const uint8_t count = static_cast<uint8_t>(listed + 1);
    // The count equals the length: count SSRC words after the header make count + 1 words.
    WriteHeader(rtcpbuffer + pos, count, RTCPUtility::kPtBye, count);
    pos += 4;
    AssignUWord32ToBuffer(rtcpbuffer + pos, _SSRC);
    pos += 4;
    for (uint8_t i = 0; i < listed; ++i) {
        AssignUWord32ToBuffer(rtcpbuffer + pos, _CSRC[i]);
        pos += 4;
    }
    return 0;
}

int32_t RTCPSender::BuildAPP(uint8_t* rtcpbuffer, int& pos) {
    // Empty data abandons the whole send.
    if (_appData.empty()) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "%s invalid state", "BuildAPP");
        return -1;
    }
    if (!Fits(pos, 12 + _appLength, "BuildAPP")) return -2;
    // 12 fixed bytes plus the data: appLength / 4 + 3 words, length one less.
    WriteHeader(rtcpbuffer + pos, _appSubType, RTCPUtility::kPtApp, static_cast<uint16_t>(_appLength / 4 + 2));
    pos += 4;
    AssignUWord32ToBuffer(rtcpbuffer + pos, _SSRC);
    AssignUWord32ToBuffer(rtcpbuffer + pos + 4, _appName);
    pos += 8;
    memcpy(rtcpbuffer + pos, _appData.data(), _appLength);
    pos += _appLength;
    return 0;
}

int32_t RTCPSender::BuildTMMBR(uint8_t* rtcpbuffer, int& pos) {
    bool tmmbrOwner = false;
    TMMBRSet* candidateSet = _tmmbrHelp.CandidateSet();
    // The remote's announced bounding set is read into the helper's candidate set.
    const int32_t lengthOfBoundingSet = _rtpRtcp ? _rtpRtcp->BoundingSet(tmmbrOwner, candidateSet) : -1;
    if (lengthOfBoundingSet > 0) {
        const uint32_t length = static_cast<uint32_t>(lengthOfBoundingSet);
        // An entry identical to this module's request means the remote already has it, and nothing
        // is sent.
        for (uint32_t i = 0; i < length && i < candidateSet->sizeOfSet(); ++i) {
            // The remote already announces this very request.
            if (candidateSet->Tmmbr(i) == _tmmbr_Send && candidateSet->PacketOH(i) == _packetOH_Send) return 0;
        }
        // When the remote does not already name this module as an owner, the request is added
        // tentatively at the end and sent only if it would be part of the new bounding set.
        if (!tmmbrOwner) {
            // Would the request bind if it were added?
            candidateSet->VerifyAndAllocateSetKeepingData(length + 1);
            candidateSet->SetEntry(length, _tmmbr_Send, _packetOH_Send, _SSRC);
            TMMBRSet* boundingSet = nullptr;
            const int32_t numBoundingSet = _tmmbrHelp.FindTMMBRBoundingSet(boundingSet);
            if (numBoundingSet <= 0 || !_tmmbrHelp.IsOwner(_SSRC, static_cast<uint32_t>(numBoundingSet))) return 0;
        }
    }
    // With no target bitrate nothing is sent.
    if (_tmmbr_Send == 0) return 0;
    if (!Fits(pos, 20, nullptr)) return -2;
    // Format 3: sender SSRC, media source 0, then remote SSRC and the bitrate word; 20 bytes,
    // length 4.
    WriteHeader(rtcpbuffer + pos, 3, RTCPUtility::kPtRtpfb, 4);
    pos += 4;
    AssignUWord32ToBuffer(rtcpbuffer + pos, _SSRC);
    AssignUWord32ToBuffer(rtcpbuffer + pos + 4, 0);
    AssignUWord32ToBuffer(rtcpbuffer + pos + 8, _remoteSSRC);
    WriteTmmbBitrate(rtcpbuffer + pos + 12, _tmmbr_Send, _packetOH_Send);
    pos += 16;
    return 0;
}

int32_t RTCPSender::BuildTMMBN(uint8_t* rtcpbuffer, int& pos) {
    TMMBRSet* boundingSet = _tmmbrHelp.BoundingSetToSend();
    if (boundingSet == nullptr) return -1;
    // Room is checked for every entry, though zero-bitrate entries are then left out.
    if (!Fits(pos, 12 + 8 * static_cast<int>(boundingSet->lengthOfSet()), "BuildTMMBN")) return -2;
    const int start = pos;
    WriteHeader(rtcpbuffer + pos, 4, RTCPUtility::kPtRtpfb, 0);
    pos += 4;
    AssignUWord32ToBuffer(rtcpbuffer + pos, _SSRC);
    AssignUWord32ToBuffer(rtcpbuffer + pos + 4, 0);
    pos += 8;
    for (uint32_t i = 0; i < boundingSet->lengthOfSet(); ++i) {
        if (boundingSet->Tmmbr(i) == 0) continue;
        AssignUWord32ToBuffer(rtcpbuffer + pos, boundingSet->Ssrc(i));
        WriteTmmbBitrate(rtcpbuffer + pos + 4, boundingSet->Tmmbr(i), boundingSet->PacketOH(i));
        pos += 8;
    }
    // The length comes from what was written, so skipped entries do not count.
    FinishLength(rtcpbuffer, start, pos);
    return 0;
}

int32_t RTCPSender::BuildVoIPMetric(uint8_t* rtcpbuffer, int& pos) {
    if (!Fits(pos, 44, nullptr)) return -2;
    uint8_t* p = rtcpbuffer + pos;
    const RTCPVoIPMetric& m = _xrVoIPMetric;
    // XR with one VoIP metrics block: 44 bytes, length 10.
    WriteHeader(p, 0, RTCPUtility::kPtXr, 10);
    AssignUWord32ToBuffer(p + 4, _SSRC);
    p[8] = 7;  // VoIP metrics report block
    p[9] = 0;
    p[10] = 0;
    // Block length 8 words after the block header: 36 bytes for the block.
    p[11] = 8;
    AssignUWord32ToBuffer(p + 12, _remoteSSRC);
    const uint8_t rates[] = {m.lossRate, m.discardRate, m.burstDensity, m.gapDensity};
    memcpy(p + 16, rates, sizeof(rates));
    const uint16_t durations[] = {m.burstDuration, m.gapDuration, m.roundTripDelay, m.endSystemDelay};
    for (int i = 0; i < 4; ++i) AssignUWord16ToBuffer(p + 20 + 2 * i, durations[i]);
    const uint8_t levels[] = {m.signalLevel, m.noiseLevel, m.RERL, m.Gmin, m.Rfactor, m.extRfactor,
                              m.MOSLQ,       m.MOSCQ,      m.RXconfig, 0};
    memcpy(p + 28, levels, sizeof(levels));
    const uint16_t buffers[] = {m.JBnominal, m.JBmax, m.JBabsMax};
    for (int i = 0; i < 3; ++i) AssignUWord16ToBuffer(p + 38 + 2 * i, buffers[i]);
    pos += 44;
    return 0;
}

int32_t RTCPSender::BuildRSQQuestQuor(uint8_t* rtcpbuffer, int& pos, int32_t nackSize, const uint16_t* nackList,
                                      int32_t& sendSize) {
    // A full buffer gives -2; a null list or a start outside it gives -1.
    if (!Fits(pos, RTCPUtility::kRsqPacketSize, "BuildRSQQuestQuor")) return -2;
    if (nackList == nullptr || sendSize < 0 || sendSize >= nackSize) return -1;
    uint8_t* p = rtcpbuffer + pos;
    memset(p, 0, RTCPUtility::kRsqPacketSize);
    WriteHeader(p, 1, RTCPUtility::kPtSdes, 9);
    AssignUWord32ToBuffer(p + 4, _SSRC);

    uint8_t* item = p + 8;
    item[0] = RTCPUtility::kSdesItemRsq;
    item[1] = RTCPUtility::kRsqItemLength;
    AssignUWord32ToBuffer(item + 4, _rtxReceiverIP);
    memcpy(item + 8, &_rtxReceiverPort, sizeof(_rtxReceiverPort));  // already in network order
    item[10] = RTCPUtility::kRsqTypeBySequenceNumber;

    // Offsets from the first listed number; bit 0 stands for first itself.
    const uint16_t first = nackList[sendSize];
    uint8_t* mask = item + 20;
    mask[0] = 1;
    uint16_t lastOffset = 0;
    int32_t next = sendSize + 1;
    for (; next < nackSize; ++next) {
        const uint16_t offset = static_cast<uint16_t>(nackList[next] - first);
        // The first entry outside the window ends this packet; an entry below first wraps to a
        // large offset and ends it too. Example: first 100 with 103 and 110 sets bits 0, 3 and 10.
        if (offset >= RTCPUtility::kRsqMaxPackets) break;
        mask[offset / 8] = static_cast<uint8_t>(mask[offset / 8] | (1u << (offset % 8)));
        lastOffset = std::max(lastOffset, offset);
    }
    // Bit k of the mask is now bit k % 8 of byte k / 8; on the wire it is three
    // big-endian words, bit k of word w standing for first + 32w + k.
    RTCPUtility::ConvertH2N(mask, 0, RTCPUtility::kRsqMaskBytes / 4);
    // One more than the highest offset set: 11 in the example above.
    item[11] = static_cast<uint8_t>(lastOffset + 1);
    AssignUWord16ToBuffer(item + 12, first);

    // The caller resumes at the entry that did not fit.
    sendSize = next;
    pos += RTCPUtility::kRsqPacketSize;
    return 0;
}

int32_t RTCPSender::BuildNACK(uint8_t* rtcpbuffer, int& pos, int32_t nackSize, const uint16_t* nackList,
                              std::string* nackString) {
    CriticalSectionScoped lock(_criticalSectionRTCPSender);
    // Takes the sender lock itself, unlike the other Build functions, which run under SendRTCP's
    // lock.
    if (RtpAdaptorQuor()) return BuildNACKQuor(rtcpbuffer, pos, nackSize, nackList, nackString);
    return BuildGenericNACK(rtcpbuffer, pos, nackSize, nackList, nackString, "BuildNACK");
}

int32_t RTCPSender::BuildNACKQuor(uint8_t* rtcpbuffer, int& pos, int32_t nackSize, const uint16_t* nackList,
                                  std::string* nackString) {
    int32_t sendSize = 0;
    // RSQ packets go into the same buffer until the list is consumed or one fails, whose result is
    // returned; then a generic NACK of the whole list follows.
    while (sendSize < nackSize) {
        const int32_t result = BuildRSQQuestQuor(rtcpbuffer, pos, nackSize, nackList, sendSize);
        if (result != 0) return result;
    }
    return BuildGenericNACK(rtcpbuffer, pos, nackSize, nackList, nackString, "BuildNACKQuor");
}

int32_t RTCPSender::BuildGenericNACK(uint8_t* rtcpbuffer, int& pos, int32_t nackSize, const uint16_t* nackList,
                                     std::string* nackString, const char* caller) {
    if (!Fits(pos, kGenericNackMinSize, caller)) return -2;
    if (nackSize > 0 && nackList == nullptr) return -1;
    const int start = pos;
    WriteHeader(rtcpbuffer + pos, 1, RTCPUtility::kPtRtpfb, 0);
    AssignUWord32ToBuffer(rtcpbuffer + pos + 4, _SSRC);
    AssignUWord32ToBuffer(rtcpbuffer + pos + 8, _remoteSSRC);
    pos += 12;

    // Items are capped both by the count limit and by the words left in the buffer.
    const int maxItems = std::min(kMaxGenericNackItems, (kRtcpBufferSize - pos) / 4);
    RTCPUtility::NACKStringBuilder text;
    int items = 0;
    int32_t i = 0;
    // Each item is a first number plus a mask of the next 16. Example: 10, 11, 13, 30 gives item
    // 10 with mask 0x0005, then item 30 with mask 0.
    while (i < nackSize && items < maxItems) {
        const uint16_t packetId = nackList[i++];
        text.PushNACK(packetId);
        uint16_t bitMask = 0;
        for (; i < nackSize; ++i) {
            const uint16_t shift = static_cast<uint16_t>(nackList[i] - packetId);
            // A repeated number (shift 0) or one below packetId (wraps above 16) starts a new
            // item.
            if (shift < 1 || shift > 16) break;
            bitMask = static_cast<uint16_t>(bitMask | (1u << (shift - 1)));
            text.PushNACK(nackList[i]);
        }
        AssignUWord16ToBuffer(rtcpbuffer + pos, packetId);
        AssignUWord16ToBuffer(rtcpbuffer + pos + 2, bitMask);
        pos += 4;
        ++items;
    }
    FinishLength(rtcpbuffer, start, pos);
    if (nackString != nullptr) *nackString = text.GetResult();
    // The packet is complete with the items that fit; -2 tells the caller part of the list is
    // left.
    if (i < nackSize) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "Nack list to large for one packet.");
        return -2;
    }
    return 0;
}

}  // namespace webrtc
