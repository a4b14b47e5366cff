// Mixing, voice-activated switching, picture composition (VMP) and TV-wall requests, and
// the online VMPs of the peripheral table.
#include "control/model/model_print.h"
#include "control/model/nms_print.h"
#include "control/session/session_conf_req.h"

using namespace confreq;

namespace {

// The member count travels as one byte.
constexpr u32 kMaxMixMembers = 255;
constexpr u8 kLogLevelDetail = 4;
constexpr u16 kLogModuleVmp = 106;

// Peripheral requests use the peripheral print switch; the conference id always goes into the
// header.
TReq PeriReq(u16 wEvent, int nWait, const CConfId& cId) { return Req(wEvent, nWait, CMcuSession::s_bPrtPeriMsg, &cId); }

// Prints only when the message-body switch is on and a member array is given.
void PrintMembers(const TMt* ptMt, u32 dwNum) {
    if (ptMt == nullptr || !CMcuSession::s_bPrtMcsMsgBody.load()) return;
    for (u32 i = 0; i < dwNum; ++i) {
        ModelConsolePrintf("MT%d: McuId = %d, MtId = %d, Type = %d\n", static_cast<int>(i), ptMt[i].GetMcuIdx(),
                           ptMt[i].m_byMtId, ptMt[i].GetSubType());
    }
}

// The 20-byte TV-wall switch body.
struct TTvWallSwitch {
    // Laid out as the switch record, the member type, two HDU bytes and two zero bytes; the
    // assertion fails the build if the total is not 20 bytes.
    TSwitchInfo m_tSwitch;
    u8 m_byMemberType;
    u8 m_byHduArg16;
    u8 m_byHduArg17;
    u8 m_abyZero[2];
};
static_assert(sizeof(TTvWallSwitch) == 20);

// Starts from a zeroed record, so a missing source leaves a zero source terminal; the mode is
// always 1 and the destination channel is the one given.
TTvWallSwitch TvWallSwitch(const TMt& tWall, const TMt* ptSrc, u8 byChannel, u8 byMemberType) {
    TTvWallSwitch t;
    ZeroRecord(t);
    t.m_tSwitch.m_tDstMt = tWall;
    if (ptSrc != nullptr) t.m_tSwitch.m_tSrcMt = *ptSrc;
    t.m_tSwitch.m_byMode = 1;
    t.m_tSwitch.m_byDstChlIdx = byChannel;
    t.m_byMemberType = byMemberType;
    return t;
}

// The channel also goes into the header channel byte.
TReq TvWallReq(u16 wEvent, int nWait, const CConfId& cId, u8 byChannel) {
    TReq r = PeriReq(wEvent, nWait, cId);
    r.m_nChannel = byChannel;
    return r;
}

// The VMP id goes into the header equipment byte, not into the body.
TReq VmpReq(u16 wEvent, int nWait, const CConfId& cId, u8 byVmpId) {
    TReq r = PeriReq(wEvent, nWait, cId);
    r.m_nEqp = byVmpId;
    return r;
}

void LogVmpParam(const TVMPParam_25Mem& t) {
    ModelConsolePrintf("[MCS_MCU_CHANGEVMPPARAM_REQ]\n");
    ModelLogPrint(kLogLevelDetail, kLogModuleVmp, "\nVMPParam:\n");
    ModelLogPrint(kLogLevelDetail, kLogModuleVmp, "m_byVMPAuto: %d\n", t.m_byVMPAuto);
    ModelLogPrint(kLogLevelDetail, kLogModuleVmp, "m_byVMPBrdst: %d\n", t.m_byVMPBrdst);
    ModelLogPrint(kLogLevelDetail, kLogModuleVmp, "m_byVMPStyle: %d\n", t.m_byVMPStyle);
    ModelLogPrint(kLogLevelDetail, kLogModuleVmp, "m_byVmpSchemeId: %d\n", t.m_byVmpSchemeId);
    ModelLogPrint(kLogLevelDetail, kLogModuleVmp, "m_byRimEnabled: %d\n", t.m_byRimEnabled);
    ModelLogPrint(kLogLevelDetail, kLogModuleVmp, "m_byVMPMode: %d\n", t.m_byVMPMode);
    ModelLogPrint(kLogLevelDetail, kLogModuleVmp, "m_byVMPBatchPoll :%d\n", t.m_byVMPBatchPoll);
    ModelLogPrint(kLogLevelDetail, kLogModuleVmp, "m_byVMPSeeByChairman : %d\n", t.m_byVMPSeeByChairman);
    auto member = [&](int i) {
        const TVMPMember& m = t.m_atVMPMember[i];
        ModelLogPrint(kLogLevelDetail, kLogModuleVmp, "VMP member %d: (%d,%d), Type-%d\n", i, m.m_tMt.GetMcuIdx(),
                      m.m_tMt.m_byMtId, m.m_byMemberType);
    };
    // Members are printed up to the count VmpStyleMemberNum gives with 20; members 20 to 24 are
    // printed only when it gives exactly 25 with 25.
    const int nFirst = VmpStyleMemberNum(t.m_byVMPStyle, 20);
    for (int i = 0; i < nFirst; ++i) member(i);
    if (VmpStyleMemberNum(t.m_byVMPStyle, 25) == 25) {
        for (int i = 20; i < 25; ++i) member(i);
    }
}

}  // namespace

