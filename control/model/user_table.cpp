// User tables, the group table and the user managers.  Passwords are never printed.
#include "control/model/user_table.h"

#include <algorithm>
#include <memory>
#include <string>

#include "control/model/conf_record.h"
#include "control/model/model_print.h"

namespace {

// Stored names carry at most 31 characters: the 32nd byte is not part of the name.
constexpr size_t kNameChars = 31;

// 用户的数目 %d\n
constexpr const char kGbkUserCount[] = "\323\303\273\247\265\304\312\375\304\277 %d\n";
// \n===== 开始打印用户管理信息=============\n
constexpr const char kGbkManageBegin[] =
    "\n===== \277\252\312\274\264\362\323\241\323\303\273\247\271\334\300\355\320\305\317\242=============\n";
// \n=======用户管理信息打印结束=============\n
constexpr const char kGbkManageEnd[] =
    "\n=======\323\303\273\247\271\334\300\355\320\305\317\242\264\362\323\241\275\341\312\370=============\n";

// The frame line printed before and after a user table's listing.
constexpr const char kUserFrame[] = "\n===========================================\n";
constexpr const char kGroupFrame[] = "\n==================================================\n";

// These overloads give the templated code the CExUsrInfo part of either record kind: a CExUsrInfo
// is its own part, and a CVCSUsrInfo carries one in m_tUsrInfo.
const CExUsrInfo& UserPart(const CExUsrInfo& tUser) { return tUser; }
const CExUsrInfo& UserPart(const CVCSUsrInfo& tUser) { return tUser.m_tUsrInfo; }
CExUsrInfo& UserPart(CVCSUsrInfo& tUser) { return tUser.m_tUsrInfo; }
CExUsrInfo& UserPart(CExUsrInfo& tUser) { return tUser; }

// The pointer argument only selects the overload, so GetUserAt can pass a typed null and get back
// the g_tNull record of the same kind as the table.
const CExUsrInfo& NullUser(const CExUsrInfo*) { return g_tNull.m_cUsrInfo; }
const CVCSUsrInfo& NullUser(const CVCSUsrInfo*) { return g_tNull.m_cVcsUsrInfo; }

// The stored length is capped at 31, but the probe is measured up to 32, so a probe of 32 or more
// characters never matches. For example, a stored 31-character name and a 40-character probe with
// the same first 31 give 31 against 32. Stored bytes past the 31st are never read.
bool NameMatches(const CExUsrInfo& tUser, const char* pszName) {
    const size_t nStored = strnlen(tUser.m_achName, kNameChars);
    return strnlen(pszName, kNameChars + 1) == nStored && memcmp(tUser.m_achName, pszName, nStored) == 0;
}

// Copies at most nWidth characters, so a field that fills its array without a terminator prints
// without a read past its end.
std::string Text(const char* pch, size_t nWidth) { return std::string(pch, strnlen(pch, nWidth)); }

// One user line; the password is never shown.
std::string UserLine(const CExUsrInfo& u) {
    // A line longer than the buffer is cut short by snprintf. Every field is bounded by its array
    // size, and the name by 31 characters.
    char achLine[512];
    snprintf(achLine, sizeof achLine, "name=%s, pwd=******, fullname=%s, right=%d, des=%s, GroupId = %d\n",
             Text(u.m_achName, kNameChars).c_str(), Text(u.m_achFullName, sizeof u.m_achFullName).c_str(), u.m_byRight,
             Text(u.m_achDescription, sizeof u.m_achDescription).c_str(), u.m_byGrpId);
    return achLine;
}

}  // namespace

// Linear scan that returns the index of the first record whose name matches, or -1 for a null name
// or no match.
template <typename TUser>
int CUserTableT<TUser>::Find(const char* pszName) const {
    if (pszName == nullptr) return -1;
    for (int i = 0; i < m_cUsers.GetCount(); ++i) {
        if (NameMatches(UserPart(m_cUsers[i]), pszName)) return i;
    }
    return -1;
}

