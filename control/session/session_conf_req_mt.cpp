// Terminal, monitor and HDU requests: adding and removing terminals, calls, selected
// view, aliases, the sixteen monitor channels and HDU volume and batch polling.
#include <vector>

#include "control/diagnostics/msg_print.h"
#include "control/model/model_print.h"
#include "control/model/nms_print.h"
#include "control/session/session_conf_req.h"

using namespace confreq;

namespace {

// The start and stop monitor events are used by StartMonitorReq, StopMonitorReq, SwitchMonitorReq
// and StopAllMonitorCmd, so each is named once here.
constexpr u16 MCS_MCU_STARTSWITCHMC_REQ = 22162;
constexpr u16 MCS_MCU_STOPSWITCHMC_REQ = 22172;
// When m_dwMcuAppId equals this value, the stop requests pick their mode per channel: 5 for
// channel 2, and otherwise the caller's mode (StopMonitorReq) or 3 (SwitchMonitorReq). Any other
// id always stops with mode 3.
constexpr u32 kDispatchConsoleAppId = 83;
// This is the upper bound AddMt accepts for nNum; counts from 1 to 192 pass.
constexpr int kMaxAddMt = 192;

// A TSwitchInfo body with zero terminals unless given.
TSwitchInfo SwitchInfo(const TMt* ptDst, const TMt* ptSrc, u8 byMode, u8 byDstChn) {
    // Zeroing first means a null pointer leaves that terminal all zero. For example,
    // StopMonitorReq passes two nulls, so only the mode and the destination channel are non-zero.
    TSwitchInfo t;
    ZeroRecord(t);
    if (ptDst != nullptr) t.m_tDstMt = *ptDst;
    if (ptSrc != nullptr) t.m_tSrcMt = *ptSrc;
    t.m_byMode = byMode;
    t.m_byDstChlIdx = byDstChn;
    return t;
}

// Both AddMtReq overloads share this body: the MCU terminal, then nNum Info records back to back.
// The fill lambda refuses a null array or a count outside 1..kMaxAddMt with PELMO_ERR_BAD_ARG
// before it puts anything.
template <typename Info>
u16 AddMt(CMcuSession& s, const CConfId& cId, const TMt& tMcu, const Info* ptInfo, int nNum, u16 wEvent,
          bool bPrintBody) {
    const u16 wRc = RunFill(s, Req(wEvent, 45, CMcuSession::s_bPrtConfMsg, &cId), [&](TReq& q) -> u16 {
        if (ptInfo == nullptr || nNum < 1 || nNum > kMaxAddMt) {
            ConsoleLine("AddMtReq param error!\n");
            return PELMO_ERR_BAD_ARG;
        }
        q.Put(tMcu);
        q.Put(ptInfo, static_cast<u32>(sizeof(Info) * static_cast<u32>(nNum)));
        return PELMO_OK;
    });
    // The body is printed only after a successful run, only for the overload that asks for it, and
    // only while the static body-print flag is set.
    if (wRc == PELMO_OK && bPrintBody && CMcuSession::s_bPrtmtMsgBody.load()) {
        // The body is still in the request buffer: print it under the request lock.
        std::lock_guard<std::recursive_mutex> req(s.m_tReqLock);
        char achDesc[64];
        // The description carries the count; for example, nNum 3 gives "TMcu(TMcu)+TAddMtInfo[3]".
        snprintf(achDesc, sizeof achDesc, "TMcu(TMcu)+TAddMtInfo[%d]", nNum);
        CPrint::SetCurrentEvent("MCS_MCU_ADDMT_REQ");
        CPrint::Print(std::string("\n[CMcuSession] Message body of MCS_MCU_ADDMT_REQ:\n"));
        // The printed length is 6 leading bytes plus one Info record per terminal. For nNum 2 that
        // is 6 + 2 * sizeof(Info).
        CPrint::Print(achDesc, s.m_abyMsgBuf, 6 + static_cast<int>(sizeof(Info)) * nNum);
    }
    return wRc;
}

}  // namespace

u16 CMcuSession::AddMtReq(const CConfId& cId, const TMt& tMcu, const TAddMtInfo* ptInfo, int nNum) {
    return AddMt(*this, cId, tMcu, ptInfo, nNum, 22142, true);
}

