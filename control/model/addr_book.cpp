// Address book: entries, groups of entry indexes, iteration and the listing.
#include "control/model/addr_book.h"

#include <algorithm>
#include <string>
#include <vector>

#include "control/model/call_addr.h"
#include "control/model/model_print.h"

namespace {

// A group never holds more member indexes than a conference holds terminals.
constexpr u32 kMaxMembers = MAXNUM_CONF_MT;

// The members a group record may be read for: never more than its array holds.
u32 MemberNum(const TMcuAddrGroupV1& tGroup) { return std::min(tGroup.m_dwEntryNum.Get(), kMaxMembers); }

std::vector<u32> Members(const TMcuAddrGroupV1& tGroup) {
    std::vector<u32> vec;
    for (u32 i = 0; i < MemberNum(tGroup); ++i) vec.push_back(tGroup.m_adwEntryIdx[i].Get());
    return vec;
}

// Extra indexes past the cap are dropped silently. Slots beyond the new count keep their old
// values; only the count hides them.
void SetMembers(TMcuAddrGroupV1& tGroup, const std::vector<u32>& vec) {
    const u32 dwNum = std::min<u32>(static_cast<u32>(vec.size()), kMaxMembers);
    for (u32 i = 0; i < dwNum; ++i) tGroup.m_adwEntryIdx[i].Set(vec[i]);
    tGroup.m_dwEntryNum.Set(dwNum);
}

// Zeroes the record and writes kNoPos into its first 32 bits. This works only while the record
// starts with its index field, so callers see index kNoPos.
template <typename T>
T NotFound() {
    T t;
    ZeroRecord(t);
    reinterpret_cast<TBe32*>(&t)->Set(CMcuAddrBook::kNoPos);
    return t;
}

// An empty table marks the output's index field with kNoPos. Otherwise it copies element 0 and
// answers position 0.
template <typename T>
u32 First(const TplArray<T>& cArray, T* ptOut) {
    if (ptOut == nullptr) return CMcuAddrBook::kNoPos;
    if (cArray.GetCount() == 0) {
        reinterpret_cast<TBe32*>(ptOut)->Set(CMcuAddrBook::kNoPos);
        return CMcuAddrBook::kNoPos;
    }
    *ptOut = cArray[0];
    return 0;
}

// Fills up to dwNum records starting after dwPos and answers dwPos + dwNum as the next start. With
// 5 records, dwPos 1 and dwNum 3, it copies positions 2 to 4 and answers 4. The next call sees 4 +
// 1 == 5 and ends.
template <typename T>
u32 Next(const TplArray<T>& cArray, u32 dwPos, T* ptOut, u32& dwNum) {
    if (ptOut == nullptr) return CMcuAddrBook::kNoPos;
    // Widened to 64 bits so that a dwPos of kNoPos cannot wrap to zero. A request for zero records
    // also ends the walk.
    if (u64{dwPos} + 1 == static_cast<u64>(cArray.GetCount()) || dwNum == 0) {
        dwNum = 0;
        reinterpret_cast<TBe32*>(ptOut)->Set(CMcuAddrBook::kNoPos);
        return CMcuAddrBook::kNoPos;
    }
    for (u32 i = 0; i < dwNum; ++i) {
        const u64 qwAt = u64{dwPos} + 1 + i;
        if (qwAt < static_cast<u64>(cArray.GetCount())) {
            // Slots that fall past the table's end are zeroed rather than left with the caller's
            // old data.
            ptOut[i] = cArray[static_cast<int>(qwAt)];
        } else {
            ZeroRecord(ptOut[i]);
        }
    }
    return dwPos + dwNum;
}

// Fixed-width text may fill its array with no terminator, so the length is bounded by the width.
std::string Text(const char* pch, size_t nWidth) { return std::string(pch, strnlen(pch, nWidth)); }

}  // namespace

// Linear search for the first match. AddEntry does not reject duplicates, so a later record with
// the same index is never found.
int CMcuAddrBook::FindEntry(u32 dwIndex) const {
    for (int i = 0; i < m_cEntries.GetCount(); ++i) {
        if (m_cEntries[i].m_dwEntryIdx.Get() == dwIndex) return i;
    }
    return -1;
}

int CMcuAddrBook::FindGroup(u32 dwIndex) const {
    for (int i = 0; i < m_cGroups.GetCount(); ++i) {
        if (m_cGroups[i].m_dwGroupIdx.Get() == dwIndex) return i;
    }
    return -1;
}

