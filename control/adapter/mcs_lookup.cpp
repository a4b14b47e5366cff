// Look-ups of the adapter: copies of the session's tables and conferences, terminals by
// the application's DCTMtInfo, templates, E164 serial numbers, the terminal body of a
// creation and the status records of one conference.  Every text the application hands
// in is read within its field; every copy is released before the call returns.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "control/adapter/mcsmanager.h"
#include "control/model/call_addr.h"
#include "control/session/mcu_session.h"

namespace {

// Size of the application's alias field. Readers pass it as the width so an alias with no
// terminator is cut at the field's end, and writers pass one less so the last byte stays zero.
constexpr size_t kAliasField = sizeof(DCTMtInfo::m_achMtAlias);
// Width of an E164 number field, matching the 17-byte arrays the records use; a number reaching
// this width has no terminator inside the field.
constexpr size_t kE164Field = 17;
constexpr u16 kH323Port = 1720;

// The status records of one conference share their first steps.
struct TStatusLookUp {
    // Name of the public call, used only to prefix log lines.
    const char* pszFunc;
    // Owns the conference copy StatusConf fills. It is freed when the TStatusLookUp leaves scope,
    // so the status call can read it until it returns.
    std::unique_ptr<CConf> pcConf;
};

// Shared first steps of the status calls: checks the number, allocates a fresh CConf and fills it
// through GetConf by E164. Returns 0 only when t.pcConf holds the conference; any other value is
// the error the caller passes straight on.
u16 StatusConf(TStatusLookUp& t, const char* pchConfE164ID, int nIndex) {
    if (pchConfE164ID == nullptr) {
        DCLog("[%s]pchConfE164ID: NULL PTR!\n", t.pszFunc);
        return DC_ERR_NULL_PTR;
    }
    // The number is read within its field only for logging; the look-up below takes the raw
    // pointer and applies its own width check.
    const std::string strE164 = DcText(pchConfE164ID, kE164Field);
    DCLog("[%s]pchConfE164ID: %s", t.pszFunc, strE164.c_str());
    // Allocated without throwing, so a failed allocation becomes DC_ERR_NULL_PTR instead of an
    // exception.
    t.pcConf.reset(new (std::nothrow) CConf());
    if (!t.pcConf) return DC_ERR_NULL_PTR;
    const u16 w = CMcsConfHandle::GetConf(pchConfE164ID, *t.pcConf, nIndex);
    if (w != 0) DCLog("[%s]wRet: %u", t.pszFunc, w);
    return w;
}


// Resets one terminal entry to the empty state: zero alias, subtype 0 and INVALID_MCUIDX.
void EmptyEntry(DCTMtInfo& tOut) {
    memset(tOut.m_achMtAlias, 0, sizeof tOut.m_achMtAlias);
    tOut.m_byMtSubType = 0;
    tOut.m_wMcuIdx = INVALID_MCUIDX;
}

// One composition as its status record shows it.
void FillVmpStatus(DCTConfVmpStatus& tOut, CConf& cConf, const TVMPParam_25Mem& p) {
    // Built in a local array first, so entries of absent members stay empty and keep their
    // position; member j of the parameters always lands in slot j.
    DCTVmpMember atMember[DC_MAX_VMP_MEMBER];
    for (DCTVmpMember& m : atMember) {
        EmptyEntry(m.m_tMtInfo);
        m.m_byMemberType = 0;
    }
    // The style decides how many slots are taken; parameter members past that count are not read.
    const u8 byNum = VmpStyleMemberNum(p.m_byVMPStyle);
    for (u8 j = 0; j < byNum; ++j) {
        const TMt& tMt = p.m_atVMPMember[j].m_tMt;
        // An absent terminal leaves its slot empty, so a gap in the composition stays a gap in the
        // record.
        if (DcMtAbsent(tMt)) continue;
        atMember[j].m_byMemberType = p.m_atVMPMember[j].m_byMemberType;
        const CMt& cMt = cConf.GetMt(tMt.GetMtKey());
        memset(atMember[j].m_tMtInfo.m_achMtAlias, 0, kAliasField);
        // The alias is written with one byte less than the field into a zeroed field, so it stays
        // terminated whichever source GetMtAliasStr takes.
        CMcsConfHandle::GetMtAliasStr(cMt, atMember[j].m_tMtInfo.m_achMtAlias, kAliasField - 1);
        atMember[j].m_tMtInfo.m_wMcuIdx = tMt.GetMcuIdx();
        atMember[j].m_tMtInfo.m_byMtSubType = tMt.GetSubType();
    }
    // The whole member array is cleared first so slots beyond the style's count read as zero, then
    // only the first byNum entries are copied.
    memset(tOut.m_atVmpMember, 0, sizeof tOut.m_atVmpMember);
    memcpy(tOut.m_atVmpMember, atMember, sizeof(DCTVmpMember) * byNum);
}

// Copies the composition's header fields. The rim flag is normalised, so any value other than 1
// reads as 0.
void FillVmpHead(DCTConfVmpStatus& tOut, const TVMPParam_25Mem& p) {
    memset(tOut.m_abyReserved, 0, sizeof tOut.m_abyReserved);
    tOut.m_byVmpAuto = p.m_byVMPAuto;
    tOut.m_byVmpBrdst = p.m_byVMPBrdst;
    tOut.m_byVmpStyle = p.m_byVMPStyle;
    tOut.m_byVmpSchemeId = p.m_byVmpSchemeId;
    tOut.m_byVmpMode = p.m_byVMPMode;
    tOut.m_byRimEnabled = p.m_byRimEnabled == 1 ? 1 : 0;
}

// Copies at most 16 characters of the number into the 17-byte field, so the record's number always
// ends within its field.
void CopyE164(char (&achOut)[17], const char* pchConfE164ID) { SetFixedText(achOut, DcText(pchConfE164ID, 16).c_str()); }

}  // namespace

