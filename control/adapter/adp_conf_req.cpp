// Requests on a whole conference: voice activation, mixing, composition stop and
// broadcast, speaker and chairman, conference polling, roll call, the cascade view, the
// HD TV wall, releasing, and muting all terminals.  Each runs the check sequence, finds
// the conference in a copy and hands one request to the session.
#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "control/adapter/pelmodlladp.h"
#include "control/session/mcu_session.h"

namespace {

// The field widths handed to DcText when conference numbers and terminal aliases are turned into
// strings for logs and comparisons: 17 for a conference E164 number and 128 for a terminal alias.
constexpr size_t kE164Field = 17;
constexpr size_t kAliasField = 128;
// These are the poll states read through PollState. Pause accepts only kPollNormal. Resume accepts
// only kPollPaused. Stop, parameter fetch and a fresh start test against kPollNone.
constexpr u8 kPollNone = 0;
constexpr u8 kPollNormal = 1;
constexpr u8 kPollPaused = 2;
// Bounds for a terminal's keep time and for the poll count in StartConfPollCmd. Values outside
// them are clamped rather than refused.
constexpr u16 kKeepTimeMin = 5;
constexpr u16 kKeepTimeMax = 7200;
constexpr u32 kPollTimesMax = 999;
// The index a called terminal of the upper MCU carries.
constexpr u16 kUpperMcuIdx = 4;
// The full-width colon of two argument lines, in GBK.
#define DC_FULL_COLON "\xA3\xBA"

std::string E164(const char* pch) { return DcText(pch, kE164Field); }
std::string Alias(const DCTMtInfo* pt) { return DcText(pt->m_achMtAlias, kAliasField); }

// A mix mode from 3 to 5 counts as voice activation. StartVacReq refuses to start it again, and
// StopVacReq refuses to stop it unless it is on.
bool IsVac(const CConf& c) {
    const u8 byMode = c.m_tConfInfo.m_tStatus.m_tMixParam.m_byMixMode;
    return byMode >= 3 && byMode <= 5;
}
u8 PollState(const CConf& c) { return c.m_tConfInfo.m_tStatus.m_tPollInfo.m_byPollState; }
// Slot 3 of the conference mode bytes holds the roll call state. Zero is taken as "not started",
// but it is only logged, never refused.
u8 RollCall(const CConf& c) { return c.m_tConfInfo.m_tStatus.m_abyConfMode[3]; }
// Bit 0x02 of the extended attribute flags gates both cascade-view requests. Without it they
// return DC_ERR_NO_OUTVIEW before the MMCU is checked.
bool SupportsOutView(const CConf& c) { return (c.m_tConfInfo.m_tConfAttrbEx.m_byFlags & 0x02) != 0; }

// Equipment ids of the protocol: 02 <sub type> C0 <id> 00 00.
TMt Eqp(u8 bySubType, u8 byId) {
    // The id argument is a single byte. Callers narrow their u16 ids with static_cast<u8>, which
    // keeps only the low byte, so 0x0105 becomes 0x05.
    TMt t;
    t.m_byMainType = 0x02;
    t.m_bySubType = bySubType;
    t.m_byMcuIdLow = 0xC0;
    t.m_byMtId = byId;
    t.m_byDirId = 0;
    t.m_byConfIdx = 0;
    return t;
}
// The sub types passed to Eqp: kEqpHdu addresses a TV wall unit, and kEqpVmp addresses the
// composition member a wall channel can show.
constexpr u8 kEqpHdu = 0x0A;
constexpr u8 kEqpVmp = 0x02;

}  // namespace

