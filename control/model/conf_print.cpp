// Prints of the conference record and its information record.  Passwords never reach the
// log or the console: they are shown as "******".
#include <stdio.h>

#include <string>

#include "control/model/call_addr.h"
#include "control/model/conf_record.h"
#include "control/model/model_print.h"

namespace {

constexpr const char kHiddenPassword[] = "******";

std::string Text(const char* pch, size_t nWidth) { return std::string(pch, strnlen(pch, nWidth)); }

void LogTime(const TZavTime& t) {
    StaticLog("%d-%d-%d %d:%d:%d\n", t.m_wYear.Get(), t.m_byMonth, t.m_byDay, t.m_byHour, t.m_byMinute, t.m_bySecond);
}

std::string Num(int n) { return std::to_string(n); }

// H.264 frame rates above 128 carry 128 plus the rate.
int FrameRate(u8 byMediaType, u8 byFrameRate) {
    return byMediaType == 106 && byFrameRate > 128 ? byFrameRate - 128 : byFrameRate;
}

void LogCapRow(const char* pszName, u8 byType, u8 byRes, u8 byFps, u16 wBitRate, const std::string& sH239,
               const std::string& sAudio) {
    StaticLog("%11s | %4s %6s %6s %7s %5s %5s | %5s\n", pszName, Num(byType).c_str(), Num(byRes).c_str(),
              Num(FrameRate(byType, byFps)).c_str(), Num(wBitRate & 0x7FFF).c_str(), sH239.c_str(),
              Num((wBitRate >> 15) & 1).c_str(), sAudio.c_str());
}

const char* FecName(u8 byType, char (&achBuf)[32]) {
    switch (byType) {
        case 0: return "NONE";
        case 1: return "RAID5";
        case 2: return "RAID6";
        default: snprintf(achBuf, sizeof achBuf, "WRONG VALUE<%d>", byType); return achBuf;
    }
}

}  // namespace

