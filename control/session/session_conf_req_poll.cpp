// Chairman, speaker, short-message, VMP selection and poll requests.
#include "control/session/session_conf_req.h"

using namespace confreq;

namespace {

// This caps wNum in SendMsgVmpPriseizeAck; a count of 5 or more is refused before anything is put.
constexpr u16 kMaxSeizeChoices = 4;
// This bounds the used length read from a CRollMsg header in SendMsgCmd.
constexpr u32 kRollMsgSize = sizeof(CRollMsg);

// Any non-zero value becomes 1; for example, -1 gives 1.
u8 Flag(int n) { return n != 0 ? 1 : 0; }

// The poll list bodies: a fixed head, then the entries as given.
template <typename Head>
u16 PutPollList(TReq& q, const Head& tHead, const TMtPollParam* ptParam, u16 wNum) {
    // A null or empty list is refused. A false from either Put, such as a list too large for the
    // body, is also reported as PELMO_ERR_BAD_ARG.
    if (ptParam == nullptr || wNum == 0) return PELMO_ERR_BAD_ARG;
    if (!q.Put(tHead) || !q.Put(ptParam, static_cast<u32>(sizeof(TMtPollParam)) * wNum)) return PELMO_ERR_BAD_ARG;
    return PELMO_OK;
}

// The descriptor is taken by value, so the caller's settings travel with it;
// ChangeConfPollParamCmd turns checking off. The head holds only the media mode and the poll
// count.
u16 ConfPoll(CMcuSession& s, TReq r, u8 byMode, u32 dwNum, const TMtPollParam* ptParam, u16 wNum) {
    return RunFill(s, r, [&](TReq& q) -> u16 {
        TPollInfo tInfo;
        ZeroRecord(tInfo);
        tInfo.m_byMediaMode = byMode;
        tInfo.m_dwPollNum.Set(dwNum);
        return PutPollList(q, tInfo, ptParam, wNum);
    });
}

}  // namespace

u16 CMcuSession::SpecChairmanReq(const CConfId& cId, const TMt& tMt) {
    return Run(*this, Req(22096, 41, s_bPrtConfMsg, &cId), tMt);
}

u16 CMcuSession::CancelChairmanReq(const CConfId& cId) {
    return RunEmpty(*this, Req(22102, 42, s_bPrtConfMsg, &cId));
}

u16 CMcuSession::SetChairmanModeCmd(const CConfId& cId, int bOn) {
    // One byte follows: 1 for any non-zero bOn, 0 otherwise.
    return Run(*this, Cmd(22106, s_bPrtConfMsg, &cId), Flag(bOn));
}

u16 CMcuSession::SpecSpeakerReq(const CConfId& cId, const TMt& tMt) {
    return Run(*this, Req(22112, 43, s_bPrtConfMsg, &cId), tMt);
}

u16 CMcuSession::CancelSpeakerReq(const CConfId& cId) {
    return RunEmpty(*this, Req(22122, 44, s_bPrtConfMsg, &cId));
}

u16 CMcuSession::ForceSeeSpeakerCmd(const CConfId& cId, int bOn) {
    return Run(*this, Cmd(22116, s_bPrtConfMsg, &cId), Flag(bOn));
}

u16 CMcuSession::ChgVacHoldTimeReq(const CConfId& cId, u8 byTime) {
    return Run(*this, Req(22246, 52, s_bPrtConfMsg, &cId), byTime);
}

u16 CMcuSession::VmpSelReq(const CConfId& cId, const TMt& tMt, u8 byVmpId) {
    // A reply timer but no wait state: a later request may follow at once.
    TReq r = Req(22930, 0, s_bPrtConfMsg, &cId);
    // The VMP id travels on the descriptor, not in the body.
    r.m_nEqp = byVmpId;
    r.m_bClearOnFail = true;
    return Run(*this, r, tMt);
}

u16 CMcuSession::SendMsgVmpPriseizeAck(const CConfId& cId, const u8& byVmpId, TMt& tMt, u16 wNum,
                                       TplArray<TSeizeChoice>& cChoices) {
    TReq r = Cmd(22922, s_bPrtConfMsg, &cId);
    r.m_bCheck = false;
    r.m_nEqp = byVmpId;
    return RunFill(*this, r, [&](TReq& q) -> u16 {
        // wNum 0 sends the terminal alone; counts up to kMaxSeizeChoices send that many choices
        // after it.
        if (wNum > kMaxSeizeChoices) return PELMO_ERR_BAD_ARG;
        q.Put(tMt);
        // Positions beyond the array's count send the zeroed invalid choice.
        for (int i = 0; i < wNum; ++i) q.Put(cChoices[i]);
        return PELMO_OK;
    });
}

