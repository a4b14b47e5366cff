// The alias a console shows for a terminal, and the address-book look-ups behind it:
// the book often knows a friendlier name for the address or number a terminal was
// dialled at.  Entries are searched in book order; the first match wins.
#include <string.h>

#include <functional>
#include <mutex>
#include <string>

#include "control/model/call_addr.h"
#include "control/session/mcu_session.h"

namespace {

// Compared with m_dwMcuAppId in GetMtTmpAlias: only the first id takes the H.320 and
// transport-address fallbacks, and only the second takes the search that also checks the alias
// text.
constexpr u32 kMcsAppId = 75;
constexpr u32 kVcsAppId = 83;

// Calls fn on each entry in book order until it answers true; whether one did.
bool FindEntry(const CMcuAddrBook& cBook, const std::function<bool(const TMcuAddrEntryV1&)>& fn) {
    TMcuAddrEntryV1 tEntry;
    u32 dwPos = cBook.GetFirstEntry(&tEntry);
    while (dwPos != CMcuAddrBook::kNoPos) {
        if (fn(tEntry)) return true;
        u32 dwNum = 1;
        dwPos = cBook.GetNextEntry(dwPos, &tEntry, dwNum);
    }
    return false;
}

// Clears the whole field first and copies at most its size less one byte, so the text always ends
// in a zero: with a 64-byte field a 70-character text keeps its first 63 characters, and an empty
// text leaves the field all zero.
void SetAliasText(TMtAlias& tAlias, std::string_view sText) {
    memset(tAlias.m_achAlias, 0, sizeof tAlias.m_achAlias);
    memcpy(tAlias.m_achAlias, sText.data(), std::min(sText.size(), sizeof tAlias.m_achAlias - 1));
}

// The entry's name, else its number, else (H.320 entries) its H.320 id; else nothing.
void FillFromEntry(const TMcuAddrEntryV1& e, TMtAlias& tAlias) {
    // When the entry has none of the three texts, or only an H.320 id with protocol byte 0, the
    // alias keeps the type and text the caller already put in it.
    if (!FixedText(e.m_achEntryName).empty()) {
        tAlias.m_AliasType = mtAliasTypeH323ID;
        SetAliasText(tAlias, FixedText(e.m_achEntryName));
    } else if (!FixedText(e.m_achE164).empty()) {
        tAlias.m_AliasType = mtAliasTypeE164;
        SetAliasText(tAlias, FixedText(e.m_achE164));
    } else if (e.m_byProtocol != 0 && !FixedText(e.m_achH320ID).empty()) {
        tAlias.m_AliasType = mtAliasTypeH320ID;
        SetAliasText(tAlias, FixedText(e.m_achH320ID));
    }
}

// An alias counts as present only with a non-zero type and a non-empty text, so a typed alias with
// an empty text does not stop the fallbacks.
bool HasText(const TMtAlias& t) { return t.m_AliasType != 0 && t.m_achAlias[0] != '\0'; }
std::string_view TextOf(const TMtAlias& t) { return FixedText(t.m_achAlias); }

// The alias from the extended record; its address is always that record's.
TMtAlias AliasFromExt(const CMt& cMt) {
    TMtAlias t;
    cMt.GetMtAliasFromExt(t);
    t.m_dwIpAddr = cMt.m_tExt.m_dwIPAddr;
    return t;
}

}  // namespace

// Answers 1 without touching tAlias when the address is 0 or the terminal is null, so a caller
// that reads 1 as found keeps its own alias.
BOOL32 CMcuSession::ReadAliasFromAddrbook(const CMt& cMt, u32 dwIp, TMtAlias& tAlias) const {
    if (dwIp == 0 || cMt.m_tMt.IsNull()) return 1;
    return ReadAliasFromAddrbookUsingIP(cMt, dwIp, tAlias);
}

