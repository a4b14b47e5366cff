// The login road: connect acknowledgement, time, MCU status, picture-composition and HDU
// schemes, address-book groups, users, user groups, the conference list and each
// conference's initial data, then the untimed requests and the logged-in state.
#include "control/handlers/connectmcumsg.h"

#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "control/diagnostics/event_names.h"
#include "control/diagnostics/msg_print.h"
#include "control/handlers/addrmsg.h"
#include "control/handlers/connectmcumsg_tables.h"
#include "control/handlers/handler_frame.h"
#include "control/session/pfm_limit.h"
#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"

using namespace handler_frame;

// One value shared by every session, because it is static. OnConnectAck sets it to 1 when the
// answering node reports itself as the backup, and to 0 otherwise. It then selects between the
// master path and the path that reconnects to the master.
u8 CConnectMcuMsgDeal::s_bCurBakMcu = 0;

namespace {

// Used as the prefix of every trace in this file and as the class name that BindRows gives
// BindConnectRow for each row.
constexpr const char* kClass = "CConnectMcuMsgDeal";
constexpr const char* kStars = "****************************************\n";

// Requests of the road.
constexpr u16 MCS_MCU_CURRTIME_REQ = 22006;
// The timed requests of the road are posted with a wait state; the reply timer's handler,
// OnTimerReply, sorts on that state.
constexpr u16 MCS_MCU_GETMCUSTATUS_REQ = 22011;
constexpr u16 MCS_MCU_LISTALLCONF_REQ = 22021;
constexpr u16 MCS_MCU_GETLOCKINFO_REQ = 22046;
constexpr u16 MCS_MCU_GETMIXPARAM_REQ = 22261;
constexpr u16 MCS_MCU_MCUMEDIASRC_REQ = 22357;
constexpr u16 MCS_MCU_GETALLMTSTATUS_REQ = 22396;
constexpr u16 MCS_MCU_GETALLMTALIAS_REQ = 22406;
constexpr u16 MCS_MCU_GETUSERLIST_REQ = 22692;
constexpr u16 MCS_MCU_GETMCULOCKSTATUS_REQ = 22716;
constexpr u16 MCS_MCU_GETHDUSCHEMEINFO_REQ = 22720;
constexpr u16 MCS_MCU_GETMCUEQPCFG_REQ = 22732;
constexpr u16 MCS_MCU_GETMCUGENERALCFG_REQ = 22750;
constexpr u16 MCS_MCU_GETVMPSCHEMEINFO_REQ = 22754;
// Posted untimed (wait 0) from GetOtherInfo, while the group list below is the timed step of the
// road.
constexpr u16 MCS_MCU_ADDRBOOK_GETENTRYLIST_REQ = 22841;
constexpr u16 MCS_MCU_ADDRBOOK_GETGROUPLIST_REQ = 22845;
constexpr u16 MCS_MCU_GETUSERGRP_REQ = 22893;
// Also posted untimed from GetOtherInfo, after the login has passed its last timed step.
constexpr u16 MCS_MCU_GETCRIMAC_REQ = 22146;

// Sizes.
constexpr int kMcuStatusLen = 1591;
// The VMP scheme reply must carry exactly five records, matching the count of 5 passed to
// SetVmpStyle. With records of N bytes the body must be 5N bytes.
constexpr int kVmpStylesLen = 5 * static_cast<int>(sizeof(TVmpStyleCfgInfo));
constexpr int kHduStyleLen = static_cast<int>(sizeof(THduStyleCfgInfo));
// The HDU scheme acknowledgement must carry exactly this many records or none. Notifications may
// carry any whole number of records, and StoreHduStyles keeps at most this many.
constexpr int kHduStyleMax = 16;
constexpr int kMtStatusLen = 65;
constexpr int kMtAliasLen = static_cast<int>(sizeof(TMtAlias));
// Stops the build if the record sizes change, because the bodies below are cut by plain
// arithmetic: a 6-byte head, then n records of 65 or 135 bytes.
static_assert(sizeof(TMtAlias) == 135 && sizeof(TMtStatus) == kMtStatusLen);

// Reads four bytes as a big-endian value into host order. For example, bytes 0A 00 00 01 give
// 0x0A000001. The caller must have four readable bytes at p.
u32 Be32At(const u8* p) { return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | p[3]; }

std::string Dotted(u32 dwHostIp) {
    in_addr a{};
    a.s_addr = htonl(dwHostIp);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// A zeroed TMt whose only set field is the local MCU index. ReqNextConfInitInfo sends it as the
// body of the per-conference requests from bit 1 onward.
TMt LocalMcuTmt() {
    TMt t;
    memset(static_cast<void*>(&t), 0, sizeof t);
    t.SetMcuIdx(LOCAL_MCUIDX);
    return t;
}

// Does nothing while the switch is off. The event name is set before printing so the body dump is
// labelled with it. A null description prints only the header line.
void PrintBody(const Switch& bySwitch, u16 wEvent, const char* pszDesc, const CServMsg& cMsg) {
    if (!bySwitch.load()) return;
    const std::string strEvent = GetEventContent(wEvent);
    CPrint::SetCurrentEvent(strEvent);
    CPrint::Print("\n[CConnectMcuMsgDeal] Message body of " + strEvent + ":\n");
    if (pszDesc != nullptr) CPrint::Print(pszDesc, cMsg.GetMsgBody(), cMsg.GetMsgBodyLen());
}

// The login is refused: report with the header's (or no) error code and free the session.
void RefuseLogin(CMcuSession* s, u32 dwReport, u32 dwError) {
    tagMcsParam tParam;
    tParam.m_dwErrorCode = dwError;
    // Marks the report as this session's own request, as every refusal of the road does.
    tParam.m_bOwnRequest = 1;
    s->NotifUI(dwReport, tParam);
    // The report goes out before the session is freed, so the UI hears why the login ended.
    s->Free(0);
}

// A NACK of the road: serial check, timer, wait state, then the refusal.
void RefuseReply(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg, u32 dwReport, bool bZeroError,
                 const Switch& bySwitch, const char* pszEnding = kPoint) {
    // An unusable message yields an empty copy. The handler then stops before tracing, so nothing
    // is refused.
    MsgCopy m = GuardCopy(pcMsg);
    if (!m) return;
    Trace(bySwitch, kClass, m->GetEventId(), pszEnding);
    // A reply that AckPrologue rejects as stale is dropped, so a late NACK cannot end a login that
    // has moved on.
    if (!AckPrologue(s, ins, *m)) return;
    // OnListAllConfNack passes true and reports error 0; every other caller reports the error code
    // from the message header.
    RefuseLogin(s, dwReport, bZeroError ? 0 : m->GetErrorCode());
}

// A body of the wrong length on the road (1490 already reported) ends the login as a
// refusal, so that it never stalls with nothing outstanding.
void RefuseLength(CMcuSession* s, CMsgHandler* ins) {
    // The wait is ended before the refusal, so the session is not left waiting on a timer for a
    // login that is already over.
    EndWait(s, ins);
    RefuseLogin(s, MCS_DISP_CONNECT_NACK, 0);
}

// A request of the road that the platform refused leaves nothing outstanding: the login
// ends at once, as the request's time-out would end it (1155 with its wait state).
void EndOnRefusedPost(CMcuSession* s, CMsgHandler* ins, int nWait) {
    EndWait(s, ins);
    // The error code is the wait state, as in OnTimerReply. A refused time request, for example,
    // reports emTimerWaitSyncTime.
    RefuseLogin(s, MCS_DISP_CONNECT_MCU_TIMEOUT, static_cast<u32>(nWait));
}

// The next timed request of the road; a refusal ends the login.
bool RoadNext(CMcuSession* s, CMsgHandler* ins, BOOL32 bPosted, int nWait) {
    // Returns whether the request went out. Any non-zero BOOL32 counts as posted.
    if (!bPosted) EndOnRefusedPost(s, ins, nWait);
    return bPosted != 0;
}

// The scheme requests: untimed on the wire, as the MCU knows them, but waited for under
// the reply timer, so that a missing or unreadable answer (shorter than a header) ends
// the login instead of leaving it in state 100 with nothing outstanding.
bool PostGuardedScheme(CMcuSession* s, CMsgHandler* ins, u16 wEvent, int nWait) {
    // The wait state is set and the timer armed before posting, so a reply that comes back at once
    // already finds its wait. With no handler instance only the wait state is set and no timer
    // runs.
    s->SetTimerState(nWait);
    // kDefaultReplyTimeOut is in seconds and the platform timer takes milliseconds, hence the
    // factor of 1000.
    if (ins != nullptr) ins->PelmoSetTimer(TIMER_WAIT_REPLY, kDefaultReplyTimeOut * 1000);
    return RoadNext(s, ins, PostChained(s, wEvent, 0), nWait);
}

// Step 15: the next initial-data request, or the end of the road.
void Completion(CMcuSession* s, CMsgHandler* ins) {
    // ReqNextConfInitInfo returns 1 while it has posted a request for some conference that still
    // lacks one of its six bits. Each reply comes back here, so the loop goes on until no request
    // is posted; then the other information is requested and the login completes.
    if (CConnectMcuMsgDeal::ReqNextConfInitInfo(s)) return;
    CConnectMcuMsgDeal::GetOtherInfo(s);
    CConnectMcuMsgDeal::ConnectSuccess(s, ins);
}

// Takes the data lock. A conference that has left the table by the time its reply arrives gets no
// bit and raises no error.
void SetInitBit(CMcuSession* s, const CConfId& cId, int nBit) {
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    if (CConf* pcConf = s->m_cConfTable[cId]) pcConf->SetGetInitValue(nBit);
}

// A reply of step 17: the check and update (none for a NACK), the bit, the next step.
template <typename Update>
void InitReply(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg, int nBit, Update update) {
    MsgCopy m = GuardCopy(pcMsg);
    if (!m) return;
    Trace(CMcuSession::s_bPrtConfMsg, kClass, m->GetEventId(), kPoint);
    if (!AckPrologue(s, ins, *m)) return;
    // A failed length check ends the login as a refusal. The NACK handlers pass NoUpdate, which
    // always returns true, so they never fail here.
    if (!update(*m)) {
        RefuseLength(s, ins);
        return;
    }
    // The bit is set for NACKs too, so a refused item is not asked for again and the loop still
    // advances.
    SetInitBit(s, m->GetConfId(), nBit);
    Completion(s, ins);
}
bool NoUpdate(CServMsg&) { return true; }

// A connect-table notification whose whole work is one session update.
template <typename Update>
void Notif(const CMessage* pcMsg, bool bGuard, const Switch& bySwitch, const char* pszEnding, Update update,
           const char* pszTraceEvent = nullptr) {
    // Most notifications use GuardCopy; OnMtAliasNotif and OnConfExtInfoNotif pass false and use
    // ConstructorCopy. In both cases an empty copy stops the handler.
    MsgCopy m = bGuard ? GuardCopy(pcMsg) : ConstructorCopy(pcMsg);
    if (!m) return;
    // Traces the platform message's event, optionally under the name given by pszTraceEvent.
    Trace(bySwitch, kClass, pcMsg->event, pszEnding, pszTraceEvent);
    // Notifications never call AckPrologue, so they leave the serial check, the timer and the wait
    // state untouched.
    update(*m);
}

}  // namespace

// ---------------------------------------------------------------- platform events ----

void CConnectMcuMsgDeal::OnSetTimer(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    PrintIf(CMcuSession::s_bPrtMcuMsg, "[CConnectMcuMsgDeal] EV_SET_TIMER message receive(%s).\n",
            TimerHintText(s->GetTimerState()));
    u32 dwMs = 0;
    // The content must hold at least four bytes of milliseconds in host order. A null content, a
    // shorter content or no handler instance leaves the timer unchanged.
    if (pcMsg->content == nullptr || pcMsg->length < sizeof dwMs || ins == nullptr) return;
    memcpy(&dwMs, pcMsg->content, sizeof dwMs);
    ins->PelmoSetTimer(TIMER_WAIT_REPLY, static_cast<int>(dwMs));
}

void CConnectMcuMsgDeal::OnTimerReply(CMcuSession* s, CMsgHandler* ins, const CMessage*) {
    // The timer is killed first so it does not fire again while the session is being handled.
    if (ins != nullptr) ins->PelmoKillTimer(TIMER_WAIT_REPLY);
    const int nWait = s->GetTimerState();
    tagMcsParam tParam;
    // The UI receives the wait state as the error code. A status request that timed out, for
    // example, reports emTimerWaitGetMcuStatus.
    tParam.m_dwErrorCode = static_cast<u32>(nWait);
    tParam.m_bOwnRequest = 1;
    const char* pszError = "[CConnectMcuMsgDeal]ERROR:%s receive.\n";
    switch (nWait) {
        // These early waits report the time-out and free the session directly, without
        // DisconnectMcuReq.
        case emTimerWaitConnectMcu:
        case emTimerWaitSyncTime:
        case emTimerWaitGetMcuStatus:
        case emTimerWaitGetVmpStyle:
        case emTimerWaitGetGetHduSchemeInfo:
            PrintIf(CMcuSession::s_bPrtMcuMsg, pszError, TimerHintText(nWait));
            s->SetTimerState(TIMER_WAIT_NORMAL);
            s->NotifUI(MCS_DISP_CONNECT_MCU_TIMEOUT, tParam);
            s->Free(0);
            break;
        // Later waits go through DisconnectReq, which clears the wait, asks for the disconnect and
        // then reports the time-out.
        case emTimerWaitAddrGetEntry:
        case emTimerWaitAddrGetGroup:
            PrintIf(CMcuSession::s_bPrtAddrMsg, pszError, TimerHintText(nWait));
            DisconnectReq(s, tParam);
            break;
        // The user-group and lock-information waits end the login like the others
        // instead of leaving the session waiting with nothing outstanding.
        case emTimerWaitGetUserGroupList:
        case emTimerWaitGetUserList:
            PrintIf(CMcuSession::s_bPrtUserMsg, pszError, TimerHintText(nWait));
            DisconnectReq(s, tParam);
            break;
        case emTimerWaitListAllConf:
        case emTimerWaitGetInfoLock:
        case emTimerWaitGetAllMtStatus:
        case emTimerWaitGetAllMtAlias:
        case emTimerWaitGetAllMcuMediaSrc:
        case emTimerWaitGetAllSMcuLockStatus:
        case emTimerWaitGetAllSMcuMixParam:
            PrintIf(CMcuSession::s_bPrtConfMsg, pszError, TimerHintText(nWait));
            DisconnectReq(s, tParam);
            break;
        // A peripheral-status time-out is only printed; the login goes on.
        case emTimerWaitGetPeriEqpStatus:
            PrintIf(CMcuSession::s_bPrtPeriMsg, pszError, TimerHintText(nWait));
            break;
        // Any other state, including the normal one, is printed as a bad state and changes nothing
        // else.
        default:
            PrintIf(CMcuSession::s_bPrtPeriMsg, "[CConnectMcuMsgDeal]BAD STATE:%s receive.\n", TimerHintText(nWait));
            break;
    }
    // Every case ends with the wait state back to normal.
    s->SetTimerState(TIMER_WAIT_NORMAL);
}

// The wait is cleared before the disconnect request, and the time-out report carries the caller's
// parameter, which holds the expired wait state.
void CConnectMcuMsgDeal::DisconnectReq(CMcuSession* s, tagMcsParam& tParam) {
    s->SetTimerState(TIMER_WAIT_NORMAL);
    s->DisconnectMcuReq();
    s->NotifUI(MCS_DISP_CONNECT_MCU_TIMEOUT, tParam);
}

void CConnectMcuMsgDeal::OnDisconnect(CMcuSession* s, CMsgHandler* ins, const CMessage*) {
    PrintIf(CMcuSession::s_bPrtMcuMsg, "[CConnectMcuMsgDeal] Message HUX_DISCONNECT received.\n");
    // The wait and timer end before the session is reported and freed.
    EndWait(s, ins);
    tagMcsParam tParam;
    s->NotifUI(MCS_DISP_HUX_DISCONNECT, tParam);
    ClearParam();
    // The node is zeroed before Free, so later checks of m_dwMcuNode see no connection.
    s->m_dwMcuNode.store(0);
    s->Free(0);
}

// Unlike OnDisconnect, this handler does not end the wait or zero the node. It reports the
// overflow as the session's own request, then frees the session and clears the parameters.
void CConnectMcuMsgDeal::OnOverflow(CMcuSession* s, CMsgHandler*, const CMessage*) {
    PrintIf(CMcuSession::s_bPrtMcuMsg, "[CConnectMcuMsgDeal] Message HUX_OVERFLOW received .\n");
    tagMcsParam tParam;
    tParam.m_bOwnRequest = 1;
    s->NotifUI(MCS_DISP_HUX_OVERFLOW, tParam);
    PrintAlways("[CConnectMcuMsgDeal::OnOverflow]----------\n");
    s->Free(0);
    ClearParam();
}

// ---------------------------------------------------------------- connect ----

void CConnectMcuMsgDeal::OnConnectAck(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    MsgCopy m = GuardCopy(pcMsg);
    if (!m) return;
    const u8* pbyBody = m->GetMsgBody();  // zero past the received length
    Trace(CMcuSession::s_bPrtMcuMsg, kClass, m->GetEventId(), kSpacePoint);
    PrintIf(CMcuSession::s_bPrtMcuMsg, "%s", kStars);
    PrintIf(CMcuSession::s_bPrtMcuMsg, "[CConnectMcuMsgDeal] Mcusrcid = %d.\n", m->GetInstance());
    s->SetMcuSrcId(m->GetInstance());

    // Fixed body offsets: a big-endian address of the other MCU at byte 141 and a big-endian
    // connect flag at byte 148.
    const u32 dwOtherIp = Be32At(pbyBody + 141);
    const u32 dwFlag = Be32At(pbyBody + 148);
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        TMt tMcu;
        // The body opens with the MCU's TMt, and the alias follows at byte 6.
        memcpy(static_cast<void*>(&tMcu), pbyBody, sizeof tMcu);
        s->SetMcuCfg(tMcu);
        memcpy(static_cast<void*>(&s->m_cMcuCfg.m_tAlias), pbyBody + 6, sizeof(TMtAlias));
        s->SetBakMcuIp(dwOtherIp);
        // The node is taken as the backup when byte 145 is zero and an other address is given. For
        // example, byte 145 = 0 with address 0x0A000002 gives 1, which leads to connecting to the
        // master; byte 145 = 1 gives 0.
        s_bCurBakMcu = (pbyBody[145] == 0 && dwOtherIp != 0) ? 1 : 0;
        s->m_bBakMcuDropped = 0;
        s->m_byLoginUsrGrpId = pbyBody[146];
        s->m_byMcuExtByte = pbyBody[147];
        const u8 byType = tMcu.GetSubType();
        // Only subtypes 2 and 4 carry the performance filter, at bytes 152 and on. It is stored
        // both in the session and in CMcuPfmLmt.
        const bool bFilter = byType == 2 || byType == 4;
        if (bFilter) {
            TMcuVelqbPfmFilter tFilter;
            memcpy(static_cast<void*>(&tFilter), pbyBody + 152, sizeof tFilter);
            s->SetMcuVelqbPfmFilter(tFilter);
            CMcuPfmLmt::SetFilter(tFilter);
        }
        // The code-page byte moves from 153 to 162 when the filter is present. A value of 1 gives
        // code page 1, and any other value gives 2.
        s->m_dwCodePage = pbyBody[bFilter ? 162 : 153] == 1 ? 1 : 2;
    }