// Null gives an empty string, and at most nWidth bytes are read, so a field filled to its end
// without a terminator is never read past.
std::string DcText(const char* pch, size_t nWidth) {
    return pch != nullptr ? std::string(pch, strnlen(pch, nWidth)) : std::string();
}

// Returns the session slot only when control data exists, the index is in range and the slot's
// instance id is nonzero. The unsigned cast makes a negative index fail the range test too: nIndex
// -1 becomes a huge unsigned value and gives nullptr.
CMcuSession* DcSession(int nIndex) {
    if (g_ptCtrlData == nullptr || static_cast<u32>(nIndex) >= static_cast<u32>(MAX_MCU_SESSION)) return nullptr;
    CMcuSession& s = g_ptCtrlData->m_acMcuSession[nIndex];
    return s.GetInsId() != 0 ? &s : nullptr;
}

// ---------------------------------------------------------------- session access ----

int CMcsConfHandle::GetConfTable(int nIndex, CConfTable& cOut) {
    // Copies the session's conference table into cOut; returns 1 only when the session exists and
    // reports PELMO_OK.
    CMcuSession* s = DcSession(nIndex);
    return s != nullptr && s->GetConfTable(&cOut) == PELMO_OK ? 1 : 0;
}

int CMcsConfHandle::GetConfTemTable(int nIndex, CConfTemSchTable& cOut) {
    CMcuSession* s = DcSession(nIndex);
    return s != nullptr && s->GetConfTemSchTable(&cOut) == PELMO_OK ? 1 : 0;
}

int CMcsConfHandle::GetConfTempByConfId(int nIndex, const CConfId& cId, CTemSchConf& cOut) {
    CMcuSession* s = DcSession(nIndex);
    return s != nullptr && s->GetConfTempByConfId(cId, cOut) == PELMO_OK ? 1 : 0;
}

// Returns 1 whenever the session exists, whatever the session's own GetConf reports.
int CMcsConfHandle::GetConf(const CConfId& cId, CConf& cOut, int nIndex) {
    CMcuSession* s = DcSession(nIndex);
    if (s == nullptr) return 0;
    s->GetConf(cId, cOut);
    return 1;
}

int CMcsPeriHandle::GetPeriTable(int nIndex, CPeriTable& cOut) {
    CMcuSession* s = DcSession(nIndex);
    return s != nullptr && s->GetPeriTable(&cOut) == PELMO_OK ? 1 : 0;
}

// ---------------------------------------------------------------- look-ups by name ----

u16 CMcsConfHandle::GetConf(const char* pchConfE164ID, CConf& cOut, int nIndex) {
    // Error codes in order: null pointer, unusable session, then no conference for a number that
    // is too long or not found.
    if (pchConfE164ID == nullptr) {
        DCLog("[%s]pchConfE164ID: NULL PTR!\n", "CMcsConfHandle::GetConf");
        return DC_ERR_NULL_PTR;
    }
    CMcuSession* s = DcSession(nIndex);
    if (s == nullptr) return DC_ERR_SESSION_UNUSABLE;
    // A number that fills its whole field without an end is no conference's.
    if (strnlen(pchConfE164ID, kE164Field) >= kE164Field) return DC_ERR_NO_CONF;
    return s->GetConfByE164(pchConfE164ID, cOut) == PELMO_OK ? DC_OK : DC_ERR_NO_CONF;
}

// Turns an alias text into a search record by the type CCallAddr reports. Type 1 makes a transport
// address, 2 an E164 alias and 3 an H323 ID; any other type logs and returns 0. The record is
// zeroed before the type is checked, so a failed call also leaves it empty.
int CMcsConfHandle::GetConfMtAlias(TMtAlias& tAlias, const char* pchAlias, size_t nWidth) {
    if (pchAlias == nullptr) {
        DCLog("[%s] MtAlias is Null !\n", "GetConfMtAlias");
        return 0;
    }
    const std::string strAlias = DcText(pchAlias, nWidth);
    ZeroRecord(tAlias);
    switch (CCallAddr::GetCallStrType(strAlias.c_str())) {
        case 1:
            tAlias.m_AliasType = mtAliasTypeTransportAddress;
            // inet_addr gives network order; ntohl turns it to host order before Set stores it.
            tAlias.m_dwIpAddr.Set(ntohl(inet_addr(strAlias.c_str())));
            return 1;
        case 2:
        case 3:
            tAlias.m_AliasType = CCallAddr::GetCallStrType(strAlias.c_str()) == 2 ? mtAliasTypeE164 : mtAliasTypeH323ID;
            // Copies at most one byte less than the field. The zeroed record keeps the last byte
            // as terminator, so a longer alias is cut rather than overrun.
            memcpy(tAlias.m_achAlias, strAlias.data(), std::min<size_t>(strAlias.size(), sizeof tAlias.m_achAlias - 1));
            return 1;
        default:
            DCLog("[%s] Conf Speaker's AliasType = %s, Invalid!\n", "GetConfMtAlias", strAlias.c_str());
            return 0;
    }
}