// Copies the matching record out. A null out pointer or an unknown name returns 0 and leaves
// *ptOut as it was.
template <typename TUser>
BOOL32 CUserTableT<TUser>::GetUser(const char* pszName, TUser* ptOut) const {
    if (ptOut == nullptr) return 0;
    const int nPos = Find(pszName);
    if (nPos < 0) return 0;
    *ptOut = m_cUsers[nPos];
    return 1;
}

// Works on a copy whose byte 31 is forced to NUL, so the stored name is at most 31 characters and
// the caller's record is untouched. A non-empty name replaces the first stored record with an
// equal name. An empty name is never compared, so each such record is appended.
template <typename TUser>
BOOL32 CUserTableT<TUser>::SetUser(const TUser& tUser) {
    TUser tCopy = tUser;
    char* pchName = UserPart(tCopy).m_achName;
    pchName[kNameChars] = '\0';
    if (pchName[0] != '\0') {
        for (int i = 0; i < m_cUsers.GetCount(); ++i) {
            const char* pchStored = UserPart(m_cUsers[i]).m_achName;
            const size_t nStored = strnlen(pchStored, kNameChars);
            // strlen is bounded here because byte 31 of the copy was just set to NUL.
            if (strlen(pchName) == nStored && memcmp(pchStored, pchName, nStored) == 0) {
                m_cUsers[i] = tCopy;
                return 1;
            }
        }
    }
    // The result of Add is not checked; TplArray throws std::bad_alloc when no buffer can be had.
    m_cUsers.Add(&tCopy, 1);
    return 1;
}

// Removes only the first matching record; the records after it move down one index.
template <typename TUser>
BOOL32 CUserTableT<TUser>::DelUser(const char* pszName) {
    const int nPos = Find(pszName);
    if (nPos < 0) return 0;
    m_cUsers.RemoveAt(nPos);
    return 1;
}

// nNum must hold at least the stored count, or 0 is returned with nNum and the buffer untouched.
// For example, with 3 users and nNum 10, ZeroRecord runs over all 10 slots, the first 3 receive
// the users, and nNum becomes 3.
template <typename TUser>
BOOL32 CUserTableT<TUser>::GetAllUser(TUser* ptOut, int& nNum) const {
    if (ptOut == nullptr || nNum < m_cUsers.GetCount()) return 0;
    for (int i = 0; i < nNum; ++i) ZeroRecord(ptOut[i]);
    for (int i = 0; i < m_cUsers.GetCount(); ++i) ptOut[i] = m_cUsers[i];
    nNum = m_cUsers.GetCount();
    return 1;
}

// An index outside 0..count-1 yields the shared null record of the table's kind, not TplArray's
// per-thread scratch record.
template <typename TUser>
const TUser& CUserTableT<TUser>::GetUserAt(int i) const {
    if (i < 0 || i >= m_cUsers.GetCount()) return NullUser(static_cast<const TUser*>(nullptr));
    return m_cUsers[i];
}

// Prints the count line, then one line per user with the password masked, between two frame lines.
template <typename TUser>
void CUserTableT<TUser>::PrintInfo() const {
    ModelConsolePrintf("%s", kUserFrame);
    ModelConsolePrintf(kGbkUserCount, m_cUsers.GetCount());
    for (int i = 0; i < m_cUsers.GetCount(); ++i) ModelConsolePrintf("%s", UserLine(UserPart(m_cUsers[i])).c_str());
    ModelConsolePrintf("%s", kUserFrame);
}

// The member bodies live in this file, so both record kinds are instantiated here for the two
// table classes.
template class CUserTableT<CExUsrInfo>;
template class CUserTableT<CVCSUsrInfo>;

// ------------------------------------------------------------------ groups ----

CUserGroupTable& CUserGroupTable::operator=(const CUserGroupTable& cOther) {
    // The self-assignment guard is needed because RemoveAll would otherwise empty the source
    // before Append reads it.
    if (this == &cOther) return *this;
    m_cGroups.RemoveAll();
    Append(cOther);
    return *this;
}