// The extended records use their own event and are never body-printed, because bPrintBody is
// false.
u16 CMcuSession::AddMtReq(const CConfId& cId, const TMt& tMcu, const TAddMtInfoEx* ptInfo, int nNum) {
    return AddMt(*this, cId, tMcu, ptInfo, nNum, 22145, false);
}

u16 CMcuSession::DelMtReq(const CConfId& cId, const TMt& tMt) {
    // It is sent as a command, so unlike CallMtReq and DropMtReq it sets no wait value.
    return Run(*this, Unchecked(Cmd(22152, s_bPrtConfMsg, &cId)), tMt);
}

u16 CMcuSession::CallMtReq(const CConfId& cId, const TMt& tMt) {
    return Run(*this, Req(22366, 53, s_bPrtMtMsg, &cId), tMt);
}

u16 CMcuSession::SetCallModeReq(const CConfId& cId, const TMt& tMt, u8 byMode) {
    TReq r = Req(22372, 0, s_bPrtMtMsg, &cId);
    // Wait value 0 with m_bClearOnFail is the same pairing used by GetMtAliasListReq and
    // VmpSelReq.
    r.m_bClearOnFail = true;
    return Run(*this, r, tMt, byMode);
}

u16 CMcuSession::DropMtReq(const CConfId& cId, const TMt& tMt) {
    return Run(*this, Req(22382, 55, s_bPrtMtMsg, &cId), tMt);
}

u16 CMcuSession::GetMtListCmd(const CConfId& cId, const TMt& tMcu) {
    return Run(*this, Cmd(22356, s_bPrtConfMsg, &cId), tMcu);
}

u16 CMcuSession::SetMtBitrateCmd(const CConfId& cId, const TMt& tMt, u16 wBitrate) {
    return RunFill(*this, Cmd(22422, s_bPrtMtMsg, &cId), [&](TReq& q) -> u16 {
        q.Put(tMt);
        // The bit rate follows the terminal in big-endian order; 1024 goes out as 0x04 0x00.
        q.PutBe16(wBitrate);
        return PELMO_OK;
    });
}

u16 CMcuSession::StartMtSeeReq(const CConfId& cId, const TMt& tSrc, const TMt& tDst, u8 byMode) {
    // SwitchInfo takes the destination first, so tDst fills m_tDstMt and tSrc fills m_tSrcMt. The
    // destination channel is 0, and this request uses a reply time-out of 10 instead of the
    // default.
    return Run(*this, Req(22392, 56, s_bPrtMtMsg, &cId, 10), SwitchInfo(&tDst, &tSrc, byMode, 0));
}

u16 CMcuSession::StopMtSeeReq(const CConfId& cId, const TMt& tMt, u8 byMode) {
    return RunFill(*this, Req(22402, 57, s_bPrtMtMsg, &cId), [&](TReq& q) -> u16 {
        TMt tDst = tMt;
        // Only terminals that are not MCU peripherals and that sit on another MCU are rewritten.
        // Local terminals and peripherals are sent as given.
        if (tMt.GetMainType() != TYPE_MCUPERI && tMt.GetMcuIdx() != LOCAL_MCUIDX) {
            // Addressed to the MCU that serves the terminal, named as a lower-MCU terminal.
            TMt tMcu;
            {
                std::lock_guard<std::recursive_mutex> data(m_tDataLock);
                // Only the serving MCU's TMt is copied, so the data lock is released before the
                // body is put.
                tMcu = m_cConfTable[cId]->GetMcu(tMt.GetMcuIdx()).m_tMt;
            }
            const u16 m = tMcu.GetMcuIdx();
            // The 16-bit MCU index is spread over three bytes. Bits 12..15 go to the main type's
            // top nibble, bits 8..11 to the subtype's top nibble, and the low byte to
            // m_byMcuIdLow. For example, 0x1234 gives 0x10|TYPE_MT, 0x20|MT_SUBTYPE_SMCU and 0x34.
            tDst.m_byMainType = static_cast<u8>(((m >> 8) & 0xF0) | TYPE_MT);
            tDst.m_bySubType = static_cast<u8>(((m >> 4) & 0xF0) | MT_SUBTYPE_SMCU);
            tDst.m_byMcuIdLow = static_cast<u8>(m & 0xFF);
            tDst.m_byMtId = tMcu.m_byMtId;
        }
        // Only the destination is filled; the source terminal stays zero.
        q.Put(SwitchInfo(&tDst, nullptr, byMode, 0));
        return PELMO_OK;
    });
}

