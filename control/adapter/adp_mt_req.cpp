// Requests on one terminal (or a short list of them): delete, call, hang up, silence,
// mute, volume, call mode, video source, camera, speaker and chairman, mixing, key
// frames, seeing another terminal, recording and short rolling messages.  Each runs the
// check sequence, resolves the terminal in a copy of its conference and hands one
// request to the session; the MCU's answer comes later as a notification.
#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "control/adapter/pelmodlladp.h"
#include "control/model/model_print.h"
#include "control/session/mcu_session.h"

namespace {

// The widths handed to DcText for the fixed E164 and alias fields of the incoming records; every
// log line and the recorder-name match read these fields through E164 and Alias rather than as raw
// arrays.
constexpr size_t kE164Field = 17;
constexpr size_t kAliasField = 128;
// The McuIdx value that marks a terminal of this MCU; IsLocalMt, QuietAllowed and SetMtCallModeReq
// compare against it.
constexpr u16 kLocalMcu = LOCAL_MCUIDX;

// Codes returned to the application when a member refuses a request before anything reaches the
// session; codes from the session or the conference lookups are passed back unchanged instead.
constexpr u16 kErrStopMsg = 133;
constexpr u16 kErrNotSmcu = 138;
constexpr u16 kErrVolumeNotLocal = 140;
constexpr u16 kErrMtOnline = 172;
constexpr u16 kErrMtNotOnline = 173;
constexpr u16 kErrMsgMtNum = 176;
constexpr u16 kErrRollTimes = 177;
constexpr u16 kErrMsgTooLong = 178;
constexpr u16 kErrMsgMtCount = 179;
constexpr u16 kErrNoRec = 197;
constexpr u16 kErrChairNotLocal = 202;
constexpr u16 kErrCallModeNotLocal = 300;
constexpr u16 kErrCallMode = 301;
constexpr u16 kErrSeeDstNotLocal = 317;
constexpr u16 kErrNotOnline = 324;
constexpr u16 kErrNotMtType = 325;

constexpr size_t kMsgTextMax = 1023;
constexpr size_t kRecFileField = 288;
// The main video media type that carries no dual stream worth recording.
constexpr u8 kMediaNoDual = 31;

std::string E164(const char* pch) { return DcText(pch, kE164Field); }
std::string Alias(const DCTMtInfo* pt) { return DcText(pt->m_achMtAlias, kAliasField); }
// Both conditions must hold: an MCU entry fails on the subtype even when it is local, and a
// terminal behind another MCU fails on the index.
bool IsLocalMt(const DCTMtInfo* pt) { return pt->m_byMtSubType == TYPE_MT && pt->m_wMcuIdx == kLocalMcu; }

// The terminal-argument line most members write.
void LogMt(const CAdpCheck& c, const char* pszFormat, const char* pchConfE164ID, const DCTMtInfo* pt) {
    // The format must carry, after the function tag, the conference number, the alias, the subtype
    // and the MCU index, in that order.
    c.Log(pszFormat, E164(pchConfE164ID).c_str(), Alias(pt).c_str(), pt->m_byMtSubType, pt->m_wMcuIdx);
}

// A conference copy and one terminal resolved in it.
struct TTarget {
    // The conference is copied onto the heap and owned here, so the copy dies with the TTarget;
    // tMt must be resolved in this same copy before Record is called.
    std::unique_ptr<CConf> pcConf = std::make_unique<CConf>();
    TMt tMt;
    const CConfId& Id() const { return pcConf->m_tConfInfo.m_cConfId; }
    // Looks the terminal up by the key of tMt, so the answer reflects the copy's status at lookup
    // time, not a fresh one.
    CMt& Record() { return pcConf->GetMt(tMt.GetMtKey()); }
};

// Two-step resolution: the conference, then the terminal in the copy.
u16 TwoStep(const CAdpCheck& c, const char* pchConfE164ID, const DCTMtInfo* pt, int bOnline, int nIndex, TTarget& t,
            const char* pszConfFail = "[%s] GetConf error", const char* pszMtFail = "[%s] GetMtInfo error") {
    // A nonzero code from the conference lookup is logged with pszConfFail and returned as it is,
    // and the terminal is never looked at.
    if (u16 w = CMcsConfHandle::GetConf(pchConfE164ID, *t.pcConf, nIndex)) {
        c.Log(pszConfFail);
        return w;
    }
    // bOnline passes straight through: 0 lets an offline terminal resolve, as CallMtReq needs. A
    // null pszMtFail suppresses the log so that the caller can write its own line.
    if (u16 w = CMcsConfHandle::GetMtInfo(pt, t.pcConf.get(), t.tMt, bOnline, nIndex, c.Func())) {
        if (pszMtFail != nullptr) c.Log(pszMtFail);
        return w;
    }
    return DC_OK;
}

// The zero TMt a conference recording names.
TMt ZeroMt() {
    TMt t;
    // Every field is zeroed, so the session sees no terminal and the request covers the whole
    // conference.
    ZeroRecord(t);
    return t;
}

// High byte first: 300 becomes 0x01 then 0x2C.
void PutBe16(u8* p, u16 w) {
    p[0] = static_cast<u8>(w >> 8);
    p[1] = static_cast<u8>(w);
}

// The record of a short message: type, roll times and rate, the text and its lengths.
void FillRollMsg(CRollMsg& cMsg, u8 byType, u8 byTimes, u8 byRate, const char* pchText, size_t nLen) {
    // Zeroing the whole record leaves the head bytes not written below, and every text byte past
    // nLen, at zero, so the text needs no explicit terminator.
    memset(&cMsg, 0, sizeof cMsg);
    // Types 0 to 3 go through unchanged; 4 and above are sent as 0.
    cMsg.m_abyHead[0] = byType < 4 ? byType : 0;
    cMsg.m_abyHead[1] = byTimes;
    cMsg.m_abyHead[2] = byRate;
    // Bytes 7 and 8 hold the text length, and bytes 9 and 10 hold that length plus the head size,
    // both big-endian. A 5-byte text writes 5 and 5 plus the head size.
    PutBe16(&cMsg.m_abyHead[7], static_cast<u16>(nLen));
    PutBe16(&cMsg.m_abyHead[9], static_cast<u16>(nLen + sizeof cMsg.m_abyHead));
    // With nLen 0 the text pointer is never read, which lets StopMsgCmd pass a null text.
    if (nLen > 0) memcpy(cMsg.m_abyText, pchText, nLen);
}

// Walks a list of terminals as the two message members do: empty aliases are skipped
// silently, anything but a terminal with a line, the rest resolved online.
std::vector<TMt> ResolveList(const CAdpCheck& c, const DCTMtInfo* ptList, u16 wNum, CConf& cConf, int nIndex,
                             const char* pszFail) {
    // Each entry either adds one TMt or is dropped, so the result's size is wMtNum only when no
    // entry was skipped; SendMsgCmd relies on this to detect any loss.
    std::vector<TMt> vecMt;
    for (u16 i = 0; i < wNum; ++i) {
        const DCTMtInfo* pt = &ptList[i];
        // An entry whose alias starts with a zero byte counts as an empty slot and is not logged.
        if (pt->m_achMtAlias[0] == '\0') continue;
        c.Log("[%s] Mt[%d] Alias: %s, SubType:%d, McuIdx:%u\n", i, Alias(pt).c_str(), pt->m_byMtSubType, pt->m_wMcuIdx);
        if (pt->m_byMtSubType != TYPE_MT) {
            c.Log("[%s] SubType[%d] must be Mt type!\n ", pt->m_byMtSubType);
            continue;
        }
        TMt tMt;
        // Entries are resolved as online terminals in the caller's conference copy, so an offline
        // terminal is dropped here with its lookup code logged.
        if (u16 w = CMcsConfHandle::GetMtInfo(pt, &cConf, tMt, 1, nIndex, c.Func())) {
            // The two callers pass different formats: one that names the loop index takes both the
            // index and the code, while the other takes only the code.
            if (strstr(pszFail, "wLoop") != nullptr) {
                c.Log(pszFail, i, w);
            } else {
                c.Log(pszFail, w);
            }
            continue;
        }
        vecMt.push_back(tMt);
    }
    return vecMt;
}

// Pause, resume and stop of a recording: the conference, then the zero TMt or the
// terminal.
template <typename F>
u16 RecCtrl(const char* pszFunc, const char* pchConfE164ID, const DCTMtInfo* pt, u8 byVideoSrc, int bRecordConf,
            int nIndex, F fnBuild) {
    CAdpCheck c(pszFunc);
    // Only the conference number is required up front; the terminal record is checked just when a
    // single terminal is targeted.
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (bRecordConf == 0) {
        if (u16 w = c.NullPtr(pt, "pchMtInfo")) return w;
        c.Log("[%s]pchConfE164ID: %s, MtAlias: %s, SubType: %d, McuIdx:%u, byVideoSrc: %u, bRecordConf:%d\n",
              E164(pchConfE164ID).c_str(), Alias(pt).c_str(), pt->m_byMtSubType, pt->m_wMcuIdx, byVideoSrc,
              bRecordConf);
    }
    TTarget t;
    // The session check and the conference copy come together here; any nonzero code ends the
    // request before a terminal is resolved.
    if (u16 w = c.SessionConf(pchConfE164ID, *t.pcConf, nIndex)) return w;
    // A value of 1 uses the zero TMt for the whole conference; any other value resolves pt as an
    // online terminal in the copy.
    if (bRecordConf == 1) {
        t.tMt = ZeroMt();
    } else if (u16 w = c.LookUp(CMcsConfHandle::GetMtInfo(pt, t.pcConf.get(), t.tMt, 1, nIndex, c.Func()))) {
        return w;
    }
    // fnBuild gets the session, the conference id and the resolved or zero TMt, and its code is
    // logged and returned through Done. byVideoSrc is only logged.
    return c.Done(fnBuild(c.GetSession(), t.Id(), t.tMt), "[%s]wRet: %u");
}

}  // namespace

