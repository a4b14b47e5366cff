// Monitor streams: the requests that open a channel's receiver, the stream-start
// notification that sets it up, the stop, and the frame path to the application.
#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "control/adapter/pelmodlladp.h"
#include "control/model/model_print.h"
#include "control/model/peri_table.h"
#include "control/session/mcu_session.h"
#include "hux/include/hux_bind.h"

namespace {

// Byte widths handed to DcText when the conference E164 id and a terminal alias are logged, so
// each read stays within its field.
constexpr size_t kE164Field = 17;
constexpr size_t kAliasField = 128;
constexpr u16 kErrChannel = 306;
constexpr u16 kErrReceiver = 307;
constexpr u16 kErrSeeVmp = 155;
constexpr u8 kLocalMtSubType = 3;  // DCTMtInfo's sub type of a terminal of the local MCU
// Passed to each receiver's Create as its frame-size argument.
constexpr u32 kMaxFrameSize = 524288;
// Spacing of receive ports: each session index gets a block of 500 ports, and each channel inside
// it gets a step of 10, leaving room for the RTP port and the RTCP port at RTP + 1.
constexpr u32 kPortPerIndex = 500, kPortPerChannel = 10;
constexpr u32 kRetransmitFlagAt = 451;  // of TConfInfo
// Largest key length copied from a media encryption record, both into the application's monitor
// notification and into a receiver's decrypt key.
constexpr u32 kMaxKey = 16;

std::string E164(const char* pch) { return DcText(pch, kE164Field); }
std::string Alias(const DCTMtInfo* pt) { return DcText(pt->m_achMtAlias, kAliasField); }

template <typename... A>
void Console(const char* pszFormat, A... args) {
    // Prints only when HuxPrintf has been bound; otherwise the call does nothing and its arguments
    // are dropped.
    if (auto print = HUX_BOUND(HuxPrintf)) print(1, 0, pszFormat, args...);
}

// The receive ports of a session index and channel, in 16-bit arithmetic.
u16 RtpPort(u16 wBase, int nIndex, u8 byChannel) {
    // Example: base 60000, index 2, channel 3 gives 60000 + 1000 + 30 = 61030. The cast wraps in
    // 16 bits, so base 65000 with index 2 gives 66000 - 65536 = 464.
    return static_cast<u16>(wBase + static_cast<u32>(nIndex) * kPortPerIndex + byChannel * kPortPerChannel);
}

void FillEncrypt(DCTMonitorEncrypt& d, const TMediaEncrypt& s) {
    d.m_byMode = s.m_byEncryptMode;
    // A declared key length above kMaxKey is clamped, so a length of 32 copies 16 bytes and sends
    // 16. The length goes to the application in network byte order, while mode and key bytes are
    // copied as they are.
    const u32 dwLen = std::min<u32>(s.m_dwKeyLen.Get(), kMaxKey);
    d.m_dwKeyLenBe = htonl(dwLen);
    memcpy(d.m_achKey, s.m_abyEncKey, dwLen);
}

}  // namespace