// On the first entry whose MCU address equals dwIp, fills the alias from it and stamps dwIp as its
// address; with no such entry it answers 0 and leaves tAlias as it was. The address is stamped
// even when the entry has no text, so the old text may stay beside the new address.
BOOL32 CMcuSession::ReadAliasFromAddrbookUsingIP(const CMt& cMt, u32 dwIp, TMtAlias& tAlias) const {
    if (cMt.m_tMt.IsNull()) return 0;
    return FindEntry(m_cAddrBook, [&](const TMcuAddrEntryV1& e) {
        if (e.m_dwMcuIpAddr.Get() != dwIp) return false;
        FillFromEntry(e, tAlias);
        tAlias.m_dwIpAddr.Set(dwIp);
        return true;
    });
}

// Matches on the entry's E.164 text; unlike the address search it leaves the alias's address field
// as it was.
BOOL32 CMcuSession::ReadAliasFromAddrbook(const CMt& cMt, const char* pszE164, TMtAlias& tAlias) const {
    if (pszE164 == nullptr || pszE164[0] == '\0' || cMt.m_tMt.IsNull()) return 1;
    return FindEntry(m_cAddrBook, [&](const TMcuAddrEntryV1& e) {
        if (FixedText(e.m_achE164) != pszE164) return false;
        FillFromEntry(e, tAlias);
        return true;
    });
}

BOOL32 CMcuSession::ReadAliasFromAddrbook(const CMt& cMt, u32 dwIp, const char* pszText, TMtAlias& tAlias) const {
    if (dwIp == 0 || cMt.m_tMt.IsNull()) return 1;
    // The text may be the alias's own: keep a copy before the alias changes.
    const std::string sText = pszText != nullptr ? pszText : "";
    const TMtAlias tE164 = cMt.GetMtAlias(mtAliasTypeE164);
    return FindEntry(m_cAddrBook, [&](const TMcuAddrEntryV1& e) {
        if (e.m_dwMcuIpAddr.Get() != dwIp) return false;
        // An entry at that address matches when it has none of the three ids, when the text equals
        // its H.323 id, when the terminal's E.164 alias equals its number, or, for H.320 entries,
        // when the text equals its H.320 id. With text "room-a", an entry holding H.323 id
        // "room-a" matches; one holding only "room-b" does not.
        const std::string_view sH323 = FixedText(e.m_achH323ID), sE164 = FixedText(e.m_achE164),
                               sH320 = FixedText(e.m_achH320ID);
        // Texts match only when there is one: two empty texts say nothing.
        const bool bMatch = (sH323.empty() && sE164.empty() && sH320.empty()) || (!sText.empty() && sText == sH323) ||
                            (!sE164.empty() && TextOf(tE164) == sE164) ||
                            (e.m_byProtocol != 0 && !sText.empty() && sText == sH320);
        if (!bMatch) return false;
        // Always an H.323 id carrying the entry name, unlike FillFromEntry; an entry without a
        // name leaves the text empty, which GetMtTmpAlias then replaces with the dotted address.
        tAlias.m_AliasType = mtAliasTypeH323ID;
        SetAliasText(tAlias, FixedText(e.m_achEntryName));
        return true;
    });
}

// The first matching entry's name, else an empty string; since a name may itself be empty, an
// empty result does not prove no entry matched. The number and H.323-id look-ups below work the
// same way.
std::string CMcuSession::GetNameFromAddrBookUsingIP(u32 dwIp) const {
    std::string sName;
    if (dwIp == 0) return sName;
    FindEntry(m_cAddrBook, [&](const TMcuAddrEntryV1& e) {
        if (e.m_dwMcuIpAddr.Get() != dwIp) return false;
        sName = FixedText(e.m_achEntryName);
        return true;
    });
    return sName;
}