    if (s_bCurBakMcu == 0) {
        PrintIf(CMcuSession::s_bPrtMcuMsg, "Master MCU Connected!\n");
        PrintIf(CMcuSession::s_bPrtMcuMsg, "%s", kStars);
        // The first login records the flag; each later master login compares against it.
        if (s->m_dwConnectFlag == 0) {
            s->m_dwConnectFlag = dwFlag;
        } else if (s->m_dwConnectFlag != dwFlag) {
            // With a changed flag and a known other address, the session is freed at once without
            // any report.
            if (dwOtherIp != 0) {
                PrintAlways(
                    "[PelMo][CConnectMcuMsgDeal::OnConnectAck]The Master Mcu and Slave Mcu reboot at the same time. "
                    "MCS Disconnect auto.\n");
                PrintAlways("m_dwConnectFlag = 0x%X,\tReceive Value = 0x%X\n", s->m_dwConnectFlag, dwFlag);
                s->Free(0);
                return;
            }
            // The connect request's reply timer ends this login.
            s->m_dwConnectFlag = 0;
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            // Only an existing backup node is dropped, and it is marked as dropped before the
            // disconnect call. If the disconnect function is not bound, only the mark is set.
            if (u32 dwBak = s->m_dwBakMcuNode.load()) {
                s->m_bBakMcuDropped = 1;
                if (auto disc = HUX_BOUND(HuxDisconnectTcpNode)) disc(dwBak);
            }
            return;
        }
        // Step 2 of the road: time synchronisation, timed under emTimerWaitSyncTime.
        const BOOL32 bPosted = PostChained(s, MCS_MCU_CURRTIME_REQ, emTimerWaitSyncTime);
        if (RoadNext(s, ins, bPosted, emTimerWaitSyncTime)) {
            PrintIf(CMcuSession::s_bPrtMcuMsg, "PostMsgToMcu MCS_MCU_CURRTIME_REQ Success!\n");
        }
        return;
    }