// Finds a terminal of the conference by the application's alias. Each candidate matches by the
// held alias of the search record's type or, failing that, by its extra alias text. The first
// match wins: with bOnline set, an offline first match gives DC_ERR_MT_OFFLINE rather than moving
// on. nIndex is not read.
u16 CMcsConfHandle::GetMtInfo(const DCTMtInfo* ptMtInfo, CConf* pcConf, TMt& tMt, int bOnline, int /*nIndex*/,
                              const char* pszFunc, const std::vector<CMt>* pvecMt) {
    if (ptMtInfo == nullptr) {
        DCLog("[%s]pchMtInfo: NULL PTR!\n", pszFunc);
        return DC_ERR_NULL_PTR;
    }
    if (pcConf == nullptr) {
        DCLog("[%s]pConf: NULL PTR!\n", pszFunc);
        return DC_ERR_NULL_PTR;
    }
    const std::string strAlias = DcText(ptMtInfo->m_achMtAlias, kAliasField);
    DCLog("[%s] MtAlias: %s, SubType: %d, McuIdx: %u\n", pszFunc, strAlias.c_str(), ptMtInfo->m_byMtSubType,
          ptMtInfo->m_wMcuIdx);
    TMtAlias tSearch;
    if (!GetConfMtAlias(tSearch, ptMtInfo->m_achMtAlias, kAliasField)) {
        DCLog("[%s]Invalid mtalias : %s!", pszFunc, strAlias.c_str());
        return DC_ERR_INVALID_ALIAS;
    }
    const bool bIp = tSearch.m_AliasType == mtAliasTypeTransportAddress;
    // An IP search record takes its port from s_wMtTestIpPort; an IP match below also needs that
    // port to equal 1720.
    if (bIp) tSearch.m_wPort.Set(CMcuSession::s_wMtTestIpPort);

    std::vector<CMt> vecOwn;
    // Without a caller's list, the conference's terminals under the given MCU index are listed
    // into a local vector that lives until return.
    if (pvecMt == nullptr) {
        pcConf->GetMtList(ptMtInfo->m_wMcuIdx, vecOwn);
        pvecMt = &vecOwn;
    }
    for (const CMt& cMt : *pvecMt) {
        const TMtAlias tHeld = cMt.GetMtAlias(static_cast<mtAliasType>(tSearch.m_AliasType));
        bool bMatch = false;
        // A held alias of type 0 or of another type never matches here, and an empty text or zero
        // address never matches, so blank aliases cannot pair with each other.
        if (tHeld.m_AliasType == tSearch.m_AliasType && tHeld.m_AliasType != 0) {
            if (bIp) {
                bMatch = tHeld.m_dwIpAddr.Get() == tSearch.m_dwIpAddr.Get() && tHeld.m_dwIpAddr.Get() != 0 &&
                         tSearch.m_wPort.Get() == kH323Port;
            } else {
                // Compares the whole field, so both records must be zero beyond the text;
                // GetConfMtAlias zeroes the search record before copying.
                bMatch = memcmp(tHeld.m_achAlias, tSearch.m_achAlias, sizeof tHeld.m_achAlias) == 0 &&
                         tHeld.m_achAlias[0] != '\0';
            }
        }
        // Fallback on the terminal's extra alias text, compared whole against the application's
        // alias.
        if (!bMatch) bMatch = FixedText(cMt.m_tExt.m_achAlias) == strAlias;
        if (!bMatch) continue;
        if (bOnline && !cMt.IsOnline()) return DC_ERR_MT_OFFLINE;
        tMt = cMt.m_tMt;
        return DC_OK;
    }
    return DC_ERR_NO_MT;
}

// Looks up the conference by number, then the terminal within it. cConfId is written only when
// both succeed, and the first nonzero code is returned as is.
u16 CMcsConfHandle::GetConfAndMt(const char* pchConfE164ID, CConfId& cConfId, const DCTMtInfo* ptMtInfo, TMt& tMt,
                                 int bOnline, int nIndex, const char* pszFunc) {
    auto pcConf = std::make_unique<CConf>();
    u16 w = GetConf(pchConfE164ID, *pcConf, nIndex);
    if (w == 0) w = GetMtInfo(ptMtInfo, pcConf.get(), tMt, bOnline, nIndex, pszFunc);
    if (w == 0) cConfId = pcConf->m_tConfInfo.m_cConfId;
    return w;
}

