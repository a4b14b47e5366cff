// MCU performance limits: the rules over the conference record and the filter.
#include "control/session/pfm_limit.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "control/model/model_print.h"
#include "control/session/pfm_conf_view.h"

// Any nonzero value turns on pfmlog output. The load is relaxed because the value is only an
// on/off switch.
std::atomic<u32> g_bPrintPfmMsg{0};

namespace {

// The filter is written by the platform thread at login while application threads
// check against it: copies are taken under a lock so each check sees one filter.
std::mutex g_filterLock;
TMcuVelqbPfmFilter g_tFilter;

}  // namespace

void CMcuPfmLmt::SetFilter(const TMcuVelqbPfmFilter& tFilter) {
    std::lock_guard<std::mutex> guard(g_filterLock);
    g_tFilter = tFilter;
}

// Returns a copy under the lock. A rule that reads the filter once therefore sees one consistent
// filter, even if SetFilter runs meanwhile.
TMcuVelqbPfmFilter CMcuPfmLmt::GetFilter() {
    std::lock_guard<std::mutex> guard(g_filterLock);
    return g_tFilter;
}

// The prefix is copied with its terminator, and the text is written over that terminator. Example:
// the prefix is 11 characters, so vsnprintf gets 245 bytes and output is cut at 255 characters in
// all.
void pfmlog(const char* pszFormat, ...) {
    if (g_bPrintPfmMsg.load(std::memory_order_relaxed) == 0 || pszFormat == nullptr) return;
    static constexpr char kPrefix[] = "[PFMLimit]:";
    char achLine[256];
    memcpy(achLine, kPrefix, sizeof kPrefix);
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(achLine + sizeof kPrefix - 1, sizeof achLine - (sizeof kPrefix - 1), pszFormat, args);
    va_end(args);
    ModelConsolePrintf("%s", achLine);
}

using pfm::ConfView;
using pfm::PfmLog;

// Answers the largest VMP style class allowed, or 255 when refused. With the filter off it answers
// 14 and leaves wErr untouched. A conference in VAC mode is always refused. The second parameter
// is ignored.
u8 CMcuPfmLmt::GetMaxOprVmpStyle(const TConfInfo& tConf, u8, u8 byMixNum, u16& wErr) {
    const TMcuVelqbPfmFilter f = GetFilter();
    if (f.m_byIsFilterOn == 0) return 14;
    wErr = 0;
    const ConfView c(tConf);
    const u16 wBr = c.BitRate();
    if (c.IsVacMode()) {
        wErr = ERR_PFM_VMP_WITH_VAC;
        return 255;
    }
    if (c.MixerMode() == 0) {
        if (c.IsH264()) {
            // H264 without mixing at up to 4096 answers 11 only when auto-adapt is 1. Otherwise it
            // answers 255 while wErr stays 0.
            if (wBr <= 4096) return c.AutoAdapt() == 1 ? 11 : 255;
            wErr = ERR_PFM_VMP_BR;
            PfmLog(1, "[GetMaxOprVmpStyle] H264 conf's BR should not be over 4096 !\n");
            return 255;
        }
        if (wBr <= 2048) return 5;
        wErr = ERR_PFM_VMP_BR;
        PfmLog(1, "[GetMaxOprVmpStyle] MP4 conf's BR should not be over 2048 !\n");
        return 255;
    }
    // Mixing.
    if (c.IsH264()) {
        // When mixing, H264 also needs auto-adapt 1 before any bit-rate or member check.
        if (c.AutoAdapt() != 1) {
            wErr = ERR_PFM_VMP_BR;
            return 255;
        }
        if (wBr > 4096) {
            wErr = ERR_PFM_VMP_BR;
            PfmLog(1, "[GetMaxOprVmpStyle] H264 conf's BR should not be over 4096 !\n");
            return 255;
        }
        if (!c.IsG729()) {
            if (byMixNum > f.m_byMaxMixNumWithVmpMp3) {
                wErr = ERR_PFM_VMP;
                PfmLog(1, "[GetMaxOprVmpStyle] Mix mem is over.%d, support no VMP in H264-MP3!\n",
                       f.m_byMaxMixNumWithVmpMp3);
                return 255;
            }
            // Example: H264 with MP3 at 1024 kbps and 3 members, under a limit of 4, gives 8. The
            // same conference at 1536 gives 5.
            return wBr <= 1024 ? 8 : 5;
        }
        if (byMixNum > f.m_byMaxMixNumWithVmpG729) {
            wErr = ERR_PFM_VMP;
            PfmLog(1, "[GetMaxOprVmpStyle] Mix mem is over.%d, support no VMP in H264-G729!\n",
                   f.m_byMaxMixNumWithVmpG729);
            return 255;
        }
        if (wBr <= 768) return 8;
        wErr = ERR_PFM_VMP;
        PfmLog(1, "[GetMaxOprVmpStyle] Mix member is Not zero, support no VMP in H264-G729 at Br. %d!\n", 768);
        return 255;
    }
    if (wBr > 2048) {
        wErr = ERR_PFM_VMP_BR;
        PfmLog(1, "[GetMaxOprVmpStyle] MPEG4 conf's BR should not be over 2048 !\n");
        return 255;
    }
    if (!c.IsG729()) {
        if (byMixNum > f.m_byMaxMixNumWithVmpMp3) {
            wErr = ERR_PFM_VMP;
            PfmLog(1, "[GetMaxOprVmpStyle] Mix mem is over.%d, support no VMP in MP4-MP3!\n",
                   f.m_byMaxMixNumWithVmpMp3);
            return 255;
        }
        return 5;
    }
    if (byMixNum > f.m_byMaxMixNumWithVmpG729) {
        wErr = ERR_PFM_VMP;
        PfmLog(1, "[GetMaxOprVmpStyle] Mix mem is over.%d, support no VMP in MP4-G729!\n", f.m_byMaxMixNumWithVmpG729);
        return 255;
    }
    if (wBr <= 768) return 5;
    // MPEG4 with G729 above 768 is refused with no log line.
    wErr = ERR_PFM_VMP;
    return 255;
}