// Entry point for every frame from every monitor receiver. It converts TFrameInfo into the
// application's DCTFrameInfo and hands it to the callback registered for the session index and
// channel encoded in dwContext. The payload pointer is passed on; the bytes are not copied.
void CMcsAdp::CallBackProcFrame(TFrameInfo* ptFrame, u32 dwContext) {
    // A null frame is logged and dropped, and no application callback runs.
    if (ptFrame == nullptr) {
        DCLog("[CMcsAdp::CallBackProcFrame] NULL point!\n");
        return;
    }
    // Five lines a frame: only while the conference messages are printed.
    if (CMcuSession::s_bPrtConfMsg.load()) {
        Console("[CallBackProcFrame]dwContext:%u\n", dwContext);
        Console("[CallBackProcFrame]mediatype:%d, prebufsize:%u, m_dwDataSize:%u\n", ptFrame->m_byMediaType,
                ptFrame->m_dwPreBufSize, ptFrame->m_dwDataSize);
        Console("[CallBackProcFrame]m_dwFrameID:%u, m_dwTimeStamp:%u, m_dwSSRC:%u\n", ptFrame->m_dwFrameID,
                ptFrame->m_dwTimeStamp, ptFrame->m_dwSSRC);
        Console("[CallBackProcFrame]m_bKeyFrame:%d, m_wVideoWidth:%d, m_wVideoHeight:%d\n",
                ptFrame->m_tVideo.m_bKeyFrame, ptFrame->m_tVideo.m_wVideoWidth, ptFrame->m_tVideo.m_wVideoHeight);
        Console("[CallBackProcFrame]m_bHighProfile:%d\n", ptFrame->m_tVideo.m_bHighProfile);
    }
    // Fields are copied one by one because the application's frame type is a separate structure
    // from the receiver's.
    DCTFrameInfo t;
    t.m_byMediaType = ptFrame->m_byMediaType;
    t.m_pData = ptFrame->m_pData;
    t.m_dwPreBufSize = ptFrame->m_dwPreBufSize;
    t.m_dwDataSize = ptFrame->m_dwDataSize;
    t.m_byFrameRate = ptFrame->m_byFrameRate;
    t.m_dwFrameID = ptFrame->m_dwFrameID;
    t.m_dwTimeStamp = ptFrame->m_dwTimeStamp;
    t.m_dwSSRC = ptFrame->m_dwSSRC;
    // The union as it is: an audio frame's mode is its first byte.
    memcpy(&t.m_bKeyFrame, &ptFrame->m_tVideo.m_bKeyFrame, sizeof t.m_bKeyFrame);
    t.m_wVideoWidth = ptFrame->m_tVideo.m_wVideoWidth;
    t.m_wVideoHeight = ptFrame->m_tVideo.m_wVideoHeight;
    t.m_bHighProfile = ptFrame->m_tVideo.m_bHighProfile;
    // Called under g_lock, which guards the adapter pointer and its monitor slots.
    const u32 dwSlot = dwContext & 0xFFF;
    CMcsAdp* pcAdp = s_pcFrameAdp;
    // Frames arrive with no application to deliver to when no adapter is set for frames, or when
    // the slot lies outside the callback table. Such frames are dropped silently.
    if (pcAdp == nullptr || dwSlot >= static_cast<u32>(DC_MAX_SESSION * DC_MAX_MONITOR_CHANNEL)) return;
    const TCbInfo& cb = pcAdp->m_atMonitorCb[dwSlot / DC_MAX_MONITOR_CHANNEL][dwSlot % DC_MAX_MONITOR_CHANNEL];
    // A slot whose callback was never registered drops its frames.
    if (cb.m_pfCallBack == nullptr) return;
    reinterpret_cast<PDCFrameCallBack>(cb.m_pfCallBack)(&t, static_cast<unsigned long>(cb.m_dwContext));
}

