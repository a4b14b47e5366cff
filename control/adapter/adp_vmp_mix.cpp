// Member lists handed to the MCU: starting and changing a picture composition from the
// application's DCTVMPParam, and adding chosen terminals to the conference's mixing.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/adapter/pelmodlladp.h"
#include "control/model/model_print.h"
#include "control/session/mcu_session.h"
#include "hux/include/hux.h"

namespace {

constexpr size_t kAliasField = 128;
constexpr u8 kVmpLogLevel = 4;
constexpr u16 kVmpLogModule = 106;
#define DC_FULL_COLON "\xA3\xBA"

std::string Alias(const DCTMtInfo& t) { return DcText(t.m_achMtAlias, kAliasField); }

// The member indices logged are those below the style's 20-member count, then 20 up to its
// 25-member count. For a style whose two counts are 16 and 25, indices 0–15 and 20–24 are printed.
void LogVmpParam(const TVMPParam_25Mem& p) {
    ModelLogPrint(kVmpLogLevel, kVmpLogModule, "\nVMPParam:\n");
    ModelLogPrint(kVmpLogLevel, kVmpLogModule, "m_byVMPAuto: %d\n", p.m_byVMPAuto);
    ModelLogPrint(kVmpLogLevel, kVmpLogModule, "m_byVMPBrdst: %d\n", p.m_byVMPBrdst);
    ModelLogPrint(kVmpLogLevel, kVmpLogModule, "m_byVMPStyle: %d\n", p.m_byVMPStyle);
    ModelLogPrint(kVmpLogLevel, kVmpLogModule, "m_byVmpSchemeId: %d\n", p.m_byVmpSchemeId);
    ModelLogPrint(kVmpLogLevel, kVmpLogModule, "m_byRimEnabled: %d\n", p.m_byRimEnabled);
    ModelLogPrint(kVmpLogLevel, kVmpLogModule, "m_byVMPMode: %d\n", p.m_byVMPMode);
    ModelLogPrint(kVmpLogLevel, kVmpLogModule, "m_byVMPBatchPoll :%d\n", p.m_byVMPBatchPoll);
    ModelLogPrint(kVmpLogLevel, kVmpLogModule, "m_byVMPSeeByChairman : %d\n", p.m_byVMPSeeByChairman);
    auto member = [&](u8 i) {
        const TVMPMember& m = p.m_atVMPMember[i];
        ModelLogPrint(kVmpLogLevel, kVmpLogModule, "VMP member %d: (%d,%d), Type-%d\n", i, m.m_tMt.GetMcuIdx(),
                      m.m_tMt.GetMtId(), m.m_byMemberType);
    };
    const u8 byNum20 = VmpStyleMemberNum(p.m_byVMPStyle, 20);
    const u8 byNum25 = VmpStyleMemberNum(p.m_byVMPStyle, 25);
    for (u8 i = 0; i < byNum20; ++i) member(i);
    for (u8 i = 20; i < byNum25; ++i) member(i);
}

}  // namespace

u16 CMcsAdp::GetVmpParam(const char* pszFunc, const char* pchConfE164ID, DCTVMPParam tParam, CConfId& cConfId,
                         TVMPParam_25Mem& tVmpParam, int nIndex) {
    CAdpCheck c(pszFunc);
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s]pchConfE164ID: %s, m_byVmpBrst: %u, m_byVmpAuto: %u, m_byVmpStyle: %u",
          DcText(pchConfE164ID, 17).c_str(), tParam.m_byVmpBrst, tParam.m_byVmpAuto, tParam.m_byVmpStyle);
    CConf cConf;
    if (u16 w = c.LookUp(CMcsConfHandle::GetConf(pchConfE164ID, cConf, nIndex), "[%s] wRet: %d")) return w;
    // Every DC_MAX_VMP_MEMBER slot is written, so the param carries no leftover members from the
    // caller.
    ZeroRecord(tVmpParam);
    u8 byConfIdx = 0;  // of the last terminal the look-up wrote
    for (int i = 0; i < DC_MAX_VMP_MEMBER; ++i) {
        const DCTVmpMember& e = tParam.atMtInfo[i];
        const std::string strAlias = Alias(e.m_tMtInfo);
        c.Log("[%s] Mt[%d] Alias: %s, MtSubType:%d, McuType:%u\n", i, strAlias.c_str(), e.m_tMtInfo.m_byMtSubType,
              e.m_tMtInfo.m_wMcuIdx);
        TVMPMember& m = tVmpParam.m_atVMPMember[i];
        bool bResolved = false;
        if (strAlias.empty()) {
            c.Log("[%s] atMtInfo[%d]: %s is used, but it't len is zero, it's a close mt!\n", i, strAlias.c_str());
        } else {
            TMt tMt;
            const u16 w = CMcsConfHandle::GetMtInfo(&e.m_tMtInfo, &cConf, tMt, 1, nIndex, c.Func());
            c.Log("[%s]wRet: %u, achMtInfo: %s", w, strAlias.c_str());
            if (w != 0) {
                c.Log("[%s] atMtInfo[%d]: %s is used, but can't get tMt from conf, so make it close mt!\n", i,
                      strAlias.c_str());
            } else {
                // This conference index carries forward. An unresolved slot takes the index of the
                // last slot that resolved before it, or 0 if none has.
                byConfIdx = tMt.GetConfIdx();
                // The requested member type is kept only for an MCU or a nonzero terminal id, and
                // only with a valid MCU index. Otherwise it becomes 0.
                const bool bKeepType =
                    (tMt.GetMainType() == TYPE_MCU || tMt.GetMtId() != 0) && tMt.GetMcuIdx() != INVALID_MCUIDX;
                m.m_tMt = tMt;
                // A resolved terminal is always sent with main type TYPE_MT and subtype 0,
                // whatever the look-up returned.
                m.m_tMt.SetMainType(TYPE_MT);
                m.m_tMt.SetSubType(0);
                m.m_byMemberType = bKeepType ? e.m_byMemberType : 0;
                bResolved = true;
            }
        }
        if (!bResolved) {
            m.m_tMt.SetNull();
            m.m_tMt.SetMainType(TYPE_MT);
            m.m_tMt.SetConfIdx(byConfIdx);
            m.m_byMemberType = 0;
        }
        m.m_byMemStatus = 0;
    }
    tVmpParam.m_byVMPAuto = tParam.m_byVmpAuto;
    tVmpParam.m_byVMPBrdst = tParam.m_byVmpBrst;
    tVmpParam.m_byVMPStyle = tParam.m_byVmpStyle;
    // The scheme and mode are fixed here rather than taken from DCTVMPParam, so the caller cannot
    // change them.
    tVmpParam.m_byVmpSchemeId = 0;
    tVmpParam.m_byVMPMode = 1;
    cConfId = cConf.m_tConfInfo.m_cConfId;
    return 0;
}