// The conference is found by its E164 number in a local copy. Only the copy's conference id
// reaches the session, so later changes to the copy go nowhere.
u32 CMcsAdp::StopVmpReq(const char* pchConfE164ID, int nIndex) {
    CAdpCheck c("CMcsAdp::StopVmpReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    return c.Done(c.GetSession().StopVmpReq(cConf.m_tConfInfo.m_cConfId, 0));
}

u32 CMcsAdp::StartEntireMixReq(const char* pchConfE164ID, int bBroadcast, int nIndex) {
    CAdpCheck c("CMcsAdp::StartEntireMixReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    // The session check and the lookup run as two steps rather than through SessionConf. This lets
    // the arguments be logged after the index is known to be good and before the conference is
    // searched.
    if (u16 w = c.Session(nIndex)) return w;
    c.Log("[%s] pchConfE164Id: %s, bBroadcast: %d", E164(pchConfE164ID).c_str(), bBroadcast);
    CConf cConf;
    if (u16 w = c.LookUp(CMcsConfHandle::GetConf(pchConfE164ID, cConf, nIndex), "[%s] wRet: %d")) return w;
    // The broadcast flag is the MCU's own choice here: the request is the same.
    return c.Done(c.GetSession().StartEntireMixReq(cConf.m_tConfInfo.m_cConfId, 0, 0));
}

u32 CMcsAdp::StopMixReq(const char* pchConfE164ID, int nIndex) {
    CAdpCheck c("CMcsAdp::StopMixReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s] pchConfE164ID: %s", E164(pchConfE164ID).c_str());
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    return c.Done(c.GetSession().StopMixReq(cConf.m_tConfInfo.m_cConfId));
}

// A nonzero bStart picks the start request and zero picks the stop request. byValue goes unchanged
// to whichever one is sent.
u32 CMcsAdp::BroadcastVmpReq(const char* pchConfE164ID, u8 byValue, int bStart, int nIndex) {
    CAdpCheck c("CMcsAdp::BroadcastVmpReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s]pchConfE164ID: %s", E164(pchConfE164ID).c_str());
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    const CConfId& cId = cConf.m_tConfInfo.m_cConfId;
    // A refusal of the session is the caller's to know: its code is returned.
    return c.Done(bStart ? c.GetSession().StartVmpBrdstReq(cId, byValue) : c.GetSession().StopVmpBrdstReq(cId, byValue));
}

// Forcing everyone to see the current broadcast is sent as the speaker command, with bForce passed
// through untouched.
u32 CMcsAdp::ForceSeeCurBrdstCmd(const char* pchConfE164ID, int bForce, int nIndex) {
    CAdpCheck c("CMcsAdp::ForceSeeCurBrdstCmd");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s]pchConfE164ID: %s, bForce:%d\n", E164(pchConfE164ID).c_str(), bForce);
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    return c.Done(c.GetSession().ForceSeeSpeakerCmd(cConf.m_tConfInfo.m_cConfId, bForce), "[%s] wRet: %u\n");
}

// The state test runs on the copy, so a conference already in a voice-activation mode returns
// through Over without any message to the session.
u32 CMcsAdp::StartVacReq(const char* pchConfE164ID, int nIndex) {
    CAdpCheck c("CMcsAdp::StartVacReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s]pchConfE164ID: %s\n", E164(pchConfE164ID).c_str());
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    if (IsVac(cConf)) {
        c.Log("[%s] Conf is vacing!\n");
        return c.Over();
    }
    return c.Done(c.GetSession().StartVacReq(cConf.m_tConfInfo.m_cConfId, 0, 0), "[%s] wRet: %u\n");
}

// This mirrors StartVacReq. Stopping is refused locally unless the copy shows a mix mode from 3 to
// 5.
u32 CMcsAdp::StopVacReq(const char* pchConfE164ID, int nIndex) {
    CAdpCheck c("CMcsAdp::StopVacReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s]pchConfE164ID: %s\n", E164(pchConfE164ID).c_str());
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    if (!IsVac(cConf)) {
        c.Log("[%s] Conf doesn't vacing!\n");
        return c.Over();
    }
    return c.Done(c.GetSession().StopVacReq(cConf.m_tConfInfo.m_cConfId), "[%s] wRet: %u\n");
}

// No check of the conference state comes before this. The session gets the cancel even when no
// speaker is set.
u32 CMcsAdp::CancelSpeaker(const char* pchConfE164ID, int nIndex) {
    CAdpCheck c("CMcsAdp::CancelSpeaker");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s]pchConfE164ID: %s", E164(pchConfE164ID).c_str());
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    return c.Done(c.GetSession().CancelSpeakerReq(cConf.m_tConfInfo.m_cConfId));
}

u32 CMcsAdp::CancelChairMan(const char* pchConfE164ID, int nIndex) {
    CAdpCheck c("CMcsAdp::CancelChairMan");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s]pchConfE164ID: %s", E164(pchConfE164ID).c_str());
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    return c.Done(c.GetSession().CancelChairmanReq(cConf.m_tConfInfo.m_cConfId));
}

// A pause is allowed only from the normal poll state. A paused or idle poll returns
// DC_ERR_POLL_NOT_NORMAL without contacting the session.
u32 CMcsAdp::PauseConfPollCmd(const char* pchConfE164ID, int nIndex) {
    CAdpCheck c("CMcsAdp::PauseConfPollCmd");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    if (PollState(cConf) != kPollNormal) {
        c.Log("[%s] ConfPoll state is not normal, can't pause it!");
        return DC_ERR_POLL_NOT_NORMAL;
    }
    return c.Done(c.GetSession().PauseConfPollCmd(cConf.m_tConfInfo.m_cConfId));
}