// Order matters here. The callback and receiver are registered by OpenMonitor before the MCU is
// asked to monitor, so the receiver is already set up when the stream-start notification and its
// frames come in. Failures return the error code of the step that failed.
u16 CMcsAdp::StartMonitorReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byChannel, u8 byMode,
                             PDCFrameCallBack pfCallBack, unsigned long dwContext, int nIndex) {
    CAdpCheck c("CMcsAdp::StartMonitorReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    if (u16 w = c.NullPtr(reinterpret_cast<const void*>(pfCallBack), "pFrameCB")) return w;
    c.Log("[%s]pchConfE164ID: %s, MtAlias: %s, SubType:%d, McuIdx:%u, nIndex: %d, byChannel: %d \n",
          E164(pchConfE164ID).c_str(), Alias(pchMtInfo).c_str(), pchMtInfo->m_byMtSubType, pchMtInfo->m_wMcuIdx,
          nIndex, byChannel);
    // The channel is checked before OpenMonitor indexes the per-session arrays with it.
    if (byChannel >= DC_MAX_MONITOR_CHANNEL) {
        c.Log("[%s] the byCannel %d InValid!\n", byChannel);
        return kErrChannel;
    }
    if (u16 w = c.Session(nIndex, CAdpCheck::kIndexBang, CAdpCheck::kSessionBang)) return w;
    // If a later step fails, the callback and receiver registered here stay in place.
    if (u16 w = OpenMonitor(c, byChannel, pfCallBack, dwContext, nIndex)) return w;
    CConfId cConfId;
    TMt tMt;
    // Resolves the E164 id and terminal description to the conference id and TMt that the session
    // request needs.
    if (u16 w = c.LookUp(CMcsConfHandle::GetConfAndMt(pchConfE164ID, cConfId, pchMtInfo, tMt, 1, nIndex, c.Func()),
                         "[%s] GetConfAndMt() error, wRet: %u")) {
        return w;
    }
    return RequestMonitor(c, byChannel, cConfId, tMt, byMode);
}

// Registers the frame callback for a slot and makes sure the slot has a receiver. On a repeat
// start only the callback is replaced. A new receiver is created, given this slot's context, and
// bound to the session's local address and the ports from RtpPort. It returns kErrReceiver only
// when allocation fails; results from Create and SetNetParam are only logged.
u16 CMcsAdp::OpenMonitor(CAdpCheck& c, u8 byChannel, PDCFrameCallBack pfCallBack, unsigned long dwContext,
                         int nIndex) {
    // m_tRcvLock is held for the whole method and taken before g_lock, the same order StopMonitor
    // and SetVorLaneParam use for the receiver table.
    std::lock_guard<std::mutex> rcv(m_tRcvLock);
    CVorlaneRcv* pcRcv = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // The callback is swapped under g_lock, the lock the frame path relies on, so a frame
        // never sees a half-written slot.
        m_atMonitorCb[nIndex][byChannel] = TCbInfo{static_cast<u64>(dwContext), reinterpret_cast<void*>(pfCallBack)};
        pcRcv = m_apcMonitorRcv[nIndex][byChannel];
    }
    if (pcRcv != nullptr) return 0;  // kept with its ports
    pcRcv = new (std::nothrow) CVorlaneRcv;
    if (pcRcv == nullptr) {
        c.Log("[%s] Create CVorlaneRcv Failed\n");
        return kErrReceiver;
    }
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // The receiver is published before Create so that later lookups in the table find it.
        m_apcMonitorRcv[nIndex][byChannel] = pcRcv;
    }
    const u16 wCreate = pcRcv->Create({&CMcsAdp::CallBackProcFrame,
                                       static_cast<u64>(nIndex * DC_MAX_MONITOR_CHANNEL + byChannel), kMaxFrameSize});
    c.Log("[%s] Create vorlaneObj wRet: %u\n", wCreate);
    CMcuSession& s = c.GetSession();
    TLocalRtpParam tNet{};
    tNet.m_dwRtpIp = tNet.m_dwRtcpIp = htonl(s.m_dwLocalIp);
    tNet.m_wRtpPort = RtpPort(s.m_wLocalPort, nIndex, byChannel);
    // RTCP uses the port right after RTP; this wraps in 16 bits just as RtpPort does.
    tNet.m_wRtcpPort = static_cast<u16>(tNet.m_wRtpPort + 1);
    c.Log("[%s]SetNetParam wRet:%d\n", pcRcv->SetNetParam(tNet));
    return 0;
}

// Sends the monitor request to the session. On success it stores the conference id in the
// session's monitor record for the channel, where OnStartMonitiorNotify later reads it to look up
// the conference and to ask for key frames. With bOver false the caller finishes the check itself.
u16 CMcsAdp::RequestMonitor(CAdpCheck& c, u8 byChannel, const CConfId& cConfId, const TMt& tMt, u8 byMode,
                            bool bOver) {
    CMcuSession& s = c.GetSession();
    const u16 wRet = s.StartMonitorReq(byChannel, cConfId, tMt, byMode);
    if (wRet != 0) {
        c.Log("[%s] wRet: %d", wRet);
        return wRet;
    }
    {
        // The session's data lock is recursive and guards the monitor records that
        // OnStartMonitiorNotify copies from.
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        if (tagMonitorParam* p = s.GetMonitorParam(byChannel)) p->m_cConfId = cConfId;
    }
    return bOver ? c.Over() : 0;
}