// Writes the terminal's name without a terminator, preferring a non-empty E164 alias, then a
// nonzero IP address as text, then the extra alias text, and copies at most nLen bytes. Callers
// zero the buffer and pass one less than its size to keep it terminated. Returns 0 only for a null
// buffer or zero length, otherwise 1 even when the name is empty.
int CMcsConfHandle::GetMtAliasStr(const CMt& cMt, char* pchAlias, u32 nLen) {
    if (pchAlias == nullptr || nLen == 0) {
        DCLog("[CMcsConfHandle::GetMtAliasStr] Mt:%d pchMtAlias is null or len is 0!\n", cMt.m_tMt.GetMtId());
        return 0;
    }
    const TMtAlias tE164 = cMt.GetMtAlias(mtAliasTypeE164);
    if (tE164.m_AliasType == mtAliasTypeE164 && tE164.m_achAlias[0] != '\0') {
        memcpy(pchAlias, tE164.m_achAlias, std::min<u32>(nLen, sizeof tE164.m_achAlias));
        return 1;
    }
    const TMtAlias tIp = cMt.GetMtAlias(mtAliasTypeTransportAddress);
    if (tIp.m_AliasType == mtAliasTypeTransportAddress && tIp.m_dwIpAddr.Get() != 0) {
        const char* psz = CCallAddr::GetIpStr(tIp.m_dwIpAddr.Get());
        memcpy(pchAlias, psz, std::min<size_t>(nLen, strlen(psz)));
        return 1;
    }
    const std::string_view sName = FixedText(cMt.m_tExt.m_achAlias);
    memcpy(pchAlias, sName.data(), std::min<size_t>(nLen, sName.size()));
    return 1;
}

// Finds an in-use template whose E164 text equals the given number, searching only the first kHalf
// entries of the table. A number filling 17 bytes, an unusable session or no match all give
// DC_ERR_NO_TEMPLATE.
u16 CMcsConfHandle::GetConfTem(const char* pchConfE164ID, CTemSchConf& cOut, int nIndex, const char* pszFunc) {
    if (pchConfE164ID == nullptr) {
        DCLog("[%s]pchConfE164ID: NULL PTR!\n", pszFunc);
        return DC_ERR_NULL_PTR;
    }
    std::unique_ptr<CConfTemSchTable> pcTable(new (std::nothrow) CConfTemSchTable());
    if (!pcTable) {
        DCLog("[%s]cConfTemTableptr: NULL PTR!\n", pszFunc);
        return DC_ERR_NULL_PTR;
    }
    const std::string strE164 = DcText(pchConfE164ID, kE164Field);
    if (strE164.size() < kE164Field && GetConfTemTable(nIndex, *pcTable)) {
        for (int i = 0; i < CConfTemSchTable::kHalf; ++i) {
            const CTemSchConf& c = pcTable->m_atTemSchConf[i];
            if (c.m_dwInUse != 0 && FixedText(c.m_tConfInfo.m_achConfE164) == strE164) {
                cOut = c;
                return DC_OK;
            }
        }
    }
    DCLog("[%s] Can't Find ConfTem:%s", pszFunc, strE164.c_str());
    return DC_ERR_NO_TEMPLATE;
}

// Returns DC_ERR_NULL_PTR on allocation failure, 0 when the session's table cannot be read and 1
// after the table writes ids into pcIds. nNum is handed on to the table unchanged.
u16 CMcsConfHandle::GetAllConfId(CConfId* pcIds, int& nNum, int nIndex) {
    std::unique_ptr<CConfTable> pcTable(new (std::nothrow) CConfTable());
    if (!pcTable) {
        DCLog("[%s]cConfTableptr: NULL PTR!\n", "CMcsConfHandle::GetAllConfId");
        return DC_ERR_NULL_PTR;
    }
    if (!GetConfTable(nIndex, *pcTable)) return 0;
    pcTable->GetAllConfId(pcIds, nNum);
    return 1;
}

// Reads the decimal number starting at the eighth character; null or texts shorter than 8 give -1.
// Example: "ABCDEFG042" gives strtol of "042", which is 42. A non-digit there makes strtol give 0.
int CMcsConfHandle::GetE164SerialNo(const char* pchE164, size_t nWidth) {
    const std::string str = DcText(pchE164, nWidth);
    if (pchE164 == nullptr || str.size() < 8) return -1;
    return static_cast<int>(strtol(str.c_str() + 7, nullptr, 10));
}

// Picks the lowest serial from 0 to 99 not used by any in-use template or any conference of the
// session; serials outside that range are ignored. Example: templates using 0 and 2 and a
// conference using 1 give 3. When all 100 are taken, DC_NO_FREE_E164 is returned.
u16 CMcsConfHandle::GetAvaliableE164(int nIndex) {
    constexpr int kSerials = 100;
    bool abUsed[kSerials] = {};
    auto mark = [&](const char (&achE164)[17]) {
        const int n = GetE164SerialNo(achE164, sizeof achE164);
        if (n >= 0 && n < kSerials) abUsed[n] = true;
    };
    {
        // Scoped so the template table is freed before the conference ids and copy are made.
        std::unique_ptr<CConfTemSchTable> pcTable(new (std::nothrow) CConfTemSchTable());
        if (!pcTable) {
            DCLog("[%s]cConfTemSchTableptr: NULL PTR!\n", "CMcsConfHandle::GetAvaliableE164");
            return DC_ERR_NULL_PTR;
        }
        if (GetConfTemTable(nIndex, *pcTable)) {
            for (const CTemSchConf& c : pcTable->m_atTemSchConf) {
                if (c.m_dwInUse != 0) mark(c.m_tConfInfo.m_achConfE164);
            }
        }
    }
    CConfId acIds[CConfTable::kMaxConf];
    // nNum starts at the array's capacity; the loop also bounds by kMaxConf, so a larger count
    // cannot run past acIds.
    int nNum = CConfTable::kMaxConf;
    if (GetAllConfId(acIds, nNum, nIndex) == 1) {
        auto pcConf = std::make_unique<CConf>();
        for (int i = 0; i < nNum && i < CConfTable::kMaxConf; ++i) {
            // A single heap-allocated CConf is refilled for each id and its number marked.
            GetConf(acIds[i], *pcConf, nIndex);
            mark(pcConf->m_tConfInfo.m_achConfE164);
        }
    }
    for (int i = 0; i < kSerials; ++i) {
        if (!abUsed[i]) return static_cast<u16>(i);
    }
    return DC_NO_FREE_E164;
}