u16 CMcuSession::GetMtAliasReq(const CConfId& cId, const TMt& tMt) {
    return Run(*this, Req(22416, 60, s_bPrtMtMsg, &cId), tMt);
}

u16 CMcuSession::GetMtAliasListReq(const CConfId& cId, const TMt& tMcu) {
    // This has the same event as GetMtAliasListCmdReq, but it is built as a request with wait
    // value 0, checking off and clear-on-fail. The Cmd form just sends with checking off.
    TReq r = Req(22406, 0, s_bPrtMtMsg, &cId);
    r.m_bCheck = false;
    r.m_bClearOnFail = true;  // touches the wait state: under the request lock
    return Run(*this, r, tMcu);
}

u16 CMcuSession::GetMtAliasListCmdReq(const CConfId& cId, const TMt& tMcu) {
    return Run(*this, Unchecked(Cmd(22406, s_bPrtMtMsg, &cId)), tMcu);
}

u16 CMcuSession::StartMonitorReq(u8 byChannel, const CConfId& cId, const TMt& tMt, u8 byMode) {
    // Valid channels are 0..kMonitorChannels-1. SwitchMonitorReq restarts through this method on
    // channel 0.
    if (byChannel >= kMonitorChannels) {
        ConsoleLine("StartMonitorReq param error!\n");
        return PELMO_ERR_BAD_ARG;
    }
    TReq r = Req(MCS_MCU_STARTSWITCHMC_REQ, 47, s_bPrtConfMsg, &cId);
    r.m_bCheck = false;  // replaces whatever wait state is set
    r.m_nChannel = byChannel;
    return RunFill(*this, r, [&](TReq& q) -> u16 {
        // Only the source terminal is set; the monitored channel goes out as the destination
        // channel index.
        q.Put(SwitchInfo(nullptr, &tMt, byMode, byChannel));
        CNmsPrint::Printf("MCS_MCU_STARTSWITCHMC_REQ", "mcuid:%d,mtid:%d,DstChnIdx:%d,Mode:%d\n", tMt.GetMcuIdx(),
                          tMt.m_byMtId, byChannel, byMode);
        return PELMO_OK;
    });
}

u16 CMcuSession::StopMonitorReq(u8 byChannel, u8 byMode) {
    // Channel 16 is let through as callers have always sent it.
    if (byChannel > kMonitorChannels) {
        ConsoleLine("StopMonitorReq param error!\n");
        return PELMO_ERR_BAD_ARG;
    }
    // Examples: with the matching app id, channel 2 gives mode 5, and channel 4 with byMode 1
    // gives 1. Any other app id always gives 3.
    u8 bySwitchMode = 3;
    if (m_dwMcuAppId == kDispatchConsoleAppId) bySwitchMode = byChannel == 2 ? 5 : byMode;
    // A null conference id is passed, so this stop is not tied to a conference.
    TReq r = Req(MCS_MCU_STOPSWITCHMC_REQ, 48, s_bPrtConfMsg, nullptr);
    r.m_bCheck = false;
    r.m_nChannel = byChannel;
    return Run(*this, r, SwitchInfo(nullptr, nullptr, bySwitchMode, byChannel));
}