// Asks the MCU to monitor a terminal without registering a callback or creating a receiver. It
// then looks the conference up once more before finishing, and that result is used only as a
// failure check.
u16 CMcsAdp::StartMonitor(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byChannel, u8 byMode, int nIndex) {
    CAdpCheck c("CMcsAdp::StartMonitor");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    c.Log("[%s]\npchConfE164ID: %s, MtAlias: %s, SubType:%d, McuIdx: %u\n", E164(pchConfE164ID).c_str(),
          Alias(pchMtInfo).c_str(), pchMtInfo->m_byMtSubType, pchMtInfo->m_wMcuIdx);
    if (u16 w = c.Session(nIndex, CAdpCheck::kIndexBang, CAdpCheck::kSessionBang)) return w;
    if (byChannel >= DC_MAX_MONITOR_CHANNEL) {
        c.Log("[%s] the chnnl: %d is invalid!\n", byChannel);
        return kErrChannel;
    }
    CConfId cConfId;
    TMt tMt;
    if (u16 w = c.LookUp(CMcsConfHandle::GetConfAndMt(pchConfE164ID, cConfId, pchMtInfo, tMt, 1, nIndex, c.Func()),
                         "[%s] GetConfAndMt() error, wRet: %u")) {
        return w;
    }
    if (u16 w = RequestMonitor(c, byChannel, cConfId, tMt, byMode, false)) return w;
    CConf cConf;
    if (u16 w = CMcsConfHandle::GetConf(pchConfE164ID, cConf, nIndex)) {
        c.Log("[%s] wRet: %d", w);
        return w;
    }
    return c.Over();
}

// Pauses the slot's receiver, if there is one, and then asks the session to stop. The receiver and
// callback are removed only by ClearMonitor, which OnStopMonitiorNotify calls.
u16 CMcsAdp::StopMonitor(const char* pchConfE164ID, u8 byChannel, u8 byMode, int nIndex) {
    CAdpCheck c("CMcsAdp::StopMonitor");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s]pchConfE164ID: %s, nIndex:%d, byChannel:%d\n", E164(pchConfE164ID).c_str(), nIndex, byChannel);
    if (byChannel >= DC_MAX_MONITOR_CHANNEL) {
        c.Log("[%s] the byCannel %d InValid!\n", byChannel);
        return kErrChannel;
    }
    if (u16 w = c.Session(nIndex, CAdpCheck::kIndexBang, CAdpCheck::kSessionBang)) return w;
    {
        // Stopped, kept with its ports and slot for the next start.
        std::lock_guard<std::mutex> rcv(m_tRcvLock);
        if (CVorlaneRcv* pcRcv = m_apcMonitorRcv[nIndex][byChannel]) pcRcv->StopRcv();
    }
    return c.Done(c.GetSession().StopMonitorReq(byChannel, byMode));
}

// Configures a slot's receiver from a monitor record, then starts it. The steps are local address
// and ports, the peer's RTCP address, the retransmit flag, payload types and the decrypt key. A
// slot without a receiver answers 0 and nothing is done. Only StartRcv's result is returned; the
// other steps are logged.
u16 CMcsAdp::SetVorLaneParam(u8 byChannel, const tagMonitorParam* ptParam, int nIndex) {
    CAdpCheck c("CMcsAdp::SetVorLaneParam");
    if (u16 w = c.NullPtr(ptParam, "ptPlayPara")) return w;
    if (u16 w = c.Index(nIndex)) return w;
    if (byChannel >= DC_MAX_MONITOR_CHANNEL) return kErrChannel;
    std::lock_guard<std::mutex> rcv(m_tRcvLock);
    CVorlaneRcv* pcRcv = m_apcMonitorRcv[nIndex][byChannel];
    if (pcRcv == nullptr) return 0;
    const tagMonitorParam& t = *ptParam;
    TLocalRtpParam tNet{};
    tNet.m_dwRtpIp = tNet.m_dwRtcpIp = htonl(t.m_dwLocalIp);
    tNet.m_wRtpPort = RtpPort(t.m_wLocalPort, nIndex, byChannel);
    tNet.m_wRtcpPort = static_cast<u16>(tNet.m_wRtpPort + 1);
    // The peer address bytes are copied without byte-order conversion, while the port goes through
    // Get().
    memcpy(&tNet.m_dwRtcpBackIp, &t.m_tVidAddr.m_dwIpAddr, sizeof tNet.m_dwRtcpBackIp);  // as received
    tNet.m_wRtcpBackPort = t.m_tVidAddr.m_wPort.Get();
    c.Log("[%s]SetNetParam wRet:%d\n", pcRcv->SetNetParam(tNet));
    CConf cConf;
    // The result of GetConf is not checked; the flag byte is read from cConf either way.
    CMcsConfHandle::GetConf(t.m_cConfId, cConf, nIndex);
    // Any nonzero byte at that offset of the conference info turns the receiver's retransmit flag
    // on.
    const u8 byRetransmit = reinterpret_cast<const u8*>(&cConf.m_tConfInfo)[kRetransmitFlagAt];
    c.Log("[%s]SetRsParam wRet:%d\n", pcRcv->SetRsFlag(byRetransmit != 0 ? 1 : 0));
    c.Log("[%s]SetActivePT wRet:%d\n",
          pcRcv->SetActivePT(t.m_tVidPayload.m_byActivePayload, t.m_tVidPayload.m_byRealPayload));
    u16 wKey = 0;
    // Encryption mode 0 clears the key. Any other mode passes up to kMaxKey key bytes in a
    // zero-terminated buffer. The last argument is 1 only for mode 2.
    if (t.m_tVidEncrypt.m_byEncryptMode == 0) {
        wKey = pcRcv->SetDecryptKey(nullptr, 0, 0);
    } else {
        char achKey[kMaxKey + 1] = {};
        const u16 wLen = static_cast<u16>(std::min<u32>(t.m_tVidEncrypt.m_dwKeyLen.Get(), kMaxKey));
        memcpy(achKey, t.m_tVidEncrypt.m_abyEncKey, wLen);
        wKey = pcRcv->SetDecryptKey(achKey, wLen, t.m_tVidEncrypt.m_byEncryptMode == 2 ? 1 : 0);
        // The stack copy of the key is wiped once the receiver has it.
        memset(achKey, 0, sizeof achKey);
    }
    c.Log("[%s]SetDecryptKey wRet:%d\n", wKey);
    const u16 wStart = pcRcv->StartRcv();
    c.Log("[%s]StartRcv wRet:%d\n", wStart);
    return wStart;
}