u16 CMcsAdp::DelMtReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    CAdpCheck c("CMcsAdp::DelMtReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    // Unlike most members, the session check comes before the arguments are logged.
    if (u16 w = c.Session(nIndex)) return w;
    LogMt(c, "[%s]pchConfE164ID: %s, pchMtAlias: %s, MtSubType: %d, McuIndex: %u\n", pchConfE164ID, pchMtInfo);
    CConfId cId;
    TMt tMt;
    // The terminal is resolved with online set to 0, so an offline terminal can be deleted; only
    // the id and the TMt are kept, with no conference copy.
    if (u16 w = c.LookUp(CMcsConfHandle::GetConfAndMt(pchConfE164ID, cId, pchMtInfo, tMt, 0, nIndex, c.Func()))) {
        return w;
    }
    return c.Done(c.GetSession().DelMtReq(cId, tMt), "[%s]wRet: %u");
}

u16 CMcsAdp::CallMtReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    CAdpCheck c("CMcsAdp::CallMtReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    if (u16 w = c.Session(nIndex)) return w;
    LogMt(c, "[%s]pchConfE164ID: %s, pchMtAlias: %s, MtSubType: %d, McuIndex: %u\n", pchConfE164ID, pchMtInfo);
    TTarget t;
    // Resolved without requiring it to be online, because the terminal to call is normally
    // offline; its state is then read from the copy.
    if (u16 w = TwoStep(c, pchConfE164ID, pchMtInfo, 0, nIndex, t)) return w;
    // A terminal that is already online is refused with kErrMtOnline before any request is sent.
    if (t.Record().IsOnline()) {
        c.Log("[%s] Call Mt Failed, Mt is already online");
        return kErrMtOnline;
    }
    return c.Done(c.GetSession().CallMtReq(t.Id(), t.tMt), "[%s]wRet: %u");
}

u16 CMcsAdp::DropMtReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    CAdpCheck c("CMcsAdp::DropMtReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    if (u16 w = c.Session(nIndex)) return w;
    LogMt(c, "[%s]pchConfE164ID: %s, pchMtAlias: %s, MtSubType: %d, McuIndex: %u\n", pchConfE164ID, pchMtInfo);
    TTarget t;
    // Resolved as online, and the copy's record is checked again before the hang-up goes out.
    if (u16 w = TwoStep(c, pchConfE164ID, pchMtInfo, 1, nIndex, t)) return w;
    if (!t.Record().IsOnline()) {
        c.Log("[%s] Drop Mt failed, Mt is not online");
        return kErrMtNotOnline;
    }
    return c.Done(c.GetSession().DropMtReq(t.Id(), t.tMt), "[%s]wRet: %u");
}