u16 CMcuSession::SwitchMonitorReq(u8 byChannel) {
    // The request lock is held across the whole swap, including the nested Run and StartMonitorReq
    // calls. This relies on the mutex being recursive. A non-zero result from CheckReady is
    // returned unchanged.
    std::lock_guard<std::recursive_mutex> req(m_tReqLock);
    if (u16 wRc = CheckReady(*this)) return wRc;
    // The swap records name 16 channels: a higher one would read past them.
    if (byChannel >= kMonitorChannels) return PELMO_ERR_BAD_ARG;
    // tToTarget describes channel 0's monitor moved onto byChannel, and tToFirst describes
    // byChannel's monitor moved onto channel 0. Both are built from m_atMonitorParam under the
    // data lock.
    TMonMoveRec tToTarget, tToFirst;
    {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        auto fill = [](TMonMoveRec& t, const tagMonitorParam& p, u8 byTarget) {
            ZeroRecord(t);
            t.tMt = p.m_tSrcMt;
            t.byChnIdx = byTarget;
            t.byAux1 = p.m_byAux1;
            t.byAux2 = p.m_byAux2;
            t.byMode = p.m_byMode;
            t.cConfId = p.m_cConfId;
        };
        fill(tToTarget, m_atMonitorParam[0], byChannel);
        fill(tToFirst, m_atMonitorParam[byChannel], 0);
        // The two swap slots receive the raw bytes of the records: slot 0 holds the move to
        // byChannel and slot 1 holds the move to channel 0.
        memcpy(m_atMonitorSwap[0], &tToTarget, sizeof tToTarget);
        memcpy(m_atMonitorSwap[1], &tToFirst, sizeof tToFirst);
    }
    if (m_dwMcuAppId == kDispatchConsoleAppId) {
        // A dispatching console stops both channels first; their results are not looked at.
        const u8 byMode = byChannel == 2 ? 5 : 3;
        auto stop = [&](u8 byChn) {
            TReq r = Cmd(MCS_MCU_STOPSWITCHMC_REQ, s_bPrtConfMsg, nullptr);
            r.m_bCheck = false;
            r.m_nChannel = byChn;
            Run(*this, r, SwitchInfo(nullptr, nullptr, byMode, byChn));
            if (s_bPrtMcsMsgBody.load()) ModelConsolePrintf("[MCS_MCU_STOPSWITCHMC_REQ] Channel = %d", byChn);
        };
        // Channel 0 is stopped only when its saved parameters carry a conference id.
        if (!tToTarget.cConfId.IsNull()) stop(0);
        stop(byChannel);
    }
    // Only tToFirst is started here, on channel 0. The result of that start is the result of the
    // whole swap.
    return StartMonitorReq(0, tToFirst.cConfId, tToFirst.tMt, tToFirst.byMode);
}

u16 CMcuSession::StopAllMonitorCmd() {
    std::lock_guard<std::recursive_mutex> req(m_tReqLock);
    if (u16 wRc = CheckReady(*this)) return wRc;
    if (s_bPrtConfMsg.load()) ConsoleLine("StopAllMonitorCmd!\n");
    // Busy channels are collected under the data lock, then stopped after that lock is released,
    // while the request lock is still held.
    std::vector<u8> vecInUse;
    {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        for (u8 i = 0; i < kMonitorChannels; ++i) {
            // A channel counts as in use when its saved source terminal is not null.
            if (!m_atMonitorParam[i].m_tSrcMt.IsNull()) vecInUse.push_back(i);
        }
    }
    u16 wResult = PELMO_OK;
    for (u8 byChn : vecInUse) {
        TReq r = Cmd(MCS_MCU_STOPSWITCHMC_REQ, s_bPrtConfMsg, nullptr);
        r.m_bCheck = false;
        r.m_pbySwitch = nullptr;  // one line for all
        r.m_nChannel = byChn;
        // Every channel is tried; one refused post makes the whole command a refusal.
        if (Run(*this, r, SwitchInfo(nullptr, nullptr, 3, byChn)) != PELMO_OK) wResult = PELMO_ERR_POST;
    }
    // With no channel in use, the result is PELMO_OK. Otherwise it is PELMO_ERR_POST whatever
    // error code the failing Run returned.
    return wResult;
}

u16 CMcuSession::SetChannelVolumeReq(const CConfId& cId, const THduVolumeInfo& tInfo) {
    // The HDU volume and start-batch-poll requests wait on values 124 and 125, with the default
    // reply time-out.
    return Run(*this, Req(22962, 124, s_bPrtMtMsg, &cId), tInfo);
}

u16 CMcuSession::StartHduBatchPollReq(const CConfId& cId, const THduPollSchemeInfo& tInfo) {
    return Run(*this, Req(22965, 125, s_bPrtMtMsg, &cId), tInfo);
}

// Wait states 126..128 run without a reply timer: only the reply ends them.
u16 CMcuSession::StopHduBatchPollReq(const CConfId& cId) {
    return RunEmpty(*this, Req(22968, 126, s_bPrtMtMsg, &cId, 0));
}

u16 CMcuSession::PauseHduBatchPollReq(const CConfId& cId) {
    return RunEmpty(*this, Req(22971, 127, s_bPrtMtMsg, &cId, 0));
}

u16 CMcuSession::ResumeHduBatchPollReq(const CConfId& cId) {
    return RunEmpty(*this, Req(22974, 128, s_bPrtMtMsg, &cId, 0));
}