u16 CMcuSession::SendMsgVmpPriseizeNAck(const CConfId& cId, const u8& byVmpId, TMt& tMt) {
    TReq r = Cmd(22923, s_bPrtConfMsg, &cId);
    r.m_bCheck = false;
    r.m_nEqp = byVmpId;
    return Run(*this, r, tMt);
}

u16 CMcuSession::SendMsgCmd(const CConfId& cId, const TMt* ptMt, u16 wNum, const CRollMsg& cMsg) {
    return RunFill(*this, Cmd(22182, s_bPrtConfMsg, &cId), [&](TReq& q) -> u16 {
        if (wNum != 0 && ptMt == nullptr) {
            ConsoleLine("SendMsgCmd param error");
            return PELMO_ERR_BAD_ARG;
        }
        // The copy keeps the caller's message unchanged while header bytes 3 and 4 are overwritten
        // with the local MCU's low id byte and zero.
        auto pcCopy = std::make_unique<CRollMsg>(cMsg);
        pcCopy->m_abyHead[3] = m_cMcuCfg.m_tMcu.m_byMcuIdLow;
        pcCopy->m_abyHead[4] = 0;
        // Header bytes 9 and 10 give the used length in big-endian order; 0x01,0x20 means 288.
        // With 3 terminals, the body needs 2 + 18 + 288 = 308 bytes, which must not exceed
        // SERV_MSG_BODY_MAX.
        const u32 dwUsed = static_cast<u32>((pcCopy->m_abyHead[9] << 8) | pcCopy->m_abyHead[10]);
        if (dwUsed > kRollMsgSize || 2 + 6u * wNum + dwUsed > SERV_MSG_BODY_MAX) return PELMO_ERR_BAD_ARG;
        q.PutBe16(wNum);
        // The terminals are written at 6 bytes each, straight after the big-endian count.
        if (wNum != 0) q.Put(ptMt, 6u * wNum);
        // Only the first dwUsed bytes of the modified copy are sent, header included.
        q.Put(pcCopy.get(), dwUsed);
        return PELMO_OK;
    });
}

u16 CMcuSession::StartConfPollCmd(const CConfId& cId, u8 byMode, u32 dwNum, const TMtPollParam* ptParam, u16 wNum) {
    return ConfPoll(*this, Cmd(22212, s_bPrtConfMsg, &cId), byMode, dwNum, ptParam, wNum);
}

u16 CMcuSession::ChangeConfPollParamCmd(const CConfId& cId, u8 byMode, u32 dwNum, const TMtPollParam* ptParam,
                                        u16 wNum) {
    TReq r = Cmd(22220, s_bPrtConfMsg, &cId);
    r.m_bCheck = false;
    // This has the same body as StartConfPollCmd, but checking is off and the event differs.
    return ConfPoll(*this, r, byMode, dwNum, ptParam, wNum);
}

// Pause, resume and stop send only the conference id, with no body.
u16 CMcuSession::PauseConfPollCmd(const CConfId& cId) { return RunEmpty(*this, Cmd(22214, s_bPrtConfMsg, &cId)); }

u16 CMcuSession::ResumeConfPollCmd(const CConfId& cId) { return RunEmpty(*this, Cmd(22215, s_bPrtConfMsg, &cId)); }

u16 CMcuSession::StopConfPollCmd(const CConfId& cId) { return RunEmpty(*this, Cmd(22213, s_bPrtConfMsg, &cId)); }

u16 CMcuSession::SpecPollPosReq(const CConfId& cId, const TMt& tMt) {
    // This sets the next poll position to a terminal and waits on value 50.
    return Run(*this, Req(22209, 50, s_bPrtConfMsg, &cId), tMt);
}

u16 CMcuSession::GetConfPollParamReq(const CConfId& cId) {
    TReq r = Cmd(22216, s_bPrtConfMsg, &cId);
    r.m_bCheck = false;
    r.m_bClearOnFail = true;  // clears even another request's wait state, as callers expect
    return RunEmpty(*this, r);
}

u16 CMcuSession::StartTwPollCmd(const CConfId& cId, const TTvWallPollInfo& tInfo, const TMtPollParam* ptParam,
                                u16 wNum) {
    // Equipment ids 113..192 are HDUs.
    const bool bHdu = tInfo.m_byTvWallEqpId >= 113 && tInfo.m_byTvWallEqpId <= 192;
    // The event is chosen from the equipment id: 120 sends 22951 and 112 sends 22222. The body is
    // the same either way: wall poll info, then the entries.
    return RunFill(*this, Cmd(bHdu ? 22951 : 22222, s_bPrtConfMsg, &cId),
                   [&](TReq& q) -> u16 { return PutPollList(q, tInfo, ptParam, wNum); });
}