u16 CMcsAdp::SetMtCallModeReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byCallMode, int nIndex) {
    CAdpCheck c("CMcsAdp::SetMtCallModeReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    c.Log("[%s]pchConfE164ID: %s, MtAlias: %s, SubType: %d, McuIdx:%d, byCallMode: %d\n", E164(pchConfE164ID).c_str(),
          Alias(pchMtInfo).c_str(), pchMtInfo->m_byMtSubType, pchMtInfo->m_wMcuIdx, byCallMode);
    // Only the MCU index is compared, and this happens before the session check, so a remote
    // terminal is refused even without a usable session.
    if (pchMtInfo->m_wMcuIdx != kLocalMcu) {
        c.Log("[%s]Only local mt can set call mode!\n");
        return kErrCallModeNotLocal;
    }
    if (u16 w = c.Session(nIndex)) return w;
    // Only 0 and 1 are accepted; 2 is refused here even though it is the value the MCU receives.
    if (byCallMode > 1) {
        c.Log("[%s]invalid mt callmode(%d)!", byCallMode);
        return kErrCallMode;
    }
    TTarget t;
    if (u16 w = TwoStep(c, pchConfE164ID, pchMtInfo, 0, nIndex, t)) return w;
    // The application's 1 (call automatically) is the MCU's 2.
    const u8 byMode = byCallMode == 1 ? 2 : 0;
    return c.Done(c.GetSession().SetCallModeReq(t.Id(), t.tMt, byMode), "[%s]wRet: %u");
}

namespace {

// Quiet and dumb: a terminal of the local MCU or a lower MCU; not an upper one.
bool QuietAllowed(const DCTMtInfo* pt) {
    // An MMCU entry is always refused. A TYPE_MT entry is allowed only when it is local, and any
    // other subtype is allowed whatever its index. A local TYPE_MT entry passes, while a TYPE_MT
    // entry with index 5 on another MCU fails.
    if (pt->m_byMtSubType == MT_SUBTYPE_MMCU) return false;
    return !(pt->m_byMtSubType == TYPE_MT && pt->m_wMcuIdx != kLocalMcu);
}

}  // namespace

u16 CMcsAdp::MtQuietReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bQuiet, int nIndex) {
    CAdpCheck c("CMcsAdp::MtQuietReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    c.Log("[%s]pchConfE164ID: %s, MtAlias: %s, SubType:%d, McuIdx:%u, bQuiet: %d\n", E164(pchConfE164ID).c_str(),
          Alias(pchMtInfo).c_str(), pchMtInfo->m_byMtSubType, pchMtInfo->m_wMcuIdx, bQuiet);
    if (!QuietAllowed(pchMtInfo)) {
        c.Log("[%s]Mt is not local or Mcu is not SMcu\xA3\xA1\n");
        return kErrNotSmcu;
    }
    CConfId cId;
    TMt tMt;
    // Session, conference and online terminal are resolved in one step, and the request uses the
    // session's list form with a count of 1.
    if (u16 w = c.SessionConfMt(pchConfE164ID, pchMtInfo, cId, tMt, 1, nIndex)) return w;
    return c.Done(c.GetSession().MtQuietReq(cId, 1, &tMt, bQuiet), "[%s]wRet: %u");
}

u16 CMcsAdp::MtDumbReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bDumb, int nIndex) {
    CAdpCheck c("CMcsAdp::MtDumbReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    c.Log("[%s]pchConfE164ID: %s, MtAlias: %s, SubType:%d, McuIdx:%u, bDumb: %u\n", E164(pchConfE164ID).c_str(),
          Alias(pchMtInfo).c_str(), pchMtInfo->m_byMtSubType, pchMtInfo->m_wMcuIdx, bDumb);
    if (!QuietAllowed(pchMtInfo)) {
        c.Log("[%s]Mt is not local or Mcu is not SMcu\xA3\xA1\n");
        return kErrNotSmcu;
    }
    CConfId cId;
    TMt tMt;
    if (u16 w = c.SessionConfMt(pchConfE164ID, pchMtInfo, cId, tMt, 1, nIndex)) return w;
    // The raw code is logged once here and again through Done.
    const u16 wRet = c.GetSession().MtDumbReq(cId, 1, &tMt, bDumb);
    c.Log("[%s] mt dump ret = %d", wRet);
    return c.Done(wRet, "[%s]wRet: %u");
}

u16 CMcsAdp::SetMtVolumeCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVolumeTypeIn, u8 byVolume,
                            int nIndex) {
    CAdpCheck c("CMcsAdp::SetMtVolumeCmd");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    c.Log("[%s]pchConfE164ID: %s, MtAlias: %s, SubType:%d, McuIdx:%u, byVolumeTypeIn: %u, byVolume: %u\n",
          E164(pchConfE164ID).c_str(), Alias(pchMtInfo).c_str(), pchMtInfo->m_byMtSubType, pchMtInfo->m_wMcuIdx,
          byVolumeTypeIn, byVolume);
    // Volume is refused for MCU entries and for terminals of other MCUs, before the session is
    // checked.
    if (!IsLocalMt(pchMtInfo)) {
        c.Log("[%s] SubType is not MT, or Mt is not local!\n");
        return kErrVolumeNotLocal;
    }
    if (u16 w = c.Session(nIndex)) return w;
    TTarget t;
    if (u16 w = TwoStep(c, pchConfE164ID, pchMtInfo, 1, nIndex, t)) return w;
    // Board types 0 and 255 count volume in eighths; the status divides by the same.
    const u8 byBoard = t.Record().m_tStatus.m_byMtBoardType;
    // On those boards volume 10 is sent as 80; the product is cast to u8, so only inputs up to 31
    // keep their value (31 times 8 is 248).
    const u8 byOut = (byBoard == 0 || byBoard == 255) ? static_cast<u8>(byVolume * 8) : byVolume;
    return c.Done(c.GetSession().SetMtVolumeCmd(t.Id(), t.tMt, byVolumeTypeIn, byOut), "[%s]wRet: %u");
}