u32 CMcsAdp::StartVmpReq(const char* pchConfE164ID, const DCTVMPParam& tParam, int nIndex) {
    CAdpCheck c("CMcsAdp::StartVmpReq");
    // The session is checked before GetVmpParam, so the conference look-up never runs on an
    // unusable slot.
    if (u16 w = c.Session(nIndex)) return w;
    CConfId cId;
    TVMPParam_25Mem tVmp;
    ZeroRecord(tVmp);
    if (u16 w = GetVmpParam(c.Func(), pchConfE164ID, tParam, cId, tVmp, nIndex)) {
        c.Log("[%s] GetVmpParam error");
        return w;
    }
    return c.Done(c.GetSession().StartVmpReq(cId, tVmp, 0));
}

u32 CMcsAdp::ChgVmpParamReq(const char* pchConfE164ID, const DCTVMPParam& tParam, int nIndex) {
    CAdpCheck c("CMcsAdp::ChgVmpParamReq");
    if (u16 w = c.Session(nIndex)) return w;
    CConfId cId;
    TVMPParam_25Mem tVmp;
    ZeroRecord(tVmp);
    if (u16 w = GetVmpParam(c.Func(), pchConfE164ID, tParam, cId, tVmp, nIndex)) {
        c.Log("[%s] GetVmpParam error");
        return w;
    }
    // The print runs only when HuxPrintf is bound. The full member log that follows runs either
    // way.
    if (auto print = HUX_BOUND(HuxPrintf)) print(1, 0, "[%s] ChgVmpParamReq\n", c.Func());
    LogVmpParam(tVmp);
    return c.Done(c.GetSession().ChgVmpParamReq(cId, tVmp, 0));
}

u32 CMcsAdp::StartPartMixReq(const char* pchConfE164ID, DCTMtInfo* ptMtList, u8 byMtNum, int bBroadcast,
                             int nIndex) {
    CAdpCheck c("CMcsAdp::StartPartMixReq");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s] pchConfE164ID: %s, byMtNum: %d, bBoadcast: %d", DcText(pchConfE164ID, 17).c_str(), byMtNum,
          bBroadcast);
    // A count without a list would be read from nowhere.
    if (byMtNum > 0) {
        if (u16 w = c.NullPtr(ptMtList, "ptMtList")) return w;
    }
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    // At least one entry: the session reads the first member of a new mix.
    std::vector<TMt> vecMt(std::max<size_t>(byMtNum, 1));
    u32 dwNum = 0;
    // Entries with an empty alias, a subtype other than TYPE_MT or a failed look-up are skipped.
    // Resolved terminals are packed at the front of vecMt in list order.
    for (int i = 0; i < byMtNum; ++i) {
        const DCTMtInfo& e = ptMtList[i];
        if (e.m_achMtAlias[0] == '\0') continue;
        c.Log("[%s] Mt[%d] MtAlias: %s, MtSubType: %d, McuIdx" DC_FULL_COLON "%u\n", i, Alias(e).c_str(),
              e.m_byMtSubType, e.m_wMcuIdx);
        if (e.m_byMtSubType != TYPE_MT) {
            c.Log("[%s] Mcu can't mix!\n");
            continue;
        }
        if (u16 w = CMcsConfHandle::GetMtInfo(&e, &cConf, vecMt[dwNum], 1, nIndex, c.Func())) {
            c.Log("[%s] wRet: %d", w);
            continue;
        }
        ++dwNum;
    }
    // Any skipped entry makes dwNum smaller than byMtNum, so a single bad terminal rejects the
    // whole mix. With byMtNum 0, dwNum 0 passes and the command carries no members.
    if (dwNum < byMtNum) {
        c.Log("[%s] Mt number is not appropriate");
        return DC_ERR_MT_NUM;
    }
    // Broadcasting the mix is the MCU's choice: the command is the same.
    return c.Done(c.GetSession().AddMixMemberCmd(cConf.m_tConfInfo.m_cConfId, vecMt.data(), dwNum, 0, 0, 0));
}