// A resume is allowed only from the paused state. For example, state 1 (normal) returns
// DC_ERR_POLL_NOT_PAUSED.
u32 CMcsAdp::ResumeConfPollCmd(const char* pchConfE164ID, int nIndex) {
    CAdpCheck c("CMcsAdp::ResumeConfPollCmd");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    if (PollState(cConf) != kPollPaused) {
        c.Log("[%s] ConfPoll state is not pause, can't resume it!");
        return DC_ERR_POLL_NOT_PAUSED;
    }
    return c.Done(c.GetSession().ResumeConfPollCmd(cConf.m_tConfInfo.m_cConfId));
}

// Any state but kPollNone passes, so both a normal and a paused poll can be stopped.
u32 CMcsAdp::StopConfPollCmd(const char* pchConfE164ID, int nIndex) {
    CAdpCheck c("CMcsAdp::StopConfPollCmd");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    if (PollState(cConf) == kPollNone) {
        c.Log("[%s] Conf:%s is not Polling, no need to stop it!", E164(pchConfE164ID).c_str());
        return DC_ERR_NOT_POLLING;
    }
    c.Log("[%s] Conf:%s is polling!", E164(pchConfE164ID).c_str());
    return c.Done(c.GetSession().StopConfPollCmd(cConf.m_tConfInfo.m_cConfId));
}

// The parameters are only asked for while a poll exists. An idle conference returns
// DC_ERR_NOT_POLLING at once.
u32 CMcsAdp::GetConfPollParamReq(const char* pchConfE164ID, int nIndex) {
    CAdpCheck c("CMcsAdp::GetConfPollParamReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    if (PollState(cConf) == kPollNone) {
        c.Log("[%s] Conf:%s is not Polling, can't get it's PollParam!", E164(pchConfE164ID).c_str());
        return DC_ERR_NOT_POLLING;
    }
    c.Log("[%s] Conf:%s is polling!", E164(pchConfE164ID).c_str());
    return c.Done(c.GetSession().GetConfPollParamReq(cConf.m_tConfInfo.m_cConfId));
}

// byType goes to the session without a range check. Any rejection comes back through Done with the
// roll call log text.
u32 CMcsAdp::StartRollCallReq(const char* pchConfE164ID, u8 byType, int nIndex) {
    CAdpCheck c("CMcsAdp::StartRollCallReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s] pchConfE164ID:%s, byType:%d", E164(pchConfE164ID).c_str(), byType);
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex, "[%s] GetConf() error, wRet: %d")) return w;
    return c.Done(c.GetSession().StartRollCallReq(cConf.m_tConfInfo.m_cConfId, byType),
                  "[%s] StartRollCallReq() error, wRet: %d");
}

u32 CMcsAdp::StopRollCallReq(const char* pchConfE164ID, int nIndex) {
    CAdpCheck c("CMcsAdp::StopRollCallReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s] pchConfE164ID:%s", E164(pchConfE164ID).c_str());
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex, "[%s] GetConf() error, wRet: %d")) return w;
    // The MCU decides what a stop without a roll call means: the request still goes.
    if (RollCall(cConf) == 0) c.Log("[%s] RolLCall not started yet");
    return c.Done(c.GetSession().StopRollCallReq(cConf.m_tConfInfo.m_cConfId), "[%s] StopRollCallReq() error, wRet: %d");
}