const char* CMcsConfHandle::GetCurrentUsrE164Prex(int /*nIndex*/) { return "112233"; }

// Copies the session's user name under its data lock into a buffer one byte longer than the field,
// so it is always terminated. An MCS console reads the MCS user manager; any other application
// reads the VCS user manager and copies the embedded user record. Returns 1 only when the session
// exists, the manager is read and the user is found.
int CMcsConfHandle::GetCurrentUsr(CExUsrInfo& tUser, int nIndex) {
    CMcuSession* s = DcSession(nIndex);
    if (s == nullptr) return 0;
    char achName[sizeof s->m_achUserName + 1] = {};
    s->LockData();
    memcpy(achName, s->m_achUserName, sizeof s->m_achUserName);
    s->UnlockData();
    if (s->GetMcuAppId() == DC_CONSOLE_TYPE_MCS) {
        auto pcUsers = std::unique_ptr<CUserManage>(new (std::nothrow) CUserManage());
        return pcUsers && s->GetUserManage(pcUsers.get()) == PELMO_OK && pcUsers->GetUser(achName, &tUser) ? 1 : 0;
    }
    auto pcUsers = std::unique_ptr<CVcsUserManage>(new (std::nothrow) CVcsUserManage());
    CVCSUsrInfo tVcsUser;
    if (!pcUsers || s->GetVcsUserManage(pcUsers.get()) != PELMO_OK || !pcUsers->GetUser(achName, &tVcsUser)) return 0;
    tUser = tVcsUser.m_tUsrInfo;
    return 1;
}

// Maps a payload number to a bitrate by a fixed table. Payload 98 takes its value from the hint,
// 32 or 48 when the hint equals them and 24 otherwise; any unlisted payload gives 24.
u16 CMcsConfHandle::GetAudioBitrate(u8 byPayload, u8 byRateHint) {
    switch (byPayload) {
        case 0:
        case 8:
        case 9: return 64;
        case 4: return 6;
        case 15: return 16;
        case 18: return 8;
        case 96: return 48;
        case 24: return 24;
        case 32: return 32;
        case 48: return 48;
        case 98: return byRateHint == 32 ? 32 : byRateHint == 48 ? 48 : 24;
        default: return 24;
    }
}

// Passes a hint of 32, so a main audio payload of 98 reports 32.
u16 CMcsConfHandle::GetMainAudioBitrate(const TConfInfo& tInfo) {
    return GetAudioBitrate(tInfo.m_tCapSupport.m_byMainAudioType, 32);
}

// Builds the terminal body of a creation into a new[] buffer the caller owns and frees with
// delete[]. Layout: two bytes of entry length, high byte first, then the entries, then the TV-wall
// module when the conference has one, then the VMP parameters when it has one. Each entry is type,
// payload length, payload, then two dial bitrate bytes. On failure pbyBody is null and nLen
// untouched.
u16 CMcsConfHandle::PackageMtList(const TConfInfo& tInfo, const TplArray<TAddMtInfo>& cMtList,
                                  const TMultiTvWallModule& tTvWall, const tagMcsVmpModule& tVmp, u8*& pbyBody,
                                  int& nLen) {
    std::vector<u8> vecEntries;
    for (int i = 0; i < cMtList.GetCount(); ++i) {
        const TAddMtInfo& t = cMtList[i];
        vecEntries.push_back(t.m_tAlias.m_AliasType);
        if (t.m_tAlias.m_AliasType == mtAliasTypeTransportAddress) {
            // An address payload is 6 bytes: four address bytes then two port bytes, copied as
            // stored.
            vecEntries.push_back(6);
            const u8* pby = t.m_tAlias.m_dwIpAddr.m_abyByte;
            vecEntries.insert(vecEntries.end(), pby, pby + 4);
            vecEntries.insert(vecEntries.end(), t.m_tAlias.m_wPort.m_abyByte, t.m_tAlias.m_wPort.m_abyByte + 2);
        } else {
            // An alias payload is its text plus a terminating zero, so the length byte is text
            // size plus one. Example: alias "ab" gives type, 3, 'a', 'b', 0 and two rate bytes, 7
            // bytes in all.
            const size_t n = strnlen(t.m_tAlias.m_achAlias, sizeof t.m_tAlias.m_achAlias - 1);
            vecEntries.push_back(static_cast<u8>(n + 1));
            vecEntries.insert(vecEntries.end(), t.m_tAlias.m_achAlias, t.m_tAlias.m_achAlias + n);
            vecEntries.push_back(0);
        }
        vecEntries.insert(vecEntries.end(), t.m_wDialBitRate.m_abyByte, t.m_wDialBitRate.m_abyByte + 2);
    }
    const bool bTvWall = tInfo.m_tConfAttrb.m_byHasTvWallModule != 0;
    const bool bVmp = tInfo.m_tConfAttrb.m_byHasVmpModule != 0;
    const size_t nTotal = 2 + vecEntries.size() + (bTvWall ? sizeof tTvWall : 0) + (bVmp ? sizeof(TVMPParam_25Mem) : 0);
    // Value-initialised so any byte not written below stays zero.
    pbyBody = new (std::nothrow) u8[nTotal]();
    if (pbyBody == nullptr) return DC_ERR_NULL_PTR;
    // The length header counts only the entries, not its own two bytes or the modules.
    pbyBody[0] = static_cast<u8>(vecEntries.size() >> 8);
    pbyBody[1] = static_cast<u8>(vecEntries.size());
    size_t nAt = 2;
    if (!vecEntries.empty()) memcpy(pbyBody + nAt, vecEntries.data(), vecEntries.size());
    nAt += vecEntries.size();
    if (bTvWall) {
        memcpy(pbyBody + nAt, &tTvWall, sizeof tTvWall);
        nAt += sizeof tTvWall;
    }
    // The body carries the composition parameters of the module, not its member table.
    if (bVmp) memcpy(pbyBody + nAt, &tVmp.m_tVMPParam, sizeof(TVMPParam_25Mem));
    // nLen covers the whole buffer, header and modules included.
    nLen = static_cast<int>(nTotal);
    return DC_OK;
}