u16 CMcsAdp::GetMtBitrateReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    CAdpCheck c("CMcsAdp::GetMtBitrateReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    c.Log("[%s]pchConfE164ID: %s, MtAlias: %s, SubType: %d, McuIdx:%d\n", E164(pchConfE164ID).c_str(),
          Alias(pchMtInfo).c_str(), pchMtInfo->m_byMtSubType, pchMtInfo->m_wMcuIdx);
    // The index and usability checks are made one after the other, and the terminal is then
    // resolved without requiring it to be online.
    if (u16 w = c.Index(nIndex, CAdpCheck::kIndexWithValue)) return w;
    if (u16 w = c.Usable(nIndex)) return w;
    TTarget t;
    if (u16 w = TwoStep(c, pchConfE164ID, pchMtInfo, 0, nIndex, t)) return w;
    return c.Done(c.GetSession().GetMtBitrateReq(t.Id(), t.tMt), "[%s]wRet: %u");
}

u16 CMcsAdp::GetMtTypeReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8& byMtType, int nIndex) {
    CAdpCheck c("CMcsAdp::GetMtTypeReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    LogMt(c, "[%s]pchConfE164ID: %s, pchMtAlias: %s, MtSubType: %d, McuIndex: %u\n", pchConfE164ID, pchMtInfo);
    if (u16 w = c.Session(nIndex)) return w;
    TTarget t;
    // The terminal must resolve as online, and the copy's record must still say online; otherwise
    // kErrNotOnline is returned.
    if (u16 w = TwoStep(c, pchConfE164ID, pchMtInfo, 1, nIndex, t)) return w;
    CMt& cMt = t.Record();
    if (!cMt.IsOnline()) {
        c.Log("[%s] Mt is not online");
        return kErrNotOnline;
    }
    // Answered from the status the session holds: nothing goes to the MCU.
    byMtType = cMt.m_tStatus.m_byMtBoardType;
    return DC_OK;
}

u16 CMcsAdp::SetMtVedioSrc(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int nIndex) {
    CAdpCheck c("CMcsAdp::SetMtVedioSrc");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    LogMt(c, "[%s]pchConfE164ID: %s, pchMtAlias: %s, MtSubType: %d, McuIndex: %u\n", pchConfE164ID, pchMtInfo);
    // MCU entries are refused before the session check, with the same code AddMixMemberCmd uses.
    if (pchMtInfo->m_byMtSubType != TYPE_MT) {
        c.Log("[%s]Subtype must be MtType!\n");
        return kErrNotMtType;
    }
    if (u16 w = c.Session(nIndex)) return w;
    TTarget t;
    if (u16 w = TwoStep(c, pchConfE164ID, pchMtInfo, 1, nIndex, t)) return w;
    if (!t.Record().IsOnline()) {
        c.Log("[%s] Mt is not online");
        return kErrNotOnline;
    }
    // The session's code is returned directly without Done, and it is logged only when nonzero.
    const u16 wRet = c.GetSession().SetMtVideoSrcCmd(t.Id(), t.tMt, byVideoSrc);
    if (wRet != 0) c.Log("[%s]wRet: %u", wRet);
    return wRet;
}

namespace {

// The one-step members without own checks: conference and online terminal, one builder.
template <typename F>
u16 CamStep(const char* pszFunc, const char* pszLine, const char* pchConfE164ID, DCTMtInfo* pt, u8 byArg, int nIndex,
            F fnBuild, const char* pszFail = nullptr) {
    // Shared by the four camera members: null checks, one log line, then session, conference and
    // online terminal, and finally the builder.
    CAdpCheck c(pszFunc);
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pt, "pchMtInfo")) return w;
    // pszLine must take the conference number, alias, subtype, MCU index and byArg after the
    // function tag.
    c.Log(pszLine, E164(pchConfE164ID).c_str(), Alias(pt).c_str(), pt->m_byMtSubType, pt->m_wMcuIdx, byArg);
    CConfId cId;
    TMt tMt;
    if (u16 w = c.SessionConfMt(pchConfE164ID, pt, cId, tMt, 1, nIndex)) return w;
    // The builder runs within this call, so lambdas that capture the caller's arguments by
    // reference stay valid.
    const u16 wRet = fnBuild(c.GetSession(), cId, tMt);
    // With a failure text, the code is logged every time and the text is added only on failure,
    // and success returns c.Over(); without one, Done handles both.
    if (pszFail != nullptr) {
        c.Log("[%s]wRet: %u", wRet);
        if (wRet != 0) {
            c.Log(pszFail);
            return wRet;
        }
        return c.Over();
    }
    return c.Done(wRet, "[%s]wRet: %u");
}

// The format for the start and stop members, whose fifth value is the control type.
constexpr const char* kCtrlLine =
    "[%s]pchConfE164ID: %s, MtAlias: %s, MtSubType:%d, McuIndx: %u, byCtrlType: %u\n";
// The format for the move and save members, whose fifth value is the preset position.
constexpr const char* kPosLine = "[%s]pchConfE164ID: %s, MtAlias: %s, MtSubType:%d, McuIndx: %u, byPos: %u\n";

}  // namespace

u16 CMcsAdp::CameraCtrlStartCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byCtrlType, int nIndex) {
    // The start and stop members pass a failure text, so a failed command logs an extra line.
    return CamStep(
        "CMcsAdp::CameraCtrlStartCmd", kCtrlLine, pchConfE164ID, pchMtInfo, byCtrlType, nIndex,
        [&](CMcuSession& s, const CConfId& id, const TMt& t) { return s.CameraCtrlStartCmd(id, t, byCtrlType); },
        "[%s] CamerCtralStartCmd faile");
}

u16 CMcsAdp::CameraCtrlStopCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byCtrlType, int nIndex) {
    return CamStep(
        "CMcsAdp::CameraCtrlStopCmd", kCtrlLine, pchConfE164ID, pchMtInfo, byCtrlType, nIndex,
        [&](CMcuSession& s, const CConfId& id, const TMt& t) { return s.CameraCtrlStopCmd(id, t, byCtrlType); },
        "[%s] CamerCtralStopCmd failed");
}

u16 CMcsAdp::CameraMoveToPosCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byPos, int nIndex) {
    // Move and save pass no failure text, so CamStep finishes through Done.
    return CamStep("CMcsAdp::CameraMoveToPosCmd", kPosLine, pchConfE164ID, pchMtInfo, byPos, nIndex,
                   [&](CMcuSession& s, const CConfId& id, const TMt& t) { return s.CameraMoveToPosCmd(id, t, byPos); });
}