// All terminal checks run before the conference lookup. A bad caller or called terminal is
// reported even when the session index or conference number would also fail.
u32 CMcsAdp::ChangeRollCallReq(const char* pchConfE164ID, DCTMtInfo* pchMtCaller, DCTMtInfo* pchMtCalled,
                               int nIndex) {
    CAdpCheck c("CMcsAdp::ChangeRollCallReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtCaller, "pchMtCaller")) return w;
    if (u16 w = c.NullPtr(pchMtCalled, "pchMtCalled")) return w;
    const std::string strCaller = Alias(pchMtCaller);
    const std::string strCalled = Alias(pchMtCalled);
    c.Log("[%s] pchConfE164ID:%s, pchMtCaller Alias: %s, SubType:%d, McuIdx: %u; pchMtCalled Alias:%s, SubType:%d, "
          "McuIdx: %u\n",
          E164(pchConfE164ID).c_str(), strCaller.c_str(), pchMtCaller->m_byMtSubType, pchMtCaller->m_wMcuIdx,
          strCalled.c_str(), pchMtCalled->m_byMtSubType, pchMtCalled->m_wMcuIdx);
    // The caller must be a plain terminal registered on the local MCU.
    if (pchMtCaller->m_byMtSubType != TYPE_MT || pchMtCaller->m_wMcuIdx != LOCAL_MCUIDX) {
        c.Log("[%s] Only Local Mt can be Caller!\n");
        return DC_ERR_ROLLCALL_MT;
    }
    // The called terminal may sit locally or on a lower MCU, but not at the index that marks the
    // upper MCU.
    if (pchMtCalled->m_byMtSubType != TYPE_MT || pchMtCalled->m_wMcuIdx == kUpperMcuIdx) {
        c.Log("[%s] Only local or smcu mt can be Called!\n");
        return DC_ERR_ROLLCALL_MT;
    }
    // Sameness is judged on the alias text alone. Two terminals with equal aliases on different
    // MCUs are therefore refused as the same.
    if (strCaller == strCalled) {
        c.Log("[%s] caller[%s] is the same as called[%s]\n", strCaller.c_str(), strCalled.c_str());
        return DC_ERR_ROLLCALL_SAME;
    }
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex, "[%s] GetConf() error, wRet: %d")) return w;
    if (RollCall(cConf) == 0) c.Log("[%s] RolLCall not started yet");
    TMt tCaller, tCalled;
    // Each terminal is resolved against the conference copy into a protocol TMt. The first failure
    // is logged with that terminal's alias and its code is returned unchanged.
    if (u16 w = CMcsConfHandle::GetMtInfo(pchMtCaller, &cConf, tCaller, 1, nIndex, c.Func())) {
        c.Log("[%s] GetMtInfo() for pchMtCaller: %s error, wRet: %d", strCaller.c_str(), w);
        return w;
    }
    if (u16 w = CMcsConfHandle::GetMtInfo(pchMtCalled, &cConf, tCalled, 1, nIndex, c.Func())) {
        c.Log("[%s] GetMtInfo() for pchMtCalled: %s error, wRet: %d", strCalled.c_str(), w);
        return w;
    }
    return c.Done(c.GetSession().ChangeRollCallReq(cConf.m_tConfInfo.m_cConfId, tCaller, tCalled),
                  "[%s] ChangeRollCallReq() error, wRet: %d");
}

// Two conditions must hold, in order: the conference supports the cascade view, and it has an
// MMCU. Either failure returns its own error before anything is sent.
u32 CMcsAdp::CancelOutViewReq(const char* pchConfE164ID, int nIndex) {
    CAdpCheck c("CMcsAdp::CancelOutViewReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s]pchConfE164ID: %s, nIndex:%d\n", E164(pchConfE164ID).c_str(), nIndex);
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex, "[%s]dwRet: %u")) return w;
    if (!SupportsOutView(cConf)) {
        c.Log("[%s] Conf:%s doesn't Support OutView!\n", E164(pchConfE164ID).c_str());
        return DC_ERR_NO_OUTVIEW;
    }
    if (cConf.GetMMcu() == nullptr) {
        c.Log("[%s] CurMcu doesn't have MMCU!\n");
        return DC_ERR_NO_MMCU;
    }
    return c.Done(c.GetSession().CancelCascadeSpyReq(cConf.m_tConfInfo.m_cConfId),
                  "[%s] [CancelCascadeSpyReq] wRet: %u\n");
}

// This follows CancelOutViewReq's checks. The chosen terminal is resolved only after both
// conditions pass, so a conference without an MMCU never triggers a terminal lookup.
u32 CMcsAdp::SetOutViewReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    CAdpCheck c("CMcsAdp::SetOutViewReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    c.Log("[%s]pchConfE164ID: %s, nIndex:%d\n", E164(pchConfE164ID).c_str(), nIndex);
    c.Log("[%s]MtInfo Alias:%s, Subtype:%d, McuIndx: %u\n", Alias(pchMtInfo).c_str(), pchMtInfo->m_byMtSubType,
          pchMtInfo->m_wMcuIdx);
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex, "[%s]dwRet: %u")) return w;
    if (!SupportsOutView(cConf)) {
        c.Log("[%s] Conf:%s doesn't Support OutView!\n", E164(pchConfE164ID).c_str());
        return DC_ERR_NO_OUTVIEW;
    }
    if (cConf.GetMMcu() == nullptr) {
        c.Log("[%s] CurMcu doesn't have MMCU!\n");
        return DC_ERR_NO_MMCU;
    }
    TMt tMt;
    if (u16 w = CMcsConfHandle::GetMtInfo(pchMtInfo, &cConf, tMt, 1, nIndex, c.Func())) {
        c.Log("[%s] GetMtInfo error");
        return w;
    }
    return c.Done(c.GetSession().SpecOutViewReq(cConf.m_tConfInfo.m_cConfId, tMt), "[%s] [SpecOutViewReq] wRet: %u\n");
}