// Builds an alias record of the given type. An address text is parsed and turned to host order;
// any other text is copied to one less than the field. The port is set to 1720 whatever the type.
TMtAlias CMcsMtHandle::SetMtInfo(const char* pchText, int nType) {
    TMtAlias t;
    ZeroRecord(t);
    t.m_AliasType = static_cast<u8>(nType);
    const std::string str = DcText(pchText, sizeof t.m_achAlias);
    if (nType == mtAliasTypeTransportAddress) {
        t.m_dwIpAddr.Set(ntohl(inet_addr(str.c_str())));
    } else {
        memcpy(t.m_achAlias, str.data(), std::min(str.size(), sizeof t.m_achAlias - 1));
    }
    t.m_wPort.Set(kH323Port);
    return t;
}

// ---------------------------------------------------------------- peripherals ----

namespace {

// Looks up a peripheral by alias in the list the member pointer selects and copies its online
// flag. bOnline is left unchanged when the name is null, the table cannot be read or no alias
// matches.
void PeriOnline(const TplArray<TPeriEqpStatus> CPeriTable::*pList, const char* pchName, int& bOnline, int nIndex) {
    auto pcTable = std::make_unique<CPeriTable>();
    if (pchName == nullptr || !CMcsPeriHandle::GetPeriTable(nIndex, *pcTable)) return;
    const TplArray<TPeriEqpStatus>& cList = (*pcTable).*pList;
    // Reading one byte past the alias field makes a name longer than the field differ from every
    // stored alias, rather than being cut to a false match.
    const std::string strName = DcText(pchName, sizeof(TPeriEqpStatus::m_achAlias) + 1);
    for (int i = 0; i < cList.GetCount(); ++i) {
        if (FixedText(cList[i].m_achAlias) == strName) {
            bOnline = cList[i].m_byOnline;
            return;
        }
    }
}

}  // namespace

// Same look-up over the recorder list.
void CMcsPeriHandle::IsRecOnline(const char* pchName, int& bOnline, int nIndex) {
    PeriOnline(&CPeriTable::m_cRecorder, pchName, bOnline, nIndex);
}

// Same look-up over the TV-wall list.
void CMcsPeriHandle::IsTvWallOnline(const char* pchName, int& bOnline, int nIndex) {
    PeriOnline(&CPeriTable::m_cTvWall, pchName, bOnline, nIndex);
}

// Returns the id of the first online recorder whose alias equals the name. An offline recorder
// with that name is passed over, and every failure gives DC_ERR_NO_REC.
u16 CMcsPeriHandle::GetRecID(const char* pchName, u8& byId, int nIndex) {
    auto pcTable = std::make_unique<CPeriTable>();
    if (pchName == nullptr || !GetPeriTable(nIndex, *pcTable)) return DC_ERR_NO_REC;
    const TplArray<TPeriEqpStatus>& cList = pcTable->m_cRecorder;
    DCLog("[%s]nNum = %d", "CMcsPeriHandle::GetRecID", cList.GetCount());
    const std::string strName = DcText(pchName, sizeof(TPeriEqpStatus::m_achAlias) + 1);
    for (int i = 0; i < cList.GetCount(); ++i) {
        if (cList[i].m_byOnline != 0 && FixedText(cList[i].m_achAlias) == strName) {
            byId = cList[i].m_tEqp.GetEqpId();
            return DC_OK;
        }
    }
    return DC_ERR_NO_REC;
}

// ---------------------------------------------------------------- status records ----