u16 CMcsAdp::CameraSaveToPosCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byPos, int nIndex) {
    return CamStep("CMcsAdp::CameraSaveToPosCmd", kPosLine, pchConfE164ID, pchMtInfo, byPos, nIndex,
                   [&](CMcuSession& s, const CConfId& id, const TMt& t) { return s.CameraSaveToPosCmd(id, t, byPos); });
}

u16 CMcsAdp::SetSpeaker(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    CAdpCheck c("CMcsAdp::SetSpeaker");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    LogMt(c, "[%s] pchConfE164ID: %s, MtAlias: %s, SubType: %d, McuIdx: %u\n", pchConfE164ID, pchMtInfo);
    if (u16 w = c.Session(nIndex)) return w;
    CConfId cId;
    TMt tMt;
    // The conference and the online terminal are looked up directly rather than through LookUp, so
    // a failure writes these two lines and returns the lookup code.
    if (u16 w = CMcsConfHandle::GetConfAndMt(pchConfE164ID, cId, pchMtInfo, tMt, 1, nIndex, c.Func())) {
        c.Log("[%s] the Mt isn't usefully");
        c.Log("[%s] wRet: %u", w);
        return w;
    }
    return c.Done(c.GetSession().SpecSpeakerReq(cId, tMt), "[%s] wRet: %u");
}

u16 CMcsAdp::SetChairMan(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    CAdpCheck c("CMcsAdp::SetChairMan");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    LogMt(c, "[%s] pchConfE164ID: %s, MtAlias: %s, SubType: %d, McuIdx: %u\n", pchConfE164ID, pchMtInfo);
    // Only a local terminal can be chairman, and this is checked before the session.
    if (!IsLocalMt(pchMtInfo)) {
        c.Log("[%s] pchMtInfo is not MtType or pchMtInfo is not local!\n");
        return kErrChairNotLocal;
    }
    CConfId cId;
    TMt tMt;
    if (u16 w = c.SessionConfMt(pchConfE164ID, pchMtInfo, cId, tMt, 1, nIndex)) return w;
    return c.Done(c.GetSession().SpecChairmanReq(cId, tMt), "[%s] wRet: %u");
}

u16 CMcsAdp::KeyFrameReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byParam, int nIndex) {
    CAdpCheck c("CMcsAdp::KeyFrameReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    LogMt(c, "[%s]\npchConfE164ID: %s, MtAlias: %s, SubType:%d, McuIdx:%u \n", pchConfE164ID, pchMtInfo);
    // This member passes its own index and session options to the session check, unlike the
    // members that use its defaults.
    if (u16 w = c.Session(nIndex, CAdpCheck::kIndexBang, CAdpCheck::kSessionBang)) return w;
    CConfId cId;
    TMt tMt;
    if (u16 w = c.LookUp(CMcsConfHandle::GetConfAndMt(pchConfE164ID, cId, pchMtInfo, tMt, 1, nIndex, c.Func()),
                         "[%s] GetConfAndMt() error, wRet: %u")) {
        return w;
    }
    // As with SetMtVedioSrc, the code is returned directly and logged only on failure.
    const u16 wRet = c.GetSession().ReqMtIKeyCmd(cId, tMt, byParam);
    if (wRet != 0) c.Log("[%s]ReqMtIKey failed, wRet:%d\n", wRet);
    return wRet;
}

u16 CMcsAdp::SendDualStream(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bSend, int nIndex) {
    CAdpCheck c("CMcsAdp::SendDualStream");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    // The conference number is not logged here, only the terminal fields and bSend.
    if (u16 w = c.Session(nIndex)) return w;
    c.Log("[%s] pchMtAlias: %s, MtSubType: %d, McuIdx :%u, bSend: %d\n", Alias(pchMtInfo).c_str(),
          pchMtInfo->m_byMtSubType, pchMtInfo->m_wMcuIdx, bSend);
    CConfId cId;
    TMt tMt;
    if (u16 w = c.LookUp(CMcsConfHandle::GetConfAndMt(pchConfE164ID, cId, pchMtInfo, tMt, 1, nIndex, c.Func()),
                         "[%s][GetConfAndMt] wRet: %u")) {
        return w;
    }
    // bSend is narrowed to u8 before it goes to the session.
    return c.Done(c.GetSession().VcsAssignMtSendDualStream(cId, tMt, static_cast<u8>(bSend)),
                  "[%s][VcsAssignMtSendDualStream]wRet: %u");
}

u16 CMcsAdp::AddMixMemberCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    CAdpCheck c("CMcsAdp::AddMixMemberCmd");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    c.Log("[%s]pchE164ID: %s, MtAlias: %s, MtSubType:%d, McuIndx: %u\n", E164(pchConfE164ID).c_str(),
          Alias(pchMtInfo).c_str(), pchMtInfo->m_byMtSubType, pchMtInfo->m_wMcuIdx);
    // Only TYPE_MT entries can be mixed; any MCU entry is refused before the session check.
    if (pchMtInfo->m_byMtSubType != TYPE_MT) {
        c.Log("[%s] Mcu can't mix!\n");
        return kErrNotMtType;
    }
    CConfId cId;
    TMt tMt;
    if (u16 w = c.SessionConfMt(pchConfE164ID, pchMtInfo, cId, tMt, 1, nIndex, "[%s] GetConfAndMt error: %u")) return w;
    // A list of one terminal; the remaining arguments are fixed for every call from this member.
    const u16 wRet = c.GetSession().AddMixMemberCmd(cId, &tMt, 1, 0, 0, 1);
    if (wRet != 0) c.Log("[%s] wRet: %d", wRet);
    // Over is called for its logging only; its value is discarded and the session's code is
    // returned.
    c.Over();
    return wRet;
}

u16 CMcsAdp::RemoveMixMemberCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    CAdpCheck c("CMcsAdp::RemoveMixMemberCmd");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
    LogMt(c, "[%s]pchConfE164ID: %s, MtAlias: %s, MtSubType:%d, McuIndx: %u\n", pchConfE164ID, pchMtInfo);
    CConfId cId;
    TMt tMt;
    if (u16 w = c.SessionConfMt(pchConfE164ID, pchMtInfo, cId, tMt, 1, nIndex)) return w;
    // Removal uses the same list form with a count of 1 and, unlike adding, has no subtype check.
    return c.Done(c.GetSession().RemoveMixMemberCmd(cId, &tMt, 1), "[%s]wRet: %u");
}