// Handles the MCU's start notification for a channel, whose first body byte is the channel. It
// applies the stored monitor record to the receiver, asks the source for a key frame in modes 1
// and 3, and reports the stream parameters, keys included, to the application. A missing or empty
// body returns 101, and a channel without a record returns kErrChannel.
u32 CMcsAdp::OnStartMonitiorNotify(unsigned long dwParam, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnStartMonitiorNotify");
    const auto* ptParam = reinterpret_cast<const tagMcsParam*>(dwParam);
    if (u16 w = c.Usable(static_cast<int>(dwIndex))) return w;
    if (ptParam == nullptr || ptParam->m_pbyMsgBody == nullptr || ptParam->m_dwBodyLen < 1) return 101;
    const u8 byChannel = ptParam->m_pbyMsgBody[0];
    CMcuSession& s = c.GetSession();
    tagMonitorParam tRec;
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        const tagMonitorParam* p = s.GetMonitorParam(byChannel);
        if (p == nullptr) return kErrChannel;
        // The record is copied so the data lock is released before the receiver calls and the
        // application callback.
        tRec = *p;
    }
    Console("CMcsAdp::StartMonitor\n");
    StaticLog("m_byRealPayload is %d, m_byActivePayload is %d\n", tRec.m_tAudPayload.m_byRealPayload,
              tRec.m_tAudPayload.m_byActivePayload);
    // A failure from SetVorLaneParam means StartRcv did not return 0. The notification then stops
    // here and the application is not told.
    if (SetVorLaneParam(byChannel, &tRec, static_cast<int>(dwIndex)) != 0) {
        c.Log("[%s]set vorlane param failed!\n");
        return kErrReceiver;
    }
    if (tRec.m_byMode == 1 || tRec.m_byMode == 3) {
        s.ReqMtIKeyCmd(tRec.m_cConfId, tRec.m_tSrcMt, 1);
        c.Log("[%s]  req mt IkeyFrame cmd!\n");
    }
    DCTMonitorParam tOut;
    memset(&tOut, 0, sizeof tOut);
    const auto* pbyRec = reinterpret_cast<const u8*>(&tRec);
    tOut.m_dwLocalIp = tRec.m_dwLocalIp;
    tOut.m_wLocalPort = tRec.m_wLocalPort;
    // These bytes, and those read at 288 and 289, are taken from fixed byte offsets of the copied
    // record and passed on unchanged.
    tOut.m_abyAux[0] = pbyRec[26];
    tOut.m_abyAux[1] = pbyRec[27];
    tOut.m_byMonitorMode = tRec.m_byMode;
    memcpy(&tOut.m_dwRtcpBackIp, &tRec.m_tVidAddr.m_dwIpAddr, sizeof tOut.m_dwRtcpBackIp);
    tOut.m_wRtcpBackPort = tRec.m_tVidAddr.m_wPort.Get();
    memcpy(&tOut.m_dwRtcpBackIp2, &tRec.m_tAudAddr.m_dwIpAddr, sizeof tOut.m_dwRtcpBackIp2);
    tOut.m_wRtcpBackPort2 = tRec.m_tAudAddr.m_wPort.Get();
    tOut.m_byChannel = byChannel;
    // Video keys fill the first encryption block and audio keys the second, each clamped by
    // FillEncrypt.
    FillEncrypt(tOut.m_tEncrypt, tRec.m_tVidEncrypt);
    FillEncrypt(tOut.m_tEncrypt2, tRec.m_tAudEncrypt);
    tOut.m_byRealPayload = tRec.m_tVidPayload.m_byRealPayload;
    tOut.m_byActivePayload = tRec.m_tVidPayload.m_byActivePayload;
    tOut.m_byRealPayload2 = tRec.m_tAudPayload.m_byRealPayload;
    tOut.m_byActivePayload2 = tRec.m_tAudPayload.m_byActivePayload;
    tOut.m_abyTail[0] = pbyRec[95];
    tOut.m_abyTail[1] = pbyRec[99];
    CallBack(c.Func(), MCS_APP_STARTMONITOR_NOTIF, reinterpret_cast<unsigned long>(&tOut), sizeof tOut, dwIndex);
    // The outgoing structure held key bytes, so it is zeroed once the application callback
    // returns.
    memset(&tOut, 0, sizeof tOut);  // keys
    return 0;
}