// Linear scan for the first group with this id, or -1 when there is none.
int CUserGroupTable::FindGroup(u8 byId) const {
    for (int i = 0; i < m_cGroups.GetCount(); ++i) {
        if (m_cGroups[i].m_byGrpId == byId) return i;
    }
    return -1;
}

// An existing id is overwritten in place and 0 is returned. A 0 therefore means replaced, not
// refused, and the id stays unique.
BOOL32 CUserGroupTable::AddUserGroup(const TUsrGrpInfo& tGroup) {
    const int nPos = FindGroup(tGroup.m_byGrpId);
    if (nPos >= 0) {
        m_cGroups[nPos] = tGroup;
        return 0;
    }
    m_cGroups.Add(&tGroup, 1);
    return 1;
}

// Only replaces a group already stored; an unknown id returns 0 and adds nothing.
BOOL32 CUserGroupTable::ModifyUserGroup(const TUsrGrpInfo& tGroup) {
    const int nPos = FindGroup(tGroup.m_byGrpId);
    if (nPos < 0) return 0;
    m_cGroups[nPos] = tGroup;
    return 1;
}

BOOL32 CUserGroupTable::DelUserGroup(u8 byId) {
    const int nPos = FindGroup(byId);
    if (nPos < 0) return 0;
    m_cGroups.RemoveAt(nPos);
    return 1;
}

const TUsrGrpInfo& CUserGroupTable::GetUserGroup(u8 byId) const {
    const int nPos = FindGroup(byId);
    return nPos >= 0 ? m_cGroups[nPos] : g_tNull.m_tUsrGrpInfo;
}

// Copies as many groups as fit. A null buffer or a negative nNum counts as no room. For example,
// with 5 groups and nNum 3, three are copied, nNum becomes 3, and 0 is returned. An empty table
// gives nNum 0 and returns 1.
BOOL32 CUserGroupTable::GetAllUserGroup(TUsrGrpInfo* ptOut, int& nNum) const {
    const int nRoom = ptOut != nullptr ? std::max(nNum, 0) : 0;
    const int nCopied = std::min(nRoom, m_cGroups.GetCount());
    for (int i = 0; i < nCopied; ++i) ptOut[i] = m_cGroups[i];
    nNum = nCopied;
    return nCopied == m_cGroups.GetCount();
}

const TUsrGrpInfo& CUserGroupTable::GetUserGroupAt(u32 i) const {
    // Values above INT32_MAX become -1, so the conversion to int cannot wrap into a valid index.
    // Any index outside the count reaches TplArray's zeroed scratch record.
    return m_cGroups[i > static_cast<u32>(INT32_MAX) ? -1 : static_cast<int>(i)];
}

void CUserGroupTable::LogGroup(const TUsrGrpInfo& g) {
    // Group id 0 is printed as FREE, with none of the other fields.
    if (g.m_byGrpId == 0) {
        StaticLog("\tGroup ID: FREE\n");
        return;
    }
    StaticLog("\tGroup ID: %d\n", g.m_byGrpId);
    StaticLog("\tName: %s\n", Text(g.m_achName, sizeof g.m_achName).c_str());
    StaticLog("\tDesc: %s\n", Text(g.m_achDescription, sizeof g.m_achDescription).c_str());
    StaticLog("\tMax User: %d\n", g.m_byMaxUsrNum);
    StaticLog("\tIP Ranges: %s\n", g.m_byBanned != 0 ? "Banned" : "Allowed");
    // Only the first three IP range entries are printed.
    for (int i = 0; i < 3; ++i) {
        const TUsrGrpIpRange& r = g.m_atIpRange[i];
        u32 dwStart, dwEnd;
        // The words are copied out byte for byte and printed with no byte-order conversion.
        memcpy(&dwStart, &r.m_dwStart, sizeof dwStart);  // as stored
        memcpy(&dwEnd, &r.m_dwEnd, sizeof dwEnd);
        // Any enabled byte other than exactly 1 prints as 0.
        StaticLog("\t\tNo.%d: Enabled: %d IP: 0x%x -- 0x%x\n", i, r.m_byEnabled == 1 ? 1 : 0, dwStart, dwEnd);
    }
}