std::string CMcuSession::GetNameFromAddrBookUsingE164(const char* pszE164) const {
    std::string sName;
    if (pszE164 == nullptr || pszE164[0] == '\0') return sName;
    FindEntry(m_cAddrBook, [&](const TMcuAddrEntryV1& e) {
        if (FixedText(e.m_achE164) != pszE164) return false;
        sName = FixedText(e.m_achEntryName);
        return true;
    });
    return sName;
}

std::string CMcuSession::GetNameFromAddrBookUsingAlias(const char* pszAlias) const {
    std::string sName;
    if (pszAlias == nullptr || pszAlias[0] == '\0') return sName;
    FindEntry(m_cAddrBook, [&](const TMcuAddrEntryV1& e) {
        if (FixedText(e.m_achH323ID) != pszAlias) return false;
        sName = FixedText(e.m_achEntryName);
        return true;
    });
    return sName;
}

void CMcuSession::GetMtTmpAlias(const CMt& cMt, TMtAlias& tAlias) const {
    ZeroRecord(tAlias);
    tAlias = cMt.GetMtAlias(mtAliasTypeH323ID);
    const u32 dwIp = cMt.m_tExt.m_dwIPAddr.Get();
    const std::string sAddr = CCallAddr::GetIpStr(dwIp);

    if (m_dwMcuAppId == kMcsAppId) {
        // An H.323 alias whose text is just the dotted address is treated as having no name.
        if (HasText(tAlias) && TextOf(tAlias) != sAddr) return;
        for (mtAliasType emType : {mtAliasTypeH320Alias, mtAliasTypeH320ID, mtAliasTypeTransportAddress}) {
            tAlias = cMt.GetMtAlias(emType);
            if (HasText(tAlias)) return;
        }
    }

    tAlias = AliasFromExt(cMt);
    const std::string sText(TextOf(tAlias));
    bool bSearched = false, bFound = false;
    // An empty text, or one whose call-string type is 1, is looked up by address alone; any other
    // text is looked up by address and text, and only for the second application id.
    if (sText.empty() || CCallAddr::GetCallStrType(sText.c_str()) == 1) {
        bSearched = true;
        bFound = ReadAliasFromAddrbook(cMt, dwIp, tAlias) != 0;
    } else if (m_dwMcuAppId == kVcsAppId) {
        bSearched = true;
        bFound = ReadAliasFromAddrbook(cMt, dwIp, sText.c_str(), tAlias) != 0;
    }
    // Without a successful search the extended alias is read again, so the result is the same as
    // if no look-up had run.
    if (!bSearched || !bFound) tAlias = AliasFromExt(cMt);
    if (!TextOf(tAlias).empty()) return;
    if (sAddr != "0.0.0.0") SetAliasText(tAlias, sAddr);
}

u8 CMcuSession::GetMtAliasFromAddrBook(const CMt& cMt, std::string& strText) {
    const TMtAlias tAlias = GetMtAliasFromAddrBook(cMt);
    // A transport-address alias is shown as the dotted form of its address field; any other type
    // is shown as its text.
    strText = tAlias.m_AliasType == mtAliasTypeTransportAddress ? std::string(CCallAddr::GetIpStr(tAlias.m_dwIpAddr.Get()))
                                                                : std::string(TextOf(tAlias));
    return tAlias.m_AliasType;
}

TMtAlias CMcuSession::GetMtAliasFromAddrBook(const CMt& cMt) {
    TMtAlias tAlias;
    ZeroRecord(tAlias);
    // Held across the whole look-up; it is recursive, so a caller that already holds it may call
    // this.
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    GetMtTmpAlias(cMt, tAlias);
    return tAlias;
}

// The group-call forms return exactly what the plain forms return.
u8 CMcuSession::GetMtAliasFromAddrBookForGroupCall(const CMt& cMt, std::string& strText) {
    return GetMtAliasFromAddrBook(cMt, strText);
}

TMtAlias CMcuSession::GetMtAliasFromAddrBookForGroupCall(const CMt& cMt) { return GetMtAliasFromAddrBook(cMt); }