    // The backup answered: log in to the master instead.
    const std::string strMaster = Dotted(dwOtherIp);
    PrintIf(CMcuSession::s_bPrtMcuMsg, "Slave MCU Connected! Master MCU is %s! Now Going to Connect Master...\n",
            strMaster.c_str());
    PrintIf(CMcuSession::s_bPrtMcuMsg, "%s", kStars);
    // The connect below uses GetMcuIp after this swap.
    s->SwapMasterAndBackup();
    u32 dwLocalNet = 0;
    u32 dwNode = 0;
    // When the connect function is not bound, dwNode stays 0 and the attempt counts as failed.
    if (auto connect = HUX_BOUND(HuxConnectTcpNode)) {
        dwNode = connect(htonl(s->GetMcuIp()), s->m_wMcuPort, CMcuSession::s_wHbTimeOuts, CMcuSession::s_wHbTimes,
                         30000, &dwLocalNet, 0);
    }
    // Failure reports the address that was tried, in host order, then frees the session and clears
    // the parameters.
    if (dwNode == 0) {
        PrintIf(CMcuSession::s_bPrtMcuMsg, "[PELMO]:ConnectMcuNode(%s) failed!\n", strMaster.c_str());
        const u32 dwIp = s->GetMcuIp();
        tagMcsParam tParam;
        Stage(tParam, &dwIp, sizeof dwIp);
        tParam.m_bOwnRequest = 1;
        s->NotifUI(MCS_DISP_CONNECT_NACK, tParam);
        s->Free(0);
        ClearParam();
        return;
    }
    {
        // The node, the local address in host order, the disconnect callback and the login record
        // are all set under one lock, before anything is posted.
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        s->m_dwMcuNode.store(dwNode);
        s->m_dwLocalIp = ntohl(dwLocalNet);
        if (auto reg = HUX_BOUND(HuxNodeDiscCBRegQ)) reg(dwNode, PELMO_APP_ID, s->GetInsId());
        s->BuildLoginRecord(s->m_abyMsgBuf, kReloginMcsVer);
    }
    PrintIf(CMcuSession::s_bPrtMcuMsg, "[PELMO]::ConnectMcuNode(%s) succeeded! node=%d\n", strMaster.c_str(), dwNode);
    // The header's length of 155 matches the login record built into m_abyMsgBuf and the number of
    // bytes wiped after posting.
    CMsgHeadInfo tHead(MCS_MCU_CONNECT_REQ, kDefaultReplyTimeOut, 155, nullptr);
    tHead.SetInstance(0);
    // The wait is set before posting so that a silent master ends the login through OnTimerReply's
    // emTimerWaitConnectMcu case.
    s->SetTimerState(emTimerWaitConnectMcu);
    PrintIf(CMcuSession::s_bPrtMcuMsg, "PostMsgToMcu PELMO_MCU_CONNECT_REQ!\n");
    const BOOL32 bPosted = s->PostMsgToMcu(tHead, s->m_abyMsgBuf);
    // The wipe runs whether or not the post succeeded.
    explicit_bzero(s->m_abyMsgBuf, 155);  // the record holds the scrambled password
    // A refused post clears the wait and asks for the disconnect. No UI report is sent here.
    if (!bPosted) {
        s->SetTimerState(TIMER_WAIT_NORMAL);
        s->DisconnectMcuReq();
    }
}

