// Conference management requests: create, modify, hold by template, release, lock mode,
// password, save and delay; and the run that every conference and terminal request shares.
#include "control/session/session_conf_req.h"

#include <stdio.h>

#include "control/diagnostics/event_names.h"
#include "control/model/model_print.h"
#include "control/model/nms_print.h"
#include "control/session/session_conf_req_texts.h"
#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"

namespace confreq {

namespace {
constexpr u16 VCS_MCU_CREATECONF_BYTEMPLATE_REQ = 40103;

// Gives the name for the console line when a request sets no line of its own.
const char* EventLine(u16 wEvent) {
    // The dispatching-console event has no row in the name table.
    if (wEvent == VCS_MCU_CREATECONF_BYTEMPLATE_REQ) return "VCS_MCU_CREATECONF_BYTEMPLATE_REQ";
    return GetEventContent(wEvent);
}
}  // namespace

void ConsoleLine(const char* pszText) { ModelConsolePrintf("%s", pszText); }

// The session state is checked before the timer state, so only the first failure is logged and
// returned; the log lines appear only when HuxLog is bound.
u16 CheckReady(CMcuSession& s) {
    auto log = HUX_BOUND(HuxLog);
    if (s.GetState() != PELMO_STATE_NORMAL) {
        if (log) log(0, "[PELMO]m_wState(%d) is not PELMO_STATE_NORMAL!\n", s.GetState());
        return PELMO_ERR_NOT_LOGGED_IN;
    }
    const int nWait = s.GetTimerState();
    if (nWait != TIMER_WAIT_NORMAL) {
        if (log) log(0, "[PELMO]m_emTimerState(%d:%s) is not TIMER_WAIT_NORMAL!\n", nWait, TimerHintText(nWait));
        return PELMO_ERR_WAITING;
    }
    return PELMO_OK;
}

u16 PostFilled(CMcuSession& s, TReq& r) {
    // A body over the limit is refused before any header is built; the header carries the length
    // as 16 bits.
    if (r.m_dwLen > SERV_MSG_BODY_MAX) return PELMO_ERR_BAD_ARG;
    CMsgHeadInfo tHead(r.m_wEvent, r.m_wTimeOut, static_cast<u16>(r.m_dwLen), r.m_pcConf);
    // Channel and equipment bytes go into the header only when a request set them; -1 leaves them
    // as CMsgHeadInfo made them.
    if (r.m_nChannel >= 0) tHead.SetChannel(static_cast<u8>(r.m_nChannel));
    if (r.m_nEqp >= 0) tHead.SetEqpId(static_cast<u8>(r.m_nEqp));
    const char* pszLine = r.m_pszLine != nullptr ? r.m_pszLine : EventLine(r.m_wEvent);
    // The locked path hands the wait state, the line and the print switch to PostRequest; the
    // unlocked path only prints and posts, and never touches the wait state.
    if (r.m_bLock) {
        TReqOptions tOpt;
        tOpt.m_bLock = true;
        tOpt.m_bCheck = false;  // made before the body was written
        tOpt.m_nWaitState = r.m_nWait;
        tOpt.m_pszFamilyEvent = pszLine;
        tOpt.m_pbyPrintSwitch = r.m_pbySwitch;
        const u16 wRc = s.PostRequest(tHead, tOpt);
        // With m_bClearOnFail, a refused post puts the timer state back to normal.
        if (wRc == PELMO_ERR_POST && r.m_bClearOnFail) s.SetTimerState(TIMER_WAIT_NORMAL);
        return wRc;
    }
    if (r.m_pbySwitch != nullptr && r.m_pbySwitch->load()) ModelConsolePrintf("PostMsgToMcu %s!\n", pszLine);
    return s.PostMsgToMcu(tHead, r.m_pbyBody) ? PELMO_OK : PELMO_ERR_POST;
}

namespace {

// Create and modify share everything but the user group, the events, the header id and
// the null-list line.
u16 ConfRecordReq(CMcuSession& s, const TConfInfo& tInfo, const u8* pbyPack, int nLen, bool bModify, bool bCheck) {
    // Create waits in state 33 with no id in the header; modify waits in state 39 and carries the
    // id.
    TReq r = bModify ? Req(0, 39, CMcuSession::s_bPrtConfMsg, &tInfo.m_cConfId)
                     : Req(0, 33, CMcuSession::s_bPrtConfMsg, nullptr);
    // The command forms skip the checks, the wait state and the time-out, yet they still take the
    // request lock and the shared buffer, because m_bLock stays true.
    if (!bCheck) {
        r.m_bCheck = false;
        r.m_nWait = 0;
        r.m_wTimeOut = 0;
    }
    // The caller's id, not the copy's: a hook that rewrites the id does not change the header.
    CConfId cHeadId = tInfo.m_cConfId;
    if (bModify) r.m_pcConf = &cHeadId;
    return RunFill(s, r, [&](TReq& q) -> u16 {
        // Works on a copy, so the user group and the hook change only what is sent, never the
        // caller's record.
        auto ptCopy = std::make_unique<TConfInfo>(tInfo);
        if (!bModify) ptCopy->m_byUsrGrpId = s.m_byLoginUsrGrpId;
        if (auto pf = CMcuSession::s_lpFuncCheatConfInfo) pf(*ptCopy, 1);
        if (pbyPack == nullptr) {
            if (CMcuSession::s_bPrtConfMsg.load()) {
                ConsoleLine(bModify ? "ConfModify param pbyPackInfo is NULL\n" : "ConfCreate param pbyPackInfo is NULL\n");
            }
            return PELMO_ERR_BAD_ARG;
        }
        // The body is the conference record followed by the packed bytes; a negative length, or a
        // total over the body limit, refuses the request before anything is posted.
        if (nLen < 0 || !q.Put(*ptCopy) || !q.Put(pbyPack, static_cast<u32>(nLen))) return PELMO_ERR_BAD_ARG;
        // Take mode 2 picks the template events. The event is set here, after the record is read,
        // and PostFilled uses it; create sets no line, so its console line takes the event's name.
        const bool bTemplate = ptCopy->m_tStatus.GetTakeMode() == 2;
        if (bModify) {
            q.m_wEvent = bTemplate ? 22078 : 22070;
            q.m_pszLine = bTemplate ? "MCS_MCU_MODIFYTEMPLATE_REQMCS_MCU_MODIFYCONF_REQ"
                                    : "MCS_MCU_MODIFYCONF_REQMCS_MCU_MODIFYCONF_REQ";
        } else {
            q.m_wEvent = bTemplate ? 22074 : 22026;
        }
        return PELMO_OK;
    });
}

}  // namespace

}  // namespace confreq