namespace conf_print {

void LogCapSupport(const TConfInfo& t) {
    const TCapSupport& c = t.m_tCapSupport;
    static constexpr char kDashes[] = "------------------------------------------------------\n";
    StaticLog("m_tCapSupport:\n");
    StaticLog("%s", kDashes);
    StaticLog("%11s |              Video               | \n", "");
    StaticLog("%11s |----------------------------------| %5s\n", "", "Audio");
    StaticLog("%11s | %4s %6s %6s %7s %5s %5s |\n", "", "type", "Res", "Fps", "MaxBate", "H.329", "HP");
    StaticLog("%s", kDashes);
    LogCapRow("Main Cap", c.m_byMainMediaType, c.m_byMainResolution, c.m_byMainFrameRate, c.m_wMainBitRate.Get(),
              "NULL", Num(c.m_byMainAudioType));
    LogCapRow("Second Cap", c.m_bySecMediaType, c.m_bySecResolution, c.m_bySecFrameRate, c.m_wSecBitRate.Get(),
              "NULL", Num(c.m_bySecAudioType));
    LogCapRow("Double Cap", c.m_byDStreamMediaType, c.m_byDStreamResolution, c.m_byDStreamFrameRate,
              c.m_wDStreamBitRate.Get(), Num(c.m_byIsH239 != 0 ? 1 : 0), "NULL");
    StaticLog("%s", kDashes);
    StaticLog("Other feather support : ");
    StaticLog(" MMcu : %d  T120 : %d  H224 : %d  Encrypt : %d\n\n", c.m_byMMcu, c.m_byT120, c.m_byH224, c.m_byEncrypt);
}

void LogCapSupportEx(const TConfInfo& t) {
    const TCapSupportEx& e = t.m_tCapSupportEx;
    char achFec[32];
    StaticLog("m_tCapSupportEx: \n");
    StaticLog("FECType:\n");
    StaticLog("\tVideo\t\t:%s\n", FecName(e.m_byVideoFECType, achFec));
    StaticLog("\tAudio\t\t:%s\n", FecName(e.m_byAudioFECType, achFec));
    StaticLog("\tDVideo\t\t:%s\n", FecName(e.m_byDVideoFECType, achFec));
    StaticLog("TSecDSCap:\n");
    StaticLog("\tMediaType\t:%d\n", e.m_bySecDSMediaType);
    StaticLog("\tBitRate\t\t:%d\n", e.m_wSecDSBitRate.Get());
    StaticLog("\tResolution\t:%d\n", e.m_bySecDSResolution);
    StaticLog("\tFrameRate\t:%d\n", e.m_bySecDSFrameRate);
}

void LogAttrbEx(const TConfInfo& t) {
    const TConfAttrbEx& x = t.m_tConfAttrbEx;
    const TConfAutoRecAttrb& r = x.m_tAutoRecAttrb;
    StaticLog("m_tConfAttrbEx: \n");
    StaticLog("m_bySatDCastChnl: %d\n", x.m_bySatDCastChnl);
    StaticLog("Conf Auto Rec Attrib:\n");
    StaticLog("m_byAutoRec: %d\n", r.m_byAutoRec);
    if (r.m_byAutoRec == 1) {
        StaticLog("m_byRecEqpId: %d\n", r.m_byRecEqpId);
        StaticLog("m_byWeekdays: 0x%x\n", r.m_byWeekdays);
        StaticLog("m_tTimeStart: ");
        LogTime(r.m_tTimeStart);
        StaticLog("m_tTimeEnd: ");
        LogTime(r.m_tTimeEnd);
        const TRecStartPara& p = r.m_tRecParam;
        StaticLog("m_tRecParam: \n");
        StaticLog("m_byRecMode:        %d\n", p.m_byRecMode);
        StaticLog("m_byPublishMode:    %d\n", p.m_byPublishMode);
        StaticLog("m_byPublishLevel:   %d\n", p.m_byPublishLevel);
        StaticLog("m_byIsRecLowStream: %d\n", p.m_byIsRecLowStream);
        StaticLog("m_byIsRecMainVideo: %d\n", p.m_byIsRecMainVideo);
        StaticLog("m_byIsRecMainAudio: %d\n", p.m_byIsRecMainAudio);
        StaticLog("m_byIsRecDStream:   %d\n", p.m_byIsRecDStream);
        StaticLog("m_wRecBitrate:      %d\n", p.m_wRecBitrate.Get());
        StaticLog("m_wSecRecBitrate:   %d\n", p.m_wSecRecBitrate.Get());
    }
    StaticLog("m_byVmpAutoAdapte:  %d\n", x.m_byVmpAutoAdapte);
    StaticLog("m_byOverrunPolicy:  %s\n", x.m_byOverrunPolicy == 1 ? "Auto Stop" : "Switch to Mix");
    StaticLog("GK Charge User Name: %s, Pwd: %s\n", Text(x.m_achGKUsrName, sizeof x.m_achGKUsrName).c_str(),
              kHiddenPassword);
    StaticLog("m_byConfLevel:      %d\n", x.m_byConfLevel);
    StaticLog("m_byRealSatConf:    %d\n", x.m_byRealSatConf);
    StaticLog("m_dwSndSpyBandWidth:    %d\n", x.m_dwSndSpyBandWidth.Get());
    StaticLog("m_byIsSupportMultiSpy:    %d\n", x.m_byIsSupportMultiSpy);
    StaticLog("Has ConfEx info :    %d\n", (x.m_byFlags >> 3) & 1);
    StaticLog("IsSupportAutoVac:    %d\n", (x.m_byFlags >> 4) & 1);
}

}  // namespace conf_print

void TConfInfo::Print() const {
    StaticLog("\nConfInfo:\n");
    std::string sId;
    char achHex[3];
    for (u8 by : m_cConfId.m_abyConfId) {
        snprintf(achHex, sizeof achHex, "%.2x", by);
        sId += achHex;
    }
    StaticLog("m_cConfId: ");
    StaticLog("%s\n", sId.c_str());
    StaticLog("m_byUsrGrpId: %d\n", m_byUsrGrpId);
    StaticLog("\nm_tStartTime: ");
    LogTime(m_tStartTime);
    const TCapSupport& c = m_tCapSupport;
    StaticLog("Duration: %d  BitRate: %d  SecBitRate: %d  DcsBitRate:%d  VideoFormat: %d  TalkHoldTime: %d  "
              "DStreamScale: %d IsSupportHP: %d\n\n",
              m_wDuration.Get(), m_wBitRate.Get(), m_wSecBitRate.Get(), m_wDcsBitRate.Get(), c.m_byMainResolution,
              m_byTalkHoldTime, m_byDStreamScale, (c.m_wMainBitRate.Get() >> 15) & 1);

    conf_print::LogCapSupport(*this);
    conf_print::LogCapSupportEx(*this);
    StaticLog("m_achConfName: %s\n", Text(m_achConfName, sizeof m_achConfName).c_str());
    StaticLog("m_achConfE164: %s\n", Text(m_achConfE164, sizeof m_achConfE164).c_str());
    StaticLog("m_achConfPwd: %s\n", kHiddenPassword);
    StaticLog("m_tChairAlias:");
    StaticLogMtAlias(m_tChairAlias);
    StaticLog(" \n");
    StaticLog("m_tSpeakerAlias:");
    StaticLogMtAlias(m_tSpeakerAlias);
    StaticLog(" \n");

    conf_print::LogAttrbEx(*this);
    const u8 byMixMode = m_tStatus.m_tMixParam.m_byMixMode;
    StaticLog("IsInSpecMixing:%d!\n", byMixMode == 2 || byMixMode == 5 ? 1 : 0);
    StaticLog("LockMode:%d!\n", m_tStatus.GetLockMode());
}