void CConnectMcuMsgDeal::OnConnectNack(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    MsgCopy m = GuardCopy(pcMsg);
    if (!m) return;
    Trace(CMcuSession::s_bPrtMcuMsg, kClass, m->GetEventId(), kSpacePoint);
    if (!AckPrologue(s, ins, *m)) return;
    const u32 dwZero = 0;
    tagMcsParam tParam;
    // A zero u32 is staged in the place where the failed master connect staged its address.
    Stage(tParam, &dwZero, sizeof dwZero);
    tParam.m_dwErrorCode = m->GetErrorCode();
    tParam.m_bOwnRequest = 1;
    s->NotifUI(MCS_DISP_CONNECT_NACK, tParam);
    s->Free(0);
}

// ---------------------------------------------------------------- time, status, schemes ----

void CConnectMcuMsgDeal::OnSyncTimeAck(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    MsgCopy m = GuardCopy(pcMsg);
    if (!m) return;
    Trace(CMcuSession::s_bPrtMcuMsg, kClass, m->GetEventId(), kSpacePoint);
    if (!AckPrologue(s, ins, *m)) return;
    // Only for application id 75 is the body read as a time span; other applications go straight
    // to the status request.
    if (s->GetMcuAppId() == 75) {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        s->SetTimeSpan(reinterpret_cast<const TZavTime*>(m->GetMsgBody()));
    }
    const BOOL32 bPosted = PostChained(s, MCS_MCU_GETMCUSTATUS_REQ, emTimerWaitGetMcuStatus);
    if (RoadNext(s, ins, bPosted, emTimerWaitGetMcuStatus)) {
        PrintIf(CMcuSession::s_bPrtMcuMsg, "PostMsgToMcu MCS_MCU_GETMCUSTATUS_REQ Success!\n");
    }
}

void CConnectMcuMsgDeal::OnSyncTimeNack(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    RefuseReply(s, ins, pcMsg, MCS_DISP_SYNCTIME_NACK, false, CMcuSession::s_bPrtMcuMsg);
}

void CConnectMcuMsgDeal::OnGetMcuStatusAck(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    MsgCopy m = GuardCopy(pcMsg);
    if (!m) return;
    Trace(CMcuSession::s_bPrtMcuMsg, kClass, m->GetEventId(), kPoint);
    if (!AckPrologue(s, ins, *m)) return;
    // A status body of the wrong length ends the login through RefuseLength.
    if (!CheckOpen(s, *m, kMcuStatusLen)) {
        RefuseLength(s, ins);
        return;
    }
    StoreMcuStatus(s, *m);
    // Step 4: the VMP schemes, untimed on the wire but waited for under emTimerWaitGetVmpStyle.
    if (PostGuardedScheme(s, ins, MCS_MCU_GETVMPSCHEMEINFO_REQ, emTimerWaitGetVmpStyle)) {
        PrintIf(CMcuSession::s_bPrtMcuMsg, "PostMsgToMcu MCS_MCU_GETVMPSCHEMEINFO_REQ!\n");
    }
}

void CConnectMcuMsgDeal::OnGetMcuStatusNack(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    RefuseReply(s, ins, pcMsg, MCS_DISP_CONNECT_NACK, false, CMcuSession::s_bPrtMcuMsg);
}

void CConnectMcuMsgDeal::OnMcuStatusNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, true, CMcuSession::s_bPrtMcuMsg, kPoint, [&](CServMsg& m) {
        if (!CheckOpen(s, m, kMcuStatusLen)) return;
        StoreMcuStatus(s, m);
        const u8* pbyBody = m.GetMsgBody();
        // Byte 6 holds the count, capped at 140. Entries are 6 bytes long starting at byte 7, and
        // the id is the fourth byte of each. For example, entry 2's id is at 7 + 12 + 3 = 22.
        const int nNum = std::min<int>(pbyBody[6], 140);
        for (int i = 0; i < nNum; ++i) PrintAlways("OnMcuStatusNotif EQPID = %d\n", pbyBody[7 + 6 * i + 3]);
    });
}

void CConnectMcuMsgDeal::OnMcuExtStatusNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, true, CMcuSession::s_bPrtMcuMsg, kPoint, [&](CServMsg& m) { StoreMcuExtStatus(s, m); });
}

void CConnectMcuMsgDeal::OnGetVmpStyleAck(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    MsgCopy m = GuardCopy(pcMsg);
    if (!m) return;
    Trace(CMcuSession::s_bPrtMcuMsg, kClass, m->GetEventId(), kPoint);
    // The request went out untimed, so the reply is matched against the wait state set by
    // PostGuardedScheme, not through AckPrologue.
    if (s->GetTimerState() != emTimerWaitGetVmpStyle) return;  // nothing waits for it
    // The wait ends before the length check, so a refusal and a success both leave no timer
    // running.
    EndWait(s, ins);
    if (!CheckFixed(s, *m, kVmpStylesLen)) {
        RefuseLength(s, ins);
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        s->SetVmpStyle(reinterpret_cast<const TVmpStyleCfgInfo*>(m->GetMsgBody()), 5);
    }
    if (PostGuardedScheme(s, ins, MCS_MCU_GETHDUSCHEMEINFO_REQ, emTimerWaitGetGetHduSchemeInfo)) {
        PrintIf(CMcuSession::s_bPrtMcuMsg, "PostMsgToMcu MCS_MCU_GETHDUSCHEMEINFO_REQ Success!\n");
    }
}

void CConnectMcuMsgDeal::OnGetVmpStyleNack(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    RefuseReply(s, ins, pcMsg, MCS_DISP_CONNECT_NACK, false, CMcuSession::s_bPrtMcuMsg);
}

namespace {
void StoreHduStyles(CMcuSession* s, const CServMsg& m, int nNum) {
    // The store holds sixteen schemes: further ones are not kept.
    nNum = std::min(nNum, kHduStyleMax);
    const auto* ptList = reinterpret_cast<const THduStyleCfgInfo*>(m.GetMsgBody());
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    s->SetHduStyle(ptList, static_cast<u8>(nNum));
    s->m_cMcuCfg.SetHDUStyleCfg(nNum, ptList);
}
}  // namespace

void CConnectMcuMsgDeal::OnGetHduSchemeInfoNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, true, CMcuSession::s_bPrtMcuMsg, kNoPoint, [&](CServMsg& m) {
        // Accepts a body of any whole number of records, including none.
        if (!CheckWhole(s, m, 0, kHduStyleLen)) return;
        StoreHduStyles(s, m, m.GetMsgBodyLen() / kHduStyleLen);
    });
}

void CConnectMcuMsgDeal::OnGetHduSchemeInfoAck(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    MsgCopy m = GuardCopy(pcMsg);
    if (!m) return;
    Trace(CMcuSession::s_bPrtMcuMsg, kClass, m->GetEventId(), kPoint);
    if (s->GetTimerState() != emTimerWaitGetGetHduSchemeInfo) return;  // nothing waits for it
    EndWait(s, ins);
    // An empty body is reported as a wrong length but the road goes on without schemes.
    if (!CheckFixed(s, *m, kHduStyleMax * kHduStyleLen) && m->GetMsgBodyLen() != 0) {
        RefuseLength(s, ins);
        return;
    }
    // Either 16 records or, for an empty body, 0, so an empty reply clears the stored schemes.
    StoreHduStyles(s, *m, m->GetMsgBodyLen() / kHduStyleLen);
    // The address-book group list is the next timed step; a refused post ends the login.
    RoadNext(s, ins, GetAddrBooKGroupList(s), emTimerWaitAddrGetGroup);
}

void CConnectMcuMsgDeal::OnGetHduSchemeInfoNack(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    RefuseReply(s, ins, pcMsg, MCS_DISP_CONNECT_NACK, false, CMcuSession::s_bPrtMcuMsg);
}

// ---------------------------------------------------------------- address book, users ----