// This polls one chosen position: the terminal is resolved to a TMt and sent as the next poll
// target.
u32 CMcsAdp::SpecPollMtReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    CAdpCheck c("CMcsAdp::SpecPollMtReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pMtInfo")) return w;
    c.Log("[%s] pchConfE164ID:%s, MtInfo: alias--%s, subtype--%d, mcuidx--%d\n", E164(pchConfE164ID).c_str(),
          Alias(pchMtInfo).c_str(), pchMtInfo->m_byMtSubType, pchMtInfo->m_wMcuIdx);
    // Only a terminal can be polled, whatever the session: decided before the index.
    if (pchMtInfo->m_byMtSubType != TYPE_MT) {
        c.Log("[%s]Poll mt type error\n");
        return DC_ERR_POLL_MT_TYPE;
    }
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex, "[%s] GetConf() error, wRet: %d")) return w;
    TMt tMt;
    if (u16 w = CMcsConfHandle::GetMtInfo(pchMtInfo, &cConf, tMt, 1, nIndex, c.Func())) {
        c.Log("[%s] error, wRet: %d\n", w);
        return w;
    }
    return c.Done(c.GetSession().SpecPollPosReq(cConf.m_tConfInfo.m_cConfId, tMt));
}

// The destination terminal must resolve in a usable session. On success no request is sent, and
// the method just closes through Over.
u32 CMcsAdp::StartSeeMixer(const char* pchConfE164ID, DCTMtInfo* pchMtDstInfo, int bStart, int nIndex) {
    CAdpCheck c("CMcsAdp::StartSeeMixer");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtDstInfo, "pchMtDstInfo")) return w;
    c.Log("[%s]pchConfE164ID: %s, MtAlias: %s, SubType:%d, McuIdx" DC_FULL_COLON "%u, bStart: %u\n",
          E164(pchConfE164ID).c_str(), Alias(pchMtDstInfo).c_str(), pchMtDstInfo->m_byMtSubType,
          pchMtDstInfo->m_wMcuIdx, static_cast<u32>(bStart));
    CConfId cId;
    TMt tMt;
    if (u16 w = c.SessionConfMt(pchConfE164ID, pchMtDstInfo, cId, tMt, 1, nIndex)) return w;
    // Seeing the mixer needs no message of its own: the terminal hears the mix already.
    return c.Over();
}

// The wall unit is addressed as an equipment TMt built from the low byte of wEqpAbsId. byChanIdx
// picks the channel to stop.
u32 CMcsAdp::StopHDTVWallSwitch(const char* pchConfE164ID, u16 wEqpAbsId, u8 byChanIdx, int nIndex) {
    CAdpCheck c("CMcsAdp::StopHDTVWallSwitch");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s]pchConfE164ID: %s, wEqpAbsId: %d byChanIdx:%d", E164(pchConfE164ID).c_str(), wEqpAbsId, byChanIdx);
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    return c.Done(c.GetSession().StopHDUTvWallReq(cConf.m_tConfInfo.m_cConfId,
                                                   Eqp(kEqpHdu, static_cast<u8>(wEqpAbsId)), byChanIdx, 0));
}

// byMemberType decides what the wall channel shows. Type 1 resolves a terminal, type 10 needs a
// local terminal sending dual, and type 6 needs a composition unit. Any other type sends a member
// whose TMt stays null.
u32 CMcsAdp::StartHDTVWallSwitch(const char* pchConfE164ID, DCTStartHduParam tParam, int nIndex) {
    CAdpCheck c("CMcsAdp::StartHDTVWallSwitch");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    const std::string strE164 = E164(pchConfE164ID);
    c.Log("[%s]pchConfE164ID: %s, MtAlias: %s, MtSubType:%d, McuIdx:%u\n ", strE164.c_str(),
          Alias(&tParam.m_tMtInfo).c_str(), tParam.m_tMtInfo.m_byMtSubType, tParam.m_tMtInfo.m_wMcuIdx);
    c.Log("[%s]pchConfE164ID: %s, wHduEqpId: %d\n ", strE164.c_str(), tParam.wHduEqpId);
    c.Log("[%s]byChanIdx:%d, byMemberType:%d, HdustyleID:%d\n", tParam.byChanIdx, tParam.byMemberType,
          tParam.HdustyleID);
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex, "[%s]wRet: %u")) return w;
    TTWMember tMember;
    // The member is nulled first, so types 10 and the default case send an empty TMt rather than
    // stale bytes.
    tMember.m_tMt.SetNullAll();
    tMember.m_byMemberType = tParam.byMemberType;
    switch (tParam.byMemberType) {
        case 1:
            if (u16 w = CMcsConfHandle::GetMtInfo(&tParam.m_tMtInfo, &cConf, tMember.m_tMt, 1, nIndex, c.Func())) {
                c.Log("[%s] GetMtInfo error, wRet: %d\n", w);
                return w;
            }
            break;
        // Only local terminals are scanned. Once one reports dual status, bDual stays true for the
        // rest of the loop.
        case 10: {
            std::vector<CMt> vecMt;
            cConf.GetMtList(LOCAL_MCUIDX, vecMt);
            bool bDual = false;
            for (const CMt& cMt : vecMt) bDual = bDual || cMt.IsStatusDual();
            if (!bDual) {
                c.Log("[%s] No mt send dual in conf!\n");
                return DC_ERR_NO_DUAL;
            }
            break;
        }
        case 6:
            // A zero m_wVmpEqpId is read as "no composition unit". Otherwise its low byte becomes
            // the equipment id of the member.
            if (tParam.m_wVmpEqpId == 0) {
                c.Log("[%s]no vmp in conf\n");
                return DC_ERR_NO_VMP;
            }
            tMember.m_tMt = Eqp(kEqpVmp, static_cast<u8>(tParam.m_wVmpEqpId));
            break;
        default:
            break;
    }
    return c.Done(c.GetSession().StartHDTvWallReq(cConf.m_tConfInfo.m_cConfId,
                                                   Eqp(kEqpHdu, static_cast<u8>(tParam.wHduEqpId)), tMember,
                                                   tParam.byChanIdx, 0, tParam.HdustyleID));
}