u16 CMcsConfHandle::GetConfGeneralStatus(const char* pchConfE164ID, DCTConfGeneralStatus& tStatus, int nIndex) {
    // Fills the general status from the conference copy: take mode, registration flag, lock mode,
    // number and, when there is a speaker, its alias.
    TStatusLookUp t{"CMcsConfHandle::GetConfGeneralStatus", nullptr};
    if (u16 w = StatusConf(t, pchConfE164ID, nIndex)) return w;
    CConf& c = *t.pcConf;
    const TConfStatus& s = c.m_tConfInfo.m_tStatus;
    // Keeps the top bit the caller's record already holds and takes the rest from the conference's
    // take mode.
    tStatus.m_byTakeMode = static_cast<u8>((tStatus.m_byTakeMode & 0x80) | s.GetTakeMode());
    tStatus.m_byRegToGK = s.m_abyConfMode[14] == 1 ? 1 : 0;
    tStatus.m_byLockMode = s.GetLockMode();
    CopyE164(tStatus.m_achConfE164, pchConfE164ID);
    DCLog("[%s] LockMode: %u, RegToGK: %u, TakeMode: %u, ConfE164ID: %s", t.pszFunc, tStatus.m_byLockMode,
          tStatus.m_byRegToGK, tStatus.m_byTakeMode & 0x0F, tStatus.m_achConfE164);
    // With no speaker, the record's speaker fields keep the values the caller passed in.
    if (s.m_tSpeaker.GetMtId() != 0) {
        const TMtAlias tAlias = c.GetMt(s.m_tSpeaker.GetMtKey()).GetMtAlias();
        memset(tStatus.m_tSpeaker.m_achMtAlias, 0, kAliasField);
        // The field is zeroed and one byte less is copied, so the alias stays terminated.
        memcpy(tStatus.m_tSpeaker.m_achMtAlias, tAlias.m_achAlias, kAliasField - 1);
        tStatus.m_tSpeaker.m_byMtSubType = 0;
        tStatus.m_tSpeaker.m_wMcuIdx = INVALID_MCUIDX;
        DCLog("[%s], SpeakerMtInfo: %s", t.pszFunc, tStatus.m_tSpeaker.m_achMtAlias);
    }
    return DC_OK;
}

u16 CMcsConfHandle::GetConfRecProgStatus(const char* pchConfE164ID, DCTConfRecProgStatus& tStatus, int nIndex) {
    TStatusLookUp t{"CMcsConfHandle::GetConfRecProgStatus", nullptr};
    if (u16 w = StatusConf(t, pchConfE164ID, nIndex)) return w;
    const TBe32& tProg = t.pcConf->m_tRecProg.m_dwCurProg;
    // Copies the stored bytes of the progress as they are, while the log shows the value Get()
    // returns.
    memcpy(&tStatus.m_dwCurProg, tProg.m_abyByte, sizeof tStatus.m_dwCurProg);
    CopyE164(tStatus.m_achConfE164, pchConfE164ID);
    DCLog("[%s] CurProg: %u", t.pszFunc, tProg.Get());
    return DC_OK;
}

// Reports the mix mode and members. Mode 0 returns at once, leaving count and list as the caller
// passed them. Otherwise at most 16 members are taken from the conference and at most
// DC_MAX_MIX_MEMBER listed; absent members and members with an empty alias are skipped.
u16 CMcsConfHandle::GetConfMixStatus(const char* pchConfE164ID, DCTConfMixStatus& tStatus, int nIndex) {
    TStatusLookUp t{"CMcsConfHandle::GetConfMixStatus", nullptr};
    if (u16 w = StatusConf(t, pchConfE164ID, nIndex)) return w;
    CConf& c = *t.pcConf;
    const TMixParam& p = c.m_tConfInfo.m_tStatus.m_tMixParam;
    CopyE164(tStatus.m_achConfE164, pchConfE164ID);
    tStatus.m_byMixMode = p.m_byMixMode;
    if (p.m_byMixMode == 0) {
        DCLog("[%s] Conf.%s isn't Mix", t.pszFunc, tStatus.m_achConfE164);
        return DC_OK;
    }
    // Set from the mix parameters first, then replaced below by the number of members actually
    // listed.
    tStatus.m_byMixMemberNum = p.m_abyParam[0];
    DCLog("[%s] MixMemberNum: %u, MixModeParam: %u", t.pszFunc, p.m_abyParam[0], p.m_abyParam[1]);

    constexpr int kTaken = 16;
    TMt atMember[kTaken];
    // nNum goes in as the array's capacity.
    int nNum = kTaken;
    c.GetMixMember(atMember, nNum);
    std::vector<DCTMtInfo> vecListed;
    for (int i = 0; i < nNum && vecListed.size() < DC_MAX_MIX_MEMBER; ++i) {
        const TMt& tMt = atMember[i];
        if (DcMtAbsent(tMt)) continue;
        DCLog("[%s] bymtnum = %d\n", t.pszFunc, static_cast<int>(vecListed.size()));
        DCTMtInfo tEntry{};
        tEntry.m_byMtSubType = tMt.GetSubType();
        tEntry.m_wMcuIdx = tMt.GetMcuIdx();
        GetMtAliasStr(c.GetMt(tMt.GetMtKey()), tEntry.m_achMtAlias, kAliasField - 1);
        if (tEntry.m_achMtAlias[0] == '\0') {
            DCLog("[%s] GetMt:%d Alias Failed!\n", t.pszFunc, tMt.GetMtId());
            continue;
        }
        DCLog("[%s] MixMember[%d]: %s", t.pszFunc, static_cast<int>(vecListed.size()), tEntry.m_achMtAlias);
        vecListed.push_back(tEntry);
    }
    DCLog("[%s] bymtnum = %d", t.pszFunc, static_cast<int>(vecListed.size()));
    // The whole member array is cleared so entries past the listed count read as zero.
    memset(tStatus.m_atMixMember, 0, sizeof tStatus.m_atMixMember);
    if (!vecListed.empty()) memcpy(tStatus.m_atMixMember, vecListed.data(), vecListed.size() * sizeof(DCTMtInfo));
    tStatus.m_byMixMemberNum = static_cast<u8>(vecListed.size());
    DCLog("[%s] get mixmember  =  %d", t.pszFunc, static_cast<int>(vecListed.size()));
    return DC_OK;
}