void CConf::PrintAllMtInfo() const {
    static constexpr char kEquals[] = "======================================";
    ModelConsolePrintf("%s\324\244\260\270%s\n", kEquals, kEquals);
    ModelConsolePrintf("1 = %s 2 = %s 3 = %s 4 = %s 5 = %s 6 = %s 7 = %s \n", "mtAliasTypeTransportAddress",
                       "mtAliasTypeE164", "mtAliasTypeH323ID", "mtAliasTypeH320ID", "mtAliasTypeH320Alias",
                       "mtAliasTypeOthers", "puAliasTypeIPPlusAlias");
    for (const auto& ptSchema : m_vecSchema) {
        ModelConsolePrintf("Scheme Name = %s\n", Text(ptSchema->m_achName, sizeof ptSchema->m_achName).c_str());
        for (const TMtVCSPlanAlias& tMt : ptSchema->m_vecMt) {
            ModelConsolePrintf("Mt Name = %s | Type = %d | IP = %s \n", Text(tMt.m_achName, sizeof tMt.m_achName).c_str(),
                               tMt.m_byAliasType, CCallAddr::GetIpStr(tMt.m_dwIpAddr.Get()));
        }
    }
    ModelConsolePrintf("%s%s====\n", kEquals, kEquals);
}

void CConf::PrintBasicVcsStatus() const {
    const CBasicVCCStatus& s = m_tBasicVCCStatus;
    ModelConsolePrintf("m_byVCMode:%d\n", s.m_byVCMode);
    ModelConsolePrintf("m_byLocalMuteType:%d\n", s.m_byLocalMuteType & 1);
    ModelConsolePrintf("m_byRemoteMuteType:%d\n", s.m_byRemoteMuteType & 1);
    ModelConsolePrintf("m_tCurVCMT:mcuid\243\255%d mtid\243\255%d\n", s.m_tCurVCMT.GetMcuIdx(), s.m_tCurVCMT.GetMtId());
    ModelConsolePrintf("m_tMtPolling:mcuid-%d mtid\243\255%d\n", s.m_tMtPolling.GetMcuIdx(), s.m_tMtPolling.GetMtId());
    ModelConsolePrintf("m_byPollIntval:%d\n", s.m_byPollIntval);
    ModelConsolePrintf("m_byPollState:%d\n", s.m_byPollState);
    ModelConsolePrintf("m_byTvWallManageMode:%d\n", s.m_byTvWallManageMode);
    ModelConsolePrintf("m_byIsMtInTvWallCanMixing:%d\n", s.m_byIsMtInTvWallCanMixing == 1 ? 1 : 0);
    ModelConsolePrintf("m_bySpeakMode:%d\n", s.m_bySpeakMode);
    ModelConsolePrintf("m_byDualEnable:%d\n", s.m_byDualEnable == 1 ? 1 : 0);
    ModelConsolePrintf("m_byMask:%d\n", s.m_byMask & 1);
    ModelConsolePrintf("m_atNewAddMt:\n");
    for (int i = 0; i < MAXNUM_CONF_MT; ++i) {
        if (!s.m_atNewAddMt[i].IsNull()) ModelConsolePrintf("%d)mtid(%d)\n", i, s.m_atNewAddMt[i].GetMtId());
    }
}
