// Queries answered from copies of the session's data model: the conference and template
// tables, the description of one conference or template, the speaker, the lock, whether
// a peripheral is online and the HD TV-wall styles.  Nothing is sent to the MCU.
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "control/adapter/pelmodllapi.h"
#include "control/adapter/pelmodlladp.h"
#include "control/model/call_addr.h"
#include "control/session/mcu_session.h"
#include "hux/include/hux.h"

namespace {

// Every conference number read from the caller is cut to 17 characters.
constexpr size_t kE164Field = 17;
// Aliases are written with one byte less than this, so each output alias keeps a terminator.
constexpr size_t kAliasField = 128;

std::string E164(const char* pch) { return DcText(pch, kE164Field); }

// Frame rates of the protocol carry 128 on top of the rate.
u8 FrameRate(u8 by) { return by > 128 ? static_cast<u8>(by - 128) : by; }

// A bit rate word of the protocol, its high-profile bit cleared, kept in network order.
u16 MaxBitRate(const TBe16& t) {
    // Example: bytes 0x81 0x00 become 0x01 0x00, which reads as 256 in host order once converted.
    u16 w = 0;
    u8 aby[2] = {static_cast<u8>(t.m_abyByte[0] & 0x7F), t.m_abyByte[1]};
    memcpy(&w, aby, sizeof w);
    return w;
}

void FillCapSupport(DCTCapSupport& d, const TCapSupport& s) {
    // Zeroing first leaves every field not set below at 0.
    memset(&d, 0, sizeof d);
    d.DStreamType = s.m_byDStreamType;
    d.DStreamCapMaxBitRate = MaxBitRate(s.m_wDStreamBitRate);
    d.MainVideoMaxBitRate = MaxBitRate(s.m_wMainBitRate);
    d.SecondVideoMaxBitRate = MaxBitRate(s.m_wSecBitRate);
    d.DStreamResolution = s.m_byDStreamResolution;
    d.DStreamCapFrameRate = FrameRate(s.m_byDStreamFrameRate);
    d.MainVideoMediaType = s.m_byMainMediaType;
    d.MainVideoResolution = s.m_byMainResolution;
    d.MainVideoFrameRate = FrameRate(s.m_byMainFrameRate);
    d.MainAudioMediaType = s.m_byMainAudioType;
    d.SecondVideoMediaType = s.m_bySecMediaType;
    d.SecondVideoResolution = s.m_bySecResolution;
    d.SecondVideoFrameRate = FrameRate(s.m_bySecFrameRate);
    d.SecondAudioMediaType = s.m_bySecAudioType;
    // Kinds 0 to 5 take their media type and H329 flag from this table; kind 6 and above, and any
    // kind past the table, use the stored fields.
    static constexpr struct {
        u8 byMedia, byH329;
    } kByKind[] = {{101, 0}, {255, 0}, {101, 1}, {34, 1}, {106, 1}, {106, 0}};
    if (s.m_byDStreamType < 6) {
        d.DStreamCapMediaType = kByKind[s.m_byDStreamType].byMedia;
        d.DStreamIsH329Type = kByKind[s.m_byDStreamType].byH329;
    } else {
        d.DStreamCapMediaType = s.m_byDStreamMediaType;
        d.DStreamIsH329Type = s.m_byIsH239 != 0 ? 1 : 0;
    }
}

// The part of the description a conference and a template share.
void FillHead(DCTConfInfoInConfTable& t, const TConfInfo& i) {
    const u8* m = i.m_tStatus.m_abyConfMode;
    // Only the low four bits of mode byte 0 are the take mode; the output's top bit keeps whatever
    // the caller's record held, as does the top bit of m_byRecState.
    t.m_byTakeMode = static_cast<u8>((t.m_byTakeMode & 0x80) | (m[0] & 0x0F));
    t.m_byModeFlag14 = m[14] == 1 ? 1 : 0;
    t.m_byLockMode = m[1];
    t.m_byRecState = static_cast<u8>((t.m_byRecState & 0x80) | (m[5] & 0x7F));
    memcpy(t.m_achConfName, i.m_achConfName, sizeof t.m_achConfName);
    // A terminator is forced at index 64, so the copied name ends there even when the stored one
    // filled its field.
    t.m_achConfName[64] = '\0';
    memset(t.m_achConfE164, 0, sizeof t.m_achConfE164);
    memcpy(t.m_achConfE164, i.m_achConfE164, sizeof t.m_achConfE164);
    // The number is zeroed and then copied whole; index 16 is forced to a terminator.
    t.m_achConfE164[16] = '\0';
    memcpy(t.m_cConfId, i.m_cConfId.m_abyConfId, sizeof t.m_cConfId);
    t.m_byEncryptMode = i.m_tConfAttrb.m_byEncryptMode;
    FillCapSupport(t.m_tCapSupport, i.m_tCapSupport);
    // Bit rate and duration are copied as raw bytes and so stay in the record's byte order, while
    // the start year goes through Get.
    memcpy(&t.m_wBitRate, i.m_wBitRate.m_abyByte, 2);
    t.m_tStartTime.m_wYear = i.m_tStartTime.m_wYear.Get();
    t.m_tStartTime.m_byMonth = i.m_tStartTime.m_byMonth;
    t.m_tStartTime.m_byDay = i.m_tStartTime.m_byDay;
    t.m_tStartTime.m_byHour = i.m_tStartTime.m_byHour;
    t.m_tStartTime.m_byMinute = i.m_tStartTime.m_byMinute;
    t.m_tStartTime.m_bySecond = i.m_tStartTime.m_bySecond;
    memcpy(&t.m_wDuration, i.m_wDuration.m_abyByte, 2);
    // Mode bytes 10 and 14 are reduced to 0 or 1.
    t.m_byModeFlag10 = m[10] != 0 ? 1 : 0;
}

// INVALID_MCUIDX with an empty alias marks a slot that names no terminal.
void EmptyMtInfo(DCTMtInfo& t) {
    memset(t.m_achMtAlias, 0, sizeof t.m_achMtAlias);
    t.m_byMtSubType = 0;
    t.m_wMcuIdx = INVALID_MCUIDX;
}

// Chairman or speaker of a running conference.
void FillRole(const char* pszFunc, DCTMtInfo& tOut, CConf& cConf, const TMt& tMt, const char* pszLine) {
    EmptyMtInfo(tOut);
    // Terminal id 0 means no chairman or speaker; the output stays empty.
    if (tMt.GetMtId() == 0) return;
    tOut.m_byMtSubType = tMt.GetSubType();
    tOut.m_wMcuIdx = tMt.GetMcuIdx();
    CMcsConfHandle::GetMtAliasStr(cConf.GetMt(tMt.GetMcuIdx(), tMt.GetMtId()), tOut.m_achMtAlias, kAliasField - 1);
    DCLog(pszLine, pszFunc, tMt.GetMtId(), tOut.m_achMtAlias, tOut.m_byMtSubType, tOut.m_wMcuIdx);
}

// An alias of a template as the application names it: E164 text or dotted IPv4.
bool TemplateAlias(DCTMtInfo& tOut, const TMtAlias& tAlias) {
    EmptyMtInfo(tOut);
    if (tAlias.m_AliasType == mtAliasTypeE164) {
        // 127 bytes are copied, and the last byte keeps the zero EmptyMtInfo wrote, so the alias
        // stays terminated.
        memcpy(tOut.m_achMtAlias, tAlias.m_achAlias, kAliasField - 1);
        return true;
    }
    if (tAlias.m_AliasType == mtAliasTypeTransportAddress) {
        const char* psz = CCallAddr::GetIpStr(tAlias.m_dwIpAddr.Get());
        strncpy(tOut.m_achMtAlias, psz, kAliasField - 1);
        return true;
    }
    // Other alias types give an empty record and false; GetConfTemInfo drops such terminals, while
    // a chairman or speaker of such a type stays empty.
    return false;
}

// The bitmaps of a terminal's MCU, or null.
const TConfMtInfo* MtInfoOf(const CConf& c, u16 wMcuIdx) {
    // The local MCU's bitmaps come first; another MCU's slot counts only while its stored index
    // equals the one asked for, so an unused slot gives null.
    if (wMcuIdx == LOCAL_MCUIDX) return &c.m_tConfAllMtInfo.m_tLocalMtInfo;
    if (wMcuIdx < MAXNUM_SUB_MCU && c.m_tConfAllMtInfo.m_atOtherMcMtInfo[wMcuIdx].m_wMcuIdx.Get() == wMcuIdx) {
        return &c.m_tConfAllMtInfo.m_atOtherMcMtInfo[wMcuIdx];
    }
    return nullptr;
}

bool Bit(const u8 (&aby)[24], u8 byId) {
    // Ids are 1-based and bits run from the low end of each byte: id 10 reads byte 1, bit 1; ids 0
    // or above MAXNUM_CONF_MT read as absent.
    return byId >= 1 && byId <= MAXNUM_CONF_MT && ((aby[(byId - 1) / 8] >> ((byId - 1) % 8)) & 1);
}

// Copies at most nWidth characters and no terminator; the caller places the terminator.
void CopyText(char* pchOut, const char* pchIn, size_t nWidth) { memcpy(pchOut, pchIn, strnlen(pchIn, nWidth)); }

}  // namespace