// Forwards the channel byte of a stop acknowledgement to the application. The receiver is left as
// it is.
u32 CMcsAdp::OnStopMonitorAck(unsigned long dwParam, u32 dwIndex) {
    const auto* ptParam = reinterpret_cast<const tagMcsParam*>(dwParam);
    if (ptParam == nullptr || ptParam->m_pbyMsgBody == nullptr || ptParam->m_dwBodyLen < 1) return 101;
    u8 byChannel = ptParam->m_pbyMsgBody[0];
    CallBack("CMcsAdp::OnStopMonitorAck", MCS_APP_STOPMONITOR_ACK, reinterpret_cast<unsigned long>(&byChannel), 1,
             dwIndex);
    return 0;
}

u32 CMcsAdp::OnStopMonitiorNotify(unsigned long dwParam, u32 dwIndex) {
    const auto* ptParam = reinterpret_cast<const tagMcsParam*>(dwParam);
    if (ptParam == nullptr || ptParam->m_pbyMsgBody == nullptr || ptParam->m_dwBodyLen < 1) return 101;
    u8 byChannel = ptParam->m_pbyMsgBody[0];
    // Only an index and channel that fit the arrays are cleared. The application is told about the
    // channel in every case, with the same message code as the acknowledgement.
    if (dwIndex < static_cast<u32>(DC_MAX_SESSION) && byChannel < DC_MAX_MONITOR_CHANNEL) {
        ClearMonitor(static_cast<int>(dwIndex), byChannel);
    }
    CallBack("CMcsAdp::OnStopMonitiorNotify", MCS_APP_STOPMONITOR_ACK, reinterpret_cast<unsigned long>(&byChannel),
             1, dwIndex);
    return 0;
}

// Only the index is checked, not whether the session is usable, so the port stored for an unused
// session is returned as well.
u16 CMcsAdp::GetMcuMonitorPort(u16& wPort, int nIndex) {
    CAdpCheck c("CMcsAdp::GetMcuMonitorPort");
    if (u16 w = c.Index(nIndex)) return w;
    if (g_ptCtrlData == nullptr) {
        c.Log("McuSession is NULL\n");
        return DC_ERR_SESSION_UNUSABLE;
    }
    wPort = g_ptCtrlData->m_acMcuSession[nIndex].m_wLocalPort;
    Console("McuMonitorPort == %d\n", wPort);
    return 0;
}

// Reads the session's code page after the same index-only check as GetMcuMonitorPort.
u16 CMcsAdp::GetMcuCodePage(u32& dwCodePage, int nIndex) {
    CAdpCheck c("CMcsAdp::GetMcuCodePage");
    if (u16 w = c.Index(nIndex)) return w;
    if (g_ptCtrlData == nullptr) {
        c.Log("[%s] McuSession is NULL\n");
        return DC_ERR_SESSION_UNUSABLE;
    }
    dwCodePage = g_ptCtrlData->m_acMcuSession[nIndex].m_dwCodePage;
    Console("McuCodePage == %d\n", dwCodePage);
    return 0;
}

