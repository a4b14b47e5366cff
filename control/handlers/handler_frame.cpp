/*
 * Implements the helpers every handler family shares: printing through the bound platform print
 * function, the two message copies, trace lines, the acknowledgement prologue, the whole-record
 * length bound, chained posting, staging and row binding. All printing goes through VPrint. Both
 * staging functions leave the report pointing into g_abyBufToUi, so staged bytes last only until
 * the next staging. RegisterHandlerFamilies binds each family's rows in a fixed order.
 */
#include "control/handlers/handler_frame.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "control/diagnostics/event_names.h"
#include "control/handlers/addrmsg.h"
#include "control/handlers/confcontrol.h"
#include "control/handlers/confmanage.h"
#include "control/handlers/confoperate.h"
#include "control/handlers/vcsconf.h"
#include "control/handlers/connectmcumsg.h"
#include "control/handlers/mtmsg.h"
#include "control/handlers/perimsg.h"
#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"

namespace handler_frame {

namespace {

void VPrint(const char* pszFormat, va_list args) {
    // With no HuxPrintf bound, nothing is printed. Otherwise the text is formatted here, cut to
    // 1023 characters and passed as the argument of "%s", so percent signs in it are not read as
    // directives.
    auto print = HUX_BOUND(HuxPrintf);
    if (print == nullptr) return;
    char text[1024];
    vsnprintf(text, sizeof text, pszFormat, args);
    print(1, 0, "%s", text);
}

MsgCopy Copy(const CMessage* pcMsg) {
    // The copy is a new CServMsg filled from the message's content and length.
    auto pcCopy = std::make_unique<CServMsg>();
    pcCopy->SetServMsg(pcMsg->content, pcMsg->length);
    return pcCopy;
}

}  // namespace

void PrintIf(const Switch& bySwitch, const char* pszFormat, ...) {
    if (!bySwitch.load()) return;
    va_list args;
    va_start(args, pszFormat);
    VPrint(pszFormat, args);
    va_end(args);
}

void PrintAlways(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    VPrint(pszFormat, args);
    va_end(args);
}

MsgCopy GuardCopy(const CMessage* pcMsg) {
    if (pcMsg == nullptr) return nullptr;
    // A message must hold at least a full header to be copied.
    if (pcMsg->content == nullptr || pcMsg->length < SERV_MSGHEAD_LEN) {
        PrintIf(CMcuSession::s_bPrtMcuMsg, "[PelMo][OnIdle] msg length less than SERV_MSGHEAD_LEN(event = %s).\n",
                GetEventContent(pcMsg->event));
        return nullptr;
    }
    return Copy(pcMsg);
}

MsgCopy ConstructorCopy(const CMessage* pcMsg) {
    if (pcMsg == nullptr || pcMsg->content == nullptr || pcMsg->length < SERV_MSGHEAD_LEN) {
        PrintAlways("CServMsg: SetServMsg() Exception -- invalid MsgLen!\n");
        // Returns an empty message rather than null, so callers may dereference the result without
        // checking.
        return std::make_unique<CServMsg>();
    }
    return Copy(pcMsg);
}

void Trace(const Switch& bySwitch, const char* pszClass, u16 wEvent, const char* pszEnding, const char* pszEvent) {
    if (!bySwitch.load()) return;
    PrintAlways("[%s] Message %s%s", pszClass, pszEvent != nullptr ? pszEvent : GetEventContent(wEvent), pszEnding);
}

void EndWait(CMcuSession* pcSession, CMsgHandler* pcIns) {
    // A null handler instance stops no timer; the wait state is cleared regardless.
    if (pcIns != nullptr) pcIns->PelmoKillTimer(TIMER_WAIT_REPLY);
    pcSession->SetTimerState(TIMER_WAIT_NORMAL);
}

bool AckPrologue(CMcuSession* pcSession, CMsgHandler* pcIns, const CServMsg& cMsg) {
    // On a failed serial check the timer keeps running and the wait state stays as it was.
    if (!pcSession->IsSerialNoTrue(&cMsg)) return false;
    EndWait(pcSession, pcIns);
    return true;
}

int WholeRecordsLen(const CServMsg& cMsg, int nHead, int nRecord, int nCap) {
    const int nLen = cMsg.GetMsgBodyLen();
    // Example: head 4, record 10 and body 37 give 4 + 33 / 10 x 10 = 34. A body shorter than the
    // head, or a non-positive record size, gives the head alone. Both results are capped at nCap.
    if (nRecord <= 0 || nLen < nHead) return std::min(nHead, nCap);
    return std::min(nHead + (nLen - nHead) / nRecord * nRecord, nCap);
}

BOOL32 PostChained(CMcuSession* s, u16 wEvent, int nWait, const CConfId* pcConfId, const u8* pbyBody, u16 wLen) {
    CMsgHeadInfo tHead(wEvent, nWait != 0 ? kDefaultReplyTimeOut : 0, wLen, pcConfId);
    // The wait state is set before the post and reset to normal if the post fails, so a failed
    // timed request leaves no wait pending.
    if (nWait != 0) s->SetTimerState(nWait);
    if (!s->PostMsgToMcu(tHead, const_cast<u8*>(pbyBody))) {
        if (nWait != 0) s->SetTimerState(TIMER_WAIT_NORMAL);
        return FALSE;
    }
    return TRUE;
}

void Stage(tagMcsParam& tParam, const void* pvData, u32 dwLen) {
    dwLen = std::min<u32>(dwLen, kBufToUiSize);
    // memmove allows overlapping input, and data already in g_abyBufToUi is not copied onto
    // itself.
    if (pvData != nullptr && dwLen > 0 && pvData != g_abyBufToUi) memmove(g_abyBufToUi, pvData, dwLen);
    tParam.m_pbyMsgBody = g_abyBufToUi;
    tParam.m_dwBodyLen = dwLen;
}

void StageIdAndBody(tagMcsParam& tParam, const CServMsg& cMsg, u32 dwLen) {
    static u8 s_abyOut[kBufToUiSize];  // platform thread only
    constexpr u32 kIdLen = sizeof(CConfId::m_abyConfId);
    const CConfId cId = cMsg.GetConfId();
    // The body length is cut so that id plus body fit the buffer. The memset zeroes that span
    // first, so a dwLen beyond the received body leaves zeros after it.
    dwLen = std::min<u32>(dwLen, sizeof s_abyOut - kIdLen);
    memset(s_abyOut, 0, kIdLen + dwLen);
    memcpy(s_abyOut, cId.m_abyConfId, kIdLen);
    memcpy(s_abyOut + kIdLen, cMsg.GetMsgBody(), std::min<u32>(dwLen, cMsg.GetMsgBodyLen()));
    Stage(tParam, s_abyOut, kIdLen + dwLen);
}

int BindConnectRow(const char* pszClass, const char* pszHandler, PConnectMsgFunc pf) {
    return BindConnectHandlerIfOpen(pszClass, pszHandler, pf);
}
int BindServRow(const char* pszClass, const char* pszHandler, PServMsgFunc pf) {
    return BindServHandlerIfOpen(pszClass, pszHandler, pf);
}

}  // namespace handler_frame

// Each family binds its own rows; this runs them one after another in this order.
void RegisterHandlerFamilies() {
    CConnectMcuMsgDeal::BindRows();
    CAddrMsgDeal::BindRows();
    CConfManageMsgDeal::BindRows();
    CConfControlMsgDeal::BindRows();
    CConfOperateMsgDeal::BindRows();
    CVcsConfMsgDeal::BindRows();
    CMtMsgDeal::BindRows();
    CPeriMsgDeal::BindRows();
}