// Fills the description of a running conference from a copy that SessionConf makes, so later
// changes to the session do not show in the answer.
u16 CMcsAdp::GetConfInfo(const char* pchConfE164ID, DCTConfInfoInConfTable& tInfo, int nIndex) {
    CAdpCheck c("CMcsAdp::GetConfInfobyMCS");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s]pchConfE164ID: %s", E164(pchConfE164ID).c_str());
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    const TConfInfo& i = cConf.m_tConfInfo;
    FillHead(tInfo, i);
    FillRole(c.Func(), tInfo.m_tChairMan, cConf, i.m_tStatus.m_tChairman,
             "[%s]ChairManId:%d MtAlias:%s, SubType: %d, McuIdx: %u\n");
    FillRole(c.Func(), tInfo.m_tSpeaker, cConf, i.m_tStatus.m_tSpeaker,
             "[%s]ChairManId:%d MtAlias:%s, SubType: %d, McuIdx: %u\n");

    std::vector<CMt> vecMt;
    // Only the local MCU's terminals are listed; each is then checked against its own MCU's
    // bitmaps.
    cConf.GetMtList(LOCAL_MCUIDX, vecMt);
    std::vector<DCTMtInfo> vecIn, vecJoined;
    vecIn.reserve(vecMt.size());
    vecJoined.reserve(vecMt.size());
    for (const CMt& cMt : vecMt) {
        const TConfMtInfo* pt = MtInfoOf(cConf, cMt.m_tMt.GetMcuIdx());
        // A terminal whose MCU has no bitmaps or whose alias is empty is left out of both lists.
        if (pt == nullptr) continue;
        DCTMtInfo e;
        EmptyMtInfo(e);
        e.m_byMtSubType = cMt.m_tMt.GetSubType();
        e.m_wMcuIdx = cMt.m_tMt.GetMcuIdx();
        CMcsConfHandle::GetMtAliasStr(cMt, e.m_achMtAlias, kAliasField - 1);
        if (e.m_achMtAlias[0] == '\0') continue;
        const u8 byId = cMt.m_tMt.GetMtId();
        // A terminal can be in both lists: one bitmap marks it as in the conference, the other as
        // joined.
        if (Bit(pt->m_abyMt, byId)) vecIn.push_back(e);
        if (Bit(pt->m_abyJoinedMt, byId)) vecJoined.push_back(e);
    }
    // Both lists are cut to the output array's size; the arrays are zeroed first so entries after
    // the last used one read as empty.
    const size_t nIn = std::min<size_t>(vecIn.size(), DC_MAX_CONF_MT);
    const size_t nJoined = std::min<size_t>(vecJoined.size(), DC_MAX_CONF_MT);
    memset(tInfo.m_atMtInConf, 0, sizeof tInfo.m_atMtInConf);
    memset(tInfo.m_atMtJoined, 0, sizeof tInfo.m_atMtJoined);
    if (nIn > 0) memcpy(tInfo.m_atMtInConf, vecIn.data(), nIn * sizeof(DCTMtInfo));
    if (nJoined > 0) memcpy(tInfo.m_atMtJoined, vecJoined.data(), nJoined * sizeof(DCTMtInfo));
    // Only the in-conference count is stored in the record.
    tInfo.m_wMtInConfNum = static_cast<u16>(nIn);
    c.Log("[%s] ConfName: %s, ConfE164: %s, Mode: %u, BitRate: %u, Duration: %u, speaker: %s, chair: %s",
          tInfo.m_achConfName, tInfo.m_achConfE164, static_cast<u32>(tInfo.m_byTakeMode & 0x0F),
          static_cast<u32>(i.m_wBitRate.Get()), static_cast<u32>(i.m_wDuration.Get()), tInfo.m_tSpeaker.m_achMtAlias,
          tInfo.m_tChairMan.m_achMtAlias);
    return c.Over();
}