namespace {

// The equipment id of the first composition whose broadcast flag is (bBrdst) or is not
// set; 0 when there is none.
u8 VmpEqpId(const CConf& cConf, bool bBrdst) {
    // Scans in the list's own order. An equipment id of 0 from this function is read as none by
    // StartSeeVmp.
    for (const auto& [byEqpId, tInfo] : cConf.GetVmpList()) {
        if ((tInfo.m_tVmpParam.m_byVMPBrdst != 0) == bBrdst) return byEqpId;
    }
    return 0;
}

// The online compositor of an equipment id from the session's peripheral table, as its
// TMt (a zero one when none is online); 101 when the table cannot be copied.
u16 VmpEqp(const CAdpCheck& c, u8 byEqpId, int nIndex, TMt& tOut) {
    ZeroRecord(tOut);
    // The peripheral table is copied into a heap object rather than onto the stack.
    auto pcPeri = std::unique_ptr<CPeriTable>(new (std::nothrow) CPeriTable);
    if (pcPeri == nullptr || !CMcsPeriHandle::GetPeriTable(nIndex, *pcPeri)) {
        c.Log("[%s]cPeriTableptr: NULL PTR!\n");
        return DC_ERR_NULL_PTR;
    }
    const TplArray<TPeriEqpStatus>& cList = pcPeri->m_cVmp;
    bool bFound = false;
    // Every alias is printed, even once a match has been found; only the first online match is
    // kept.
    for (int i = 0; i < cList.GetCount(); ++i) {
        Console("GetAlias() : %s\n", DcText(cList[i].m_achAlias, sizeof cList[i].m_achAlias).c_str());
        if (!bFound && cList[i].m_tEqp.GetEqpId() == byEqpId && cList[i].m_byOnline != 0) {
            tOut = cList[i].m_tEqp;
            bFound = true;
        }
    }
    return 0;
}

// The conference and its first broadcast composition's compositor. Answers the code to
// return, with *pbNone set when the conference has no composition (that answers 0).
u16 BroadcastVmp(const CAdpCheck& c, const char* pchConfE164ID, int nIndex, std::unique_ptr<CConf>& pcConf, TMt& tEqp,
                 bool* pbNone) {
    *pbNone = false;
    // The conference is handed back through pcConf so that callers can use its conference id for
    // their requests.
    pcConf.reset(new (std::nothrow) CConf);
    if (pcConf == nullptr) return DC_ERR_NULL_PTR;
    if (u16 w = CMcsConfHandle::GetConf(pchConfE164ID, *pcConf, nIndex)) return w;
    if (pcConf->GetVmpList().empty()) {
        c.Log("[%s] Conf:%s's VmpParamInfoList Is Null! return %d\n", E164(pchConfE164ID).c_str(), 0);
        *pbNone = true;
        return 0;
    }
    // When no composition is in broadcast, VmpEqpId gives 0 and the search runs for equipment id
    // 0.
    return VmpEqp(c, VmpEqpId(*pcConf, true), nIndex, tEqp);
}

}  // namespace