void CConnectMcuMsgDeal::OnGetAddrEntryAck(CMcuSession*, CMsgHandler*, const CMessage* pcMsg) {
    // Entry acknowledgements only trace; the entries themselves arrive through the notifications
    // below.
    Trace(CMcuSession::s_bPrtAddrMsg, kClass, pcMsg->event, kPoint);
}
void CConnectMcuMsgDeal::OnGetAddrEntryNack(CMcuSession*, CMsgHandler*, const CMessage* pcMsg) {
    Trace(CMcuSession::s_bPrtAddrMsg, kClass, pcMsg->event, kPoint);
}
void CConnectMcuMsgDeal::OnAddrEntryNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, true, CMcuSession::s_bPrtAddrMsg, kPoint, [&](CServMsg& m) { addr_loader::LoadEntries(s, m); });
}
void CConnectMcuMsgDeal::OnAddrEntryExNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, true, CMcuSession::s_bPrtAddrMsg, kPoint, [&](CServMsg& m) { addr_loader::LoadEntriesEx(s, m); });
}
void CConnectMcuMsgDeal::OnAddrGroupNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, true, CMcuSession::s_bPrtAddrMsg, kPoint, [&](CServMsg& m) { addr_loader::LoadGroups(s, m); });
}
void CConnectMcuMsgDeal::OnAddrGroupExNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, true, CMcuSession::s_bPrtAddrMsg, kPoint, [&](CServMsg& m) { addr_loader::LoadGroupsEx(s, m); });
}

namespace {
// Replies that only move the road on: serial check, timer, wait state, the next request.
template <typename Next>
void RoadStep(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg, bool bGuard, const Switch& bySwitch,
              const char* pszTraceEvent, Next next) {
    MsgCopy m = bGuard ? GuardCopy(pcMsg) : ConstructorCopy(pcMsg);
    if (!m) return;
    Trace(bySwitch, kClass, pcMsg->event, kPoint, pszTraceEvent);
    if (!AckPrologue(s, ins, *m)) return;
    next();
}
void AskUserTable(CMcuSession* s, CMsgHandler* ins) {
    RoadNext(s, ins, CConnectMcuMsgDeal::GetUserTableReq(s), emTimerWaitGetUserList);
}
void AskUserGroups(CMcuSession* s, CMsgHandler* ins) {
    RoadNext(s, ins, CConnectMcuMsgDeal::GetUserGroupReq(s), emTimerWaitGetUserGroupList);
}
void AskConfList(CMcuSession* s, CMsgHandler* ins) {
    RoadNext(s, ins, CConnectMcuMsgDeal::ListAllConfReq(s), emTimerWaitListAllConf);
}
}  // namespace

void CConnectMcuMsgDeal::OnGetAddrGroupAck(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    // The ACK and the NACK of the group list both move on to the user table, so a refused address
    // book does not stop the login.
    RoadStep(s, ins, pcMsg, true, CMcuSession::s_bPrtAddrMsg, nullptr, [&] { AskUserTable(s, ins); });
}
void CConnectMcuMsgDeal::OnGetAddrGroupNack(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    RoadStep(s, ins, pcMsg, true, CMcuSession::s_bPrtAddrMsg, nullptr, [&] { AskUserTable(s, ins); });
}
void CConnectMcuMsgDeal::OnGetMcuGeneralCfgAck(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    // The general configuration's replies also move on to the user table.
    RoadStep(s, ins, pcMsg, false, CMcuSession::s_bPrtUserMsg, "MCS_MCU_GETMCUGENERALCFG_ACK",
             [&] { AskUserTable(s, ins); });
}
void CConnectMcuMsgDeal::OnGetMcuGeneralCfgNack(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    RoadStep(s, ins, pcMsg, false, CMcuSession::s_bPrtUserMsg, "MCS_MCU_GETMCUGENERALCFG_NACK",
             [&] { AskUserTable(s, ins); });
}
void CConnectMcuMsgDeal::OnGetUserListAck(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    // The user list's ACK and NACK both move on to the user groups.
    RoadStep(s, ins, pcMsg, false, CMcuSession::s_bPrtUserMsg, nullptr, [&] { AskUserGroups(s, ins); });
}
void CConnectMcuMsgDeal::OnGetUserListNack(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    RoadStep(s, ins, pcMsg, false, CMcuSession::s_bPrtUserMsg, nullptr, [&] { AskUserGroups(s, ins); });
}
void CConnectMcuMsgDeal::OnGetUserGroupListAck(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    RoadStep(s, ins, pcMsg, false, CMcuSession::s_bPrtUserMsg, nullptr, [&] {
        // Only the ACK updates the group table, from the raw platform message. Both replies then
        // ask for the conference list.
        s->UpdateUserGroupTable(pcMsg);
        AskConfList(s, ins);
    });
}
void CConnectMcuMsgDeal::OnGetUserGroupListNack(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    RoadStep(s, ins, pcMsg, false, CMcuSession::s_bPrtUserMsg, nullptr, [&] { AskConfList(s, ins); });
}
void CConnectMcuMsgDeal::OnUserListNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Trace(CMcuSession::s_bPrtUserMsg, kClass, pcMsg->event, kPoint);
    // Updated from the raw platform message, without a copy guard or length check.
    s->UpdateUserTable(pcMsg);
}

// ---------------------------------------------------------------- conferences ----

void CConnectMcuMsgDeal::OnConfInfoNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, true, CMcuSession::s_bPrtConfMsg, kPoint, [&](CServMsg& m) {
        // CheckMsgLen takes the maximum first: bodies from 1123 to 1357 bytes pass.
        if (!s->CheckMsgLen(m, 1357, 1123)) return;
        PrintBody(CMcuSession::s_bPrtConfMsgBody, m.GetEventId(), "TConfInfo", m);
        tagMcsParam tParam;
        s->UpdateConfInfo(m, tParam, 0);
    });
}
void CConnectMcuMsgDeal::OnConfAllMtInfoNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, true, CMcuSession::s_bPrtConfMsg, kPoint, [&](CServMsg& m) {
        tagMcsParam tParam;
        s->UpdateConfAllMtInfo(m, tParam);
    });
}
void CConnectMcuMsgDeal::OnMtListNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, true, CMcuSession::s_bPrtConfMsg, kPoint, [&](CServMsg& m) {
        if (CMcuSession::s_bPrtmtMsgBody.load()) {
            // Byte 3 holds the count. When it is 0, the count is taken from the length as (len -
            // 6) / 35, so 76 bytes give 2. std::max keeps a body shorter than 6 bytes at 0.
            int nNum = m.GetMsgBody()[3];
            if (nNum == 0) nNum = std::max(0, (m.GetMsgBodyLen() - 6) / 35);
            char achDesc[64];
            snprintf(achDesc, sizeof achDesc, "TMcu(TMcu)+TMtExt[%d]", nNum);
            PrintBody(CMcuSession::s_bPrtmtMsgBody, m.GetEventId(), achDesc, m);
        }
        tagMcsParam tParam;
        s->UpdateMtList(m, tParam, 0);
    });
}
void CConnectMcuMsgDeal::OnMtListUNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, true, CMcuSession::s_bPrtConfMsg, kPoint, [&](CServMsg& m) {
        tagMcsParam tParam;
        // The same update as OnMtListNotif, but with 1 as the last argument instead of 0.
        s->UpdateMtList(m, tParam, 1);
    });
}
void CConnectMcuMsgDeal::OnTemSchConfInfoNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, true, CMcuSession::s_bPrtConfMsg, kPoint, [&](CServMsg& m) { StoreTemSchInfo(s, m); });
}

void CConnectMcuMsgDeal::OnListAllConfAck(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    // The conference list starts the initial-data loop. With no conference needing data,
    // Completion goes straight to the other requests and the connected state.
    RoadStep(s, ins, pcMsg, true, CMcuSession::s_bPrtConfMsg, nullptr, [&] { Completion(s, ins); });
}
void CConnectMcuMsgDeal::OnListAllConfNack(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    RefuseReply(s, ins, pcMsg, MCS_DISP_CONNECT_NACK, true, CMcuSession::s_bPrtConfMsg);
}