u32 CMcuAddrBook::AddEntry(const TMcuAddrEntryV1& tEntry) { return static_cast<u32>(m_cEntries.Add(&tEntry, 1)); }

u32 CMcuAddrBook::AddGroup(const TMcuAddrGroupV1& tGroup) { return static_cast<u32>(m_cGroups.Add(&tGroup, 1)); }

// Replaces the whole record at the first position holding that index; answers 0 when none exists.
BOOL32 CMcuAddrBook::ModifyEntry(const TMcuAddrEntryV1& tEntry) {
    const int nPos = FindEntry(tEntry.m_dwEntryIdx.Get());
    if (nPos < 0) return 0;
    m_cEntries[nPos] = tEntry;
    return 1;
}

BOOL32 CMcuAddrBook::ModifyGroup(const TMcuAddrGroupV1& tGroup) {
    const int nPos = FindGroup(tGroup.m_dwGroupIdx.Get());
    if (nPos < 0) return 0;
    m_cGroups[nPos] = tGroup;
    return 1;
}

BOOL32 CMcuAddrBook::DelEntry(u32 dwIndex) {
    const int nPos = FindEntry(dwIndex);
    if (nPos < 0) return 0;
    // Each group loses one occurrence of the index before the entry itself goes. Group records
    // stay in place even when they end up with no members.
    for (int i = 0; i < m_cGroups.GetCount(); ++i) {
        std::vector<u32> vec = Members(m_cGroups[i]);
        const auto it = std::find(vec.begin(), vec.end(), dwIndex);
        if (it == vec.end()) continue;
        vec.erase(it);
        SetMembers(m_cGroups[i], vec);
    }
    m_cEntries.RemoveAt(nPos);
    return 1;
}

// Entries listed by the group stay in the book.
BOOL32 CMcuAddrBook::DelGroup(u32 dwIndex) {
    const int nPos = FindGroup(dwIndex);
    if (nPos < 0) return 0;
    m_cGroups.RemoveAt(nPos);
    return 1;
}

BOOL32 CMcuAddrBook::AddEntryToGroup(const TMcuAddrGroupV1& tRequest) {
    const int nPos = FindGroup(tRequest.m_dwGroupIdx.Get());
    if (nPos < 0) return 0;
    std::vector<u32> vec = Members(m_cGroups[nPos]);
    const std::vector<u32> vecAdd = Members(tRequest);
    // Appends without removing duplicates. A group of 190 members given 5 more keeps 192, and the
    // last 3 requested are lost.
    vec.insert(vec.end(), vecAdd.begin(), vecAdd.end());
    SetMembers(m_cGroups[nPos], vec);
    return 1;
}

BOOL32 CMcuAddrBook::DelEntryFromGroup(const TMcuAddrGroupV1& tRequest) {
    const int nPos = FindGroup(tRequest.m_dwGroupIdx.Get());
    if (nPos < 0) return 0;
    TMcuAddrGroupV1& tGroup = m_cGroups[nPos];
    // Rejects a request naming more members than the group's stored count. An empty group then
    // succeeds with no change.
    if (tRequest.m_dwEntryNum.Get() > tGroup.m_dwEntryNum.Get()) return 0;
    if (MemberNum(tGroup) == 0) return 1;
    std::vector<u32> vec = Members(tGroup);
    for (u32 dwIndex : Members(tRequest)) {
        const auto it = std::find(vec.begin(), vec.end(), dwIndex);
        // Indexes the group does not list are ignored; each requested index removes one
        // occurrence.
        if (it != vec.end()) vec.erase(it);
    }
    SetMembers(tGroup, vec);
    return 1;
}

BOOL32 CMcuAddrBook::IsEntryExistInGroup(const TMcuAddrEntryV1& tEntry, const TMcuAddrGroupV1& tGroup) const {
    const u32 dwIndex = tEntry.m_dwEntryIdx.Get();
    const int nPos = FindGroup(tGroup.m_dwGroupIdx.Get());
    // Answers 0 when the entry is gone from the book, even if the group still lists its index.
    if (FindEntry(dwIndex) < 0 || nPos < 0) return 0;
    const std::vector<u32> vec = Members(m_cGroups[nPos]);
    return std::find(vec.begin(), vec.end(), dwIndex) != vec.end();
}

