// TV-wall (and HDU) channel polls, the VMP poll commands, the queue of VMP poll
// parameters waiting for their VMP to run, and the store of reported TV-wall polls.
#include "control/model/nms_print.h"
#include "control/session/session_account_req.h"

using namespace pelmo_acct;

namespace {

// Application id of a console session; StopTwPollCmd compares m_dwMcuAppId with it to decide
// whether the checks run.
constexpr u32 kMcsApp = 75;

// Equipment ids 113..192 are HDUs; every other id is a plain TV wall.
bool IsHdu(u8 byEqpId) { return byEqpId >= 113 && byEqpId <= 192; }

// Fills the record shared by the poll builders: timeout 0, so no reply timer is set; the
// conference kept by address, so cConfId must stay alive until the Run call that reads it returns;
// and the console line tied to the conference-message switch. The checks run unless bCheck is
// false.
TReq PollReq(u16 wEvent, const CConfId& cConfId, const char* pszEvent, bool bCheck = true) {
    TReq r;
    r.m_wEvent = wEvent;
    r.m_wTimeOut = 0;
    r.m_pcConfId = &cConfId;
    r.m_pszEvent = pszEvent;
    r.m_pbySwitch = &CMcuSession::s_bPrtConfMsg;
    r.m_bCheck = bCheck;
    return r;
}

// Picks the HDU or the TV-wall event and name from the channel's equipment id, then posts the
// channel record as the body; for example, id 120 takes wHdu and pszHdu, while id 10 takes wTw and
// pszTw.
u16 ChnCmd(CMcuSession& s, const CConfId& cConfId, const tagChnInfo& tChn, u16 wHdu, const char* pszHdu, u16 wTw,
           const char* pszTw, bool bCheck) {
    const bool bHdu = IsHdu(tChn.m_byEqpId);
    return RunRecord(s, PollReq(bHdu ? wHdu : wTw, cConfId, bHdu ? pszHdu : pszTw, bCheck), &tChn, sizeof tChn);
}

// Shared by start and change. An HDU takes the caller's event, and any other equipment takes the
// TV-wall start event, so a change on a plain TV wall posts a start. The whole parameter record is
// the body, and pszUser names the print user whose log, when open, gets one line listing every
// poll member.
u16 TwPoll(CMcuSession& s, const CConfId& cConfId, const TTvWallPollParam& tParam, const char* pszUser, u16 wHdu,
           const char* pszHdu) {
    const u8 byEqpId = tParam.m_tTvWall.GetEqpId();
    const bool bHdu = IsHdu(byEqpId);
    return Run(s, PollReq(bHdu ? wHdu : 22222, cConfId, bHdu ? pszHdu : "MCS_MCU_STARTTWPOLL_CMD"), sizeof tParam,
               [&](u8* p) {
                   // The body is written before the log test, so a closed log still posts the full
                   // record.
                   memcpy(p, &tParam, sizeof tParam);
                   CNmsPrint::RegUser(pszUser, pszUser);
                   if (!CNmsPrint::IsLogOpen(pszUser)) return;
                   std::string str = Format("[%s]:eqpid=%d, chnnl=%d\n", pszUser, byEqpId, tParam.m_byChnIdx);
                   const int nNum = std::min<int>(tParam.m_byMtNum, 192);  // members inside the record
                   for (int i = 0; i < nNum; ++i) {
                       const TMtPollParam& t = tParam.m_atMtPollParam[i];
                       str += Format("%d. %d-%d, %ds | ", i, t.m_tMt.GetMcuIdx(), t.m_tMt.GetMtId(),
                                     t.m_wKeepTime.Get());
                   }
                   str += "\n";
                   CNmsPrint::Printf(pszUser, "%s", str.c_str());
               });
}

}  // namespace

u16 CMcuSession::GetOneChnPollParamCmd(const CConfId& cConfId, const tagChnInfo& tChn) {
    const bool bHdu = IsHdu(tChn.m_byEqpId);
    // Sent without the checks and, with timeout 0, without a reply timer. The fixed line replaces
    // the event name when the conference switch is on, while the Printf inside the writer prints
    // whenever the writer runs.
    TReq r = PollReq(bHdu ? 22955 : 22226, cConfId, nullptr, false);
    r.m_strLine = bHdu ? "PostMsgToMcu MCS_MCU_GETHDUPOLLPARAM_REQ! cmd\n" : "PostMsgToMcu MCS_MCU_GETTWPOLLPARAM_REQ! cmd\n";
    return Run(*this, r, sizeof tChn, [&](u8* p) {
        memcpy(p, &tChn, sizeof tChn);
        Printf("[GetOneChnPollParamCmd]eqpid=%d, chnl=%d info\n", tChn.m_byEqpId, tChn.m_byChnIdx);
    });
}