// Fills the same description from a stored template: chairman, speaker and terminals come from
// aliases, because a template has no live terminals.
u16 CMcsAdp::GetConfTemInfo(const char* pchConfE164ID, DCTConfInfoInConfTable& tInfo, int nIndex) {
    CAdpCheck c("CMcsAdp::GetConfTemInfo");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s]pchConfE164ID: %s", E164(pchConfE164ID).c_str());
    if (u16 w = c.Session(nIndex)) return w;
    auto pcTem = std::make_unique<CTemSchConf>();
    if (u16 w = c.LookUp(CMcsConfHandle::GetConfTem(pchConfE164ID, *pcTem, nIndex, c.Func()), "[%s] wRet: %d")) {
        return w;
    }
    const TConfInfo& i = pcTem->m_tConfInfo;
    char achHex[33] = {};
    std::string strDecimal;
    // Each byte writes two hex digits and a terminator, the next byte overwriting that terminator,
    // so 16 bytes fill 32 digits; the decimal form joins the values without separators.
    for (int k = 0; k < 16; ++k) {
        snprintf(achHex + 2 * k, 3, "%02x", i.m_cConfId.m_abyConfId[k]);
        strDecimal += std::to_string(i.m_cConfId.m_abyConfId[k]);
    }
    c.Log("[%s] ===================================ConfId: %s\n", achHex);
    // The decimal id is printed only when HuxPrintf is bound.
    if (auto print = HUX_BOUND(HuxPrintf)) print(1, 0, "%s\n", strDecimal.c_str());

    FillHead(tInfo, i);
    TemplateAlias(tInfo.m_tChairMan, i.m_tChairAlias);
    TemplateAlias(tInfo.m_tSpeaker, i.m_tSpeakerAlias);
    std::vector<DCTMtInfo> vecIn;
    // Terminals are read until the list ends or the output holds DC_MAX_CONF_MT entries; aliases
    // that are neither E164 nor IPv4 are skipped without using a slot.
    for (int k = 0; k < pcTem->m_cMtList.GetCount() && vecIn.size() < DC_MAX_CONF_MT; ++k) {
        DCTMtInfo e;
        if (TemplateAlias(e, pcTem->m_cMtList[k].m_tAlias)) vecIn.push_back(e);
    }
    memset(tInfo.m_atMtInConf, 0, sizeof tInfo.m_atMtInConf);
    if (!vecIn.empty()) memcpy(tInfo.m_atMtInConf, vecIn.data(), vecIn.size() * sizeof(DCTMtInfo));
    tInfo.m_wMtInConfNum = static_cast<u16>(vecIn.size());
    return c.Over();
}