using namespace confreq;

u16 CMcuSession::CreateConfReq(const TConfInfo& tInfo, const u8* pbyPack, int nLen) {
    return ConfRecordReq(*this, tInfo, pbyPack, nLen, false, true);
}

// The Cmd forms differ from the plain forms only in skipping the checks, the wait state and the
// time-out.
u16 CMcuSession::CreateConfCmdReq(const TConfInfo& tInfo, const u8* pbyPack, int nLen) {
    return ConfRecordReq(*this, tInfo, pbyPack, nLen, false, false);
}

u16 CMcuSession::ModifyConfReq(const TConfInfo& tInfo, const u8* pbyPack, int nLen) {
    return ConfRecordReq(*this, tInfo, pbyPack, nLen, true, true);
}

u16 CMcuSession::ModifyConfCmdReq(const TConfInfo& tInfo, const u8* pbyPack, int nLen) {
    return ConfRecordReq(*this, tInfo, pbyPack, nLen, true, false);
}

u16 CMcuSession::HoldConfByTemplateReq(CConfId& cId, const TZavTime* ptStart, const TDurationDate* ptDate) {
    // A start time picks the timed event; byte 14 of the id equal to 1 replaces either event with
    // the dispatching-console one.
    TReq r = Req(ptStart != nullptr ? 22032 : 22029, 34, s_bPrtConfMsg, &cId);
    if (cId.m_abyConfId[14] == 1) r.m_wEvent = VCS_MCU_CREATECONF_BYTEMPLATE_REQ;
    return RunFill(*this, r, [&](TReq& q) -> u16 {
        // A date alone would announce 14 bytes and send zeros.
        if (ptDate != nullptr && ptStart == nullptr) return PELMO_ERR_BAD_ARG;
        // The body is the start time, then the duration if one is given, each sent as its whole
        // record.
        if (ptStart != nullptr) {
            q.Put(*ptStart);
            CNmsPrint::Printf("TZavTime", kGbkStartTimeLine, ptStart->m_wYear.Get(), ptStart->m_byMonth,
                              ptStart->m_byDay, ptStart->m_byHour, ptStart->m_byMinute, ptStart->m_bySecond);
        }
        if (ptDate != nullptr) {
            q.Put(*ptDate);
            const TZavTime& a = ptDate->m_tStart;
            const TZavTime& b = ptDate->m_tEnd;
            CNmsPrint::Printf("TDurationDate", kGbkDurationDateLine, a.m_wYear.Get(), a.m_byMonth, a.m_byDay,
                              a.m_byHour, a.m_byMinute, a.m_bySecond, b.m_wYear.Get(), b.m_byMonth, b.m_byDay,
                              b.m_byHour, b.m_byMinute, b.m_bySecond);
        }
        return PELMO_OK;
    });
}