u16 CMcsAdp::PauseRecReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int bRecordConf,
                         int nIndex) {
    // These three members differ only in the session call the lambda makes; the lambdas capture
    // nothing.
    return RecCtrl("CMcsAdp::PauseRecReq", pchConfE164ID, pchMtInfo, byVideoSrc, bRecordConf, nIndex,
                   [](CMcuSession& s, const CConfId& id, const TMt& t) { return s.PauseRecReq(id, t); });
}

u16 CMcsAdp::ResumeRecReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int bRecordConf,
                          int nIndex) {
    return RecCtrl("CMcsAdp::ResumeRecReq", pchConfE164ID, pchMtInfo, byVideoSrc, bRecordConf, nIndex,
                   [](CMcuSession& s, const CConfId& id, const TMt& t) { return s.ResumeRecReq(id, t); });
}

u16 CMcsAdp::StopRecReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int bRecordConf,
                        int nIndex) {
    return RecCtrl("CMcsAdp::StopRecReq", pchConfE164ID, pchMtInfo, byVideoSrc, bRecordConf, nIndex,
                   [](CMcuSession& s, const CConfId& id, const TMt& t) { return s.StopRecReq(id, t); });
}

u16 CMcsAdp::StartMtSee(const char* pchConfE164ID, DCTMtInfo* pchMtSrcInfo, u8 byMtSrcChan, DCTMtInfo* pchMtDstInfo,
                        u8 byMtDstChan, u8 byMode, int nIndex) {
    CAdpCheck c("CMcsAdp::StartMtSee");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtSrcInfo, "pchMtSrcInfo")) return w;
    if (u16 w = c.NullPtr(pchMtDstInfo, "pchMtDstInfo")) return w;
    c.Log("[%s]pchMtSrcInfo: MtAlias:%s, SubType: %d, McuIdx: %u\n", Alias(pchMtSrcInfo).c_str(),
          pchMtSrcInfo->m_byMtSubType, pchMtSrcInfo->m_wMcuIdx);
    c.Log("[%s]pchMtDstInfo: MtAlias:%s, SubType: %d, McuIdx: %u\n", Alias(pchMtDstInfo).c_str(),
          pchMtDstInfo->m_byMtSubType, pchMtDstInfo->m_wMcuIdx);
    c.Log("[%s]pchConfE164ID: %s,  byMtSrcChan: %u, byMtDstChan: %u, byMode: %u", E164(pchConfE164ID).c_str(),
          byMtSrcChan, byMtDstChan, byMode);
    // Only the destination must be a local terminal; the source may be a terminal behind another
    // MCU.
    if (!IsLocalMt(pchMtDstInfo)) {
        c.Log("[%s]Only local mt can be DstMt!\n");
        return kErrSeeDstNotLocal;
    }
    if (u16 w = c.Session(nIndex)) return w;
    TTarget t;
    // The source is resolved online in the conference copy, with the terminal failure log
    // suppressed so that this line tags the code as the source's.
    if (u16 w = TwoStep(c, pchConfE164ID, pchMtSrcInfo, 1, nIndex, t, "[%s] GetConf error", nullptr)) {
        c.Log("[%s][tMtSrc]wRet: %u", w);
        return w;
    }
    TMt tDst;
    // The destination is resolved in the same copy, so both TMts come from one snapshot of the
    // conference.
    if (u16 w = CMcsConfHandle::GetMtInfo(pchMtDstInfo, t.pcConf.get(), tDst, 1, nIndex, c.Func())) {
        c.Log("[%s][tMtDst]wRet: %u", w);
        return w;
    }
    c.Log("[%s] SrcMt And DstMT id is: %u and %u", t.tMt.GetMtId(), tDst.GetMtId());
    return c.Done(c.GetSession().StartMtSeeReq(t.Id(), t.tMt, tDst, byMode), "[%s]wRet: %u");
}

u16 CMcsAdp::StopMtSee(const char* pchConfE164ID, DCTMtInfo* pchMtDstInfo, u8 byMtSrcChan, u8 byMtDstChan, u8 byMode,
                       int nIndex) {
    CAdpCheck c("CMcsAdp::StopMtSee");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pchMtDstInfo, "pchMtDstInfo")) return w;
    c.Log("[%s]pchMtDstInfo: MtAlias:%s, SubType: %d, McuIdx: %u\n", Alias(pchMtDstInfo).c_str(),
          pchMtDstInfo->m_byMtSubType, pchMtDstInfo->m_wMcuIdx);
    c.Log("[%s]pchConfE164ID: %s, byMtSrcChan: %u, byMtDstChan: %u, byMode: %u", E164(pchConfE164ID).c_str(),
          byMtSrcChan, byMtDstChan, byMode);
    if (u16 w = c.Session(nIndex)) return w;
    TTarget t;
    // Here t.tMt holds the destination terminal, the only one this request names.
    if (u16 w = TwoStep(c, pchConfE164ID, pchMtDstInfo, 1, nIndex, t, "[%s] GetConf error", nullptr)) {
        c.Log("[%s][tMtSrc]wRet: %u", w);
        return w;
    }
    return c.Done(c.GetSession().StopMtSeeReq(t.Id(), t.tMt, byMode), "[%s]wRet: %u");
}