// Ignores every argument and always answers 11.
u8 CMcuPfmLmt::GetMaxDynVmpStyle(const TConfInfo&, u8, u8, u16&) { return 11; }

// Admits a style only if it lies in the set of the class GetMaxOprVmpStyle returns. Class 11
// allows 0, 1, 2, 4, 5, 8 and 11; class 8 drops 11; class 5 also drops 8. Any other class, such as
// 255, admits nothing. Example: class 8 with style 11 gives false, wErr ERR_PFM_VMP, and a log
// line.
bool CMcuPfmLmt::IsVmpOprSupported(const TConfInfo& tConf, u8 byStyle, u8, u8 byMixNum, u16& wErr) {
    if (GetFilter().m_byIsFilterOn == 0) return true;
    const u8 byClass = GetMaxOprVmpStyle(tConf, byMixNum, byMixNum, wErr);
    auto in = [byStyle](std::initializer_list<u8> styles) {
        for (u8 s : styles) {
            if (s == byStyle) return true;
        }
        return false;
    };
    bool bAllowed = false;
    switch (byClass) {
        case 11: bAllowed = in({0, 1, 2, 4, 5, 8, 11}); break;
        case 8: bAllowed = in({0, 1, 2, 4, 5, 8}); break;
        case 5: bAllowed = in({0, 1, 2, 4, 5}); break;
        default: break;
    }
    if (bAllowed) return true;
    // For class 255, wErr keeps the code GetMaxOprVmpStyle set. A refusal in class 5 sets the code
    // but writes no log.
    if (byClass == 11 || byClass == 8 || byClass == 5) wErr = ERR_PFM_VMP;
    if (byClass != 5) {
        PfmLog(1, "[IsVmpOprSupported] Result: failed due to style.%d needed while style.%d support only !\n", byStyle,
               byClass);
    }
    return false;
}

// Answers the most mixer members allowed, where 0 means none. With the filter off it answers 64
// and leaves wErr alone. With the filter on, every path sets wErr to the rule family that bounded
// the answer, even when the answer is nonzero. BAS is checked before VMP.
u8 CMcuPfmLmt::GetMaxOprMixNum(const TConfInfo& tConf, u16& wErr) {
    const TMcuVelqbPfmFilter f = GetFilter();
    if (f.m_byIsFilterOn == 0) return 64;
    const ConfView c(tConf);
    const u16 wBr = c.BitRate();
    const bool bG729 = c.IsG729();
    if (c.HasBas()) {
        wErr = ERR_PFM_MIX_WITH_BAS;
        if (wBr > 2048) return 0;
        return bG729 ? f.m_byMaxMixNumWithVmpG729 : f.m_byMaxMixNumWithVmpMp3;
    }
    if (!c.HasVmp()) {
        wErr = ERR_PFM_MIX;
        return bG729 ? f.m_byMaxMixNumG729 : f.m_byMaxMixNumMp3;
    }
    wErr = ERR_PFM_MIX_WITH_VMP;
    if (wBr > 4096) return 0;
    const u8 s = c.VmpStyle();
    const bool bSmall = s >= 1 && s <= 5;  // styles of at most four pictures
    if (c.IsH264()) {
        if (!bG729) {
            // Example: H264 with MP3 and style 8 at 1024 gives the MP3-with-VMP limit. The same
            // style at 2048 gives 0.
            if (wBr <= 1024) return bSmall || s == 8 ? f.m_byMaxMixNumWithVmpMp3 : 0;
            return bSmall ? f.m_byMaxMixNumWithVmpMp3 : 0;
        }
        return wBr <= 768 && (bSmall || s == 8) ? f.m_byMaxMixNumWithVmpG729 : 0;
    }
    // Non-H264 with VMP is capped at 2048, a tighter cap than the 4096 checked above.
    if (wBr > 2048) return 0;
    if (!bG729) return bSmall ? f.m_byMaxMixNumWithVmpMp3 : 0;
    return bSmall && wBr <= 768 ? f.m_byMaxMixNumWithVmpG729 : 0;
}