// Here the index is checked inline instead of through SessionConf, since the lookup depends on
// byTakeMode. The unsigned cast makes a negative index such as -1 become 0xFFFFFFFF, so it fails
// the bound as well.
u32 CMcsAdp::ReleaseConfReq(const char* pchConfE164ID, u8 byTakeMode, int nIndex) {
    CAdpCheck c("CMcsAdp::ReleaseConfReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (static_cast<u32>(nIndex) >= static_cast<u32>(MAX_MCU_SESSION)) {
        c.Log("[%s] the nIndex InValid");
        return DC_ERR_INVALID_INDEX;
    }
    if (u16 w = c.Usable(nIndex)) return w;
    // Only take modes 1 and 2 are accepted. Mode 2 looks the number up as a template, and mode 1
    // looks it up as a running conference.
    if (byTakeMode != 1 && byTakeMode != 2) {
        c.Log("[%s] Invalid ConfTakeMode:%d, error!", byTakeMode);
        return DC_ERR_TAKE_MODE;
    }
    c.Log("[%s]pchConfE164ID: %s, byTakeMode:%d", E164(pchConfE164ID).c_str(), byTakeMode);
    CConfId cId;
    u16 wRet = 0;
    // The template object is heap-held by the unique_ptr and freed at the end of this branch. The
    // id is copied out before LookUp judges wRet, and on failure it is never used.
    if (byTakeMode == 2) {
        auto pcTem = std::make_unique<CTemSchConf>();
        wRet = CMcsConfHandle::GetConfTem(pchConfE164ID, *pcTem, nIndex, c.Func());
        cId = pcTem->m_tConfInfo.m_cConfId;
    } else {
        CConf cConf;
        wRet = CMcsConfHandle::GetConf(pchConfE164ID, cConf, nIndex);
        cId = cConf.m_tConfInfo.m_cConfId;
    }
    if (u16 w = c.LookUp(wRet, "[%s]dwRet: %u")) return w;
    return c.Done(c.GetSession().ReleaseConfReq(cId, byTakeMode), "[%s]wRet: %u");
}

// This is shared by ALLMtQuietReq and ALLMtDumbReq. pszFunc labels the logs with the caller's
// name, and bIsQuiet picks the quiet request over the dumb one.
u32 CMcsAdp::AllMtVoice(const char* pszFunc, const char* pchConfE164ID, int bVoiceControl, int bIsQuiet, int nIndex) {
    CAdpCheck c(pszFunc);
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s]pchConfE164ID: %s, bVoiceControl: %u, bIsQuiet: %u", E164(pchConfE164ID).c_str(),
          static_cast<u32>(bVoiceControl), static_cast<u32>(bIsQuiet));
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    std::vector<CMt> vecMt;
    cConf.GetMtList(LOCAL_MCUIDX, vecMt);
    std::vector<TMt> vecOnline;
    vecOnline.reserve(vecMt.size());
    // Only online terminals of the local MCU are gathered. Offline and lower-MCU terminals are
    // left out of the request.
    for (const CMt& cMt : vecMt) {
        if (cMt.IsOnline()) vecOnline.push_back(cMt.m_tMt);
    }
    if (vecOnline.empty()) {
        c.Log("[%s] No mt online\n");
        return DC_ERR_NO_MT_ONLINE;
    }
    const CConfId& cId = cConf.m_tConfInfo.m_cConfId;
    // The count is capped at MAXNUM_CONF_MT and then narrowed to u8. The vector's data is passed
    // whole, but the session is told only the capped count.
    const u8 byNum = static_cast<u8>(std::min<size_t>(vecOnline.size(), MAXNUM_CONF_MT));
    const u16 w = bIsQuiet ? c.GetSession().MtQuietReq(cId, byNum, vecOnline.data(), bVoiceControl)
                           : c.GetSession().MtDumbReq(cId, byNum, vecOnline.data(), bVoiceControl);
    // The session's code is returned directly, not through Done. Over only closes the check, so a
    // session refusal still reaches the caller.
    c.Over();
    return w;
}