// Finds the conference, then fills the record from its first active composition.
u16 CMcsConfHandle::GetConfVmpStatus(const char* pchConfE164ID, DCTConfVmpStatus& tStatus, int nIndex) {
    TStatusLookUp t{"CMcsConfHandle::GetConfVmpStatus", nullptr};
    if (u16 w = StatusConf(t, pchConfE164ID, nIndex)) return w;
    return ConfVmpStatusOf(*t.pcConf, pchConfE164ID, tStatus);
}

// Reports the first composition in the conference's VMP map with a nonzero mode. The mode is
// cleared first, so with no entries or none active the record reads mode 0 while its other fields
// keep the caller's values. The TStatusLookUp here holds only the log name; no conference is
// loaded.
u16 CMcsConfHandle::ConfVmpStatusOf(CConf& c, const char* pchConfE164ID, DCTConfVmpStatus& tStatus) {
    TStatusLookUp t{"CMcsConfHandle::GetConfVmpStatus", nullptr};
    CopyE164(tStatus.m_achConfE164, pchConfE164ID);
    tStatus.m_byVmpMode = 0;
    const auto& mapVmp = c.GetVmpList();
    if (mapVmp.empty()) {
        DCLog("[%s] Conf:%s's VmpParamInfoList Is Null! return %d\n", t.pszFunc, tStatus.m_achConfE164, 0);
        return DC_OK;
    }
    for (const auto& [byEqpId, tInfo] : mapVmp) {
        const TVMPParam_25Mem& p = tInfo.m_tVmpParam;
        if (p.m_byVMPMode == 0) continue;
        FillVmpHead(tStatus, p);
        DCLog("[%s] RimEnable(SchemeId): %u, VmpAuto: %u, VmpBrdst: %u, VmpMode: %u, VMPStyle: %u", t.pszFunc,
              p.m_byVmpSchemeId, p.m_byVMPAuto, p.m_byVMPBrdst, p.m_byVMPMode, p.m_byVMPStyle);
        FillVmpStatus(tStatus, c, p);
        return DC_OK;
    }
    DCLog("[%s] Conf:%s is noVmp! return %d\n", t.pszFunc, tStatus.m_achConfE164, 0);
    return DC_OK;
}

// Fills one record per active composition in map order, up to DC_MAX_VMP_STATUS; further ones are
// counted but not stored. m_nVmpNum is written only inside the loop, so with no active composition
// it keeps the caller's value.
u16 CMcsConfHandle::GetConfVmpStatusList(const char* pchConfE164ID, DCTVmpStatusList* ptList, int nIndex) {
    TStatusLookUp t{"CMcsConfHandle::GetConfVmpStatusList", nullptr};
    if (ptList == nullptr) {
        DCLog("[%s]ptList: NULL PTR!\n", t.pszFunc);
        return DC_ERR_NULL_PTR;
    }
    if (u16 w = StatusConf(t, pchConfE164ID, nIndex)) return w;
    CConf& c = *t.pcConf;
    const auto& mapVmp = c.GetVmpList();
    if (mapVmp.empty()) {
        DCLog("[%s] Conf:%s's VmpParamInfoList Is Null! return %d\n", t.pszFunc, DcText(pchConfE164ID, 16).c_str(), 0);
        return DC_OK;
    }
    u32 dwCount = 0;
    for (const auto& [byEqpId, tInfo] : mapVmp) {
        const TVMPParam_25Mem& p = tInfo.m_tVmpParam;
        if (p.m_byVMPMode == 0) continue;
        const std::string strAlias = DcText(tInfo.m_achAlias, sizeof tInfo.m_achAlias);
        DCLog("[%s] RimEnable(SchemeId): %u, VmpAuto: %u, VmpBrdst: %u, VmpMode: %u, VMPStyle: %u, VmpAlias:%s\n",
              t.pszFunc, p.m_byVmpSchemeId, p.m_byVMPAuto, p.m_byVMPBrdst, p.m_byVMPMode, p.m_byVMPStyle,
              strAlias.c_str());
        if (dwCount < DC_MAX_VMP_STATUS) {
            DCTConfVmpStatus& e = ptList->m_atVmpStatus[dwCount];
            CopyE164(e.m_achConfE164, pchConfE164ID);
            FillVmpHead(e, p);
            FillVmpStatus(e, c, p);
            // Copies the map entry's whole alias field, terminator or not.
            memcpy(e.m_achVmpAlias, tInfo.m_achAlias, sizeof e.m_achVmpAlias);
            e.m_wVmpEqpId = byEqpId;
        }
        ++dwCount;
        // Capped to the records filled: if the cap were 4 and 6 compositions were active, dwCount
        // would reach 6 while m_nVmpNum stays 4.
        ptList->m_nVmpNum = std::min<u32>(dwCount, DC_MAX_VMP_STATUS);
    }
    if (dwCount == 0) DCLog("[%s] Conf:%s is noVmp! return %d\n", t.pszFunc, DcText(pchConfE164ID, 16).c_str(), 0);
    return DC_OK;
}