// Adding no members always passes. Otherwise the new total must fit the plain mixer limit and then
// the value from GetMaxOprMixNum, which is tighter when BAS or VMP is present. The sum is an int,
// so 200 + 100 gives 300 and does not wrap.
bool CMcuPfmLmt::IsMixOprSupported(const TConfInfo& tConf, u8 byCurNum, u8 byAddNum, u16& wErr) {
    const TMcuVelqbPfmFilter f = GetFilter();
    if (f.m_byIsFilterOn == 0) return true;
    wErr = 0;
    if (byAddNum == 0) return true;
    const ConfView c(tConf);
    const int nTotal = byCurNum + byAddNum;
    if (nTotal > (c.IsG729() ? f.m_byMaxMixNumG729 : f.m_byMaxMixNumMp3)) {
        wErr = ERR_PFM_MIX;
        return false;
    }
    // This call sets wErr on every path, so a true result can come back with wErr nonzero.
    const u8 byMax = GetMaxOprMixNum(tConf, wErr);
    if (byMax == 0) {
        PfmLog(1, "[IsMixOprSupported] GetMaxOprMixNum return 0 !\n");
        return false;
    }
    if (byMax < nTotal) {
        PfmLog(1, "[IsMixOprSupported] return failed due to max num.%d while CurNum.%d and AddNum.%d !\n", byMax,
               byCurNum, byAddNum);
        return false;
    }
    return true;
}

// Any VMP refuses outright, and BAS above 2048 refuses too. Otherwise the limit is inclusive:
// byMtNum equal to it passes. wErr keeps the family code even on success.
bool CMcuPfmLmt::IsVacOprSupported(const TConfInfo& tConf, u8 byMtNum, u16& wErr) {
    const TMcuVelqbPfmFilter f = GetFilter();
    if (f.m_byIsFilterOn == 0) return true;
    wErr = 0;
    const ConfView c(tConf);
    const u16 wBr = c.BitRate();
    auto refuse = [&](int nLimit) {
        PfmLog(1, "[IsVacOprSupported] Return Nack(%d) because mtnum.%d is over max.%d at BR.%d\n", wErr, byMtNum,
               nLimit, wBr);
        return false;
    };
    u8 byLimit;
    if (c.HasVmp()) {
        wErr = ERR_PFM_VAC_WITH_VMP;
        return refuse(0);
    }
    if (c.HasBas()) {
        wErr = ERR_PFM_VAC_WITH_BAS;
        if (wBr > 2048) return refuse(0);
        byLimit = c.IsG729() ? f.m_byMaxVacNumWithBasG729 : f.m_byMaxVacNumWithBasMp3;
    } else {
        wErr = ERR_PFM_VAC;
        byLimit = c.IsG729() ? f.m_byMaxVacNumG729 : f.m_byMaxVacNumMp3;
    }
    return byMtNum <= byLimit ? true : refuse(byLimit);
}

// With no mixer mode any count passes. In VAC modes the VAC-with-BAS limits apply, and in other
// mixer modes the mix-with-VMP limits apply. Both are inclusive and both refuse above 2048.
bool CMcuPfmLmt::IsBasOprSupported(const TConfInfo& tConf, u8 byNum, u16& wErr) {
    const TMcuVelqbPfmFilter f = GetFilter();
    if (f.m_byIsFilterOn == 0) return true;
    wErr = 0;
    const ConfView c(tConf);
    if (c.MixerMode() == 0) return true;
    const u16 wBr = c.BitRate();
    auto refuse = [&](int nLimit) {
        PfmLog(1, "[IsBasOprSupported] Return Nack(%d) because byMixNum.%d is over max. %d at BR %d\n", wErr, byNum,
               nLimit, wBr);
        return false;
    };
    u8 byLimit;
    if (c.IsVacMode()) {
        wErr = ERR_PFM_BAS_WITH_VAC;
        if (wBr > 2048) return refuse(0);
        byLimit = c.IsG729() ? f.m_byMaxVacNumWithBasG729 : f.m_byMaxVacNumWithBasMp3;
    } else {
        wErr = ERR_PFM_BAS_WITH_MIX;
        if (wBr > 2048) return refuse(0);
        byLimit = c.IsG729() ? f.m_byMaxMixNumWithVmpG729 : f.m_byMaxMixNumWithVmpMp3;
    }
    return byNum <= byLimit ? true : refuse(byLimit);
}

