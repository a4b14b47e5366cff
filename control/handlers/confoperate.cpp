// Conference-operation handlers.
#include "control/handlers/confoperate.h"

#include <string.h>

#include <algorithm>

#include "control/handlers/handler_frame.h"
#include "control/model/model_print.h"

using namespace handler_frame;

namespace {

constexpr const char* kClass = "CConfOperateMsgDeal";
const TFamily kFamilyPoint{kClass, CMcuSession::s_bPrtConfMsg, kPoint};

// "==========<name> 结构体==========\n" (GBK).
void Header(const char* pszName) { PrintAlways("==========%s \275\341\271\271\314\345==========\n", pszName); }

void LogAttrb(const TConfAttrb& a) {
    StaticLog("\nConfAttrb:\n");
    StaticLog("m_byOpenMode: %d\n", a.m_byOpenMode);
    StaticLog("m_byEncryptMode: %d\n", a.m_byEncryptMode);
    StaticLog("m_byMulticastMode: %d\n", a.m_byMulticastMode);
    StaticLog("m_dwMulticastIp: 0x%x\n", a.m_dwMulticastIp.Get());
    StaticLog("m_wMulticastPort: %d\n", a.m_wMulticastPort.Get());
    StaticLog("m_byDataMode: %d\n", a.m_byDataMode);
    StaticLog("m_byReleaseMode: %d\n", a.m_byReleaseMode);
    StaticLog("m_byVideoMode: %d\n", a.m_byVideoMode);
    StaticLog("m_byCascadeMode: %d\n", a.m_byCascadeMode);
    StaticLog("m_byPrsMode: %d\n", a.m_byPrsMode);
    StaticLog("m_byHasTvWallModule: %d\n", a.m_byHasTvWallModule);
    StaticLog("m_byHasVmpModule: %d\n", a.m_byHasVmpModule);
    StaticLog("m_byDiscussConf: %d\n", a.m_byDiscussConf);
    StaticLog("m_byUseAdapter: %d\n", a.m_byUseAdapter);
    StaticLog("m_bySpeakerSrc: %d\n", a.m_bySpeakerSrc);
    StaticLog("m_bySpeakerSrcMode: %d\n", a.m_bySpeakerSrcMode);
    StaticLog("m_byMulcastLowStream: %d\n", a.m_byMulcastLowStream);
    StaticLog("m_byAllInitDumb: %d\n", a.m_byAllInitDumb);
    StaticLog("m_byUniformMode: %d\n", a.m_byUniformMode);
    StaticLog("m_byDualMode: %d\n", a.m_byDualMode);
    StaticLog("m_bySatDCastMode: %d\n", a.m_bySatDCastMode);
    StaticLog("m_dwSatDCastIp: 0x%x\n", a.m_dwSatDCastIp.Get());
    StaticLog("m_wSatDCastPort: %d\n", a.m_wSatDCastPort.Get());
}

void LogStatus(const TConfStatus& s) {
    StaticLog("\nConfStatus:\n");
    StaticLog("Chairman: [%d,%d]\tSpeaker:[%d,%d]\tVmpMode:%d\tTWVmpMode:%d\tMixerMode:%d\t",
              s.m_tChairman.GetMcuIdx(), s.m_tChairman.GetMtId(), s.m_tSpeaker.GetMcuIdx(), s.m_tSpeaker.GetMtId(),
              s.m_tVMPParam.m_byVMPMode, s.m_byTvWallVmpMode, s.m_tMixParam.m_byMixMode);
}

}  // namespace

void CConfOperateMsgDeal::DumpConfInfo(const TConfInfo& t) {
    Header("TConfInfo");
    t.Print();
    Header("TConfAttrb");
    LogAttrb(t.m_tConfAttrb);
    Header("TCapSupport");
    conf_print::LogCapSupport(t);
    Header("TCapSupportEx");
    conf_print::LogCapSupportEx(t);
    Header("TConfStatus");
    LogStatus(t.m_tStatus);
    Header("TConfAttrbEx");
    conf_print::LogAttrbEx(t);
}

// The update decides whether the record is kept (console kind, take mode, room in the
// table) and stages the report.
void CConfOperateMsgDeal::OnTemSchConfInfoNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(kFamilyPoint.m_bySwitch, kClass, m.GetEventId(), kPoint);
    if (CMcuSession::s_bPrtMcuMsgBody.load()) {
        // A short body is dumped zero-padded, never with what an earlier message left.
        TConfInfo tInfo;
        memset(static_cast<void*>(&tInfo), 0, sizeof tInfo);
        memcpy(static_cast<void*>(&tInfo), m.GetMsgBody(), std::min<u32>(m.GetMsgBodyLen(), sizeof tInfo));
        DumpConfInfo(tInfo);
    }
    if (s->UpdateTemSchInfo(m, p) != 0) s->NotifUI(MCS_DISP_TEMSCHCONFINFO_NOTIF, p);
}

void CConfOperateMsgDeal::BindRows() {
    BindServRow(kClass, "OnTemSchConfInfoNotif", OnTemSchConfInfoNotif);
}