u32 CMcsAdp::ALLMtQuietReq(const char* pchConfE164ID, int bVoiceControl, int nIndex) {
    CAdpCheck c("CMcsAdp::ALLMtQuietReq");
    // The index is checked here and again inside AllMtVoice. Any nonzero result from AllMtVoice is
    // replaced by DC_ERR_QUIET_ALL, so the original code is seen only in the log.
    if (u16 w = c.Index(nIndex)) return w;
    if (const u32 dw = AllMtVoice(c.Func(), pchConfE164ID, bVoiceControl, 1, nIndex)) {
        c.Log("[%s] wRet: %d", static_cast<int>(dw));
        return DC_ERR_QUIET_ALL;
    }
    return c.Over();
}

u32 CMcsAdp::ALLMtDumbReq(const char* pchConfE164ID, int bVoiceControl, int nIndex) {
    CAdpCheck c("CMcsAdp::ALLMtDumbReq");
    if (u16 w = c.Index(nIndex)) return w;
    // Unlike the quiet path, the dumb path hands AllMtVoice's own code to Done without replacing
    // it.
    return c.Done(AllMtVoice(c.Func(), pchConfE164ID, bVoiceControl, 0, nIndex));
}

// One list serves both starting a poll and changing a running one, chosen by byStartOrChange: 0
// starts, 1 changes. Bad poll types and counts are corrected rather than refused, but a skipped
// terminal fails the whole request.
u32 CMcsAdp::StartConfPollCmd(const char* pchConfE164ID, u8 byPollType, u32 dwPollTimes, DCTMtPollParam* ptList,
                              u16 wMtNum, u8 byPollMode, int nIndex, u8 byStartOrChange) {
    CAdpCheck c("CMcsAdp::StartConfPollCmd");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s] pchConfE164ID:%s, byPollType:%d, dwPollTimes:%d, wMtNum:%d, byPollMode:%d, byStartOrChange:%d\n",
          E164(pchConfE164ID).c_str(), byPollType, static_cast<int>(dwPollTimes), wMtNum, byPollMode,
          byStartOrChange);
    const bool bChairPoll = byPollMode == 2;
    // In mode 1, a type other than 1 or 3 becomes 1. In mode 2, a type other than 10 or 11 becomes
    // 10. Other modes keep the type they were given.
    if (byPollMode == 1 && byPollType != 1 && byPollType != 3) {
        c.Log("[%s] your Input PollType = %d, invalid, we need it mode_video or mode_both, mode it to default "
              "mode_video",
              byPollType);
        byPollType = 1;
    } else if (bChairPoll && byPollType != 10 && byPollType != 11) {
        c.Log("[%s] your Input PollType = %d, invalid, we need it MODE_VIDEO_CHAIRMAN or MODE_BOTH_CHAIRMAN, mode it "
              "to default MODE_VIDEO_CHAIRMAN\n",
              byPollType);
        byPollType = 10;
    }
    // An over-large count is lowered, not rejected. For example, 1500 becomes 999, and that value
    // is stored in every entry as well as sent.
    if (dwPollTimes > kPollTimesMax) {
        c.Log("[%s] your Input PollTimes = %d, we need it less than or equal 999, mode it to default 999",
              static_cast<int>(dwPollTimes));
        dwPollTimes = kPollTimesMax;
    }
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    const TMt tChair = cConf.m_tConfInfo.m_tStatus.m_tChairman;
    if (bChairPoll && DcMtAbsent(tChair)) {
        c.Log("[%s] The conf has no chairman, can't start chairmanpoll!\n");
        return DC_ERR_NO_CHAIRMAN;
    }
    // While any poll exists, only a change (byStartOrChange nonzero) may go on. A fresh start
    // returns DC_ERR_POLLING.
    if (PollState(cConf) != kPollNone && byStartOrChange == 0) {
        c.Log("[%s] Conf:%s is Polling, can't start a new one!", E164(pchConfE164ID).c_str());
        return DC_ERR_POLLING;
    }
    // A list the caller did not give holds no member: counting it would read nothing.
    if (wMtNum > 0 && ptList == nullptr) {
        c.Log("[%s]ptList: NULL PTR!\n");
        return DC_ERR_NULL_PTR;
    }
    std::vector<TMtPollParam> vecPoll;
    vecPoll.reserve(wMtNum);
    for (u16 i = 0; i < wMtNum; ++i) {
        const DCTMtPollParam& e = ptList[i];
        // An entry with an empty alias is skipped. The same goes for a non-terminal entry and one
        // that fails to resolve. Each skip leaves vecPoll shorter than wMtNum, and the count check
        // below then refuses the whole list.
        if (e.m_tMtInfo.m_achMtAlias[0] == '\0') continue;
        const std::string strAlias = Alias(&e.m_tMtInfo);
        c.Log("[%s] Mt[%d] Alias: %s, MtSubtype: %d, McuIdx:%u\n", i, strAlias.c_str(), e.m_tMtInfo.m_byMtSubType,
              e.m_tMtInfo.m_wMcuIdx);
        if (e.m_tMtInfo.m_byMtSubType != TYPE_MT) {
            c.Log("[%s] Mcu can't start conf poll\n");
            continue;
        }
        TMt tMt;
        if (u16 w = CMcsConfHandle::GetMtInfo(&e.m_tMtInfo, &cConf, tMt, 0, nIndex, c.Func())) {
            c.Log("[%s] wRet: %d", w);
            continue;
        }
        // In a chairman poll, an entry is compared with the chairman only when the main types
        // match. The rule depends on type: an MCU compares the MCU index, an MCU peripheral adds
        // sub type and id, and a terminal adds id and conference index. A match stops the request
        // outright.
        if (bChairPoll && tMt.GetMainType() == tChair.GetMainType()) {
            bool bSame = false;
            switch (tChair.GetMainType()) {
                case TYPE_MCU: bSame = tMt.GetMcuIdx() == tChair.GetMcuIdx(); break;
                case TYPE_MCUPERI:
                    bSame = tMt.GetMcuIdx() == tChair.GetMcuIdx() && tMt.GetSubType() == tChair.GetSubType() &&
                            tMt.GetMtId() == tChair.GetMtId();
                    break;
                case TYPE_MT:
                    bSame = tMt.GetMcuIdx() == tChair.GetMcuIdx() && tMt.GetMtId() == tChair.GetMtId() &&
                            tMt.GetConfIdx() == tChair.GetConfIdx();
                    break;
                default: break;
            }
            if (bSame) {
                c.Log("[%s] PollMode is chairmanpoll, chairman can't be polled\n");
                return DC_ERR_CHAIRMAN_POLLED;
            }
        }
        // Keep time arrives in network byte order and is converted before clamping. For example, 3
        // becomes 5 and 9000 becomes 7200, each with a log line.
        const u16 wKeep = ntohs(e.m_wKeepTime);
        const u16 wClamped = std::clamp(wKeep, kKeepTimeMin, kKeepTimeMax);
        if (wClamped != wKeep) c.Log("[%s] mode mt:%s KeepTimes from %d to %d", strAlias.c_str(), wKeep, wClamped);
        TMtPollParam t;
        t.m_tMt = tMt;
        t.m_wKeepTime.Set(wClamped);
        t.m_dwPollNum.Set(dwPollTimes);
        vecPoll.push_back(t);
    }
    // At most one entry is pushed per loop pass, so reaching this point with no error means
    // vecPoll.size() equals wMtNum. Example: three entries, one with an MCU subtype, leave two,
    // and DC_ERR_MT_NUM is returned.
    if (vecPoll.size() < wMtNum) {
        c.Log("[%s] Mt number is not appropriate");
        return DC_ERR_MT_NUM;
    }
    const CConfId& cId = cConf.m_tConfInfo.m_cConfId;
    // An empty list is passed as a null pointer with a count of zero rather than as the data of an
    // empty vector.
    const TMtPollParam* pt = vecPoll.empty() ? nullptr : vecPoll.data();
    u16 w = 0;
    // For a byStartOrChange other than 0 or 1, neither request is sent and w stays 0 when handed
    // to Done.
    if (byStartOrChange == 0) {
        w = c.GetSession().StartConfPollCmd(cId, byPollType, dwPollTimes, pt, wMtNum);
    } else if (byStartOrChange == 1) {
        w = c.GetSession().ChangeConfPollParamCmd(cId, byPollType, dwPollTimes, pt, wMtNum);
    }
    return c.Done(w);
}