u16 CMcuSession::ReleaseConfReq(const CConfId& cId, u8 byTakeMode) {
    // Take mode 2 picks the other event; the body is empty.
    return RunEmpty(*this, Req(byTakeMode == 2 ? 22082 : 22036, 35, s_bPrtConfMsg, &cId));
}

u16 CMcuSession::ChgConfLockModeReq(const CConfId& cId, u8 byLockMode) {
    return Run(*this, Req(22041, 36, s_bPrtConfMsg, &cId), byLockMode);
}

u16 CMcuSession::ChgConfPwdReq(const CConfId& cId, const char* pszPwd) {
    return RunFill(*this, Req(22062, 37, s_bPrtConfMsg, &cId), [&](TReq& q) -> u16 {
        char achPwd[32] = {};
        if (pszPwd != nullptr) {
            // The length is counted only up to 33, so a 32-character password passes here and is
            // then cut to 31 below; 33 or more characters are refused.
            if (strnlen(pszPwd, 33) > 32) return PELMO_ERR_BAD_ARG;
            // At most 31 characters: the field keeps its terminating zero.
            memcpy(achPwd, pszPwd, strnlen(pszPwd, 31));
        }
        q.Put(achPwd, sizeof achPwd);
        return PELMO_OK;
    });
}

u16 CMcuSession::EnterConfPwdCmd(const CConfId& cId, const char* pszPwd) {
    // Unchecked: the call uses its own buffer, takes no request lock and sets no wait state. The
    // switch is cleared so PostFilled prints nothing, and the fill prints its own line.
    TReq r = Unchecked(Cmd(22057, s_bPrtConfMsg, &cId));
    r.m_pbySwitch = nullptr;  // its own line below
    const u16 wRc = RunFill(*this, r, [&](TReq& q) -> u16 {
        // The password is sent with its terminating zero; a null password sends an empty body.
        if (pszPwd != nullptr && !q.Put(pszPwd, static_cast<u32>(strnlen(pszPwd, SERV_MSG_BODY_MAX)) + 1)) {
            return PELMO_ERR_BAD_ARG;
        }
        if (s_bPrtConfMsg.load()) {
            ConsoleLine("PostMsgToMcu MCS_MCU_ENTERCONFPWD_ACK! CConfId: ");
            char achHex[33];
            // Each of the 16 id bytes becomes two hex digits, 32 in all, and with the final zero
            // they fill the 33-byte buffer.
            for (int i = 0; i < 16; ++i) snprintf(achHex + 2 * i, 3, "%.2x", cId.m_abyConfId[i]);
            StaticLog("%s\n", achHex);
        }
        return PELMO_OK;
    });
    // The password is marked as entered only after a successful post, and only for a conference
    // still in the table; the mark is made under the data lock.
    if (wRc == PELMO_OK) {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        if (m_cConfTable.IsExist(cId)) m_cConfTable[cId]->m_dwPwdEntered = 1;
    }
    return wRc;
}

u16 CMcuSession::RefuseEnterConfPwdCmd(const CConfId& cId) {
    return RunEmpty(*this, Unchecked(Cmd(22058, s_bPrtConfMsg, &cId)));
}

u16 CMcuSession::SaveConfReq(const CConfId& cId, int bSave) {
    // Any non-zero value is sent as 1.
    return Run(*this, Req(22066, 38, s_bPrtConfMsg, &cId), static_cast<u8>(bSave != 0 ? 1 : 0));
}

u16 CMcuSession::DelayConfReq(const CConfId& cId, u16 wDelay) {
    // The delay is sent big-endian, unlike the mix delay, which goes in host order.
    return RunFill(*this, Req(22091, 40, s_bPrtConfMsg, &cId),
                   [&](TReq& q) -> u16 { return q.PutBe16(wDelay) ? PELMO_OK : PELMO_ERR_BAD_ARG; });
}