void CUserGroupTable::GrpPrintInfo() const {
    ModelConsolePrintf("%s", kGroupFrame);
    ModelConsolePrintf("The size of the group table is %d\n", m_cGroups.GetCount());
    for (int i = 0; i < m_cGroups.GetCount(); ++i) {
        ModelConsolePrintf("%d:\n ", i);
        LogGroup(m_cGroups[i]);
    }
    ModelConsolePrintf("%s", kGroupFrame);
}

// ---------------------------------------------------------------- managers ----

template <typename TTable, typename TUser, bool kZeroCountOnMiss>
BOOL32 CUserManageT<TTable, TUser, kZeroCountOnMiss>::GetGroupAllUser(u8 byId, TUser* ptOut, int& nNum) const {
    // For an unknown group, the console kind sets nNum to 0 and the dispatching-console kind
    // leaves it as given; both return 0. An empty table gives nNum 0 and returns 1.
    if (!GroupIsExist(byId)) {
        if (kZeroCountOnMiss) nNum = 0;
        return 0;
    }
    if (TTable::IsEmpty()) {
        nNum = 0;
        return 1;
    }
    // Matching users are copied in table order until the room runs out; later matches only clear
    // bAllFitted. For example, a group of 5 with nNum 2 copies the first two, sets nNum to 2, and
    // returns 0.
    const int nRoom = ptOut != nullptr ? std::max(nNum, 0) : 0;
    int nCopied = 0;
    BOOL32 bAllFitted = 1;
    for (int i = 0; i < TTable::m_cUsers.GetCount(); ++i) {
        const TUser& tUser = TTable::m_cUsers[i];
        if (UserPart(tUser).m_byGrpId != byId) continue;
        if (nCopied < nRoom) {
            ptOut[nCopied++] = tUser;
        } else {
            bAllFitted = 0;
        }
    }
    nNum = nCopied;
    return bAllFitted;
}

template <typename TTable, typename TUser, bool kZeroCountOnMiss>
void CUserManageT<TTable, TUser, kZeroCountOnMiss>::Print() const {
    // One heap work area of 128 records is reused for every group. A group with more users prints
    // only its first 128.
    constexpr int kWorkArea = 128;
    ModelConsolePrintf("%s", kGbkManageBegin);
    ModelConsolePrintf("The size of the group info is %d\n", m_cGroups.GetCount());
    ModelConsolePrintf("The size of the user info is %d\n", TTable::GetUserNum());
    std::unique_ptr<TUser[]> ptWork(new TUser[kWorkArea]);
    for (int i = 0; i < m_cGroups.GetCount(); ++i) {
        const TUsrGrpInfo& tGroup = m_cGroups[i];
        ModelConsolePrintf("The Group ID is %d\n", tGroup.m_byGrpId);
        LogGroup(tGroup);
        int nNum = kWorkArea;
        GetGroupAllUser(tGroup.m_byGrpId, ptWork.get(), nNum);
        ModelConsolePrintf("Print the user of this Group\n");
        // The clamp keeps the loop inside the work area whatever count GetGroupAllUser leaves in
        // nNum.
        for (int j = 0; j < std::clamp(nNum, 0, kWorkArea); ++j) {
            ModelConsolePrintf("\t\t%s", UserLine(UserPart(ptWork[j])).c_str());
        }
    }
    ModelConsolePrintf("%s", kGbkManageEnd);
}

// The console manager zeroes the count for an unknown group; the dispatching-console manager does
// not.
template class CUserManageT<CUserTable, CExUsrInfo, true>;
template class CUserManageT<CVcsUserTable, CVCSUsrInfo, false>;