TMcuAddrEntryV1 CMcuAddrBook::GetEntryByIndex(u32 dwIndex) const {
    const int nPos = FindEntry(dwIndex);
    return nPos >= 0 ? m_cEntries[nPos] : NotFound<TMcuAddrEntryV1>();
}

TMcuAddrGroupV1 CMcuAddrBook::GetGroupByIndex(u32 dwIndex) const {
    const int nPos = FindGroup(dwIndex);
    return nPos >= 0 ? m_cGroups[nPos] : NotFound<TMcuAddrGroupV1>();
}

u32 CMcuAddrBook::GetEntryByName(const char* pszName, TMcuAddrEntryV1* ptOut) const {
    if (pszName == nullptr || ptOut == nullptr) return kNoPos;
    for (int i = 0; i < m_cEntries.GetCount(); ++i) {
        // Exact match on the entry's fixed-width name. The first match wins, and its position is
        // answered.
        if (FixedText(m_cEntries[i].m_achEntryName) == pszName) {
            *ptOut = m_cEntries[i];
            return static_cast<u32>(i);
        }
    }
    // On no match the caller's record keeps its old content except the index, which becomes
    // kNoPos.
    ptOut->m_dwEntryIdx.Set(kNoPos);
    return kNoPos;
}

u32 CMcuAddrBook::GetFirstEntry(TMcuAddrEntryV1* ptOut) const { return First(m_cEntries, ptOut); }

u32 CMcuAddrBook::GetNextEntry(u32 dwPos, TMcuAddrEntryV1* ptOut, u32& dwNum) const {
    return Next(m_cEntries, dwPos, ptOut, dwNum);
}

u32 CMcuAddrBook::GetFirstGroup(TMcuAddrGroupV1* ptOut) const { return First(m_cGroups, ptOut); }

u32 CMcuAddrBook::GetNextGroup(u32 dwPos, TMcuAddrGroupV1* ptOut, u32& dwNum) const {
    return Next(m_cGroups, dwPos, ptOut, dwNum);
}

void CMcuAddrBook::PrintInfo() const {
    ModelConsolePrintf("CMcuAddrBook Print:\n");
    ModelConsolePrintf("Entry Count: %d\n", m_cEntries.GetCount());
    for (int i = 0; i < m_cEntries.GetCount(); ++i) {
        const TMcuAddrEntryV1& e = m_cEntries[i];
        const std::string sIp = CCallAddr::GetIpStr(e.m_dwMcuIpAddr.Get());
        ModelConsolePrintf("Index: %d, Name: %s, Protocol: %s\n\tH323ID: %s, E164: %s, IP: %s\n\tH320ID: %s, \n\tBitrate: %d\n",
                           e.m_dwEntryIdx.Get(), Text(e.m_achEntryName, sizeof e.m_achEntryName).c_str(),
                           e.m_byProtocol == 1 ? "H323" : "H320", Text(e.m_achH323ID, sizeof e.m_achH323ID).c_str(),
                           Text(e.m_achE164, sizeof e.m_achE164).c_str(), sIp.c_str(),
                           Text(e.m_achH320ID, sizeof e.m_achH320ID).c_str(), e.m_wBitrate.Get());
    }
    ModelConsolePrintf("\nGroup Count: %d\n", m_cGroups.GetCount());
    for (int i = 0; i < m_cGroups.GetCount(); ++i) {
        const TMcuAddrGroupV1& g = m_cGroups[i];
        const std::string sName = Text(g.m_achGroupName, sizeof g.m_achGroupName);
        // The count printed is the stored one, while the member list below is capped at the
        // group's array size.
        ModelConsolePrintf("Index: %d, Name: %s, Entry number: %d\n", g.m_dwGroupIdx.Get(), sName.c_str(),
                           g.m_dwEntryNum.Get());
        if (g.m_dwEntryNum.Get() == 0) continue;
        ModelConsolePrintf("\tGroup %s Entries List\n", sName.c_str());
        for (u32 dwIndex : Members(g)) {
            // A member index with no entry gets the not-found record, whose name prints blank.
            const TMcuAddrEntryV1 e = GetEntryByIndex(dwIndex);
            ModelConsolePrintf("\t\tIndex: %d, Name: %s\n", dwIndex, Text(e.m_achEntryName, sizeof e.m_achEntryName).c_str());
        }
    }
}
