// Monitor-channel handlers of the conference-operation family: the channel's record that the
// adapter reads to receive the streams, and the swap of channel 0 with another channel.
#include <string.h>

#include <string>

#include "control/diagnostics/msg_print.h"
#include "control/handlers/confoperate.h"
#include "control/handlers/handler_frame.h"
#include "control/session/monitor_param.h"

using namespace handler_frame;

namespace {

constexpr const char* kClass = "CConfOperateMsgDeal";
const TFamily kFamily{kClass, CMcuSession::s_bPrtConfMsg, kNoPoint};

constexpr int kStartAckMin = 63, kStartAckMax = 69;
constexpr int kStartedMin = 75, kStartedMax = 81;
constexpr int kSwitchInfoLen = 15;
constexpr int kStartedWithAac = 81;

// Body offsets of the started notification.
constexpr u32 kSrcMtAt = 6, kModeAt = 12;
constexpr u32 kVidEncryptAt = 15, kVidPayloadAt = 37, kAudEncryptAt = 39, kAudPayloadAt = 61, kAacAt = 63;

// The swap records, as SwitchMonitorReq leaves them.
constexpr int kToTarget = 0, kToFirst = 1;

TMonMoveRec MoveRec(const CMcuSession* s, int n) {
    TMonMoveRec t;
    memcpy(static_cast<void*>(&t), s->m_atMonitorSwap[n], sizeof t);
    return t;
}
void ClearMoveRec(CMcuSession* s, int n) { memset(s->m_atMonitorSwap[n], 0, sizeof s->m_atMonitorSwap[n]); }
// A record names a source while its TMt names a terminal or an MCU.
bool InUse(const TMonMoveRec& t) { return !t.tMt.IsNull(); }

// The channel byte alone, the own-request flag as for every filled report.
void ReportChannel(CMcuSession* s, tagMcsParam& p, const CServMsg& m, u32 dwReport) {
    const u8 byChannel = m.GetChannel();
    Stage(p, &byChannel, 1);
    p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUI(dwReport, p);
}

template <typename T>
void Read(T& t, const u8* pbyBody, u32 dwAt) {
    memcpy(static_cast<void*>(&t), pbyBody + dwAt, sizeof t);
}

// Step 2 of the stop replies: while no wait or a swap's start is pending the reply takes
// any serial number and leaves timer and wait state alone.  False: a stale reply.
bool StopReplyPrologue(CMcuSession* s, CMsgHandler* ins, const CServMsg& m) {
    const int nWait = s->GetTimerState();
    if (nWait == 0 || nWait == emTimerWaitStartMonitor) return true;
    return AckPrologue(s, ins, m);
}

}  // namespace

void CConfOperateMsgDeal::OnStartMonitorAck(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m) {
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint);
    if (!AckPrologue(s, ins, m)) return;
    if (!s->CheckMsgLen(m, kStartAckMax, kStartAckMin)) return;
    ReportChannel(s, p, m, MCS_DISP_STARTMONITOR_ACK);
    if (m.GetChannel() != 0) return;
    TMonMoveRec tTarget;
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        const TMonMoveRec tFirst = MoveRec(s, kToFirst);
        tTarget = MoveRec(s, kToTarget);
        if (!InUse(tFirst) || tTarget.byChnIdx == 0 || !InUse(tTarget)) return;
    }
    // "切换监控窗口StartMonitorReq": the swap's second start; 1 stands for the cleared wait.
    PrintAlways("\307\320\273\273\274\340\277\330\264\260\277\332StartMonitorReq      %d\n", 1);
    s->StartMonitorReq(tTarget.byChnIdx, tTarget.cConfId, tTarget.tMt, tTarget.byMode);
}

void CConfOperateMsgDeal::OnStartMonitorNack(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m) {
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint);
    if (!AckPrologue(s, ins, m)) return;
    PrintAlways("OnStartMonitorNNNNAck   OnStartMonitorNNNNNNAck\n");
    {
        // A refused start ends a running swap; the channel's record stays as it was.
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        ClearMoveRec(s, kToTarget);
        ClearMoveRec(s, kToFirst);
    }
    s->NotifUI(MCS_DISP_STARTMONITOR_NACK, p);
}