u16 CMcsAdp::SendMsgCmd(const char* pchConfE164ID, DCTMtInfo* ptMtList, u16 wMtNum, const char* pMsgContent,
                        u8 byMsgType, u8 byRate, u8 byTimes, int nIndex) {
    CAdpCheck c("CMcsAdp::SendMsgCmd");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(pMsgContent, "pMsgContent")) return w;
    // The text is read up to one byte past the longest the MCU takes: enough to refuse it,
    // and a text of 64 KiB or more cannot wrap a 16-bit length back under the limit.
    const size_t nLen = strnlen(pMsgContent, kMsgTextMax + 1);
    c.Log("[%s] pchConfE164ID: %s, wMtNum: %d, pMsgContent.length: %d, byMsgType: %d,  byRate: %d, byTimes: %d\n",
          E164(pchConfE164ID).c_str(), wMtNum, static_cast<int>(nLen), byMsgType, byRate, byTimes);
    // A count without a list would be read from nowhere.
    if (ptMtList == nullptr && wMtNum > 0) return c.NullPtr(ptMtList, "ptMtList");
    auto pcConf = std::make_unique<CConf>();
    // The conference is needed before the count can be checked against its terminal number.
    if (u16 w = c.SessionConf(pchConfE164ID, *pcConf, nIndex)) return w;
    // The accepted range is 1 to 254, so both 0 and 255 are refused.
    if (byTimes < 1 || byTimes > 254) {
        c.Log("[%s] roll time is less than 1 or more than 255");
        return kErrRollTimes;
    }
    // The count must be between 1 and the conference's terminal count; with 6 terminals, a count
    // of 7 is refused.
    if (wMtNum == 0 || wMtNum > pcConf->GetMtNum()) {
        c.Log("[%s] Send Msg failed, Mt num is not appropriate");
        return kErrMsgMtCount;
    }
    if (nLen > kMsgTextMax) {
        c.Log("[%s] Send Msg failed, length of msg is too long");
        return kErrMsgTooLong;
    }
    auto pcMsg = std::make_unique<CRollMsg>();
    FillRollMsg(*pcMsg, byMsgType, byTimes, byRate, pMsgContent, nLen);
    // The message record is built before the list is resolved, and ResolveList logs each entry as
    // it goes.
    const std::vector<TMt> vecMt = ResolveList(c, ptMtList, wMtNum, *pcConf, nIndex, "[%s] wLoop:%d, wRet: %d\n");
    // Any dropped entry fails the whole send. With three entries and one empty alias, two TMts
    // come back and kErrMsgMtNum is returned.
    if (vecMt.size() != wMtNum) {
        c.Log("[%s] send Msg failed, Mt num is not appropriate");
        return kErrMsgMtNum;
    }
    // The full wMtNum is passed, which equals the vector size after the check above.
    return c.Done(c.GetSession().SendMsgCmd(pcConf->m_tConfInfo.m_cConfId, vecMt.data(), wMtNum, *pcMsg));
}

u16 CMcsAdp::StopMsgCmd(const char* pchConfE164ID, DCTMtInfo* ptMtList, u16 wMtNum, int nIndex) {
    CAdpCheck c("CMcsAdp::StopMsgCmd");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s] pchConfE164ID: %s, wMtNum: %u", E164(pchConfE164ID).c_str(), wMtNum);
    if (ptMtList == nullptr && wMtNum > 0) return c.NullPtr(ptMtList, "ptMtList");
    auto pcConf = std::make_unique<CConf>();
    if (u16 w = c.SessionConf(pchConfE164ID, *pcConf, nIndex)) return w;
    auto pcMsg = std::make_unique<CRollMsg>();
    // A stop is an empty message: type 0, one roll and rate 5, with both length fields equal to
    // the head size.
    FillRollMsg(*pcMsg, 0, 1, 5, nullptr, 0);
    // This runs after the message is built; the same bounds apply as in SendMsgCmd, but the
    // resolved count is not checked afterwards.
    if (wMtNum == 0 || wMtNum > pcConf->GetMtNum()) {
        c.Log("[%s] Mt num is 0, or Mt Num is more than Mt Num of Conf");
        return kErrMsgMtCount;
    }
    // Whatever could be resolved, none included: the stop still goes out.
    const std::vector<TMt> vecMt = ResolveList(c, ptMtList, wMtNum, *pcConf, nIndex, "[%s] wRet: %d");
    int nFailed = 0;
    // The same empty message goes out three times with head type 2, then 0, then 1, and only the
    // type byte changes between sends.
    for (u8 byType : {2, 0, 1}) {
        pcMsg->m_abyHead[0] = byType;
        const u16 wRet = c.GetSession().SendMsgCmd(pcConf->m_tConfInfo.m_cConfId, vecMt.data(),
                                                   static_cast<u16>(vecMt.size()), *pcMsg);
        if (wRet != 0) {
            c.Log("[%s] wRet: %d", wRet);
            ++nFailed;
        }
    }
    // Only when all three sends fail is kErrStopMsg returned; one or two failures are logged and
    // still end in Over.
    if (nFailed == 3) {
        c.Log("[%s] Stop Msg failed!");
        return kErrStopMsg;
    }
    return c.Over();
}

namespace {

// The first existing, online device of that exact name, by index.
IRecDvc* FindRecorder(CRecorderMgr& cMgr, const std::string& strName) {
    // The count is a u8, so at most 255 devices are scanned, in index order.
    const u8 byNum = cMgr.GetNum();
    for (u8 i = 0; i < byNum; ++i) {
        IRecDvc* p = cMgr.GetRecDvc(i);
        // Missing and offline devices are passed over, so an offline device with the wanted name
        // never matches.
        if (p == nullptr || !p->IsOnline()) continue;
        const char* pszAlias = p->GetAlias();
        // The name must match exactly; a device with a null alias is skipped.
        if (pszAlias != nullptr && strName == pszAlias) return p;
    }
    return nullptr;
}

// Two track counts among the pairs of the two stereo-capable types mean the conference
// offers a choice: the recording takes the main type and the first pair's count.
TAudioTypeDesc RecAudio(const CConf& cConf) {
    // If the conference offers no choice, the recording gets type 255 with one track.
    TAudioTypeDesc t{255, 1};
    const TAudioTypeDesc* pt = cConf.m_tConfInfoEx.m_atAudioTypeDesc;
    bool bMono = false;
    bool bOther = false;
    // At most four descriptors are read, stopping at the first whose type is 255.
    for (int i = 0; i < 4 && pt[i].m_byAudioMediaType != 255; ++i) {
        if (pt[i].m_byAudioMediaType != 102 && pt[i].m_byAudioMediaType != 103) continue;
        if (pt[i].m_byAudioTrackNum == 1) {
            bMono = true;
        } else {
            bOther = true;
        }
    }
    // Only a mix forces the choice: one 102 entry with one track and one 103 entry with two tracks
    // set both flags. The track count is then taken from the first descriptor, whatever its type.
    if (bMono && bOther) {
        t.m_byAudioMediaType = cConf.m_tConfInfo.m_tCapSupport.m_byMainAudioType;
        t.m_byAudioTrackNum = pt[0].m_byAudioTrackNum;
    }
    return t;
}

}  // namespace