u16 CMcsAdp::GetConfTablebyMCS(DCTConfTable& tTable, int nIndex) {
    CAdpCheck c("CMcsAdp::GetConfTablebyMCS");
    if (u16 w = c.Session(nIndex, CAdpCheck::kIndexPlain, CAdpCheck::kSessionNewLine)) return w;
    // The table's numbers and names are copied under the session's data lock, in slot
    // order (the order of the table's ids): a copy of every conference with its terminal
    // tree would cost ten times as much for the same answer.
    std::unique_ptr<DCTConfE164Info[]> ptCopy(new (std::nothrow) DCTConfE164Info[CConfTable::kMaxConf]);
    // An allocation failure is reported as DC_ERR_NULL_PTR, the same code as a null argument.
    if (!ptCopy) {
        DCLog("[%s]cConfTableptr: NULL PTR!\n", "GetConfTablebyMCS");
        return DC_ERR_NULL_PTR;
    }
    u32 dwNum = 0;
    {
        CMcuSession& s = c.GetSession();
        s.LockData();
        const CConfTable& cTable = *s.GetConfTable();
        for (int k = 0; k < CConfTable::kMaxConf; ++k) {
            if (cTable.m_abyInUse[k] == 0) continue;
            const TConfInfo& i = cTable.m_acConf[k].m_tConfInfo;
            DCTConfE164Info& e = ptCopy[dwNum++];
            // FixedText reads the field within its width and SetFixedText writes it back bounded
            // by the output field.
            SetFixedText(e.m_achConfE164, std::string(FixedText(i.m_achConfE164)).c_str());
            SetFixedText(e.m_achConfName, std::string(FixedText(i.m_achConfName)).c_str());
        }
        // The lock is released before the caller's table is written and the log lines are printed,
        // so neither holds up the session.
        s.UnlockData();
    }
    for (u32 k = 0; k < dwNum; ++k) {
        tTable.m_atConfE164Info[k] = ptCopy[k];
        c.Log("[%s]\nptConfE164Info[%d]: %s\n m_achConfName[%d]: %s", static_cast<int>(k), ptCopy[k].m_achConfE164,
              static_cast<int>(k), ptCopy[k].m_achConfName);
    }
    tTable.m_dwConfNum = dwNum;
    return c.Over();
}