void CConfOperateMsgDeal::OnStartMonitorNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint);
    if (!s->CheckMsgLen(m, kStartedMax, kStartedMin)) return;
    const u8 byChannel = m.GetChannel();
    // No record stands behind a channel above 15: dropped, nothing reported.
    if (s->GetMonitorParam(byChannel) == nullptr) {
        PrintAlways("[%s] MCU_MCS_STARTPLAY_NOTIF of channel %d dropped: no such monitor channel\n", kClass,
                    byChannel);
        return;
    }
    const u8* pbyBody = m.GetMsgBody();
    const bool bAac = m.GetMsgBodyLen() == kStartedWithAac;
    const u32 dwVidAddrAt = bAac ? 69 : 63;
    const u32 dwAudAddrAt = dwVidAddrAt + sizeof(TTransportAddr);
    if (CMcuSession::s_bPrtmtMsgBody.load()) {
        CPrint::SetCurrentEvent("MCU_MCS_STARTPLAY_NOTIF");
        CPrint::Print("\n[CConfOperateMsgDeal] Message body of  MCU_MCS_STARTPLAY_NOTIF:\n");
        CPrint::Print(bAac ? "TSwitchInfo+TMediaEncrypt(Video)+TDoublePayload(Video)+TMediaEncrypt(Audio)+"
                             "TDoublePayload(Audio)+TAudAACCap(Audio)+TTransportAddr(Video)+TTransportAddr(Audio)"
                           : "TSwitchInfo+TMediaEncrypt(Video)+TDoublePayload(Video)+TMediaEncrypt(Audio)+"
                             "TDoublePayload(Audio)+TTransportAddr(Video)+TTransportAddr(Audio)",
                      pbyBody, static_cast<int>(m.GetMsgBodyLen()));
    }
    TMt tSrc;
    Read(tSrc, pbyBody, kSrcMtAt);
    const u8 byMode = pbyBody[kModeAt];
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        tagMonitorParam& r = *s->GetMonitorParam(byChannel);
        // Video and audio of one terminal, announced one after the other, make one record.
        const bool bMerge = tSrc.m_byMtId == r.m_tSrcMt.m_byMtId &&
                            ((byMode == 2 && r.m_byMode == 1) || (byMode == 1 && r.m_byMode == 2));
        if (bMerge) {
            r.m_byMode = 3;
        } else {
            memset(static_cast<void*>(&r), 0, sizeof r);
            r.m_byMode = byMode;
        }
        r.m_tSrcMt = tSrc;
        r.m_wLocalPort = s->m_wLocalPort;
        r.m_dwLocalIp = s->m_dwLocalIp;
        Read(r.m_tVidEncrypt, pbyBody, kVidEncryptAt);
        Read(r.m_tVidPayload, pbyBody, kVidPayloadAt);
        Read(r.m_tAudEncrypt, pbyBody, kAudEncryptAt);
        Read(r.m_tAudPayload, pbyBody, kAudPayloadAt);
        if (bAac) {
            Read(r.m_tAudAACCap, pbyBody, kAacAt);
        } else {
            const u8 abyNoAac[sizeof(TAudAACCap)] = {0xFF, 0, 0, 0, 0, 0};
            memcpy(static_cast<void*>(&r.m_tAudAACCap), abyNoAac, sizeof abyNoAac);
        }
        Read(r.m_tVidAddr, pbyBody, dwVidAddrAt);
        Read(r.m_tAudAddr, pbyBody, dwAudAddrAt);
        r.m_byAux1 = 0;
        r.m_byAux2 = 0;
        r.m_cConfId = m.GetConfId();
        // A swapped source keeps the auxiliary bytes it had on its old channel.
        const TMonMoveRec tFirst = MoveRec(s, kToFirst), tTarget = MoveRec(s, kToTarget);
        if (byChannel == 0 && InUse(tFirst)) {
            r.m_byAux1 = tFirst.byAux1;
            r.m_byAux2 = tFirst.byAux2;
            ClearMoveRec(s, kToFirst);
        } else if (byChannel == tTarget.byChnIdx && InUse(tTarget)) {
            r.m_byAux1 = tTarget.byAux1;
            r.m_byAux2 = tTarget.byAux2;
            ClearMoveRec(s, kToTarget);
        }
        switch (r.m_byMode) {
            case 1: r.m_tVidSrcMt = tSrc; break;
            case 2: r.m_tAudSrcMt = tSrc; break;
            case 3:
                r.m_tVidSrcMt = tSrc;
                r.m_tAudSrcMt = tSrc;
                break;
            case 5:
                r.m_tVidSrcMt = tSrc;
                r.m_wLocalPort = static_cast<u16>(r.m_wLocalPort + 4);
                break;
            default: break;
        }
    }
    ReportChannel(s, p, m, MCS_DISP_STARTMONITOR_NOTIF);
}

void CConfOperateMsgDeal::OnStopMonitorAck(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m) {
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint);
    // "当前状态" (the wait state), "结束后" (after the reply's handling).
    PrintAlways("OnStopMonitorAck \265\261\307\260\327\264\314\254 = %d\n", s->GetTimerState());
    if (!StopReplyPrologue(s, ins, m)) return;
    PrintAlways("OnStopMonitorAck STATE_DEAL \275\341\312\370\272\363  %d\n", s->GetTimerState());
    if (!s->CheckMsgLen(m, kSwitchInfoLen, kSwitchInfoLen)) return;
    ReportChannel(s, p, m, MCS_DISP_STOPMONITOR_ACK);
}

void CConfOperateMsgDeal::OnStopMonitorNack(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m) {
    // "收到" (received), "当前状态" (the wait state).
    PrintAlways("\312\325\265\275OnStopMonitorNack \265\261\307\260\327\264\314\254 = %d\n", s->GetTimerState());
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint);
    if (!StopReplyPrologue(s, ins, m)) return;
    PrintAlways("\312\325\265\275OnStopMonitorNack STATE_DEAL \265\261\307\260\327\264\314\254 = %d\n",
                s->GetTimerState());
    p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUI(MCS_DISP_STOPMONITOR_NACK, p);
}

void CConfOperateMsgDeal::OnStopMonitorNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint);
    if (!s->CheckMsgLen(m, kSwitchInfoLen, kSwitchInfoLen)) return;
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        s->SetMonitorParam(m.GetChannel(), nullptr);
    }
    ReportChannel(s, p, m, MCS_DISP_STOPMONITOR_NOTIF);
}