u16 CMcsAdp::StartRecReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, const char* pchRecName,
                         const char* pchFileName, u8 byPublishMode, int bRecDual, int bRecordConf, int nIndex) {
    CAdpCheck c("CMcsAdp::StartRecReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    // The terminal record is needed only when a single terminal is recorded; in a conference
    // recording pchMtInfo may be null and is not logged.
    if (bRecordConf == 0) {
        if (u16 w = c.NullPtr(pchMtInfo, "pchMtInfo")) return w;
        LogMt(c, "[%s]pchConfE164ID: %s, MtAlias: %s, SubType: %d, McuIdx:%u\n", pchConfE164ID, pchMtInfo);
    }
    if (u16 w = c.NullPtr(pchRecName, "pchRecName")) return w;
    if (u16 w = c.NullPtr(pchFileName, "pchFileName")) return w;
    // The index is checked before the strings are read for the log, and usability only after
    // logging.
    if (u16 w = c.Index(nIndex)) return w;
    const std::string strRec = DcText(pchRecName, kAliasField);
    // One byte less than achFile is asked for, so if DcText keeps to that bound, the zero-filled
    // array still ends in a zero byte after the copy.
    std::string strFile = DcText(pchFileName, kRecFileField - 1);
    c.Log("[%s]pchConfE164ID: %s,  pchRecName: %s, pchFileName: %s,byPublishMode: %u, bRecDual:%d, bRecordConf:%d\n",
          E164(pchConfE164ID).c_str(), strRec.c_str(), strFile.c_str(), byPublishMode, bRecDual, bRecordConf);
    if (u16 w = c.Usable(nIndex)) return w;
    TTarget t;
    // The conference is fetched directly rather than through SessionConf, since the session checks
    // were made one by one above.
    if (u16 w = c.LookUp(CMcsConfHandle::GetConf(pchConfE164ID, *t.pcConf, nIndex))) return w;
    if (bRecordConf == 1) {
        t.tMt = ZeroMt();
    } else if (u16 w = c.LookUp(CMcsConfHandle::GetMtInfo(pchMtInfo, t.pcConf.get(), t.tMt, 1, nIndex, c.Func()))) {
        return w;
    }

    CRecorderMgr cMgr;
    // The recorder list is taken from the session for each request and searched by the name given.
    c.GetSession().GetRecorderMgr(&cMgr);
    IRecDvc* pcDvc = FindRecorder(cMgr, strRec);
    if (pcDvc == nullptr) {
        c.Log("[%s]Rec is not exist!\n");
        return kErrNoRec;
    }
    TMt tRecorder;
    // Exactly one of tRecorder and tVrs is filled from the device tag; the other stays null or
    // zeroed, as the device type decides.
    tRecorder.SetNullAll();
    TMtAlias tVrs;
    memset(&tVrs, 0, sizeof tVrs);
    const UDvcTag tTag = pcDvc->GetDvcTag();
    if (pcDvc->GetType() == emRecPlayDvc) {
        tRecorder = tTag.m_tMt;
        // For a record-and-play device, the tag's terminal is sent with its main and sub types
        // overridden.
        tRecorder.SetMainType(3);
        tRecorder.SetSubType(0);
    } else {
        tVrs = tTag.m_tAlias;
    }

    const TConfInfo& tInfo = t.pcConf->m_tConfInfo;
    tagRecParam tParam;
    ZeroRecord(tParam);
    TRecStartPara& p = tParam.m_tRecStartPara;
    p.m_byPublishMode = byPublishMode;
    // Main video and audio are always recorded; the bit rates are left to the recorder.
    p.m_byIsRecMainVideo = 1;
    p.m_byIsRecMainAudio = 1;
    // Dual stream is requested only when asked for and when the conference's main media type is
    // not kMediaNoDual; otherwise it stays 0.
    p.m_byIsRecDStream = (bRecDual != 0 && tInfo.m_tCapSupport.m_byMainMediaType != kMediaNoDual) ? 1 : 0;
    // Main video and the dual stream cap get the same fixed values; with a bit rate of 0 the rate
    // is left to the recorder.
    tParam.m_tMainVideoCap.m_wBitRate.Set(0);
    tParam.m_tMainVideoCap.m_byMediaType = 255;
    tParam.m_tMainVideoCap.m_byResolution = 3;
    tParam.m_tMainVideoCap.m_byFrameRate = 0;
    tParam.m_byReserved = 255;
    TVideoStreamCap tDsCap;
    tDsCap.m_wBitRate.Set(0);
    tDsCap.m_byMediaType = 255;
    tDsCap.m_byResolution = 3;
    tDsCap.m_byFrameRate = 0;
    // Audio comes from the conference's descriptor table through RecAudio, so it matches what the
    // conference offers.
    const TAudioTypeDesc tAudio = RecAudio(*t.pcConf);
    char achFile[kRecFileField] = {};
    memcpy(achFile, strFile.data(), strFile.size());

    // Record mode, publish level, low stream and both bit rates are printed as ZeroRecord left
    // them, since nothing above sets them.
    StaticLog("m_byRecMode:        %d\n", p.m_byRecMode);
    StaticLog("m_byPublishMode:    %d\n", p.m_byPublishMode);
    StaticLog("m_byPublishLevel:   %d\n", p.m_byPublishLevel);
    StaticLog("m_byIsRecMainVideo: %d\n", p.m_byIsRecMainVideo != 0 ? 1 : 0);
    StaticLog("m_byIsRecMainAudio: %d\n", p.m_byIsRecMainAudio != 0 ? 1 : 0);
    StaticLog("m_byIsRecLowStream: %d\n", p.m_byIsRecLowStream != 0 ? 1 : 0);
    StaticLog("m_byIsRecDStream:   %d\n", p.m_byIsRecDStream != 0 ? 1 : 0);
    StaticLog("m_wRecBitrate:      %d\n", p.m_wRecBitrate.Get());
    StaticLog("m_wSecRecBitrate:   %d\n", p.m_wSecRecBitrate.Get());

    // Session, conference id, terminal or zero TMt, recorder, parameters, dual-stream cap, audio,
    // file name and the device alias all go out in one request.
    return c.Done(c.GetSession().StartRecReq(t.Id(), t.tMt, tRecorder, tParam, tDsCap, tAudio, achFile, tVrs),
                  "[%s]wRet: %u");
}