// Step 17: the six initial-data replies.
void CConnectMcuMsgDeal::OnGetLockInfoAck(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    InitReply(s, ins, pcMsg, 0, [&](CServMsg& m) {
        // Bit 0. The NACK runs this same handler, so a NACK body must also pass the length check.
        if (!CheckOpen(s, m, 36)) return false;
        s->UpdateLockInfo(m);
        return true;
    });
}
void CConnectMcuMsgDeal::OnGetLockInfoNack(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    OnGetLockInfoAck(s, ins, pcMsg);
}
void CConnectMcuMsgDeal::OnGetAllMtStatusAck(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    // No serial check: the reply timer and wait state run on until the local MCU's answer.
    MsgCopy m = GuardCopy(pcMsg);
    if (!m) return;
    Trace(CMcuSession::s_bPrtConfMsg, kClass, m->GetEventId(), kPoint);
    // The body is a 6-byte TMt head followed by 65-byte status records. For example, 136 bytes
    // give (136 - 6) / 65 = 2 records.
    if (!CheckWhole(s, *m, 6, kMtStatusLen)) {
        RefuseLength(s, ins);
        return;
    }
    TMt tHead;
    memcpy(static_cast<void*>(&tHead), m->GetMsgBody(), sizeof tHead);
    const int nNum = (m->GetMsgBodyLen() - 6) / kMtStatusLen;
    const CConfId cId = m->GetConfId();
    s->UpdateMtStatus(cId, reinterpret_cast<const TMtStatus*>(m->GetMsgBody() + 6), nNum, tHead);
    // Status from anything other than a peripheral-type head or the local MCU only updates the
    // store. Only those two answers set bit 1 and advance the loop.
    if (tHead.GetMainType() != TYPE_MCUPERI && tHead.GetMcuIdx() != LOCAL_MCUIDX) return;
    SetInitBit(s, cId, 1);
    Completion(s, ins);
}
void CConnectMcuMsgDeal::OnGetAllMtStatusNack(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    InitReply(s, ins, pcMsg, 1, NoUpdate);
}
void CConnectMcuMsgDeal::OnAllMtStatusNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, true, CMcuSession::s_bPrtConfMsg, kPoint, [&](CServMsg& m) {
        if (!CheckWhole(s, m, 6, kMtStatusLen)) return;
        const int nNum = (m.GetMsgBodyLen() - 6) / kMtStatusLen;
        if (CMcuSession::s_bPrtmtMsgBody.load()) {
            char achDesc[64];
            snprintf(achDesc, sizeof achDesc, "TMcu(TMcu)+TMtStatus[%d]", nNum);
            PrintBody(CMcuSession::s_bPrtmtMsgBody, m.GetEventId(), achDesc, m);
        }
        TMt tHead;
        memcpy(static_cast<void*>(&tHead), m.GetMsgBody(), sizeof tHead);
        s->UpdateMtStatus(m.GetConfId(), reinterpret_cast<const TMtStatus*>(m.GetMsgBody() + 6), nNum, tHead);
    });
}
void CConnectMcuMsgDeal::OnGetAllMtAliasAck(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    InitReply(s, ins, pcMsg, 2, [&](CServMsg& m) {
        // Bit 2 of the initial data.
        if (!CheckFixed(s, m, 6)) return false;
        s->UpdateAllMtAlias(m);
        return true;
    });
}
void CConnectMcuMsgDeal::OnGetAllMtAliasNack(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    InitReply(s, ins, pcMsg, 2, NoUpdate);
}
void CConnectMcuMsgDeal::OnAllMtAliasNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, true, CMcuSession::s_bPrtConfMsg, kPoint, [&](CServMsg& m) {
        if (!CheckOpen(s, m, 32768)) return;
        PrintBody(CMcuSession::s_bPrtmtMsgBody, m.GetEventId(), nullptr, m);
        s->UpdateAllMtAlias(m);
    });
}
void CConnectMcuMsgDeal::OnMcuMediaSrcAck(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    // Bit 3: the answer carries nothing to store, and the sources arrive through
    // OnMcuMediaSrcNotif.
    InitReply(s, ins, pcMsg, 3, NoUpdate);
}
void CConnectMcuMsgDeal::OnMcuMediaSrcNack(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    InitReply(s, ins, pcMsg, 3, NoUpdate);
}
void CConnectMcuMsgDeal::OnMcuMediaSrcNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, true, CMcuSession::s_bPrtConfMsg, kPoint, [&](CServMsg& m) {
        // Each 12-byte record is read as a pair of TMt: the MCU, then the terminal it sends.
        if (!CheckWhole(s, m, 0, 12)) return;
        if (CMcuSession::s_bPrtMcuMsgBody.load()) {
            const int nNum = m.GetMsgBodyLen() / 12;
            PrintAlways("[MCU_MCS_MCUMEDIASRC_NOTIF] McuNum = %d\n", nNum);
            for (int i = 0; i < nNum; ++i) {
                TMt atPair[2];
                memcpy(static_cast<void*>(atPair), m.GetMsgBody() + 12 * i, sizeof atPair);
                PrintAlways("Mcu%d = %d, Mt = %d, %d\n", i, atPair[0].GetMcuIdx(), atPair[1].GetMcuIdx(),
                            atPair[1].GetMtId());
            }
        }
        tagMcsParam tParam;
        s->UpdateMcuMediaSrc(m, tParam);
    });
}
void CConnectMcuMsgDeal::OnGetMcuLockStatusAck(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    InitReply(s, ins, pcMsg, 4, [&](CServMsg& m) {
        // Bit 4: the body must be a whole number of 7-byte records.
        if (!CheckWhole(s, m, 0, 7)) return false;
        tagMcsParam tParam;
        s->UpdateSMcuLockStatus(m, tParam);
        return true;
    });
}
void CConnectMcuMsgDeal::OnGetMcuLockStatusNack(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    InitReply(s, ins, pcMsg, 4, NoUpdate);
}
void CConnectMcuMsgDeal::OnMcuLockStatusNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, true, CMcuSession::s_bPrtConfMsg, kPoint, [&](CServMsg& m) {
        if (!CheckWhole(s, m, 0, 7)) return;
        tagMcsParam tParam;
        s->UpdateSMcuLockStatus(m, tParam);
    });
}
void CConnectMcuMsgDeal::OnGetDiscussParamAck(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    InitReply(s, ins, pcMsg, 5, [&](CServMsg& m) {
        // Bit 5, the last of the six.
        if (!CheckFixed(s, m, 1)) return false;
        tagMcsParam tParam;
        s->UpdateMixParam(m, tParam);
        return true;
    });
}
void CConnectMcuMsgDeal::OnGetDiscussParamNack(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    InitReply(s, ins, pcMsg, 5, NoUpdate);
}
void CConnectMcuMsgDeal::OnDiscussParamNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(
        pcMsg, true, CMcuSession::s_bPrtConfMsg, kPoint,
        [&](CServMsg& m) {
            if (!CheckFixed(s, m, 1)) return;
            PrintBody(CMcuSession::s_bPrtConfMsgBody, m.GetEventId(), "u8(MixMode)", m);
            tagMcsParam tParam;
            s->UpdateMixParam(m, tParam);
        },
        "MCU_MCS_DISCUSSPARAM_NOTIF");
}
void CConnectMcuMsgDeal::OnVcsConfStatusNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, true, CMcuSession::s_bPrtConfMsg, kPoint, [&](CServMsg& m) {
        CBasicVCCStatus tStatus;
        memcpy(static_cast<void*>(&tStatus), m.GetMsgBody(), sizeof tStatus);  // zero past the body
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        // A conference absent from the table is ignored.
        if (CConf* pcConf = s->m_cConfTable[m.GetConfId()]) pcConf->SetBasicVCCStatus(tStatus);
    });
}
void CConnectMcuMsgDeal::OnVcsApplySpeakerNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, true, CMcuSession::s_bPrtConfMsg, kPoint, [&](CServMsg& m) {
        // A 1-byte head followed by whole 6-byte records.
        if (!CheckWhole(s, m, 1, 6)) return;
        tagMcsParam tParam;
        s->UpdateApplySpeakerList(m, tParam);
    });
}
void CConnectMcuMsgDeal::OnMtAliasNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(pcMsg, false, CMcuSession::s_bPrtMtMsg, kNoPoint, [&](CServMsg& m) {
        // A 6-byte TMt head followed by 135-byte aliases. For example, 276 bytes give 2 aliases.
        if (!CheckWhole(s, m, 6, kMtAliasLen)) return;
        if (CMcuSession::s_bPrtmtMsgBody.load()) {
            char achDesc[64];
            snprintf(achDesc, sizeof achDesc, "TMt(TMt)+TMtAlias[%d]", (m.GetMsgBodyLen() - 6) / kMtAliasLen);
            PrintBody(CMcuSession::s_bPrtmtMsgBody, m.GetEventId(), achDesc, m);
        }
        tagMcsParam tParam;
        s->UpdateMtAlias(m, tParam);
    });
}
void CConnectMcuMsgDeal::OnConfExtInfoNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    Notif(
        pcMsg, false, CMcuSession::s_bPrtUserMsg, kPoint,
        [&](CServMsg& m) {
            if (!CheckFixed(s, m, 7)) return;
            PrintBody(CMcuSession::s_bPrtConfMsgBody, m.GetEventId(), "TMt(TMt)+u8(IsSupportCascade)", m);
            tagMcsParam tParam;
            s->UpdateConfExtInfo(m, tParam);
        },
        "MCS_MCU_CONFEXTINFO_NOTIF");
}
void CConnectMcuMsgDeal::OnMtVideoAliasAck(CMcuSession*, CMsgHandler*, const CMessage* pcMsg) {
    // Traces only when the copy succeeds. The NACK below traces under a different switch whatever
    // the copy returns.
    if (GuardCopy(pcMsg)) Trace(CMcuSession::s_bPrtConfMsg, kClass, pcMsg->event, kPoint);
}
void CConnectMcuMsgDeal::OnMtVideoAliasNack(CMcuSession*, CMsgHandler*, const CMessage* pcMsg) {
    ConstructorCopy(pcMsg);
    Trace(CMcuSession::s_bPrtUserMsg, kClass, pcMsg->event, kPoint);
}

