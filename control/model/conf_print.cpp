// Prints of the conference record and its information record.  Passwords never reach the
// log or the console: they are shown as "******".
#include <stdio.h>

#include <algorithm>
#include <string>

#include "control/model/call_addr.h"
#include "control/model/conf_record.h"
#include "control/model/model_print.h"

namespace {

constexpr const char kHiddenPassword[] = "******";

using conf_print::EmDump;

// Copies at most nWidth bytes and stops at the first NUL, so a fixed-width field whose text fills
// the whole buffer with no terminator still prints only its own bytes; for example, a char[8]
// holding "ABCDEFGH" prints those 8 characters.
std::string Text(const char* pch, size_t nWidth) { return std::string(pch, strnlen(pch, nWidth)); }

// Fields are not zero-padded, so month 3 and minute 5 print as "3" and "5". No newline is written,
// and each caller ends the line itself.
void LogTime(const TZavTime& t) {
    StaticLog("%d-%d-%d %d:%d:%d", t.m_wYear.Get(), t.m_byMonth, t.m_byDay, t.m_byHour, t.m_byMinute, t.m_bySecond);
}

std::string Num(int n) { return std::to_string(n); }

// H.264 frame rates above 128 carry 128 plus the rate.
int FrameRate(u8 byMediaType, u8 byFrameRate) {
    // Only media type 106 is adjusted: a stored 158 prints as 30, while 120 stays 120. Any other
    // media type prints its byte unchanged.
    return byMediaType == 106 && byFrameRate > 128 ? byFrameRate - 128 : byFrameRate;
}

// One row of the capability table; the columns right-aligned as numbers would be.  The
// template dump closes its second and double rows without a blank before the bar.
void LogCapRow(bool bTight, const char* pszName, u8 byType, u8 byRes, u8 byFps, const std::string& sBitRate,
               const std::string& sH239, u16 wRateField, const std::string& sAudio) {
    // Numbers are turned into strings first so that every column can use %s with one width. The
    // frame rate goes through FrameRate, so the H.264 offset is removed before printing.
    const std::string sType = Num(byType), sRes = Num(byRes), sFps = Num(FrameRate(byType, byFps));
    // Bit 15 of each 16-bit rate field is the HP flag. For 0x8200 this gives HP 1, and the caller
    // shows the rate as 0x8200 & 0x7FFF = 512.
    const std::string sHp = Num((wRateField >> 15) & 1);
    // The two formats differ only in the blank before the bar that comes before the audio column.
    if (bTight) {
        StaticLog("%11s | %4s %6s %6s %7s %5s %5s| %5s\n", pszName, sType.c_str(), sRes.c_str(), sFps.c_str(),
                  sBitRate.c_str(), sH239.c_str(), sHp.c_str(), sAudio.c_str());
    } else {
        StaticLog("%11s | %4s %6s %6s %7s %5s %5s | %5s\n", pszName, sType.c_str(), sRes.c_str(), sFps.c_str(),
                  sBitRate.c_str(), sH239.c_str(), sHp.c_str(), sAudio.c_str());
    }
}

// Known codes return a string literal. Any other code is formatted into the caller's buffer, so
// the result is valid only until the same buffer is passed again. LogCapSupportEx prints each
// result before the next call reuses achFec.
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

// Writes the three capability rows between dashed rules, then the other-feature flags. The
// template dump uses a rule one dash longer, a "Type" heading, a tight layout for the second and
// double rows, and a longer closing rule.
void LogCapTable(const TConfInfo& t, EmDump eDump) {
    const bool bTemSch = eDump == EmDump::kTemSch;
    const TCapSupport& c = t.m_tCapSupport;
    const char* pszRule = bTemSch ? "-------------------------------------------------------\n"
                                  : "------------------------------------------------------\n";
    StaticLog("%s", pszRule);
    StaticLog("%11s |              Video               | \n", "");
    StaticLog("%11s |----------------------------------| %5s\n", bTemSch ? "Type" : "", "Audio");
    StaticLog("%11s | %4s %6s %6s %7s %5s %5s |\n", bTemSch ? " " : "", "type", "Res", "Fps", "MaxBate", "H.329", "HP");
    StaticLog("%s", pszRule);
    // Each whole 16-bit word is passed on so LogCapRow can take the HP flag from bit 15. The
    // bit-rate column gets only the low 15 bits.
    const u16 wMain = c.m_wMainBitRate.Get(), wSec = c.m_wSecBitRate.Get(), wDouble = c.m_wDStreamBitRate.Get();
    // The main row uses the wide layout in both dumps. Its H.239 column always shows "NULL".
    LogCapRow(false, "Main Cap", c.m_byMainMediaType, c.m_byMainResolution, c.m_byMainFrameRate, Num(wMain & 0x7FFF),
              "NULL", wMain, Num(c.m_byMainAudioType));
    LogCapRow(bTemSch, "Second Cap", c.m_bySecMediaType, c.m_bySecResolution, c.m_bySecFrameRate, Num(wSec & 0x7FFF),
              "NULL", wSec, Num(c.m_bySecAudioType));
    // The template dump shows no bit rate for the double stream.
    LogCapRow(bTemSch, "Double Cap", c.m_byDStreamMediaType, c.m_byDStreamResolution, c.m_byDStreamFrameRate,
              bTemSch ? "NULL" : Num(wDouble & 0x7FFF), Num(c.m_byIsH239 != 0 ? 1 : 0), wDouble, "NULL");
    // For the template dump the closing rule is longer than the opening one.
    StaticLog("%s", bTemSch ? "---------------------------------------------------------\n" : pszRule);
    StaticLog("Other feather support : ");
    StaticLog(" MMcu : %d  T120 : %d  H224 : %d  Encrypt : %d\n\n", c.m_byMMcu, c.m_byT120, c.m_byH224, c.m_byEncrypt);
}

// The three FEC names share one buffer, which works because each name is printed before the next
// lookup. In the template dump the double-stream bit rate and frame rate are cleaned the same way
// as in the capability table.
void LogCapSupportEx(const TConfInfo& t, EmDump eDump) {
    const bool bTemSch = eDump == EmDump::kTemSch;
    const TCapSupportEx& e = t.m_tCapSupportEx;
    char achFec[32];
    StaticLog("m_tCapSupportEx: \n");
    StaticLog("FECType:\n");
    StaticLog("\tVideo\t\t:%s\n", FecName(e.m_byVideoFECType, achFec));
    StaticLog("\tAudio\t\t:%s\n", FecName(e.m_byAudioFECType, achFec));
    StaticLog("\tDVideo\t\t:%s\n", FecName(e.m_byDVideoFECType, achFec));
    StaticLog("TSecDSCap:\n");
    StaticLog("\tMediaType\t:%d\n", e.m_bySecDSMediaType);
    // The template dump reads the rate and the frame rate as the capability tables do.
    const u16 wRate = e.m_wSecDSBitRate.Get();
    // The record dump prints the raw word with bit 15 included. For 0x8200, the record dump shows
    // 33280 and the template dump shows 512.
    StaticLog("\tBitRate\t\t:%d\n", bTemSch ? wRate & 0x7FFF : wRate);
    StaticLog("\tResolution\t:%d\n", e.m_bySecDSResolution);
    StaticLog("\tFrameRate\t:%d\n",
              bTemSch ? FrameRate(e.m_bySecDSMediaType, e.m_bySecDSFrameRate) : e.m_bySecDSFrameRate);
    if (bTemSch) StaticLog("\n");
}

// Prints the extended attributes. The auto-record details appear only when auto recording is
// exactly 1, and the GK password is never read.
void LogAttrbEx(const TConfInfo& t, EmDump eDump) {
    const bool bTemSch = eDump == EmDump::kTemSch;
    const TConfAttrbEx& x = t.m_tConfAttrbEx;
    const TConfAutoRecAttrb& r = x.m_tAutoRecAttrb;
    // The template dump shows switches as 0 or 1.
    auto Switch = [bTemSch](u8 by, bool bOn) { return bTemSch ? (bOn ? 1 : 0) : static_cast<int>(by); };
    StaticLog("m_bySatDCastChnl: %d\n", x.m_bySatDCastChnl);
    StaticLog("Conf Auto Rec Attrib:\n");
    StaticLog("m_byAutoRec: %d\n", Switch(r.m_byAutoRec, r.m_byAutoRec == 1));
    // Any value other than 1 skips the recorder, weekday, time and parameter lines.
    if (r.m_byAutoRec == 1) {
        StaticLog("m_byRecEqpId: %d\n", r.m_byRecEqpId);
        StaticLog("m_byWeekdays: 0x%x\n", r.m_byWeekdays);
        StaticLog("m_tTimeStart: ");
        LogTime(r.m_tTimeStart);
        StaticLog("\n");
        StaticLog("m_tTimeEnd: ");
        LogTime(r.m_tTimeEnd);
        StaticLog("\n");
        const TRecStartPara& p = r.m_tRecParam;
        StaticLog("m_tRecParam: \n");
        StaticLog("m_byRecMode:        %d\n", p.m_byRecMode);
        StaticLog("m_byPublishMode:    %d\n", p.m_byPublishMode);
        StaticLog("m_byPublishLevel:   %d\n", p.m_byPublishLevel);
        // The flags are kept in a table so that their printing order can change per dump without
        // repeating the lines.
        struct {
            const char* pszLabel;
            u8 byValue;
        } atFlags[] = {{"m_byIsRecLowStream: ", p.m_byIsRecLowStream},
                       {"m_byIsRecMainVideo: ", p.m_byIsRecMainVideo},
                       {"m_byIsRecMainAudio: ", p.m_byIsRecMainAudio},
                       {"m_byIsRecDStream:   ", p.m_byIsRecDStream}};
        // The template dump names the main streams before the low stream.
        if (bTemSch) std::rotate(atFlags, atFlags + 1, atFlags + 3);
        // After the rotate, the template order is MainVideo, MainAudio, LowStream, DStream. In
        // both dumps DStream stays last.
        for (const auto& f : atFlags) StaticLog("%s%d\n", f.pszLabel, Switch(f.byValue, f.byValue != 0));
        StaticLog("m_wRecBitrate:      %d\n", p.m_wRecBitrate.Get());
        StaticLog("m_wSecRecBitrate:   %d\n", p.m_wSecRecBitrate.Get());
    }
    StaticLog("m_byVmpAutoAdapte:  %d\n", Switch(x.m_byVmpAutoAdapte, x.m_byVmpAutoAdapte == 1));
    // Only 1 prints "Auto Stop". Every other value, including 0, prints "Switch to Mix".
    StaticLog("m_byOverrunPolicy:  %s\n", x.m_byOverrunPolicy == 1 ? "Auto Stop" : "Switch to Mix");
    // The user name field is bounded by Text. The password column always shows the mask.
    StaticLog("GK Charge User Name: %s, Pwd: %s\n", Text(x.m_achGKUsrName, sizeof x.m_achGKUsrName).c_str(),
              kHiddenPassword);
    StaticLog("m_byConfLevel:      %d\n", x.m_byConfLevel);
    StaticLog("m_byRealSatConf:    %d\n", x.m_byRealSatConf);
    StaticLog("m_dwSndSpyBandWidth:    %d\n", x.m_dwSndSpyBandWidth.Get());
    StaticLog("m_byIsSupportMultiSpy:    %d\n", x.m_byIsSupportMultiSpy);
    // Bits 3 and 4 of m_byFlags are shown as separate 0/1 values.
    StaticLog("Has ConfEx info :    %d\n", (x.m_byFlags >> 3) & 1);
    StaticLog("IsSupportAutoVac:    %d\n", (x.m_byFlags >> 4) & 1);
}

// Prints these sections in this order: id, time and rates, capability table, extended
// capabilities, names and aliases, extended attributes, then mix and lock state. eDump picks the
// record or template layout for each section.
void LogConfInfo(const TConfInfo& t, EmDump eDump) {
    const bool bTemSch = eDump == EmDump::kTemSch;
    StaticLog("\nConfInfo:\n");
    std::string sId;
    char achHex[3];
    // Each byte becomes two lowercase hex digits, so the bytes 0x0A 0xFF give "0aff". achHex holds
    // the two digits plus the NUL.
    for (u8 by : t.m_cConfId.m_abyConfId) {
        snprintf(achHex, sizeof achHex, "%.2x", by);
        sId += achHex;
    }
    StaticLog("m_cConfId: ");
    StaticLog("%s\n", sId.c_str());
    StaticLog("m_byUsrGrpId: %d\n", t.m_byUsrGrpId);
    StaticLog("\nm_tStartTime: ");
    LogTime(t.m_tStartTime);
    // The template dump runs the duration line on behind the time.
    if (!bTemSch) StaticLog("\n");
    const TCapSupport& c = t.m_tCapSupport;
    // The VideoFormat column shows the main resolution. IsSupportHP is bit 15 of the main
    // capability rate.
    StaticLog("Duration: %d  BitRate: %d  SecBitRate: %d  DcsBitRate:%d  VideoFormat: %d  TalkHoldTime: %d  "
              "DStreamScale: %d IsSupportHP: %d\n\n",
              t.m_wDuration.Get(), t.m_wBitRate.Get(), t.m_wSecBitRate.Get(), t.m_wDcsBitRate.Get(),
              c.m_byMainResolution, t.m_byTalkHoldTime, t.m_byDStreamScale, (c.m_wMainBitRate.Get() >> 15) & 1);

    StaticLog("m_tCapSupport:\n");
    LogCapTable(t, eDump);
    LogCapSupportEx(t, eDump);
    StaticLog("m_achConfName: %s\n", Text(t.m_achConfName, sizeof t.m_achConfName).c_str());
    StaticLog("m_achConfE164: %s\n", Text(t.m_achConfE164, sizeof t.m_achConfE164).c_str());
    StaticLog("m_achConfPwd: %s\n", kHiddenPassword);
    StaticLog("m_tChairAlias:");
    StaticLogMtAlias(t.m_tChairAlias);
    StaticLog(" \n");
    StaticLog("m_tSpeakerAlias:");
    StaticLogMtAlias(t.m_tSpeakerAlias);
    StaticLog(" \n");
    if (bTemSch) StaticLog("\n");

    StaticLog("m_tConfAttrbEx: \n");
    LogAttrbEx(t, eDump);
    const u8 byMixMode = t.m_tStatus.m_tMixParam.m_byMixMode;
    // Only mix modes 2 and 5 print 1; every other mode prints 0.
    StaticLog("IsInSpecMixing:%d!\n", byMixMode == 2 || byMixMode == 5 ? 1 : 0);
    StaticLog("LockMode:%d!\n", t.m_tStatus.GetLockMode());
}

}  // namespace conf_print