// Opens the slot's receiver just as StartMonitorReq does. It then asks to monitor the compositor
// of the conference's broadcast composition, always in mode 1. A conference with no composition
// answers 0 after the receiver is opened, without sending any monitor request.
u16 CMcsAdp::StartMonitorVmpReq(const char* pchConfE164ID, u8 byChannel, PDCFrameCallBack pfCallBack,
                                unsigned long dwContext, int nIndex) {
    CAdpCheck c("CMcsAdp::StartMonitorVmpReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(reinterpret_cast<const void*>(pfCallBack), "pFrameCB")) return w;
    c.Log("[%s]pchConfE164ID: %s, nIndex: %d, byChannel: %d \n", E164(pchConfE164ID).c_str(), nIndex, byChannel);
    if (byChannel >= DC_MAX_MONITOR_CHANNEL) {
        c.Log("[%s] the byCannel %d InValid!\n", byChannel);
        return kErrChannel;
    }
    if (u16 w = c.Session(nIndex, CAdpCheck::kIndexBang, CAdpCheck::kSessionBang)) return w;
    if (u16 w = OpenMonitor(c, byChannel, pfCallBack, dwContext, nIndex)) return w;
    std::unique_ptr<CConf> pcConf;
    TMt tEqp;
    bool bNone = false;
    if (u16 w = BroadcastVmp(c, pchConfE164ID, nIndex, pcConf, tEqp, &bNone); w != 0 || bNone) return w;
    return RequestMonitor(c, byChannel, pcConf->m_tConfInfo.m_cConfId, tEqp, 1);
}

// Asks the broadcast compositor for a key frame. A conference with no composition answers 0
// without sending anything.
u16 CMcsAdp::VmpKeyFrameReq(const char* pchConfE164ID, int nIndex) {
    CAdpCheck c("CMcsAdp::VmpKeyFrameReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s]\npchConfE164ID: %s\n", E164(pchConfE164ID).c_str());
    if (u16 w = c.Session(nIndex, CAdpCheck::kIndexBang, CAdpCheck::kSessionBang)) return w;
    std::unique_ptr<CConf> pcConf;
    TMt tEqp;
    bool bNone = false;
    if (u16 w = BroadcastVmp(c, pchConfE164ID, nIndex, pcConf, tEqp, &bNone); w != 0 || bNone) return w;
    const u16 wRet = c.GetSession().ReqMtIKeyCmd(pcConf->m_tConfInfo.m_cConfId, tEqp, 1);
    DCLog("[%s]ReqVmpIKeyCmd end, return: %d\n", c.Func(), wRet);
    if (wRet != 0) {
        c.Log("[%s]ReqMtIKeyCmd failed, wRet:%d\n", wRet);
        return wRet;
    }
    return 0;
}

// Switches a local terminal's view onto the first non-broadcast composition, or takes it off when
// bStart is 0. It uses the plain variants of the index and session checks. A conference with no
// composition answers 0, and one whose compositions are all broadcast answers kErrSeeVmp.
u16 CMcsAdp::StartSeeVmp(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bStart, int nIndex) {
    CAdpCheck c("CMcsAdp::StartSeeVmp");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtDstInfo")) return w;
    c.Log("[%s]pchConfE164ID: %s, MtAlias: %s, SubType:%d, McuIdx: %u, bStart: %u\n", E164(pchConfE164ID).c_str(),
          Alias(pchMtInfo).c_str(), pchMtInfo->m_byMtSubType, pchMtInfo->m_wMcuIdx, static_cast<unsigned>(bStart));
    // Both the sub type and the MCU index must name the local MCU; any other terminal is turned
    // away.
    if (pchMtInfo->m_byMtSubType != kLocalMtSubType || pchMtInfo->m_wMcuIdx != LOCAL_MCUIDX) {
        c.Log("[%s] Only Local mt can see vmp\n");
        return kErrSeeVmp;
    }
    if (u16 w = c.Session(nIndex, CAdpCheck::kIndexPlain, CAdpCheck::kSessionPlain)) return w;
    CConfId cConfId;
    TMt tMt;
    if (u16 w = c.LookUp(CMcsConfHandle::GetConfAndMt(pchConfE164ID, cConfId, pchMtInfo, tMt, 1, nIndex, c.Func()))) {
        return w;
    }
    auto pcConf = std::unique_ptr<CConf>(new (std::nothrow) CConf);
    if (pcConf == nullptr) return DC_ERR_NULL_PTR;
    if (u16 w = c.LookUp(CMcsConfHandle::GetConf(pchConfE164ID, *pcConf, nIndex), "[%s] wRet :%u")) return w;
    if (pcConf->GetVmpList().empty()) {
        c.Log("[%s] Conf:%s's VmpParamInfoList Is Null! return %d\n", E164(pchConfE164ID).c_str(), 0);
        return 0;
    }
    const u8 byEqpId = VmpEqpId(*pcConf, false);
    if (byEqpId == 0) {
        c.Log("[%s] no vmp or vmp is brdst!");
        return kErrSeeVmp;
    }
    CMcuSession& s = c.GetSession();
    // Starting selects the composition's equipment for the terminal. Stopping sends StopMtSeeReq,
    // which does not use the equipment id.
    const u16 wRet = bStart != 0 ? s.VmpSelReq(cConfId, tMt, byEqpId) : s.StopMtSeeReq(cConfId, tMt, 1);
    return c.Done(wRet, "[%s]wRet: %u");
}