u16 CMcuSession::BeginTwPollCmd(const CConfId& cConfId, const TTvWallPollParam& tParam) {
    return TwPoll(*this, cConfId, tParam, "MCS_MCU_STARTTWPOLL_CMD", 22951, "MCS_MCU_STARTHDUPOLL_CMD");
}
u16 CMcuSession::ChangeTwPollCmd(const CConfId& cConfId, const TTvWallPollParam& tParam) {
    // A plain TV wall has no change: its poll is started anew.
    return TwPoll(*this, cConfId, tParam, "MCS_MCU_CHANGEHDUPOLLPARAM_CMD", 22999, "MCS_MCU_CHANGEHDUPOLLPARAM_CMD");
}
u16 CMcuSession::PauseTwPollCmd(const CConfId& cConfId, const tagChnInfo& tChn) {
    return ChnCmd(*this, cConfId, tChn, 22953, "MCS_MCU_PAUSEHDUPOLL_CMD", 22224, "MCS_MCU_PAUSETWPOLL_CMD", true);
}
u16 CMcuSession::ResumeTwPollCmd(const CConfId& cConfId, const tagChnInfo& tChn) {
    return ChnCmd(*this, cConfId, tChn, 22954, "MCS_MCU_RESUMEHDUPOLL_CMD", 22225, "MCS_MCU_RESUMETWPOLL_CMD", true);
}
u16 CMcuSession::StopTwPollCmd(const CConfId& cConfId, const tagChnInfo& tChn) {
    // Only a console session checks; a dispatching console stops a poll at any time.
    return ChnCmd(*this, cConfId, tChn, 22952, "MCS_MCU_STOPHDUPOLL_CMD", 22223, "MCS_MCU_STOPTWPOLL_CMD",
                  m_dwMcuAppId == kMcsApp);
}

u16 CMcuSession::PauseVmpPollCmd(const CConfId& cConfId) {
    return RunRecord(*this, PollReq(22603, cConfId, "MCS_MCU_PAUSEVMPPOLL_CMD"), nullptr, 0);
}
u16 CMcuSession::ResumeVmpPollCmd(const CConfId& cConfId) {
    return RunRecord(*this, PollReq(22604, cConfId, "MCS_MCU_RESUMEVMPPOLL_CMD"), nullptr, 0);
}
u16 CMcuSession::StopVmpPollCmd(const CConfId& cConfId) {
    return RunRecord(*this, PollReq(22602, cConfId, "MCS_MCU_STOPVMPPOLL_CMD"), nullptr, 0);
}
u16 CMcuSession::GetVmpPollParamReq(const CConfId& cConfId) {
    // Waits for its reply without a timer: only the reply or a refused post ends it.
    TReq r = PollReq(22605, cConfId, "MCS_MCU_GETVMPPOLLPARAM_REQ");
    r.m_nWaitState = 92;
    return RunRecord(*this, r, nullptr, 0);
}

// Takes the request lock and runs the checks itself before popping, so a refused check leaves the
// queued parameters in place; Run then skips its own check under the same recursive lock. With
// nothing queued for the conference, nothing is posted and PELMO_OK comes back.
u16 CMcuSession::BeginVmpPollCmd(const CConfId& cConfId) {
    std::lock_guard<std::recursive_mutex> req(m_tReqLock);
    if (u16 wRc = CheckRequest(); wRc != PELMO_OK) return wRc;
    TVmpPollParam tParam;
    memset(static_cast<void*>(&tParam), 0, sizeof tParam);
    if (PopVmpPollParam(cConfId, &tParam) == 0) return PELMO_OK;
    TReq r = PollReq(22601, cConfId, "MCS_MCU_STARTVMPPOLL_CMD");
    r.m_bCheck = false;
    return RunRecord(*this, r, &tParam, sizeof tParam);
}

// Keeps at most one entry per conference: a second push for the same id overwrites the first in
// place and keeps its position, while a new id goes to the end.
void CMcuSession::PushVmpPollParam(const CConfId& cConfId, const TVmpPollParam& tParam) {
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    for (auto& entry : m_lstVmpPollParam) {
        if (entry.first == cConfId) {
            entry.second = tParam;
            return;
        }
    }
    m_lstVmpPollParam.emplace_back(cConfId, tParam);
}

// Copies and removes the first entry for the conference and returns 1, or returns 0 when there is
// none; a null ptOut just discards the entry. The loop returns right after erase because erase
// invalidates the iterator.
u16 CMcuSession::PopVmpPollParam(const CConfId& cConfId, TVmpPollParam* ptOut) {
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    for (auto it = m_lstVmpPollParam.begin(); it != m_lstVmpPollParam.end(); ++it) {
        if (it->first != cConfId) continue;
        if (ptOut != nullptr) *ptOut = it->second;
        m_lstVmpPollParam.erase(it);
        return 1;
    }
    return 0;
}

// Hands the reported TV-wall poll to the store under the data lock, the same lock the VMP queue
// uses.
void CMcuSession::SetTwPollParam(TTvWallPollParam& tParam) {
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    m_cTwPollParam.SetTwPollParam(tParam);
}