// The record's own print always uses the record layout, not the template one.
void TConfInfo::Print() const { conf_print::LogConfInfo(*this, EmDump::kRecord); }

// A legend numbering the alias types 1 to 7 comes first, so the Type column of each terminal line
// can be read. Then each schema name is followed by its terminals.
void CConf::PrintAllMtInfo() const {
    static constexpr char kEquals[] = "======================================";
    ModelConsolePrintf("%s\324\244\260\270%s\n", kEquals, kEquals);
    ModelConsolePrintf("1 = %s 2 = %s 3 = %s 4 = %s 5 = %s 6 = %s 7 = %s \n", "mtAliasTypeTransportAddress",
                       "mtAliasTypeE164", "mtAliasTypeH323ID", "mtAliasTypeH320ID", "mtAliasTypeH320Alias",
                       "mtAliasTypeOthers", "puAliasTypeIPPlusAlias");
    for (const auto& ptSchema : m_vecSchema) {
        // Schema and terminal names are bounded by their field widths through Text.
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
    // Only bit 0 of each mute type is shown.
    ModelConsolePrintf("m_byLocalMuteType:%d\n", s.m_byLocalMuteType & 1);
    ModelConsolePrintf("m_byRemoteMuteType:%d\n", s.m_byRemoteMuteType & 1);
    ModelConsolePrintf("m_tCurVCMT:mcuid\243\255%d mtid\243\255%d\n", s.m_tCurVCMT.GetMcuIdx(), s.m_tCurVCMT.GetMtId());
    ModelConsolePrintf("m_tMtPolling:mcuid-%d mtid\243\255%d\n", s.m_tMtPolling.GetMcuIdx(), s.m_tMtPolling.GetMtId());
    ModelConsolePrintf("m_byPollIntval:%d\n", s.m_byPollIntval);
    ModelConsolePrintf("m_byPollState:%d\n", s.m_byPollState);
    ModelConsolePrintf("m_byTvWallManageMode:%d\n", s.m_byTvWallManageMode);
    // These switches print 1 only for a stored 1. Any other value prints 0.
    ModelConsolePrintf("m_byIsMtInTvWallCanMixing:%d\n", s.m_byIsMtInTvWallCanMixing == 1 ? 1 : 0);
    ModelConsolePrintf("m_bySpeakMode:%d\n", s.m_bySpeakMode);
    ModelConsolePrintf("m_byDualEnable:%d\n", s.m_byDualEnable == 1 ? 1 : 0);
    ModelConsolePrintf("m_byMask:%d\n", s.m_byMask & 1);
    ModelConsolePrintf("m_atNewAddMt:\n");
    // Empty slots are skipped, and the 0-based slot index is printed before the id; for example,
    // "0)mtid(5)".
    for (int i = 0; i < MAXNUM_CONF_MT; ++i) {
        if (!s.m_atNewAddMt[i].IsNull()) ModelConsolePrintf("%d)mtid(%d)\n", i, s.m_atNewAddMt[i].GetMtId());
    }
}