// Mixer mode 3 is VAC alone. Modes 4 and 5 count as both mixing and VAC, so they take the mixing
// branches. Checks run in order: VMP with mixing, mixing without BAS, VAC alone, then BAS with
// mixing or VAC.
bool CMcuPfmLmt::IsMtOprSupported(const TConfInfo& tConf, u8 byMtNum, u8 byMixNum, u16& wErr) {
    const TMcuVelqbPfmFilter f = GetFilter();
    if (f.m_byIsFilterOn == 0) return true;
    wErr = 0;
    const ConfView c(tConf);
    const bool bMix = c.IsMixing();
    const bool bVacOnly = c.MixerMode() == 3;
    const bool bVmp = c.HasVmp();
    const bool bBas = c.HasBas();
    const bool bG729 = c.IsG729();
    // Strict: a count equal to the limit is refused.
    auto check = [&](bool bOk, int nLimit, u16 wCode, const char* pszTag) {
        if (bOk) return true;
        wErr = wCode;
        PfmLog(1, "[IsMtOprSupported] cur mt Num.%d is over the load.%d %s!\n", byMtNum, nLimit, pszTag);
        return false;
    };
    if (!bMix && !c.IsVacMode() && !bVmp && !bBas) return true;
    if (bVmp && !bMix) return true;
    if (bVmp) {
        const u8 byLimit = bG729 ? f.m_byMaxMixNumWithVmpG729 : f.m_byMaxMixNumWithVmpMp3;
        return check(byMixNum < byLimit, byLimit, ERR_PFM_MIX_WITH_VMP, "VMP+MIX");
    }
    if (!bBas && bMix) {
        const u8 byLimit = bG729 ? f.m_byMaxMixNumG729 : f.m_byMaxMixNumMp3;
        return check(byMixNum < byLimit, byLimit, ERR_PFM_MIX, "MIX");
    }
    if (!bBas && bVacOnly) {
        const u8 byLimit = bG729 ? f.m_byMaxVacNumG729 : f.m_byMaxVacNumMp3;
        return check(byMtNum < byLimit, byLimit, ERR_PFM_VAC, "VAC");
    }
    // Reached only with BAS present: every case without BAS has returned above.
    if (!bMix && !c.IsVacMode()) return true;  // BAS alone
    if (bMix) {
        const u8 byLimit = bG729 ? f.m_byMaxMixNumWithVmpG729 : f.m_byMaxMixNumWithVmpMp3;
        return check(c.BitRate() <= 2048 && byMixNum < byLimit, byLimit, ERR_PFM_MIX_WITH_BAS, "BAS+MIX");
    }
    const u8 byLimit = bG729 ? f.m_byMaxVacNumWithBasG729 : f.m_byMaxVacNumWithBasMp3;
    return check(c.BitRate() <= 2048 && byMtNum < byLimit, byLimit, ERR_PFM_VAC_WITH_BAS, "BAS+VAC");
}

// HD means H264 with a resolution code from 31 to 35.
bool CMcuPfmLmt::IsConfFormatHD(const TConfInfo& tConf) {
    const ConfView c(tConf);
    return c.IsH264() && c.Resolution() >= 31 && c.Resolution() <= 35;
}

// Over CIF means H264 with resolution code 5, or any HD format.
bool CMcuPfmLmt::IsConfFormatOverCif(const TConfInfo& tConf) {
    const ConfView c(tConf);
    return c.IsH264() && (c.Resolution() == 5 || IsConfFormatHD(tConf));
}

bool CMcuPfmLmt::IsConfPermitVmp(const TConfInfo&) { return true; }
bool CMcuPfmLmt::IsVmpSupported(const TConfInfo& tConf) { return IsConfPermitVmp(tConf); }
bool CMcuPfmLmt::IsRollCallSupported(const TConfInfo&) { return true; }
bool CMcuPfmLmt::IsMPWSupported(const TConfInfo&) { return false; }
// A TV wall is allowed only when the conference format is not over CIF.
bool CMcuPfmLmt::IsTVWallSupported(const TConfInfo& tConf) { return !IsConfFormatOverCif(tConf); }
bool CMcuPfmLmt::IsMultiStreamSupported(const TConfInfo&, u8) { return true; }