u16 CMcuSession::StartEntireMixReq(const CConfId& cId, u8 byFirst, u8 bySecond) {
    // The mix buffers are cleared before the post, so they are empty even when the request is
    // refused.
    ClearMixBuffers();
    return Run(*this, PeriReq(22251, 82, cId), byFirst, bySecond);
}

u16 CMcuSession::StopMixReq(const CConfId& cId) { return RunEmpty(*this, PeriReq(22256, 83, cId)); }

// The body is two mode bytes when they are sent, then the count byte, then six bytes per member.
// Example: a new mix (bAdd 0) in mix mode 1 with three members gives 2 + 1 + 18 = 21 bytes; in
// mode 2 or 5 it gives 19.
u16 CMcuSession::AddMixMemberCmd(const CConfId& cId, const TMt* ptMt, u32 dwNum, u8 byFirst, u8 bySecond, int bAdd) {
    return RunFill(*this, Cmd(22266, s_bPrtPeriMsg, &cId), [&](TReq& q) -> u16 {
        // The count travels as one byte; a new mix always reads its first member.
        if (dwNum > kMaxMixMembers || (bAdd == 0 && ptMt == nullptr)) return PELMO_ERR_BAD_ARG;
        bool bModeBytes = false;
        if (bAdd == 0) {
            u8 byMixMode = 0;
            {
                // The data lock is taken while the request lock is held. The mode comes from the
                // conference status for the local MCU, else from that MCU's terminal record, or
                // from g_tNull's record when the conference has no such MCU.
                std::lock_guard<std::recursive_mutex> data(m_tDataLock);
                CConf* pcConf = m_cConfTable[cId];
                const u16 wMcuIdx = ptMt[0].GetMcuIdx();
                if (wMcuIdx == LOCAL_MCUIDX) {
                    byMixMode = pcConf->m_tConfInfo.m_tStatus.m_tMixParam.m_byMixMode;
                } else {
                    IMtItem* pcNode = pcConf->GetIMcu(wMcuIdx);
                    const CMt* pcMcu = pcNode != nullptr ? pcNode->GetItemData() : nullptr;
                    byMixMode = (pcMcu != nullptr ? *pcMcu : g_tNull.m_cMt).m_tMixParam.m_byMixMode;
                }
            }
            bModeBytes = byMixMode != 2 && byMixMode != 5;
        }
        if (bModeBytes) {
            q.PutU8(byFirst);
            q.PutU8(bySecond);
        }
        q.PutU8(static_cast<u8>(dwNum));
        // Without a member array the length is moved past zeroed bytes, so the body carries that
        // many zero members.
        if (ptMt != nullptr) q.Put(ptMt, 6 * dwNum);
        else q.m_dwLen += 6 * dwNum;  // zero members
        PrintMembers(ptMt, dwNum);
        return PELMO_OK;
    });
}