u16 CMcsAdp::GetConfTemTablebyMCS(DCTConfTemTable& tTable, int nIndex) {
    CAdpCheck c("CMcsAdp::GetConfTemTablebyMCS");
    if (u16 w = c.Session(nIndex)) return w;
    std::unique_ptr<CConfTemSchTable> pcTable(new (std::nothrow) CConfTemSchTable());
    // A table that cannot be allocated or fetched gives the same null-pointer error.
    if (!pcTable || !CMcsConfHandle::GetConfTemTable(nIndex, *pcTable)) {
        DCLog("[%s]cConfTemTableptr: NULL PTR!\n", "GetConfTemTablebyMCS");
        return DC_ERR_NULL_PTR;
    }
    u32 dwNum = 0;
    // Only the first kHalf slots are read; unused slots are skipped, so entries are packed with no
    // gaps.
    for (int k = 0; k < CConfTemSchTable::kHalf; ++k) {
        const CTemSchConf& t = pcTable->m_atTemSchConf[k];
        if (t.m_dwInUse == 0) continue;
        DCTConfE164Info& e = tTable.m_atConfE164Info[dwNum++];
        // Only the characters are written; the NUL stays inside each field, so a record
        // the caller did not zero still reads right.
        CopyText(e.m_achConfE164, t.m_tConfInfo.m_achConfE164, sizeof e.m_achConfE164 - 1);
        // The terminator goes right after the copied characters: a 5-character number puts it at
        // index 5.
        e.m_achConfE164[strnlen(t.m_tConfInfo.m_achConfE164, sizeof e.m_achConfE164 - 1)] = '\0';
        CopyText(e.m_achConfName, t.m_tConfInfo.m_achConfName, sizeof e.m_achConfName - 1);
        e.m_achConfName[strnlen(t.m_tConfInfo.m_achConfName, sizeof e.m_achConfName - 1)] = '\0';
    }
    tTable.m_dwConfNum = dwNum;
    return c.Over();
}

u16 CMcsAdp::GetConfCurBrdst(const char* pchConfE164ID, DCTMtInfo& tMt, int nIndex) {
    CAdpCheck c("CMcsAdp::GetConfCurBrdst");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s]\npchConfE164ID: %s", E164(pchConfE164ID).c_str());
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    const TMt& tSpeaker = cConf.m_tConfInfo.m_tStatus.m_tSpeaker;
    // Terminal id 0 means the conference has no speaker, reported as DC_ERR_NO_SPEAKER with tMt
    // left as it was.
    if (tSpeaker.GetMtId() == 0) {
        c.Log("[%s] No speaker in the conf!\n\n");
        return DC_ERR_NO_SPEAKER;
    }
    FillRole(c.Func(), tMt, cConf, tSpeaker, "[%s] SpeakerId:%d MtAlias:%s, SubType: %d, McuIdx: %u\n");
    return c.Over();
}