// ---------------------------------------------------------------- unregistered ----

void CConnectMcuMsgDeal::OnMcsAddSchemaNameNotif(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    // Not among the rows BindRows binds. The copy is used without the empty check that the other
    // handlers make.
    MsgCopy m = ConstructorCopy(pcMsg);
    tagMcsParam tParam;
    s->VcsUpdateSchema(*m, tParam);
}
void CConnectMcuMsgDeal::OnMcsOnePlanDataNotify(CMcuSession* s, CMsgHandler*, const CMessage* pcMsg) {
    MsgCopy m = ConstructorCopy(pcMsg);
    tagMcsParam tParam;
    s->VcsUpdateOneSchemaData(*m, tParam);
}
void CConnectMcuMsgDeal::OnMcsGetAllSchemaDataAck(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    // Both replies re-enter Completion, like the step-17 replies, but without a serial or length
    // check.
    if (GuardCopy(pcMsg)) Completion(s, ins);
}
void CConnectMcuMsgDeal::OnMcsGetAllSchemaDataNack(CMcuSession* s, CMsgHandler* ins, const CMessage* pcMsg) {
    if (GuardCopy(pcMsg)) Completion(s, ins);
}

// ---------------------------------------------------------------- road requests ----

BOOL32 CConnectMcuMsgDeal::GetUserTableReq(CMcuSession* s) {
    PrintIf(CMcuSession::s_bPrtUserMsg, "[CConnectMcuMsgDeal] PostMsgToMcu MCS_MCU_GETUSERLIST_REQ.\n");
    // Step 8 of the road, timed under emTimerWaitGetUserList.
    return PostChained(s, MCS_MCU_GETUSERLIST_REQ, emTimerWaitGetUserList);
}
BOOL32 CConnectMcuMsgDeal::GetUserGroupReq(CMcuSession* s) {
    PrintIf(CMcuSession::s_bPrtUserMsg, "[CConnectMcuMsgDeal] PostMsgToMcu MCS_MCU_GETUSERGRP_REQ.\n");
    return PostChained(s, MCS_MCU_GETUSERGRP_REQ, emTimerWaitGetUserGroupList);
}
BOOL32 CConnectMcuMsgDeal::ListAllConfReq(CMcuSession* s) {
    PrintIf(CMcuSession::s_bPrtConfMsg, "[CConnectMcuMsgDeal] PostMsgToMcu MCS_MCU_LISTALLCONF_REQ.\n");
    // Timed under emTimerWaitListAllConf; the reply starts the initial-data loop.
    return PostChained(s, MCS_MCU_LISTALLCONF_REQ, emTimerWaitListAllConf);
}
BOOL32 CConnectMcuMsgDeal::GetAddrBooKGroupList(CMcuSession* s) {
    PrintIf(CMcuSession::s_bPrtAddrMsg,
            "[CConnectMcuMsgDeal] PostMsgToAddr MCS_MCU_ADDRBOOK_GETGROUPLIST_REQ.\n");
    // Step 6 of the road, timed under emTimerWaitAddrGetGroup and posted from the HDU scheme
    // acknowledgement.
    return PostChained(s, MCS_MCU_ADDRBOOK_GETGROUPLIST_REQ, emTimerWaitAddrGetGroup);
}

// Finds one conference still lacking initial data and posts the first of its six requests that
// goes out. Returns 1 when a request is outstanding, and 0 when none is needed or every missing
// item's post was refused.
int CConnectMcuMsgDeal::ReqNextConfInitInfo(CMcuSession* s) {
    CConfId cId;
    u32 dwHave = 0;
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        cId = s->m_cConfTable.GetNextNoInitValueConfId();
        if (cId.IsNull()) return 0;
        const CConf* pcConf = s->m_cConfTable[cId];
        if (pcConf == nullptr) return 0;
        // Bit n of dwHave is set once item n was answered. For example, dwHave = 3 means items 0
        // and 1 are done.
        for (int nBit = 0; nBit < 6; ++nBit) dwHave |= static_cast<u32>(pcConf->HasGetInitValue(nBit)) << nBit;
    }
    struct TInitReq {
        u16 m_wEvent;
        int m_nWait;
        bool m_bBody;
        const char* m_pszTrace;
    };
    // Indices match the bits that the reply handlers set: 0 lock information, 1 terminal status, 2
    // aliases, 3 media sources, 4 lock status, 5 mix parameters.
    static const TInitReq s_atReq[6] = {
        {MCS_MCU_GETLOCKINFO_REQ, emTimerWaitGetInfoLock, false, "MCS_MCU_GETLOCKINFO_REQ"},
        {MCS_MCU_GETALLMTSTATUS_REQ, emTimerWaitGetAllMtStatus, true, "MCS_MCU_GETALLMTSTATUS_REQ"},
        {MCS_MCU_GETALLMTALIAS_REQ, emTimerWaitGetAllMtAlias, true, "MCS_MCU_GETALLMTALIAS_REQ"},
        {MCS_MCU_MCUMEDIASRC_REQ, emTimerWaitGetAllMcuMediaSrc, true, "MCS_MCU_MCUMEDIASRC_REQ"},
        {MCS_MCU_GETMCULOCKSTATUS_REQ, emTimerWaitGetAllSMcuLockStatus, true, "MCS_MCU_GETMCULOCKSTATUS_REQ"},
        {MCS_MCU_GETMIXPARAM_REQ, emTimerWaitGetAllSMcuMixParam, false, "MCS_MCU_GETDISCUSSPARAM_REQ"},
    };
    TMt tBody;  // the null TMt until bit 1 rewrites it within this call
    for (int nBit = 0; nBit < 6; ++nBit) {
        if ((dwHave >> nBit) & 1) continue;
        // With dwHave = 3, the loop starts at bit 2 and the alias request carries tBody as
        // declared. With dwHave = 1, bit 1 sets the local MCU's TMt first.
        if (nBit == 1) tBody = LocalMcuTmt();
        const TInitReq& r = s_atReq[nBit];
        PrintIf(CMcuSession::s_bPrtConfMsg, "[CConnectMcuMsgDeal] PostMsgToMcu %s.\n", r.m_pszTrace);
        // A refused post falls through to the next missing bit; the first accepted one ends the
        // call.
        if (PostChained(s, r.m_wEvent, r.m_nWait, &cId, r.m_bBody ? reinterpret_cast<const u8*>(&tBody) : nullptr,
                     r.m_bBody ? sizeof tBody : 0)) {
            return 1;
        }
    }
    return 0;
}