u16 CMcuSession::RemoveMixMemberCmd(const CConfId& cId, const TMt* ptMt, u32 dwNum) {
    return RunFill(*this, Cmd(22269, s_bPrtPeriMsg, &cId), [&](TReq& q) -> u16 {
        // Removal sends no mode or count byte; the count is limited only by how many six-byte
        // members fit in the body.
        if (dwNum > SERV_MSG_BODY_MAX / 6) return PELMO_ERR_BAD_ARG;
        if (ptMt != nullptr) q.Put(ptMt, 6 * dwNum);
        else q.m_dwLen = 6 * dwNum;
        PrintMembers(ptMt, dwNum);
        return PELMO_OK;
    });
}

u16 CMcuSession::ReplaceMixMemberCmd(const CConfId& cId, const TMt* ptOld, const TMt* ptNew) {
    return RunFill(*this, Cmd(22274, s_bPrtPeriMsg, &cId), [&](TReq& q) -> u16 {
        if (ptOld == nullptr || ptNew == nullptr) return PELMO_ERR_BAD_ARG;
        // The old member goes first, then the new one, each as its whole record.
        q.Put(*ptOld);
        q.Put(*ptNew);
        if (s_bPrtMcsMsgBody.load()) {
            ModelConsolePrintf("MTOld: McuId = %d, MtId = %d, Type = %d\nMTNew: McuId = %d, MtId = %d, Type = %d\n",
                               ptOld->GetMcuIdx(), ptOld->m_byMtId, ptOld->GetSubType(), ptNew->GetMcuIdx(),
                               ptNew->m_byMtId, ptNew->GetSubType());
        }
        return PELMO_OK;
    });
}

u16 CMcuSession::ModifyMixDelayTimeReq(const CConfId& cId, u16 wDelay) {
    // Host order: the MCU reads this field as the console's machine stores it.
    return Run(*this, PeriReq(22277, 86, cId), wDelay);
}

// The two byte arguments are not sent; the body is empty.
u16 CMcuSession::StartVacReq(const CConfId& cId, u8, u8) { return RunEmpty(*this, PeriReq(22232, 84, cId)); }

u16 CMcuSession::StopVacReq(const CConfId& cId) { return RunEmpty(*this, PeriReq(22242, 85, cId)); }

u16 CMcuSession::StartVmpReq(const CConfId& cId, const TVMPParam_25Mem& tParam, u8 byVmpId) {
    // The whole parameter record is the body.
    return Run(*this, VmpReq(22282, 87, cId, byVmpId), tParam);
}

u16 CMcuSession::StopVmpReq(const CConfId& cId, u8 byVmpId) { return RunEmpty(*this, VmpReq(22292, 88, cId, byVmpId)); }

u16 CMcuSession::ChgVmpParamReq(const CConfId& cId, const TVMPParam_25Mem& tParam, u8 byVmpId) {
    const u16 wRc = Run(*this, VmpReq(22302, 89, cId, byVmpId), tParam);
    // The parameters are logged only after a successful post, and only with the message-body
    // switch on.
    if (wRc == PELMO_OK && s_bPrtMcsMsgBody.load()) LogVmpParam(tParam);
    return wRc;
}

u16 CMcuSession::StartVmpBrdstReq(const CConfId& cId, u8 byVmpId) {
    return RunEmpty(*this, VmpReq(22321, 90, cId, byVmpId));
}

u16 CMcuSession::StopVmpBrdstReq(const CConfId& cId, u8 byVmpId) {
    TReq r = VmpReq(22326, 91, cId, byVmpId);
    r.m_pszLine = "MCS_MCU_STOPVMPBRDST_REQ ";  // the line has always had a blank before the "!"
    return RunEmpty(*this, r);
}