u16 CMcsAdp::GetConfLockInfo(const char* pchConfE164ID, int& nLockState, std::string& strLockUser,
                             std::string& strLockAddr, int nIndex) {
    CAdpCheck c("CMcsAdp::GetConfLockInfo");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s]pchConfE164ID: %s", E164(pchConfE164ID).c_str());
    if (u16 w = c.Session(nIndex, CAdpCheck::kIndexWithValue)) return w;
    CConf cConf;
    if (u16 w = c.LookUp(CMcsConfHandle::GetConf(pchConfE164ID, cConf, nIndex), "[%s]GetConf() return %d")) return w;
    // Only lock mode 2 counts as locked, and only then are the user and address filled; otherwise
    // both strings keep what the caller passed.
    if (cConf.m_tConfInfo.m_tStatus.GetLockMode() == 2) {
        nLockState = 1;
        strLockAddr = CCallAddr::GetIpStr(cConf.GetLockMcsIp());
        strLockUser = DcText(cConf.GetLockUserName(), sizeof cConf.m_achLockUserName);
    } else {
        nLockState = 0;
    }
    return c.Over();
}

u16 CMcsAdp::GetConfMode(const char* pchConfE164ID, DCTConfMode& /*tMode*/, int nIndex) {
    CAdpCheck c("CMcsAdp::GetConfMode");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    c.Log("[%s]pchConfE164ID: %s", E164(pchConfE164ID).c_str());
    CConf cConf;
    if (u16 w = c.SessionConf(pchConfE164ID, cConf, nIndex)) return w;
    return c.Over();
}

u16 CMcsAdp::GetOnlineRecName(const char* pchConfE164ID, DCTRecName* ptRecName, int& /*nCount*/, int nIndex) {
    CAdpCheck c("CMcsAdp::GetOnlineRecName");
    if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;
    if (u16 w = c.NullPtr(ptRecName, "ptRecName")) return w;
    if (u16 w = c.Index(nIndex)) return w;
    c.Log("[%s]pchConfE164ID: %s", E164(pchConfE164ID).c_str());
    if (u16 w = c.Usable(nIndex)) return w;
    CConf cConf;
    if (u16 w = c.LookUp(CMcsConfHandle::GetConf(pchConfE164ID, cConf, nIndex), "[%s]wRet: %u")) return w;
    return c.Over();
}

u16 CMcsAdp::GetPeriEqpReq(const char* pchPeriName, EmEqpType emType, int& bOnline, int nIndex) {
    CAdpCheck c("CMcsAdp::GetPeriEqpReq");
    if (u16 w = c.NullPtr(pchPeriName, "pchPeriName")) return w;
    c.Log("[%s]pchPeriName: %s", DcText(pchPeriName, sizeof(TPeriEqpStatus::m_achAlias) + 1).c_str());
    if (u16 w = c.Session(nIndex)) return w;
    // Only recorders and TV walls are checked; for any other type bOnline keeps the caller's
    // value, which the log line then prints.
    if (emType == emEqpTypeRecorder) {
        CMcsPeriHandle::IsRecOnline(pchPeriName, bOnline, nIndex);
    } else if (emType == emEqpTypeTvWall) {
        CMcsPeriHandle::IsTvWallOnline(pchPeriName, bOnline, nIndex);
    }
    c.Log("[%s] bOnline: %u", static_cast<u32>(bOnline));
    return c.Over();
}