void CConnectMcuMsgDeal::GetMcuGeneralCfgReq(CMcuSession* s) {
    PrintIf(CMcuSession::s_bPrtUserMsg, "[CConnectMcuMsgDeal] PostMsgToMcu MCS_MCU_GETMCUGENERALCFG_REQ.\n");
    // Wait 0: untimed, like each request of GetOtherInfo.
    PostChained(s, MCS_MCU_GETMCUGENERALCFG_REQ, 0);
}
void CConnectMcuMsgDeal::GetAddrBooKEntryList(CMcuSession* s) {
    PrintIf(CMcuSession::s_bPrtAddrMsg, "[CConnectMcuMsgDeal] PostMsgToAddr MCS_MCU_ADDRBOOK_GETENTRYLIST_REQ.\n");
    PostChained(s, MCS_MCU_ADDRBOOK_GETENTRYLIST_REQ, 0);
}
void CConnectMcuMsgDeal::GetEqpCfg(CMcuSession* s) {
    PrintIf(CMcuSession::s_bPrtMcuMsg, "[CConnectMcuMsgDeal] PostMsgToMcu MCS_MCU_GETMCUEQPCFG_REQ.\n");
    PostChained(s, MCS_MCU_GETMCUEQPCFG_REQ, 0);
}
void CConnectMcuMsgDeal::GetCRIMAC(CMcuSession* s) {
    PrintIf(CMcuSession::s_bPrtMcuMsg, "[CConnectMcuMsgDeal] PostMsgToMcu MCS_MCU_GETCRIMAC_REQ.\n");
    PostChained(s, MCS_MCU_GETCRIMAC_REQ, 0);
}

// Application ids 83 and 75 each add one request of their own. All the rest are posted for every
// MCU, with no wait on any of them.
void CConnectMcuMsgDeal::GetOtherInfo(CMcuSession* s) {
    if (s->GetMcuAppId() == 83) {
        s->GetVCSUserSettingReq();
    } else if (s->GetMcuAppId() == 75) {
        s->GetAllSchemaReq();
    }
    s->GetBrdCfgReq(nullptr);
    GetMcuGeneralCfgReq(s);
    GetPeriTableCmd(s);
    GetAddrBooKEntryList(s);
    GetEqpCfg(s);
    GetCRIMAC(s);
    GetMtVSAliaAndTvsPollStatus(s);
    GetVmpParamReq(s);
    s->GetDebugModeReq();
}

void CConnectMcuMsgDeal::ConnectSuccess(CMcuSession* s, CMsgHandler* ins) {
    // The session becomes normal and the wait is cleared before the backup connect and the ACK
    // report.
    s->SetState(PELMO_STATE_NORMAL);
    s->SetTimerState(TIMER_WAIT_NORMAL);
    // The UI receives the instance index from zero: instance 3 is reported as 2.
    const u32 dwIndex = static_cast<u32>(s->GetInsId()) - 1;
    tagMcsParam tParam;
    Stage(tParam, &dwIndex, sizeof dwIndex);
    tParam.m_bOwnRequest = 1;
    // Connects the backup only when its address is known and no backup node exists yet.
    if (s->GetBakMcuIp() != 0 && s->m_dwBakMcuNode.load() == 0) s->OnConnectBakMcu(ins);
    s->NotifUI(MCS_DISP_CONNECT_ACK, tParam);
}

// ---------------------------------------------------------------- rows ----

void CConnectMcuMsgDeal::BindRows() {
    // Each row pairs a handler name with its function.
    struct TRow {
        const char* m_pszHandler;
        PConnectMsgFunc m_pf;
    };
    static const TRow s_atRows[] = {
        {"OnSetTimer", OnSetTimer},
        {"OnTimerReply", OnTimerReply},
        {"OnDisconnect", OnDisconnect},
        {"OnOverflow", OnOverflow},
        {"OnConnectAck", OnConnectAck},
        {"OnConnectNack", OnConnectNack},
        {"OnSyncTimeAck", OnSyncTimeAck},
        {"OnSyncTimeNack", OnSyncTimeNack},
        {"OnGetMcuStatusAck", OnGetMcuStatusAck},
        {"OnGetMcuStatusNack", OnGetMcuStatusNack},
        {"OnMcuStatusNotif", OnMcuStatusNotif},
        {"OnMcuExtStatusNotif", OnMcuExtStatusNotif},
        {"OnGetVmpStyleAck", OnGetVmpStyleAck},
        {"OnGetVmpStyleNack", OnGetVmpStyleNack},
        {"OnGetHduSchemeInfoNotif", OnGetHduSchemeInfoNotif},
        {"OnGetHduSchemeInfoAck", OnGetHduSchemeInfoAck},
        {"OnGetHduSchemeInfoNack", OnGetHduSchemeInfoNack},
        {"OnGetAddrEntryAck", OnGetAddrEntryAck},
        {"OnGetAddrEntryNack", OnGetAddrEntryNack},
        {"OnAddrEntryNotif", OnAddrEntryNotif},
        {"OnAddrEntryExNotif", OnAddrEntryExNotif},
        {"OnGetAddrGroupAck", OnGetAddrGroupAck},
        {"OnGetAddrGroupNack", OnGetAddrGroupNack},
        {"OnAddrGroupNotif", OnAddrGroupNotif},
        {"OnAddrGroupExNotif", OnAddrGroupExNotif},
        {"OnGetMcuGeneralCfgAck", OnGetMcuGeneralCfgAck},
        {"OnGetMcuGeneralCfgNack", OnGetMcuGeneralCfgNack},
        {"OnGetUserListAck", OnGetUserListAck},
        {"OnGetUserListNack", OnGetUserListNack},
        {"OnGetUserGroupListAck", OnGetUserGroupListAck},
        {"OnGetUserGroupListNack", OnGetUserGroupListNack},
        {"OnUserListNotif", OnUserListNotif},
        {"OnConfInfoNotif", OnConfInfoNotif},
        {"OnConfAllMtInfoNotif", OnConfAllMtInfoNotif},
        {"OnMtListNotif", OnMtListNotif},
        {"OnMtListUNotif", OnMtListUNotif},
        {"OnTemSchConfInfoNotif", OnTemSchConfInfoNotif},
        {"OnListAllConfAck", OnListAllConfAck},
        {"OnListAllConfNack", OnListAllConfNack},
        {"OnGetLockInfoAck", OnGetLockInfoAck},
        {"OnGetLockInfoNack", OnGetLockInfoNack},
        {"OnGetAllMtStatusAck", OnGetAllMtStatusAck},
        {"OnGetAllMtStatusNack", OnGetAllMtStatusNack},
        {"OnAllMtStatusNotif", OnAllMtStatusNotif},
        {"OnGetAllMtAliasAck", OnGetAllMtAliasAck},
        {"OnGetAllMtAliasNack", OnGetAllMtAliasNack},
        {"OnAllMtAliasNotif", OnAllMtAliasNotif},
        {"OnMcuMediaSrcAck", OnMcuMediaSrcAck},
        {"OnMcuMediaSrcNack", OnMcuMediaSrcNack},
        {"OnMcuMediaSrcNotif", OnMcuMediaSrcNotif},
        {"OnGetMcuLockStatusAck", OnGetMcuLockStatusAck},
        {"OnGetMcuLockStatusNack", OnGetMcuLockStatusNack},
        {"OnMcuLockStatusNotif", OnMcuLockStatusNotif},
        {"OnGetDiscussParamAck", OnGetDiscussParamAck},
        {"OnGetDiscussParamNack", OnGetDiscussParamNack},
        {"OnDiscussParamNotif", OnDiscussParamNotif},
        {"OnVcsConfStatusNotif", OnVcsConfStatusNotif},
        {"OnVcsTemGrpInfoPktNotify", OnVcsTemGrpInfoPktNotify},
        {"OnVcsApplySpeakerNotif", OnVcsApplySpeakerNotif},
        {"OnMtAliasNotif", OnMtAliasNotif},
        {"OnConfExtInfoNotif", OnConfExtInfoNotif},
        {"OnMtVideoAliasNotif", OnMtVideoAliasNotif},
        {"OnMtVideoAliasAck", OnMtVideoAliasAck},
        {"OnMtVideoAliasNack", OnMtVideoAliasNack},
    };
    // Binds each row by name under kClass; handlers absent from this table are never bound here.
    for (const TRow& r : s_atRows) BindConnectRow(kClass, r.m_pszHandler, r.m_pf);
}