u16 CMcuSession::StartTvWallReq(const CConfId& cId, const TMt& tWall, const TTWMember& tMember, u8 byChannel) {
    // The member's terminal is the source, and its member type goes into the body.
    return Run(*this, TvWallReq(22652, 93, cId, byChannel),
               TvWallSwitch(tWall, &tMember.m_tMt, byChannel, tMember.m_byMemberType));
}

u16 CMcuSession::StartHDTvWallReq(const CConfId& cId, const TMt& tHdu, const TTWMember& tMember, u8 byChannel,
                                  u8 bySecond, u8 byThird) {
    TTvWallSwitch t = TvWallSwitch(tHdu, &tMember.m_tMt, byChannel, tMember.m_byMemberType);
    // The third argument goes into byte 16 and the second into byte 17, the reverse of their order
    // in the call.
    t.m_byHduArg16 = byThird;
    t.m_byHduArg17 = bySecond;
    return RunFill(*this, TvWallReq(22959, 93, cId, byChannel), [&](TReq& q) -> u16 {
        q.Put(t);
        CNmsPrint::Printf("starthdtvwall", "SwitchInfo eqpid = %d\n", tMember.m_tMt.m_byMtId);
        return PELMO_OK;
    });
}

u16 CMcuSession::StopTvWallReq(const CConfId& cId, const TMt& tWall, u8 byChannel) {
    // A stop sends no source terminal and member type 1.
    return Run(*this, TvWallReq(22662, 94, cId, byChannel), TvWallSwitch(tWall, nullptr, byChannel, 1));
}

u16 CMcuSession::StopHDUTvWallReq(const CConfId& cId, const TMt& tHdu, u8 byChannel, u8 bySecond) {
    TTvWallSwitch t = TvWallSwitch(tHdu, nullptr, byChannel, 1);
    // The HDU stop sets only byte 17; byte 16 stays zero.
    t.m_byHduArg17 = bySecond;
    return Run(*this, TvWallReq(22934, 94, cId, byChannel), t);
}

// This is a command under the conference switch: the fourth argument is not sent, the equipment
// and channel go into the header, and the mode byte is the body.
u16 CMcuSession::TwChnlChangeModeCmd(const CConfId& cId, u8 byEqpId, u8 byChannel, u8, u8 byMode) {
    TReq r = Cmd(22916, s_bPrtConfMsg, &cId);
    r.m_nEqp = byEqpId;
    r.m_nChannel = byChannel;
    return Run(*this, r, byMode);
}

u16 CMcuSession::StartMultiTvWallReq(const CConfId& cId, const TVMPParam& tParam) {
    // The multi-wall requests send the plain TVMPParam, not the 25-member record that the VMP
    // requests send.
    return Run(*this, PeriReq(22331, 95, cId), tParam);
}

u16 CMcuSession::ChgMultiTvWallParamReq(const CConfId& cId, const TVMPParam& tParam) {
    return Run(*this, PeriReq(22341, 96, cId), tParam);
}

u16 CMcuSession::StopMultiTvWallReq(const CConfId& cId) { return RunEmpty(*this, PeriReq(22336, 97, cId)); }

// Copies the online VMP entries under the data lock; with bIdleOnly set, it keeps only those whose
// first status byte is zero.
TplArray<TPeriEqpStatus> CMcuSession::GetVmpOnlineArray(int bIdleOnly) {
    TplArray<TPeriEqpStatus> cOut(10, 10);
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    const TplArray<TPeriEqpStatus>& cVmp = m_cPeriTable.m_cVmp;
    for (int i = 0; i < cVmp.GetCount(); ++i) {
        const TPeriEqpStatus& t = cVmp[i];
        if (t.m_byOnline == 0) continue;
        if (bIdleOnly != 0 && t.m_abyStatus[0] != 0) continue;  // byte 7: in use
        cOut.Add(&t, 1);
    }
    return cOut;
}