u16 CMcsAdp::GetHduStyleCfgInfo(DCTHduStyleCfgInfoList* ptList, int nIndex) {
    CAdpCheck c("CMcsAdp::GetHduStyleCfgInfo");
    if (u16 w = c.NullPtr(ptList, "ptTvWallStyleCfgInfo")) return w;
    if (u16 w = c.Session(nIndex)) return w;
    // Whole channel records are copied byte for byte below, which relies on this shared layout.
    static_assert(sizeof(THduStyleCfgInfo) == sizeof(DCTHduStyleCfgInfo), "the style records share one layout");
    u32 dwNum = 0;
    for (u8 k = 0; k < DC_MAX_HDU_STYLE; ++k) {
        THduStyleCfgInfo tStyle;
        {
            // The style slots are read in place: a copy under the data lock.
            CMcuSession& s = c.GetSession();
            s.LockData();
            const THduStyleCfgInfo* pt = s.GetHduStyle(k);
            // The style is copied while the data lock is held, and the lock is released before a
            // missing style is skipped.
            if (pt != nullptr) tStyle = *pt;
            s.UnlockData();
            if (pt == nullptr) continue;
        }
        // Styles with an index outside 1 to 16 are left out, and the output stays packed.
        if (tStyle.m_byStyleIdx < 1 || tStyle.m_byStyleIdx > 16) continue;
        DCTHduStyleCfgInfo& d = ptList->m_atHduStyleCfgInfo[dwNum++];
        memset(&d, 0, sizeof d);
        d.StyleIdx = tStyle.m_byStyleIdx;
        d.Width = tStyle.m_byWidth;
        d.Height = tStyle.m_byHeight;
        d.Volumn = tStyle.m_byVolumn;
        memcpy(&d.IsBeQuiet, tStyle.m_dwIsBeQuiet.m_abyByte, sizeof d.IsBeQuiet);
        memcpy(d.m_achSchemeAlias, tStyle.m_achSchemeAlias, sizeof d.m_achSchemeAlias);
        // The grid's channel count is capped at DC_MAX_HDU_CHNL: a 2 by 3 style reads 6 channels.
        const int nChnl = std::min(tStyle.m_byWidth * tStyle.m_byHeight, DC_MAX_HDU_CHNL);
        for (int j = 0; j < nChnl; ++j) {
            // An unused channel (equipment id 0) stays zeroed in its grid position and is not
            // counted, so channel j always sits at index j.
            if (tStyle.m_atChnl[j].m_byEqpId == 0) continue;
            memcpy(&d.m_atHduChnlCfgInfo[j], &tStyle.m_atChnl[j], sizeof(DCTHduChnlCfgInfo));
            ++d.TotalChnlNum;
        }
    }
    ptList->m_dwStyleNum = dwNum;
    // Five em dashes on each side, in GBK.
    Sdk_Printf("\xA1\xAA\xA1\xAA\xA1\xAA\xA1\xAA\xA1\xAA" "DCTHduStyleCfgInfoList<%d>"
               "\xA1\xAA\xA1\xAA\xA1\xAA\xA1\xAA\xA1\xAA\n",
               static_cast<int>(dwNum));
    for (u32 k = 0; k < dwNum; ++k) {
        const DCTHduStyleCfgInfo& d = ptList->m_atHduStyleCfgInfo[k];
        Sdk_Printf("[THduStyleCfgInfo]: StyleIdx:%d, TotalChnlNum:%d, Volumn:%d, Width:%d, Height:%d, IsBeQuiet:%d\n",
                   d.StyleIdx, d.TotalChnlNum, d.Volumn, d.Width, d.Height, static_cast<int>(d.IsBeQuiet));
        Sdk_Printf("[THduStyleCfgInfo]: Hdu Scheme Alias is:%s \n", DcText(d.m_achSchemeAlias, 32).c_str());
        // The printout covers every grid position, including the zeroed unused ones.
        const int nChnl = std::min(d.Width * d.Height, DC_MAX_HDU_CHNL);
        for (int j = 0; j < nChnl; ++j) {
            const DCTHduChnlCfgInfo& h = d.m_atHduChnlCfgInfo[j];
            Sdk_Printf("[DCTHduChnlCfgInfo]: ChnlIdx:%d, EqpId:%d, ChnlVolumn:%d, IsChnlBeQuiet:%d, EqpAlias:%s\n",
                       h.ChnlIdx, h.EqpId, h.ChnlVolumn, static_cast<int>(h.IsChnlBeQuiet),
                       DcText(h.EqpAlias, 16).c_str());
        }
    }
    // Success returns 0 directly rather than through c.Over.
    return 0;
}
